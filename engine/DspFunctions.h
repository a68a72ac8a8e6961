#pragma once

#include "Avx2Path.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

inline constexpr float pi = 3.1415927f;
inline constexpr float twoPi = 6.2831855f;

// Coefficient c of the one-pole low-pass y += (x - y) * c; the cut-off is held within
// 5 Hz .. 0.45 of the sample rate.
float onePoleCoefficient (float cutoffHz, double sampleRate) noexcept;

// Coefficient of a one-pole follower with the given time constant.
float timeConstantCoefficient (float seconds, double sampleRate) noexcept;

// Smallest power of two that is at least n; 1 for any n of 1 or less, 2^30 at the most.
std::int32_t nextPowerOfTwo (std::int32_t n) noexcept;

// 0 up to 0.7, then rising quadratically to 1 at full chaos.
float chaosCurve (float x) noexcept;

// A C runtime maths call whose argument mostly repeats bit for bit from one sample to the next
// (a term of a settled amount): the result is kept with the argument and the call made again
// only when the argument changes, so every value is still the C runtime's own.
template <float (*function) (float)> class CachedMathCall
{
public:
    float operator() (float x) noexcept
    {
        std::uint32_t bits;
        std::memcpy (&bits, &x, sizeof (bits));
        if (bits != argumentBits)
        {
            argumentBits = bits;
            result = function (x);
        }
        return result;
    }

private:
    std::uint32_t argumentBits = 0; // +0
    float result = function (0.0f);
};
// The sample delay samples behind the write position of a power-of-two ring, read linearly. The
// mask wraps the two's-complement index, so a read before slot 0 comes from the ring's end.
PELTO_ALWAYS_INLINE float readLinear (const std::vector<float>& ring, std::int32_t mask, std::int32_t writeIndex,
                                      float delay) noexcept
{
    const auto pos = (float) writeIndex - delay;
    const auto i = (std::int32_t) std::floor (pos);
    const auto frac = pos - (float) i;
    return (1.0f - frac) * ring[(size_t) (i & mask)] + frac * ring[(size_t) ((i + 1) & mask)];
}

// Catmull-Rom cubic between p1 and p2, at x from 0 to 1.
PELTO_ALWAYS_INLINE float catmullRom (float p0, float p1, float p2, float p3, float x) noexcept
{
    const auto a3 = 0.5f * (p3 - p0) + 1.5f * (p1 - p2);
    const auto a2 = p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3;
    const auto a1 = 0.5f * (p2 - p0);
    return ((a3 * x + a2) * x + a1) * x + p1;
}

// tanh saturation made asymmetric by a bias. It still passes zero to zero, since the bias's own
// tanh is taken off again, and dividing by the drive keeps small signals near unity gain.
//
// In two halves around its tanh, for runs that make the tanh calls of many samples together:
// the tanh's argument, and the saturated value from tanh (argument) and tanh (bias).
PELTO_ALWAYS_INLINE float biasedTanhArgument (float y, float drive, float bias) noexcept { return drive * y + bias; }

PELTO_ALWAYS_INLINE float biasedTanhFrom (float tanhOfArgument, float drive, float tanhOfBias) noexcept
{
    return (tanhOfArgument - tanhOfBias) / drive;
}

// The first form takes tanh (bias) ready-made, for a bias that holds while the signal moves.
PELTO_ALWAYS_INLINE float biasedTanh (float y, float drive, float bias, float tanhOfBias) noexcept
{
    return biasedTanhFrom (std::tanh (biasedTanhArgument (y, drive, bias)), drive, tanhOfBias);
}

PELTO_ALWAYS_INLINE float biasedTanh (float y, float drive, float bias) noexcept
{
    return biasedTanh (y, drive, bias, std::tanh (bias));
}

#pragma once

#include <cstdint>
#include <cstring>
#include <math.h>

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
template <float (*function) (float)>
class CachedMathCall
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

#include "DspFunctions.h"

#include <algorithm>
#include <cmath>

float onePoleCoefficient (float cutoffHz, double sampleRate) noexcept
{
    const auto sr = (float) sampleRate;
    const auto f = cutoffHz < 5.0f ? 5.0f : std::min (0.45f * sr, cutoffHz);
    return 1.0f - std::exp (f * -6.2831855f / sr);
}

float timeConstantCoefficient (float seconds, double sampleRate) noexcept
{
    return 1.0f - std::exp (-1.0f / ((float) sampleRate * seconds));
}

std::int32_t nextPowerOfTwo (std::int32_t n) noexcept
{
    // Held at 2^30: one more doubling would overflow and never end the loop. No caller asks
    // for more.
    constexpr std::int32_t largest = 1 << 30;
    std::int32_t result = 1;
    while (result < n && result < largest)
        result *= 2;
    return result;
}

float chaosCurve (float x) noexcept
{
    if (x < 0.7f)
        return 0.0f;
    if (x > 1.0f)
        return 1.0f;
    const auto t = (x - 0.7f) / 0.3f;
    return t * t;
}

/*
 * Steps a random walk one sample at a time: setRate turns a rate into a mean target period and a
 * glide coefficient, and next draws a new target whenever its countdown runs out.
 */
#include "DriftGenerator.h"

#include <algorithm>
#include <cmath>

void DriftGenerator::setRate (double sampleRate, float rateHz) noexcept
{
    // The rate is held within 0.005 to 5 Hz; at 48 kHz and 1 Hz, the period is 48000 samples.
    const auto r = rateHz < 0.005f ? 0.005f : std::min (5.0f, rateHz);
    period = (std::int32_t) (sampleRate / (double) r);
    coefficient = 1.0f - std::exp (r * -6.2831855f * 0.6f / (float) sampleRate);
}

float DriftGenerator::next() noexcept
{
    --countdown;
    if (countdown <= 0)
    {
        target = random.nextBipolar();
        countdown = (std::int32_t) ((float) period * (random.nextUnit() + 0.5f)) + 1;
    }
    value = (target - value) * coefficient + value;
    return value;
}

#pragma once

#include <cstdint>

// Coefficient c of the one-pole low-pass y += (x - y) * c; the cut-off is held within
// 5 Hz .. 0.45 of the sample rate.
float onePoleCoefficient (float cutoffHz, double sampleRate) noexcept;

// Coefficient of a one-pole follower with the given time constant.
float timeConstantCoefficient (float seconds, double sampleRate) noexcept;

// Smallest power of two that is at least n; 1 for any n of 1 or less, 2^30 at the most.
std::int32_t nextPowerOfTwo (std::int32_t n) noexcept;

// 0 up to 0.7, then rising quadratically to 1 at full chaos.
float chaosCurve (float x) noexcept;

#pragma once

#include "XorShift32.h"

#include <cstdint>

// A slow random walk in [-1, 1]: new targets come between half and one and a half periods
// apart, and the value glides toward each with a corner at 0.6 times the drift rate.
class DriftGenerator
{
public:
    explicit DriftGenerator (std::uint32_t seed) noexcept : random (seed) {}

    // A new rate takes effect from the next target on; the running countdown is kept.
    void setRate (double sampleRate, float rateHz) noexcept;
    float next() noexcept;

    // The value the last step reached.
    float getValue() const noexcept { return value; }

private:
    friend struct EngineTestAccess;

    XorShift32 random;
    float value = 0.0f;
    float target = 0.0f;
    float coefficient = 0.0001f;
    std::int32_t countdown = 0;
    std::int32_t period = 48000;
};

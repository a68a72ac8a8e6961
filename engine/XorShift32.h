#pragma once

#include <cstdint>

// The engine's only random source. Every owner keeps its own instance with a fixed seed,
// so a run is repeatable from construction; the number and order of draws matter.
struct XorShift32
{
    static constexpr std::uint32_t defaultSeed = 2463534242u;

    XorShift32() noexcept = default;
    explicit XorShift32 (std::uint32_t seed) noexcept : state (seed) {}

    // A multiple of 2^-24 in [0, 1 - 2^-24]: the 24-bit integer converts to float exactly.
    float nextUnit() noexcept
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (float) (state >> 8) * 5.9604645e-08f;
    }

    float nextBipolar() noexcept { return nextUnit() * 2.0f - 1.0f; }

    std::uint32_t state = defaultSeed;
};

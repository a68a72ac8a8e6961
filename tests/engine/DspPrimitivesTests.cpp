/*
 * Tests the engine's small DSP building blocks: the xorshift generator, the filter-coefficient
 * helpers, the one-pole smoother, power-of-two rounding, the chaos curve and the drift generator.
 * Most tests pin exact outputs for fixed inputs, so any change in the arithmetic shows. Drift
 * tests read private state through the test-access probe. They also predict its draws with a
 * second XorShift32 given the same seed.
 */
#include "DriftGenerator.h"
#include "DspFunctions.h"
#include "OnePoleSmoother.h"
#include "XorShift32.h"
#include "support/EngineTestAccess.h"

#include <gtest/gtest.h>

#include <cstdint>

using Probe = EngineTestAccess;

TEST (XorShift32, FirstDrawsFromTheDefaultSeed)
{
    XorShift32 unit;
    // A default-constructed generator starts from a fixed seed, so its first draws can be pinned
    // exactly.
    EXPECT_FLOAT_EQ (unit.nextUnit(), 0.16844636f);

    XorShift32 bipolar;
    EXPECT_FLOAT_EQ (bipolar.nextBipolar(), -0.66310728f);
}

TEST (XorShift32, ZeroStateIsAFixedPoint)
{
    // Shifts and xors of zero give zero, so unit draws stay 0 and bipolar draws stay -1.
    XorShift32 random (0);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (random.nextUnit(), 0.0f);
        EXPECT_EQ (random.nextBipolar(), -1.0f);
    }
}

TEST (XorShift32, UnitValuesStayBelowOne)
{
    // Run the three steps backwards from an all-ones state to find the seed that reaches it: the
    // largest draw is 1 - 2^-24, never 1.
    const auto undoLeft = [] (std::uint32_t y, int shift)
    {
        auto x = y;
        // Inverts y = x ^ (x << shift): each pass recovers shift more correct low bits, so the
        // loop covers all 32.
        for (int bits = 0; bits < 32; bits += shift)
            x = y ^ (x << shift);
        return x;
    };
    const auto undoRight = [] (std::uint32_t y, int shift)
    {
        auto x = y;
        for (int bits = 0; bits < 32; bits += shift)
            x = y ^ (x >> shift);
        return x;
    };
    // The undo order implies the forward step shifts left 13, right 17, then left 5.
    XorShift32 largest (undoLeft (undoRight (undoLeft (0xffffffffu, 5), 17), 13));
    EXPECT_EQ (largest.nextUnit(), 0.99999994f);
    EXPECT_EQ (largest.state, 0xffffffffu);

    XorShift32 sequence (12345);
    for (int i = 0; i < 100000; ++i)
    {
        const auto u = sequence.nextUnit();
        ASSERT_GE (u, 0.0f);
        ASSERT_LT (u, 1.0f);
    }
}

TEST (OnePoleCoefficient, ClampsTheCutOff)
{
    EXPECT_NEAR (onePoleCoefficient (1000.0f, 48000.0), 0.122694f, 1e-6f);
    EXPECT_NEAR (onePoleCoefficient (1.0f, 48000.0), 0.000654f, 1e-6f);
    // Cut-offs are clamped: 1 Hz gives the same coefficient as 5 Hz, and 30000 Hz the same as
    // 21600 Hz, which is 0.45 of 48000.
    EXPECT_EQ (onePoleCoefficient (1.0f, 48000.0), onePoleCoefficient (5.0f, 48000.0));
    EXPECT_NEAR (onePoleCoefficient (30000.0f, 48000.0), 0.940835f, 1e-6f);
    EXPECT_EQ (onePoleCoefficient (30000.0f, 48000.0), onePoleCoefficient (21600.0f, 48000.0));
}

TEST (TimeConstantCoefficient, SmootherTimes)
{
    EXPECT_NEAR (timeConstantCoefficient (0.03f, 48000.0), 0.000694215f, 1e-9f);
    EXPECT_NEAR (timeConstantCoefficient (0.06f, 48000.0), 0.000347137f, 1e-9f);
}

TEST (OnePoleSmoother, GlidesAndSnaps)
{
    OnePoleSmoother smoother;
    smoother.target = 1.0f;
    smoother.coefficient = 0.5f;
    // With coefficient 0.5, each step moves halfway to the target: 0 to 0.5, then to 0.75.
    EXPECT_EQ (smoother.next(), 0.5f);
    EXPECT_EQ (smoother.next(), 0.75f);
    smoother.target = -2.0f;
    smoother.snap();
    EXPECT_EQ (smoother.current, -2.0f);
}

TEST (NextPowerOfTwo, Table)
{
    struct Case
    {
        std::int32_t n, expected;
    };
    // Zero and negatives round up to 1. Anything above 2^30 caps at 2^30, and 48000 x 62 = 2976000
    // rounds up to 2^22.
    const Case cases[] = { { -5, 1 },
                           { 0, 1 },
                           { 1, 1 },
                           { 2, 2 },
                           { 3, 4 },
                           { 4096, 4096 },
                           { 4097, 8192 },
                           { (std::int32_t) (48000.0 * 62), 1 << 22 },
                           { 1 << 30, 1 << 30 },
                           { (1 << 30) + 1, 1 << 30 },
                           { INT32_MAX, 1 << 30 } };
    for (auto c : cases)
        EXPECT_EQ (nextPowerOfTwo (c.n), c.expected) << c.n;
}

TEST (ChaosCurve, Table)
{
    struct Case
    {
        float x, expected;
    };
    // Flat at 0 up to 0.7, reaching 1 at 1.0 and held there above; 0.85 gives 0.25.
    const Case cases[] = { { -1.0f, 0.0f },  { 0.69f, 0.0f }, { 0.7f, 0.0f },
                           { 0.85f, 0.25f }, { 1.0f, 1.0f },  { 1.5f, 1.0f } };
    for (auto c : cases)
        EXPECT_NEAR (chaosCurve (c.x), c.expected, 1e-6f) << c.x;
}

TEST (DriftGenerator, RateSetsPeriodAndGlide)
{
    DriftGenerator drift (11);
    drift.setRate (48000.0, 0.15f);
    EXPECT_EQ (Probe::period (drift), 319999); // the float 0.15 lies slightly above 0.15
    EXPECT_NEAR (Probe::coefficient (drift), 1.18017e-05f, 1e-9f);

    drift.setRate (48000.0, 0.0f);
    // Rate 0 is raised to 0.005 Hz, a period of 9,600,000 samples.
    EXPECT_EQ (Probe::period (drift), (std::int32_t) (48000.0 / (double) 0.005f));

    drift.setRate (48000.0, 10.0f);
    // 10 Hz yields 9600 samples, the 5 Hz period, so the rate is capped there.
    EXPECT_EQ (Probe::period (drift), 9600);
}

TEST (DriftGenerator, FirstStepDrawsATargetAndStaysInRange)
{
    DriftGenerator drift (29);
    XorShift32 mirror (29);
    drift.setRate (48000.0, 2.0f);

    const auto first = drift.next();
    const auto expectedTarget = mirror.nextBipolar();
    EXPECT_EQ (Probe::target (drift), expectedTarget);
    // After the target, a unit draw scales the period by 0.5 to 1.5, and one is added.
    EXPECT_EQ (Probe::countdown (drift),
               (std::int32_t) ((float) Probe::period (drift) * (mirror.nextUnit() + 0.5f)) + 1);
    // The glide starts from zero, so the first output is the target times the coefficient.
    EXPECT_EQ (first, expectedTarget * Probe::coefficient (drift));

    for (int i = 0; i < 500000; ++i)
    {
        const auto v = drift.next();
        ASSERT_GE (v, -1.0f);
        ASSERT_LE (v, 1.0f);
    }
}

TEST (DriftGenerator, RateChangeKeepsTheRunningCountdown)
{
    DriftGenerator drift (53);
    drift.setRate (48000.0, 0.15f);
    drift.next();
    const auto countdown = Probe::countdown (drift);
    drift.setRate (48000.0, 5.0f);
    // setRate changes period and glide but leaves the running countdown; only next() decrements
    // it.
    EXPECT_EQ (Probe::countdown (drift), countdown);
    drift.next();
    EXPECT_EQ (Probe::countdown (drift), countdown - 1);
}

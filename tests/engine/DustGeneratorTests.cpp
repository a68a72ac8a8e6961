#include "DustGenerator.h"
#include "support/EngineTestAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
using Probe = EngineTestAccess;

// Voices held busy by a delay far longer than any test runs: they neither sound nor draw.
void occupyAllVoices (DustGenerator& dust)
{
    for (auto& voice : Probe::voices (dust))
    {
        voice.active = true;
        voice.delay = 1 << 30;
    }
}

int countActiveVoices (const DustGenerator& dust)
{
    return (int) std::count_if (Probe::voices (dust).begin(), Probe::voices (dust).end(),
                                [] (const auto& v) { return v.active; });
}
} // namespace

TEST (DustGenerator, RevolutionLengthFollowsTheSampleRate)
{
    struct Case
    {
        double sampleRate;
        std::int32_t revolution;
    };
    const Case cases[] = { { 48000.0, 86400 }, { 44100.0, 79380 } };

    for (auto c : cases)
    {
        DustGenerator dust;
        dust.prepare (c.sampleRate, 987654);
        EXPECT_EQ (Probe::revolution (dust), c.revolution) << c.sampleRate;
        EXPECT_EQ (Probe::counter (dust), 0);

        for (const auto& event : Probe::events (dust))
        {
            EXPECT_GE (event.position, 0);
            EXPECT_LT (event.position, Probe::revolution (dust));
            EXPECT_GE (event.kind, 0);
            EXPECT_LE (event.kind, 2);
            EXPECT_GE (event.count, 1);
            EXPECT_LE (event.count, 3);
            EXPECT_GE (event.spacing, (std::int32_t) (0.002 * c.sampleRate));
            EXPECT_LE (event.spacing, (std::int32_t) (0.012 * c.sampleRate));
            EXPECT_GE (event.strength, 0.0f);
            EXPECT_LT (event.strength, 1.0f);
        }
    }
}

TEST (DustGenerator, PatternScalesWithTheSampleRateFromTheSameDraws)
{
    DustGenerator at48, at44;
    at48.prepare (48000.0, 135791);
    at44.prepare (44100.0, 135791);

    bool anyPositionDiffers = false;
    for (size_t e = 0; e < Probe::events (at48).size(); ++e)
    {
        const auto& a = Probe::events (at48)[e];
        const auto& b = Probe::events (at44)[e];
        EXPECT_EQ (a.kind, b.kind);
        EXPECT_EQ (a.count, b.count);
        EXPECT_EQ (a.strength, b.strength);
        EXPECT_NEAR ((double) a.position / Probe::revolution (at48), (double) b.position / Probe::revolution (at44),
                     2.0 / 79380.0);
        EXPECT_NEAR (a.spacing / 48000.0, b.spacing / 44100.0, 2.0 / 44100.0);
        anyPositionDiffers = anyPositionDiffers || a.position != b.position;
    }
    EXPECT_TRUE (anyPositionDiffers);
}

TEST (DustGenerator, SeedZeroActsAsSeedOne)
{
    DustGenerator zero, one;
    zero.prepare (48000.0, 0);
    one.prepare (48000.0, 1);
    EXPECT_EQ (Probe::random (zero).state, Probe::random (one).state);
    for (size_t e = 0; e < Probe::events (zero).size(); ++e)
        EXPECT_EQ (Probe::events (zero)[e].position, Probe::events (one)[e].position);
}

TEST (DustGenerator, PatternEventFiresWhenTheCounterReachesItsPosition)
{
    DustGenerator dust;
    dust.prepare (48000.0, 987654);

    // Rate 0: the burst test still draws but never fires, so only the pattern starts clicks.
    auto first = std::min_element (Probe::events (dust).begin(), Probe::events (dust).end(),
                                   [] (const auto& a, const auto& b) { return a.position < b.position; });
    const auto event = *first;
    // The first call brings the counter to 1; position 0 fires only when the counter wraps.
    const auto firingCall = event.position == 0 ? Probe::revolution (dust) : event.position;

    for (std::int32_t call = 1; call < firingCall; ++call)
    {
        dust.process (0.0f, 1.0f, true);
        ASSERT_EQ (countActiveVoices (dust), 0) << call;
    }

    dust.process (0.0f, 1.0f, true);
    EXPECT_EQ (Probe::counter (dust), event.position);
    ASSERT_GE (countActiveVoices (dust), 1);

    // Clicks of one firing are spaced apart; rendering already counted one sample off the waits.
    for (std::int32_t i = 1; i < event.count; ++i)
    {
        EXPECT_TRUE (Probe::voices (dust)[(size_t) i].active);
        EXPECT_EQ (Probe::voices (dust)[(size_t) i].delay, event.spacing * i - 1);
    }
}

TEST (DustGenerator, CounterRunsOnlyWhileOnWithThePattern)
{
    DustGenerator dust;
    dust.prepare (44100.0, 42);

    for (int i = 0; i < 100; ++i)
        dust.process (10.0f, 0.5f, true);
    EXPECT_EQ (Probe::counter (dust), 100);

    for (int i = 0; i < 100; ++i)
        dust.process (10.0f, 0.001f, true);
    EXPECT_EQ (Probe::counter (dust), 100);

    for (int i = 0; i < 100; ++i)
        dust.process (10.0f, 0.5f, false);
    EXPECT_EQ (Probe::counter (dust), 100);

    // A full revolution brings the counter round to where it was.
    dust.prepare (44100.0, 42);
    for (std::int32_t i = 0; i < Probe::revolution (dust) + 5; ++i)
        dust.process (10.0f, 0.5f, true);
    EXPECT_EQ (Probe::counter (dust), 5);
}

TEST (DustGenerator, AmountAtThresholdStartsNothingAndDrawsNothing)
{
    DustGenerator dust;
    dust.prepare (48000.0, 7);
    const auto stateBefore = Probe::random (dust).state;

    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ (dust.process (48000.0f, 0.001f, true), 0.0f);

    EXPECT_EQ (Probe::random (dust).state, stateBefore);
    EXPECT_EQ (countActiveVoices (dust), 0);
}

TEST (DustGenerator, TailDecaysAfterTheAmountDropsToZero)
{
    DustGenerator dust;
    dust.prepare (48000.0, 7);

    // A rate at the sample rate bursts on every call, and the first click sounds at once.
    EXPECT_NE (dust.process (48000.0f, 1.0f, false), 0.0f);
    for (int i = 0; i < 100; ++i)
        dust.process (48000.0f, 1.0f, false);
    ASSERT_GT (countActiveVoices (dust), 0);

    auto tailEnergy = 0.0;
    for (int i = 0; i < 48000; ++i)
    {
        const auto y = dust.process (48000.0f, 0.0f, false);
        tailEnergy += (double) y * y;
    }
    EXPECT_GT (tailEnergy, 0.0);
    EXPECT_EQ (countActiveVoices (dust), 0);
    // The smoothed output falls geometrically once every voice has ended.
    EXPECT_LT (std::abs (dust.process (0.0f, 0.0f, false)), 1.0e-30f);
}

TEST (DustGenerator, ClickKindsSetStepSmoothingAndDecay)
{
    struct Case
    {
        std::int32_t kind;
        float kickFactor, smoothing, minTime, maxTime;
    };
    const Case cases[] = { { 0, 0.8f, 0.75f, 0.00015f, 0.0005f },
                           { 1, 0.3f, 0.22f, 0.0008f, 0.0025f },
                           { 2, 0.0f, 0.03f, 0.008f, 0.02f } };
    const auto sampleRate = 48000.0f;

    for (auto c : cases)
    {
        auto upward = 0, downward = 0;

        for (std::int32_t seed = 1; seed <= 20; ++seed)
        {
            DustGenerator dust;
            dust.prepare (sampleRate, seed);

            // A click takes two draws: its decay time and the direction of its step.
            XorShift32 expected (Probe::random (dust).state);
            expected.nextUnit();
            expected.nextUnit();

            dust.spawnVoice (c.kind, 0.5f, 7);
            EXPECT_EQ (Probe::random (dust).state, expected.state);

            const auto& voice = Probe::voices (dust)[0];
            ASSERT_TRUE (voice.active);
            EXPECT_EQ (voice.delay, 7);
            EXPECT_EQ (voice.amplitude, 0.5f);
            EXPECT_EQ (voice.smoothing, c.smoothing);
            EXPECT_EQ (std::abs (voice.kick), c.kickFactor * 0.5f) << c.kind;
            EXPECT_GE (voice.decay, std::exp (-1.0f / (sampleRate * c.minTime)) * 0.9999f);
            EXPECT_LE (voice.decay, std::exp (-1.0f / (sampleRate * c.maxTime)) * 1.0001f);
            EXPECT_FALSE (Probe::voices (dust)[1].active);
            upward += voice.kick > 0.0f ? 1 : 0;
            downward += voice.kick < 0.0f ? 1 : 0;
        }

        if (c.kickFactor > 0.0f)
        {
            EXPECT_GT (upward, 0) << c.kind;
            EXPECT_GT (downward, 0) << c.kind;
        }
    }
}

TEST (DustGenerator, BurstsAndEchoesStayInTheirRanges)
{
    const auto sampleRate = 48000.0;
    const auto amount = 0.5f;
    int kindCounts[3] = {};
    auto echoes = 0;

    for (std::int32_t seed = 1; seed <= 3000; ++seed)
    {
        DustGenerator dust;
        dust.prepare (sampleRate, seed);
        dust.triggerBurst (amount);

        const auto& burst = Probe::voices (dust)[0];
        ASSERT_TRUE (burst.active);
        EXPECT_EQ (burst.delay, 0);

        // The kind shows in its smoothing; each kind has its own loudness range.
        const auto kind = burst.smoothing == 0.75f ? 0 : (burst.smoothing == 0.22f ? 1 : 2);
        const float lowest[] = { 0.02f, 0.04f, 0.5f };
        const float highest[] = { 0.47f, 0.26f, 1.0f };
        ++kindCounts[kind];
        EXPECT_GE (burst.amplitude, lowest[kind] * amount * 0.9999f);
        EXPECT_LE (burst.amplitude, highest[kind] * amount * 1.0001f);

        for (size_t j = 1; j < Probe::voices (dust).size() && Probe::voices (dust)[j].active; ++j)
        {
            const auto& echo = Probe::voices (dust)[j];
            ++echoes;
            EXPECT_LE (j, 3u);
            EXPECT_NE (echo.smoothing, 0.03f);
            EXPECT_GE (echo.amplitude, 0.3f * burst.amplitude * 0.9999f);
            EXPECT_LE (echo.amplitude, 0.8f * burst.amplitude * 1.0001f);
            EXPECT_GE (echo.delay, (std::int32_t) (0.003 * sampleRate * (double) j));
            EXPECT_LE (echo.delay, (std::int32_t) (0.023 * sampleRate * (double) j));
        }
    }

    // Mostly ticks, some pops, a few thumps; about a quarter of the bursts echo.
    EXPECT_NEAR (kindCounts[0] / 3000.0, 0.78, 0.04);
    EXPECT_NEAR (kindCounts[1] / 3000.0, 0.19, 0.04);
    EXPECT_NEAR (kindCounts[2] / 3000.0, 0.03, 0.02);
    EXPECT_NEAR (echoes / 3000.0, 0.25 * 2.0, 0.1);
}

TEST (DustGenerator, FullPoolDropsClicksButStillTakesTheirDraws)
{
    XorShift32 states (99);

    for (int trial = 0; trial < 2000; ++trial)
    {
        DustGenerator dust;
        dust.prepare (48000.0, 1);
        occupyAllVoices (dust);
        states.nextUnit();
        Probe::random (dust).state = states.state;

        // Draws of a burst without any voice to start: the kind and amplitude pair, the echo test,
        // and for each echo its count share and its three values, but never a click's own two.
        XorShift32 expected (states.state);
        expected.nextUnit();
        expected.nextUnit();
        if (expected.nextUnit() < 0.25f)
        {
            const auto echoes = 1 + (int) (expected.nextUnit() * 3.0f);
            for (int j = 0; j < 3 * echoes; ++j)
                expected.nextUnit();
        }

        dust.triggerBurst (1.0f);
        ASSERT_EQ (Probe::random (dust).state, expected.state) << trial;
    }

    // Pattern clicks: one draw per click even when it is dropped, plus the burst test per call.
    DustGenerator dust;
    dust.prepare (48000.0, 987654);
    occupyAllVoices (dust);
    const auto event = Probe::events (dust)[0];
    const auto calls = event.position == 0 ? Probe::revolution (dust) : event.position;
    auto clicksDue = 0;
    for (const auto& e : Probe::events (dust))
        if ((e.position == 0 ? Probe::revolution (dust) : e.position) <= calls)
            clicksDue += e.count;

    XorShift32 expected (Probe::random (dust).state);
    for (int i = 0; i < calls + clicksDue; ++i)
        expected.nextUnit();

    for (std::int32_t i = 0; i < calls; ++i)
        dust.process (0.0f, 1.0f, true);

    EXPECT_EQ (Probe::random (dust).state, expected.state);
    for (const auto& voice : Probe::voices (dust))
        EXPECT_EQ (voice.delay, (1 << 30) - calls);
}

// The revolution pattern from the design's five draws per event: position, kind (0 below 0.6,
// 2 from 0.92 on, else 1), count, spacing and strength. Many seeds put draws close to every
// threshold, so a boundary that moved would show.
TEST (DustGenerator, PatternEventsFollowTheirDraws)
{
    const auto sampleRate = 48000.0;
    int kinds[3] = {};

    for (std::int32_t seed = 1; seed <= 3000; ++seed)
    {
        DustGenerator dust;
        dust.prepare (sampleRate, seed);

        XorShift32 draws ((std::uint32_t) seed);
        for (const auto& event : Probe::events (dust))
        {
            const auto position = draws.nextUnit();
            const auto kind = draws.nextUnit();
            const auto count = draws.nextUnit();
            const auto spacing = draws.nextUnit();
            const auto strength = draws.nextUnit();

            const auto expectedKind = kind < 0.6f ? 0 : (kind >= 0.92f ? 2 : 1);
            ASSERT_EQ (event.kind, expectedKind) << seed << ": " << kind;
            ASSERT_EQ (event.position, (std::int32_t) (position * (float) Probe::revolution (dust))) << seed;
            ASSERT_EQ (event.count, 1 + (std::int32_t) (count * 3.0f)) << seed;
            ASSERT_EQ (event.spacing, (std::int32_t) (((double) spacing * 0.01 + 0.002) * sampleRate)) << seed;
            ASSERT_EQ (event.strength, strength) << seed;
            ++kinds[expectedKind];
        }
    }

    EXPECT_NEAR (kinds[0] / 18000.0, 0.6, 0.02);
    EXPECT_NEAR (kinds[2] / 18000.0, 0.08, 0.01);
}

// A click's length and level from the design's numbers alone: it starts with its step and the
// first filtered noise value, decays by exp(-1 / (sample rate x time constant)) per sample and
// ends on the first sample its amplitude falls below 0.0001 (-80 dB), so it sounds for
// ln(amplitude / 0.0001) time constants. A click cut short or left too long changes every
// program that uses dust.
TEST (DustGenerator, ClickSoundsUntilItsAmplitudeFallsBelowMinus80Decibels)
{
    struct Case
    {
        std::int32_t kind;
        float amplitude;
    };
    const Case cases[] = { { 0, 0.47f }, { 0, 0.02f }, { 1, 0.26f }, { 2, 1.0f }, { 2, 0.0005f } };
    const auto sampleRate = 48000.0;

    for (auto c : cases)
    {
        for (std::int32_t seed = 1; seed <= 4; ++seed)
        {
            DustGenerator dust;
            dust.prepare (sampleRate, seed * 7919);

            // The click's draws: its time constant, the direction of its step, then one noise
            // value for every sample it sounds.
            XorShift32 draws (Probe::random (dust).state);
            const auto& kind = DustGenerator::crackleKinds[(size_t) c.kind];
            const auto timeConstant = (double) kind.timeBase + (double) kind.timeSpan * (double) draws.nextUnit();
            const auto sign = draws.nextUnit() > 0.5f ? 1.0f : -1.0f;
            const auto firstNoise = (2.0f * draws.nextUnit() - 1.0f) * c.amplitude * kind.smoothing;

            dust.spawnVoice (c.kind, c.amplitude, 0);
            const auto first = dust.process (0.0f, 0.0f, false);
            // The output smoother passes 0.6 of the first value, and the output is 0.3 of that.
            EXPECT_NEAR (first, 0.18f * (kind.kickFactor * c.amplitude * sign + firstNoise), 1.0e-6f * c.amplitude)
                << "kind " << c.kind << ", seed " << seed;

            auto sounding = 1;
            while (Probe::voices (dust)[0].active && sounding < 100000)
            {
                dust.process (0.0f, 0.0f, false);
                ++sounding;
            }

            const auto expected = std::max (
                1.0, std::ceil (std::log ((double) c.amplitude / 0.0001) * sampleRate * timeConstant));
            EXPECT_NEAR (sounding, expected, 1.0)
                << "kind " << c.kind << ", amplitude " << c.amplitude << ", seed " << seed;
        }
    }
}

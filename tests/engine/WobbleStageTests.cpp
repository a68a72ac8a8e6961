#include "DspFunctions.h"
#include "WobbleStage.h"
#include "support/EngineTestAccess.h"
#include "support/EveryPath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <vector>

namespace
{
using Probe = EngineTestAccess;

struct Amounts
{
    float wobble = 0.0f, dirt = 0.0f, crush = 0.0f, toneCoef = 0.3f, lowCutCoef = 0.01f, analog = 0.0f;
};

float run (WobbleStage& stage, float x, const Amounts& a)
{
    return stage.process (x, a.wobble, a.dirt, a.crush, a.toneCoef, a.lowCutCoef, a.analog);
}

float testSignal (int n) { return 0.8f * std::sin ((float) n * 0.05f) + 0.3f * std::sin ((float) n * 0.9f); }

std::vector<float> render (WobbleStage& stage, const Amounts& a, int samples, int offset = 0)
{
    std::vector<float> out;
    for (int n = 0; n < samples; ++n)
        out.push_back (run (stage, testSignal (n + offset), a));
    return out;
}
} // namespace

TEST (WobbleStage, PrepareSizesTheRingAndSetsTheStart)
{
    struct Case
    {
        double sampleRate;
        size_t ringSize;
    };
    const Case cases[] = { { 44100.0, 4096 }, { 48000.0, 4096 }, { 96000.0, 8192 } };

    for (auto c : cases)
    {
        WobbleStage stage;
        stage.prepare (c.sampleRate, 5678, 1.9f);
        EXPECT_EQ (Probe::buffer (stage).size(), c.ringSize) << c.sampleRate;
        EXPECT_EQ ((size_t) Probe::mask (stage), c.ringSize - 1) << c.sampleRate;
        EXPECT_EQ (Probe::wowPhase (stage), 1.9f);
        EXPECT_NEAR (Probe::flutterPhase (stage), 3.23f, 1e-6f);
        EXPECT_EQ (Probe::random (stage).state, 5678u);
        EXPECT_EQ (Probe::crushCache (stage), -1.0f);
        // A 90 Hz one-pole, the same coefficient the shared function gives.
        EXPECT_EQ (Probe::bassCoef (stage), onePoleCoefficient (90.0f, c.sampleRate)) << c.sampleRate;
    }

    // A zero seed would lock the random source at zero.
    WobbleStage zeroSeed;
    zeroSeed.prepare (48000.0, 0, 0.0f);
    EXPECT_EQ (Probe::random (zeroSeed).state, 1u);
}

TEST (WobbleStage, PhasesWrapByOneTurn)
{
    WobbleStage stage;
    stage.prepare (48000.0, 1234, 6.28318f);
    run (stage, 0.0f, {});

    EXPECT_NEAR (Probe::wowPhase (stage), 6.28318f + 3.4557521f / 48000.0f - 6.2831855f, 1e-6f);
    // The flutter phase starts beyond a full turn and is reduced only once.
    EXPECT_NEAR (Probe::flutterPhase (stage), 1.7f * 6.28318f + 35.814156f / 48000.0f - 6.2831855f, 1e-5f);
}

TEST (WobbleStage, AllAmountsZeroPassesThePreviousInputThroughTheFilters)
{
    WobbleStage stage;
    stage.prepare (48000.0, 1234, 0.0f);
    const Amounts a;

    auto previous = 0.0f, tone1 = 0.0f, tone2 = 0.0f, lowCut = 0.0f;
    for (int n = 0; n < 20000; ++n)
    {
        const auto x = testSignal (n);
        tone1 += (previous - tone1) * a.toneCoef;
        tone2 += (tone1 - tone2) * a.toneCoef;
        lowCut += (tone2 - lowCut) * a.lowCutCoef;
        ASSERT_EQ (run (stage, x, a), tone2 - lowCut) << n;
        previous = x;
    }
}

TEST (WobbleStage, WobbleKeepsTheReadBehindTheWrite)
{
    // The delay swings within [2, 2 + 2 x the summed depths], so an impulse comes out no sooner
    // than the next call and no later than that many samples.
    const auto maxDelay = 2.0f * (48000.0f * 0.0004f + 48000.0f * 0.0035f + 48000.0f * 0.0006f) + 2.0f;

    for (const auto startPhase : { 0.0f, 1.0f, 2.5f, 4.0f, 5.5f })
    {
        WobbleStage stage;
        stage.prepare (48000.0, 77, startPhase);
        Amounts a;
        a.wobble = 1.0f;
        a.toneCoef = 1.0f; // pass the read straight through
        a.lowCutCoef = 0.0f;

        // Move the oscillators to a different spot of their cycle first.
        for (int n = 0; n < (int) (startPhase * 5000.0f); ++n)
            run (stage, 0.0f, a);

        auto sum = 0.0f;
        for (int n = 0; n < 1000; ++n)
        {
            const auto y = run (stage, n == 0 ? 1.0f : 0.0f, a);
            if (n == 0 || (float) n > maxDelay)
            {
                ASSERT_EQ (y, 0.0f) << "start phase " << startPhase << ", sample " << n;
            }
            sum += y;
        }
        // All of the impulse comes out, give or take the few percent by which the moving read
        // stretches or squeezes it (the delay changes by up to about 0.03 samples per sample).
        EXPECT_NEAR (sum, 1.0f, 0.05f) << startPhase;
    }
}

TEST (WobbleStage, DrawsOncePerCallAndKeepsTheDriftInRange)
{
    WobbleStage stage;
    stage.prepare (48000.0, 1234, 0.0f);
    XorShift32 mirror (1234);

    // The draw count never depends on the amounts, so the two channels stay in step with their seeds.
    const Amounts settings[] = { {}, { 1.0f, 1.0f, 1.0f, 0.5f, 0.1f, 1.0f }, { 0.3f, 0.0f, 0.002f, 0.2f, 0.0f, 0.0f } };
    for (const auto& a : settings)
        for (int n = 0; n < 1000; ++n)
        {
            run (stage, testSignal (n), a);
            mirror.nextUnit();
            ASSERT_EQ (Probe::random (stage).state, mirror.state);
        }

    // From either end the walk is pushed outward on about half of the draws; the clamp holds it.
    for (const auto edge : { 1.0f, -1.0f })
    {
        Probe::driftState (stage) = edge;
        auto touched = 0;
        for (int n = 0; n < 2000; ++n)
        {
            run (stage, 0.0f, {});
            ASSERT_LE (std::abs (Probe::driftState (stage)), 1.0f);
            touched += Probe::driftState (stage) == edge ? 1 : 0;
        }
        EXPECT_GT (touched, 0) << edge;
    }
}

TEST (WobbleStage, AmountsSwitchOnStrictlyAboveTheirThresholds)
{
    struct Case
    {
        const char* name;
        float Amounts::*amount;
        float threshold, above;
    };
    const Case cases[] = {
        { "analog", &Amounts::analog, 0.001f, 0.0011f },
        { "dirt", &Amounts::dirt, 0.001f, 0.0011f },
        { "crush", &Amounts::crush, 0.002f, 0.0021f },
    };

    WobbleStage reference;
    reference.prepare (48000.0, 1234, 0.0f);
    const auto off = render (reference, {}, 4000);

    for (const auto& c : cases)
    {
        Amounts atThreshold;
        atThreshold.*c.amount = c.threshold;
        WobbleStage stage;
        stage.prepare (48000.0, 1234, 0.0f);
        EXPECT_EQ (render (stage, atThreshold, 4000), off) << c.name;

        Amounts above;
        above.*c.amount = c.above;
        stage.prepare (48000.0, 1234, 0.0f);
        EXPECT_NE (render (stage, above, 4000), off) << c.name;
    }
}

TEST (WobbleStage, SkippedStepsHoldTheirState)
{
    WobbleStage stage;
    stage.prepare (48000.0, 1234, 0.0f);
    Amounts a;
    a.analog = 0.7f;
    a.crush = 0.6f;
    render (stage, a, 3000);

    const auto bass = Probe::bassState (stage);
    const auto phase = Probe::crushPhase (stage);
    const auto history = Probe::crushHistory (stage);
    const auto pre = std::make_pair (Probe::crushPre1 (stage), Probe::crushPre2 (stage));
    const auto post = std::make_pair (Probe::crushPost1 (stage), Probe::crushPost2 (stage));
    const auto cache = Probe::crushCache (stage);

    a.analog = 0.001f;
    a.crush = 0.002f;
    render (stage, a, 500, 3000);

    EXPECT_EQ (Probe::bassState (stage), bass);
    EXPECT_EQ (Probe::crushPhase (stage), phase);
    EXPECT_EQ (Probe::crushHistory (stage), history);
    EXPECT_EQ (std::make_pair (Probe::crushPre1 (stage), Probe::crushPre2 (stage)), pre);
    EXPECT_EQ (std::make_pair (Probe::crushPost1 (stage), Probe::crushPost2 (stage)), post);
    EXPECT_EQ (Probe::crushCache (stage), cache);
}

TEST (WobbleStage, FullCrushResamplesAtTwelvePercentOfTheRate)
{
    WobbleStage stage;
    stage.prepare (48000.0, 1234, 0.0f);
    Amounts a;
    a.crush = 1.0f;

    // 0.12 x 48 kHz is 5760 new samples a second; the phase wraps once for each.
    auto wraps = 0;
    for (int n = 0; n < 48000; ++n)
    {
        const auto before = Probe::crushPhase (stage);
        run (stage, testSignal (n), a);
        wraps += Probe::crushPhase (stage) < before ? 1 : 0;
    }
    EXPECT_NEAR (wraps, 5760, 1);

    // Pre-filter at 0.38, post-filter at 0.3 of the reduced rate.
    EXPECT_EQ (Probe::crushCache (stage), 1.0f);
    EXPECT_NEAR (Probe::crushPreCoef (stage), onePoleCoefficient (2188.8f, 48000.0), 1e-6f);
    EXPECT_NEAR (Probe::crushPostCoef (stage), onePoleCoefficient (1728.0f, 48000.0), 1e-6f);
}

TEST (WobbleStage, CrushCoefficientsFollowOnlyMovesAboveATenthOfAPercent)
{
    WobbleStage stage;
    stage.prepare (48000.0, 1234, 0.0f);
    Amounts a;

    a.crush = 0.5f;
    run (stage, 0.1f, a);
    const auto preCoef = Probe::crushPreCoef (stage);
    const auto postCoef = Probe::crushPostCoef (stage);

    a.crush = 0.5009f;
    run (stage, 0.1f, a);
    EXPECT_EQ (Probe::crushCache (stage), 0.5f);
    EXPECT_EQ (Probe::crushPreCoef (stage), preCoef);
    EXPECT_EQ (Probe::crushPostCoef (stage), postCoef);

    a.crush = 0.502f;
    run (stage, 0.1f, a);
    EXPECT_EQ (Probe::crushCache (stage), 0.502f);
    EXPECT_LT (Probe::crushPreCoef (stage), preCoef); // a lower reduced rate, so lower cut-offs
    EXPECT_LT (Probe::crushPostCoef (stage), postCoef);
}

TEST (WobbleStage, SilenceStaysSilentThroughEverySaturation)
{
    WobbleStage stage;
    stage.prepare (48000.0, 1234, 0.0f);
    const Amounts a { 1.0f, 1.0f, 1.0f, 0.5f, 0.05f, 1.0f };

    for (int n = 0; n < 20000; ++n)
        ASSERT_EQ (run (stage, 0.0f, a), 0.0f) << n;
}

// The two channels get different seeds and start phases, so their wobble differs.
TEST (WobbleStage, OtherSeedAndStartPhaseGiveAnotherWobble)
{
    const Amounts a { 0.7f, 0.4f, 0.35f, 0.4f, 0.02f, 0.6f };
    WobbleStage left, right;
    left.prepare (48000.0, 1234, 0.0f);
    right.prepare (48000.0, 5678, 1.9f);
    EXPECT_NE (render (left, a, 48000), render (right, a, 48000));
}

// Far below clipping each saturation is a plain gain: the biased tanh gives sech^2 of its bias
// (the drive divides out), dirt adds its make-up of 1 + 0.6 x dirt, and analog's bass lift adds
// 0.35 x analog at DC. The crush filters and resampler pass DC unchanged.
TEST (WobbleStage, SmallSignalGainsAtDc)
{
    const auto sech2 = [] (float bias) { return 1.0f / (std::cosh (bias) * std::cosh (bias)); };
    struct Case
    {
        const char* name;
        Amounts amounts;
        float gain;
    };
    const Case cases[] = {
        { "all off", { 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f }, 1.0f },
        { "dirt 0.25", { 0.0f, 0.25f, 0.0f, 1.0f, 0.0f, 0.0f }, sech2 (0.02f) * 1.15f },
        { "dirt 1", { 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f }, sech2 (0.08f) * 1.6f },
        { "analog 0.5", { 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.5f }, sech2 (0.06f) * 1.175f },
        { "analog 1", { 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f }, sech2 (0.12f) * 1.35f },
        { "crush 1", { 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f }, 1.0f },
        { "analog, dirt and crush",
          { 0.0f, 1.0f, 0.5f, 1.0f, 0.0f, 1.0f },
          sech2 (0.12f) * 1.35f * sech2 (0.08f) * 1.6f },
    };

    const auto level = 1.0e-4f;
    for (const auto& c : cases)
    {
        WobbleStage stage;
        stage.prepare (48000.0, 1234, 0.0f);
        auto y = 0.0f;
        // Half a second lets the 90 Hz bass filter and the crush filters settle.
        for (int n = 0; n < 24000; ++n)
            y = run (stage, level, c.amounts);
        EXPECT_NEAR (y / level, c.gain, c.gain * 1.0e-3f) << c.name;
    }
}

// A tone above the reduced rate's Nyquist frequency must lose, before it is resampled, what the
// two one-pole pre-filters at 0.38 of the reduced rate take from it; the folded copies that
// reach the output are no louder than that.
TEST (WobbleStage, CrushFiltersAheadOfTheResampler)
{
    const auto sampleRate = 48000.0;
    const auto toneHz = 10000.0;
    const auto w = 2.0 * 3.141592653589793 * toneHz / sampleRate;

    for (const auto crush : { 1.0f, 0.8f })
    {
        const auto reducedRate = std::pow (0.12, (double) crush) * sampleRate;
        const auto c = (double) onePoleCoefficient ((float) (0.38 * reducedRate), sampleRate);
        // |c / (1 - (1 - c) e^-jw)| for each pole.
        const auto onePole = c / std::sqrt (1.0 - 2.0 * (1.0 - c) * std::cos (w) + (1.0 - c) * (1.0 - c));
        const auto preFilterGain = onePole * onePole;

        WobbleStage stage;
        stage.prepare (sampleRate, 1234, 0.0f);
        Amounts a;
        a.crush = crush;
        a.toneCoef = 1.0f;
        a.lowCutCoef = 0.0f;

        double inEnergy = 0.0, outEnergy = 0.0;
        for (int n = 0; n < 48000; ++n)
        {
            const auto x = 0.5f * (float) std::sin (w * n);
            const auto y = run (stage, x, a);
            if (n >= 4800)
            {
                inEnergy += (double) x * x;
                outEnergy += (double) y * y;
            }
        }
        const auto gain = std::sqrt (outEnergy / inEnergy);
        EXPECT_LT (gain, 1.5 * preFilterGain) << crush;
        EXPECT_GT (gain, 0.0) << crush;
    }
}

// Amounts that move every sample and cross every threshold within runs: a wobble of exactly zero
// now and then, analog and dirt around 0.001 and at it, and a crush held per run that moves
// around 0.002 and by steps either side of its coefficients' 0.001 tolerance.
TEST (WobbleStage, BlockGivesWhatItsSampleCallsGive)
{
    const auto nearThreshold = [] (int n, int phase)
    {
        if ((n / 300 + phase) % 2 == 0)
            return n % 13 == 0 ? 0.001f : 0.001f + 0.0003f * std::sin ((float) n * 0.7f);
        return 0.5f + 0.5f * std::sin ((float) n * 0.002f + (float) phase);
    };
    const float crushes[] = { 0.0f, 0.002f, 0.0021f, 0.5f, 0.5005f, 0.502f, 0.0019f, 1.0f, 0.3f };

    onEveryPath (
        [&] (bool avx2)
        {
            for (const auto sampleRate : { 44100.0, 96000.0 })
            {
                for (const auto runLength : { 1, 7, 32, 33, 500 })
                {
                    WobbleStage blockL, blockR, sampleL, sampleR;
                    for (auto* stage : { &blockL, &sampleL })
                        stage->prepare (sampleRate, 1234, 0.0f);
                    for (auto* stage : { &blockR, &sampleR })
                        stage->prepare (sampleRate, 5678, 1.9f);
                    ASSERT_EQ (blockL.usesAvx2Path(), avx2);

                    const auto size = (size_t) runLength;
                    std::vector<float> xL (size), xR (size), wobble (size), dirt (size), toneCoef (size),
                        lowCutCoef (size), analog (size);
                    XorShift32 random (7);

                    for (int run = 0, n = 0; n < 6000; ++run)
                    {
                        const auto crush = crushes[(size_t) run % std::size (crushes)];
                        for (size_t k = 0; k < size; ++k, ++n)
                        {
                            wobble[k] = n % 11 == 0 || (n / 97) % 4 == 0 ? 0.0f
                                                                         : 0.5f + 0.5f * std::sin ((float) n * 0.013f);
                            analog[k] = nearThreshold (n, 0);
                            dirt[k] = nearThreshold (n, 1);
                            toneCoef[k] = 0.2f + 0.15f * std::sin ((float) n * 0.001f);
                            lowCutCoef[k] = 0.005f + 0.004f * std::sin ((float) n * 0.0007f);
                            xL[k] = (n / 1500) % 4 == 3 ? 0.0f : random.nextBipolar() * 0.7f;
                            xR[k] = random.nextBipolar() * 0.5f;
                        }

                        auto expectedL = xL, expectedR = xR;
                        for (size_t k = 0; k < size; ++k)
                            WobbleStage::processPair (sampleL, sampleR, expectedL[k], expectedR[k], wobble[k], dirt[k],
                                                      crush, toneCoef[k], lowCutCoef[k], analog[k]);
                        WobbleStage::processPairBlock (
                            blockL, blockR, xL.data(), xR.data(), runLength,
                            { wobble.data(), dirt.data(), crush, toneCoef.data(), lowCutCoef.data(), analog.data() });

                        for (size_t k = 0; k < size; ++k)
                            ASSERT_TRUE (sameBits (xL[k], expectedL[k]) && sameBits (xR[k], expectedR[k]))
                                << "rate " << sampleRate << ", runs of " << runLength << ", sample "
                                << n - runLength + (int) k;
                    }
                }
            }
        });
}

/*
 * Checks FinishStage, a stereo stage that process drives one sample at a time with a tape amount
 * and a vinyl amount, against values each test works out for itself. These are a two-pole low-pass
 * reference built from onePoleCoefficient, cut-off coefficients and dropout state read through the
 * EngineTestAccess probe, image narrowing rebuilt from the stage's internal signals, and a
 * closed-form hiss level. Each test prepares a fresh stage before its first process call. The last
 * test feeds the same input to processBlock and to per-sample process calls on each path and
 * requires bit-identical output.
 */
#include "DspFunctions.h"
#include "FinishStage.h"
#include "support/EngineTestAccess.h"
#include "support/EveryPath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <vector>

namespace
{
using Probe = EngineTestAccess;

// Fills a vector with numSamples values from a seeded XorShift32, each scaled by level, so a given
// seed always gives the same input.
std::vector<float> noise (int numSamples, std::uint32_t seed, float level)
{
    XorShift32 random (seed);
    std::vector<float> samples ((size_t) numSamples);
    for (auto& s : samples)
        s = random.nextBipolar() * level;
    return samples;
}
} // namespace

TEST (FinishStage, BothAmountsZeroIsTheTwoPoleLowPass)
{
    for (auto sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        FinishStage finish;
        finish.prepare (sampleRate);

        // 20 kHz, lowered to 0.45 of the sample rate where that is below it.
        const auto c = onePoleCoefficient (std::min (20000.0f, 0.45f * (float) sampleRate), sampleRate);
        float l1 = 0.0f, l2 = 0.0f, r1 = 0.0f, r2 = 0.0f;

        const auto inL = noise (20000, 3, 0.8f);
        const auto inR = noise (20000, 4, 0.5f);

        for (size_t i = 0; i < inL.size(); ++i)
        {
            auto left = inL[i];
            auto right = inR[i];
            // process works in place on left and right; the last two arguments are the tape and
            // vinyl amounts.
            finish.process (left, right, 0.0f, 0.0f);

            l1 += (inL[i] - l1) * c;
            l2 += (l1 - l2) * c;
            r1 += (inR[i] - r1) * c;
            r2 += (r1 - r2) * c;
            // Exact equality holds because the reference repeats the same float operations in the
            // same order, so any added term such as hiss or narrowing breaks the match.
            ASSERT_EQ (left, l2) << sampleRate << " " << i;
            ASSERT_EQ (right, r2) << sampleRate << " " << i;
        }
    }
}

TEST (FinishStage, CutOffFallsWithEitherAmount)
{
    struct Case
    {
        float tape, vinyl, cutoffHz;
    };
    const Case cases[] = {
        { 0.0f, 0.0f, 20000.0f }, { 0.0f, 1.0f, 8400.0f }, { 1.0f, 0.0f, 7600.0f }, { 1.0f, 1.0f, 7600.0f }
    };

    for (auto c : cases)
    {
        FinishStage finish;
        finish.prepare (48000.0);
        auto left = 0.0f, right = 0.0f;
        // The first call recomputes the cut-off at once.
        finish.process (left, right, c.tape, c.vinyl);
        // The 2e-6 allowance absorbs float rounding between the stage's coefficient and a direct
        // onePoleCoefficient call.
        EXPECT_NEAR (Probe::lowpassCoef (finish), onePoleCoefficient (c.cutoffHz, 48000.0), 2.0e-6f)
            << c.tape << " " << c.vinyl;
    }
}

// Runs sixty seconds at tape 0.8. dropGain must stay 1 for the first 3 s, and the first dropout
// must begin at exactly call 144000. Later starts must lie 2.5 to 11.5 s apart, and each finished
// dropout must last 1440 to 5760 samples.
TEST (FinishStage, DropoutsWaitThreeSecondsThenComeAtRandomGaps)
{
    const auto sampleRate = 48000.0;
    const auto tape = 0.8f;
    FinishStage finish;
    finish.prepare (sampleRate);

    std::vector<int> starts;
    std::vector<int> lengths;
    auto inDropout = false;

    // i starts at 1 so it equals the number of process calls made, which is what 3 * 48000 is
    // compared against.
    for (int i = 1; i <= 60 * 48000; ++i)
    {
        auto left = 0.0f, right = 0.0f;
        finish.process (left, right, tape, 0.0f);

        if (i < 3 * 48000)
        {
            ASSERT_EQ (Probe::dropGain (finish), 1.0f) << i;
        }

        // Dropouts are found from the target gain, not the smoothed dropGain, so a start and a
        // length mark the calls where the target sits below 1.
        const auto dropping = Probe::dropGainTarget (finish) < 1.0f;
        if (dropping && ! inDropout)
        {
            starts.push_back (i);
            lengths.push_back (0);
            // At tape 0.8 the depth must lie between 1 - 0.4 = 0.6 and 1 - 0.12 = 0.88.
            EXPECT_GE (Probe::dropGainTarget (finish), 1.0f - 0.5f * tape - 1.0e-6f);
            EXPECT_LE (Probe::dropGainTarget (finish), 1.0f - 0.15f * tape + 1.0e-6f);
        }
        if (dropping)
            ++lengths.back();
        inDropout = dropping;
    }

    ASSERT_GE (starts.size(), 5u);
    EXPECT_EQ (starts[0], 3 * 48000);

    for (size_t k = 1; k < starts.size(); ++k)
    {
        EXPECT_GE (starts[k] - starts[k - 1], (int) (2.5 * sampleRate));
        EXPECT_LE (starts[k] - starts[k - 1], (int) (11.5 * sampleRate));
    }

    // The last dropout may be cut short by the end of the run, so the bound k + 1 < size leaves it
    // out.
    for (size_t k = 0; k + 1 < lengths.size(); ++k)
    {
        EXPECT_GE (lengths[k], (int) (0.03 * sampleRate));
        EXPECT_LE (lengths[k], (int) (0.12 * sampleRate));
    }
}

// Runs one second at tape 1, then ten seconds at tape 0.001, then tape 1 again. The first dropout
// must wait for three seconds of full tape in total, so the 0.001 stretch must not advance the
// timer.
TEST (FinishStage, DropoutTimerStandsStillWithoutTape)
{
    FinishStage finish;
    finish.prepare (48000.0);
    auto left = 0.0f, right = 0.0f;

    for (int i = 0; i < 48000; ++i)
        finish.process (left, right, 1.0f, 0.0f);
    for (int i = 0; i < 10 * 48000; ++i)
        finish.process (left, right, 0.001f, 0.0f);

    // Two more seconds of tape complete the first three.
    for (int i = 1; i < 2 * 48000; ++i)
    {
        finish.process (left, right, 1.0f, 0.0f);
        ASSERT_EQ (Probe::dropGainTarget (finish), 1.0f) << i;
    }
    // This is call 96000 after the pause, completing 48000 + 96000 = 144000 tape samples, the same
    // start the previous test expects.
    finish.process (left, right, 1.0f, 0.0f);
    EXPECT_LT (Probe::dropGainTarget (finish), 1.0f);
}

TEST (FinishStage, VinylNarrowsTheImageAfterTheNoiseBed)
{
    struct Case
    {
        float vinyl, sideGain;
    };
    // The side gains in the table fit 1 - 0.3 × vinyl: 0.7 at full vinyl and 0.85 at half. At
    // 0.001 and below the output must equal the un-narrowed pair exactly.
    const Case cases[] = { { 1.0f, 0.7f }, { 0.5f, 0.85f }, { 0.001f, 1.0f }, { 0.0f, 1.0f } };

    for (auto c : cases)
    {
        FinishStage finish;
        finish.prepare (48000.0);
        const auto inL = noise (48000, 8, 0.7f);
        const auto inR = noise (48000, 9, 0.7f);

        for (size_t i = 0; i < inL.size(); ++i)
        {
            auto left = inL[i];
            auto right = inR[i];
            finish.process (left, right, 0.3f, c.vinyl);

            // The stereo pair as it stands before the image is narrowed.
            const auto preL = (Probe::bumpL (finish) * 0.3f * 0.3f + Probe::lowpass2L (finish))
                                * Probe::dropGain (finish)
                            + Probe::noiseL (finish);
            const auto preR = (Probe::bumpR (finish) * 0.3f * 0.3f + Probe::lowpass2R (finish))
                                * Probe::dropGain (finish)
                            + Probe::noiseR (finish);

            if (c.vinyl <= 0.001f)
            {
                ASSERT_EQ (left, preL);
                ASSERT_EQ (right, preR);
            }
            else
            {
                // Narrowing must leave the sum of the channels unchanged and scale their
                // difference by sideGain, so those two quantities are checked rather than each
                // channel.
                ASSERT_NEAR (left + right, preL + preR, 1.0e-6f) << c.vinyl << " " << i;
                ASSERT_NEAR (left - right, c.sideGain * (preL - preR), 1.0e-6f) << c.vinyl << " " << i;
            }
        }
    }
}

TEST (FinishStage, SilenceStaysSilentWithoutTapeOrVinyl)
{
    FinishStage finish;
    finish.prepare (44100.0);
    for (int i = 0; i < 44100 * 4; ++i)
    {
        auto left = 0.0f, right = 0.0f;
        finish.process (left, right, 0.0f, 0.0f);
        ASSERT_EQ (left, 0.0f);
        ASSERT_EQ (right, 0.0f);
    }
}

// With silence in and only tape on, what comes out is the tape hiss: uniform noise smoothed by
// its one-pole (0.45), scaled by 0.0022 x tape and low-passed at 7 kHz. Its level follows from
// those figures; a hiss of the wrong loudness misses it by far more than the allowance.
TEST (FinishStage, TapeHissSitsAtItsDesignedLevel)
{
    // a is the hiss smoother's pole and g its input weight; b is the 7 kHz low-pass pole.
    // sumOfSquares is gain squared times the summed squared impulse response of the two cascaded
    // poles.
    const auto sampleRate = 48000.0;
    const auto a = 0.55, g = 0.45;
    const auto c = (double) onePoleCoefficient (7000.0f, sampleRate);
    const auto b = 1.0 - c;

    for (const auto tape : { 1.0f, 0.4f })
    {
        // Two cascaded one-poles driven by white noise of variance 1/3.
        const auto gain = g * c * 0.0022 * tape;
        const auto sumOfSquares = gain * gain * (1.0 + a * b) / ((1.0 - a * b) * (1.0 - a * a) * (1.0 - b * b));
        const auto expectedRms = std::sqrt (sumOfSquares / 3.0);

        FinishStage finish;
        finish.prepare (sampleRate);
        double energyL = 0.0, energyR = 0.0;
        const int samples = 2 * 48000;
        for (int i = 0; i < samples; ++i)
        {
            auto left = 0.0f, right = 0.0f;
            finish.process (left, right, tape, 0.0f);
            energyL += (double) left * left;
            energyR += (double) right * right;
        }

        // The 15 % allowance covers the spread of a 2 s estimate and the filters starting from
        // zero.
        EXPECT_NEAR (std::sqrt (energyL / samples) / expectedRms, 1.0, 0.15) << tape;
        EXPECT_NEAR (std::sqrt (energyR / samples) / expectedRms, 1.0, 0.15) << tape;
    }
}

// Amounts that move every sample and cross every threshold within runs: at, just under and just
// over 0.001, exactly zero, and so small that some of the tape's depths are zero and others not.
// At 44.1 kHz the tape runs long enough for its first dropouts.
TEST (FinishStage, BlockGivesWhatItsSampleCallsGive)
{
    // 1.0e-42f is a subnormal float, small enough that some depths derived from it come out as
    // zero.
    const float edges[] = { 0.0f, 1.0e-42f, 0.0009f, 0.001f, 0.0011f, 0.001f, 0.0f, 0.002f };
    const auto amount = [&] (int n, int phase)
    {
        // In one 2000-sample stretch of every four, shifted by phase, the amount steps through the
        // edge values sample by sample. Elsewhere it is a slow sine between 0.05 and 0.95.
        if ((n / 2000 + phase) % 4 == 0)
            return edges[(size_t) (n + phase) % std::size (edges)];
        return 0.5f + 0.45f * std::sin ((float) n * 0.001f + (float) phase);
    };

    onEveryPath (
        [&] (bool avx2)
        {
            for (const auto sampleRate : { 44100.0, 96000.0 })
            {
                for (const auto runLength : { 1, 7, 32, 33, 500 })
                {
                    FinishStage block, sample;
                    block.prepare (sampleRate);
                    sample.prepare (sampleRate);
                    ASSERT_EQ (block.usesAvx2Path(), avx2);

                    const auto size = (size_t) runLength;
                    std::vector<float> left (size), right (size), tape (size), vinyl (size);
                    XorShift32 random (19);
                    auto droppingOut = 0;

                    // At 44.1 kHz, 200000 samples is about 4.5 s, which passes the 3 s wait before
                    // the first dropout. The 96 kHz run is shorter, so the dropout check below
                    // applies only at the lower rate.
                    const auto samples = sampleRate < 50000.0 ? 200000 : 50000;
                    for (int n = 0; n < samples;)
                    {
                        for (size_t k = 0; k < size; ++k, ++n)
                        {
                            tape[k] = amount (n, 0);
                            vinyl[k] = amount (n, 2);
                            // Left goes silent in one 3000-sample stretch of every four, so runs
                            // of silence are compared as well.
                            left[k] = (n / 3000) % 4 == 3 ? 0.0f : random.nextBipolar() * 0.7f;
                            right[k] = random.nextBipolar() * 0.3f;
                        }

                        // The copies go through per-sample calls; processBlock then overwrites
                        // left and right in place.
                        auto expectedL = left, expectedR = right;
                        for (size_t k = 0; k < size; ++k)
                            sample.process (expectedL[k], expectedR[k], tape[k], vinyl[k]);
                        block.processBlock (left.data(), right.data(), runLength, tape.data(), vinyl.data());

                        for (size_t k = 0; k < size; ++k)
                            ASSERT_TRUE (sameBits (left[k], expectedL[k]) && sameBits (right[k], expectedR[k]))
                                << "rate " << sampleRate << ", runs of " << runLength << ", sample "
                                << n - runLength + (int) k;
                        // Sampled once at the end of each run, which is enough to show that
                        // dropouts were reached while the outputs matched.
                        droppingOut += Probe::dropGainTarget (block) < 1.0f ? 1 : 0;
                    }

                    if (sampleRate < 50000.0)
                    {
                        EXPECT_GT (droppingOut, 0) << "runs of " << runLength;
                    }
                }
            }
        });
}

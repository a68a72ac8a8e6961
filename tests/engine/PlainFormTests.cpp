// The signal engine runs its blocks in chunks, one stage at a time, and its steps are written for
// speed: results of maths calls reused while their argument holds, sines of zero-depth terms left
// out, a grain voice's samples as the lanes of one vector step, the reverb, wobble and finish
// stages in passes over a run, and an AVX2 build of each. Here each runs beside a plain form
// written straight from its design, fed the same input, and must give the same bits, on the
// plain path and on the AVX2 path.
#include "DspFunctions.h"
#include "FdnReverb.h"
#include "FinishStage.h"
#include "GrainEngine.h"
#include "SignalEngine.h"
#include "WobbleStage.h"
#include "support/EngineTestAccess.h"
#include "support/EveryPath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace
{
// A linear read behind the write index of a power-of-two ring.
float plainReadLinear (const std::vector<float>& ring, std::int32_t writeIndex, float delay)
{
    // The mask is the ring's size minus one, so the size must be a power of two; the bitwise and
    // also wraps negative indices, since it acts on the two's-complement bits. Example with a ring
    // of 8, writeIndex 2 and delay 3.25: pos is -1.25, i is -2 and frac is 0.75, so the result is
    // 0.25 times ring[6] plus 0.75 times ring[7].
    const auto mask = (std::int32_t) ring.size() - 1;
    const auto pos = (float) writeIndex - delay;
    // std::floor rather than a cast, so that for a negative pos, i is the index at or below pos
    // and frac stays in [0, 1); a cast would turn -1.25 into -1 and give a negative frac.
    const auto i = (std::int32_t) std::floor (pos);
    const auto frac = pos - (float) i;
    return (1.0f - frac) * ring[(size_t) (i & mask)] + frac * ring[(size_t) ((i + 1) & mask)];
}

//==============================================================================
// The wobble stage as its design gives it, one channel, every maths call made every time.
struct PlainWobble
{
    void prepare (double sr, std::int32_t seed, float startPhase)
    {
        sampleRate = sr;
        // Sized through nextPowerOfTwo because plainReadLinear masks with size minus one; before
        // rounding the length is 64 plus 50 ms of samples, 2464 at 48 kHz.
        buffer.assign ((size_t) nextPowerOfTwo (64 + (std::int32_t) (0.05 * sr)), 0.0f);
        wowPhase = startPhase;
        flutterPhase = 1.7f * startPhase;
        // A zero seed is replaced by 1 so the generator starts from a nonzero state; a xorshift
        // state of zero would stay zero.
        random.state = seed == 0 ? 1u : (std::uint32_t) seed;
        const auto srf = (float) sr;
        // One-pole coefficient 1 - exp(-2π fc / sr) for the bass follower, with fc the lower of 90
        // Hz and 0.45 of the rate; at 44.1 kHz fc is 90 and the coefficient is about 0.0127.
        bassCoef = 1.0f - std::exp (-twoPi * std::min (0.45f * srf, 90.0f) / srf);
    }

    float process (float x, float wobble, float dirt, float crush, float toneCoef, float lowCutCoef, float analog)
    {
        const auto srf = (float) sampleRate;
        // Each phase is advanced and wrapped by a single subtraction, which keeps it within (0,
        // 2π] as long as one step stays below 2π, as it does at these rates.
        wowPhase += 3.4557521f / srf;
        if (wowPhase > twoPi)
            wowPhase -= twoPi;
        flutterPhase += 35.814156f / srf;
        if (flutterPhase > twoPi)
            flutterPhase -= twoPi;

        // Drift is a clamped random walk: a bipolar draw, less a leak of 0.0384 of the current
        // state, scaled by 0.0004. The leak pulls the walk back toward zero, and the clamp keeps
        // it within [-1, 1].
        driftState = std::clamp (
            driftState + ((2.0f * random.nextUnit() - 1.0f) - driftState * 0.0008f * 48.0f) * 0.0004f, -1.0f, 1.0f);

        // The sample is written before the index advances, so writeIndex ends one past the newest
        // sample and a delay of 1 reads exactly that sample.
        buffer[(size_t) writeIndex] = x;
        writeIndex = (writeIndex + 1) & (std::int32_t) (buffer.size() - 1);

        const auto flutterDepth = srf * 0.0004f;
        const auto wowDepth = srf * 0.0035f;
        const auto driftDepth = (analog * 2.5f + 1.0f) * (srf * 0.0006f);
        // With wobble non-negative and drift within [-1, 1], the modulation terms swing by at most
        // their own depths, and the same depths are added back as an offset. The delay therefore
        // stays at or above 2 samples, and with a wobble of exactly zero it is exactly 2.
        const auto delay = wobble
                             * (flutterDepth * std::sin (flutterPhase) + wowDepth * std::sin (wowPhase)
                                + driftDepth * driftState)
                         + (wobble * (flutterDepth + wowDepth + driftDepth) + 2.0f);
        auto y = plainReadLinear (buffer, writeIndex, delay);

        // Biased tanh saturation: subtracting tanh(b) keeps an input of zero at an output of zero,
        // and dividing by k keeps small signals near their level. The saturated signal also feeds
        // the bass low-pass, whose output is added back scaled by analog times 0.35.
        if (analog > 0.001f)
        {
            const auto k = analog * 1.5f + 1.0f;
            const auto b = analog * 0.12f;
            const auto s = (std::tanh (k * y + b) - std::tanh (b)) / k;
            bassState += (s - bassState) * bassCoef;
            y = s + bassState * analog * 0.35f;
        }

        // Each step is gated by a threshold rather than a test against zero; the wobble settings
        // include amounts just below and just above 0.001 and 0.002 so both sides are run.
        if (dirt > 0.001f)
        {
            const auto k = dirt * 6.0f + 1.0f;
            const auto b = dirt * 0.08f;
            y = (std::tanh (k * y + b) - std::tanh (b)) / k * (dirt * 0.6f + 1.0f);
        }

        if (crush > 0.002f)
        {
            // step is 0.12 to the power crush, computed as exp(log(0.12) · crush) with the log
            // taken once: 1 at crush 0 and about 0.346 at crush 0.5. It is the hold rate as a
            // fraction of the sample rate.
            static const float logOf012 = std::log (0.12f);
            const auto step = std::exp (logOf012 * crush);
            // The two filter coefficients are recomputed only when crush moves more than 0.001
            // from the cached value; crushCache starts at -1, so the first crushed sample always
            // computes them.
            if (std::abs (crush - crushCache) > 0.001f)
            {
                crushCache = crush;
                crushPreCoef = onePoleCoefficient (step * 0.38f * srf, sampleRate);
                crushPostCoef = onePoleCoefficient (step * 0.3f * srf, sampleRate);
            }
            // The input passes two one-pole stages at 0.38 of the hold rate before being held.
            // Each time crushPhase crosses 1, the newest filtered value shifts into the four-point
            // history h, so new points arrive at step times the sample rate.
            crushPhase += step;
            crushPre1 += (y - crushPre1) * crushPreCoef;
            crushPre2 += (crushPre1 - crushPre2) * crushPreCoef;
            if (crushPhase >= 1.0f)
            {
                crushPhase -= 1.0f;
                h = { h[1], h[2], h[3], crushPre2 };
            }
            // Catmull-Rom cubic across the history: at t = 0 it gives h[1], and at t = 1 the terms
            // sum to h[2]. The curve therefore runs from one held point to the next as crushPhase
            // goes from 0 to 1.
            const auto t = crushPhase;
            const auto a3 = 1.5f * (h[1] - h[2]) + 0.5f * (h[3] - h[0]);
            const auto a2 = h[0] - 2.5f * h[1] + 2.0f * h[2] - 0.5f * h[3];
            const auto a1 = 0.5f * (h[2] - h[0]);
            const auto r = ((a3 * t + a2) * t + a1) * t + h[1];
            // Two one-pole stages at 0.3 of the hold rate smooth the interpolated curve before it
            // replaces y.
            crushPost1 += (r - crushPost1) * crushPostCoef;
            crushPost2 += (crushPost1 - crushPost2) * crushPostCoef;
            y = crushPost2;
        }

        // Two cascaded one-pole low-passes set the tone. lowCut follows tone2 and is subtracted,
        // so the return is band-passed: highs are cut by toneCoef and lows by lowCutCoef. With
        // lowCutCoef at 0, lowCut never moves from zero and nothing is taken off.
        tone1 += (y - tone1) * toneCoef;
        tone2 += (tone1 - tone2) * toneCoef;
        lowCut += (tone2 - lowCut) * lowCutCoef;
        return tone2 - lowCut;
    }

    double sampleRate = 48000.0;
    std::vector<float> buffer;
    std::int32_t writeIndex = 0;
    XorShift32 random;
    // Phases, drift and the bass follower carry over from sample to sample; the crush fields below
    // hold the sample-and-hold history, its filters and the cached coefficients.
    float wowPhase = 0.0f, flutterPhase = 0.0f, driftState = 0.0f, bassState = 0.0f, bassCoef = 0.0f;
    float crushCache = -1.0f, crushPreCoef = 0.5f, crushPostCoef = 0.5f, crushPhase = 0.0f;
    float crushPre1 = 0.0f, crushPre2 = 0.0f, crushPost1 = 0.0f, crushPost2 = 0.0f;
    // The last four held points, oldest first.
    std::array<float, 4> h {};
    float tone1 = 0.0f, tone2 = 0.0f, lowCut = 0.0f;
};

// The six per-sample amounts, in the order PlainWobble::process takes them after its input.
struct WobbleSetting
{
    float wobble, dirt, crush, toneCoef, lowCutCoef, analog;
};

// Settings of the factory programs' kind, every step on and off, a wobble of exactly zero, and
// amounts just either side of their thresholds.
const WobbleSetting wobbleSettings[] = {
    { 0.459635f, 0.25f, 0.158767f, 0.4f, 0.01f, 0.70319f },
    { 0.884205f, 0.9386f, 0.8586f, 0.2f, 0.02f, 1.0f },
    { 0.0f, 0.762413f, 0.771615f, 0.5f, 0.01f, 0.411567f },
    { 0.1f, 0.05f, 0.0f, 0.9f, 0.01f, 0.35f },
    { 1.0f, 0.0f, 0.0f, 0.3f, 0.0f, 0.0f },
    { 0.3f, 0.001f, 0.002f, 0.6f, 0.005f, 0.001f },
    { 0.3f, 0.0011f, 0.0021f, 0.6f, 0.005f, 0.0011f },
};

// Amounts that move every sample, as under an LFO, so nothing kept from the last sample fits.
WobbleSetting sweptWobbleAmounts (int n)
{
    // s runs between 0 and 1 along a sine with a period of about 3142 samples. dirt moves opposite
    // to wobble and analog follows s squared, so no two amounts move in step.
    const auto s = 0.5f + 0.5f * std::sin ((float) n * 0.002f);
    return { s, 1.0f - s, s * 0.9f, 0.2f + 0.5f * s, 0.01f, s * s };
}

// Samples 9000 to 11999, 21000 to 23999 and so on are zero: every fourth 3000-sample stretch. In
// those stretches the ternary skips the draw, so the random source advances only on sounding
// samples.
float testInput (XorShift32& random, int n)
{
    // Silent stretches too: repeated zeros are where reused results would show a fault.
    return (n / 3000) % 4 == 3 ? 0.0f : random.nextBipolar() * 0.7f;
}
} // namespace

// onEveryPath calls the body once per processing path, with avx2 telling which. The assertion
// after preparing checks that the stages took that path.
TEST (PlainForms, WobbleStagesMatchTheirPlainForm)
{
    onEveryPath (
        [] (bool avx2)
        {
            for (const auto sampleRate : { 44100.0, 96000.0 })
            {
                // One pair is run through processPair and one stage alone. Each is checked against
                // a plain stage prepared with the same seed and start phase, so their random draws
                // and phases line up.
                WobbleStage pairL, pairR, single;
                PlainWobble plainL, plainR, plainSingle;
                pairL.prepare (sampleRate, 1234, 0.0f);
                pairR.prepare (sampleRate, 5678, 1.9f);
                single.prepare (sampleRate, 99, 0.7f);
                plainL.prepare (sampleRate, 1234, 0.0f);
                plainR.prepare (sampleRate, 5678, 1.9f);
                plainSingle.prepare (sampleRate, 99, 0.7f);
                ASSERT_EQ (pairL.usesAvx2Path(), avx2);

                XorShift32 random (5);
                auto n = 0;
                // The loop runs one round past the table, and that last round takes
                // sweptWobbleAmounts, giving 8 rounds of 6000 samples per rate.
                for (size_t setting = 0; setting <= std::size (wobbleSettings); ++setting)
                {
                    for (auto i = 0; i < 6000; ++i, ++n)
                    {
                        const auto a = setting < std::size (wobbleSettings) ? wobbleSettings[setting]
                                                                            : sweptWobbleAmounts (n);
                        auto l = testInput (random, n);
                        auto r = random.nextBipolar() * 0.5f;
                        // The single stage gets the negated left input, so its signal differs from
                        // the pair's.
                        const auto x = -l;

                        // The plain forms run first because processPair writes its outputs back
                        // into l and r, which would lose the inputs.
                        const auto expectedL = plainL.process (l, a.wobble, a.dirt, a.crush, a.toneCoef, a.lowCutCoef,
                                                               a.analog);
                        const auto expectedR = plainR.process (r, a.wobble, a.dirt, a.crush, a.toneCoef, a.lowCutCoef,
                                                               a.analog);
                        const auto expected = plainSingle.process (x, a.wobble, a.dirt, a.crush, a.toneCoef,
                                                                   a.lowCutCoef, a.analog);
                        WobbleStage::processPair (pairL, pairR, l, r, a.wobble, a.dirt, a.crush, a.toneCoef,
                                                  a.lowCutCoef, a.analog);
                        const auto y = single.process (x, a.wobble, a.dirt, a.crush, a.toneCoef, a.lowCutCoef,
                                                       a.analog);

                        // Each output must equal its plain form bit for bit; the message names the
                        // rate, setting and sample of the first mismatch.
                        ASSERT_TRUE (sameBits (l, expectedL) && sameBits (r, expectedR) && sameBits (y, expected))
                            << "rate " << sampleRate << ", setting " << setting << ", sample " << i;
                    }
                }
            }
        });
}

//==============================================================================
namespace
{
// The finish stage as its design gives it: every sine and both tanh of the bias every sample.
struct PlainFinish
{
    void prepare (double sr)
    {
        sampleRate = sr;
        // Both rings share one size, so a single writeIndex and mask serve both channels.
        const auto size = (size_t) nextPowerOfTwo (64 + (std::int32_t) (0.05 * sr));
        bufferL.assign (size, 0.0f);
        bufferR.assign (size, 0.0f);
        // Fixed seeds for the noise source and the crackle; a bit-for-bit match needs the same
        // draws in the same order as the stage under test.
        random.state = 424242u;
        noiseCoef = onePoleCoefficient (7000.0f, sr);
        crackle.prepare (sr, 987654);
        bumpCoef = onePoleCoefficient (80.0f, sr);
        rumbleCoef = onePoleCoefficient (35.0f, sr);
        lowpassCoef = onePoleCoefficient (20000.0f, sr);
        // The first dropout waits three seconds' worth of samples, and dropGap counts down only
        // while tape is above its threshold.
        dropGap = (std::int32_t) (sr * 3.0);
    }

    // Biased tanh with the bias's own tanh subtracted, so zero in gives zero out; dividing by k
    // keeps small signals near their level.
    static float saturate (float y, float k, float bias) { return (std::tanh (k * y + bias) - std::tanh (bias)) / k; }

    void process (float& left, float& right, float tape, float vinyl)
    {
        const auto srf = (float) sampleRate;
        // The three phases advance in one loop over pointer and step pairs, and each wraps by a
        // single subtraction.
        for (auto [phase, step] : { std::pair { &wowPhase, 3.1415927f }, std::pair { &flutterPhase, 39.584068f },
                                    std::pair { &rotationPhase, 3.4903092f } })
        {
            *phase += step / srf;
            if (*phase > twoPi)
                *phase -= twoPi;
        }

        // Drift is a clamped random walk, with a leak of 0.02 of its state taken before the 0.0006
        // scaling.
        driftState = std::clamp (driftState + (random.nextBipolar() - driftState * 0.02f) * 0.0006f, -1.0f, 1.0f);

        const auto wowDepth = tape * 0.0022f * srf;
        const auto flutterDepth = tape * 0.00025f * srf;
        const auto driftDepth = tape * 0.0004f * srf;
        const auto rotationDepth = vinyl * 0.0011f * srf;

        bufferL[(size_t) writeIndex] = left;
        bufferR[(size_t) writeIndex] = right;
        writeIndex = (writeIndex + 1) & (std::int32_t) (bufferL.size() - 1);

        // Each modulation term swings by at most its depth, and the same depths plus 1 are added
        // back, so delayL never drops below 1 sample for non-negative amounts. The right delay
        // adds one more sine on the wow phase, scaled and offset, which gives the channels
        // different wow.
        const auto delayL = std::sin (flutterPhase) * flutterDepth + std::sin (wowPhase) * wowDepth
                          + driftState * driftDepth + std::sin (rotationPhase) * rotationDepth
                          + (wowDepth + 1.0f + flutterDepth + driftDepth + rotationDepth);
        const auto delayR = std::sin (wowPhase * 1.7f + 1.0f) * (tape * 0.0002f * srf) + delayL;
        auto yL = plainReadLinear (bufferL, writeIndex, delayL);
        auto yR = plainReadLinear (bufferR, writeIndex, delayR);

        if (tape > 0.001f)
        {
            yL = saturate (yL, tape * 2.2f + 1.0f, tape * 0.05f);
            yR = saturate (yR, tape * 2.2f + 1.0f, tape * 0.05f);
        }

        // cutoffCountdown starts at 0, so the first sample sets the cutoff, and after that it is
        // recomputed every 32 samples. The cutoff is the lower of 20 kHz · 0.42^vinyl and 20 kHz ·
        // 0.38^tape: at 0.7 for both, those are about 10.9 kHz and 10.2 kHz, so the tape term sets
        // it.
        if (--cutoffCountdown <= 0)
        {
            cutoffCountdown = 32;
            lowpassCoef = onePoleCoefficient (
                std::min (std::pow (0.42f, vinyl) * 20000.0f, std::pow (0.38f, tape) * 20000.0f), sampleRate);
        }
        // Two cascaded one-poles per channel; bump is an 80 Hz low-pass of their output, added
        // back below, scaled by tape times 0.3, as a low boost.
        lowpass1L += (yL - lowpass1L) * lowpassCoef;
        lowpass2L += (lowpass1L - lowpass2L) * lowpassCoef;
        lowpass1R += (yR - lowpass1R) * lowpassCoef;
        lowpass2R += (lowpass1R - lowpass2R) * lowpassCoef;
        bumpL += (lowpass2L - bumpL) * bumpCoef;
        bumpR += (lowpass2R - bumpR) * bumpCoef;

        if (tape > 0.001f)
        {
            // When the gap runs out, three draws set the next dropout: its target gain (1 less
            // tape times a scaled draw), its length and the gap until the one after. The order of
            // these draws fixes the random sequence that later samples see.
            if (--dropGap <= 0)
            {
                dropGainTarget = 1.0f - (random.nextUnit() * 0.35f + 0.15f) * tape;
                dropLength = (std::int32_t) ((random.nextUnit() * 0.09f + 0.03f) * srf);
                dropGap = (std::int32_t) ((random.nextUnit() * 9.0f + 2.5f) * srf);
            }
            // The target holds for dropLength samples and then returns to 1. dropGain glides
            // toward the target at 0.0008 per sample, so dropouts fade in and out.
            if (dropLength > 0)
                --dropLength;
            else
                dropGainTarget = 1.0f;
        }
        else
        {
            // With tape off, the target is held at 1 and dropGap does not count down.
            dropGainTarget = 1.0f;
        }
        dropGain += (dropGainTarget - dropGain) * 0.0008f;

        // Hiss is drawn only while tape is on, so the tape amount decides how many draws each
        // sample takes.
        auto hL = 0.0f, hR = 0.0f;
        if (tape > 0.001f)
        {
            hissL += (random.nextBipolar() - hissL) * 0.45f;
            hissR += (random.nextBipolar() - hissR) * 0.45f;
            hL = hissL * tape * 0.0022f;
            hR = hissR * tape * 0.0022f;
        }

        // surfaceLevelCountdown starts at 1, so the first sample draws a target. After that a new
        // target comes every 0.08 s (3528 samples at 44.1 kHz), and surfaceLevel glides toward it
        // at 0.0006 per sample.
        if (--surfaceLevelCountdown <= 0)
        {
            surfaceLevelCountdown = (std::int32_t) (srf * 0.08f);
            surfaceLevelTarget = random.nextUnit() * 0.8f + 0.6f;
        }
        surfaceLevel += (surfaceLevelTarget - surfaceLevel) * 0.0006f;

        // These draws happen every sample, whatever the vinyl amount. surface minus its slower
        // follower surfaceLow is a band of noise, and rumble is noise low-passed at 35 Hz.
        surface += (random.nextBipolar() - surface) * 0.22f;
        surfaceLow += (surface - surfaceLow) * 0.02f;
        rumble += (random.nextBipolar() - rumble) * rumbleCoef;
        const auto rum = rumble * vinyl * 0.1f;
        const auto surf = (surface - surfaceLow) * vinyl * 0.0065f * surfaceLevel;
        const auto click = crackle.process (vinyl * 40.0f + 10.0f, vinyl, true);

        // All noise sources are summed and low-passed at 7 kHz per channel; the right channel
        // takes surface at 0.9 and the crackle at 0.85, so the channels differ.
        noiseL += (rum + surf + click + hL - noiseL) * noiseCoef;
        noiseR += (surf * 0.9f + rum + click * 0.85f + hR - noiseR) * noiseCoef;
        // The filtered signal and its bump are scaled by the dropout gain before the noise is
        // added, so dropouts leave the noise at full level.
        const auto l = (bumpL * tape * 0.3f + lowpass2L) * dropGain + noiseL;
        const auto r = (bumpR * tape * 0.3f + lowpass2R) * dropGain + noiseR;

        // Vinyl narrows the image: the side is scaled by 1 less 0.3 times vinyl, which is 0.79 at
        // vinyl 0.7, while mid is kept.
        if (vinyl > 0.001f)
        {
            const auto mid = (r + l) * 0.5f;
            const auto side = (1.0f - vinyl * 0.3f) * ((l - r) * 0.5f);
            left = side + mid;
            right = mid - side;
        }
        else
        {
            left = l;
            right = r;
        }
    }

    double sampleRate = 48000.0;
    std::vector<float> bufferL, bufferR;
    std::int32_t writeIndex = 0, cutoffCountdown = 0, dropGap = 1, dropLength = 0, surfaceLevelCountdown = 1;
    XorShift32 random;
    DustGenerator crackle;
    float wowPhase = 0.0f, flutterPhase = 0.0f, rotationPhase = 0.0f, driftState = 0.0f;
    float lowpassCoef = 0.5f, bumpCoef = 0.0f, rumbleCoef = 0.0f, noiseCoef = 0.0f;
    float lowpass1L = 0.0f, lowpass1R = 0.0f, lowpass2L = 0.0f, lowpass2R = 0.0f, bumpL = 0.0f, bumpR = 0.0f;
    float hissL = 0.0f, hissR = 0.0f, noiseL = 0.0f, noiseR = 0.0f, surface = 0.0f, surfaceLow = 0.0f;
    float rumble = 0.0f, dropGain = 1.0f, dropGainTarget = 1.0f;
    float surfaceLevelTarget = 1.0f, surfaceLevel = 1.0f;
};
} // namespace

TEST (PlainForms, FinishStageMatchesItsPlainForm)
{
    struct Setting
    {
        float tape, vinyl;
    };
    // Off, tape alone (several programs), vinyl alone, both, and amounts at their thresholds.
    const Setting settings[] = { { 0.0f, 0.0f },     { 0.280472f, 0.0f },  { 0.0f, 0.167101f }, { 0.7f, 0.7f },
                                 { 0.001f, 0.001f }, { 0.0011f, 0.0011f }, { 0.382682f, 0.0f } };

    // One stage and its plain form take the same stream on each path; the settings table is
    // captured by reference.
    onEveryPath (
        [&] (bool avx2)
        {
            FinishStage finish;
            PlainFinish plain;
            finish.prepare (44100.0);
            plain.prepare (44100.0);
            ASSERT_EQ (finish.usesAvx2Path(), avx2);

            XorShift32 random (17);
            auto n = 0;
            // Long enough for the tape's first dropouts, which come after three seconds.
            for (auto round = 0; round < 3; ++round)
            {
                for (size_t setting = 0; setting <= std::size (settings); ++setting)
                {
                    for (auto i = 0; i < 9000; ++i, ++n)
                    {
                        // The last setting sweeps both amounts through zero as an LFO would.
                        const auto swept = std::max (0.0f, std::sin ((float) n * 0.0007f));
                        const auto s = setting < std::size (settings) ? settings[setting]
                                                                      : Setting { swept, swept * 0.5f };
                        auto l = testInput (random, n);
                        auto r = random.nextBipolar() * 0.3f;
                        // The plain form gets copies made before finish.process, which overwrites
                        // l and r in place.
                        auto expectedL = l, expectedR = r;
                        finish.process (l, r, s.tape, s.vinyl);
                        plain.process (expectedL, expectedR, s.tape, s.vinyl);
                        ASSERT_TRUE (sameBits (l, expectedL) && sameBits (r, expectedR))
                            << "setting " << setting << ", sample " << n;
                    }
                }
            }
        });
}

//==============================================================================
namespace
{
// The reverb as its design gives it: one line after the other, a sine per line every sample.
struct PlainReverb
{
    void prepare (double sr)
    {
        sampleRate = sr;
        for (auto& line : lines)
            line.assign ((size_t) nextPowerOfTwo (8 + (std::int32_t) (0.45 * sr)), 0.0f);
        for (auto* preDelay : { &preDelayL, &preDelayR })
            preDelay->assign ((size_t) nextPowerOfTwo (8 + (std::int32_t) (0.52 * sr)), 0.0f);
        for (size_t k = 0; k < 4; ++k)
        {
            const auto ms = (double) allpassMilliseconds[k];
            // Allpass lengths are 1 plus the delay in samples, at least 1, and are not powers of
            // two, so diffuse wraps their indices with a modulo. The right channel's lengths are
            // stretched by allpassRightStretch, so the two sides differ.
            allpassL[k].assign ((size_t) std::max (1, 1 + (std::int32_t) (sr * ms * (double) 0.001f)), 0.0f);
            allpassR[k].assign (
                (size_t) std::max (1, 1 + (std::int32_t) (sr * ms * (double) allpassRightStretch * (double) 0.001f)),
                0.0f);
        }
        // Indices and states are reset here, so preparing again starts the reverb over, as the
        // test does partway through.
        allpassIndexL = {};
        allpassIndexR = {};
        lineWrite = preWrite = 0;
        for (size_t i = 0; i < 8; ++i)
        {
            lineGain[i] = 0.9f;
            dampState[i] = 0.0f;
            modPhase[i] = reverbModStartPhases[i];
            // Lines start at their unscaled lengths and a gain of 0.9, then glide toward the
            // targets that setParameters gives.
            lineLength[i] = (float) sr * reverbLineSeconds[i];
        }
        // Defaults, so a reverb processed before any setParameters call still has targets.
        setParameters (0.6f, 8.0f, false, 40.0f, 6000.0f, 0.7f, 0.4f);
    }

    void setParameters (float size, float decay, bool freeze, float preDelayMs, float dampHz, float diffusion,
                        float modulation)
    {
        const auto srf = (float) sampleRate;
        for (size_t i = 0; i < 8; ++i)
        {
            // Target length is the line's base length scaled from 0.35 at size 0 to 2.25 at size
            // 1. Gain is the per-pass factor that falls 60 dB over decay seconds, 10^(-3 t /
            // decay) for a pass of t seconds: a 0.05 s pass at decay 8 gives about 0.958. Decay is
            // floored at 0.05 s, and freeze fixes the gain at 0.99996.
            targetLength[i] = (srf * reverbLineSeconds[i]) * (size * 1.9f + 0.35f);
            targetGain[i] = freeze ? 0.99996f
                                   : std::pow (10.0f, (targetLength[i] / srf) * -3.0f / std::max (0.05f, decay));
        }
        dampCoef = onePoleCoefficient (dampHz, sampleRate);
        const auto p = preDelayMs * 0.001f * srf;
        // The pre-delay is at least one sample and at most the ring size less 4; 40 ms at 48 kHz
        // is 1920 samples.
        preDelaySamples = p < 1.0f ? 1.0f : std::min ((float) preDelayL.size() - 4.0f, p);
        // Diffusion maps to an allpass coefficient from 0.1 to 0.72; a diffusion of 0.7 gives
        // 0.534.
        diffusionCoef = diffusion * 0.62f + 0.1f;
        // Modulation depth in samples: 0.4 at 48 kHz swings the line delays by about 17.3 samples.
        modDepth = modulation * 0.0009f * srf;
    }

    // Four allpass sections in series. Each stores x + g·d and passes on d − g·v, where d is the
    // value stored one length ago. Each index steps by one modulo its own vector's size, so each
    // section's delay equals that size.
    static float diffuse (std::array<std::vector<float>, 4>& stages, std::array<size_t, 4>& index, float x, float g)
    {
        for (size_t k = 0; k < 4; ++k)
        {
            auto& slot = stages[k][index[k]];
            const auto dd = slot;
            const auto v = x + g * dd;
            slot = v;
            x = dd - g * v;
            index[k] = (index[k] + 1) % stages[k].size();
        }
        return x;
    }

    void process (float inL, float inR, float& outL, float& outR)
    {
        const auto srf = (float) sampleRate;
        const auto preMask = (std::int32_t) preDelayL.size() - 1;
        preDelayL[(size_t) preWrite] = inL;
        preDelayR[(size_t) preWrite] = inR;
        preWrite = (preWrite + 1) & preMask;
        const auto apL = diffuse (allpassL, allpassIndexL, plainReadLinear (preDelayL, preWrite, preDelaySamples),
                                  diffusionCoef);
        const auto apR = diffuse (allpassR, allpassIndexR, plainReadLinear (preDelayR, preWrite, preDelaySamples),
                                  diffusionCoef);

        // All eight lines are read before any is written, so every write below uses this sample's
        // outputs.
        std::array<float, 8> v;
        for (size_t i = 0; i < 8; ++i)
        {
            // Length and gain glide toward their targets at 0.0004 and 0.002 per sample, so new
            // settings take effect gradually.
            lineLength[i] += (targetLength[i] - lineLength[i]) * 0.0004f;
            lineGain[i] += (targetGain[i] - lineGain[i]) * 0.002f;
            modPhase[i] += reverbModRates[i] * twoPi / srf;
            if (modPhase[i] > twoPi)
                modPhase[i] -= twoPi;
            // The read delay is the gliding length plus a sine of depth modDepth, floored at 2
            // samples; each line's read then passes through its own damping one-pole.
            const auto d = std::max (2.0f, lineLength[i] + modDepth * std::sin (modPhase[i]));
            dampState[i] += (plainReadLinear (lines[i], lineWrite, d) - dampState[i]) * dampCoef;
            v[i] = dampState[i] * lineGain[i];
        }

        // The sum runs left to right from v[0]. Subtracting a quarter of it (2/N for N = 8)
        // applies the Householder reflection I − (2/N)·ones to the eight outputs before they are
        // written back with the diffused input.
        auto sum = v[0];
        for (size_t i = 1; i < 8; ++i)
            sum += v[i];
        const auto s = 0.25f * sum;

        for (size_t i = 0; i < 8; ++i)
            lines[i][(size_t) lineWrite] = v[i] - s + 0.5f * (i % 2 == 0 ? apL : apR);
        // All lines share one write index and one size, so one mask serves all eight.
        lineWrite = (lineWrite + 1) & ((std::int32_t) lines[0].size() - 1);

        // Each output is half the alternating sum of four lines: even lines for the left, odd
        // lines for the right.
        outL = 0.5f * (v[0] - v[2] + v[4] - v[6]);
        outR = 0.5f * (v[1] - v[3] + v[5] - v[7]);
    }

    double sampleRate = 48000.0;
    std::array<std::vector<float>, 8> lines;
    std::vector<float> preDelayL, preDelayR;
    std::array<std::vector<float>, 4> allpassL, allpassR;
    std::array<size_t, 4> allpassIndexL {}, allpassIndexR {};
    std::int32_t lineWrite = 0, preWrite = 0;
    std::array<float, 8> lineLength {}, targetLength {}, lineGain {}, targetGain {}, dampState {}, modPhase {};
    float dampCoef = 0.5f, diffusionCoef = 0.5f, modDepth = 0.0f, preDelaySamples = 100.0f;
};
} // namespace

// Reverbs whose modulators run in step, as the main and the dry reverb do, one prepared later and
// one at another rate, interleaved as the block processing runs them.
TEST (PlainForms, ReverbsMatchTheirPlainFormInStepAndOutOfStep)
{
    onEveryPath (
        [] (bool avx2)
        {
            // Reverbs 0 and 2 take each block's random settings, 2 at 44.1 kHz; reverb 1 holds
            // fixed dry-reverb settings. Each is compared with the plain reverb of the same index.
            std::array<FdnReverb, 3> reverbs;
            std::array<PlainReverb, 3> plains;
            const double rates[] = { 48000.0, 48000.0, 44100.0 };
            for (size_t k = 0; k < 3; ++k)
            {
                reverbs[k].prepare (rates[k]);
                plains[k].prepare (rates[k]);
            }
            ASSERT_EQ (reverbs[0].usesAvx2Path(), avx2);

            XorShift32 random (23);
            for (auto block = 0; block < 24; ++block)
            {
                // New settings each block, frozen now and then, modulation off in some.
                const auto size = random.nextUnit();
                const auto decay = random.nextUnit() * 30.0f;
                // Freeze falls on blocks 4, 13 and 22. Modulation is off on blocks 0, 5, 10, 15
                // and 20, and on those blocks no modulation draw is taken, which shifts the later
                // draws.
                const auto freeze = block % 9 == 4;
                const auto modulation = block % 5 == 0 ? 0.0f : random.nextUnit();
                for (size_t k = 0; k < 3; ++k)
                {
                    const auto dry = k == 1;
                    // Both sides get identical arguments; pre-delay grows by 3 ms and damping by
                    // 300 Hz per block.
                    reverbs[k].setParameters (dry ? 0.72f : size, dry ? 4.0f : decay, freeze && ! dry, block * 3.0f,
                                              3000.0f + block * 300.0f, 0.7f, dry ? 0.35f : modulation);
                    plains[k].setParameters (dry ? 0.72f : size, dry ? 4.0f : decay, freeze && ! dry, block * 3.0f,
                                             3000.0f + block * 300.0f, 0.7f, dry ? 0.35f : modulation);
                }

                // The second reverb starts over a third of the way through, out of step with the first.
                if (block == 8)
                {
                    reverbs[1].prepare (48000.0);
                    plains[1].prepare (48000.0);
                }

                // Left input sounds for the first 1000 samples of each block and then stops so
                // tails run, while the right keeps sounding; the three reverbs take each sample in
                // turn.
                for (auto i = 0; i < 2000; ++i)
                {
                    const auto inL = i < 1000 ? random.nextBipolar() : 0.0f;
                    const auto inR = random.nextBipolar() * 0.5f;
                    for (size_t k = 0; k < 3; ++k)
                    {
                        float l, r, expectedL, expectedR;
                        reverbs[k].process (inL, inR, l, r);
                        plains[k].process (inL, inR, expectedL, expectedR);
                        ASSERT_TRUE (sameBits (l, expectedL) && sameBits (r, expectedR))
                            << "reverb " << k << ", block " << block << ", sample " << i;
                    }
                }
            }
        });
}

//==============================================================================
namespace
{
// The grain step as its design gives it: spawn, every voice's contribution added to the sums as
// it is rendered, both wobble stages, the feedback.
struct PlainGrains
{
    // position is a fractional index into the rings, read with cubic interpolation. rate is the
    // per-sample step, negative for reversed voices, and is multiplied by rateMul each sample to
    // sweep pitch. count runs up to length, where the voice stops.
    struct Voice
    {
        bool active = false;
        double position = 0.0, rate = 1.0, rateMul = 1.0;
        std::int32_t count = 0, length = 1;
        float invLength = 1.0f, gainL = 0.0f, gainR = 0.0f, window = 0.4f;
    };

    void prepare (double sr)
    {
        sampleRate = sr;
        // The rings hold 62 s at the rate (2,976,000 samples at 48 kHz before rounding through
        // nextPowerOfTwo) and are masked with size minus one on every read and write.
        ringL.assign ((size_t) nextPowerOfTwo ((std::int32_t) (sr * 62.0)), 0.0f);
        ringR.assign (ringL.size(), 0.0f);
        mask = (std::int32_t) ringL.size() - 1;
        write = 0;
        // A countdown of 1 makes the first step spawn a voice.
        countdown = 1;
        for (auto& voice : voices)
            voice.active = false;
        // Same seeds and start phases as the wobble test's pair.
        wobbleL.prepare (sr, 1234, 0.0f);
        wobbleR.prepare (sr, 5678, 1.9f);
        feedbackL = feedbackR = 0.0f;
    }

    // Draws happen in a fixed order, and several happen only under conditions: the && tests draw
    // nothing when chaos or cc is zero, while the interval draw u is taken whenever interval is
    // positive, even if the chance test then fails. Any change to that order changes every later
    // voice.
    void spawn (const GrainParams& p, float timeScale, float pitchOffset, Voice& voice, float cc)
    {
        const auto chaotic = p.chaos > 0.0f;
        // Length is size times nextUnit·0.4 + 0.8. Chaos spreads it further by a power of two of
        // up to chaos·1.3 + cc octaves either way, and the result is floored at 64 samples.
        auto len0 = (random.nextUnit() * 0.4f + 0.8f) * p.size;
        if (chaotic)
            len0 = std::exp2 ((p.chaos * 1.3f + cc) * random.nextBipolar()) * len0;
        const auto lenFloor = std::max (64.0f, len0);
        // Semitones start from pitch plus the drift's offset, with a random detune of up to
        // detune·0.01 either way.
        auto st = random.nextBipolar() * (p.detune * 0.01f) + (pitchOffset + p.pitch);
        if (p.interval > 0)
        {
            const auto u = random.nextUnit();
            if (p.chance > u && p.interval <= 5)
            {
                const auto& table = GrainEngine::intervalTables[(size_t) p.interval];
                // The table index is the draw times the table's size, truncated and taken modulo
                // the size so it stays inside the table.
                st += table.semitones[(size_t) ((std::int32_t) (random.nextUnit() * (float) table.size) % table.size)];
            }
        }
        if (chaotic && p.chaos * 0.15f + cc * 0.35f > random.nextUnit())
            st += GrainEngine::chaosJumps[(size_t) ((std::int32_t) (random.nextUnit() * 6.0f) % 6)];
        if (cc > 0.0f && cc * 0.4f > random.nextUnit())
            st = random.nextBipolar() * 12.0f + st;
        // Pitch is clamped to ±36 semitones, turned into a rate by 2^(st/12) and clamped to
        // [0.125, 4]. For example, 12 semitones give 2, while 36 give 8, which is clamped to 4.
        const auto r0 = std::clamp (std::exp2 (std::clamp (st, -36.0f, 36.0f) / 12.0f), 0.125f, 4.0f);
        auto g = 0.0f;
        if (p.sweep != 0.0f)
        {
            g = p.sweep * (random.nextUnit() * 0.8f + 0.6f);
            if (chaotic && p.chaos * 0.3f + cc * 0.2f > random.nextUnit())
                g = -g;
        }
        // The sweep's end rate r1 is r0 shifted by g semitones and clamped the same way; with no
        // sweep, g is 0 and r1 equals r0.
        const auto r1 = std::clamp (std::exp2 (g / 12.0f) * r0, 0.125f, 4.0f);
        auto reversed = p.reverse > random.nextUnit();
        const auto maxR = std::max (r1, r0);
        // Length is cut so that length times the faster of the two rates spans at most 40% of the
        // ring.
        const auto len = std::min ((float) ringL.size() * 0.4f / std::max (1.0f, maxR), lenFloor);
        const auto span = len * maxR;
        if (chaotic && p.chaos * 0.15f + cc * 0.3f > random.nextUnit())
            reversed = ! reversed;
        auto delay = (random.nextBipolar() * (p.jitter * 0.8f) + 1.0f) * (timeScale * p.time);
        if (chaotic)
            delay = delay * std::exp2 (random.nextBipolar() * (cc * 1.2f + p.chaos));
        // A forward voice starts at least span + 16 samples behind the write point, and a reversed
        // one at least 16. Above that floor, the delay is capped at the ring size less span, len
        // and 32, unless that cap falls below the floor.
        const auto lo = reversed ? 16.0f : span + 16.0f;
        const auto d = delay < lo ? lo : std::min (std::max ((float) ringL.size() - span - len - 32.0f, lo), delay);

        voice.position = (double) write - (double) d;
        voice.rate = reversed ? -(double) r0 : (double) r0;
        voice.length = (std::int32_t) len;
        // rateMul is (r1/r0)^(1/length), so over length multiplications the rate moves from r0 to
        // r1: with r0 = 1, r1 = 2 and length 1000, it is about 1.000693 per sample.
        voice.rateMul = std::pow ((double) (r1 / r0), 1.0 / (double) voice.length);
        voice.count = 0;
        voice.invLength = 1.0f / (float) voice.length;
        const auto pan = random.nextBipolar() * p.spread;
        // density·size/sampleRate is the mean count of overlapping voices. Gain is 0.9 over the
        // root of 0.4 times that count, never above 0.9: density 200 and size 3000 at 48 kHz give
        // 12.5 overlaps, 5 after scaling, and a gain of about 0.402.
        auto gain = 0.9f / std::sqrt (std::max (p.density * p.size / (float) sampleRate * 0.4f, 1.0f));
        if (chaotic)
            gain = gain * (1.0f - (cc * 0.2f + p.chaos * 0.6f) * random.nextUnit());
        voice.window = chaotic ? std::clamp ((p.chaos * 0.5f + cc * 0.3f) * random.nextBipolar() + p.window, 0.0f, 1.0f)
                               : p.window;
        // Pan attenuates only the far side: a pan of 0.3 leaves gainR at the full gain and sets
        // gainL to 0.7 of it.
        voice.gainL = (pan <= 0.0f ? 1.0f : 1.0f - pan) * gain;
        voice.gainR = (pan >= 0.0f ? 1.0f : pan + 1.0f) * gain;
        voice.active = true;
    }

    // For w of 0.5 and above, a Hann window h is blended toward h², reaching h² at w = 1. Below
    // 0.5, the window is flat with raised-cosine fades over a fraction f = 0.76·w + 0.12 at each
    // end (0.424 at w = 0.4). At w = 0.5, both branches give the same Hann window.
    static float window (float t, float w)
    {
        if (w >= 0.5f)
        {
            const auto h = 0.5f - 0.5f * std::cos (t * twoPi);
            return (h * h - h) * ((w - 0.5f) * 2.0f) + h;
        }
        const auto f = (w + w) * 0.38f + 0.12f;
        if (t < f)
            return 0.5f - 0.5f * std::cos (t * pi / f);
        if (t > 1.0f - f)
            return 0.5f - 0.5f * std::cos ((1.0f - t) * pi / f);
        return 1.0f;
    }

    // Catmull-Rom cubic through the four samples around index i, with x the fraction in [0, 1); at
    // x = 0 it returns ring[i]. Indices wrap through the mask, so i − 1 below zero reads the
    // ring's end.
    float cubicRead (const std::vector<float>& ring, std::int32_t i, float x) const
    {
        const auto p0 = ring[(size_t) ((i - 1) & mask)];
        const auto p1 = ring[(size_t) (i & mask)];
        const auto p2 = ring[(size_t) ((i + 1) & mask)];
        const auto p3 = ring[(size_t) ((i + 2) & mask)];
        const auto a3 = 0.5f * (p3 - p0) + 1.5f * (p1 - p2);
        const auto a2 = p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3;
        const auto a1 = 0.5f * (p2 - p0);
        return ((a3 * x + a2) * x + a1) * x + p1;
    }

    // One sample in the design's order: write the input with the last sample's feedback, spawn on
    // the countdown, render and advance every voice, pass both sums through their wobble stages,
    // then compute the feedback that the next sample writes.
    void step (const GrainParams& p, float timeScale, float pitchOffset, const WobbleSetting& a, float feedback,
               float feedbackDrive, float inL, float inR, float& outL, float& outR)
    {
        // While frozen, nothing is written and write stays put, so voices keep reading the held
        // ring.
        if (! p.freeze)
        {
            ringL[(size_t) write] = inL + feedbackL;
            ringR[(size_t) write] = inR + feedbackR;
            write = (write + 1) & mask;
        }
        if (--countdown <= 0)
        {
            const auto cc = chaosCurve (p.chaos);
            // The first inactive voice takes the spawn. With the pool full no voice is spawned,
            // but the countdown is still redrawn.
            const auto free = std::find_if (voices.begin(), voices.end(), [] (const Voice& v) { return ! v.active; });
            if (free != voices.end())
                spawn (p, timeScale, pitchOffset, *free, cc);
            auto k = random.nextUnit() * 1.2f + 0.4f;
            if (p.chaos > 0.0f)
                k = k * std::exp2 ((cc * 1.5f + p.chaos * 3.0f) * random.nextBipolar());
            // The next spawn comes after k times sampleRate/density samples, plus 1 so the
            // countdown is at least 1, with density floored at 0.1. At 48 kHz and density 24, that
            // is 2000·k + 1 samples, where k starts as nextUnit·1.2 + 0.4 and chaos scales it
            // further.
            countdown = (std::int32_t) (k * ((float) sampleRate / std::max (0.1f, p.density))) + 1;
        }

        auto sumL = 0.0f, sumR = 0.0f;
        for (auto& voice : voices)
        {
            if (! voice.active)
                continue;
            const auto win = window ((float) voice.count * voice.invLength, voice.window);
            // The integer index comes from the double position, and only the fraction is narrowed
            // to float.
            const auto i = (std::int32_t) std::floor (voice.position);
            const auto x = (float) (voice.position - (double) i);
            sumL += cubicRead (ringL, i, x) * win * voice.gainL;
            sumR += cubicRead (ringR, i, x) * win * voice.gainR;
            ++voice.count;
            // Position advances by the current rate before the rate is multiplied, so the first
            // step uses r0.
            voice.position += voice.rate;
            voice.rate *= voice.rateMul;
            // A finished voice keeps its position, rate and count; the test's last check compares
            // them.
            if (voice.count >= voice.length)
                voice.active = false;
        }

        outL = wobbleL.process (sumL, a.wobble, a.dirt, a.crush, a.toneCoef, a.lowCutCoef, a.analog);
        outR = wobbleR.process (sumR, a.wobble, a.dirt, a.crush, a.toneCoef, a.lowCutCoef, a.analog);
        // tanh bounds the feedback that the next step adds to the ring's input.
        feedbackL = std::tanh (feedback * outL * feedbackDrive);
        feedbackR = std::tanh (feedback * outR * feedbackDrive);
    }

    double sampleRate = 48000.0;
    std::vector<float> ringL, ringR;
    std::int32_t mask = 0, write = 0, countdown = 1;
    std::array<Voice, GrainEngine::numGrains> voices;
    XorShift32 random { 2654435769u };
    PlainWobble wobbleL, wobbleR;
    float feedbackL = 0.0f, feedbackR = 0.0f;
};

// Positional builder for GrainParams; its argument order is the column order of the settings
// table.
GrainParams grainSetting (float time, float size, float density, float pitch, float detune, std::int32_t interval,
                          float chance, float reverse, float jitter, float spread, float window, float chaos,
                          float sweep)
{
    GrainParams p;
    p.time = time;
    p.size = size;
    p.density = density;
    p.pitch = pitch;
    p.detune = detune;
    p.interval = interval;
    p.chance = chance;
    p.reverse = reverse;
    p.jitter = jitter;
    p.spread = spread;
    p.window = window;
    p.chaos = chaos;
    p.sweep = sweep;
    return p;
}
} // namespace

// Settings of the factory programs' kind, with sizes shortened so that voices come and go within
// the test, one dense enough to fill the pool, and freeze switched on and off.
TEST (PlainForms, GrainStepMatchesItsPlainForm)
{
    const GrainParams settings[] = {
        grainSetting (52000.0f, 9000.0f, 24.1601f, 12.0f, 5.7053f, 3, 1.0f, 0.77934f, 1.0f, 1.0f, 0.41901f, 0.988542f,
                      -18.2271f),
        grainSetting (40000.0f, 3000.0f, 200.0f, 0.0f, 33.02f, 3, 0.8366f, 1.0f, 1.0f, 1.0f, 0.1635f, 0.7906f, -6.198f),
        grainSetting (2500.0f, 1300.0f, 30.0f, 24.0f, 50.7522f, 4, 1.0f, 0.768576f, 1.0f, 1.0f, 0.787023f, 1.0f, 12.0f),
        grainSetting (43200.0f, 2400.0f, 6.0f, 0.0f, 12.0f, 2, 0.35f, 1.0f, 0.643381f, 0.8f, 0.5f, 0.0f, 0.0f),
        grainSetting (21600.0f, 6000.0f, 12.0f, -12.0f, 12.0f, 0, 0.0f, 0.5f, 0.35f, 0.0f, 0.4f, 0.15f, -0.129168f),
    };

    onEveryPath (
        [&] (bool avx2)
        {
            // Fresh, so both grain random sources start from the construction seed; on the heap, as
            // their rings are 32 MB each.
            auto engine = std::make_unique<GrainEngine>();
            auto plain = std::make_unique<PlainGrains>();
            engine->prepare (48000.0);
            plain->prepare (48000.0);
            ASSERT_EQ (engine->usesAvx2Path(), avx2);

            // The engine takes runs of 1 to 40 samples, as blocks and chunks of any length give
            // them; the settings hold within a run.
            constexpr int longestRun = 40;
            // Per-sample control arrays, filled for each run before the engine takes it;
            // GrainControls points at them, with crush the one scalar.
            std::array<float, longestRun> timeScale, pitchOffset, feedback, feedbackDrive, wobble, dirt, toneCoef,
                lowCutCoef, analog, inL, inR, outL, outR;
            const GrainControls controls { timeScale.data(),
                                           pitchOffset.data(),
                                           feedback.data(),
                                           feedbackDrive.data(),
                                           { wobble.data(), dirt.data(), 0.0f, toneCoef.data(), lowCutCoef.data(),
                                             analog.data() } };

            XorShift32 random (41);
            XorShift32 runLengths (8);
            auto n = 0;
            for (size_t setting = 0; setting < std::size (settings); ++setting)
            {
                for (auto i = 0; i < 24000;)
                {
                    auto params = settings[setting];
                    // Setting 3 freezes after sample 12000. While i is at or below 12000, runEnd
                    // is capped at 12001, so no run spans the switch and freeze holds for whole
                    // runs.
                    params.freeze = setting == 3 && i > 12000;
                    // Otherwise a run is 1 plus the truncated draw times 40 samples, ending no
                    // later than 24000.
                    const auto runEnd = std::min (setting == 3 && i <= 12000 ? 12001 : 24000,
                                                  i + 1 + (int) (runLengths.nextUnit() * (float) longestRun));
                    const auto length = runEnd - i;
                    auto runControls = controls;

                    for (auto k = 0; k < length; ++k)
                    {
                        const auto m = n + k;
                        // Per-sample modulation as the block processing gives it.
                        timeScale[(size_t) k] = std::exp2 (0.3f * std::sin ((float) m * 0.0001f));
                        pitchOffset[(size_t) k] = 0.5f * std::sin ((float) m * 0.00007f);
                        // Even settings take wobbleSettings 0, 2 and 4 as fixed amounts; odd ones
                        // sweep every sample.
                        const auto a = setting % 2 == 0 ? wobbleSettings[setting] : sweptWobbleAmounts (m);
                        wobble[(size_t) k] = a.wobble;
                        dirt[(size_t) k] = a.dirt;
                        toneCoef[(size_t) k] = a.toneCoef;
                        lowCutCoef[(size_t) k] = a.lowCutCoef;
                        analog[(size_t) k] = a.analog;
                        // crush is one value per run, taken from the run's first sample; the plain
                        // step gets that same value for every sample of the run.
                        if (k == 0)
                            runControls.wobble.crush = a.crush;
                        feedback[(size_t) k] = 0.8f;
                        feedbackDrive[(size_t) k] = 1.0f + 0.1f * std::sin ((float) m * 0.001f);
                        inL[(size_t) k] = testInput (random, m);
                        inR[(size_t) k] = random.nextBipolar() * 0.5f;
                    }

                    // The engine processes the whole run first; its outputs are then compared
                    // sample by sample as the plain form steps.
                    engine->process (params, runControls, inL.data(), inR.data(), outL.data(), outR.data(), length);

                    for (auto k = 0; k < length; ++k, ++i, ++n)
                    {
                        const WobbleSetting a { wobble[(size_t) k],   dirt[(size_t) k],       runControls.wobble.crush,
                                                toneCoef[(size_t) k], lowCutCoef[(size_t) k], analog[(size_t) k] };
                        float expectedL, expectedR;
                        plain->step (params, timeScale[(size_t) k], pitchOffset[(size_t) k], a, feedback[(size_t) k],
                                     feedbackDrive[(size_t) k], inL[(size_t) k], inR[(size_t) k], expectedL, expectedR);
                        ASSERT_TRUE (sameBits (outL[(size_t) k], expectedL) && sameBits (outR[(size_t) k], expectedR))
                            << "setting " << setting << ", sample " << i << ", run of " << length;
                    }
                }
            }

            // Finished voices keep where they stopped.
            const auto grains = EngineTestAccess::grains (*engine);
            for (size_t v = 0; v < grains.size(); ++v)
            {
                // Compared exactly, including the double position and rate, so finished voices
                // must have stopped on the same values.
                EXPECT_EQ (grains[v].active, plain->voices[v].active) << v;
                EXPECT_EQ (grains[v].count, plain->voices[v].count) << v;
                EXPECT_EQ (grains[v].position, plain->voices[v].position) << v;
                EXPECT_EQ (grains[v].rate, plain->voices[v].rate) << v;
            }
        });
}

namespace
{
using Smoothed = SignalEngine::Smoothed;

// A block of the engine sample by sample, every stage taking one sample before the next stage
// runs: the block's settings are applied by a block of no samples, and then each sample goes
// through the whole chain with the stages' per-sample forms.
void processSampleBySample (SignalEngine& e, float* left, float* right, int numSamples, const EngineSettings& settings)
{
    using Probe = EngineTestAccess;
    // A call with no samples and null buffers applies the settings, so the probes below read this
    // block's values.
    e.process (nullptr, nullptr, 0, settings);

    // The block's settings as the engine took them.
    const auto& block = Probe::block (e);
    // Values fixed for the whole block; the references that follow are live engine state, which
    // this loop advances in place.
    const auto& grainParams = block.grainParams;
    const auto routing = block.routingIndex;
    const auto duckAttack = block.duckAttack;
    const auto duckRelease = block.duckRelease;
    const auto feedbackDriveDepth = block.feedbackDriveDepth;

    auto& smoothers = Probe::smoothers (e);
    auto& drifts = Probe::drifts (e);
    auto& mainReverb = Probe::mainReverb (e);
    auto& duckEnvelope = Probe::duckEnvelope (e);
    auto& duckGain = Probe::duckGain (e);
    auto& hissState = Probe::hissState (e);
    auto& dustFilterL = Probe::dustFilterL (e);
    auto& dustFilterR = Probe::dustFilterR (e);

    float timeScale = 1.0f, pitchOffset = 0.0f, wobble = 0.0f, dirt = 0.0f, toneCoef = 0.0f, lowCutCoef = 0.0f,
          analog = 0.0f, feedback = 0.0f, feedbackDrive = 1.0f;
    // The locals are built into the step context once and assigned each sample before
    // processGrainSample runs.
    GrainStepContext grains (Probe::grainEngine (e), grainParams, timeScale, pitchOffset, wobble, dirt, settings.crush,
                             toneCoef, lowCutCoef, analog, feedback, feedbackDrive);

    for (int i = 0; i < numSamples; ++i)
    {
        // Inputs beyond ±1000 are clamped to ±1000, and non-finite ones become 0: 2000 gives 1000,
        // while infinity and NaN give 0, since neither passes the first test and neither is
        // finite.
        const auto clean = [] (float x)
        { return std::abs (x) <= 1000.0f ? x : (std::isfinite (x) ? std::copysign (1000.0f, x) : 0.0f); };
        const auto inL = clean (left[i]);
        const auto inR = clean (right[i]);

        std::array<float, (size_t) Smoothed::count> s;
        // Every smoother advances once per sample in index order, whether or not its value is
        // used.
        for (size_t k = 0; k < s.size(); ++k)
            s[k] = smoothers[k].next();
        const auto value = [&s] (Smoothed which) { return s[(size_t) which]; };
        feedback = value (Smoothed::feedback);
        wobble = value (Smoothed::wobble);
        dirt = value (Smoothed::dirt);
        analog = value (Smoothed::analog);
        toneCoef = value (Smoothed::toneCoef);
        lowCutCoef = value (Smoothed::lowCutCoef);

        // Drift 2 advances first. feedbackDrive reads drift 1's value before drift 1 advances
        // below, so it lags the pitch offset's drift by one sample.
        Probe::toneDrift (e) = drifts[2].next();
        feedbackDrive = 1.0f + feedbackDriveDepth * drifts[1].getValue();

        const auto peak = std::max (std::abs (inL), std::abs (inR));
        // The envelope rises at duckAttack when the peak is above it and falls at duckRelease
        // otherwise.
        duckEnvelope += (peak - duckEnvelope) * (peak > duckEnvelope ? duckAttack : duckRelease);

        timeScale = std::exp2 (settings.drift * 0.5f * drifts[0].next());
        pitchOffset = settings.drift * 1.5f * drifts[1].next();

        float grainL = 0.0f, grainR = 0.0f, verbL = 0.0f, verbR = 0.0f;
        // Routing 0 sends the grains into the reverb, routing 1 sends the reverb into the grains,
        // and any other value runs both in parallel from the input.
        if (routing == 0)
        {
            grains.processGrainSample (inL, inR, grainL, grainR);
            mainReverb.process (grainL, grainR, verbL, verbR);
        }
        else if (routing == 1)
        {
            mainReverb.process (inL, inR, verbL, verbR);
            grains.processGrainSample (verbL, verbR, grainL, grainR);
        }
        else
        {
            grains.processGrainSample (inL, inR, grainL, grainR);
            mainReverb.process (inL, inR, verbL, verbR);
        }

        auto wetL = verbL * value (Smoothed::verbLevel) + grainL * value (Smoothed::grainLevel);
        auto wetR = verbR * value (Smoothed::verbLevel) + grainR * value (Smoothed::grainLevel);

        // Ducking starts when the envelope passes 0.004 and reaches full depth at about 0.0326; an
        // envelope of 0.02 gives a depth of 0.56. duckGain glides at 0.003 toward 1 less the depth
        // times the square root of the duck amount.
        const auto duckDepth = std::clamp ((duckEnvelope - 0.004f) * 35.0f, 0.0f, 1.0f);
        duckGain += ((1.0f - duckDepth * std::sqrt (value (Smoothed::duck))) - duckGain) * 0.003f;
        wetL *= duckGain;
        wetR *= duckGain;

        // Mid-side width: a width of 1.2 scales the side by 1.2.
        const auto mid = (wetL + wetR) * 0.5f;
        const auto side = (wetL - wetR) * 0.5f * value (Smoothed::width);
        wetL = mid + side;
        wetR = mid - side;

        const auto dust = value (Smoothed::dust);
        // Hiss and crackle are drawn only above the 0.001 threshold. Both channels share one
        // one-pole coefficient, and the right takes the hiss at 0.9 and the crackle at 0.75.
        if (dust > 0.001f)
        {
            hissState += (Probe::hissRandom (e).nextBipolar() - hissState) * 0.12f;
            const auto crackle = Probe::grainDust (e).process (dust * 26.0f + 4.0f, dust, false);
            dustFilterL += (hissState * 0.007f * dust + crackle - dustFilterL) * Probe::dustFilterCoef (e);
            dustFilterR += (hissState * 0.007f * dust * 0.9f + crackle * 0.75f - dustFilterR)
                         * Probe::dustFilterCoef (e);
            wetL += dustFilterL;
            wetR += dustFilterR;
        }

        // Equal-power crossfade over a quarter turn: a mix of 0.5 gives θ = π/4, so the dry and
        // the tanh-limited wet signals both get about 0.7071.
        const auto theta = value (Smoothed::mix) * 1.5707964f;
        auto outL = inL * std::cos (theta) + std::tanh (wetL) * std::sin (theta);
        auto outR = inR * std::cos (theta) + std::tanh (wetR) * std::sin (theta);

        float dryL = 0.0f, dryR = 0.0f;
        // The dry reverb takes the cleaned input whatever the routing and adds its output after
        // the crossfade, scaled by twice smoothVerb: 0.4 at the default of 0.2.
        Probe::dryReverb (e).process (inL, inR, dryL, dryR);
        outL += 2.0f * value (Smoothed::smoothVerb) * dryL;
        outR += 2.0f * value (Smoothed::smoothVerb) * dryR;

        // The finish stage runs on the mixed signal before the output gain.
        Probe::finishStage (e).process (outL, outR, value (Smoothed::tapeAmount), value (Smoothed::vinylAmount));

        left[i] = outL * value (Smoothed::outputGain);
        right[i] = outR * value (Smoothed::outputGain);
    }
}

// Every routing, freeze, sync, dust, each finish mode and a chaotic, dense pool; each holds for a
// while, and the blocks between change settings as an LFO would.
EngineSettings engineSetting (int index, int block)
{
    // Shared defaults for every index: finish cycles through 0 to 3 and routing through 0 to 2
    // with the index, and each case below then changes a few fields.
    EngineSettings s;
    s.time = 420.0f;
    s.timeDiv = 6.0f;
    s.size = 180.0f;
    s.density = 14.0f;
    s.pitch = 0.0f;
    s.detune = 12.0f;
    s.interval = 2.0f;
    s.chance = 0.35f;
    s.reverse = 0.5f;
    s.jitter = 0.35f;
    s.spread = 0.8f;
    s.window = 0.4f;
    s.feedback = 0.6f;
    s.chaos = 0.2f;
    s.wobble = 0.3f;
    s.dirt = 0.25f;
    s.crush = 0.0f;
    s.analog = 0.35f;
    s.tone = 5500.0f;
    s.lowcut = 80.0f;
    s.dust = 0.15f;
    s.finish = (float) (index % 4);
    s.finishAmt = 0.6f;
    s.rvSize = 0.6f;
    s.decay = 8.0f;
    s.predelay = 40.0f;
    s.damp = 6000.0f;
    s.diffusion = 0.7f;
    s.rvMod = 0.4f;
    s.routing = (float) (index % 3);
    s.grainLevel = 0.8f;
    s.verbLevel = 0.7f;
    s.duck = 0.5f;
    s.drift = 0.3f;
    s.driftRate = 0.15f;
    s.width = 1.2f;
    s.mix = 0.5f;
    s.output = -3.0f;
    s.smoothVerb = 0.2f;

    // lfo follows a sine over blocks, stepping 0.37 radians per block.
    const auto lfo = std::sin ((float) block * 0.37f);
    switch (index)
    {
        // Freeze is on for three blocks, then off for three.
        case 1: s.freeze = block % 6 < 3 ? 1.0f : 0.0f; break;
        case 2:
            s.sync = 1.0f;
            // The host tempo swings between 80 and 120 with the lfo.
            s.hostTempo = 100.0 + 20.0 * lfo;
            break;
        case 3:
            // A chaotic, dense, short-grained pool with sweep and crush on.
            s.chaos = 1.0f;
            s.density = 60.0f;
            s.size = 60.0f;
            s.sweep = 7.0f;
            s.crush = 0.5f;
            break;
        case 4:
            s.mix = 0.5f + 0.5f * lfo;
            // Dust swings between 0 and 0.004, crossing its 0.001 threshold, and the mix swings
            // from fully dry to fully wet.
            s.dust = 0.002f + 0.002f * lfo;
            s.wobble = 0.0f;
            break;
        case 5:
            s.decay = 60.0f;
            // Full feedback and a long decay.
            s.feedback = 1.0f;
            s.pitch = 12.0f;
            s.finishAmt = 0.5f + 0.5f * lfo;
            break;
        // Index 0 lands here, with the delay time moving by ±100 around 300.
        default: s.time = 300.0f + 100.0f * lfo; break;
    }
    return s;
}
} // namespace

// Block lengths either side of a chunk's and a grain run's, so every boundary falls everywhere.
TEST (PlainForms, SignalEngineMatchesItsSampleBySampleForm)
{
    // The path flag is unused: both engines run on whichever path onEveryPath sets, and the
    // chunked process must equal the per-sample chain on each.
    onEveryPath (
        [] (bool)
        {
            for (const auto sampleRate : { 44100.0, 96000.0 })
            {
                auto chunked = std::make_unique<SignalEngine>();
                auto plain = std::make_unique<SignalEngine>();
                chunked->prepare (sampleRate);
                plain->prepare (sampleRate);

                XorShift32 random (3);
                XorShift32 lengths (17);
                auto n = 0;
                for (int index = 0; index < 6; ++index)
                {
                    for (int block = 0; block < 40; ++block)
                    {
                        const auto settings = engineSetting (index, block);
                        // Every fifth block is 2048 samples and the others 1 to 70, drawn from a
                        // separate source so block lengths do not disturb the input draws.
                        const auto length = block % 5 == 4 ? 2048 : 1 + (int) (lengths.nextUnit() * 70.0f);
                        std::vector<float> left ((size_t) length), right ((size_t) length);
                        // The first setting quiet enough that the ducking moves instead of holding full depth.
                        const auto level = index == 0 ? 0.02f : 1.0f;
                        for (int i = 0; i < length; ++i, ++n)
                        {
                            left[(size_t) i] = testInput (random, n) * level;
                            right[(size_t) i] = random.nextBipolar() * 0.5f * level;
                        }
                        // Copies are taken before chunked->process overwrites left and right in
                        // place.
                        auto expectedL = left, expectedR = right;

                        chunked->process (left.data(), right.data(), length, settings);
                        processSampleBySample (*plain, expectedL.data(), expectedR.data(), length, settings);

                        for (int i = 0; i < length; ++i)
                            ASSERT_TRUE (sameBits (left[(size_t) i], expectedL[(size_t) i])
                                         && sameBits (right[(size_t) i], expectedR[(size_t) i]))
                                << "rate " << sampleRate << ", setting " << index << ", block " << block << " of "
                                << length << ", sample " << i;
                    }
                }
            }
        });
}

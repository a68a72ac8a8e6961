#include "Avx2Path.h"
#include "DspFunctions.h"
#include "FdnReverb.h"
#include "XorShift32.h"
#include "support/EngineTestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
using Probe = EngineTestAccess;

// The reverb's rings are large, so test objects live on the heap.
std::unique_ptr<FdnReverb> makePrepared (double sampleRate)
{
    auto reverb = std::make_unique<FdnReverb>();
    reverb->prepare (sampleRate);
    return reverb;
}

void runSilence (FdnReverb& reverb, int samples)
{
    float l, r;
    for (int n = 0; n < samples; ++n)
        reverb.process (0.0f, 0.0f, l, r);
}

// Energy of the output below about 200 Hz, one value per sample, for an impulse into the left input.
// Band-limiting keeps the loop's frequency-dependent losses (damping, interpolation) out of the
// measurement, so what remains is the decay the line gains set.
std::vector<double> lowBandImpulseEnergy (FdnReverb& reverb, int samples)
{
    const auto c = onePoleCoefficient (200.0f, Probe::sampleRate (reverb));
    float l1 = 0.0f, l2 = 0.0f, r1 = 0.0f, r2 = 0.0f;
    std::vector<double> energy ((size_t) samples);

    for (int n = 0; n < samples; ++n)
    {
        float l, r;
        reverb.process (n == 0 ? 1.0f : 0.0f, 0.0f, l, r);
        l1 += (l - l1) * c;
        l2 += (l1 - l2) * c;
        r1 += (r - r1) * c;
        r2 += (r1 - r2) * c;
        energy[(size_t) n] = (double) l2 * l2 + (double) r2 * r2;
    }

    return energy;
}

// Time for the backward-integrated energy to fall by 60 dB, extrapolated from a straight-line fit
// of its -20..-50 dB stretch (past the onset, where the diffusers are still building up).
double measuredDecaySeconds (const std::vector<double>& energy, double sampleRate)
{
    std::vector<double> remaining (energy.size());
    auto sum = 0.0;
    for (size_t n = energy.size(); n-- > 0;)
        remaining[n] = sum += energy[n];

    double sumT = 0.0, sumDb = 0.0, sumTT = 0.0, sumTDb = 0.0;
    auto count = 0;
    for (size_t n = 0; n < remaining.size(); ++n)
    {
        const auto db = 10.0 * std::log10 (remaining[n] / remaining[0]);
        if (db <= -20.0 && db >= -50.0)
        {
            const auto t = (double) n / sampleRate;
            sumT += t;
            sumDb += db;
            sumTT += t * t;
            sumTDb += t * db;
            ++count;
        }
    }

    const auto slope = (count * sumTDb - sumT * sumDb) / (count * sumTT - sumT * sumT);
    return -60.0 / slope;
}

bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; }

// Runs a check on the plain path and, where the processor has AVX2, on the AVX2 path; reverbs
// take their path when prepared.
template <typename Check> void onEveryPath (Check&& check)
{
    for (const auto avx2 : { false, true })
    {
        setAvx2PathAllowed (avx2);
        if (avx2 && ! avx2PathEnabled())
            break;
        SCOPED_TRACE (avx2 ? "AVX2 path" : "plain path");
        check (avx2);
    }
    setAvx2PathAllowed (true);
}

// Feedback lines full of sound from the first sample, so every read (and every delay it is read at)
// shows in the output at once.
void fillLines (FdnReverb& reverb)
{
    XorShift32 random (3);
    for (auto& line : Probe::lines (reverb))
        for (auto& x : line.buffer)
            x = random.nextBipolar() * 0.5f;
}

struct ReverbSettings
{
    float size, decay;
    bool freeze;
    float preDelayMs, dampHz, diffusion, modulation;

    void applyTo (FdnReverb& reverb) const
    {
        reverb.setParameters (size, decay, freeze, preDelayMs, dampHz, diffusion, modulation);
    }
};

// Settings that move the glides each time they change: the smallest and largest sizes, a frozen
// tail, no pre-delay (one sample, the slot written in the same call), no and full modulation.
const ReverbSettings settingsToCycle[] = {
    { 0.6f, 8.0f, false, 40.0f, 6000.0f, 0.7f, 0.4f },    { 0.0f, 1.5f, false, 0.0f, 2000.0f, 1.0f, 1.0f },
    { 1.0f, 20.0f, false, 300.0f, 18000.0f, 0.0f, 0.0f }, { 0.9f, 60.0f, true, 10.0f, 9000.0f, 0.5f, 0.7f },
    { 0.3f, 3.0f, false, 0.5f, 12000.0f, 0.9f, 1.0f },
};

// Run lengths of one sample, under, at and over the chunk length, and many chunks.
const int runLengths[] = { 32, 7, 1, 33, 500, 2, 31, 64, 95 };

double windowEnergy (const std::vector<double>& energy, double sampleRate, double from, double to)
{
    auto sum = 0.0;
    for (auto n = (size_t) (from * sampleRate); n < (size_t) (to * sampleRate); ++n)
        sum += energy[n];
    return sum;
}
} // namespace

TEST (FdnReverb, SizesFollowTheSampleRate)
{
    struct Case
    {
        double sampleRate;
        std::int32_t ringSize;
        std::int32_t left[4], right[4];
    };
    const Case cases[] = {
        { 44100.0, 32768, { 208, 322, 481, 605 }, { 235, 364, 544, 683 } },
        { 48000.0, 32768, { 226, 351, 524, 658 }, { 255, 396, 592, 744 } },
        { 96000.0, 65536, { 452, 701, 1047, 1316 }, { 510, 792, 1183, 1487 } },
    };

    for (const auto& c : cases)
    {
        const auto reverb = makePrepared (c.sampleRate);
        for (const auto& line : Probe::lines (*reverb))
        {
            EXPECT_EQ (line.bufferSize, c.ringSize) << c.sampleRate;
            EXPECT_EQ (line.mask, c.ringSize - 1) << c.sampleRate;
            EXPECT_EQ (line.buffer.size(), (size_t) c.ringSize) << c.sampleRate;
        }
        for (const auto* preDelay : { &Probe::preDelayL (*reverb), &Probe::preDelayR (*reverb) })
        {
            EXPECT_EQ (preDelay->bufferSize, c.ringSize) << c.sampleRate;
            EXPECT_EQ (preDelay->buffer.size(), (size_t) c.ringSize) << c.sampleRate;
        }
        for (size_t k = 0; k < 4; ++k)
        {
            EXPECT_EQ (Probe::allpassL (*reverb)[k].length, c.left[k]) << c.sampleRate << " stage " << k;
            EXPECT_EQ (Probe::allpassL (*reverb)[k].buffer.size(), (size_t) c.left[k]);
            EXPECT_EQ (Probe::allpassR (*reverb)[k].length, c.right[k]) << c.sampleRate << " stage " << k;
            EXPECT_EQ (Probe::allpassR (*reverb)[k].buffer.size(), (size_t) c.right[k]);
        }
    }
}

TEST (FdnReverb, PrepareStartsUnscaledAndGlidesToTheDefaultSize)
{
    const auto reverb = makePrepared (48000.0);

    for (size_t i = 0; i < 8; ++i)
    {
        EXPECT_EQ (Probe::lineLength (*reverb)[i], 48000.0f * reverbLineSeconds[i]);
        // The default size 0.6 makes the lines 1.49 times longer.
        EXPECT_NEAR (Probe::targetLength (*reverb)[i] / Probe::lineLength (*reverb)[i], 1.49f, 1e-5f);
        EXPECT_EQ (Probe::lineGain (*reverb)[i], 0.9f);
        EXPECT_EQ (Probe::modPhase (*reverb)[i], reverbModStartPhases[i]);
    }

    EXPECT_EQ (Probe::dampCoef (*reverb), onePoleCoefficient (6000.0f, 48000.0));
    EXPECT_FLOAT_EQ (Probe::diffusionCoef (*reverb), 0.7f * 0.62f + 0.1f);
    EXPECT_FLOAT_EQ (Probe::modDepth (*reverb), 0.4f * 0.0009f * 48000.0f);
    EXPECT_FLOAT_EQ (Probe::preDelaySamples (*reverb), 40.0f * 0.001f * 48000.0f);

    const auto startLength = Probe::lineLength (*reverb)[3];
    float l, r;
    reverb->process (0.0f, 0.0f, l, r);
    EXPECT_EQ (Probe::lineLength (*reverb)[3],
               startLength + (Probe::targetLength (*reverb)[3] - startLength) * 0.0004f);
    EXPECT_EQ (Probe::lineGain (*reverb)[3], 0.9f + (Probe::targetGain (*reverb)[3] - 0.9f) * 0.002f);
}

TEST (FdnReverb, SettingsAreClampedAsDocumented)
{
    const auto reverb = makePrepared (48000.0);

    // A decay under 0.05 s acts as 0.05 s.
    reverb->setParameters (0.5f, 0.05f, false, 10.0f, 3000.0f, 0.5f, 0.5f);
    const auto floorGains = Probe::targetGain (*reverb);
    reverb->setParameters (0.5f, 0.001f, false, 10.0f, 3000.0f, 0.5f, 0.5f);
    EXPECT_EQ (Probe::targetGain (*reverb), floorGains);

    // Freezing holds every gain just under unity while the lengths still follow size.
    reverb->setParameters (1.0f, 2.0f, true, 10.0f, 3000.0f, 0.5f, 0.5f);
    for (size_t i = 0; i < 8; ++i)
    {
        EXPECT_EQ (Probe::targetGain (*reverb)[i], 0.99996f);
        EXPECT_FLOAT_EQ (Probe::targetLength (*reverb)[i], 48000.0f * reverbLineSeconds[i] * 2.25f);
    }

    // No pre-delay is one sample; more than the ring holds stops four samples short of its end.
    reverb->setParameters (0.5f, 2.0f, false, 0.0f, 3000.0f, 0.5f, 0.5f);
    EXPECT_EQ (Probe::preDelaySamples (*reverb), 1.0f);
    reverb->setParameters (0.5f, 2.0f, false, 5000.0f, 3000.0f, 0.5f, 0.5f);
    EXPECT_EQ (Probe::preDelaySamples (*reverb), 32768.0f - 4.0f);
    reverb->setParameters (0.5f, 2.0f, false, 500.0f, 3000.0f, 0.5f, 0.5f);
    EXPECT_FLOAT_EQ (Probe::preDelaySamples (*reverb), 24000.0f);

    // The damping cut-off is held within the one-pole's range.
    reverb->setParameters (0.5f, 2.0f, false, 10.0f, 1.0e6f, 0.5f, 0.5f);
    EXPECT_EQ (Probe::dampCoef (*reverb), onePoleCoefficient (21600.0f, 48000.0));
}

TEST (FdnReverb, ZeroPreDelayFeedsTheDiffusersInTheSameCall)
{
    const auto reverb = makePrepared (48000.0);
    reverb->setParameters (0.5f, 2.0f, false, 0.0f, 3000.0f, 0.5f, 0.0f);

    float l, r;
    reverb->process (0.25f, -0.5f, l, r);
    EXPECT_EQ (Probe::allpassL (*reverb)[0].buffer[0], 0.25f);
    EXPECT_EQ (Probe::allpassR (*reverb)[0].buffer[0], -0.5f);
}

TEST (FdnReverb, SilenceInGivesExactSilenceOutAfterPrepare)
{
    const auto reverb = makePrepared (48000.0);
    reverb->setParameters (1.0f, 60.0f, true, 100.0f, 20000.0f, 1.0f, 1.0f);

    float l, r;
    for (int n = 0; n < 20000; ++n)
        reverb->process (std::sin ((float) n * 0.01f), std::cos ((float) n * 0.013f), l, r);
    ASSERT_NE (l, 0.0f);

    // A second prepare must clear the rings even though their sizes stay the same.
    reverb->prepare (48000.0);
    for (int n = 0; n < 96000; ++n)
    {
        reverb->process (0.0f, 0.0f, l, r);
        ASSERT_EQ (l, 0.0f) << n;
        ASSERT_EQ (r, 0.0f) << n;
    }
}

TEST (FdnReverb, FirstOutputAfterPrepareIsZero)
{
    for (const auto preDelayMs : { 0.0f, 40.0f })
    {
        const auto reverb = makePrepared (44100.0);
        reverb->setParameters (0.0f, 2.0f, false, preDelayMs, 20000.0f, 1.0f, 1.0f);

        float l = -1.0f, r = -1.0f;
        reverb->process (1.0f, 1.0f, l, r);
        EXPECT_EQ (l, 0.0f);
        EXPECT_EQ (r, 0.0f);
    }
}

TEST (FdnReverb, LineReadStaysTwoSamplesBehindTheWrite)
{
    // Lines forced far shorter than any size gives, some of them pulled further in by the
    // modulation: the reads must still land two samples behind the write, never nearer and never
    // ahead of it.
    for (const auto length : { 0.0f, 1.0f, -500.0f })
    {
        const auto reverb = makePrepared (48000.0);
        reverb->setParameters (0.5f, 2.0f, false, 0.0f, 20000.0f, 0.5f, 1.0f);
        Probe::lineLength (*reverb).fill (length);
        Probe::targetLength (*reverb).fill (length);

        float l[3], r[3];
        for (int n = 0; n < 3; ++n)
            reverb->process (n == 0 ? 1.0f : 0.0f, n == 0 ? 1.0f : 0.0f, l[n], r[n]);

        EXPECT_EQ (l[1], 0.0f) << length;
        EXPECT_EQ (r[1], 0.0f) << length;
        EXPECT_NE (l[2], 0.0f) << length;
        EXPECT_NE (r[2], 0.0f) << length;
    }
}

TEST (FdnReverb, ImpulseResponseDecaysInTheSetTime)
{
    // The fit lies within 2 % of the set time in every case here; the remaining allowance covers
    // the beating of the eight modulated lines in the fitted curve and the small losses of damping
    // and interpolation that remain below 200 Hz (under 0.01 dB per pass for a damping cut-off of
    // 2 kHz or more). Typical faults (gain per sample instead of per pass, a wrong exponent factor,
    // a line length missing from it) miss by a factor, far outside 5 %.
    struct Case
    {
        double sampleRate;
        float size, decaySeconds, dampHz, modulation;
    };
    const Case cases[] = {
        { 48000.0, 0.0f, 0.5f, 20000.0f, 0.4f },
        { 48000.0, 0.6f, 2.0f, 6000.0f, 0.0f },
        { 44100.0, 0.3f, 1.2f, 20000.0f, 1.0f },
        { 96000.0, 1.0f, 5.0f, 6000.0f, 0.4f },
    };

    for (const auto& c : cases)
    {
        const auto reverb = makePrepared (c.sampleRate);
        reverb->setParameters (c.size, c.decaySeconds, false, 0.0f, c.dampHz, 0.7f, c.modulation);
        runSilence (*reverb, (int) c.sampleRate); // let lengths and gains settle on the new targets

        // Long enough for the tail to fall 90 dB, so the cut-off end does not bend the fitted stretch.
        const auto samples = (int) (c.sampleRate * (1.5 * c.decaySeconds + 1.0));
        const auto measured = measuredDecaySeconds (lowBandImpulseEnergy (*reverb, samples), c.sampleRate);
        EXPECT_NEAR (measured / c.decaySeconds, 1.0, 0.05)
            << "size " << c.size << " decay " << c.decaySeconds << " at " << c.sampleRate << " Hz: " << measured;
    }
}

TEST (FdnReverb, FreezeHoldsTheEnergy)
{
    const auto reverb = makePrepared (48000.0);
    reverb->setParameters (0.6f, 2.0f, true, 0.0f, 6000.0f, 0.7f, 0.4f);
    runSilence (*reverb, 48000);

    // Input still enters a frozen reverb, and once in, the low band keeps its level: the frozen
    // gain leaks under 0.05 dB over these 8 s, and the allowance covers the beating of the lines.
    // Unfrozen with a 2 s decay the later window would lie 240 dB down.
    const auto energy = lowBandImpulseEnergy (*reverb, 10 * 48000);
    const auto early = windowEnergy (energy, 48000.0, 1.0, 2.0);
    const auto late = windowEnergy (energy, 48000.0, 9.0, 10.0);
    ASSERT_GT (early, 0.0);
    EXPECT_NEAR (10.0 * std::log10 (late / early), 0.0, 0.5);
}

TEST (FdnReverb, BlocksGiveTheBitsOfSampleBySample)
{
    // Line lengths as the settings give them, and lines forced so short that a chunk's reads
    // reach the slots the same chunk writes, down to the two-sample floor.
    for (const auto forcedLength : { 0.0f, 20.0f, 1.0f, -500.0f })
    {
        onEveryPath (
            [&] (bool avx2)
            {
                // At 4 kHz a chunk runs through the shorter diffusers more than once.
                for (const auto sampleRate : { 44100.0, 96000.0, 4000.0 })
                {
                    SCOPED_TRACE (sampleRate);
                    const auto blocks = makePrepared (sampleRate);
                    const auto samples = makePrepared (sampleRate);
                    fillLines (*blocks);
                    fillLines (*samples);
                    ASSERT_EQ (blocks->usesAvx2Path(), avx2);

                    XorShift32 random (17);
                    std::vector<float> inL, inR, outL, outR;
                    for (size_t run = 0; run < 3 * std::size (runLengths); ++run)
                    {
                        const auto& settings = settingsToCycle[run % std::size (settingsToCycle)];
                        for (auto* reverb : { blocks.get(), samples.get() })
                        {
                            settings.applyTo (*reverb);
                            if (forcedLength != 0.0f)
                            {
                                Probe::lineLength (*reverb).fill (forcedLength);
                                Probe::targetLength (*reverb).fill (forcedLength);
                            }
                        }

                        // Noise, then now and then a run of silence for the tail.
                        const auto n = runLengths[run % std::size (runLengths)];
                        const auto loud = run % 4 != 3;
                        inL.resize ((size_t) n);
                        inR.resize ((size_t) n);
                        outL.assign ((size_t) n, 0.0f);
                        outR.assign ((size_t) n, 0.0f);
                        for (size_t i = 0; i < (size_t) n; ++i)
                        {
                            inL[i] = loud ? random.nextBipolar() : 0.0f;
                            inR[i] = loud ? random.nextBipolar() * 0.5f : 0.0f;
                        }

                        blocks->processBlock (inL.data(), inR.data(), outL.data(), outR.data(), n);
                        for (size_t i = 0; i < (size_t) n; ++i)
                        {
                            float l, r;
                            samples->process (inL[i], inR[i], l, r);
                            ASSERT_TRUE (sameBits (outL[i], l) && sameBits (outR[i], r))
                                << "forced length " << forcedLength << ", run " << run << ", sample " << i;
                        }
                    }
                }
            });
    }
}

TEST (FdnReverb, ABorrowedSineIsTheReverbsOwn)
{
    // The dry reverb runs each block after a twin; it must sound exactly as without one, whether
    // the twin's modulators run in step with its own or not.
    struct Case
    {
        const char* twin;
        double twinRate;
        int twinHeadStart;  // samples the twin runs before the two start side by side
        size_t twinSamples; // the twin's call before the dry one runs this many of the block's samples
    };
    const Case cases[] = {
        { "in step", 48000.0, 0, 1000 },
        { "started earlier", 48000.0, 1, 1000 },
        // Freshly prepared, its phases start on this reverb's bits but move at another rate.
        { "at another rate", 96000.0, 0, 1000 },
        // The twin's call before the dry one starts from the same phases but ends sooner.
        { "in shorter calls", 48000.0, 0, 5 },
    };

    onEveryPath (
        [&] (bool)
        {
            for (const auto& c : cases)
            {
                SCOPED_TRACE (c.twin);
                const auto twin = makePrepared (c.twinRate);
                const auto dry = makePrepared (48000.0);
                const auto alone = makePrepared (48000.0);
                for (auto* reverb : { dry.get(), alone.get() })
                {
                    reverb->setParameters (0.72f, 4.0f, false, 18.0f, 5200.0f, 0.95f, 0.35f);
                    fillLines (*reverb);
                }

                XorShift32 random (41);
                std::vector<float> inL, inR, twinL, twinR, dryL, dryR, aloneL, aloneR;
                for (auto i = 0; i < c.twinHeadStart; ++i)
                {
                    float l, r;
                    twin->process (0.1f, 0.1f, l, r);
                }

                for (size_t run = 0; run < 2 * std::size (runLengths); ++run)
                {
                    const auto n = (size_t) runLengths[run % std::size (runLengths)];
                    for (auto* v : { &inL, &inR, &twinL, &twinR, &dryL, &dryR, &aloneL, &aloneR })
                        v->resize (n);
                    for (size_t i = 0; i < n; ++i)
                    {
                        inL[i] = random.nextBipolar();
                        inR[i] = random.nextBipolar();
                    }

                    const auto first = std::min (n, c.twinSamples);
                    twin->processBlock (inL.data(), inR.data(), twinL.data(), twinR.data(), (int) first);
                    dry->processBlock (inR.data(), inL.data(), dryL.data(), dryR.data(), (int) n, twin.get());
                    twin->processBlock (inL.data() + first, inR.data() + first, twinL.data() + first,
                                        twinR.data() + first, (int) (n - first));
                    alone->processBlock (inR.data(), inL.data(), aloneL.data(), aloneR.data(), (int) n);
                    for (size_t i = 0; i < n; ++i)
                        ASSERT_TRUE (sameBits (dryL[i], aloneL[i]) && sameBits (dryR[i], aloneR[i]))
                            << "run " << run << ", sample " << i;
                }
            }
        });
}

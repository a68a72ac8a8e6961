#include "SignalEngine.h"
#include "TempoSync.h"
#include "support/EngineTestAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <vector>

namespace
{
using Probe = EngineTestAccess;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// Every parameter at its default, in its own unit.
EngineSettings defaultSettings()
{
    EngineSettings s;
    s.time = 900.0f;
    s.timeDiv = 6.0f;
    s.size = 500.0f;
    s.density = 6.0f;
    s.detune = 12.0f;
    s.interval = 2.0f;
    s.chance = 0.35f;
    s.reverse = 1.0f;
    s.jitter = 0.35f;
    s.spread = 0.8f;
    s.window = 0.4f;
    s.feedback = 0.45f;
    s.chaos = 0.2f;
    s.wobble = 0.3f;
    s.dirt = 0.25f;
    s.analog = 0.35f;
    s.tone = 5500.0f;
    s.lowcut = 80.0f;
    s.dust = 0.15f;
    s.finish = 1.0f;
    s.finishAmt = 0.3f;
    s.rvSize = 0.6f;
    s.decay = 8.0f;
    s.predelay = 40.0f;
    s.damp = 6000.0f;
    s.diffusion = 0.7f;
    s.rvMod = 0.4f;
    s.grainLevel = 0.8f;
    s.verbLevel = 0.7f;
    s.drift = 0.3f;
    s.driftRate = 0.15f;
    s.width = 1.0f;
    s.mix = 0.5f;
    return s;
}

// A prepared engine on the heap (its rings are large) with settings a test changes between blocks.
struct EngineRig
{
    explicit EngineRig (double sampleRate = rate) { engine->prepare (sampleRate); }

    void run (std::vector<float>& left, std::vector<float>& right)
    {
        engine->process (left.data(), right.data(), (int) left.size(), settings);
    }

    // A block of no samples still sets every target.
    void runEmpty() { engine->process (nullptr, nullptr, 0, settings); }

    void runConstant (float level, int blocks)
    {
        std::vector<float> left ((size_t) blockSize), right ((size_t) blockSize);
        for (int block = 0; block < blocks; ++block)
        {
            std::fill (left.begin(), left.end(), level);
            std::fill (right.begin(), right.end(), level);
            run (left, right);
        }
    }

    std::unique_ptr<SignalEngine> engine = std::make_unique<SignalEngine>();
    EngineSettings settings = defaultSettings();
};

const OnePoleSmoother& smoother (const SignalEngine& engine, SignalEngine::Smoothed which)
{
    return Probe::smoothers (engine)[(size_t) which];
}

std::vector<float> noise (int numSamples, std::uint32_t seed, float amplitude)
{
    XorShift32 random (seed);
    std::vector<float> samples ((size_t) numSamples);
    for (auto& s : samples)
        s = random.nextBipolar() * amplitude;
    return samples;
}
} // namespace

TEST (SignalEngine, EmptyFirstBlockSetsAndSnapsEverySmoother)
{
    EngineRig rig;
    rig.settings.mix = 0.7f;
    rig.settings.width = 1.5f;
    rig.settings.feedback = 0.5f;
    rig.runEmpty();

    using S = SignalEngine::Smoothed;
    auto& engine = *rig.engine;
    EXPECT_FALSE (Probe::firstBlock (engine));
    EXPECT_EQ (smoother (engine, S::mix).target, 0.7f);
    EXPECT_EQ (smoother (engine, S::feedback).target, 0.5f * 1.02f);
    for (const auto& s : Probe::smoothers (engine))
        EXPECT_EQ (s.current, s.target);

    // Later blocks glide: a new target is not reached at once.
    rig.settings.mix = 0.2f;
    rig.runEmpty();
    EXPECT_EQ (smoother (engine, S::mix).target, 0.2f);
    EXPECT_EQ (smoother (engine, S::mix).current, 0.7f);

    // A new prepare snaps again.
    engine.prepare (rate);
    rig.runEmpty();
    EXPECT_EQ (smoother (engine, S::mix).current, smoother (engine, S::mix).target);
}

TEST (SignalEngine, OutputGainTargets)
{
    struct Case
    {
        float decibels;
        float gain;
        float tolerance;
    };
    const Case cases[] = { { -24.0f, 0.0631f, 1e-4f }, { 0.0f, 1.0f, 0.0f }, { 12.0f, 3.98107f, 1e-4f } };

    EngineRig rig;
    for (const auto c : cases)
    {
        rig.settings.output = c.decibels;
        rig.runEmpty();
        EXPECT_NEAR (smoother (*rig.engine, SignalEngine::Smoothed::outputGain).target, c.gain, c.tolerance)
            << c.decibels;
    }
}

TEST (SignalEngine, FinishChoiceSelectsTapeAndVinylAmounts)
{
    struct Case
    {
        int finish;
        bool tape;
        bool vinyl;
    };
    const Case cases[] = { { 0, false, false }, { 1, true, false }, { 2, false, true }, { 3, true, true } };

    EngineRig rig;
    rig.settings.finishAmt = 0.6f;
    for (const auto c : cases)
    {
        rig.settings.finish = (float) c.finish;
        rig.runEmpty();
        EXPECT_EQ (smoother (*rig.engine, SignalEngine::Smoothed::tapeAmount).target, c.tape ? 0.6f : 0.0f) << c.finish;
        EXPECT_EQ (smoother (*rig.engine, SignalEngine::Smoothed::vinylAmount).target, c.vinyl ? 0.6f : 0.0f)
            << c.finish;
    }
}

TEST (SignalEngine, MainReverbFreezesFromDecay59Point5)
{
    struct Case
    {
        float decay;
        bool frozen;
    };
    const Case cases[] = { { 59.4f, false }, { 59.5f, true }, { 60.0f, true }, { 8.0f, false } };

    EngineRig rig;
    for (const auto c : cases)
    {
        rig.settings.decay = c.decay;
        rig.runEmpty();
        for (auto gain : Probe::targetGain (Probe::mainReverb (*rig.engine)))
            EXPECT_EQ (gain == 0.99996f, c.frozen) << c.decay;
    }
}

TEST (SignalEngine, DuckPullsTheWetGainDownAboveItsThreshold)
{
    struct Case
    {
        float duck;
        float level;
        bool ducked;
    };
    // The wet signal is fully ducked once the input envelope reaches 0.004 + 1/35.
    const Case cases[] = { { 1.0f, 0.034f, true }, { 1.0f, 0.003f, false }, { 0.0f, 1.0f, false } };

    for (const auto c : cases)
    {
        EngineRig rig;
        rig.settings.duck = c.duck;
        rig.runConstant (c.level, 200);

        if (c.ducked)
            EXPECT_LT (Probe::duckGain (*rig.engine), 0.001f) << c.level;
        else
            EXPECT_NEAR (Probe::duckGain (*rig.engine), 1.0f, 1e-5f) << c.level;
    }
}

TEST (SignalEngine, HostTempoAbove20BpmIsKept)
{
    EngineRig rig;
    rig.runEmpty();
    EXPECT_EQ (Probe::hostTempo (*rig.engine), 120.0f) << "no tempo yet";

    rig.settings.hostTempo = 93.5;
    rig.runEmpty();
    EXPECT_EQ (Probe::hostTempo (*rig.engine), 93.5f);

    for (const auto ignored : { 15.0, 20.0, 0.0, -120.0 })
    {
        rig.settings.hostTempo = ignored;
        rig.runEmpty();
        EXPECT_EQ (Probe::hostTempo (*rig.engine), 93.5f) << ignored;
    }

    rig.settings.hostTempo.reset();
    rig.runEmpty();
    EXPECT_EQ (Probe::hostTempo (*rig.engine), 93.5f) << "no tempo";

    rig.settings.hostTempo = 20.5;
    rig.runEmpty();
    EXPECT_EQ (Probe::hostTempo (*rig.engine), 20.5f);
}

TEST (TempoSync, SyncedGrainTimes)
{
    struct Case
    {
        float timeDiv;
        float tempo;
        float seconds;
    };
    const Case cases[] = {
        { 6.0f, 120.0f, 0.5f },                                   // "1/4" at 120 BPM
        { 14.0f, 120.0f, 16.0f },                                 // "8 bars"
        { 14.0f, 20.0f, 55.0f },                                  // 96 s, capped
        { 14.0f, 10.0f, 55.0f },                                  // tempo below 20 counts as 20
        { 11.0f, 20.0f, 12.0f },                                  // "1 bar" at 20 BPM
        { 2.0f, 60.0f, 1.0f / 6.0f }, { -3.0f, 120.0f, 0.0625f }, // below the list: "1/32"
        { 30.0f, 240.0f, 8.0f },                                  // above it: "8 bars"
    };

    for (const auto c : cases)
        EXPECT_NEAR (syncedGrainTime (c.timeDiv, c.tempo, 48000.0f), c.seconds * 48000.0f, 0.01f)
            << c.timeDiv << " at " << c.tempo;

    EXPECT_EQ (syncedGrainTime (6.0f, 120.0f, 48000.0f), 24000.0f);
}

TEST (SignalEngine, DustOffHoldsTheDustStateUntilItReturns)
{
    EngineRig rig;
    rig.settings.dust = 0.5f;
    auto& engine = *rig.engine;

    rig.runConstant (0.0f, 20);
    ASSERT_NE (Probe::dustFilterL (engine), 0.0f);

    // Once the smoothed amount has fallen to 0.001, nothing of the dust moves any more.
    rig.settings.dust = 0.0f;
    rig.runConstant (0.0f, 50);
    const auto hiss = Probe::hissRandom (engine).state;
    const auto crackle = Probe::random (Probe::grainDust (engine)).state;
    const auto filterL = Probe::dustFilterL (engine);
    const auto filterR = Probe::dustFilterR (engine);
    const auto hissState = Probe::hissState (engine);
    rig.runConstant (0.0f, 100);
    EXPECT_EQ (Probe::hissRandom (engine).state, hiss);
    EXPECT_EQ (Probe::random (Probe::grainDust (engine)).state, crackle);
    EXPECT_EQ (Probe::dustFilterL (engine), filterL);
    EXPECT_EQ (Probe::dustFilterR (engine), filterR);
    EXPECT_EQ (Probe::hissState (engine), hissState);

    rig.settings.dust = 0.5f;
    rig.runConstant (0.0f, 1);
    EXPECT_NE (Probe::hissRandom (engine).state, hiss);
    EXPECT_NE (Probe::dustFilterL (engine), filterL);
}

namespace
{
// Settings under which only the wet paths and the plain dry leak of the mix reach the output.
EngineSettings wetOnlySettings()
{
    auto s = defaultSettings();
    s.mix = 1.0f;
    s.smoothVerb = 0.0f;
    s.finish = 0.0f;
    s.dust = 0.0f;
    s.chaos = 0.0f;
    s.jitter = 0.0f;
    s.drift = 0.0f;
    s.chance = 0.0f;
    return s;
}

float peakOfNoiseThrough (const EngineSettings& settings, double seconds)
{
    EngineRig rig;
    rig.settings = settings;
    auto peak = 0.0f;
    for (int done = 0; done < (int) (seconds * rate); done += blockSize)
    {
        auto left = noise (blockSize, (std::uint32_t) done + 1, 0.5f);
        auto right = noise (blockSize, (std::uint32_t) done + 2, 0.5f);
        rig.run (left, right);
        for (size_t i = 0; i < left.size(); ++i)
            peak = std::max ({ peak, std::abs (left[i]), std::abs (right[i]) });
    }
    return peak;
}
} // namespace

// What each path hears early on tells the routings apart. Grains with a 2 s delay stay silent
// for the first 0.3 s, so the reverb alone is heard then only where it takes the input; a reverb
// with a 500 ms pre-delay stays silent, so grains alone (20 ms delay) are heard only where they
// take the input. Silent means below the mix's dry leak at full wet (cos of the float pi / 2).
TEST (SignalEngine, RoutingDecidesWhatFeedsWhat)
{
    struct Case
    {
        int routing;
        bool reverbHearsInput;
        bool grainsHearInput;
    };
    const Case cases[] = { { 0, false, true }, { 1, true, false }, { 2, true, true } };

    for (const auto c : cases)
    {
        auto reverbOnly = wetOnlySettings();
        reverbOnly.routing = (float) c.routing;
        reverbOnly.grainLevel = 0.0f;
        reverbOnly.verbLevel = 1.0f;
        reverbOnly.time = 2000.0f;
        reverbOnly.predelay = 0.0f;
        const auto reverbPeak = peakOfNoiseThrough (reverbOnly, 0.3);
        EXPECT_EQ (reverbPeak > 1.0e-3f, c.reverbHearsInput) << c.routing << ": " << reverbPeak;
        EXPECT_TRUE (reverbPeak > 1.0e-3f || reverbPeak < 1.0e-6f) << c.routing << ": " << reverbPeak;

        auto grainsOnly = wetOnlySettings();
        grainsOnly.routing = (float) c.routing;
        grainsOnly.grainLevel = 1.0f;
        grainsOnly.verbLevel = 0.0f;
        grainsOnly.time = 20.0f;
        grainsOnly.predelay = 500.0f;
        const auto grainsPeak = peakOfNoiseThrough (grainsOnly, 0.3);
        EXPECT_EQ (grainsPeak > 1.0e-3f, c.grainsHearInput) << c.routing << ": " << grainsPeak;
        EXPECT_TRUE (grainsPeak > 1.0e-3f || grainsPeak < 1.0e-6f) << c.routing << ": " << grainsPeak;
    }
}

// With the mix fully dry the output is the input plus twice the dry reverb's output scaled by
// smoothVerb, through the finish stage's low-pass and the output gain, sample for sample from the
// very first one (no glide from silence). The reference reverb takes the dry reverb's fixed settings.
TEST (SignalEngine, DryPathIsInputPlusTwiceTheDryReverb)
{
    struct Case
    {
        float smoothVerb, outputDb;
    };
    for (const auto c : { Case { 0.0f, -24.0f }, Case { 0.25f, 0.0f }, Case { 1.0f, 12.0f } })
    {
        EngineRig rig;
        rig.settings.mix = 0.0f;
        rig.settings.finish = 0.0f;
        rig.settings.smoothVerb = c.smoothVerb;
        rig.settings.output = c.outputDb;
        const auto gain = std::pow (10.0f, c.outputDb * 0.05f);

        auto reverb = std::make_unique<FdnReverb>();
        reverb->prepare (rate);
        reverb->setParameters (0.72f, 4.0f, false, 18.0f, 5200.0f, 0.95f, 0.35f);
        FinishStage finish;
        finish.prepare (rate);

        for (int block = 0; block < 20; ++block)
        {
            const auto inL = noise (blockSize, (std::uint32_t) block + 5, 0.8f);
            const auto inR = noise (blockSize, (std::uint32_t) block + 50, 0.8f);
            auto left = inL, right = inR;
            rig.run (left, right);

            for (size_t i = 0; i < inL.size(); ++i)
            {
                float dryL, dryR;
                reverb->process (inL[i], inR[i], dryL, dryR);
                auto l = inL[i] + 2.0f * c.smoothVerb * dryL;
                auto r = inR[i] + 2.0f * c.smoothVerb * dryR;
                finish.process (l, r, 0.0f, 0.0f);
                ASSERT_EQ (left[i], l * gain) << c.smoothVerb << " block " << block << " sample " << i;
                ASSERT_EQ (right[i], r * gain) << c.smoothVerb << " block " << block << " sample " << i;
            }
        }
    }
}

// Every quantity that glides takes its own time to get there: 30 ms, the two filter coefficients
// 60 ms. A smoother glides by a fixed fraction per sample, so a step covers 1 - 1/e of the way in
// one time constant, whatever its size.
TEST (SignalEngine, EverySmootherGlidesWithItsOwnTimeConstant)
{
    using S = SignalEngine::Smoothed;
    struct Case
    {
        S which;
        void (*step) (EngineSettings&);
        double seconds;
    };
    const Case cases[] = {
        { S::feedback, [] (EngineSettings& s) { s.feedback = 0.9f; }, 0.03 },
        { S::grainLevel, [] (EngineSettings& s) { s.grainLevel = 0.1f; }, 0.03 },
        { S::verbLevel, [] (EngineSettings& s) { s.verbLevel = 0.1f; }, 0.03 },
        { S::mix, [] (EngineSettings& s) { s.mix = 1.0f; }, 0.03 },
        { S::outputGain, [] (EngineSettings& s) { s.output = -12.0f; }, 0.03 },
        { S::width, [] (EngineSettings& s) { s.width = 0.0f; }, 0.03 },
        { S::duck, [] (EngineSettings& s) { s.duck = 1.0f; }, 0.03 },
        { S::wobble, [] (EngineSettings& s) { s.wobble = 1.0f; }, 0.03 },
        { S::dirt, [] (EngineSettings& s) { s.dirt = 1.0f; }, 0.03 },
        { S::dust, [] (EngineSettings& s) { s.dust = 1.0f; }, 0.03 },
        { S::analog, [] (EngineSettings& s) { s.analog = 1.0f; }, 0.03 },
        { S::tapeAmount, [] (EngineSettings& s) { s.finishAmt = 1.0f; }, 0.03 },
        { S::vinylAmount, [] (EngineSettings& s) { s.finish = 2.0f; }, 0.03 },
        { S::smoothVerb, [] (EngineSettings& s) { s.smoothVerb = 1.0f; }, 0.03 },
        { S::toneCoef, [] (EngineSettings& s) { s.tone = 1000.0f; }, 0.06 },
        { S::lowCutCoef, [] (EngineSettings& s) { s.lowcut = 800.0f; }, 0.06 },
    };
    ASSERT_EQ (std::size (cases), (size_t) S::count);

    for (const auto& c : cases)
    {
        EngineRig rig;
        // Without analog the tone coefficient does not follow the drift.
        rig.settings.analog = 0.0f;
        rig.runEmpty();
        const auto start = smoother (*rig.engine, c.which).current;

        c.step (rig.settings);
        rig.runEmpty();
        const auto target = smoother (*rig.engine, c.which).target;
        ASSERT_GT (std::abs (target - start), 0.05f * std::abs (start) + 1.0e-3f) << (int) c.which;

        auto samples = 0;
        float left = 0.0f, right = 0.0f;
        while (std::abs (smoother (*rig.engine, c.which).current - start)
                   < (1.0f - std::exp (-1.0f)) * std::abs (target - start)
               && samples < 48000)
        {
            rig.engine->process (&left, &right, 1, rig.settings);
            ++samples;
        }
        EXPECT_NEAR (samples, c.seconds * rate, 2.0) << (int) c.which;
    }
}

// Prepare clears everything a stream leaves behind, on both channels: an engine that ran loud
// with every stage on and is prepared again sounds bit for bit like a fresh one, once the
// fresh one is given what runs on across prepares by design (the drifts, the grain and hiss
// random sources, the tone drift and the host's tempo).
TEST (SignalEngine, PreparedAgainSoundsLikeAFreshEngineOnBothChannels)
{
    auto settings = defaultSettings();
    settings.dust = 1.0f;
    settings.duck = 0.6f;
    settings.crush = 0.5f;
    settings.finish = 3.0f;
    settings.finishAmt = 0.8f;
    settings.smoothVerb = 0.5f;
    settings.feedback = 0.8f;
    settings.time = 30.0f;
    settings.size = 60.0f;
    settings.density = 40.0f;

    EngineRig reused (96000.0);
    reused.settings = settings;
    for (int block = 0; block < 100; ++block)
    {
        auto left = noise (blockSize, (std::uint32_t) block + 1, 0.9f);
        auto right = noise (blockSize, (std::uint32_t) block + 1000, 0.9f);
        reused.run (left, right);
    }
    ASSERT_NE (Probe::dustFilterL (*reused.engine), 0.0f);
    ASSERT_NE (Probe::dustFilterR (*reused.engine), 0.0f);

    reused.engine->prepare (rate);
    EngineRig fresh;
    auto& a = *fresh.engine;
    auto& b = *reused.engine;
    Probe::drifts (a) = Probe::drifts (b);
    Probe::grainRandom (Probe::grainEngine (a)) = Probe::grainRandom (Probe::grainEngine (b));
    Probe::hissRandom (a) = Probe::hissRandom (b);
    Probe::toneDrift (a) = Probe::toneDrift (b);
    Probe::hostTempo (a) = Probe::hostTempo (b);

    settings.time = 200.0f;
    fresh.settings = settings;
    reused.settings = settings;
    for (int block = 0; block < 40; ++block)
    {
        const auto level = block < 20 ? 0.5f : 0.0f;
        auto freshL = noise (blockSize, (std::uint32_t) block + 5, level);
        auto freshR = noise (blockSize, (std::uint32_t) block + 500, level);
        auto reusedL = freshL, reusedR = freshR;
        fresh.run (freshL, freshR);
        reused.run (reusedL, reusedR);
        for (int i = 0; i < blockSize; ++i)
        {
            ASSERT_EQ (freshL[(size_t) i], reusedL[(size_t) i]) << "left, block " << block << ", sample " << i;
            ASSERT_EQ (freshR[(size_t) i], reusedR[(size_t) i]) << "right, block " << block << ", sample " << i;
        }
    }
}

/*
 * Tests the grain engine through EngineTestAccess, which exposes its rings, voices, random source
 * and spawn countdown. GrainRig builds an engine and a GrainStepContext over a parameter set and
 * per-sample values, so each step's output is the grain sum of the call before. Most tests set
 * parameters, often force the random state or the countdown, and call step once to spawn a voice.
 * They then read that voice back: its start rate is rate / rateMul and its start position is
 * position minus that rate, because the spawning call has already rendered one sample. prepare
 * leaves the grain random state where it was, so cases that need a known spawn set that state
 * themselves.
 */
#include "GrainEngine.h"
#include "support/EngineTestAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace
{
using Probe = EngineTestAccess;

// An engine with its step context. The wobble stages are set to pass the grain sum through one
// sample late (no wobble, full tone, no low cut), so the output shows the grains themselves.
struct GrainRig
{
    // Prepares at construction, so the rings are sized and a rig can step at once; at the default
    // 48 kHz one second is 48000 samples.
    explicit GrainRig (double sampleRate = 48000.0) { engine.prepare (sampleRate); }

    // Back to a freshly prepared engine with default settings; reusing the rings keeps table
    // tests from allocating 32 MB per case. The grain random source runs on, as in the product.
    void reset()
    {
        // Re-prepares at the engine's current rate, which clears rings, voices and feedback and
        // sets the spawn countdown back to 1, so each case's first step spawns.
        engine.prepare (Probe::grainSampleRate (engine));
        // Only params, timeScale and pitchOffset are restored; wobble, dirt, feedback and the
        // other per-sample fields keep whatever a test set.
        params = {};
        timeScale = 1.0f;
        pitchOffset = 0.0f;
    }

    std::pair<float, float> step (float inL, float inR)
    {
        auto outL = 0.0f, outR = 0.0f;
        // The pair returned is the sum rendered on the previous call, passed on by the wobble
        // stage.
        context.processGrainSample (inL, inR, outL, outR);
        return { outL, outR };
    }

    void fillRings (float value)
    {
        // Writes every slot of both rings, so any grain position, wrapped or not, reads the same
        // value and the output traces the window alone.
        for (auto& ring : Probe::grainRing (engine))
            std::fill (ring.begin(), ring.end(), value);
    }

    // Every draw then yields u = 0 and b = -1, which makes a spawn's outcome known.
    void drawZeros() { Probe::grainRandom (engine).state = 0; }

    int activeGrains() const
    {
        const auto grains = Probe::grains (engine);
        return (int) std::count_if (grains.begin(), grains.end(), [] (const Grain& g) { return g.active; });
    }

    GrainEngine engine;
    GrainParams params;
    float timeScale = 1.0f, pitchOffset = 0.0f, wobble = 0.0f, dirt = 0.0f, crush = 0.0f;
    float toneCoef = 1.0f, lowCutCoef = 0.0f, analog = 0.0f, feedback = 0.0f, feedbackDrive = 1.0f;
    // Declared after every field it takes, so those fields are already constructed when it is
    // built; it is expected to read them at each call, as ContextReadsThePerSampleValuesAtEachCall
    // checks.
    GrainStepContext context { engine, params,   timeScale,  pitchOffset, wobble,   dirt,
                               crush,  toneCoef, lowCutCoef, analog,      feedback, feedbackDrive };
};

std::vector<float> noise (int numSamples, std::uint32_t seed)
{
    // Seeded, so each test feeds the same input on every run; halved bipolar draws keep the signal
    // below full scale.
    XorShift32 random (seed);
    std::vector<float> samples ((size_t) numSamples);
    for (auto& s : samples)
        s = random.nextBipolar() * 0.5f;
    return samples;
}

std::uint32_t stateAfterDraws (std::uint32_t state, int draws)
{
    XorShift32 random (state);
    // Advances a copy of the source by the given number of nextUnit calls; tests compare the
    // engine's state with this to count how many draws a step took, treating each draw as one step
    // of the generator.
    for (int i = 0; i < draws; ++i)
        random.nextUnit();
    return random.state;
}
} // namespace

TEST (GrainEngine, PrepareSizesTheRingsForSixtyTwoSeconds)
{
    struct Case
    {
        double sampleRate;
        std::int32_t ringSize;
    };
    // Rings are the first power of two above 62 seconds: 44100 × 62 = 2,734,200 and 48000 × 62 =
    // 2,976,000 fit in 1 << 22 = 4,194,304, while 96000 × 62 = 5,952,000 needs 1 << 23.
    const Case cases[] = { { 44100.0, 1 << 22 }, { 48000.0, 1 << 22 }, { 96000.0, 1 << 23 } };

    for (auto c : cases)
    {
        GrainEngine engine;
        // One draw moves the grain source off its starting state, so the last check shows that
        // prepare leaves it there rather than reseeding.
        Probe::grainRandom (engine).nextUnit();
        const auto randomState = Probe::grainRandom (engine).state;

        engine.prepare (c.sampleRate);
        EXPECT_EQ (Probe::ringSize (engine), c.ringSize);
        // A mask of size − 1 wraps indices only because the size is a power of two.
        EXPECT_EQ (Probe::ringMask (engine), c.ringSize - 1);
        EXPECT_EQ (Probe::grainRing (engine)[0].size(), (size_t) c.ringSize);
        EXPECT_EQ (Probe::grainRing (engine)[1].size(), (size_t) c.ringSize);
        // A countdown of 1 makes the very first step spawn a grain.
        EXPECT_EQ (Probe::spawnCountdown (engine), 1);
        EXPECT_EQ (Probe::grainSampleRate (engine), c.sampleRate);
        // Unlike the grain source, the wobble stages return on every prepare to fixed states and a
        // fixed right-side wow phase.
        EXPECT_EQ (Probe::random (Probe::wobbleL (engine)).state, 1234u);
        EXPECT_EQ (Probe::random (Probe::wobbleR (engine)).state, 5678u);
        EXPECT_FLOAT_EQ (Probe::wowPhase (Probe::wobbleR (engine)), 1.9f);
        // The grain pattern runs on across prepares.
        EXPECT_EQ (Probe::grainRandom (engine).state, randomState);
    }
}

TEST (GrainEngine, PrepareClearsRingsVoicesAndFeedback)
{
    GrainRig rig;
    // Feedback and a short time send the grain output back into the ring, so the feedback stores
    // end up non-zero.
    rig.feedback = 0.8f;
    rig.params.time = 4800.0f;
    const auto in = noise (30000, 5);
    for (auto x : in)
        rig.step (x, -x);
    // These asserts make sure there is something to clear, so the checks after prepare cannot pass
    // on an engine that was never used.
    ASSERT_GT (rig.activeGrains(), 0);
    ASSERT_NE (Probe::feedbackL (rig.engine), 0.0f);

    // Same rate as the rig, so the ring sizes stay put and only the clearing is under test.
    rig.engine.prepare (48000.0);
    EXPECT_EQ (rig.activeGrains(), 0);
    EXPECT_EQ (Probe::ringWrite (rig.engine), 0);
    EXPECT_EQ (Probe::feedbackL (rig.engine), 0.0f);
    EXPECT_EQ (Probe::feedbackR (rig.engine), 0.0f);
    for (const auto& ring : Probe::grainRing (rig.engine))
        EXPECT_TRUE (std::all_of (ring.begin(), ring.end(), [] (float s) { return s == 0.0f; }));
}

TEST (GrainEngine, FirstStepSpawnsAGrainThatStartsAtWindowZero)
{
    GrainRig rig;
    // Values on both sides of 0.5 cover both window shapes, including the edges 0, 0.49, 0.5 and
    // 1.
    for (auto window : { 0.0f, 0.3f, 0.49f, 0.5f, 0.8f, 1.0f })
    {
        rig.reset();
        rig.params.window = window;
        rig.params.size = 4800.0f;
        rig.params.density = 0.5f;
        // With every slot at 1, each output sample is the window value times the grain gain,
        // whatever the position.
        rig.fillRings (1.0f);

        // The countdown of 1 left by reset makes this step spawn; the spawn renders the grain's
        // first sample, so its count is already 1.
        rig.step (1.0f, 1.0f);
        ASSERT_EQ (rig.activeGrains(), 1) << window;
        EXPECT_TRUE (Probe::grains (rig.engine)[0].active);
        EXPECT_EQ (Probe::grains (rig.engine)[0].count, 1);
        // The next attempt comes 0.4 to 1.6 times 1 / density later.
        EXPECT_GE (Probe::spawnCountdown (rig.engine), (std::int32_t) (0.4f * 96000.0f));
        // Density 0.5 means a mean spacing of 2 s, 96000 samples, so the bounds are 38400 and
        // 153601; the gap also keeps a second grain out of the samples collected below.
        EXPECT_LE (Probe::spawnCountdown (rig.engine), (std::int32_t) (1.6f * 96000.0f) + 1);

        // The wobble stage hands each grain sample on one call later; the first one is silent.
        const auto length = Probe::grains (rig.engine)[0].length;
        // The length is 0.8 to 1.2 times the size of 4800, so 3840 to 5760 samples are collected.
        std::vector<float> grainOut ((size_t) length);
        for (auto& y : grainOut)
        {
            const auto [l, r] = rig.step (1.0f, 1.0f);
            ASSERT_EQ (l, r);
            y = l;
        }
        EXPECT_EQ (grainOut[0], 0.0f) << window;

        // The window opens to 0.9 times the constant ring in the middle, closes the same way,
        // and leaves silence once the grain has ended.
        for (int k = 1; k <= length / 2; ++k)
        {
            // Rising to the middle and mirrored about it: sample k must match sample length − k
            // within float rounding.
            ASSERT_GE (grainOut[(size_t) k], grainOut[(size_t) k - 1]) << window << " " << k;
            ASSERT_NEAR (grainOut[(size_t) k], grainOut[(size_t) (length - k)], 1.0e-5f) << window << " " << k;
        }
        // 0.9 is the grain gain here: density 0.5 with 0.1 s grains overlaps so little that the
        // gain stays at its 0.9 ceiling.
        EXPECT_NEAR (grainOut[(size_t) length / 2], 0.9f, 1.0e-4f) << window;
        EXPECT_FALSE (Probe::grains (rig.engine)[0].active);
        // One more call returns the sum of a call on which no voice was active.
        EXPECT_EQ (rig.step (1.0f, 1.0f).first, 0.0f);
    }
}

TEST (GrainEngine, DrawsPerSpawnFollowTheSettings)
{
    struct Case
    {
        const char* name;
        float chaos;
        std::int32_t interval;
        float chance, sweep;
        // allBusy marks every voice as taken before the step, so the spawn finds no free voice.
        bool allBusy;
        // The number of values the spawning step must take from the grain source under that
        // setting.
        int draws;
    };
    // The interval test adds one draw even with chance 0 or an interval the tables don't hold, and
    // sweep adds one without chaos; with every voice busy only 1 draw is taken, or 2 with chaos.
    const Case cases[] = {
        { "plain grain and countdown", 0.0f, 0, 0.0f, 0.0f, false, 6 },
        { "interval test without a jump", 0.0f, 1, 0.0f, 0.0f, false, 7 },
        { "interval outside the tables", 0.0f, 9, 1.0f, 0.0f, false, 7 },
        { "sweep without chaos", 0.0f, 0, 0.0f, 3.0f, false, 7 },
        { "all busy", 0.0f, 0, 0.0f, 0.0f, true, 1 },
        { "all busy with chaos", 0.4f, 3, 1.0f, 3.0f, true, 2 },
    };

    GrainRig rig;
    for (auto c : cases)
    {
        rig.reset();
        rig.params.chaos = c.chaos;
        rig.params.interval = c.interval;
        rig.params.chance = c.chance;
        rig.params.sweep = c.sweep;

        if (c.allBusy)
        {
            for (int v = 0; v < GrainEngine::numGrains; ++v)
            {
                // Copied out, changed and written back with setGrain; a length of 1 << 30 keeps
                // each busy voice running through the test.
                auto grain = Probe::grains (rig.engine)[(size_t) v];
                grain.active = true;
                grain.count = 0;
                grain.length = 1 << 30;
                grain.invLength = 1.0f / (float) grain.length;
                Probe::setGrain (rig.engine, v, grain);
            }
        }

        const auto before = Probe::grainRandom (rig.engine).state;
        rig.step (0.0f, 0.0f);
        // Compares the engine's source with a replay of exactly c.draws draws from the state
        // before the step.
        EXPECT_EQ (Probe::grainRandom (rig.engine).state, stateAfterDraws (before, c.draws)) << c.name;

        if (c.allBusy)
        {
            // No voice was taken over: each kept running from where it was.
            for (const auto& grain : Probe::grains (rig.engine))
                EXPECT_EQ (grain.count, 1) << c.name;
            // A spawn with no free voice still schedules the next attempt, at least 2 samples on.
            EXPECT_GE (Probe::spawnCountdown (rig.engine), 2) << c.name;
        }
        else
        {
            // Otherwise exactly one voice was started.
            EXPECT_EQ (rig.activeGrains(), 1) << c.name;
        }
    }
}

TEST (GrainEngine, PlainSpawnTakesItsDrawsInOrder)
{
    // Without chaos, interval or sweep: length, detune, direction, delay, pan, then the countdown.
    GrainRig rig;
    // Several seeds give different draws, so each formula below is checked against varied values
    // rather than one case.
    for (std::uint32_t seed : { 1u, 77u, 4242u, 123456789u, 2654435769u })
    {
        rig.reset();
        auto& p = rig.params;
        p.size = 4800.0f;
        p.detune = 100.0f;
        p.reverse = 0.5f;
        p.jitter = 1.0f;
        p.spread = 1.0f;
        p.time = 20000.0f;
        Probe::grainRandom (rig.engine).state = seed;

        // Replays the engine's draws from the same seed in the expected order; one draw out of
        // place would shift every later value.
        XorShift32 draws (seed);
        const auto lengthDraw = draws.nextUnit();
        const auto detuneDraw = draws.nextBipolar();
        const auto reverseDraw = draws.nextUnit();
        const auto delayDraw = draws.nextBipolar();
        const auto panDraw = draws.nextBipolar();
        const auto countdownDraw = draws.nextUnit();

        rig.step (0.0f, 0.0f);
        const auto grain = Probe::grains (rig.engine)[0];
        // The spawn step already rendered one sample: dividing by rateMul undoes its one glide
        // step, and the start position is position minus this rate.
        const auto startRate = grain.rate / grain.rateMul;
        // With reverse 0.5 a grain plays backwards when the draw is below 0.5, and its rate is
        // then negative.
        const auto reversed = 0.5f > reverseDraw;

        // The length spans 0.8 to 1.2 times the size: a draw of 0.5 gives 1.0 × 4800 = 4800.
        EXPECT_EQ (grain.length, (std::int32_t) ((lengthDraw * 0.4f + 0.8f) * 4800.0f)) << seed;
        // Detune of 100 cents times a bipolar draw is draw / 12 octaves, so the speed is 2 to that
        // power.
        EXPECT_NEAR (std::abs (startRate), std::exp2 (detuneDraw / 12.0), 1.0e-6) << seed;
        EXPECT_EQ (startRate < 0.0, reversed) << seed;
        // A forward grain must start at least its travel, length × speed, plus 16 behind the write
        // slot; a reversed one moves away and needs only 16. For example a forward grain of 4800
        // samples at speed 1 with a delay draw of −1 gets max(4816, 0.2 × 20000 = 4000) = 4816.
        const auto lo = reversed ? 16.0 : grain.length * std::abs (startRate) + 16.0;
        EXPECT_NEAR ((double) Probe::ringWrite (rig.engine) - (grain.position - startRate),
                     std::max (lo, (delayDraw * 0.8 + 1.0) * 20000.0), 0.1)
            << seed;
        // Spread 1 makes the pan equal to the bipolar draw itself.
        EXPECT_EQ (grain.pan, panDraw) << seed;
        // The countdown spans 0.4 to 1.6 times 8000 samples, plus one.
        EXPECT_EQ (Probe::spawnCountdown (rig.engine), (std::int32_t) ((countdownDraw * 1.2f + 0.4f) * 8000.0f) + 1)
            << seed;
    }
}

TEST (GrainEngine, FractionalReadsFollowASmoothRing)
{
    // A frozen ring holding a parabola (left) and a ramp (right); the cubic read reproduces both
    // between the samples.
    GrainRig rig;
    // Freeze keeps the ring contents written below, so the steps don't overwrite them.
    rig.params.freeze = true;
    rig.params.reverse = 0.0f;
    rig.params.window = 0.0f;
    rig.params.size = 4800.0f;
    rig.params.time = 30000.0f;
    // The assert below checks that the rate is not 1, so reads fall between samples.
    rig.params.pitch = 7.0f;
    // Density 0.1 puts the next spawn at least 192000 samples away, so this grain sounds alone.
    rig.params.density = 0.1f;

    const auto size = Probe::ringSize (rig.engine);
    // The read region sits about 30000 behind write slot 0 and the origin 40000 before the ring's
    // end, so both curves are near 1 there: 10000² × 1e-8 and 10000 × 1e-4. The seam where the
    // curves jump at the ring's end is far from any read.
    const auto origin = (double) size - 40000.0;
    auto parabola = [origin] (double k) { return (k - origin) * (k - origin) * 1.0e-8; };
    auto ramp = [origin] (double k) { return (k - origin) * 1.0e-4; };

    for (std::int32_t k = 0; k < size; ++k)
    {
        Probe::grainRing (rig.engine)[0][(size_t) k] = (float) parabola (k);
        Probe::grainRing (rig.engine)[1][(size_t) k] = (float) ramp (k);
    }

    rig.step (0.0f, 0.0f);
    auto grain = Probe::grains (rig.engine)[0];
    ASSERT_NE (grain.rate, 1.0);

    // Each output is the grain sample of the call before, read at that call's position; positions
    // behind slot 0 read from the ring's end.
    auto readPosition = grain.position + (double) size;
    // With window 0 the fades take the first and last 12% of the grain; 0.13 is just past the
    // first fade, where the window is 1 and the output is 0.9 times the ring value.
    auto inFlatTop = (float) grain.count * grain.invLength > 0.13f;

    // Only the first half is stepped, and of that only the flat-top part is checked.
    for (int n = 0; n < grain.length / 2; ++n)
    {
        grain = Probe::grains (rig.engine)[0];
        const auto nextPosition = grain.position + (double) size;
        const auto nextInFlatTop = (float) grain.count * grain.invLength > 0.13f;
        const auto [l, r] = rig.step (0.0f, 0.0f);
        // At n = 0 the output is the spawn call's sample, whose read position was never captured,
        // so it is skipped.
        if (n > 0 && inFlatTop)
        {
            ASSERT_NEAR (l, 0.9 * parabola (readPosition), 2.0e-5) << n;
            ASSERT_NEAR (r, 0.9 * ramp (readPosition), 2.0e-5) << n;
        }
        readPosition = nextPosition;
        inFlatTop = nextInFlatTop;
    }
}

TEST (GrainEngine, FreezeHoldsTheRingsAndTheWriteIndex)
{
    GrainRig rig;
    // Feedback keeps the grain output flowing back, so the feedback stores are non-zero when the
    // freeze ends.
    rig.feedback = 0.7f;
    // Every grain is reversed, so each spawn's start follows from the held write slot and the time
    // alone.
    rig.params.reverse = 1.0f;
    rig.params.density = 40.0f;
    rig.params.size = 2400.0f;
    rig.params.time = 12000.0f;

    const auto before = noise (30000, 11);
    for (auto x : before)
        rig.step (x, x * 0.5f);

    // auto copies the rings, so the checks after the freeze compare against the contents at this
    // moment.
    const auto ringL = Probe::grainRing (rig.engine)[0];
    const auto ringR = Probe::grainRing (rig.engine)[1];
    const auto frozenWrite = Probe::ringWrite (rig.engine);

    rig.params.freeze = true;
    const auto during = noise (48000, 12);
    auto spawnsWhileFrozen = 0;

    for (auto x : during)
    {
        // A countdown of 1 means this step spawns, into the first voice found inactive before the
        // step.
        const auto spawnDue = Probe::spawnCountdown (rig.engine) == 1;
        const auto grains = Probe::grains (rig.engine);
        // Equals numGrains when every voice is busy, and such steps are not checked.
        const auto freeIndex = std::find_if (grains.begin(), grains.end(), [] (const Grain& g) { return ! g.active; })
                             - grains.begin();
        rig.step (x, -x);

        if (spawnDue && freeIndex < GrainEngine::numGrains)
        {
            // Jitter 0 and no pitch: a reversed grain starts exactly the time behind the held
            // write slot and has since rendered one sample backwards.
            ++spawnsWhileFrozen;
            // Reversed, the grain starts 12000 behind the held slot and has moved back one slot
            // for its rendered sample.
            EXPECT_EQ (Probe::grains (rig.engine)[(size_t) freeIndex].position, (double) frozenWrite - 12000.0 - 1.0);
        }
    }

    // At density 40 about 40 spawns are due in this second, so more than 10 shows that the check
    // above ran.
    EXPECT_GT (spawnsWhileFrozen, 10);
    EXPECT_EQ (Probe::ringWrite (rig.engine), frozenWrite);
    EXPECT_TRUE (Probe::grainRing (rig.engine)[0] == ringL);
    EXPECT_TRUE (Probe::grainRing (rig.engine)[1] == ringR);

    // The feedback kept being computed; it enters the ring with the first write after the freeze.
    const auto pendingL = Probe::feedbackL (rig.engine);
    const auto pendingR = Probe::feedbackR (rig.engine);
    ASSERT_NE (pendingL, 0.0f);
    rig.params.freeze = false;
    rig.step (0.25f, -0.25f);
    // Exact: the first write after the freeze is the input plus the feedback held through it, at
    // the slot where writing stopped.
    EXPECT_EQ (Probe::grainRing (rig.engine)[0][(size_t) frozenWrite], 0.25f + pendingL);
    EXPECT_EQ (Probe::grainRing (rig.engine)[1][(size_t) frozenWrite], -0.25f + pendingR);
    EXPECT_EQ (Probe::ringWrite (rig.engine), frozenWrite + 1);
}

TEST (GrainEngine, RatesLengthsAndStartsStayWithinTheirLimits)
{
    // With every draw at u = 0, b = -1 a spawn's outcome is known.
    struct Case
    {
        const char* name;
        float pitch, sweep, size, time, reverse;
        std::int32_t interval;
        float chance;
        double startRate, endRate;
        std::int32_t length;
        double delay;
    };
    // 1 << 22 is the ring size at the rig's 48 kHz.
    const auto ring = (double) (1 << 22);
    // With u = 0 a grain is 0.8 of its size, 19200 of 24000. Pitch +48 clamps the speed to 4, so a
    // forward grain starts 19200 × 4 + 16 = 76816 behind; −48 clamps it to 0.125. Size 0 gives the
    // 64-sample minimum. In the ring case the length is 0.4 × 4194304 / 4 = 419430 and the delay
    // 2097120. With time 0, starts sit at the 16-sample floor, or 19216 for a forward grain.
    const Case cases[] = {
        { "shortest grain", 0.0f, 0.0f, 0.0f, 48000.0f, 1.0f, 0, 0.0f, -1.0, -1.0, 64, 48000.0 },
        { "pitch above three octaves", 48.0f, 0.0f, 24000.0f, 48000.0f, 0.0f, 0, 0.0f, 4.0, 4.0, 19200, 76816.0 },
        { "pitch below three octaves", -48.0f, 0.0f, 24000.0f, 48000.0f, 0.0f, 0, 0.0f, 0.125, 0.125, 19200, 48000.0 },
        { "sweep beyond the top", 24.0f, 24.0f, 24000.0f, 96000.0f, 0.0f, 0, 0.0f, 4.0, 4.0, 19200, 96000.0 },
        { "sweep to the bottom", 0.0f, -60.0f, 24000.0f, 48000.0f, 0.0f, 0, 0.0f, 1.0, 0.125, 19200, 48000.0 },
        { "sweep beyond the bottom", 0.0f, -120.0f, 24000.0f, 48000.0f, 0.0f, 0, 0.0f, 1.0, 0.125, 19200, 48000.0 },
        { "ring bounds the length", 24.0f, 0.0f, 1.0e9f, 1.0e9f, 0.0f, 0, 0.0f, 4.0, 4.0, 419430,
          ring - 0.4 * ring - 0.1 * ring - 32.0 },
        { "reversed grain close behind", 0.0f, 0.0f, 24000.0f, 0.0f, 1.0f, 0, 0.0f, -1.0, -1.0, 19200, 16.0 },
        { "forward grain close behind", 0.0f, 0.0f, 24000.0f, 0.0f, 0.0f, 0, 0.0f, 1.0, 1.0, 19200, 19216.0 },
        { "octave table, first entry", 0.0f, 0.0f, 24000.0f, 48000.0f, 0.0f, 1, 1.0f, 0.5, 0.5, 19200, 48000.0 },
        { "dark table, first entry", 0.0f, 0.0f, 24000.0f, 48000.0f, 0.0f, 5, 1.0f, 0.25, 0.25, 19200, 48000.0 },
        { "no chance, no jump", 0.0f, 0.0f, 24000.0f, 48000.0f, 0.0f, 5, 0.0f, 1.0, 1.0, 19200, 48000.0 },
    };

    GrainRig rig;
    for (auto c : cases)
    {
        rig.reset();
        rig.params.pitch = c.pitch;
        rig.params.sweep = c.sweep;
        rig.params.size = c.size;
        rig.params.time = c.time;
        rig.params.reverse = c.reverse;
        rig.params.interval = c.interval;
        rig.params.chance = c.chance;
        rig.drawZeros();
        rig.step (0.0f, 0.0f);

        const auto grain = Probe::grains (rig.engine)[0];
        ASSERT_TRUE (grain.active) << c.name;
        const auto startRate = grain.rate / grain.rateMul;
        const auto startPosition = grain.position - startRate;
        EXPECT_NEAR (startRate, c.startRate, 1.0e-9) << c.name;
        // The speed the glide reaches after length steps; sweeps are held to the same 0.125 to 4
        // range as the start.
        EXPECT_NEAR (startRate * std::pow (grain.rateMul, grain.length), c.endRate, 1.0e-6) << c.name;
        EXPECT_EQ (grain.length, c.length) << c.name;
        // Half a sample of slack allows for a fractional start.
        EXPECT_NEAR ((double) Probe::ringWrite (rig.engine) - startPosition, c.delay, 0.5) << c.name;
    }
}

TEST (GrainEngine, WildSettingsKeepEveryGrainInsideTheRing)
{
    // 44.1 kHz, a rate other than the rig's default, still gets a ring of 1 << 22.
    GrainRig rig (44100.0);
    auto& p = rig.params;
    p.chaos = 1.0f;
    p.interval = 5;
    p.chance = 1.0f;
    p.detune = 100.0f;
    p.pitch = 24.0f;
    p.sweep = 24.0f;
    p.jitter = 1.0f;
    p.spread = 1.0f;
    p.reverse = 0.5f;
    p.density = 200.0f;
    // Four seconds of size and sixty of time, with chaos, intervals, sweep, jitter and random
    // reverse all at full, push every limit at once.
    p.size = 44100.0f * 4.0f;
    p.time = 44100.0f * 60.0f;
    const auto ringSize = (double) Probe::ringSize (rig.engine);

    const auto in = noise (44100, 17);
    auto started = 0;
    for (auto x : in)
    {
        // Only steps that spawn are checked, and the new voice is the one whose count is 1 after
        // the step.
        const auto spawnDue = Probe::spawnCountdown (rig.engine) == 1;
        rig.step (x, x);
        if (! spawnDue)
            continue;

        for (const auto& grain : Probe::grains (rig.engine))
        {
            if (! grain.active || grain.count != 1)
                continue;

            ++started;
            const auto startRate = grain.rate / grain.rateMul;
            const auto endRate = startRate * std::pow (grain.rateMul, grain.length);
            const auto fastest = std::max (std::abs (startRate), std::abs (endRate));
            EXPECT_GE (std::abs (startRate), 0.125 - 1.0e-9);
            EXPECT_LE (std::abs (startRate), 4.0 + 1.0e-9);
            EXPECT_GE (std::abs (endRate), 0.125 - 1.0e-6);
            EXPECT_LE (std::abs (endRate), 4.0 + 1.0e-6);
            // The length is capped so that its travel at the fastest speed spans at most 0.4 of
            // the ring: at speed 4 with 4194304 slots that is 419430.
            EXPECT_LE (grain.length, (std::int32_t) (ringSize * 0.4 / std::max (1.0, fastest)) + 1);

            // A forward grain never reaches the write slot; no grain starts beyond the ring.
            const auto behind = (double) Probe::ringWrite (rig.engine) - (grain.position - startRate);
            // 16 samples is the minimum distance behind the write slot; the small slack absorbs
            // double rounding of position.
            EXPECT_GE (behind, 16.0 - 1.0e-3);
            EXPECT_LE (behind, ringSize);
            if (startRate > 0.0)
            {
                // A forward grain starts far enough back that its whole travel at its fastest
                // speed, plus 16, fits behind the write slot.
                EXPECT_GE (behind, fastest * grain.length + 16.0 - 1.0);
            }
        }
    }
    // At density 200 about 200 spawns are due in the second, less those that find every voice
    // busy.
    EXPECT_GT (started, 50);
}

TEST (GrainEngine, GainFallsWithOverlap)
{
    struct Case
    {
        // sizeSeconds is turned into samples at 48 kHz below.
        float density, sizeSeconds, gain;
    };
    // Gain is 0.9 / sqrt(density × size in seconds × 0.4), capped at 0.9: 10 × 1 × 0.4 = 4 gives
    // 0.45, 20 × 2 × 0.4 = 16 gives 0.225, and 0.6 and 1 from the first two cases both stay at
    // 0.9.
    const Case cases[] = {
        { 6.0f, 0.25f, 0.9f }, { 5.0f, 0.5f, 0.9f }, { 10.0f, 1.0f, 0.45f }, { 20.0f, 2.0f, 0.225f }
    };

    GrainRig rig;
    for (auto c : cases)
    {
        rig.reset();
        rig.params.density = c.density;
        rig.params.size = c.sizeSeconds * 48000.0f;
        rig.step (0.0f, 0.0f);

        const auto grain = Probe::grains (rig.engine)[0];
        EXPECT_FLOAT_EQ (grain.gainL, c.gain) << c.density << " x " << c.sizeSeconds;
        EXPECT_FLOAT_EQ (grain.gainR, c.gain) << c.density << " x " << c.sizeSeconds;
    }
}

TEST (GrainEngine, PanTurnsDownTheFarSideOnly)
{
    struct Case
    {
        float spread, gainL, gainR;
    };
    // The far side keeps 1 − |pan| of the gain: spread 0.5 gives pan −0.5 and 0.9 × 0.5 = 0.45 on
    // the right.
    const Case cases[] = { { 1.0f, 0.9f, 0.0f }, { 0.5f, 0.9f, 0.45f }, { 0.0f, 0.9f, 0.9f } };

    // Draws at b = -1 pan each grain fully to the spread's left edge.
    GrainRig rig;
    for (auto c : cases)
    {
        rig.reset();
        rig.params.spread = c.spread;
        rig.params.size = 4800.0f;
        rig.drawZeros();
        rig.step (0.0f, 0.0f);
        EXPECT_FLOAT_EQ (Probe::grains (rig.engine)[0].pan, -c.spread);
        EXPECT_FLOAT_EQ (Probe::grains (rig.engine)[0].gainL, c.gainL) << c.spread;
        EXPECT_FLOAT_EQ (Probe::grains (rig.engine)[0].gainR, c.gainR) << c.spread;
    }

    // Random pans over the full width: the near side keeps the grain gain.
    rig.reset();
    // A fixed seed makes the pans the same on every run.
    Probe::grainRandom (rig.engine).state = 2654435769u;
    rig.params.spread = 1.0f;
    // Density 400 with 480-sample grains gives 400 × 0.01 × 0.4 = 1.6, so each grain's near side
    // carries 0.9 / sqrt(1.6), about 0.712.
    rig.params.density = 400.0f;
    rig.params.size = 480.0f;
    auto left = 0, right = 0;
    for (int i = 0; i < 48000; ++i)
    {
        rig.step (0.0f, 0.0f);
        for (const auto& g : Probe::grains (rig.engine))
        {
            if (! g.active || g.count != 1)
                continue;
            const auto gain = std::max (g.gainL, g.gainR);
            EXPECT_FLOAT_EQ (gain, 0.9f / std::sqrt (400.0f * 480.0f / 48000.0f * 0.4f));
            // Pan 0 counts as left here, and its far side keeps the full gain.
            EXPECT_FLOAT_EQ (g.pan <= 0.0f ? g.gainR : g.gainL, (1.0f - std::abs (g.pan)) * gain);
            left += g.pan < 0.0f ? 1 : 0;
            right += g.pan > 0.0f ? 1 : 0;
        }
    }
    // Both sides must see many grains, so the far-side rule is exercised in each direction.
    EXPECT_GT (left, 100);
    EXPECT_GT (right, 100);
}

TEST (GrainEngine, ForwardGrainReplaysTheInputDelayedByTheTime)
{
    GrainRig rig;
    rig.params.reverse = 0.0f;
    rig.params.window = 0.0f;
    rig.params.size = 4800.0f;
    rig.params.time = 48000.0f;
    rig.params.density = 0.1f;
    // The feedback reaches the ring only after the samples this grain reads.
    rig.feedback = 0.5f;
    rig.feedbackDrive = 1.5f;

    const auto in = noise (70000, 23);
    // This first step spawns before the ring holds any input; the countdown set next makes the
    // grain under test spawn on call 60000, over a second later.
    rig.step (in[0], in[0]);
    // Hold the next grain back until the ring holds a second of input.
    Probe::spawnCountdown (rig.engine) = 60000;

    std::vector<float> out (in.size());
    for (size_t i = 1; i < in.size(); ++i)
    {
        // The right channel takes the inverted input, so the two feedback stores differ.
        const auto [l, r] = rig.step (in[i], -in[i]);
        out[i] = l;
        // Exact: each call's feedback is tanh of feedback times drive times that call's output, so
        // it saturates rather than growing.
        ASSERT_EQ (Probe::feedbackL (rig.engine), std::tanh (0.5f * l * 1.5f));
        ASSERT_EQ (Probe::feedbackR (rig.engine), std::tanh (0.5f * r * 1.5f));
    }

    // The first grain has long ended, so its voice took the new one.
    const auto length = (size_t) Probe::grains (rig.engine)[0].length;
    // More than 3000 samples leaves a flat-top span of over 1500 to check.
    ASSERT_GT (length, 3000u);

    // Flat top of the window: gain 0.9 times the input exactly one delay time earlier.
    for (size_t m = 60000 + length / 4; m < 60000 + length * 3 / 4 && m < out.size(); ++m)
        ASSERT_NEAR (out[m], 0.9f * in[m - 48000], 1.0e-6f) << m;
}

TEST (GrainEngine, ReversedGrainPlaysTheRingBackwards)
{
    GrainRig rig;
    rig.params.reverse = 1.0f;
    rig.params.window = 0.0f;
    rig.params.size = 4800.0f;
    rig.params.time = 24000.0f;
    rig.params.density = 0.1f;

    const auto in = noise (70000, 29);
    rig.step (in[0], in[0]);
    // As in the forward test, the grain under test spawns on call 60000.
    Probe::spawnCountdown (rig.engine) = 60000;

    std::vector<float> out (in.size());
    for (size_t i = 1; i < in.size(); ++i)
        out[i] = rig.step (in[i], in[i]).first;

    const auto length = (size_t) Probe::grains (rig.engine)[0].length;
    // Worked trace: at m = 60002 the index is 120002 − 24000 − 60002 = 36000, and each later m
    // reads one earlier input.
    ASSERT_GT (length, 3000u);
    // Spawned at call 60000 one delay time back, then one slot earlier per sample.
    for (size_t m = 60000 + length / 4; m < 60000 + length * 3 / 4; ++m)
        ASSERT_NEAR (out[m], 0.9f * in[2 * 60000 + 2 - 24000 - m], 1.0e-6f) << m;
}

TEST (GrainEngine, ContextReadsThePerSampleValuesAtEachCall)
{
    GrainRig rig;
    rig.params.reverse = 0.0f;
    rig.params.size = 4800.0f;
    rig.drawZeros();

    // Changed after the context was built: the spawn must see the new values.
    rig.pitchOffset = 12.0f;
    // timeScale 0.5 is expected to halve the delay to 24000 samples and pitchOffset 12 to double
    // the speed to 2; zero draws and reverse 0 keep the grain forward.
    rig.timeScale = 0.5f;
    rig.step (0.0f, 0.0f);

    const auto grain = Probe::grains (rig.engine)[0];
    EXPECT_NEAR (grain.rate, 2.0, 1.0e-9);
    // The start position is position minus the rate of 2 used for the one rendered sample.
    EXPECT_NEAR ((double) Probe::ringWrite (rig.engine) - (grain.position - 2.0), 24000.0, 1.0e-6);
}

TEST (GrainEngine, SilenceInGivesSilenceOut)
{
    GrainRig rig;
    // Every stage at full strength, feedback at 1 and chaos on: none may put anything into the
    // output on silent input, and equality is exact.
    rig.feedback = 1.0f;
    rig.params.density = 50.0f;
    rig.params.chaos = 1.0f;
    rig.wobble = 1.0f;
    rig.dirt = 1.0f;
    rig.analog = 1.0f;
    rig.crush = 1.0f;
    rig.toneCoef = 0.3f;
    rig.lowCutCoef = 0.01f;

    // 96000 steps are two seconds at 48 kHz, enough for many spawns at density 50.
    for (int i = 0; i < 96000; ++i)
    {
        const auto [l, r] = rig.step (0.0f, 0.0f);
        ASSERT_EQ (l, 0.0f) << i;
        ASSERT_EQ (r, 0.0f) << i;
    }
}

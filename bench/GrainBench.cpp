/*
 * Times three engine parts in isolation at 48 kHz: the grain engine with a fixed number of planted
 * grains, the dust generator, and the finish stage one sample at a time and in runs. Each is fed
 * from a 4096-sample noise table that the loop walks round with a mask. Cases with an avx2
 * argument set the path flag just before prepare and set it back to true straight after, so later
 * cases start with AVX2 allowed. EngineTestAccess reaches inside the grain engine to hold off
 * spawning and to place grains directly.
 */
#include "Avx2Path.h"
#include "DustGenerator.h"
#include "FinishStage.h"
#include "GrainEngine.h"
#include "XorShift32.h"
#include "support/EngineTestAccess.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

namespace
{
using Probe = EngineTestAccess;

// The length is a power of two, so callers wrap their read index with a mask of size minus one; a
// fixed seed gives every run the same samples.
std::array<float, 4096> makeNoise (std::uint32_t seed)
{
    std::array<float, 4096> samples {};
    XorShift32 random (seed);
    for (auto& x : samples)
        x = random.nextBipolar() * 0.5f;
    return samples;
}
} // namespace

// A fixed number of running grains: spawning is held off and the voices never end, so every
// sample costs exactly that many renders (Hann windows, one cosine each) plus both wobble stages.
// The engine takes runs of 32 samples, as the signal engine's chunks give them.
static void processGrains (benchmark::State& state)
{
    GrainEngine engine;
    // Only prepare runs under the chosen setting; the flag goes straight back to true, so the
    // cases registered after this one start with AVX2 allowed.
    setAvx2PathAllowed (state.range (1) != 0);
    engine.prepare (48000.0);
    setAvx2PathAllowed (true);
    // A countdown of 2^30 samples means no grain of the engine's own is spawned during the run, so
    // the count stays at activeGrains.
    Probe::spawnCountdown (engine) = 1 << 30;

    const auto activeGrains = (int) state.range (0);
    for (int i = 0; i < activeGrains; ++i)
    {
        Grain grain;
        grain.active = true;
        // Start points sit a second (48000 samples) back and 731 samples apart, so no two grains
        // read the same stretch: grain 2 starts at -49462. Even grains play forward at 1.0, odd
        // ones backward at 0.75.
        grain.position = -48000.0 - 731.0 * i;
        grain.rate = i % 2 == 0 ? 1.0 : -0.75;
        grain.rateMul = 1.0;
        // 2^30 samples is more than any run here reaches, so no grain ends; invLength is kept
        // equal to the reciprocal of that length.
        grain.length = 1 << 30;
        grain.invLength = 1.0f / (float) grain.length;
        grain.gainL = 0.5f;
        grain.gainR = 0.4f;
        grain.window = 0.7f;
        Probe::setGrain (engine, i, grain);
    }

    // Every control array below holds exactly run values, one per sample of a process call.
    constexpr int run = 32;
    const GrainParams params;
    const auto constant = [] (float value)
    {
        std::array<float, run> values;
        values.fill (value);
        return values;
    };
    const auto timeScale = constant (1.0f), pitchOffset = constant (0.0f), wobble = constant (0.3f),
               dirt = constant (0.2f), toneCoef = constant (0.4f), lowCutCoef = constant (0.01f),
               analog = constant (0.3f), feedback = constant (0.5f), feedbackDrive = constant (1.0f);
    // The controls hold pointers into the arrays above, so those arrays have to outlive every
    // process call; the 0.0f in the nested group is a plain value, not a per-sample array.
    const GrainControls controls { timeScale.data(),
                                   pitchOffset.data(),
                                   feedback.data(),
                                   feedbackDrive.data(),
                                   { wobble.data(), dirt.data(), 0.0f, toneCoef.data(), lowCutCoef.data(),
                                     analog.data() } };

    const auto noise = makeNoise (7);
    std::array<float, run> outL, outR;
    size_t index = 0;

    for (auto _ : state)
    {
        const auto* in = noise.data() + index;
        // The index moves by 32 and is masked with 4095, so it stays a multiple of 32 and in + 32
        // never passes the table's end: after 4064 it wraps to 0.
        index = (index + run) & (noise.size() - 1);
        engine.process (params, controls, in, in, outL.data(), outR.data(), run);
        benchmark::DoNotOptimize (outL.data());
        benchmark::DoNotOptimize (outR.data());
    }
    // Iterations times 32 samples over the elapsed time, then inverted, so the counter reads time
    // per stereo sample rather than samples per second.
    state.counters["ns_per_sample"] = benchmark::Counter ((double) state.iterations() * run,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel ("per stereo sample, 48 kHz");
}
// Six cases: 0, 8 and 64 grains, each with the AVX2 path disallowed (0) and allowed (1).
BENCHMARK (processGrains)->ArgNames ({ "activeGrains", "avx2" })->ArgsProduct ({ { 0, 8, 64 }, { 0, 1 } });

// Busy crackle: frequent bursts with the revolution pattern, as the finish stage runs it at full vinyl.
static void dustGeneratorProcess (benchmark::State& state)
{
    DustGenerator dust;
    // The fixed seed makes the crackle, and so the timing, the same on every run.
    dust.prepare (48000.0, 987654);

    for (auto _ : state)
        benchmark::DoNotOptimize (dust.process (50.0f, 1.0f, true));
    state.SetLabel ("ns per sample, 48 kHz");
}
BENCHMARK (dustGeneratorProcess);

// Tape and vinyl both on: every step runs, dropouts, hiss and crackle included.
static void finishStageProcess (benchmark::State& state)
{
    FinishStage finish;
    setAvx2PathAllowed (state.range (0) != 0);
    finish.prepare (48000.0);
    setAvx2PathAllowed (true);
    const auto noise = makeNoise (11);
    size_t index = 0;

    for (auto _ : state)
    {
        // right is the negated left, so the two channels never carry the same signal.
        auto left = noise[(index++) & (noise.size() - 1)];
        auto right = -left;
        // Tape and vinyl amounts of 0.7 keep both sections running for every sample.
        finish.process (left, right, 0.7f, 0.7f);
        benchmark::DoNotOptimize (left);
        benchmark::DoNotOptimize (right);
    }
    state.SetLabel ("ns per stereo sample, 48 kHz, tape and vinyl on");
}
BENCHMARK (finishStageProcess)->ArgName ("avx2")->Arg (0)->Arg (1);

// The same in runs, as the signal engine hands them on; "per sample" is the time per stereo sample.
static void finishStageProcessBlock (benchmark::State& state)
{
    FinishStage finish;
    setAvx2PathAllowed (state.range (1) != 0);
    finish.prepare (48000.0);
    setAvx2PathAllowed (true);
    const auto noise = makeNoise (11);
    size_t index = 0;

    // run is 8 or 32 and the arrays hold 32, so a run above 32 would write past them.
    const auto run = (int) state.range (0);
    std::array<float, 32> left {}, right {}, tape {}, vinyl {};
    // The amount arrays are filled once and never change, so only the audio is fresh each
    // iteration.
    tape.fill (0.7f);
    vinyl.fill (0.7f);

    for (auto _ : state)
    {
        for (size_t k = 0; k < (size_t) run; ++k)
        {
            left[k] = noise[(index++) & (noise.size() - 1)];
            right[k] = -left[k];
        }
        finish.processBlock (left.data(), right.data(), run, tape.data(), vinyl.data());
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
        // Makes the stores processBlock left in the arrays count as observed, so the block work
        // cannot be optimised away.
        benchmark::ClobberMemory();
    }
    // The iteration-invariant rate multiplies run by the iteration count before dividing by time;
    // inverted it is time per stereo sample, e.g. run 8 over 1000 iterations in 40 µs gives 5 ns.
    state.counters["per sample"] = benchmark::Counter ((double) run, benchmark::Counter::kIsIterationInvariantRate
                                                                         | benchmark::Counter::kInvert);
    state.SetLabel ("48 kHz, tape and vinyl on");
}
// Four cases: runs of 8 and 32, each with AVX2 disallowed and allowed.
BENCHMARK (finishStageProcessBlock)->ArgNames ({ "run", "avx2" })->ArgsProduct ({ { 8, 32 }, { 0, 1 } });

/*
 * Times the FDN reverb and the wobble stage at 48 kHz on a repeating noise loop. Each benchmark
 * runs with the AVX2 path allowed or not, as one of its arguments says. The flag is set from that
 * argument only around the prepare calls and is set back to true before any processing, so only
 * prepare sees the argument's setting. The reverb is timed one stereo sample at a time and, as a
 * main and dry pair, in chunks. The wobble stage is timed through its per-channel call, its pair
 * call and its block call. The chunk and block benchmarks report a per-sample figure through an
 * inverted rate counter.
 */
#include "Avx2Path.h"
#include "FdnReverb.h"
#include "WobbleStage.h"
#include "XorShift32.h"

#include <benchmark/benchmark.h>

#include <array>

namespace
{
// A loop of noise keeps the tails busy and far from denormals, as programme material would.
struct NoiseLoop
{
    // The fixed seed means every run and every benchmark is fed the same 4096 samples.
    NoiseLoop()
    {
        XorShift32 random (99);
        for (auto& x : samples)
            x = random.nextBipolar() * 0.5f;
    }

    // The mask acts as a modulo only because the size is a power of two: 4096 - 1 keeps the low 12
    // bits, so call 4097 returns sample 0 again.
    float next() noexcept { return samples[(index++) & (samples.size() - 1)]; }

    std::array<float, 4096> samples;
    size_t index = 0;
};
} // namespace

static void fdnReverbProcess (benchmark::State& state)
{
    FdnReverb reverb;
    // Only prepare runs with the argument's setting; restoring true right after leaves the flag
    // allowed for whatever runs next.
    setAvx2PathAllowed (state.range (0) != 0);
    reverb.prepare (48000.0);
    setAvx2PathAllowed (true);
    reverb.setParameters (0.6f, 8.0f, false, 40.0f, 6000.0f, 0.7f, 0.4f);
    NoiseLoop noise;

    for (auto _ : state)
    {
        float l, r;
        // Two draws per sample give the channels different inputs; C++ leaves the order of the two
        // calls unspecified, which changes nothing for noise.
        reverb.process (noise.next(), noise.next(), l, r);
        benchmark::DoNotOptimize (l);
        benchmark::DoNotOptimize (r);
    }
    state.SetLabel ("ns per stereo sample, 48 kHz");
}
BENCHMARK (fdnReverbProcess)->ArgName ("avx2")->Arg (0)->Arg (1);

// The main and the dry reverb as the signal engine runs them, chunk by chunk: form 0 calls process
// sample by sample, form 1 processBlock on each chunk, form 2 lends the main reverb's sines to the
// dry one. The figure is for both reverbs together.
static void fdnReverbPair (benchmark::State& state)
{
    FdnReverb main, dry;
    setAvx2PathAllowed (state.range (0) != 0);
    main.prepare (48000.0);
    dry.prepare (48000.0);
    setAvx2PathAllowed (true);
    main.setParameters (0.6f, 8.0f, false, 40.0f, 6000.0f, 0.7f, 0.4f);
    dry.setParameters (0.72f, 4.0f, false, 18.0f, 5200.0f, 0.95f, 0.35f);
    NoiseLoop noise;
    const auto form = state.range (1);
    const auto chunk = (int) state.range (2);

    // The chunk must not exceed 256, the size of these buffers; the largest registered chunk is
    // exactly 256.
    std::array<float, 256> inL, inR, outL, outR, dryL, dryR;
    for (auto _ : state)
    {
        // Filling the input happens inside the timed loop, so its cost is part of the figure.
        for (int i = 0; i < chunk; ++i)
        {
            inL[(size_t) i] = noise.next();
            inR[(size_t) i] = noise.next();
        }

        if (form == 0)
        {
            for (size_t i = 0; i < (size_t) chunk; ++i)
            {
                main.process (inL[i], inR[i], outL[i], outR[i]);
                // The dry reverb gets the channels swapped, right input on its left.
                dry.process (inR[i], inL[i], dryL[i], dryR[i]);
            }
        }
        else
        {
            main.processBlock (inL.data(), inR.data(), outL.data(), outR.data(), chunk);
            // In form 2 the dry reverb is handed the main one, which has already processed this
            // chunk by then.
            dry.processBlock (inR.data(), inL.data(), dryL.data(), dryR.data(), chunk, form == 2 ? &main : nullptr);
        }
        benchmark::DoNotOptimize (outL);
        benchmark::DoNotOptimize (dryR);
    }
    // With kIsIterationInvariantRate the counter is chunk times iterations over elapsed time, and
    // kInvert turns that into time per sample: 32 samples in a 640 ns iteration read 20 ns.
    state.counters["per_sample"] = benchmark::Counter ((double) chunk, benchmark::Counter::kIsIterationInvariantRate
                                                                           | benchmark::Counter::kInvert);
    state.SetLabel ("per_sample: one stereo sample through both reverbs, 48 kHz");
}
// ArgsProduct gives six runs, avx2 0 and 1 by forms 0, 1 and 2, at chunk 32; the two Args add an
// odd chunk of 7 and a full buffer of 256, both with AVX2 allowed.
BENCHMARK (fdnReverbPair)
    ->ArgNames ({ "avx2", "form", "chunk" })
    ->ArgsProduct ({ { 0, 1 }, { 0, 1, 2 }, { 32 } })
    ->Args ({ 1, 2, 7 })
    ->Args ({ 1, 1, 256 });

// Both channels with every step switched on, the stage's most expensive path.
static void wobbleStageProcess (benchmark::State& state)
{
    WobbleStage left, right;
    setAvx2PathAllowed (state.range (0) != 0);
    left.prepare (48000.0, 1234, 0.0f);
    // The right stage differs from the left in its seed and its third argument.
    right.prepare (48000.0, 5678, 1.9f);
    setAvx2PathAllowed (true);
    NoiseLoop noise;

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (left.process (noise.next(), 0.6f, 0.4f, 0.5f, 0.3f, 0.01f, 0.5f));
        benchmark::DoNotOptimize (right.process (noise.next(), 0.6f, 0.4f, 0.5f, 0.3f, 0.01f, 0.5f));
    }
    state.SetLabel ("ns per stereo sample, 48 kHz, all steps on");
}
BENCHMARK (wobbleStageProcess)->ArgName ("avx2")->Arg (0)->Arg (1);

// The same through the pair call the grain engine makes.
static void wobbleStageProcessPair (benchmark::State& state)
{
    WobbleStage left, right;
    setAvx2PathAllowed (state.range (0) != 0);
    left.prepare (48000.0, 1234, 0.0f);
    right.prepare (48000.0, 5678, 1.9f);
    setAvx2PathAllowed (true);
    NoiseLoop noise;

    for (auto _ : state)
    {
        auto l = noise.next();
        auto r = noise.next();
        // l and r go in as locals and are kept alive afterwards, so the call cannot be optimised
        // away.
        WobbleStage::processPair (left, right, l, r, 0.6f, 0.4f, 0.5f, 0.3f, 0.01f, 0.5f);
        benchmark::DoNotOptimize (l);
        benchmark::DoNotOptimize (r);
    }
    state.SetLabel ("ns per stereo sample, 48 kHz, all steps on");
}
BENCHMARK (wobbleStageProcessPair)->ArgName ("avx2")->Arg (0)->Arg (1);

// The pair in runs, as the grain stage hands it on; "per sample" is the time per stereo sample.
static void wobbleStageProcessPairBlock (benchmark::State& state)
{
    WobbleStage left, right;
    // Here the AVX2 flag is the second argument, range (1), and the run length is the first.
    setAvx2PathAllowed (state.range (1) != 0);
    left.prepare (48000.0, 1234, 0.0f);
    right.prepare (48000.0, 5678, 1.9f);
    setAvx2PathAllowed (true);
    NoiseLoop noise;

    const auto run = (int) state.range (0);
    // The run must stay within these 32-sample buffers; the registered runs are 8 and 32.
    std::array<float, 32> l {}, r {}, wobble {}, dirt {}, toneCoef {}, lowCutCoef {}, analog {};
    wobble.fill (0.6f);
    dirt.fill (0.4f);
    toneCoef.fill (0.3f);
    lowCutCoef.fill (0.01f);
    analog.fill (0.5f);
    // The pointers refer to per-sample arrays filled with constants, beside one scalar; the arrays
    // outlive the loop, as the pointers need.
    const WobbleAmounts amounts { wobble.data(), dirt.data(), 0.5f, toneCoef.data(), lowCutCoef.data(), analog.data() };

    for (auto _ : state)
    {
        for (int k = 0; k < run; ++k)
        {
            l[(size_t) k] = noise.next();
            r[(size_t) k] = noise.next();
        }
        WobbleStage::processPairBlock (left, right, l.data(), r.data(), run, amounts);
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
        // ClobberMemory makes the compiler treat all memory as read, so the block's writes into l
        // and r are kept.
        benchmark::ClobberMemory();
    }
    state.counters["per sample"] = benchmark::Counter ((double) run, benchmark::Counter::kIsIterationInvariantRate
                                                                         | benchmark::Counter::kInvert);
    state.SetLabel ("48 kHz, all steps on");
}
// Four runs: runs of 8 and 32 samples, each with AVX2 off and on.
BENCHMARK (wobbleStageProcessPairBlock)->ArgNames ({ "run", "avx2" })->ArgsProduct ({ { 8, 32 }, { 0, 1 } });

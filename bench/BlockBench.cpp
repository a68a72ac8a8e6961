// Real-time factor of processBlock for every factory program, and the heap one prepared
// instance holds. Run from a Release build: build/<dir>/bench/pelto_block_bench; --avx2=off
// times the engine's plain path on a processor that has AVX2.
#include "Avx2Path.h"
#include "processor/PeltoAudioProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace
{
// Long enough that a block never repeats the same stretch of input, short enough to stay in cache.
constexpr int noiseLength = 1 << 16;

juce::AudioBuffer<float> makeNoise()
{
    juce::AudioBuffer<float> noise (2, noiseLength);
    XorShift32 random (12345);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < noiseLength; ++i)
            noise.setSample (ch, i, random.nextBipolar() * 0.5f);
    return noise;
}

void processBlocks (benchmark::State& state)
{
    const auto program = (int) state.range (0);
    const auto sampleRate = (double) state.range (1);
    const auto blockSize = (int) state.range (2);

    PeltoAudioProcessor processor;
    processor.setCurrentProgram (program);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    static const auto noise = makeNoise();
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    int readPosition = 0;

    auto runBlock = [&]
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, noise, ch, readPosition, blockSize);
        readPosition = (readPosition + blockSize) % (noiseLength - blockSize);
        processor.processBlock (buffer, midi);
    };

    // Two seconds first, so the grain pool and the reverb tails are as full as they get.
    for (int done = 0; done < (int) sampleRate * 2; done += blockSize)
        runBlock();

    for (auto _ : state)
    {
        runBlock();
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    // Seconds of audio per second of processing: the real-time factor.
    state.counters["x_realtime"] = benchmark::Counter ((double) state.iterations() * blockSize / sampleRate,
                                                       benchmark::Counter::kIsRate);
    state.SetLabel (processor.getProgramName (program).toStdString());
}

void registerBenchmarks()
{
    for (int program = 0; program < 12; ++program)
        for (const auto sampleRate : { 44100, 48000, 96000 })
            for (const auto blockSize : { 64, 512, 2048 })
                benchmark::RegisterBenchmark ("processBlock", processBlocks)
                    ->Args ({ program, sampleRate, blockSize })
                    ->ArgNames ({ "program", "rate", "block" })
                    ->Unit (benchmark::kMicrosecond)
                    ->MinTime (0.3);
}

// Heap in use (small-block arena plus mapped large blocks) after constructing and preparing.
void reportInstanceMemory()
{
    const auto before = mallinfo2();
    auto processor = std::make_unique<PeltoAudioProcessor>();
    processor->setRateAndBufferSizeDetails (48000.0, 512);
    processor->prepareToPlay (48000.0, 512);
    const auto after = mallinfo2();

    const auto heapBytes = (double) (after.uordblks - before.uordblks) + (double) (after.hblkhd - before.hblkhd);
    std::printf ("Memory of one instance prepared at 48 kHz: %.1f MiB on the heap (object itself %zu bytes)\n",
                 heapBytes / (1024.0 * 1024.0), sizeof (PeltoAudioProcessor));
}

// Takes --avx2=off out of the arguments before the benchmark library reads them.
void readPathOption (int& argc, char** argv)
{
    auto kept = 1;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--avx2=off") == 0)
            setAvx2PathAllowed (false);
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    readPathOption (argc, argv);
    reportInstanceMemory();
    registerBenchmarks();
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

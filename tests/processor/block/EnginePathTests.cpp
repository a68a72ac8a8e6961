// The engine's plain and AVX2 paths are one source compiled twice; a machine picks one when the
// processor is prepared. Whatever it picks, every program must sound the same to the bit.
#include "Avx2Path.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace
{
struct Render
{
    std::vector<float> left, right;
};

// Prepares a fresh processor on the chosen path, lets setUp configure it, then processes noise
// with a silent tail in blocks of the given size; the first block carries the MIDI messages.
Render render (bool avx2, double sampleRate, int blockSize, const std::function<void (PeltoAudioProcessor&)>& setUp,
               const juce::MidiBuffer& midi = {})
{
    setAvx2PathAllowed (avx2);
    PeltoAudioProcessor processor;
    setUp (processor);
    prepareLikeHost (processor, sampleRate, blockSize);
    setAvx2PathAllowed (true);

    const auto length = (int) (sampleRate * 0.3);
    juce::AudioBuffer<float> input (2, length);
    fillNoise (input, 3, 0.5f);
    input.clear ((int) (sampleRate * 0.2), length - (int) (sampleRate * 0.2));

    Render out;
    juce::AudioBuffer<float> block (2, blockSize);
    for (int start = 0; start < length; start += blockSize)
    {
        const auto n = std::min (blockSize, length - start);
        block.setSize (2, n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, input, ch, start, n);
        auto blockMidi = start == 0 ? midi : juce::MidiBuffer();
        processor.processBlock (block, blockMidi);
        out.left.insert (out.left.end(), block.getReadPointer (0), block.getReadPointer (0) + n);
        out.right.insert (out.right.end(), block.getReadPointer (1), block.getReadPointer (1) + n);
    }
    return out;
}

void expectSamePaths (double sampleRate, int blockSize, const std::function<void (PeltoAudioProcessor&)>& setUp,
                      const juce::MidiBuffer& midi = {})
{
    const auto plain = render (false, sampleRate, blockSize, setUp, midi);
    const auto avx2 = render (true, sampleRate, blockSize, setUp, midi);
    // memcmp, so that equal NaNs and signed zeros count as what they are.
    EXPECT_EQ (std::memcmp (plain.left.data(), avx2.left.data(), plain.left.size() * sizeof (float)), 0);
    EXPECT_EQ (std::memcmp (plain.right.data(), avx2.right.data(), plain.right.size() * sizeof (float)), 0);
}

bool hasAvx2()
{
    setAvx2PathAllowed (true);
    return avx2PathEnabled();
}
} // namespace

// Each program at one rate and block size, the twelve together covering every pairing of
// 44.1, 48 and 96 kHz with blocks of 64, 512 and 2048.
TEST (EnginePaths, EveryProgramSoundsTheSameOnBothPaths)
{
    if (! hasAvx2())
        GTEST_SKIP() << "this processor has no AVX2: only the plain path runs here";

    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    const int blockSizes[] = { 64, 512, 2048 };
    for (int program = 0; program < 12; ++program)
    {
        const auto rate = rates[program % 3];
        const auto blockSize = blockSizes[(program / 3) % 3];
        SCOPED_TRACE ("program " + std::to_string (program) + " at " + std::to_string ((int) rate) + " Hz, blocks of "
                      + std::to_string (blockSize));
        expectSamePaths (rate, blockSize, [program] (PeltoAudioProcessor& p) { p.setCurrentProgram (program); });
    }
}

// Settings that the programs hold still move here: LFOs on the amounts whose maths the engine
// reuses while they hold, on the reverb size and the mix, and a controller learned and moved.
TEST (EnginePaths, ModulatedSettingsSoundTheSameOnBothPaths)
{
    if (! hasAvx2())
        GTEST_SKIP() << "this processor has no AVX2: only the plain path runs here";

    const auto lfos = [] (PeltoAudioProcessor& p)
    {
        p.setCurrentProgram (3);
        for (const auto* id : { "analog", "dirt", "crush", "wobble", "finishAmt", "rvSize", "mix" })
            p.setLfo (p.getParameterIndexForId (id), 3.0f, 0.8f, LfoShape::sine, 0.0f);
        p.setLfo (p.getParameterIndexForId ("rvMod"), 2.0f, 1.0f, LfoShape::square, 0.0f);
    };
    expectSamePaths (48000.0, 128, lfos);

    const auto vinyl = [] (PeltoAudioProcessor& p)
    {
        p.setCurrentProgram (4);
        setParameter (p, "finish", 3.0f);
        p.setLfo (p.getParameterIndexForId ("finishAmt"), 1.5f, 1.0f, LfoShape::triangle, 0.0f);
        p.setLfo (p.getParameterIndexForId ("drift"), 0.5f, 1.0f, LfoShape::random, 0.0f);
    };
    expectSamePaths (44100.0, 333, vinyl);

    const auto learned = [] (PeltoAudioProcessor& p)
    {
        p.setCurrentProgram (7);
        p.midiLearnTarget.store (p.getParameterIndexForId ("dirt"));
    };
    expectSamePaths (96000.0, 1024, learned,
                     controllerMessages ({ juce::MidiMessage::controllerEvent (1, 20, 0),
                                           juce::MidiMessage::controllerEvent (1, 20, 127) }));
}

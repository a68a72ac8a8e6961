#include "ProcessorHarness.h"
#include "support/EngineTestAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
using Probe = EngineTestAccess;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

bool buffersEqual (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channel)
{
    for (int i = 0; i < a.getNumSamples(); ++i)
        if (a.getSample (channel, i) != b.getSample (channel, i))
            return false;
    return true;
}
} // namespace

TEST (BlockProcessing, MonoBufferIsLeftAloneWithLearnAndLfosOnHold)
{
    PeltoAudioProcessor processor;
    prepareLikeHost (processor, rate, blockSize);
    const auto mixIndex = processor.getParameterIndexForId ("mix");
    processor.setLfo (mixIndex, 5.0f, 1.0f, LfoShape::sine, 0.25f);
    processor.midiLearnTarget.store (mixIndex);
    const auto mixBefore = parameterFor (processor, "mix").getValue();

    juce::AudioBuffer<float> buffer (1, blockSize);
    fillNoise (buffer, 3, 0.5f);
    juce::AudioBuffer<float> original (buffer);
    auto midi = controllerMessages ({ juce::MidiMessage::controllerEvent (1, 7, 100) });
    processor.processBlock (buffer, midi);

    EXPECT_TRUE (buffersEqual (buffer, original, 0));
    EXPECT_EQ (processor.midiLearnTarget.load(), mixIndex);
    EXPECT_EQ (processor.midiCcMap[7].load(), -1);
    EXPECT_EQ (parameterFor (processor, "mix").getValue(), mixBefore);
    EXPECT_EQ (processor.lfoSlots[(size_t) mixIndex].pendingPhase.load(), 0.25f);
    EXPECT_EQ (processor.lfoSlots[(size_t) mixIndex].phase, 0.0);
    EXPECT_EQ (processor.lfoSlots[(size_t) mixIndex].displayValue.load(), -1.0f);
}

TEST (BlockProcessing, ChannelsBeyondTheFirstTwoAreUntouched)
{
    PeltoAudioProcessor processor;
    prepareLikeHost (processor, rate, blockSize);

    juce::AudioBuffer<float> buffer (3, blockSize);
    fillNoise (buffer, 5, 0.5f);
    juce::AudioBuffer<float> original (buffer);
    processBlock (processor, buffer);

    EXPECT_FALSE (buffersEqual (buffer, original, 0));
    EXPECT_FALSE (buffersEqual (buffer, original, 1));
    EXPECT_TRUE (buffersEqual (buffer, original, 2));
}

// With mix 0, no dry reverb and no finish colour, the output is the input through the finish
// stage's own low-pass and the output gain, from the very first sample (no glide from silence).
TEST (BlockProcessing, WidthZeroMakesTheWetSignalMono)
{
    for (const auto width : { 0.0f, 1.0f })
    {
        PeltoAudioProcessor processor;
        processor.setCurrentProgram (3);
        setParameter (processor, "mix", 1.0f);
        setParameter (processor, "smoothVerb", 0.0f);
        setParameter (processor, "finish", 0.0f);
        setParameter (processor, "width", width);
        setParameter (processor, "dust", 0.0f); // dust enters after the width stage, unequal per side
        prepareLikeHost (processor, rate, blockSize);

        bool identical = true;
        XorShift32 random (17);
        for (int block = 0; block < 40; ++block)
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            for (int i = 0; i < blockSize; ++i)
            {
                const auto x = random.nextBipolar() * 0.5f;
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
            }
            processBlock (processor, buffer);
            identical = identical
                     && std::equal (buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize,
                                    buffer.getReadPointer (1));
        }
        // Grains pan and wobble differently per side, so a stereo wet signal must come out at width 1.
        EXPECT_EQ (identical, width == 0.0f) << width;
    }
}

// The engine keeps the last tempo above 20 BPM; here only what the play head hands it.
TEST (BlockProcessing, PlayHeadTempoReachesTheEngine)
{
    PeltoAudioProcessor processor;
    prepareLikeHost (processor, rate, blockSize);
    const auto& engine = processor.getEngine();
    processEmptyBlock (processor);
    EXPECT_EQ (Probe::hostTempo (engine), 120.0f) << "no play head";

    FakePlayHead playHead;
    processor.setPlayHead (&playHead);

    playHead.bpm = 93.5;
    processEmptyBlock (processor);
    EXPECT_EQ (Probe::hostTempo (engine), 93.5f);

    playHead.bpm = 15.0;
    processEmptyBlock (processor);
    EXPECT_EQ (Probe::hostTempo (engine), 93.5f);

    playHead.bpm = {};
    processEmptyBlock (processor);
    EXPECT_EQ (Probe::hostTempo (engine), 93.5f) << "position without tempo";

    playHead.hasPosition = false;
    processEmptyBlock (processor);
    EXPECT_EQ (Probe::hostTempo (engine), 93.5f) << "no position";

    playHead.hasPosition = true;
    playHead.bpm = 20.5;
    processEmptyBlock (processor);
    EXPECT_EQ (Probe::hostTempo (engine), 20.5f);
    processor.setPlayHead (nullptr);
}

// prepareToPlay must leave nothing of an earlier stream that the output could carry: a processor
// that has already run (loud input holding the duck down, tails ringing, dropouts and crackle
// under way) and is prepared again sounds like a fresh one, sample for sample. The grains and
// the drift, whose random sources run on across prepares by design, are kept out of the output.
TEST (BlockProcessing, PreparedAgainSoundsLikeAFreshProcessor)
{
    const auto configure = [] (PeltoAudioProcessor& p)
    {
        setParameter (p, "routing", 2.0f);
        setParameter (p, "grainLevel", 0.0f);
        setParameter (p, "analog", 0.0f);
        setParameter (p, "dust", 0.0f);
        setParameter (p, "duck", 1.0f);
        setParameter (p, "finish", 3.0f);
        setParameter (p, "finishAmt", 0.7f);
        setParameter (p, "smoothVerb", 0.5f);
        setParameter (p, "mix", 0.6f);
    };

    PeltoAudioProcessor fresh, reused;
    configure (fresh);
    configure (reused);

    juce::AudioBuffer<float> buffer (2, blockSize);
    prepareLikeHost (reused, 96000.0, blockSize);
    for (int block = 0; block < 300; ++block)
    {
        fillNoise (buffer, (std::uint32_t) block + 100, 1.0f);
        processBlock (reused, buffer);
    }

    prepareLikeHost (reused, rate, blockSize);
    prepareLikeHost (fresh, rate, blockSize);

    juce::AudioBuffer<float> other (2, blockSize);
    for (int block = 0; block < 200; ++block)
    {
        fillNoise (buffer, (std::uint32_t) block + 7, block < 100 ? 0.5f : 0.0f);
        other.makeCopyOf (buffer);
        processBlock (fresh, buffer);
        processBlock (reused, other);
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_TRUE (buffersEqual (buffer, other, ch)) << "block " << block << ", channel " << ch;
    }
}

// One bad input sample must not poison what follows. A sample that is not finite is heard as
// silence and one beyond +60 dBFS as +60 dBFS: in every program, everything after them matches
// that rendering bit for bit, at mix 0 as at any other.
TEST (BlockProcessing, BadInputSamplesAreCleanedOnTheWayIn)
{
    struct BadSample
    {
        int channel;
        int index;
        float value;
        float heardAs;
    };
    const auto infinity = std::numeric_limits<float>::infinity();
    const BadSample badSamples[] = {
        { 0, 100, std::numeric_limits<float>::quiet_NaN(), 0.0f },
        { 1, 130, infinity, 0.0f },
        { 0, 160, -infinity, 0.0f },
        { 1, 190, 1.0e30f, 1000.0f },
        { 0, 220, -std::numeric_limits<float>::max(), -1000.0f },
        { 1, 250, 1000.0001f, 1000.0f },
        { 0, 280, -1000.0f, -1000.0f },
    };

    constexpr int numBlocks = 8;

    auto render = [&] (int program, float mix, bool cleanedByHand)
    {
        PeltoAudioProcessor processor;
        processor.setCurrentProgram (program);
        if (mix >= 0.0f)
            setParameter (processor, "mix", mix);
        prepareLikeHost (processor, rate, blockSize);

        std::vector<float> output;
        for (int block = 0; block < numBlocks; ++block)
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            fillNoise (buffer, (std::uint32_t) (block + 1), 0.5f);
            if (block == 0)
                for (const auto& bad : badSamples)
                    buffer.setSample (bad.channel, bad.index, cleanedByHand ? bad.heardAs : bad.value);

            processBlock (processor, buffer);
            for (int channel = 0; channel < 2; ++channel)
                output.insert (output.end(), buffer.getReadPointer (channel),
                               buffer.getReadPointer (channel) + blockSize);
        }
        return output;
    };

    for (int program = 0; program < 12; ++program)
    {
        for (const auto mix : { -1.0f, 0.0f })
        {
            const auto expected = render (program, mix, true);
            const auto actual = render (program, mix, false);
            EXPECT_EQ (std::memcmp (actual.data(), expected.data(), actual.size() * sizeof (float)), 0)
                << "program " << program << (mix == 0.0f ? " at mix 0" : "");
        }
    }
}

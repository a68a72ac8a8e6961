/*
 * Tests whole-block behaviour of PeltoAudioProcessor through a harness, plus one free tempo-sync
 * function. Almost every test builds a fresh processor, sets parameters, calls prepareLikeHost,
 * then feeds buffers through processBlock or processEmptyBlock. Afterwards it reads the
 * processor's public state (smoothers, duck gain, host tempo, dust and reverb state) or compares
 * the output with a reference rendering. Parameters set before prepare are taken in by the first
 * block after it, and that block snaps every smoother to its target instead of gliding from
 * silence. Several tests depend on that order.
 */
#include "ProcessorHarness.h"
#include "TempoSync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
// Shared by every processor test here; the tempo-sync test passes its own 48000 directly.
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// Settings that leave the output to the dry path alone: no wet, no dry reverb, no finish colour.
void makeDryOnly (PeltoAudioProcessor& processor)
{
    // Mix 0 removes the wet path, but as a later test shows, the finish stage's own low-pass still
    // runs at finish 0.
    setParameter (processor, "mix", 0.0f);
    setParameter (processor, "smoothVerb", 0.0f);
    setParameter (processor, "finish", 0.0f);
}

// Exact float comparison of one channel, sample by sample; b must have at least as many samples
// and that channel. Buffers with zero samples compare equal.
bool buffersEqual (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channel)
{
    for (int i = 0; i < a.getNumSamples(); ++i)
        if (a.getSample (channel, i) != b.getSample (channel, i))
            return false;
    return true;
}
} // namespace

// A one-channel buffer must leave the processor untouched: the audio passes unchanged and the CC 7
// message is not learned. The LFO's pending phase is not taken in, and its display value stays at
// -1.
TEST (BlockProcessing, MonoBufferIsLeftAloneWithLearnAndLfosOnHold)
{
    PeltoAudioProcessor processor;
    prepareLikeHost (processor, rate, blockSize);
    const auto mixIndex = processor.getParameterIndexForId ("mix");
    // The last argument shows up below as the slot's pendingPhase, so seeing 0.25 there afterwards
    // proves the block never consumed it.
    processor.setLfo (mixIndex, 5.0f, 1.0f, LfoShape::sine, 0.25f);
    // Learn is armed on mix, so the controller message below is the one a processed block could
    // act on; the expectations show it stays armed and CC 7 stays unmapped at -1.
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

    // Three channels of noise: the default settings change the first two, and the third must come
    // back bit for bit.
    juce::AudioBuffer<float> buffer (3, blockSize);
    fillNoise (buffer, 5, 0.5f);
    juce::AudioBuffer<float> original (buffer);
    processBlock (processor, buffer);

    EXPECT_FALSE (buffersEqual (buffer, original, 0));
    EXPECT_FALSE (buffersEqual (buffer, original, 1));
    EXPECT_TRUE (buffersEqual (buffer, original, 2));
}

// Smoothers are compared with exact equality, so the first block must copy the target into current
// rather than step towards it.
TEST (BlockProcessing, EmptyFirstBlockSetsAndSnapsEverySmoother)
{
    PeltoAudioProcessor processor;
    prepareLikeHost (processor, rate, blockSize);
    setParameter (processor, "mix", 0.7f);
    setParameter (processor, "width", 1.5f);
    setParameter (processor, "feedback", 0.5f);
    processEmptyBlock (processor);

    EXPECT_FALSE (processor.firstBlock);
    EXPECT_NEAR (processor.mixSmoother.target, 0.7f, 1e-6f);
    // The feedback parameter is scaled by 1.02 into its target: 0.5 gives 0.51.
    EXPECT_NEAR (processor.feedbackSmoother.target, 0.5f * 1.02f, 1e-6f);
    for (auto* smoother : { &processor.feedbackSmoother, &processor.grainLevelSmoother, &processor.verbLevelSmoother,
                            &processor.mixSmoother, &processor.outputGainSmoother, &processor.widthSmoother,
                            &processor.duckSmoother, &processor.wobbleSmoother, &processor.dirtSmoother,
                            &processor.dustSmoother, &processor.analogSmoother, &processor.tapeAmountSmoother,
                            &processor.vinylAmountSmoother, &processor.smoothVerbSmoother,
                            &processor.toneCoefSmoother, &processor.lowCutCoefSmoother })
        EXPECT_EQ (smoother->current, smoother->target);

    // Later blocks glide: a new target is not reached at once.
    setParameter (processor, "mix", 0.2f);
    // An empty block runs no samples. Current staying at 0.7 while the target moves to 0.2
    // therefore shows that only the first block after prepare snaps.
    processEmptyBlock (processor);
    EXPECT_NEAR (processor.mixSmoother.target, 0.2f, 1e-6f);
    EXPECT_NEAR (processor.mixSmoother.current, 0.7f, 1e-6f);

    // A new prepare snaps again.
    prepareLikeHost (processor, rate, blockSize);
    processEmptyBlock (processor);
    EXPECT_EQ (processor.mixSmoother.current, processor.mixSmoother.target);
}

TEST (BlockProcessing, OutputGainTargets)
{
    struct Case { float decibels; float gain; float tolerance; };
    // Decibels to linear gain: 10^(-24/20) is about 0.0631 and 10^(12/20) about 3.98107. 0 dB must
    // give exactly 1, hence its zero tolerance.
    const Case cases[] = { { -24.0f, 0.0631f, 1e-4f }, { 0.0f, 1.0f, 0.0f }, { 12.0f, 3.98107f, 1e-4f } };

    for (const auto c : cases)
    {
        PeltoAudioProcessor processor;
        prepareLikeHost (processor, rate, blockSize);
        setParameter (processor, "output", c.decibels);
        processEmptyBlock (processor);
        EXPECT_NEAR (processor.outputGainSmoother.target, c.gain, c.tolerance) << c.decibels;
    }
}

TEST (BlockProcessing, FinishChoiceSelectsTapeAndVinylAmounts)
{
    struct Case { int finish; bool tape; bool vinyl; };
    // The finish choice acts like two bits: 1 selects tape, 2 vinyl, 3 both. Each selected amount
    // gets the effective finishAmt and the other gets 0.
    const Case cases[] = { { 0, false, false }, { 1, true, false }, { 2, false, true }, { 3, true, true } };

    for (const auto c : cases)
    {
        PeltoAudioProcessor processor;
        prepareLikeHost (processor, rate, blockSize);
        setParameter (processor, "finish", (float) c.finish);
        setParameter (processor, "finishAmt", 0.6f);
        processEmptyBlock (processor);
        const auto amount = effectiveValue (processor, "finishAmt");
        EXPECT_EQ (processor.tapeAmountSmoother.target, c.tape ? amount : 0.0f) << c.finish;
        EXPECT_EQ (processor.vinylAmountSmoother.target, c.vinyl ? amount : 0.0f) << c.finish;
    }
}

// With mix 0, no dry reverb and no finish colour, the output is the input through the finish
// stage's own low-pass and the output gain, from the very first sample (no glide from silence).
TEST (BlockProcessing, MixZeroPassesTheDryInputFromTheFirstSample)
{
    PeltoAudioProcessor processor;
    // Set before prepare so the first block snaps to these settings and the output gain is -24 dB
    // from sample 0.
    makeDryOnly (processor);
    setParameter (processor, "output", -24.0f);
    prepareLikeHost (processor, rate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    fillNoise (buffer, 11, 0.8f);
    juce::AudioBuffer<float> input (buffer);
    processBlock (processor, buffer);

    const auto gain = processor.outputGainSmoother.target;
    EXPECT_NEAR (gain, 0.0631f, 1e-4f);

    // Flushing denormals lets the reference's filter arithmetic be compared exactly against the
    // processor's output.
    const juce::ScopedNoDenormals noDenormals;
    FinishStage reference;
    reference.prepare (rate);
    for (int i = 0; i < blockSize; ++i)
    {
        auto l = input.getSample (0, i);
        auto r = input.getSample (1, i);
        // The filter changes l and r in place, with both colour amounts at zero as in makeDryOnly;
        // the result times the output gain must equal the processor's sample exactly.
        reference.process (l, r, 0.0f, 0.0f);
        ASSERT_EQ (buffer.getSample (0, i), l * gain) << i;
        ASSERT_EQ (buffer.getSample (1, i), r * gain) << i;
    }
}

TEST (BlockProcessing, WidthZeroMakesTheWetSignalMono)
{
    for (const auto width : { 0.0f, 1.0f })
    {
        PeltoAudioProcessor processor;
        // Program 3 has an audible wet signal; mix 1 and zero dry reverb and finish leave only
        // that signal at the output.
        processor.setCurrentProgram (3);
        setParameter (processor, "mix", 1.0f);
        setParameter (processor, "smoothVerb", 0.0f);
        setParameter (processor, "finish", 0.0f);
        setParameter (processor, "width", width);
        setParameter (processor, "dust", 0.0f); // dust enters after the width stage, unequal per side
        prepareLikeHost (processor, rate, blockSize);

        // Folded with && over all 40 blocks, so a single differing sample anywhere makes the run
        // count as stereo.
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

TEST (BlockProcessing, MainReverbFreezesFromDecay59Point5)
{
    struct Case { float decay; bool frozen; };
    // The boundary is inclusive: 59.5 freezes and 59.4 does not. 8.0 is an ordinary decay far
    // below it.
    const Case cases[] = { { 59.4f, false }, { 59.5f, true }, { 60.0f, true }, { 8.0f, false } };

    for (const auto c : cases)
    {
        PeltoAudioProcessor processor;
        prepareLikeHost (processor, rate, blockSize);
        // Straight into the raw value, so the knob's normalisation cannot move the threshold case.
        processor.rawParameterValues[(size_t) processor.getParameterIndexForId ("decay")]->store (c.decay);
        processEmptyBlock (processor);
        ASSERT_EQ (effectiveValue (processor, "decay"), c.decay);
        // When frozen, every one of the main reverb's target gains must be exactly 0.99996; when
        // not, none may be.
        for (auto gain : processor.mainReverb.targetGain)
            EXPECT_EQ (gain == 0.99996f, c.frozen) << c.decay;
    }
}

TEST (BlockProcessing, DuckPullsTheWetGainDownAboveItsThreshold)
{
    struct Case { float duck; float level; bool ducked; };
    // The wet signal is fully ducked once the input envelope reaches 0.004 + 1/35.
    const Case cases[] = { { 1.0f, 0.034f, true }, { 1.0f, 0.003f, false }, { 0.0f, 1.0f, false } };

    for (const auto c : cases)
    {
        PeltoAudioProcessor processor;
        setParameter (processor, "duck", c.duck);
        prepareLikeHost (processor, rate, blockSize);

        juce::AudioBuffer<float> buffer (2, blockSize);
        // 200 blocks of 512 samples, about 2.1 seconds of constant input, let the envelope and the
        // duck gain settle before they are read.
        for (int block = 0; block < 200; ++block)
        {
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), c.level, blockSize);
            processBlock (processor, buffer);
        }

        if (c.ducked)
            EXPECT_LT (processor.duckGain, 0.001f) << c.level;
        else
            EXPECT_NEAR (processor.duckGain, 1.0f, 1e-5f) << c.level;
    }
}

TEST (BlockProcessing, HostTempoAbove20BpmIsKept)
{
    PeltoAudioProcessor processor;
    prepareLikeHost (processor, rate, blockSize);
    processEmptyBlock (processor);
    // Without a play head the default of 120 BPM stands.
    EXPECT_EQ (processor.hostTempo, 120.0f) << "no play head";

    FakePlayHead playHead;
    processor.setPlayHead (&playHead);

    playHead.bpm = 93.5;
    processEmptyBlock (processor);
    EXPECT_EQ (processor.hostTempo, 93.5f);

    // Tempos of 20 and below, zero and negative ones are ignored and the last accepted tempo is
    // kept; 20 itself is rejected, while 20.5 later is taken.
    for (const auto ignored : { 15.0, 20.0, 0.0, -120.0 })
    {
        playHead.bpm = ignored;
        processEmptyBlock (processor);
        EXPECT_EQ (processor.hostTempo, 93.5f) << ignored;
    }

    playHead.bpm = {};
    processEmptyBlock (processor);
    EXPECT_EQ (processor.hostTempo, 93.5f) << "position without tempo";

    playHead.hasPosition = false;
    processEmptyBlock (processor);
    EXPECT_EQ (processor.hostTempo, 93.5f) << "no position";

    playHead.hasPosition = true;
    playHead.bpm = 20.5;
    processEmptyBlock (processor);
    EXPECT_EQ (processor.hostTempo, 20.5f);
    // The fake play head lives on this stack frame, so the processor must drop its pointer before
    // the test returns.
    processor.setPlayHead (nullptr);
}

TEST (TempoSync, SyncedGrainTimes)
{
    struct Case { float timeDiv; float tempo; float seconds; };
    // The result is in samples: seconds times the sample rate. 1/4 at 120 BPM is 0.5 s, or 24000
    // samples. 8 bars at 20 BPM is 32 beats of 3 s, so 96 s, capped to 55. Out-of-range divisions
    // clamp to the ends of the list: 1/32 at 120 BPM is 0.5 / 8 = 0.0625 s.
    const Case cases[] = {
        { 6.0f, 120.0f, 0.5f },   // "1/4" at 120 BPM
        { 14.0f, 120.0f, 16.0f }, // "8 bars"
        { 14.0f, 20.0f, 55.0f },  // 96 s, capped
        { 14.0f, 10.0f, 55.0f },  // tempo below 20 counts as 20
        { 11.0f, 20.0f, 12.0f },  // "1 bar" at 20 BPM
        { 2.0f, 60.0f, 1.0f / 6.0f },
        { -3.0f, 120.0f, 0.0625f }, // below the list: "1/32"
        { 30.0f, 240.0f, 8.0f },    // above it: "8 bars"
    };

    for (const auto c : cases)
        EXPECT_NEAR (syncedGrainTime (c.timeDiv, c.tempo, 48000.0f), c.seconds * 48000.0f, 0.01f)
            << c.timeDiv << " at " << c.tempo;

    // This simple case must come out exact, with no rounding error at all.
    EXPECT_EQ (syncedGrainTime (6.0f, 120.0f, 48000.0f), 24000.0f);
}

TEST (BlockProcessing, DustOffHoldsTheDustStateUntilItReturns)
{
    PeltoAudioProcessor processor;
    setParameter (processor, "dust", 0.5f);
    prepareLikeHost (processor, rate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    auto run = [&] (int blocks)
    {
        for (int block = 0; block < blocks; ++block)
        {
            buffer.clear();
            processBlock (processor, buffer);
        }
    };

    // The input is silent, so a non-zero dust filter state shows dust generating on its own.
    run (20);
    ASSERT_NE (processor.dustFilterL, 0.0f);

    // Once the smoothed amount has fallen to 0.001, nothing of the dust moves any more.
    setParameter (processor, "dust", 0.0f);
    // 50 blocks, about 0.53 s, give the smoothed amount time to fall to 0.001. After that, 100
    // more blocks must leave every random source and filter state exactly as it was.
    run (50);
    const auto hiss = processor.hissRandom.state;
    const auto crackle = processor.grainDust.random.state;
    const auto filterL = processor.dustFilterL;
    const auto filterR = processor.dustFilterR;
    const auto hissState = processor.hissState;
    run (100);
    EXPECT_EQ (processor.hissRandom.state, hiss);
    EXPECT_EQ (processor.grainDust.random.state, crackle);
    EXPECT_EQ (processor.dustFilterL, filterL);
    EXPECT_EQ (processor.dustFilterR, filterR);
    EXPECT_EQ (processor.hissState, hissState);

    setParameter (processor, "dust", 0.5f);
    // One block at a non-zero amount is enough to move both the hiss random source and the filter
    // again.
    run (1);
    EXPECT_NE (processor.hissRandom.state, hiss);
    EXPECT_NE (processor.dustFilterL, filterL);
}

// One bad input sample must not poison what follows. A sample that is not finite is heard as
// silence and one beyond +60 dBFS as +60 dBFS: in every program, everything after them matches
// that rendering bit for bit, at mix 0 as at any other.
TEST (BlockProcessing, BadInputSamplesAreCleanedOnTheWayIn)
{
    // Each bad value is injected in block 0, and heardAs is what it must sound like. Non-finite
    // values become 0; magnitudes beyond 1000 become ±1000; exactly -1000 is kept.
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

    // A negative mix keeps the program's own mix. cleanedByHand writes the heardAs values, giving
    // the expected rendering to compare against.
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
            // Seeding the noise with block + 1 gives both renderings identical input apart from
            // the bad samples.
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
            // memcmp compares bits rather than values, so even a sign difference on zero counts as
            // a mismatch.
            EXPECT_EQ (std::memcmp (actual.data(), expected.data(), actual.size() * sizeof (float)), 0)
                << "program " << program << (mix == 0.0f ? " at mix 0" : "");
        }
    }
}

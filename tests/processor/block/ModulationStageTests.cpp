/*
 * Tests the modulation stage that runs at the start of each block: MIDI controller learn and
 * mapping, and the per-parameter LFO slots that move a parameter's effective value while its own
 * normalised value stays put. A fixture prepares a fresh processor at 48 kHz with 512-sample
 * blocks for each test. Most tests store a learn target or call setLfo, run one block (often
 * empty), then read the controller map, a slot's phase, random state and displayValue, or the
 * effective value. Order matters: a restart leaves a pending phase that only the next processed
 * block applies and clears.
 */
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace
{
constexpr double rate = 48000.0;

struct Modulation : ::testing::Test
{
    void SetUp() override { prepareLikeHost (processor, rate, 512); }

    int indexOf (const char* id) { return processor.getParameterIndexForId (id); }

    // Wraps the messages in a MIDI buffer and runs it through an empty block, so the block does
    // only the MIDI handling and the modulation update.
    void send (std::initializer_list<juce::MidiMessage> messages)
    {
        auto midi = controllerMessages (messages);
        processEmptyBlock (processor, midi);
    }

    // Reads the parameter's own 0..1 value, which LFOs leave alone; effectiveValue reads the
    // modulated result in the parameter's real range.
    float normalised (const char* id) { return parameterFor (processor, id).getValue(); }

    PeltoAudioProcessor processor;
};

juce::MidiMessage cc (int channel, int controller, int value)
{
    return juce::MidiMessage::controllerEvent (channel, controller, value);
}
} // namespace

// The learn completes on channel 16, and the mapping then answers channels 3 and 1 as well, since
// channels are ignored. Values map as value / 127, so 64 gives 0.503937.
TEST_F (Modulation, LearnedControllerOnAnyChannelSetsItsParameter)
{
    processor.midiLearnTarget.store (indexOf ("mix"));
    send ({ cc (16, 7, 0) });
    EXPECT_EQ (processor.midiCcMap[7].load(), indexOf ("mix"));
    EXPECT_EQ (processor.midiLearnTarget.load(), -1);
    // The message that completes the learn also sets the value, so CC 0 takes mix straight to 0.
    EXPECT_EQ (normalised ("mix"), 0.0f);

    struct Case
    {
        int value;
        float normalised;
    };
    for (const auto c : { Case { 64, 0.503937f }, Case { 127, 1.0f }, Case { 0, 0.0f } })
    {
        send ({ cc (3, 7, c.value) });
        EXPECT_NEAR (normalised ("mix"), c.normalised, 1e-6f) << c.value;
    }

    // In buffer order: the last message of the block stands.
    send ({ cc (1, 7, 10), cc (1, 7, 127), cc (1, 7, 50) });
    // Three messages in one block, 10, 127 and then 50, leave 50 / 127 ≈ 0.3937 as both the
    // normalised and the effective value.
    EXPECT_NEAR (normalised ("mix"), 50.0f / 127.0f, 1e-6f);
    EXPECT_NEAR (effectiveValue (processor, "mix"), 50.0f / 127.0f, 1e-6f);
}

TEST_F (Modulation, ChannelModeControllersAreIgnoredEvenWhileLearning)
{
    const auto decay = indexOf ("decay");
    processor.midiCcMap[121].store (decay);
    processor.midiLearnTarget.store (decay);
    const auto before = normalised ("decay");

    // Controllers 120 to 127 on channels 1 and 16 neither complete the pending learn nor drive
    // decay through the mapping already stored on 121.
    for (int controller = 120; controller < 128; ++controller)
        for (const auto channel : { 1, 16 })
            send ({ cc (channel, controller, 127) });

    EXPECT_EQ (processor.midiLearnTarget.load(), decay);
    EXPECT_EQ (normalised ("decay"), before);
    for (int controller = 0; controller < 120; ++controller)
        EXPECT_EQ (processor.midiCcMap[(size_t) controller].load(), -1);
}

// A note, a pitch wheel, a program change and a sysex message all leave the learn pending and
// create no mapping.
TEST_F (Modulation, OtherMessagesDoNotCompleteALearn)
{
    processor.midiLearnTarget.store (indexOf ("mix"));
    auto midi = controllerMessages (
        { juce::MidiMessage::noteOn (1, 60, 1.0f), juce::MidiMessage::pitchWheel (1, 100),
          juce::MidiMessage::programChange (1, 3),
          juce::MidiMessage::createSysExMessage ("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9) });
    processEmptyBlock (processor, midi);
    EXPECT_EQ (processor.midiLearnTarget.load(), indexOf ("mix"));
    for (auto& entry : processor.midiCcMap)
        EXPECT_EQ (entry.load(), -1);
}

TEST_F (Modulation, LearnMovesTheControllerAndLeavesOnlyItOnTheParameter)
{
    const auto decay = indexOf ("decay");
    const auto mix = indexOf ("mix");
    processor.midiCcMap[3].store (decay);
    processor.midiCcMap[9].store (decay);
    processor.midiCcMap[20].store (mix);
    const auto mixBefore = normalised ("mix");

    // Learning decay on controller 20 clears decay from 3 and 9 and takes 20 away from mix without
    // moving mix.
    processor.midiLearnTarget.store (decay);
    send ({ cc (1, 20, 127), cc (1, 21, 0) });

    EXPECT_EQ (processor.midiCcMap[20].load(), decay);
    EXPECT_EQ (processor.midiCcMap[3].load(), -1);
    EXPECT_EQ (processor.midiCcMap[9].load(), -1);
    EXPECT_EQ (processor.midiCcMap[21].load(), -1) << "only the first message completes the learn";
    EXPECT_EQ (processor.midiLearnTarget.load(), -1);
    // The learning message carried 127, so decay lands at 1.
    EXPECT_EQ (normalised ("decay"), 1.0f);
    EXPECT_EQ (normalised ("mix"), mixBefore);
}

// While sync is on, a controller learned to time writes timeDiv instead; once sync is off the same
// controller writes time again and timeDiv keeps its last value.
TEST_F (Modulation, ControllerLearnedToTimeDrivesTimeDivWhileSynced)
{
    processor.midiLearnTarget.store (indexOf ("time"));
    setParameter (processor, "sync", 1.0f);
    processEmptyBlock (processor); // the redirect reads the previous block's sync
    const auto timeBefore = normalised ("time");

    send ({ cc (1, 1, 127) });
    EXPECT_EQ (processor.midiCcMap[1].load(), indexOf ("time"));
    EXPECT_EQ (normalised ("timeDiv"), 1.0f);
    EXPECT_EQ (normalised ("time"), timeBefore);

    setParameter (processor, "sync", 0.0f);
    // This empty block lets the redirect see sync off before CC 0 arrives.
    processEmptyBlock (processor);
    send ({ cc (1, 1, 0) });
    EXPECT_EQ (normalised ("time"), 0.0f);
    EXPECT_EQ (normalised ("timeDiv"), 1.0f);
}

// Without a started LFO the effective value equals the raw parameter exactly, and the slot's
// displayValue stays -1.
TEST_F (Modulation, InactiveSlotsPublishTheRawValue)
{
    setParameter (processor, "decay", 12.0f);
    processEmptyBlock (processor);
    EXPECT_EQ (effectiveValue (processor, "time"), processor.parameters.getRawParameterValue ("time")->load());
    EXPECT_NEAR (effectiveValue (processor, "time"), 900.0f, 1e-3f);
    EXPECT_EQ (effectiveValue (processor, "decay"), processor.parameters.getRawParameterValue ("decay")->load());
    EXPECT_EQ (processor.lfoSlots[(size_t) indexOf ("time")].displayValue.load(), -1.0f);
}

// A block of no samples leaves the phase where the restart put it, so each shape can be read
// at an exact phase. The parameter sits mid-range and depth is 1: display = (w + 1) / 2.
TEST_F (Modulation, WaveformsAtKnownPhases)
{
    struct Case
    {
        // An int rather than LfoShape, so that codes outside the known shapes can be stored.
        int shape;
        float phase;
        float w;
    };
    const Case cases[] = {
        { LfoShape::sine, 0.0f, 0.0f },
        { LfoShape::sine, 0.125f, 0.70710678f },
        { LfoShape::sine, 0.25f, 1.0f },
        { LfoShape::sine, 0.375f, 0.70710678f },
        { LfoShape::sine, 0.5f, 0.0f },
        { LfoShape::sine, 0.625f, -0.70710678f },
        { LfoShape::sine, 0.75f, -1.0f },
        { LfoShape::sine, 0.875f, -0.70710678f },
        { LfoShape::triangle, 0.0f, -1.0f },
        { LfoShape::triangle, 0.125f, -0.5f },
        { LfoShape::triangle, 0.25f, 0.0f },
        { LfoShape::triangle, 0.375f, 0.5f },
        { LfoShape::triangle, 0.5f, 1.0f },
        { LfoShape::triangle, 0.625f, 0.5f },
        { LfoShape::triangle, 0.75f, 0.0f },
        { LfoShape::triangle, 0.875f, -0.5f },
        { LfoShape::rampUp, 0.0f, -1.0f },
        { LfoShape::rampUp, 0.25f, -0.5f },
        { LfoShape::rampUp, 0.5f, 0.0f },
        { LfoShape::rampUp, 0.75f, 0.5f },
        { LfoShape::rampUp, 0.875f, 0.75f },
        { LfoShape::square, 0.0f, 1.0f },
        { LfoShape::square, 0.49f, 1.0f },
        { LfoShape::square, 0.5f, -1.0f },
        { LfoShape::square, 0.875f, -1.0f },
        { 9, 0.25f, 1.0f }, // an unknown shape runs as Sine
        { -1, 0.75f, -1.0f },
    };

    // Worked case: a sine at phase 0.125 gives w ≈ 0.7071, so display ≈ 0.8536, and the effective
    // value is that mapped through mix's range.
    const auto mix = indexOf ("mix");
    const auto& range = parameterFor (processor, "mix").getNormalisableRange();
    parameterFor (processor, "mix").setValueNotifyingHost (0.5f);

    for (const auto c : cases)
    {
        // The restart uses shape 0 and the shape is then stored directly, which lets codes such as
        // 9 and -1 reach the engine.
        processor.setLfo (mix, 1.0f, 1.0f, 0, c.phase);
        processor.lfoSlots[(size_t) mix].shape.store (c.shape);
        processEmptyBlock (processor);
        const auto display = processor.lfoSlots[(size_t) mix].displayValue.load();
        EXPECT_NEAR (display, 0.5f + 0.5f * c.w, 1e-6f) << c.shape << " at " << c.phase;
        EXPECT_NEAR (effectiveValue (processor, "mix"), range.convertFrom0to1 (display), 1e-6f);
    }

    // Random glides on a raised cosine from its previous value (0 after a restart) to the next.
    struct RandomCase
    {
        float phase;
        float glide;
    };
    // glide = 0.5 − 0.5 cos(π × phase): 0.25 gives 0.1464, 0.5 gives 0.5 and 0.75 gives 0.8536.
    for (const auto c : { RandomCase { 0.0f, 0.0f }, RandomCase { 0.25f, 0.14644661f }, RandomCase { 0.5f, 0.5f },
                          RandomCase { 0.75f, 0.85355339f } })
    {
        processor.setLfo (mix, 1.0f, 1.0f, LfoShape::random, c.phase);
        processEmptyBlock (processor);
        const auto& slot = processor.lfoSlots[(size_t) mix];
        // A restart sets the previous random value to 0.
        ASSERT_EQ (slot.randomPrevious, 0.0f);
        EXPECT_NEAR (slot.displayValue.load(), 0.5f + 0.5f * slot.randomNext * c.glide, 1e-6f) << c.phase;
    }

    // At full depth a sine reaches both ends of the range; the parameter itself never moves.
    processor.setLfo (mix, 1.0f, 1.0f, LfoShape::sine, 0.25f);
    processEmptyBlock (processor);
    // At full depth from 0.5, the sine's peak at phase 0.25 lands exactly on the range's end and
    // its trough at 0.75 exactly on its start.
    EXPECT_EQ (effectiveValue (processor, "mix"), range.end);
    processor.setLfo (mix, 1.0f, 1.0f, LfoShape::sine, 0.75f);
    processEmptyBlock (processor);
    EXPECT_EQ (effectiveValue (processor, "mix"), range.start);
    EXPECT_EQ (parameterFor (processor, "mix").getValue(), 0.5f);
}

// display = base + 0.5 × depth × w: with base 0.9 and depth 0.4, the peak 0.9 + 0.2 = 1.1 clamps
// to 1.0, while the trough 0.9 − 0.2 = 0.7 stays inside.
TEST_F (Modulation, ModulationIsClampedToTheRange)
{
    const auto mix = indexOf ("mix");
    parameterFor (processor, "mix").setValueNotifyingHost (0.9f);
    processor.setLfo (mix, 1.0f, 0.4f, LfoShape::sine, 0.25f);
    processEmptyBlock (processor);
    EXPECT_EQ (processor.lfoSlots[(size_t) mix].displayValue.load(), 1.0f);

    processor.setLfo (mix, 1.0f, 0.4f, LfoShape::sine, 0.75f);
    processEmptyBlock (processor);
    EXPECT_NEAR (processor.lfoSlots[(size_t) mix].displayValue.load(), 0.7f, 1e-6f);
}

TEST_F (Modulation, RestartAdvancesByTheFirstBlockAndRandomGlidesFromZero)
{
    const auto mix = indexOf ("mix");
    parameterFor (processor, "mix").setValueNotifyingHost (0.5f);
    processor.setLfo (mix, 1.0f, 1.0f, LfoShape::random, 0.0f);

    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    // One 512-sample block at 1 Hz after a restart advances the phase by 512 / 48000, glides from
    // 0, and clears the pending phase to -1.
    processBlock (processor, buffer);

    const auto& slot = processor.lfoSlots[(size_t) mix];
    EXPECT_EQ (slot.phase, 512.0 / 48000.0);
    EXPECT_EQ (slot.randomPrevious, 0.0f);
    // The slot's first draw after this restart equals the first draw of a fresh XorShift32 seeded
    // with 4242.
    XorShift32 fresh (4242);
    EXPECT_EQ (slot.randomNext, fresh.nextBipolar());
    const auto glide = 0.5f - 0.5f * std::cos ((float) (512.0 / 48000.0) * 3.1415927f);
    EXPECT_NEAR (slot.displayValue.load(), 0.5f * slot.randomNext * glide + 0.5f, 1e-6f);
    EXPECT_EQ (slot.pendingPhase.load(), -1.0f);
}

// At 20 Hz, each 4096-sample block at 44.1 kHz advances 20 × 4096 / 44100 ≈ 1.858 cycles. The
// phase keeps only the fraction, and the random value takes one step per block, not one per cycle
// passed.
TEST_F (Modulation, FastLfoWrapsByFloorAndTakesOneRandomStepPerBlock)
{
    // Prepared again at another rate and block size, on top of the fixture's own prepare.
    prepareLikeHost (processor, 44100.0, 4096);
    const auto mix = indexOf ("mix");
    processor.setLfo (mix, 20.0f, 1.0f, LfoShape::random, 0.0f);

    XorShift32 expectedRandom (4242);
    auto next = expectedRandom.nextBipolar(); // the restart's draw
    auto expectedPhase = 0.0;
    juce::AudioBuffer<float> buffer (2, 4096);
    for (int block = 0; block < 6; ++block)
    {
        buffer.clear();
        processBlock (processor, buffer);
        expectedPhase += 20.0 * 4096.0 / 44100.0;
        expectedPhase -= std::floor (expectedPhase);
        const auto previous = next;
        next = expectedRandom.nextBipolar();

        // Each wrap moves the glide on: the old next value becomes the start of the new one.
        const auto& slot = processor.lfoSlots[(size_t) mix];
        EXPECT_NEAR (slot.phase, expectedPhase, 1e-12) << block;
        EXPECT_EQ (slot.randomPrevious, previous) << block;
        EXPECT_EQ (slot.randomNext, next) << block;
    }
}

// Routing is set to 0.5 normalised, which reads as choice 1. A full-depth sine moves its effective
// value only across 0, 1 and 2, and a square on freeze gives only 0 and 1.
TEST_F (Modulation, LfoOnSwitchesAndChoicesMovesInWholeSteps)
{
    processor.setLfo (indexOf ("routing"), 7.0f, 1.0f, LfoShape::sine, 0.0f);
    processor.setLfo (indexOf ("freeze"), 5.0f, 1.0f, LfoShape::square, 0.0f);
    parameterFor (processor, "routing").setValueNotifyingHost (0.5f);

    std::set<float> routings, freezes;
    juce::AudioBuffer<float> buffer (2, 256);
    for (int block = 0; block < 100; ++block)
    {
        buffer.clear();
        processBlock (processor, buffer);
        routings.insert (effectiveValue (processor, "routing"));
        freezes.insert (effectiveValue (processor, "freeze"));
    }

    EXPECT_EQ (routings, (std::set<float> { 0.0f, 1.0f, 2.0f }));
    EXPECT_EQ (freezes, (std::set<float> { 0.0f, 1.0f }));
    // The routing parameter itself still reads 1 after all the modulation.
    EXPECT_EQ (processor.parameters.getRawParameterValue ("routing")->load(), 1.0f);
}

// A caller that prepares without first telling the framework its rate (which then reads 0)
// still gets LFOs that advance at the prepared rate, and finite values.
TEST (ModulationStages, LfosAdvanceAtThePreparedRate)
{
    PeltoAudioProcessor processor;
    // Called directly, not through prepareLikeHost.
    processor.prepareToPlay (44100.0, 512);
    ASSERT_EQ (processor.getSampleRate(), 0.0);
    const auto mix = processor.getParameterIndexForId ("mix");
    processor.setLfo (mix, 2.0f, 1.0f, LfoShape::sine, 0.0f);

    juce::AudioBuffer<float> buffer (2, 512);
    fillNoise (buffer, 9, 0.5f);
    processBlock (processor, buffer);

    // One block advances the phase by 2 × 512 / 44100 ≈ 0.0232, a figure that uses the rate passed
    // to prepareToPlay.
    EXPECT_EQ (processor.lfoSlots[(size_t) mix].phase, 2.0 * 512.0 / 44100.0);
    EXPECT_TRUE (std::isfinite (effectiveValue (processor, "mix")));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i))) << i;
}

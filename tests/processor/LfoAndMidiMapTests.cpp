/*
 * Tests the processor's LFO slots and its MIDI controller map on a freshly built processor. The
 * fixture reaches the slots' atomic fields directly, so a test can read them or set the values the
 * audio thread would otherwise write. A fresh slot is expected to be inactive, with rate 0.1,
 * depth 0.3, shape 0, pendingPhase -1 and display value -1. setLfo clamps its inputs and decides
 * through pendingPhase whether the LFO restarts, while clearLfo only switches a slot off.
 */
#include "processor/PeltoAudioProcessor.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
class LfoSlots : public ::testing::Test
{
protected:
    // Returns a reference into lfoSlots, so tests can plant state such as pendingPhase or
    // displayValue that the audio thread normally owns.
    LfoSlot& slot (int index) { return processor.lfoSlots[(size_t) index]; }

    PeltoAudioProcessor processor;
};
} // namespace

TEST_F (LfoSlots, OutOfRangeIndicesChangeNothing)
{
    // Neither index names a slot, so every slot must keep all of its defaults afterwards.
    processor.setLfo (-1, 1.0f, 1.0f, 2, 0.0f);
    processor.setLfo (42, 1.0f, 1.0f, 2, 0.0f);
    processor.clearLfo (-1);
    for (auto& s : processor.lfoSlots)
    {
        EXPECT_FALSE (s.active.load());
        EXPECT_EQ (s.rate.load(), 0.1f);
        EXPECT_EQ (s.pendingPhase.load(), -1.0f);
    }

    // Reads on a bad index do not fail: getLfo gives the default settings and getLfoDisplayValue
    // gives -1, the same value a cleared slot reports.
    const auto settings = processor.getLfo (99);
    EXPECT_FALSE (settings.active);
    EXPECT_EQ (settings.rate, 0.1f);
    EXPECT_EQ (settings.depth, 0.3f);
    EXPECT_EQ (settings.shape, 0);
    EXPECT_EQ (processor.getLfoDisplayValue (99), -1.0f);
    EXPECT_EQ (processor.getLfoDisplayValue (-1), -1.0f);
}

TEST_F (LfoSlots, SettingsAreClamped)
{
    struct Case
    {
        float rate, depth;
        int shape;
        float storedRate, storedDepth;
        int storedShape;
    };
    // Each row gives the input and what getLfo must return. Rate is kept within 0.005 to 20, depth
    // within 0 to 1 and shape within 0 to 4. For example {100, 1.5, 7} is stored as {20, 1, 4}. A
    // NaN rate falls to 0.005 and a NaN or -inf depth falls to 0.
    const Case cases[] = {
        { 0.0f, 0.5f, 1, 0.005f, 0.5f, 1 },
        { 100.0f, 1.5f, 7, 20.0f, 1.0f, 4 },
        { 2.0f, -0.2f, -3, 2.0f, 0.0f, 0 },
        { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(), 2, 0.005f, 0.0f, 2 },
        { std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 2, 20.0f, 0.0f, 2 },
    };
    for (auto c : cases)
    {
        // A start phase of -1 asks for no particular phase, so only the clamping is under test
        // here.
        processor.setLfo (0, c.rate, c.depth, c.shape, -1.0f);
        const auto settings = processor.getLfo (0);
        EXPECT_TRUE (settings.active);
        EXPECT_EQ (settings.rate, c.storedRate);
        EXPECT_EQ (settings.depth, c.storedDepth);
        EXPECT_EQ (settings.shape, c.storedShape);
    }
}

TEST_F (LfoSlots, StartPhaseRestartsOnlyWhenAskedOrInactive)
{
    // Slot 3 is inactive before this call, so a restart is requested at phase 0 even though no
    // phase was given.
    processor.setLfo (3, 1.0f, 0.5f, 0, -1.0f);
    EXPECT_EQ (slot (3).pendingPhase.load(), 0.0f); // inactive: restart at 0

    slot (3).pendingPhase.store (-1.0f); // as the audio thread takes the request
    processor.setLfo (3, 2.0f, 0.5f, 1, -1.0f);
    EXPECT_EQ (slot (3).pendingPhase.load(), -1.0f); // active: keeps running
    EXPECT_EQ (slot (3).rate.load(), 2.0f);

    // An explicit phase is passed on even while the slot is already running.
    processor.setLfo (3, 2.0f, 0.5f, 1, 0.25f);
    EXPECT_EQ (slot (3).pendingPhase.load(), 0.25f);

    // After a clear the slot is inactive again, but the explicit 0.25 still wins over the default
    // restart at 0.
    processor.clearLfo (3);
    processor.setLfo (3, 2.0f, 0.5f, 1, 0.25f);
    EXPECT_EQ (slot (3).pendingPhase.load(), 0.25f);
}

TEST_F (LfoSlots, ClearKeepsTheSettings)
{
    processor.setLfo (5, 4.0f, 0.6f, 3, 0.0f);
    slot (5).displayValue.store (0.7f);
    EXPECT_EQ (processor.getLfoDisplayValue (5), 0.7f);

    // Clearing drops only the active flag and resets the display value to -1. Rate, depth and
    // shape set earlier stay readable through getLfo.
    processor.clearLfo (5);
    const auto settings = processor.getLfo (5);
    EXPECT_FALSE (settings.active);
    EXPECT_EQ (settings.rate, 4.0f);
    EXPECT_EQ (settings.depth, 0.6f);
    EXPECT_EQ (settings.shape, 3);
    EXPECT_EQ (processor.getLfoDisplayValue (5), -1.0f);
    EXPECT_EQ (slot (5).displayValue.load(), -1.0f);

    // Slot 41 may lie outside the slots; either way clearAllLfos must leave every slot from 0 to
    // numLfoSlots inactive.
    processor.setLfo (6, 1.0f, 1.0f, 0, 0.0f);
    processor.setLfo (41, 1.0f, 1.0f, 0, 0.0f);
    processor.clearAllLfos();
    for (int i = 0; i < processor.numLfoSlots; ++i)
        EXPECT_FALSE (processor.getLfo (i).active) << i;
}

TEST (MidiMap, LowestControllerAndClear)
{
    PeltoAudioProcessor processor;
    // The index into midiCcMap is the controller number and the stored value is a parameter index.
    // CCs 7 and 3 both feed parameter 5, and the lookup returns the lowest, 3.
    processor.midiCcMap[7].store (5);
    processor.midiCcMap[3].store (5);
    processor.midiCcMap[9].store (6);

    EXPECT_EQ (processor.getMidiCcForParameter (5), 3);
    EXPECT_EQ (processor.getMidiCcForParameter (6), 9);
    EXPECT_EQ (processor.getMidiCcForParameter (7), -1);
    EXPECT_EQ (processor.getMidiCcForParameter (-1), -1); // unmapped entries hold -1 too

    // Every controller mapped to parameter 5 goes back to -1, while CC 9, which feeds parameter 6,
    // is left alone.
    processor.clearMidiMapForParameter (5);
    EXPECT_EQ (processor.midiCcMap[7].load(), -1);
    EXPECT_EQ (processor.midiCcMap[3].load(), -1);
    EXPECT_EQ (processor.midiCcMap[9].load(), 6);

    // An index that no controller maps to clears nothing.
    processor.clearMidiMapForParameter (99);
    EXPECT_EQ (processor.midiCcMap[9].load(), 6);
}

/*
 * Tests the processor's factory programs directly: the table's shape and names, that each recall
 * lands its values and turns freeze off, that whole-number texts survive the normalised round
 * trip, that some programs bring LFOs, and that out-of-range indices change nothing. The fixture
 * owns one processor. value reads a parameter in its own units, and touchEverything sets state
 * that later checks use to see what a recall leaves alone.
 */
#include "processor/FactoryPresets.h"
#include "processor/PeltoAudioProcessor.h"
#include "processor/ValueTexts.h"

#include <gtest/gtest.h>

namespace
{
class FactoryPrograms : public ::testing::Test
{
protected:
    // Converts the parameter's 0..1 value back through its range. The id must name a parameter,
    // because the pointer is used without a null check.
    float value (const char* id) const
    {
        auto* p = processor.parameters.getParameter (id);
        return p->convertFrom0to1 (p->getValue());
    }

    juce::RangedAudioParameter& parameter (const char* id) { return *processor.parameters.getParameter (id); }

    // A change that no program recall touches, to show what is left alone.
    void touchEverything()
    {
        // Freeze is turned on here so that a valid recall can be seen turning it off.
        parameter ("freeze").setValueNotifyingHost (1.0f);
        processor.midiCcMap[20].store (4);
        processor.midiLearnTarget.store (9);
        // A valid recall clears this name, which InitDriftIsNotTheDefaults expects to be empty,
        // while an out-of-range index keeps it.
        processor.setUserPresetName ("Mine");
    }

    PeltoAudioProcessor processor;
};
} // namespace

TEST_F (FactoryPrograms, NamesAndTableShape)
{
    EXPECT_EQ (processor.getNumPrograms(), 12);
    EXPECT_EQ (processor.getProgramName (0), "Init Drift");
    EXPECT_EQ (processor.getProgramName (11), "Lofi Lullaby");
    // Indices outside 0..11 give an empty name instead of failing.
    EXPECT_EQ (processor.getProgramName (12), "");
    EXPECT_EQ (processor.getProgramName (-1), "");

    for (const auto& preset : getFactoryPresets())
    {
        // Each program has 41 entries. Freeze is never one of them, because a recall switches it
        // off by itself.
        ASSERT_EQ (preset.values.size(), 41u) << preset.name;
        for (size_t i = 0; i < preset.values.size(); ++i)
        {
            EXPECT_STRNE (preset.values[i].parameterId, "freeze");
            EXPECT_GE (processor.getParameterIndexForId (preset.values[i].parameterId), 0);
        }
    }
}

TEST_F (FactoryPrograms, InitDriftIsNotTheDefaults)
{
    touchEverything();
    processor.setCurrentProgram (0);

    // Sync, finishAmt and freeze are compared exactly because they land on range ends; the other
    // values allow for the normalised round trip.
    EXPECT_EQ (value ("sync"), 1.0f);
    EXPECT_NEAR (value ("jitter"), 0.643381f, 1e-5f);
    EXPECT_NEAR (value ("decay"), 36.147f, 1e-3f);
    EXPECT_NEAR (value ("width"), 1.89878f, 1e-5f);
    EXPECT_NEAR (value ("mix"), 0.128147f, 1e-5f);
    EXPECT_EQ (value ("finishAmt"), 0.0f);
    EXPECT_EQ (value ("freeze"), 0.0f);

    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_TRUE (processor.getUserPresetName().isEmpty());
    EXPECT_EQ (processor.midiCcMap[20].load(), 4);
    EXPECT_EQ (processor.midiLearnTarget.load(), 9);
}

TEST_F (FactoryPrograms, EveryProgramTurnsFreezeOffAndLandsItsValues)
{
    const auto& presets = getFactoryPresets();
    for (int program = 0; program < 12; ++program)
    {
        // Freeze is set again before each recall, so every program, not just the first, is shown
        // to reset it.
        parameter ("freeze").setValueNotifyingHost (1.0f);
        processor.setCurrentProgram (program);
        EXPECT_EQ (value ("freeze"), 0.0f) << program;
        for (const auto& entry : presets[(size_t) program].values)
        {
            auto& p = parameter (entry.parameterId);
            // The expected value also goes through 0..1 and back, so snapping or rounding in the
            // range is allowed for. The tolerance is relative plus 1e-6, so a zero value still
            // gets a margin; for example, 36.147 allows about 0.00036.
            const auto expected = p.convertFrom0to1 (p.convertTo0to1 (entry.value));
            EXPECT_NEAR (value (entry.parameterId), expected, std::abs (expected) * 1e-5f + 1e-6f)
                << presets[(size_t) program].name << " " << entry.parameterId;
        }
    }
}

// The value a program stores comes back through the normalised value a hair off (80 Hz as
// 79.9999924); the truncated texts read what the program says.
TEST_F (FactoryPrograms, TruncatedTextsReadTheProgramsWholeNumbers)
{
    const auto& presets = getFactoryPresets();
    for (int program = 0; program < 12; ++program)
    {
        processor.setCurrentProgram (program);
        for (const auto& entry : presets[(size_t) program].values)
        {
            const juce::String id (entry.parameterId);
            // Only lowcut, detune and tone have truncating formatters to compare. Any other id
            // leaves expected empty and is skipped.
            const auto expected = id == "lowcut" ? formatLowCut (entry.value)
                                : id == "detune" ? formatDetune (entry.value)
                                : id == "tone"   ? formatTone (entry.value)
                                                 : juce::String();
            if (expected.isNotEmpty())
            {
                EXPECT_EQ (parameter (entry.parameterId).getCurrentValueAsText(), expected)
                    << presets[(size_t) program].name << " " << id;
            }
        }
    }

    PeltoAudioProcessor fresh;
    // A fresh processor's defaults must read as whole numbers too, with no program recalled.
    EXPECT_EQ (fresh.parameters.getParameter ("lowcut")->getCurrentValueAsText(), "80 Hz");
    EXPECT_EQ (fresh.parameters.getParameter ("detune")->getCurrentValueAsText(), "12 ct");
}

TEST_F (FactoryPrograms, AlienGardenCarriesTwoLfos)
{
    processor.setCurrentProgram (7);

    // Counts active slots across all numLfoSlots, so that an unexpected third LFO would fail the
    // test.
    int active = 0;
    for (int i = 0; i < processor.numLfoSlots; ++i)
        active += processor.getLfo (i).active ? 1 : 0;
    EXPECT_EQ (active, 2);

    // LFO slots are indexed by parameter index, so the parameter's id selects its slot.
    const auto detune = processor.getParameterIndexForId ("detune");
    const auto rvSize = processor.getParameterIndexForId ("rvSize");
    const auto d = processor.getLfo (detune);
    const auto r = processor.getLfo (rvSize);
    EXPECT_TRUE (d.active);
    EXPECT_EQ (d.rate, 0.1f);
    EXPECT_EQ (d.depth, 0.6f);
    EXPECT_EQ (d.shape, 0);
    // A pendingPhase of 0 after recall means the LFO restarts from phase 0.
    EXPECT_EQ (processor.lfoSlots[(size_t) detune].pendingPhase.load(), 0.0f);
    EXPECT_TRUE (r.active);
    EXPECT_EQ (r.depth, 0.4f);
    EXPECT_EQ (processor.lfoSlots[(size_t) rvSize].pendingPhase.load(), 0.0f);

    // Recalling Init Drift deactivates every slot and resets its displayValue to -1.
    processor.setCurrentProgram (0);
    for (int i = 0; i < processor.numLfoSlots; ++i)
    {
        EXPECT_FALSE (processor.getLfo (i).active) << i;
        EXPECT_EQ (processor.lfoSlots[(size_t) i].displayValue.load(), -1.0f);
    }
}

TEST_F (FactoryPrograms, EndlessReverseRecallsAndRestarts)
{
    processor.setCurrentProgram (10);
    const auto pitch = processor.getParameterIndexForId ("pitch");
    const auto rvSize = processor.getParameterIndexForId ("rvSize");
    EXPECT_EQ (processor.getLfo (pitch).rate, 0.0333333f);
    EXPECT_EQ (processor.getLfo (rvSize).rate, 0.25f);
    EXPECT_EQ (processor.getLfo (pitch).depth, 0.4f);
    EXPECT_NEAR (value ("time"), 20000.0f, 0.05f);
    EXPECT_EQ (value ("sync"), 1.0f);

    // Recalling again restarts the LFOs from phase 0.
    processor.lfoSlots[(size_t) pitch].pendingPhase.store (-1.0f);
    // The index is unchanged, but recalling it again still resets the phase that was set to -1
    // just above.
    processor.setCurrentProgram (10);
    EXPECT_EQ (processor.lfoSlots[(size_t) pitch].pendingPhase.load(), 0.0f);
    EXPECT_NEAR (value ("time"), 20000.0f, 0.05f);
}

TEST_F (FactoryPrograms, OutOfRangeProgramChangesNothing)
{
    processor.setCurrentProgram (3);
    touchEverything();
    // Slot 12 is made active so the loop can check that bad indices leave LFOs alone as well.
    processor.setLfo (12, 3.0f, 0.5f, 2, 0.0f);
    const auto before = value ("size");

    // 12 is one past the last program; each index must leave the program, name, freeze, size and
    // LFO as they were.
    for (int index : { 12, -1, 1000 })
    {
        processor.setCurrentProgram (index);
        EXPECT_EQ (processor.getCurrentProgram(), 3);
        EXPECT_EQ (processor.getUserPresetName(), "Mine");
        EXPECT_EQ (value ("freeze"), 1.0f);
        EXPECT_EQ (value ("size"), before);
        EXPECT_TRUE (processor.getLfo (12).active);
    }
}

TEST (FactoryPresetNames, TrimmedAndCaseInsensitive)
{
    EXPECT_TRUE (PeltoAudioProcessor::isFactoryPresetName ("Tape Moon"));
    // Surrounding whitespace and letter case are ignored, but extra text such as " 2" and the
    // empty name never match.
    EXPECT_TRUE (PeltoAudioProcessor::isFactoryPresetName ("  tAPE mOON\t"));
    EXPECT_FALSE (PeltoAudioProcessor::isFactoryPresetName ("Tape Moon 2"));
    EXPECT_FALSE (PeltoAudioProcessor::isFactoryPresetName (""));
}

/*
 * Tests the processor's outward shell on fresh instances: which bus layouts it accepts, its name,
 * buses, MIDI flags, editor and tail length, exact lookup of parameter ids, and the state a new
 * instance starts in. Each test builds its own processor, so no state passes from one test to the
 * next. makeLayout turns two lists of channel sets into a layout to hand to
 * isBusesLayoutSupported, and the engine probe reads the engine's host tempo.
 */
#include "processor/PeltoAudioProcessor.h"
#include "support/EngineTestAccess.h"

#include <gtest/gtest.h>

namespace
{
using Probe = EngineTestAccess;
using Set = juce::AudioChannelSet;

// Each set becomes one bus on its side, in order; an empty list gives that side no bus at all,
// which the last two layout checks rely on.
juce::AudioProcessor::BusesLayout makeLayout (std::initializer_list<Set> inputs, std::initializer_list<Set> outputs)
{
    juce::AudioProcessor::BusesLayout layout;
    for (auto s : inputs)
        layout.inputBuses.add (s);
    for (auto s : outputs)
        layout.outputBuses.add (s);
    return layout;
}
} // namespace

TEST (ProcessorShell, OnlyStereoInAndStereoOut)
{
    PeltoAudioProcessor processor;
    EXPECT_TRUE (processor.isBusesLayoutSupported (makeLayout ({ Set::stereo() }, { Set::stereo() })));
    EXPECT_FALSE (processor.isBusesLayoutSupported (makeLayout ({ Set::mono() }, { Set::stereo() })));
    EXPECT_FALSE (processor.isBusesLayoutSupported (makeLayout ({ Set::stereo() }, { Set::mono() })));
    // A disabled input bus is refused just as a missing one is, so a layout needs a live stereo
    // bus on both sides.
    EXPECT_FALSE (processor.isBusesLayoutSupported (makeLayout ({ Set::disabled() }, { Set::stereo() })));
    EXPECT_FALSE (processor.isBusesLayoutSupported (makeLayout ({}, { Set::stereo() })));
    EXPECT_FALSE (processor.isBusesLayoutSupported (makeLayout ({ Set::stereo() }, {})));
}

TEST (ProcessorShell, BusesAndIdentity)
{
    PeltoAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Pelto");
    EXPECT_EQ (processor.getName(), juce::String (JucePlugin_Name));
    EXPECT_EQ (processor.getBusCount (true), 1);
    EXPECT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (true, 0)->getCurrentLayout(), Set::stereo());
    EXPECT_EQ (processor.getBus (false, 0)->getCurrentLayout(), Set::stereo());
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getTailLengthSeconds(), 60.0);

    processor.parameters.getParameter ("decay")->setValueNotifyingHost (0.0f);
    // Setting decay to its lowest normalised value leaves the tail at 60 s, so the reported tail
    // does not follow decay.
    EXPECT_EQ (processor.getTailLengthSeconds(), 60.0);
}

TEST (ProcessorShell, ParameterIndexLookupIsExact)
{
    PeltoAudioProcessor processor;
    EXPECT_EQ (processor.getParameterIndexForId ("timeDiv"), 2);
    // The lookup matches case exactly: "TimeDiv" differs from "timeDiv" only in one letter's case
    // and still gives -1.
    EXPECT_EQ (processor.getParameterIndexForId ("TimeDiv"), -1);
    EXPECT_EQ (processor.getParameterIndexForId (""), -1);
    EXPECT_EQ (processor.getParameterIndexForId ("smoothVerb"), 41);
}

TEST (ProcessorShell, FreshInstanceState)
{
    PeltoAudioProcessor processor;
    EXPECT_EQ (processor.numLfoSlots, 42);
    EXPECT_EQ (Probe::hostTempo (processor.getEngine()), 120.0f);
    EXPECT_EQ (processor.midiLearnTarget.load(), -1);
    for (auto& entry : processor.midiCcMap)
        EXPECT_EQ (entry.load(), -1);

    // Every parameter's effective value starts as its raw value; the slots beyond hold 0.
    const auto& all = processor.getParameters();
    // There are as many parameters as LFO slots, 42 of each, so each parameter index also names
    // one slot.
    ASSERT_EQ (all.size(), processor.numLfoSlots);
    // The loop runs to maxParameterSlots rather than the parameter count, so the slots past the
    // last parameter are checked too.
    for (int j = 0; j < PeltoAudioProcessor::maxParameterSlots; ++j)
    {
        if (j < all.size())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (all[j]);
            ASSERT_NE (ranged, nullptr);
            EXPECT_EQ (processor.getEffectiveValue (j),
                       processor.parameters.getRawParameterValue (ranged->paramID)->load())
                << ranged->paramID;
        }
        else
        {
            EXPECT_EQ (processor.getEffectiveValue (j), 0.0f);
        }
    }

    // Defaults pass through the skewed normalised range once, so allow for its rounding.
    EXPECT_NEAR (processor.getEffectiveValue (0), 900.0f, 1e-3f);
    EXPECT_EQ (processor.getEffectiveValue (1), 0.0f);
    EXPECT_EQ (processor.getEffectiveValue (2), 6.0f);
    EXPECT_NEAR (processor.getEffectiveValue (processor.getParameterIndexForId ("decay")), 8.0f, 1e-5f);
    EXPECT_NEAR (processor.getEffectiveValue (processor.getParameterIndexForId ("tone")), 5500.0f, 1e-2f);
    // An index below zero is out of range and reads 0, like the slots past the last parameter.
    EXPECT_EQ (processor.getEffectiveValue (-1), 0.0f);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_TRUE (processor.getUserPresetName().isEmpty());
}

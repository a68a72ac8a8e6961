#include "processor/PeltoAudioProcessor.h"

#include <gtest/gtest.h>

namespace
{
using Set = juce::AudioChannelSet;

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
    EXPECT_EQ (processor.getTailLengthSeconds(), 60.0);
}

TEST (ProcessorShell, ParameterIndexLookupIsExact)
{
    PeltoAudioProcessor processor;
    EXPECT_EQ (processor.getParameterIndexForId ("timeDiv"), 2);
    EXPECT_EQ (processor.getParameterIndexForId ("TimeDiv"), -1);
    EXPECT_EQ (processor.getParameterIndexForId (""), -1);
    EXPECT_EQ (processor.getParameterIndexForId ("smoothVerb"), 41);
}

TEST (ProcessorShell, FreshInstanceState)
{
    PeltoAudioProcessor processor;
    EXPECT_EQ (processor.numLfoSlots, 42);
    EXPECT_EQ (processor.timeParameterIndex, 0);
    EXPECT_EQ (processor.timeDivParameterIndex, 2);
    EXPECT_EQ (processor.hostTempo, 120.0f);
    EXPECT_EQ (processor.midiLearnTarget.load(), -1);
    for (auto& entry : processor.midiCcMap)
        EXPECT_EQ (entry.load(), -1);

    const auto& all = processor.getParameters();
    for (int j = 0; j < PeltoAudioProcessor::maxParameterSlots; ++j)
    {
        if (j < 42)
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (all[j]);
            ASSERT_EQ (processor.rangedParameters[(size_t) j], ranged);
            EXPECT_EQ (processor.rawParameterValues[(size_t) j],
                       processor.parameters.getRawParameterValue (ranged->paramID));
            EXPECT_EQ (processor.effectiveValues[(size_t) j].load(), processor.rawParameterValues[(size_t) j]->load())
                << ranged->paramID;
        }
        else
        {
            EXPECT_EQ (processor.rangedParameters[(size_t) j], nullptr);
            EXPECT_EQ (processor.rawParameterValues[(size_t) j], nullptr);
            EXPECT_EQ (processor.effectiveValues[(size_t) j].load(), 0.0f);
        }
    }

    // Defaults pass through the skewed normalised range once, so allow for its rounding.
    EXPECT_NEAR (processor.effectiveValues[0].load(), 900.0f, 1e-3f);
    EXPECT_EQ (processor.effectiveValues[2].load(), 6.0f);
    EXPECT_EQ (processor.effectiveValues[1].load(), 0.0f);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_TRUE (processor.getUserPresetName().isEmpty());
}

TEST (ProcessorShell, CachedPointersReachEffectiveValues)
{
    PeltoAudioProcessor processor;
    const auto& p = processor.cachedValuePointers;
    EXPECT_EQ (p.time, &processor.effectiveValues[0]);
    EXPECT_EQ (p.timeDiv, &processor.effectiveValues[2]);
    EXPECT_EQ (p.freeze, &processor.effectiveValues[16]);
    EXPECT_EQ (p.smoothVerb, &processor.effectiveValues[41]);
    EXPECT_EQ (p.output, &processor.effectiveValues[40]);
    EXPECT_NEAR (p.decay->load(), 8.0f, 1e-5f);
    EXPECT_NEAR (p.tone->load(), 5500.0f, 1e-2f);
}

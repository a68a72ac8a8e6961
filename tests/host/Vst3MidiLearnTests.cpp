#include "HostedPelto.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
float storedParameterValue (juce::AudioPluginInstance& instance, const juce::String& id)
{
    if (auto state = pluginStateOf (instance))
        if (auto* parameter = state->getChildByAttribute ("id", id))
            return (float) parameter->getDoubleAttribute ("value", -1.0);
    return -1.0f;
}

// A host cannot start a learn (only Pelto's own window can), but it stores what a learn
// leaves behind in its session and restores it on load. This edits the stored map of the
// hosted instance's session the way such a restore delivers it: the plug-in's own state
// block inside the host's component state.
bool restoreSessionWithLearnedController (juce::AudioPluginInstance& instance, const juce::String& midiMap)
{
    juce::MemoryBlock session;
    instance.getStateInformation (session);
    auto sessionXml = juce::AudioProcessor::getXmlFromBinary (session.getData(), (int) session.getSize());
    auto* component = sessionXml != nullptr ? sessionXml->getChildByName ("IComponent") : nullptr;
    if (component == nullptr)
        return false;

    juce::MemoryBlock componentState;
    if (! componentState.fromBase64Encoding (component->getAllSubText()))
        return false;

    auto pluginState = juce::AudioProcessor::getXmlFromBinary (componentState.getData(),
                                                               (int) componentState.getSize());
    if (pluginState == nullptr)
        return false;
    pluginState->setAttribute ("midiMap", midiMap);

    juce::MemoryBlock newComponentState;
    juce::AudioProcessor::copyXmlToBinary (*pluginState, newComponentState);
    component->deleteAllTextElements();
    component->addTextElement (newComponentState.toBase64Encoding());

    juce::MemoryBlock newSession;
    juce::AudioProcessor::copyXmlToBinary (*sessionXml, newSession);
    instance.setStateInformation (newSession.getData(), (int) newSession.getSize());
    return true;
}
} // namespace

// Controller messages travel the way a VST3 host sends them: through the host's MIDI
// mapping onto the wrapper's controller parameters, and from there to the processor.
TEST (Vst3HostMidi, LearnedControllerMovesItsParameterWhileAFactoryProgramSounds)
{
    juce::String error;
    auto instance = HostedPelto::load (48000.0, 512, error);
    ASSERT_NE (instance, nullptr) << error;

    instance->setCurrentProgram (3);
    ASSERT_TRUE (restoreSessionWithLearnedController (*instance, "21=mix;"));

    EXPECT_NEAR (storedParameterValue (*instance, "mix"), 0.171267f, 1e-4f) << "the program survives the restore";

    instance->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    juce::Random random (5);
    double sumSquares = 0.0;
    int numSamples = 0;

    for (int block = 0; block < 100; ++block)
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (channel, i, block < 50 ? random.nextFloat() * 0.5f - 0.25f : 0.0f);

        midi.clear();
        if (block == 20)
            midi.addEvent (juce::MidiMessage::controllerEvent (16, 21, 100), 0);

        instance->processBlock (buffer, midi);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const auto sample = buffer.getSample (channel, i);
                ASSERT_TRUE (std::isfinite (sample)) << block << ":" << channel << ":" << i;
                if (block >= 50)
                {
                    sumSquares += (double) sample * sample;
                    ++numSamples;
                }
            }
    }

    auto state = pluginStateOf (*instance);
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (state->getStringAttribute ("midiMap"), "21=mix;");
    EXPECT_NEAR (storedParameterValue (*instance, "mix"), 100.0f / 127.0f, 1e-4f);
    EXPECT_NEAR (storedParameterValue (*instance, "decay"), 12.7378f, 1e-3f) << "other parameters keep the program";
    // The wet tail after the input stops: the grains and reverbs are running.
    EXPECT_GT (std::sqrt (sumSquares / numSamples), 1e-3);

    instance->releaseResources();
}

// A host that picked a program sends it again when it reopens a session. The reopened session
// must keep the edits made after that pick, whatever the host sends.
TEST (Vst3HostSession, ReopenedSessionKeepsItsEditsWhenTheHostPicksItsProgramAgain)
{
    juce::String error;
    auto first = HostedPelto::load (48000.0, 512, error);
    ASSERT_NE (first, nullptr) << error;

    first->setCurrentProgram (2);
    auto* mix = findHostedParameter (*first, "Mix");
    ASSERT_NE (mix, nullptr);
    mix->setValueNotifyingHost (0.46f);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    buffer.clear();
    first->processBlock (buffer, midi);
    ASSERT_NEAR (storedParameterValue (*first, "mix"), 0.46f, 1e-4f);

    juce::MemoryBlock session;
    first->getStateInformation (session);

    auto reopened = HostedPelto::load (48000.0, 512, error);
    ASSERT_NE (reopened, nullptr) << error;
    reopened->setStateInformation (session.getData(), (int) session.getSize());
    EXPECT_EQ (reopened->getCurrentProgram(), 2);

    reopened->setCurrentProgram (2);
    buffer.clear();
    reopened->processBlock (buffer, midi);

    EXPECT_NEAR (storedParameterValue (*reopened, "mix"), 0.46f, 1e-4f);
    EXPECT_EQ (reopened->getCurrentProgram(), 2);
}

// Ardour pastes a copy of an insert by giving a new instance the program its preset box shows,
// then the copied state, and in its next cycle sends back every value that program's recall
// announced (it hears them at once once the window has been open). The copy keeps the state.
TEST (Vst3HostSession, PastedCopyKeepsItsEditsWhenTheHostReplaysItsLastProgram)
{
    juce::String error;
    auto first = HostedPelto::load (48000.0, 512, error);
    ASSERT_NE (first, nullptr) << error;

    first->setCurrentProgram (3);
    first->setCurrentProgram (2);
    auto* mix = findHostedParameter (*first, "Mix");
    ASSERT_NE (mix, nullptr);
    mix->setValueNotifyingHost (0.35f);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    buffer.clear();
    first->processBlock (buffer, midi);
    ASSERT_NEAR (storedParameterValue (*first, "mix"), 0.35f, 1e-4f);
    const auto decay = storedParameterValue (*first, "decay");

    juce::MemoryBlock session;
    first->getStateInformation (session);

    auto copy = HostedPelto::load (48000.0, 512, error);
    ASSERT_NE (copy, nullptr) << error;
    copy->prepareToPlay (48000.0, 512);
    copy->setCurrentProgram (3);
    // Mix runs from 0 to 1: its stored value is the one announced.
    const auto announcedMix = storedParameterValue (*copy, "mix");
    ASSERT_NEAR (announcedMix, 0.171267f, 1e-4f);

    copy->setStateInformation (session.getData(), (int) session.getSize());
    auto* copiedMix = findHostedParameter (*copy, "Mix");
    ASSERT_NE (copiedMix, nullptr);
    copiedMix->setValueNotifyingHost (announcedMix);

    for (int block = 0; block < 2; ++block)
    {
        buffer.clear();
        copy->processBlock (buffer, midi);
    }

    EXPECT_NEAR (storedParameterValue (*copy, "mix"), 0.35f, 1e-4f);
    EXPECT_EQ (storedParameterValue (*copy, "decay"), decay);
    EXPECT_EQ (copy->getCurrentProgram(), 2);
    copy->releaseResources();
}

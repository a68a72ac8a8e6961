#include "HostedPelto.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace juce
{
// The framework's step of its message loop, as its plug-in wrappers declare it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
class Vst3Host : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::String error;
        instance = HostedPelto::load (48000.0, 512, error);
        ASSERT_NE (instance, nullptr) << error;
    }

    std::unique_ptr<juce::AudioPluginInstance> instance;
};

const char* const parameterNames[] = { "Time",      "Tempo Sync", "Time Division", "Size",    "Density",   "Pitch",
                                       "Detune",    "Intervals",  "Chance",        "Reverse", "Scatter",   "Spread",
                                       "Shape",     "Feedback",   "Chaos",         "Sweep",   "Freeze",    "Wobble",
                                       "Dirt",      "Crush",      "Analog",        "Tone",    "Low Cut",   "Dust",
                                       "Finish",    "Finish Amt", "Room",          "Decay",   "Pre-Delay", "Damping",
                                       "Diffusion", "Shimmer",    "Routing",       "Grains",  "Verb",      "Duck",
                                       "Drift",     "Drift Rate", "Width",         "Mix",     "Output",    "Dry Verb" };

// Both channels of a run of blocks of the same noise, one block after the other.
std::vector<float> render (juce::AudioPluginInstance& plugin, int numBlocks)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    juce::Random random (5);
    std::vector<float> out;
    for (int block = 0; block < numBlocks; ++block)
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (channel, i, random.nextFloat() * 0.5f - 0.25f);
        plugin.processBlock (buffer, midi);
        for (int channel = 0; channel < 2; ++channel)
            out.insert (out.end(), buffer.getReadPointer (channel), buffer.getReadPointer (channel) + 512);
    }
    return out;
}
} // namespace

TEST_F (Vst3Host, DescribesItselfAsPelto)
{
    const auto description = instance->getPluginDescription();
    EXPECT_EQ (description.name, "Pelto");
    EXPECT_EQ (description.manufacturerName, "Tallowmere Audio");
    EXPECT_EQ (description.version, "0.1.0");
    EXPECT_EQ (description.category, "Fx|Reverb|Delay");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_TRUE (instance->hasEditor());
}

TEST_F (Vst3Host, PublishesTheParametersAndTheWrappersOwn)
{
    const auto& parameters = instance->getParameters();
    ASSERT_GT (parameters.size(), 42);
    for (int i = 0; i < 42; ++i)
        EXPECT_EQ (parameters[i]->getName (256), juce::String (parameterNames[i])) << i;

    EXPECT_NE (findHostedParameter (*instance, "Bypass"), nullptr);
    EXPECT_NE (findHostedParameter (*instance, "Program"), nullptr);
    EXPECT_EQ (parameters[0]->getCurrentValueAsText(), "900 ms");
}

TEST_F (Vst3Host, ListsTheTwelvePrograms)
{
    ASSERT_EQ (instance->getNumPrograms(), 12);
    EXPECT_EQ (instance->getProgramName (0), "Init Drift");
    EXPECT_EQ (instance->getProgramName (7), "Alien Garden");
    EXPECT_EQ (instance->getProgramName (11), "Lofi Lullaby");
}

TEST_F (Vst3Host, HasStereoBuses)
{
    ASSERT_EQ (instance->getBusCount (true), 1);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (instance->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
}

TEST_F (Vst3Host, ProcessesABlock)
{
    instance->prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::Random random (1);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (channel, i, random.nextFloat() * 0.5f - 0.25f);

    juce::MidiBuffer midi;
    for (int block = 0; block < 8; ++block)
        instance->processBlock (buffer, midi);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto sample = buffer.getSample (channel, i);
            ASSERT_TRUE (std::isfinite (sample)) << channel << ":" << i;
            ASSERT_LT (std::abs (sample), 4.0f) << channel << ":" << i;
        }

    instance->releaseResources();
}

namespace
{
// Delivers everything posted so far, the plug-in's messages among them once its window has joined
// this thread's loop, and whatever that posts in turn: it returns only once the loop is idle.
void deliverMessages()
{
    for (int idleRounds = 0; idleRounds < 3;)
        idleRounds = juce::dispatchNextMessageOnSystemQueue (true) ? 0 : idleRounds + 1;
}

// A host's parameter changes reach the plug-in through its controller and the process call as the
// host sends them. Whatever float one parameter is given for a few blocks, the sound goes on once
// a proper value follows, and the saved session holds only numbers. With the window open, its
// messages run on the host's own message thread, which must go idle after every value: a slider
// given a NaN would post itself messages for ever, and the host's window would stop drawing.
void sendValuesOutsideTheRange (juce::AudioPluginInstance& instance, bool windowOpen)
{
    instance.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    juce::Random random (3);
    const float badValues[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(), -0.5f, 1.5f };

    const auto& parameters = instance.getParameters();
    ASSERT_GT (parameters.size(), 42);
    for (int index = 0; index < 42; ++index)
    {
        auto* parameter = parameters[index];
        const auto initial = parameter->getValue();

        for (const auto bad : badValues)
        {
            for (const auto value : { bad, 0.6f })
            {
                parameter->setValue (value);
                for (int block = 0; block < 2; ++block)
                {
                    for (int channel = 0; channel < 2; ++channel)
                        for (int i = 0; i < buffer.getNumSamples(); ++i)
                            buffer.setSample (channel, i, random.nextFloat() * 0.5f - 0.25f);
                    instance.processBlock (buffer, midi);
                }

                if (windowOpen)
                    deliverMessages();

                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < buffer.getNumSamples(); ++i)
                        ASSERT_TRUE (std::isfinite (buffer.getSample (channel, i)))
                            << parameterNames[index] << " given " << bad << " then " << value << ", channel " << channel
                            << ", sample " << i;

                auto state = pluginStateOf (instance);
                ASSERT_NE (state, nullptr);
                const auto text = state->toString().toLowerCase();
                ASSERT_FALSE (text.contains ("nan") || text.contains ("inf"))
                    << parameterNames[index] << " given " << bad << " then " << value << ": " << text;
            }
        }

        parameter->setValue (initial);
    }

    instance.releaseResources();
}
} // namespace

TEST_F (Vst3Host, ValuesOutsideTheRangeFromTheHostNeverReachTheSound) { sendValuesOutsideTheRange (*instance, false); }

TEST_F (Vst3Host, ValuesOutsideTheRangeFromTheHostLeaveTheWindowIdle)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs an X display; run under xvfb-run";

    std::unique_ptr<juce::AudioProcessorEditor> window (instance->createEditorIfNeeded());
    ASSERT_NE (window, nullptr);
    window->addToDesktop (0);
    window->setTopLeftPosition (-30000, -30000);
    window->setVisible (true);
    deliverMessages();

    sendValuesOutsideTheRange (*instance, true);
    window = nullptr;
}

// The wrapper hands the processor whatever rate the host's setupProcessing gives. At a rate Pelto
// does not run at the blocks are silent, and the next setup at a good rate sounds bit for bit like
// a fresh instance's.
TEST_F (Vst3Host, ASampleRateOutsideTheRangeIsSilentUntilAGoodSetup)
{
    constexpr int numBlocks = 40;
    instance->prepareToPlay (48000.0, 512);
    const auto freshSound = render (*instance, numBlocks);
    instance->releaseResources();

    // Rates above zero only: the framework's hosting asserts as it runs a block at any other, so
    // those (0, -1, NaN) are the processor's own tests' to try.
    const double badRates[] = { std::numeric_limits<double>::denorm_min(), 1.0,  7999.0, 768001.0,
                                std::numeric_limits<double>::infinity(),   1.0e9 };
    for (const auto badRate : badRates)
    {
        juce::String error;
        auto plugin = HostedPelto::load (48000.0, 512, error);
        ASSERT_NE (plugin, nullptr) << error;

        plugin->prepareToPlay (badRate, 512);
        for (const auto sample : render (*plugin, 8))
            ASSERT_EQ (sample, 0.0f) << badRate << " Hz";

        plugin->prepareToPlay (48000.0, 512);
        const auto sound = render (*plugin, numBlocks);
        ASSERT_EQ (sound.size(), freshSound.size());
        for (size_t i = 0; i < sound.size(); ++i)
            ASSERT_EQ (std::memcmp (&sound[i], &freshSound[i], sizeof (float)), 0)
                << badRate << " Hz, then 48 kHz: sample " << i << " is " << sound[i] << " instead of " << freshSound[i];
        plugin->releaseResources();
    }
}

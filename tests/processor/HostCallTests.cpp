// What a careless or broken host may do: hand a parameter any float at all, as the framework's
// VST3 wrapper passes it on, and run blocks before preparing the processor.
#include "editor/EditorTestSupport.h"
#include "processor/PeltoAudioProcessor.h"
#include "processor/block/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;

struct HostValueCase
{
    const char* name;
    float value;
    float expected; // the normalised value it leaves; NaN: the value the parameter held before
};

constexpr auto keepsItsValue = std::numeric_limits<float>::quiet_NaN();

const HostValueCase hostValueCases[] = {
    { "NaN", std::numeric_limits<float>::quiet_NaN(), keepsItsValue },
    { "+inf", std::numeric_limits<float>::infinity(), keepsItsValue },
    { "-inf", -std::numeric_limits<float>::infinity(), keepsItsValue },
    { "-0.5", -0.5f, 0.0f },
    { "1.5", 1.5f, 1.0f },
};

// Every sample finite, and not all of them silent: the chain still runs.
::testing::AssertionResult soundsFinite (const juce::AudioBuffer<float>& buffer)
{
    auto anyNonZero = false;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto sample = buffer.getSample (ch, i);
            if (! std::isfinite (sample))
                return ::testing::AssertionFailure() << "sample " << i << " of channel " << ch << " is " << sample;
            anyNonZero = anyNonZero || sample != 0.0f;
        }
    if (! anyNonZero)
        return ::testing::AssertionFailure() << "the block is silent";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult everyEffectiveValueFiniteAndInRange (PeltoAudioProcessor& processor)
{
    for (const auto& info : parameterTable)
    {
        const auto& range = parameterFor (processor, info.id).getNormalisableRange();
        const auto value = processor.getEffectiveValue (toIndex (info.index));
        if (! (value >= range.start && value <= range.end))
            return ::testing::AssertionFailure() << info.id << " is " << value;
    }
    return ::testing::AssertionSuccess();
}

// Each control of the window shows the value its parameter holds: a knob that value, a box
// that choice, a switch on from the middle of its travel up.
::testing::AssertionResult everyControlShowsItsParameter (PeltoEditor& editor, PeltoAudioProcessor& processor)
{
    for (const auto& component : editor.getCells())
    {
        auto* cell = dynamic_cast<ParamCell*> (component.get());
        if (cell == nullptr)
            continue;

        auto& parameter = parameterFor (processor, cell->getParamId().toRawUTF8());
        const auto held = parameter.convertFrom0to1 (parameter.getValue());
        auto shown = std::numeric_limits<double>::quiet_NaN();
        auto expected = (double) held;

        if (auto* knob = dynamic_cast<KnobCell*> (cell))
            shown = knob->getSlider().getValue();
        else if (auto* choice = dynamic_cast<ChoiceCell*> (cell))
            shown = choice->getComboBox().getSelectedItemIndex();
        else if (auto* toggle = dynamic_cast<ToggleCell*> (cell))
        {
            shown = toggle->getButton().getToggleState() ? 1.0 : 0.0;
            expected = held >= 0.5f ? 1.0 : 0.0;
        }

        if (! (shown == expected))
            return ::testing::AssertionFailure()
                << cell->getParamId() << " shows " << shown << " while its parameter holds " << held;
    }
    return ::testing::AssertionSuccess();
}

juce::String savedStateText (PeltoAudioProcessor& processor)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    return xml != nullptr ? xml->toString().toLowerCase() : juce::String ("no state");
}
} // namespace

// One table over every parameter: a value no parameter can hold, set the way the wrapper sets
// it, never reaches a parameter, an effective value, the engine or the saved state, and the
// sound goes on once the host sends a proper value again. With the window open, the framework
// hands its controls the value as the host sent it: each control still shows what its parameter
// holds, and the message thread goes idle (a slider given a NaN would post itself messages for
// ever, and in a host that thread draws the host's own window). The wrapper sets values on the
// message thread (from the host's controller) and on the audio thread (from the process call).
void runEveryHostValue (PeltoAudioProcessor& processor, PeltoEditor* editor)
{
    prepareLikeHost (processor, rate, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    std::uint32_t seed = 1;
    const auto runBlocks = [&] (int count)
    {
        for (int block = 0; block < count; ++block)
        {
            fillNoise (buffer, seed++, 0.3f);
            processBlock (processor, buffer);
        }
    };

    for (const auto& info : parameterTable)
    {
        auto& parameter = parameterFor (processor, info.id);
        const auto initial = parameter.getValue();

        for (const auto& c : hostValueCases)
        {
            for (const auto onAudioThread : { false, true })
            {
                const auto what = juce::String (info.id) + " given " + c.name
                                + (onAudioThread ? " on the audio thread" : " on the message thread");
                parameter.setValueNotifyingHost (0.3f);
                const auto before = parameter.getValue();

                if (onAudioThread)
                    std::thread ([&] { parameter.setValueNotifyingHost (c.value); }).join();
                else
                    parameter.setValueNotifyingHost (c.value);

                const auto after = parameter.getValue();
                ASSERT_EQ (after, std::isnan (c.expected) ? before : c.expected) << what;

                if (editor != nullptr)
                {
                    // Checked before the messages are delivered too, so that a slider left
                    // with a NaN fails here rather than hanging in the loop below.
                    if (! onAudioThread)
                        ASSERT_TRUE (everyControlShowsItsParameter (*editor, processor)) << what;
                    editortest::pump();
                    ASSERT_TRUE (everyControlShowsItsParameter (*editor, processor)) << what;
                }

                runBlocks (2);
                ASSERT_TRUE (soundsFinite (buffer)) << what;
                ASSERT_TRUE (everyEffectiveValueFiniteAndInRange (processor)) << what;
                const auto state = savedStateText (processor);
                ASSERT_TRUE (state.contains ("<param") && ! state.contains ("nan") && ! state.contains ("inf"))
                    << what << ": " << state;

                parameter.setValueNotifyingHost (0.6f);
                runBlocks (2);
                ASSERT_TRUE (soundsFinite (buffer)) << what << ", then 0.6";
                ASSERT_TRUE (everyEffectiveValueFiniteAndInRange (processor)) << what << ", then 0.6";
            }
        }

        parameter.setValueNotifyingHost (initial);
    }
}

TEST (HostCalls, ValuesOutsideTheRangeNeverReachTheSound)
{
    PeltoAudioProcessor processor;
    runEveryHostValue (processor, nullptr);
}

TEST (HostCalls, ValuesOutsideTheRangeLeaveTheWindowShowingTheParametersAndIdle)
{
    SKIP_WITHOUT_DISPLAY();

    PeltoAudioProcessor processor;
    editortest::TestEditor editor (processor);
    ASSERT_NE (editortest::showOffScreen (editor), nullptr);
    runEveryHostValue (processor, &editor);
}

// Texts a host asks for of such values are the texts of values the parameter can hold.
TEST (HostCalls, TextsOfValuesOutsideTheRangeAreTextsOfTheRange)
{
    PeltoAudioProcessor processor;
    for (const auto& info : parameterTable)
    {
        auto& parameter = parameterFor (processor, info.id);
        for (const auto& c : hostValueCases)
        {
            const auto text = parameter.getText (c.value, 100);
            const auto inRange = std::isnan (c.expected) ? parameter.getText (0.0f, 100)
                                                         : parameter.getText (c.expected, 100);
            EXPECT_EQ (text, inRange) << info.id << " given " << c.name;
        }
    }
}

// A host that skips prepare is wrong, but must not take the session down: such a block comes
// out silent, and after releaseResources the last preparation still holds.
TEST (HostCalls, BlocksBeforeTheFirstPrepareAreSilent)
{
    PeltoAudioProcessor processor;
    juce::AudioBuffer<float> buffer (2, blockSize);
    for (int block = 0; block < 3; ++block)
    {
        fillNoise (buffer, (std::uint32_t) block + 1, 0.5f);
        processBlock (processor, buffer);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_EQ (buffer.getSample (ch, i), 0.0f) << "block " << block << ", channel " << ch;
    }

    prepareLikeHost (processor, rate, blockSize);
    fillNoise (buffer, 9, 0.5f);
    processBlock (processor, buffer);
    EXPECT_TRUE (soundsFinite (buffer));

    processor.releaseResources();
    fillNoise (buffer, 10, 0.5f);
    processBlock (processor, buffer);
    EXPECT_TRUE (soundsFinite (buffer));
}

// What a careless or broken host may do: hand a parameter any float at all, as the framework's
// VST3 wrapper passes it on, run blocks before preparing the processor, and prepare it at a
// sample rate no audio runs at.
#include "editor/EditorTestSupport.h"
#include "processor/PeltoAudioProcessor.h"
#include "processor/block/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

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

struct BadRateCase
{
    const char* name;
    double rate;
};

const BadRateCase badRates[] = {
    { "-1 Hz", -1.0 },
    { "0 Hz", 0.0 },
    { "NaN", std::numeric_limits<double>::quiet_NaN() },
    { "+inf", std::numeric_limits<double>::infinity() },
    { "-inf", -std::numeric_limits<double>::infinity() },
    { "the smallest denormal", std::numeric_limits<double>::denorm_min() },
    { "just below the lowest rate", std::nextafter (SignalEngine::lowestSampleRate, 0.0) },
    { "just above the highest rate",
      std::nextafter (SignalEngine::highestSampleRate, std::numeric_limits<double>::infinity()) },
    { "1 GHz", 1.0e9 },
};

// Every stage that keeps state across samples on, so that whatever a bad rate could leave in one
// of them is heard afterwards.
void turnEveryStageOn (PeltoAudioProcessor& processor)
{
    setParameter (processor, "time", 40.0f);
    setParameter (processor, "size", 60.0f);
    setParameter (processor, "density", 30.0f);
    setParameter (processor, "feedback", 0.8f);
    setParameter (processor, "chaos", 0.9f);
    setParameter (processor, "crush", 0.4f);
    setParameter (processor, "dust", 0.6f);
    setParameter (processor, "finish", 3.0f);
    setParameter (processor, "finishAmt", 0.7f);
    setParameter (processor, "duck", 0.4f);
    setParameter (processor, "drift", 0.9f);
    setParameter (processor, "driftRate", 3.0f);
    setParameter (processor, "smoothVerb", 0.5f);
    setParameter (processor, "mix", 0.8f);
}

// Both channels of a run of noise blocks, one after the other.
std::vector<float> render (PeltoAudioProcessor& processor, int numBlocks, std::uint32_t seed)
{
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (2, blockSize);
    for (int block = 0; block < numBlocks; ++block)
    {
        fillNoise (buffer, seed + (std::uint32_t) block, 0.5f);
        processBlock (processor, buffer);
        for (int ch = 0; ch < 2; ++ch)
            out.insert (out.end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + blockSize);
    }
    return out;
}

::testing::AssertionResult sameBits (const std::vector<float>& expected, const std::vector<float>& actual)
{
    if (expected.size() != actual.size())
        return ::testing::AssertionFailure() << actual.size() << " samples instead of " << expected.size();
    for (size_t i = 0; i < expected.size(); ++i)
        if (std::memcmp (&expected[i], &actual[i], sizeof (float)) != 0)
        {
            const auto block = i / (2 * blockSize), channel = i / blockSize % 2, sample = i % blockSize;
            return ::testing::AssertionFailure() << "block " << block << ", channel " << channel << ", sample "
                                                 << sample << ": " << actual[i] << " instead of " << expected[i];
        }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult silent (const std::vector<float>& samples)
{
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i] != 0.0f) // a NaN fails this as well
            return ::testing::AssertionFailure() << "sample " << i << " is " << samples[i];
    return ::testing::AssertionSuccess();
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
                    {
                        ASSERT_TRUE (everyControlShowsItsParameter (*editor, processor)) << what;
                    }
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

// The VST3 wrapper passes on whatever rate the host's setupProcessing gives. A rate outside
// those Pelto runs at is refused before anything is sized for it: the blocks that follow are
// silent, and nothing of it lingers. The next good prepare sounds bit for bit like a fresh
// instance's first, or, after blocks at a good rate, like that prepare without the bad one
// between (the drifts and random sources run on across prepares by design).
TEST (HostCalls, ASampleRateOutsideTheRangeIsSilentAndLeavesNothingBehind)
{
    constexpr int numBlocks = 200; // about a second at 48 kHz

    PeltoAudioProcessor fresh;
    turnEveryStageOn (fresh);
    prepareLikeHost (fresh, rate, blockSize);
    const auto freshSound = render (fresh, numBlocks, 100);

    PeltoAudioProcessor uninterrupted;
    turnEveryStageOn (uninterrupted);
    prepareLikeHost (uninterrupted, rate, blockSize);
    render (uninterrupted, numBlocks, 1);
    prepareLikeHost (uninterrupted, rate, blockSize);
    const auto uninterruptedSound = render (uninterrupted, numBlocks, 100);

    for (const auto& c : badRates)
    {
        PeltoAudioProcessor first;
        turnEveryStageOn (first);
        prepareLikeHost (first, c.rate, blockSize);
        ASSERT_TRUE (silent (render (first, 20, 7))) << c.name;
        prepareLikeHost (first, rate, blockSize);
        ASSERT_TRUE (sameBits (freshSound, render (first, numBlocks, 100))) << c.name << " first";

        PeltoAudioProcessor between;
        turnEveryStageOn (between);
        prepareLikeHost (between, rate, blockSize);
        render (between, numBlocks, 1);
        prepareLikeHost (between, c.rate, blockSize);
        ASSERT_TRUE (silent (render (between, 20, 7))) << c.name;
        prepareLikeHost (between, c.rate, blockSize);
        ASSERT_TRUE (silent (render (between, 20, 7))) << c.name << " twice";
        prepareLikeHost (between, rate, blockSize);
        ASSERT_TRUE (sameBits (uninterruptedSound, render (between, numBlocks, 100))) << c.name << " between";
    }
}

// The rates at the ends of the range run every stage and sound.
TEST (HostCalls, TheLowestAndHighestRatesSound)
{
    for (const auto edge : { SignalEngine::lowestSampleRate, SignalEngine::highestSampleRate })
    {
        PeltoAudioProcessor processor;
        turnEveryStageOn (processor);
        prepareLikeHost (processor, edge, blockSize);
        juce::AudioBuffer<float> buffer (2, blockSize);
        for (int block = 0; block < 100; ++block)
        {
            fillNoise (buffer, (std::uint32_t) block + 1, 0.5f);
            processBlock (processor, buffer);
            ASSERT_TRUE (soundsFinite (buffer)) << edge << " Hz, block " << block;
        }
    }
}

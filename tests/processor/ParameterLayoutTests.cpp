#include "processor/PeltoAudioProcessor.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
const char* const parameterIds[] = {
    "time",     "sync",     "timeDiv",   "size",      "density",  "pitch",      "detune",    "interval",   "chance",
    "reverse",  "jitter",   "spread",    "window",    "feedback", "chaos",      "sweep",     "freeze",     "wobble",
    "dirt",     "crush",    "analog",    "tone",      "lowcut",   "dust",       "finish",    "finishAmt",  "rvSize",
    "decay",    "predelay", "damp",      "diffusion", "rvMod",    "routing",    "grainLevel", "verbLevel", "duck",
    "drift",    "driftRate", "width",    "mix",       "output",   "smoothVerb"
};

class ParameterLayout : public ::testing::Test
{
protected:
    juce::RangedAudioParameter& parameter (const char* id)
    {
        auto* p = processor.parameters.getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    PeltoAudioProcessor processor;
};
} // namespace

TEST_F (ParameterLayout, FortyTwoParametersInCreationOrder)
{
    const auto& all = processor.getParameters();
    ASSERT_EQ (all.size(), 42);

    for (int i = 0; i < all.size(); ++i)
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (all[i]);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->paramID, juce::String (parameterIds[i])) << i;
        EXPECT_EQ (withId->getVersionHint(), 1) << parameterIds[i];
        EXPECT_TRUE (withId->getLabel().isEmpty()) << parameterIds[i];
        EXPECT_EQ (withId->getCategory(), juce::AudioProcessorParameter::genericParameter) << parameterIds[i];
        EXPECT_TRUE (withId->isAutomatable()) << parameterIds[i];
    }
}

TEST_F (ParameterLayout, NormalisedDefaultsFollowTheSkew)
{
    EXPECT_NEAR (parameter ("time").getDefaultValue(), 0.2818f, 1e-4f);
    EXPECT_NEAR (parameter ("density").getDefaultValue(), 0.3333f, 1e-4f);
    EXPECT_NEAR (parameter ("tone").getDefaultValue(), 0.6093f, 1e-4f);
    EXPECT_NEAR (parameter ("predelay").convertFrom0to1 (0.5f), 125.0f, 1e-3f);
}

TEST_F (ParameterLayout, PitchTakesWholeSemitonesOnly)
{
    auto& pitch = parameter ("pitch");
    const auto& range = pitch.getNormalisableRange();
    EXPECT_EQ (range.interval, 1.0f);
    EXPECT_EQ (pitch.convertFrom0to1 (pitch.convertTo0to1 (3.4f)), 3.0f);
    std::set<float> values;
    for (int i = 0; i <= 10000; ++i)
        values.insert (pitch.convertFrom0to1 ((float) i / 10000.0f));
    EXPECT_EQ (values.size(), 49u);
    EXPECT_EQ (*values.begin(), -24.0f);
    EXPECT_EQ (*values.rbegin(), 24.0f);

    for (auto* p : processor.getParameters())
    {
        auto* f = dynamic_cast<juce::AudioParameterFloat*> (p);
        if (f != nullptr && f->paramID != "pitch")
        {
            EXPECT_EQ (f->range.interval, 0.0f) << f->paramID;
        }
    }
}

TEST_F (ParameterLayout, TypedTextIsReadInTheParametersUnits)
{
    auto& time = parameter ("time");
    EXPECT_FLOAT_EQ (time.convertFrom0to1 (time.getValueForText ("1.5 s")), 1500.0f);
    EXPECT_FLOAT_EQ (parameter ("size").convertFrom0to1 (parameter ("size").getValueForText ("2s")), 2000.0f);
    EXPECT_FLOAT_EQ (parameter ("predelay").convertFrom0to1 (parameter ("predelay").getValueForText ("120 ms")), 120.0f);
    EXPECT_FLOAT_EQ (time.convertFrom0to1 (time.getValueForText ("nothing")), 20.0f);

    auto& mix = parameter ("mix");
    EXPECT_EQ (mix.getText (mix.getValueForText ("0.5"), 0), "50%");
    EXPECT_EQ (mix.getText (mix.getValueForText ("50"), 0), "100%");
}

// A text that names no finite number reads like any other text without a number: 0, then the
// range's limit. Neither NaN nor an infinity may reach a parameter.
TEST_F (ParameterLayout, TypedTextWithoutAFiniteNumberReadsAsZero)
{
    const char* const texts[] = { "nan", "NaN", "-nan", "inf", "-inf", "Infinity", "1e999", "-1e999", "1e39",
                                  "1e4294967298", "inf s", "1e999 ms" };

    for (auto* p : processor.getParameters())
    {
        // Through the parameter interface, as hosts and the editor reach it.
        juce::AudioProcessorParameterWithID* f = dynamic_cast<juce::AudioParameterFloat*> (p);
        if (f == nullptr)
            continue;

        const auto zero = f->getValueForText ("0");
        for (auto text : texts)
        {
            const auto value = f->getValueForText (text);
            EXPECT_EQ (value, zero) << f->paramID << " " << text;
            f->setValueNotifyingHost (value);
            EXPECT_EQ (f->getCurrentValueAsText(), f->getText (zero, 0)) << f->paramID << " " << text;
        }
    }

    // Finite numbers of any size still read as numbers, and meet the range's limits.
    auto& time = parameter ("time");
    EXPECT_EQ (time.convertFrom0to1 (time.getValueForText ("1e30")), 60000.0f);
    EXPECT_EQ (time.convertFrom0to1 (time.getValueForText ("3e38 s")), 60000.0f);
    EXPECT_EQ (time.convertFrom0to1 (time.getValueForText ("-1e30")), 20.0f);
}

TEST_F (ParameterLayout, SwitchesAndChoicesUseTheFrameworksTexts)
{
    auto& routing = parameter ("routing");
    EXPECT_EQ (routing.getCurrentValueAsText(), "Grains > Verb");
    EXPECT_EQ (parameter ("timeDiv").getCurrentValueAsText(), "1/4");
    EXPECT_EQ (parameter ("interval").getCurrentValueAsText(), "Fifths");
    EXPECT_EQ (parameter ("finish").getCurrentValueAsText(), "Tape");
    EXPECT_EQ (parameter ("sync").getCurrentValueAsText(), "Off");

    auto* timeDiv = dynamic_cast<juce::AudioParameterChoice*> (&parameter ("timeDiv"));
    ASSERT_NE (timeDiv, nullptr);
    EXPECT_EQ (timeDiv->choices.size(), 15);
    EXPECT_EQ (timeDiv->choices[14], "8 bars");
}

TEST_F (ParameterLayout, HostsGetTheWholeTextWhateverTheirLimit)
{
    auto& window = parameter ("window");
    EXPECT_EQ (window.getText (0.0f, 3), "soft 100%");
    EXPECT_EQ (parameter ("time").getText (parameter ("time").getDefaultValue(), 2), "900 ms");
}

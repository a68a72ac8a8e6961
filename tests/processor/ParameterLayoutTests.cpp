/*
 * Checks the processor's 42 parameters against a reference table: their order, IDs, names, kinds,
 * ranges, skews, defaults and value texts, and the EngineSettings member that parameterTable feeds
 * from each one. Further tests pin exact values: normalised defaults that follow from the skew,
 * whole-semitone pitch, typed text read in each parameter's units, non-finite typed numbers read
 * as zero, the framework's switch and choice texts, and text that is never cut short. Each test
 * builds its own processor and looks parameters up by ID through parameters.getParameter.
 */
#include "processor/PeltoAudioProcessor.h"
#include "processor/ValueTexts.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>

namespace
{
// Selects which branch of the first test's switch checks a row.
enum class Kind
{
    number,
    toggle,
    choice
};

// The 42 parameters as the design lists them, in creation order, with the engine setting each one
// feeds and the value text of the float ones.
struct ParameterCase
{
    const char* id;
    const char* name;
    Kind kind;
    float minimum, maximum, defaultValue, skew, interval;
    // Pointer to the EngineSettings member, compared by identity with the matching parameterTable
    // entry.
    float EngineSettings::*setting;
    // Formatter from ValueTexts, applied to plain values; only number rows use it.
    juce::String (*text) (float) = nullptr;
    const char* choices = ""; // the choice texts in order, between bars
};

using S = EngineSettings;
// Fields in order: id, name, kind, minimum, maximum, default, skew, interval, setting, formatter,
// choices. A skew of 1 is linear. The interval is 1 for toggles, choices and pitch and 0 for every
// other number row. For choices the range runs over the indices from 0 to n-1, so timeDiv's
// default 6 is "1/4".
const ParameterCase parameterCases[] = {
    { "time", "Time", Kind::number, 20, 60000, 900, 0.3f, 0, &S::time, formatTimeText },
    { "sync", "Tempo Sync", Kind::toggle, 0, 1, 0, 1, 1, &S::sync },
    { "timeDiv", "Time Division", Kind::choice, 0, 14, 6, 1, 1, &S::timeDiv, nullptr,
      "1/32|1/16|1/16T|1/8|1/8T|1/8.|1/4|1/4T|1/4.|1/2|1/2.|1 bar|2 bars|4 bars|8 bars" },
    { "size", "Size", Kind::number, 40, 10000, 500, 0.4f, 0, &S::size, formatTimeText },
    { "density", "Density", Kind::number, 0.5f, 50, 6, 0.5f, 0, &S::density, formatDensity },
    { "pitch", "Pitch", Kind::number, -24, 24, 0, 1, 1, &S::pitch, formatPitch },
    { "detune", "Detune", Kind::number, 0, 100, 12, 1, 0, &S::detune, formatDetune },
    { "interval", "Intervals", Kind::choice, 0, 5, 2, 1, 1, &S::interval, nullptr,
      "Off|Octaves|Fifths|Minor Pent|Lydian|Dark" },
    { "chance", "Chance", Kind::number, 0, 1, 0.35f, 1, 0, &S::chance, formatPercent },
    { "reverse", "Reverse", Kind::number, 0, 1, 1, 1, 0, &S::reverse, formatPercent },
    { "jitter", "Scatter", Kind::number, 0, 1, 0.35f, 1, 0, &S::jitter, formatPercent },
    { "spread", "Spread", Kind::number, 0, 1, 0.8f, 1, 0, &S::spread, formatPercent },
    { "window", "Shape", Kind::number, 0, 1, 0.4f, 1, 0, &S::window, formatWindowShape },
    { "feedback", "Feedback", Kind::number, 0, 1, 0.45f, 1, 0, &S::feedback, formatPercent },
    { "chaos", "Chaos", Kind::number, 0, 1, 0.2f, 1, 0, &S::chaos, formatPercent },
    { "sweep", "Sweep", Kind::number, -24, 24, 0, 1, 0, &S::sweep, formatSweep },
    { "freeze", "Freeze", Kind::toggle, 0, 1, 0, 1, 1, &S::freeze },
    { "wobble", "Wobble", Kind::number, 0, 1, 0.3f, 1, 0, &S::wobble, formatPercent },
    { "dirt", "Dirt", Kind::number, 0, 1, 0.25f, 1, 0, &S::dirt, formatPercent },
    { "crush", "Crush", Kind::number, 0, 1, 0, 1, 0, &S::crush, formatPercent },
    { "analog", "Analog", Kind::number, 0, 1, 0.35f, 1, 0, &S::analog, formatPercent },
    { "tone", "Tone", Kind::number, 400, 18000, 5500, 0.4f, 0, &S::tone, formatTone },
    { "lowcut", "Low Cut", Kind::number, 20, 1500, 80, 0.4f, 0, &S::lowcut, formatLowCut },
    { "dust", "Dust", Kind::number, 0, 1, 0.15f, 1, 0, &S::dust, formatPercent },
    { "finish", "Finish", Kind::choice, 0, 3, 1, 1, 1, &S::finish, nullptr, "Off|Tape|Vinyl|Both" },
    { "finishAmt", "Finish Amt", Kind::number, 0, 1, 0.3f, 1, 0, &S::finishAmt, formatPercent },
    { "rvSize", "Room", Kind::number, 0, 1, 0.6f, 1, 0, &S::rvSize, formatPercent },
    { "decay", "Decay", Kind::number, 0.3f, 60, 8, 0.4f, 0, &S::decay, formatDecay },
    { "predelay", "Pre-Delay", Kind::number, 0, 500, 40, 0.5f, 0, &S::predelay, formatTimeText },
    { "damp", "Damping", Kind::number, 1000, 18000, 6000, 0.4f, 0, &S::damp, formatDamping },
    { "diffusion", "Diffusion", Kind::number, 0, 1, 0.7f, 1, 0, &S::diffusion, formatPercent },
    { "rvMod", "Shimmer", Kind::number, 0, 1, 0.4f, 1, 0, &S::rvMod, formatPercent },
    { "routing", "Routing", Kind::choice, 0, 2, 0, 1, 1, &S::routing, nullptr, "Grains > Verb|Verb > Grains|Parallel" },
    { "grainLevel", "Grains", Kind::number, 0, 1, 0.8f, 1, 0, &S::grainLevel, formatPercent },
    { "verbLevel", "Verb", Kind::number, 0, 1, 0.7f, 1, 0, &S::verbLevel, formatPercent },
    { "duck", "Duck", Kind::number, 0, 1, 0, 1, 0, &S::duck, formatPercent },
    { "drift", "Drift", Kind::number, 0, 1, 0.3f, 1, 0, &S::drift, formatPercent },
    { "driftRate", "Drift Rate", Kind::number, 0.02f, 2, 0.15f, 0.4f, 0, &S::driftRate, formatDriftRate },
    { "width", "Width", Kind::number, 0, 2, 1, 1, 0, &S::width, formatWidth },
    { "mix", "Mix", Kind::number, 0, 1, 0.5f, 1, 0, &S::mix, formatPercent },
    { "output", "Output", Kind::number, -24, 12, 0, 1, 0, &S::output, formatOutputGain },
    { "smoothVerb", "Dry Verb", Kind::number, 0, 1, 0, 1, 0, &S::smoothVerb, formatPercent },
};

class ParameterLayout : public ::testing::Test
{
protected:
    // Looks the parameter up by its ID in the processor's parameter tree and returns it by
    // reference, recording a failure when it is null.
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
    // ASSERT ends the test here if the counts differ, before the loop indexes parameterCases by
    // the processor's count.
    ASSERT_EQ (all.size(), 42);
    ASSERT_EQ (std::size (parameterCases), 42u);

    for (int i = 0; i < all.size(); ++i)
    {
        const auto& c = parameterCases[i];
        // getParameters returns base pointers, so the cast is needed to reach the ID and the
        // range.
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (all[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->paramID, juce::String (c.id)) << i;
        // A length limit of 100 leaves every name whole, so the full name is compared.
        EXPECT_EQ (p->getName (100), juce::String (c.name)) << c.id;
        EXPECT_EQ (p->getVersionHint(), 1) << c.id;
        EXPECT_TRUE (p->getLabel().isEmpty()) << c.id;
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter) << c.id;
        EXPECT_TRUE (p->isAutomatable()) << c.id;
        // The lookup by ID must agree with the creation order.
        EXPECT_EQ (processor.getParameterIndexForId (c.id), i);

        // Where its effective value goes: every parameter feeds the engine setting of its own name.
        EXPECT_TRUE (parameterTable[(size_t) i].setting == c.setting) << c.id;

        const auto& range = p->getNormalisableRange();
        switch (c.kind)
        {
            case Kind::number:
                // Continuous to a host, pitch's whole semitones included.
                EXPECT_FALSE (p->isDiscrete()) << c.id;
                // Number parameters report the framework's default step count rather than a count
                // derived from their range.
                EXPECT_EQ (p->getNumSteps(), juce::AudioProcessor::getDefaultNumParameterSteps()) << c.id;
                EXPECT_EQ (range.start, c.minimum) << c.id;
                EXPECT_EQ (range.end, c.maximum) << c.id;
                EXPECT_EQ (range.skew, c.skew) << c.id;
                EXPECT_EQ (range.interval, c.interval) << c.id;
                EXPECT_FALSE (range.symmetricSkew) << c.id;
                // Must match exactly the range's own mapping of the plain default.
                EXPECT_EQ (p->getDefaultValue(), range.convertTo0to1 (c.defaultValue)) << c.id;
                // At both ends, at 0.3 and at the default, getText must equal the formatter
                // applied to the plain value. So the text is built from convertFrom0to1 and then
                // the ValueTexts function.
                for (const auto normalised : { 0.0f, 0.3f, p->getDefaultValue(), 1.0f })
                    EXPECT_EQ (p->getText (normalised, 0), c.text (range.convertFrom0to1 (normalised))) << c.id;
                break;
            case Kind::toggle:
                EXPECT_TRUE (p->isBoolean()) << c.id;
                EXPECT_EQ (p->getNumSteps(), 2) << c.id;
                EXPECT_EQ (p->getDefaultValue(), 0.0f) << c.id;
                // Typed text is matched without regard to case: "On" reads as on and "no" as off.
                EXPECT_EQ (p->getValueForText ("On"), 1.0f) << c.id;
                EXPECT_EQ (p->getValueForText ("no"), 0.0f) << c.id;
                break;
            case Kind::choice:
            {
                // Splits the bar-separated list; for example finish gives 4 texts, so getNumSteps
                // must be 4.
                const auto choices = juce::StringArray::fromTokens (c.choices, "|", "");
                EXPECT_TRUE (p->isDiscrete() && ! p->isBoolean()) << c.id;
                EXPECT_EQ (p->getNumSteps(), choices.size()) << c.id;
                EXPECT_EQ (p->getAllValueStrings(), choices) << c.id;
                // A fresh parameter's current value is its default index.
                EXPECT_EQ (p->convertFrom0to1 (p->getValue()), c.defaultValue) << c.id;
                EXPECT_EQ (p->getDefaultValue(), range.convertTo0to1 (c.defaultValue)) << c.id;
                // The last choice text maps to the top of the normalised range.
                EXPECT_EQ (p->getValueForText (choices[choices.size() - 1]), 1.0f) << c.id;
                break;
            }
        }
    }
}

TEST_F (ParameterLayout, NormalisedDefaultsFollowTheSkew)
{
    // Worked values: time gives ((900-20)/59980)^0.3 ≈ 0.2818, density gives (5.5/49.5)^0.5 ≈
    // 0.3333, and tone gives (5100/17600)^0.4 ≈ 0.6093. Going the other way, predelay at 0.5 gives
    // 500·0.5^(1/0.5) = 125.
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
    // 3.4 is snapped to 3 by the interval on its way back from normalised.
    EXPECT_EQ (pitch.convertFrom0to1 (pitch.convertTo0to1 (3.4f)), 3.0f);
    std::set<float> values;
    // 10001 evenly spaced normalised points must land only on the 49 integers from -24 to 24.
    for (int i = 0; i <= 10000; ++i)
        values.insert (pitch.convertFrom0to1 ((float) i / 10000.0f));
    EXPECT_EQ (values.size(), 49u);
    EXPECT_EQ (*values.begin(), -24.0f);
    EXPECT_EQ (*values.rbegin(), 24.0f);

    // Toggles and choices are discrete and skipped. Pitch is the one continuous parameter with a
    // nonzero interval.
    for (auto* p : processor.getParameters())
    {
        auto* f = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (! f->isDiscrete() && f->paramID != "pitch")
        {
            EXPECT_EQ (f->getNormalisableRange().interval, 0.0f) << f->paramID;
        }
    }
}

TEST_F (ParameterLayout, TypedTextIsReadInTheParametersUnits)
{
    auto& time = parameter ("time");
    // A seconds suffix scales the number by 1000 into milliseconds, with or without the space;
    // "120 ms" stays as typed.
    EXPECT_FLOAT_EQ (time.convertFrom0to1 (time.getValueForText ("1.5 s")), 1500.0f);
    EXPECT_FLOAT_EQ (parameter ("size").convertFrom0to1 (parameter ("size").getValueForText ("2s")), 2000.0f);
    EXPECT_FLOAT_EQ (parameter ("predelay").convertFrom0to1 (parameter ("predelay").getValueForText ("120 ms")),
                     120.0f);
    // Text without a number reads as 0, which time's range raises to its minimum of 20.
    EXPECT_FLOAT_EQ (time.convertFrom0to1 (time.getValueForText ("nothing")), 20.0f);

    auto& mix = parameter ("mix");
    // Mix reads a typed number as its plain value: "0.5" shows as 50%, and "50" is above the
    // maximum of 1, so it shows as 100%.
    EXPECT_EQ (mix.getText (mix.getValueForText ("0.5"), 0), "50%");
    EXPECT_EQ (mix.getText (mix.getValueForText ("50"), 0), "100%");
}

// A text that names no finite number reads like any other text without a number: 0, then the
// range's limit. Neither NaN nor an infinity may reach a parameter.
TEST_F (ParameterLayout, TypedTextWithoutAFiniteNumberReadsAsZero)
{
    // The list covers NaN and infinity spellings, exponents past the float range, an exponent too
    // large for a 32-bit integer, and suffixed forms.
    const char* const texts[] = { "nan",   "NaN",    "-nan", "inf",          "-inf",  "Infinity",
                                  "1e999", "-1e999", "1e39", "1e4294967298", "inf s", "1e999 ms" };

    for (auto* p : processor.getParameters())
    {
        // Through the parameter interface, as hosts and the editor reach it.
        auto* f = dynamic_cast<juce::AudioProcessorParameterWithID*> (p);
        // Toggles and choices read text their own way, so only continuous parameters are checked.
        if (p->isDiscrete())
            continue;

        // The reference is whatever "0" reads as after the range clamps it; for time that is its
        // minimum of 20.
        const auto zero = f->getValueForText ("0");
        for (auto text : texts)
        {
            const auto value = f->getValueForText (text);
            EXPECT_EQ (value, zero) << f->paramID << " " << text;
            // Storing the value and reading its text back shows that the stored value is the same
            // as for "0".
            f->setValueNotifyingHost (value);
            EXPECT_EQ (f->getCurrentValueAsText(), f->getText (zero, 0)) << f->paramID << " " << text;
        }
    }

    // Finite numbers of any size still read as numbers, and meet the range's limits.
    auto& time = parameter ("time");
    // Finite values clamp to the range. "3e38 s" still clamps to 60000, even though scaling it to
    // milliseconds goes past the float range.
    EXPECT_EQ (time.convertFrom0to1 (time.getValueForText ("1e30")), 60000.0f);
    EXPECT_EQ (time.convertFrom0to1 (time.getValueForText ("3e38 s")), 60000.0f);
    EXPECT_EQ (time.convertFrom0to1 (time.getValueForText ("-1e30")), 20.0f);
}

TEST_F (ParameterLayout, SwitchesAndChoicesUseTheFrameworksTexts)
{
    auto& routing = parameter ("routing");
    // These are the default indices: routing 0, timeDiv 6, interval 2 and finish 1, with sync off.
    EXPECT_EQ (routing.getCurrentValueAsText(), "Grains > Verb");
    EXPECT_EQ (parameter ("timeDiv").getCurrentValueAsText(), "1/4");
    EXPECT_EQ (parameter ("interval").getCurrentValueAsText(), "Fifths");
    EXPECT_EQ (parameter ("finish").getCurrentValueAsText(), "Tape");
    EXPECT_EQ (parameter ("sync").getCurrentValueAsText(), "Off");

    const auto timeDivisions = parameter ("timeDiv").getAllValueStrings();
    EXPECT_EQ (timeDivisions.size(), 15);
    EXPECT_EQ (timeDivisions[14], "8 bars");
    EXPECT_EQ (parameter ("freeze").getAllValueStrings(), juce::StringArray ({ "Off", "On" }));

    // As the framework's switch: on from the middle of the travel up, and any whole number but 0
    // typed is on.
    struct SwitchText
    {
        float normalised;
        const char* text;
    };
    // Rows step across the switch point at 0.5 of the travel.
    const SwitchText texts[] = { { 0.0f, "Off" }, { 0.4999f, "Off" }, { 0.5f, "On" }, { 1.0f, "On" } };
    struct TypedText
    {
        const char* text;
        float normalised;
    };
    const TypedText typed[] = {
        { "On", 1.0f },  { "yes", 1.0f }, { "TRUE", 1.0f },  { "1", 1.0f }, { "-1", 1.0f },  { "7", 1.0f },
        { "off", 0.0f }, { "No", 0.0f },  { "false", 0.0f }, { "0", 0.0f }, { "0.9", 0.0f }, { "x", 0.0f },
    };
    for (const auto* id : { "sync", "freeze" })
    {
        for (const auto& t : texts)
            EXPECT_EQ (parameter (id).getText (t.normalised, 0), t.text) << id << " at " << t.normalised;
        for (const auto& t : typed)
            EXPECT_EQ (parameter (id).getValueForText (t.text), t.normalised) << id << " typed " << t.text;
    }
}

TEST_F (ParameterLayout, HostsGetTheWholeTextWhateverTheirLimit)
{
    auto& window = parameter ("window");
    // Even with a limit of 2 or 3 characters the whole text comes back; window at 0 formats as
    // "soft 100%".
    EXPECT_EQ (window.getText (0.0f, 3), "soft 100%");
    EXPECT_EQ (parameter ("time").getText (parameter ("time").getDefaultValue(), 2), "900 ms");
}

#include "ParameterTable.h"
#include "PeltoAudioProcessor.h"
#include "ValueTexts.h"

#include <algorithm>
#include <cmath>
#include <memory>

// The parameters are the framework's float, switch and choice parameters in all a host or the
// state sees (ids, names, ranges, steps, texts, stored values), with one difference: the
// framework's VST3 wrapper hands a host's normalised value on as it came, and the framework's
// own classes keep a NaN or an infinity for good (and a switch keeps any number at all). Here
// a value that is not finite leaves the parameter as it was, and any other is held to 0..1.
namespace
{
bool isUsableHostValue (float normalised) noexcept { return std::isfinite (normalised); }

float heldToUnitRange (float normalised) noexcept
{
    return isUsableHostValue (normalised) ? std::clamp (normalised, 0.0f, 1.0f) : 0.0f;
}

class FloatParameter final : public juce::RangedAudioParameter
{
public:
    explicit FloatParameter (const ParameterInfo& info)
        : RangedAudioParameter (juce::ParameterID { info.id, 1 }, info.name),
          range (info.minimum, info.maximum, info.interval, info.skew, false),
          value (info.defaultValue),
          defaultValue (info.defaultValue),
          valueToText (info.valueToText),
          // The framework's own text reading would give "nan" or "inf" to the parameter as they are.
          textToValue (info.textToValue != nullptr ? info.textToValue : parseNumberText)
    {
    }

    const juce::NormalisableRange<float>& getNormalisableRange() const override { return range; }

    // Held in the parameter's own unit, as the framework holds it, so every stored value keeps
    // its bits.
    float getValue() const override { return convertTo0to1 (value.load()); }

    void setValue (float newValue) override
    {
        if (isUsableHostValue (newValue))
            value.store (convertFrom0to1 (heldToUnitRange (newValue)));
    }

    float getDefaultValue() const override { return convertTo0to1 (defaultValue); }

    // Continuous to a host even where the range has an interval, as the framework's float is.
    int getNumSteps() const override { return juce::AudioProcessor::getDefaultNumParameterSteps(); }

    // Texts are never shortened to a host's limit.
    juce::String getText (float normalised, int) const override
    {
        return valueToText (convertFrom0to1 (heldToUnitRange (normalised)));
    }

    float getValueForText (const juce::String& text) const override { return convertTo0to1 (textToValue (text)); }

private:
    const juce::NormalisableRange<float> range;
    std::atomic<float> value;
    const float defaultValue;
    juce::String (*const valueToText) (float);
    float (*const textToValue) (const juce::String&);
};

class SwitchParameter final : public juce::RangedAudioParameter
{
public:
    explicit SwitchParameter (const ParameterInfo& info)
        : RangedAudioParameter (juce::ParameterID { info.id, 1 }, info.name),
          value (info.defaultValue > 0.5f ? 1.0f : 0.0f),
          defaultValue (value.load())
    {
    }

    const juce::NormalisableRange<float>& getNormalisableRange() const override { return range; }
    float getValue() const override { return value.load(); }

    void setValue (float newValue) override
    {
        if (isUsableHostValue (newValue))
            value.store (heldToUnitRange (newValue));
    }

    float getDefaultValue() const override { return defaultValue; }
    int getNumSteps() const override { return 2; }
    bool isDiscrete() const override { return true; }
    bool isBoolean() const override { return true; }

    juce::String getText (float normalised, int) const override
    {
        return heldToUnitRange (normalised) >= 0.5f ? TRANS ("On") : TRANS ("Off");
    }

    float getValueForText (const juce::String& text) const override
    {
        const auto lowercaseText = text.toLowerCase();
        for (const auto* on : { "on", "yes", "true" })
            if (lowercaseText == TRANS (on))
                return 1.0f;
        for (const auto* off : { "off", "no", "false" })
            if (lowercaseText == TRANS (off))
                return 0.0f;
        return text.getIntValue() != 0 ? 1.0f : 0.0f;
    }

private:
    const juce::NormalisableRange<float> range { 0.0f, 1.0f, 1.0f };
    std::atomic<float> value;
    const float defaultValue;
};

class ChoiceParameter final : public juce::RangedAudioParameter
{
public:
    explicit ChoiceParameter (const ParameterInfo& info)
        : RangedAudioParameter (juce::ParameterID { info.id, 1 }, info.name),
          choices (info.choices.texts, info.choices.size),
          range (makeRange (choices.size())),
          value (info.defaultValue),
          defaultValue (convertTo0to1 (info.defaultValue))
    {
    }

    const juce::NormalisableRange<float>& getNormalisableRange() const override { return range; }

    float getValue() const override { return convertTo0to1 (value.load()); }

    void setValue (float newValue) override
    {
        if (isUsableHostValue (newValue))
            value.store (convertFrom0to1 (heldToUnitRange (newValue)));
    }

    float getDefaultValue() const override { return defaultValue; }
    int getNumSteps() const override { return choices.size(); }
    bool isDiscrete() const override { return true; }

    juce::String getText (float normalised, int) const override
    {
        return choices[(int) convertFrom0to1 (heldToUnitRange (normalised))];
    }

    float getValueForText (const juce::String& text) const override
    {
        return convertTo0to1 ((float) choices.indexOf (text));
    }

private:
    static juce::NormalisableRange<float> makeRange (int numChoices)
    {
        juce::NormalisableRange<float> r { 0.0f, (float) numChoices - 1.0f,
                                           [] (float, float end, float v) { return juce::jlimit (0.0f, end, v * end); },
                                           [] (float, float end, float v)
                                           { return juce::jlimit (0.0f, 1.0f, v / end); },
                                           [] (float start, float end, float v)
                                           { return (float) juce::roundToInt (juce::jlimit (start, end, v)); } };
        r.interval = 1.0f;
        return r;
    }

    const juce::StringArray choices;
    const juce::NormalisableRange<float> range;
    std::atomic<float> value;
    const float defaultValue;
};
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout PeltoAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& info : parameterTable)
    {
        switch (info.kind)
        {
            case ParameterKind::floatParameter: layout.add (std::make_unique<FloatParameter> (info)); break;
            case ParameterKind::switchParameter: layout.add (std::make_unique<SwitchParameter> (info)); break;
            case ParameterKind::choiceParameter: layout.add (std::make_unique<ChoiceParameter> (info)); break;
        }
    }

    return layout;
}

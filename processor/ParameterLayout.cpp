#include "ParameterTable.h"
#include "PeltoAudioProcessor.h"
#include "ValueTexts.h"

#include <memory>

namespace
{
// The framework passes a maximum length; texts are never shortened to a host's limit.
struct valueToTextAdapter
{
    juce::String (*function) (float);
    juce::String operator() (float value, int /*maximumLength*/) const { return function (value); }
};

struct textToValueAdapter
{
    float (*function) (const juce::String&);
    float operator() (const juce::String& text) const { return function (text); }
};

void addFloatParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const ParameterInfo& info)
{
    const juce::NormalisableRange<float> range (info.minimum, info.maximum, info.interval, info.skew, false);

    // The framework's own text reading would give "nan" or "inf" to the parameter as they are.
    const auto attributes = juce::AudioParameterFloatAttributes()
                                .withStringFromValueFunction (valueToTextAdapter { info.valueToText })
                                .withValueFromStringFunction (textToValueAdapter {
                                    info.textToValue != nullptr ? info.textToValue : parseNumberText });

    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { info.id, 1 }, info.name, range,
                                                             info.defaultValue, attributes));
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout PeltoAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& info : parameterTable)
    {
        const juce::ParameterID id { info.id, 1 };
        switch (info.kind)
        {
            case ParameterKind::floatParameter: addFloatParameter (layout, info); break;
            case ParameterKind::switchParameter:
                layout.add (std::make_unique<juce::AudioParameterBool> (id, info.name, info.defaultValue > 0.5f));
                break;
            case ParameterKind::choiceParameter:
                layout.add (std::make_unique<juce::AudioParameterChoice> (
                    id, info.name, juce::StringArray (info.choices.texts, info.choices.size), (int) info.defaultValue));
                break;
        }
    }

    return layout;
}

#include "PeltoAudioProcessor.h"
#include "ValueTexts.h"

#include <functional>
#include <memory>

namespace
{
using ValueToText = std::function<juce::String (float)>;
using TextToValue = std::function<float (const juce::String&)>;

// The framework passes a maximum length; texts are never shortened to a host's limit.
struct valueToTextAdapter
{
    ValueToText function;
    juce::String operator() (float value, int /*maximumLength*/) const { return function (value); }
};

struct textToValueAdapter
{
    TextToValue function;
    float operator() (const juce::String& text) const { return function (text); }
};

void addFloatParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout,
                        const char* id,
                        const char* name,
                        float minimum,
                        float maximum,
                        float defaultValue,
                        float skew,
                        ValueToText valueToText,
                        TextToValue textToValue = {},
                        float interval = 0.0f)
{
    const juce::NormalisableRange<float> range (minimum, maximum, interval, skew, false);

    // The framework's own text reading would give "nan" or "inf" to the parameter as they are.
    if (! textToValue)
        textToValue = parseNumberText;

    const auto attributes = juce::AudioParameterFloatAttributes()
                                .withStringFromValueFunction (valueToTextAdapter { std::move (valueToText) })
                                .withValueFromStringFunction (textToValueAdapter { std::move (textToValue) });

    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name, range, defaultValue,
                                                             attributes));
}

std::unique_ptr<juce::AudioParameterBool> makeSyncParameter (const juce::ParameterID& id, bool defaultValue)
{
    return std::make_unique<juce::AudioParameterBool> (id, "Tempo Sync", defaultValue);
}

std::unique_ptr<juce::AudioParameterBool> makeFreezeParameter (const juce::ParameterID& id, bool defaultValue)
{
    return std::make_unique<juce::AudioParameterBool> (id, "Freeze", defaultValue);
}

std::unique_ptr<juce::AudioParameterChoice> makeTimeDivisionParameter (const juce::ParameterID& id,
                                                                       const juce::StringArray& choices,
                                                                       int defaultIndex)
{
    return std::make_unique<juce::AudioParameterChoice> (id, "Time Division", choices, defaultIndex);
}

std::unique_ptr<juce::AudioParameterChoice> makeIntervalParameter (const juce::ParameterID& id,
                                                                   const juce::StringArray& choices,
                                                                   int defaultIndex)
{
    return std::make_unique<juce::AudioParameterChoice> (id, "Intervals", choices, defaultIndex);
}

std::unique_ptr<juce::AudioParameterChoice> makeFinishParameter (const juce::ParameterID& id,
                                                                 const juce::StringArray& choices,
                                                                 int defaultIndex)
{
    return std::make_unique<juce::AudioParameterChoice> (id, "Finish", choices, defaultIndex);
}

std::unique_ptr<juce::AudioParameterChoice> makeRoutingParameter (const juce::ParameterID& id,
                                                                  const juce::StringArray& choices,
                                                                  int defaultIndex)
{
    return std::make_unique<juce::AudioParameterChoice> (id, "Routing", choices, defaultIndex);
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout PeltoAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    addFloatParameter (layout, "time", "Time", 20.0f, 60000.0f, 900.0f, 0.3f, formatTimeText, parseTimeText);
    layout.add (makeSyncParameter ({ "sync", 1 }, false));
    layout.add (makeTimeDivisionParameter ({ "timeDiv", 1 },
                                           { "1/32", "1/16", "1/16T", "1/8", "1/8T", "1/8.", "1/4", "1/4T", "1/4.",
                                             "1/2", "1/2.", "1 bar", "2 bars", "4 bars", "8 bars" },
                                           6));
    addFloatParameter (layout, "size", "Size", 40.0f, 10000.0f, 500.0f, 0.4f, formatTimeText, parseTimeText);
    addFloatParameter (layout, "density", "Density", 0.5f, 50.0f, 6.0f, 0.5f, formatDensity);
    addFloatParameter (layout, "pitch", "Pitch", -24.0f, 24.0f, 0.0f, 1.0f, formatPitch, {}, 1.0f);
    addFloatParameter (layout, "detune", "Detune", 0.0f, 100.0f, 12.0f, 1.0f, formatDetune);
    layout.add (makeIntervalParameter ({ "interval", 1 },
                                       { "Off", "Octaves", "Fifths", "Minor Pent", "Lydian", "Dark" },
                                       2));
    addFloatParameter (layout, "chance", "Chance", 0.0f, 1.0f, 0.35f, 1.0f, formatPercent);
    addFloatParameter (layout, "reverse", "Reverse", 0.0f, 1.0f, 1.0f, 1.0f, formatPercent);
    addFloatParameter (layout, "jitter", "Scatter", 0.0f, 1.0f, 0.35f, 1.0f, formatPercent);
    addFloatParameter (layout, "spread", "Spread", 0.0f, 1.0f, 0.8f, 1.0f, formatPercent);
    addFloatParameter (layout, "window", "Shape", 0.0f, 1.0f, 0.4f, 1.0f, formatWindowShape);
    addFloatParameter (layout, "feedback", "Feedback", 0.0f, 1.0f, 0.45f, 1.0f, formatPercent);
    addFloatParameter (layout, "chaos", "Chaos", 0.0f, 1.0f, 0.2f, 1.0f, formatPercent);
    addFloatParameter (layout, "sweep", "Sweep", -24.0f, 24.0f, 0.0f, 1.0f, formatSweep);
    layout.add (makeFreezeParameter ({ "freeze", 1 }, false));
    addFloatParameter (layout, "wobble", "Wobble", 0.0f, 1.0f, 0.3f, 1.0f, formatPercent);
    addFloatParameter (layout, "dirt", "Dirt", 0.0f, 1.0f, 0.25f, 1.0f, formatPercent);
    addFloatParameter (layout, "crush", "Crush", 0.0f, 1.0f, 0.0f, 1.0f, formatPercent);
    addFloatParameter (layout, "analog", "Analog", 0.0f, 1.0f, 0.35f, 1.0f, formatPercent);
    addFloatParameter (layout, "tone", "Tone", 400.0f, 18000.0f, 5500.0f, 0.4f, formatTone);
    addFloatParameter (layout, "lowcut", "Low Cut", 20.0f, 1500.0f, 80.0f, 0.4f, formatLowCut);
    addFloatParameter (layout, "dust", "Dust", 0.0f, 1.0f, 0.15f, 1.0f, formatPercent);
    layout.add (makeFinishParameter ({ "finish", 1 }, { "Off", "Tape", "Vinyl", "Both" }, 1));
    addFloatParameter (layout, "finishAmt", "Finish Amt", 0.0f, 1.0f, 0.3f, 1.0f, formatPercent);
    addFloatParameter (layout, "rvSize", "Room", 0.0f, 1.0f, 0.6f, 1.0f, formatPercent);
    addFloatParameter (layout, "decay", "Decay", 0.3f, 60.0f, 8.0f, 0.4f, formatDecay);
    addFloatParameter (layout, "predelay", "Pre-Delay", 0.0f, 500.0f, 40.0f, 0.5f, formatTimeText, parseTimeText);
    addFloatParameter (layout, "damp", "Damping", 1000.0f, 18000.0f, 6000.0f, 0.4f, formatDamping);
    addFloatParameter (layout, "diffusion", "Diffusion", 0.0f, 1.0f, 0.7f, 1.0f, formatPercent);
    addFloatParameter (layout, "rvMod", "Shimmer", 0.0f, 1.0f, 0.4f, 1.0f, formatPercent);
    layout.add (makeRoutingParameter ({ "routing", 1 }, { "Grains > Verb", "Verb > Grains", "Parallel" }, 0));
    addFloatParameter (layout, "grainLevel", "Grains", 0.0f, 1.0f, 0.8f, 1.0f, formatPercent);
    addFloatParameter (layout, "verbLevel", "Verb", 0.0f, 1.0f, 0.7f, 1.0f, formatPercent);
    addFloatParameter (layout, "duck", "Duck", 0.0f, 1.0f, 0.0f, 1.0f, formatPercent);
    addFloatParameter (layout, "drift", "Drift", 0.0f, 1.0f, 0.3f, 1.0f, formatPercent);
    addFloatParameter (layout, "driftRate", "Drift Rate", 0.02f, 2.0f, 0.15f, 0.4f, formatDriftRate);
    addFloatParameter (layout, "width", "Width", 0.0f, 2.0f, 1.0f, 1.0f, formatWidth);
    addFloatParameter (layout, "mix", "Mix", 0.0f, 1.0f, 0.5f, 1.0f, formatPercent);
    addFloatParameter (layout, "output", "Output", -24.0f, 12.0f, 0.0f, 1.0f, formatOutputGain);
    addFloatParameter (layout, "smoothVerb", "Dry Verb", 0.0f, 1.0f, 0.0f, 1.0f, formatPercent);

    return layout;
}

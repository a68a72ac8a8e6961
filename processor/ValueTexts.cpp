#include "ValueTexts.h"

#include <cmath>

namespace
{
// Halves go away from zero (roundf), unlike juce::roundToInt.
juce::String roundedText (float value) { return juce::String ((int) std::round (value)); }

juce::String truncatedText (float value) { return juce::String ((int) value); }

juce::String decimalText (float value, int decimals) { return juce::String (value, decimals); }
} // namespace

juce::String formatPercent (float fraction) { return roundedText (fraction * 100.0f) + "%"; }

juce::String formatDensity (float grainsPerSecond) { return decimalText (grainsPerSecond, 1) + " /s"; }

juce::String formatPitch (float semitones) { return roundedText (semitones) + " st"; }

juce::String formatDetune (float cents) { return truncatedText (cents) + " ct"; }

juce::String formatWindowShape (float fraction)
{
    if (fraction < 0.45f)
        return "soft " + formatPercent (1.0f - fraction);
    if (fraction > 0.55f)
        return "tight " + formatPercent (fraction);
    return "hann";
}

juce::String formatSweep (float semitones) { return decimalText (semitones, 1) + " st"; }

juce::String formatTone (float hz)
{
    if (hz >= 1000.0f)
        return decimalText (hz / 1000.0f, 1) + " k";
    return truncatedText (hz) + " Hz";
}

juce::String formatLowCut (float hz) { return truncatedText (hz) + " Hz"; }

juce::String formatDecay (float seconds)
{
    if (seconds >= 59.5f)
        return juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x9e"));
    return decimalText (seconds, 1) + " s";
}

juce::String formatDamping (float hz) { return decimalText (hz / 1000.0f, 1) + " k"; }

juce::String formatDriftRate (float hz) { return decimalText (hz, 2) + " Hz"; }

juce::String formatWidth (float factor) { return roundedText (factor * 100.0f) + "%"; }

juce::String formatOutputGain (float decibels) { return decimalText (decibels, 1) + " dB"; }

juce::String formatTimeText (float milliseconds)
{
    // The threshold is tested before rounding: 999.5 ms reads "1000 ms", not "1.00 s".
    if (milliseconds >= 1000.0f)
        return decimalText (milliseconds / 1000.0f, 2) + " s";
    return roundedText (milliseconds) + " ms";
}

float parseTimeText (const juce::String& text)
{
    auto value = text.getFloatValue();
    const auto trimmed = text.trim();
    if (trimmed.endsWithIgnoreCase ("s") && ! trimmed.endsWithIgnoreCase ("ms"))
        value *= 1000.0f;
    return value;
}

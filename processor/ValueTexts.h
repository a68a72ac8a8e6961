#pragma once

#include <juce_core/juce_core.h>

// Value texts of the float parameters, each taking the value in the parameter's own unit.
// Free functions without state: hosts may ask for texts on any thread.
juce::String formatPercent (float fraction);
juce::String formatDensity (float grainsPerSecond);
juce::String formatPitch (float semitones);
juce::String formatDetune (float cents);
juce::String formatWindowShape (float fraction);
juce::String formatSweep (float semitones);
juce::String formatTone (float hz);
juce::String formatLowCut (float hz);
juce::String formatDecay (float seconds);
juce::String formatDamping (float hz);
juce::String formatDriftRate (float hz);
juce::String formatWidth (float factor);
juce::String formatOutputGain (float decibels);
juce::String formatTimeText (float milliseconds);

// Reads a typed time in milliseconds; a trailing "s" (but not "ms") means seconds. Unclamped,
// but a text that names no finite number gives 0 like any other text without one.
float parseTimeText (const juce::String& text);

// Typed text on the other float parameters: the leading number, or 0 when it names no finite
// number.
float parseNumberText (const juce::String& text);

// The number at the start of a text, read as juce::String::getDoubleValue reads it: white
// space skipped, a sign, digits with at most one decimal point and an exponent; "nan" and "inf"
// as themselves; 0 without a number. Unlike the framework's reader it is defined for every
// text: an exponent of any length gives infinity or zero.
double readLeadingNumber (const juce::String& text);

// A number from a state block or preset file: NaN reads as 0, and a magnitude beyond the float
// range as the largest float of that sign, which a parameter's range limits to its end.
float readStoredNumber (const juce::String& text);

// An integer from a state block or preset file, read the way the C runtime's atol reads it
// (white space and a sign accepted, reading stops at the first other character, 0 without
// digits), but defined for every text: a value beyond the int range gives its nearest end.
int readStoredInteger (const juce::String& text);

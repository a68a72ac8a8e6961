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

// Reads a typed time in milliseconds; a trailing "s" (but not "ms") means seconds. Unclamped.
float parseTimeText (const juce::String& text);

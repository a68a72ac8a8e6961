#include "PeltoAudioProcessor.h"

void PeltoAudioProcessor::getStateInformation (juce::MemoryBlock&) {}

void PeltoAudioProcessor::setStateInformation (const void*, int) {}

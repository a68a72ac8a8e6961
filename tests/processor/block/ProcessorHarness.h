#pragma once

#include "processor/PeltoAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

// A transport whose tempo a test sets; an empty bpm reports a position without tempo.
struct FakePlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! hasPosition)
            return {};

        PositionInfo info;
        info.setBpm (bpm);
        return info;
    }

    bool hasPosition = true;
    juce::Optional<double> bpm;
};

// What a host does before the first block: tell the processor its rate, then prepare it.
inline void prepareLikeHost (PeltoAudioProcessor& processor, double sampleRate, int blockSize)
{
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
}

inline juce::RangedAudioParameter& parameterFor (PeltoAudioProcessor& processor, const char* id)
{
    return *processor.parameters.getParameter (id);
}

// Sets a parameter from a value in its own unit, the way the editor and presets do.
inline void setParameter (PeltoAudioProcessor& processor, const char* id, float value)
{
    auto& parameter = parameterFor (processor, id);
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
}

inline float effectiveValue (PeltoAudioProcessor& processor, const char* id)
{
    return processor.getEffectiveValue (processor.getParameterIndexForId (id));
}

inline void processBlock (PeltoAudioProcessor& processor, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
}

// A block of no samples still runs the MIDI and LFO stages and sets every target.
inline void processEmptyBlock (PeltoAudioProcessor& processor, juce::MidiBuffer& midi)
{
    juce::AudioBuffer<float> buffer (2, 0);
    processor.processBlock (buffer, midi);
}

inline void processEmptyBlock (PeltoAudioProcessor& processor)
{
    juce::MidiBuffer midi;
    processEmptyBlock (processor, midi);
}

inline juce::MidiBuffer controllerMessages (std::initializer_list<juce::MidiMessage> messages)
{
    juce::MidiBuffer midi;
    int position = 0;
    for (const auto& message : messages)
        midi.addEvent (message, position++);
    return midi;
}

// Deterministic white noise in [-amplitude, amplitude).
inline void fillNoise (juce::AudioBuffer<float>& buffer, std::uint32_t seed, float amplitude)
{
    XorShift32 random (seed);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, random.nextBipolar() * amplitude);
}

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// Pelto.vst3 from the build tree, loaded through JUCE's VST3 hosting as a DAW loads it.
struct HostedPelto
{
    static juce::File modulePath();

    // Null (with the reason in error) when the module cannot be scanned or instantiated.
    static std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate, int blockSize, juce::String& error);
};

// The hosted parameter whose name is exactly this, or null.
juce::AudioProcessorParameter* findHostedParameter (juce::AudioPluginInstance& instance, const juce::String& name);

// The plug-in's own state block, as the host's session stores it; null when there is none.
std::unique_ptr<juce::XmlElement> pluginStateOf (juce::AudioPluginInstance& instance);

#include "HostedPelto.h"

juce::File HostedPelto::modulePath() { return juce::File (PELTO_VST3_PATH); }

std::unique_ptr<juce::AudioPluginInstance> HostedPelto::load (double sampleRate, int blockSize, juce::String& error)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
    format.findAllTypesForFile (descriptions, modulePath().getFullPathName());
    if (descriptions.isEmpty())
    {
        error = "no plug-in found in " + modulePath().getFullPathName();
        return nullptr;
    }
    return format.createInstanceFromDescription (*descriptions[0], sampleRate, blockSize, error);
}

juce::AudioProcessorParameter* findHostedParameter (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (256) == name)
            return parameter;
    return nullptr;
}

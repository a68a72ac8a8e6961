/*
 * Loads the built VST3 module through JUCE's hosting and reads back what a host would see. load
 * scans the module and creates an instance from its first description. pluginStateOf unwraps the
 * host's session XML, base64-decodes the text of its IComponent child, and parses the result as
 * the plug-in's own XML.
 */
#include "HostedPelto.h"

juce::File HostedPelto::modulePath() { return juce::File (PELTO_VST3_PATH); }

std::unique_ptr<juce::AudioPluginInstance> HostedPelto::load (double sampleRate, int blockSize, juce::String& error)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
    // The scan fills descriptions with every type found in the module, but only the first is used
    // below.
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

std::unique_ptr<juce::XmlElement> pluginStateOf (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock session;
    instance.getStateInformation (session);
    auto sessionXml = juce::AudioProcessor::getXmlFromBinary (session.getData(), (int) session.getSize());
    auto* component = sessionXml != nullptr ? sessionXml->getChildByName ("IComponent") : nullptr;
    juce::MemoryBlock componentState;
    // This returns an empty pointer when the session has no IComponent child or its text is not
    // valid base64; the parse below also yields null if the decoded block is not XML.
    if (component == nullptr || ! componentState.fromBase64Encoding (component->getAllSubText()))
        return {};
    return juce::AudioProcessor::getXmlFromBinary (componentState.getData(), (int) componentState.getSize());
}

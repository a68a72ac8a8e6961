#include "PeltoAudioProcessor.h"
#include "UntrustedXml.h"
#include "ValueTexts.h"

#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

namespace
{
// "VC2!" read as a little-endian 32-bit value: the framework's binary XML container.
constexpr juce::uint32 stateBlockMagic = 0x21324356;

const juce::Identifier midiMapProperty ("midiMap");
const juce::Identifier userPresetProperty ("userPreset");
const juce::Identifier lfosProperty ("lfos");
const juce::Identifier programProperty ("program");
const juce::Identifier parameterIdProperty ("id");
const juce::Identifier parameterValueProperty ("value");

// Every name Pelto writes into a block: the parameter tree's (its type, its parameters' elements
// and their two attributes) and the properties it keeps on the root. None counts against the
// bounds on what a block may carry, so that every block Pelto saves restores, whatever it was
// restored from.
const std::vector<std::string_view> ownNames {
    PeltoAudioProcessor::stateTreeType, "PARAM", "id", "value", "midiMap", "userPreset", "lfos", "program",
};

// The program number the block was saved with, read as the other integer fields are and held to
// the program range; text that holds no number is ignored rather than read as program 0.
std::optional<int> readStoredProgram (const juce::ValueTree& tree, int numPrograms)
{
    const auto text = tree.getProperty (programProperty).toString();
    const auto* start = text.toRawUTF8();
    char* end = nullptr;
    const auto number = std::strtol (start, &end, 10);
    if (end == start || numPrograms <= 0)
        return {};

    return (int) juce::jlimit (0L, (long) numPrograms - 1, number);
}

juce::StringArray splitRecords (const juce::String& text, const char* separator)
{
    juce::StringArray records;
    records.addTokens (text, separator, "");
    return records;
}

// The container is read here rather than through the framework so that bytes which are not
// UTF-8 reject the block instead of tripping the framework's debug assertion, and so that the
// text is read only by the parser for untrusted XML.
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != stateBlockMagic)
        return {};

    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length <= 0)
        return {};

    const auto text = decodeUtf8Text (bytes + 8, (size_t) juce::jmin (sizeInBytes - 8, length));
    if (! text)
        return {};

    return parseUntrustedXml (*text, ownNames);
}

// The framework's tree reads a "base64:" attribute as binary data of whatever length the text
// declares ("-1." asks for the largest allocation there is). Pelto never writes binary
// properties, so a block holding one was written by something else and for another reader: it
// is refused rather than stripped, since a block without them may mean something else (a preset
// name given only in binary would come back empty) and Pelto restores a block as written or not.
bool carriesBinaryProperty (const juce::XmlElement& element)
{
    for (int i = 0; i < element.getNumAttributes(); ++i)
        if (element.getAttributeName (i).startsWith ("base64:"))
            return true;

    for (const auto* child : element.getChildIterator())
        if (carriesBinaryProperty (*child))
            return true;

    return false;
}

int countElements (const juce::ValueTree& tree)
{
    auto count = 1;
    for (const auto& child : tree)
        count += countElements (child);
    return count;
}

struct RestoredLfo
{
    int index;
    float rate;
    float depth;
    int shape;
};
} // namespace

void PeltoAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const std::lock_guard<std::mutex> lock (stateLock);
    const auto& allParameters = getParameters();

    juce::String midiMap;
    for (int cc = 0; cc < numMidiControllers; ++cc)
    {
        const auto index = midiCcMap[(size_t) cc].load();
        if (index < 0 || index >= allParameters.size())
            continue;

        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (allParameters[index]))
            midiMap << juce::String (cc) << "=" << withId->paramID << ";";
    }

    juce::String lfos;
    for (int j = 0; j < numLfoSlots; ++j)
    {
        const auto& slot = lfoSlots[(size_t) j];
        const auto active = slot.active.load();
        const auto rate = slot.rate.load();
        const auto depth = slot.depth.load();
        const auto shape = slot.shape.load();

        if (active && rangedParameters[(size_t) j] != nullptr)
            lfos << rangedParameters[(size_t) j]->paramID << "," << juce::String (rate) << "," << juce::String (depth)
                 << "," << juce::String (shape) << ";";
    }

    // The properties go onto the copy, not the live tree: the host may call this on any
    // thread, and only the copy is safe from the message thread. The copy carries the live
    // tree's properties in their order, so the bytes are the same.
    auto state = parameters.copyState();

    // Each value as its parameter holds it. The tree keeps a restored value as the block gave it
    // (7.5 for a 0..1 parameter) until the parameter next changes, and a restore that leaves the
    // parameter where it was does not change it: the tree alone would save what the block said
    // or what the parameter holds, depending on the parameter's history.
    for (auto child : state)
        if (const auto index = getParameterIndexForId (child.getProperty (parameterIdProperty).toString()); index >= 0)
            if (auto* parameter = rangedParameters[(size_t) index])
                child.setProperty (parameterValueProperty, parameter->convertFrom0to1 (parameter->getValue()), nullptr);

    state.setProperty (midiMapProperty, midiMap, nullptr);
    state.setProperty (userPresetProperty, getUserPresetName(), nullptr);
    state.setProperty (lfosProperty, lfos, nullptr);
    state.setProperty (programProperty, getCurrentProgram(), nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

// No exception may reach the host. Everything is read and checked before anything changes, so a
// block that fails while it is read, even for want of memory, leaves the processor as it was.
void PeltoAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
try
{
    const std::lock_guard<std::mutex> lock (stateLock);

    auto xml = readStateXml (data, sizeInBytes);
    if (xml == nullptr)
        return;

    const juce::String treeType (stateTreeType);
    if (! xml->getTagName().equalsIgnoreCase (treeType))
        return;

    if (carriesBinaryProperty (*xml))
        return;

    xml->setTagName (treeType);
    auto restored = juce::ValueTree::fromXml (*xml);

    // Saving adds an element for each parameter the block leaves out (the parameter tree looks a
    // parameter up by the id of a child of the root). A block that would then pass the bound on
    // elements is refused now, so that every block Pelto saves restores.
    auto numElementsOnSave = countElements (restored);
    for (const auto* parameter : rangedParameters)
        if (parameter != nullptr && ! restored.getChildWithProperty (parameterIdProperty, parameter->paramID).isValid())
            ++numElementsOnSave;

    if (numElementsOnSave > maxUntrustedXmlElements)
        return;

    // The parameter tree would read each value with the framework's number parser, which
    // overflows on long exponents; it gets the number instead.
    for (auto child : restored)
        if (child.hasProperty (parameterValueProperty)
            && getParameterIndexForId (child.getProperty (parameterIdProperty).toString()) >= 0)
            child.setProperty (parameterValueProperty,
                               (double) readStoredNumber (child.getProperty (parameterValueProperty).toString()),
                               nullptr);

    const auto presetName = restored.getProperty (userPresetProperty).toString();
    const auto program = readStoredProgram (restored, getNumPrograms());

    std::vector<RestoredLfo> restoredLfos;
    for (const auto& record : splitRecords (restored.getProperty (lfosProperty).toString(), ";"))
    {
        const auto fields = splitRecords (record, ",");
        if (fields.size() != 4)
            continue;

        restoredLfos.push_back ({ getParameterIndexForId (fields[0]), readStoredNumber (fields[1]),
                                  readStoredNumber (fields[2]), readStoredInteger (fields[3]) });
    }

    std::array<int, numMidiControllers> restoredMap;
    restoredMap.fill (-1);
    for (const auto& record : splitRecords (restored.getProperty (midiMapProperty).toString(), ";"))
    {
        const auto equals = record.indexOfChar ('=');
        if (equals < 1)
            continue;

        const auto cc = readStoredInteger (record.substring (0, equals));
        const auto index = getParameterIndexForId (record.substring (equals + 1));
        if ((unsigned int) cc < (unsigned int) numMidiControllers && index >= 0)
            restoredMap[(size_t) cc] = index;
    }

    keepValuesBeforeRestore();
    parameters.replaceState (restored);

    // A switch keeps whatever normalised value a host gave it (0.118 is still off), and the
    // tree sets only the values that differ in real units; so a switch could go on reporting
    // 0.118 after restoring off. Every stepped parameter now reports exactly what was restored.
    for (int j = 0; j < numLfoSlots; ++j)
    {
        auto* parameter = rangedParameters[(size_t) j];
        if (parameter == nullptr || ! parameter->isDiscrete())
            continue;

        const auto restoredValue = parameter->convertTo0to1 (rawParameterValues[(size_t) j]->load());
        if (parameter->getValue() != restoredValue)
            parameter->setValueNotifyingHost (restoredValue);
    }

    setUserPresetName (presetName);

    // Reported again, never recalled: a host that re-sends the program it picked last then sees
    // no change, and the restored values stay.
    if (program)
        currentProgram = *program;

    clearAllLfos();
    for (const auto& lfo : restoredLfos)
        setLfo (lfo.index, lfo.rate, lfo.depth, lfo.shape, 0.0f);

    for (auto& entry : midiCcMap)
        entry.store (-1);

    for (int cc = 0; cc < numMidiControllers; ++cc)
        if (restoredMap[(size_t) cc] >= 0)
            midiCcMap[(size_t) cc].store (restoredMap[(size_t) cc]);

    keepRestoredValues();
}
catch (...)
{
}

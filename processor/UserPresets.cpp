#include "DesktopTrash.h"
#include "PeltoAudioProcessor.h"
#include "RegularFiles.h"
#include "UntrustedXml.h"
#include "ValueTexts.h"

namespace
{
constexpr const char* presetExtension = ".peltopreset";
constexpr const char* presetWildcard = "*.peltopreset";

// Far beyond any preset Pelto writes (a few kilobytes), and far below what would hurt to read.
constexpr size_t maxPresetFileBytes = 1024 * 1024;

// A name takes at most 255 bytes. Saving first writes ".<name>_temp<up to 8 hex digits>" plus
// the extension beside the preset, 26 bytes more than the name, and a few more are left for the
// number the framework adds should that name be taken.
constexpr size_t maxPresetNameBytes = 255 - 26 - 4;

juce::File presetFolderBelow (const juce::File& documents, const char* company)
{
    return documents.getChildFile (company).getChildFile ("Pelto").getChildFile ("Presets");
}

// Names used as they stand (load, delete, the old name of a rename) may come from a state
// block a host hands back. None may reach outside the preset folder, so a path separator
// refuses the name; with the extension appended, ".." is a file name like any other, and a
// string cannot hold a zero character. Every other name the folder lists must work, so on
// Linux, where only '/' separates, a ':' or '\' is part of a name.
bool isNameInsideFolder (const juce::String& name)
{
#if JUCE_WINDOWS
    return ! name.containsAnyOf ("/\\:");
#else
    return ! name.containsChar ('/');
#endif
}

// Joined by hand: getChildFile reads a leading '~' as a user's home folder, so "~Mine" would
// be looked for somewhere other than the preset folder.
juce::File presetFileIn (const juce::File& folder, const juce::String& fileName)
{
    return juce::File (juce::File::addTrailingSeparator (folder.getFullPathName()) + fileName);
}

// Written straight to the file rather than through a temporary one, whose longer name might not
// fit; a failed write takes the file away again.
void writeNewFile (const juce::File& file, const juce::MemoryBlock& data)
{
    auto opened = false;
    auto written = false;
    {
        juce::FileOutputStream out (file);
        opened = out.openedOk();
        if (opened && (data.isEmpty() || out.write (data.getData(), data.getSize())))
        {
            out.flush();
            written = out.getStatus().wasOk();
        }
    }

    if (opened && ! written)
        file.deleteFile();
}

// Missing or unreadable numbers count as 0; a huge one is limited by the range it meets.
float readNumberAttribute (const juce::XmlElement& element, const char* name)
{
    return readStoredNumber (element.getStringAttribute (name));
}

// Preset files are shared between people. XmlDocument's File constructor would let a DTD in
// one pull in any other file (a SYSTEM "/dev/zero" never stops reading), so the bytes are read
// here, decoded and parsed as text through the checks for untrusted XML.
std::unique_ptr<juce::XmlElement> readPresetDocument (const juce::File& file)
try
{
    juce::MemoryBlock data;
    if (! readRegularFileUpTo (file, maxPresetFileBytes, data))
        return {};

    const auto text = decodeDocumentText (static_cast<const char*> (data.getData()), data.getSize());
    if (! text)
        return {};

    return parseUntrustedXml (*text);
}
catch (...)
{
    // Running out of memory on a file refuses it, like any other file that cannot be read.
    return {};
}
} // namespace

juce::File PeltoAudioProcessor::getUserPresetFolder()
{
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    const auto folder = presetFolderBelow (documents, "Tallowmere Audio");
    const auto legacyFolder = presetFolderBelow (documents, "Orla Fenn Designs");

    // Runs only while the folder is missing, so the copy happens once. Only what could be loaded
    // is copied.
    if (! folder.exists() && legacyFolder.isDirectory() && folder.createDirectory().wasOk())
    {
        for (const auto& legacyFile : legacyFolder.findChildFiles (juce::File::findFiles, false, presetWildcard))
        {
            juce::MemoryBlock data;
            if (readRegularFileUpTo (legacyFile, maxPresetFileBytes, data))
                writeNewFile (presetFileIn (folder, legacyFile.getFileName()), data);
        }
    }

    return folder;
}

juce::StringArray PeltoAudioProcessor::getUserPresetNames()
{
    juce::StringArray names;
    for (const auto& file : getUserPresetFolder().findChildFiles (juce::File::findFiles, false, presetWildcard))
        if (isRegularFile (file))
            names.add (file.getFileNameWithoutExtension());

    names.sortNatural();
    return names;
}

juce::String PeltoAudioProcessor::userPresetFileName (const juce::String& name)
{
    return cutToUtf8Bytes (juce::File::createLegalFileName (name.trim()), maxPresetNameBytes);
}

bool PeltoAudioProcessor::saveUserPreset (const juce::String& name)
{
    const auto trimmed = name.trim();
    if (trimmed.isEmpty())
        return false;

    // A name of nothing but illegal characters would write a bare ".peltopreset" and list as
    // an empty name.
    const auto fileName = userPresetFileName (trimmed);
    if (fileName.isEmpty())
        return false;

    const auto folder = getUserPresetFolder();
    if (! folder.createDirectory().wasOk())
        return false;

    const auto file = presetFileIn (folder, fileName + presetExtension);

    juce::XmlElement document ("PeltoPreset");
    document.setAttribute ("name", trimmed);
    document.setAttribute ("version", 1);

    // Freeze is a momentary performance control, never part of a preset.
    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (ranged->paramID != "freeze")
            {
                auto* element = document.createNewChildElement ("P");
                element->setAttribute ("id", ranged->paramID);
                element->setAttribute ("value", (double) ranged->convertFrom0to1 (ranged->getValue()));
            }

    for (int j = 0; j < numLfoSlots; ++j)
    {
        const auto& slot = lfoSlots[(size_t) j];
        if (! slot.active.load() || rangedParameters[(size_t) j] == nullptr)
            continue;

        const auto rate = slot.rate.load();
        const auto depth = slot.depth.load();
        const auto shape = slot.shape.load();

        auto* element = document.createNewChildElement ("LFO");
        element->setAttribute ("id", rangedParameters[(size_t) j]->paramID);
        element->setAttribute ("rate", (double) rate);
        element->setAttribute ("depth", (double) depth);
        element->setAttribute ("shape", shape);
    }

    // Written to a hidden temporary file and moved over the target, so a failed write never
    // leaves a half-written preset.
    if (! file.replaceWithText (document.toString(), false, false, "\r\n"))
        return false;

    setUserPresetName (file.getFileNameWithoutExtension());
    return true;
}

PeltoAudioProcessor::ReplaceResult PeltoAudioProcessor::replaceUserPreset (const juce::String& name)
{
    // Names that differ only in letter case are one preset to the user (and to some file
    // systems), so a replace must not leave the old spelling beside the new one.
    const auto fileName = userPresetFileName (name);
    juce::StringArray others;
    for (const auto& existing : getUserPresetNames())
        if (existing.equalsIgnoreCase (fileName) && existing != fileName)
            others.add (existing);

    ReplaceResult result;
    result.saved = saveUserPreset (name);
    if (! result.saved)
        return result;

    const auto folder = getUserPresetFolder();
    const auto saved = presetFileIn (folder, fileName + presetExtension);

    // Where the file system ignores case, the other spelling names the file just written. The
    // replaced spelling goes where deleted presets go, so nothing is lost outright; one that
    // cannot go stays, and the caller tells the user.
    for (const auto& other : others)
        if (const auto file = presetFileIn (folder, other + presetExtension);
            file.getFileIdentifier() != saved.getFileIdentifier() && ! moveToDesktopTrash (file))
            result.spellingsLeft.add (other);

    return result;
}

bool PeltoAudioProcessor::loadUserPreset (const juce::String& name)
{
    if (! isNameInsideFolder (name))
        return false;

    const auto document = readPresetDocument (presetFileIn (getUserPresetFolder(), name + presetExtension));
    if (document == nullptr || ! document->getTagName().equalsIgnoreCase ("PeltoPreset"))
        return false;

    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            ranged->setValueNotifyingHost (ranged->getDefaultValue());

    for (auto* element : document->getChildIterator())
        if (element->getTagName().equalsIgnoreCase ("P"))
            if (auto* parameter = parameters.getParameter (element->getStringAttribute ("id")))
                parameter->setValueNotifyingHost (parameter->convertTo0to1 (readNumberAttribute (*element, "value")));

    clearAllLfos();

    for (auto* element : document->getChildIterator())
    {
        if (! element->getTagName().equalsIgnoreCase ("LFO"))
            continue;

        const auto shape = readStoredInteger (element->getStringAttribute ("shape"));
        const auto depth = readNumberAttribute (*element, "depth");
        const auto rate = readNumberAttribute (*element, "rate");
        const auto index = getParameterIndexForId (element->getStringAttribute ("id"));
        setLfo (index, rate, depth, shape, 0.0f);
    }

    setUserPresetName (name);
    return true;
}

bool PeltoAudioProcessor::renameUserPreset (const juce::String& oldName, const juce::String& newName)
{
    const auto trimmed = newName.trim();
    if (trimmed.isEmpty() || ! isNameInsideFolder (oldName))
        return false;

    const auto newFileName = userPresetFileName (trimmed);
    if (newFileName.isEmpty())
        return false;

    const auto folder = getUserPresetFolder();
    const auto oldFile = presetFileIn (folder, oldName + presetExtension);
    const auto newFile = presetFileIn (folder, newFileName + presetExtension);

    if (! oldFile.existsAsFile() || newFile.existsAsFile())
        return false;

    if (! oldFile.moveFileTo (newFile))
        return false;

    // Compare and replace under one lock, so a state restored meanwhile is not overwritten.
    const std::lock_guard<std::mutex> lock (userPresetNameLock);
    if (userPresetName == oldName)
        userPresetName = newFile.getFileNameWithoutExtension();

    return true;
}

bool PeltoAudioProcessor::deleteUserPreset (const juce::String& name)
{
    if (! isNameInsideFolder (name))
        return false;

    const auto file = presetFileIn (getUserPresetFolder(), name + presetExtension);
    if (! file.existsAsFile())
        return false;

    // Never deleted outright: the user may want it back from the trash.
    if (! moveToDesktopTrash (file))
        return false;

    const std::lock_guard<std::mutex> lock (userPresetNameLock);
    if (userPresetName == name)
        userPresetName = {};

    return true;
}

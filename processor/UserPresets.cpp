#include "DesktopTrash.h"
#include "PeltoAudioProcessor.h"
#include "RegularFiles.h"
#include "UntrustedXml.h"
#include "ValueTexts.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#if JUCE_LINUX || JUCE_BSD
#include <pwd.h>
#include <unistd.h>
#endif

namespace
{
constexpr const char* presetExtension = ".peltopreset";
constexpr size_t presetExtensionBytes = std::char_traits<char>::length (presetExtension);

// Far beyond any preset Pelto writes (a few kilobytes), and far below what would hurt to read.
constexpr size_t maxPresetFileBytes = 1024 * 1024;

// A file name takes at most 255 bytes. Names are cut at 225, where earlier versions cut them, so
// that a long name typed again still names the file it named then; the temporary file a save
// writes beside the preset fits within the 255 with the extension and its own suffix.
constexpr size_t maxPresetNameBytes = 225;
static_assert (maxPresetNameBytes + presetExtensionBytes + temporaryNameExtraBytes <= 255);

// Far beyond any real user-dirs.dirs, which holds a dozen lines.
constexpr size_t maxUserDirsBytes = 64 * 1024;

juce::File presetFolderBelow (const juce::File& documents, const char* company)
{
    return documents.getChildFile (company).getChildFile ("Pelto").getChildFile ("Presets");
}

// Well-formed UTF-8 without a zero byte: the framework's strings read anything else wrongly,
// some of it past the string's end.
bool isUtf8 (const std::string& bytes)
{
    const auto text = decodeUtf8Text (bytes.data(), bytes.size());
    return text && text->size() == bytes.size();
}

// A name copied from an older system may be in Latin-1, where every byte is a character: such a
// name is shown as it reads there.
juce::String nameFromBytes (const std::string& bytes)
{
    if (isUtf8 (bytes))
        return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());

    juce::String name;
    for (const auto byte : bytes)
        name += juce::String::charToString ((juce::juce_wchar) (unsigned char) byte);
    return name;
}

std::string folderPath (const juce::File& folder) { return folder.getFullPathName().toStdString() + "/"; }

// What a save cut short by a crash leaves beside its preset, in the name the framework gave its
// temporary files: "." + name + "_temp" + hex digits, then perhaps "_" and a number that made it
// unique. Pelto's own temporary files end in something other than the extension.
bool isLeftoverTemporaryName (const std::string& baseName)
{
    const auto marker = baseName.rfind ("_temp");
    if (baseName.empty() || baseName[0] != '.' || marker == std::string::npos)
        return false;

    const auto rest = baseName.substr (marker + 5);
    const auto underscore = rest.find ('_');
    const auto hex = rest.substr (0, underscore);
    const auto number = underscore == std::string::npos ? std::string() : rest.substr (underscore + 1);
    return ! hex.empty() && hex.find_first_not_of ("0123456789abcdef") == std::string::npos
        && (underscore == std::string::npos
            || (! number.empty() && number.find_first_not_of ("0123456789") == std::string::npos));
}

struct PresetEntry
{
    juce::String name;
    std::string path;
};

// Every preset in the folder: the regular files whose names end in the extension, in any letter
// case as the framework's listing had it. The bytes of each file's path stay with its name, so
// the very file listed is the one acted on.
std::vector<PresetEntry> presetEntriesIn (const juce::File& folder)
{
    const auto hasExtension = [] (const std::string& fileName)
    {
        if (fileName.size() <= presetExtensionBytes)
            return false;
        for (size_t i = 0; i < presetExtensionBytes; ++i)
            if (std::tolower ((unsigned char) fileName[fileName.size() - presetExtensionBytes + i])
                != presetExtension[i])
                return false;
        return true;
    };

    std::vector<PresetEntry> entries;
    const auto head = folderPath (folder);
    for (const auto& fileName : folderEntryNames (head))
    {
        if (! hasExtension (fileName))
            continue;

        const auto baseName = fileName.substr (0, fileName.size() - presetExtensionBytes);
        if (! isLeftoverTemporaryName (baseName) && isRegularFile (head + fileName))
            entries.push_back ({ nameFromBytes (baseName), head + fileName });
    }
    return entries;
}

// The file that lists as name: the name in UTF-8 with the extension as Pelto writes it, or where
// that holds no preset, the first file listed under that name (in Latin-1, or with the extension
// in other letters). The first when neither is there.
std::string presetPathFor (const juce::File& folder, const juce::String& name)
{
    const auto path = folderPath (folder) + name.toStdString() + presetExtension;
    if (isRegularFile (path))
        return path;

    for (const auto& entry : presetEntriesIn (folder))
        if (entry.name == name)
            return entry.path;

    return path;
}

// The trash takes a juce::File, whose path is text: a name that is not UTF-8 first takes the
// UTF-8 spelling of the name it lists as (which is what a restore then gives back), and returns
// to its own should the trash refuse it.
bool movePresetToTrash (const juce::File& folder, const std::string& path, const juce::String& name)
{
    if (isUtf8 (path))
        return moveToDesktopTrash (juce::File (juce::String::fromUTF8 (path.data(), (int) path.size())));

    const auto renamed = folderPath (folder) + cutToUtf8Bytes (name, 255 - presetExtensionBytes).toStdString()
                       + presetExtension;
    if (! renameWithoutReplacing (path, renamed))
        return false;

    if (moveToDesktopTrash (juce::File (juce::String::fromUTF8 (renamed.data(), (int) renamed.size()))))
        return true;

    renameWithoutReplacing (renamed, path);
    return false;
}

#if JUCE_LINUX || JUCE_BSD
// The home folder as the system gives it: $HOME when it is absolute, else the user database's.
std::string homeFolderPath()
{
    if (const auto* home = std::getenv ("HOME"); home != nullptr && home[0] == '/')
        return home;

    if (const auto* entry = ::getpwuid (::getuid());
        entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/')
        return entry->pw_dir;

    return {};
}

// One line of user-dirs.dirs, XDG_DOCUMENTS_DIR="$HOME/yyy" or XDG_DOCUMENTS_DIR="/yyy", the
// value shell-quoted; a value that is neither is ignored, as the desktop ignores it.
std::optional<std::string> documentsFolderFromLine (std::string line, const std::string& home)
{
    const auto skipBlanks = [&line] (size_t at) { return std::min (line.find_first_not_of (" \t", at), line.size()); };

    const std::string key ("XDG_DOCUMENTS_DIR");
    auto at = skipBlanks (0);
    if (line.compare (at, key.size(), key) != 0)
        return {};
    at = skipBlanks (at + key.size());
    if (at >= line.size() || line[at] != '=')
        return {};
    at = skipBlanks (at + 1);

    std::string value;
    if (at < line.size() && line[at] == '"')
    {
        auto closed = false;
        for (++at; at < line.size() && ! closed; ++at)
        {
            if (line[at] == '\\' && at + 1 < line.size())
                value += line[++at];
            else if (line[at] == '"')
                closed = true;
            else
                value += line[at];
        }
        if (! closed)
            return {};
    }
    else
    {
        value = line.substr (at, line.find_last_not_of (" \t\r") + 1 - at);
    }

    const std::string homeVariable ("$HOME");
    if (value.compare (0, homeVariable.size(), homeVariable) == 0
        && (value.size() == homeVariable.size() || value[homeVariable.size()] == '/'))
        return home + value.substr (homeVariable.size());

    if (! value.empty() && value[0] == '/')
        return value;

    return {};
}

// Read here rather than by the framework, which opens the file however it is made (a FIFO would
// hold every preset action forever) and reads a relative folder against the working folder.
juce::File documentsFolder()
{
    const auto home = homeFolderPath();
    if (home.empty() || ! isUtf8 (home))
        return {};

    juce::MemoryBlock data;
    if (readRegularFileUpTo (home + "/.config/user-dirs.dirs", maxUserDirsBytes, data))
    {
        const std::string text (static_cast<const char*> (data.getData()), data.getSize());
        for (size_t start = 0; start < text.size();)
        {
            const auto end = std::min (text.find ('\n', start), text.size());
            if (const auto folder = documentsFolderFromLine (text.substr (start, end - start), home);
                folder && isUtf8 (*folder))
                if (const juce::File documents (juce::String::fromUTF8 (folder->data(), (int) folder->size()));
                    documents.isDirectory())
                    return documents;
            start = end + 1;
        }
    }

    return juce::File (juce::String::fromUTF8 (home.data(), (int) home.size())).getChildFile ("Documents");
}
#else
juce::File documentsFolder() { return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory); }
#endif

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

// Missing or unreadable numbers count as 0; a huge one is limited by the range it meets.
float readNumberAttribute (const juce::XmlElement& element, const char* name)
{
    return readStoredNumber (element.getStringAttribute (name));
}

// Preset files are shared between people. XmlDocument's File constructor would let a DTD in
// one pull in any other file (a SYSTEM "/dev/zero" never stops reading), so the bytes are read
// here, decoded and parsed as text through the checks for untrusted XML.
std::unique_ptr<juce::XmlElement> readPresetDocument (const std::string& path)
try
{
    juce::MemoryBlock data;
    if (! readRegularFileUpTo (path, maxPresetFileBytes, data))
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
    const auto documents = documentsFolder();
    const auto folder = presetFolderBelow (documents, "Tallowmere Audio");
    const auto legacyFolder = presetFolderBelow (documents, "Orla Fenn Designs");

    // Runs only while the folder is missing, so the copy happens once. Only what could be loaded
    // is copied, under the very same name. Written straight to the file rather than through a
    // temporary one, whose longer name might not fit.
    if (! folder.exists() && legacyFolder.isDirectory() && folder.createDirectory().wasOk())
    {
        for (const auto& legacy : presetEntriesIn (legacyFolder))
        {
            juce::MemoryBlock data;
            if (readRegularFileUpTo (legacy.path, maxPresetFileBytes, data))
                writeNewFile (folderPath (folder) + legacy.path.substr (legacy.path.rfind ('/') + 1), data.getData(),
                              data.getSize());
        }
    }

    return folder;
}

juce::StringArray PeltoAudioProcessor::getUserPresetNames()
{
    // A name in UTF-8 and the same name in Latin-1 list once; the first is the one acted on.
    juce::StringArray names;
    for (const auto& entry : presetEntriesIn (getUserPresetFolder()))
        if (entry.name.isNotEmpty())
            names.addIfNotAlreadyThere (entry.name);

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

    juce::MemoryOutputStream text;
    text.writeText (document.toString(), false, false, "\r\n");

    // The preset listed under this name is the one replaced, also where its file's name is not
    // UTF-8; a failed write leaves it as it was.
    if (! replaceFileWith (presetPathFor (folder, fileName), text.getData(), text.getDataSize()))
        return false;

    setUserPresetName (fileName);
    return true;
}

PeltoAudioProcessor::ReplaceResult PeltoAudioProcessor::replaceUserPreset (const juce::String& name)
{
    // Names that differ only in letter case are one preset to the user (and to some file
    // systems), so a replace must not leave the old spelling beside the new one.
    const auto fileName = userPresetFileName (name);
    const auto folder = getUserPresetFolder();
    std::vector<PresetEntry> spellings;
    for (auto& entry : presetEntriesIn (folder))
        if (entry.name.equalsIgnoreCase (fileName))
            spellings.push_back (std::move (entry));

    // Nothing goes to the trash unless the new preset is safely written.
    ReplaceResult result;
    result.saved = saveUserPreset (name);
    if (! result.saved)
        return result;

    const auto saved = presetPathFor (folder, fileName);

    // Where the file system ignores case, the other spelling names the file just written. The
    // replaced spelling goes where deleted presets go, so nothing is lost outright; one that
    // cannot go stays, and the caller tells the user.
    for (const auto& other : spellings)
        if (other.path != saved && ! isSameFile (other.path, saved)
            && ! movePresetToTrash (folder, other.path, other.name))
            result.spellingsLeft.add (other.name);

    return result;
}

bool PeltoAudioProcessor::loadUserPreset (const juce::String& name)
{
    if (! isNameInsideFolder (name))
        return false;

    const auto document = readPresetDocument (presetPathFor (getUserPresetFolder(), name));
    if (document == nullptr || ! document->getTagName().equalsIgnoreCase ("PeltoPreset"))
        return false;

    // The preset replaces a restore that no block has followed yet: what it sets, the host hears,
    // and the next block must not take as an echo from before the restore.
    restoredValuesToReport.store (false);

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
    const auto oldFile = presetPathFor (folder, oldName);
    if (! isRegularFile (oldFile))
        return false;

    // Whatever holds the new name, also a preset another program saved a moment ago, stays.
    if (! renameWithoutReplacing (oldFile, folderPath (folder) + newFileName.toStdString() + presetExtension))
        return false;

    // Compare and replace under one lock, so a state restored meanwhile is not overwritten.
    const std::lock_guard<std::mutex> lock (userPresetNameLock);
    if (userPresetName == oldName)
        userPresetName = newFileName;

    return true;
}

bool PeltoAudioProcessor::deleteUserPreset (const juce::String& name)
{
    if (! isNameInsideFolder (name))
        return false;

    const auto folder = getUserPresetFolder();
    const auto file = presetPathFor (folder, name);
    if (! isRegularFile (file))
        return false;

    // Never deleted outright: the user may want it back from the trash.
    if (! movePresetToTrash (folder, file, name))
        return false;

    const std::lock_guard<std::mutex> lock (userPresetNameLock);
    if (userPresetName == name)
        userPresetName = {};

    return true;
}

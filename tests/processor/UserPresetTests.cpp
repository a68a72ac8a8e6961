#include "PersistenceTestSupport.h"

#include <functional>
#include <iostream>
#include <map>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
const juce::String xmlDeclaration ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n");

// Joined by hand so the tests do not share the product's path handling.
juce::File fileIn (const juce::File& folder, const juce::String& name)
{
    return juce::File (folder.getFullPathName() + "/" + name + ".peltopreset");
}

void writeFile (const juce::File& file, const juce::String& text)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (file.replaceWithText (text, false, false, "\r\n"));
}

juce::String presetDocument (const juce::String& body)
{
    return xmlDeclaration + "<PeltoPreset name=\"x\" version=\"1\">" + body + "</PeltoPreset>";
}

int countChildren (const juce::XmlElement& xml, const char* tag)
{
    int count = 0;
    for (auto* child : xml.getChildWithTagNameIterator (tag))
    {
        juce::ignoreUnused (child);
        ++count;
    }
    return count;
}

juce::StringArray sorted (juce::StringArray names)
{
    names.sort (false);
    return names;
}

juce::StringArray filesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& file : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        names.add (file.getFileName());
    names.sort (false);
    return names;
}
} // namespace

using UserPresets = PersistenceTest;

TEST_F (UserPresets, LookingForPresetsCreatesNoFolder)
{
    EXPECT_TRUE (PeltoAudioProcessor::getUserPresetNames().isEmpty());
    EXPECT_FALSE (temporaryHome.presetFolder().exists());
    EXPECT_FALSE (temporaryHome.documents.getChildFile ("Tallowmere Audio").exists());
}

TEST_F (UserPresets, LegacyPresetsAreCopiedOnceAndLeftInPlace)
{
    const auto legacy = temporaryHome.legacyFolder();
    for (auto name : { "One", "Two", "~Three" })
        writeFile (fileIn (legacy, name), presetDocument ("<P id=\"mix\" value=\"0.25\"/>"));
    writeFile (legacy.getChildFile ("notes.txt"), "not a preset");

    EXPECT_EQ (sorted (PeltoAudioProcessor::getUserPresetNames()), juce::StringArray ("One", "Two", "~Three"));
    EXPECT_EQ (filesIn (legacy).size(), 4);
    EXPECT_EQ (fileIn (temporaryHome.presetFolder(), "One").loadFileAsString(),
               fileIn (legacy, "One").loadFileAsString());
    // A leading '~' is part of the name, not a way to the user's home.
    EXPECT_FALSE (temporaryHome.home.getParentDirectory().getChildFile ("Three.peltopreset").exists());

    // Once the folder exists the legacy folder is never read again.
    ASSERT_TRUE (fileIn (temporaryHome.presetFolder(), "One").deleteFile());
    writeFile (fileIn (legacy, "Four"), presetDocument (""));
    EXPECT_EQ (sorted (PeltoAudioProcessor::getUserPresetNames()), juce::StringArray ("Two", "~Three"));
}

TEST_F (UserPresets, AnExistingFolderBlocksTheLegacyCopy)
{
    writeFile (fileIn (temporaryHome.legacyFolder(), "Old"), presetDocument (""));
    ASSERT_TRUE (temporaryHome.presetFolder().createDirectory().wasOk());

    EXPECT_TRUE (PeltoAudioProcessor::getUserPresetNames().isEmpty());
}

TEST_F (UserPresets, NamesAreListedInNaturalOrder)
{
    const auto folder = temporaryHome.presetFolder();
    for (auto name : { "Pad 10", "pad 2", "Pad 1", "alpha", ".hidden" })
        writeFile (fileIn (folder, name), presetDocument (""));
    writeFile (folder.getChildFile ("readme.txt"), "");
    ASSERT_TRUE (folder.getChildFile ("Folder.peltopreset").createDirectory().wasOk());
    writeFile (fileIn (folder.getChildFile ("Folder.peltopreset"), "Nested"), presetDocument (""));

    EXPECT_EQ (PeltoAudioProcessor::getUserPresetNames(),
               juce::StringArray (".hidden", "alpha", "Pad 1", "pad 2", "Pad 10"));
}

TEST_F (UserPresets, SavedFileHasTheExactText)
{
    PeltoAudioProcessor processor;
    const std::pair<const char*, float> values[] = {
        { "time", 20.0f },    { "sync", 1.0f },       { "timeDiv", 9.0f },   { "size", 40.0f },
        { "density", 0.5f },  { "pitch", -12.0f },    { "detune", 25.0f },   { "interval", 4.0f },
        { "chance", 0.35f },  { "reverse", 1.0f },    { "jitter", 0.125f },  { "spread", 0.8f },
        { "window", 0.4f },   { "feedback", 0.45f },  { "chaos", 0.2f },     { "sweep", 12.0f },
        { "freeze", 1.0f },   { "wobble", 0.3f },     { "dirt", 0.25f },     { "crush", 0.0f },
        { "analog", 0.5f },   { "tone", 400.0f },     { "lowcut", 20.0f },   { "dust", 0.15f },
        { "finish", 3.0f },   { "finishAmt", 0.3f },  { "rvSize", 0.6f },    { "decay", 0.3f },
        { "predelay", 0.0f }, { "damp", 1000.0f },    { "diffusion", 0.7f }, { "rvMod", 0.4f },
        { "routing", 2.0f },  { "grainLevel", 0.8f }, { "verbLevel", 0.7f }, { "duck", 0.75f },
        { "drift", 0.3f },    { "driftRate", 0.02f }, { "width", 1.5f },     { "mix", 0.0625f },
        { "output", -6.0f },  { "smoothVerb", 1.0f },
    };

    // Saving writes what is set and changes none of it, nor map, learn target or program.
    processor.setCurrentProgram (7);
    processor.midiCcMap[3].store (5);
    processor.midiLearnTarget.store (8);
    processor.clearAllLfos();
    for (const auto& [id, value] : values)
        setParameter (processor, id, value);

    processor.setLfo (parameterIndex (processor, "grainLevel"), 0.1f, 0.6f, 4, -1.0f);
    processor.setLfo (parameterIndex (processor, "time"), 20.0f, 1.0f, 3, -1.0f);
    processor.setLfo (parameterIndex (processor, "dust"), 0.005f, 0.25f, 1, -1.0f);
    processor.setLfo (parameterIndex (processor, "mix"), 2.0f, 0.5f, 0, -1.0f);
    processor.clearLfo (parameterIndex (processor, "mix"));
    processor.setUserPresetName ("Before");
    const ProcessorSnapshot before (processor);

    ASSERT_TRUE (processor.saveUserPreset ("  Evening Tide & Rain, slow pad with long tails and shimmer  "));

    const juce::String savedName ("Evening Tide & Rain slow pad with long tails and shimmer");
    juce::MemoryBlock written, expected;
    ASSERT_TRUE (fileIn (temporaryHome.presetFolder(), savedName).loadFileAsData (written));
    ASSERT_TRUE (juce::File (PELTO_TEST_DATA_DIR "/SavedPreset.peltopreset").loadFileAsData (expected));
    EXPECT_EQ (written.toString(), expected.toString());
    EXPECT_TRUE (written == expected);
    EXPECT_EQ (filesIn (temporaryHome.presetFolder()), juce::StringArray (savedName + ".peltopreset"));

    EXPECT_EQ (processor.getUserPresetName(), savedName);
    processor.setUserPresetName (before.userPresetName);
    EXPECT_TRUE (ProcessorSnapshot (processor) == before);
}

struct SaveNameCase
{
    const char* given;
    const char* fileName;
    const char* nameAttribute;
};

TEST_F (UserPresets, SaveTrimsTheNameAndMakesTheFileNameLegal)
{
    const SaveNameCase cases[] = {
        { "  Spaces around\t ", "Spaces around", "Spaces around" },
        { "a/b:c", "abc", "a/b:c" },
        { "~Mine", "~Mine", "~Mine" },
        { "..", "..", ".." },
    };

    for (const auto& c : cases)
    {
        PeltoAudioProcessor processor;
        ASSERT_TRUE (processor.saveUserPreset (c.given)) << c.given;
        EXPECT_EQ (processor.getUserPresetName(), c.fileName);

        const auto file = fileIn (temporaryHome.presetFolder(), c.fileName);
        ASSERT_TRUE (file.existsAsFile()) << c.given;
        const auto xml = juce::XmlDocument::parse (file);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getStringAttribute ("name"), c.nameAttribute);
        EXPECT_EQ (countChildren (*xml, "P"), 41);
        EXPECT_EQ (countChildren (*xml, "LFO"), 0);
        EXPECT_TRUE (PeltoAudioProcessor::getUserPresetNames().contains (c.fileName));
    }

    EXPECT_FALSE (temporaryHome.home.getParentDirectory().getChildFile ("Mine.peltopreset").exists());
}

TEST_F (UserPresets, SaveRefusesNamesThatLeaveNoFileName)
{
    PeltoAudioProcessor processor;
    processor.setUserPresetName ("Before");

    for (auto name : { "", "   ", "///", "\"<>?" })
    {
        EXPECT_FALSE (processor.saveUserPreset (name)) << name;
        EXPECT_EQ (processor.getUserPresetName(), "Before");
    }
    EXPECT_TRUE (filesIn (temporaryHome.presetFolder()).isEmpty());
}

TEST_F (UserPresets, SaveReplacesAnExistingFile)
{
    PeltoAudioProcessor processor;
    setParameter (processor, "mix", 0.1f);
    ASSERT_TRUE (processor.saveUserPreset ("Same"));
    setParameter (processor, "mix", 0.9f);
    ASSERT_TRUE (processor.saveUserPreset ("Same"));

    setParameter (processor, "mix", 0.5f);
    ASSERT_TRUE (processor.loadUserPreset ("Same"));
    EXPECT_EQ (parameterValue (processor, "mix"), 0.9f);
    EXPECT_EQ (PeltoAudioProcessor::getUserPresetNames(), juce::StringArray ("Same"));
}

// One preset to the user, whatever the letter case: the replaced spelling goes to the trash, and
// one that cannot go is reported rather than left there unmentioned.
TEST_F (UserPresets, ReplaceTrashesOtherSpellingsOrReportsThoseLeft)
{
    struct Case
    {
        const char* name;
        bool trashBlocked;
        const char* presetsAfter;
        const char* spellingsLeft;
    };
    const Case cases[] = {
        { " bEtA ", false, "Alpha|bEtA", "" },          { "b:EtA", false, "Alpha|bEtA", "" },
        { "Gamma", false, "Alpha|Beta|Gamma", "" },     { "bEtA", true, "Alpha|Beta|bEtA", "Beta" },
        { "ALPHA", true, "ALPHA|Alpha|Beta", "Alpha" }, { "Gamma", true, "Alpha|Beta|Gamma", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.name << (c.trashBlocked ? ", trash blocked" : ""));
        const auto folder = temporaryHome.presetFolder();
        const auto trash = temporaryHome.trashFolder();
        folder.deleteRecursively();
        trash.deleteRecursively();
        writeFile (fileIn (folder, "Alpha"), presetDocument (""));
        writeFile (fileIn (folder, "Beta"), presetDocument (""));
        // A file where the trash's folder should be.
        if (c.trashBlocked)
            writeFile (trash.getChildFile ("files"), "in the way");

        PeltoAudioProcessor processor;
        const auto result = processor.replaceUserPreset (c.name);

        EXPECT_TRUE (result.saved);
        EXPECT_EQ (result.spellingsLeft, juce::StringArray::fromTokens (c.spellingsLeft, "|", ""));
        EXPECT_EQ (sorted (PeltoAudioProcessor::getUserPresetNames()),
                   sorted (juce::StringArray::fromTokens (c.presetsAfter, "|", "")));
        EXPECT_EQ (processor.getUserPresetName(), juce::File::createLegalFileName (juce::String (c.name).trim()));
    }

    // Nothing saved, nothing taken away.
    ASSERT_TRUE (temporaryHome.trashFolder().deleteRecursively());
    PeltoAudioProcessor processor;
    processor.setUserPresetName ("Before");
    const auto result = processor.replaceUserPreset ("  ");
    EXPECT_FALSE (result.saved);
    EXPECT_TRUE (result.spellingsLeft.isEmpty());
    EXPECT_EQ (processor.getUserPresetName(), "Before");
}

TEST_F (UserPresets, FailedSaveKeepsTheName)
{
    PeltoAudioProcessor processor;
    processor.setUserPresetName ("Before");

    // A directory full of things where the file should go cannot be replaced.
    const auto target = fileIn (temporaryHome.presetFolder(), "Blocked");
    writeFile (target.getChildFile ("inside.txt"), "x");
    EXPECT_FALSE (processor.saveUserPreset ("Blocked"));
    EXPECT_EQ (processor.getUserPresetName(), "Before");
    EXPECT_EQ (filesIn (temporaryHome.presetFolder()), juce::StringArray ("Blocked.peltopreset"));

    // A file where the folder should be.
    ASSERT_TRUE (temporaryHome.presetFolder().deleteRecursively());
    writeFile (temporaryHome.presetFolder(), "in the way");
    EXPECT_FALSE (processor.saveUserPreset ("Anything"));
    EXPECT_EQ (processor.getUserPresetName(), "Before");
}

TEST_F (UserPresets, LoadRestoresWhatWasSaved)
{
    PeltoAudioProcessor source;
    putInUnusualState (source, 0);
    ASSERT_TRUE (source.saveUserPreset ("Round"));

    PeltoAudioProcessor target;
    target.setCurrentProgram (5);
    putInUnusualState (target, 1);
    const ProcessorSnapshot before (target);

    ASSERT_TRUE (target.loadUserPreset ("Round"));

    for (auto* parameter : source.getParameters())
    {
        const auto& id = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter)->paramID;
        if (id != "freeze")
        {
            EXPECT_FLOAT_EQ (parameterValue (target, id), parameterValue (source, id)) << id;
        }
    }
    EXPECT_EQ (parameterValue (target, "freeze"), 0.0f);

    const ProcessorSnapshot after (target);
    EXPECT_EQ (after.activeLfos(), ProcessorSnapshot (source).activeLfos());
    for (const auto& lfo : after.activeLfos())
        EXPECT_EQ (after.lfos[(size_t) std::get<0> (lfo)].pendingPhase, 0.0f);

    EXPECT_EQ (target.getUserPresetName(), "Round");
    EXPECT_EQ (after.midiMap, before.midiMap);
    EXPECT_EQ (after.learnTarget, before.learnTarget);
    EXPECT_EQ (after.currentProgram, 5);
}

struct LoadCase
{
    const char* what;
    std::string document;
    std::function<void (PeltoAudioProcessor&)> check;
};

TEST_F (UserPresets, LoadReadsWhatItCanAndSkipsTheRest)
{
    auto expectValue = [] (const char* id, float value)
    { return [=] (PeltoAudioProcessor& p) { EXPECT_EQ (parameterValue (p, id), value) << id; }; };
    auto expectLfo = [] (const char* id, float rate, float depth, int shape)
    {
        return [=] (PeltoAudioProcessor& p)
        {
            const auto lfo = p.getLfo (parameterIndex (p, id));
            EXPECT_TRUE (lfo.active) << id;
            EXPECT_EQ (lfo.rate, rate);
            EXPECT_EQ (lfo.depth, depth);
            EXPECT_EQ (lfo.shape, shape);
        };
    };
    auto expectDefaultsOnly = [] (PeltoAudioProcessor& p)
    {
        PeltoAudioProcessor fresh;
        for (auto* parameter : fresh.getParameters())
        {
            const auto& id = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter)->paramID;
            EXPECT_EQ (parameterValue (p, id), parameterValue (fresh, id)) << id;
        }
        EXPECT_TRUE (ProcessorSnapshot (p).activeLfos().empty());
    };
    const auto body = [] (const char* elements) { return presetDocument (elements).toStdString(); };

    const LoadCase cases[] = {
        { "root in lower case", "<peltopreset><P id=\"mix\" value=\"0.25\"/></peltopreset>",
          expectValue ("mix", 0.25f) },
        { "children in lower case", body ("<p id=\"mix\" value=\"0.25\"/><lfo id=\"detune\" rate=\"2\"/>"),
          expectLfo ("detune", 2.0f, 0.0f, 0) },
        { "value missing", body ("<P id=\"time\"/>"), expectValue ("time", 20.0f) },
        { "rate missing", body ("<LFO id=\"detune\" depth=\"0.5\" shape=\"2\"/>"),
          expectLfo ("detune", 0.005f, 0.5f, 2) },
        { "out-of-range LFO", body ("<LFO id=\"detune\" rate=\"99\" depth=\"-3\" shape=\"7\"/>"),
          expectLfo ("detune", 20.0f, 0.0f, 4) },
        { "no P at all", body (""), expectDefaultsOnly },
        { "freeze is applied", body ("<P id=\"freeze\" value=\"1\"/>"), expectValue ("freeze", 1.0f) },
        { "later value wins", body ("<P id=\"mix\" value=\"0.2\"/><P id=\"mix\" value=\"0.7\"/>"),
          expectValue ("mix", 0.7f) },
        { "ids are case-sensitive", body ("<P id=\"Mix\" value=\"0.9\"/>"), expectValue ("mix", 0.5f) },
        { "unknown LFO id", body ("<LFO id=\"nothing\" rate=\"1\"/>"), expectDefaultsOnly },
        { "not a number",
          body ("<P id=\"mix\" value=\"nan\"/><LFO id=\"detune\" rate=\"nan\" depth=\"NaN\" shape=\"1\"/>"),
          [] (PeltoAudioProcessor& p)
          {
              EXPECT_EQ (parameterValue (p, "mix"), 0.0f);
              const auto lfo = p.getLfo (parameterIndex (p, "detune"));
              EXPECT_TRUE (lfo.active && lfo.rate == 0.005f && lfo.depth == 0.0f && lfo.shape == 1);
          } },
        { "byte-order mark", "\xef\xbb\xbf" + body ("<P id=\"mix\" value=\"0.25\"/>"), expectValue ("mix", 0.25f) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = fileIn (temporaryHome.presetFolder(), "Case");
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (file.replaceWithData (c.document.data(), c.document.size()));

        PeltoAudioProcessor processor;
        putInUnusualState (processor, 0);
        processor.setCurrentProgram (2);
        processor.setUserPresetName ("Before");

        ASSERT_TRUE (processor.loadUserPreset ("Case"));
        c.check (processor);
        EXPECT_EQ (processor.getUserPresetName(), "Case");
        EXPECT_EQ (processor.getCurrentProgram(), 2);
    }
}

TEST_F (UserPresets, FailedLoadChangesNothing)
{
    const auto folder = temporaryHome.presetFolder();
    writeFile (fileIn (folder, "Malformed"), xmlDeclaration + "<PeltoPreset><P id=\"mix\" value=\"0.25\"/>");
    writeFile (fileIn (folder, "Foreign"),
               xmlDeclaration + "<OtherPreset><P id=\"mix\" value=\"0.25\"/></OtherPreset>");
    writeFile (fileIn (folder, "Empty"), "");
    // The framework's parser would never return on this one.
    writeFile (fileIn (folder, "Instruction"), presetDocument ("<?x?>y<P id=\"mix\" value=\"0.25\"/>"));
    const std::string notUtf8 = presetDocument ("<P id=\"mix\" value=\"0.25\"/>").toStdString() + "\xff\xfe";
    ASSERT_TRUE (fileIn (folder, "NotUtf8").replaceWithData (notUtf8.data(), notUtf8.size()));
    ASSERT_TRUE (folder.getChildFile ("Directory.peltopreset").createDirectory().wasOk());

    PeltoAudioProcessor processor;
    putInUnusualState (processor, 0);
    const ProcessorSnapshot before (processor);

    for (auto name : { "Malformed", "Foreign", "Empty", "Instruction", "NotUtf8", "Directory", "Missing", "malformed" })
    {
        EXPECT_FALSE (processor.loadUserPreset (name)) << name;
        EXPECT_TRUE (ProcessorSnapshot (processor) == before) << name;
    }
}

namespace
{
// What a folder entry named "<name>.peltopreset" is made of.
struct FolderEntry
{
    const char* name;
    std::function<bool (const juce::File&)> make;
    bool listed;
    bool read; // loaded, and copied from the older folder
};

bool makeLink (const juce::File& entry, const juce::String& target)
{
    return ::symlink (target.toRawUTF8(), entry.getFullPathName().toRawUTF8()) == 0;
}

// A regular file of that size with no data on disk.
bool makeSparse (const juce::File& entry, off_t size)
{
    const auto descriptor = ::open (entry.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    const auto made = descriptor >= 0 && ::ftruncate (descriptor, size) == 0;
    return ::close (descriptor) == 0 && made;
}

std::string paddedTo (std::string document, size_t size)
{
    document.resize (size, ' ');
    return document;
}

bool makeRegular (const juce::File& entry, const std::string& bytes)
{
    return entry.replaceWithData (bytes.data(), bytes.size());
}

std::vector<FolderEntry> folderEntries (const juce::File& outside, const std::string& document)
{
    const size_t limit = 1024 * 1024;
    return {
        { "Plain", [=] (const juce::File& f) { return makeRegular (f, document); }, true, true },
        { "Linked", [=] (const juce::File& f) { return makeLink (f, outside.getFullPathName()); }, true, true },
        { "Largest", [=] (const juce::File& f) { return makeRegular (f, paddedTo (document, limit)); }, true, true },
        { "Larger", [=] (const juce::File& f) { return makeRegular (f, paddedTo (document, limit + 1)); }, true,
          false },
        { "Vast", [] (const juce::File& f) { return makeSparse (f, (off_t) 1 << 40); }, true, false },
        { "Pipe", [] (const juce::File& f) { return ::mkfifo (f.getFullPathName().toRawUTF8(), 0600) == 0; }, false,
          false },
        { "Zero", [] (const juce::File& f) { return makeLink (f, "/dev/zero"); }, false, false },
        { "Dangling", [=] (const juce::File& f) { return makeLink (f, outside.getFullPathName() + ".gone"); }, false,
          false },
    };
}
} // namespace

// A FIFO or a device would never stop being read, a huge file would fill the memory: only
// regular files, followed through links, and only of a size a preset could have.
TEST_F (UserPresets, OnlyRegularFilesOfAPresetsSizeAreListedReadAndCopied)
{
    const auto document = presetDocument ("<P id=\"mix\" value=\"0.75\"/>").toStdString();
    const auto outside = temporaryHome.home.getChildFile ("elsewhere.xml");
    ASSERT_TRUE (makeRegular (outside, document));
    const auto entries = folderEntries (outside, document);

    juce::StringArray listed, read;
    for (const auto& entry : entries)
    {
        if (entry.listed)
            listed.add (entry.name);
        if (entry.read)
            read.add (entry.name);
    }

    const auto folder = temporaryHome.presetFolder();
    ASSERT_TRUE (folder.createDirectory().wasOk());
    for (const auto& entry : entries)
        ASSERT_TRUE (entry.make (fileIn (folder, entry.name))) << entry.name;

    EXPECT_EQ (sorted (PeltoAudioProcessor::getUserPresetNames()), sorted (listed));

    for (const auto& entry : entries)
    {
        SCOPED_TRACE (entry.name);
        PeltoAudioProcessor processor;
        putInUnusualState (processor, 0);
        const ProcessorSnapshot before (processor);

        EXPECT_EQ (processor.loadUserPreset (entry.name), entry.read);
        if (entry.read)
            EXPECT_EQ (parameterValue (processor, "mix"), 0.75f);
        else
            EXPECT_TRUE (ProcessorSnapshot (processor) == before);
    }

    // The same entries in the older folder: the one-time copy takes what can be read, as files.
    ASSERT_TRUE (folder.deleteRecursively());
    const auto legacy = temporaryHome.legacyFolder();
    ASSERT_TRUE (legacy.createDirectory().wasOk());
    for (const auto& entry : entries)
        ASSERT_TRUE (entry.make (fileIn (legacy, entry.name))) << entry.name;

    EXPECT_EQ (sorted (PeltoAudioProcessor::getUserPresetNames()), sorted (read));
    for (const auto& name : read)
    {
        EXPECT_FALSE (fileIn (folder, name).isSymbolicLink()) << name;
        juce::MemoryBlock copied;
        ASSERT_TRUE (fileIn (folder, name).loadFileAsData (copied)) << name;
        EXPECT_EQ (copied.getSize(), name == "Largest" ? 1024 * 1024 : document.size()) << name;
        EXPECT_EQ (copied.toString().trimEnd(), juce::String (document)) << name;
    }
    EXPECT_EQ (filesIn (legacy).size(), (int) entries.size());
}

TEST_F (UserPresets, RenameMovesTheFileAndFollowsTheCurrentName)
{
    const auto folder = temporaryHome.presetFolder();
    PeltoAudioProcessor processor;
    ASSERT_TRUE (processor.saveUserPreset ("Old"));

    ASSERT_TRUE (processor.renameUserPreset ("Old", "  New: name "));
    EXPECT_EQ (processor.getUserPresetName(), "New name");
    EXPECT_EQ (filesIn (folder), juce::StringArray ("New name.peltopreset"));
    // The document is moved, not rewritten.
    EXPECT_EQ (juce::XmlDocument::parse (fileIn (folder, "New name"))->getStringAttribute ("name"), "Old");

    processor.setUserPresetName ("Someone else");
    ASSERT_TRUE (processor.renameUserPreset ("New name", "Third"));
    EXPECT_EQ (processor.getUserPresetName(), "Someone else");
    EXPECT_TRUE (fileIn (folder, "Third").existsAsFile());
}

TEST_F (UserPresets, FailedRenameChangesNothing)
{
    const auto folder = temporaryHome.presetFolder();
    PeltoAudioProcessor processor;
    ASSERT_TRUE (processor.saveUserPreset ("Taken"));
    ASSERT_TRUE (processor.saveUserPreset ("Old"));
    const auto before = filesIn (folder);

    const std::pair<const char*, const char*> cases[] = {
        { "Old", "Old" }, { "Old", " Taken " }, { "Old", "   " }, { "Old", "//" }, { "Missing", "Other" },
    };
    for (const auto& [oldName, newName] : cases)
    {
        EXPECT_FALSE (processor.renameUserPreset (oldName, newName)) << oldName << " -> " << newName;
        EXPECT_EQ (filesIn (folder), before);
        EXPECT_EQ (processor.getUserPresetName(), "Old");
    }
}

TEST_F (UserPresets, DeleteMovesTheFileToTheTrashAndClearsOnlyTheCurrentName)
{
    const auto folder = temporaryHome.presetFolder();
    const auto trash = temporaryHome.trashFolder();
    PeltoAudioProcessor processor;
    ASSERT_TRUE (processor.saveUserPreset ("Other"));
    ASSERT_TRUE (processor.saveUserPreset ("Current"));
    const auto saved = fileIn (folder, "Current").loadFileAsString();
    setParameter (processor, "mix", 0.9f);

    // A fresh account has no trash folder yet. Its folders are the user's alone, whatever the
    // process's file mode mask lets through.
    ASSERT_FALSE (trash.exists());
    const auto previousMask = ::umask (0);
    const auto deleted = processor.deleteUserPreset ("Current");
    ::umask (previousMask);
    ASSERT_TRUE (deleted);
    for (const auto& folder : { trash, trash.getChildFile ("files"), trash.getChildFile ("info") })
    {
        struct stat info = {};
        ASSERT_EQ (::lstat (folder.getFullPathName().toRawUTF8(), &info), 0) << folder.getFullPathName();
        EXPECT_TRUE (S_ISDIR (info.st_mode)) << folder.getFullPathName();
        EXPECT_EQ (info.st_mode & 07777, 0700u) << folder.getFullPathName();
    }
    EXPECT_TRUE (processor.getUserPresetName().isEmpty());
    EXPECT_EQ (parameterValue (processor, "mix"), 0.9f);
    EXPECT_EQ (filesIn (folder), juce::StringArray ("Other.peltopreset"));
    EXPECT_EQ (filesIn (trash.getChildFile ("files")), juce::StringArray ("Current.peltopreset"));
    EXPECT_EQ (trash.getChildFile ("files/Current.peltopreset").loadFileAsString(), saved);
    EXPECT_EQ (filesIn (trash.getChildFile ("info")), juce::StringArray ("Current.peltopreset.trashinfo"));

    processor.setUserPresetName ("Current");
    ASSERT_TRUE (processor.deleteUserPreset ("Other"));
    EXPECT_EQ (processor.getUserPresetName(), "Current");
    EXPECT_TRUE (filesIn (folder).isEmpty());

    EXPECT_FALSE (processor.deleteUserPreset ("Other"));
    EXPECT_EQ (processor.getUserPresetName(), "Current");
}

namespace
{
struct TrashInfo
{
    juce::String path;
    juce::String deletionDate;
};

// The desktop reads the record line by line: a group header, then keys.
std::optional<TrashInfo> readTrashInfo (const juce::File& file)
{
    juce::StringArray lines;
    lines.addLines (file.loadFileAsString());
    lines.removeEmptyStrings();
    if (lines.size() != 3 || lines[0] != "[Trash Info]" || ! lines[1].startsWith ("Path=")
        || ! lines[2].startsWith ("DeletionDate="))
        return {};

    return TrashInfo { lines[1].fromFirstOccurrenceOf ("=", false, false),
                       lines[2].fromFirstOccurrenceOf ("=", false, false) };
}

// A URL path: percent escapes, and nothing a URL would have to escape. The '/' between folders
// stays as it is: escaped, it would be part of a name.
juce::String unescapedUrlPath (const juce::String& path)
{
    if (! path.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~/%"))
        return "(not a URL path: " + path + ")";

    juce::MemoryOutputStream bytes;
    for (int i = 0; i < path.length(); ++i)
    {
        if (path[i] == '%' && i + 2 < path.length())
        {
            const auto byte = path.substring (i + 1, i + 3).getHexValue32();
            if (byte == '/')
                return "(an escaped '/': " + path + ")";
            bytes.writeByte ((char) byte);
            i += 2;
        }
        else
        {
            bytes.writeByte ((char) path[i]);
        }
    }
    return bytes.toUTF8();
}
} // namespace

// The record the desktop restores from: the original path and the local time of deletion.
TEST_F (UserPresets, TrashedPresetsCarryTheirRecord)
{
    const auto folder = temporaryHome.presetFolder();
    const auto name = juce::String::fromUTF8 ("100% \"Ã©tÃ©\" #1 + more");
    writeFile (fileIn (folder, name), presetDocument (""));
    const auto original = fileIn (folder, name).getFullPathName();

    PeltoAudioProcessor processor;
    const auto before = juce::Time::getCurrentTime();
    ASSERT_TRUE (processor.deleteUserPreset (name));
    const auto after = juce::Time::getCurrentTime();

    const auto record = temporaryHome.trashFolder().getChildFile ("info/" + name + ".peltopreset.trashinfo");
    const auto info = readTrashInfo (record);
    ASSERT_TRUE (info.has_value());
    EXPECT_EQ (unescapedUrlPath (info->path), original);

    // Local time to the second, YYYY-MM-DDThh:mm:ss.
    ASSERT_EQ (info->deletionDate.length(), 19) << info->deletionDate;
    const auto& d = info->deletionDate;
    const juce::Time deleted (d.substring (0, 4).getIntValue(), d.substring (5, 7).getIntValue() - 1,
                              d.substring (8, 10).getIntValue(), d.substring (11, 13).getIntValue(),
                              d.substring (14, 16).getIntValue(), d.substring (17, 19).getIntValue(), 0, true);
    EXPECT_EQ (deleted.formatted ("%Y-%m-%dT%H:%M:%S"), d);
    EXPECT_GE (deleted.toMilliseconds(), before.toMilliseconds() / 1000 * 1000);
    EXPECT_LE (deleted.toMilliseconds(), after.toMilliseconds());
}

// An earlier trashed preset of the same name, a record another program has claimed, or a file
// another program left without its record (a link to nothing, too) is never replaced: the next
// free "Name N" is taken, however many of one name the trash already holds.
TEST_F (UserPresets, TrashNeverReplacesWhatItHolds)
{
    const auto folder = temporaryHome.presetFolder();
    const auto trash = temporaryHome.trashFolder();
    writeFile (trash.getChildFile ("files/Pad.peltopreset"), "earlier");
    writeFile (trash.getChildFile ("info/Pad.peltopreset.trashinfo"), "earlier record");
    writeFile (trash.getChildFile ("info/Pad 2.peltopreset.trashinfo"), "claimed");
    ASSERT_TRUE (
        trash.getChildFile ("nowhere").createSymbolicLink (trash.getChildFile ("files/Pad 3.peltopreset"), false));

    PeltoAudioProcessor processor;
    for (auto text : { "first", "second" })
    {
        writeFile (fileIn (folder, "Pad"), text);
        ASSERT_TRUE (processor.deleteUserPreset ("Pad")) << text;
    }

    EXPECT_EQ (filesIn (trash.getChildFile ("files")),
               juce::StringArray ("Pad 3.peltopreset", "Pad 4.peltopreset", "Pad 5.peltopreset", "Pad.peltopreset"));
    EXPECT_EQ (trash.getChildFile ("files/Pad.peltopreset").loadFileAsString(), "earlier");
    EXPECT_TRUE (trash.getChildFile ("files/Pad 3.peltopreset").isSymbolicLink());
    EXPECT_EQ (trash.getChildFile ("files/Pad 4.peltopreset").loadFileAsString(), "first");
    EXPECT_EQ (trash.getChildFile ("files/Pad 5.peltopreset").loadFileAsString(), "second");
    EXPECT_EQ (trash.getChildFile ("info/Pad.peltopreset.trashinfo").loadFileAsString(), "earlier record");
    EXPECT_EQ (trash.getChildFile ("info/Pad 2.peltopreset.trashinfo").loadFileAsString(), "claimed");
    for (auto record : { "info/Pad 4.peltopreset.trashinfo", "info/Pad 5.peltopreset.trashinfo" })
        EXPECT_TRUE (readTrashInfo (trash.getChildFile (record)).has_value()) << record;

    // A default name reaches a thousand deletes and more.
    for (int number = 2; number <= 1200; ++number)
        if (const auto record = trash.getChildFile ("info/Pad " + juce::String (number) + ".peltopreset.trashinfo");
            ! record.exists())
            writeFile (record, "earlier record");
    const auto recordsBefore = filesIn (trash.getChildFile ("info"));
    writeFile (fileIn (folder, "Pad"), "third");
    ASSERT_TRUE (processor.deleteUserPreset ("Pad"));
    EXPECT_FALSE (fileIn (folder, "Pad").exists());

    auto records = filesIn (trash.getChildFile ("info"));
    for (const auto& record : recordsBefore)
        records.removeString (record);
    ASSERT_EQ (records.size(), 1) << records.joinIntoString (", ");
    const auto info = readTrashInfo (trash.getChildFile ("info").getChildFile (records[0]));
    ASSERT_TRUE (info.has_value());
    EXPECT_EQ (unescapedUrlPath (info->path), fileIn (folder, "Pad").getFullPathName());
    EXPECT_EQ (trash.getChildFile ("files")
                   .getChildFile (records[0].upToLastOccurrenceOf (".trashinfo", false, false))
                   .loadFileAsString(),
               "third");
}

TEST_F (UserPresets, TrashFollowsXdgDataHome)
{
    const auto dataHome = temporaryHome.home.getChildFile ("data");
    ::setenv ("XDG_DATA_HOME", dataHome.getFullPathName().toRawUTF8(), 1);
    writeFile (fileIn (temporaryHome.presetFolder(), "Pad"), presetDocument (""));

    PeltoAudioProcessor processor;
    ASSERT_TRUE (processor.deleteUserPreset ("Pad"));
    EXPECT_TRUE (dataHome.getChildFile ("Trash/files/Pad.peltopreset").existsAsFile());
    EXPECT_TRUE (dataHome.getChildFile ("Trash/info/Pad.peltopreset.trashinfo").existsAsFile());
    EXPECT_FALSE (temporaryHome.trashFolder().exists());

    // A relative one is no XDG_DATA_HOME at all.
    ::setenv ("XDG_DATA_HOME", "relative/data", 1);
    writeFile (fileIn (temporaryHome.presetFolder(), "Pad"), presetDocument (""));
    ASSERT_TRUE (processor.deleteUserPreset ("Pad"));
    EXPECT_TRUE (temporaryHome.trashFolder().getChildFile ("files/Pad.peltopreset").existsAsFile());
}

// When the move cannot happen the preset stays, and no record of a move is left behind.
TEST_F (UserPresets, PresetThatCannotBeTrashedStays)
{
    const auto trash = temporaryHome.trashFolder();
    PeltoAudioProcessor processor;
    ASSERT_TRUE (processor.saveUserPreset ("Kept"));

    // A file where the trash's folder should be.
    writeFile (trash.getChildFile ("files"), "in the way");
    EXPECT_FALSE (processor.deleteUserPreset ("Kept"));
    EXPECT_EQ (processor.getUserPresetName(), "Kept");
    EXPECT_TRUE (fileIn (temporaryHome.presetFolder(), "Kept").existsAsFile());

    // A trash on another file system that takes no copy: the record is written, the move and the
    // copy fail, the record goes.
    ASSERT_TRUE (trash.getChildFile ("files").deleteFile());
    ASSERT_TRUE (juce::File ("/proc").createSymbolicLink (trash.getChildFile ("files"), false));
    EXPECT_FALSE (processor.deleteUserPreset ("Kept"));
    EXPECT_EQ (processor.getUserPresetName(), "Kept");
    EXPECT_TRUE (fileIn (temporaryHome.presetFolder(), "Kept").existsAsFile());
    EXPECT_TRUE (filesIn (trash.getChildFile ("info")).isEmpty());
}

namespace
{
// A folder on another file system than the temporary home, removed with everything in it.
class OtherFileSystemFolder
{
public:
    explicit OtherFileSystemFolder (const juce::File& than)
    {
        struct stat home = {};
        if (::stat (than.getFullPathName().toRawUTF8(), &home) != 0)
            return;

        for (auto* root : { "/dev/shm", "/run/shm" })
        {
            struct stat other = {};
            auto pattern = std::string (root) + "/pelto-XXXXXX";
            if (::stat (root, &other) == 0 && other.st_dev != home.st_dev && ::mkdtemp (pattern.data()) != nullptr)
            {
                folder = juce::File (juce::String (pattern));
                return;
            }
        }
    }

    ~OtherFileSystemFolder()
    {
        if (folder != juce::File())
            folder.deleteRecursively();
    }

    juce::File folder;
};
} // namespace

// A rename cannot cross file systems: a preset on another drive than the home trash is copied
// into the trash, and only a complete copy with its record lets the original go.
TEST_F (UserPresets, PresetOnAnotherFileSystemIsCopiedIntoTheTrash)
{
    const OtherFileSystemFolder other (temporaryHome.home);
    if (other.folder == juce::File())
        GTEST_SKIP() << "no folder on another file system than " << temporaryHome.home.getFullPathName();

    const auto trash = other.folder.getChildFile ("Trash");
    ::setenv ("XDG_DATA_HOME", other.folder.getFullPathName().toRawUTF8(), 1);

    const auto folder = temporaryHome.presetFolder();
    PeltoAudioProcessor processor;
    setParameter (processor, "mix", 0.75f);
    ASSERT_TRUE (processor.saveUserPreset ("Pad"));
    const auto original = fileIn (folder, "Pad");
    const auto saved = original.loadFileAsString();
    const auto modified = original.getLastModificationTime();

    ASSERT_TRUE (processor.deleteUserPreset ("Pad"));
    EXPECT_FALSE (original.exists());
    EXPECT_TRUE (processor.getUserPresetName().isEmpty());
    const auto trashed = trash.getChildFile ("files/Pad.peltopreset");
    EXPECT_EQ (trashed.loadFileAsString(), saved);
    EXPECT_EQ (trashed.getLastModificationTime().toMilliseconds() / 1000, modified.toMilliseconds() / 1000);
    const auto info = readTrashInfo (trash.getChildFile ("info/Pad.peltopreset.trashinfo"));
    ASSERT_TRUE (info.has_value());
    EXPECT_EQ (unescapedUrlPath (info->path), original.getFullPathName());
}

// A preset that is a symbolic link goes to the trash as the link, whichever drive the trash is
// on: what it points at is not what the user deleted, and stays where it is.
TEST_F (UserPresets, PresetThatIsALinkGoesToTheTrashAsTheLink)
{
    const OtherFileSystemFolder other (temporaryHome.home);
    const std::pair<const char*, juce::File> dataHomes[] = {
        { "the trash's drive", temporaryHome.home.getChildFile (".local/share") },
        { "another drive", other.folder },
    };

    const auto folder = temporaryHome.presetFolder();
    const auto original = fileIn (folder, "Linked");
    const auto target = temporaryHome.home.getChildFile ("target.xml");
    writeFile (target, presetDocument (""));
    ASSERT_TRUE (folder.createDirectory().wasOk());

    for (const auto& [where, dataHome] : dataHomes)
    {
        SCOPED_TRACE (where);
        if (dataHome == juce::File())
        {
            std::cout << "no folder on another file system than " << temporaryHome.home.getFullPathName() << "\n";
            continue;
        }

        ::setenv ("XDG_DATA_HOME", dataHome.getFullPathName().toRawUTF8(), 1);
        ASSERT_TRUE (target.createSymbolicLink (original, false));

        PeltoAudioProcessor processor;
        ASSERT_TRUE (processor.deleteUserPreset ("Linked"));
        EXPECT_FALSE (original.isSymbolicLink());
        EXPECT_FALSE (original.exists());
        EXPECT_EQ (target.loadFileAsString(), presetDocument (""));

        const auto trash = dataHome.getChildFile ("Trash");
        EXPECT_EQ (filesIn (trash.getChildFile ("files")), juce::StringArray ("Linked.peltopreset"));
        const auto trashed = trash.getChildFile ("files/Linked.peltopreset");
        EXPECT_TRUE (trashed.isSymbolicLink());
        EXPECT_EQ (trashed.getNativeLinkedTarget(), target.getFullPathName());
        const auto info = readTrashInfo (trash.getChildFile ("info/Linked.peltopreset.trashinfo"));
        ASSERT_TRUE (info.has_value());
        EXPECT_EQ (unescapedUrlPath (info->path), original.getFullPathName());
    }
}

namespace
{
// Runs action in a child process and calls atRead once, when the child first reads from the
// file that watched names then, so a test can change the file at a chosen point without any
// timing. The child's result, or nothing when this system lets no process trace its child.
std::optional<bool> runPausedAtFirstRead (const juce::File& watched, const std::function<bool()>& action,
                                          const std::function<void()>& atRead)
{
    struct stat watchedInfo = {};
    if (::stat (watched.getFullPathName().toRawUTF8(), &watchedInfo) != 0)
        return {};

    const auto child = ::fork();
    if (child < 0)
        return {};
    if (child == 0)
    {
        if (::ptrace (PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            ::_exit (3);
        ::raise (SIGSTOP);
        ::_exit (action() ? 0 : 1);
    }

    int status = 0;
    if (::waitpid (child, &status, 0) != child || ! WIFSTOPPED (status)
        || ::ptrace (PTRACE_SETOPTIONS, child, nullptr, (void*) (PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL)) != 0)
    {
        ::kill (child, SIGKILL);
        ::waitpid (child, &status, 0);
        return {};
    }

    auto paused = false;
    auto traced = true;
    long pendingSignal = 0;
    for (;;)
    {
        if (::ptrace (PTRACE_SYSCALL, child, nullptr, (void*) pendingSignal) != 0
            || ::waitpid (child, &status, 0) != child)
            break;
        if (WIFEXITED (status) || WIFSIGNALED (status))
            break;
        pendingSignal = WSTOPSIG (status) == (SIGTRAP | 0x80) ? 0 : WSTOPSIG (status);
        if (paused || pendingSignal != 0)
            continue;

        __ptrace_syscall_info call = {};
        if (::ptrace (PTRACE_GET_SYSCALL_INFO, child, (void*) sizeof (call), &call) <= 0)
        {
            traced = false;
            ::kill (child, SIGKILL);
            continue;
        }
        if (call.op != PTRACE_SYSCALL_INFO_ENTRY || call.entry.nr != SYS_read)
            continue;

        struct stat readInfo = {};
        const auto descriptor = "/proc/" + std::to_string (child) + "/fd/" + std::to_string (call.entry.args[0]);
        if (::stat (descriptor.c_str(), &readInfo) == 0 && readInfo.st_dev == watchedInfo.st_dev
            && readInfo.st_ino == watchedInfo.st_ino)
        {
            paused = true;
            atRead();
        }
    }

    if (! traced || ! WIFEXITED (status) || WEXITSTATUS (status) == 3)
        return {};
    EXPECT_TRUE (paused) << "the child never read " << watched.getFullPathName();
    return WEXITSTATUS (status) == 0;
}
} // namespace

// Another program may save over the preset while it is being copied across: the copy is of the
// old file, so the new one stays where it is, and the trash takes back the copy and its record.
TEST_F (UserPresets, PresetSavedOverDuringTheCopyStays)
{
    const OtherFileSystemFolder other (temporaryHome.home);
    if (other.folder == juce::File())
        GTEST_SKIP() << "no folder on another file system than " << temporaryHome.home.getFullPathName();

    const auto trash = other.folder.getChildFile ("Trash");
    ::setenv ("XDG_DATA_HOME", other.folder.getFullPathName().toRawUTF8(), 1);

    const auto folder = temporaryHome.presetFolder();
    writeFile (fileIn (folder, "Pad"), presetDocument ("<P id=\"mix\" value=\"0.25\"/>"));
    const auto newer = presetDocument ("<P id=\"mix\" value=\"0.75\"/>");

    PeltoAudioProcessor processor;
    const auto deleted = runPausedAtFirstRead (
        fileIn (folder, "Pad"), [&] { return processor.deleteUserPreset ("Pad"); },
        [&]
        {
            writeFile (folder.getChildFile ("saved.tmp"), newer);
            EXPECT_TRUE (folder.getChildFile ("saved.tmp").moveFileTo (fileIn (folder, "Pad")));
        });
    if (! deleted.has_value())
        GTEST_SKIP() << "this system lets no process trace its child";

    EXPECT_FALSE (*deleted);
    EXPECT_EQ (fileIn (folder, "Pad").loadFileAsString(), newer);
    EXPECT_EQ (filesIn (folder), juce::StringArray ("Pad.peltopreset"));
    EXPECT_TRUE (filesIn (trash.getChildFile ("files")).isEmpty());
    EXPECT_TRUE (filesIn (trash.getChildFile ("info")).isEmpty());
}

struct PresetNameCase
{
    juce::String name;
    bool insideFolder;
};

// On this platform only '/' separates: every name the folder lists can be loaded, renamed and
// deleted, and no name reaches outside the folder.
TEST_F (UserPresets, EveryListedNameWorksAndNoNameLeavesTheFolder)
{
    const auto folder = temporaryHome.presetFolder();
    const auto document = presetDocument ("<P id=\"mix\" value=\"0.25\"/>");

    const PresetNameCase cases[] = {
        { "~Mine", true },       { "~", true },
        { "a:b", true },         { "C:absolute", true },
        { "back\\slash", true }, { "..\\escape", true },
        { "..", true },          { ".hidden", true },
        { "  spaced  ", true },  { juce::String::fromUTF8 ("Ã©tÃ© 100%"), true },
        { "../escape", false },  { "sub/inner", false },
        { "/", false },          { temporaryHome.home.getFullPathName() + "/absolute", false },
    };

    // Where the refused names would lead.
    const juce::File outside[] = { fileIn (folder.getParentDirectory(), "escape"),
                                   fileIn (folder.getChildFile ("sub"), "inner"),
                                   fileIn (temporaryHome.home, "absolute") };
    for (const auto& file : outside)
        writeFile (file, document);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name.toStdString());
        PeltoAudioProcessor processor;
        putInUnusualState (processor, 0);
        const ProcessorSnapshot before (processor);

        if (! c.insideFolder)
        {
            EXPECT_FALSE (processor.loadUserPreset (c.name));
            EXPECT_FALSE (processor.renameUserPreset (c.name, "Renamed"));
            EXPECT_FALSE (processor.deleteUserPreset (c.name));
            EXPECT_TRUE (ProcessorSnapshot (processor) == before);
            continue;
        }

        writeFile (fileIn (folder, c.name), document);
        EXPECT_TRUE (PeltoAudioProcessor::getUserPresetNames().contains (c.name));

        ASSERT_TRUE (processor.loadUserPreset (c.name));
        EXPECT_EQ (parameterValue (processor, "mix"), 0.25f);
        EXPECT_EQ (processor.getUserPresetName(), c.name);

        ASSERT_TRUE (processor.renameUserPreset (c.name, "Renamed"));
        EXPECT_EQ (processor.getUserPresetName(), "Renamed");
        ASSERT_TRUE (processor.renameUserPreset ("Renamed", "Back"));
        writeFile (fileIn (folder, c.name), document);

        ASSERT_TRUE (processor.deleteUserPreset (c.name));
        EXPECT_EQ (filesIn (folder), juce::StringArray ("Back.peltopreset", "sub"));
        EXPECT_EQ (fileIn (temporaryHome.trashFolder().getChildFile ("files"), c.name).loadFileAsString(), document);
        ASSERT_TRUE (processor.deleteUserPreset ("Back"));
        temporaryHome.trashFolder().deleteRecursively();
    }

    for (const auto& file : outside)
        EXPECT_EQ (file.loadFileAsString(), document) << file.getFullPathName();
    EXPECT_FALSE (fileIn (folder, "Renamed").exists());

    // Nothing landed beside the home or in the working folder, which is the home here.
    EXPECT_EQ (filesIn (temporaryHome.home),
               juce::StringArray (".config", ".local", "My Documents", "absolute.peltopreset"));
    EXPECT_FALSE (temporaryHome.home.getParentDirectory().getChildFile ("Mine.peltopreset").exists());
}

namespace
{
juce::String times (const char* utf8, int count)
{
    juce::String text;
    for (int i = 0; i < count; ++i)
        text += juce::String::fromUTF8 (utf8);
    return text;
}

size_t bytesOf (const juce::String& text) { return text.getNumBytesAsUTF8(); }
} // namespace

// A file name takes 255 bytes, not 255 characters. Saving writes a temporary file whose name is
// 26 bytes longer than the preset's, and the trash's record takes ".trashinfo" on top.
TEST_F (UserPresets, NamesNearTheFileSystemsLimitAreSavedLoadedRenamedAndDeleted)
{
    const juce::String names[] = {
        times ("\xc3\xa9", 115),                                          // 230 bytes
        times ("\xe9\x9f\xb3", 85),                                       // 255 bytes
        times ("\xc3\xa9", 116),                                          // 232
        "a" + times ("\xc3\xa9", 116),                                    // 233
        times ("\xc3\xa9", 117),                                          // 234
        times ("\xc3\xa9", 121) + "a",                                    // 243
        times ("\xe9\x9f\xb3", 81),                                       // 243
        "ab" + times ("\xf0\x9f\x8e\xb9", 60),                            // 242, four bytes a character
        juce::String::repeatedString ("x", 100) + times ("\xc3\xa9", 28), // 156, cut at 128 characters
    };

    const auto folder = temporaryHome.presetFolder();
    const auto trash = temporaryHome.trashFolder();
    const auto document = presetDocument ("<P id=\"mix\" value=\"0.75\"/>");

    for (const auto& name : names)
    {
        SCOPED_TRACE (testing::Message() << bytesOf (name) << " bytes, " << name.length() << " characters");
        PeltoAudioProcessor processor;

        // Saved under the longest start of the name that leaves room for the temporary file, cut
        // between characters; the document keeps the whole name.
        ASSERT_TRUE (processor.saveUserPreset (name));
        const auto saved = processor.getUserPresetName();
        EXPECT_TRUE (name.startsWith (saved));
        EXPECT_LE (bytesOf (saved) + 26, 255u);
        EXPECT_TRUE (saved == name.substring (0, 128) || bytesOf (saved) + 26 >= 255 - 8) << bytesOf (saved);
        EXPECT_EQ (PeltoAudioProcessor::getUserPresetNames(), juce::StringArray (saved));
        EXPECT_EQ (juce::XmlDocument::parse (fileIn (folder, saved))->getStringAttribute ("name"), name);

        // Typing the name again names the same file.
        EXPECT_EQ (PeltoAudioProcessor::userPresetFileName (name), saved);
        EXPECT_FALSE (processor.renameUserPreset (saved, name));

        setParameter (processor, "mix", 0.1f);
        ASSERT_TRUE (processor.loadUserPreset (saved));
        ASSERT_TRUE (processor.renameUserPreset (saved, "Short"));
        ASSERT_TRUE (processor.renameUserPreset ("Short", name));
        EXPECT_EQ (processor.getUserPresetName(), saved);
        ASSERT_TRUE (processor.deleteUserPreset (saved));
        EXPECT_TRUE (filesIn (folder).isEmpty());

        // A preset copied in under the whole name, where it fits, works too; deleting it twice
        // keeps both in the trash, each restorable to its own path.
        if (bytesOf (name) + 12 <= 255)
        {
            // Written straight to the file: a temporary file's name would not fit.
            const auto copyIn = [&] { ASSERT_TRUE (fileIn (folder, name).appendText (document)); };
            for (int round = 0; round < 2; ++round)
            {
                copyIn();
                EXPECT_EQ (PeltoAudioProcessor::getUserPresetNames(), juce::StringArray (name));
                ASSERT_TRUE (processor.loadUserPreset (name));
                EXPECT_EQ (parameterValue (processor, "mix"), 0.75f);
                ASSERT_TRUE (processor.renameUserPreset (name, "Short"));
                ASSERT_TRUE (processor.renameUserPreset ("Short", name));
                EXPECT_EQ (processor.getUserPresetName(), saved);
                ASSERT_TRUE (processor.renameUserPreset (saved, "Short"));
                copyIn();
                ASSERT_TRUE (processor.deleteUserPreset (name)) << round;
                ASSERT_TRUE (processor.deleteUserPreset ("Short")) << round;
            }
        }

        EXPECT_TRUE (filesIn (folder).isEmpty());

        // Every trashed file has its record, and the records lead back to every original path.
        std::map<juce::String, int> expectedPaths, restoredPaths;
        ++expectedPaths[fileIn (folder, saved).getFullPathName()];
        if (bytesOf (name) + 12 <= 255)
        {
            expectedPaths[fileIn (folder, name).getFullPathName()] += 2;
            expectedPaths[fileIn (folder, "Short").getFullPathName()] += 2;
        }

        const auto records = trash.getChildFile ("info").findChildFiles (juce::File::findFiles, false, "*");
        EXPECT_EQ (records.size(), filesIn (trash.getChildFile ("files")).size());
        for (const auto& record : records)
        {
            const auto info = readTrashInfo (record);
            ASSERT_TRUE (info.has_value()) << record.getFileName();
            const auto trashed = trash.getChildFile ("files").getChildFile (record.getFileNameWithoutExtension());
            EXPECT_EQ (trashed.loadFileAsString().contains ("PeltoPreset"), true) << record.getFileName();
            ++restoredPaths[unescapedUrlPath (info->path)];
        }
        EXPECT_EQ (restoredPaths, expectedPaths);
        ASSERT_TRUE (trash.deleteRecursively());
    }
}

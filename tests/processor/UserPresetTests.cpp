#include "PersistenceTestSupport.h"

#include <functional>
#include <string>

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
        { "time", 20.0f },       { "sync", 1.0f },       { "timeDiv", 9.0f },     { "size", 40.0f },
        { "density", 0.5f },     { "pitch", -12.0f },    { "detune", 25.0f },     { "interval", 4.0f },
        { "chance", 0.35f },     { "reverse", 1.0f },    { "jitter", 0.125f },    { "spread", 0.8f },
        { "window", 0.4f },      { "feedback", 0.45f },  { "chaos", 0.2f },       { "sweep", 12.0f },
        { "freeze", 1.0f },      { "wobble", 0.3f },     { "dirt", 0.25f },       { "crush", 0.0f },
        { "analog", 0.5f },      { "tone", 400.0f },     { "lowcut", 20.0f },     { "dust", 0.15f },
        { "finish", 3.0f },      { "finishAmt", 0.3f },  { "rvSize", 0.6f },      { "decay", 0.3f },
        { "predelay", 0.0f },    { "damp", 1000.0f },    { "diffusion", 0.7f },   { "rvMod", 0.4f },
        { "routing", 2.0f },     { "grainLevel", 0.8f }, { "verbLevel", 0.7f },   { "duck", 0.75f },
        { "drift", 0.3f },       { "driftRate", 0.02f }, { "width", 1.5f },       { "mix", 0.0625f },
        { "output", -6.0f },     { "smoothVerb", 1.0f },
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
    {
        return [=] (PeltoAudioProcessor& p) { EXPECT_EQ (parameterValue (p, id), value) << id; };
    };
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

TEST_F (UserPresets, DeleteRemovesTheFileAndClearsOnlyTheCurrentName)
{
    const auto folder = temporaryHome.presetFolder();
    PeltoAudioProcessor processor;
    ASSERT_TRUE (processor.saveUserPreset ("Other"));
    ASSERT_TRUE (processor.saveUserPreset ("Current"));
    setParameter (processor, "mix", 0.9f);

    // Without a trash folder the file is deleted.
    ASSERT_TRUE (processor.deleteUserPreset ("Current"));
    EXPECT_TRUE (processor.getUserPresetName().isEmpty());
    EXPECT_EQ (parameterValue (processor, "mix"), 0.9f);

    // With one it moves there.
    const auto trash = temporaryHome.home.getChildFile (".local/share/Trash/files");
    ASSERT_TRUE (trash.createDirectory().wasOk());
    processor.setUserPresetName ("Current");
    ASSERT_TRUE (processor.deleteUserPreset ("Other"));
    EXPECT_EQ (processor.getUserPresetName(), "Current");
    EXPECT_TRUE (filesIn (folder).isEmpty());
    EXPECT_EQ (filesIn (trash), juce::StringArray ("Other.peltopreset"));

    EXPECT_FALSE (processor.deleteUserPreset ("Other"));
    EXPECT_EQ (processor.getUserPresetName(), "Current");
}

// Names used as they stand may come from a state block; none may reach outside the folder.
TEST_F (UserPresets, NamesThatLeaveTheFolderAreRefused)
{
    const auto folder = temporaryHome.presetFolder();
    const auto document = presetDocument ("<P id=\"mix\" value=\"0.25\"/>");
    const auto beside = fileIn (folder.getParentDirectory(), "escape");
    const auto below = fileIn (folder.getChildFile ("sub"), "inner");
    const auto elsewhere = fileIn (temporaryHome.home, "absolute");
    for (const auto& file : { beside, below, elsewhere })
        writeFile (file, document);

    PeltoAudioProcessor processor;
    putInUnusualState (processor, 0);
    const ProcessorSnapshot before (processor);

    const juce::String names[] = {
        "../escape", "..\\escape", "sub/inner", "sub\\inner", temporaryHome.home.getFullPathName() + "/absolute",
        "C:absolute", "/",
    };
    for (const auto& name : names)
    {
        EXPECT_FALSE (processor.loadUserPreset (name)) << name;
        EXPECT_FALSE (processor.renameUserPreset (name, "Renamed")) << name;
        EXPECT_FALSE (processor.deleteUserPreset (name)) << name;
        EXPECT_TRUE (ProcessorSnapshot (processor) == before) << name;
    }

    for (const auto& file : { beside, below, elsewhere })
        EXPECT_EQ (file.loadFileAsString(), document) << file.getFullPathName();
    EXPECT_FALSE (fileIn (folder, "Renamed").exists());

    // A leading '~' or a name of dots is an ordinary file name inside the folder.
    for (auto name : { "~escape", ".." })
    {
        writeFile (fileIn (folder, name), document);
        setParameter (processor, "mix", 0.5f);
        EXPECT_TRUE (processor.loadUserPreset (name)) << name;
        EXPECT_EQ (parameterValue (processor, "mix"), 0.25f) << name;
        EXPECT_TRUE (processor.deleteUserPreset (name)) << name;
    }
    EXPECT_TRUE (beside.existsAsFile());
}

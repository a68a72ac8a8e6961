#include "PersistenceTestSupport.h"
#include "processor/RegularFiles.h"
#include "support/FileSizeLimit.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Prefix of every hand-written preset document; its CRLF breaks match the "\r\n" line endings that
// writeFile asks replaceWithText to produce, so fixtures and saved files agree byte for byte.
const juce::String xmlDeclaration ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n");

// Joined by hand so the tests do not share the product's path handling.
juce::File fileIn (const juce::File& folder, const juce::String& name)
{
    // Nothing is resolved here, so "~x" and ".." stay literal entries inside folder while a name
    // holding '/' reaches another folder; the escape tests depend on both.
    return juce::File (folder.getFullPathName() + "/" + name + ".peltopreset");
}

// ASSERT_* inside this void helper ends only the helper on failure; the calling test carries on
// and its later checks report what went wrong.
void writeFile (const juce::File& file, const juce::String& text)
{
    // Creates missing parents first, so tests can write straight into a preset, legacy or trash
    // folder that does not exist yet.
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    // Written as 8-bit text with no byte-order mark, every newline turned into CRLF.
    ASSERT_TRUE (file.replaceWithText (text, false, false, "\r\n"));
}

juce::String presetDocument (const juce::String& body)
{
    // The root carries name "x" and version 1; an empty body gives a valid preset that sets no
    // parameter, which several tests use as filler.
    return xmlDeclaration + "<PeltoPreset name=\"x\" version=\"1\">" + body + "</PeltoPreset>";
}

int countChildren (const juce::XmlElement& xml, const char* tag)
{
    // Counts only direct children whose tag matches exactly, which is how the checks tell P
    // elements from LFO elements.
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
    // Case-sensitive sort, used wherever the order a listing comes back in is not itself under
    // test.
    names.sort (false);
    return names;
}

juce::StringArray filesIn (const juce::File& folder)
{
    juce::StringArray names;
    // Files and subfolders alike, one level deep, as bare names; a folder that is missing gives an
    // empty array.
    for (const auto& file : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        names.add (file.getFileName());
    names.sort (false);
    return names;
}
} // namespace

using UserPresets = PersistenceTest;

TEST_F (UserPresets, LookingForPresetsCreatesNoFolder)
{
    // Listing must have no side effects: with no folders at all it returns nothing and creates
    // neither the preset folder nor its parent under Documents.
    EXPECT_TRUE (PeltoAudioProcessor::getUserPresetNames().isEmpty());
    EXPECT_FALSE (temporaryHome.presetFolder().exists());
    EXPECT_FALSE (temporaryHome.documents.getChildFile ("Tallowmere Audio").exists());
}

TEST_F (UserPresets, LegacyPresetsAreCopiedOnceAndLeftInPlace)
{
    const auto legacy = temporaryHome.legacyFolder();
    // The leading '~' checks that names are never expanded as home-relative paths during the copy.
    for (auto name : { "One", "Two", "~Three" })
        writeFile (fileIn (legacy, name), presetDocument ("<P id=\"mix\" value=\"0.25\"/>"));
    // Lacks the preset extension, so it must be neither listed nor copied.
    writeFile (legacy.getChildFile ("notes.txt"), "not a preset");

    // This first listing creates the new folder and copies the three presets into it.
    EXPECT_EQ (sorted (PeltoAudioProcessor::getUserPresetNames()), juce::StringArray ("One", "Two", "~Three"));
    // All four files are still in the legacy folder: the copy neither moves nor deletes.
    EXPECT_EQ (filesIn (legacy).size(), 4);
    // The copy is the same text as the legacy file.
    EXPECT_EQ (fileIn (temporaryHome.presetFolder(), "One").loadFileAsString(),
               fileIn (legacy, "One").loadFileAsString());
    // A leading '~' is part of the name, not a way to the user's home.
    EXPECT_FALSE (temporaryHome.home.getParentDirectory().getChildFile ("Three.peltopreset").exists());

    // Once the folder exists the legacy folder is never read again.
    ASSERT_TRUE (fileIn (temporaryHome.presetFolder(), "One").deleteFile());
    writeFile (fileIn (legacy, "Four"), presetDocument (""));
    // Only Two and ~Three come back: the deleted One is not copied again and the new legacy Four
    // is never picked up.
    EXPECT_EQ (sorted (PeltoAudioProcessor::getUserPresetNames()), juce::StringArray ("Two", "~Three"));
}

TEST_F (UserPresets, AnExistingFolderBlocksTheLegacyCopy)
{
    writeFile (fileIn (temporaryHome.legacyFolder(), "Old"), presetDocument (""));
    // An empty preset folder already counts as existing, so the legacy Old must not be copied into
    // it.
    ASSERT_TRUE (temporaryHome.presetFolder().createDirectory().wasOk());

    EXPECT_TRUE (PeltoAudioProcessor::getUserPresetNames().isEmpty());
}

TEST_F (UserPresets, NamesAreListedInNaturalOrder)
{
    const auto folder = temporaryHome.presetFolder();
    // ".hidden" and ".my_temp" look like hidden or temporary names but carry no hex tail after
    // "_temp", so they are ordinary presets and must be listed; "Warm_temp2" has no leading dot.
    for (auto name : { "Pad 10", "pad 2", "Pad 1", "alpha", ".hidden", ".my_temp", "Warm_temp2" })
        writeFile (fileIn (folder, name), presetDocument (""));
    // A file without the preset extension is ignored.
    writeFile (folder.getChildFile ("readme.txt"), "");
    // A directory with the preset extension is not a preset, and the preset nested inside it is
    // not listed either, since listing takes files one level deep.
    ASSERT_TRUE (folder.getChildFile ("Folder.peltopreset").createDirectory().wasOk());
    writeFile (fileIn (folder.getChildFile ("Folder.peltopreset"), "Nested"), presetDocument (""));

    // What saves cut short by a crash left behind: the framework's temporary files, unique by a
    // hex number and perhaps a count, and Pelto's own, which end in something else.
    for (auto leftover : { ".Pad 1_temp1a2b3c4d", ".alpha_temp0", ".Pad 10_tempdeadbeef_2", ".x_tempab3" })
        writeFile (fileIn (folder, leftover), presetDocument (""));
    // Ends in a suffix after the preset extension, so it is not a preset by extension either.
    writeFile (folder.getChildFile (".Pad 1.peltopreset.tmp-0123abcd"), presetDocument (""));

    // The order ignores letter case and compares digit runs as numbers, giving "Pad 1" < "pad 2" <
    // "Pad 10" where a plain text sort would put "Pad 10" before "pad 2"; none of the crash
    // leftovers appear.
    EXPECT_EQ (PeltoAudioProcessor::getUserPresetNames(),
               juce::StringArray (".hidden", ".my_temp", "alpha", "Pad 1", "pad 2", "Pad 10", "Warm_temp2"));
}

TEST_F (UserPresets, SavedFileHasTheExactText)
{
    PeltoAudioProcessor processor;
    // One value for each of the 42 ids; the saved file is compared byte for byte with the
    // SavedPreset fixture, so a change to any value here or to the written format must be matched
    // in that fixture.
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
    // A controller mapping, a learn target and the program set above lie outside the preset, so
    // the snapshot can show that saving leaves them alone.
    processor.midiCcMap[3].store (5);
    processor.midiLearnTarget.store (8);
    // Starts from no active LFOs, so only the ones set below can reach the file.
    processor.clearAllLfos();
    for (const auto& [id, value] : values)
        setParameter (processor, id, value);

    // These three LFOs stay active and must appear in the fixture.
    processor.setLfo (parameterIndex (processor, "grainLevel"), 0.1f, 0.6f, 4, -1.0f);
    processor.setLfo (parameterIndex (processor, "time"), 20.0f, 1.0f, 3, -1.0f);
    processor.setLfo (parameterIndex (processor, "dust"), 0.005f, 0.25f, 1, -1.0f);
    // Set and then cleared on the next line, so the fixture also shows that a cleared LFO is not
    // written.
    processor.setLfo (parameterIndex (processor, "mix"), 2.0f, 0.5f, 0, -1.0f);
    processor.clearLfo (parameterIndex (processor, "mix"));
    processor.setUserPresetName ("Before");
    // The snapshot holds the name "Before"; the save may change only the name, which is put back
    // before the final comparison.
    const ProcessorSnapshot before (processor);

    // Trimming and removing illegal characters turn this into savedName: the spaces at both ends
    // go and the comma is dropped, leaving "Rain slow" with one space.
    ASSERT_TRUE (processor.saveUserPreset ("  Evening Tide & Rain, slow pad with long tails and shimmer  "));

    const juce::String savedName ("Evening Tide & Rain slow pad with long tails and shimmer");
    juce::MemoryBlock written, expected;
    ASSERT_TRUE (fileIn (temporaryHome.presetFolder(), savedName).loadFileAsData (written));
    ASSERT_TRUE (juce::File (PELTO_TEST_DATA_DIR "/SavedPreset.peltopreset").loadFileAsData (expected));
    // The string comparison gives a readable difference on failure; the block comparison below
    // catches any byte-level difference the string form might not show.
    EXPECT_EQ (written.toString(), expected.toString());
    EXPECT_TRUE (written == expected);
    // Exactly one entry: no temporary file is left beside the preset.
    EXPECT_EQ (filesIn (temporaryHome.presetFolder()), juce::StringArray (savedName + ".peltopreset"));

    // After a successful save the current name is the file name, not the typed text.
    EXPECT_EQ (processor.getUserPresetName(), savedName);
    processor.setUserPresetName (before.userPresetName);
    // Apart from the name, parameters, LFOs, mapping, learn target and program all match the state
    // before the save.
    EXPECT_TRUE (ProcessorSnapshot (processor) == before);
}

struct SaveNameCase
{
    // The name as typed.
    const char* given;
    // Expected file name and current name after the save.
    const char* fileName;
    // Expected name attribute inside the document, which keeps the typed text.
    const char* nameAttribute;
};

TEST_F (UserPresets, SaveTrimsTheNameAndMakesTheFileNameLegal)
{
    // "a/b:c" loses its separators and colon in the file name while the document keeps them;
    // "~Mine" and ".." stay literal names inside the folder.
    const SaveNameCase cases[] = {
        { "  Spaces around\t ", "Spaces around", "Spaces around" },
        { "a/b:c", "abc", "a/b:c" },
        { "~Mine", "~Mine", "~Mine" },
        { "..", "..", ".." },
    };

    for (const auto& c : cases)
    {
        // A fresh processor each round, so 41 P elements and no LFO are expected whatever earlier
        // rounds saved.
        PeltoAudioProcessor processor;
        ASSERT_TRUE (processor.saveUserPreset (c.given)) << c.given;
        EXPECT_EQ (processor.getUserPresetName(), c.fileName);

        const auto file = fileIn (temporaryHome.presetFolder(), c.fileName);
        ASSERT_TRUE (file.existsAsFile()) << c.given;
        const auto xml = juce::XmlDocument::parse (file);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getStringAttribute ("name"), c.nameAttribute);
        // The count is set by the processor's parameters, not by the name given.
        EXPECT_EQ (countChildren (*xml, "P"), 41);
        EXPECT_EQ (countChildren (*xml, "LFO"), 0);
        // Whatever the file name became, the listing shows it.
        EXPECT_TRUE (PeltoAudioProcessor::getUserPresetNames().contains (c.fileName));
    }

    // "~Mine" must not have been expanded into a file beside the home.
    EXPECT_FALSE (temporaryHome.home.getParentDirectory().getChildFile ("Mine.peltopreset").exists());
}

TEST_F (UserPresets, SaveRefusesNamesThatLeaveNoFileName)
{
    PeltoAudioProcessor processor;
    processor.setUserPresetName ("Before");

    // Each name is empty after trimming or after removing the characters a file name may not hold.
    for (auto name : { "", "   ", "///", "\"<>?" })
    {
        EXPECT_FALSE (processor.saveUserPreset (name)) << name;
        // A refused save leaves the current name alone.
        EXPECT_EQ (processor.getUserPresetName(), "Before");
    }
    // Nothing was written to the preset folder.
    EXPECT_TRUE (filesIn (temporaryHome.presetFolder()).isEmpty());
}

TEST_F (UserPresets, SaveReplacesAnExistingFile)
{
    PeltoAudioProcessor processor;
    setParameter (processor, "mix", 0.1f);
    ASSERT_TRUE (processor.saveUserPreset ("Same"));
    setParameter (processor, "mix", 0.9f);
    // A second save under an existing name overwrites it without asking.
    ASSERT_TRUE (processor.saveUserPreset ("Same"));

    setParameter (processor, "mix", 0.5f);
    ASSERT_TRUE (processor.loadUserPreset ("Same"));
    // The load proves the file holds the second value, 0.9, not the first.
    EXPECT_EQ (parameterValue (processor, "mix"), 0.9f);
    // Still one preset: overwriting made no second file.
    EXPECT_EQ (PeltoAudioProcessor::getUserPresetNames(), juce::StringArray ("Same"));
}

// One preset to the user, whatever the letter case: the replaced spelling goes to the trash, and
// one that cannot go is reported rather than left there unmentioned.
TEST_F (UserPresets, ReplaceTrashesOtherSpellingsOrReportsThoseLeft)
{
    struct Case
    {
        // The name passed to replaceUserPreset, before trimming.
        const char* name;
        // Whether a plain file is put where the trash's files folder belongs, so nothing can be
        // moved into the trash.
        bool trashBlocked;
        // The presets expected afterwards, separated by '|'.
        const char* presetsAfter;
        // The other spellings the result must report as left in place, separated by '|'; empty
        // means none.
        const char* spellingsLeft;
    };
    // " bEtA " and "b:EtA" both become "bEtA" and put Beta in the trash; Gamma has no other
    // spelling; with the trash blocked, Beta or Alpha stays and is reported, yet the save itself
    // still succeeds.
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
        // Each round starts from just Alpha and Beta and no trash, since earlier rounds moved
        // files away or added them.
        folder.deleteRecursively();
        trash.deleteRecursively();
        writeFile (fileIn (folder, "Alpha"), presetDocument (""));
        writeFile (fileIn (folder, "Beta"), presetDocument (""));
        // A file where the trash's folder should be.
        if (c.trashBlocked)
            writeFile (trash.getChildFile ("files"), "in the way");

        PeltoAudioProcessor processor;
        // Expected to save under the given name and move any other letter-case spelling of it to
        // the trash, reporting those that could not go.
        const auto result = processor.replaceUserPreset (c.name);

        EXPECT_TRUE (result.saved);
        EXPECT_EQ (result.spellingsLeft, juce::StringArray::fromTokens (c.spellingsLeft, "|", ""));
        EXPECT_EQ (sorted (PeltoAudioProcessor::getUserPresetNames()),
                   sorted (juce::StringArray::fromTokens (c.presetsAfter, "|", "")));
        // The current name is the trimmed, legalised form, for example "b:EtA" becomes "bEtA".
        EXPECT_EQ (processor.getUserPresetName(), juce::File::createLegalFileName (juce::String (c.name).trim()));
    }

    // Nothing saved, nothing taken away.
    ASSERT_TRUE (temporaryHome.trashFolder().deleteRecursively());
    // The trash, including the plain file the last blocked round left in it, was removed just
    // above, so this case starts with no trash at all.
    PeltoAudioProcessor processor;
    processor.setUserPresetName ("Before");
    // A blank name saves nothing, so no other spelling may be taken away and the name stays
    // "Before".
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
    // This makes Blocked plus the preset extension a directory with a file in it, which a save
    // cannot replace.
    writeFile (target.getChildFile ("inside.txt"), "x");
    EXPECT_FALSE (processor.saveUserPreset ("Blocked"));
    EXPECT_EQ (processor.getUserPresetName(), "Before");
    // Only that directory remains: the failed save left no temporary file behind.
    EXPECT_EQ (filesIn (temporaryHome.presetFolder()), juce::StringArray ("Blocked.peltopreset"));

    // A file where the folder should be.
    ASSERT_TRUE (temporaryHome.presetFolder().deleteRecursively());
    // A plain file now sits where the preset folder belongs, so the folder cannot be created.
    writeFile (temporaryHome.presetFolder(), "in the way");
    EXPECT_FALSE (processor.saveUserPreset ("Anything"));
    EXPECT_EQ (processor.getUserPresetName(), "Before");
}

TEST_F (UserPresets, LoadRestoresWhatWasSaved)
{
    PeltoAudioProcessor source;
    // Source and target get different unusual states (0 and 1), so any value not taken from the
    // file shows up as a mismatch.
    putInUnusualState (source, 0);
    ASSERT_TRUE (source.saveUserPreset ("Round"));

    PeltoAudioProcessor target;
    target.setCurrentProgram (5);
    putInUnusualState (target, 1);
    const ProcessorSnapshot before (target);

    ASSERT_TRUE (target.loadUserPreset ("Round"));

    for (auto* parameter : source.getParameters())
    {
        // The cast is needed to reach the parameter's id; each parameter here is one with an id.
        const auto& id = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter)->paramID;
        // freeze is left out of the loop and checked on its own below: whatever the source held,
        // the loaded target must end with it at 0.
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
    // Controller mapping, learn target and program are not part of a preset, so loading leaves the
    // target's own values.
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
    // expectValue and expectLfo build checks that run against the processor after the load.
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
    // Compared with a freshly built processor: a document that sets nothing must bring every
    // parameter back to its default and leave no LFO, undoing putInUnusualState.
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
    // Builds a full document with the usual root around the given elements.
    const auto body = [] (const char* elements) { return presetDocument (elements).toStdString(); };

    // Values out of range are clamped: rate 99 becomes 20, depth -3 becomes 0, shape 7 becomes 4.
    // A missing rate becomes 0.005 and a missing depth or shape becomes 0. NaN is treated as
    // missing for LFO fields and gives 0 for mix. An id that differs in case is ignored, so mix
    // falls back to 0.5.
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
        // The same file is rewritten each round.
        const auto file = fileIn (temporaryHome.presetFolder(), "Case");
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        // replaceWithData writes the exact bytes, which keeps the byte-order mark that the last
        // case puts in front.
        ASSERT_TRUE (file.replaceWithData (c.document.data(), c.document.size()));

        PeltoAudioProcessor processor;
        // Program 2 and the name "Before" let the checks below see that a load sets the name but
        // never the program.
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
    // The root element is never closed.
    writeFile (fileIn (folder, "Malformed"), xmlDeclaration + "<PeltoPreset><P id=\"mix\" value=\"0.25\"/>");
    // Well-formed, but the root is not the preset element.
    writeFile (fileIn (folder, "Foreign"),
               xmlDeclaration + "<OtherPreset><P id=\"mix\" value=\"0.25\"/></OtherPreset>");
    writeFile (fileIn (folder, "Empty"), "");
    // The framework's parser would never return on this one.
    writeFile (fileIn (folder, "Instruction"), presetDocument ("<?x?>y<P id=\"mix\" value=\"0.25\"/>"));
    // A valid document followed by bytes that are not valid UTF-8; the whole file must be refused,
    // not just its tail.
    const std::string notUtf8 = presetDocument ("<P id=\"mix\" value=\"0.25\"/>").toStdString() + "\xff\xfe";
    ASSERT_TRUE (fileIn (folder, "NotUtf8").replaceWithData (notUtf8.data(), notUtf8.size()));
    // A directory that carries the preset extension.
    ASSERT_TRUE (folder.getChildFile ("Directory.peltopreset").createDirectory().wasOk());

    PeltoAudioProcessor processor;
    putInUnusualState (processor, 0);
    const ProcessorSnapshot before (processor);

    // "Missing" has no file at all; "malformed" differs from an existing file only in case and
    // must not reach it on this case-sensitive file system.
    for (auto name : { "Malformed", "Foreign", "Empty", "Instruction", "NotUtf8", "Directory", "Missing", "malformed" })
    {
        EXPECT_FALSE (processor.loadUserPreset (name)) << name;
        // Each refused load leaves the processor exactly as the snapshot recorded.
        EXPECT_TRUE (ProcessorSnapshot (processor) == before) << name;
    }
}

namespace
{
// What a folder entry named "<name>.peltopreset" is made of.
struct FolderEntry
{
    // The base name; the entry is made as this name plus the preset extension.
    const char* name;
    // Creates the entry at the given path; returns false when creation failed.
    std::function<bool (const juce::File&)> make;
    // Whether getUserPresetNames must show it.
    bool listed;
    bool read; // loaded, and copied from the older folder
};

bool makeLink (const juce::File& entry, const juce::String& target)
{
    // The target is stored as given and need not exist, which is how the dangling case is made.
    return ::symlink (target.toRawUTF8(), entry.getFullPathName().toRawUTF8()) == 0;
}

// A regular file of that size with no data on disk.
bool makeSparse (const juce::File& entry, off_t size)
{
    // O_EXCL makes this fail rather than reuse an entry that already exists.
    const auto descriptor = ::open (entry.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    // ftruncate sets the size of the new empty file without writing data blocks, so a terabyte
    // costs no disk.
    const auto made = descriptor >= 0 && ::ftruncate (descriptor, size) == 0;
    return ::close (descriptor) == 0 && made;
}

std::string paddedTo (std::string document, size_t size)
{
    // Pads with trailing spaces to exactly size bytes; spaces after the root element keep the
    // document valid.
    document.resize (size, ' ');
    return document;
}

bool makeRegular (const juce::File& entry, const std::string& bytes)
{
    return entry.replaceWithData (bytes.data(), bytes.size());
}

std::vector<FolderEntry> folderEntries (const juce::File& outside, const std::string& document)
{
    // The read limit these entries straddle: Largest is exactly 1,048,576 bytes and must be read,
    // while Larger is one byte more and must be listed but refused.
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
    // Sets mix to 0.75, so a successful read is visible as that value.
    const auto document = presetDocument ("<P id=\"mix\" value=\"0.75\"/>").toStdString();
    // Lies outside the preset folder; Linked points here to show that links are followed.
    const auto outside = temporaryHome.home.getChildFile ("elsewhere.xml");
    ASSERT_TRUE (makeRegular (outside, document));
    const auto entries = folderEntries (outside, document);

    // Expected name sets, taken from the table's flags.
    juce::StringArray listed, read;
    for (const auto& entry : entries)
    {
        if (entry.listed)
            listed.add (entry.name);
        if (entry.read)
            read.add (entry.name);
    }

    const auto folder = temporaryHome.presetFolder();
    // Created first, so the legacy folder is not consulted in this part.
    ASSERT_TRUE (folder.createDirectory().wasOk());
    for (const auto& entry : entries)
        ASSERT_TRUE (entry.make (fileIn (folder, entry.name))) << entry.name;

    // Pipe, Zero and Dangling are not regular files once links are followed, so only five names
    // are listed; Vast and Larger are listed despite their size.
    EXPECT_EQ (sorted (PeltoAudioProcessor::getUserPresetNames()), sorted (listed));

    for (const auto& entry : entries)
    {
        SCOPED_TRACE (entry.name);
        // A fresh processor in a known state for each entry, so a refused load can be checked
        // against the snapshot.
        PeltoAudioProcessor processor;
        putInUnusualState (processor, 0);
        const ProcessorSnapshot before (processor);

        // Larger and Vast fail here because of their size, even though the listing showed them.
        EXPECT_EQ (processor.loadUserPreset (entry.name), entry.read);
        if (entry.read)
            EXPECT_EQ (parameterValue (processor, "mix"), 0.75f);
        else
            EXPECT_TRUE (ProcessorSnapshot (processor) == before);
    }

    // The same entries in the older folder: the one-time copy takes what can be read, as files.
    ASSERT_TRUE (folder.deleteRecursively());
    // Now the same eight entries sit only in the legacy folder, and the first listing copies from
    // there.
    const auto legacy = temporaryHome.legacyFolder();
    ASSERT_TRUE (legacy.createDirectory().wasOk());
    for (const auto& entry : entries)
        ASSERT_TRUE (entry.make (fileIn (legacy, entry.name))) << entry.name;

    // After the copy only the three readable entries are listed.
    EXPECT_EQ (sorted (PeltoAudioProcessor::getUserPresetNames()), sorted (read));
    for (const auto& name : read)
    {
        // The link is copied as a regular file holding its target's bytes.
        EXPECT_FALSE (fileIn (folder, name).isSymbolicLink()) << name;
        juce::MemoryBlock copied;
        ASSERT_TRUE (fileIn (folder, name).loadFileAsData (copied)) << name;
        // Largest keeps its padding, so 1,048,576 bytes; the others are the bare document.
        EXPECT_EQ (copied.getSize(), name == "Largest" ? 1024 * 1024 : document.size()) << name;
        // trimEnd drops Largest's padding before comparing text.
        EXPECT_EQ (copied.toString().trimEnd(), juce::String (document)) << name;
    }
    // All eight entries are still in the legacy folder.
    EXPECT_EQ (filesIn (legacy).size(), (int) entries.size());
}

TEST_F (UserPresets, RenameMovesTheFileAndFollowsTheCurrentName)
{
    const auto folder = temporaryHome.presetFolder();
    PeltoAudioProcessor processor;
    ASSERT_TRUE (processor.saveUserPreset ("Old"));

    // "  New: name " loses its surrounding spaces and its colon, giving "New name".
    ASSERT_TRUE (processor.renameUserPreset ("Old", "  New: name "));
    EXPECT_EQ (processor.getUserPresetName(), "New name");
    EXPECT_EQ (filesIn (folder), juce::StringArray ("New name.peltopreset"));
    // The document is moved, not rewritten.
    EXPECT_EQ (juce::XmlDocument::parse (fileIn (folder, "New name"))->getStringAttribute ("name"), "Old");

    // When the renamed preset is not the current one, the current name is left alone.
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

    // A rename to the same name, to a name already taken once trimmed, to a blank name, to a name
    // of illegal characters only, and from a preset that does not exist.
    const std::pair<const char*, const char*> cases[] = {
        { "Old", "Old" }, { "Old", " Taken " }, { "Old", "   " }, { "Old", "//" }, { "Missing", "Other" },
    };
    for (const auto& [oldName, newName] : cases)
    {
        EXPECT_FALSE (processor.renameUserPreset (oldName, newName)) << oldName << " -> " << newName;
        // The folder and the current name are unchanged after every refused rename.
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
    // Kept to compare with the trashed copy.
    const auto saved = fileIn (folder, "Current").loadFileAsString();
    // Changed after saving: deleting must neither reload nor reset parameters.
    setParameter (processor, "mix", 0.9f);

    // A fresh account has no trash folder yet. Its folders are the user's alone, whatever the
    // process's file mode mask lets through.
    ASSERT_FALSE (trash.exists());
    // With the mask at 0 nothing is removed from the modes the delete asks for, so the 0700 checks
    // below see exactly the modes it requested; the old mask is restored straight after.
    const auto previousMask = ::umask (0);
    const auto deleted = processor.deleteUserPreset ("Current");
    ::umask (previousMask);
    ASSERT_TRUE (deleted);
    // The trash and its files and info folders, all created by this first delete.
    for (const auto& folder : { trash, trash.getChildFile ("files"), trash.getChildFile ("info") })
    {
        struct stat info = {};
        // lstat, so a link standing in a folder's place would fail the directory check.
        ASSERT_EQ (::lstat (folder.getFullPathName().toRawUTF8(), &info), 0) << folder.getFullPathName();
        EXPECT_TRUE (S_ISDIR (info.st_mode)) << folder.getFullPathName();
        // Only the permission bits are compared, including setuid, setgid and sticky.
        EXPECT_EQ (info.st_mode & 07777, 0700u) << folder.getFullPathName();
    }
    // Deleting the current preset clears the current name.
    EXPECT_TRUE (processor.getUserPresetName().isEmpty());
    EXPECT_EQ (parameterValue (processor, "mix"), 0.9f);
    EXPECT_EQ (filesIn (folder), juce::StringArray ("Other.peltopreset"));
    EXPECT_EQ (filesIn (trash.getChildFile ("files")), juce::StringArray ("Current.peltopreset"));
    EXPECT_EQ (trash.getChildFile ("files/Current.peltopreset").loadFileAsString(), saved);
    // The record is named after the trashed file plus ".trashinfo".
    EXPECT_EQ (filesIn (trash.getChildFile ("info")), juce::StringArray ("Current.peltopreset.trashinfo"));

    // Deleting a preset that is not the current one keeps the current name.
    processor.setUserPresetName ("Current");
    ASSERT_TRUE (processor.deleteUserPreset ("Other"));
    EXPECT_EQ (processor.getUserPresetName(), "Current");
    EXPECT_TRUE (filesIn (folder).isEmpty());

    // A second delete of the same name fails, since its file is gone.
    EXPECT_FALSE (processor.deleteUserPreset ("Other"));
    EXPECT_EQ (processor.getUserPresetName(), "Current");
}

namespace
{
struct TrashInfo
{
    // The Path value as written, still percent-escaped.
    juce::String path;
    // The DeletionDate value as written.
    juce::String deletionDate;
};

// The desktop reads the record line by line: a group header, then keys.
std::optional<TrashInfo> readTrashInfo (const juce::File& file)
{
    // Empty lines are dropped first, so blank lines between entries do not change the count.
    juce::StringArray lines;
    lines.addLines (file.loadFileAsString());
    lines.removeEmptyStrings();
    // Exactly three lines in this order, otherwise nothing is returned and the caller's has_value
    // check fails.
    if (lines.size() != 3 || lines[0] != "[Trash Info]" || ! lines[1].startsWith ("Path=")
        || ! lines[2].startsWith ("DeletionDate="))
        return {};

    // Keeps everything after the first '=', so an '=' inside the value survives.
    return TrashInfo { lines[1].fromFirstOccurrenceOf ("=", false, false),
                       lines[2].fromFirstOccurrenceOf ("=", false, false) };
}

// A URL path: percent escapes, and nothing a URL would have to escape. The '/' between folders
// stays as it is: escaped, it would be part of a name.
juce::String unescapedUrlPath (const juce::String& path)
{
    // A character outside the unreserved set, '/' and '%' means the path was not escaped; the
    // returned marker can never equal a real path, so the comparison fails and shows the raw text.
    if (! path.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~/%"))
        return "(not a URL path: " + path + ")";

    juce::MemoryOutputStream bytes;
    for (int i = 0; i < path.length(); ++i)
    {
        // Each %XX becomes one raw byte, for example "a%20b" gives 'a', ' ', 'b'; characters
        // outside ASCII arrive as several escapes and are put back together by toUTF8.
        if (path[i] == '%' && i + 2 < path.length())
        {
            const auto byte = path.substring (i + 1, i + 3).getHexValue32();
            // Decoded, an escaped '/' would become a separator, so it is reported instead.
            if (byte == '/')
                return "(an escaped '/': " + path + ")";
            bytes.writeByte ((char) byte);
            // Skips the two hex digits just consumed.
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
    // The name mixes '%', quotes, '#', '+' and spaces with characters outside ASCII, each of which
    // the Path value must escape.
    const auto name = juce::String::fromUTF8 ("100% \"Ã©tÃ©\" #1 + more");
    writeFile (fileIn (folder, name), presetDocument (""));
    // Taken before the delete, since the file is gone afterwards.
    const auto original = fileIn (folder, name).getFullPathName();

    PeltoAudioProcessor processor;
    // The time bounds the deletion date must fall within.
    const auto before = juce::Time::getCurrentTime();
    ASSERT_TRUE (processor.deleteUserPreset (name));
    const auto after = juce::Time::getCurrentTime();

    // The record's name is the trashed file's name plus ".trashinfo".
    const auto record = temporaryHome.trashFolder().getChildFile ("info/" + name + ".peltopreset.trashinfo");
    const auto info = readTrashInfo (record);
    ASSERT_TRUE (info.has_value());
    // Decoding the Path value must give back the full original path.
    EXPECT_EQ (unescapedUrlPath (info->path), original);

    // Local time to the second, YYYY-MM-DDThh:mm:ss.
    ASSERT_EQ (info->deletionDate.length(), 19) << info->deletionDate;
    const auto& d = info->deletionDate;
    // Parsed as local time (the final true); juce::Time months start at 0, hence the minus one.
    const juce::Time deleted (d.substring (0, 4).getIntValue(), d.substring (5, 7).getIntValue() - 1,
                              d.substring (8, 10).getIntValue(), d.substring (11, 13).getIntValue(),
                              d.substring (14, 16).getIntValue(), d.substring (17, 19).getIntValue(), 0, true);
    // Formatting again must give the same text, which rejects a date the constructor would roll
    // over, for example month 13.
    EXPECT_EQ (deleted.formatted ("%Y-%m-%dT%H:%M:%S"), d);
    // before is cut to whole seconds because the record has no milliseconds: 12:00:00.700 becomes
    // 12:00:00.000.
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
    // Pad is held by an earlier file with its record, Pad 2 by a record alone and Pad 3 by a
    // dangling link in files, so the two deletes below must land on Pad 4 and Pad 5.
    writeFile (trash.getChildFile ("files/Pad.peltopreset"), "earlier");
    writeFile (trash.getChildFile ("info/Pad.peltopreset.trashinfo"), "earlier record");
    writeFile (trash.getChildFile ("info/Pad 2.peltopreset.trashinfo"), "claimed");
    // The link's target "nowhere" never exists, so only a check that does not follow links sees
    // Pad 3 as taken.
    ASSERT_TRUE (
        trash.getChildFile ("nowhere").createSymbolicLink (trash.getChildFile ("files/Pad 3.peltopreset"), false));

    PeltoAudioProcessor processor;
    for (auto text : { "first", "second" })
    {
        // The same name each round with different text, so the two trashed copies can be told
        // apart.
        writeFile (fileIn (folder, "Pad"), text);
        ASSERT_TRUE (processor.deleteUserPreset ("Pad")) << text;
    }

    EXPECT_EQ (filesIn (trash.getChildFile ("files")),
               juce::StringArray ("Pad 3.peltopreset", "Pad 4.peltopreset", "Pad 5.peltopreset", "Pad.peltopreset"));
    EXPECT_EQ (trash.getChildFile ("files/Pad.peltopreset").loadFileAsString(), "earlier");
    // The dangling link is left as it was.
    EXPECT_TRUE (trash.getChildFile ("files/Pad 3.peltopreset").isSymbolicLink());
    EXPECT_EQ (trash.getChildFile ("files/Pad 4.peltopreset").loadFileAsString(), "first");
    EXPECT_EQ (trash.getChildFile ("files/Pad 5.peltopreset").loadFileAsString(), "second");
    EXPECT_EQ (trash.getChildFile ("info/Pad.peltopreset.trashinfo").loadFileAsString(), "earlier record");
    EXPECT_EQ (trash.getChildFile ("info/Pad 2.peltopreset.trashinfo").loadFileAsString(), "claimed");
    // The two new records are well-formed.
    for (auto record : { "info/Pad 4.peltopreset.trashinfo", "info/Pad 5.peltopreset.trashinfo" })
        EXPECT_TRUE (readTrashInfo (trash.getChildFile (record)).has_value()) << record;

    // A default name reaches a thousand deletes and more.
    for (int number = 2; number <= 1200; ++number)
        if (const auto record = trash.getChildFile ("info/Pad " + juce::String (number) + ".peltopreset.trashinfo");
            ! record.exists())
            writeFile (record, "earlier record");
    // Records Pad 2 to Pad 1200 were all made to exist above, so the next free number is past
    // 1200; this snapshot lets the one new record be found by difference.
    const auto recordsBefore = filesIn (trash.getChildFile ("info"));
    writeFile (fileIn (folder, "Pad"), "third");
    ASSERT_TRUE (processor.deleteUserPreset ("Pad"));
    EXPECT_FALSE (fileIn (folder, "Pad").exists());

    auto records = filesIn (trash.getChildFile ("info"));
    for (const auto& record : recordsBefore)
        records.removeString (record);
    // Exactly one new record, and nothing else.
    ASSERT_EQ (records.size(), 1) << records.joinIntoString (", ");
    const auto info = readTrashInfo (trash.getChildFile ("info").getChildFile (records[0]));
    ASSERT_TRUE (info.has_value());
    EXPECT_EQ (unescapedUrlPath (info->path), fileIn (folder, "Pad").getFullPathName());
    // The trashed file has the record's name without ".trashinfo".
    EXPECT_EQ (trash.getChildFile ("files")
                   .getChildFile (records[0].upToLastOccurrenceOf (".trashinfo", false, false))
                   .loadFileAsString(),
               "third");
}

TEST_F (UserPresets, TrashFollowsXdgDataHome)
{
    // An absolute data home, so the trash belongs in its Trash folder rather than in the home's
    // default one.
    const auto dataHome = temporaryHome.home.getChildFile ("data");
    ::setenv ("XDG_DATA_HOME", dataHome.getFullPathName().toRawUTF8(), 1);
    // Written into the unchanged preset folder; only the trash location moves.
    writeFile (fileIn (temporaryHome.presetFolder(), "Pad"), presetDocument (""));

    PeltoAudioProcessor processor;
    ASSERT_TRUE (processor.deleteUserPreset ("Pad"));
    EXPECT_TRUE (dataHome.getChildFile ("Trash/files/Pad.peltopreset").existsAsFile());
    EXPECT_TRUE (dataHome.getChildFile ("Trash/info/Pad.peltopreset.trashinfo").existsAsFile());
    // The default trash was never created.
    EXPECT_FALSE (temporaryHome.trashFolder().exists());

    // A relative one is no XDG_DATA_HOME at all.
    ::setenv ("XDG_DATA_HOME", "relative/data", 1);
    writeFile (fileIn (temporaryHome.presetFolder(), "Pad"), presetDocument (""));
    ASSERT_TRUE (processor.deleteUserPreset ("Pad"));
    // The relative value is ignored and the default trash is used.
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
    // No folder can be made where the plain file sits, so the delete fails.
    EXPECT_FALSE (processor.deleteUserPreset ("Kept"));
    EXPECT_EQ (processor.getUserPresetName(), "Kept");
    EXPECT_TRUE (fileIn (temporaryHome.presetFolder(), "Kept").existsAsFile());

    // A trash on another file system that takes no copy: the record is written, the move and the
    // copy fail, the record goes.
    ASSERT_TRUE (trash.getChildFile ("files").deleteFile());
    // files now leads into /proc, a different file system that takes no new files, so both a
    // rename and a copy fail after the record is written.
    ASSERT_TRUE (juce::File ("/proc").createSymbolicLink (trash.getChildFile ("files"), false));
    EXPECT_FALSE (processor.deleteUserPreset ("Kept"));
    EXPECT_EQ (processor.getUserPresetName(), "Kept");
    EXPECT_TRUE (fileIn (temporaryHome.presetFolder(), "Kept").existsAsFile());
    // The record written first was removed again.
    EXPECT_TRUE (filesIn (trash.getChildFile ("info")).isEmpty());
}

namespace
{
// A folder on another file system than the temporary home, removed with everything in it.
class OtherFileSystemFolder
{
public:
    // Leaves folder empty when than cannot be examined or neither shared-memory root is on a
    // different device; callers treat an empty folder as a reason to skip.
    explicit OtherFileSystemFolder (const juce::File& than)
    {
        struct stat home = {};
        if (::stat (than.getFullPathName().toRawUTF8(), &home) != 0)
            return;

        // Tries both usual mount points of the shared-memory file system.
        for (auto* root : { "/dev/shm", "/run/shm" })
        {
            struct stat other = {};
            auto pattern = std::string (root) + "/pelto-XXXXXX";
            // Comparing st_dev tells whether the root is on another device; mkdtemp fills in the X
            // characters in place, so pattern then holds the created path.
            if (::stat (root, &other) == 0 && other.st_dev != home.st_dev && ::mkdtemp (pattern.data()) != nullptr)
            {
                // Stored only once the folder exists, so the destructor removes only what was
                // made.
                folder = juce::File (juce::String (pattern));
                return;
            }
        }
    }

    // Removes the folder and everything the test left in it.
    ~OtherFileSystemFolder()
    {
        if (folder != juce::File())
            folder.deleteRecursively();
    }

    // Stays a default juce::File when no other file system was found.
    juce::File folder;
};
} // namespace

// A rename cannot cross file systems: a preset on another drive than the home trash is copied
// into the trash, and only a complete copy with its record lets the original go.
TEST_F (UserPresets, PresetOnAnotherFileSystemIsCopiedIntoTheTrash)
{
    // The folder is created on a different device from the home that holds the presets.
    const OtherFileSystemFolder other (temporaryHome.home);
    if (other.folder == juce::File())
        GTEST_SKIP() << "no folder on another file system than " << temporaryHome.home.getFullPathName();

    // The trash lives under the data home, which the next line points at the other file system.
    const auto trash = other.folder.getChildFile ("Trash");
    ::setenv ("XDG_DATA_HOME", other.folder.getFullPathName().toRawUTF8(), 1);

    // The preset folder stays on the home's file system, so the delete cannot be a plain rename.
    const auto folder = temporaryHome.presetFolder();
    PeltoAudioProcessor processor;
    setParameter (processor, "mix", 0.75f);
    ASSERT_TRUE (processor.saveUserPreset ("Pad"));
    const auto original = fileIn (folder, "Pad");
    const auto saved = original.loadFileAsString();
    // Compared to the second below, since a copy across file systems may keep less precision.
    const auto modified = original.getLastModificationTime();

    ASSERT_TRUE (processor.deleteUserPreset ("Pad"));
    EXPECT_FALSE (original.exists());
    EXPECT_TRUE (processor.getUserPresetName().isEmpty());
    const auto trashed = trash.getChildFile ("files/Pad.peltopreset");
    EXPECT_EQ (trashed.loadFileAsString(), saved);
    // The copy keeps the original's modification time.
    EXPECT_EQ (trashed.getLastModificationTime().toMilliseconds() / 1000, modified.toMilliseconds() / 1000);
    const auto info = readTrashInfo (trash.getChildFile ("info/Pad.peltopreset.trashinfo"));
    ASSERT_TRUE (info.has_value());
    // The record points back to where the preset was.
    EXPECT_EQ (unescapedUrlPath (info->path), original.getFullPathName());
}

// A preset that is a symbolic link goes to the trash as the link, whichever drive the trash is
// on: what it points at is not what the user deleted, and stays where it is.
TEST_F (UserPresets, PresetThatIsALinkGoesToTheTrashAsTheLink)
{
    const OtherFileSystemFolder other (temporaryHome.home);
    // The trash first on the home's own file system (the default data home), then on another one.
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
        // A missing other file system only skips that round, so the same-drive case still runs.
        if (dataHome == juce::File())
        {
            std::cout << "no folder on another file system than " << temporaryHome.home.getFullPathName() << "\n";
            continue;
        }

        ::setenv ("XDG_DATA_HOME", dataHome.getFullPathName().toRawUTF8(), 1);
        // Made again each round because the previous delete moved the link away.
        ASSERT_TRUE (target.createSymbolicLink (original, false));

        PeltoAudioProcessor processor;
        ASSERT_TRUE (processor.deleteUserPreset ("Linked"));
        EXPECT_FALSE (original.isSymbolicLink());
        EXPECT_FALSE (original.exists());
        // The link's target is untouched.
        EXPECT_EQ (target.loadFileAsString(), presetDocument (""));

        const auto trash = dataHome.getChildFile ("Trash");
        EXPECT_EQ (filesIn (trash.getChildFile ("files")), juce::StringArray ("Linked.peltopreset"));
        const auto trashed = trash.getChildFile ("files/Linked.peltopreset");
        EXPECT_TRUE (trashed.isSymbolicLink());
        // The trashed link still points at the same target.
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
    // Device and inode identify the watched file whatever path the child opens it by; with no file
    // there is nothing to watch.
    struct stat watchedInfo = {};
    if (::stat (watched.getFullPathName().toRawUTF8(), &watchedInfo) != 0)
        return {};

    // A failed fork reports no answer rather than a result.
    const auto child = ::fork();
    if (child < 0)
        return {};
    if (child == 0)
    {
        // The child asks to be traced and then stops itself, so the parent can set options before
        // action runs; exit status 3 marks a failed request, and action's result becomes status 0
        // for true or 1 for false.
        if (::ptrace (PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            ::_exit (3);
        ::raise (SIGSTOP);
        ::_exit (action() ? 0 : 1);
    }

    int status = 0;
    // TRACESYSGOOD marks syscall stops as SIGTRAP|0x80, so they cannot be mistaken for a real
    // SIGTRAP; EXITKILL kills the child if the test process dies while tracing it.
    if (::waitpid (child, &status, 0) != child || ! WIFSTOPPED (status)
        || ::ptrace (PTRACE_SETOPTIONS, child, nullptr, (void*) (PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL)) != 0)
    {
        ::kill (child, SIGKILL);
        ::waitpid (child, &status, 0);
        // The child is killed and reaped first, so no traced process outlives a failed setup.
        return {};
    }

    // paused records that atRead has run; traced turns false when syscall details are unavailable;
    // pendingSignal carries a real signal into the next resume so the child still gets it.
    auto paused = false;
    auto traced = true;
    long pendingSignal = 0;
    for (;;)
    {
        // Resumes the child until its next syscall entry or exit.
        if (::ptrace (PTRACE_SYSCALL, child, nullptr, (void*) pendingSignal) != 0
            || ::waitpid (child, &status, 0) != child)
            break;
        // The loop ends only when the child has exited or been killed.
        if (WIFEXITED (status) || WIFSIGNALED (status))
            break;
        // A syscall stop passes nothing on; any other stop is a signal the child must get back.
        pendingSignal = WSTOPSIG (status) == (SIGTRAP | 0x80) ? 0 : WSTOPSIG (status);
        // After the pause the child simply runs on to the end, still traced.
        if (paused || pendingSignal != 0)
            continue;

        __ptrace_syscall_info call = {};
        // A result of 0 or less means the kernel has no such request; the child is then killed and
        // the loop ends when it dies, reporting no answer.
        if (::ptrace (PTRACE_GET_SYSCALL_INFO, child, (void*) sizeof (call), &call) <= 0)
        {
            traced = false;
            ::kill (child, SIGKILL);
            continue;
        }
        // Only read entries are looked at; args[0] is the descriptor.
        if (call.op != PTRACE_SYSCALL_INFO_ENTRY || call.entry.nr != SYS_read)
            continue;

        struct stat readInfo = {};
        // /proc resolves the child's descriptor to the file it refers to.
        const auto descriptor = "/proc/" + std::to_string (child) + "/fd/" + std::to_string (call.entry.args[0]);
        if (::stat (descriptor.c_str(), &readInfo) == 0 && readInfo.st_dev == watchedInfo.st_dev
            && readInfo.st_ino == watchedInfo.st_ino)
        {
            // atRead runs while the child is held at the entry of its first read of the watched
            // file, before any data is read; later reads cannot run it again.
            paused = true;
            atRead();
        }
    }

    // A lost trace, a killed child or exit status 3 means no answer could be had.
    if (! traced || ! WIFEXITED (status) || WEXITSTATUS (status) == 3)
        return {};
    // Tracing worked, but the file was never read, so the chosen point was never reached.
    EXPECT_TRUE (paused) << "the child never read " << watched.getFullPathName();
    // true only when action returned true in the child.
    return WEXITSTATUS (status) == 0;
}
} // namespace

// Another program may save over the preset while it is being copied across: the copy is of the
// old file, so the new one stays where it is, and the trash takes back the copy and its record.
TEST_F (UserPresets, PresetSavedOverDuringTheCopyStays)
{
    // The trash must be on another file system, so the delete has to copy rather than rename.
    const OtherFileSystemFolder other (temporaryHome.home);
    if (other.folder == juce::File())
        GTEST_SKIP() << "no folder on another file system than " << temporaryHome.home.getFullPathName();

    const auto trash = other.folder.getChildFile ("Trash");
    ::setenv ("XDG_DATA_HOME", other.folder.getFullPathName().toRawUTF8(), 1);

    const auto folder = temporaryHome.presetFolder();
    // The preset that is already there when the delete starts.
    writeFile (fileIn (folder, "Pad"), presetDocument ("<P id=\"mix\" value=\"0.25\"/>"));
    const auto newer = presetDocument ("<P id=\"mix\" value=\"0.75\"/>");

    PeltoAudioProcessor processor;
    // The delete runs in the child, where the callback fires at its first read of the preset file.
    const auto deleted = runPausedAtFirstRead (
        fileIn (folder, "Pad"), [&] { return processor.deleteUserPreset ("Pad"); },
        [&]
        {
            // The newer document is renamed into place, as a program saving atomically would: the
            // path now names a new file while the child's open descriptor still reads the old one.
            writeFile (folder.getChildFile ("saved.tmp"), newer);
            EXPECT_TRUE (folder.getChildFile ("saved.tmp").moveFileTo (fileIn (folder, "Pad")));
        });
    // Without tracing there is no fixed point to change the file, so the test is skipped.
    if (! deleted.has_value())
        GTEST_SKIP() << "this system lets no process trace its child";

    // The delete must fail, because the file at the path is no longer the one that was copied.
    EXPECT_FALSE (*deleted);
    EXPECT_EQ (fileIn (folder, "Pad").loadFileAsString(), newer);
    EXPECT_EQ (filesIn (folder), juce::StringArray ("Pad.peltopreset"));
    // Neither the copy nor its record stays in the trash.
    EXPECT_TRUE (filesIn (trash.getChildFile ("files")).isEmpty());
    EXPECT_TRUE (filesIn (trash.getChildFile ("info")).isEmpty());
}

struct PresetNameCase
{
    juce::String name;
    // False for names that would lead outside the folder, which every operation must refuse.
    bool insideFolder;
};

// On this platform only '/' separates: every name the folder lists can be loaded, renamed and
// deleted, and no name reaches outside the folder.
TEST_F (UserPresets, EveryListedNameWorksAndNoNameLeavesTheFolder)
{
    const auto folder = temporaryHome.presetFolder();
    const auto document = presetDocument ("<P id=\"mix\" value=\"0.25\"/>");

    // Backslashes, colons, drive-letter forms, "~", ".." and a leading dot are ordinary characters
    // on Linux and stay inside; a '/' anywhere leads outside.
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
    // Decoys holding the same document at each place a refused name would lead, so any load,
    // rename or delete reaching them would show.
    for (const auto& file : outside)
        writeFile (file, document);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name.toStdString());
        PeltoAudioProcessor processor;
        putInUnusualState (processor, 0);
        const ProcessorSnapshot before (processor);

        // A refused name fails all three operations and leaves the processor untouched.
        if (! c.insideFolder)
        {
            EXPECT_FALSE (processor.loadUserPreset (c.name));
            EXPECT_FALSE (processor.renameUserPreset (c.name, "Renamed"));
            EXPECT_FALSE (processor.deleteUserPreset (c.name));
            EXPECT_TRUE (ProcessorSnapshot (processor) == before);
            continue;
        }

        // Written by hand under the literal name, then it must be listed as that name.
        writeFile (fileIn (folder, c.name), document);
        EXPECT_TRUE (PeltoAudioProcessor::getUserPresetNames().contains (c.name));

        ASSERT_TRUE (processor.loadUserPreset (c.name));
        EXPECT_EQ (parameterValue (processor, "mix"), 0.25f);
        EXPECT_EQ (processor.getUserPresetName(), c.name);

        // Renamed away and back under another name, after which the original name is written again
        // so the delete has a file.
        ASSERT_TRUE (processor.renameUserPreset (c.name, "Renamed"));
        EXPECT_EQ (processor.getUserPresetName(), "Renamed");
        ASSERT_TRUE (processor.renameUserPreset ("Renamed", "Back"));
        writeFile (fileIn (folder, c.name), document);

        ASSERT_TRUE (processor.deleteUserPreset (c.name));
        // "sub" is the decoy folder made above, which was never touched.
        EXPECT_EQ (filesIn (folder), juce::StringArray ("Back.peltopreset", "sub"));
        EXPECT_EQ (fileIn (temporaryHome.trashFolder().getChildFile ("files"), c.name).loadFileAsString(), document);
        ASSERT_TRUE (processor.deleteUserPreset ("Back"));
        // The trash is wiped so the next round starts the same way.
        temporaryHome.trashFolder().deleteRecursively();
    }

    // Every decoy still holds its document.
    for (const auto& file : outside)
        EXPECT_EQ (file.loadFileAsString(), document) << file.getFullPathName();
    // The last round renamed on to Back, so no Renamed file stays.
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

// Length in UTF-8 bytes, the measure the file system limits.
size_t bytesOf (const juce::String& text) { return text.getNumBytesAsUTF8(); }
} // namespace

// A file name takes 255 bytes, not 255 characters. Names are cut at 225 bytes, never inside a
// character, which leaves room for the temporary file a save writes beside the preset and keeps
// the names earlier versions cut there; the trash's record takes ".trashinfo" on top.
TEST_F (UserPresets, NamesNearTheFileSystemsLimitAreSavedLoadedRenamedAndDeleted)
{
    struct LongName
    {
        // The name as typed.
        juce::String name;
        // UTF-8 byte length of the file name the save is expected to use.
        size_t savedBytes;
    };
    // Worked cuts: 115 two-byte characters (230 bytes) keep 112 characters, 224 bytes, since 113
    // would make 226. 85 three-byte characters keep 75, exactly 225. "ab" plus 60 four-byte
    // characters keeps 2 + 55×4 = 222. There is also a 128-character cap: 101 x plus 28 two-byte
    // characters is 129 characters, cut to 101 + 27×2 = 155.
    const LongName cases[] = {
        { times ("\xc3\xa9", 115), 224 },                                          // 230 bytes
        { times ("\xe9\x9f\xb3", 85), 225 },                                       // 255 bytes
        { times ("\xc3\xa9", 116), 224 },                                          // 232
        { "a" + times ("\xc3\xa9", 116), 225 },                                    // 233
        { times ("\xc3\xa9", 117), 224 },                                          // 234
        { times ("\xc3\xa9", 121) + "a", 224 },                                    // 243
        { times ("\xe9\x9f\xb3", 81), 225 },                                       // 243
        { "ab" + times ("\xf0\x9f\x8e\xb9", 60), 222 },                            // 242, four bytes a character
        { juce::String::repeatedString ("x", 100) + times ("\xc3\xa9", 28), 156 }, // 156, 128 characters
        { juce::String::repeatedString ("x", 101) + times ("\xc3\xa9", 28), 155 }, // 157, cut at 128 characters
        { "ab" + times ("\xc3\xa9", 112), 224 },                                   // 226: one byte too many
        { "a" + times ("\xc3\xa9", 112), 225 },                                    // 225: kept whole
    };

    const auto folder = temporaryHome.presetFolder();
    const auto trash = temporaryHome.trashFolder();
    const auto document = presetDocument ("<P id=\"mix\" value=\"0.75\"/>");

    for (const auto& [name, savedBytes] : cases)
    {
        // Each failure shows the byte and character length of the name.
        SCOPED_TRACE (testing::Message() << bytesOf (name) << " bytes, " << name.length() << " characters");
        PeltoAudioProcessor processor;

        // Saved under the longest start of the name that takes at most 225 bytes, cut between
        // characters; the document keeps the whole name.
        ASSERT_TRUE (processor.saveUserPreset (name));
        const auto saved = processor.getUserPresetName();
        // The saved name is a prefix, since cutting only removes characters from the end.
        EXPECT_TRUE (name.startsWith (saved));
        // Cut between characters, never inside one.
        EXPECT_EQ (bytesOf (saved), savedBytes);
        EXPECT_EQ (PeltoAudioProcessor::getUserPresetNames(), juce::StringArray (saved));
        // The document's name attribute still carries the whole name.
        EXPECT_EQ (juce::XmlDocument::parse (fileIn (folder, saved))->getStringAttribute ("name"), name);

        // Typing the name again names the same file.
        EXPECT_EQ (PeltoAudioProcessor::userPresetFileName (name), saved);
        // Renaming to the whole name lands on saved itself, the same name, so it fails.
        EXPECT_FALSE (processor.renameUserPreset (saved, name));

        setParameter (processor, "mix", 0.1f);
        ASSERT_TRUE (processor.loadUserPreset (saved));
        ASSERT_TRUE (processor.renameUserPreset (saved, "Short"));
        // Renaming from Short to the whole name gives the cut name again.
        ASSERT_TRUE (processor.renameUserPreset ("Short", name));
        EXPECT_EQ (processor.getUserPresetName(), saved);
        // Deleting the cut name empties the folder and puts one record in the trash.
        ASSERT_TRUE (processor.deleteUserPreset (saved));
        EXPECT_TRUE (filesIn (folder).isEmpty());

        // A preset copied in under the whole name, where it fits, works too; deleting it twice
        // keeps both in the trash, each restorable to its own path.
        if (bytesOf (name) + 12 <= 255)
        {
            // Written straight to the file: a temporary file's name would not fit.
            const auto copyIn = [&] { ASSERT_TRUE (fileIn (folder, name).appendText (document)); };
            // Twice, so the trash must keep two files of the same name apart. The whole name fits
            // only when its bytes plus the 12-byte extension with its dot are at most 255.
            for (int round = 0; round < 2; ++round)
            {
                // appendText creates the file; the folder is empty each time this runs, so the
                // file holds exactly one document.
                copyIn();
                EXPECT_EQ (PeltoAudioProcessor::getUserPresetNames(), juce::StringArray (name));
                ASSERT_TRUE (processor.loadUserPreset (name));
                EXPECT_EQ (parameterValue (processor, "mix"), 0.75f);
                // From the whole name to Short and back lands on the cut name, not the whole one.
                ASSERT_TRUE (processor.renameUserPreset (name, "Short"));
                ASSERT_TRUE (processor.renameUserPreset ("Short", name));
                EXPECT_EQ (processor.getUserPresetName(), saved);
                // Short then holds the preset while a fresh copy appears under the whole name;
                // both are deleted, adding two records a round.
                ASSERT_TRUE (processor.renameUserPreset (saved, "Short"));
                copyIn();
                ASSERT_TRUE (processor.deleteUserPreset (name)) << round;
                ASSERT_TRUE (processor.deleteUserPreset ("Short")) << round;
            }
        }

        EXPECT_TRUE (filesIn (folder).isEmpty());

        // Every trashed file has its record, and the records lead back to every original path.
        std::map<juce::String, int> expectedPaths, restoredPaths;
        // The cut-name delete made one record; where the whole name fits there are also two
        // whole-name deletes and two Short deletes.
        ++expectedPaths[fileIn (folder, saved).getFullPathName()];
        if (bytesOf (name) + 12 <= 255)
        {
            expectedPaths[fileIn (folder, name).getFullPathName()] += 2;
            expectedPaths[fileIn (folder, "Short").getFullPathName()] += 2;
        }

        // Records only, not folders.
        const auto records = trash.getChildFile ("info").findChildFiles (juce::File::findFiles, false, "*");
        // One record for each trashed file.
        EXPECT_EQ (records.size(), filesIn (trash.getChildFile ("files")).size());
        for (const auto& record : records)
        {
            const auto info = readTrashInfo (record);
            ASSERT_TRUE (info.has_value()) << record.getFileName();
            // Stripping the record's last extension gives the trashed file's name.
            const auto trashed = trash.getChildFile ("files").getChildFile (record.getFileNameWithoutExtension());
            EXPECT_EQ (trashed.loadFileAsString().contains ("PeltoPreset"), true) << record.getFileName();
            ++restoredPaths[unescapedUrlPath (info->path)];
        }
        // Each original path is restored as often as it was trashed.
        EXPECT_EQ (restoredPaths, expectedPaths);
        // Emptied so the next case counts its own records only.
        ASSERT_TRUE (trash.deleteRecursively());
    }
}

namespace
{
// Renames in a child process in which the system refuses renameat2, as an older kernel does;
// the result is nothing when the child could not be set up.
std::optional<bool> renameWhereTheSystemCannotRefuse (const std::string& from, const std::string& to)
{
    // The child runs the rename under the filter; the parent only reads its exit status.
    const auto child = ::fork();
    if (child == 0)
    {
        // The filter loads the syscall number; renameat2 gets ENOSYS and every other call is
        // allowed.
        sock_filter filter[] = {
            BPF_STMT (BPF_LD | BPF_W | BPF_ABS, offsetof (seccomp_data, nr)),
            BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 1),
            BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
            BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        const sock_fprog program { (unsigned short) std::size (filter), filter };
        // No-new-privileges lets an unprivileged process install the filter; exit status 2 marks a
        // setup failure.
        if (::prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0
            || ::prctl (PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            ::_exit (2);
        ::_exit (renameWithoutReplacing (from, to) ? 1 : 0);
    }

    int status = 0;
    // Status 1 means renamed and 0 refused; a failed fork, status 2 or a crash gives no answer.
    if (child < 0 || ::waitpid (child, &status, 0) != child || ! WIFEXITED (status) || WEXITSTATUS (status) > 1)
        return {};
    return WEXITSTATUS (status) == 1;
}
} // namespace

// Another program may save a preset under the new name between any check and the move: whatever
// holds the name stays, and the rename fails.
TEST_F (UserPresets, RenameNeverReplacesWhatHoldsTheNewName)
{
    const auto folder = temporaryHome.presetFolder();
    PeltoAudioProcessor processor;
    ASSERT_TRUE (processor.saveUserPreset ("Old"));
    const auto saved = fileIn (folder, "Old").loadFileAsString();

    struct Holder
    {
        const char* what;
        std::function<bool (const juce::File&)> make;
        std::function<bool (const juce::File&)> isStill;
    };
    // Neither holder is a regular file: an empty folder and a dangling link must each block the
    // rename.
    const Holder holders[] = {
        { "an empty folder", [] (const juce::File& f) { return f.createDirectory().wasOk(); },
          [] (const juce::File& f) { return f.isDirectory(); } },
        { "a link whose target is gone", [] (const juce::File& f) { return makeLink (f, "/nonexistent/preset"); },
          [] (const juce::File& f) { return f.isSymbolicLink(); } },
    };

    for (const auto& holder : holders)
    {
        SCOPED_TRACE (holder.what);
        // The name the rename aims at.
        const auto target = fileIn (folder, "New");
        ASSERT_TRUE (holder.make (target));

        EXPECT_FALSE (processor.renameUserPreset ("Old", "New"));
        EXPECT_TRUE (holder.isStill (target));
        EXPECT_EQ (fileIn (folder, "Old").loadFileAsString(), saved);
        EXPECT_EQ (processor.getUserPresetName(), "Old");
        // ::remove deletes the folder or the link itself, whichever holds the name.
        ASSERT_EQ (::remove (target.getFullPathName().toRawUTF8()), 0);
    }

    // The check and the move are one step: a preset saved at the new name after the caller's
    // own check is refused as well. Where the system has no rename that refuses (an older
    // kernel, some file systems), a link does the same.
    using Rename = std::function<std::optional<bool> (const std::string&, const std::string&)>;
    // renameWithoutReplacing called directly, and the same call with renameat2 refused so that its
    // other way is taken.
    const std::pair<const char*, Rename> ways[] = {
        { "renamed", [] (const std::string& from, const std::string& to)
          { return std::optional<bool> (renameWithoutReplacing (from, to)); } },
        { "linked", renameWhereTheSystemCannotRefuse },
    };
    // Full paths as std::string, the form renameWithoutReplacing takes.
    const auto path = [&folder] (const char* name) { return fileIn (folder, name).getFullPathName().toStdString(); };

    for (const auto& [way, rename] : ways)
    {
        SCOPED_TRACE (way);
        writeFile (fileIn (folder, "Theirs"), "their preset");
        // Theirs exists, so the rename must refuse and both files stay as they were.
        EXPECT_EQ (rename (path ("Old"), path ("Theirs")), std::optional<bool> (false));
        EXPECT_EQ (fileIn (folder, "Theirs").loadFileAsString(), "their preset");
        EXPECT_EQ (fileIn (folder, "Old").loadFileAsString(), saved);

        // To a free name the same call succeeds and moves the file.
        EXPECT_EQ (rename (path ("Old"), path ("Free")), std::optional<bool> (true));
        EXPECT_EQ (filesIn (folder), juce::StringArray ("Free.peltopreset", "Theirs.peltopreset"));
        EXPECT_EQ (fileIn (folder, "Free").loadFileAsString(), saved);

        // Puts Old back and removes Theirs for the next way.
        ASSERT_EQ (::rename (path ("Free").c_str(), path ("Old").c_str()), 0);
        ASSERT_TRUE (fileIn (folder, "Theirs").deleteFile());
    }
}

namespace
{
bool writeBytes (const std::string& path, const juce::String& text)
{
    const auto descriptor = ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const auto bytes = text.toStdString();
    // A short write counts as failure.
    const auto written = descriptor >= 0 && ::write (descriptor, bytes.data(), bytes.size()) == (ssize_t) bytes.size();
    return ::close (descriptor) == 0 && written;
}

std::string readBytes (const std::string& path)
{
    juce::MemoryBlock data;
    if (! readRegularFileUpTo (path, 1 << 20, data))
        return "(unreadable)";
    return data.toString().toStdString();
}

// Read with the system's own calls: the framework's strings cannot hold a name that is not UTF-8.
std::vector<std::string> entriesIn (const juce::File& folder)
{
    // Names come back as raw bytes and are sorted as bytes.
    auto names = folderEntryNames (folder.getFullPathName().toStdString());
    std::sort (names.begin(), names.end());
    return names;
}
} // namespace

// Names copied from an older system may be in Latin-1, or not text at all, and an extension may
// be in capitals. Each is listed as it reads in Latin-1, and what is listed is loaded, saved
// over, renamed and deleted: always the very file the menu showed.
TEST_F (UserPresets, NamesThatAreNotUtf8AreListedAndWorkLikeAnyOther)
{
    struct RawName
    {
        // Raw bytes of the file name, which may not be UTF-8.
        std::string fileName;
        const char* listedAs;  // in UTF-8
        const char* trashedAs; // the name a restore gives back
    };
    // Each byte is read as a Latin-1 character, so a single byte above 0x7f becomes two UTF-8
    // bytes in the listed name. Where the raw name is already UTF-8 the trash keeps it as it was,
    // extension case included; otherwise the trashed name is the listed name with the lower-case
    // extension.
    const RawName cases[] = {
        { "Caf\xe9.peltopreset", "Caf\xc3\xa9", "Caf\xc3\xa9.peltopreset" },
        { "\xff\xfe.peltopreset", "\xc3\xbf\xc3\xbe", "\xc3\xbf\xc3\xbe.peltopreset" },
        // A character cut short, the overlong form of '/', a surrogate, a code past U+10FFFF.
        { "Cut \xc3.peltopreset", "Cut \xc3\x83", "Cut \xc3\x83.peltopreset" },
        { "\xc0\xaf.peltopreset", "\xc3\x80\xc2\xaf", "\xc3\x80\xc2\xaf.peltopreset" },
        { "\xed\xa0\x80.peltopreset", "\xc3\xad\xc2\xa0\xc2\x80", "\xc3\xad\xc2\xa0\xc2\x80.peltopreset" },
        { "\xf4\x90\x80\x80.peltopreset", "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80",
          "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80.peltopreset" },
        { "~\xe9.peltopreset", "~\xc3\xa9", "~\xc3\xa9.peltopreset" },
        { "Upper.PELTOPRESET", "Upper", "Upper.PELTOPRESET" },
        { "Caf\xe9.PeltoPreset", "Caf\xc3\xa9", "Caf\xc3\xa9.peltopreset" },
    };

    const auto folder = temporaryHome.presetFolder();
    const auto trash = temporaryHome.trashFolder();
    const auto document = presetDocument ("<P id=\"mix\" value=\"0.25\"/>");

    for (const auto& c : cases)
    {
        const auto listed = juce::String::fromUTF8 (c.listedAs);
        SCOPED_TRACE (c.listedAs);
        // Joined as bytes, so neither the folder path nor the raw name is converted.
        const auto raw = folder.getFullPathName().toStdString() + "/" + c.fileName;
        // The folder's whole expected contents while the raw file is the only preset.
        const std::vector<std::string> onlyRaw { c.fileName };
        ASSERT_TRUE (folder.createDirectory().wasOk());
        ASSERT_TRUE (writeBytes (raw, document));

        // Listed once, under its Latin-1 reading.
        EXPECT_EQ (PeltoAudioProcessor::getUserPresetNames(), juce::StringArray (listed));

        PeltoAudioProcessor processor;
        ASSERT_TRUE (processor.loadUserPreset (listed));
        EXPECT_EQ (parameterValue (processor, "mix"), 0.25f);
        EXPECT_EQ (processor.getUserPresetName(), listed);

        // Saved over in place: no second file beside it under the name as Pelto writes it.
        setParameter (processor, "mix", 0.75f);
        // Saving under the listed name writes into the raw file instead of making a UTF-8 spelling
        // beside it.
        ASSERT_TRUE (processor.saveUserPreset (listed));
        EXPECT_EQ (entriesIn (folder), onlyRaw);
        // The raw file now holds the new value.
        EXPECT_NE (readBytes (raw).find ("value=\"0.75\""), std::string::npos);
        EXPECT_EQ (PeltoAudioProcessor::getUserPresetNames(), juce::StringArray (listed));

        // The rename leaves a plain UTF-8 name and removes the raw one.
        ASSERT_TRUE (processor.renameUserPreset (listed, "Renamed"));
        EXPECT_EQ (entriesIn (folder), std::vector<std::string> { "Renamed.peltopreset" });
        EXPECT_EQ (processor.getUserPresetName(), "Renamed");
        ASSERT_TRUE (processor.deleteUserPreset ("Renamed"));

        // Deleted into the trash, with a record that leads back to a name that lists the same.
        ASSERT_TRUE (writeBytes (raw, document));
        // The raw file is written again, then deleted through its listed name.
        ASSERT_TRUE (processor.deleteUserPreset (listed));
        EXPECT_TRUE (entriesIn (folder).empty());
        const auto trashedAs = juce::String::fromUTF8 (c.trashedAs);
        // Joined by hand: a leading '~' is part of the name.
        EXPECT_EQ (juce::File (trash.getFullPathName() + "/files/" + trashedAs).loadFileAsString(), document);
        // The record sits beside the trashed file under the same name plus ".trashinfo".
        const auto info = readTrashInfo (juce::File (trash.getFullPathName() + "/info/" + trashedAs + ".trashinfo"));
        ASSERT_TRUE (info.has_value());
        // The record leads back into the folder under the listed name, so a restore gives a file
        // that lists the same.
        EXPECT_EQ (unescapedUrlPath (info->path), folder.getFullPathName() + "/" + trashedAs);
        ASSERT_TRUE (trash.deleteRecursively());

        // Copied from the older folder under its very name.
        ASSERT_TRUE (folder.deleteRecursively());
        const auto legacy = temporaryHome.legacyFolder();
        ASSERT_TRUE (legacy.createDirectory().wasOk());
        // Only the legacy folder holds the raw name, so the first listing copies it.
        ASSERT_TRUE (writeBytes (legacy.getFullPathName().toStdString() + "/" + c.fileName, document));
        EXPECT_EQ (PeltoAudioProcessor::getUserPresetNames(), juce::StringArray (listed));
        // The copy keeps the raw bytes of the name.
        EXPECT_EQ (entriesIn (folder), onlyRaw);
        EXPECT_EQ (readBytes (raw), document.toStdString());
        // Removes the legacy folder's grandparent, so the next case starts with no legacy tree.
        ASSERT_TRUE (legacy.getParentDirectory().getParentDirectory().deleteRecursively());
        ASSERT_TRUE (folder.deleteRecursively());
    }

    // The name as Pelto writes it beside such a file lists once, and is the one acted on; once it
    // is gone the other is listed and reached in turn.
    ASSERT_TRUE (folder.createDirectory().wasOk());
    // The raw Latin-1 spelling beside the UTF-8 spelling of the same listed name, with different
    // mix values.
    const auto latin1 = folder.getFullPathName().toStdString() + "/Caf\xe9.peltopreset";
    ASSERT_TRUE (writeBytes (latin1, presetDocument ("<P id=\"mix\" value=\"0.125\"/>")));
    writeFile (fileIn (folder, juce::String::fromUTF8 ("Caf\xc3\xa9")), document);
    // The two spellings read the same and are listed once.
    EXPECT_EQ (PeltoAudioProcessor::getUserPresetNames(), juce::StringArray (juce::String::fromUTF8 ("Caf\xc3\xa9")));

    PeltoAudioProcessor processor;
    // The UTF-8 file, mix 0.25, is the one loaded first.
    ASSERT_TRUE (processor.loadUserPreset (juce::String::fromUTF8 ("Caf\xc3\xa9")));
    EXPECT_EQ (parameterValue (processor, "mix"), 0.25f);
    // Only the UTF-8 file goes; the raw one then answers to the same name with its own value,
    // 0.125.
    ASSERT_TRUE (processor.deleteUserPreset (juce::String::fromUTF8 ("Caf\xc3\xa9")));
    EXPECT_EQ (entriesIn (folder), std::vector<std::string> { "Caf\xe9.peltopreset" });
    ASSERT_TRUE (processor.loadUserPreset (juce::String::fromUTF8 ("Caf\xc3\xa9")));
    EXPECT_EQ (parameterValue (processor, "mix"), 0.125f);
}

// The desktop names the Documents folder in ~/.config/user-dirs.dirs, and it is outside input
// like any other file: only a regular file of a sensible size is read, and only a folder given
// as the desktop writes it, below $HOME or absolute, is taken; anything else means ~/Documents.
TEST_F (UserPresets, DocumentsFolderComesFromUserDirsOnlyWhenItNamesOne)
{
    const auto home = temporaryHome.home;
    // The file is replaced in a different way by each case below.
    const auto userDirs = home.getChildFile (".config/user-dirs.dirs");
    // Folders that the cases name, so only a bad form, not a missing folder, causes the fallback.
    for (auto folder : { "Documents", "Docs", "Other \"quoted\"", "relative" })
        ASSERT_TRUE (home.getChildFile (folder).createDirectory().wasOk());

    // text(content) gives a setup step that writes content with LF line endings.
    const auto text = [userDirs] (const juce::String& content)
    { return [=] { return userDirs.replaceWithText (content, false, false, "\n"); }; };
    // Where every rejected case must end up.
    const auto fallback = home.getChildFile ("Documents");

    struct Case
    {
        const char* what;
        std::function<bool()> make;
        juce::File documents;
    };
    // Accepted: "$HOME/" or absolute paths, quoted or not, with a trailing slash, spaces around
    // '=', CRLF endings and escaped quotes. Refused: empty, relative, "./", missing folders,
    // "$HOME" not followed by '/', an unclosed quote, a longer key, no file, a file over 64 KiB, a
    // link to an endless device and a FIFO.
    const Case cases[] = {
        { "below $HOME", text ("XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"), home.getChildFile ("Docs") },
        { "absolute", text ("XDG_DOCUMENTS_DIR=\"" + home.getFullPathName() + "/Docs/\""), home.getChildFile ("Docs") },
        { "among others",
          text ("# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME\"\n"
                "  XDG_DOCUMENTS_DIR = \"$HOME/Docs\"\r\nXDG_MUSIC_DIR=\"$HOME/Music\"\n"),
          home.getChildFile ("Docs") },
        { "escaped quotes", text ("XDG_DOCUMENTS_DIR=\"$HOME/Other \\\"quoted\\\"\""),
          home.getChildFile ("Other \"quoted\"") },
        { "unquoted, Windows line ends", text ("XDG_DOCUMENTS_DIR=$HOME/Docs\r\nXDG_MUSIC_DIR=$HOME\r\n"),
          home.getChildFile ("Docs") },
        { "empty", text ("XDG_DOCUMENTS_DIR=  \nXDG_DOCUMENTS_DIR=\n"), fallback },
        { "relative", text ("XDG_DOCUMENTS_DIR=\"relative\""), fallback },
        { "relative, unquoted", text ("XDG_DOCUMENTS_DIR=relative"), fallback },
        { "below the working folder", text ("XDG_DOCUMENTS_DIR=\"./Docs\""), fallback },
        { "a folder that is not there", text ("XDG_DOCUMENTS_DIR=\"$HOME/Gone\""), fallback },
        { "not $HOME", text ("XDG_DOCUMENTS_DIR=\"$HOMEDocs\""), fallback },
        { "quote not closed", text ("XDG_DOCUMENTS_DIR=\"$HOME/Docs"), fallback },
        { "another key", text ("XDG_DOCUMENTS_DIRECTORY=\"$HOME/Docs\""), fallback },
        { "no file", [userDirs] { return userDirs.deleteFile(); }, fallback },
        { "too large to be real",
          text (juce::String::repeatedString ("#", 64 * 1024) + "\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"), fallback },
        { "a link to an endless device",
          [userDirs] { return userDirs.deleteFile() && makeLink (userDirs, "/dev/zero"); }, fallback },
        // The framework would wait for a writer forever, before the window ever opened.
        { "a FIFO",
          [userDirs] { return userDirs.deleteFile() && ::mkfifo (userDirs.getFullPathName().toRawUTF8(), 0600) == 0; },
          fallback },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case sets up the file, checks the folder it leads to and that no presets are
        // listed; the entry is then unlinked, so the next case starts without it.
        ASSERT_TRUE (c.make());
        EXPECT_EQ (PeltoAudioProcessor::getUserPresetFolder().getFullPathName(),
                   c.documents.getChildFile ("Tallowmere Audio/Pelto/Presets").getFullPathName());
        EXPECT_TRUE (PeltoAudioProcessor::getUserPresetNames().isEmpty());
        ::unlink (userDirs.getFullPathName().toRawUTF8());
    }
}

namespace
{
// Something that makes every write into the preset folder fail for a while, as a full disk does.
struct WriteBlocker
{
    // Shown in the trace of every failure.
    const char* what;
    // Starts the failure; returns false when it could not be set up.
    std::function<bool()> block;
    // Ends the failure; returns false when it could not be undone.
    std::function<bool()> unblock;
};

// Saving over a preset, saving a new one and a confirmed replace of another spelling all fail
// while writes fail: the old preset stays byte for byte, nothing is left beside it and nothing
// goes to the trash. Once writes work again, so does saving.
void expectFailedWritesLoseNothing (const TemporaryHome& home, const WriteBlocker& blocker)
{
    SCOPED_TRACE (blocker.what);
    const auto folder = home.presetFolder();
    PeltoAudioProcessor processor;
    // Pad is saved at mix 0.25, then mix becomes 0.75 and the name "Before", so a save that
    // slipped through would show in the file or in the name.
    setParameter (processor, "mix", 0.25f);
    ASSERT_TRUE (processor.saveUserPreset ("Pad"));
    juce::MemoryBlock before;
    ASSERT_TRUE (fileIn (folder, "Pad").loadFileAsData (before));
    setParameter (processor, "mix", 0.75f);
    processor.setUserPresetName ("Before");

    // All three writes run inside the blocked window; results are checked only after unblocking,
    // so a failed check never leaves the folder blocked.
    ASSERT_TRUE (blocker.block());
    const auto savedOver = processor.saveUserPreset ("Pad");
    const auto savedNew = processor.saveUserPreset ("New");
    // A different letter case of Pad: a replace that went ahead would put Pad in the trash.
    const auto replaced = processor.replaceUserPreset ("PAD");
    ASSERT_TRUE (blocker.unblock());

    EXPECT_FALSE (savedOver);
    EXPECT_FALSE (savedNew);
    EXPECT_FALSE (replaced.saved);
    EXPECT_TRUE (replaced.spellingsLeft.isEmpty());
    EXPECT_EQ (processor.getUserPresetName(), "Before");

    juce::MemoryBlock after;
    ASSERT_TRUE (fileIn (folder, "Pad").loadFileAsData (after));
    EXPECT_TRUE (after == before) << after.getSize() << " bytes, " << before.getSize() << " before";
    // No temporary file and no New preset were left.
    EXPECT_EQ (entriesIn (folder), std::vector<std::string> { "Pad.peltopreset" });
    // The failed replace never created the trash.
    EXPECT_FALSE (home.trashFolder().exists());

    // Once unblocked, a save works and stores 0.75.
    ASSERT_TRUE (processor.saveUserPreset ("Pad"));
    setParameter (processor, "mix", 0.5f);
    ASSERT_TRUE (processor.loadUserPreset ("Pad"));
    EXPECT_EQ (parameterValue (processor, "mix"), 0.75f);
    // Empties the folder so the next blocker starts the same way.
    for (const auto& entry : entriesIn (folder))
        ASSERT_TRUE (folder.getChildFile (entry).deleteFile()) << entry;
}
} // namespace

// The framework's own replacement moves a half-written file over the preset and reports success.
TEST_F (UserPresets, SavesThatCannotWriteLoseNothing)
{
    // The limit lasts only while the optional holds it; emplace and reset bracket the blocked
    // window.
    std::optional<FileSizeLimit> limit;
    const auto folder = temporaryHome.presetFolder().getFullPathName();
    // Each lambda's comma expression returns true after the emplace or reset.
    std::vector<WriteBlocker> blockers {
        { "a file-size limit below a preset's size", [&] { return limit.emplace (1024), true; },
          [&] { return limit.reset(), true; } },
    };

    // The owner of everything, as in a container, writes into a read-only folder all the same;
    // the test under its own mounts covers that case there.
    if (::geteuid() != 0)
        blockers.push_back ({ "a read-only folder", [folder] { return ::chmod (folder.toRawUTF8(), 0555) == 0; },
                              [folder] { return ::chmod (folder.toRawUTF8(), 0755) == 0; } });

    // Each blocker gets the whole check in turn.
    for (const auto& blocker : blockers)
        expectFailedWritesLoseNothing (temporaryHome, blocker);
}

namespace
{
// The preset folder on a small file system of its own. Mounting one takes mount and user
// namespaces of the test's own, which a CTest entry starts it in (unshare); elsewhere the test
// is skipped.
class UserPresetsOnTheirOwnFileSystem : public PersistenceTest
{
protected:
    void SetUp() override
    {
        // The environment variable marks a run inside its own mount and user namespaces; without
        // it the test is skipped before anything is made.
        if (std::getenv ("PELTO_PRIVATE_MOUNTS") == nullptr)
            GTEST_SKIP() << "needs mount and user namespaces of its own: run by the private-mounts CTest entry";

        // The base SetUp makes the temporary home first; the preset folder must exist to serve as
        // a mount point.
        PersistenceTest::SetUp();
        ASSERT_TRUE (temporaryHome.presetFolder().createDirectory().wasOk());
        // A 256 KiB tmpfs over the preset folder, small enough to fill quickly.
        ASSERT_EQ (::mount ("pelto", folder(), "tmpfs", 0, "size=256k,mode=0755"), 0) << std::strerror (errno);
        // Recorded so TearDown unmounts only what was mounted.
        mounted = true;
    }

    void TearDown() override
    {
        // A lazy detach, so the mount goes even while something still uses it.
        if (mounted)
            ::umount2 (folder(), MNT_DETACH);
    }

    // The folder's path as C text for the mount calls.
    const char* folder() const { return path.c_str(); }

    // Writes 4 KiB blocks until a write fails; only a failure with ENOSPC counts as full.
    bool fill()
    {
        const auto descriptor = ::open ((path + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        const std::string block (4096, 'x');
        while (descriptor >= 0 && ::write (descriptor, block.data(), block.size()) > 0)
            ;
        const auto full = descriptor >= 0 && errno == ENOSPC;
        return ::close (descriptor) == 0 && full;
    }

    // Removing the filler frees the space again.
    bool empty() { return ::unlink ((path + "/filler").c_str()) == 0; }

    // Changes the flags of the existing mount in place; 0 makes it writable again.
    bool remount (unsigned long flags)
    {
        return ::mount (nullptr, folder(), nullptr, MS_REMOUNT | flags, nullptr) == 0;
    }

    // Set from the base's temporaryHome, which is constructed before this member.
    std::string path = temporaryHome.presetFolder().getFullPathName().toStdString();
    bool mounted = false;
};
} // namespace

TEST_F (UserPresetsOnTheirOwnFileSystem, SavesThatCannotWriteLoseNothing)
{
    // The two blockers each need the private mount: one fills it and one makes it read-only.
    const WriteBlocker blockers[] = {
        { "a full file system", [this] { return fill(); }, [this] { return empty(); } },
        { "a read-only file system", [this] { return remount (MS_RDONLY); }, [this] { return remount (0); } },
    };

    for (const auto& blocker : blockers)
        expectFailedWritesLoseNothing (temporaryHome, blocker);
}

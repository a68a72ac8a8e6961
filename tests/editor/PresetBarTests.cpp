/*
 * Tests for the preset bar. They cover the combo box's menu (twelve factory programs, a user
 * preset section, and the commands Save As, Rename, Delete and Show Preset Folder), how the
 * selection follows the processor, loading on a pick, wrapping arrows, the folder opener's
 * process, and the modal dialogs for save, rename and delete. The PresetBar fixture builds on
 * PersistenceTest's temporary home and is skipped without a display. It makes choices through the
 * box with asynchronous notification and then pumps the message loop. Dialogs are found as the
 * current modal component, and teardown closes any that are left and restores PATH.
 */
#include "EditorTestSupport.h"
#include "editor/PeltoAlert.h"
#include "processor/PersistenceTestSupport.h"
#include "support/FileSizeLimit.h"

#include <csignal>
#include <cstdlib>
#include <optional>
#include <set>

#include <fcntl.h>
#include <unistd.h>

using editortest::pump;
using editortest::TestEditor;

namespace
{
juce::Component* topModal() { return juce::Component::getCurrentlyModalComponent(); }

// Null both when nothing is modal and when the top modal component is not a PeltoAlert, such as an
// open menu.
PeltoAlert* openDialog() { return dynamic_cast<PeltoAlert*> (topModal()); }

// What a one-button notice showed: its title, its message, its icon and its button texts.
struct Notice
{
    juce::String title;
    juce::String message;
    juce::MessageBoxIconType icon;
    juce::StringArray buttons;
};

// Texts of the window's direct TextButton children, in child order.
juce::StringArray buttonTexts (juce::AlertWindow& window)
{
    juce::StringArray texts;
    for (auto* child : window.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            texts.add (button->getButtonText());
    return texts;
}

// The notice on top (a window with a lone "OK"), read and closed; empty when none is showing.
// A notice must wear the dialogs' cream, not the framework's dark scheme.
std::optional<Notice> takeMessageBox()
{
    // Only a window whose buttons are exactly "OK" counts as a notice; a two-button dialog gives
    // an empty result and stays open.
    auto* window = dynamic_cast<juce::AlertWindow*> (topModal());
    if (window == nullptr || buttonTexts (*window) != juce::StringArray ("OK"))
        return {};

    EXPECT_NE (dynamic_cast<PeltoAlert*> (window), nullptr);
    const auto look = window->createComponentSnapshot (window->getLocalBounds(), true, 1.0f);
    // The pixel 8 in from the top right corner must be the dialogs' cream.
    EXPECT_EQ (look.getPixelAt (window->getWidth() - 8, 8), juce::Colour (0xfff1ead7));

    // The window describes itself as its title, a full stop and its message.
    const auto title = window->getName();
    // fromFirstOccurrenceOf gives an empty string when the "title. " prefix is missing, so a
    // wrongly built description shows as an empty message.
    Notice notice { title, window->getDescription().fromFirstOccurrenceOf (title + ". ", false, false),
                    window->getAlertType(), buttonTexts (*window) };
    EXPECT_TRUE (window->isCurrentlyModal());
    // Clicking OK and pumping must leave nothing modal.
    window->triggerButtonClick ("OK");
    pump();
    EXPECT_EQ (topModal(), nullptr);
    return notice;
}

// Types into the name field, when given, and clicks the button.
void answer (PeltoAlert* dialog, const juce::String& button, std::optional<juce::String> typed = {})
{
    // An ASSERT here returns only from this helper; the calling test carries on and fails on its
    // later checks.
    ASSERT_NE (dialog, nullptr);
    if (typed)
    {
        auto* field = dialog->getTextEditor ("name");
        ASSERT_NE (field, nullptr);
        // Replaces the field's whole text; false sends no text-change message.
        field->setText (*typed, false);
    }

    // The button is found by its text; pumping delivers the click's result.
    dialog->triggerButtonClick (button);
    pump();
}

// Picks an entry from the box's real drop-down menu, as a screen reader's press does: through
// the same path as a click, so the box hears about it exactly as it would from a user.
void pickFromMenu (juce::ComboBox& box, const juce::String& text)
{
    // Opens the box's real popup, which becomes the top modal component.
    box.showPopup();
    auto* menu = topModal();
    ASSERT_NE (menu, nullptr);

    // Depth-first search for a menu item handler titled with the text; it returns the first match.
    std::function<juce::AccessibilityHandler*(juce::Component&)> findItem = [&] (juce::Component& c)
    {
        for (auto* child : c.getChildren())
        {
            if (auto* handler = child->getAccessibilityHandler();
                handler != nullptr && handler->getRole() == juce::AccessibilityRole::menuItem
                && handler->getTitle() == text)
                return handler;
            if (auto* found = findItem (*child))
                return found;
        }
        // The cast gives every return the same pointer type, which the lambda's deduced return
        // type requires.
        return (juce::AccessibilityHandler*) nullptr;
    };

    auto* item = findItem (*menu);
    ASSERT_NE (item, nullptr) << text;
    // Pressing through accessibility takes the menu's own path, so re-picking the entry already
    // shown still reaches the box, which setSelectedId with the same id would not.
    EXPECT_TRUE (item->getActions().invoke (juce::AccessibilityActionType::press));
    pump();
    // A successful press closes the menu.
    EXPECT_EQ (topModal(), nullptr);
}

struct MenuRow
{
    int id;
    juce::String text;
    bool enabled;
    bool separator;
    bool heading;
};

// Lists the root menu's top-level items in order, separators and section headers included.
std::vector<MenuRow> menuRows (juce::ComboBox& box)
{
    std::vector<MenuRow> rows;
    for (juce::PopupMenu::MenuItemIterator it (*box.getRootMenu()); it.next();)
    {
        const auto& item = it.getItem();
        rows.push_back ({ item.itemID, item.text, item.isEnabled, item.isSeparator, item.isSectionHeader });
    }
    return rows;
}

class PresetBar : public PersistenceTest
{
protected:
    // The base SetUp runs first so the temporary home exists even when the test is then skipped
    // without a display.
    void SetUp() override
    {
        PersistenceTest::SetUp();
        SKIP_WITHOUT_DISPLAY();
    }

    // Restores PATH only if a test changed it.
    void TearDown() override
    {
        closeAllDialogs();
        if (previousPath)
            ::setenv ("PATH", previousPath->toRawUTF8(), 1);
    }

    // Nothing may stay open for the next case or test, nor leak.
    static void closeAllDialogs()
    {
        // Leaves modal states one at a time, top first, until none remain, then pumps so the
        // closed windows are cleaned up.
        while (auto* modal = topModal())
            modal->exitModalState (0);
        pump();
    }

    // The folder command opens the folder with the desktop's opener; this stand-in writes down
    // what it was asked to open.
    juce::File useStandInOpener()
    {
        // The script writes its argument to a temporary file and then renames it to .opened, so a
        // poll never reads a half-written file; $0 is the script's own path.
        useOpener ("printf '%s' \"$1\" > \"$0.tmp\"\nmv \"$0.tmp\" \"$0.opened\"\n", true);
        return openerBin().getChildFile ("xdg-open.opened");
    }

    // Puts a stand-in opener running the script first on PATH; with `keepPath` false PATH holds
    // nothing else, and with no script at all it holds no opener.
    void useOpener (std::optional<juce::String> script, bool keepPath)
    {
        // The bin folder is emptied each time, so scripts from earlier cases never linger.
        const auto bin = openerBin();
        bin.deleteRecursively();
        bin.createDirectory();
        if (script)
        {
            const auto opener = bin.getChildFile ("xdg-open");
            opener.replaceWithText ("#!/bin/sh\n" + *script, false, false, "\n");
            opener.setExecutePermission (true);
        }

        // PATH is saved only on the first call, so later calls build on the original and restore
        // it, not on an already changed value.
        if (! previousPath)
            previousPath = juce::String (std::getenv ("PATH"));
        // With keepPath false only shell builtins are available to the script, which is why
        // scripts using mv or sleep keep the path.
        const auto path = bin.getFullPathName() + (keepPath ? ":" + *previousPath : juce::String());
        ::setenv ("PATH", path.toRawUTF8(), 1);
    }

    juce::File openerBin() const { return temporaryHome.home.getChildFile ("bin"); }

    juce::File presetFile (const juce::String& name) const
    {
        return temporaryHome.presetFolder().getChildFile (name + ".peltopreset");
    }

    // A preset file the bar has not written: its marker shows whether it was written over.
    void addPresetFile (const juce::String& name)
    {
        temporaryHome.presetFolder().createDirectory();
        // The marker names the file's own preset, so isUntouched shows whether the file was
        // rewritten or replaced.
        ASSERT_TRUE (presetFile (name).replaceWithText ("<PeltoPreset marker=\"" + name + "\"/>"));
    }

    bool isUntouched (const juce::String& name) const
    {
        return presetFile (name).loadFileAsString().contains ("marker=\"" + name + "\"");
    }

    TestEditor& openEditor()
    {
        // Replaces any earlier editor, which is destroyed first.
        editor = std::make_unique<TestEditor> (processor);
        return *editor;
    }

    juce::ComboBox& box() { return editor->getPresetBox(); }

    // What the box's own menu does with a choice: select it and notify asynchronously.
    void choose (int id)
    {
        // Same as the box's menu: an asynchronous notice, delivered by the pump. An id equal to
        // the current one sends no notice at all.
        box().setSelectedId (id, juce::sendNotificationAsync);
        pump();
    }

    void tick() { editor->timerCallback(); }

    juce::StringArray listedUserPresets()
    {
        juce::StringArray names;
        // User preset rows are those whose id maps to a user preset index of zero or more.
        for (const auto& row : menuRows (box()))
            if (PeltoEditor::userPresetIndex (row.id) >= 0)
                names.add (row.text);
        return names;
    }

    bool commandEnabled (int id)
    {
        for (const auto& row : menuRows (box()))
            if (row.id == id)
                return row.enabled;
        // A missing command id is a test failure, not just a disabled item.
        ADD_FAILURE() << "no item " << id;
        return false;
    }

    // Opens a command's dialog through the menu.
    PeltoAlert* openCommand (int id)
    {
        // Null when the command opened no dialog.
        choose (id);
        return openDialog();
    }

    // Declared before the editor, so the editor is destroyed first.
    PeltoAudioProcessor processor;
    std::unique_ptr<TestEditor> editor;
    // Empty until useOpener first changes PATH.
    std::optional<juce::String> previousPath;
};

std::vector<MenuRow> expectedMenu (PeltoAudioProcessor& processor, const juce::StringArray& userPresets,
                                   bool userPresetCurrent)
{
    // Ids 1 to 12 are the factory programs, named by the processor.
    std::vector<MenuRow> rows;
    for (int i = 0; i < 12; ++i)
        rows.push_back ({ i + 1, processor.getProgramName (i), true, false, false });
    rows.push_back ({ 0, {}, true, true, false });
    rows.push_back ({ 0, "My Presets", true, false, true });
    // With no user presets, a disabled "None saved yet" row with id 900 holds the section's place.
    if (userPresets.isEmpty())
        rows.push_back ({ 900, "None saved yet", false, false, false });
    for (int j = 0; j < userPresets.size(); ++j)
        rows.push_back ({ PeltoEditor::userPresetId (j), userPresets[j], true, false, false });
    rows.push_back ({ 0, {}, true, true, false });
    rows.push_back ({ 2001, "Save As...", true, false, false });
    // Rename and Delete are enabled only when a user preset is current.
    rows.push_back ({ 2002, "Rename...", userPresetCurrent, false, false });
    rows.push_back ({ 2003, "Delete", userPresetCurrent, false, false });
    rows.push_back ({ 2004, "Show Preset Folder", true, false, false });
    return rows;
}

void expectMenu (juce::ComboBox& box, const std::vector<MenuRow>& expected)
{
    const auto rows = menuRows (box);
    ASSERT_EQ (rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i)
    {
        EXPECT_EQ (rows[i].separator, expected[i].separator) << i;
        EXPECT_EQ (rows[i].heading, expected[i].heading) << i;
        // Separators are compared only by their flags, so their id, text and enabled state may be
        // anything.
        if (! expected[i].separator)
        {
            EXPECT_EQ (rows[i].id, expected[i].id) << i;
            EXPECT_EQ (rows[i].text, expected[i].text) << i;
            EXPECT_EQ (rows[i].enabled, expected[i].enabled) << i;
        }
    }
}
} // namespace

//==============================================================================
TEST_F (PresetBar, MenuWithoutUserPresetsOffersNoneSavedYetGreyedOut)
{
    openEditor();
    expectMenu (box(), expectedMenu (processor, {}, false));
    // A fresh processor shows program 1, Init Drift.
    EXPECT_EQ (box().getSelectedId(), 1);
    EXPECT_EQ (box().getText(), "Init Drift");
}

TEST_F (PresetBar, MenuListsUserPresetsInNaturalOrderAndShowsTheCurrentOne)
{
    // Names listed out of order, mixing letter case and numbers of different lengths.
    for (auto* name : { "Pad 10", "pad 2", "Bass" })
        addPresetFile (name);
    ASSERT_TRUE (processor.loadUserPreset ("Pad 10"));

    openEditor();
    // Natural order ignores case and compares numbers by value, so "pad 2" comes before "Pad 10";
    // the current Pad 10 is third, id 1002.
    expectMenu (box(), expectedMenu (processor, { "Bass", "pad 2", "Pad 10" }, true));
    EXPECT_EQ (box().getSelectedId(), 1002);
}

TEST_F (PresetBar, UnlistedCurrentPresetShowsTheProgramEntryButKeepsItsCommands)
{
    addPresetFile ("Bass");
    processor.setCurrentProgram (4);

    // A restored state can name a preset whose file is gone, or differ in letter case only.
    for (auto* name : { "Gone", "bass" })
    {
        // The processor keeps a user preset name even when it matches no listed file exactly, so
        // the box shows program 4's entry (id 5) while Rename and Delete stay enabled.
        processor.setUserPresetName (name);
        openEditor();
        EXPECT_EQ (box().getSelectedId(), 5) << name;
        EXPECT_TRUE (commandEnabled (2002)) << name;
        EXPECT_TRUE (commandEnabled (2003)) << name;
    }

    // The exact name is listed, and the next tick selects its entry.
    processor.setUserPresetName ("Bass");
    tick();
    EXPECT_EQ (box().getSelectedId(), 1000);

    // Setting a program clears the current user preset, which disables Rename and Delete.
    processor.setCurrentProgram (2);
    tick();
    EXPECT_EQ (box().getSelectedId(), 3);
    EXPECT_FALSE (commandEnabled (2002));
    EXPECT_FALSE (commandEnabled (2003));
}

//==============================================================================
TEST_F (PresetBar, ChoosingEntriesLoadsThem)
{
    addPresetFile ("Bass");
    openEditor();

    // Id 8 loads program index 7.
    choose (8);
    EXPECT_EQ (processor.getCurrentProgram(), 7);
    EXPECT_EQ (box().getSelectedId(), 8);

    // Loading a user preset leaves the processor's current program number as it was.
    choose (1000);
    EXPECT_EQ (processor.getUserPresetName(), "Bass");
    EXPECT_EQ (processor.getCurrentProgram(), 7);

    // Neither the greyed-out "None saved yet" nor a user preset id beyond the list does anything.
    for (auto id : { 900, 1001, PeltoEditor::firstUserPresetIdAboveCommands })
    {
        // Each of these ids has no preset behind it, so nothing loads and the next tick shows Bass
        // again.
        choose (id);
        EXPECT_EQ (processor.getUserPresetName(), "Bass") << id;
        tick();
        EXPECT_EQ (box().getSelectedId(), 1000) << id;
    }
}

// The box announces only a changed selection; picking the entry it shows must still recall it,
// so knobs turned since can be put back.
TEST_F (PresetBar, PickingTheShownEntryAgainRecallsIt)
{
    using editortest::getParameter;

    // fresh supplies default parameter values; initDrift supplies Init Drift's values to compare
    // against.
    PeltoAudioProcessor fresh, initDrift;
    initDrift.setCurrentProgram (0);

    // Bass is saved with mix at 0.3 and mix is then put back to its default, so reloading Bass
    // shows as mix returning to 0.3.
    setParameter (processor, "mix", 0.3f);
    ASSERT_TRUE (processor.saveUserPreset ("Bass"));
    processor.setUserPresetName ({});
    setParameter (processor, "mix", getParameter (fresh, "mix"));

    // A fresh processor's window shows program 1 while the parameters are still at their
    // defaults: picking it must load it.
    openEditor();
    ASSERT_EQ (box().getText(), "Init Drift");
    // The defaults differ from Init Drift in sync, so this proves the pick of the entry already
    // shown actually loaded it.
    ASSERT_NE (getParameter (processor, "sync"), getParameter (initDrift, "sync"));
    pickFromMenu (box(), "Init Drift");
    EXPECT_EQ (getParameter (processor, "sync"), getParameter (initDrift, "sync"));
    EXPECT_EQ (getParameter (processor, "mix"), getParameter (initDrift, "mix"));

    setParameter (processor, "mix", 0.9f);
    // Picking the shown entry again, after a knob was turned, must put the knob back.
    pickFromMenu (box(), "Init Drift");
    EXPECT_EQ (getParameter (processor, "mix"), getParameter (initDrift, "mix"));
    EXPECT_EQ (box().getSelectedId(), 1);

    pickFromMenu (box(), "Bass");
    EXPECT_EQ (processor.getUserPresetName(), "Bass");
    setParameter (processor, "mix", 0.9f);
    tick();
    ASSERT_EQ (box().getSelectedId(), 1000);

    // The same holds for a user preset: its file is read again and mix returns to 0.3.
    pickFromMenu (box(), "Bass");
    EXPECT_NEAR (getParameter (processor, "mix"), 0.3f, 1.0e-6f);
    EXPECT_EQ (processor.getUserPresetName(), "Bass");
    EXPECT_EQ (box().getSelectedId(), 1000);
}

TEST_F (PresetBar, ChoiceIsActedOnEvenWhenATimerTickComesFirst)
{
    addPresetFile ("Bass");
    openEditor();

    // A tick between the choice and its asynchronous notice would follow the processor's older
    // state; the choice must still be carried out after it.
    box().setSelectedId (6, juce::sendNotificationAsync);
    tick();
    pump();
    EXPECT_EQ (processor.getCurrentProgram(), 5);

    box().setSelectedId (1000, juce::sendNotificationAsync);
    tick();
    pump();
    EXPECT_EQ (processor.getUserPresetName(), "Bass");

    // From the only user preset, which is the last entry, prev goes back to id 12 (program 11) and
    // clears the user preset name.
    editor->getPrevButton().onClick();
    tick();
    pump();
    EXPECT_EQ (processor.getCurrentProgram(), 11);
    EXPECT_EQ (processor.getUserPresetName(), "");

    // Once the choice has been handled the ticks follow the processor again.
    processor.setCurrentProgram (1);
    tick();
    EXPECT_EQ (box().getSelectedId(), 2);
}

TEST_F (PresetBar, FailedLoadShowsThePreviousPresetAgainAtTheNextTick)
{
    addPresetFile ("Bass");
    openEditor();
    choose (3);

    // The file vanishes after the editor listed it, so the load fails and the user preset name
    // stays empty.
    presetFile ("Bass").deleteFile();
    choose (1000);
    EXPECT_EQ (processor.getUserPresetName(), "");
    EXPECT_EQ (box().getSelectedId(), 1000);
    tick();
    // The box stays on the failed entry until the next tick shows the processor's real choice,
    // program id 3.
    EXPECT_EQ (box().getSelectedId(), 3);
}

//==============================================================================
TEST_F (PresetBar, ArrowsStepThroughProgramsAndUserPresetsAndWrap)
{
    // One arrow press: how many user presets exist, the selected id before, the direction, and the
    // expected id after.
    struct Case
    {
        int userPresets;
        int fromId;
        int step;
        int expectedId;
    };
    // Id 0 stands for a box with no entry selected. A folder of more than a thousand presets
    // takes menu ids beyond the commands'.
    const auto user = [] (int index) { return PeltoEditor::userPresetId (index); };
    // Programs 1 to 12 come first, then user presets, and both ends wrap. With nothing selected
    // (id 0) the results match a step from id 1, the program set before each press.
    const Case cases[] = {
        { 0, 5, 1, 6 },
        { 0, 5, -1, 4 },
        { 0, 12, 1, 1 },
        { 0, 1, -1, 12 },
        { 2, 12, 1, 1000 },
        { 2, 1000, 1, 1001 },
        { 2, 1001, 1, 1 },
        { 2, 1, -1, 1001 },
        { 2, 1000, -1, 12 },
        { 0, 0, 1, 2 },
        { 0, 0, -1, 12 },
        { 2, 0, -1, 1001 },
        { 1005, 12, 1, user (0) },
        { 1005, user (998), 1, user (999) },
        { 1005, user (999), 1, user (1000) },
        { 1005, user (1000), 1, user (1001) },
        { 1005, user (1000), -1, user (999) },
        { 1005, user (1004), 1, 1 },
        { 1005, 1, -1, user (1004) },
        { 1005, 0, -1, user (1004) },
    };

    juce::StringArray names;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.userPresets << " " << c.fromId << " " << c.step);
        // The folder is rebuilt only when the case needs a different number of presets;
        // zero-padded names make natural order match creation order.
        if (names.size() != c.userPresets)
        {
            temporaryHome.presetFolder().deleteRecursively();
            names.clear();
            if (c.userPresets == 2)
                names = { "One", "Two" };
            else
                for (int j = 0; j < c.userPresets; ++j)
                    names.add (juce::String::formatted ("P%04d", j + 1));
            for (const auto& name : names)
                addPresetFile (name);
        }
        // Each case starts from program 0 in a new editor.
        processor.setCurrentProgram (0);
        openEditor();

        // Sets the starting selection without notifying, so only the button press loads anything.
        box().setSelectedId (c.fromId, juce::dontSendNotification);
        auto& button = c.step > 0 ? editor->getNextButton() : editor->getPrevButton();
        button.triggerClick();
        pump();

        EXPECT_EQ (box().getSelectedId(), c.expectedId);
        // A program id loads index id - 1 and clears the user preset name; a user preset id loads
        // the matching name.
        if (const auto j = PeltoEditor::userPresetIndex (c.expectedId); j < 0)
        {
            EXPECT_EQ (processor.getCurrentProgram(), c.expectedId - 1);
            EXPECT_EQ (processor.getUserPresetName(), "");
        }
        else
        {
            EXPECT_EQ (processor.getUserPresetName(), names[j]);
        }
    }
}

// A folder holding more presets than one thousand: every one is listed and can be picked, and
// no preset shares an id with a command, whose items keep their own enabling and action.
TEST_F (PresetBar, EveryPresetOfAFolderOfOverAThousandIsReachable)
{
    // Set up so that the folder command, reachable here, does not start the desktop's opener.
    useStandInOpener();
    juce::StringArray names;
    for (int j = 0; j < 1005; ++j)
    {
        names.add (juce::String::formatted ("P%04d", j + 1));
        addPresetFile (names[j]);
    }
    processor.setCurrentProgram (2);
    openEditor();

    // All 1005 presets are listed in order, with commands still enabled as for no current user
    // preset.
    expectMenu (box(), expectedMenu (processor, names, false));
    std::set<int> ids;
    // Separators and headers have id 0 and are skipped; every other row's id must be unique, so no
    // preset shares an id with a command.
    for (const auto& row : menuRows (box()))
        if (! row.separator && ! row.heading)
        {
            EXPECT_TRUE (ids.insert (row.id).second) << "id " << row.id << " carried twice";
        }

    // Picks presets on both sides of the thousandth, where the ids pass the commands' range.
    for (auto j : { 0, 999, 1000, 1001, 1003, 1004 })
    {
        SCOPED_TRACE (names[j]);
        pickFromMenu (box(), names[j]);
        EXPECT_EQ (processor.getUserPresetName(), names[j]);
        tick();
        EXPECT_EQ (box().getSelectedId(), PeltoEditor::userPresetId (j));
        EXPECT_EQ (box().getText(), names[j]);
        EXPECT_TRUE (commandEnabled (PeltoEditor::renamePresetId));
        EXPECT_TRUE (commandEnabled (PeltoEditor::deletePresetId));
    }

    // The save command still opens its own dialog, and the box goes back to the current preset's
    // entry.
    choose (PeltoEditor::savePresetId);
    ASSERT_NE (openDialog(), nullptr);
    EXPECT_EQ (openDialog()->getName(), "Save preset");
    closeAllDialogs();
    EXPECT_EQ (box().getSelectedId(), PeltoEditor::userPresetId (1004));
}

//==============================================================================
TEST_F (PresetBar, CommandsNeverStaySelected)
{
    useStandInOpener();
    addPresetFile ("Bass");
    ASSERT_TRUE (processor.loadUserPreset ("Bass"));
    openEditor();

    // After each command, and with its dialog closed before the next one, the box shows Bass
    // again, not the command.
    for (auto id : { 2001, 2002, 2003, 2004 })
    {
        choose (id);
        EXPECT_EQ (box().getSelectedId(), 1000) << id;
        closeAllDialogs();
    }
}

TEST_F (PresetBar, ShowPresetFolderCreatesTheFolderAndOpensIt)
{
    // The recording opener writes the folder it was given to the returned file.
    const auto opened = useStandInOpener();
    openEditor();
    ASSERT_FALSE (temporaryHome.presetFolder().exists());

    // The folder does not exist beforehand, so the command must create it.
    choose (2004);
    EXPECT_TRUE (temporaryHome.presetFolder().isDirectory());

    // The opener runs as a process of its own.
    for (int i = 0; i < 1000 && ! opened.existsAsFile(); ++i)
        juce::Thread::sleep (10);
    // Up to 1000 waits of 10 ms, that is 10 seconds, for the opener's file.
    EXPECT_EQ (opened.loadFileAsString(), temporaryHome.presetFolder().getFullPathName());
}

// Whatever happens to the opener, its result arrives once it has finished.
TEST_F (PresetBar, FolderOpenerReportsWhetherTheFolderWasShown)
{
    // One opener outcome: the script (none means no opener on PATH), whether open reports a start,
    // the result expected (none means no result ever), and whether SIGCHLD is ignored.
    struct Case
    {
        const char* what;
        std::optional<juce::String> script;
        bool started;
        std::optional<bool> shown;
        bool hostIgnoresChildren = false;
    };
    // The folder name holds double quotes, $( and backticks, so any shell reading of the path
    // would change what the script receives.
    const auto folder = temporaryHome.home.getChildFile ("A \"folder\" $(with) `quotes`");
    // The script succeeds only when its first argument equals the path exactly; single quotes keep
    // the path literal.
    const auto showsTheFolder = juce::String ("[ \"$1\" = '" + folder.getFullPathName() + "' ]\n");
    const Case cases[] = {
        { "shown", showsTheFolder, true, true },
        { "shown in a host that ignores its children's ends", showsTheFolder, true, true, true },
        { "no program for folders", juce::String ("exit 3\n"), true, false },
        { "killed", juce::String ("kill -9 $$\n"), true, false },
        { "no opener", std::nullopt, false, std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        useOpener (c.script, false);
        // Ignoring SIGCHLD makes the system reap children on its own, so the opener's exit status
        // cannot be collected the usual way; the result must still arrive.
        struct sigaction hostAction = {}, previousAction = {};
        hostAction.sa_handler = c.hostIgnoresChildren ? SIG_IGN : SIG_DFL;
        ::sigaction (SIGCHLD, &hostAction, &previousAction);

        std::optional<bool> shown;
        FolderOpener opener ([&shown] (bool result) { shown = result; });
        EXPECT_EQ (opener.open (folder), c.started);

        // Waits up to 10 seconds, pumping so the result callback can run on the message thread.
        for (int i = 0; i < 1000 && c.started && ! shown; ++i)
        {
            juce::Thread::sleep (10);
            pump();
        }
        ::sigaction (SIGCHLD, &previousAction, nullptr);
        EXPECT_EQ (shown, c.shown);
    }
}

// An opener may run as long as the file browser it starts, which the user may keep open for
// hours. Meanwhile nothing it leaves running may hold the host's files: a pipe's far end sees
// its end once the host has closed its own copy, as for an audio device the host reopens.
TEST_F (PresetBar, NothingTheOpenerLeavesRunningHoldsTheHostsFiles)
{
    // The script marks that it is running and then waits for a .go file; it uses sleep, so PATH is
    // kept.
    useOpener (juce::String (": > \"$0.running\"\nwhile [ ! -e \"$0.go\" ]; do sleep 0.01; done\n"), true);
    const auto running = openerBin().getChildFile ("xdg-open.running");

    for (const auto closeOnExec : { false, true })
    {
        SCOPED_TRACE (closeOnExec ? "a file the host opened close-on-exec" : "a file the host opened plainly");
        running.deleteFile();
        openerBin().getChildFile ("xdg-open.go").deleteFile();

        int hostFile[2] = { -1, -1 };
        // The pipe stands for a file the host opened before starting the opener, once with
        // close-on-exec and once without.
        ASSERT_EQ (::pipe2 (hostFile, closeOnExec ? O_CLOEXEC : 0), 0);
        std::optional<bool> shown;
        FolderOpener opener ([&shown] (bool result) { shown = result; });
        ASSERT_TRUE (opener.open (temporaryHome.home));
        ::close (hostFile[1]);

        for (int i = 0; i < 1000 && ! running.existsAsFile(); ++i)
            juce::Thread::sleep (10);
        ASSERT_TRUE (running.existsAsFile());

        ::fcntl (hostFile[0], F_SETFL, O_NONBLOCK);
        char byte = 0;
        EXPECT_EQ (::read (hostFile[0], &byte, 1), 0) << "the host's file is still held open";
        ::close (hostFile[0]);

        // Lets the script finish, after which the result must report the folder as shown.
        openerBin().getChildFile ("xdg-open.go").create();
        for (int i = 0; i < 1000 && ! shown; ++i)
        {
            juce::Thread::sleep (10);
            pump();
        }
        EXPECT_EQ (shown, true);
    }
}

// Where nothing can show the folder, the window says where it is.
TEST_F (PresetBar, ShowPresetFolderNamesTheFolderWhenNothingCanShowIt)
{
    struct Case
    {
        const char* what;
        std::optional<juce::String> script;
    };
    // Three ways of having nothing that can show the folder.
    const Case cases[] = {
        { "no opener", std::nullopt },
        { "an opener that is no program", std::nullopt },
        { "no program for folders", juce::String ("exit 3\n") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        useOpener (c.script, false);
        // No script was written for this case, so this creates xdg-open as a plain text file
        // without execute permission.
        if (juce::String (c.what) == "an opener that is no program")
            openerBin().getChildFile ("xdg-open").replaceWithText ("not a program");
        openEditor();

        choose (2004);
        // The notice appears only after the opener has finished, so the test pumps for up to 10
        // seconds until something is modal.
        for (int i = 0; i < 1000 && topModal() == nullptr; ++i)
        {
            juce::Thread::sleep (10);
            pump();
        }

        const auto notice = takeMessageBox();
        ASSERT_TRUE (notice.has_value());
        EXPECT_EQ (notice->title, "Show Preset Folder");
        EXPECT_EQ (notice->message, "Pelto couldn't open the folder. Your presets are in "
                                        + temporaryHome.presetFolder().getFullPathName());
        EXPECT_EQ (notice->icon, juce::MessageBoxIconType::InfoIcon);
        // The folder is created even when it cannot be shown.
        EXPECT_TRUE (temporaryHome.presetFolder().isDirectory());
    }
}

//==============================================================================
namespace
{
// What a two-button dialog must show; field holds the name field's expected text, or none when the
// dialog has no field.
struct DialogLook
{
    const char* title;
    const char* message;
    juce::MessageBoxIconType icon;
    const char* confirm;
    std::optional<juce::String> field;
};

void expectDialog (PeltoAlert* dialog, const DialogLook& look)
{
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getName(), look.title);
    // The description reads the title, a full stop, a space and the message.
    EXPECT_EQ (dialog->getDescription(), juce::String (look.title) + ". " + look.message);
    EXPECT_EQ (dialog->getAlertType(), look.icon);

    std::vector<juce::TextButton*> buttons;
    for (auto* child : dialog->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            buttons.push_back (button);
    // Exactly two buttons: the confirm button first (command 1, Return) and then Cancel (command
    // 0, Escape).
    ASSERT_EQ (buttons.size(), 2u);
    EXPECT_EQ (buttons[0]->getButtonText(), look.confirm);
    EXPECT_EQ (buttons[0]->getCommandID(), 1);
    EXPECT_TRUE (buttons[0]->isRegisteredForShortcut (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_EQ (buttons[1]->getButtonText(), "Cancel");
    EXPECT_EQ (buttons[1]->getCommandID(), 0);
    EXPECT_TRUE (buttons[1]->isRegisteredForShortcut (juce::KeyPress (juce::KeyPress::escapeKey)));

    auto* field = dialog->getTextEditor ("name");
    ASSERT_EQ (field != nullptr, look.field.has_value());
    if (field != nullptr)
    {
        EXPECT_EQ (field->getText(), *look.field);
        // The whole text is selected, so typing replaces it.
        EXPECT_EQ (field->getHighlightedRegion(), juce::Range<int> (0, look.field->length()));
        EXPECT_EQ (field->getPasswordCharacter(), 0u);

        // Framed all round in the outline colours, not underlined in the framework's grey.
        const auto focused = field->hasKeyboardFocus (true);
        const auto frame = field->createComponentSnapshot (field->getLocalBounds(), true, 1.0f);
        // Checks the middle of the left edge and of the top edge for the frame colour; the colour
        // depends on whether the field has keyboard focus.
        for (auto edge : { juce::Point<int> (0, field->getHeight() / 2), { field->getWidth() / 2, 0 } })
            EXPECT_EQ (frame.getPixelAt (edge.x, edge.y), juce::Colour (focused ? 0xff6a4fb0 : 0xffb9ad92))
                << edge.toString() << (focused ? " focused" : "");
    }
}

const DialogLook saveDialog { "Save preset", "Name your preset:", juce::MessageBoxIconType::NoIcon, "Save", {} };
const DialogLook renameDialog { "Rename Preset", "New name:", juce::MessageBoxIconType::NoIcon, "Rename", {} };

// A copy of the look that also expects a name field holding text.
DialogLook withField (DialogLook look, const juce::String& text)
{
    look.field = text;
    return look;
}

// Two presets on disk, the first one current.
class PresetDialogs : public PresetBar
{
protected:
    void SetUp() override
    {
        PresetBar::SetUp();
        if (IsSkipped())
            return;
        resetPresets();
    }

    // Closes dialogs and destroys the editor before wiping the folder, then writes Alpha and Beta,
    // sets program 3, loads Alpha and opens a new editor.
    void resetPresets()
    {
        closeAllDialogs();
        editor.reset();
        temporaryHome.presetFolder().deleteRecursively();
        addPresetFile ("Alpha");
        addPresetFile ("Beta");
        processor.setCurrentProgram (3);
        ASSERT_TRUE (processor.loadUserPreset ("Alpha"));
        openEditor();
    }

    // A name that is not listed maps to id 4, the entry for program 3, which resetPresets set.
    int listedId (const juce::String& name)
    {
        const auto j = listedUserPresets().indexOf (name);
        return j < 0 ? 4 : PeltoEditor::userPresetId (j);
    }
};
} // namespace

TEST_F (PresetDialogs, SaveAsksForANameStartingFromTheCurrentPreset)
{
    // The field starts with the current user preset's name.
    expectDialog (openCommand (2001), withField (saveDialog, "Alpha"));
    answer (openDialog(), "Cancel");
    EXPECT_EQ (openDialog(), nullptr);

    processor.setCurrentProgram (0);
    // With no user preset current it offers "My Preset".
    expectDialog (openCommand (2001), withField (saveDialog, "My Preset"));
    answer (openDialog(), "Save");
    EXPECT_EQ (processor.getUserPresetName(), "My Preset");
    EXPECT_TRUE (presetFile ("My Preset").existsAsFile());
}

TEST_F (PresetDialogs, SaveRefusesFactoryNamesAndAsksBeforeReplacingAnotherPreset)
{
    struct Case
    {
        const char* typed;
        const char* prompt;      // the replace prompt's message, or none
        const char* promptReply; // the button clicked in it
        const char* notice;      // the information box's message, or none
        const char* written;     // the preset written, or none
        const char* presets;     // the presets in the folder afterwards
    };
    const char* const before = "Alpha|Beta";
    // Empty, blank or all-'/' names do nothing. Outer spaces are trimmed, and ':' and '/' are
    // dropped before comparing. Factory names are refused whatever their case. The current
    // preset's exact name is overwritten without asking. Another preset's name in any spelling
    // asks before replacing.
    const Case cases[] = {
        { "", nullptr, nullptr, nullptr, nullptr, before },
        { "   ", nullptr, nullptr, nullptr, nullptr, before },
        { "///", nullptr, nullptr, nullptr, nullptr, before },
        { "  tape MOON  ", nullptr, nullptr, "tape MOON is a factory preset. Please choose another name.", nullptr,
          before },
        { "Tape: Moon", nullptr, nullptr, "Tape: Moon is a factory preset. Please choose another name.", nullptr,
          before },
        { "Alpha", nullptr, nullptr, nullptr, "Alpha", before },
        { " Al:pha ", nullptr, nullptr, nullptr, "Alpha", before },
        { "ALPHA", "A preset called \"ALPHA\" already exists.", "Cancel", nullptr, nullptr, before },
        { "bEtA", "A preset called \"bEtA\" already exists.", "Cancel", nullptr, nullptr, before },
        { "Be/ta", "A preset called \"Be/ta\" already exists.", "Cancel", nullptr, nullptr, before },
        { "Beta", "A preset called \"Beta\" already exists.", "Replace", nullptr, "Beta", before },
        // A replace leaves one preset of the name, spelt as typed.
        { "bEtA", "A preset called \"bEtA\" already exists.", "Replace", nullptr, "bEtA", "Alpha|bEtA" },
        { "ALPHA", "A preset called \"ALPHA\" already exists.", "Replace", nullptr, "ALPHA", "ALPHA|Beta" },
        { " Gamma ", nullptr, nullptr, nullptr, "Gamma", "Alpha|Beta|Gamma" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.typed) + " " + (c.promptReply != nullptr ? c.promptReply : ""));
        // Each case starts from the same two untouched presets with Alpha current.
        resetPresets();

        answer (openCommand (2001), "Save", juce::String (c.typed));

        // The replace prompt repeats the name as typed, not as cleaned.
        if (c.prompt != nullptr)
        {
            expectDialog (openDialog(),
                          { "Replace preset?", c.prompt, juce::MessageBoxIconType::QuestionIcon, "Replace", {} });
            answer (openDialog(), c.promptReply);
        }

        // Taking the notice also closes it, so nothing may be modal afterwards.
        const auto notice = takeMessageBox();
        ASSERT_EQ (notice.has_value(), c.notice != nullptr);
        if (notice)
        {
            EXPECT_EQ (notice->title, "Save Preset");
            EXPECT_EQ (notice->message, c.notice);
            EXPECT_EQ (notice->icon, juce::MessageBoxIconType::InfoIcon);
            EXPECT_EQ (notice->buttons, juce::StringArray ("OK"));
        }
        EXPECT_EQ (topModal(), nullptr);

        const auto presets = juce::StringArray::fromTokens (c.presets, "|", "");
        // The folder must hold exactly the expected files, so a replace leaves no second spelling
        // behind.
        EXPECT_EQ (temporaryHome.presetFolder().getNumberOfChildFiles (juce::File::findFiles), presets.size());
        EXPECT_EQ (PeltoAudioProcessor::getUserPresetNames(), presets);
        EXPECT_EQ (listedUserPresets(), presets);
        for (const auto& name : presets)
            EXPECT_EQ (isUntouched (name), c.written == nullptr || name != c.written) << name;

        // After a refusal or a cancel, Alpha stays current.
        const juce::String current (c.written != nullptr ? c.written : "Alpha");
        EXPECT_EQ (processor.getUserPresetName(), current);
        EXPECT_EQ (box().getSelectedId(), listedId (current));
    }

    // The menu takes in the new preset and shows it.
    EXPECT_EQ (listedUserPresets(), juce::StringArray ("Alpha", "Beta", "Gamma"));
    EXPECT_EQ (box().getSelectedId(), 1002);
}

// The old spelling cannot go to the trash: both stay listed, and the user is told why.
TEST_F (PresetDialogs, ReplaceThatCannotTrashTheOldSpellingSaysSo)
{
    // A file where the trash's folder should be.
    const auto trashFiles = temporaryHome.trashFolder().getChildFile ("files");
    ASSERT_TRUE (trashFiles.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (trashFiles.replaceWithText ("in the way"));

    answer (openCommand (2001), "Save", juce::String ("bEtA"));
    answer (openDialog(), "Replace");

    const auto notice = takeMessageBox();
    ASSERT_TRUE (notice.has_value());
    EXPECT_EQ (notice->title, "Replace Preset");
    EXPECT_EQ (notice->message, "\"bEtA\" was saved, but the old \"Beta\" couldn't be moved to the Trash.");
    EXPECT_EQ (notice->icon, juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ (topModal(), nullptr);

    EXPECT_EQ (processor.getUserPresetName(), "bEtA");
    EXPECT_FALSE (isUntouched ("bEtA"));
    EXPECT_TRUE (isUntouched ("Beta"));
    // Both spellings stay listed; the case-sensitive sort pins the comparison without depending on
    // how the list orders them.
    auto listed = listedUserPresets();
    listed.sort (false);
    EXPECT_EQ (listed, juce::StringArray ("Alpha", "Beta", "bEtA"));
    EXPECT_EQ (box().getSelectedId(), listedId ("bEtA"));
}

TEST_F (PresetDialogs, FailedSaveNamesThePresetFolder)
{
    closeAllDialogs();
    editor.reset();
    // A file where the folder should be: nothing can be written into it.
    temporaryHome.presetFolder().deleteRecursively();
    // A plain file stands where the preset folder belongs, so the save cannot write into it.
    ASSERT_TRUE (temporaryHome.presetFolder().replaceWithText ("not a folder"));
    openEditor();

    answer (openCommand (2001), "Save", juce::String ("Gamma"));

    const auto notice = takeMessageBox();
    ASSERT_TRUE (notice.has_value());
    EXPECT_EQ (notice->title, "Couldn't save the preset");
    EXPECT_EQ (notice->message, "Pelto couldn't write to " + temporaryHome.presetFolder().getFullPathName());
    EXPECT_EQ (notice->icon, juce::MessageBoxIconType::WarningIcon);
    // A failed save leaves the current preset unchanged.
    EXPECT_EQ (processor.getUserPresetName(), "Alpha");
}

// A disk that fills up while the preset is written: the user hears of it, the preset being
// replaced is whole, and the other spelling a confirmed replace would take away stays too.
TEST_F (PresetDialogs, ReplaceOnAFullDiskSaysSoAndKeepsBothPresets)
{
    {
        // The limit applies only within this block, during the save and the replace; it is lifted
        // before the checks.
        const FileSizeLimit full (1024);
        answer (openCommand (2001), "Save", juce::String ("bEtA"));
        answer (openDialog(), "Replace");
    }

    const auto notice = takeMessageBox();
    ASSERT_TRUE (notice.has_value());
    EXPECT_EQ (notice->title, "Couldn't save the preset");
    EXPECT_EQ (notice->message, "Pelto couldn't write to " + temporaryHome.presetFolder().getFullPathName());
    EXPECT_EQ (notice->icon, juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ (topModal(), nullptr);

    EXPECT_EQ (processor.getUserPresetName(), "Alpha");
    EXPECT_TRUE (isUntouched ("Alpha"));
    EXPECT_TRUE (isUntouched ("Beta"));
    EXPECT_EQ (listedUserPresets(), juce::StringArray ("Alpha", "Beta"));
    // Only the two original files remain, so the failed write leaves nothing else in the folder.
    EXPECT_EQ (temporaryHome.presetFolder().getNumberOfChildFiles (juce::File::findFiles, "*"), 2);
    // No trash folder appears, so the old spelling was never moved.
    EXPECT_FALSE (temporaryHome.trashFolder().exists());
}

//==============================================================================
TEST_F (PresetDialogs, RenameRefusesExistingAndFactoryNames)
{
    struct Case
    {
        const char* typed;
        const char* notice; // the information box's message, or none
    };
    // The current name, or anything that cleans down to it or to nothing, does nothing. Another
    // preset's name in any case is refused, and so is the factory name glass choir, with the same
    // message.
    const Case cases[] = {
        { "Alpha", nullptr },
        { "   ", nullptr },
        { " Al:pha ", nullptr },
        { "alpha", "A preset called alpha already exists." },
        { "BETA", "A preset called BETA already exists." },
        { "Be/ta", "A preset called Be/ta already exists." },
        { " glass choir ", "A preset called glass choir already exists." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        resetPresets();

        expectDialog (openCommand (2002), withField (renameDialog, "Alpha"));
        answer (openDialog(), "Rename", juce::String (c.typed));

        const auto notice = takeMessageBox();
        ASSERT_EQ (notice.has_value(), c.notice != nullptr);
        if (notice)
        {
            EXPECT_EQ (notice->title, "Rename Preset");
            EXPECT_EQ (notice->message, c.notice);
            EXPECT_EQ (notice->icon, juce::MessageBoxIconType::InfoIcon);
        }
        EXPECT_EQ (topModal(), nullptr);
        EXPECT_EQ (processor.getUserPresetName(), "Alpha");
        EXPECT_EQ (listedUserPresets(), juce::StringArray ("Alpha", "Beta"));
        // Both files keep their markers, so no refused rename wrote or moved anything.
        EXPECT_TRUE (isUntouched ("Alpha") && isUntouched ("Beta"));
    }
}

TEST_F (PresetDialogs, RenameMovesTheCurrentPresetsFile)
{
    // Cancel ignores the typed name and keeps the file.
    answer (openCommand (2002), "Cancel", juce::String ("Delta"));
    EXPECT_TRUE (presetFile ("Alpha").existsAsFile());

    // The name is trimmed; the file is moved, so Delta still carries Alpha's marker.
    answer (openCommand (2002), "Rename", juce::String (" Delta "));
    EXPECT_EQ (takeMessageBox().has_value(), false);
    EXPECT_FALSE (presetFile ("Alpha").exists());
    EXPECT_TRUE (presetFile ("Delta").loadFileAsString().contains ("marker=\"Alpha\""));
    EXPECT_EQ (processor.getUserPresetName(), "Delta");
    EXPECT_EQ (listedUserPresets(), juce::StringArray ("Beta", "Delta"));
    // Delta is now second in the list, after Beta.
    EXPECT_EQ (box().getSelectedId(), 1001);

    // Without a current user preset the command does nothing.
    processor.setCurrentProgram (0);
    EXPECT_EQ (openCommand (2002), nullptr);
}

TEST_F (PresetDialogs, RenameRefusedByTheProcessorWarnsAndRelists)
{
    // The file went away behind the editor's back.
    presetFile ("Alpha").deleteFile();
    // The file went missing after the editor listed it, so the processor refuses the rename.
    answer (openCommand (2002), "Rename", juce::String ("Delta"));

    const auto notice = takeMessageBox();
    ASSERT_TRUE (notice.has_value());
    EXPECT_EQ (notice->title, "Rename Preset");
    EXPECT_EQ (notice->message, "The preset couldn't be renamed.");
    EXPECT_EQ (notice->icon, juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ (processor.getUserPresetName(), "Alpha");
    // The menu is relisted without the missing Alpha. The box shows program 3's entry because
    // Alpha is still current by name, which keeps Rename enabled.
    EXPECT_EQ (listedUserPresets(), juce::StringArray ("Beta"));
    EXPECT_EQ (box().getSelectedId(), 4);
    EXPECT_TRUE (commandEnabled (2002));
}

//==============================================================================
TEST_F (PresetDialogs, DeleteAsksThenRemovesTheCurrentPreset)
{
    expectDialog (openCommand (2003), { "Delete preset?",
                                        "Delete \"Alpha\"? It is moved to the Trash.",
                                        juce::MessageBoxIconType::QuestionIcon,
                                        "Delete",
                                        {} });
    answer (openDialog(), "Cancel");
    EXPECT_TRUE (presetFile ("Alpha").existsAsFile());
    EXPECT_EQ (processor.getUserPresetName(), "Alpha");

    // A confirmed delete clears the current user preset and moves the file away.
    answer (openCommand (2003), "Delete");
    EXPECT_EQ (takeMessageBox().has_value(), false);
    EXPECT_FALSE (presetFile ("Alpha").exists());
    EXPECT_EQ (processor.getUserPresetName(), "");
    EXPECT_EQ (listedUserPresets(), juce::StringArray ("Beta"));
    // With no user preset current the box shows program 3's entry and the user preset commands are
    // disabled.
    EXPECT_EQ (box().getSelectedId(), 4);
    EXPECT_FALSE (commandEnabled (2002));
    EXPECT_FALSE (commandEnabled (2003));

    // The delete command then opens no dialog.
    EXPECT_EQ (openCommand (2003), nullptr);
}

//==============================================================================
TEST_F (PresetDialogs, DialogsLeftOpenWhenTheEditorClosesActOnNothing)
{
    struct Case
    {
        int command;
        const char* typed;
        const char* confirm;
    };
    // The last case confirms the replace prompt that the save dialog opens.
    const Case cases[] = {
        { 2001, "Gamma", "Save" },
        { 2002, "Delta", "Rename" },
        { 2003, nullptr, "Delete" },
        { 2001, "Beta", "Replace" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.confirm);
        resetPresets();

        auto typed = c.typed != nullptr ? std::optional<juce::String> (c.typed) : std::nullopt;
        openCommand (c.command);
        if (juce::String (c.confirm) == "Replace")
        {
            answer (openDialog(), "Save", typed);
            // The prompt has no name field, so nothing more is typed.
            typed.reset();
        }

        // A safe pointer becomes null when the dialog is deleted, which shows whether it went
        // away.
        juce::Component::SafePointer<PeltoAlert> dialog (openDialog());
        ASSERT_NE (dialog, nullptr);
        // The editor is destroyed while its dialog is still open.
        editor.reset();

        // Confirming now must close the dialog and change neither the processor nor the files.
        answer (dialog.getComponent(), c.confirm, typed);

        EXPECT_EQ (dialog, nullptr);
        EXPECT_EQ (topModal(), nullptr);
        EXPECT_EQ (processor.getUserPresetName(), "Alpha");
        EXPECT_TRUE (isUntouched ("Alpha") && isUntouched ("Beta"));
        EXPECT_EQ (temporaryHome.presetFolder().getNumberOfChildFiles (juce::File::findFiles), 2);
    }
}

#include "PeltoAlert.h"
#include "PeltoEditor.h"

namespace
{
constexpr int lastProgramId = 899;
constexpr int firstCommandId = 2000;

bool isProgramId (int id) { return id >= 1 && id <= lastProgramId; }

bool isUserPresetId (int id) { return PeltoEditor::userPresetIndex (id) >= 0; }

bool isCommandId (int id) { return id >= firstCommandId && id < PeltoEditor::firstUserPresetIdAboveCommands; }

// The names are compared in the form the preset file will carry: saving and renaming write the
// legal file name of the trimmed name, so that form, not the typed one, is what can collide with
// an existing preset (or match a factory program, or the current preset). "A/B" would be written
// over "AB".
juce::String presetFileNameFor (const juce::String& typedName)
{
    return PeltoAudioProcessor::userPresetFileName (typedName);
}

bool containsIgnoringCase (const juce::StringArray& names, const juce::String& name)
{
    return names.contains (name, true);
}

juce::String inQuotes (const juce::String& name)
{
    // Not String::quoted, which leaves out a quote the name already starts or ends with.
    return "\"" + name + "\"";
}

void addDialogButtons (PeltoAlert& dialog, const juce::String& confirmText)
{
    dialog.addButton (confirmText, 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog.addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
}

// The dialog deletes itself once dismissed, after its callback has run.
template <typename Callback> void showDialog (std::unique_ptr<PeltoAlert> dialog, Callback&& callback)
{
    auto* window = dialog.release();
    window->enterModalState (true, juce::ModalCallbackFunction::create (std::forward<Callback> (callback)), true);

    if (auto* field = window->getTextEditor ("name"))
    {
        // The alert window gives the field the combo box's outline colour; the field takes the
        // look and feel's own instead.
        field->removeColour (juce::TextEditor::outlineColourId);
        field->grabKeyboardFocus();
        field->selectAll();
    }
}

// A notice wears the dialogs' look rather than the framework's dark one: one "OK" that return
// and escape both press, nothing to wait for.
void showNotice (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message)
{
    auto notice = std::make_unique<PeltoAlert> (title, message, icon);
    notice->addButton ("OK", 0, juce::KeyPress (juce::KeyPress::escapeKey), juce::KeyPress (juce::KeyPress::returnKey));
    notice.release()->enterModalState (true, nullptr, true);
}
} // namespace

//==============================================================================
void PeltoEditor::buildPresetMenu()
{
    userPresetNames = PeltoAudioProcessor::getUserPresetNames();
    presetBox.clear (juce::dontSendNotification);

    for (int i = 0; i < processor.getNumPrograms(); ++i)
        addPresetItem (processor.getProgramName (i), i + 1);

    presetBox.addSeparator();
    presetBox.addSectionHeading ("My Presets");

    if (userPresetNames.isEmpty())
    {
        presetBox.addItem ("None saved yet", noUserPresetsId);
        presetBox.setItemEnabled (noUserPresetsId, false);
    }
    else
    {
        for (int j = 0; j < userPresetNames.size(); ++j)
            addPresetItem (userPresetNames[j], userPresetId (j));
    }

    presetBox.addSeparator();
    presetBox.addItem ("Save As...", savePresetId);
    presetBox.addItem ("Rename...", renamePresetId);
    presetBox.addItem ("Delete", deletePresetId);
    presetBox.addItem ("Show Preset Folder", showPresetFolderId);

    const auto userPresetIsCurrent = processor.getUserPresetName().isNotEmpty();
    presetBox.setItemEnabled (renamePresetId, userPresetIsCurrent);
    presetBox.setItemEnabled (deletePresetId, userPresetIsCurrent);

    selectCurrentPreset();
}

void PeltoEditor::addPresetItem (const juce::String& text, int id)
{
    // The box tells only of a changed selection, so picking the entry it already shows would go
    // unheard, and a user could not get back a preset after turning knobs. The item's own action,
    // which the menu runs on every pick, recalls it then.
    juce::PopupMenu::Item item (text);
    item.itemID = id;
    item.action = [editor = EditorReference (this), id]
    {
        if (editor != nullptr)
            editor->onPresetItemPicked (id);
    };
    presetBox.getRootMenu()->addItem (std::move (item));
}

void PeltoEditor::onPresetItemPicked (int id)
{
    // A pick that changed the selection is loaded by the change notification instead: the
    // selection then differs from the one the bar last made or acted on.
    if (presetBox.getSelectedId() == id && presetIdShownByBar == id)
        handlePresetMenuResult();
}

int PeltoEditor::currentPresetId() const
{
    const auto name = processor.getUserPresetName();

    if (name.isNotEmpty())
        if (const auto j = userPresetNames.indexOf (name); j >= 0)
            return userPresetId (j);

    return processor.getCurrentProgram() + 1;
}

void PeltoEditor::selectCurrentPreset()
{
    presetIdShownByBar = currentPresetId();
    presetBox.setSelectedId (presetIdShownByBar, juce::dontSendNotification);
}

void PeltoEditor::refreshPresetBar()
{
    // A selection the bar did not make itself is a menu choice or a step still waiting for its
    // change notification; replacing it now would make the handler act on the wrong entry.
    if (presetBox.getSelectedId() == presetIdShownByBar)
        selectCurrentPreset();

    const auto userPresetIsCurrent = processor.getUserPresetName().isNotEmpty();
    presetBox.setItemEnabled (renamePresetId, userPresetIsCurrent);
    presetBox.setItemEnabled (deletePresetId, userPresetIsCurrent);
}

void PeltoEditor::handlePresetMenuResult()
{
    const auto id = presetBox.getSelectedId();

    // The choice has arrived: from here on the box shows what the bar selects.
    presetIdShownByBar = id;

    if (isCommandId (id))
    {
        if (id == savePresetId)
            showSavePresetDialog();
        else if (id == renamePresetId)
            showRenamePresetDialog();
        else if (id == deletePresetId)
            showDeletePresetDialog();
        else if (id == showPresetFolderId)
            showPresetFolder();

        // A command never stays selected, not even behind its dialog.
        selectCurrentPreset();
    }
    else if (isProgramId (id))
    {
        processor.setCurrentProgram (id - 1);
        // The host shows a program of its own beside its preset menu; this keeps it in step.
        processor.updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withProgramChanged (true));
    }
    else if (isUserPresetId (id))
    {
        const auto j = userPresetIndex (id);
        if (j < userPresetNames.size())
            processor.loadUserPreset (userPresetNames[j]);
    }
}

void PeltoEditor::stepPreset (int step)
{
    juce::Array<int> ids;
    for (int i = 0; i < presetBox.getNumItems(); ++i)
        if (const auto id = presetBox.getItemId (i); isProgramId (id) || isUserPresetId (id))
            ids.add (id);

    if (ids.isEmpty())
        return;

    const auto pos = juce::jmax (0, ids.indexOf (presetBox.getSelectedId()));
    const auto n = ids.size();
    const auto next = ((pos + step) % n + n) % n;

    // Loaded by handlePresetMenuResult when the notification arrives, as a menu choice would be.
    presetBox.setSelectedId (ids[next], juce::sendNotification);
}

//==============================================================================
void PeltoEditor::showSavePresetDialog()
{
    const auto current = processor.getUserPresetName();

    auto dialog = std::make_unique<PeltoAlert> ("Save preset", "Name your preset:", juce::MessageBoxIconType::NoIcon,
                                                this);
    dialog->addTextEditor ("name", current.isNotEmpty() ? current : juce::String ("My Preset"), {}, false);
    addDialogButtons (*dialog, "Save");

    auto* window = dialog.get();
    showDialog (std::move (dialog),
                [editor = EditorReference (this), window] (int result) { onSavePresetName (result, editor, window); });
}

void PeltoEditor::showRenamePresetDialog()
{
    const auto oldName = processor.getUserPresetName();
    if (oldName.isEmpty())
        return;

    auto dialog = std::make_unique<PeltoAlert> ("Rename Preset", "New name:", juce::MessageBoxIconType::NoIcon, this);
    dialog->addTextEditor ("name", oldName, {}, false);
    addDialogButtons (*dialog, "Rename");

    auto* window = dialog.get();
    showDialog (std::move (dialog), [editor = EditorReference (this), window, oldName] (int result)
                { onRenamePreset (result, editor, window, oldName); });
}

void PeltoEditor::showDeletePresetDialog()
{
    const auto name = processor.getUserPresetName();
    if (name.isEmpty())
        return;

    auto dialog = std::make_unique<PeltoAlert> ("Delete preset?",
                                                "Delete " + inQuotes (name) + "? It is moved to the Trash.",
                                                juce::MessageBoxIconType::QuestionIcon, this);
    addDialogButtons (*dialog, "Delete");

    showDialog (std::move (dialog),
                [editor = EditorReference (this), name] (int result) { onDeletePreset (result, editor, name); });
}

void PeltoEditor::showPresetFolder()
{
    const auto folder = PeltoAudioProcessor::getUserPresetFolder();
    folder.createDirectory();

    // Without a program to show folders the user must still learn where the presets are.
    const auto tellWhereTheFolderIs = []
    {
        showNotice (juce::MessageBoxIconType::InfoIcon, "Show Preset Folder",
                    "Pelto couldn't open the folder. Your presets are in "
                        + PeltoAudioProcessor::getUserPresetFolder().getFullPathName());
    };

    if (folderOpener == nullptr)
        folderOpener = std::make_unique<FolderOpener> (
            [tellWhereTheFolderIs] (bool shown)
            {
                if (! shown)
                    tellWhereTheFolderIs();
            });

    if (! folderOpener->open (folder))
        tellWhereTheFolderIs();
}

//==============================================================================
void PeltoEditor::onSavePresetName (int result, EditorReference editor, PeltoAlert* dialog)
{
    if (result != 1 || editor == nullptr)
        return;

    // The framework deletes a dismissed dialog only after this has run.
    const auto name = dialog->getTextEditorContents ("name").trim();
    const auto fileName = presetFileNameFor (name);

    // A name of nothing but characters a file name cannot hold is as good as blank.
    if (fileName.isEmpty())
        return;

    if (PeltoAudioProcessor::isFactoryPresetName (fileName))
    {
        showNotice (juce::MessageBoxIconType::InfoIcon, "Save Preset",
                    name + " is a factory preset. Please choose another name.");
        return;
    }

    // Saving under the current preset's own name updates it; any other file asks first.
    if (containsIgnoringCase (PeltoAudioProcessor::getUserPresetNames(), fileName)
        && fileName != editor->processor.getUserPresetName())
    {
        auto prompt = std::make_unique<PeltoAlert> ("Replace preset?",
                                                    "A preset called " + inQuotes (name) + " already exists.",
                                                    juce::MessageBoxIconType::QuestionIcon, editor.getComponent());
        addDialogButtons (*prompt, "Replace");

        showDialog (std::move (prompt),
                    [editor, name] (int replaceResult) { onReplaceConfirmed (replaceResult, editor, name); });
        return;
    }

    writeUserPreset (editor, name, false);
}

void PeltoEditor::onReplaceConfirmed (int result, EditorReference editor, const juce::String& name)
{
    if (result == 1)
        writeUserPreset (editor, name, true);
}

void PeltoEditor::writeUserPreset (EditorReference editor, const juce::String& name, bool replacing)
{
    if (editor == nullptr)
        return;

    // A confirmed replace also takes away the preset it replaces when that one's name differs in
    // letter case, or the menu would list both.
    auto& processor = editor->processor;
    const auto result = replacing ? processor.replaceUserPreset (name)
                                  : PeltoAudioProcessor::ReplaceResult { processor.saveUserPreset (name), {} };
    if (! result.saved)
    {
        showNotice (juce::MessageBoxIconType::WarningIcon, "Couldn't save the preset",
                    "Pelto couldn't write to " + PeltoAudioProcessor::getUserPresetFolder().getFullPathName());
        return;
    }

    editor->buildPresetMenu();

    // The old spelling is still listed beside the new one; the user should know why.
    if (! result.spellingsLeft.isEmpty())
    {
        juce::StringArray quoted;
        for (const auto& left : result.spellingsLeft)
            quoted.add (inQuotes (left));

        showNotice (juce::MessageBoxIconType::WarningIcon, "Replace Preset",
                    inQuotes (processor.getUserPresetName()) + " was saved, but the old "
                        + quoted.joinIntoString (" and ") + " couldn't be moved to the Trash.");
    }
}

void PeltoEditor::onRenamePreset (int result, EditorReference editor, PeltoAlert* dialog, const juce::String& oldName)
{
    if (result != 1 || editor == nullptr)
        return;

    const auto newName = dialog->getTextEditorContents ("name").trim();
    const auto fileName = presetFileNameFor (newName);

    // The typed name, or the file name it gives, is the preset's own: nothing to rename.
    if (fileName.isEmpty() || newName == oldName || fileName == oldName)
        return;

    // Also catches a change of letter case only, which some file systems cannot tell apart.
    if (PeltoAudioProcessor::isFactoryPresetName (fileName)
        || containsIgnoringCase (PeltoAudioProcessor::getUserPresetNames(), fileName))
    {
        showNotice (juce::MessageBoxIconType::InfoIcon, "Rename Preset",
                    "A preset called " + newName + " already exists.");
        return;
    }

    if (! editor->processor.renameUserPreset (oldName, newName))
        showNotice (juce::MessageBoxIconType::WarningIcon, "Rename Preset", "The preset couldn't be renamed.");

    editor->buildPresetMenu();
}

void PeltoEditor::onDeletePreset (int result, EditorReference editor, const juce::String& name)
{
    if (result != 1 || editor == nullptr)
        return;

    // A preset that is already gone needs no message.
    editor->processor.deleteUserPreset (name);
    editor->buildPresetMenu();
}

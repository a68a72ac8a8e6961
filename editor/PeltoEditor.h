#pragma once

#include "CellLayout.h"
#include "FolderOpener.h"
#include "HostKeyboard.h"
#include "ParamCell.h"
#include "PeltoLookAndFeel.h"

#include "processor/PeltoAudioProcessor.h"

#include <memory>
#include <vector>

using cellLayout::toDesignPixels;

class PeltoAlert;

// The plug-in window: the faceplate picture with a parameter cell over every painted control
// and the preset bar at the top. A 33 ms timer keeps it in step with the processor.
class PeltoEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    static constexpr juce::uint32 grainCloudColour = cellLayout::sectionColour (cellLayout::Section::grainCloud);
    static constexpr juce::uint32 finishColour = cellLayout::sectionColour (cellLayout::Section::finish);
    static constexpr juce::uint32 spaceColour = cellLayout::sectionColour (cellLayout::Section::space);
    static constexpr juce::uint32 outputColour = cellLayout::sectionColour (cellLayout::Section::output);
    static constexpr juce::uint32 fallbackColour = 0xffeee2d0;

    // Preset menu item ids: programs from 1, user presets from 1000, commands from 2000. A folder
    // can hold any number of presets: those past the first thousand go on from 3000, above the
    // commands, so no id is ever carried twice.
    static constexpr int firstUserPresetId = 1000;
    static constexpr int noUserPresetsId = 900;
    static constexpr int savePresetId = 2001;
    static constexpr int renamePresetId = 2002;
    static constexpr int deletePresetId = 2003;
    static constexpr int showPresetFolderId = 2004;
    static constexpr int userPresetsBelowCommands = 1000;
    static constexpr int firstUserPresetIdAboveCommands = 3000;

    // The menu id of user preset entry `index`, and back: -1 for an id that is no user preset.
    static constexpr int userPresetId (int index) noexcept
    {
        return index < userPresetsBelowCommands ? firstUserPresetId + index
                                                : firstUserPresetIdAboveCommands + (index - userPresetsBelowCommands);
    }

    static constexpr int userPresetIndex (int id) noexcept
    {
        if (id >= firstUserPresetId && id < firstUserPresetId + userPresetsBelowCommands)
            return id - firstUserPresetId;
        if (id >= firstUserPresetIdAboveCommands)
            return id - firstUserPresetIdAboveCommands + userPresetsBelowCommands;
        return -1;
    }

    explicit PeltoEditor (PeltoAudioProcessor&);
    ~PeltoEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;
    void mouseDown (const juce::MouseEvent&) override;
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

    const std::vector<std::unique_ptr<juce::Component>>& getCells() const noexcept { return cells; }
    KnobCell* getTimeCell() const noexcept { return timeCell; }
    juce::ComboBox& getPresetBox() noexcept { return presetBox; }
    juce::TextButton& getPrevButton() noexcept { return prevButton; }
    juce::TextButton& getNextButton() noexcept { return nextButton; }
    bool hasFaceplate() const noexcept { return faceplate.isValid(); }

private:
    void addKnobCell (const juce::String& id, int cx, int cy, int r, juce::Colour colour);
    void addChoiceCell (const juce::String& id, int x1, int y1, int x2, int y2, juce::Colour colour);
    void addSyncToggleCell (int x1, int y1, int x2, int y2, juce::Colour colour);
    void addCell (std::unique_ptr<ParamCell> cell, juce::Rectangle<int> bounds);

    // The preset bar.
    // Dialog callbacks hold the editor through a SafePointer and are static, so a dialog that
    // outlives the editor calls nothing on it.
    using EditorReference = juce::Component::SafePointer<PeltoEditor>;

    void buildPresetMenu();
    void addPresetItem (const juce::String& text, int id);
    void onPresetItemPicked (int id);
    void handlePresetMenuResult();
    void stepPreset (int step);
    int currentPresetId() const;
    void selectCurrentPreset();
    void refreshPresetBar();
    void showSavePresetDialog();
    void showRenamePresetDialog();
    void showDeletePresetDialog();
    void showPresetFolder();
    static void writeUserPreset (EditorReference editor, const juce::String& name, bool replacing);
    static void onSavePresetName (int result, EditorReference editor, PeltoAlert* dialog);
    static void onReplaceConfirmed (int result, EditorReference editor, const juce::String& name);
    static void onRenamePreset (int result, EditorReference editor, PeltoAlert* dialog, const juce::String& oldName);
    static void onDeletePreset (int result, EditorReference editor, const juce::String& name);

    PeltoAudioProcessor& processor;
    HostKeyboard hostKeyboard;
    PeltoLookAndFeel lookAndFeel;
    juce::Image faceplate;
    juce::ComboBox presetBox;
    juce::TextButton prevButton;
    juce::TextButton nextButton;
    juce::StringArray userPresetNames;
    std::unique_ptr<FolderOpener> folderOpener;
    // The id the preset bar itself last selected silently. Any other selection was made by a
    // menu choice or a step whose change notification has not arrived yet.
    int presetIdShownByBar = 0;
    std::vector<std::unique_ptr<juce::Component>> cells;
    KnobCell* timeCell = nullptr;
    bool lastSyncState = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PeltoEditor)
};

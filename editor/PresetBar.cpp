#include "PeltoEditor.h"

// The preset bar's first form: the box lists the factory programs and shows the current one.
// User presets, stepping and the save, rename and delete dialogs come later.

void PeltoEditor::buildPresetMenu()
{
    presetBox.clear (juce::dontSendNotification);

    for (int i = 0; i < processor.getNumPrograms(); ++i)
        presetBox.addItem (processor.getProgramName (i), i + 1);

    presetBox.setSelectedId (currentPresetId(), juce::dontSendNotification);
}

void PeltoEditor::handlePresetMenuResult() {}

void PeltoEditor::stepPreset (int) {}

int PeltoEditor::currentPresetId() const
{
    return processor.getCurrentProgram() + 1;
}

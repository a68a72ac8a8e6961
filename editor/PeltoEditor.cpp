#include "PeltoEditor.h"

#include "BinaryData.h"

namespace
{
constexpr int editorWidth = 1000;
constexpr int editorHeight = 667;
constexpr int timerIntervalMs = 33;

juce::Image loadFaceplate()
{
    return juce::ImageFileFormat::loadFrom (BinaryData::faceplate_jpg, (size_t) BinaryData::faceplate_jpgSize);
}
} // namespace

int toDesignPixels (int v)
{
    // roundToInt rounds halves to even, which the designed positions rely on.
    return juce::roundToInt ((float) v * 0.5f);
}

PeltoEditor::PeltoEditor (PeltoAudioProcessor& p) : juce::AudioProcessorEditor (p), processor (p)
{
    setLookAndFeel (&lookAndFeel);

    faceplate = loadFaceplate();

    presetBox.setName ("preset");
    buildPresetMenu();
    presetBox.onChange = [this] { handlePresetMenuResult(); };
    addAndMakeVisible (presetBox);

    prevButton.onClick = [this] { stepPreset (-1); };
    nextButton.onClick = [this] { stepPreset (1); };
    addAndMakeVisible (prevButton);
    addAndMakeVisible (nextButton);

    const juce::Colour grain (grainCloudColour), finish (finishColour), space (spaceColour), out (outputColour);

    addKnobCell ("time", 207, 323, 61, grain);
    timeCell = dynamic_cast<KnobCell*> (cells.back().get());
    addSyncToggleCell (grain);
    addKnobCell ("smoothVerb", 653, 323, 61, grain);
    addKnobCell ("size", 887, 323, 61, grain);
    addKnobCell ("density", 1114, 324, 61, grain);
    addKnobCell ("pitch", 1341, 321, 62, grain);
    addKnobCell ("sweep", 1572, 323, 62, grain);
    addKnobCell ("detune", 1800, 321, 63, grain);
    addChoiceCell ("interval", 100, 478, 320, 536, grain);
    addKnobCell ("chance", 440, 522, 62, grain);
    addKnobCell ("reverse", 664, 522, 61, grain);
    addKnobCell ("jitter", 888, 522, 62, grain);
    addKnobCell ("spread", 1115, 522, 62, grain);
    addKnobCell ("window", 1341, 520, 61, grain);
    addKnobCell ("feedback", 1572, 522, 62, grain);
    addKnobCell ("chaos", 1802, 522, 62, grain);

    addKnobCell ("wobble", 172, 814, 58, finish);
    addKnobCell ("dirt", 359, 813, 58, finish);
    addKnobCell ("crush", 542, 816, 58, finish);
    addKnobCell ("analog", 172, 1001, 58, finish);
    addKnobCell ("tone", 360, 1001, 59, finish);
    addKnobCell ("lowcut", 544, 1002, 58, finish);
    addKnobCell ("dust", 172, 1186, 58, finish);
    addChoiceCell ("finish", 277, 1148, 442, 1202, finish);
    addKnobCell ("finishAmt", 544, 1186, 58, finish);

    addKnobCell ("rvSize", 816, 816, 57, space);
    addKnobCell ("decay", 1032, 814, 58, space);
    addKnobCell ("predelay", 814, 1000, 58, space);
    addKnobCell ("damp", 1034, 1000, 58, space);
    addKnobCell ("diffusion", 816, 1188, 58, space);
    addKnobCell ("rvMod", 1034, 1188, 58, space);

    addChoiceCell ("routing", 1220, 772, 1460, 828, out);
    addKnobCell ("grainLevel", 1582, 815, 58, out);
    addKnobCell ("verbLevel", 1806, 816, 58, out);
    addKnobCell ("duck", 1332, 1002, 58, out);
    addKnobCell ("drift", 1578, 1002, 59, out);
    addKnobCell ("driftRate", 1805, 1002, 58, out);
    addKnobCell ("width", 1333, 1187, 58, out);
    addKnobCell ("mix", 1577, 1188, 58, out);
    addKnobCell ("output", 1805, 1188, 58, out);

    // Bind the time knob for the current "sync" before the window is first shown.
    timerCallback();
    startTimer (timerIntervalMs);

    setSize (editorWidth, editorHeight);
}

PeltoEditor::~PeltoEditor()
{
    stopTimer();
    setLookAndFeel (nullptr);
}

//==============================================================================
void PeltoEditor::addCell (std::unique_ptr<ParamCell> cell, juce::Rectangle<int> bounds)
{
    cell->setBounds (bounds);
    addAndMakeVisible (*cell);
    cells.push_back (std::move (cell));
}

void PeltoEditor::addKnobCell (const juce::String& id, int cx, int cy, int r, juce::Colour colour)
{
    // The cap and an 8-pixel margin around it.
    const auto side = toDesignPixels (2 * r + 16);
    addCell (std::make_unique<KnobCell> (processor, id, colour),
             { toDesignPixels (cx - r - 8), toDesignPixels (cy - r - 8), side, side });
}

void PeltoEditor::addChoiceCell (const juce::String& id, int x1, int y1, int x2, int y2, juce::Colour colour)
{
    // The box covers the painted box grown by a pixel; the badge strip lies above it.
    addCell (std::make_unique<ChoiceCell> (processor, id, colour),
             { toDesignPixels (x1) - 1,
               toDesignPixels (y1) - 13,
               toDesignPixels (x2 - x1) + 2,
               toDesignPixels (y2 - y1) + 14 });
}

void PeltoEditor::addSyncToggleCell (juce::Colour colour)
{
    // The choice rule applied to the painted button at 360, 276 to 512, 342.
    addCell (std::make_unique<ToggleCell> (processor, "sync", "SYNC", colour), { 179, 125, 78, 47 });
}

//==============================================================================
void PeltoEditor::paint (juce::Graphics& g)
{
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    if (! faceplate.isValid())
    {
        g.fillAll (juce::Colour (fallbackColour));
        return;
    }

    g.drawImage (faceplate, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}

void PeltoEditor::resized()
{
    presetBox.setBounds (376, 28, 253, 37);
    prevButton.setBounds (339, 30, 32, 33);
    nextButton.setBounds (636, 30, 33, 33);
}

void PeltoEditor::timerCallback()
{
    const auto sync = processor.parameters.getRawParameterValue (parameterId (ParamIndex::sync))->load() > 0.5f;

    if (sync != lastSyncState && timeCell != nullptr)
    {
        lastSyncState = sync;
        timeCell->rebindSliderAttachment (parameterId (sync ? ParamIndex::timeDiv : ParamIndex::time), sync);
    }

    for (auto& component : cells)
    {
        if (auto* cell = dynamic_cast<ParamCell*> (component.get()))
            cell->refreshLearnCaption();

        if (auto* knob = dynamic_cast<KnobCell*> (component.get()))
        {
            const auto index = knob->getParamIndex();
            knob->setLivePosProperty (processor.getLfoDisplayValue (index));
            knob->setLfoOnProperty (processor.getLfo (index).active);
        }
    }

    refreshPresetBar();
}

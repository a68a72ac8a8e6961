#include "PeltoEditor.h"
#include "WaitingWindowEvents.h"

#include "BinaryData.h"
#include "processor/ParameterTable.h"

namespace
{
constexpr int timerIntervalMs = 33;

juce::Image loadFaceplate()
{
    return juce::ImageFileFormat::loadFrom (BinaryData::faceplate_jpg, (size_t) BinaryData::faceplate_jpgSize);
}

// A cell names its parameter by id, so a misspelt id in the layout must not compile.
constexpr bool sameText (const char* a, const char* b)
{
    while (*a != 0 && *a == *b)
    {
        ++a;
        ++b;
    }
    return *a == *b;
}

constexpr bool everyCellNamesAParameter()
{
    for (const auto& cell : cellLayout::cells)
    {
        bool found = false;
        for (const auto& info : parameterTable)
            found = found || sameText (info.id, cell.id);
        if (! found)
            return false;
    }
    return true;
}
static_assert (everyCellNamesAParameter());

juce::Rectangle<int> toRectangle (cellLayout::Bounds b) { return { b.x, b.y, b.width, b.height }; }

// Keys belong to the host (Space starts its transport): no part of the window takes the keyboard,
// not even when clicked, but the choice boxes, which step with the arrow keys in a window of their
// own. Inside a host the window holds the keyboard only while a menu is open (HostKeyboard).
void leaveKeysToTheHost (juce::Component& component)
{
    if (dynamic_cast<ChoiceCell*> (component.getParentComponent()) != nullptr
        && dynamic_cast<juce::ComboBox*> (&component) != nullptr)
        return;

    component.setWantsKeyboardFocus (false);
    component.setMouseClickGrabsKeyboardFocus (false);

    for (auto* child : component.getChildren())
        leaveKeysToTheHost (*child);
}
} // namespace

PeltoEditor::PeltoEditor (PeltoAudioProcessor& p) : juce::AudioProcessorEditor (p), processor (p), hostKeyboard (*this)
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

    for (const auto& cell : cellLayout::cells)
    {
        const juce::Colour colour (cellLayout::sectionColour (cell.section));

        switch (cell.kind)
        {
            case cellLayout::CellKind::knob: addKnobCell (cell.id, cell.cx, cell.cy, cell.r, colour); break;
            case cellLayout::CellKind::choice:
                addChoiceCell (cell.id, cell.x1, cell.y1, cell.x2, cell.y2, colour);
                break;
            case cellLayout::CellKind::toggle: addSyncToggleCell (cell.x1, cell.y1, cell.x2, cell.y2, colour); break;
        }

        // The first cell is the time knob, which the timer rebinds while "sync" is on.
        if (cells.size() == 1)
            timeCell = dynamic_cast<KnobCell*> (cells.front().get());
    }

    leaveKeysToTheHost (*this);
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    addMouseListener (this, true);

    // Bind the time knob for the current "sync" before the window is first shown.
    timerCallback();
    startTimer (timerIntervalMs);

    setSize (cellLayout::windowWidth, cellLayout::windowHeight);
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
    addCell (std::make_unique<KnobCell> (processor, id, colour), toRectangle (cellLayout::knobCellBounds (cx, cy, r)));
}

void PeltoEditor::addChoiceCell (const juce::String& id, int x1, int y1, int x2, int y2, juce::Colour colour)
{
    addCell (std::make_unique<ChoiceCell> (processor, id, colour),
             toRectangle (cellLayout::choiceCellBounds (x1, y1, x2, y2)));
}

void PeltoEditor::addSyncToggleCell (int x1, int y1, int x2, int y2, juce::Colour colour)
{
    // Placed over the painted button as a choice box is placed over its box.
    addCell (std::make_unique<ToggleCell> (processor, "sync", "SYNC", colour),
             toRectangle (cellLayout::choiceCellBounds (x1, y1, x2, y2)));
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
    presetBox.setBounds (toRectangle (cellLayout::presetBoxBounds()));
    prevButton.setBounds (toRectangle (cellLayout::halved (cellLayout::prevArrow)));
    nextButton.setBounds (toRectangle (cellLayout::halved (cellLayout::nextArrow)));
}

void PeltoEditor::mouseDown (const juce::MouseEvent&) { hostKeyboard.clicked(); }

std::unique_ptr<juce::ComponentTraverser> PeltoEditor::createKeyboardFocusTraverser()
{
    // Only a click gives a choice box the keyboard. The framework would hand it to the first box
    // whenever the window itself gets the keyboard (a menu closing, the window coming to the
    // front), and the arrow keys would then change a choice the user never touched.
    struct NoDefault : public juce::KeyboardFocusTraverser
    {
        juce::Component* getDefaultComponent (juce::Component*) override { return nullptr; }
    };
    return std::make_unique<NoDefault>();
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
    hostKeyboard.update();
    deliverWaitingWindowEvents (*this);
}

// The X11 declarations, to hand the keyboard back to a host after a click.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "PeltoEditor.h"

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
// not even when clicked. Only the dialogs, windows of their own, read keys.
void leaveKeysToTheHost (juce::Component& component)
{
    component.setWantsKeyboardFocus (false);
    component.setMouseClickGrabsKeyboardFocus (false);

    for (auto* child : component.getChildren())
        leaveKeysToTheHost (*child);
}
} // namespace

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

void PeltoEditor::mouseDown (const juce::MouseEvent&) { giveTheKeyboardBackToTheHost(); }

void PeltoEditor::giveTheKeyboardBackToTheHost()
{
#if JUCE_LINUX || JUCE_BSD
    // The framework's X11 window takes the keyboard on every click, whatever the components
    // want. Inside a host the keyboard goes back to the host's window that holds Pelto's, and
    // Pelto's window asks for no keys: X then hands a key pressed over Pelto on to the host.
    auto* peer = getPeer();
    if (peer == nullptr || processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone)
        return;

    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    auto* x11 = juce::X11Symbols::getInstance();
    if (display == nullptr)
        return;

    const juce::XWindowSystemUtilities::ScopedXLock xLock;
    const auto window = (::Window) peer->getNativeHandle();

    const auto parentOf = [&] (::Window w, ::Window& root) -> ::Window
    {
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned int numChildren = 0;
        if (x11->xQueryTree (display, w, &root, &parent, &children, &numChildren) == 0)
            return 0;
        if (children != nullptr)
            x11->xFree (children);
        return parent;
    };

    // The host's top-level window: the ancestor a window manager marked as a client, or the one
    // just below the root without a window manager.
    const auto wmState = x11->xInternAtom (display, "WM_STATE", True);
    const auto isClient = [&] (::Window w)
    {
        if (wmState == None)
            return false;
        Atom type = None;
        int format = 0;
        unsigned long numItems = 0, bytesAfter = 0;
        unsigned char* data = nullptr;
        const auto found = x11->xGetWindowProperty (display, w, wmState, 0, 0, False, AnyPropertyType, &type, &format,
                                                    &numItems, &bytesAfter, &data)
                            == Success
                        && type != None;
        if (data != nullptr)
            x11->xFree (data);
        return found;
    };

    ::Window root = 0;
    auto hostWindow = parentOf (window, root);
    // A window of its own (a test on a bare display) keeps the keyboard.
    if (hostWindow == 0 || hostWindow == root)
        return;

    for (auto above = parentOf (hostWindow, root); above != 0 && above != root && ! isClient (hostWindow);
         above = parentOf (hostWindow, root))
        hostWindow = above;

    XWindowAttributes attributes;
    if (x11->xGetWindowAttributes (display, window, &attributes) != 0)
    {
        const long keyMasks = KeyPressMask | KeyReleaseMask;
        if ((attributes.your_event_mask & keyMasks) != 0)
            x11->xSelectInput (display, window, attributes.your_event_mask & ~keyMasks);
    }

    x11->xSetInputFocus (display, hostWindow, RevertToParent, CurrentTime);
#endif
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

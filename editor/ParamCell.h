#pragma once

#include "HoverSlider.h"

#include "processor/PeltoAudioProcessor.h"

#include <functional>
#include <memory>

// One parameter's component in the editor: a transparent rectangle over a control painted on
// the faceplate, holding the control bound to the parameter and a MIDI-learn badge at its top
// right. A right-click anywhere on the cell opens its menu for MIDI learn and LFOs.
class ParamCell : public juce::Component
{
public:
    // Result ids of the cell menu.
    enum MenuResult
    {
        learnToggleId = 1,
        clearMappingId = 2,
        addLfoId = 10,
        removeLfoId = 11,
        firstLfoSpeedId = 100,
        firstLfoDepthId = 200,
        firstLfoShapeId = 300
    };

    ParamCell (PeltoAudioProcessor& processor, const juce::String& paramId, juce::Colour colour);
    ~ParamCell() override;

    void mouseDown (const juce::MouseEvent& e) override;

    // Whether the menu offers an LFO for the parameter.
    virtual bool supportsLfo() const { return false; }

    // Shows "LEARN..." while the parameter awaits a controller, else the lowest controller
    // mapped to it; touches the badge only when its text changes.
    void refreshLearnCaption();

    // The menu that a right-click shows, built from the processor's current state.
    juce::PopupMenu buildCellMenu();
    void handleCellMenuResult (int result);
    // The menu's completion callback: it does nothing once this cell is gone.
    std::function<void (int)> createMenuCallback();

    const juce::String& getParamId() const noexcept { return paramId; }
    int getParamIndex() const noexcept { return paramIndex; }
    juce::String getBadgeText() const { return badge.getText(); }

protected:
    // The badge strip across the top right; every resized() ends with it.
    void layoutBadge();

    PeltoAudioProcessor& processor;

private:
    juce::String paramId;
    juce::String badgeText;
    juce::Colour colour;
    int paramIndex;
    juce::Time lastMenuEventTime;
    juce::Label badge;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParamCell)
};

//==============================================================================
class KnobCell : public ParamCell
{
public:
    KnobCell (PeltoAudioProcessor& processor, const juce::String& paramId, juce::Colour colour);
    ~KnobCell() override;

    void resized() override;
    bool supportsLfo() const override { return true; }

    // A negative value means the LFO has no position to show yet (or no LFO runs).
    void setLivePosProperty (float value);
    void setLfoOnProperty (bool on);

    // Binds the knob to another parameter (the time knob edits "timeDiv" while "sync" is on).
    // The cell's badge, LFO and menu stay with the parameter it was made for.
    void rebindSliderAttachment (const juce::String& newId, bool showValue);

    juce::Slider& getSlider() noexcept { return slider; }

private:
    class Attachment;

    HoverSlider slider;
    std::unique_ptr<Attachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KnobCell)
};

//==============================================================================
class ChoiceCell : public ParamCell
{
public:
    ChoiceCell (PeltoAudioProcessor& processor, const juce::String& paramId, juce::Colour colour);
    ~ChoiceCell() override;

    void resized() override;

    juce::ComboBox& getComboBox() noexcept { return box; }

private:
    class Attachment;

    juce::ComboBox box;
    std::unique_ptr<Attachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChoiceCell)
};

//==============================================================================
class ToggleCell : public ParamCell
{
public:
    ToggleCell (PeltoAudioProcessor& processor, const juce::String& paramId, const juce::String& caption,
                juce::Colour colour);
    ~ToggleCell() override;

    void resized() override;

    juce::ToggleButton& getButton() noexcept { return button; }

private:
    class Attachment;

    juce::ToggleButton button;
    std::unique_ptr<Attachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ToggleCell)
};

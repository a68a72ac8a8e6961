#include "ParamCell.h"

#include "CellLayout.h"
#include "PeltoLookAndFeel.h"

namespace
{
using cellLayout::badgeHeight;
using cellLayout::badgeWidth;

// The parameter's default in its own unit, on a legal step.
double defaultValueInOwnUnits (const juce::RangedAudioParameter& parameter)
{
    const auto& range = parameter.getNormalisableRange();
    const auto normalised = juce::jlimit (0.0f, 1.0f, parameter.getDefaultValue());
    return (double) range.snapToLegalValue (range.convertFrom0to1 (normalised));
}

// The value the parameter holds, in its own unit: what its control shows. The framework hands a
// parameter's listeners whatever a host sent, a NaN the parameter refused included; a slider
// given a NaN posts itself a change message for ever, which inside a host freezes the host's own
// window, and a box or a switch would show a value the parameter does not hold.
float heldValue (const juce::RangedAudioParameter& parameter)
{
    return parameter.convertFrom0to1 (parameter.getValue());
}

// The slider's range in the parameter's own unit, stepped and skewed as the parameter is. Each
// conversion works on its own copy of the parameter's range, given the slider's current ends.
juce::NormalisableRange<double> sliderRangeFor (const juce::RangedAudioParameter& parameter)
{
    const auto& range = parameter.getNormalisableRange();

    juce::NormalisableRange<double> sliderRange {
        (double) range.start,
        (double) range.end,
        [r = range] (double start, double end, double normalised) mutable
        {
            r.start = (float) start;
            r.end = (float) end;
            return (double) r.convertFrom0to1 ((float) normalised);
        },
        [r = range] (double start, double end, double value) mutable
        {
            r.start = (float) start;
            r.end = (float) end;
            return (double) r.convertTo0to1 ((float) value);
        },
        [r = range] (double start, double end, double value) mutable
        {
            r.start = (float) start;
            r.end = (float) end;
            return (double) r.snapToLegalValue ((float) value);
        },
    };
    sliderRange.interval = range.interval;
    sliderRange.skew = range.skew;
    sliderRange.symmetricSkew = range.symmetricSkew;
    return sliderRange;
}

// Follows a parameter for one control as the framework's parameter attachment does, but hands
// the control the held value, never the value the listener was told. The framework's attachment
// converts the told value before any callback of ours could ignore it, and a NaN trips the range's
// checks there.
class ParameterFollower final : private juce::AudioProcessorParameter::Listener, private juce::AsyncUpdater
{
public:
    ParameterFollower (juce::RangedAudioParameter& p, std::function<void (float)> showValue)
        : parameter (p),
          show (std::move (showValue))
    {
        parameter.addListener (this);
    }

    ~ParameterFollower() override
    {
        parameter.removeListener (this);
        cancelPendingUpdate();
    }

    void showHeldValue() { show (heldValue (parameter)); }

    // The control's own changes, in the parameter's unit, reported to the host as gestures.
    void beginGesture() { parameter.beginChangeGesture(); }
    void endGesture() { parameter.endChangeGesture(); }

    void setValueAsPartOfGesture (float value)
    {
        const auto normalised = parameter.convertTo0to1 (value);
        if (parameter.getValue() != normalised)
            parameter.setValueNotifyingHost (normalised);
    }

    void setValueAsCompleteGesture (float value)
    {
        const auto normalised = parameter.convertTo0to1 (value);
        if (parameter.getValue() == normalised)
            return;

        beginGesture();
        parameter.setValueNotifyingHost (normalised);
        endGesture();
    }

private:
    // Any thread: the audio thread, a host's controller thread, the message thread.
    void parameterValueChanged (int, float) override
    {
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        {
            cancelPendingUpdate();
            showHeldValue();
        }
        else
        {
            triggerAsyncUpdate();
        }
    }

    void parameterGestureChanged (int, bool) override {}
    void handleAsyncUpdate() override { showHeldValue(); }

    juce::RangedAudioParameter& parameter;
    std::function<void (float)> show;
};

const juce::Identifier livePosProperty { "livePos" };
const juce::Identifier lfoOnProperty { "lfoOn" };
const juce::Identifier showValueProperty { "showValue" };
} // namespace

ParamCell::ParamCell (PeltoAudioProcessor& p, const juce::String& id, juce::Colour sectionColour)
    : processor (p),
      paramId (id),
      colour (sectionColour),
      paramIndex (p.getParameterIndexForId (id))
{
    badge.setFont (PeltoLookAndFeel::getBadgeFont());
    badge.setJustificationType (juce::Justification::centredRight);
    badge.setColour (juce::Label::textColourId, colour);
    badge.getProperties().set (PeltoLookAndFeel::badgeProperty, true);
    // Clicks go through the badge to the control below it.
    badge.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (badge);

    // A right-click on the knob, box or toggle must reach this cell's menu too.
    addMouseListener (this, true);
}

ParamCell::~ParamCell() = default;

void ParamCell::layoutBadge()
{
    badge.setBounds (getWidth() - badgeWidth, 0, badgeWidth, badgeHeight);
    badge.toFront (false);
}

void ParamCell::refreshLearnCaption()
{
    juce::String text;

    // A cell without a parameter never awaits a controller, even though "no target" is -1 too.
    if (paramIndex >= 0 && processor.midiLearnTarget.load() == paramIndex)
        text = "LEARN...";
    else if (const auto cc = processor.getMidiCcForParameter (paramIndex); cc >= 0)
        text = "CC" + juce::String (cc);

    if (text != badgeText)
    {
        badgeText = text;
        badge.setText (text, juce::dontSendNotification);
    }
}

//==============================================================================
// The framework's slider attachment, showing the held value.
class KnobCell::Attachment final : private juce::Slider::Listener
{
public:
    Attachment (juce::RangedAudioParameter& p, juce::Slider& s)
        : slider (s),
          follower (p, [this] (float value) { show (value); })
    {
        slider.valueFromTextFunction = [&p] (const juce::String& text)
        { return (double) p.convertFrom0to1 (p.getValueForText (text)); };
        slider.textFromValueFunction = [&p] (double value) { return p.getText (p.convertTo0to1 ((float) value), 0); };
        slider.setNormalisableRange (sliderRangeFor (p));

        follower.showHeldValue();
        slider.valueChanged();
        slider.addListener (this);
    }

    ~Attachment() override { slider.removeListener (this); }

private:
    void show (float value)
    {
        const juce::ScopedValueSetter<bool> ignoring (ignoreCallbacks, true);
        slider.setValue (value, juce::sendNotificationSync);
    }

    void sliderValueChanged (juce::Slider*) override
    {
        if (! ignoreCallbacks)
            follower.setValueAsPartOfGesture ((float) slider.getValue());
    }

    void sliderDragStarted (juce::Slider*) override { follower.beginGesture(); }
    void sliderDragEnded (juce::Slider*) override { follower.endGesture(); }

    juce::Slider& slider;
    ParameterFollower follower;
    bool ignoreCallbacks = false;
};

KnobCell::KnobCell (PeltoAudioProcessor& p, const juce::String& id, juce::Colour sectionColour)
    : ParamCell (p, id, sectionColour)
{
    slider.setColour (juce::Slider::rotarySliderFillColourId, sectionColour);
    slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    slider.setRotaryParameters (cellLayout::knobStartAngle, cellLayout::knobEndAngle, true);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider.setMouseDragSensitivity (180);
    addAndMakeVisible (slider);

    if (auto* parameter = processor.parameters.getParameter (id))
    {
        attachment = std::make_unique<Attachment> (*parameter, slider);
        slider.setDoubleClickReturnValue (true, defaultValueInOwnUnits (*parameter), juce::ModifierKeys::altModifier);
    }
}

KnobCell::~KnobCell() = default;

void KnobCell::resized()
{
    slider.setBounds (getLocalBounds());
    layoutBadge();
}

void KnobCell::setLivePosProperty (float value)
{
    auto& properties = slider.getProperties();

    if (value < 0.0f)
    {
        if (properties.remove (livePosProperty))
            slider.repaint();
        return;
    }

    if (properties.set (livePosProperty, (double) value))
        slider.repaint();
}

void KnobCell::setLfoOnProperty (bool on)
{
    if (slider.getProperties().set (lfoOnProperty, on))
        slider.repaint();
}

void KnobCell::rebindSliderAttachment (const juce::String& newId, bool showValue)
{
    // Unbind first: two attachments on one slider would fight over its range and value.
    attachment.reset();

    if (auto* parameter = processor.parameters.getParameter (newId))
    {
        attachment = std::make_unique<Attachment> (*parameter, slider);
        slider.setDoubleClickReturnValue (true, defaultValueInOwnUnits (*parameter), juce::ModifierKeys::altModifier);
    }

    slider.getProperties().set (showValueProperty, showValue);
    slider.repaint();
}

//==============================================================================
// The framework's combo box attachment, showing the held value.
class ChoiceCell::Attachment final : private juce::ComboBox::Listener
{
public:
    Attachment (juce::RangedAudioParameter& p, juce::ComboBox& b)
        : parameter (p),
          box (b),
          follower (p, [this] (float value) { show (value); })
    {
        follower.showHeldValue();
        box.addListener (this);
    }

    ~Attachment() override { box.removeListener (this); }

private:
    void show (float value)
    {
        const auto normalised = parameter.convertTo0to1 (value);
        const auto index = juce::roundToInt (normalised * (float) (box.getNumItems() - 1));
        if (index == box.getSelectedItemIndex())
            return;

        const juce::ScopedValueSetter<bool> ignoring (ignoreCallbacks, true);
        box.setSelectedItemIndex (index, juce::sendNotificationSync);
    }

    void comboBoxChanged (juce::ComboBox*) override
    {
        if (ignoreCallbacks)
            return;

        const auto numItems = box.getNumItems();
        const auto selected = (float) box.getSelectedItemIndex();
        const auto normalised = numItems > 1 ? selected / (float) (numItems - 1) : 0.0f;
        follower.setValueAsCompleteGesture (parameter.convertFrom0to1 (normalised));
    }

    juce::RangedAudioParameter& parameter;
    juce::ComboBox& box;
    ParameterFollower follower;
    bool ignoreCallbacks = false;
};

ChoiceCell::ChoiceCell (PeltoAudioProcessor& p, const juce::String& id, juce::Colour sectionColour)
    : ParamCell (p, id, sectionColour)
{
    if (auto* choice = processor.parameters.getParameter (id))
        box.addItemList (choice->getAllValueStrings(), 1);

    addAndMakeVisible (box);

    if (auto* parameter = processor.parameters.getParameter (id))
        attachment = std::make_unique<Attachment> (*parameter, box);
}

ChoiceCell::~ChoiceCell() = default;

void ChoiceCell::resized()
{
    box.setBounds (0, badgeHeight, getWidth(), juce::jmax (getHeight() - badgeHeight, 0));
    layoutBadge();
}

//==============================================================================
// The framework's button attachment, showing the held value.
class ToggleCell::Attachment final : private juce::Button::Listener
{
public:
    Attachment (juce::RangedAudioParameter& p, juce::Button& b)
        : button (b),
          follower (p, [this] (float value) { show (value); })
    {
        follower.showHeldValue();
        button.addListener (this);
    }

    ~Attachment() override { button.removeListener (this); }

private:
    void show (float value)
    {
        const juce::ScopedValueSetter<bool> ignoring (ignoreCallbacks, true);
        button.setToggleState (value >= 0.5f, juce::sendNotificationSync);
    }

    void buttonClicked (juce::Button*) override
    {
        if (! ignoreCallbacks)
            follower.setValueAsCompleteGesture (button.getToggleState() ? 1.0f : 0.0f);
    }

    juce::Button& button;
    ParameterFollower follower;
    bool ignoreCallbacks = false;
};

ToggleCell::ToggleCell (PeltoAudioProcessor& p, const juce::String& id, const juce::String& caption,
                        juce::Colour sectionColour)
    : ParamCell (p, id, sectionColour)
{
    button.setButtonText (caption);
    addAndMakeVisible (button);

    if (auto* parameter = processor.parameters.getParameter (id))
        attachment = std::make_unique<Attachment> (*parameter, button);
}

ToggleCell::~ToggleCell() = default;

void ToggleCell::resized()
{
    button.setBounds (0, badgeHeight, getWidth(), juce::jmax (getHeight() - badgeHeight, 0));
    layoutBadge();
}

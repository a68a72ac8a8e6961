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
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processor.parameters, id,
                                                                                             slider);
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
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processor.parameters,
                                                                                             newId, slider);
        slider.setDoubleClickReturnValue (true, defaultValueInOwnUnits (*parameter), juce::ModifierKeys::altModifier);
    }

    slider.getProperties().set (showValueProperty, showValue);
    slider.repaint();
}

//==============================================================================
ChoiceCell::ChoiceCell (PeltoAudioProcessor& p, const juce::String& id, juce::Colour sectionColour)
    : ParamCell (p, id, sectionColour)
{
    if (auto* choice = processor.parameters.getParameter (id))
        box.addItemList (choice->getAllValueStrings(), 1);

    addAndMakeVisible (box);

    if (processor.parameters.getParameter (id) != nullptr)
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (processor.parameters, id,
                                                                                               box);
}

ChoiceCell::~ChoiceCell() = default;

void ChoiceCell::resized()
{
    box.setBounds (0, badgeHeight, getWidth(), juce::jmax (getHeight() - badgeHeight, 0));
    layoutBadge();
}

//==============================================================================
ToggleCell::ToggleCell (PeltoAudioProcessor& p, const juce::String& id, const juce::String& caption,
                        juce::Colour sectionColour)
    : ParamCell (p, id, sectionColour)
{
    button.setButtonText (caption);
    addAndMakeVisible (button);

    if (processor.parameters.getParameter (id) != nullptr)
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (processor.parameters, id,
                                                                                             button);
}

ToggleCell::~ToggleCell() = default;

void ToggleCell::resized()
{
    button.setBounds (0, badgeHeight, getWidth(), juce::jmax (getHeight() - badgeHeight, 0));
    layoutBadge();
}

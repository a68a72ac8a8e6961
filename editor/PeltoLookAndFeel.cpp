#include "PeltoLookAndFeel.h"

#include "CellLayout.h"

namespace
{
const juce::Colour ink { PeltoLookAndFeel::inkColour };

// Buttons, toggles and boxes shade top to bottom only.
juce::ColourGradient verticalGradient (juce::uint32 top, float topY, juce::uint32 bottom, float bottomY)
{
    return { juce::Colour (top), 0.0f, topY, juce::Colour (bottom), 0.0f, bottomY, false };
}
} // namespace

PeltoLookAndFeel::PeltoLookAndFeel()
{
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xfff2ebd9));
    setColour (juce::PopupMenu::textColourId, ink);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, ink);
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colour (0xffeee7d4));
    // The dark scheme's white headings would vanish on the cream menu.
    setColour (juce::PopupMenu::headerTextColourId, ink);
    setColour (juce::ComboBox::textColourId, ink);
    setColour (juce::ComboBox::arrowColourId, ink);
    setColour (juce::Label::textColourId, ink);
    setColour (juce::AlertWindow::backgroundColourId, juce::Colour (0xfff1ead7));
    setColour (juce::AlertWindow::outlineColourId, ink);
    setColour (juce::AlertWindow::textColourId, ink);
    setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xfffaf6ea));
    setColour (juce::TextEditor::textColourId, ink);
    setColour (juce::TextEditor::outlineColourId, juce::Colour (0xffb9ad92));
    setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0xff6a4fb0));
    setColour (juce::TextEditor::highlightColourId, juce::Colour (0xffcfc3ab));
    setColour (juce::TextEditor::highlightedTextColourId, ink);
    setColour (juce::CaretComponent::caretColourId, ink);
    setColour (juce::TextButton::textColourOffId, ink);
    setColour (juce::TextButton::textColourOnId, ink);
}

juce::FontOptions PeltoLookAndFeel::getBadgeFont() { return juce::FontOptions ({}, "Bold", 10.0f); }

//==============================================================================
void PeltoLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                             bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto w = juce::jmax ((float) button.getWidth() - 2.0f, 0.0f);
    const auto h = juce::jmax ((float) button.getHeight() - 2.0f, 0.0f);

    // Outside dialogs the only text buttons are the preset arrows, which the faceplate paints:
    // they get a faint overlay when touched and nothing at rest.
    if (button.findParentComponentOfClass<juce::AlertWindow>() == nullptr)
    {
        if (shouldDrawButtonAsDown)
            g.setColour (juce::Colour (0x30000000));
        else if (shouldDrawButtonAsHighlighted)
            g.setColour (juce::Colour (0x12000000));
        else
            return;

        g.fillRoundedRectangle (1.0f, 1.0f, w, h, 7.0f);
        return;
    }

    g.setColour (ink.withAlpha (button.isEnabled() ? 1.0f : 0.45f));
    g.fillRoundedRectangle (1.0f, 1.0f, w, h, 8.0f);

    if (shouldDrawButtonAsDown)
    {
        const auto f = 4.2f;
        const auto fw = juce::jmax (w - 6.4f, 0.0f);
        const auto fh = juce::jmax (h - 6.4f, 0.0f);
        g.setGradientFill (verticalGradient (0xffa99b83, f, 0xffc9bba2, fh + f));
        g.fillRoundedRectangle (f, f, fw, fh, 6.0f);
        return;
    }

    const auto f = 3.4f;
    const auto fw = juce::jmax (w - 4.8f, 0.0f);
    const auto fh = juce::jmax (h - 4.8f, 0.0f);
    g.setGradientFill (verticalGradient (0xffe9dfca, f, 0xffcfc3ab, fh + f));
    g.fillRoundedRectangle (f, f, fw, fh, 6.0f);

    g.setColour (juce::Colour (shouldDrawButtonAsHighlighted ? 0x70ffffff : 0x50ffffff));
    g.drawLine (f + 5.0f, f + 1.0f, f + fw - 5.0f, f + 1.0f, 1.2f);
}

juce::Font PeltoLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return juce::FontOptions ({}, "Bold", 13.5f);
}

void PeltoLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                         bool shouldDrawButtonAsHighlighted, bool)
{
    const auto width = (float) button.getWidth();
    const auto height = (float) button.getHeight();
    const auto w = juce::jmax (width - 2.0f, 0.0f);
    const auto h = juce::jmax (height - 2.0f, 0.0f);
    const auto on = button.getToggleState();

    g.setColour (ink);
    g.fillRoundedRectangle (1.0f, 1.0f, w, h, 8.0f);

    if (on)
    {
        // Sunken: a darker face with shadows along the top and left edges.
        const auto fw = juce::jmax (w - 7.2f, 0.0f);
        const auto fh = juce::jmax (h - 7.2f, 0.0f);
        g.setGradientFill (verticalGradient (0xff8c7f68, 4.6f, 0xffb9ab92, fh + 4.6f));
        g.fillRoundedRectangle (4.6f, 4.6f, fw, fh, 5.0f);

        g.setColour (juce::Colour (0x58000000));
        g.drawLine (8.6f, 5.9f, fw + 0.6f, 5.9f, 2.4f);
        g.setColour (juce::Colour (0x30000000));
        g.drawLine (5.9f, 8.6f, 5.9f, fh + 0.6f, 1.8f);
        g.setColour (juce::Colour (0x3cffffff));
        g.drawLine (9.6f, fh + 3.8f, fw - 0.4f, fh + 3.8f, 1.0f);
    }
    else
    {
        const auto fw = juce::jmax (w - 4.8f, 0.0f);
        const auto fh = juce::jmax (h - 4.8f, 0.0f);
        g.setGradientFill (verticalGradient (0xffe9dfca, 3.4f, 0xffcfc3ab, fh + 3.4f));
        g.fillRoundedRectangle (3.4f, 3.4f, fw, fh, 6.0f);

        g.setColour (juce::Colour (shouldDrawButtonAsHighlighted ? 0x70ffffff : 0x50ffffff));
        g.drawLine (8.4f, 4.4f, fw - 1.6f, 4.4f, 1.2f);
    }

    g.setColour (on ? juce::Colour (0xff17130f) : ink);
    g.setFont (juce::FontOptions ({}, "Bold", 15.5f));
    g.drawText (button.getButtonText(), juce::Rectangle<float> (0.0f, on ? 1.0f : 0.0f, width, height),
                juce::Justification::centred, true);
}

//==============================================================================
void PeltoLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int, int, int, int,
                                     juce::ComboBox& box)
{
    const auto w = (float) juce::jmax (width - 1, 0);
    const auto h = (float) juce::jmax (height - 1, 0);

    g.setColour (juce::Colour (0xff3b352c));
    g.fillRoundedRectangle (0.5f, 0.5f, w, h, 5.0f);

    const auto w2 = juce::jmax (w - 3.2f, 0.0f);
    const auto h2 = juce::jmax (h - 3.2f, 0.0f);
    g.setGradientFill (verticalGradient (0xffc9bfaa, 2.1f, 0xffdcd4c1, h2 + 2.1f));
    g.fillRoundedRectangle (2.1f, 2.1f, w2, h2, 3.5f);

    g.setColour (juce::Colour (isButtonDown ? 0x28000000 : 0x00000000));
    g.fillRoundedRectangle (2.1f, 2.1f, w2, h2, 3.5f);

    g.setColour (juce::Colour (0x40ffffff));
    g.drawRoundedRectangle (2.6f, 2.6f, juce::jmax (w2 - 1.0f, 0.0f), juce::jmax (h2 - 1.0f, 0.0f), 3.5f, 1.0f);

    const auto ax = (float) (width - 18);
    const auto ay = (float) height * 0.5f;
    juce::Path chevron;
    chevron.startNewSubPath (ax - 5.5f, ay - 2.5f);
    chevron.lineTo (ax, ay + 3.0f);
    chevron.lineTo (ax + 5.5f, ay - 2.5f);
    g.setColour (box.findColour (juce::ComboBox::arrowColourId));
    g.strokePath (chevron, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

juce::Font PeltoLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    // The preset box shows the preset name in a larger type than the parameter boxes.
    return juce::FontOptions ({}, "Regular", box.getName() == "preset" ? 17.0f : 14.5f);
}

void PeltoLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    label.setBounds (10, 1, box.getWidth() - 34, box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
    label.setJustificationType (juce::Justification::centredLeft);
}

juce::GlyphArrangement PeltoLookAndFeel::arrangeKnobValueText (const juce::String& text, float cx, float cy, float r)
{
    // A text too wide for the usual box ("tight 100%") first spreads over the cap's bevel, and only
    // then is squeezed, so that it always shows whole and still on the dark cap.
    const juce::Font font (juce::FontOptions ({}, "Bold", 13.0f));
    const auto tw = juce::jlimit (1.55f * r, 1.8f * r, font.getStringWidthFloat (text));
    const juce::Rectangle<int> area (juce::roundToInt (cx - tw / 2.0f), juce::roundToInt (cy - 9.0f),
                                     juce::roundToInt (tw), 18);

    juce::GlyphArrangement glyphs;
    glyphs.addFittedText (font, text, (float) area.getX(), (float) area.getY(), (float) area.getWidth(),
                          (float) area.getHeight(), juce::Justification::centred, 1, 0.7f);
    return glyphs;
}

//==============================================================================
void PeltoLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // The framework frames no field inside an alert window, only underlines it; the dialogs' name
    // field is framed in the outline colours, and stronger while it has the focus.
    if (! editor.isEnabled())
        return;

    const auto focused = editor.hasKeyboardFocus (true) && ! editor.isReadOnly();
    g.setColour (
        editor.findColour (focused ? juce::TextEditor::focusedOutlineColourId : juce::TextEditor::outlineColourId));
    g.drawRect (0, 0, width, height, focused ? 2 : 1);
}

void PeltoLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    if (! (bool) label.getProperties().getWithDefault (badgeProperty, false) || label.getText().isEmpty()
        || label.isBeingEdited())
    {
        juce::LookAndFeel_V4::drawLabel (g, label);
        return;
    }

    // A knob's badge lies half on the black cap and half on the light faceplate, and no section
    // colour reads on both: the letters get a light tag of their own, just their size.
    const auto area = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds()).toFloat();
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText (getLabelFont (label), label.getText(), area.getX(), area.getY(), area.getWidth(),
                          area.getHeight(), label.getJustificationType(), 1, label.getMinimumHorizontalScale());

    juce::Path letters;
    glyphs.createPath (letters);
    // Around the letters' ink, kept inside the badge's strip.
    const auto tag = letters.getBounds()
                         .expanded (3.0f, 2.0f)
                         .getIntersection (label.getLocalBounds().toFloat())
                         .reduced (0.0f, 0.5f);

    g.setColour (juce::Colour (badgeTagColour));
    g.fillRoundedRectangle (tag, 3.0f);
    g.setColour (juce::Colour (inkColour).withAlpha (0.35f));
    g.drawRoundedRectangle (tag, 3.0f, 1.0f);
    g.setColour (label.findColour (juce::Label::textColourId));
    g.fillPath (letters);
}

//==============================================================================
void PeltoLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                         float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                                         juce::Slider& slider)
{
    const auto& properties = slider.getProperties();
    const auto* livePos = properties.getVarPointer ("livePos");

    // The cap is painted on the faceplate about the same centre; the cell is square, so the width
    // alone gives its size.
    const auto centre = cellLayout::knobCentre ((float) x, (float) y, (float) width, (float) height);
    const auto r = centre.r;
    const auto cx = centre.x;
    const auto cy = centre.y;

    // A running LFO moves the ball, not the parameter, so the ball follows the LFO's position.
    const auto p = livePos != nullptr ? (float) (double) *livePos : sliderPosProportional;
    const auto a = rotaryStartAngle + p * (rotaryEndAngle - rotaryStartAngle);
    const auto bx = cx + std::sin (a) * 0.715f * r;
    const auto by = cy - std::cos (a) * 0.715f * r;

    g.setColour (juce::Colour (0x55000000));
    g.fillEllipse (bx - 4.0f, by - 2.6f, 8.0f, 8.0f);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xfffbf5e4), bx - 1.0f, by - 1.2f, juce::Colour (0xffd2c6aa),
                                             bx + 3.4f, by + 3.4f, true));
    g.fillEllipse (bx - 3.4f, by - 3.4f, 6.8f, 6.8f);

    // Where the pointer really is, not where the slider last heard of it: while a menu is open it
    // hears nothing, and afterwards still counts the pointer as over itself.
    const auto hovered = slider.isMouseOver() || slider.isMouseButtonDown();
    const auto showText = hovered || (bool) properties.getWithDefault ("showValue", false);
    const auto lfoOn = (bool) properties.getWithDefault ("lfoOn", false);

    if (lfoOn && ! showText)
    {
        // The light glows brighter the further the LFO has moved the value up.
        const auto c = slider.findColour (juce::Slider::rotarySliderFillColourId);
        const auto q = livePos != nullptr ? (float) (double) *livePos : 0.5f;
        const auto c1 = c.brighter (0.15f + 0.55f * q);
        const auto c2 = c1.brighter (0.25f);
        const auto c3 = c1.darker (0.45f);

        g.setColour (juce::Colour (0xff070605));
        g.fillEllipse (cx - 6.4f, cy - 6.4f, 12.8f, 12.8f);

        g.setColour (juce::Colour (0x30ffffff));
        g.drawEllipse (cx - 6.4f, cy - 5.9f, 12.8f, 12.5f, 0.7f);

        g.setGradientFill (juce::ColourGradient (c2, cx - 1.7f, cy - 2.0f, c3, cx + 4.2f, cy + 4.2f, true));
        g.fillEllipse (cx - 4.6f, cy - 4.6f, 9.2f, 9.2f);

        g.setColour (juce::Colour (0x73ffffff));
        g.fillEllipse (cx - 2.7f, cy - 3.0f, 2.3f, 2.3f);
    }

    if (showText)
    {
        const auto value = livePos != nullptr ? slider.proportionOfLengthToValue ((double) *livePos)
                                              : slider.getValue();
        g.setColour (juce::Colour (0xffeee7d4));
        arrangeKnobValueText (slider.getTextFromValue (value), cx, cy, r).draw (g);
    }
}

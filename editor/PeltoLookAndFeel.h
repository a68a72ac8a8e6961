#pragma once

#include "FontOptionsCompat.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Draws only what the faceplate picture cannot show: the moving ball and LFO light of each knob
// with its value text, the combo boxes, the dialog keys, the preset arrows' hover overlay and the
// tempo-sync toggle. Caps, captions and arrows are painted on the faceplate.
class PeltoLookAndFeel : public juce::LookAndFeel_V4
{
public:
    static constexpr juce::uint32 inkColour = 0xff2b2620;

    PeltoLookAndFeel();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                           bool shouldDrawButtonAsDown) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                       int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label& labelToPosition) override;

    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

    // A label whose property set holds badgeProperty = true is drawn as a cell's MIDI-learn badge.
    void drawLabel (juce::Graphics&, juce::Label&) override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    // A knob's value text over its cap, centred on the knob's centre (cx, cy) with radius r, laid
    // out as the knob draws it.
    static juce::GlyphArrangement arrangeKnobValueText (const juce::String& text, float cx, float cy, float r);

    // The cells' MIDI-learn badge text.
    static juce::FontOptions getBadgeFont();
    static constexpr const char* badgeProperty = "learnBadge";
    // The light tag behind a badge's letters.
    static constexpr juce::uint32 badgeTagColour = 0xfffaf6ea;
};

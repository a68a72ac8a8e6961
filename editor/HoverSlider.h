#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A slider that repaints whenever the pointer enters, leaves, presses or releases it, so the
// look and feel's hover-only value text shows and hides at once.
class HoverSlider : public juce::Slider
{
public:
    void mouseEnter (const juce::MouseEvent& e) override
    {
        juce::Slider::mouseEnter (e);
        repaint();
    }

    void mouseExit (const juce::MouseEvent& e) override
    {
        juce::Slider::mouseExit (e);
        repaint();
    }

    void mouseDown (const juce::MouseEvent& e) override
    {
        juce::Slider::mouseDown (e);
        repaint();
    }

    void mouseUp (const juce::MouseEvent& e) override
    {
        juce::Slider::mouseUp (e);
        repaint();
    }
};

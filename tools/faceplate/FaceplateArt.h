#pragma once

#include <juce_graphics/juce_graphics.h>

namespace faceplate
{

// The whole panel, pictureWidth x pictureHeight, opaque RGB.
juce::Image drawFaceplate();

// The picture with the editor's cells, badge strips and knob balls laid over it as the editor will
// place them, for checking the art against the layout by eye.
juce::Image drawLayoutCheck (const juce::Image& picture);

// Captions that touch a cap with its dots, a painted box, a badge strip or another caption.
juce::StringArray findCaptionCollisions();

} // namespace faceplate

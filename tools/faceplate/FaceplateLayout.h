#pragma once

#include "editor/CellLayout.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

// The panel's art around its controls, in picture pixels. Where the controls sit comes from the
// editor's cell layout, so every painted cap, box and button lies under its cell; the plates,
// captions and ornaments around them are free.
namespace faceplate
{

using cellLayout::badgeHeight;
using cellLayout::badgeWidth;
using cellLayout::pictureHeight;
using cellLayout::pictureWidth;
using cellLayout::Section;

inline juce::Rectangle<int> toRectangle (cellLayout::Bounds b) { return { b.x, b.y, b.width, b.height }; }

struct Plate
{
    Section section;
    const char* title;
    int x1, y1, x2, y2;
};

static constexpr Plate plates[] = {
    { Section::grainCloud, "GRAIN CLOUD", 50, 178, 1950, 615 },
    { Section::finish, "LO-FI / FINISH", 50, 660, 660, 1290 },
    { Section::space, "SPACE", 700, 660, 1140, 1290 },
    { Section::output, "OUTPUT", 1180, 660, 1950, 1290 },
};

// A knob cap, painted about the point the editor's knob turns about: a little above the middle
// of the knob's cell, so not always exactly the layout's centre.
struct Knob
{
    const char* id;
    const char* caption;
    float cx, cy, r;
    Section section;
    juce::Rectangle<int> cell; // in window pixels
};

// A painted box or button, from its top left to its bottom right corner.
struct Box
{
    const char* id;
    const char* caption;
    int x1, y1, x2, y2;
    Section section;

    juce::Rectangle<float> area() const { return { (float) x1, (float) y1, (float) (x2 - x1), (float) (y2 - y1) }; }
    juce::Rectangle<int> cell() const { return toRectangle (cellLayout::choiceCellBounds (x1, y1, x2, y2)); }
};

inline std::vector<Knob> makeKnobs()
{
    std::vector<Knob> result;

    for (const auto& c : cellLayout::cells)
    {
        if (c.kind != cellLayout::CellKind::knob)
            continue;

        const auto cell = cellLayout::knobCellBounds (c.cx, c.cy, c.r);
        const auto centre = cellLayout::knobCentre ((float) cell.x, (float) cell.y, (float) cell.width,
                                                    (float) cell.height);
        result.push_back ({ c.id, c.caption, centre.x * cellLayout::pictureScaleX, centre.y * cellLayout::pictureScaleY,
                            (float) c.r, c.section, toRectangle (cell) });
    }

    return result;
}

inline std::vector<Box> makeBoxes (cellLayout::CellKind kind)
{
    std::vector<Box> result;

    for (const auto& c : cellLayout::cells)
        if (c.kind == kind)
            result.push_back ({ c.id, c.caption, c.x1, c.y1, c.x2, c.y2, c.section });

    return result;
}

inline Box paintedBox (const char* id, cellLayout::PaintedBox b)
{
    return { id, "", b.x1, b.y1, b.x2, b.y2, Section::grainCloud };
}

inline const std::vector<Knob> knobs = makeKnobs();
inline const std::vector<Box> choiceBoxes = makeBoxes (cellLayout::CellKind::choice);
inline const Box syncButton = makeBoxes (cellLayout::CellKind::toggle).front();
inline const Box presetWindow = paintedBox ("preset", cellLayout::presetWindow);
inline const Box prevArrow = paintedBox ("prev", cellLayout::prevArrow);
inline const Box nextArrow = paintedBox ("next", cellLayout::nextArrow);

} // namespace faceplate

#pragma once

#include <cstdint>

// Where every control sits on the faceplate picture, and how the window lays its cells over it.
// The faceplate tool paints its caps, boxes and buttons from this table and the editor places its
// cells from it, so the picture and the window cannot drift apart. Plain C++: the tool includes it
// without the plug-in.
namespace cellLayout
{
// The picture is designed at twice the window's size and drawn stretched onto the window.
inline constexpr int pictureWidth = 2000;
inline constexpr int pictureHeight = 1333;
inline constexpr int windowWidth = 1000;
inline constexpr int windowHeight = 667;

// Picture pixels halved into window pixels, halves rounded to even as the framework's roundToInt
// rounds them: 293 gives 146, 275 gives 138.
constexpr int toDesignPixels (int v)
{
    const auto down = v >= 0 ? v / 2 : -((1 - v) / 2);
    const auto isHalf = v % 2 != 0;
    return isHalf && down % 2 != 0 ? down + 1 : down;
}

enum class Section
{
    grainCloud,
    finish,
    space,
    output
};

// ARGB, in Section order.
inline constexpr std::uint32_t sectionColours[] = { 0xff6a4fb0, 0xffc2692a, 0xff2c8a8e, 0xffc13f70 };

constexpr std::uint32_t sectionColour (Section s) { return sectionColours[(int) s]; }

enum class CellKind
{
    knob,
    choice,
    toggle
};

// A knob gives its cap's centre and radius; a choice box or the toggle gives the painted box
// from its top left to its bottom right corner. The caption is painted above the control.
struct Cell
{
    const char* id;
    CellKind kind;
    Section section;
    int cx, cy, r;
    int x1, y1, x2, y2;
    const char* caption;
};

constexpr Cell knob (const char* id, Section s, int cx, int cy, int r, const char* caption)
{
    return { id, CellKind::knob, s, cx, cy, r, 0, 0, 0, 0, caption };
}

constexpr Cell choice (const char* id, Section s, int x1, int y1, int x2, int y2, const char* caption)
{
    return { id, CellKind::choice, s, 0, 0, 0, x1, y1, x2, y2, caption };
}

constexpr Cell toggle (const char* id, Section s, int x1, int y1, int x2, int y2, const char* caption)
{
    return { id, CellKind::toggle, s, 0, 0, 0, x1, y1, x2, y2, caption };
}

// In the order the editor creates the cells.
inline constexpr Cell cells[] = {
    knob ("time", Section::grainCloud, 207, 323, 61, "TIME"),
    toggle ("sync", Section::grainCloud, 360, 276, 512, 342, "TEMPO"),
    knob ("smoothVerb", Section::grainCloud, 653, 323, 61, "DRY VERB"),
    knob ("size", Section::grainCloud, 887, 323, 61, "SIZE"),
    knob ("density", Section::grainCloud, 1114, 324, 61, "DENSITY"),
    knob ("pitch", Section::grainCloud, 1341, 321, 62, "PITCH"),
    knob ("sweep", Section::grainCloud, 1572, 323, 62, "SWEEP"),
    knob ("detune", Section::grainCloud, 1800, 321, 63, "DETUNE"),
    choice ("interval", Section::grainCloud, 100, 478, 320, 536, "INTERVALS"),
    knob ("chance", Section::grainCloud, 440, 522, 62, "CHANCE"),
    knob ("reverse", Section::grainCloud, 664, 522, 61, "REVERSE"),
    knob ("jitter", Section::grainCloud, 888, 522, 62, "SCATTER"),
    knob ("spread", Section::grainCloud, 1115, 522, 62, "SPREAD"),
    knob ("window", Section::grainCloud, 1341, 520, 61, "SHAPE"),
    knob ("feedback", Section::grainCloud, 1572, 522, 62, "FEEDBACK"),
    knob ("chaos", Section::grainCloud, 1802, 522, 62, "CHAOS"),

    knob ("wobble", Section::finish, 172, 814, 58, "WOBBLE"),
    knob ("dirt", Section::finish, 359, 813, 58, "DIRT"),
    knob ("crush", Section::finish, 542, 816, 58, "CRUSH"),
    knob ("analog", Section::finish, 172, 1001, 58, "ANALOG"),
    knob ("tone", Section::finish, 360, 1001, 59, "TONE"),
    knob ("lowcut", Section::finish, 544, 1002, 58, "LOW CUT"),
    knob ("dust", Section::finish, 172, 1186, 58, "DUST"),
    choice ("finish", Section::finish, 277, 1148, 442, 1202, "FINISH"),
    knob ("finishAmt", Section::finish, 544, 1186, 58, "FINISH AMT"),

    knob ("rvSize", Section::space, 816, 816, 57, "ROOM"),
    knob ("decay", Section::space, 1032, 814, 58, "DECAY"),
    knob ("predelay", Section::space, 814, 1000, 58, "PRE-DELAY"),
    knob ("damp", Section::space, 1034, 1000, 58, "DAMPING"),
    knob ("diffusion", Section::space, 816, 1188, 58, "DIFFUSION"),
    knob ("rvMod", Section::space, 1034, 1188, 58, "SHIMMER"),

    choice ("routing", Section::output, 1220, 772, 1460, 828, "ROUTING"),
    knob ("grainLevel", Section::output, 1582, 815, 58, "GRAINS"),
    knob ("verbLevel", Section::output, 1806, 816, 58, "VERB"),
    knob ("duck", Section::output, 1332, 1002, 58, "DUCK"),
    knob ("drift", Section::output, 1578, 1002, 59, "DRIFT"),
    knob ("driftRate", Section::output, 1805, 1002, 58, "DRIFT RATE"),
    knob ("width", Section::output, 1333, 1187, 58, "WIDTH"),
    knob ("mix", Section::output, 1577, 1188, 58, "MIX"),
    knob ("output", Section::output, 1805, 1188, 58, "OUTPUT"),
};

// The preset bar, painted in picture pixels from top left to bottom right.
struct PaintedBox
{
    int x1, y1, x2, y2;
};

inline constexpr PaintedBox presetWindow { 754, 58, 1256, 128 };
inline constexpr PaintedBox prevArrow { 678, 60, 742, 126 };
inline constexpr PaintedBox nextArrow { 1272, 60, 1338, 126 };

// A rectangle in window pixels.
struct Bounds
{
    int x, y, width, height;
};

// The cap and an 8-pixel margin around it, halved.
constexpr Bounds knobCellBounds (int cx, int cy, int r)
{
    const auto side = toDesignPixels (2 * r + 16);
    return { toDesignPixels (cx - r - 8), toDesignPixels (cy - r - 8), side, side };
}

// The control covers the halved box grown by a pixel on every side; the badge strip of 12 pixels
// lies above it.
constexpr Bounds choiceCellBounds (int x1, int y1, int x2, int y2)
{
    return { toDesignPixels (x1) - 1, toDesignPixels (y1) - 13, toDesignPixels (x2 - x1) + 2,
             toDesignPixels (y2 - y1) + 14 };
}

constexpr Bounds halved (PaintedBox b)
{
    return { toDesignPixels (b.x1), toDesignPixels (b.y1), toDesignPixels (b.x2 - b.x1), toDesignPixels (b.y2 - b.y1) };
}

constexpr Bounds presetBoxBounds()
{
    const auto b = halved (presetWindow);
    return { b.x - 1, b.y - 1, b.width + 2, b.height + 2 };
}

// The MIDI-learn badge strip along the top right of every cell, in window pixels.
inline constexpr int badgeWidth = 56;
inline constexpr int badgeHeight = 12;

// A knob turns clockwise from 12 o'clock, from about 7 to 5 o'clock, with its gap at the bottom.
inline constexpr float pi = 3.14159265358979323846f;
inline constexpr float knobStartAngle = pi * 1.2f;
inline constexpr float knobEndAngle = pi * 2.8f;

// The knob's moving parts turn about a point 0.13 r above the middle of its square cell, r being
// the cap's radius (half the cell less its margin); the picture paints the cap, its shadow and its
// dots about the same point. In window pixels, from the cell's bounds.
struct KnobCentre
{
    float x, y, r;
};

constexpr KnobCentre knobCentre (float x, float y, float width, float height)
{
    const auto r = width * 0.5f - 4.0f;
    return { x + width * 0.5f, y + height * 0.5f - 0.13f * r, r };
}

// Window pixels to picture pixels: the picture is stretched onto the window.
inline constexpr float pictureScaleX = (float) pictureWidth / (float) windowWidth;
inline constexpr float pictureScaleY = (float) pictureHeight / (float) windowHeight;
} // namespace cellLayout

#pragma once

#include <juce_graphics/juce_graphics.h>

// Where everything sits on the 2000 x 1333 faceplate, in picture pixels. The editor lays its cells
// over the knobs, boxes and buttons below, so those numbers must match its cell table exactly; the
// plates, captions and ornaments around them are free.
namespace faceplate
{

static constexpr int pictureWidth = 2000;
static constexpr int pictureHeight = 1333;

enum class Section
{
    grainCloud,
    finish,
    space,
    output
};

struct Plate
{
    Section section;
    const char* title;
    juce::uint32 colour;
    int x1, y1, x2, y2;
};

// In Section order, so a plate can be looked up by its section.
static constexpr Plate plates[] = {
    { Section::grainCloud, "GRAIN CLOUD",    0xff6a4fb0,   50, 178, 1950,  615 },
    { Section::finish,     "LO-FI / FINISH", 0xffc2692a,   50, 660,  660, 1290 },
    { Section::space,      "SPACE",          0xff2c8a8e,  700, 660, 1140, 1290 },
    { Section::output,     "OUTPUT",         0xffc13f70, 1180, 660, 1950, 1290 },
};

inline const Plate& plateFor (Section s)
{
    return plates[(size_t) s];
}

// A knob: the centre of its cap and the cap's radius.
struct Knob
{
    const char* id;
    const char* caption;
    int cx, cy, r;
    Section section;
};

static constexpr Knob knobs[] = {
    { "time",       "TIME",        207,  323, 61, Section::grainCloud },
    { "smoothVerb", "DRY VERB",    653,  323, 61, Section::grainCloud },
    { "size",       "SIZE",        887,  323, 61, Section::grainCloud },
    { "density",    "DENSITY",    1114,  324, 61, Section::grainCloud },
    { "pitch",      "PITCH",      1341,  321, 62, Section::grainCloud },
    { "sweep",      "SWEEP",      1572,  323, 62, Section::grainCloud },
    { "detune",     "DETUNE",     1800,  321, 63, Section::grainCloud },
    { "chance",     "CHANCE",      440,  522, 62, Section::grainCloud },
    { "reverse",    "REVERSE",     664,  522, 61, Section::grainCloud },
    { "jitter",     "SCATTER",     888,  522, 62, Section::grainCloud },
    { "spread",     "SPREAD",     1115,  522, 62, Section::grainCloud },
    { "window",     "SHAPE",      1341,  520, 61, Section::grainCloud },
    { "feedback",   "FEEDBACK",   1572,  522, 62, Section::grainCloud },
    { "chaos",      "CHAOS",      1802,  522, 62, Section::grainCloud },
    { "wobble",     "WOBBLE",      172,  814, 58, Section::finish },
    { "dirt",       "DIRT",        359,  813, 58, Section::finish },
    { "crush",      "CRUSH",       542,  816, 58, Section::finish },
    { "analog",     "ANALOG",      172, 1001, 58, Section::finish },
    { "tone",       "TONE",        360, 1001, 59, Section::finish },
    { "lowcut",     "LOW CUT",     544, 1002, 58, Section::finish },
    { "dust",       "DUST",        172, 1186, 58, Section::finish },
    { "finishAmt",  "FINISH AMT",  544, 1186, 58, Section::finish },
    { "rvSize",     "ROOM",        816,  816, 57, Section::space },
    { "decay",      "DECAY",      1032,  814, 58, Section::space },
    { "predelay",   "PRE-DELAY",   814, 1000, 58, Section::space },
    { "damp",       "DAMPING",    1034, 1000, 58, Section::space },
    { "diffusion",  "DIFFUSION",   816, 1188, 58, Section::space },
    { "rvMod",      "SHIMMER",    1034, 1188, 58, Section::space },
    { "grainLevel", "GRAINS",     1582,  815, 58, Section::output },
    { "verbLevel",  "VERB",       1806,  816, 58, Section::output },
    { "duck",       "DUCK",       1332, 1002, 58, Section::output },
    { "drift",      "DRIFT",      1578, 1002, 59, Section::output },
    { "driftRate",  "DRIFT RATE", 1805, 1002, 58, Section::output },
    { "width",      "WIDTH",      1333, 1187, 58, Section::output },
    { "mix",        "MIX",        1577, 1188, 58, Section::output },
    { "output",     "OUTPUT",     1805, 1188, 58, Section::output },
};

// A painted box or button, from its top left to its bottom right corner.
struct Box
{
    const char* id;
    const char* caption;
    int x1, y1, x2, y2;
    Section section;

    juce::Rectangle<float> area() const { return { (float) x1, (float) y1, (float) (x2 - x1), (float) (y2 - y1) }; }
};

static constexpr Box choiceBoxes[] = {
    { "interval", "INTERVALS",  100,  478,  320,  536, Section::grainCloud },
    { "finish",   "FINISH",     277, 1148,  442, 1202, Section::finish },
    { "routing",  "ROUTING",   1220,  772, 1460,  828, Section::output },
};

static constexpr Box syncButton   { "sync",   "TEMPO",  360, 276,  512, 342, Section::grainCloud };
static constexpr Box presetWindow { "preset", "",       754,  58, 1256, 128, Section::grainCloud };
static constexpr Box prevArrow    { "prev",   "",       678,  60,  742, 126, Section::grainCloud };
static constexpr Box nextArrow    { "next",   "",      1272,  60, 1338, 126, Section::grainCloud };

// The knob's travel, clockwise from 12 o'clock, with its gap at the bottom.
static constexpr float travelStart = juce::MathConstants<float>::pi * 1.2f;
static constexpr float travelEnd = juce::MathConstants<float>::pi * 2.8f;

// Each cell carries a badge strip along its top right that shows MIDI-learn state; painted text
// must stay out of it. Sizes in editor pixels (half the picture's).
static constexpr int badgeWidth = 56;
static constexpr int badgeHeight = 12;

} // namespace faceplate

/*
 * Describes every parameter once, in a compile-time table whose row order is the parameters'
 * creation order and whose position is each row's ParamIndex. Rows are built by small helpers that
 * all start from row(), so fields a kind does not use keep zero, null or linear defaults. The
 * layout walks the table to create one parameter per row, and the processor walks it again to copy
 * each effective value into the EngineSettings member that row names. A static_assert rejects the
 * table at build time if a row sits out of place or two rows feed the same setting.
 */
#pragma once

#include "EngineSettings.h"
#include "ValueTexts.h"

#include <array>

// A parameter's index: its place in the creation order. The LFO slots, the MIDI-learn map and
// the effective values are addressed by it, so a misspelt parameter does not compile.
enum class ParamIndex : int
{
    // The first enumerator is 0 and each later one is one higher, so this order must match the row
    // order in makeParameterTable.
    time,
    sync,
    timeDiv,
    size,
    density,
    pitch,
    detune,
    interval,
    chance,
    reverse,
    jitter,
    spread,
    window,
    feedback,
    chaos,
    sweep,
    freeze,
    wobble,
    dirt,
    crush,
    analog,
    tone,
    lowcut,
    dust,
    finish,
    finishAmt,
    rvSize,
    decay,
    predelay,
    damp,
    diffusion,
    rvMod,
    routing,
    grainLevel,
    verbLevel,
    duck,
    drift,
    driftRate,
    width,
    mix,
    output,
    smoothVerb,
    // One past the last parameter, so it equals the parameter count (42); it names no parameter
    // itself.
    count
};

// Sizes the table and, through numLfoSlots and cachedValuePointers, the processor's per-parameter
// storage.
inline constexpr int numParameters = (int) ParamIndex::count;

// A plain cast; callers turn the result into size_t to index the table and the processor's arrays.
constexpr int toIndex (ParamIndex parameter) noexcept { return (int) parameter; }

enum class ParameterKind
{
    // Uses minimum, maximum, skew, interval and both text functions.
    floatParameter,
    switchParameter, // default 0 or 1
    choiceParameter  // default is the choice index
};

// The default (null, 0) is what every row that is not a choice row keeps.
struct ChoiceList
{
    const char* const* texts = nullptr;
    int size = 0;
};

// Fifteen entries; the timeDiv row's default index 6 is "1/4". The stored value of a choice is its
// index, so reordering a list changes which text a stored index means.
inline constexpr const char* timeDivisionChoices[] = { "1/32", "1/16",  "1/16T",  "1/8",    "1/8T",
                                                       "1/8.", "1/4",   "1/4T",   "1/4.",   "1/2",
                                                       "1/2.", "1 bar", "2 bars", "4 bars", "8 bars" };
inline constexpr const char* intervalChoices[] = { "Off", "Octaves", "Fifths", "Minor Pent", "Lydian", "Dark" };
inline constexpr const char* finishChoices[] = { "Off", "Tape", "Vinyl", "Both" };
inline constexpr const char* routingChoices[] = { "Grains > Verb", "Verb > Grains", "Parallel" };

// One parameter as hosts see it, and the engine setting its effective value feeds.
struct ParameterInfo
{
    // Must equal the row's position in the table; rowsAreInPlace checks it.
    ParamIndex index;
    // Becomes the parameter's ParameterID at version 1, and getParameterIndexForId matches it
    // exactly.
    const char* id;
    const char* name;
    ParameterKind kind;
    float minimum;
    float maximum;
    float defaultValue; // in the parameter's own unit
    // 1 is linear; row() sets it, so switch and choice rows stay linear.
    float skew;
    // 0 for continuous; pitch uses 1 for whole semitones, though the float parameter still reports
    // the host's default step count.
    float interval;
    ChoiceList choices;
    // Left null on switch and choice rows; the float parameter calls it without a check, so every
    // float row must give one.
    juce::String (*valueToText) (float);
    float (*textToValue) (const juce::String&); // null: the leading number, 0 when there is none
    // readEngineSettings writes the effective value through this pointer, so two rows sharing one
    // would overwrite each other.
    float EngineSettings::*setting;
};

namespace ParameterTableRows
{
// Value-initialising first leaves minimum, maximum, default and interval at 0, both text pointers
// null and the choice list empty.
constexpr ParameterInfo row (ParamIndex index, const char* id, const char* name, ParameterKind kind,
                             float EngineSettings::*setting)
{
    ParameterInfo info {};
    info.index = index;
    info.id = id;
    info.name = name;
    info.kind = kind;
    info.skew = 1.0f;
    info.setting = setting;
    return info;
}

// The last two parameters default to null and 0, so most rows fall back to the number parser and a
// continuous range.
constexpr ParameterInfo floatRow (ParamIndex index, const char* id, const char* name, float minimum, float maximum,
                                  float defaultValue, float skew, juce::String (*valueToText) (float),
                                  float EngineSettings::*setting, float (*textToValue) (const juce::String&) = nullptr,
                                  float interval = 0.0f)
{
    auto info = row (index, id, name, ParameterKind::floatParameter, setting);
    info.minimum = minimum;
    info.maximum = maximum;
    info.defaultValue = defaultValue;
    info.skew = skew;
    info.interval = interval;
    info.valueToText = valueToText;
    info.textToValue = textToValue;
    return info;
}

// Minimum and default stay 0 from row(), so every switch starts off.
constexpr ParameterInfo switchRow (ParamIndex index, const char* id, const char* name, float EngineSettings::*setting)
{
    auto info = row (index, id, name, ParameterKind::switchParameter, setting);
    info.maximum = 1.0f;
    info.interval = 1.0f;
    return info;
}

// numChoices is deduced from the array, so maximum follows the list: finishChoices has 4 entries,
// giving a maximum of 3.
template <size_t numChoices>
constexpr ParameterInfo choiceRow (ParamIndex index, const char* id, const char* name,
                                   const char* const (&choices)[numChoices], int defaultIndex,
                                   float EngineSettings::*setting)
{
    auto info = row (index, id, name, ParameterKind::choiceParameter, setting);
    info.maximum = (float) (numChoices - 1);
    info.defaultValue = (float) defaultIndex;
    info.interval = 1.0f;
    info.choices = { choices, (int) numChoices };
    return info;
}

// The list must hold exactly numParameters rows: one more will not compile, and one fewer
// value-initialises the last row, whose index is then time (0) and fails rowsAreInPlace.
constexpr std::array<ParameterInfo, numParameters> makeParameterTable()
{
    using P = ParamIndex;
    using S = EngineSettings;
    // Row order here is the order of getParameters(), which the processor's per-parameter arrays
    // follow.
    return { {
        floatRow (P::time, "time", "Time", 20.0f, 60000.0f, 900.0f, 0.3f, formatTimeText, &S::time, parseTimeText),
        switchRow (P::sync, "sync", "Tempo Sync", &S::sync),
        choiceRow (P::timeDiv, "timeDiv", "Time Division", timeDivisionChoices, 6, &S::timeDiv),
        floatRow (P::size, "size", "Size", 40.0f, 10000.0f, 500.0f, 0.4f, formatTimeText, &S::size, parseTimeText),
        floatRow (P::density, "density", "Density", 0.5f, 50.0f, 6.0f, 0.5f, formatDensity, &S::density),
        floatRow (P::pitch, "pitch", "Pitch", -24.0f, 24.0f, 0.0f, 1.0f, formatPitch, &S::pitch, nullptr, 1.0f),
        floatRow (P::detune, "detune", "Detune", 0.0f, 100.0f, 12.0f, 1.0f, formatDetune, &S::detune),
        choiceRow (P::interval, "interval", "Intervals", intervalChoices, 2, &S::interval),
        floatRow (P::chance, "chance", "Chance", 0.0f, 1.0f, 0.35f, 1.0f, formatPercent, &S::chance),
        floatRow (P::reverse, "reverse", "Reverse", 0.0f, 1.0f, 1.0f, 1.0f, formatPercent, &S::reverse),
        floatRow (P::jitter, "jitter", "Scatter", 0.0f, 1.0f, 0.35f, 1.0f, formatPercent, &S::jitter),
        floatRow (P::spread, "spread", "Spread", 0.0f, 1.0f, 0.8f, 1.0f, formatPercent, &S::spread),
        floatRow (P::window, "window", "Shape", 0.0f, 1.0f, 0.4f, 1.0f, formatWindowShape, &S::window),
        floatRow (P::feedback, "feedback", "Feedback", 0.0f, 1.0f, 0.45f, 1.0f, formatPercent, &S::feedback),
        floatRow (P::chaos, "chaos", "Chaos", 0.0f, 1.0f, 0.2f, 1.0f, formatPercent, &S::chaos),
        floatRow (P::sweep, "sweep", "Sweep", -24.0f, 24.0f, 0.0f, 1.0f, formatSweep, &S::sweep),
        switchRow (P::freeze, "freeze", "Freeze", &S::freeze),
        floatRow (P::wobble, "wobble", "Wobble", 0.0f, 1.0f, 0.3f, 1.0f, formatPercent, &S::wobble),
        floatRow (P::dirt, "dirt", "Dirt", 0.0f, 1.0f, 0.25f, 1.0f, formatPercent, &S::dirt),
        floatRow (P::crush, "crush", "Crush", 0.0f, 1.0f, 0.0f, 1.0f, formatPercent, &S::crush),
        floatRow (P::analog, "analog", "Analog", 0.0f, 1.0f, 0.35f, 1.0f, formatPercent, &S::analog),
        floatRow (P::tone, "tone", "Tone", 400.0f, 18000.0f, 5500.0f, 0.4f, formatTone, &S::tone),
        floatRow (P::lowcut, "lowcut", "Low Cut", 20.0f, 1500.0f, 80.0f, 0.4f, formatLowCut, &S::lowcut),
        floatRow (P::dust, "dust", "Dust", 0.0f, 1.0f, 0.15f, 1.0f, formatPercent, &S::dust),
        choiceRow (P::finish, "finish", "Finish", finishChoices, 1, &S::finish),
        floatRow (P::finishAmt, "finishAmt", "Finish Amt", 0.0f, 1.0f, 0.3f, 1.0f, formatPercent, &S::finishAmt),
        floatRow (P::rvSize, "rvSize", "Room", 0.0f, 1.0f, 0.6f, 1.0f, formatPercent, &S::rvSize),
        floatRow (P::decay, "decay", "Decay", 0.3f, 60.0f, 8.0f, 0.4f, formatDecay, &S::decay),
        floatRow (P::predelay, "predelay", "Pre-Delay", 0.0f, 500.0f, 40.0f, 0.5f, formatTimeText, &S::predelay,
                  parseTimeText),
        floatRow (P::damp, "damp", "Damping", 1000.0f, 18000.0f, 6000.0f, 0.4f, formatDamping, &S::damp),
        floatRow (P::diffusion, "diffusion", "Diffusion", 0.0f, 1.0f, 0.7f, 1.0f, formatPercent, &S::diffusion),
        floatRow (P::rvMod, "rvMod", "Shimmer", 0.0f, 1.0f, 0.4f, 1.0f, formatPercent, &S::rvMod),
        choiceRow (P::routing, "routing", "Routing", routingChoices, 0, &S::routing),
        floatRow (P::grainLevel, "grainLevel", "Grains", 0.0f, 1.0f, 0.8f, 1.0f, formatPercent, &S::grainLevel),
        floatRow (P::verbLevel, "verbLevel", "Verb", 0.0f, 1.0f, 0.7f, 1.0f, formatPercent, &S::verbLevel),
        floatRow (P::duck, "duck", "Duck", 0.0f, 1.0f, 0.0f, 1.0f, formatPercent, &S::duck),
        floatRow (P::drift, "drift", "Drift", 0.0f, 1.0f, 0.3f, 1.0f, formatPercent, &S::drift),
        floatRow (P::driftRate, "driftRate", "Drift Rate", 0.02f, 2.0f, 0.15f, 0.4f, formatDriftRate, &S::driftRate),
        floatRow (P::width, "width", "Width", 0.0f, 2.0f, 1.0f, 1.0f, formatWidth, &S::width),
        floatRow (P::mix, "mix", "Mix", 0.0f, 1.0f, 0.5f, 1.0f, formatPercent, &S::mix),
        floatRow (P::output, "output", "Output", -24.0f, 12.0f, 0.0f, 1.0f, formatOutputGain, &S::output),
        floatRow (P::smoothVerb, "smoothVerb", "Dry Verb", 0.0f, 1.0f, 0.0f, 1.0f, formatPercent, &S::smoothVerb),
    } };
}

// Each row sits at its own index, and each feeds an engine setting of its own.
constexpr bool rowsAreInPlace (const std::array<ParameterInfo, numParameters>& table)
{
    // Runs at compile time; the pairwise test below costs 42 × 41 / 2 = 861 comparisons.
    for (int i = 0; i < numParameters; ++i)
    {
        // Catches a row placed at the wrong position, such as two rows swapped.
        if (toIndex (table[(size_t) i].index) != i)
            return false;
        // Compares each row's member pointer only with the rows before it, so each pair is tested
        // once.
        for (int j = 0; j < i; ++j)
            if (table[(size_t) j].setting == table[(size_t) i].setting)
                return false;
    }
    return true;
}
} // namespace ParameterTableRows

// The 42 parameters in creation order: everything the layout, the value texts, the presets'
// checks and the engine settings need to know about each, written once.
inline constexpr auto parameterTable = ParameterTableRows::makeParameterTable();
// A misplaced row or a reused setting stops the build here instead of mis-wiring parameters at run
// time.
static_assert (ParameterTableRows::rowsAreInPlace (parameterTable));

// No bounds check: ParamIndex::count is not a valid argument.
constexpr const ParameterInfo& parameterInfo (ParamIndex parameter) noexcept
{
    return parameterTable[(size_t) toIndex (parameter)];
}

// The same string the layout gives the parameter as its id, so it can look the parameter up by id.
constexpr const char* parameterId (ParamIndex parameter) noexcept { return parameterInfo (parameter).id; }

/*
 * Checks the value-to-text formatters and the time-text parser against fixed tables, so that
 * rounding and the points where units switch are pinned down. Each table row pairs a formatter
 * with an input value and the exact text it must produce. One loop runs every row and names the
 * value on failure. Separate tests pin the decay text at the top of its range, and check
 * parseTimeText's units, letter case, trailing spaces and the inputs that must read as 0.
 */
#include "processor/ValueTexts.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// A row holds any callable from float to juce::String, so every formatter with that signature fits
// without an adapter.
struct ValueTextCase
{
    std::function<juce::String (float)> format;
    float value;
    const char* text;
};

// Built from explicit UTF-8 bytes so the comparison does not depend on the source file's encoding;
// the decay test below also checks that it is one character long.
const juce::String infinity { juce::CharPointer_UTF8 ("\xe2\x88\x9e") };
} // namespace

TEST (ValueTexts, Table)
{
    // Boundaries are read off the rows: formatTimeText gives "999 ms" at 999.4, "1000 ms" at 999.5
    // and switches to seconds only at 1000, and formatWindowShape reads "hann" from 0.45 through
    // 0.55 inclusive.
    const ValueTextCase cases[] = {
        { formatPercent, 0.0f, "0%" },
        { formatPercent, 0.35f, "35%" },
        { formatPercent, 0.005f, "1%" },
        { formatPercent, 0.125f, "13%" },
        { formatPercent, 1.0f, "100%" },
        { formatWindowShape, 0.0f, "soft 100%" },
        { formatWindowShape, 0.4f, "soft 60%" },
        { formatWindowShape, 0.449f, "soft 55%" },
        { formatWindowShape, 0.45f, "hann" },
        { formatWindowShape, 0.55f, "hann" },
        { formatWindowShape, 0.551f, "tight 55%" },
        { formatWindowShape, 1.0f, "tight 100%" },
        { formatTimeText, 0.0f, "0 ms" },
        { formatTimeText, 900.0f, "900 ms" },
        { formatTimeText, 999.4f, "999 ms" },
        { formatTimeText, 999.5f, "1000 ms" },
        { formatTimeText, 1000.0f, "1.00 s" },
        { formatTimeText, 1234.5f, "1.23 s" },
        { formatTimeText, 60000.0f, "60.00 s" },
        { formatDecay, 0.3f, "0.3 s" },
        { formatDecay, 8.0f, "8.0 s" },
        { formatDecay, 59.49f, "59.5 s" },
        { formatTone, 400.0f, "400 Hz" },
        { formatTone, 999.9f, "999 Hz" },
        { formatTone, 1000.0f, "1.0 k" },
        { formatTone, 5500.0f, "5.5 k" },
        { formatTone, 18000.0f, "18.0 k" },
        { formatLowCut, 79.9f, "79 Hz" },
        { formatLowCut, 1500.0f, "1500 Hz" },
        { formatDetune, 12.9f, "12 ct" },
        // A whole number a hair short, as the framework's round trip leaves 80, still reads whole.
        { formatLowCut, 79.9999924f, "80 Hz" },
        { formatLowCut, 79.998f, "79 Hz" },
        { formatTone, 399.99997f, "400 Hz" },
        { formatTone, 999.99f, "999 Hz" },
        { formatDetune, 11.999999f, "12 ct" },
        { formatDetune, 0.0f, "0 ct" },
        { formatPitch, -12.0f, "-12 st" },
        { formatPitch, -0.5f, "-1 st" },
        { formatPitch, -0.4f, "0 st" },
        { formatSweep, -1.87292f, "-1.9 st" },
        { formatSweep, 0.0f, "0.0 st" },
        { formatDamping, 6000.0f, "6.0 k" },
        { formatDriftRate, 0.15f, "0.15 Hz" },
        { formatDriftRate, 2.0f, "2.00 Hz" },
        { formatWidth, 1.0f, "100%" },
        { formatWidth, 2.0f, "200%" },
        { formatOutputGain, 0.0f, "0.0 dB" },
        { formatOutputGain, -0.04f, "-0.0 dB" },
        { formatOutputGain, -24.0f, "-24.0 dB" },
        { formatDensity, 6.0f, "6.0 /s" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.format (c.value), juce::String (c.text)) << c.value << " should read " << c.text;
}

TEST (ValueTexts, DecayShowsInfinityFromFreezeOn)
{
    // In the table 59.49 still reads "59.5 s", yet 59.5 itself already gives this single
    // character.
    EXPECT_EQ (formatDecay (59.5f), infinity);
    EXPECT_EQ (formatDecay (60.0f), infinity);
    EXPECT_EQ (infinity.length(), 1);
}

TEST (ValueTexts, ParseTimeText)
{
    struct Case
    {
        const char* text;
        float milliseconds;
    };
    // Bare numbers and "ms" in any case read as milliseconds, and "s" or "secs" multiply by 1000,
    // while "2 sec" reads 2. Empty, non-numeric, NaN, infinite and overflowing text all read 0.
    const Case cases[] = {
        { "250", 250.0f },     { "250 ms", 250.0f },     { "250MS", 250.0f },   { "1.5 s", 1500.0f },
        { "1.5S", 1500.0f },   { "0.9s   ", 900.0f },    { "2 secs", 2000.0f }, { "2 sec", 2.0f },
        { "", 0.0f },          { "fast", 0.0f },         { "nan", 0.0f },       { "inf s", 0.0f },
        { "-1e999 ms", 0.0f }, { "1e4294967298", 0.0f },
    };

    for (auto c : cases)
        EXPECT_FLOAT_EQ (parseTimeText (c.text), c.milliseconds) << "'" << c.text << "'";
}

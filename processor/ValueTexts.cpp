/*
 * Turns parameter values into the short texts shown for them, and reads typed or stored text back
 * into numbers. The format functions share three helpers: rounding halves away from zero,
 * truncating after a small nudge, and a fixed count of decimals. The number readers rest on
 * readLeadingNumber, which takes the number at the start of a text and tells a too-large one from
 * a too-small one. parseNumberText then turns any value a float cannot hold into 0, while
 * readStoredNumber clamps to the float range and makes only NaN 0.
 */
#include "ValueTexts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace
{
// Halves go away from zero (roundf), unlike juce::roundToInt.
juce::String roundedText (float value) { return juce::String ((int) std::round (value)); }

// The framework's round trip through the normalised value leaves a whole number a hair below
// itself (80 Hz comes back as 79.9999924); moved 0.001 away from zero first, it reads whole
// again while 79.9 still reads 79.
juce::String truncatedText (float value) { return juce::String ((int) (value + (value < 0.0f ? -0.001f : 0.001f))); }

juce::String decimalText (float value, int decimals) { return juce::String (value, decimals); }
} // namespace

juce::String formatPercent (float fraction) { return roundedText (fraction * 100.0f) + "%"; }

juce::String formatDensity (float grainsPerSecond) { return decimalText (grainsPerSecond, 1) + " /s"; }

juce::String formatPitch (float semitones) { return roundedText (semitones) + " st"; }

juce::String formatDetune (float cents) { return truncatedText (cents) + " ct"; }

juce::String formatWindowShape (float fraction)
{
    if (fraction < 0.45f)
        return "soft " + formatPercent (1.0f - fraction);
    if (fraction > 0.55f)
        return "tight " + formatPercent (fraction);
    return "hann";
}

juce::String formatSweep (float semitones) { return decimalText (semitones, 1) + " st"; }

// 1500 reads "1.5 k", 440 reads "440 Hz".
juce::String formatTone (float hz)
{
    if (hz >= 1000.0f)
        return decimalText (hz / 1000.0f, 1) + " k";
    return truncatedText (hz) + " Hz";
}

juce::String formatLowCut (float hz) { return truncatedText (hz) + " Hz"; }

juce::String formatDecay (float seconds)
{
    if (seconds >= 59.5f)
        return juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x9e"));
    return decimalText (seconds, 1) + " s";
}

juce::String formatDamping (float hz) { return decimalText (hz / 1000.0f, 1) + " k"; }

juce::String formatDriftRate (float hz) { return decimalText (hz, 2) + " Hz"; }

juce::String formatWidth (float factor) { return roundedText (factor * 100.0f) + "%"; }

juce::String formatOutputGain (float decibels) { return decimalText (decibels, 1) + " dB"; }

juce::String formatTimeText (float milliseconds)
{
    // The threshold is tested before rounding: 999.5 ms reads "1000 ms", not "1.00 s".
    if (milliseconds >= 1000.0f)
        return decimalText (milliseconds / 1000.0f, 2) + " s";
    return roundedText (milliseconds) + " ms";
}

// Text ending in "s" but not "ms" is in seconds; anything else is already milliseconds: "1.5 s"
// gives 1500, while "250 ms" and "250" both give 250.
float parseTimeText (const juce::String& text)
{
    auto value = parseNumberText (text);
    const auto trimmed = text.trim();
    // In double, where the product is exact, so that no number typed in seconds overflows.
    if (trimmed.endsWithIgnoreCase ("s") && ! trimmed.endsWithIgnoreCase ("ms"))
        value = (float) std::clamp ((double) value * 1000.0, (double) -std::numeric_limits<float>::max(),
                                    (double) std::numeric_limits<float>::max());
    return value;
}

float parseNumberText (const juce::String& text)
{
    const auto value = readLeadingNumber (text);
    // Written so that NaN fails too: NaN, infinities and "1e40" all give 0.
    if (! (std::abs (value) <= (double) std::numeric_limits<float>::max()))
        return 0.0f;
    return (float) value;
}

double readLeadingNumber (const juce::String& text)
{
    const auto* p = text.toRawUTF8();
    // Leading space, tab, newline, vertical tab, form feed and carriage return are skipped.
    while (*p == ' ' || (*p >= 9 && *p <= 13))
        ++p;

    const auto negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;

    // Matches each letter of a lowercase word in either case, so "INF", "Inf" and "infinity" all
    // count as infinity.
    auto startsWithWord = [p] (const char* word)
    {
        for (int i = 0; word[i] != 0; ++i)
            if (p[i] != word[i] && p[i] != word[i] - 'a' + 'A')
                return false;
        return true;
    };

    if (startsWithWord ("nan"))
        return std::numeric_limits<double>::quiet_NaN();
    if (startsWithWord ("inf"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();

    // Where the first significant digit stands relative to the decimal point, so that a number
    // out of double range can be told as too large or too small.
    const auto* numberStart = p;
    // Counts integer digits from the first nonzero one, or zeros after the point before it, as a
    // negative number: "123.4" gives 3 and "0.001" gives -2.
    long long firstDigitPlace = 0;
    bool pointSeen = false, significant = false;
    for (;; ++p)
    {
        if (*p >= '0' && *p <= '9')
        {
            significant = significant || *p != '0';
            if (! pointSeen && significant)
                ++firstDigitPlace;
            else if (pointSeen && ! significant)
                --firstDigitPlace;
        }
        else if (*p == '.' && ! pointSeen)
        {
            pointSeen = true;
        }
        else
        {
            break;
        }
    }

    long long exponent = 0;
    bool exponentNegative = false;
    const auto* numberEnd = p;
    // An "e" with no digits after it stays outside the number, so "2e" reads as 2.
    if (*p == 'e' || *p == 'E')
    {
        const auto* q = p + 1;
        exponentNegative = *q == '-';
        if (*q == '-' || *q == '+')
            ++q;

        if (*q >= '0' && *q <= '9')
        {
            // Far beyond any double, and far from overflowing.
            for (; *q >= '0' && *q <= '9'; ++q)
                exponent = std::min (exponent * 10 + (*q - '0'), 1000000000LL);
            numberEnd = q;
        }
    }

    double value = 0.0;
    // The sign was already stepped past, since from_chars takes no '+'. Text with no digits, such
    // as "" or ".", fails as an invalid argument.
    const auto result = std::from_chars (numberStart, numberEnd, value, std::chars_format::general);
    if (result.ec == std::errc::invalid_argument)
        return 0.0;

    // from_chars leaves value untouched when out of range, so it is set here. "5e400" has place 1
    // + 400 and becomes infinity; "5e-400" has place 1 - 400 and becomes 0.
    if (result.ec == std::errc::result_out_of_range)
    {
        const auto place = firstDigitPlace + (exponentNegative ? -exponent : exponent);
        value = place > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }

    // A negative zero keeps its sign: "-0" gives -0.0.
    return negative ? -value : value;
}

float readStoredNumber (const juce::String& text)
{
    // Unlike parseNumberText, an infinite or huge value is kept at the float limit: "1e39" and
    // "inf" both give the largest float.
    const auto value = readLeadingNumber (text);
    if (std::isnan (value))
        return 0.0f;

    const auto largest = (double) std::numeric_limits<float>::max();
    return (float) std::clamp (value, -largest, largest);
}

int readStoredInteger (const juce::String& text)
{
    // Reads base-10 digits after optional blanks and sign, stopping at the first other character:
    // "3.7" gives 3 and "abc" gives 0. A value past the long long range comes back at that range's
    // limit and is then clamped to int.
    const auto value = std::strtoll (text.toRawUTF8(), nullptr, 10);
    return (int) std::clamp (value, (long long) std::numeric_limits<int>::min(),
                             (long long) std::numeric_limits<int>::max());
}

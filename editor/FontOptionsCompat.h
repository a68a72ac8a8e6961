#pragma once

#include <juce_graphics/juce_graphics.h>

// JUCE 8 describes fonts with juce::FontOptions; JUCE 7 has no such class. This stand-in keeps
// the editor's code written the JUCE 8 way and converts to the juce::Font that JUCE 7 draws with.
// With JUCE 8 the framework's own class is used and this header adds nothing.
#if JUCE_MAJOR_VERSION < 8

namespace juce
{
class FontOptions
{
public:
    FontOptions() = default;

    // An empty typeface name selects the default sans-serif face.
    FontOptions (const String& typefaceNameToUse, const String& typefaceStyleToUse, float fontHeightToUse)
        : typefaceName (typefaceNameToUse),
          typefaceStyle (typefaceStyleToUse),
          fontHeight (fontHeightToUse)
    {
    }

    explicit FontOptions (float fontHeightToUse) : fontHeight (fontHeightToUse) {}

    FontOptions withName (const String& x) const { return with (&FontOptions::typefaceName, x); }
    FontOptions withStyle (const String& x) const { return with (&FontOptions::typefaceStyle, x); }
    FontOptions withHeight (float x) const { return with (&FontOptions::fontHeight, x); }

    String getName() const { return typefaceName; }
    String getStyle() const { return typefaceStyle; }
    float getHeight() const { return fontHeight; }

    // Lets a FontOptions stand wherever JUCE 7 asks for a Font.
    operator Font() const
    {
        // JUCE 7's Font falls back to the default sans-serif face for an empty name only in this
        // three-argument form, and it takes the style by name exactly as JUCE 8 does.
        return Font (typefaceName, typefaceStyle.isNotEmpty() ? typefaceStyle : Font::getDefaultStyle(), fontHeight);
    }

private:
    template <typename Member, typename Value> FontOptions with (Member member, Value value) const
    {
        auto copy = *this;
        copy.*member = value;
        return copy;
    }

    String typefaceName;
    String typefaceStyle;
    float fontHeight = 14.0f;
};
} // namespace juce

#endif

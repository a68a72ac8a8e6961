#include "UntrustedXml.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace
{
bool isScalarValue (std::uint32_t c) { return c <= 0x10ffff && (c < 0xd800 || c > 0xdfff); }

// Well-formed UTF-8 as Unicode defines it: no overlong forms, no surrogates, nothing above
// U+10FFFF. The framework's own test lets all three through.
bool isWellFormedUtf8 (const unsigned char* s, size_t n)
{
    for (size_t i = 0; i < n;)
    {
        const auto lead = s[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        size_t extra = 0;
        std::uint32_t c = 0, smallest = 0;
        if ((lead & 0xe0) == 0xc0)
        {
            extra = 1;
            c = lead & 0x1fu;
            smallest = 0x80;
        }
        else if ((lead & 0xf0) == 0xe0)
        {
            extra = 2;
            c = lead & 0x0fu;
            smallest = 0x800;
        }
        else if ((lead & 0xf8) == 0xf0)
        {
            extra = 3;
            c = lead & 0x07u;
            smallest = 0x10000;
        }
        else
        {
            return false;
        }

        if (n - i <= extra)
            return false;

        for (size_t k = 1; k <= extra; ++k)
        {
            const auto next = s[i + k];
            if ((next & 0xc0) != 0x80)
                return false;
            c = (c << 6) | (next & 0x3fu);
        }

        if (c < smallest || ! isScalarValue (c))
            return false;

        i += extra + 1;
    }

    return true;
}

void appendUtf8 (std::string& out, std::uint32_t c)
{
    if (c < 0x80)
    {
        out += (char) c;
    }
    else if (c < 0x800)
    {
        out += (char) (0xc0 | (c >> 6));
        out += (char) (0x80 | (c & 0x3f));
    }
    else if (c < 0x10000)
    {
        out += (char) (0xe0 | (c >> 12));
        out += (char) (0x80 | ((c >> 6) & 0x3f));
        out += (char) (0x80 | (c & 0x3f));
    }
    else
    {
        out += (char) (0xf0 | (c >> 18));
        out += (char) (0x80 | ((c >> 12) & 0x3f));
        out += (char) (0x80 | ((c >> 6) & 0x3f));
        out += (char) (0x80 | (c & 0x3f));
    }
}

// The framework would take every 16-bit unit as a character of its own, surrogates included.
std::optional<juce::String> decodeUtf16Text (const unsigned char* units, size_t numBytes, bool bigEndian)
{
    if (numBytes % 2 != 0)
        return {};

    auto unitAt = [&] (size_t i)
    {
        const auto first = (std::uint32_t) units[2 * i], second = (std::uint32_t) units[2 * i + 1];
        return bigEndian ? (first << 8) | second : (second << 8) | first;
    };

    std::string utf8;
    const auto numUnits = numBytes / 2;
    for (size_t i = 0; i < numUnits; ++i)
    {
        auto c = unitAt (i);
        if (c == 0)
            break;

        if (c >= 0xd800 && c <= 0xdbff)
        {
            const auto low = i + 1 < numUnits ? unitAt (i + 1) : 0;
            if (low < 0xdc00 || low > 0xdfff)
                return {};

            c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
            ++i;
        }
        else if (c >= 0xdc00 && c <= 0xdfff)
        {
            return {};
        }

        appendUtf8 (utf8, c);
    }

    return juce::String (juce::CharPointer_UTF8 (utf8.data()), juce::CharPointer_UTF8 (utf8.data() + utf8.size()));
}

bool isXmlSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Names are kept to ASCII, where the parser's idea of a name and XML's agree.
bool isNameStart (char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':'; }

bool isNameCharacter (char c) { return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

int hexDigitValue (char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Walks the text as the framework's parser will, without building anything, and finds where
// the document element starts. Stricter than the parser everywhere, so that on every text it
// accepts the two agree on where each element, attribute and reference begins and ends.
class DocumentCheck
{
public:
    DocumentCheck (const char* text, size_t numBytes) : start (text), p (text), end (text + numBytes) {}

    std::optional<size_t> findDocumentElement()
    {
        skipSpace();
        if (startsWith ("<?xml") && p + 5 < end && (isXmlSpace (p[5]) || p[5] == '?'))
            if (! skipPast ("?>"))
                return {};

        if (! skipSpaceAndComments())
            return {};

        const auto root = (size_t) (p - start);
        std::vector<std::string_view> open;

        for (;;)
        {
            std::string_view tag;
            bool isEmpty = false;
            if ((int) open.size() >= maxUntrustedXmlDepth || ! readStartTag (tag, isEmpty))
                return {};

            if (! isEmpty)
                open.push_back (tag);

            if (! readContentUpToNextChild (open))
                return {};

            if (open.empty())
                return root;
        }
    }

private:
    bool startsWith (const char* s) const
    {
        const auto length = std::strlen (s);
        return (size_t) (end - p) >= length && std::memcmp (p, s, length) == 0;
    }

    bool startsWithIgnoringCase (const char* s) const
    {
        for (size_t i = 0; s[i] != 0; ++i)
        {
            if (p + i >= end)
                return false;

            const auto c = p[i];
            if ((c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c) != s[i])
                return false;
        }
        return true;
    }

    bool skipSpace()
    {
        const auto* before = p;
        while (p < end && isXmlSpace (*p))
            ++p;
        return p != before;
    }

    bool skipPast (const char* terminator)
    {
        const std::string_view rest (p, (size_t) (end - p));
        const auto found = rest.find (terminator);
        if (found == std::string_view::npos)
            return false;

        p += found + std::strlen (terminator);
        return true;
    }

    bool skipSpaceAndComments()
    {
        for (;;)
        {
            skipSpace();
            if (! startsWith ("<!--"))
                return true;

            p += 4;
            if (! skipPast ("-->"))
                return false;
        }
    }

    bool readName (std::string_view& name)
    {
        if (p == end || ! isNameStart (*p))
            return false;

        const auto* nameStart = p;
        while (p < end && isNameCharacter (*p))
            ++p;

        name = std::string_view (nameStart, (size_t) (p - nameStart));
        return true;
    }

    bool readDigits (int (*digitValue) (char), std::uint32_t base, int maxDigits, std::uint64_t& value)
    {
        int numDigits = 0;
        value = 0;
        while (p < end && digitValue (*p) >= 0)
        {
            if (++numDigits > maxDigits)
                return false;
            value = value * base + (std::uint64_t) digitValue (*p++);
        }
        return numDigits > 0;
    }

    // The parser reads at most 8 hexadecimal or 12 decimal digits and takes any number as a
    // character, zero included; a text must not end before the semicolon.
    bool readReference()
    {
        ++p;
        std::uint64_t value = 0;

        if (startsWith ("#x") || startsWith ("#X"))
        {
            p += 2;
            if (! readDigits (hexDigitValue, 16, 8, value))
                return false;
        }
        else if (startsWith ("#"))
        {
            ++p;
            if (! readDigits ([] (char c) { return c >= '0' && c <= '9' ? c - '0' : -1; }, 10, 12, value))
                return false;
        }
        else
        {
            for (auto entity : { "amp;", "lt;", "gt;", "quot;", "apos;" })
            {
                if (startsWithIgnoringCase (entity))
                {
                    p += std::strlen (entity);
                    return true;
                }
            }
            return false;
        }

        if (p == end || *p != ';' || value == 0 || value > 0x10ffff || ! isScalarValue ((std::uint32_t) value))
            return false;

        ++p;
        return true;
    }

    bool readAttributeValue()
    {
        if (p == end || (*p != '"' && *p != '\''))
            return false;

        const auto quote = *p++;
        while (p < end && *p != quote)
        {
            if (*p == '<')
                return false;

            if (*p == '&')
            {
                if (! readReference())
                    return false;
            }
            else
            {
                ++p;
            }
        }

        if (p == end)
            return false;

        ++p;
        return true;
    }

    bool readStartTag (std::string_view& tag, bool& isEmpty)
    {
        if (p == end || *p != '<')
            return false;

        ++p;
        if (! readName (tag))
            return false;

        attributes.clear();
        for (;;)
        {
            const auto spaced = skipSpace();
            if (startsWith ("/>"))
            {
                p += 2;
                isEmpty = true;
                return true;
            }

            if (startsWith (">"))
            {
                ++p;
                isEmpty = false;
                return true;
            }

            std::string_view name;
            if (! spaced || ! readName (name))
                return false;

            skipSpace();
            if (! startsWith ("="))
                return false;

            ++p;
            skipSpace();
            if (! readAttributeValue())
                return false;

            for (const auto& other : attributes)
                if (other == name)
                    return false;

            attributes.push_back (name);
            if ((int) attributes.size() > maxUntrustedXmlAttributes)
                return false;
        }
    }

    // Text, references, comments, CDATA and end tags, until the next child's start tag or the
    // end of the document element.
    bool readContentUpToNextChild (std::vector<std::string_view>& open)
    {
        while (! open.empty())
        {
            if (p == end)
                return false;

            if (*p == '&')
            {
                if (! readReference())
                    return false;
            }
            else if (*p != '<')
            {
                ++p;
            }
            else if (startsWith ("<!--"))
            {
                p += 4;
                if (! skipPast ("-->"))
                    return false;
            }
            else if (startsWith ("<![CDATA["))
            {
                p += 9;
                if (! skipPast ("]]>"))
                    return false;
            }
            else if (startsWith ("</"))
            {
                p += 2;
                std::string_view name;
                if (! readName (name) || name != open.back())
                    return false;

                skipSpace();
                if (! startsWith (">"))
                    return false;

                ++p;
                open.pop_back();
            }
            else
            {
                return true;
            }
        }

        return true;
    }

    const char* const start;
    const char* p;
    const char* const end;
    std::vector<std::string_view> attributes;
};
} // namespace

std::optional<juce::String> decodeUtf8Text (const char* bytes, size_t numBytes)
{
    if (numBytes == 0)
        return juce::String();

    // The text ends at the first zero byte, the writer's terminator included.
    if (const auto* zero = static_cast<const char*> (std::memchr (bytes, 0, numBytes)))
        numBytes = (size_t) (zero - bytes);

    if (numBytes > (size_t) std::numeric_limits<int>::max()
        || ! isWellFormedUtf8 (reinterpret_cast<const unsigned char*> (bytes), numBytes))
        return {};

    return juce::String (juce::CharPointer_UTF8 (bytes), juce::CharPointer_UTF8 (bytes + numBytes));
}

std::optional<juce::String> decodeDocumentText (const char* bytes, size_t numBytes)
{
    if (numBytes >= 2)
    {
        const auto* units = reinterpret_cast<const unsigned char*> (bytes);
        if (juce::CharPointer_UTF16::isByteOrderMarkBigEndian (bytes))
            return decodeUtf16Text (units + 2, numBytes - 2, true);
        if (juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (bytes))
            return decodeUtf16Text (units + 2, numBytes - 2, false);
    }

    if (numBytes >= 3 && juce::CharPointer_UTF8::isByteOrderMark (bytes))
        return decodeUtf8Text (bytes + 3, numBytes - 3);

    return decodeUtf8Text (bytes, numBytes);
}

std::unique_ptr<juce::XmlElement> parseUntrustedXml (const juce::String& text)
{
    const auto* utf8 = text.toRawUTF8();
    const auto root = DocumentCheck (utf8, text.getNumBytesAsUTF8()).findDocumentElement();
    if (! root)
        return {};

    // Handed over from the document element on: what comes before it has been checked, and
    // the parser's debug build would question a declared encoding that we have already decoded.
    return juce::parseXML (juce::String (juce::CharPointer_UTF8 (utf8 + *root)));
}

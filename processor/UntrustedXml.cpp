#include "UntrustedXml.h"

#include <expat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_set>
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
std::optional<std::string> decodeUtf16Text (const unsigned char* units, size_t numBytes, bool bigEndian)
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

    return utf8;
}

// The framework writes every character that is not plain ASCII as a character reference, control
// characters and U+FFFE and U+FFFF among them, which XML does not allow and expat refuses. So that
// every document we write reads again (a preset name may hold such a character), a reference to
// one reads as U+FFFD. Only references can be affected: '&' starts nothing else in a document,
// and where it stands inside a comment the text is dropped anyway.
bool isCharacterXmlRefuses (std::uint32_t c)
{
    return (c >= 0x1 && c < 0x20 && c != 0x9 && c != 0xa && c != 0xd) || c == 0xfffe || c == 0xffff;
}

int digitValue (char c, bool hexadecimal)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (hexadecimal && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (hexadecimal && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string_view withRefusedReferencesReplaced (std::string_view text, std::string& replaced)
{
    size_t copiedUpTo = 0;
    for (auto at = text.find ("&#"); at != std::string_view::npos; at = text.find ("&#", at + 2))
    {
        auto end = at + 2;
        const auto hexadecimal = end < text.size() && text[end] == 'x';
        if (hexadecimal)
            ++end;

        // Eight digits name every character; more are left for expat to refuse.
        std::uint32_t value = 0;
        const auto firstDigit = end;
        for (; end < text.size() && end - firstDigit < 8 && digitValue (text[end], hexadecimal) >= 0; ++end)
            value = value * (hexadecimal ? 16u : 10u) + (std::uint32_t) digitValue (text[end], hexadecimal);

        if (end == firstDigit || end == text.size() || text[end] != ';' || ! isCharacterXmlRefuses (value))
            continue;

        replaced.append (text.data() + copiedUpTo, at - copiedUpTo);
        replaced += "&#xFFFD;";
        copiedUpTo = end + 1;
    }

    if (copiedUpTo == 0)
        return text;

    replaced.append (text.data() + copiedUpTo, text.size() - copiedUpTo);
    return replaced;
}

// Builds the element tree as expat reads the text: tags and attributes, no text nodes. A
// handler stops the parser at the first thing out of bounds; a document counts as read only
// once its element is closed, and nothing after that is read.
class TreeBuilder
{
public:
    TreeBuilder (XML_Parser p, const std::vector<std::string_view>& own) : parser (p), ownNames (own)
    {
        XML_SetUserData (parser, this);
        XML_SetElementHandler (parser, startElement, endElement);
        // A DTD could declare entities and pull in other files; our documents never have one.
        XML_SetStartDoctypeDeclHandler (parser, [] (void* self, const XML_Char*, const XML_Char*, const XML_Char*, int)
                                        { static_cast<TreeBuilder*> (self)->stop(); });
        XML_SetProcessingInstructionHandler (parser, [] (void* self, const XML_Char*, const XML_Char*)
                                             { static_cast<TreeBuilder*> (self)->stop(); });
    }

    std::unique_ptr<juce::XmlElement> takeDocumentElement() { return std::move (documentElement); }

private:
    struct OpenElement
    {
        std::unique_ptr<juce::XmlElement> element;
        std::vector<std::unique_ptr<juce::XmlElement>> children;
    };

    // No exception may cross the parser's C frames: running out of memory refuses the document.
    template <typename Step> static void guarded (void* self, Step&& step)
    {
        auto& builder = *static_cast<TreeBuilder*> (self);
        try
        {
            if (! step (builder))
                builder.stop();
        }
        catch (...)
        {
            builder.stop();
        }
    }

    static void XMLCALL startElement (void* self, const XML_Char* name, const XML_Char** attributes)
    {
        guarded (self, [&] (TreeBuilder& builder) { return builder.open (name, attributes); });
    }

    static void XMLCALL endElement (void* self, const XML_Char*)
    {
        guarded (self, [] (TreeBuilder& builder) { return builder.close(); });
    }

    void stop()
    {
        stopped = true;
        XML_StopParser (parser, XML_FALSE);
    }

    bool isOwnName (std::string_view name) const
    {
        return std::find (ownNames.begin(), ownNames.end(), name) != ownNames.end();
    }

    // Every name must also be one the framework takes for a name, and new foreign names count.
    bool acceptName (const char* name)
    {
        if (! juce::XmlElement::isValidXmlName (juce::CharPointer_UTF8 (name)))
            return false;

        if (isOwnName (name))
            return true;

        foreignNames.insert (name);
        return (int) foreignNames.size() <= maxUntrustedXmlNames;
    }

    bool open (const char* tag, const char** attributes)
    {
        if (stopped || (int) openElements.size() >= maxUntrustedXmlDepth || ++numElements > maxUntrustedXmlElements
            || ! acceptName (tag))
            return false;

        int numForeign = 0;
        for (auto** attribute = attributes; *attribute != nullptr; attribute += 2)
        {
            if (! acceptName (attribute[0]))
                return false;
            if (! isOwnName (attribute[0]) && ++numForeign > maxUntrustedXmlAttributes)
                return false;
        }

        auto element = std::make_unique<juce::XmlElement> (juce::String (juce::CharPointer_UTF8 (tag)));
        for (auto** attribute = attributes; *attribute != nullptr; attribute += 2)
            element->setAttribute (juce::Identifier (attribute[0]),
                                   juce::String (juce::CharPointer_UTF8 (attribute[1])));

        openElements.push_back ({ std::move (element), {} });
        return true;
    }

    bool close()
    {
        if (stopped || openElements.empty())
            return false;

        auto closing = std::move (openElements.back());
        openElements.pop_back();

        // Appending walks the list of children, prepending does not.
        for (auto child = closing.children.rbegin(); child != closing.children.rend(); ++child)
            closing.element->prependChildElement (child->release());

        if (! openElements.empty())
        {
            openElements.back().children.push_back (std::move (closing.element));
            return true;
        }

        documentElement = std::move (closing.element);
        XML_StopParser (parser, XML_FALSE);
        return true;
    }

    XML_Parser parser;
    const std::vector<std::string_view>& ownNames;
    std::vector<OpenElement> openElements;
    std::unordered_set<std::string> foreignNames;
    int numElements = 0;
    std::unique_ptr<juce::XmlElement> documentElement;
    bool stopped = false;
};
} // namespace

std::optional<std::string_view> decodeUtf8Text (const char* bytes, size_t numBytes)
{
    if (numBytes == 0)
        return std::string_view();

    // The text ends at the first zero byte, the writer's terminator included.
    if (const auto* zero = static_cast<const char*> (std::memchr (bytes, 0, numBytes)))
        numBytes = (size_t) (zero - bytes);

    if (numBytes > (size_t) std::numeric_limits<int>::max()
        || ! isWellFormedUtf8 (reinterpret_cast<const unsigned char*> (bytes), numBytes))
        return {};

    return std::string_view (bytes, numBytes);
}

std::optional<std::string> decodeDocumentText (const char* bytes, size_t numBytes)
{
    if (numBytes >= 2)
    {
        const auto* units = reinterpret_cast<const unsigned char*> (bytes);
        if (juce::CharPointer_UTF16::isByteOrderMarkBigEndian (bytes))
            return decodeUtf16Text (units + 2, numBytes - 2, true);
        if (juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (bytes))
            return decodeUtf16Text (units + 2, numBytes - 2, false);
    }

    const auto hasMark = numBytes >= 3 && juce::CharPointer_UTF8::isByteOrderMark (bytes);
    if (const auto text = hasMark ? decodeUtf8Text (bytes + 3, numBytes - 3) : decodeUtf8Text (bytes, numBytes))
        return std::string (*text);

    return {};
}

std::unique_ptr<juce::XmlElement> parseUntrustedXml (std::string_view text,
                                                     const std::vector<std::string_view>& ownNames)
{
    // The framework reads a document that starts with white space; expat would refuse its
    // declaration after it.
    text.remove_prefix (std::min (text.find_first_not_of (" \t\r\n"), text.size()));

    std::string replaced;
    text = withRefusedReferencesReplaced (text, replaced);
    if (text.empty() || text.size() > (size_t) std::numeric_limits<int>::max())
        return {};

    // The text is UTF-8 by now, whatever its declaration says.
    const std::unique_ptr<XML_ParserStruct, decltype (&XML_ParserFree)> parser (XML_ParserCreate ("UTF-8"),
                                                                                XML_ParserFree);
    if (parser == nullptr)
        return {};

    TreeBuilder builder (parser.get(), ownNames);
    // One call for the whole text: expat reads a token that a call leaves unfinished again from
    // its start on the next call, so a long token cut into many calls would take quadratic time.
    XML_Parse (parser.get(), text.data(), (int) text.size(), XML_TRUE);
    return builder.takeDocumentElement();
}

#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>
#include <optional>

// State blocks and preset files come from hosts, projects and other people, while the
// framework's XML parser trusts its input: a DTD's entities expand without end, a text that
// ends inside a character reference is read past its end, every level of nesting is a level
// of recursion. So every document read from outside is checked here first, against the small
// part of XML that our own writers use, and only a document that passes reaches the parser.

// Our documents are three levels deep and carry four attributes on an element at most.
constexpr int maxUntrustedXmlDepth = 32;
constexpr int maxUntrustedXmlAttributes = 32;

// Bytes as UTF-8, up to the first zero byte; nothing unless they are well-formed UTF-8.
std::optional<juce::String> decodeUtf8Text (const char* bytes, size_t numBytes);

// A document file's bytes: UTF-16 when a byte-order mark says so, otherwise UTF-8 (after its
// mark, if there is one). The text ends at the first zero character, as the framework reads
// it. Nothing when the bytes do not decode.
std::optional<juce::String> decodeDocumentText (const char* bytes, size_t numBytes);

// The document element, or nothing unless the text is a well-formed document within these
// bounds: an optional XML declaration, comments, and one element tree whose references are
// character references or the five predefined entities. No DTD, no processing instructions,
// no attribute given twice on one element. Whatever follows the document element is ignored,
// as the framework ignores it.
std::unique_ptr<juce::XmlElement> parseUntrustedXml (const juce::String& text);

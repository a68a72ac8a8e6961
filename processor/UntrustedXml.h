#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// State blocks and preset files come from hosts, projects and other people. They are read with
// expat, a parser made for hostile input: linear time, no DTD or entity expansion, attributes
// unique on each element. The element tree is built here, within bounds on what a document may
// carry, so that no document costs more than a small multiple of its size to read, hold or save.

// Our documents are three levels deep and carry four attributes on an element at most. The
// bounds on attributes and names count only those our writer does not put in itself.
constexpr int maxUntrustedXmlDepth = 32;
constexpr int maxUntrustedXmlAttributes = 32;
// The framework keeps every tag and attribute name once for the whole program, in a table that
// stays sorted as each new name is put in: many different names would take time that grows with
// the square of their number.
constexpr int maxUntrustedXmlNames = 1024;
// Each element costs far more to hold than the few bytes of "<a/>": bounded, so that what a
// document holds stays a small multiple of its size. Our documents have 43 elements.
constexpr int maxUntrustedXmlElements = 4096;

// Bytes as UTF-8, up to the first zero byte; nothing unless they are well-formed UTF-8.
std::optional<std::string_view> decodeUtf8Text (const char* bytes, size_t numBytes);

// A document file's bytes as UTF-8: UTF-16 when a byte-order mark says so, otherwise UTF-8 (after
// its mark, if there is one). The text ends at the first zero character, as the framework reads
// it. Nothing when the bytes do not decode.
std::optional<std::string> decodeDocumentText (const char* bytes, size_t numBytes);

// The document element of a UTF-8 text, without text nodes, or nothing unless the text is a
// well-formed document within the bounds: an optional XML declaration, comments, and one element
// tree whose references are character references or the five predefined entities. No DTD, no
// processing instructions. Whatever follows the document element is ignored, as the framework
// ignores it. The names our own writer puts into the document (ownNames) never count against a
// bound, so that whatever we write back reads again.
std::unique_ptr<juce::XmlElement> parseUntrustedXml (std::string_view text,
                                                     const std::vector<std::string_view>& ownNames = {});

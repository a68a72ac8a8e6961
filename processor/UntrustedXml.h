#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// State blocks and preset files come from hosts, projects and other people. The framework's
// parser never returns on a processing instruction followed by text inside an element
// ("<a><?x?>y</a>"), so any "<?" after the XML declaration refuses the document. Neither of
// our writers emits one, and in attribute values they write '<' as "&lt;".
inline std::unique_ptr<juce::XmlElement> parseUntrustedXml (const juce::String& text)
{
    auto body = text.trimStart();
    if (body.startsWith ("<?xml"))
    {
        const auto declarationEnd = body.indexOf ("?>");
        if (declarationEnd < 0)
            return {};

        body = body.substring (declarationEnd + 2);
    }

    if (body.contains ("<?"))
        return {};

    return juce::parseXML (text);
}

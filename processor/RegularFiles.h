#pragma once

#include <juce_core/juce_core.h>

// Folder entries are outside input: a FIFO never stops being read, a link to a device never
// ends. These look only at regular files, following a symbolic link to its target.

// True when the path names a regular file (after links), without opening it.
bool isRegularFile (const juce::File& file);

// Reads the whole file into data when it is a regular file of at most maxBytes. Never blocks on
// a FIFO or a device and never reads past maxBytes + 1; false otherwise, data then undefined.
bool readRegularFileUpTo (const juce::File& file, size_t maxBytes, juce::MemoryBlock& data);

// The longest start of text that takes at most maxBytes in UTF-8, never cut inside a character.
juce::String cutToUtf8Bytes (const juce::String& text, size_t maxBytes);

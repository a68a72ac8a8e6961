#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

// Folder entries are outside input: a FIFO never stops being read, a link to a device never
// ends. These look only at regular files, following a symbolic link to its target.
//
// The overloads taking a std::string take the path's bytes as the system has them: a name in a
// folder need not be UTF-8, and a juce::String cannot carry one that is not.

// True when the path names a regular file (after links), without opening it.
bool isRegularFile (const juce::File& file);
bool isRegularFile (const std::string& path);

// True when both paths name one file (after links), as a file system that ignores letter case
// shows one file under two spellings.
bool isSameFile (const std::string& path, const std::string& other);

// Reads the whole file into data when it is a regular file of at most maxBytes. Never blocks on
// a FIFO or a device and never reads past maxBytes + 1; false otherwise, data then undefined.
bool readRegularFileUpTo (const juce::File& file, size_t maxBytes, juce::MemoryBlock& data);
bool readRegularFileUpTo (const std::string& path, size_t maxBytes, juce::MemoryBlock& data);

// The names in a folder, "." and ".." left out; none when it cannot be read.
std::vector<std::string> folderEntryNames (const std::string& folder);

// Writes all of data to the open descriptor, through short writes and interruptions; false on
// the first write that fails, as a full disk or a file-size limit makes it.
bool writeAll (int descriptor, const void* data, size_t size);

// What the user keeps is never lost to a full disk: the data goes to a new hidden file beside
// path, every write checked, synced to the disk, and only then renamed over path. On any failure
// the new file is removed, what was at path stays byte for byte, and the result is false.
// The new file is named "." + the name + ".tmp-" + 8 hex digits, temporaryNameExtraBytes more
// than the name, and never ends in the name's own extension.
bool replaceFileWith (const std::string& path, const void* data, size_t size);
constexpr size_t temporaryNameExtraBytes = 14;

// Creates path with data, never replacing anything, with the same checks; a failed write takes
// the file away again.
bool writeNewFile (const std::string& path, const void* data, size_t size);

// Gives the file a new name, but never takes a name that is in use: something that appears there
// after a caller's check is refused too, not replaced. False when nothing was renamed.
bool renameWithoutReplacing (const std::string& from, const std::string& to);

// The longest start of text that takes at most maxBytes in UTF-8, never cut inside a character.
juce::String cutToUtf8Bytes (const juce::String& text, size_t maxBytes);

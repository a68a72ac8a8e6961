#pragma once

#include <juce_core/juce_core.h>

// Moves a file into the user's trash, from where the desktop can restore it. It never deletes
// the file: true when the file was moved, false when it stays where it was.
//
// On Linux this is the home trash that freedesktop.org desktops share,
// $XDG_DATA_HOME/Trash (~/.local/share/Trash by default): its "files" and "info" folders are
// created when missing, a ".trashinfo" file records the original path and the time, and an
// earlier trashed file of the same name is never replaced ("Name 2.ext" is taken instead, and
// so on for any number of them). A name too long for its record's name to fit is shortened in
// the trash. A symbolic link is trashed as the link, never the file it points to. A file on
// another file system than the trash is copied into it and removed only once the copy is
// complete, and only when the path still holds the file that was copied.
// The framework's own move would give up without a trash folder, and would read a file name
// that starts with "~" as a path in the user's home.
bool moveToDesktopTrash (const juce::File& file);

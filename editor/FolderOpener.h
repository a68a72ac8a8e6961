#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Shows a folder in the desktop's file browser through the desktop's opener, xdg-open, and tells
// whether that worked: many systems have no opener, or one that finds no program for folders, and
// the framework's own launcher says nothing then. The opener runs under a watcher that the system
// adopts, so a host is left no finished process to collect; the watcher reports the opener's exit
// through a pipe that a timer reads on the message thread.
class FolderOpener : private juce::Timer
{
public:
    // Called on the message thread once the opener has finished: true when it showed the folder.
    explicit FolderOpener (std::function<void (bool shown)> onFinished);
    ~FolderOpener() override;

    // False at once when no opener is installed or it could not be started; onFinished is then
    // not called. A second call stops listening for the first one's result.
    bool open (const juce::File& folder);

    // The opener found on PATH, or none.
    static juce::File findOpener();

private:
    void timerCallback() override;
    void stopListening();

    std::function<void (bool)> onFinished;
    int resultPipe = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FolderOpener)
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The framework reads its window events when the display's connection has data to read. A call
// that waits for the display's answer elsewhere on the message thread (the framework's own, or
// the keyboard's in HostKeyboard) reads the events that came before the answer into the
// connection's queue, where they wait for the next data: a part of the window a closing menu or
// dialog uncovered stayed unpainted until the pointer moved over the window. Called on the
// window's tick: when events wait there, the window sends itself a message nobody reads, whose
// arrival has the framework read them all.
void deliverWaitingWindowEvents (juce::Component& window);

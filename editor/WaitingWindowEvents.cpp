// The X11 declarations, to look at the display connection's queue.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "WaitingWindowEvents.h"

void deliverWaitingWindowEvents (juce::Component& window)
{
#if JUCE_LINUX || JUCE_BSD
    auto* peer = window.getPeer();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (peer == nullptr || display == nullptr)
        return;

    auto* x11 = juce::X11Symbols::getInstance();
    const juce::XWindowSystemUtilities::ScopedXLock xLock;
    if (x11->xEventsQueued (display, QueuedAlready) == 0)
        return;

    const auto handle = (::Window) peer->getNativeHandle();
    XEvent message {};
    message.xclient.type = ClientMessage;
    message.xclient.window = handle;
    message.xclient.message_type = x11->xInternAtom (display, "PELTO_WAKE", False);
    message.xclient.format = 32;
    // With no event mask the display sends it to the window's own program: this one.
    x11->xSendEvent (display, handle, False, NoEventMask, &message);
    x11->xFlush (display);
#else
    juce::ignoreUnused (window);
#endif
}

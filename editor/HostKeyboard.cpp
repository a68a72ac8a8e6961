// The X11 declarations, to move the keyboard between the window and its host.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "HostKeyboard.h"

#include <utility>

namespace
{
// A menu opened from the window: a window that takes no keys of its own but reads them through
// the window holding the keyboard, while it blocks the rest of the program.
bool aMenuIsShowing()
{
    auto* modal = juce::Component::getCurrentlyModalComponent();
    auto* peer = modal != nullptr ? modal->getPeer() : nullptr;
    return peer != nullptr && (peer->getStyleFlags() & juce::ComponentPeer::windowIgnoresKeyPresses) != 0;
}

#if JUCE_LINUX || JUCE_BSD
struct XWindows
{
    ::Display* display = juce::XWindowSystem::getInstance()->getDisplay();
    juce::X11Symbols* x11 = juce::X11Symbols::getInstance();

    ::Window parentOf (::Window w, ::Window& root) const
    {
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned int numChildren = 0;
        if (x11->xQueryTree (display, w, &root, &parent, &children, &numChildren) == 0)
            return 0;
        if (children != nullptr)
            x11->xFree (children);
        return parent;
    }

    // A top-level window that a window manager looks after.
    bool isClient (::Window w) const
    {
        const auto wmState = x11->xInternAtom (display, "WM_STATE", True);
        if (wmState == None)
            return false;

        Atom type = None;
        int format = 0;
        unsigned long numItems = 0, bytesAfter = 0;
        unsigned char* data = nullptr;
        const auto found = x11->xGetWindowProperty (display, w, wmState, 0, 0, False, AnyPropertyType, &type, &format,
                                                    &numItems, &bytesAfter, &data)
                            == Success
                        && type != None;
        if (data != nullptr)
            x11->xFree (data);
        return found;
    }

    // The host's top-level window that holds ours: the ancestor a window manager looks after, or
    // the one just below the root without a window manager. None for a window of its own.
    ::Window hostWindowOf (::Window window) const
    {
        ::Window root = 0;
        auto host = parentOf (window, root);
        if (host == 0 || host == root || isClient (window))
            return 0;

        for (auto above = parentOf (host, root); above != 0 && above != root && ! isClient (host);
             above = parentOf (host, root))
            host = above;

        return host;
    }

    // A window that asks for no keys lets X pass a key pressed over it on to the window below.
    void askForKeys (::Window window, bool wanted) const
    {
        XWindowAttributes attributes;
        if (x11->xGetWindowAttributes (display, window, &attributes) == 0)
            return;

        const long keyMasks = KeyPressMask | KeyReleaseMask;
        const auto mask = wanted ? (attributes.your_event_mask | keyMasks) : (attributes.your_event_mask & ~keyMasks);
        if (mask != attributes.your_event_mask)
            x11->xSelectInput (display, window, mask);
    }
};
#endif
} // namespace

HostKeyboard::HostKeyboard (juce::Component& w) : window (w)
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

HostKeyboard::~HostKeyboard() { juce::Desktop::getInstance().removeFocusChangeListener (this); }

void HostKeyboard::clicked()
{
    menuMayOpen = true;
    update();

    // A box opens its menu only once the click has been handled.
    juce::MessageManager::callAsync (
        [safeWindow = juce::Component::SafePointer<juce::Component> (&window), this]
        {
            if (safeWindow != nullptr)
                update();
        });
}

void HostKeyboard::update()
{
    const auto menuShowing = aMenuIsShowing();
    if (menuMayOpen && menuShowing)
    {
        takeTheKeyboard (holdingForAMenu);
        holdingForAMenu = true;
        return;
    }

    const auto menuClosed = std::exchange (holdingForAMenu, false);
    // A box opens its menu a moment after the click, maybe after the button came up; the menu
    // that comes while the user stays at the window is this window's.
    if (menuMayOpen && (menuClosed || (! menuShowing && ! pointerIsOverTheWindow())))
        menuMayOpen = false;

    giveTheKeyboardBack (menuClosed);
}

bool HostKeyboard::pointerIsOverTheWindow() const
{
#if JUCE_LINUX || JUCE_BSD
    auto* peer = window.getPeer();
    const XWindows x;
    if (peer == nullptr || x.display == nullptr)
        return false;

    const juce::XWindowSystemUtilities::ScopedXLock xLock;
    const auto handle = (::Window) peer->getNativeHandle();
    ::Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x0 = 0, y0 = 0;
    unsigned int buttons = 0;
    XWindowAttributes attributes;
    return x.x11->xQueryPointer (x.display, handle, &root, &child, &rootX, &rootY, &x0, &y0, &buttons) != 0
        && x.x11->xGetWindowAttributes (x.display, handle, &attributes) != 0 && x0 >= 0 && y0 >= 0
        && x0 < attributes.width && y0 < attributes.height;
#else
    return window.isMouseOver (true);
#endif
}

void HostKeyboard::takeTheKeyboard (bool again)
{
#if JUCE_LINUX || JUCE_BSD
    auto* peer = window.getPeer();
    const XWindows x;
    if (peer == nullptr || x.display == nullptr)
        return;

    const juce::XWindowSystemUtilities::ScopedXLock xLock;
    const auto handle = (::Window) peer->getNativeHandle();
    const auto host = x.hostWindowOf (handle);
    if (host == 0)
        return;

    // A window manager may hand the keyboard to the host's window after the click that opened the
    // menu; only from there is it taken back.
    if (again)
    {
        ::Window focused = 0;
        int revertTo = 0;
        x.x11->xGetInputFocus (x.display, &focused, &revertTo);
        if (focused != host)
            return;
    }

    x.askForKeys (handle, true);
    windowAskingForNoKeys = 0;
    x.x11->xSetInputFocus (x.display, handle, RevertToParent, CurrentTime);
#endif
}

void HostKeyboard::giveTheKeyboardBack (bool afterAMenu)
{
#if JUCE_LINUX || JUCE_BSD
    auto* peer = window.getPeer();
    const XWindows x;
    if (peer == nullptr || x.display == nullptr)
        return;

    const juce::XWindowSystemUtilities::ScopedXLock xLock;
    const auto handle = (::Window) peer->getNativeHandle();
    const auto host = x.hostWindowOf (handle);
    if (host == 0)
        return;

    // From the start, not only after a click: a key pressed over the window goes to the host.
    if ((::Window) windowAskingForNoKeys != handle)
    {
        x.askForKeys (handle, false);
        windowAskingForNoKeys = (juce::pointer_sized_uint) handle;
    }

    // Only what the window holds: a dialog the menu opened has the keyboard by now, and keeps it,
    // and so does another program the user went on to.
    if (! juce::XWindowSystem::getInstance()->isFocused (handle))
    {
        ::Window focused = 0;
        int revertTo = 0;
        x.x11->xGetInputFocus (x.display, &focused, &revertTo);
        ::Window root = 0;
        x.parentOf (handle, root);
        if (! afterAMenu || (focused != None && focused != PointerRoot && focused != root))
            return;
    }

    x.x11->xSetInputFocus (x.display, host, RevertToParent, CurrentTime);
#endif
}

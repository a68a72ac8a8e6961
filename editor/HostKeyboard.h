#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Who holds the keyboard while the window sits inside a host's window. The keys belong to the
// host (Space starts its transport), except while a menu opened from the window is showing: a
// menu reads its keys (the arrows, Return, Escape) through the window it was opened from, so the
// window holds the keyboard until the menu closes. A window of its own (the standalone app) keeps
// the keyboard as the framework gives it. A member of the window it serves.
class HostKeyboard : private juce::FocusChangeListener
{
public:
    explicit HostKeyboard (juce::Component& window);
    ~HostKeyboard() override;

    // A button went down in the window; the framework's window took the keyboard with it.
    void clicked();

    // Takes the keyboard for a menu the last click opened, and hands it back to the host whenever
    // the window holds it without a menu showing: the framework takes it on every click and again
    // when a menu closes. The window calls this on every tick, and it runs whenever the keyboard
    // moves between the framework's components, which is how the framework's taking shows.
    void update();

private:
    void globalFocusChanged (juce::Component*) override { update(); }
    bool pointerIsOverTheWindow() const;
    // With again, only when the host's window has taken the keyboard meanwhile.
    void takeTheKeyboard (bool again);
    // With afterAMenu, also when nobody holds the keyboard: a closing menu may leave it to none.
    void giveTheKeyboardBack (bool afterAMenu);

    juce::Component& window;
    // Only a click in this window opens a menu of this window; another window's menu is not ours.
    bool menuMayOpen = false;
    bool holdingForAMenu = false;
    // The native window last told to ask for no keys; the framework's windows ask for them all.
    juce::pointer_sized_uint windowAskingForNoKeys = 0;

    JUCE_DECLARE_NON_COPYABLE (HostKeyboard)
};

#include "EditorTestSupport.h"
#include "editor/PeltoAlert.h"
#include "processor/PersistenceTestSupport.h"

#include <cstdlib>
#include <functional>
#include <vector>

// Last: the X11 declarations, whose macros would clash with the test framework's names, to drive
// the display's pointer and keyboard as a user does.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// These tests move the display's one pointer and press its keys, so each program runs on a display
// of its own (tests/editor/on-own-display), once bare and once under a window manager, which
// decides on its own when a window gets the keyboard.
using editortest::findCell;
using editortest::findKnob;
using editortest::pump;
using editortest::TestEditor;

namespace
{
// Pumps until the condition holds. The bound only keeps a broken case from hanging the run; a
// window manager answers within milliseconds.
bool pumpUntil (const std::function<bool()>& condition)
{
    const auto giveUp = juce::Time::getMillisecondCounter() + 5000;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > giveUp)
            return false;
        pump();
        juce::Thread::sleep (2);
    }
    return true;
}

// Lets whatever the last input set going settle: X delivers it, the window answers, and a
// window manager may answer that in turn.
void settle()
{
    for (int round = 0; round < 10; ++round)
    {
        pump();
        juce::Thread::sleep (2);
    }
}

// The user at the display: its pointer and keyboard, on a connection of the test's own.
class User
{
public:
    User() : display (XOpenDisplay (nullptr)) {}
    ~User()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    bool canDrive()
    {
        int event = 0, error = 0, major = 0, minor = 0;
        return display != nullptr && XTestQueryExtension (display, &event, &error, &major, &minor);
    }

    void click (juce::Point<int> onScreen, unsigned int button = Button1)
    {
        XTestFakeMotionEvent (display, -1, onScreen.x, onScreen.y, CurrentTime);
        XTestFakeButtonEvent (display, button, True, CurrentTime);
        XSync (display, False);
        settle();
        XTestFakeButtonEvent (display, button, False, CurrentTime);
        XSync (display, False);
        settle();
    }

    void press (KeySym key)
    {
        const auto code = XKeysymToKeycode (display, key);
        XTestFakeKeyEvent (display, code, True, CurrentTime);
        XTestFakeKeyEvent (display, code, False, CurrentTime);
        XSync (display, False);
        settle();
    }

    // Lower-case letters and spaces, as a keyboard without shift types them.
    void type (const char* text)
    {
        for (const auto* c = text; *c != 0; ++c)
            press (*c == ' ' ? XK_space : (KeySym) *c);
    }

    // Where a point of a window is on the screen, wherever a window manager put the window.
    juce::Point<int> onScreen (::Window window, juce::Point<int> point)
    {
        int x = 0, y = 0;
        ::Window child = 0;
        XTranslateCoordinates (display, window, DefaultRootWindow (display), point.x, point.y, &x, &y, &child);
        return { x, y };
    }

    bool isViewable (::Window window)
    {
        XWindowAttributes attributes;
        return window != 0 && XGetWindowAttributes (display, window, &attributes) != 0
            && attributes.map_state == IsViewable;
    }

    // A compositing display draws the windows over the others by itself and uncovers nothing.
    bool composites()
    {
        int opcode = 0, event = 0, error = 0;
        return XQueryExtension (display, "Composite", &opcode, &event, &error);
    }

    ::Window focusedWindow()
    {
        ::Window focused = 0;
        int revert = 0;
        XGetInputFocus (display, &focused, &revert);
        return focused;
    }

    Display* const display;
};

// A host's window as a plug-in meets it: a plain top-level window of another program, which
// takes the plug-in's window in and hears the keys that come to it.
class HostWindow
{
public:
    explicit HostWindow (User& u) : user (u)
    {
        auto* display = user.display;
        window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1000, 667, 0, 0, 0xffffff);
        XSelectInput (display, window, KeyPressMask | KeyReleaseMask);
        XStoreName (display, window, "host");
        XMapWindow (display, window);
        XSync (display, False);
    }

    ~HostWindow()
    {
        XDestroyWindow (user.display, window);
        XSync (user.display, False);
    }

    bool isShowing() { return user.isViewable (window); }

    // As the host's window holds the keyboard once the user has been working in it.
    void takeTheKeyboard()
    {
        XSetInputFocus (user.display, window, RevertToParent, CurrentTime);
        XSync (user.display, False);
        settle();
    }

    // The keys pressed that reached this window since the last call.
    std::vector<KeySym> keysHeard()
    {
        XSync (user.display, False);
        std::vector<KeySym> heard;
        XEvent event;
        while (XCheckWindowEvent (user.display, window, KeyPressMask | KeyReleaseMask, &event))
            if (event.type == KeyPress)
                heard.push_back (XLookupKeysym (&event.xkey, 0));
        return heard;
    }

    User& user;
    ::Window window = 0;
};

::Window nativeWindowOf (juce::Component& component)
{
    auto* peer = component.getPeer();
    return peer != nullptr ? (::Window) peer->getNativeHandle() : 0;
}

juce::Component* topModal() { return juce::Component::getCurrentlyModalComponent(); }

bool noMenuIsShowing() { return topModal() == nullptr; }

// The editor, in a host's window or in a window of its own, with a user in front of it.
class WindowWithKeys : public PersistenceTest
{
protected:
    void SetUp() override
    {
        PersistenceTest::SetUp();
        SKIP_WITHOUT_DISPLAY();
        ASSERT_TRUE (user.canDrive()) << "the display has no XTest extension";
    }

    void TearDown() override
    {
        while (auto* modal = topModal())
            modal->exitModalState (0);
        pump();
        if (editor != nullptr)
            editor->removeFromDesktop();
        editor.reset();
        host.reset();
        pump();
    }

    // In a host's window, as a plug-in's wrapper puts it there: holding the keyboard as a host's
    // window does once the user has worked in it.
    void embed()
    {
        host = std::make_unique<HostWindow> (user);
        ASSERT_TRUE (pumpUntil ([this] { return host->isShowing(); }));
        editor = std::make_unique<TestEditor> (processor);
        editor->addToDesktop (0, (void*) host->window);
        editor->setVisible (true);
        ASSERT_TRUE (pumpUntil ([this] { return editor->isShowing() && nativeWindowOf (*editor) != 0; }));
        host->takeTheKeyboard();
        ASSERT_TRUE (pumpUntil ([this] { return user.focusedWindow() == host->window; }));
        tick();
        host->keysHeard();
    }

    // In a window of its own, as the standalone app shows it.
    void showOnItsOwn (std::unique_ptr<TestEditor> shown = nullptr)
    {
        editor = shown != nullptr ? std::move (shown) : std::make_unique<TestEditor> (processor);
        editor->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        editor->setTopLeftPosition (40, 40);
        editor->setVisible (true);
        ASSERT_TRUE (pumpUntil ([this] { return editor->isShowing() && nativeWindowOf (*editor) != 0; }));
        settle();
    }

    // One tick of the editor's timer, which tests run by hand.
    void tick()
    {
        editor->timerCallback();
        settle();
    }

    void clickOn (juce::Component& component, unsigned int button = Button1)
    {
        const auto point = editor->getLocalPoint (&component, component.getLocalBounds().getCentre());
        user.click (user.onScreen (nativeWindowOf (*editor), point), button);
        tick();
    }

    juce::ComboBox& choiceBox (const juce::String& id)
    {
        auto* cell = dynamic_cast<ChoiceCell*> (findCell (*editor, id));
        EXPECT_NE (cell, nullptr) << id;
        return cell->getComboBox();
    }

    User user;
    PeltoAudioProcessor processor;
    std::unique_ptr<HostWindow> host;
    std::unique_ptr<TestEditor> editor;
};

float intervalIndex (PeltoAudioProcessor& processor) { return parameterValue (processor, "interval"); }

// The editor, noting what of it the window paints.
class PaintWatchingEditor : public TestEditor
{
public:
    using TestEditor::TestEditor;

    void paint (juce::Graphics& g) override
    {
        painted.add (g.getClipBounds());
        TestEditor::paint (g);
    }

    juce::RectangleList<int> painted;
};
} // namespace

// Inside a host, a menu opened from the window reads its keys through the window: Return and
// keypad Enter pick the highlighted item, Escape closes the menu, and the host hears none of them.
// Afterwards the keys are the host's again.
TEST_F (WindowWithKeys, InAHostAnOpenMenuTakesItsKeysAndTheHostHearsNone)
{
    struct Case
    {
        const char* menu;
        std::function<void()> open;
        std::vector<KeySym> keys;
        std::function<bool (PeltoAudioProcessor&)> done;
    };

    const auto mixIndex = processor.getParameterIndexForId ("mix");
    const auto openPresetMenu = [this] { clickOn (editor->getPresetBox()); };
    const auto openChoiceMenu = [this] { clickOn (choiceBox ("interval")); };
    const auto openCellMenu = [this] { clickOn (findKnob (*editor, "mix")->getSlider(), Button3); };

    const Case cases[] = {
        { "preset menu", openPresetMenu, { XK_Down, XK_Return }, [] (auto& p) { return p.getCurrentProgram() == 4; } },
        { "preset menu",
          openPresetMenu,
          { XK_Down, XK_KP_Enter },
          [] (auto& p) { return p.getCurrentProgram() == 4; } },
        { "preset menu", openPresetMenu, { XK_Down, XK_Escape }, [] (auto& p) { return p.getCurrentProgram() == 3; } },
        { "choice menu", openChoiceMenu, { XK_Down, XK_Return }, [] (auto& p) { return intervalIndex (p) == 3.0f; } },
        { "choice menu", openChoiceMenu, { XK_Up, XK_KP_Enter }, [] (auto& p) { return intervalIndex (p) == 1.0f; } },
        { "choice menu", openChoiceMenu, { XK_Down, XK_Escape }, [] (auto& p) { return intervalIndex (p) == 2.0f; } },
        { "cell menu",
          openCellMenu,
          { XK_Down, XK_Return },
          [mixIndex] (auto& p) { return p.midiLearnTarget.load() == mixIndex; } },
        { "cell menu",
          openCellMenu,
          { XK_Down, XK_Down, XK_KP_Enter },
          [mixIndex] (auto& p) { return p.getLfo (mixIndex).active && p.midiLearnTarget.load() == -1; } },
        { "cell menu",
          openCellMenu,
          { XK_Down, XK_Escape },
          [mixIndex] (auto& p) { return p.midiLearnTarget.load() == -1 && ! p.getLfo (mixIndex).active; } },
    };

    embed();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.menu) + ", ending with key " + juce::String (XKeysymToString (c.keys.back())));
        processor.setCurrentProgram (3);
        setParameter (processor, "interval", 2.0f);
        processor.midiLearnTarget = -1;
        pump();
        tick();

        c.open();
        ASSERT_TRUE (pumpUntil ([] { return topModal() != nullptr; }));
        for (auto key : c.keys)
            user.press (key);

        EXPECT_TRUE (pumpUntil (noMenuIsShowing));
        pump();
        EXPECT_TRUE (c.done (processor));
        EXPECT_TRUE (host->keysHeard().empty());

        // The menu is gone: keys are the host's again.
        tick();
        user.press (XK_space);
        EXPECT_EQ (host->keysHeard(), std::vector<KeySym> { XK_space });

        while (auto* modal = topModal())
            modal->exitModalState (0);
        pump();
        processor.clearLfo (mixIndex);
    }
}

// The LFO menu, a menu inside a knob's menu, takes its keys too.
TEST_F (WindowWithKeys, InAHostTheLfoMenuTakesItsKeys)
{
    const auto mixIndex = processor.getParameterIndexForId ("mix");
    embed();

    // Add an LFO, then open its speed menu and pick the one below the ticked speed.
    clickOn (findKnob (*editor, "mix")->getSlider(), Button3);
    ASSERT_TRUE (pumpUntil ([] { return topModal() != nullptr; }));
    for (auto key : { XK_Down, XK_Down, XK_Return })
        user.press (key);
    ASSERT_TRUE (pumpUntil (noMenuIsShowing));
    ASSERT_TRUE (processor.getLfo (mixIndex).active);
    const auto rate = processor.getLfo (mixIndex).rate;

    clickOn (findKnob (*editor, "mix")->getSlider(), Button3);
    ASSERT_TRUE (pumpUntil ([] { return topModal() != nullptr; }));
    for (auto key : { XK_Down, XK_Down, XK_Right, XK_Down, XK_Return })
        user.press (key);
    EXPECT_TRUE (pumpUntil (noMenuIsShowing));
    EXPECT_NE (processor.getLfo (mixIndex).rate, rate);
    EXPECT_TRUE (host->keysHeard().empty());
}

// What the window does not use is the host's: after a click on a knob, the switch or an arrow,
// the host hears Space and Return.
TEST_F (WindowWithKeys, InAHostKeysTheWindowDoesNotUseReachTheHost)
{
    embed();
    const std::pair<const char*, juce::Component*> clicked[] = {
        { "knob", &findKnob (*editor, "mix")->getSlider() },
        { "switch", &dynamic_cast<ToggleCell*> (findCell (*editor, "sync"))->getButton() },
        { "next arrow", &editor->getNextButton() },
    };

    for (const auto& [name, component] : clicked)
    {
        clickOn (*component);
        user.press (XK_space);
        user.press (XK_Return);
        EXPECT_EQ (host->keysHeard(), (std::vector<KeySym> { XK_space, XK_Return })) << name;
    }
}

// A choice box steps with the arrow keys after a click (and Escape to close its menu) in a window
// of its own. Inside a host the arrows are the host's once the box's menu has closed: the window
// keeps the keyboard only while a menu is open.
TEST_F (WindowWithKeys, ChoiceBoxTakesTheArrowsInAWindowOfItsOwnOnly)
{
    for (const auto embedded : { false, true })
    {
        SCOPED_TRACE (embedded ? "in a host" : "on its own");
        if (embedded)
            embed();
        else
            showOnItsOwn();

        setParameter (processor, "interval", 2.0f);
        pump();
        clickOn (choiceBox ("interval"));
        ASSERT_TRUE (pumpUntil ([] { return topModal() != nullptr; }));
        user.press (XK_Escape);
        ASSERT_TRUE (pumpUntil (noMenuIsShowing));
        tick();

        user.press (XK_Down);
        user.press (XK_Down);
        tick();

        if (embedded)
        {
            EXPECT_EQ (intervalIndex (processor), 2.0f);
            EXPECT_EQ (host->keysHeard(), (std::vector<KeySym> { XK_Down, XK_Down }));
        }
        else
        {
            EXPECT_EQ (intervalIndex (processor), 4.0f) << "Fifths, then two down: Lydian";
        }

        TearDown();
    }
}

// The name field of the save and rename dialogs holds the keyboard as soon as the dialog shows,
// with a window manager deciding when the dialog gets the keyboard as well as without one: what
// the user types is the name.
TEST_F (WindowWithKeys, DialogsTakeTheTypedName)
{
    for (const auto embedded : { false, true })
    {
        SCOPED_TRACE (embedded ? "in a host" : "on its own");
        temporaryHome.presetFolder().deleteRecursively();
        processor.setCurrentProgram (0);
        pump();
        if (embedded)
            embed();
        else
            showOnItsOwn();

        const auto typeIntoDialog = [this] (int command, const char* typed)
        {
            editor->getPresetBox().setSelectedId (command, juce::sendNotificationSync);
            auto* dialog = dynamic_cast<PeltoAlert*> (topModal());
            ASSERT_NE (dialog, nullptr);
            // The user sees the dialog, then types.
            ASSERT_TRUE (pumpUntil ([this, dialog] { return user.isViewable (nativeWindowOf (*dialog)); }));
            settle();
            user.type (typed);
            user.press (XK_Return);
            EXPECT_TRUE (pumpUntil (noMenuIsShowing));
        };

        typeIntoDialog (PeltoEditor::savePresetId, "night bus");
        EXPECT_EQ (processor.getUserPresetName(), "night bus");
        EXPECT_TRUE (temporaryHome.presetFolder().getChildFile ("night bus.peltopreset").existsAsFile())
            << temporaryHome.presetFolder().findChildFiles (juce::File::findFiles, false).size();
        tick();

        typeIntoDialog (PeltoEditor::renamePresetId, "last tram");
        EXPECT_EQ (processor.getUserPresetName(), "last tram");
        EXPECT_TRUE (temporaryHome.presetFolder().getChildFile ("last tram.peltopreset").existsAsFile());

        TearDown();
    }
}

// What a closing menu or dialog uncovered is painted again at once, with the pointer left where
// it is. The framework reads window events only when the display has more to say; a call that
// waits for the display's answer (as the framework's and the keyboard's own calls do) reads the
// events that came before the answer, and nothing more comes until the user moves the pointer:
// the window went on showing the menu's items or the dialog. Runs on a display that does not
// composite (tests/editor/CMakeLists.txt).
TEST_F (WindowWithKeys, WhatAClosedWindowUncoveredIsPaintedAgain)
{
    if (user.composites())
        GTEST_SKIP() << "the display composites its windows: closing one uncovers nothing";

    struct Case
    {
        const char* window;
        std::function<void()> open;
        // Takes the window off the screen at once, as closing it does.
        std::function<void (juce::Component&)> close;
    };

    const Case cases[] = {
        { "preset menu", [this] { clickOn (editor->getPresetBox()); },
          [] (juce::Component&) { juce::PopupMenu::dismissAllActiveMenus(); } },
        { "save dialog",
          [this] { editor->getPresetBox().setSelectedId (PeltoEditor::savePresetId, juce::sendNotificationSync); },
          [] (juce::Component& dialog)
          {
              dialog.setVisible (false);
              dialog.exitModalState (0);
          } },
    };

    auto watched = std::make_unique<PaintWatchingEditor> (processor);
    auto& watching = *watched;
    showOnItsOwn (std::move (watched));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.window);
        c.open();
        auto* covering = topModal();
        ASSERT_NE (covering, nullptr);
        ASSERT_TRUE (pumpUntil ([this, covering] { return user.isViewable (nativeWindowOf (*covering)); }));
        settle();
        const auto covered =
            watching.getLocalArea (nullptr, covering->getScreenBounds()).getIntersection (watching.getLocalBounds());
        ASSERT_FALSE (covered.isEmpty());

        watching.painted.clear();
        c.close (*covering);
        // One of the framework's own calls that waits for the display's answer.
        juce::Desktop::getMousePosition();

        // Ticks of the window, with no input: a few suffice, unanswered the events wait for good.
        for (int round = 0; round < 50 && ! watching.painted.containsRectangle (covered); ++round)
            tick();
        EXPECT_TRUE (watching.painted.containsRectangle (covered))
            << "painted " << watching.painted.getBounds().toString() << " of " << covered.toString();

        ASSERT_TRUE (pumpUntil (noMenuIsShowing));
        tick();
    }
}

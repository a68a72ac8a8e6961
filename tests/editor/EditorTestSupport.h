#pragma once

#include "editor/PeltoEditor.h"

#include <gtest/gtest.h>

#include <cstdlib>

// Alerts and menus are real windows and need an X display (scripts/test provides Xvfb).
#define SKIP_WITHOUT_DISPLAY()                                                                                         \
    do                                                                                                                 \
    {                                                                                                                  \
        if (std::getenv ("DISPLAY") == nullptr)                                                                        \
            GTEST_SKIP() << "needs an X display; run under xvfb-run";                                                  \
    } while (false)

namespace juce
{
// The framework's own step of its message loop (its plug-in wrappers declare it the same way);
// the modal loop that would wrap it is compiled out.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace editortest
{
// Delivers everything posted so far, and whatever that posts in turn: button clicks, dismissed
// dialogs' and menus' callbacks, the box's change notifications and window events.
inline void pump()
{
    for (int idleRounds = 0; idleRounds < 3;)
        idleRounds = juce::dispatchNextMessageOnSystemQueue (true) ? 0 : idleRounds + 1;
}

// Puts a component in a window of its own beyond the screen's edge, where the display's one
// pointer never is, so that only the events a test delivers through its peer reach it, whatever
// else runs on the display. Null when no window could be made.
inline juce::ComponentPeer* showOffScreen (juce::Component& component)
{
    component.addToDesktop (0);
    component.setTopLeftPosition (-30000, -30000);
    component.setVisible (true);
    pump();
    return component.getPeer();
}

// The editor with its 33 ms timer stopped. A real tick could fall into any message pumping a
// test does and change what it sees; tests tick by hand instead, so nothing depends on timing.
class TestEditor : public PeltoEditor
{
public:
    explicit TestEditor (PeltoAudioProcessor& p) : PeltoEditor (p) { stopTimer(); }
};

// Installed on a component, it hears every repaint of the component or of any visible child
// (repaints travel up through the parents), with no window or display needed.
struct RepaintCounter : public juce::CachedComponentImage
{
    int count = 0;

    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        ++count;
        return true;
    }
    bool invalidate (const juce::Rectangle<int>&) override
    {
        ++count;
        return true;
    }
    void releaseResources() override {}
};

// The component owns the counter; the returned pointer lives as long as the component.
inline RepaintCounter& countRepaints (juce::Component& component)
{
    auto* counter = new RepaintCounter();
    component.setCachedComponentImage (counter);
    // Installing it repaints once; only what follows counts.
    counter->count = 0;
    return *counter;
}

inline juce::MouseEvent makeMouseEvent (juce::Component& target, juce::ModifierKeys mods, juce::Time time,
                                        int numberOfClicks = 1)
{
    const juce::Point<float> position ((float) target.getWidth() * 0.5f, (float) target.getHeight() * 0.5f);
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &target, &target, time, position, time,
                             numberOfClicks, false);
}

// Sets a parameter in its own unit, as a host would.
inline void setParameter (PeltoAudioProcessor& processor, const juce::String& id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

inline float getParameter (PeltoAudioProcessor& processor, const juce::String& id)
{
    return processor.parameters.getRawParameterValue (id)->load();
}

inline ParamCell* findCell (PeltoEditor& editor, const juce::String& id)
{
    for (auto& component : editor.getCells())
        if (auto* cell = dynamic_cast<ParamCell*> (component.get()); cell != nullptr && cell->getParamId() == id)
            return cell;
    return nullptr;
}

inline KnobCell* findKnob (PeltoEditor& editor, const juce::String& id)
{
    return dynamic_cast<KnobCell*> (findCell (editor, id));
}

// The menu's top-level items, in order, for comparing against the expected list.
struct MenuEntry
{
    int id;
    juce::String text;
    bool separator = false;
    bool hasSubMenu = false;
};

inline std::vector<MenuEntry> topLevelEntries (const juce::PopupMenu& menu)
{
    std::vector<MenuEntry> entries;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        entries.push_back ({ item.itemID, item.text, item.isSeparator, item.subMenu != nullptr });
    }
    return entries;
}

inline const juce::PopupMenu* findSubMenu (const juce::PopupMenu& menu, const juce::String& name)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text == name)
            return it.getItem().subMenu.get();
    return nullptr;
}

// The texts of the ticked items of a submenu.
inline juce::StringArray tickedItems (const juce::PopupMenu* menu)
{
    juce::StringArray ticked;
    if (menu != nullptr)
        for (juce::PopupMenu::MenuItemIterator it (*menu); it.next();)
            if (it.getItem().isTicked)
                ticked.add (it.getItem().text);
    return ticked;
}
} // namespace editortest

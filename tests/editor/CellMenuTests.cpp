/*
 * Checks the right-click menu of the editor's parameter cells: which entries and submenus it
 * builds, what each chosen result does to the processor's LFO slots, MIDI controller map and learn
 * target, and how the menu behaves as a real window. The fixture builds a processor and a
 * TestEditor over it, whose timer is stopped. Most tests build a menu with buildCellMenu, feed ids
 * to handleCellMenuResult, and read the processor's atomics back. The window tests need a display,
 * place editors off screen and pump messages so that menu callbacks run. The last test uses two
 * complete instances to show that a learn stays with its own processor.
 */
#include "EditorTestSupport.h"

using namespace editortest;

namespace
{
// Menu texts are compared exactly, two spaces included, so a change to the learn item's wording
// must be made here too; pressMenuItem also finds the item by this text as its accessibility
// title.
const juce::String learnText ("MIDI learn  (then move a knob on your controller)");

// The processor is declared before the editor, so it is built first and destroyed last, and the
// editor never outlives the processor it refers to.
class CellMenu : public ::testing::Test
{
protected:
    CellMenu() : editor (processor) {}

    // Looks the knob up by parameter id among the editor's cells and records a failure that names
    // the id when none matches.
    KnobCell& knob (const juce::String& id)
    {
        auto* cell = findKnob (editor, id);
        EXPECT_NE (cell, nullptr) << id;
        return *cell;
    }

    // The slots are indexed like the parameters, so a parameter's index picks its slot. The
    // reference points at the live slot, so each load reads the state left by the latest call.
    LfoSlot& slot (const juce::String& id)
    {
        return processor.lfoSlots[(size_t) processor.getParameterIndexForId (id)];
    }

    PeltoAudioProcessor processor;
    TestEditor editor;
};

// The count is asserted first so that the loop only indexes entries that exist. Ids are compared
// only for plain items, because the expected lists give separators and submenu headers id 0.
void expectEntries (const juce::PopupMenu& menu, const std::vector<MenuEntry>& expected)
{
    const auto entries = topLevelEntries (menu);
    ASSERT_EQ (entries.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (entries[i].separator, expected[i].separator) << i;
        EXPECT_EQ (entries[i].hasSubMenu, expected[i].hasSubMenu) << i;
        EXPECT_EQ (entries[i].text, expected[i].text) << i;
        if (! expected[i].separator && ! expected[i].hasSubMenu)
        {
            EXPECT_EQ (entries[i].id, expected[i].id) << i;
        }
    }
}
} // namespace

TEST_F (CellMenu, KnobWithoutLfoOffersLearnAndAddLfo)
{
    // MenuEntry fields are id, text, separator and hasSubMenu, so { 0, {}, true } is a separator.
    // Without an LFO the menu offers learn (id 1) and Add LFO (id 10).
    expectEntries (knob ("mix").buildCellMenu(), { { 1, learnText }, { 0, {}, true }, { 10, "Add LFO" } });
}

TEST_F (CellMenu, AddedLfoTicksItsDefaultsAndOffersItsSubmenus)
{
    auto& mix = knob ("mix");
    // Adding an LFO gives the defaults checked below: 0.1 Hz, 40% depth, shape 0 and a pending
    // phase of 0.
    mix.handleCellMenuResult (ParamCell::addLfoId);

    EXPECT_TRUE (slot ("mix").active.load());
    EXPECT_EQ (slot ("mix").rate.load(), 0.1f);
    EXPECT_EQ (slot ("mix").depth.load(), 0.4f);
    EXPECT_EQ (slot ("mix").shape.load(), 0);
    EXPECT_EQ (slot ("mix").pendingPhase.load(), 0.0f);

    const auto menu = mix.buildCellMenu();
    // With an active LFO, Add LFO gives way to three submenus and Remove LFO (id 11).
    expectEntries (menu, { { 1, learnText },
                           { 0, {}, true },
                           { 0, "LFO speed", false, true },
                           { 0, "LFO depth", false, true },
                           { 0, "LFO shape", false, true },
                           { 11, "Remove LFO" } });

    const auto* speed = findSubMenu (menu, "LFO speed");
    const auto* depth = findSubMenu (menu, "LFO depth");
    const auto* shape = findSubMenu (menu, "LFO shape");
    // A rate of 0.1 Hz is a 10 s period, so Medium is ticked; depth 0.4 ticks 40% and shape 0
    // ticks Sine.
    EXPECT_EQ (tickedItems (speed), juce::StringArray ("Medium (10 s)"));
    EXPECT_EQ (tickedItems (depth), juce::StringArray ("40%"));
    EXPECT_EQ (tickedItems (shape), juce::StringArray ("Sine"));
}

// Every item of the three submenus, in menu order, with the LFO it leaves behind. The items are
// chosen one after another on a running LFO that starts where no item would tick it.
TEST_F (CellMenu, EveryLfoItemShowsItsTextAndSetsItsValue)
{
    // Each row holds an item's id and text and the slot it must leave. Rows are applied in order,
    // so a row keeps the fields that earlier rows set: the rate stays 4 Hz from the last speed
    // item onwards.
    struct Item
    {
        int id;
        const char* submenu;
        const char* text;
        float rate, depth;
        int shape;
    };
    const Item items[] = { { 100, "LFO speed", "Very slow (60 s)", 1.0f / 60.0f, 0.3f, 4 },
                           { 101, "LFO speed", "Slow (30 s)", 1.0f / 30.0f, 0.3f, 4 },
                           { 102, "LFO speed", "Medium (10 s)", 0.1f, 0.3f, 4 },
                           { 103, "LFO speed", "Quick (4 s)", 0.25f, 0.3f, 4 },
                           { 104, "LFO speed", "Fast (1 s)", 1.0f, 0.3f, 4 },
                           { 105, "LFO speed", "Very fast (4 a second)", 4.0f, 0.3f, 4 },
                           { 200, "LFO depth", "10%", 4.0f, 0.1f, 4 },
                           { 201, "LFO depth", "25%", 4.0f, 0.25f, 4 },
                           { 202, "LFO depth", "40%", 4.0f, 0.4f, 4 },
                           { 203, "LFO depth", "60%", 4.0f, 0.6f, 4 },
                           { 204, "LFO depth", "100%", 4.0f, 1.0f, 4 },
                           { 300, "LFO shape", "Sine", 4.0f, 1.0f, 0 },
                           { 301, "LFO shape", "Triangle", 4.0f, 1.0f, 1 },
                           { 302, "LFO shape", "Ramp up", 4.0f, 1.0f, 2 },
                           { 303, "LFO shape", "Square", 4.0f, 1.0f, 3 },
                           { 304, "LFO shape", "Random", 4.0f, 1.0f, 4 } };

    auto& mix = knob ("mix");
    // Arguments are the parameter index, 0.5 Hz, depth 0.3, shape 4 and -1. Neither 0.5 Hz nor 0.3
    // matches a speed or depth item.
    processor.setLfo (mix.getParamIndex(), 0.5f, 0.3f, 4, -1.0f);

    const auto menu = mix.buildCellMenu();
    std::vector<std::pair<int, juce::String>> found;
    // Gathers each submenu's items into one list, in menu order. Ids run 100 to 105 for speed, 200
    // to 204 for depth and 300 to 304 for shape.
    for (const auto* name : { "LFO speed", "LFO depth", "LFO shape" })
    {
        const auto* sub = findSubMenu (menu, name);
        ASSERT_NE (sub, nullptr) << name;
        for (juce::PopupMenu::MenuItemIterator it (*sub); it.next();)
        {
            EXPECT_TRUE (it.getItem().isEnabled);
            found.emplace_back (it.getItem().itemID, it.getItem().text);
        }
    }
    // Sixteen items are expected; asserting the count keeps the loop below within found.
    ASSERT_EQ (found.size(), std::size (items));

    for (size_t i = 0; i < std::size (items); ++i)
    {
        const auto& item = items[i];
        EXPECT_EQ (found[i].first, item.id) << item.text;
        EXPECT_EQ (found[i].second, juce::String (item.text)) << item.id;

        // Each pick changes only its own field, and afterwards its submenu must tick that item and
        // no other.
        mix.handleCellMenuResult (item.id);
        EXPECT_EQ (slot ("mix").rate.load(), item.rate) << item.text;
        EXPECT_EQ (slot ("mix").depth.load(), item.depth) << item.text;
        EXPECT_EQ (slot ("mix").shape.load(), item.shape) << item.text;
        EXPECT_TRUE (slot ("mix").active.load()) << item.text;
        EXPECT_EQ (tickedItems (findSubMenu (mix.buildCellMenu(), item.submenu)), juce::StringArray (item.text));
    }
}

// Margins traced from the cases: 0.0185 Hz lies 0.0018 from 1/60 (about 0.01667) and ticks Very
// slow, while 0.0187 lies 0.0020 away and ticks nothing. Depth 0.109 ticks 10%, and 0.111 does
// not. Shapes are whole numbers and always tick their own item.
TEST_F (CellMenu, TicksAllowSlackOnlyWithinTheirTolerance)
{
    struct Case
    {
        float rate, depth;
        int shape;
        const char* speedTick;
        const char* depthTick;
        const char* shapeTick;
    };
    const Case cases[] = {
        { 0.0333333f, 0.6f, 3, "Slow (30 s)", "60%", "Square" },
        { 0.5f, 0.3f, 4, nullptr, nullptr, "Random" },
        { 0.0185f, 0.109f, 2, "Very slow (60 s)", "10%", "Ramp up" },
        { 0.0187f, 0.111f, 1, nullptr, nullptr, "Triangle" },
    };

    auto& mix = knob ("mix");
    for (auto c : cases)
    {
        processor.setLfo (mix.getParamIndex(), c.rate, c.depth, c.shape, -1.0f);
        const auto menu = mix.buildCellMenu();
        // A null text means the submenu must tick nothing, so it maps to an empty array.
        const auto expected = [] (const char* text)
        { return text != nullptr ? juce::StringArray (text) : juce::StringArray(); };
        EXPECT_EQ (tickedItems (findSubMenu (menu, "LFO speed")), expected (c.speedTick)) << c.rate;
        EXPECT_EQ (tickedItems (findSubMenu (menu, "LFO depth")), expected (c.depthTick)) << c.depth;
        EXPECT_EQ (tickedItems (findSubMenu (menu, "LFO shape")), expected (c.shapeTick)) << c.shape;
    }
}

TEST_F (CellMenu, ChoiceAndToggleCellsOfferMidiOnly)
{
    // Routing, interval, finish and sync cells get no LFO entries; only learn, plus Clear (id 2)
    // once a controller is mapped.
    for (const auto* id : { "routing", "interval", "finish", "sync" })
    {
        auto* cell = findCell (editor, id);
        ASSERT_NE (cell, nullptr);
        expectEntries (cell->buildCellMenu(), { { 1, learnText } });

        // The map holds a parameter index per controller number, with -1 for none. It is reset
        // afterwards so the next cell starts unmapped.
        processor.midiCcMap[33].store (cell->getParamIndex());
        expectEntries (cell->buildCellMenu(), { { 1, learnText }, { 2, "Clear MIDI mapping  (CC 33)" } });
        processor.midiCcMap[33].store (-1);
    }
}

TEST_F (CellMenu, ClearMappingNamesTheLowestControllerAndRemovesAll)
{
    struct Case
    {
        std::vector<int> controllers;
        const char* item;
        const char* badge;
    };
    // Controller 0 is a mapping like any other.
    const Case cases[] = {
        { { 74, 7 }, "Clear MIDI mapping  (CC 7)", "CC7" },
        { { 0 }, "Clear MIDI mapping  (CC 0)", "CC0" },
        { { 119, 0 }, "Clear MIDI mapping  (CC 0)", "CC0" },
        { { 119 }, "Clear MIDI mapping  (CC 119)", "CC119" },
    };

    auto& mix = knob ("mix");
    const auto index = mix.getParamIndex();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.item);
        for (auto cc : c.controllers)
            processor.midiCcMap[(size_t) cc].store (index);
        // Controller 12 goes to the neighbouring parameter, so the test can see that clearing
        // leaves other parameters' mappings alone.
        processor.midiCcMap[12].store (index - 1);
        // The map was written directly rather than through the editor, so the caption is refreshed
        // by hand before the badge is read.
        mix.refreshLearnCaption();
        EXPECT_EQ (mix.getBadgeText(), c.badge);

        const auto entries = topLevelEntries (mix.buildCellMenu());
        ASSERT_GE (entries.size(), 2u);
        EXPECT_EQ (entries[1].id, 2);
        EXPECT_EQ (entries[1].text, c.item);

        // Clearing removes every controller mapped to this knob. Afterwards the second entry is
        // the separator again, because no Clear item remains.
        mix.handleCellMenuResult (ParamCell::clearMappingId);
        for (auto cc : c.controllers)
            EXPECT_EQ (processor.midiCcMap[(size_t) cc].load(), -1) << cc;
        EXPECT_EQ (processor.midiCcMap[12].load(), index - 1);
        EXPECT_EQ (mix.getBadgeText(), "");
        EXPECT_EQ (topLevelEntries (mix.buildCellMenu())[1].separator, true);
    }
}

TEST_F (CellMenu, LearnToggleStartsCancelsAndMovesTheLearn)
{
    auto& mix = knob ("mix");
    auto& dirt = knob ("dirt");

    // The processor holds one learn target. Picking learn on a second cell moves that target, and
    // picking it again on the same cell sets it back to -1.
    mix.handleCellMenuResult (ParamCell::learnToggleId);
    EXPECT_EQ (processor.midiLearnTarget.load(), mix.getParamIndex());
    EXPECT_EQ (mix.getBadgeText(), "LEARN...");
    EXPECT_EQ (topLevelEntries (mix.buildCellMenu())[0].text, "Cancel MIDI learn");
    EXPECT_EQ (topLevelEntries (dirt.buildCellMenu())[0].text, learnText);

    dirt.handleCellMenuResult (ParamCell::learnToggleId);
    EXPECT_EQ (processor.midiLearnTarget.load(), dirt.getParamIndex());

    dirt.handleCellMenuResult (ParamCell::learnToggleId);
    EXPECT_EQ (processor.midiLearnTarget.load(), -1);
    EXPECT_EQ (dirt.getBadgeText(), "");
}

TEST_F (CellMenu, LfoSubmenuChoicesKeepTheOtherSettingsAndThePhase)
{
    auto& mix = knob ("mix");
    // Sets 0.25 Hz, 60% depth and shape 3; the store of -1 below follows.
    processor.setLfo (mix.getParamIndex(), 0.25f, 0.6f, 3, -1.0f);
    // As the audio thread leaves it once it has started the slot.
    slot ("mix").pendingPhase.store (-1.0f);

    // Item 105 is Very fast, 4 Hz. Submenu picks change only their own field and leave the pending
    // phase at -1, whereas adding an LFO stores 0.
    mix.handleCellMenuResult (105);
    EXPECT_EQ (slot ("mix").rate.load(), 4.0f);
    EXPECT_EQ (slot ("mix").depth.load(), 0.6f);
    EXPECT_EQ (slot ("mix").shape.load(), 3);
    EXPECT_EQ (slot ("mix").pendingPhase.load(), -1.0f);

    mix.handleCellMenuResult (200);
    EXPECT_EQ (slot ("mix").depth.load(), 0.1f);
    mix.handleCellMenuResult (302);
    EXPECT_EQ (slot ("mix").shape.load(), 2);
    mix.handleCellMenuResult (100);
    EXPECT_EQ (slot ("mix").rate.load(), 1.0f / 60.0f);
    EXPECT_EQ (slot ("mix").pendingPhase.load(), -1.0f);
    EXPECT_TRUE (slot ("mix").active.load());

    // Removing clears the active flag and sets the display value to -1.
    mix.handleCellMenuResult (ParamCell::removeLfoId);
    EXPECT_FALSE (slot ("mix").active.load());
    EXPECT_EQ (slot ("mix").displayValue.load(), -1.0f);
}

TEST_F (CellMenu, UnknownOrDismissedResultsChangeNothingButRefreshTheBadge)
{
    auto& mix = knob ("mix");
    processor.setLfo (mix.getParamIndex(), 0.25f, 0.6f, 3, -1.0f);
    processor.midiCcMap[9].store (mix.getParamIndex());

    // Zero stands for a dismissed menu, and the rest lie next to or outside the used id ranges (1,
    // 2, 10, 11, 100 to 105, 200 to 204, 300 to 304). None of them may change the LFO, the learn
    // target or the mapping.
    for (int result : { 0, 3, 12, 99, 106, 199, 205, 299, 305, 2001, -1 })
    {
        mix.handleCellMenuResult (result);
        EXPECT_EQ (slot ("mix").rate.load(), 0.25f) << result;
        EXPECT_EQ (slot ("mix").depth.load(), 0.6f) << result;
        EXPECT_EQ (slot ("mix").shape.load(), 3) << result;
        EXPECT_TRUE (slot ("mix").active.load()) << result;
        EXPECT_EQ (processor.midiLearnTarget.load(), -1) << result;
        EXPECT_EQ (processor.midiCcMap[9].load(), mix.getParamIndex()) << result;
        EXPECT_EQ (mix.getBadgeText(), "CC9") << result;
    }
}

TEST_F (CellMenu, TimeKnobMenuStaysWithTimeWhileSynced)
{
    // The timer is stopped, so a tick by hand lets the editor react to sync before the time cell
    // is fetched.
    setParameter (processor, "sync", 1.0f);
    editor.timerCallback();
    auto* time = editor.getTimeCell();
    ASSERT_NE (time, nullptr);

    // While synced, both the LFO and the learn stay on the time parameter; the timeDiv slot stays
    // inactive.
    time->handleCellMenuResult (ParamCell::addLfoId);
    EXPECT_TRUE (slot ("time").active.load());
    EXPECT_FALSE (slot ("timeDiv").active.load());
    time->handleCellMenuResult (ParamCell::learnToggleId);
    EXPECT_EQ (processor.midiLearnTarget.load(), processor.getParameterIndexForId ("time"));
}

TEST (CellMenuCallback, DoesNothingOnceTheEditorIsGone)
{
    PeltoAudioProcessor processor;
    auto editor = std::make_unique<TestEditor> (processor);
    // The callback is made from the cell; after the editor is gone, calling it must leave the
    // learn target at -1 and every slot inactive.
    auto callback = findCell (*editor, "mix")->createMenuCallback();

    editor.reset();
    callback (ParamCell::learnToggleId);
    callback (ParamCell::addLfoId);

    EXPECT_EQ (processor.midiLearnTarget.load(), -1);
    for (auto& s : processor.lfoSlots)
        EXPECT_FALSE (s.active.load());
}

TEST (CellMenuCallback, ActsWhileTheCellExists)
{
    PeltoAudioProcessor processor;
    TestEditor editor (processor);
    auto* mix = findCell (editor, "mix");
    mix->createMenuCallback() (ParamCell::learnToggleId);
    EXPECT_EQ (processor.midiLearnTarget.load(), mix->getParamIndex());
    EXPECT_EQ (mix->getBadgeText(), "LEARN...");
}

TEST (CellMenuWindow, OneRightClickDeliveredTwiceOpensOneMenu)
{
    SKIP_WITHOUT_DISPLAY();

    PeltoAudioProcessor processor;
    TestEditor editor (processor);
    auto* mix = findKnob (editor, "mix");
    auto& slider = mix->getSlider();
    auto& desktop = juce::Desktop::getInstance();
    // The desktop counts top-level windows, and each open menu is one of them.
    const auto windowsBefore = desktop.getNumComponents();

    // The same event, with the same time, is delivered twice and must open only one menu. A press
    // with a new time opens a second.
    const auto rightClick = makeMouseEvent (slider, juce::ModifierKeys::rightButtonModifier, juce::Time (5000));
    mix->mouseDown (rightClick);
    EXPECT_EQ (desktop.getNumComponents(), windowsBefore + 1);
    mix->mouseDown (rightClick);
    EXPECT_EQ (desktop.getNumComponents(), windowsBefore + 1);

    mix->mouseDown (makeMouseEvent (slider, juce::ModifierKeys::rightButtonModifier, juce::Time (5001)));
    EXPECT_EQ (desktop.getNumComponents(), windowsBefore + 2);

    // A left press is the knob's own business.
    mix->mouseDown (makeMouseEvent (slider, juce::ModifierKeys::leftButtonModifier, juce::Time (5002)));
    EXPECT_EQ (desktop.getNumComponents(), windowsBefore + 2);

    // Closes the menus so their windows do not outlive the test.
    juce::PopupMenu::dismissAllActiveMenus();
}

// While a menu is open the knob hears nothing of the pointer and still counts it as over itself
// when the menu goes, so a value text shown for the hover must follow where the pointer really is.
// The display's one pointer belongs to every program on it, so the test never moves it: the window
// lies beyond the screen's edge, where that pointer cannot be, and only this program's idea of the
// pointer is moved onto the knob, through the window's own entry for mouse events.
TEST (CellMenuWindow, ValueTextGoesWhenTheMenuIsDismissedWithThePointerOutside)
{
    SKIP_WITHOUT_DISPLAY();

    PeltoAudioProcessor processor;
    TestEditor editor (processor);
    auto* peer = showOffScreen (editor);
    ASSERT_NE (peer, nullptr);

    auto* mix = findKnob (editor, "mix");
    auto& slider = mix->getSlider();

    // Light-ink pixels in the middle of the cap, clear of the ball's track.
    const auto valueTextPixels = [mix]
    {
        // Counts pixels near the ink colour in a band 12 pixels tall that spans half the cap's
        // radius on each side of the centre. Colour distance uses red and blue only and must stay
        // under 40.
        const auto image = mix->createComponentSnapshot (mix->getLocalBounds(), true, 1.0f);
        const auto c = cellLayout::knobCentre (0.0f, 0.0f, (float) mix->getWidth(), (float) mix->getHeight());
        const juce::Colour ink (0xffeee7d4);
        int count = 0;
        for (auto y = (int) (c.y - 6.0f); y <= (int) (c.y + 6.0f); ++y)
            for (auto x = (int) (c.x - 0.5f * c.r); x <= (int) (c.x + 0.5f * c.r); ++x)
                if (const auto p = image.getPixelAt (x, y);
                    p.getAlpha() > 0x80
                    && std::abs (p.getRed() - ink.getRed()) + std::abs (p.getBlue() - ink.getBlue()) < 40)
                    ++count;
        return count;
    };

    // The count sees the text when the knob is told to keep it.
    slider.getProperties().set ("showValue", true);
    // The showValue property makes the knob draw its text, so a count above 10 shows that the
    // counter can see it.
    ASSERT_GT (valueTextPixels(), 10);
    slider.getProperties().set ("showValue", false);

    // Sends a mouse move with no buttons held through the peer, at a point given in editor
    // coordinates.
    const auto movePointerTo = [peer] (juce::Point<float> inEditor)
    {
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inEditor, {},
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                juce::Time::currentTimeMillis());
    };

    movePointerTo (editor.getLocalPoint (&slider, slider.getLocalBounds().getCentre().toFloat()));
    // The knob has heard of the pointer over it, yet the real one is elsewhere.
    ASSERT_TRUE (slider.isMouseOverOrDragging());
    EXPECT_EQ (valueTextPixels(), 0);

    mix->mouseDown (makeMouseEvent (slider, juce::ModifierKeys::rightButtonModifier, juce::Time::getCurrentTime()));
    ASSERT_NE (juce::Component::getCurrentlyModalComponent(), nullptr);
    // The pointer leaves for the faceplate while the menu holds it: the knob is not told.
    movePointerTo ({ 2.0f, 2.0f });
    // Installed after the move and just before the dismissal, so only repaints caused by the
    // dismissal are counted.
    auto& repaints = countRepaints (*mix);
    // As Escape, a click elsewhere or the focus going to another program's window close it.
    ASSERT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    // Delivers the dismissal and whatever it posts in turn.
    pump();

    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
    // The knob must repaint when the menu goes, and with the pointer at (2, 2) the repaint must
    // show no value text.
    EXPECT_GT (repaints.count, 0);
    EXPECT_EQ (valueTextPixels(), 0);
}

namespace
{
// Presses a menu item by its text as a screen reader does, through the path a click takes.
bool pressMenuItem (juce::Component& menu, const juce::String& text)
{
    // A std::function lets the lambda call itself. It searches depth first for the first
    // descendant whose accessibility role is menu item and whose title matches.
    std::function<juce::AccessibilityHandler*(juce::Component&)> findItem = [&] (juce::Component& c)
    {
        for (auto* child : c.getChildren())
        {
            if (auto* handler = child->getAccessibilityHandler();
                handler != nullptr && handler->getRole() == juce::AccessibilityRole::menuItem
                && handler->getTitle() == text)
                return handler;
            if (auto* found = findItem (*child))
                return found;
        }
        return (juce::AccessibilityHandler*) nullptr;
    };

    auto* item = findItem (menu);
    // False when no item matches or when its press action is missing or fails.
    return item != nullptr && item->getActions().invoke (juce::AccessibilityActionType::press);
}

struct Instance
{
    Instance()
    {
        // Prepares at 48 kHz with 64-sample blocks so that processBlock can later run on buffers
        // of that size; the editor is made afterwards.
        processor.setRateAndBufferSizeDetails (48000.0, 64);
        processor.prepareToPlay (48000.0, 64);
        editor = std::make_unique<TestEditor> (processor);
    }

    void sendController (int cc)
    {
        // One silent stereo block of 64 samples that carries a single controller message (channel
        // 1, value 100) at its first sample.
        juce::AudioBuffer<float> buffer (2, 64);
        buffer.clear();
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::controllerEvent (1, cc, 100), 0);
        processor.processBlock (buffer, midi);
    }

    PeltoAudioProcessor processor;
    std::unique_ptr<TestEditor> editor;
};
} // namespace

// Two instances in one host share a process, its pointer and its menus. A learn started in one
// window arms that window's processor alone, even with both windows' menus open at once, and each
// processor then maps only the controller it was sent.
TEST (CellMenuWindow, TwoWindowsLearnAtOnceEachForItsOwnProcessor)
{
    SKIP_WITHOUT_DISPLAY();

    struct Case
    {
        const char* knobA;
        const char* knobB;
        bool pickBFirst;
    };
    // Different knobs, picked in either order, and the same knob in both windows, so that matching
    // parameter indexes cannot mix up the two processors.
    const Case cases[] = { { "mix", "dirt", false }, { "mix", "dirt", true }, { "decay", "decay", true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.knobA << " " << c.knobB << " " << c.pickBFirst);
        Instance a, b;
        ASSERT_NE (showOffScreen (*a.editor), nullptr);
        ASSERT_NE (showOffScreen (*b.editor), nullptr);

        auto* cellA = findKnob (*a.editor, c.knobA);
        auto* cellB = findKnob (*b.editor, c.knobB);
        ASSERT_TRUE (cellA != nullptr && cellB != nullptr);

        const auto now = juce::Time::getCurrentTime();
        // Both presses share one time but go to different cells, and each menu becomes the modal
        // component as it opens. The SafePointers turn null if a menu is deleted.
        cellA->mouseDown (makeMouseEvent (cellA->getSlider(), juce::ModifierKeys::rightButtonModifier, now));
        juce::Component::SafePointer<juce::Component> menuA (juce::Component::getCurrentlyModalComponent());
        cellB->mouseDown (makeMouseEvent (cellB->getSlider(), juce::ModifierKeys::rightButtonModifier, now));
        juce::Component::SafePointer<juce::Component> menuB (juce::Component::getCurrentlyModalComponent());
        ASSERT_TRUE (menuA != nullptr && menuB != nullptr && menuA != menuB);

        juce::Component::SafePointer<juce::Component> order[] = { menuA, menuB };
        if (c.pickBFirst)
            std::swap (order[0], order[1]);
        // Pumping after each press runs that menu's callback before the other menu is used.
        for (auto& menu : order)
        {
            ASSERT_NE (menu, nullptr);
            EXPECT_TRUE (pressMenuItem (*menu, learnText));
            pump();
        }
        EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);

        EXPECT_EQ (a.processor.midiLearnTarget.load(), cellA->getParamIndex());
        EXPECT_EQ (b.processor.midiLearnTarget.load(), cellB->getParamIndex());
        // Ticks by hand so each badge picks up its processor's learn state.
        a.editor->timerCallback();
        b.editor->timerCallback();
        EXPECT_EQ (cellA->getBadgeText(), "LEARN...");
        EXPECT_EQ (cellB->getBadgeText(), "LEARN...");

        // A hears controller 21 and b hears 22. Each processor must map exactly its own controller
        // to its cell, clear its learn target and show that number on the badge.
        a.sendController (21);
        b.sendController (22);
        a.editor->timerCallback();
        b.editor->timerCallback();

        for (auto* instance : { &a, &b })
        {
            const auto own = instance == &a ? 21 : 22;
            const auto& cell = instance == &a ? *cellA : *cellB;
            auto& processor = instance->processor;
            EXPECT_EQ (processor.midiLearnTarget.load(), -1);
            for (int cc = 0; cc < 128; ++cc)
                EXPECT_EQ (processor.midiCcMap[(size_t) cc].load(), cc == own ? cell.getParamIndex() : -1) << cc;
            EXPECT_EQ (cell.getBadgeText(), "CC" + juce::String (own));
        }
    }
}

/*
 * Tests for the editor window. They check that cells sit at fixed bounds and that each parameter
 * gets one cell of the right kind. They also cover section colours, half-to-even rounding of
 * halved faceplate coordinates, the time knob switching to the tempo division when sync is on, and
 * what the timer shows (badges, LFO lights, the preset box). Finally they check for idle repaints
 * and inspect pixels of rendered snapshots. The Editor fixture builds a processor and a visible
 * TestEditor bound to it. Most tests change processor state and then call timerCallback directly,
 * because the editor picks up such changes on its tick.
 */
#include "EditorTestSupport.h"

using namespace editortest;

namespace
{
// Member order matters: the processor is declared before the editor, so it exists when the
// editor's constructor takes it and it outlives the editor.
class Editor : public ::testing::Test
{
protected:
    Editor() : editor (processor) { editor.setVisible (true); }

    PeltoAudioProcessor processor;
    TestEditor editor;
};

// Sums the absolute differences of the red, green and blue channels, ignoring alpha, so the result
// runs from 0 for equal colours to 765 for black against white; the tests use it as a closeness
// tolerance.
int distance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen())
         + std::abs (a.getBlue() - b.getBlue());
}
} // namespace

// Worked placements: the knob rule, the choice rule, the sync button and ties in the halving.
TEST_F (Editor, CellsLieAtTheirDesignedBounds)
{
    // One expected placement, as x, y, width and height in editor pixels.
    struct Case
    {
        const char* id;
        juce::Rectangle<int> bounds;
    };
    // The knob cells are square (time is 69 by 69), while the sync, interval, finish and routing
    // cells are wider than they are tall.
    const Case cases[] = {
        { "time", { 69, 127, 69, 69 } },    { "sync", { 179, 125, 78, 47 } },     { "interval", { 49, 226, 112, 43 } },
        { "dirt", { 146, 374, 66, 66 } },   { "finish", { 137, 561, 84, 41 } },   { "rvSize", { 376, 376, 65, 65 } },
        { "detune", { 864, 125, 71, 71 } }, { "routing", { 609, 373, 122, 42 } }, { "output", { 870, 561, 66, 66 } },
    };

    for (const auto& c : cases)
    {
        auto* cell = findCell (editor, c.id);
        // ASSERT stops this test at the first missing id, so getBounds is never called on a null
        // cell.
        ASSERT_NE (cell, nullptr) << c.id;
        EXPECT_EQ (cell->getBounds(), c.bounds) << c.id;
    }

    // The window has a fixed size that cannot be resized.
    EXPECT_EQ (editor.getWidth(), 1000);
    EXPECT_EQ (editor.getHeight(), 667);
    EXPECT_FALSE (editor.isResizable());
    // The preset box sits between the arrows: prev ends at x 371 and the box starts at 376, and
    // the box ends at 629 with next starting at 636.
    EXPECT_EQ (editor.getPresetBox().getBounds(), juce::Rectangle<int> (376, 28, 253, 37));
    EXPECT_EQ (editor.getPrevButton().getBounds(), juce::Rectangle<int> (339, 30, 32, 33));
    EXPECT_EQ (editor.getNextButton().getBounds(), juce::Rectangle<int> (636, 30, 33, 33));
    EXPECT_EQ (editor.getPresetBox().getName(), "preset");
}

// Every parameter but "timeDiv" (edited by the time knob while synced) and "freeze" has one cell
// of the kind its type needs, inside the window, clear of every other cell and of the preset bar.
TEST_F (Editor, EveryControlHasOneCellOfItsKindAndNoneOverlap)
{
    const auto& cells = editor.getCells();
    // Forty cells, of which the knob checks elsewhere count 36, so four are toggle or choice
    // cells; the time cell must come first.
    ASSERT_EQ (cells.size(), 40u);
    EXPECT_EQ (editor.getTimeCell(), cells.front().get());
    EXPECT_EQ (dynamic_cast<ParamCell*> (cells.front().get())->getParamId(), "time");

    // Collects each cell's parameter id, both to catch a second cell for the same parameter and to
    // compare against the processor's full list at the end.
    juce::StringArray ids;
    for (const auto& component : cells)
    {
        auto* cell = dynamic_cast<ParamCell*> (component.get());
        ASSERT_NE (cell, nullptr);
        const auto id = cell->getParamId();
        auto* parameter = processor.parameters.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        EXPECT_FALSE (ids.contains (id)) << id;
        ids.add (id);

        EXPECT_EQ (cell->getParentComponent(), &editor) << id;
        EXPECT_TRUE (cell->isVisible()) << id;
        // The whole cell rectangle must lie within the window, not just its origin.
        EXPECT_TRUE (editor.getLocalBounds().contains (cell->getBounds())) << id;
        EXPECT_FALSE (cell->getBounds().intersects (editor.getPresetBox().getBounds())) << id;
        // Every pair is checked in both directions, so 40 cells make 1,560 intersection checks.
        for (const auto& other : cells)
        {
            if (other != component)
            {
                EXPECT_FALSE (cell->getBounds().intersects (other->getBounds())) << id;
            }
        }

        // Booleans are tested before the discrete case because a JUCE boolean parameter also
        // reports itself as discrete; in the other order a toggle would be expected to be a choice
        // cell.
        if (parameter->isBoolean())
        {
            EXPECT_NE (dynamic_cast<ToggleCell*> (cell), nullptr) << id;
        }
        else if (parameter->isDiscrete())
        {
            EXPECT_NE (dynamic_cast<ChoiceCell*> (cell), nullptr) << id;
        }
        else if (auto* knob = dynamic_cast<KnobCell*> (cell); knob != nullptr)
        {
            EXPECT_EQ (cell->getWidth(), cell->getHeight()) << id;
        }
        else
        {
            ADD_FAILURE() << id << " is no knob";
        }
    }

    // For each processor parameter, being listed must match not being timeDiv or freeze, so an
    // extra parameter without a cell fails here.
    for (auto* parameter : processor.getParameters())
    {
        // Every parameter is taken to be a RangedAudioParameter; a parameter of another type would
        // make this cast null.
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (parameter)->paramID;
        EXPECT_EQ (ids.contains (id), id != "timeDiv" && id != "freeze") << id;
    }
}

// Cells take their section's colour: the knob's light and the badge text.
TEST_F (Editor, CellsTakeTheirSectionColour)
{
    struct Case
    {
        const char* id;
        juce::uint32 colour;
    };
    // Two knobs from each of the four sections, so a colour leaking from a neighbouring section
    // would show.
    const Case cases[] = { { "time", PeltoEditor::grainCloudColour },   { "chaos", PeltoEditor::grainCloudColour },
                           { "wobble", PeltoEditor::finishColour },     { "finishAmt", PeltoEditor::finishColour },
                           { "rvSize", PeltoEditor::spaceColour },      { "rvMod", PeltoEditor::spaceColour },
                           { "grainLevel", PeltoEditor::outputColour }, { "output", PeltoEditor::outputColour } };

    // The fill colour of the knob's slider carries the section colour that the light and the badge
    // use.
    for (const auto& c : cases)
        EXPECT_EQ (findKnob (editor, c.id)->getSlider().findColour (juce::Slider::rotarySliderFillColourId),
                   juce::Colour (c.colour))
            << c.id;

    // Pins the section colours' exact ARGB values; the dialog field frame check in the preset bar
    // tests expects the same value as grainCloudColour.
    EXPECT_EQ (PeltoEditor::grainCloudColour, 0xff6a4fb0u);
    EXPECT_EQ (PeltoEditor::finishColour, 0xffc2692au);
    EXPECT_EQ (PeltoEditor::spaceColour, 0xff2c8a8eu);
    EXPECT_EQ (PeltoEditor::outputColour, 0xffc13f70u);
}

// toDesignPixels halves and rounds ties to the even neighbour: 293 gives 146.5 and so 146, 275
// gives 137.5 and so 138, 5 gives 2.5 and so 2, 7 gives 3.5 and so 4, and -3 gives -1.5 and so -2.
TEST (DesignPixels, HalvesRoundToEven)
{
    struct Case
    {
        int faceplate, editor;
    };
    const Case cases[] = { { 293, 146 }, { 165, 82 }, { 275, 138 }, { 751, 376 },   { 1, 0 },      { 3, 2 },
                           { 5, 2 },     { 7, 4 },    { 0, 0 },     { 2000, 1000 }, { 1333, 666 }, { -3, -2 } };
    for (auto c : cases)
        EXPECT_EQ (toDesignPixels (c.faceplate), c.editor) << c.faceplate;
}

// The same slider serves both parameters: unsynced its range ends at 60000, synced at 14, and only
// the synced form keeps its value text on show.
TEST_F (Editor, TimeKnobFollowsSyncWithinOneTick)
{
    auto& slider = editor.getTimeCell()->getSlider();
    EXPECT_EQ (slider.getMaximum(), 60000.0);
    EXPECT_FALSE ((bool) slider.getProperties()["showValue"]);

    // Setting the parameter alone changes nothing on screen; the knob is rebound on the next tick.
    setParameter (processor, "sync", 1.0f);
    editor.timerCallback();
    EXPECT_EQ (slider.getMaximum(), 14.0);
    // The value still at its default (6, per the double-click check below) reads "1/4".
    EXPECT_EQ (slider.getTextFromValue (slider.getValue()), "1/4");
    EXPECT_TRUE ((bool) slider.getProperties()["showValue"]);

    // A double-click now restores the division's default, not the time's.
    setParameter (processor, "timeDiv", 12.0f);
    setParameter (processor, "time", 5000.0f);
    const auto time = getParameter (processor, "time");
    // A double-click while synced must reset timeDiv to 6 and leave time exactly as it was.
    slider.mouseDoubleClick (makeMouseEvent (slider, juce::ModifierKeys::leftButtonModifier, juce::Time (100)));
    EXPECT_EQ (getParameter (processor, "timeDiv"), 6.0f);
    EXPECT_EQ (getParameter (processor, "time"), time);

    // After unsync the slider shows the time value again, 5000 within half a unit, and its range
    // returns to 60000.
    setParameter (processor, "sync", 0.0f);
    editor.timerCallback();
    EXPECT_EQ (slider.getMaximum(), 60000.0);
    EXPECT_NEAR (slider.getValue(), 5000.0, 0.5);
    EXPECT_FALSE ((bool) slider.getProperties()["showValue"]);
}

// No timer tick runs here: the constructor alone must apply sync, range 14, the stored division 3
// and the division's double-click default 6.
TEST (EditorOpening, SyncOnBindsTheTimeKnobBeforeTheFirstPaint)
{
    PeltoAudioProcessor processor;
    setParameter (processor, "sync", 1.0f);
    setParameter (processor, "timeDiv", 3.0f);

    TestEditor editor (processor);
    auto& slider = editor.getTimeCell()->getSlider();
    EXPECT_EQ (slider.getMaximum(), 14.0);
    EXPECT_EQ (slider.getValue(), 3.0);
    EXPECT_EQ (slider.getDoubleClickReturnValue(), 6.0);
    EXPECT_TRUE ((bool) slider.getProperties()["showValue"]);
}

// Each round builds and destroys an editor on the same processor, so opening a window after a
// previous one has closed must work each time.
TEST (EditorOpening, CreateEditorGivesThePeltoWindowAgainAndAgain)
{
    PeltoAudioProcessor processor;
    for (int i = 0; i < 3; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        auto* pelto = dynamic_cast<PeltoEditor*> (editor.get());
        ASSERT_NE (pelto, nullptr);
        EXPECT_EQ (pelto->getCells().size(), 40u);
        // The editor and its first cell must share one look-and-feel object, and it must be a
        // PeltoLookAndFeel.
        EXPECT_EQ (&pelto->getLookAndFeel(), &pelto->getCells().front()->getLookAndFeel());
        EXPECT_NE (dynamic_cast<PeltoLookAndFeel*> (&pelto->getLookAndFeel()), nullptr);
    }
}

TEST_F (Editor, TimerShowsBadgesAndLfosOnTheNextTick)
{
    auto* mix = findKnob (editor, "mix");
    const auto& properties = mix->getSlider().getProperties();
    const auto index = mix->getParamIndex();

    // midiCcMap is indexed by controller number and holds a parameter index; with both 74 and 7
    // mapped to mix, the badge must read CC7.
    processor.midiCcMap[74].store (index);
    processor.midiCcMap[7].store (index);
    editor.timerCallback();
    EXPECT_EQ (mix->getBadgeText(), "CC7");

    // A learn target on the same parameter takes precedence over its controller badge.
    processor.midiLearnTarget.store (index);
    editor.timerCallback();
    EXPECT_EQ (mix->getBadgeText(), "LEARN...");

    // Added while no audio runs: the light comes on, but there is no position to show yet.
    processor.setLfo (index, 1.0f, 0.4f, 0, -1.0f);
    editor.timerCallback();
    EXPECT_TRUE ((bool) properties["lfoOn"]);
    EXPECT_FALSE (properties.contains ("livePos"));

    // Once the LFO reports a display value, the next tick passes it into the slider's properties
    // as livePos.
    processor.lfoSlots[(size_t) index].displayValue.store (0.7f);
    editor.timerCallback();
    EXPECT_EQ ((double) properties["livePos"], (double) 0.7f);

    // Clearing the LFO must remove both the light and the position, not just stop updating them.
    processor.clearLfo (index);
    editor.timerCallback();
    EXPECT_FALSE ((bool) properties["lfoOn"]);
    EXPECT_FALSE (properties.contains ("livePos"));
}

TEST_F (Editor, PresetBoxFollowsAProgramChangeMadeElsewhere)
{
    // Box ids are program index plus one, so program 4 shows as id 5.
    processor.setCurrentProgram (4);
    editor.timerCallback();
    EXPECT_EQ (editor.getPresetBox().getSelectedId(), 5);
}

TEST_F (Editor, AnIdleEditorRepaintsNothing)
{
    // countRepaints returns a live counter that the tests can read and reset.
    auto& repaints = countRepaints (editor);

    for (int i = 0; i < 5; ++i)
        editor.timerCallback();
    EXPECT_EQ (repaints.count, 0);

    // A moving LFO repaints its knob once per change, and only then.
    const auto index = processor.getParameterIndexForId ("decay");
    processor.setLfo (index, 1.0f, 0.4f, 0, -1.0f);
    // The display value changes from nothing to 0.3, which must cause a repaint on this tick.
    processor.lfoSlots[(size_t) index].displayValue.store (0.3f);
    editor.timerCallback();
    EXPECT_GT (repaints.count, 0);

    // The value stays at 0.3 over the next two ticks, so nothing may repaint.
    repaints.count = 0;
    editor.timerCallback();
    editor.timerCallback();
    EXPECT_EQ (repaints.count, 0);

    // A sync change repaints once, when it is picked up, and not again on later ticks.
    setParameter (processor, "sync", 1.0f);
    editor.timerCallback();
    EXPECT_GT (repaints.count, 0);
    repaints.count = 0;
    editor.timerCallback();
    EXPECT_EQ (repaints.count, 0);
}

// The whole window rendered as the host would show it: a blank or misplaced render fails.
TEST_F (Editor, SnapshotShowsBallsBadgesAndValueTexts)
{
    // Renders the whole window at scale 1, so image pixels are editor pixels.
    const auto snapshot = [&] { return editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f); };

    // The time knob at its default: ball centre from the parameter's normalised value,
    // laid out in the cell (69, 127, 69, 69).
    {
        const auto image = snapshot();
        // p is the normalised value from 0 to 1 that positions the ball.
        const auto p = (double) processor.parameters.getParameter ("time")->getValue();
        // The cap radius is half the 69 pixel side minus 4, which is 30.5.
        const auto r = 69.0 * 0.5 - 4.0;
        // Centre x is the cell's left edge plus half its width: 69 + 34.5 = 103.5.
        const auto cx = 69.0 + 34.5;
        // The centre is raised by 0.13 r: 161.5 - 3.965 = 157.535, the same y the value text check
        // uses below.
        const auto cy = 127.0 + 34.5 - 0.13 * r;
        // The angle is in radians, clockwise from straight up, since x uses sin and y uses minus
        // cos; it runs from 1.2 pi (lower left) at p = 0 through 1.6 pi to 2.8 pi, that is 0.8 pi
        // (lower right), at p = 1.
        const auto a = juce::MathConstants<double>::pi * (1.2 + 1.6 * p);
        // The ball sits 0.715 r, about 21.8 pixels, from the centre; floor turns that into a pixel
        // index.
        const auto bx = (int) std::floor (cx + std::sin (a) * 0.715 * r);
        const auto by = (int) std::floor (cy - std::cos (a) * 0.715 * r);

        // All three channels must be above their thresholds, so the ball is a light colour.
        const auto ball = image.getPixelAt (bx, by);
        EXPECT_GT (ball.getRed(), 0xc8);
        EXPECT_GT (ball.getGreen(), 0xbc);
        EXPECT_GT (ball.getBlue(), 0xa0);
        // The ball's shadow falls below it.
        const auto shadow = image.getPixelAt (bx, by + 5);
        EXPECT_GT (distance (ball, shadow), 60)
            << "ball " << ball.toDisplayString (true) << " shadow " << shadow.toDisplayString (true);

        // With no faceplate image, the bottom of the window shows the plain fallback colour.
        if (! editor.hasFaceplate())
        {
            EXPECT_EQ (image.getPixelAt (500, 660), juce::Colour (PeltoEditor::fallbackColour));
        }
    }

    // A badge in the section colour at the top right of the "mix" cell (756, 561, 66, 66).
    const juce::Rectangle<int> badgeArea (756 + 66 - 56, 561, 56, 12);
    const auto before = snapshot();
    // Mapping controller 74 to mix adds a badge and should change nothing else on screen.
    processor.midiCcMap[74].store (processor.getParameterIndexForId ("mix"));
    editor.timerCallback();
    const auto after = snapshot();

    // Every changed pixel must lie in the badge area. More than 20 must change, and at least one
    // must be within 40 of the output colour, the mix knob's section.
    int changed = 0, closestToSection = 1000;
    for (int y = 0; y < after.getHeight(); ++y)
        for (int x = 0; x < after.getWidth(); ++x)
            if (after.getPixelAt (x, y) != before.getPixelAt (x, y))
            {
                EXPECT_TRUE (badgeArea.contains (x, y)) << x << ", " << y;
                ++changed;
                closestToSection = std::min (
                    closestToSection, distance (after.getPixelAt (x, y), juce::Colour (PeltoEditor::outputColour)));
            }
    EXPECT_GT (changed, 20);
    EXPECT_LT (closestToSection, 40);

    // The value text that sync keeps visible on the time knob: "1/32" in light ink at the knob's
    // middle. Both parameters at their minimum keep the ball still, out of the text's way.
    setParameter (processor, "time", 20.0f);
    setParameter (processor, "timeDiv", 0.0f);
    const auto unsynced = snapshot();
    setParameter (processor, "sync", 1.0f);
    editor.timerCallback();
    const auto synced = snapshot();

    // The text box is 1.55 r wide, that is 47.275, and 18 high, centred on (103.5, 157.535); it
    // rounds to x 80, y 149, width 47.
    const auto tw = 1.55 * 30.5;
    const juce::Rectangle<int> textArea (juce::roundToInt (103.5 - tw / 2.0), juce::roundToInt (157.535 - 9.0),
                                         juce::roundToInt (tw), 18);
    int textPixels = 0, closestToText = 1000;
    for (int y = textArea.getY(); y < textArea.getBottom(); ++y)
        for (int x = textArea.getX(); x < textArea.getRight(); ++x)
            if (synced.getPixelAt (x, y) != unsynced.getPixelAt (x, y))
            {
                ++textPixels;
                closestToText = std::min (closestToText,
                                          distance (synced.getPixelAt (x, y), juce::Colour (0xffeee7d4)));
            }
    // More than 15 pixels must change, and the closest must be within 6 of the light ink colour.
    EXPECT_GT (textPixels, 15);
    EXPECT_LT (closestToText, 6);
}

// Every value text of every knob shows whole, on the dark cap: for each knob (and the time knob
// bound to the tempo division) the widest text of its range, laid out as the knob draws it, keeps
// every character and stays inside the cap.
TEST_F (Editor, EveryKnobsWidestValueTextShowsWholeOnItsCap)
{
    // The font only chooses which of the knob's texts counts as widest; the layout checked below
    // is the knob's own.
    const juce::Font font (juce::FontOptions ({}, "Bold", 13.0f));
    int knobs = 0;

    const auto check = [&] (KnobCell& knob, const juce::String& name)
    {
        auto& slider = knob.getSlider();
        juce::String widest;
        // Samples 2001 evenly spaced positions from 0 to 1 inclusive; on equal width the earlier
        // text stays.
        for (int i = 0; i <= 2000; ++i)
        {
            const auto text = slider.getTextFromValue (slider.proportionOfLengthToValue (i / 2000.0));
            if (font.getStringWidthFloat (text) > font.getStringWidthFloat (widest))
                widest = text;
        }

        // The centre is computed for a cell at the origin, so the centre and the arranged glyphs
        // share the cell's own coordinates.
        const auto centre = cellLayout::knobCentre (0.0f, 0.0f, (float) knob.getWidth(), (float) knob.getHeight());
        auto glyphs = PeltoLookAndFeel::arrangeKnobValueText (widest, centre.x, centre.y, centre.r);

        // Rebuilds the string from the laid-out glyphs, so a dropped or replaced character makes
        // it differ from the text asked for.
        juce::String shown;
        for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
            shown << juce::String::charToString (glyphs.getGlyph (i).getCharacter());
        EXPECT_EQ (shown, widest) << name;

        // Covers every glyph (count -1), whitespace included.
        const auto box = glyphs.getBoundingBox (0, -1, true);
        // All four corners lie strictly inside the cap's radius, so the whole text box lies on the
        // cap.
        for (auto corner : { box.getTopLeft(), box.getTopRight(), box.getBottomLeft(), box.getBottomRight() })
            EXPECT_LT (corner.getDistanceFrom ({ centre.x, centre.y }), centre.r) << name << " " << widest;
    };

    for (const auto& component : editor.getCells())
        if (auto* knob = dynamic_cast<KnobCell*> (component.get()))
        {
            check (*knob, knob->getParamId());
            ++knobs;
        }
    EXPECT_EQ (knobs, 36);

    // The time knob is checked a second time while it shows the tempo division, whose texts differ
    // from the time texts.
    setParameter (processor, "sync", 1.0f);
    editor.timerCallback();
    check (*editor.getTimeCell(), "timeDiv");
}

// The faceplate's caps and travel dots lie around the point the knob turns about, so the ball
// runs concentric with its cap and stops at the painted end dots.
TEST_F (Editor, PaintedCapsAndEndDotsCentreOnTheKnobsDrawing)
{
    if (! editor.hasFaceplate())
        GTEST_SKIP() << "built without the faceplate picture";

    // Hides all cells so the snapshot holds only what the window paints behind them; they stay
    // hidden for the rest of this test.
    for (auto& component : editor.getCells())
        component->setVisible (false);
    const auto picture = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);

    for (auto& component : editor.getCells())
    {
        auto* knob = dynamic_cast<KnobCell*> (component.get());
        if (knob == nullptr)
            continue;

        // The bounds are in editor coordinates, so the centre addresses the picture directly.
        const auto b = knob->getBounds().toFloat();
        const auto c = cellLayout::knobCentre (b.getX(), b.getY(), b.getWidth(), b.getHeight());
        // Reads the pixel at a given angle (clockwise from up) and distance from the knob centre,
        // rounded to the nearest pixel.
        const auto at = [&] (float angle, float distance)
        {
            return picture.getPixelAt (juce::roundToInt (c.x + std::sin (angle) * distance),
                                       juce::roundToInt (c.y - std::cos (angle) * distance));
        };

        // Black all round just inside the cap's edge.
        for (auto angle : { 0.0f, 0.5f, 1.0f, 1.5f })
            EXPECT_LT (at (angle * juce::MathConstants<float>::pi, 0.9f * c.r).getPerceivedBrightness(), 0.25f)
                << knob->getParamId() << " at " << angle << " pi";

        // The end dots, in the section colour, on the line of the ball's end positions.
        const auto section = knob->getSlider().findColour (juce::Slider::rotarySliderFillColourId);
        // The two end dots lie 7.5 pixels beyond the cap's radius, at the ball's start and end
        // angles, and must be within 60 of the section colour.
        for (auto angle : { cellLayout::knobStartAngle, cellLayout::knobEndAngle })
            EXPECT_LT (distance (at (angle, c.r + 7.5f), section), 60) << knob->getParamId() << " dot at " << angle;
    }
}

// A knob's badge lies partly over the black cap: on every knob its letters, in the section colour,
// must stand on a light ground, with no dark pixel of the cap among them.
TEST_F (Editor, EveryKnobsBadgeReadsOnALightGround)
{
    int knobs = 0;
    for (auto& component : editor.getCells())
    {
        auto* knob = dynamic_cast<KnobCell*> (component.get());
        if (knob == nullptr)
            continue;
        ++knobs;

        const auto id = knob->getParamId();
        const auto section = knob->getSlider().findColour (juce::Slider::rotarySliderFillColourId);
        const auto bounds = knob->getBounds();
        // A render of the knob's area with no badge, to compare against.
        const auto bare = editor.createComponentSnapshot (bounds, true, 1.0f);
        // Setting the learn target and refreshing the caption directly shows LEARN... without a
        // timer tick.
        processor.midiLearnTarget.store (knob->getParamIndex());
        knob->refreshLearnCaption();
        ASSERT_EQ (knob->getBadgeText(), "LEARN...");
        const auto learning = editor.createComponentSnapshot (bounds, true, 1.0f);
        // Storing -1 and refreshing again removes the badge before the next knob's bare render.
        processor.midiLearnTarget.store (-1);
        knob->refreshLearnCaption();

        // The letters: what the badge changed to near its colour.
        juce::Rectangle<int> letters;
        int letterPixels = 0;
        // Letter pixels are those the badge changed that are within 60 of the section colour; the
        // first one starts their bounding box and each later one widens it.
        for (int y = 0; y < learning.getHeight(); ++y)
            for (int x = 0; x < learning.getWidth(); ++x)
                if (const auto p = learning.getPixelAt (x, y);
                    p != bare.getPixelAt (x, y) && distance (p, section) < 60)
                {
                    ++letterPixels;
                    letters = letterPixels == 1 ? juce::Rectangle<int> (x, y, 1, 1) : letters.getUnion ({ x, y, 1, 1 });
                }
        // More than 40 letter pixels, so the badge really drew text in its colour.
        EXPECT_GT (letterPixels, 40) << id;

        int darkPixels = 0;
        // The ground is the letters' box grown by one pixel on each side and clipped to the image.
        const auto ground = letters.expanded (1).getIntersection (learning.getBounds());
        for (int y = ground.getY(); y < ground.getBottom(); ++y)
            for (int x = ground.getX(); x < ground.getRight(); ++x)
                if (learning.getPixelAt (x, y).getPerceivedBrightness() < 0.25f)
                    ++darkPixels;
        // No pixel in that ground may be darker than 0.25 perceived brightness, which would be the
        // black cap.
        EXPECT_EQ (darkPixels, 0) << id << " letters " << letters.toString();
    }
    // All 36 knobs must have been checked, so the loop cannot pass by finding none.
    EXPECT_EQ (knobs, 36);
}

/*
 * Builds knob, choice and toggle cells against one processor and drives them directly. It checks
 * the badge text derived from the processor's controller map and learn target, and which changes
 * trigger a repaint. It also checks how double-click, alt-click, drags and rebinding move
 * parameters, and how the cells lay out their controls. makeKnob gives each knob a size and
 * visibility the editor uses, so repaint counts reflect the window. Looping tests set the shared
 * state they depend on at the start of each case.
 */
#include "EditorTestSupport.h"

using namespace editortest;

namespace
{
class ParamCells : public ::testing::Test
{
protected:
    // A visible knob of a size the editor uses, so repaints travel as they do in the window.
    std::unique_ptr<KnobCell> makeKnob (const juce::String& id)
    {
        auto knob = std::make_unique<KnobCell> (processor, id, juce::Colour (PeltoEditor::outputColour));
        knob->setBounds (0, 0, 66, 66);
        knob->setVisible (true);
        return knob;
    }

    // Processor index of a parameter id: the value that midiCcMap entries and midiLearnTarget
    // hold.
    int indexOf (const juce::String& id) const { return processor.getParameterIndexForId (id); }

    PeltoAudioProcessor processor;
};
} // namespace

TEST_F (ParamCells, BadgeShowsLearnOrTheLowestController)
{
    const auto mix = indexOf ("mix");
    const auto other = indexOf ("dirt");

    struct Case
    {
        std::vector<int> controllers;
        int learnTarget;
        const char* badge;
    };
    // The lowest mapped CC wins, so {74, 7} shows CC7, and CC0 counts as a mapping. A learn aimed
    // at this knob's index overrides any mapping. A learn aimed at another parameter leaves the CC
    // badge, or an empty one.
    const Case cases[] = {
        { {}, -1, "" },
        { { 74 }, -1, "CC74" },
        { { 74, 7 }, -1, "CC7" },
        { { 0 }, -1, "CC0" },
        { { 74, 7 }, mix, "LEARN..." },
        { {}, mix, "LEARN..." },
        { { 74, 7 }, other, "CC7" },
        { {}, other, "" },
    };

    auto knob = makeKnob ("mix");
    for (const auto& c : cases)
    {
        // Every case starts from an empty map, -1 in every entry, because the cases share one
        // processor.
        for (auto& entry : processor.midiCcMap)
            entry.store (-1);
        // midiCcMap is indexed by controller number and holds the index of the mapped parameter.
        for (auto cc : c.controllers)
            processor.midiCcMap[(size_t) cc].store (mix);
        processor.midiLearnTarget.store (c.learnTarget);

        knob->refreshLearnCaption();
        EXPECT_EQ (knob->getBadgeText(), juce::String (c.badge)) << c.learnTarget;
    }
}

TEST_F (ParamCells, BadgeIsTouchedOnlyWhenItsTextChanges)
{
    auto knob = makeKnob ("mix");
    auto& repaints = countRepaints (*knob);

    processor.midiCcMap[20].store (indexOf ("mix"));
    knob->refreshLearnCaption();
    EXPECT_EQ (knob->getBadgeText(), "CC20");
    EXPECT_GT (repaints.count, 0);

    // Two more refreshes with unchanged text must not repaint at all.
    repaints.count = 0;
    knob->refreshLearnCaption();
    knob->refreshLearnCaption();
    EXPECT_EQ (repaints.count, 0);
}

TEST_F (ParamCells, LfoPropertiesRepaintOnlyWhenTheyChange)
{
    auto knob = makeKnob ("mix");
    auto& slider = knob->getSlider();
    auto& repaints = countRepaints (slider);
    const auto& properties = slider.getProperties();

    struct Step
    {
        const char* what;
        std::function<void()> action;
        int repaints;
        bool hasLivePos;
        double livePos;
    };
    // A negative position removes livePos, and repeating a value does not repaint. lfoOn repaints
    // on its first set, even to false, because the property was absent before.
    const Step steps[] = {
        { "no position on a fresh knob", [&] { knob->setLivePosProperty (-1.0f); }, 0, false, 0.0 },
        { "first position", [&] { knob->setLivePosProperty (0.0f); }, 1, true, 0.0 },
        { "same position", [&] { knob->setLivePosProperty (0.0f); }, 0, true, 0.0 },
        { "new position", [&] { knob->setLivePosProperty (0.25f); }, 1, true, 0.25 },
        { "position gone", [&] { knob->setLivePosProperty (-1.0f); }, 1, false, 0.0 },
        { "still gone", [&] { knob->setLivePosProperty (-0.5f); }, 0, false, 0.0 },
        { "lfoOn first set, even to false", [&] { knob->setLfoOnProperty (false); }, 1, false, 0.0 },
        { "lfoOn unchanged", [&] { knob->setLfoOnProperty (false); }, 0, false, 0.0 },
        { "lfoOn switched", [&] { knob->setLfoOnProperty (true); }, 1, false, 0.0 },
    };

    for (const auto& step : steps)
    {
        repaints.count = 0;
        step.action();
        EXPECT_EQ (repaints.count, step.repaints) << step.what;
        EXPECT_EQ (properties.contains ("livePos"), step.hasLivePos) << step.what;
        if (step.hasLivePos)
        {
            EXPECT_EQ ((double) properties["livePos"], step.livePos) << step.what;
        }
    }
    EXPECT_TRUE ((bool) properties["lfoOn"]);
}

TEST_F (ParamCells, DoubleClickAndAltClickSetTheDefaultInOwnUnits)
{
    struct Case
    {
        const char* id;
        float moved;
        float defaultValue;
    };
    // Defaults are in each parameter's own units. The tolerance is 1e-5 of the default, so pitch,
    // whose default is 0, must return exactly.
    const Case cases[] = { { "pitch", 7.0f, 0.0f }, { "tone", 12000.0f, 5500.0f }, { "time", 3000.0f, 900.0f } };

    for (auto c : cases)
    {
        auto knob = makeKnob (c.id);
        auto& slider = knob->getSlider();

        setParameter (processor, c.id, c.moved);
        slider.mouseDoubleClick (makeMouseEvent (slider, juce::ModifierKeys::leftButtonModifier, juce::Time (1000)));
        EXPECT_NEAR (getParameter (processor, c.id), c.defaultValue, c.defaultValue * 1.0e-5f) << c.id;

        setParameter (processor, c.id, c.moved);
        const juce::ModifierKeys altClick (juce::ModifierKeys::altModifier | juce::ModifierKeys::leftButtonModifier);
        slider.mouseDown (makeMouseEvent (slider, altClick, juce::Time (2000)));
        // The release carries alt without the button, as a real release would.
        slider.mouseUp (makeMouseEvent (slider, juce::ModifierKeys::altModifier, juce::Time (2001)));
        EXPECT_NEAR (getParameter (processor, c.id), c.defaultValue, c.defaultValue * 1.0e-5f) << c.id;
    }
}

TEST_F (ParamCells, RebindingMovesTheKnobToAnotherParameterAndBack)
{
    auto knob = makeKnob ("time");
    auto& slider = knob->getSlider();
    setParameter (processor, "time", 2000.0f);
    setParameter (processor, "timeDiv", 9.0f);
    // Read back after setting, so the later comparison is against what the parameter actually
    // stores.
    const auto time = getParameter (processor, "time");

    // Rebound to timeDiv with true, the slider takes the 0 to 14 range and the default of 6, and
    // its value 9 reads 1/2. showValue is set.
    knob->rebindSliderAttachment ("timeDiv", true);
    EXPECT_EQ (slider.getMinimum(), 0.0);
    EXPECT_EQ (slider.getMaximum(), 14.0);
    EXPECT_EQ (slider.getValue(), 9.0);
    EXPECT_EQ (slider.getTextFromValue (slider.getValue()), "1/2");
    EXPECT_EQ (slider.getDoubleClickReturnValue(), 6.0);
    EXPECT_TRUE ((bool) slider.getProperties()["showValue"]);

    // Moving the slider now writes timeDiv only; time keeps its value.
    slider.setValue (3.0, juce::sendNotificationSync);
    EXPECT_EQ (getParameter (processor, "timeDiv"), 3.0f);
    EXPECT_EQ (getParameter (processor, "time"), time);

    // Back on time, the value 2000 returns within 0.1 after the round trip, the default of 900
    // returns, and showValue is cleared.
    knob->rebindSliderAttachment ("time", false);
    EXPECT_EQ (slider.getMinimum(), 20.0);
    EXPECT_EQ (slider.getMaximum(), 60000.0);
    EXPECT_NEAR (slider.getValue(), 2000.0, 0.1);
    EXPECT_EQ (slider.getTextFromValue (slider.getValue()), "2.00 s");
    EXPECT_NEAR (slider.getDoubleClickReturnValue(), 900.0, 0.01);
    EXPECT_FALSE ((bool) slider.getProperties()["showValue"]);

    // Badge and menu stay with the parameter the cell was made for.
    EXPECT_EQ (knob->getParamIndex(), indexOf ("time"));
}

TEST_F (ParamCells, ChoiceAndToggleCellsBindTheirControls)
{
    ChoiceCell choice (processor, "routing", juce::Colour (PeltoEditor::outputColour));
    // Controls sit below a 12-pixel badge strip: a cell 42 high gives the box y 12 and height 30,
    // and a toggle cell 47 high gives its button height 35.
    choice.setBounds (0, 0, 122, 42);
    auto& box = choice.getComboBox();
    ASSERT_EQ (box.getNumItems(), 3);
    EXPECT_EQ (box.getItemText (0), "Grains > Verb");
    EXPECT_EQ (box.getItemId (2), 3);
    EXPECT_EQ (box.getBounds(), juce::Rectangle<int> (0, 12, 122, 30));

    // Item ids are the choice index + 1, so routing 2 selects id 3, and selecting id 2 writes 1.
    setParameter (processor, "routing", 2.0f);
    EXPECT_EQ (box.getSelectedId(), 3);
    box.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (getParameter (processor, "routing"), 1.0f);

    ToggleCell toggle (processor, "sync", "SYNC", juce::Colour (PeltoEditor::grainCloudColour));
    toggle.setBounds (0, 0, 78, 47);
    EXPECT_EQ (toggle.getButton().getButtonText(), "SYNC");
    EXPECT_EQ (toggle.getButton().getBounds(), juce::Rectangle<int> (0, 12, 78, 35));
    toggle.getButton().setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (getParameter (processor, "sync"), 1.0f);

    // Too small for the badge strip: the control gets no height rather than a negative one.
    choice.setBounds (0, 0, 50, 8);
    toggle.setBounds (0, 0, 50, 11);
    EXPECT_EQ (box.getHeight(), 0);
    EXPECT_EQ (toggle.getButton().getHeight(), 0);
}

TEST_F (ParamCells, ANonChoiceParameterGivesAnEmptyBox)
{
    ChoiceCell choice (processor, "mix", juce::Colour (PeltoEditor::outputColour));
    EXPECT_EQ (choice.getComboBox().getNumItems(), 0);
}

TEST_F (ParamCells, AnUnknownIdGivesAnUnboundCellThatChangesNothing)
{
    // An unknown id gives index -1 and no double-click default.
    KnobCell knob (processor, "nonsense", juce::Colour (PeltoEditor::outputColour));
    EXPECT_EQ (knob.getParamIndex(), -1);
    EXPECT_FALSE (knob.getSlider().isDoubleClickReturnEnabled());

    // No learn pending is -1 as well; the badge must not claim a learn for this cell.
    processor.midiLearnTarget.store (-1);
    knob.refreshLearnCaption();
    EXPECT_EQ (knob.getBadgeText(), "");

    // Adding an LFO from this cell must activate no slot.
    knob.handleCellMenuResult (ParamCell::addLfoId);
    for (auto& slot : processor.lfoSlots)
        EXPECT_FALSE (slot.active.load());

    // Clearing mappings from an unbound cell must leave CC5's mapping to parameter 3 in place.
    processor.midiCcMap[5].store (3);
    knob.handleCellMenuResult (ParamCell::clearMappingId);
    EXPECT_EQ (processor.midiCcMap[5].load(), 3);
}

// A vertical drag of 180 pixels covers a knob's whole travel, in the parameter's normalised
// (skewed) range: upward raises the value, and the drag starts from wherever the knob stood.
TEST_F (ParamCells, DragOf180PixelsCoversTheWholeTravel)
{
    struct Case
    {
        const char* id;
        float start;
        float pixelsUp;
        float end;
    };
    // Values are normalised. Mix 0.2 raised 90 px gains 90 / 180 = 0.5 and reaches 0.7. Mix 0.9
    // lowered 45 px loses 0.25 and reaches 0.65. Tone 0.5 raised 36 px gains 0.2. Decay drops from
    // 1 to 0 over 180 px, and mix 0.5 raised 400 px clamps at 1.
    const Case cases[] = {
        { "mix", 0.2f, 90.0f, 0.7f },  { "mix", 0.9f, -45.0f, 0.65f },   { "time", 0.0f, 180.0f, 1.0f },
        { "tone", 0.5f, 36.0f, 0.7f }, { "decay", 1.0f, -180.0f, 0.0f }, { "mix", 0.5f, 400.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        auto knob = makeKnob (c.id);
        auto& slider = knob->getSlider();
        auto* parameter = processor.parameters.getParameter (c.id);
        // setValueNotifyingHost and getValue both work in normalised 0 to 1 units.
        parameter->setValueNotifyingHost (c.start);

        const juce::Point<float> start (33.0f, 100.0f);
        // Every event keeps the press at start, at time 1000, with one click. It reports a drag
        // only once the position differs from start.
        const auto at = [&] (juce::Point<float> position, juce::Time time)
        {
            return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position,
                                     juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure,
                                     juce::MouseInputSource::defaultOrientation,
                                     juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                     juce::MouseInputSource::defaultTiltY, &slider, &slider, time, start,
                                     juce::Time (1000), 1, position != start);
        };

        slider.mouseDown (at (start, juce::Time (1000)));
        // Screen y grows downward, so moving up is a negative y offset.
        slider.mouseDrag (at (start.translated (0.0f, -c.pixelsUp), juce::Time (1100)));
        slider.mouseUp (at (start.translated (0.0f, -c.pixelsUp), juce::Time (1200)));
        EXPECT_NEAR (parameter->getValue(), c.end, 1.0e-4f) << c.id << " from " << c.start << " by " << c.pixelsUp;
    }
}

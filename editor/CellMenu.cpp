/*
 * Builds and handles a parameter cell's right-click menu: MIDI learn, clearing a MIDI mapping and,
 * where the cell supports it, adding, tuning and removing an LFO. mouseDown opens the menu
 * asynchronously, and buildCellMenu fills it from the processor's current learn target, mapping
 * and LFO. The callback from createMenuCallback hands the chosen id to handleCellMenuResult, which
 * changes the processor and refreshes the caption. The speed, depth and shape items take
 * consecutive ids from their first ids, one per table entry, so an id's offset indexes its table.
 */
#include "ParamCell.h"

#include <cmath>
#include <iterator>

namespace
{
// A speed item pairs its menu text with the rate it sets, the inverse of the period in the text:
// 30 s gives 1/30.
struct LfoSpeedItem
{
    const char* text;
    float rate;
};

static constexpr LfoSpeedItem lfoSpeedItems[] = { { "Very slow (60 s)", 1.0f / 60.0f },
                                                  { "Slow (30 s)", 1.0f / 30.0f },
                                                  { "Medium (10 s)", 0.1f },
                                                  { "Quick (4 s)", 0.25f },
                                                  { "Fast (1 s)", 1.0f },
                                                  { "Very fast (4 a second)", 4.0f } };

// Shown as whole percentages: 0.25 reads 25%.
static constexpr float lfoDepthItems[] = { 0.1f, 0.25f, 0.4f, 0.6f, 1.0f };

// An entry's position is the shape number stored in the LFO.
static constexpr const char* lfoShapeItems[] = { "Sine", "Triangle", "Ramp up", "Square", "Random" };

// Presets store rates and depths rounded, so a tick allows a little slack.
constexpr float speedTickTolerance = 0.002f;
// Both are small against the gaps between items, so at most one item is ticked: the closest
// speeds, 1/60 and 1/30, lie about 0.017 apart, more than twice 0.002.
constexpr float depthTickTolerance = 0.01f;

// These counts bound each submenu's id range, both when the menu is built and when its result is
// handled.
constexpr int numSpeedItems = (int) std::size (lfoSpeedItems);
constexpr int numDepthItems = (int) std::size (lfoDepthItems);
constexpr int numShapeItems = (int) std::size (lfoShapeItems);
} // namespace

void ParamCell::mouseDown (const juce::MouseEvent& e)
{
    // Only a right press opens the menu.
    if (! e.mods.isRightButtonDown())
        return;

    // The cell hears its own and its children's mouse events, so one press can arrive twice.
    if (e.eventTime == lastMenuEventTime)
        return;

    lastMenuEventTime = e.eventTime;
    // showMenuAsync returns at once; the choice arrives later through the callback.
    buildCellMenu().showMenuAsync (juce::PopupMenu::Options(), createMenuCallback());
}

std::function<void (int)> ParamCell::createMenuCallback()
{
    // The SafePointer empties if the cell is deleted while the menu is open, and the callback then
    // does nothing.
    return [safeThis = juce::Component::SafePointer<ParamCell> (this)] (int result)
    {
        if (auto* cell = safeThis.getComponent())
        {
            cell->handleCellMenuResult (result);
            // The pointer may have left while the menu held it: a hover text must go now, not
            // when the pointer next passes.
            cell->repaint();
        }
    };
}

juce::PopupMenu ParamCell::buildCellMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());

    const auto learnTarget = processor.midiLearnTarget.load();
    const auto mappedController = processor.getMidiCcForParameter (paramIndex);

    // A paramIndex below 0 never shows the cancel text, even when the learn target is -1 too.
    menu.addItem (learnToggleId, paramIndex >= 0 && learnTarget == paramIndex
                                     ? "Cancel MIDI learn"
                                     : "MIDI learn  (then move a knob on your controller)");

    if (mappedController >= 0)
        menu.addItem (clearMappingId, "Clear MIDI mapping  (CC " + juce::String (mappedController) + ")");

    if (! supportsLfo())
        return menu;

    menu.addSeparator();

    const auto lfo = processor.getLfo (paramIndex);

    // An inactive LFO offers only Add LFO; the speed, depth and shape submenus appear once one is
    // active.
    if (! lfo.active)
    {
        menu.addItem (addLfoId, "Add LFO");
        return menu;
    }

    juce::PopupMenu speedMenu;
    for (int i = 0; i < numSpeedItems; ++i)
        speedMenu.addItem (firstLfoSpeedId + i, lfoSpeedItems[i].text, true,
                           std::abs (lfo.rate - lfoSpeedItems[i].rate) < speedTickTolerance);

    juce::PopupMenu depthMenu;
    for (int i = 0; i < numDepthItems; ++i)
        depthMenu.addItem (firstLfoDepthId + i, juce::String (juce::roundToInt (lfoDepthItems[i] * 100.0f)) + "%", true,
                           std::abs (lfo.depth - lfoDepthItems[i]) < depthTickTolerance);

    juce::PopupMenu shapeMenu;
    // The shape is matched exactly, being an index, with no tolerance.
    for (int i = 0; i < numShapeItems; ++i)
        shapeMenu.addItem (firstLfoShapeId + i, lfoShapeItems[i], true, lfo.shape == i);

    menu.addSubMenu ("LFO speed", speedMenu, true);
    menu.addSubMenu ("LFO depth", depthMenu, true);
    menu.addSubMenu ("LFO shape", shapeMenu, true);
    menu.addItem (removeLfoId, "Remove LFO");
    return menu;
}

void ParamCell::handleCellMenuResult (int result)
{
    const auto i = paramIndex;

    if (result == learnToggleId)
    {
        // A learn started here replaces one pending on any other parameter.
        const auto current = processor.midiLearnTarget.load();
        // Choosing the item again for the parameter already learning writes -1, which cancels the
        // learn.
        processor.midiLearnTarget.exchange (current == i ? -1 : i);
    }
    else if (result == clearMappingId)
    {
        // A cell without a parameter index has no mapping to clear.
        if (i >= 0)
            processor.clearMidiMapForParameter (i);
    }
    else if (result == addLfoId)
    {
        // A fresh LFO starts at phase 0 with the next block; setLfo ignores a bad index.
        processor.setLfo (i, 0.1f, 0.4f, LfoShape::sine, -1.0f);
    }
    else if (result == removeLfoId)
    {
        processor.clearLfo (i);
    }
    else if ((result >= firstLfoSpeedId && result < firstLfoSpeedId + numSpeedItems)
             || (result >= firstLfoDepthId && result < firstLfoDepthId + numDepthItems)
             || (result >= firstLfoShapeId && result < firstLfoShapeId + numShapeItems))
    {
        // Starting from the current settings means only the chosen field changes.
        auto lfo = processor.getLfo (i);

        // Telling the ranges apart by comparison needs speed ids below depth ids below shape ids:
        // firstLfoDepthId + 2, for example, falls to the depth branch and sets 0.4.
        if (result < firstLfoDepthId)
            lfo.rate = lfoSpeedItems[result - firstLfoSpeedId].rate;
        else if (result < firstLfoShapeId)
            lfo.depth = lfoDepthItems[result - firstLfoDepthId];
        else
            lfo.shape = result - firstLfoShapeId;

        // A negative start phase keeps a running LFO's phase, so the change makes no jump.
        processor.setLfo (i, lfo.rate, lfo.depth, lfo.shape, -1.0f);
    }

    // This runs whatever the result, a dismissed menu included, so the caption follows the learn
    // state.
    refreshLearnCaption();
}

#include "EditorTestSupport.h"

using namespace editortest;

namespace
{
// Every component of the window that would take the keyboard. A click on one that does not want
// it offers the keyboard to its parents, so none may want it but the choice boxes.
std::vector<juce::Component*> componentsWantingKeys (juce::Component& component)
{
    std::vector<juce::Component*> wanting;
    if (component.getWantsKeyboardFocus())
        wanting.push_back (&component);

    for (auto* child : component.getChildren())
        for (auto* c : componentsWantingKeys (*child))
            wanting.push_back (c);

    return wanting;
}

std::vector<juce::Component*> choiceBoxes (PeltoEditor& editor)
{
    std::vector<juce::Component*> boxes;
    for (auto& cell : editor.getCells())
        if (auto* choice = dynamic_cast<ChoiceCell*> (cell.get()))
            boxes.push_back (&choice->getComboBox());
    return boxes;
}

bool windowHoldsTheKeyboard (juce::Component& editor)
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    return focused != nullptr && (focused == &editor || editor.isParentOf (focused));
}

// A press and release at a point of the window, delivered as its display would deliver them,
// without moving the display's pointer.
void clickThroughTheWindow (juce::ComponentPeer& peer, juce::Point<int> point, int64_t time)
{
    const auto position = point.toFloat();
    peer.handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position,
                           juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
    peer.handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, juce::ModifierKeys(),
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                           time + 50);
    pump();
    juce::PopupMenu::dismissAllActiveMenus();
    pump();
}
} // namespace

// Keys belong to the host (Space starts its transport) unless a dialog is open: clicking a knob,
// a switch, the preset box, an arrow or the faceplate must leave the keyboard where it was. A
// choice box takes the arrow keys once clicked, as in a window of its own (inside a host the
// window gives the keyboard back after the click: RealKeysTests).
TEST (EditorKeys, OnlyTheChoiceBoxesTakeTheKeyboardAndUnusedKeysPassThrough)
{
    SKIP_WITHOUT_DISPLAY();

    PeltoAudioProcessor processor;
    TestEditor editor (processor);
    auto* peer = showOffScreen (editor);
    ASSERT_NE (peer, nullptr);

    EXPECT_EQ (componentsWantingKeys (editor), choiceBoxes (editor));

    auto* sync = dynamic_cast<ToggleCell*> (findCell (editor, "sync"));
    auto* routing = dynamic_cast<ChoiceCell*> (findCell (editor, "routing"));
    ASSERT_NE (sync, nullptr);
    ASSERT_NE (routing, nullptr);

    const auto centreOf = [&editor] (juce::Component& c)
    { return editor.getLocalPoint (&c, c.getLocalBounds().getCentre()); };

    // A patch of faceplate with no control over it.
    const juce::Point<int> faceplate (4, editor.getHeight() - 4);
    ASSERT_EQ (editor.getComponentAt (faceplate), &editor);

    const std::pair<const char*, juce::Point<int>> targets[] = {
        { "knob", centreOf (findKnob (editor, "mix")->getSlider()) },
        { "switch", centreOf (sync->getButton()) },
        { "preset box", centreOf (editor.getPresetBox()) },
        { "previous arrow", centreOf (editor.getPrevButton()) },
        { "next arrow", centreOf (editor.getNextButton()) },
        { "faceplate", faceplate },
    };

    const juce::KeyPress unusedKeys[] = {
        juce::KeyPress (juce::KeyPress::spaceKey),  juce::KeyPress ('a'),
        juce::KeyPress (juce::KeyPress::returnKey), juce::KeyPress (juce::KeyPress::escapeKey),
        juce::KeyPress (juce::KeyPress::leftKey),   juce::KeyPress (juce::KeyPress::rightKey),
        juce::KeyPress (juce::KeyPress::upKey),     juce::KeyPress (juce::KeyPress::downKey),
        juce::KeyPress (juce::KeyPress::tabKey),    juce::KeyPress (juce::KeyPress::deleteKey),
    };

    auto time = juce::Time::currentTimeMillis();
    for (const auto& [name, point] : targets)
    {
        clickThroughTheWindow (*peer, point, time += 1000);
        EXPECT_FALSE (windowHoldsTheKeyboard (editor)) << name;

        const auto program = processor.getCurrentProgram();
        const auto routingValue = getParameter (processor, "routing");
        for (const auto& key : unusedKeys)
            EXPECT_FALSE (peer->handleKeyPress (key)) << name << ": " << key.getTextDescription();
        pump();

        EXPECT_EQ (processor.getCurrentProgram(), program) << name;
        EXPECT_EQ (getParameter (processor, "routing"), routingValue) << name;
    }

    EXPECT_EQ (componentsWantingKeys (editor), choiceBoxes (editor));

    // Last, as it keeps the keyboard through clicks on controls that take none.
    clickThroughTheWindow (*peer, centreOf (routing->getComboBox()), time += 1000);
    EXPECT_TRUE (routing->getComboBox().hasKeyboardFocus (false));
    const auto routingValue = getParameter (processor, "routing");
    EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::downKey)));
    pump();
    EXPECT_EQ (getParameter (processor, "routing"), routingValue + 1.0f);
    EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::upKey)));
    pump();
    EXPECT_EQ (getParameter (processor, "routing"), routingValue);
    for (const auto& key : { juce::KeyPress (juce::KeyPress::spaceKey), juce::KeyPress ('a'),
                             juce::KeyPress (juce::KeyPress::escapeKey), juce::KeyPress (juce::KeyPress::deleteKey) })
        EXPECT_FALSE (peer->handleKeyPress (key)) << key.getTextDescription();
}

// A host shows the current program beside its own preset menu; a program picked in the window,
// from the menu or with the arrows, must reach that display.
TEST (EditorHost, ProgramsPickedInTheWindowAreAnnouncedToTheHost)
{
    struct ProgramListener : public juce::AudioProcessorListener
    {
        std::vector<int> announced;

        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor* processor, const ChangeDetails& details) override
        {
            if (details.programChanged)
                announced.push_back (processor->getCurrentProgram());
        }
    };

    PeltoAudioProcessor processor;
    TestEditor editor (processor);
    ProgramListener host;
    processor.addListener (&host);

    editor.getPresetBox().setSelectedId (3 + 1, juce::sendNotificationSync);
    editor.getNextButton().triggerClick();
    pump();
    editor.getPrevButton().triggerClick();
    pump();
    editor.getPrevButton().triggerClick();
    pump();

    processor.removeListener (&host);
    EXPECT_EQ (host.announced, (std::vector<int> { 3, 4, 3, 2 }));
}

#include "PeltoAlert.h"

namespace
{
// Holds only a weak reference, so the look and feel never outlives the last open alert.
struct SharedAlertLookAndFeel
{
    juce::SpinLock lock;
    std::weak_ptr<PeltoLookAndFeel> lookAndFeel;
};

SharedAlertLookAndFeel& getSharedAlertLookAndFeel()
{
    static SharedAlertLookAndFeel sharedAlertLookAndFeel;
    return sharedAlertLookAndFeel;
}
} // namespace

PeltoAlert::PeltoAlert (const juce::String& title, const juce::String& message, juce::MessageBoxIconType iconType,
                        juce::Component* associatedComponent)
    : juce::AlertWindow (title, message, iconType, associatedComponent)
{
    {
        auto& shared = getSharedAlertLookAndFeel();
        const juce::SpinLock::ScopedLockType scopedLock (shared.lock);
        sharedLookAndFeel = shared.lookAndFeel.lock();

        if (sharedLookAndFeel == nullptr)
        {
            sharedLookAndFeel = std::make_shared<PeltoLookAndFeel>();
            shared.lookAndFeel = sharedLookAndFeel;
        }
    }

    setLookAndFeel (sharedLookAndFeel.get());
}

PeltoAlert::~PeltoAlert()
{
    // The window must let go of the look and feel before its last share is released.
    setLookAndFeel (nullptr);
    sharedLookAndFeel.reset();
}

// A window manager shows a new window a moment after it was asked to, and a window that is not
// showing cannot take the keyboard, so the name field's first request goes nowhere. When the
// window manager then hands the keyboard to the dialog, the framework gives it to the dialog
// itself, where typed letters are lost and Return confirms the name the field started with.
void PeltoAlert::broughtToFront()
{
    juce::AlertWindow::broughtToFront();
    if (isCurrentlyModal() && ! hasKeyboardFocus (true))
        giveTheFieldTheKeyboard();
}

void PeltoAlert::focusGained (FocusChangeType cause)
{
    juce::AlertWindow::focusGained (cause);
    giveTheFieldTheKeyboard();
}

void PeltoAlert::giveTheFieldTheKeyboard()
{
    for (auto* child : getChildren())
    {
        if (auto* field = dynamic_cast<juce::TextEditor*> (child))
        {
            field->grabKeyboardFocus();
            return;
        }
    }
}

long PeltoAlert::getNumSharingAlerts()
{
    auto& shared = getSharedAlertLookAndFeel();
    const juce::SpinLock::ScopedLockType scopedLock (shared.lock);
    return shared.lookAndFeel.use_count();
}

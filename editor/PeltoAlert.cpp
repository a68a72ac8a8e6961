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

long PeltoAlert::getNumSharingAlerts()
{
    auto& shared = getSharedAlertLookAndFeel();
    const juce::SpinLock::ScopedLockType scopedLock (shared.lock);
    return shared.lookAndFeel.use_count();
}

#pragma once

#include "PeltoLookAndFeel.h"

#include <memory>

// The preset bar's dialog window. Every open alert draws with one shared look and feel, which
// lives only while some alert holds it.
class PeltoAlert : public juce::AlertWindow
{
public:
    PeltoAlert (const juce::String& title, const juce::String& message, juce::MessageBoxIconType iconType,
                juce::Component* associatedComponent = nullptr);
    ~PeltoAlert() override;

    // How many alerts hold the shared look and feel; 0 once it is gone.
    static long getNumSharingAlerts();

    void broughtToFront() override;
    void focusGained (FocusChangeType) override;

private:
    void giveTheFieldTheKeyboard();

    std::shared_ptr<PeltoLookAndFeel> sharedLookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PeltoAlert)
};

#pragma once

#include <atomic>

// Waveform of an LFO slot, stored as an int.
namespace LfoShape
{
enum : int
{
    sine = 0,
    triangle = 1,
    rampUp = 2,
    square = 3,
    random = 4
};
}

// One parameter's LFO. The settings are shared with the audio thread: writers store them
// first and `active` last, so the audio thread never starts a slot with half-stored settings.
// phase and the random values belong to the audio thread alone.
struct LfoSlot
{
    std::atomic<bool> active { false };
    std::atomic<float> rate { 0.1f };
    std::atomic<float> depth { 0.3f };
    std::atomic<float> displayValue { -1.0f };
    std::atomic<float> pendingPhase { -1.0f };
    std::atomic<int> shape { LfoShape::sine };
    double phase = 0.0;
    float randomPrevious = 0.0f;
    float randomNext = 0.0f;
};

struct LfoSettings
{
    bool active = false;
    float rate = 0.1f;
    float depth = 0.3f;
    int shape = LfoShape::sine;
};

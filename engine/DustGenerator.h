#pragma once

#include "XorShift32.h"

#include <array>
#include <cstdint>

// One click: low-passed noise with an exponential decay and a one-off step at its start.
struct CrackleVoice
{
    bool active = false;
    std::int32_t delay = 0; // samples to wait before sounding
    float amplitude = 0.0f;
    float decay = 0.0f;     // amplitude factor per sample
    float smoothing = 0.5f; // one-pole coefficient of the noise
    float state = 0.0f;
    float kick = 0.0f; // added once, at the first sounding sample
};

// One scratch of the record: fires at the same sample of every revolution.
struct CrackleEvent
{
    std::int32_t position = 0;
    std::int32_t kind = 0;
    std::int32_t count = 1;     // clicks per firing
    std::int32_t spacing = 100; // samples between those clicks
    float strength = 0.5f;
};

// Record crackle: random bursts of clicks (some with echoes) and, optionally, a pattern of six
// scratches that returns once per revolution at 33 1/3 rpm. One mono value per call.
class DustGenerator
{
public:
    struct CrackleKind
    {
        float timeBase; // decay time constant in seconds is timeBase + timeSpan * u
        float timeSpan;
        float smoothing;
        float kickFactor;
    };

    // Kind 0 is a sharp tick, 1 a softer pop, 2 a long dull thump without a step.
    static constexpr std::array<CrackleKind, 3> crackleKinds { {
        { 0.00015f, 0.00035f, 0.75f, 0.8f },
        { 0.0008f, 0.0017f, 0.22f, 0.3f },
        { 0.008f, 0.012f, 0.03f, 0.0f },
    } };

    static constexpr int numVoices = 24;
    static constexpr int numEvents = 6;

    // Frees every voice and draws a new pattern; the pattern depends only on seed and sample rate.
    // A seed of 0 becomes 1, since 0 would freeze the random source.
    void prepare (double sampleRate, std::int32_t seed) noexcept;

    // rateHz is the mean number of random bursts per second; amount 0..1 scales every click and,
    // at 0.001 or below, starts nothing and draws nothing.
    float process (float rateHz, float amount, bool patternOn) noexcept;

    void triggerBurst (float amount) noexcept;

    // Starts a click on the first free voice; with all voices busy the click is dropped.
    void spawnVoice (std::int32_t kind, float amplitude, std::int32_t delaySamples) noexcept;

private:
    friend struct EngineTestAccess;

    double sampleRate = 48000.0;
    XorShift32 random;
    std::array<CrackleVoice, numVoices> voices {};
    std::array<CrackleEvent, numEvents> events {};
    std::int32_t revolution = 86400; // samples per revolution
    std::int32_t counter = 0;        // current sample of the revolution
    float smoothedOutput = 0.0f;

    CrackleVoice* findFreeVoice() noexcept;
    void startClick (CrackleVoice& voice, std::int32_t kind, float amplitude, std::int32_t delaySamples) noexcept;
};

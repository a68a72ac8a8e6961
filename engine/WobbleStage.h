#pragma once

#include "DspFunctions.h"
#include "XorShift32.h"

#include <array>
#include <cstdint>
#include <vector>

// Colours one channel of the grain output: pitch wobble from a short modulated delay, analog
// saturation with a bass lift, dirt drive, a sample-rate crush, and the tone / low-cut pair.
// One instance per channel, each with its own seed and start phase so the channels differ.
// Per-sample amounts for a run of samples: each array holds one value per sample.
struct WobbleAmounts
{
    const float* wobble;
    const float* dirt;
    float crush; // holds for the whole run
    const float* toneCoef;
    const float* lowCutCoef;
    const float* analog;
};

class WobbleStage
{
public:
    WobbleStage() noexcept = default;

    // Sizes and clears the ring and resets every state; a seed of 0 becomes 1, since 0 would
    // freeze the random source.
    void prepare (double sampleRate, std::int32_t seed, float startPhase);

    // One sample in, one out. The amounts are 0..1; toneCoef and lowCutCoef are one-pole
    // coefficients the owner computes and smooths.
    float process (float x, float wobble, float dirt, float crush, float toneCoef, float lowCutCoef,
                   float analog) noexcept;

    // Both channels' stages with the same amounts, left and right in place: each gives what
    // its process would.
    static void processPair (WobbleStage& left, WobbleStage& right, float& xL, float& xR, float wobble, float dirt,
                             float crush, float toneCoef, float lowCutCoef, float analog) noexcept;

    // n calls of processPair, sample k with the amounts at index k.
    static void processPairBlock (WobbleStage& left, WobbleStage& right, float* xL, float* xR, int n,
                                  const WobbleAmounts& amounts) noexcept;

    bool usesAvx2Path() const noexcept { return avx2Path; }

private:
    friend struct EngineTestAccess;

    double sampleRate = 48000.0;
    std::vector<float> buffer;
    std::int32_t mask = 0;
    std::int32_t writeIndex = 0;
    XorShift32 random;
    float wowPhase = 0.0f;
    float flutterPhase = 0.0f;
    float driftState = 0.0f;
    float toneState1 = 0.0f;
    float toneState2 = 0.0f;
    float lowCutState = 0.0f;
    float crushPhase = 0.0f;
    float bassState = 0.0f;
    float bassCoef = 0.01f;
    std::array<float, 4> crushHistory {}; // oldest first
    float crushPre1 = 0.0f;
    float crushPre2 = 0.0f;
    float crushPreCoef = 0.5f;
    float crushPostCoef = 0.5f;
    float crushPost1 = 0.0f;
    float crushPost2 = 0.0f;
    float crushCache = -1.0f; // crush amount the two crush coefficients belong to; -1 = none

    bool avx2Path = false; // chosen in prepare
    // Their arguments follow the amounts, which hold still between changes.
    CachedMathCall<tanhf> analogBiasTanh;
    CachedMathCall<tanhf> dirtBiasTanh;
    CachedMathCall<expf> crushStepExp;

    float processAvx2 (float x, float wobble, float dirt, float crush, float toneCoef, float lowCutCoef,
                       float analog) noexcept;
    float processStep (float x, float wobble, float dirt, float crush, float toneCoef, float lowCutCoef,
                       float analog) noexcept;
    static void processPairAvx2 (WobbleStage& left, WobbleStage& right, float& xL, float& xR, float wobble, float dirt,
                                 float crush, float toneCoef, float lowCutCoef, float analog) noexcept;
    static void processPairStep (WobbleStage& left, WobbleStage& right, float& xL, float& xR, float wobble, float dirt,
                                 float crush, float toneCoef, float lowCutCoef, float analog) noexcept;

    // The steps of process, in order; each passes y through when its amount is at or below its
    // threshold.
    float readWobbled (float x, float wobble, float analog) noexcept;
    float saturateAnalog (float y, float analog) noexcept;
    float driveDirt (float y, float dirt) noexcept;
    float crushRate (float y, float crush) noexcept;
    float filterTone (float y, float toneCoef, float lowCutCoef) noexcept;
};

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

    // Samples taken through the steps together: a block goes in runs of at most this many.
    static constexpr int maxRun = 32;
    struct Run;
    struct CrushState;
    struct ToneState;

    // Every step for a run of m samples of each channel, in place, sample k with the amounts at
    // index k; process and processPair are runs of one sample.
    template <int numChannels>
    static void processRun (WobbleStage* const (&stages)[numChannels], float* const (&x)[numChannels], int m,
                            const WobbleAmounts& amounts) noexcept;

    float processAvx2 (float x, float wobble, float dirt, float crush, float toneCoef, float lowCutCoef,
                       float analog) noexcept;
    float processStep (float x, float wobble, float dirt, float crush, float toneCoef, float lowCutCoef,
                       float analog) noexcept;
    static void processPairAvx2 (WobbleStage& left, WobbleStage& right, float& xL, float& xR, float wobble, float dirt,
                                 float crush, float toneCoef, float lowCutCoef, float analog) noexcept;
    static void processPairStep (WobbleStage& left, WobbleStage& right, float& xL, float& xR, float wobble, float dirt,
                                 float crush, float toneCoef, float lowCutCoef, float analog) noexcept;
    static void processPairBlockAvx2 (WobbleStage& left, WobbleStage& right, float* xL, float* xR, int n,
                                      const WobbleAmounts& amounts) noexcept;
    static void processPairBlockStep (WobbleStage& left, WobbleStage& right, float* xL, float* xR, int n,
                                      const WobbleAmounts& amounts) noexcept;

    // The passes of a run, in order; each leaves what the next needs in the run. A step passes
    // a sample through where its amount is at or below its threshold.
    template <int numChannels>
    static void advanceModulation (WobbleStage* const (&stages)[numChannels], Run (&runs)[numChannels], int m) noexcept;
    static void wobbleSines (Run& run, int m, const float* wobble) noexcept;
    void readWobbled (Run& run, int m, const float* x, const float* wobble, const float* analog) noexcept;
    static void saturationCalls (Run& run, int m, const float* amount, float biasPerAmount,
                                 CachedMathCall<tanhf>& biasTanh) noexcept;
    void saturateAnalog (Run& run, int m, const float* analog, const float* dirt) noexcept;
    void driveCrushAndFilter (Run& run, int m, const WobbleAmounts& amounts) noexcept;
    float crushStep (float crush) noexcept;
    static float crushRate (CrushState& state, float y, float step, float preCoef, float postCoef) noexcept;
    static float filterTone (ToneState& state, float y, float toneCoef, float lowCutCoef) noexcept;
};

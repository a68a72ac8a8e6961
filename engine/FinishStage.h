#pragma once

#include "DspFunctions.h"
#include "DustGenerator.h"
#include "XorShift32.h"

#include <cstdint>
#include <vector>

// The last colouring of the output: "tape" (wow, flutter, drift, saturation, head bump,
// dropouts, hiss) and "vinyl" (warp at 33 1/3 rpm, rumble, surface noise, crackle, a narrower
// image), sharing a two-pole low-pass whose cut-off falls as either amount rises.
class FinishStage
{
public:
    FinishStage() = default;

    // Sizes and clears the rings and resets the state, the crackle pattern included.
    void prepare (double sampleRate);

    // One stereo sample in place; tape and vinyl are amounts 0..1.
    void process (float& left, float& right, float tape, float vinyl) noexcept;

    // n calls of process, sample k with the amounts at index k.
    void processBlock (float* left, float* right, int n, const float* tape, const float* vinyl) noexcept;

    bool usesAvx2Path() const noexcept { return avx2Path; }

private:
    friend struct EngineTestAccess;

    double sampleRate = 48000.0;
    std::vector<float> bufferL;
    std::vector<float> bufferR;
    std::int32_t mask = 0;
    std::int32_t writeIndex = 0;
    std::int32_t cutoffCountdown = 0; // samples until the low-pass cut-off is recomputed
    std::int32_t dropGap = 1;         // samples until the next dropout
    std::int32_t dropLength = 0;      // samples left of the current dropout
    XorShift32 random;
    DustGenerator crackle;
    std::int32_t surfaceLevelCountdown = 1;
    float surfaceLevelTarget = 1.0f;
    float surfaceLevel = 1.0f;
    float wowPhase = 0.0f;
    float flutterPhase = 0.0f;
    float rotationPhase = 0.0f;
    float driftState = 0.0f;
    float lowpassCoef = 0.5f;
    float bumpCoef = 0.01f;
    float rumbleCoef = 0.005f;
    float lowpass1L = 0.0f;
    float lowpass1R = 0.0f;
    float lowpass2L = 0.0f;
    float lowpass2R = 0.0f;
    float bumpL = 0.0f;
    float bumpR = 0.0f;
    float hissL = 0.0f;
    float hissR = 0.0f;
    float noiseL = 0.0f;
    float noiseR = 0.0f;
    float noiseCoef = 0.5f;
    float surface = 0.0f;
    float surfaceLow = 0.0f;
    float rumble = 0.0f;
    float dropGain = 1.0f; // 1 = no dropout
    float dropGainTarget = 1.0f;

    bool avx2Path = false;          // chosen in prepare
    CachedMathCall<tanhf> biasTanh; // its argument follows the tape amount

    // Samples taken through the steps together: a block goes in runs of at most this many.
    static constexpr int maxRun = 32;
    struct Run;

    // Every step for a run of m samples in place, sample k with the amounts at index k; process
    // is a run of one sample.
    void processRun (float* left, float* right, int m, const float* tape, const float* vinyl) noexcept;
    void processAvx2 (float& left, float& right, float tape, float vinyl) noexcept;
    void processBlockAvx2 (float* left, float* right, int n, const float* tape, const float* vinyl) noexcept;
    void processBlockStep (float* left, float* right, int n, const float* tape, const float* vinyl) noexcept;

    // The passes of a run, in order; each leaves what the next needs in the run.
    void advanceModulationAndNoise (Run& run, int m, const float* tape, const float* vinyl) noexcept;
    void modulationSines (Run& run, int m, const float* tape, const float* vinyl) noexcept;
    void readDelayed (Run& run, int m, const float* left, const float* right, const float* tape,
                      const float* vinyl) noexcept;
    void saturationCalls (Run& run, int m, const float* tape) noexcept;
    void renderCrackle (Run& run, int m, const float* vinyl) noexcept;
    void filterAndMix (Run& run, int m, float* left, float* right, const float* tape, const float* vinyl) noexcept;
};

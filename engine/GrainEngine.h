#pragma once

#include "WobbleStage.h"
#include "XorShift32.h"

#include <array>
#include <cstdint>
#include <vector>

// One grain voice. Its read position is never wrapped, only masked when read, so it may go
// negative; positions and rates are double so they stay exact across a ring of 2^22 samples.
struct Grain
{
    bool active = false;
    double position = 0.0;
    double rate = 1.0;    // negative for a reversed grain
    double rateMul = 1.0; // applied after every sample: the pitch glide
    std::int32_t count = 0;
    std::int32_t length = 1;
    float invLength = 1.0f;
    float gainL = 0.0f;
    float gainR = 0.0f;
    float pan = 0.0f;
    float window = 0.4f;
};

// The block's grain settings. Times and sizes are in samples.
struct GrainParams
{
    float time = 48000.0f;
    float size = 24000.0f;
    float density = 6.0f; // grains per second
    float pitch = 0.0f;   // semitones
    float detune = 0.0f;  // random range in cents
    float chance = 0.0f;  // probability of an interval jump
    float reverse = 1.0f; // probability of a reversed grain
    float jitter = 0.0f;
    float spread = 0.0f;
    float window = 0.4f;
    float sweep = 0.0f; // glide over a grain in semitones
    float chaos = 0.0f;
    std::int32_t interval = 0; // 0 Off, 1 Octaves, 2 Fifths, 3 Minor Pent, 4 Lydian, 5 Dark
    bool freeze = false;       // rings not written while set
};

// Per-sample controls of a run of grain steps: each array holds one value per sample.
struct GrainControls
{
    const float* timeScale;     // factor on the delay time
    const float* pitchOffset;   // semitones added to the pitch
    const float* feedback;      // amount of the output fed back into the rings
    const float* feedbackDrive; // factor inside the feedback saturation
    WobbleAmounts wobble;
};

// The granular delay's state: a stereo ring of at least 62 seconds, the 64 voices, and the
// wobble stage of each channel. Its owner calls prepare before the first step.
class GrainEngine
{
public:
    struct IntervalTable
    {
        std::int32_t size;
        std::array<float, 10> semitones;
    };

    // Indexed by the interval choice; "Off" has no table.
    static constexpr std::array<IntervalTable, 6> intervalTables { {
        { 0, {} },
        { 6, { -12.0f, 0.0f, 12.0f, 12.0f, -12.0f, 24.0f } },
        { 7, { -12.0f, -5.0f, 7.0f, 12.0f, 7.0f, 19.0f, 0.0f } },
        { 10, { -12.0f, -9.0f, -7.0f, -5.0f, 3.0f, 5.0f, 7.0f, 10.0f, 12.0f, 15.0f } },
        { 9, { -12.0f, 2.0f, 4.0f, 6.0f, 7.0f, 11.0f, 12.0f, 14.0f, 19.0f } },
        { 8, { -24.0f, -12.0f, -7.0f, -5.0f, 1.0f, 6.0f, 7.0f, 13.0f } },
    } };

    static constexpr std::array<float, 6> chaosJumps { -12.0f, 12.0f, 7.0f, -5.0f, 19.0f, -24.0f };

    static constexpr int numGrains = 64;

    // A run's grains read the rings at least twelve samples behind the write head (a forward
    // grain starts span + 16 back, a reversed one 16 back and moving away, and neither comes
    // within 32 of it from behind), so none of them reads a slot the run itself writes. The run
    // can then render every voice through all its samples before any of its writes.
    static constexpr int maxRun = 8;

    GrainEngine() noexcept;

    // Clears the rings, frees every voice and prepares the wobble stages. The grain random
    // source runs on untouched, so the grain pattern depends on everything since construction.
    void prepare (double sampleRate);

    // n stereo samples: writes the rings, spawns and renders the grains, and returns the wobble
    // stages' outputs, whose saturated copy feeds the rings at the next sample.
    void process (const GrainParams& params, const GrainControls& controls, const float* inL, const float* inR,
                  float* outL, float* outR, int n) noexcept;

    bool usesAvx2Path() const noexcept { return avx2Path; }

private:
    friend struct EngineTestAccess;

    // The voices with their active flags, for tests and tools.
    std::array<Grain, numGrains> grains() const noexcept;
    void setGrain (int index, const Grain& grain) noexcept;

    std::array<std::vector<float>, 2> grainRing; // left, right
    std::int32_t ringSize = 1;
    std::int32_t ringMask = 0;
    std::int32_t ringWrite = 0;      // slot written next
    std::int32_t spawnCountdown = 1; // samples until the next spawn attempt
    XorShift32 grainRandom { 2654435769u };
    double grainSampleRate = 48000.0;
    float feedbackL = 0.0f; // added at the next ring write
    float feedbackR = 0.0f;
    WobbleStage wobbleL;
    WobbleStage wobbleR;

    // The voices, and which of them are running: a bit per voice, so a run finds them at once.
    // A voice's own active flag is not read.
    std::array<Grain, numGrains> voices;
    std::uint64_t activeVoices = 0;
    bool avx2Path = false; // chosen in prepare

    void processPlain (const GrainParams&, const GrainControls&, const float*, const float*, float*, float*,
                       int) noexcept;
    void processAvx2 (const GrainParams&, const GrainControls&, const float*, const float*, float*, float*,
                      int) noexcept;
    void processRun (const GrainParams& params, const GrainControls& controls, const float* inL, const float* inR,
                     float* outL, float* outR, int n) noexcept;
    Grain startGrain (const GrainParams& params, float cc, float pitchOffset, float timeScale,
                      std::int32_t writeHead) noexcept;
    void renewCountdown (const GrainParams& params, float cc) noexcept;
};

// What one grain step reads besides its input pair, for tests and tools that step sample by sample.
// Built from references to the caller's settings and per-sample values, so every call sees the
// values current then.
class GrainStepContext
{
public:
    GrainStepContext (GrainEngine& engine, const GrainParams& params, const float& timeScale, const float& pitchOffset,
                      const float& wobble, const float& dirt, const float& crush, const float& toneCoef,
                      const float& lowCutCoef, const float& analog, const float& feedback,
                      const float& feedbackDrive) noexcept;

    // One stereo sample: what GrainEngine::process gives for a run of one.
    void processGrainSample (float inL, float inR, float& outL, float& outR) noexcept;

private:
    GrainEngine& engine;
    const GrainParams& params;
    const float& timeScale;
    const float& pitchOffset;
    const float& wobble;
    const float& dirt;
    const float& crush;
    const float& toneCoef;
    const float& lowCutCoef;
    const float& analog;
    const float& feedback;
    const float& feedbackDrive;
};

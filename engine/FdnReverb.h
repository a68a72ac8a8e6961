#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

// Ring for the feedback lines and the pre-delays; power-of-two long so every index wraps by mask,
// negative indices included.
struct ReverbDelayLine
{
    std::vector<float> buffer;
    std::int32_t bufferSize = 1;
    std::int32_t mask = 0;
    std::int32_t writeIndex = 0;
};

// One diffuser stage; its length is exact, so it wraps by comparison.
struct ReverbAllpass
{
    std::vector<float> buffer;
    std::int32_t length = 1;
    std::int32_t index = 0;
};

inline constexpr std::array<float, 8> reverbLineSeconds { 0.0313f, 0.0377f, 0.0419f, 0.0473f,
                                                          0.0539f, 0.0611f, 0.0677f, 0.0731f };
inline constexpr std::array<float, 8> reverbModRates { 0.11f, 0.17f, 0.23f, 0.29f, 0.13f, 0.19f, 0.31f, 0.37f };
// Spread start phases keep the eight modulators from moving in step.
inline constexpr std::array<float, 8> reverbModStartPhases { 0.0f, 0.7f, 1.4f, 2.1f, 2.8f, 3.5f, 4.2f, 4.9f };
// The right channel's stages are longer by this factor, so the two diffusers decorrelate.
inline constexpr std::array<float, 4> allpassMilliseconds { 4.7f, 7.3f, 10.9f, 13.7f };
inline constexpr float allpassRightStretch = 1.13f;

// Stereo reverb: a pre-delay and four allpass diffusers per channel feeding eight modulated,
// damped delay lines mixed by an 8 x 8 Householder matrix. The output is fully wet.
class FdnReverb
{
public:
    FdnReverb() noexcept = default;

    // Sizes and clears every buffer (also when the sizes do not change), resets the state and
    // applies the default settings.
    void prepare (double sampleRate);

    // size, diffusion and modulation are 0..1 amounts. Lengths and gains glide per sample; the
    // other settings act at once.
    void setParameters (float size, float decaySeconds, bool freeze, float preDelayMs, float dampHz, float diffusion,
                        float modulation) noexcept;

    void process (float inL, float inR, float& outL, float& outR) noexcept;

    // n calls of process, one per sample pair. The twin, if given, lends its modulator sines
    // when its last call ran n samples (at most maxChunk) from modulator phases and at a rate
    // bit for bit this reverb's, as the dry reverb's do after the main one's on the same chunk;
    // otherwise this reverb takes its own. The result is the same either way.
    void processBlock (const float* inL, const float* inR, float* outL, float* outR, int n,
                       const FdnReverb* twin = nullptr) noexcept;

    // Blocks are stepped stage by stage in chunks of at most this many samples; a longer block's
    // chunks lend and borrow as blocks of their own.
    static constexpr int maxChunk = 32;

    bool usesAvx2Path() const noexcept { return avx2Path; }

private:
    friend struct EngineTestAccess;

    double sampleRate = 48000.0;
    std::array<ReverbDelayLine, 8> lines;
    ReverbDelayLine preDelayL;
    ReverbDelayLine preDelayR;
    std::array<ReverbAllpass, 4> allpassL;
    std::array<ReverbAllpass, 4> allpassR;
    std::array<float, 8> lineLength {};
    std::array<float, 8> targetLength {};
    std::array<float, 8> lineGain {};
    std::array<float, 8> targetGain {};
    std::array<float, 8> dampState {};
    std::array<float, 8> modPhase {};
    std::array<float, 8> modStep {}; // phase advance per sample
    float dampCoef = 0.5f;
    float diffusionCoef = 0.5f;
    float modDepth = 0.0f;
    float preDelaySamples = 100.0f;

    bool avx2Path = false; // chosen in prepare

    // The modulator sines of the last chunk, with all they depend on: the phases they started
    // from, the phases' steps and the number of samples.
    struct ModulatorSines
    {
        std::array<float, 8> startPhase {};
        std::array<float, 8> step {};
        int count = 0;
        std::array<std::array<float, 8>, maxChunk> values {};
    };
    ModulatorSines recentSines;

    void processAvx2 (float inL, float inR, float& outL, float& outR) noexcept;
    void processStep (float inL, float inR, float& outL, float& outR) noexcept;
    bool sinesFit (const ModulatorSines& sines, int n) const noexcept;
    void processChunkPlain (const float* inL, const float* inR, float* outL, float* outR, int n,
                            const FdnReverb* twin) noexcept;
    void processChunkAvx2 (const float* inL, const float* inR, float* outL, float* outR, int n,
                           const FdnReverb* twin) noexcept;
    void processChunk (const float* inL, const float* inR, float* outL, float* outR, int n,
                       const FdnReverb* twin) noexcept;
    void preDelay (float inL, float inR, float& xL, float& xR) noexcept;
    void mixLines (const std::array<float, 8>& length, const std::array<float, 8>& gain,
                   const std::array<float, 8>& sine, float apL, float apR, std::array<float, 8>& damp, std::int32_t w,
                   float& outL, float& outR) noexcept;
};

#pragma once

#include "DriftGenerator.h"
#include "DustGenerator.h"
#include "EngineSettings.h"
#include "FdnReverb.h"
#include "FinishStage.h"
#include "GrainEngine.h"
#include "OnePoleSmoother.h"
#include "XorShift32.h"

#include <array>

// The whole sound: the grain engine and the main reverb in the order the routing selects, wet
// levels, ducking, width, dust, the equal-power mix, the dry reverb, the finish stage and the
// output gain, with the drift generators and the smoothers that glide the block's settings.
// Every object starts at 48 kHz; the owner prepares it before the first block.
class SignalEngine
{
public:
    // The rates the engine runs at: from the lowest an audio interface offers to the highest. At
    // the top the rings take about 554 MiB, most of it the grain ring's 62 seconds of both
    // channels; memory and prepare time grow in step with the rate.
    static constexpr double lowestSampleRate = 8000.0;
    static constexpr double highestSampleRate = 768000.0;

    // Sizes and clears every buffer and resets what a new stream must not inherit. The drift
    // generators, the grain and hiss random sources, the tone drift and the host tempo run on; the
    // next block snaps every smoother to its target.
    // A rate outside the range (or not a number) is refused at once: false, nothing sized or
    // reset, and silent blocks until a prepare at a rate the engine runs at.
    bool prepare (double sampleRate);

    // Renders a block of the stereo pair in place. The caller holds flush-to-zero and
    // denormals-are-zero on for the call, as the processor's block does. Before the first
    // prepare, and after a refused one, the block comes out silent.
    void process (float* left, float* right, int numSamples, const EngineSettings& settings) noexcept;

    // The rate of the last prepare that was not refused (48000 before the first).
    double getSampleRate() const noexcept { return engineSampleRate; }

    // The quantities that glide per sample instead of jumping at a block's start.
    enum class Smoothed : int
    {
        feedback,
        grainLevel,
        verbLevel,
        mix,
        outputGain,
        width,
        duck,
        wobble,
        dirt,
        dust,
        analog,
        tapeAmount,
        vinylAmount,
        smoothVerb,
        toneCoef,   // the one-pole coefficient, not the frequency
        lowCutCoef, // likewise
        count
    };

private:
    friend struct EngineTestAccess;

    OnePoleSmoother& smoother (Smoothed which) noexcept { return smoothers[(size_t) which]; }

    // What the current block's settings give every sample of it.
    struct BlockConstants
    {
        GrainParams grainParams;
        float crush;
        float drift;
        int routingIndex;
        float duckAttack;
        float duckRelease;
        float feedbackDriveDepth;
    };

    // Up to chunkLength samples, stage by stage: each stage takes the whole chunk before the next,
    // so the maths calls of consecutive samples need not wait on one another.
    static constexpr int chunkLength = 32;
    void processChunk (float* left, float* right, int n) noexcept;

    GrainEngine grainEngine;
    FdnReverb mainReverb;
    FdnReverb dryReverb; // set once in prepare, fed the dry input
    FinishStage finishStage;
    DustGenerator grainDust;
    std::array<DriftGenerator, 3> drifts { DriftGenerator (11), DriftGenerator (29), DriftGenerator (53) };
    XorShift32 hissRandom { 777 };
    std::array<OnePoleSmoother, (size_t) Smoothed::count> smoothers;
    BlockConstants block {};
    double engineSampleRate = 48000.0;
    float hostTempo = 120.0f;  // the last tempo a host reported above 20 BPM
    float duckEnvelope = 0.0f; // peak follower of the dry input
    float duckGain = 1.0f;     // applied to the wet signal
    float hissState = 0.0f;
    float toneDrift = 0.0f; // drift 2 after the last sample; scales next block's tone and damping
    float dustFilterL = 0.0f;
    float dustFilterR = 0.0f;
    float dustFilterCoef = 0.5f;
    bool firstBlock = true; // snap every smoother to its target before the next block's first sample
    bool prepared = false;
};

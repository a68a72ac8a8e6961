#include "SignalEngine.h"

#include "DspFunctions.h"
#include "TempoSync.h"

#include <algorithm>
#include <cmath>

namespace
{
// One non-finite input sample would stay in the duck follower, the grain ring and the reverbs
// for ever, and a huge one for minutes. Nothing real comes near +60 dBFS, so the input is held
// within it; every sample inside passes unchanged.
constexpr float inputLimit = 1000.0f;

float cleanInputSample (float sample) noexcept
{
    if (std::abs (sample) <= inputLimit)
        return sample;
    return std::isfinite (sample) ? std::copysign (inputLimit, sample) : 0.0f;
}
} // namespace

bool SignalEngine::prepare (double sampleRate)
{
    // Nothing may see such a rate: a drift would glide at a NaN coefficient for ever, and the
    // rings would be sized past what memory or an int holds. What the last good prepare left
    // stays as it was, so the next one finds the engine as if this call had never come.
    if (! (sampleRate >= lowestSampleRate && sampleRate <= highestSampleRate))
    {
        prepared = false;
        return false;
    }

    engineSampleRate = sampleRate;

    // Rings, voices, the wobble stages and the feedback; the grain random source runs on.
    grainEngine.prepare (sampleRate);

    mainReverb.prepare (sampleRate);
    dryReverb.prepare (sampleRate);
    // The dry reverb's only settings: nothing changes them later.
    dryReverb.setParameters (0.72f, 4.0f, false, 18.0f, 5200.0f, 0.95f, 0.35f);

    finishStage.prepare (sampleRate);

    dustFilterL = 0.0f;
    dustFilterR = 0.0f;
    dustFilterCoef = onePoleCoefficient (7000.0f, sampleRate);
    grainDust.prepare (sampleRate, 135791);

    // 30 ms for every smoother but the two filter coefficients, which take 60 ms.
    for (auto& s : smoothers)
        s.coefficient = timeConstantCoefficient (0.03f, sampleRate);
    const auto coefficient60ms = timeConstantCoefficient (0.06f, sampleRate);
    smoother (Smoothed::toneCoef).coefficient = coefficient60ms;
    smoother (Smoothed::lowCutCoef).coefficient = coefficient60ms;

    duckEnvelope = 0.0f;
    hissState = 0.0f;
    duckGain = 1.0f;
    firstBlock = true;
    prepared = true;
    return true;
}

void SignalEngine::process (float* left, float* right, int numSamples, const EngineSettings& settings) noexcept
{
    // A host that skips prepare, or prepares at a rate no audio runs at, must not take the
    // whole session down.
    if (! prepared)
    {
        std::fill (left, left + numSamples, 0.0f);
        std::fill (right, right + numSamples, 0.0f);
        return;
    }

    const auto sr = (float) engineSampleRate;

    auto& grainParams = block.grainParams;
    grainParams.time = settings.time * 0.001f * sr;

    double tempo = hostTempo;
    // Hosts report 0 or nonsense while stopped; keep the last plausible tempo.
    if (const auto bpm = settings.hostTempo; bpm.has_value() && *bpm > 20.0)
    {
        tempo = *bpm;
        hostTempo = (float) *bpm;
    }

    if (settings.sync > 0.5f)
        grainParams.time = syncedGrainTime (settings.timeDiv, (float) std::max (20.0, tempo), sr);

    grainParams.size = settings.size * 0.001f * sr;
    grainParams.density = settings.density;
    grainParams.pitch = settings.pitch;
    grainParams.detune = settings.detune;
    grainParams.chance = settings.chance;
    grainParams.reverse = settings.reverse;
    grainParams.jitter = settings.jitter;
    grainParams.spread = settings.spread;
    grainParams.window = settings.window;
    grainParams.sweep = settings.sweep;
    grainParams.chaos = settings.chaos;
    grainParams.interval = (int) std::roundf (settings.interval);
    grainParams.freeze = settings.freeze > 0.5f;

    const auto decay = settings.decay;
    const auto analog = settings.analog;
    // The decay range ends at 60 s; its top half second holds the tail for ever.
    mainReverb.setParameters (settings.rvSize, decay, decay >= 59.5f, settings.predelay,
                              settings.damp * std::exp2 (analog * 0.4f * toneDrift), settings.diffusion,
                              settings.rvMod);

    const auto driftRate = settings.driftRate;
    drifts[0].setRate (engineSampleRate, driftRate);
    drifts[1].setRate (engineSampleRate, driftRate * 0.7f);
    drifts[2].setRate (engineSampleRate, driftRate * 1.3f);

    const auto output = settings.output;
    const auto finishMode = (int) std::roundf (settings.finish);
    const auto finishAmount = settings.finishAmt;

    smoother (Smoothed::feedback).target = settings.feedback * 1.02f;
    smoother (Smoothed::grainLevel).target = settings.grainLevel;
    smoother (Smoothed::verbLevel).target = settings.verbLevel;
    smoother (Smoothed::mix).target = settings.mix;
    smoother (Smoothed::outputGain).target = output > -100.0f ? std::pow (10.0f, output * 0.05f) : 0.0f;
    smoother (Smoothed::width).target = settings.width;
    smoother (Smoothed::duck).target = settings.duck;
    smoother (Smoothed::wobble).target = settings.wobble;
    smoother (Smoothed::dirt).target = settings.dirt;
    smoother (Smoothed::dust).target = settings.dust;
    smoother (Smoothed::analog).target = analog;
    smoother (Smoothed::tapeAmount).target = (finishMode == 1 || finishMode == 3) ? finishAmount : 0.0f;
    smoother (Smoothed::vinylAmount).target = (finishMode == 2 || finishMode == 3) ? finishAmount : 0.0f;
    smoother (Smoothed::smoothVerb).target = settings.smoothVerb;
    smoother (Smoothed::toneCoef).target = onePoleCoefficient (settings.tone * std::exp2 (analog * 0.5f * toneDrift),
                                                               engineSampleRate);
    smoother (Smoothed::lowCutCoef).target = onePoleCoefficient (settings.lowcut, engineSampleRate);

    // After construction or prepare, start at the targets instead of gliding from stale values.
    if (firstBlock)
    {
        for (auto& s : smoothers)
            s.snap();
        firstBlock = false;
    }

    block.crush = settings.crush;
    block.drift = settings.drift;
    block.routingIndex = (int) std::roundf (settings.routing);
    block.duckAttack = timeConstantCoefficient (0.005f, sr);
    block.duckRelease = timeConstantCoefficient (0.35f, sr);
    // Constant over the block, so the per-sample drive needs only the drift's value.
    block.feedbackDriveDepth = 0.2f * chaosCurve (settings.chaos) + 0.25f * settings.chaos;

    for (int start = 0; start < numSamples; start += chunkLength)
        processChunk (left + start, right + start, std::min (chunkLength, numSamples - start));
}

void SignalEngine::processChunk (float* left, float* right, int n) noexcept
{
    using Chunk = std::array<float, chunkLength>;

    // The smoothed values and the drifts, sample by sample; none of them depends on the signal.
    Chunk inL, inR;
    std::array<Chunk, (size_t) Smoothed::count> smoothed;
    Chunk timeScale, pitchOffset, feedbackDrive, duckEnvelopes;

    for (int k = 0; k < n; ++k)
    {
        inL[(size_t) k] = cleanInputSample (left[k]);
        inR[(size_t) k] = cleanInputSample (right[k]);

        for (size_t s = 0; s < smoothers.size(); ++s)
            smoothed[s][(size_t) k] = smoothers[s].next();

        toneDrift = drifts[2].next();
        // Drift 1's value before this sample's step.
        feedbackDrive[(size_t) k] = 1.0f + block.feedbackDriveDepth * drifts[1].getValue();

        const auto peak = std::max (std::abs (inL[(size_t) k]), std::abs (inR[(size_t) k]));
        duckEnvelope += (peak - duckEnvelope) * (peak > duckEnvelope ? block.duckAttack : block.duckRelease);
        duckEnvelopes[(size_t) k] = duckEnvelope;

        // exp2 of this, in a pass of its own below
        timeScale[(size_t) k] = block.drift * 0.5f * drifts[0].next();
        pitchOffset[(size_t) k] = block.drift * 1.5f * drifts[1].next();
    }

    for (int k = 0; k < n; ++k)
        timeScale[(size_t) k] = std::exp2 (timeScale[(size_t) k]);

    const auto values = [&smoothed] (Smoothed which) { return smoothed[(size_t) which].data(); };

    const GrainControls grainControls { timeScale.data(),
                                        pitchOffset.data(),
                                        values (Smoothed::feedback),
                                        feedbackDrive.data(),
                                        { values (Smoothed::wobble), values (Smoothed::dirt), block.crush,
                                          values (Smoothed::toneCoef), values (Smoothed::lowCutCoef),
                                          values (Smoothed::analog) } };
    const auto& grainParams = block.grainParams;

    Chunk grainL, grainR, verbL, verbR;
    if (block.routingIndex == 0)
    {
        grainEngine.process (grainParams, grainControls, inL.data(), inR.data(), grainL.data(), grainR.data(), n);
        mainReverb.processBlock (grainL.data(), grainR.data(), verbL.data(), verbR.data(), n);
    }
    else if (block.routingIndex == 1)
    {
        mainReverb.processBlock (inL.data(), inR.data(), verbL.data(), verbR.data(), n);
        grainEngine.process (grainParams, grainControls, verbL.data(), verbR.data(), grainL.data(), grainR.data(), n);
    }
    else
    {
        grainEngine.process (grainParams, grainControls, inL.data(), inR.data(), grainL.data(), grainR.data(), n);
        mainReverb.processBlock (inL.data(), inR.data(), verbL.data(), verbR.data(), n);
    }

    const auto* verbLevel = values (Smoothed::verbLevel);
    const auto* grainLevel = values (Smoothed::grainLevel);
    const auto* duck = values (Smoothed::duck);
    const auto* width = values (Smoothed::width);
    const auto* dust = values (Smoothed::dust);

    Chunk wetL, wetR;
    for (int k = 0; k < n; ++k)
    {
        const auto i = (size_t) k;
        // Both paths reach the wet sum in every routing.
        auto l = verbL[i] * verbLevel[i] + grainL[i] * grainLevel[i];
        auto r = verbR[i] * verbLevel[i] + grainR[i] * grainLevel[i];

        const auto duckDepth = std::clamp ((duckEnvelopes[i] - 0.004f) * 35.0f, 0.0f, 1.0f);
        duckGain += ((1.0f - duckDepth * std::sqrt (duck[i])) - duckGain) * 0.003f;
        l *= duckGain;
        r *= duckGain;

        const auto mid = (l + r) * 0.5f;
        const auto side = (l - r) * 0.5f * width[i];
        wetL[i] = mid + side;
        wetR[i] = mid - side;

        // Below the threshold the dust state holds, so it resumes where it stopped.
        if (dust[i] > 0.001f)
        {
            hissState += (hissRandom.nextBipolar() - hissState) * 0.12f;
            const auto crackle = grainDust.process (dust[i] * 26.0f + 4.0f, dust[i], false);
            dustFilterL += (hissState * 0.007f * dust[i] + crackle - dustFilterL) * dustFilterCoef;
            dustFilterR += (hissState * 0.007f * dust[i] * 0.9f + crackle * 0.75f - dustFilterR) * dustFilterCoef;
            wetL[i] += dustFilterL;
            wetR[i] += dustFilterR;
        }
    }

    // The dry reverb runs every sample, so raising smoothVerb reveals a tail already formed.
    Chunk dryL, dryR;
    dryReverb.processBlock (inL.data(), inR.data(), dryL.data(), dryR.data(), n, &mainReverb);

    const auto* mix = values (Smoothed::mix);
    const auto* smoothVerb = values (Smoothed::smoothVerb);
    Chunk outL, outR;
    for (int k = 0; k < n; ++k)
    {
        const auto i = (size_t) k;
        // Equal power across the mix; only the wet signal is saturated.
        const auto theta = mix[i] * 1.5707964f;
        outL[i] = inL[i] * std::cos (theta) + std::tanh (wetL[i]) * std::sin (theta);
        outR[i] = inR[i] * std::cos (theta) + std::tanh (wetR[i]) * std::sin (theta);
        outL[i] += 2.0f * smoothVerb[i] * dryL[i];
        outR[i] += 2.0f * smoothVerb[i] * dryR[i];
    }

    finishStage.processBlock (outL.data(), outR.data(), n, values (Smoothed::tapeAmount),
                              values (Smoothed::vinylAmount));

    const auto* outputGain = values (Smoothed::outputGain);
    for (int k = 0; k < n; ++k)
    {
        left[k] = outL[(size_t) k] * outputGain[(size_t) k];
        right[k] = outR[(size_t) k] * outputGain[(size_t) k];
    }
}

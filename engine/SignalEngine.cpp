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

void SignalEngine::prepare (double sampleRate)
{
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
}

void SignalEngine::process (float* left, float* right, int numSamples, const EngineSettings& settings) noexcept
{
    const auto sr = (float) engineSampleRate;

    GrainParams grainParams;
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

    const auto crush = settings.crush;
    const auto drift = settings.drift;
    const auto chaos = settings.chaos;
    const auto routingIndex = (int) std::roundf (settings.routing);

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

    const auto duckAttack = timeConstantCoefficient (0.005f, sr);
    const auto duckRelease = timeConstantCoefficient (0.35f, sr);

    // Constant over the block, so the per-sample drive needs only the drift's value.
    const auto feedbackDriveDepth = 0.2f * chaosCurve (chaos) + 0.25f * chaos;

    float timeScale = 1.0f;
    float pitchOffset = 0.0f;
    float wobble = 0.0f;
    float dirt = 0.0f;
    float toneCoef = 0.0f;
    float lowCutCoef = 0.0f;
    float analogAmount = 0.0f;
    float feedbackAmount = 0.0f;
    float feedbackDrive = 1.0f;
    GrainStepContext grains (grainEngine, grainParams, timeScale, pitchOffset, wobble, dirt, crush, toneCoef,
                             lowCutCoef, analogAmount, feedbackAmount, feedbackDrive);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto inL = cleanInputSample (left[i]);
        const auto inR = cleanInputSample (right[i]);

        feedbackAmount = smoother (Smoothed::feedback).next();
        const auto grainLevel = smoother (Smoothed::grainLevel).next();
        const auto verbLevel = smoother (Smoothed::verbLevel).next();
        const auto mix = smoother (Smoothed::mix).next();
        const auto outputGain = smoother (Smoothed::outputGain).next();
        const auto width = smoother (Smoothed::width).next();
        const auto duck = smoother (Smoothed::duck).next();
        wobble = smoother (Smoothed::wobble).next();
        dirt = smoother (Smoothed::dirt).next();
        const auto dust = smoother (Smoothed::dust).next();
        analogAmount = smoother (Smoothed::analog).next();
        const auto tapeAmount = smoother (Smoothed::tapeAmount).next();
        const auto vinylAmount = smoother (Smoothed::vinylAmount).next();
        const auto smoothVerb = smoother (Smoothed::smoothVerb).next();
        toneCoef = smoother (Smoothed::toneCoef).next();
        lowCutCoef = smoother (Smoothed::lowCutCoef).next();

        toneDrift = drifts[2].next();
        // Drift 1's value before this sample's step.
        feedbackDrive = 1.0f + feedbackDriveDepth * drifts[1].getValue();

        const auto peak = std::max (std::abs (inL), std::abs (inR));
        duckEnvelope += (peak - duckEnvelope) * (peak > duckEnvelope ? duckAttack : duckRelease);

        timeScale = std::exp2 (drift * 0.5f * drifts[0].next());
        pitchOffset = drift * 1.5f * drifts[1].next();

        float grainL = 0.0f, grainR = 0.0f, verbL = 0.0f, verbR = 0.0f;
        if (routingIndex == 0)
        {
            grains.processGrainSample (inL, inR, grainL, grainR);
            mainReverb.process (grainL, grainR, verbL, verbR);
        }
        else if (routingIndex == 1)
        {
            mainReverb.process (inL, inR, verbL, verbR);
            grains.processGrainSample (verbL, verbR, grainL, grainR);
        }
        else
        {
            grains.processGrainSample (inL, inR, grainL, grainR);
            mainReverb.process (inL, inR, verbL, verbR);
        }

        // Both paths reach the wet sum in every routing.
        auto wetL = verbL * verbLevel + grainL * grainLevel;
        auto wetR = verbR * verbLevel + grainR * grainLevel;

        const auto duckDepth = std::clamp ((duckEnvelope - 0.004f) * 35.0f, 0.0f, 1.0f);
        duckGain += ((1.0f - duckDepth * std::sqrt (duck)) - duckGain) * 0.003f;
        wetL *= duckGain;
        wetR *= duckGain;

        const auto mid = (wetL + wetR) * 0.5f;
        const auto side = (wetL - wetR) * 0.5f * width;
        wetL = mid + side;
        wetR = mid - side;

        // Below the threshold the dust state holds, so it resumes where it stopped.
        if (dust > 0.001f)
        {
            hissState += (hissRandom.nextBipolar() - hissState) * 0.12f;
            const auto crackle = grainDust.process (dust * 26.0f + 4.0f, dust, false);
            dustFilterL += (hissState * 0.007f * dust + crackle - dustFilterL) * dustFilterCoef;
            dustFilterR += (hissState * 0.007f * dust * 0.9f + crackle * 0.75f - dustFilterR) * dustFilterCoef;
            wetL += dustFilterL;
            wetR += dustFilterR;
        }

        // Equal power across the mix; only the wet signal is saturated.
        const auto theta = mix * 1.5707964f;
        auto outL = inL * std::cos (theta) + std::tanh (wetL) * std::sin (theta);
        auto outR = inR * std::cos (theta) + std::tanh (wetR) * std::sin (theta);

        // The dry reverb runs every sample, so raising smoothVerb reveals a tail already formed.
        float dryL = 0.0f, dryR = 0.0f;
        dryReverb.process (inL, inR, dryL, dryR);
        outL += 2.0f * smoothVerb * dryL;
        outR += 2.0f * smoothVerb * dryR;

        finishStage.process (outL, outR, tapeAmount, vinylAmount);

        left[i] = outL * outputGain;
        right[i] = outR * outputGain;
    }
}

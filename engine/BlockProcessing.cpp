/*
 * Runs the effect: prepareToPlay sets the sample rate, prepares the grain engine, both reverbs,
 * the finish stage and the dust source, and gives each smoother its coefficient. processBlock
 * reads the parameters once per block into smoother targets. It then runs each stereo sample
 * through the grains and the main reverb in the chosen routing, followed by ducking, width, dust,
 * an equal-power dry/wet mix, the always-running dry reverb, the finish stage and the output gain.
 * The two share the sample rate, the smoothers, the duck and dust states and the firstBlock flag,
 * which makes the next block start every smoother at its target.
 */
#include "processor/PeltoAudioProcessor.h"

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

// Worked cases: 0.5 passes as is; 1500 becomes 1000 and -1500 becomes -1000; a NaN fails the first
// comparison and, like an infinity, is not finite, so either becomes 0.
float cleanInputSample (float sample) noexcept
{
    if (std::abs (sample) <= inputLimit)
        return sample;
    return std::isfinite (sample) ? std::copysign (inputLimit, sample) : 0.0f;
}
} // namespace

void PeltoAudioProcessor::prepareToPlay (double sampleRate, int)
{
    // Kept for processBlock, which turns millisecond times into samples and recomputes filter
    // coefficients from it in every block.
    engineSampleRate = sampleRate;

    // Rings, voices, the wobble stages and the feedback; the grain random source runs on.
    grainEngine.prepare (sampleRate);

    mainReverb.prepare (sampleRate);
    dryReverb.prepare (sampleRate);
    // The dry reverb's only settings: nothing changes them later.
    dryReverb.setParameters (0.72f, 4.0f, false, 18.0f, 5200.0f, 0.95f, 0.35f);

    smoothVerbSmoother.coefficient = timeConstantCoefficient (0.03f, sampleRate);

    finishStage.prepare (sampleRate);

    dustFilterL = 0.0f;
    dustFilterR = 0.0f;
    // A fixed 7 kHz low-pass over the hiss and crackle; its two states are cleared just above, so
    // no old dust leaks into the first block.
    dustFilterCoef = onePoleCoefficient (7000.0f, sampleRate);
    // A fixed seed: every prepare lays out the same crackle pattern and restarts the same random
    // sequence.
    grainDust.prepare (sampleRate, 135791);

    // At 48 kHz this is 1 - exp(-1/1440), about 0.000694 per sample; smoothVerb gets the same 30
    // ms value above, while the two filter coefficients glide over 60 ms.
    const auto coefficient30ms = timeConstantCoefficient (0.03f, sampleRate);
    for (auto* smoother : { &feedbackSmoother, &grainLevelSmoother, &verbLevelSmoother, &mixSmoother,
                            &outputGainSmoother, &widthSmoother, &duckSmoother, &wobbleSmoother, &dirtSmoother,
                            &dustSmoother, &analogSmoother, &tapeAmountSmoother, &vinylAmountSmoother })
        smoother->coefficient = coefficient30ms;

    const auto coefficient60ms = timeConstantCoefficient (0.06f, sampleRate);
    toneCoefSmoother.coefficient = coefficient60ms;
    lowCutCoefSmoother.coefficient = coefficient60ms;

    // A zero envelope and a unity duck gain let the first block start unducked.
    duckEnvelope = 0.0f;
    hissState = 0.0f;
    duckGain = 1.0f;
    firstBlock = true;
}

void PeltoAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    // Denormal floats are flushed to zero for the whole call, so long-decaying reverb and follower
    // states do not slow the processing.
    const juce::ScopedNoDenormals noDenormals;

    // Not the stereo layout we run in: leave the buffer alone, and with it learns and LFOs.
    if (buffer.getNumChannels() < 2)
        return;

    const auto numSamples = buffer.getNumSamples();

    applyMidiControllers (midiMessages);
    advanceLfos (numSamples);

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);
    const auto sr = (float) engineSampleRate;
    const auto& v = cachedValuePointers;

    GrainParams grainParams;
    // Milliseconds to samples: 250 ms at 48 kHz gives 0.25 × 48000 = 12000.
    grainParams.time = v.time->load() * 0.001f * sr;

    // Starts from the last tempo accepted, so a block with no play head or a stopped transport
    // still syncs to it.
    double tempo = hostTempo;
    if (auto* playHead = getPlayHead())
    {
        if (const auto position = playHead->getPosition())
        {
            // Hosts report 0 or nonsense while stopped; keep the last plausible tempo.
            if (const auto bpm = position->getBpm(); bpm.hasValue() && *bpm > 20.0)
            {
                tempo = *bpm;
                hostTempo = (float) *bpm;
            }
        }
    }

    if (v.sync->load() > 0.5f)
        grainParams.time = syncedGrainTime (v.timeDiv->load(), (float) std::max (20.0, tempo), sr);

    grainParams.size = v.size->load() * 0.001f * sr;
    grainParams.density = v.density->load();
    grainParams.pitch = v.pitch->load();
    grainParams.detune = v.detune->load();
    grainParams.chance = v.chance->load();
    grainParams.reverse = v.reverse->load();
    grainParams.jitter = v.jitter->load();
    grainParams.spread = v.spread->load();
    grainParams.window = v.window->load();
    grainParams.sweep = v.sweep->load();
    grainParams.chaos = v.chaos->load();
    // roundf rounds halves away from zero, so 1.5 selects 2; the routing and finish choices below
    // are picked the same way.
    grainParams.interval = (int) std::roundf (v.interval->load());
    grainParams.freeze = v.freeze->load() > 0.5f;

    const auto crush = v.crush->load();
    const auto drift = v.drift->load();
    const auto chaos = v.chaos->load();
    const auto routingIndex = (int) std::roundf (v.routing->load());

    const auto decay = v.decay->load();
    // toneDrift here is the value drift 2 reached at the end of the previous block, so the damping
    // and tone targets follow that drift only once per block.
    const auto analog = v.analog->load();
    // The decay range ends at 60 s; its top half second holds the tail for ever.
    mainReverb.setParameters (v.rvSize->load(), decay, decay >= 59.5f, v.predelay->load(),
                              v.damp->load() * std::exp2 (analog * 0.4f * toneDrift), v.diffusion->load(),
                              v.rvMod->load());

    const auto driftRate = v.driftRate->load();
    // Three walks at the set rate and at 0.7 and 1.3 times it: drift 0 scales the grain time,
    // drift 1 offsets the pitch and moves the feedback drive, and drift 2 colours the damping and
    // tone.
    drifts[0].setRate (engineSampleRate, driftRate);
    drifts[1].setRate (engineSampleRate, driftRate * 0.7f);
    drifts[2].setRate (engineSampleRate, driftRate * 1.3f);

    const auto output = v.output->load();
    const auto finishMode = (int) std::roundf (v.finish->load());
    const auto finishAmount = v.finishAmt->load();

    // The feedback parameter is stretched by 1.02, so a value of 1 targets 1.02.
    feedbackSmoother.target = v.feedback->load() * 1.02f;
    grainLevelSmoother.target = v.grainLevel->load();
    verbLevelSmoother.target = v.verbLevel->load();
    mixSmoother.target = v.mix->load();
    // Decibels to gain: -6 dB gives 10^-0.3, about 0.501; -100 dB or below targets exact silence.
    outputGainSmoother.target = output > -100.0f ? std::pow (10.0f, output * 0.05f) : 0.0f;
    widthSmoother.target = v.width->load();
    duckSmoother.target = v.duck->load();
    wobbleSmoother.target = v.wobble->load();
    dirtSmoother.target = v.dirt->load();
    dustSmoother.target = v.dust->load();
    analogSmoother.target = analog;
    // Finish mode 1 drives only the tape amount, 2 only the vinyl amount, 3 both and 0 neither; an
    // unselected amount glides to 0 instead of cutting off.
    tapeAmountSmoother.target = (finishMode == 1 || finishMode == 3) ? finishAmount : 0.0f;
    vinylAmountSmoother.target = (finishMode == 2 || finishMode == 3) ? finishAmount : 0.0f;
    smoothVerbSmoother.target = v.smoothVerb->load();
    // The tone and low-cut frequencies become coefficients before smoothing, so the 60 ms glide
    // runs over the coefficient, not over the frequency.
    toneCoefSmoother.target = onePoleCoefficient (v.tone->load() * std::exp2 (analog * 0.5f * toneDrift),
                                                  engineSampleRate);
    lowCutCoefSmoother.target = onePoleCoefficient (v.lowcut->load(), engineSampleRate);

    OnePoleSmoother* const smoothers[] = { &feedbackSmoother, &grainLevelSmoother, &verbLevelSmoother,
                                           &mixSmoother, &outputGainSmoother, &widthSmoother,
                                           &duckSmoother, &wobbleSmoother, &dirtSmoother,
                                           &dustSmoother, &analogSmoother, &tapeAmountSmoother,
                                           &vinylAmountSmoother, &smoothVerbSmoother, &toneCoefSmoother,
                                           &lowCutCoefSmoother };

    // After construction or prepareToPlay, start at the targets instead of gliding from stale values.
    if (firstBlock)
    {
        // Placed after every target is set, so each smoother snaps to this block's values.
        for (auto* smoother : smoothers)
            smoother->snap();
        firstBlock = false;
    }

    // Peak follower times: 5 ms to rise and 350 ms to fall.
    const auto duckAttack = timeConstantCoefficient (0.005f, sr);
    const auto duckRelease = timeConstantCoefficient (0.35f, sr);

    // Constant over the block, so the per-sample drive needs only the drift's value.
    const auto feedbackDriveDepth = 0.2f * chaosCurve (chaos) + 0.25f * chaos;

    // Per-sample values handed to GrainStepContext; the loop rewrites each of them before every
    // processGrainSample call.
    float timeScale = 1.0f;
    float pitchOffset = 0.0f;
    float wobble = 0.0f;
    float dirt = 0.0f;
    float toneCoef = 0.0f;
    float lowCutCoef = 0.0f;
    float analogAmount = 0.0f;
    float feedbackAmount = 0.0f;
    // Each sample sets this to 1 + depth × drift 1. At full chaos the depth is 0.2 + 0.25 = 0.45,
    // so the drive moves between 0.55 and 1.45; below chaos 0.7 only the 0.25 × chaos term
    // remains.
    float feedbackDrive = 1.0f;
    GrainStepContext grains (grainEngine, grainParams, timeScale, pitchOffset, wobble, dirt, crush, toneCoef,
                             lowCutCoef, analogAmount, feedbackAmount, feedbackDrive);

    for (int i = 0; i < numSamples; ++i)
    {
        // The cleaned copies feed every path, including the dry side of the mix and the dry
        // reverb; the raw sample is not read again before it is overwritten.
        const auto inL = cleanInputSample (left[i]);
        const auto inR = cleanInputSample (right[i]);

        feedbackAmount = feedbackSmoother.next();
        const auto grainLevel = grainLevelSmoother.next();
        const auto verbLevel = verbLevelSmoother.next();
        const auto mix = mixSmoother.next();
        const auto outputGain = outputGainSmoother.next();
        const auto width = widthSmoother.next();
        const auto duck = duckSmoother.next();
        wobble = wobbleSmoother.next();
        dirt = dirtSmoother.next();
        const auto dust = dustSmoother.next();
        analogAmount = analogSmoother.next();
        const auto tapeAmount = tapeAmountSmoother.next();
        const auto vinylAmount = vinylAmountSmoother.next();
        const auto smoothVerb = smoothVerbSmoother.next();
        toneCoef = toneCoefSmoother.next();
        lowCutCoef = lowCutCoefSmoother.next();

        // toneDrift keeps this value after the loop and is read by the next block's setup.
        toneDrift = drifts[2].next();
        // Drift 1's value before this sample's step.
        feedbackDrive = 1.0f + feedbackDriveDepth * drifts[1].value;

        const auto peak = std::max (std::abs (inL), std::abs (inR));
        // A rising peak pulls the envelope up with the 5 ms coefficient; a falling one lets it
        // sink with the 350 ms one.
        duckEnvelope += (peak - duckEnvelope) * (peak > duckEnvelope ? duckAttack : duckRelease);

        // With drift at 1, the time scale spans 2^-0.5 to 2^0.5 (about 0.71 to 1.41), and the
        // pitch offset spans ±1.5.
        timeScale = std::exp2 (drift * 0.5f * drifts[0].next());
        pitchOffset = drift * 1.5f * drifts[1].next();

        float grainL = 0.0f, grainR = 0.0f, verbL = 0.0f, verbR = 0.0f;
        // Routing 0 feeds the grains into the reverb, 1 feeds the reverb into the grains, and any
        // other value runs both in parallel from the input.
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

        // Ducking starts once the envelope passes 0.004 and is full at 0.004 + 1/35, about 0.033;
        // an envelope of 0.0183 gives a depth of 0.5.
        const auto duckDepth = std::clamp ((duckEnvelope - 0.004f) * 35.0f, 0.0f, 1.0f);
        // The gain glides toward 1 - depth × sqrt(duck) at 0.003 per sample; with duck at 0.25 and
        // full depth, it settles at 0.5.
        duckGain += ((1.0f - duckDepth * std::sqrt (duck)) - duckGain) * 0.003f;
        wetL *= duckGain;
        wetR *= duckGain;

        // Mid/side width: 0 folds the wet signal to mono, 1 leaves it as it is, and values above 1
        // widen it.
        const auto mid = (wetL + wetR) * 0.5f;
        const auto side = (wetL - wetR) * 0.5f * width;
        wetL = mid + side;
        wetR = mid - side;

        // Below the threshold the dust state holds, so it resumes where it stopped.
        if (dust > 0.001f)
        {
            // The hiss is bipolar noise through a light one-pole. Crackle bursts come at dust × 26
            // + 4 per second on average (30 at full dust), with the pattern off.
            hissState += (hissRandom.nextBipolar() - hissState) * 0.12f;
            const auto crackle = grainDust.process (dust * 26.0f + 4.0f, dust, false);
            dustFilterL += (hissState * 0.007f * dust + crackle - dustFilterL) * dustFilterCoef;
            // The right side takes 0.9 of the hiss and 0.75 of the same crackle, so the dust
            // differs between the sides only in level.
            dustFilterR += (hissState * 0.007f * dust * 0.9f + crackle * 0.75f - dustFilterR) * dustFilterCoef;
            wetL += dustFilterL;
            wetR += dustFilterR;
        }

        // Equal power across the mix; only the wet signal is saturated.
        const auto theta = mix * 1.5707964f;
        // theta runs from 0 to π/2: mix 0 gives the dry input alone, mix 1 gives the saturated wet
        // signal alone, and 0.5 gives both at about 0.707.
        auto outL = inL * std::cos (theta) + std::tanh (wetL) * std::sin (theta);
        auto outR = inR * std::cos (theta) + std::tanh (wetR) * std::sin (theta);

        // The dry reverb runs every sample, so raising smoothVerb reveals a tail already formed.
        float dryL = 0.0f, dryR = 0.0f;
        dryReverb.process (inL, inR, dryL, dryR);
        // smoothVerb at 1 adds the dry reverb at twice its level, outside the mix and before the
        // finish stage.
        outL += 2.0f * smoothVerb * dryL;
        outR += 2.0f * smoothVerb * dryR;

        finishStage.process (outL, outR, tapeAmount, vinylAmount);

        // The output gain comes after the finish stage, so that stage sees the same level whatever
        // the output setting.
        left[i] = outL * outputGain;
        right[i] = outR * outputGain;
    }
}

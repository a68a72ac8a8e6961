#include "GrainEngine.h"

#include "DspFunctions.h"

#include <algorithm>
#include <cmath>

namespace
{
// Zero at t = 0 for every shape. Below 0.5 a flat top with raised-cosine fades over the
// fraction f; from 0.5 on, the Hann window bending toward its square.
float grainWindow (float t, float w) noexcept
{
    if (w < 0.5f)
    {
        const auto f = (w + w) * 0.38f + 0.12f;
        if (t < f)
            return 0.5f - 0.5f * std::cos (t * pi / f);
        if (t > 1.0f - f)
            return 0.5f - 0.5f * std::cos ((1.0f - t) * pi / f);
        return 1.0f;
    }

    const auto h = 0.5f - 0.5f * std::cos (t * twoPi);
    return (h * h - h) * ((w - 0.5f) * 2.0f) + h;
}
} // namespace

void GrainEngine::prepare (double sampleRate)
{
    grainSampleRate = sampleRate;

    ringSize = nextPowerOfTwo ((std::int32_t) (sampleRate * 62.0));
    ringMask = ringSize - 1;
    for (auto& ring : grainRing)
        ring.assign ((size_t) ringSize, 0.0f);

    ringWrite = 0;
    for (auto& grain : grains)
        grain.active = false;
    // The first step after a prepare starts a grain at once.
    spawnCountdown = 1;

    wobbleL.prepare (sampleRate, 1234, 0.0f);
    wobbleR.prepare (sampleRate, 5678, 1.9f);

    feedbackL = 0.0f;
    feedbackR = 0.0f;
}

GrainStepContext::GrainStepContext (GrainEngine& engineToUse, const GrainParams& paramsToUse,
                                    const float& timeScaleToUse, const float& pitchOffsetToUse,
                                    const float& wobbleToUse, const float& dirtToUse, const float& crushToUse,
                                    const float& toneCoefToUse, const float& lowCutCoefToUse, const float& analogToUse,
                                    const float& feedbackToUse, const float& feedbackDriveToUse) noexcept
    : engine (engineToUse),
      params (paramsToUse),
      timeScale (timeScaleToUse),
      pitchOffset (pitchOffsetToUse),
      wobble (wobbleToUse),
      dirt (dirtToUse),
      crush (crushToUse),
      toneCoef (toneCoefToUse),
      lowCutCoef (lowCutCoefToUse),
      analog (analogToUse),
      feedback (feedbackToUse),
      feedbackDrive (feedbackDriveToUse)
{
}

// Every draw below is taken only where its step runs, in this order: the grain pattern is
// part of the sound, so the sequence must not shift.
void GrainStepContext::startGrain (Grain& grain, float cc) noexcept
{
    const auto& p = params;
    auto& random = engine.grainRandom;
    const auto chaotic = p.chaos > 0.0f;

    auto len0 = (random.nextUnit() * 0.4f + 0.8f) * p.size;
    if (chaotic)
        len0 = std::exp2 ((p.chaos * 1.3f + cc) * random.nextBipolar()) * len0;
    const auto lenFloor = std::max (64.0f, len0);

    auto st = random.nextBipolar() * (p.detune * 0.01f) + (pitchOffset + p.pitch);

    if (p.interval > 0)
    {
        const auto jumpDraw = random.nextUnit();
        if (p.chance > jumpDraw && p.interval <= 5)
        {
            const auto& table = GrainEngine::intervalTables[(size_t) p.interval];
            const auto pick = (std::int32_t) (random.nextUnit() * (float) table.size) % table.size;
            st += table.semitones[(size_t) pick];
        }
    }

    if (chaotic)
    {
        const auto jumpDraw = random.nextUnit();
        if (p.chaos * 0.15f + cc * 0.35f > jumpDraw)
        {
            const auto n = (std::int32_t) GrainEngine::chaosJumps.size();
            const auto pick = (std::int32_t) (random.nextUnit() * (float) n) % n;
            st += GrainEngine::chaosJumps[(size_t) pick];
        }
    }

    if (cc > 0.0f)
    {
        const auto wanderDraw = random.nextUnit();
        if (cc * 0.4f > wanderDraw)
            st = random.nextBipolar() * 12.0f + st;
    }

    // Three octaves down, two up.
    const auto r0 = std::clamp (std::exp2 (std::clamp (st, -36.0f, 36.0f) / 12.0f), 0.125f, 4.0f);

    auto g = 0.0f;
    if (p.sweep != 0.0f)
    {
        g = p.sweep * (random.nextUnit() * 0.8f + 0.6f);
        if (chaotic)
        {
            const auto flipDraw = random.nextUnit();
            if (p.chaos * 0.3f + cc * 0.2f > flipDraw)
                g = -g;
        }
    }

    const auto r1 = std::clamp (std::exp2 (g / 12.0f) * r0, 0.125f, 4.0f);

    auto reversed = p.reverse > random.nextUnit();

    const auto maxR = std::max (r1, r0);
    const auto len = std::min ((float) engine.ringSize * 0.4f / std::max (1.0f, maxR), lenFloor);
    // The ring samples the grain travels through at its fastest rate.
    const auto span = len * maxR;

    if (chaotic)
    {
        const auto flipDraw = random.nextUnit();
        if (p.chaos * 0.15f + cc * 0.3f > flipDraw)
            reversed = ! reversed;
    }

    auto delay = (random.nextBipolar() * (p.jitter * 0.8f) + 1.0f) * (timeScale * p.time);
    if (chaotic)
        delay = delay * std::exp2 (random.nextBipolar() * (cc * 1.2f + p.chaos));

    // A forward grain starts far enough back never to overtake the write head, and no grain
    // starts so far back that it would run into it from behind.
    const auto lo = reversed ? 16.0f : span + 16.0f;
    const auto d = delay < lo ? lo : std::min (std::max ((float) engine.ringSize - span - len - 32.0f, lo), delay);

    grain.position = (double) engine.ringWrite - (double) d;
    grain.rate = reversed ? -(double) r0 : (double) r0;
    grain.length = (std::int32_t) len;
    grain.rateMul = std::pow ((double) (r1 / r0), 1.0 / (double) grain.length);
    grain.count = 0;
    grain.invLength = 1.0f / (float) grain.length;

    const auto pan = random.nextBipolar() * p.spread;

    const auto overlap = std::max (p.density * p.size / (float) engine.grainSampleRate * 0.4f, 1.0f);
    auto gain = 0.9f / std::sqrt (overlap);
    if (chaotic)
        gain = gain * (1.0f - (cc * 0.2f + p.chaos * 0.6f) * random.nextUnit());

    auto window = p.window;
    if (chaotic)
        window = std::clamp ((p.chaos * 0.5f + cc * 0.3f) * random.nextBipolar() + p.window, 0.0f, 1.0f);

    grain.gainL = (pan <= 0.0f ? 1.0f : 1.0f - pan) * gain;
    grain.gainR = (pan >= 0.0f ? 1.0f : pan + 1.0f) * gain;
    grain.pan = pan;
    grain.window = window;
    grain.active = true;
}

void GrainStepContext::renewCountdown (float cc) noexcept
{
    const auto& p = params;
    auto& random = engine.grainRandom;

    auto k = random.nextUnit() * 1.2f + 0.4f;
    if (p.chaos > 0.0f)
        k = k * std::exp2 ((cc * 1.5f + p.chaos * 3.0f) * random.nextBipolar());

    engine.spawnCountdown = (std::int32_t) (k * ((float) engine.grainSampleRate / std::max (0.1f, p.density))) + 1;
}

void GrainStepContext::processGrainSample (float inL, float inR, float& outL, float& outR) noexcept
{
    auto& e = engine;
    auto& ringL = e.grainRing[0];
    auto& ringR = e.grainRing[1];

    if (! params.freeze)
    {
        ringL[(size_t) e.ringWrite] = inL + e.feedbackL;
        ringR[(size_t) e.ringWrite] = inR + e.feedbackR;
        e.ringWrite = (e.ringWrite + 1) & e.ringMask;
    }

    --e.spawnCountdown;
    if (e.spawnCountdown <= 0)
    {
        const auto cc = chaosCurve (params.chaos);

        // Voices are never stolen: with all of them busy the grain is dropped, but the
        // countdown is still renewed.
        auto freeGrain = std::find_if (e.grains.begin(), e.grains.end(), [] (const Grain& g) { return ! g.active; });
        if (freeGrain != e.grains.end())
            startGrain (*freeGrain, cc);

        renewCountdown (cc);
    }

    auto sumL = 0.0f;
    auto sumR = 0.0f;

    for (auto& grain : e.grains)
    {
        if (! grain.active)
            continue;

        const auto t = (float) grain.count * grain.invLength;
        const auto win = grainWindow (t, grain.window);

        const auto i = (std::int32_t) std::floor (grain.position);
        const auto x = (float) (grain.position - (double) i);
        // Both rings share the indices; the mask wraps the two's-complement index, so reads
        // before slot 0 come from the ring's end.
        const auto i0 = (size_t) ((i - 1) & e.ringMask);
        const auto i1 = (size_t) (i & e.ringMask);
        const auto i2 = (size_t) ((i + 1) & e.ringMask);
        const auto i3 = (size_t) ((i + 2) & e.ringMask);
        // A grain moves through the ring steadily, so fetching ahead hides the cache misses of
        // up to 128 read streams.
        const auto ahead = (size_t) ((i + (grain.rate < 0.0 ? -64 : 64)) & e.ringMask);
        __builtin_prefetch (ringL.data() + ahead);
        __builtin_prefetch (ringR.data() + ahead);
        const auto yL = catmullRom (ringL[i0], ringL[i1], ringL[i2], ringL[i3], x);
        const auto yR = catmullRom (ringR[i0], ringR[i1], ringR[i2], ringR[i3], x);

        sumL += yL * win * grain.gainL;
        sumR += yR * win * grain.gainR;

        ++grain.count;
        grain.position += grain.rate;
        grain.rate *= grain.rateMul;

        if (grain.count >= grain.length)
            grain.active = false;
    }

    outL = e.wobbleL.process (sumL, wobble, dirt, crush, toneCoef, lowCutCoef, analog);
    outR = e.wobbleR.process (sumR, wobble, dirt, crush, toneCoef, lowCutCoef, analog);

    e.feedbackL = std::tanh (feedback * outL * feedbackDrive);
    e.feedbackR = std::tanh (feedback * outR * feedbackDrive);
}

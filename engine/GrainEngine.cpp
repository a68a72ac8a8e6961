#include "GrainEngine.h"

#include "Avx2Path.h"
#include "DspFunctions.h"

#include <algorithm>
#include <cmath>

namespace
{
// Zero at t = 0 for every shape. Below 0.5 a flat top with raised-cosine fades over the
// fraction f; from 0.5 on, the Hann window bending toward its square.
PELTO_ALWAYS_INLINE float grainWindow (float t, float w) noexcept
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

GrainEngine::GrainEngine() noexcept
{
    for (int v = 0; v < numGrains; ++v)
        setGrain (v, Grain {});
}

std::array<Grain, GrainEngine::numGrains> GrainEngine::grains() const noexcept
{
    std::array<Grain, numGrains> result;
    for (size_t v = 0; v < result.size(); ++v)
    {
        auto& g = result[v];
        g.active = ((voices.active >> v) & 1u) != 0;
        g.position = voices.position[v];
        g.rate = voices.rate[v];
        g.rateMul = voices.rateMul[v];
        g.count = voices.count[v];
        g.length = voices.length[v];
        g.invLength = voices.invLength[v];
        g.gainL = voices.gainL[v];
        g.gainR = voices.gainR[v];
        g.pan = voices.pan[v];
        g.window = voices.window[v];
    }
    return result;
}

void GrainEngine::setGrain (int index, const Grain& g) noexcept
{
    const auto v = (size_t) index;
    const auto bit = std::uint64_t { 1 } << v;
    voices.active = g.active ? (voices.active | bit) : (voices.active & ~bit);
    voices.position[v] = g.position;
    voices.rate[v] = g.rate;
    voices.rateMul[v] = g.rateMul;
    voices.count[v] = g.count;
    voices.length[v] = g.length;
    voices.invLength[v] = g.invLength;
    voices.gainL[v] = g.gainL;
    voices.gainR[v] = g.gainR;
    voices.pan[v] = g.pan;
    voices.window[v] = g.window;
}

void GrainEngine::prepare (double sampleRate)
{
    grainSampleRate = sampleRate;
    avx2Path = avx2PathEnabled();

    ringSize = nextPowerOfTwo ((std::int32_t) (sampleRate * 62.0));
    ringMask = ringSize - 1;
    for (auto& ring : grainRing)
        ring.assign ((size_t) ringSize, 0.0f);

    ringWrite = 0;
    voices.active = 0;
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

PELTO_ALWAYS_INLINE void GrainStepContext::processStep (float inL, float inR, float& outL, float& outR) noexcept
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

        // The first free voice. Voices are never stolen: with all of them busy the grain is
        // dropped, but the countdown is still renewed.
        if (e.voices.active != ~std::uint64_t { 0 })
        {
            Grain grain;
            startGrain (grain, cc);
            e.setGrain (__builtin_ctzll (~e.voices.active), grain);
        }

        renewCountdown (cc);
    }

    // The voices in groups of eight: splitting the positions and advancing the voices are one
    // vector step each on the AVX2 path, every lane doing its voice's own arithmetic; window,
    // ring reads and cubic go voice by voice over the running ones, which also keeps the sums
    // in voice order. A group with no running voice costs one test.
    constexpr size_t lanes = 8;
    auto& v = e.voices;
    const auto mask = e.ringMask;
    auto sumL = 0.0f;
    auto sumR = 0.0f;

    for (size_t base = 0; base < (size_t) GrainEngine::numGrains; base += lanes)
    {
        const auto running = (std::uint32_t) ((v.active >> base) & 0xffu);
        if (running == 0)
            continue;

        // i = floor (position), x = position - i
        std::array<std::int32_t, lanes> index;
        std::array<float, lanes> x;
        for (size_t k = 0; k < lanes; ++k)
        {
            const auto i = (std::int32_t) std::floor (v.position[base + k]);
            index[k] = i;
            x[k] = (float) (v.position[base + k] - (double) i);
        }

        for (auto bits = running; bits != 0; bits &= bits - 1)
        {
            const auto k = (size_t) __builtin_ctz (bits);
            const auto g = base + k;
            const auto win = grainWindow ((float) v.count[g] * v.invLength[g], v.window[g]);

            // Both rings share the indices; the mask wraps the two's-complement index, so reads
            // before slot 0 come from the ring's end.
            const auto i = index[k];
            // A grain moves through the ring steadily, so fetching ahead hides the cache misses
            // of up to 128 read streams.
            const auto ahead = (size_t) ((i + (v.rate[g] < 0.0 ? -64 : 64)) & mask);
            __builtin_prefetch (ringL.data() + ahead);
            __builtin_prefetch (ringR.data() + ahead);
            const auto i0 = (size_t) ((i - 1) & mask);
            const auto i1 = (size_t) (i & mask);
            const auto i2 = (size_t) ((i + 1) & mask);
            const auto i3 = (size_t) ((i + 2) & mask);
            const auto yL = catmullRom (ringL[i0], ringL[i1], ringL[i2], ringL[i3], x[k]);
            const auto yR = catmullRom (ringR[i0], ringR[i1], ringR[i2], ringR[i3], x[k]);
            sumL += yL * win * v.gainL[g];
            sumR += yR * win * v.gainR[g];
        }

        // ++count, position += rate, rate *= rateMul for the running voices; a voice ends after
        // rendering its sample at count length - 1.
        std::uint32_t ended = 0;
        for (size_t k = 0; k < lanes; ++k)
        {
            const auto g = base + k;
            const auto on = ((running >> k) & 1u) != 0;
            v.count[g] += on ? 1 : 0;
            v.position[g] = on ? v.position[g] + v.rate[g] : v.position[g];
            v.rate[g] = on ? v.rate[g] * v.rateMul[g] : v.rate[g];
            ended |= (on && v.count[g] >= v.length[g] ? 1u : 0u) << k;
        }
        v.active &= ~((std::uint64_t) ended << base);
    }

    // wobbleL.process (sumL, ...) and wobbleR.process (sumR, ...)
    outL = sumL;
    outR = sumR;
    WobbleStage::processPair (e.wobbleL, e.wobbleR, outL, outR, wobble, dirt, crush, toneCoef, lowCutCoef, analog);

    e.feedbackL = std::tanh (feedback * outL * feedbackDrive);
    e.feedbackR = std::tanh (feedback * outR * feedbackDrive);
}

void GrainStepContext::processGrainSample (float inL, float inR, float& outL, float& outR) noexcept
{
    if (engine.usesAvx2Path())
        processAvx2 (inL, inR, outL, outR);
    else
        processStep (inL, inR, outL, outR);
}

PELTO_AVX2 void GrainStepContext::processAvx2 (float inL, float inR, float& outL, float& outR) noexcept
{
    processStep (inL, inR, outL, outR);
}

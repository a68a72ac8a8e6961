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
    auto result = voices;
    for (size_t v = 0; v < result.size(); ++v)
        result[v].active = ((activeVoices >> v) & 1u) != 0;
    return result;
}

void GrainEngine::setGrain (int index, const Grain& g) noexcept
{
    const auto bit = std::uint64_t { 1 } << index;
    activeVoices = g.active ? (activeVoices | bit) : (activeVoices & ~bit);
    voices[(size_t) index] = g;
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
    activeVoices = 0;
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

void GrainStepContext::processGrainSample (float inL, float inR, float& outL, float& outR) noexcept
{
    const GrainControls controls {
        &timeScale, &pitchOffset, &feedback, &feedbackDrive, { &wobble, &dirt, crush, &toneCoef, &lowCutCoef, &analog }
    };
    engine.process (params, controls, &inL, &inR, &outL, &outR, 1);
}

// Every draw below is taken only where its step runs, in this order: the grain pattern is
// part of the sound, so the sequence must not shift.
Grain GrainEngine::startGrain (const GrainParams& p, float cc, float pitchOffset, float timeScale,
                               std::int32_t writeHead) noexcept
{
    auto& random = grainRandom;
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
            const auto& table = intervalTables[(size_t) p.interval];
            const auto pick = (std::int32_t) (random.nextUnit() * (float) table.size) % table.size;
            st += table.semitones[(size_t) pick];
        }
    }

    if (chaotic)
    {
        const auto jumpDraw = random.nextUnit();
        if (p.chaos * 0.15f + cc * 0.35f > jumpDraw)
        {
            const auto n = (std::int32_t) chaosJumps.size();
            const auto pick = (std::int32_t) (random.nextUnit() * (float) n) % n;
            st += chaosJumps[(size_t) pick];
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
    const auto len = std::min ((float) ringSize * 0.4f / std::max (1.0f, maxR), lenFloor);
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
    const auto d = delay < lo ? lo : std::min (std::max ((float) ringSize - span - len - 32.0f, lo), delay);

    Grain grain;
    grain.position = (double) writeHead - (double) d;
    grain.rate = reversed ? -(double) r0 : (double) r0;
    grain.length = (std::int32_t) len;
    grain.rateMul = std::pow ((double) (r1 / r0), 1.0 / (double) grain.length);
    grain.count = 0;
    grain.invLength = 1.0f / (float) grain.length;

    const auto pan = random.nextBipolar() * p.spread;

    const auto overlap = std::max (p.density * p.size / (float) grainSampleRate * 0.4f, 1.0f);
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
    return grain;
}

void GrainEngine::renewCountdown (const GrainParams& p, float cc) noexcept
{
    auto k = grainRandom.nextUnit() * 1.2f + 0.4f;
    if (p.chaos > 0.0f)
        k = k * std::exp2 ((cc * 1.5f + p.chaos * 3.0f) * grainRandom.nextBipolar());

    spawnCountdown = (std::int32_t) (k * ((float) grainSampleRate / std::max (0.1f, p.density))) + 1;
}

namespace
{
// One voice through samples [first, end) of a run, adding its products into the run's sums. The
// sums are built voice by voice, and every sample's sum still adds its voices in voice order.
// Past the steps from one sample to the next, which stay in order, the samples are lanes of
// one vector step, each doing its sample's own arithmetic; lanes outside the range read the ring
// harmlessly and add nothing.
PELTO_ALWAYS_INLINE void renderVoice (Grain& voice, const float* ringL, const float* ringR, std::int32_t mask,
                                      int first, int end, float* sumL, float* sumR) noexcept
{
    constexpr auto lanes = (size_t) GrainEngine::maxRun;
    std::array<double, lanes> position {};
    std::array<float, lanes> t {};
    {
        auto p = voice.position;
        auto rate = voice.rate;
        auto count = voice.count;
        for (auto j = (size_t) first; j < (size_t) end; ++j)
        {
            position[j] = p;
            t[j] = (float) count * voice.invLength;
            ++count;
            p += rate;
            rate *= voice.rateMul;
        }
        voice.position = p;
        voice.rate = rate;
        voice.count = count;
    }

    std::array<float, lanes> win {};
    for (auto j = (size_t) first; j < (size_t) end; ++j)
        win[j] = grainWindow (t[j], voice.window);

    // i = floor (position), x = position - i
    std::array<std::int32_t, lanes> index;
    std::array<float, lanes> x;
    for (size_t j = 0; j < lanes; ++j)
    {
        const auto i = (std::int32_t) std::floor (position[j]);
        index[j] = i;
        x[j] = (float) (position[j] - (double) i);
    }

    // A grain moves through the ring steadily, so fetching ahead hides the cache misses of up to
    // 128 read streams. A run moves a voice by up to 32 samples, two cache lines.
    const auto step = voice.rate < 0.0 ? -16 : 16;
    for (const auto lines : { 4, 5 })
    {
        const auto ahead = (size_t) ((index[(size_t) first] + lines * step) & mask);
        __builtin_prefetch (ringL + ahead);
        __builtin_prefetch (ringR + ahead);
    }

    // Both rings share the indices; the mask wraps the two's-complement index, so reads before
    // slot 0 come from the ring's end.
    std::array<float, lanes> yL, yR;
    for (size_t j = 0; j < lanes; ++j)
    {
        const auto i = index[j];
        const auto i0 = (size_t) ((i - 1) & mask);
        const auto i1 = (size_t) (i & mask);
        const auto i2 = (size_t) ((i + 1) & mask);
        const auto i3 = (size_t) ((i + 2) & mask);
        yL[j] = catmullRom (ringL[i0], ringL[i1], ringL[i2], ringL[i3], x[j]);
        yR[j] = catmullRom (ringR[i0], ringR[i1], ringR[i2], ringR[i3], x[j]);
    }

    for (size_t j = 0; j < lanes; ++j)
    {
        const auto inRange = j >= (size_t) first && j < (size_t) end;
        const auto l = sumL[j] + yL[j] * win[j] * voice.gainL;
        const auto r = sumR[j] + yR[j] * win[j] * voice.gainR;
        sumL[j] = inRange ? l : sumL[j];
        sumR[j] = inRange ? r : sumR[j];
    }
}
} // namespace

PELTO_ALWAYS_INLINE void GrainEngine::processRun (const GrainParams& p, const GrainControls& c, const float* inL,
                                                  const float* inR, float* outL, float* outR, int n) noexcept
{
    // A voice that is running renders samples [0, end) of the run, its count reaching its length
    // on the last; it renders at least once.
    const auto endOf = [this] (size_t v) { return std::max (1, voices[v].length - voices[v].count); };

    // The spawns come first: which voices are free at each sample follows from the counts alone.
    // A grain lasts at least 64 samples, so a voice starts at most one grain per run.
    std::array<Grain, maxRun> started;
    std::array<int, maxRun> startSample;
    std::array<int, maxRun> startVoice;
    auto numStarted = 0;
    std::uint64_t startedVoices = 0;
    const auto advance = p.freeze ? 0 : 1;

    for (int j = 0; j < n; ++j)
    {
        --spawnCountdown;
        if (spawnCountdown > 0)
            continue;

        const auto cc = chaosCurve (p.chaos);
        auto busy = startedVoices;
        for (auto bits = activeVoices; bits != 0; bits &= bits - 1)
        {
            const auto v = (size_t) __builtin_ctzll (bits);
            busy |= (j < endOf (v) ? std::uint64_t { 1 } : 0) << v;
        }

        // The first free voice. Voices are never stolen: with all of them busy the grain is
        // dropped, but the countdown is still renewed.
        if (busy != ~std::uint64_t { 0 })
        {
            const auto v = __builtin_ctzll (~busy);
            // The write head after this sample's write.
            const auto writeHead = (ringWrite + (j + 1) * advance) & ringMask;
            started[(size_t) numStarted] = startGrain (p, cc, c.pitchOffset[j], c.timeScale[j], writeHead);
            startSample[(size_t) numStarted] = j;
            startVoice[(size_t) numStarted] = v;
            ++numStarted;
            startedVoices |= std::uint64_t { 1 } << v;
        }

        renewCountdown (p, cc);
    }

    std::array<float, maxRun> sumL {};
    std::array<float, maxRun> sumR {};
    const auto* ringL = grainRing[0].data();
    const auto* ringR = grainRing[1].data();

    for (auto bits = activeVoices | startedVoices; bits != 0; bits &= bits - 1)
    {
        const auto v = (size_t) __builtin_ctzll (bits);
        const auto bit = std::uint64_t { 1 } << v;

        if ((activeVoices & bit) != 0)
        {
            auto& g = voices[v];
            renderVoice (g, ringL, ringR, ringMask, 0, std::min (n, endOf (v)), sumL.data(), sumR.data());
            if (g.count >= g.length)
                activeVoices &= ~bit;
        }

        if ((startedVoices & bit) != 0)
        {
            auto k = (size_t) 0;
            while (startVoice[k] != (int) v)
                ++k;
            auto& g = voices[v];
            g = started[k];
            const auto first = startSample[k];
            renderVoice (g, ringL, ringR, ringMask, first, std::min (n, first + g.length), sumL.data(), sumR.data());
            activeVoices = g.count < g.length ? (activeVoices | bit) : activeVoices;
        }
    }

    // wobbleL.process (sumL, ...) and wobbleR.process (sumR, ...) per sample
    std::copy_n (sumL.data(), n, outL);
    std::copy_n (sumR.data(), n, outR);
    WobbleStage::processPairBlock (wobbleL, wobbleR, outL, outR, n, c.wobble);

    // The saturated feedback of every sample at once: the calls do not wait on one another.
    std::array<float, maxRun> nextFeedbackL;
    std::array<float, maxRun> nextFeedbackR;
    for (int j = 0; j < n; ++j)
    {
        nextFeedbackL[(size_t) j] = std::tanh (c.feedback[j] * outL[j] * c.feedbackDrive[j]);
        nextFeedbackR[(size_t) j] = std::tanh (c.feedback[j] * outR[j] * c.feedbackDrive[j]);
    }

    // Each sample's write takes the feedback of the sample before it.
    if (! p.freeze)
    {
        auto& ringLOut = grainRing[0];
        auto& ringROut = grainRing[1];
        for (int j = 0; j < n; ++j)
        {
            ringLOut[(size_t) ringWrite] = inL[j] + (j == 0 ? feedbackL : nextFeedbackL[(size_t) j - 1]);
            ringROut[(size_t) ringWrite] = inR[j] + (j == 0 ? feedbackR : nextFeedbackR[(size_t) j - 1]);
            ringWrite = (ringWrite + 1) & ringMask;
        }
    }

    feedbackL = nextFeedbackL[(size_t) n - 1];
    feedbackR = nextFeedbackR[(size_t) n - 1];
}

void GrainEngine::process (const GrainParams& p, const GrainControls& c, const float* inL, const float* inR,
                           float* outL, float* outR, int n) noexcept
{
    if (avx2Path)
        processAvx2 (p, c, inL, inR, outL, outR, n);
    else
        processPlain (p, c, inL, inR, outL, outR, n);
}

namespace
{
GrainControls offsetBy (const GrainControls& c, int offset) noexcept
{
    auto w = c.wobble;
    w.wobble += offset;
    w.dirt += offset;
    w.toneCoef += offset;
    w.lowCutCoef += offset;
    w.analog += offset;
    return { c.timeScale + offset, c.pitchOffset + offset, c.feedback + offset, c.feedbackDrive + offset, w };
}
} // namespace

void GrainEngine::processPlain (const GrainParams& p, const GrainControls& c, const float* inL, const float* inR,
                                float* outL, float* outR, int n) noexcept
{
    for (int start = 0; start < n; start += maxRun)
        processRun (p, offsetBy (c, start), inL + start, inR + start, outL + start, outR + start,
                    std::min (maxRun, n - start));
}

PELTO_AVX2 void GrainEngine::processAvx2 (const GrainParams& p, const GrainControls& c, const float* inL,
                                          const float* inR, float* outL, float* outR, int n) noexcept
{
    for (int start = 0; start < n; start += maxRun)
        processRun (p, offsetBy (c, start), inL + start, inR + start, outL + start, outR + start,
                    std::min (maxRun, n - start));
}

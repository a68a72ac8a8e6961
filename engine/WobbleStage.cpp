#include "WobbleStage.h"

#include "Avx2Path.h"
#include "DspFunctions.h"

#include <algorithm>
#include <cmath>

namespace
{
// Computed once so every crushed sample takes a single expf for 0.12 to the power crush.
const float logOf012 = std::log (0.12f);
} // namespace

void WobbleStage::prepare (double newSampleRate, std::int32_t seed, float startPhase)
{
    sampleRate = newSampleRate;
    avx2Path = avx2PathEnabled();

    const auto size = nextPowerOfTwo (64 + (std::int32_t) (0.05 * newSampleRate));
    mask = size - 1;
    buffer.assign ((size_t) size, 0.0f);

    wowPhase = startPhase;
    flutterPhase = 1.7f * startPhase;
    writeIndex = 0;

    random.state = seed == 0 ? 1u : (std::uint32_t) seed;

    driftState = 0.0f;
    toneState1 = 0.0f;
    toneState2 = 0.0f;
    lowCutState = 0.0f;
    crushPhase = 0.0f;
    bassState = 0.0f;
    crushHistory = {};
    crushPre1 = 0.0f;
    crushPre2 = 0.0f;
    crushPost1 = 0.0f;
    crushPost2 = 0.0f;
    // The crush coefficients are kept; the cleared cache recomputes them at the first crushed sample.
    crushCache = -1.0f;

    const auto srf = (float) newSampleRate;
    bassCoef = 1.0f - std::exp (-twoPi * std::min (0.45f * srf, 90.0f) / srf);
}

// What one channel's passes hand on to the next within a run, sample k at index k.
struct WobbleStage::Run
{
    std::array<float, maxRun> wowPhase, flutterPhase, drift; // after the sample's advance
    std::array<float, maxRun> sinWow, sinFlutter;            // read only where the wobble is not zero
    std::array<float, maxRun> y;                             // the signal between passes
    // Of the saturation the pass before readied; read only where it is on.
    std::array<float, maxRun> argument, tanhOfArgument, tanhOfBias;
};

// The crush's resampler and filters, and the tone filters, as a run holds them.
struct WobbleStage::CrushState
{
    float phase, pre1, pre2;
    std::array<float, 4> history;
    float post1, post2;
};

struct WobbleStage::ToneState
{
    float state1, state2, lowCut;
};

template <int numChannels>
PELTO_ALWAYS_INLINE void WobbleStage::advanceModulation (WobbleStage* const (&stages)[numChannels],
                                                         Run (&runs)[numChannels], int m) noexcept
{
    // In locals over the run, where they stay in registers; the channels' walks side by side.
    float srf[numChannels], wow[numChannels], flutter[numChannels], drift[numChannels];
    XorShift32 source[numChannels];

    for (int c = 0; c < numChannels; ++c)
    {
        srf[c] = (float) stages[c]->sampleRate;
        wow[c] = stages[c]->wowPhase;
        flutter[c] = stages[c]->flutterPhase;
        drift[c] = stages[c]->driftState;
        source[c] = stages[c]->random;
    }

    for (size_t k = 0; k < (size_t) m; ++k)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            wow[c] += 3.4557521f / srf[c];
            if (wow[c] > twoPi)
                wow[c] -= twoPi;

            flutter[c] += 35.814156f / srf[c];
            if (flutter[c] > twoPi)
                flutter[c] -= twoPi;

            // The walk advances on every call, so the draw sequence never depends on the amounts.
            const auto u = source[c].nextUnit();
            drift[c] = drift[c] + ((2.0f * u - 1.0f) - drift[c] * 0.0008f * 48.0f) * 0.0004f;
            drift[c] = std::clamp (drift[c], -1.0f, 1.0f);

            runs[c].wowPhase[k] = wow[c];
            runs[c].flutterPhase[k] = flutter[c];
            runs[c].drift[k] = drift[c];
        }
    }

    for (int c = 0; c < numChannels; ++c)
    {
        stages[c]->wowPhase = wow[c];
        stages[c]->flutterPhase = flutter[c];
        stages[c]->driftState = drift[c];
        stages[c]->random = source[c];
    }
}

PELTO_ALWAYS_INLINE void WobbleStage::wobbleSines (Run& run, int m, const float* wobble) noexcept
{
    // At zero wobble the swing is a signed zero, which adds nothing to the centre of 2: the
    // sines are not needed.
    for (size_t k = 0; k < (size_t) m; ++k)
    {
        if (wobble[k] != 0.0f)
        {
            run.sinFlutter[k] = std::sin (run.flutterPhase[k]);
            run.sinWow[k] = std::sin (run.wowPhase[k]);
        }
        else
        {
            run.sinFlutter[k] = run.sinWow[k] = 0.0f; // not read
        }
    }
}

PELTO_ALWAYS_INLINE void WobbleStage::readWobbled (Run& run, int m, const float* x, const float* wobble,
                                                   const float* analog) noexcept
{
    const auto srf = (float) sampleRate;

    for (size_t k = 0; k < (size_t) m; ++k)
    {
        buffer[(size_t) writeIndex] = x[k];
        writeIndex = (writeIndex + 1) & mask;

        // Each term swings around its own depth, so the delay stays at or above 2 samples and
        // never reads the slot just written.
        const auto flutterDepth = srf * 0.0004f;
        const auto wowDepth = srf * 0.0035f;
        const auto driftDepth = (analog[k] * 2.5f + 1.0f) * (srf * 0.0006f);
        const auto swing = wobble[k] == 0.0f ? 0.0f
                                             : wobble[k]
                                                   * (flutterDepth * run.sinFlutter[k] + wowDepth * run.sinWow[k]
                                                      + driftDepth * run.drift[k]);
        const auto centre = wobble[k] * (flutterDepth + wowDepth + driftDepth) + 2.0f;
        const auto delay = swing + centre;

        run.y[k] = readLinear (buffer, mask, writeIndex, delay);
        // Used only where the saturation is on.
        run.argument[k] = biasedTanhArgument (run.y[k], analog[k] * 1.5f + 1.0f, analog[k] * 0.12f);
    }
}

// The tanh calls of biasedTanh (y, drive, bias) where the amount is above 0.001, with the bias
// as the amount times biasPerAmount.
PELTO_ALWAYS_INLINE void WobbleStage::saturationCalls (Run& run, int m, const float* amount, float biasPerAmount,
                                                       CachedMathCall<tanhf>& biasTanh) noexcept
{
    for (size_t k = 0; k < (size_t) m; ++k)
    {
        if (amount[k] > 0.001f)
        {
            run.tanhOfArgument[k] = std::tanh (run.argument[k]);
            run.tanhOfBias[k] = biasTanh (amount[k] * biasPerAmount); // tanh (bias)
        }
        else
        {
            run.tanhOfArgument[k] = run.tanhOfBias[k] = 0.0f; // not read
        }
    }
}

PELTO_ALWAYS_INLINE void WobbleStage::saturateAnalog (Run& run, int m, const float* analog, const float* dirt) noexcept
{
    auto bass = bassState; // in a local over the run, where it stays in a register

    for (size_t k = 0; k < (size_t) m; ++k)
    {
        if (analog[k] > 0.001f)
        {
            const auto drive = analog[k] * 1.5f + 1.0f;
            // biasedTanh (y, drive, bias), its tanh calls made in the pass before
            const auto s = biasedTanhFrom (run.tanhOfArgument[k], drive, run.tanhOfBias[k]);
            bass += (s - bass) * bassCoef;
            run.y[k] = s + bass * analog[k] * 0.35f;
        }

        // Used only where the drive is on.
        run.argument[k] = biasedTanhArgument (run.y[k], dirt[k] * 6.0f + 1.0f, dirt[k] * 0.08f);
    }

    bassState = bass;
}

PELTO_ALWAYS_INLINE void WobbleStage::driveCrushAndFilter (Run& run, int m, const WobbleAmounts& a) noexcept
{
    // The crush amount holds for the run, so its step and coefficients are set at the start.
    const auto crushOn = a.crush > 0.002f;
    const auto step = crushOn ? crushStep (a.crush) : 0.0f;

    // The recursions' state in locals over the run, where it stays in registers.
    CrushState crush { crushPhase, crushPre1, crushPre2, crushHistory, crushPost1, crushPost2 };
    ToneState tone { toneState1, toneState2, lowCutState };

    for (size_t k = 0; k < (size_t) m; ++k)
    {
        auto y = run.y[k];

        if (a.dirt[k] > 0.001f)
        {
            const auto drive = a.dirt[k] * 6.0f + 1.0f;
            // biasedTanh (y, drive, bias), its tanh calls made in the pass before
            y = biasedTanhFrom (run.tanhOfArgument[k], drive, run.tanhOfBias[k]) * (a.dirt[k] * 0.6f + 1.0f);
        }

        if (crushOn)
            y = crushRate (crush, y, step, crushPreCoef, crushPostCoef);

        run.y[k] = filterTone (tone, y, a.toneCoef[k], a.lowCutCoef[k]);
    }

    crushPhase = crush.phase;
    crushPre1 = crush.pre1;
    crushPre2 = crush.pre2;
    crushHistory = crush.history;
    crushPost1 = crush.post1;
    crushPost2 = crush.post2;
    toneState1 = tone.state1;
    toneState2 = tone.state2;
    lowCutState = tone.lowCut;
}

PELTO_ALWAYS_INLINE float WobbleStage::crushStep (float crush) noexcept
{
    // exp (log (0.12) * crush)
    const auto step = crushStepExp (logOf012 * crush);

    if (std::abs (crush - crushCache) > 0.001f)
    {
        const auto srf = (float) sampleRate;
        crushCache = crush;
        crushPreCoef = onePoleCoefficient (step * 0.38f * srf, sampleRate);
        crushPostCoef = onePoleCoefficient (step * 0.3f * srf, sampleRate);
    }

    return step;
}

PELTO_ALWAYS_INLINE float WobbleStage::crushRate (CrushState& s, float y, float step, float preCoef,
                                                  float postCoef) noexcept
{
    s.phase += step;

    s.pre1 += (y - s.pre1) * preCoef;
    s.pre2 += (s.pre1 - s.pre2) * preCoef;

    if (s.phase >= 1.0f)
    {
        s.phase -= 1.0f;
        s.history[0] = s.history[1];
        s.history[1] = s.history[2];
        s.history[2] = s.history[3];
        s.history[3] = s.pre2;
    }

    const auto r = catmullRom (s.history[0], s.history[1], s.history[2], s.history[3], s.phase);

    s.post1 += (r - s.post1) * postCoef;
    s.post2 += (s.post1 - s.post2) * postCoef;
    return s.post2;
}

PELTO_ALWAYS_INLINE float WobbleStage::filterTone (ToneState& s, float y, float toneCoef, float lowCutCoef) noexcept
{
    s.state1 += (y - s.state1) * toneCoef;
    s.state2 += (s.state1 - s.state2) * toneCoef;
    s.lowCut += (s.state2 - s.lowCut) * lowCutCoef;

    return s.state2 - s.lowCut;
}

template <int numChannels>
PELTO_ALWAYS_INLINE void WobbleStage::processRun (WobbleStage* const (&stages)[numChannels],
                                                  float* const (&x)[numChannels], int m,
                                                  const WobbleAmounts& a) noexcept
{
    // Each pass runs for every channel before the next. The maths calls come in passes of
    // their own, free of each other, and the recursions in passes without calls, where their
    // state stays in registers.
    Run runs[numChannels];

    advanceModulation (stages, runs, m);
    for (int c = 0; c < numChannels; ++c)
        wobbleSines (runs[c], m, a.wobble);
    for (int c = 0; c < numChannels; ++c)
        stages[c]->readWobbled (runs[c], m, x[c], a.wobble, a.analog);
    for (int c = 0; c < numChannels; ++c)
        saturationCalls (runs[c], m, a.analog, 0.12f, stages[c]->analogBiasTanh);
    for (int c = 0; c < numChannels; ++c)
        stages[c]->saturateAnalog (runs[c], m, a.analog, a.dirt);
    for (int c = 0; c < numChannels; ++c)
        saturationCalls (runs[c], m, a.dirt, 0.08f, stages[c]->dirtBiasTanh);
    for (int c = 0; c < numChannels; ++c)
    {
        stages[c]->driveCrushAndFilter (runs[c], m, a);
        std::copy_n (runs[c].y.begin(), m, x[c]);
    }
}

PELTO_ALWAYS_INLINE float WobbleStage::processStep (float x, float wobble, float dirt, float crush, float toneCoef,
                                                    float lowCutCoef, float analog) noexcept
{
    WobbleStage* const stages[] { this };
    float* const samples[] { &x };
    processRun (stages, samples, 1, { &wobble, &dirt, crush, &toneCoef, &lowCutCoef, &analog });
    return x;
}

PELTO_ALWAYS_INLINE void WobbleStage::processPairStep (WobbleStage& left, WobbleStage& right, float& xL, float& xR,
                                                       float wobble, float dirt, float crush, float toneCoef,
                                                       float lowCutCoef, float analog) noexcept
{
    WobbleStage* const stages[] { &left, &right };
    float* const samples[] { &xL, &xR };
    processRun (stages, samples, 1, { &wobble, &dirt, crush, &toneCoef, &lowCutCoef, &analog });
}

PELTO_ALWAYS_INLINE void WobbleStage::processPairBlockStep (WobbleStage& left, WobbleStage& right, float* xL, float* xR,
                                                            int n, const WobbleAmounts& a) noexcept
{
    WobbleStage* const stages[] { &left, &right };

    for (int start = 0; start < n; start += maxRun)
    {
        float* const samples[] { xL + start, xR + start };
        const WobbleAmounts runAmounts { a.wobble + start,   a.dirt + start,       a.crush,
                                         a.toneCoef + start, a.lowCutCoef + start, a.analog + start };
        processRun (stages, samples, std::min (maxRun, n - start), runAmounts);
    }
}

float WobbleStage::process (float x, float wobble, float dirt, float crush, float toneCoef, float lowCutCoef,
                            float analog) noexcept
{
    return avx2Path ? processAvx2 (x, wobble, dirt, crush, toneCoef, lowCutCoef, analog)
                    : processStep (x, wobble, dirt, crush, toneCoef, lowCutCoef, analog);
}

PELTO_AVX2 float WobbleStage::processAvx2 (float x, float wobble, float dirt, float crush, float toneCoef,
                                           float lowCutCoef, float analog) noexcept
{
    return processStep (x, wobble, dirt, crush, toneCoef, lowCutCoef, analog);
}

void WobbleStage::processPair (WobbleStage& left, WobbleStage& right, float& xL, float& xR, float wobble, float dirt,
                               float crush, float toneCoef, float lowCutCoef, float analog) noexcept
{
    if (left.avx2Path)
        processPairAvx2 (left, right, xL, xR, wobble, dirt, crush, toneCoef, lowCutCoef, analog);
    else
        processPairStep (left, right, xL, xR, wobble, dirt, crush, toneCoef, lowCutCoef, analog);
}

PELTO_AVX2 void WobbleStage::processPairAvx2 (WobbleStage& left, WobbleStage& right, float& xL, float& xR, float wobble,
                                              float dirt, float crush, float toneCoef, float lowCutCoef,
                                              float analog) noexcept
{
    processPairStep (left, right, xL, xR, wobble, dirt, crush, toneCoef, lowCutCoef, analog);
}

void WobbleStage::processPairBlock (WobbleStage& left, WobbleStage& right, float* xL, float* xR, int n,
                                    const WobbleAmounts& a) noexcept
{
    if (left.avx2Path)
        processPairBlockAvx2 (left, right, xL, xR, n, a);
    else
        processPairBlockStep (left, right, xL, xR, n, a);
}

PELTO_AVX2 void WobbleStage::processPairBlockAvx2 (WobbleStage& left, WobbleStage& right, float* xL, float* xR, int n,
                                                   const WobbleAmounts& a) noexcept
{
    processPairBlockStep (left, right, xL, xR, n, a);
}

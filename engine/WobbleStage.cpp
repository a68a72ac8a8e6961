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

PELTO_ALWAYS_INLINE float WobbleStage::readWobbled (float x, float wobble, float analog) noexcept
{
    const auto srf = (float) sampleRate;

    wowPhase += 3.4557521f / srf;
    if (wowPhase > twoPi)
        wowPhase -= twoPi;

    flutterPhase += 35.814156f / srf;
    if (flutterPhase > twoPi)
        flutterPhase -= twoPi;

    // The walk advances on every call, so the draw sequence never depends on the amounts.
    const auto u = random.nextUnit();
    driftState = driftState + ((2.0f * u - 1.0f) - driftState * 0.0008f * 48.0f) * 0.0004f;
    driftState = std::clamp (driftState, -1.0f, 1.0f);

    buffer[(size_t) writeIndex] = x;
    writeIndex = (writeIndex + 1) & mask;

    // Each term swings around its own depth, so the delay stays at or above 2 samples and never
    // reads the slot just written.
    const auto flutterDepth = srf * 0.0004f;
    const auto wowDepth = srf * 0.0035f;
    const auto driftDepth = (analog * 2.5f + 1.0f) * (srf * 0.0006f);
    // At zero wobble the swing is a signed zero, which adds nothing to the centre of 2: the
    // sines are not needed.
    const auto swing = wobble == 0.0f ? 0.0f
                                      : wobble
                                            * (flutterDepth * std::sin (flutterPhase) + wowDepth * std::sin (wowPhase)
                                               + driftDepth * driftState);
    const auto centre = wobble * (flutterDepth + wowDepth + driftDepth) + 2.0f;
    const auto delay = swing + centre;

    return readLinear (buffer, mask, writeIndex, delay);
}

PELTO_ALWAYS_INLINE float WobbleStage::saturateAnalog (float y, float analog) noexcept
{
    if (! (analog > 0.001f))
        return y;

    const auto k = analog * 1.5f + 1.0f;
    const auto b = analog * 0.12f;
    // analogBiasTanh (b) is tanh (b)
    const auto s = biasedTanh (y, k, b, analogBiasTanh (b));
    bassState += (s - bassState) * bassCoef;
    return s + bassState * analog * 0.35f;
}

PELTO_ALWAYS_INLINE float WobbleStage::driveDirt (float y, float dirt) noexcept
{
    if (! (dirt > 0.001f))
        return y;

    const auto k = dirt * 6.0f + 1.0f;
    const auto b = dirt * 0.08f;
    // dirtBiasTanh (b) is tanh (b)
    return biasedTanh (y, k, b, dirtBiasTanh (b)) * (dirt * 0.6f + 1.0f);
}

PELTO_ALWAYS_INLINE float WobbleStage::crushRate (float y, float crush) noexcept
{
    if (! (crush > 0.002f))
        return y;

    // exp (log (0.12) * crush)
    const auto step = crushStepExp (logOf012 * crush);

    if (std::abs (crush - crushCache) > 0.001f)
    {
        const auto srf = (float) sampleRate;
        crushCache = crush;
        crushPreCoef = onePoleCoefficient (step * 0.38f * srf, sampleRate);
        crushPostCoef = onePoleCoefficient (step * 0.3f * srf, sampleRate);
    }

    crushPhase += step;

    const auto c = crushPreCoef;
    crushPre1 += (y - crushPre1) * c;
    crushPre2 += (crushPre1 - crushPre2) * c;

    if (crushPhase >= 1.0f)
    {
        crushPhase -= 1.0f;
        crushHistory[0] = crushHistory[1];
        crushHistory[1] = crushHistory[2];
        crushHistory[2] = crushHistory[3];
        crushHistory[3] = crushPre2;
    }

    const auto r = catmullRom (crushHistory[0], crushHistory[1], crushHistory[2], crushHistory[3], crushPhase);

    const auto p = crushPostCoef;
    crushPost1 += (r - crushPost1) * p;
    crushPost2 += (crushPost1 - crushPost2) * p;
    return crushPost2;
}

PELTO_ALWAYS_INLINE float WobbleStage::filterTone (float y, float toneCoef, float lowCutCoef) noexcept
{
    toneState1 += (y - toneState1) * toneCoef;
    toneState2 += (toneState1 - toneState2) * toneCoef;
    lowCutState += (toneState2 - lowCutState) * lowCutCoef;

    return toneState2 - lowCutState;
}

PELTO_ALWAYS_INLINE float WobbleStage::processStep (float x, float wobble, float dirt, float crush, float toneCoef,
                                                    float lowCutCoef, float analog) noexcept
{
    auto y = readWobbled (x, wobble, analog);
    y = saturateAnalog (y, analog);
    y = driveDirt (y, dirt);
    y = crushRate (y, crush);
    return filterTone (y, toneCoef, lowCutCoef);
}

// The channels' stages share nothing, and each waits long on its two tanh calls: taking every
// step for both channels before the next lets the processor work on the two chains at once.
PELTO_ALWAYS_INLINE void WobbleStage::processPairStep (WobbleStage& left, WobbleStage& right, float& xL, float& xR,
                                                       float wobble, float dirt, float crush, float toneCoef,
                                                       float lowCutCoef, float analog) noexcept
{
    xL = left.readWobbled (xL, wobble, analog);
    xR = right.readWobbled (xR, wobble, analog);
    xL = left.saturateAnalog (xL, analog);
    xR = right.saturateAnalog (xR, analog);
    xL = left.driveDirt (xL, dirt);
    xR = right.driveDirt (xR, dirt);
    xL = left.crushRate (xL, crush);
    xR = right.crushRate (xR, crush);
    xL = left.filterTone (xL, toneCoef, lowCutCoef);
    xR = right.filterTone (xR, toneCoef, lowCutCoef);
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
    for (int k = 0; k < n; ++k)
        processPair (left, right, xL[k], xR[k], a.wobble[k], a.dirt[k], a.crush, a.toneCoef[k], a.lowCutCoef[k],
                     a.analog[k]);
}

#include "WobbleStage.h"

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

float WobbleStage::process (float x, float wobble, float dirt, float crush, float toneCoef, float lowCutCoef,
                            float analog) noexcept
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
    const auto swing = wobble
                     * (flutterDepth * std::sin (flutterPhase) + wowDepth * std::sin (wowPhase)
                        + driftDepth * driftState);
    const auto centre = wobble * (flutterDepth + wowDepth + driftDepth) + 2.0f;
    const auto delay = swing + centre;

    auto y = readLinear (buffer, mask, writeIndex, delay);

    if (analog > 0.001f)
    {
        const auto k = analog * 1.5f + 1.0f;
        const auto b = analog * 0.12f;
        const auto s = biasedTanh (y, k, b);
        bassState += (s - bassState) * bassCoef;
        y = s + bassState * analog * 0.35f;
    }

    if (dirt > 0.001f)
    {
        const auto k = dirt * 6.0f + 1.0f;
        const auto b = dirt * 0.08f;
        y = biasedTanh (y, k, b) * (dirt * 0.6f + 1.0f);
    }

    if (crush > 0.002f)
    {
        const auto step = std::exp (logOf012 * crush);

        if (std::abs (crush - crushCache) > 0.001f)
        {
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
        y = crushPost2;
    }

    toneState1 += (y - toneState1) * toneCoef;
    toneState2 += (toneState1 - toneState2) * toneCoef;
    lowCutState += (toneState2 - lowCutState) * lowCutCoef;

    return toneState2 - lowCutState;
}

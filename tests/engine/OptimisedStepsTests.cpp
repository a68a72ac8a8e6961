// The reverb's line loop and the grain render are written for speed. These are their
// straightforward forms; both must give the same bits, state included.
#include "FdnReverb.h"
#include "GrainEngine.h"
#include "support/EngineTestAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace
{
using Probe = EngineTestAccess;

constexpr float pi = 3.1415927f;
constexpr float twoPi = 6.2831855f;

bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

//==============================================================================
float referenceReadLinear (const ReverbDelayLine& line, float delay)
{
    const auto pos = (float) line.writeIndex - delay;
    const auto i = (std::int32_t) std::floor (pos);
    const auto frac = pos - (float) i;
    return (1.0f - frac) * line.buffer[(size_t) (i & line.mask)]
         + frac * line.buffer[(size_t) ((i + 1) & line.mask)];
}

void referenceWrite (ReverbDelayLine& line, float x)
{
    line.buffer[(size_t) line.writeIndex] = x;
    line.writeIndex = (line.writeIndex + 1) & line.mask;
}

float referenceDiffuse (std::array<ReverbAllpass, 4>& stages, float x, float g)
{
    for (auto& stage : stages)
    {
        const auto dd = stage.buffer[(size_t) stage.index];
        const auto v = x + g * dd;
        stage.buffer[(size_t) stage.index] = v;
        x = dd - g * v;
        if (++stage.index >= stage.length)
            stage.index = 0;
    }
    return x;
}

void referenceReverbProcess (FdnReverb& r, float inL, float inR, float& outL, float& outR)
{
    const auto srf = (float) Probe::sampleRate (r);

    referenceWrite (Probe::preDelayL (r), inL);
    referenceWrite (Probe::preDelayR (r), inR);
    const auto xL = referenceReadLinear (Probe::preDelayL (r), Probe::preDelaySamples (r));
    const auto xR = referenceReadLinear (Probe::preDelayR (r), Probe::preDelaySamples (r));

    const auto apL = referenceDiffuse (Probe::allpassL (r), xL, Probe::diffusionCoef (r));
    const auto apR = referenceDiffuse (Probe::allpassR (r), xR, Probe::diffusionCoef (r));

    std::array<float, 8> v;
    for (size_t i = 0; i < 8; ++i)
    {
        Probe::lineLength (r)[i] += (Probe::targetLength (r)[i] - Probe::lineLength (r)[i]) * 0.0004f;
        Probe::lineGain (r)[i] += (Probe::targetGain (r)[i] - Probe::lineGain (r)[i]) * 0.002f;

        Probe::modPhase (r)[i] += reverbModRates[i] * twoPi / srf;
        if (Probe::modPhase (r)[i] > twoPi)
            Probe::modPhase (r)[i] -= twoPi;

        const auto d = std::max (2.0f, Probe::lineLength (r)[i] + Probe::modDepth (r) * std::sin (Probe::modPhase (r)[i]));
        const auto read = referenceReadLinear (Probe::lines (r)[i], d);

        Probe::dampState (r)[i] += (read - Probe::dampState (r)[i]) * Probe::dampCoef (r);
        v[i] = Probe::dampState (r)[i] * Probe::lineGain (r)[i];
    }

    auto sum = v[0];
    for (size_t i = 1; i < 8; ++i)
        sum += v[i];
    const auto s = 0.25f * sum;

    for (size_t i = 0; i < 8; ++i)
        referenceWrite (Probe::lines (r)[i], v[i] - s + 0.5f * ((i & 1) == 0 ? apL : apR));

    outL = 0.5f * (v[0] - v[2] + v[4] - v[6]);
    outR = 0.5f * (v[1] - v[3] + v[5] - v[7]);
}

void expectSameReverbState (const FdnReverb& a, const FdnReverb& b)
{
    for (size_t i = 0; i < 8; ++i)
    {
        EXPECT_TRUE (sameBits (Probe::lineLength (a)[i], Probe::lineLength (b)[i])) << i;
        EXPECT_TRUE (sameBits (Probe::lineGain (a)[i], Probe::lineGain (b)[i])) << i;
        EXPECT_TRUE (sameBits (Probe::dampState (a)[i], Probe::dampState (b)[i])) << i;
        EXPECT_TRUE (sameBits (Probe::modPhase (a)[i], Probe::modPhase (b)[i])) << i;
        EXPECT_EQ (Probe::lines (a)[i].writeIndex, Probe::lines (b)[i].writeIndex) << i;
        EXPECT_TRUE (std::memcmp (Probe::lines (a)[i].buffer.data(), Probe::lines (b)[i].buffer.data(),
                                  Probe::lines (a)[i].buffer.size() * sizeof (float)) == 0) << i;
    }
}

//==============================================================================
float referenceCubic (const std::vector<float>& ring, std::int32_t mask, std::int32_t i, float x)
{
    const auto p0 = ring[(size_t) ((i - 1) & mask)];
    const auto p1 = ring[(size_t) (i & mask)];
    const auto p2 = ring[(size_t) ((i + 1) & mask)];
    const auto p3 = ring[(size_t) ((i + 2) & mask)];
    const auto a3 = 0.5f * (p3 - p0) + 1.5f * (p1 - p2);
    const auto a2 = p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3;
    const auto a1 = 0.5f * (p2 - p0);
    return ((a3 * x + a2) * x + a1) * x + p1;
}

float referenceWindow (float t, float w)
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

// One grain step without a spawn: ring write, render, wobble, feedback.
void referenceGrainStep (GrainEngine& e, bool freeze, float inL, float inR, float feedback, float& outL, float& outR)
{
    if (! freeze)
    {
        Probe::grainRing (e)[0][(size_t) Probe::ringWrite (e)] = inL + Probe::feedbackL (e);
        Probe::grainRing (e)[1][(size_t) Probe::ringWrite (e)] = inR + Probe::feedbackR (e);
        Probe::ringWrite (e) = (Probe::ringWrite (e) + 1) & Probe::ringMask (e);
    }
    --Probe::spawnCountdown (e);

    auto sumL = 0.0f, sumR = 0.0f;
    for (auto& grain : Probe::grains (e))
    {
        if (! grain.active)
            continue;
        const auto t = (float) grain.count * grain.invLength;
        const auto win = referenceWindow (t, grain.window);
        const auto i = (std::int32_t) std::floor (grain.position);
        const auto x = (float) (grain.position - (double) i);
        const auto yL = referenceCubic (Probe::grainRing (e)[0], Probe::ringMask (e), i, x);
        const auto yR = referenceCubic (Probe::grainRing (e)[1], Probe::ringMask (e), i, x);
        sumL += yL * win * grain.gainL;
        sumR += yR * win * grain.gainR;
        ++grain.count;
        grain.position += grain.rate;
        grain.rate *= grain.rateMul;
        if (grain.count >= grain.length)
            grain.active = false;
    }

    outL = Probe::wobbleL (e).process (sumL, 0.4f, 0.3f, 0.2f, 0.3f, 0.01f, 0.5f);
    outR = Probe::wobbleR (e).process (sumR, 0.4f, 0.3f, 0.2f, 0.3f, 0.01f, 0.5f);
    Probe::feedbackL (e) = std::tanh (feedback * outL * 1.1f);
    Probe::feedbackR (e) = std::tanh (feedback * outR * 1.1f);
}
} // namespace

TEST (OptimisedSteps, ReverbMatchesItsStraightforwardForm)
{
    FdnReverb fast;
    fast.prepare (44100.0);
    auto reference = fast;
    XorShift32 random (31);

    for (int block = 0; block < 40; ++block)
    {
        // Every block a new setting, frozen now and then, modulation off in some.
        const auto size = random.nextUnit();
        const auto decay = random.nextUnit() * 30.0f;
        const auto freeze = block % 9 == 4;
        const auto modulation = block % 5 == 0 ? 0.0f : random.nextUnit();
        for (auto* r : { &fast, &reference })
            r->setParameters (size, decay, freeze, block * 3.0f, 3000.0f + block * 300.0f, 0.7f, modulation);

        for (int i = 0; i < 1000; ++i)
        {
            const auto inL = i < 500 ? random.nextBipolar() : 0.0f;
            const auto inR = random.nextBipolar() * 0.5f;
            float fastL, fastR, refL, refR;
            fast.process (inL, inR, fastL, fastR);
            referenceReverbProcess (reference, inL, inR, refL, refR);
            ASSERT_TRUE (sameBits (fastL, refL) && sameBits (fastR, refR)) << block << ":" << i;
        }
    }
    expectSameReverbState (fast, reference);
}

TEST (OptimisedSteps, GrainRenderMatchesItsStraightforwardForm)
{
    GrainEngine fast;
    fast.prepare (48000.0);
    XorShift32 random (77);
    for (auto& ring : Probe::grainRing (fast))
        for (auto& x : ring)
            x = random.nextBipolar();

    // Voices of every kind: forward and reversed, gliding, all window shapes, positions on
    // both sides of the ring's start.
    for (int v = 0; v < GrainEngine::numGrains; ++v)
    {
        auto& g = Probe::grains (fast)[(size_t) v];
        g.active = v % 11 != 3;
        g.length = 200 + (int) (random.nextUnit() * 6000.0f);
        g.invLength = 1.0f / (float) g.length;
        g.count = (int) (random.nextUnit() * (float) g.length * 0.5f);
        g.position = (double) (random.nextBipolar() * 20000.0f);
        g.rate = (v % 2 == 0 ? 1.0 : -1.0) * (0.125 + random.nextUnit() * 3.875);
        g.rateMul = v % 3 == 0 ? 1.0 : std::pow (1.5, 1.0 / g.length);
        g.gainL = random.nextUnit();
        g.gainR = random.nextUnit();
        g.window = v % 4 == 0 ? 0.5f : random.nextUnit();
    }
    Probe::spawnCountdown (fast) = INT_MAX; // no spawn while comparing
    auto reference = fast;

    GrainParams params;
    const float timeScale = 1.0f, pitchOffset = 0.0f, wobble = 0.4f, dirt = 0.3f, crush = 0.2f, toneCoef = 0.3f,
                lowCutCoef = 0.01f, analog = 0.5f, feedback = 0.7f, feedbackDrive = 1.1f;
    GrainStepContext step (fast, params, timeScale, pitchOffset, wobble, dirt, crush, toneCoef, lowCutCoef, analog,
                           feedback, feedbackDrive);

    for (int i = 0; i < 8000; ++i)
    {
        params.freeze = (i / 1000) % 3 == 1;
        const auto inL = random.nextBipolar();
        const auto inR = random.nextBipolar();
        float fastL, fastR, refL, refR;
        step.processGrainSample (inL, inR, fastL, fastR);
        referenceGrainStep (reference, params.freeze, inL, inR, feedback, refL, refR);
        ASSERT_TRUE (sameBits (fastL, refL) && sameBits (fastR, refR)) << i;
    }

    EXPECT_EQ (Probe::ringWrite (fast), Probe::ringWrite (reference));
    for (size_t v = 0; v < Probe::grains (fast).size(); ++v)
    {
        EXPECT_EQ (Probe::grains (fast)[v].active, Probe::grains (reference)[v].active) << v;
        EXPECT_EQ (Probe::grains (fast)[v].position, Probe::grains (reference)[v].position) << v;
        EXPECT_EQ (Probe::grains (fast)[v].rate, Probe::grains (reference)[v].rate) << v;
    }
}

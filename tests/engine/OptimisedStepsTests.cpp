// The reverb's line loop and the grain render are written for speed. These are their
// straightforward forms; both must give the same bits, state included.
#include "FdnReverb.h"
#include "GrainEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace
{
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
    const auto srf = (float) r.sampleRate;

    referenceWrite (r.preDelayL, inL);
    referenceWrite (r.preDelayR, inR);
    const auto xL = referenceReadLinear (r.preDelayL, r.preDelaySamples);
    const auto xR = referenceReadLinear (r.preDelayR, r.preDelaySamples);

    const auto apL = referenceDiffuse (r.allpassL, xL, r.diffusionCoef);
    const auto apR = referenceDiffuse (r.allpassR, xR, r.diffusionCoef);

    std::array<float, 8> v;
    for (size_t i = 0; i < 8; ++i)
    {
        r.lineLength[i] += (r.targetLength[i] - r.lineLength[i]) * 0.0004f;
        r.lineGain[i] += (r.targetGain[i] - r.lineGain[i]) * 0.002f;

        r.modPhase[i] += reverbModRates[i] * twoPi / srf;
        if (r.modPhase[i] > twoPi)
            r.modPhase[i] -= twoPi;

        const auto d = std::max (2.0f, r.lineLength[i] + r.modDepth * std::sin (r.modPhase[i]));
        const auto read = referenceReadLinear (r.lines[i], d);

        r.dampState[i] += (read - r.dampState[i]) * r.dampCoef;
        v[i] = r.dampState[i] * r.lineGain[i];
    }

    auto sum = v[0];
    for (size_t i = 1; i < 8; ++i)
        sum += v[i];
    const auto s = 0.25f * sum;

    for (size_t i = 0; i < 8; ++i)
        referenceWrite (r.lines[i], v[i] - s + 0.5f * ((i & 1) == 0 ? apL : apR));

    outL = 0.5f * (v[0] - v[2] + v[4] - v[6]);
    outR = 0.5f * (v[1] - v[3] + v[5] - v[7]);
}

void expectSameReverbState (const FdnReverb& a, const FdnReverb& b)
{
    for (size_t i = 0; i < 8; ++i)
    {
        EXPECT_TRUE (sameBits (a.lineLength[i], b.lineLength[i])) << i;
        EXPECT_TRUE (sameBits (a.lineGain[i], b.lineGain[i])) << i;
        EXPECT_TRUE (sameBits (a.dampState[i], b.dampState[i])) << i;
        EXPECT_TRUE (sameBits (a.modPhase[i], b.modPhase[i])) << i;
        EXPECT_EQ (a.lines[i].writeIndex, b.lines[i].writeIndex) << i;
        EXPECT_TRUE (std::memcmp (a.lines[i].buffer.data(), b.lines[i].buffer.data(),
                                  a.lines[i].buffer.size() * sizeof (float)) == 0) << i;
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
void referenceGrainStep (GrainEngine& e, std::array<Grain, GrainEngine::numGrains>& grains, bool freeze, float inL,
                         float inR, float feedback, float& outL, float& outR)
{
    if (! freeze)
    {
        e.grainRing[0][(size_t) e.ringWrite] = inL + e.feedbackL;
        e.grainRing[1][(size_t) e.ringWrite] = inR + e.feedbackR;
        e.ringWrite = (e.ringWrite + 1) & e.ringMask;
    }
    --e.spawnCountdown;

    auto sumL = 0.0f, sumR = 0.0f;
    for (auto& grain : grains)
    {
        if (! grain.active)
            continue;
        const auto t = (float) grain.count * grain.invLength;
        const auto win = referenceWindow (t, grain.window);
        const auto i = (std::int32_t) std::floor (grain.position);
        const auto x = (float) (grain.position - (double) i);
        const auto yL = referenceCubic (e.grainRing[0], e.ringMask, i, x);
        const auto yR = referenceCubic (e.grainRing[1], e.ringMask, i, x);
        sumL += yL * win * grain.gainL;
        sumR += yR * win * grain.gainR;
        ++grain.count;
        grain.position += grain.rate;
        grain.rate *= grain.rateMul;
        if (grain.count >= grain.length)
            grain.active = false;
    }

    outL = e.wobbleL.process (sumL, 0.4f, 0.3f, 0.2f, 0.3f, 0.01f, 0.5f);
    outR = e.wobbleR.process (sumR, 0.4f, 0.3f, 0.2f, 0.3f, 0.01f, 0.5f);
    e.feedbackL = std::tanh (feedback * outL * 1.1f);
    e.feedbackR = std::tanh (feedback * outR * 1.1f);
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
    for (auto& ring : fast.grainRing)
        for (auto& x : ring)
            x = random.nextBipolar();

    // Voices of every kind: forward and reversed, gliding, all window shapes, positions on
    // both sides of the ring's start.
    for (int v = 0; v < GrainEngine::numGrains; ++v)
    {
        Grain g;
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
        fast.setGrain (v, g);
    }
    fast.spawnCountdown = INT_MAX; // no spawn while comparing
    auto reference = fast;
    auto referenceGrains = fast.grains();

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
        referenceGrainStep (reference, referenceGrains, params.freeze, inL, inR, feedback, refL, refR);
        ASSERT_TRUE (sameBits (fastL, refL) && sameBits (fastR, refR)) << i;
    }

    EXPECT_EQ (fast.ringWrite, reference.ringWrite);
    const auto fastGrains = fast.grains();
    for (size_t v = 0; v < fastGrains.size(); ++v)
    {
        EXPECT_EQ (fastGrains[v].active, referenceGrains[v].active) << v;
        EXPECT_EQ (fastGrains[v].position, referenceGrains[v].position) << v;
        EXPECT_EQ (fastGrains[v].rate, referenceGrains[v].rate) << v;
    }
}

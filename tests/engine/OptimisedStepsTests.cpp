// The reverb's line loop and the grain render are written for speed. Here each is held to a
// plain model of the design: the reverb as eight independent line objects mixed by the full
// Householder matrix, the grains as voices rendered in double precision. The models round
// differently, so they agree to a tolerance that rounding meets and any misplaced step misses.
#include "DspFunctions.h"
#include "FdnReverb.h"
#include "GrainEngine.h"
#include "support/EngineTestAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
using Probe = EngineTestAccess;

//==============================================================================
// A ring written one sample at a time and read linearly some samples behind the write.
struct ModelRing
{
    // Starts silent; write is the slot the next push fills.
    explicit ModelRing (int size) : samples ((size_t) size, 0.0f) {}

    void push (float x)
    {
        samples[(size_t) write] = x;
        // Wraps by modulo, so the size need not be a power of two.
        write = (write + 1) % (int) samples.size();
    }

    float read (float delay) const
    {
        // The delay is counted from the next write slot: a delay of 1 reads the sample just
        // pushed, and 1.5 blends it half and half with the one before.
        const auto pos = (float) write - delay;
        const auto i = (int) std::floor (pos);
        const auto frac = pos - (float) i;
        // Linear interpolation between slots i and i + 1.
        return (1.0f - frac) * at (i) + frac * at (i + 1);
    }

    float at (int i) const
    {
        const auto n = (int) samples.size();
        // The double modulo maps negative indices into range: with n = 8, i = −3 gives 5.
        return samples[(size_t) (((i % n) + n) % n)];
    }

    std::vector<float> samples;
    int write = 0;
};

// One feedback line with everything that belongs to it: its gliding length and gain, its
// modulator and its damping.
struct ModelLine
{
    ModelLine (int ringSize, float startLength, float startPhase, float modRate)
        : ring (ringSize),
          length (startLength),
          phase (startPhase),
          rate (modRate)
    {
    }

    // Advances the line's own state and returns its damped, scaled output for this sample.
    float tick (float srf, float modDepth, float dampCoef)
    {
        // Length and gain glide towards their targets by one-pole steps each sample, so a set call
        // takes effect gradually.
        length += (targetLength - length) * 0.0004f;
        gain += (targetGain - gain) * 0.002f;
        // Phase advances by rate cycles per second and wraps once per step, which holds while the
        // rate stays below the sample rate.
        phase += rate * 6.2831855f / srf;
        if (phase > 6.2831855f)
            phase -= 6.2831855f;
        // The modulated delay never drops below 2 samples.
        const auto delay = std::max (2.0f, length + modDepth * std::sin (phase));
        // One-pole lowpass on the read, with dampCoef as its step.
        damped += (ring.read (delay) - damped) * dampCoef;
        return damped * gain;
    }

    ModelRing ring;
    // Targets start at 0, so set must run before process or the lengths glide down to the 2-sample
    // floor.
    float length, targetLength = 0.0f, gain = 0.9f, targetGain = 0.0f, damped = 0.0f;
    float phase, rate;
};

struct ModelAllpass
{
    explicit ModelAllpass (int length) : buffer ((size_t) length, 0.0f) {}

    float process (float x, float g)
    {
        // The buffer holds v from buffer.size() calls ago; the output is that delayed value minus
        // g·v, the usual allpass form.
        const auto delayed = buffer[index];
        const auto v = x + g * delayed;
        buffer[index] = v;
        index = (index + 1) % buffer.size();
        return delayed - g * v;
    }

    std::vector<float> buffer;
    size_t index = 0;
};

struct ReverbModel
{
    explicit ReverbModel (double sampleRate) : srf ((float) sampleRate)
    {
        // Line rings are sized from 8 samples plus 0.45 s, 21608 at 48 kHz, through
        // nextPowerOfTwo; the pre-delay ring likewise from 0.52 s.
        const auto lineRing = nextPowerOfTwo (8 + (std::int32_t) (0.45 * sampleRate));
        preDelayRing = nextPowerOfTwo (8 + (std::int32_t) (0.52 * sampleRate));
        for (size_t i = 0; i < 8; ++i)
            lines.emplace_back (lineRing, srf * reverbLineSeconds[i], reverbModStartPhases[i], reverbModRates[i]);
        preDelayL = std::make_unique<ModelRing> (preDelayRing);
        preDelayR = std::make_unique<ModelRing> (preDelayRing);
        for (const auto ms : allpassMilliseconds)
        {
            // Each stage is 1 plus its time in samples; the 0.001f constant is widened to double
            // before the multiply, and the right side's times are stretched by
            // allpassRightStretch.
            diffusersL.emplace_back (1 + (int) (sampleRate * (double) ms * (double) 0.001f));
            diffusersR.emplace_back (
                1 + (int) (sampleRate * (double) ms * (double) allpassRightStretch * (double) 0.001f));
        }
    }

    void set (float size, float decay, bool freeze, float preDelayMs, float dampHz, float diffusion, float modulation)
    {
        for (size_t i = 0; i < 8; ++i)
        {
            auto& line = lines[i];
            // Line length scales with size by 1.9 × size + 0.35: size 0.6 gives 1.49 times the
            // base seconds.
            line.targetLength = srf * reverbLineSeconds[i] * (size * 1.9f + 0.35f);
            // Per-pass gain 10^(−3 · L / decay) for a line of L seconds: after decay seconds the
            // passes multiply to 10^−3, −60 dB. A decay below 0.05 s is treated as 0.05, and
            // freeze holds the gain just under 1.
            line.targetGain = freeze ? 0.99996f
                                     : std::pow (10.0f, line.targetLength / srf * -3.0f / std::max (0.05f, decay));
        }
        dampCoef = onePoleCoefficient (dampHz, srf);
        // Pre-delay in samples, kept between 1 and 4 below the ring size: 300 ms at 96 kHz is
        // 28800 samples.
        preDelay = std::clamp (preDelayMs * 0.001f * srf, 1.0f, (float) preDelayRing - 4.0f);
        // Diffusion 0 to 1 maps to an allpass coefficient of 0.1 to 0.72.
        diffusionCoef = diffusion * 0.62f + 0.1f;
        // Modulation 1 at 48 kHz swings the delay by ±43.2 samples.
        modDepth = modulation * 0.0009f * srf;
    }

    void process (float inL, float inR, float& outL, float& outR)
    {
        // Pushed before reading, so a 1-sample pre-delay passes the current input straight on.
        preDelayL->push (inL);
        preDelayR->push (inR);
        auto apL = preDelayL->read (preDelay);
        auto apR = preDelayR->read (preDelay);
        for (auto& stage : diffusersL)
            apL = stage.process (apL, diffusionCoef);
        for (auto& stage : diffusersR)
            apR = stage.process (apR, diffusionCoef);

        std::array<float, 8> v;
        // All eight lines are ticked before any is written, so every line reads the state from
        // before this sample's writes.
        for (size_t i = 0; i < 8; ++i)
            v[i] = lines[i].tick (srf, modDepth, dampCoef);

        // The mixing matrix I - (2/8) J written out, row by row.
        for (size_t i = 0; i < 8; ++i)
        {
            auto mixed = 0.0f;
            for (size_t j = 0; j < 8; ++j)
                mixed += ((i == j ? 1.0f : 0.0f) - 0.25f) * v[j];
            // Even lines take the left diffused input and odd ones the right, at half level.
            lines[i].ring.push (mixed + 0.5f * (i % 2 == 0 ? apL : apR));
        }

        // Each output sums alternate lines of its channel with alternating signs.
        outL = 0.5f * (v[0] - v[2] + v[4] - v[6]);
        outR = 0.5f * (v[1] - v[3] + v[5] - v[7]);
    }

    float srf;
    std::int32_t preDelayRing;
    std::vector<ModelLine> lines;
    std::unique_ptr<ModelRing> preDelayL, preDelayR;
    std::vector<ModelAllpass> diffusersL, diffusersR;
    float dampCoef = 0.0f, preDelay = 1.0f, diffusionCoef = 0.0f, modDepth = 0.0f;
};

//==============================================================================
double modelWindow (double t, double w)
{
    if (w < 0.5)
    {
        // Below 0.5 the window is a flat top with raised-cosine fades, each taking fraction f of
        // the grain: w = 0 gives 0.12 at each end, and f nears 0.5 as w nears 0.5, where the fades
        // meet.
        const auto f = (w + w) * 0.38 + 0.12;
        if (t < f)
            return 0.5 - 0.5 * std::cos (t * M_PI / f);
        if (t > 1.0 - f)
            return 0.5 - 0.5 * std::cos ((1.0 - t) * M_PI / f);
        return 1.0;
    }
    // From 0.5 up it is a Hann curve h moved towards h²: plain h at w = 0.5 and exactly h² at w =
    // 1.
    const auto h = 0.5 - 0.5 * std::cos (t * 2.0 * M_PI);
    return h + (h * h - h) * (w - 0.5) * 2.0;
}

double modelCubic (const std::vector<float>& ring, std::int64_t i, double x)
{
    const auto n = (std::int64_t) ring.size();
    const auto at = [&] (std::int64_t k) { return (double) ring[(size_t) (((k % n) + n) % n)]; };
    const auto p0 = at (i - 1), p1 = at (i), p2 = at (i + 1), p3 = at (i + 2);
    // Catmull-Rom cubic through slots i − 1 to i + 2, evaluated at fraction x past slot i, with
    // indices wrapped as in ModelRing::at.
    return p1 + 0.5 * x * (p2 - p0 + x * (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3 + x * (3.0 * (p1 - p2) + p3 - p0)));
}

// The grains' sum for one call, each voice on its own, then advanced.
std::pair<double, double> renderModel (std::vector<Grain>& grains, const std::array<std::vector<float>, 2>& rings)
{
    auto sumL = 0.0, sumR = 0.0;
    for (auto& g : grains)
    {
        if (! g.active)
            continue;
        // The window is taken at count / length before count advances, so a voice rendered from
        // count 0 starts at window 0.
        const auto win = modelWindow ((double) g.count / (double) g.length, g.window);
        const auto i = (std::int64_t) std::floor (g.position);
        const auto x = g.position - (double) i;
        sumL += modelCubic (rings[0], i, x) * win * g.gainL;
        sumR += modelCubic (rings[1], i, x) * win * g.gainR;
        ++g.count;
        g.position += g.rate;
        // Position steps by the current rate before the rate glides by rateMul, so the first
        // sample uses the start rate.
        g.rate *= g.rateMul;
        // A voice ends once its count reaches length.
        g.active = g.count < g.length;
    }
    return { sumL, sumR };
}
} // namespace

TEST (OptimisedSteps, ReverbFollowsThePlainModel)
{
    struct Case
    {
        double sampleRate;
        float size, decay;
        bool freeze;
        float preDelayMs, dampHz, diffusion, modulation;
    };
    // Cases cover three sample rates, the ends of size and diffusion, zero and long pre-delay, no
    // modulation, and freeze.
    const Case cases[] = {
        { 48000.0, 0.6f, 8.0f, false, 40.0f, 6000.0f, 0.7f, 0.4f },
        { 44100.0, 0.1f, 1.5f, false, 0.0f, 2000.0f, 1.0f, 1.0f },
        { 96000.0, 1.0f, 20.0f, false, 300.0f, 18000.0f, 0.0f, 0.0f },
        { 48000.0, 0.9f, 60.0f, true, 10.0f, 9000.0f, 0.5f, 0.7f },
    };

    for (const auto& c : cases)
    {
        auto reverb = std::make_unique<FdnReverb>();
        reverb->prepare (c.sampleRate);
        reverb->setParameters (c.size, c.decay, c.freeze, c.preDelayMs, c.dampHz, c.diffusion, c.modulation);
        ReverbModel model (c.sampleRate);
        model.set (c.size, c.decay, c.freeze, c.preDelayMs, c.dampHz, c.diffusion, c.modulation);

        XorShift32 random (31);
        auto errorEnergy = 0.0, outputEnergy = 0.0;
        for (int n = 0; n < (int) c.sampleRate; ++n)
        {
            // Noise for the first 20000 samples and silence after, so the rest of the second
            // compares the decaying tail.
            const auto inL = n < 20000 ? random.nextBipolar() : 0.0f;
            const auto inR = n < 20000 ? random.nextBipolar() * 0.5f : 0.0f;
            float l, r, ml, mr;
            reverb->process (inL, inR, l, r);
            model.process (inL, inR, ml, mr);
            errorEnergy += (double) (l - ml) * (l - ml) + (double) (r - mr) * (r - mr);
            outputEnergy += (double) l * l + (double) r * r;
        }
        // The output must carry energy, or the ratio below would test nothing.
        ASSERT_GT (outputEnergy, 1.0) << c.sampleRate;
        // Rounding alone stays near 1e-7; a modulator one sample late is already off by 1e-3.
        EXPECT_LT (std::sqrt (errorEnergy / outputEnergy), 1.0e-5) << c.sampleRate << " size " << c.size;
    }
}

TEST (OptimisedSteps, GrainRenderFollowsThePlainModel)
{
    GrainEngine engine;
    engine.prepare (48000.0);
    // One source fills the rings, sets up the voices and supplies the inputs, so every run is the
    // same.
    XorShift32 random (77);
    for (auto& ring : Probe::grainRing (engine))
        for (auto& x : ring)
            x = random.nextBipolar();

    // Voices of every kind: forward and reversed, gliding, all window shapes, positions on both
    // sides of the ring's start.
    for (int v = 0; v < GrainEngine::numGrains; ++v)
    {
        Grain g;
        // Every eleventh voice from index 3 starts inactive, so idle voices are covered too.
        g.active = v % 11 != 3;
        // Lengths of 200 to 6200 and counts up to half the length put voices part-way through
        // their windows.
        g.length = 200 + (int) (random.nextUnit() * 6000.0f);
        g.invLength = 1.0f / (float) g.length;
        g.count = (int) (random.nextUnit() * (float) g.length * 0.5f);
        // Positions within ±20000 slots of slot 0, so some are negative and read across the ring's
        // start.
        g.position = (double) (random.nextBipolar() * 20000.0f);
        // Even voices run forward and odd ones backwards, at 0.125 to 4 times speed; every third
        // voice holds its speed and the rest glide up by half over their length.
        g.rate = (v % 2 == 0 ? 1.0 : -1.0) * (0.125 + random.nextUnit() * 3.875);
        g.rateMul = v % 3 == 0 ? 1.0 : std::pow (1.5, 1.0 / g.length);
        g.gainL = random.nextUnit();
        g.gainR = random.nextUnit();
        // Every fourth voice gets window 0.5, the seam between the two window shapes.
        g.window = v % 4 == 0 ? 0.5f : random.nextUnit();
        Probe::setGrain (engine, v, g);
    }
    Probe::spawnCountdown (engine) = INT_MAX; // no spawn while comparing
    const auto startGrains = Probe::grains (engine);
    // The model works on its own copy of the starting voices.
    std::vector<Grain> modelGrains (startGrains.begin(), startGrains.end());

    // Frozen rings and wobble stages that hand the sum on one call later, unchanged.
    GrainParams params;
    // Freeze keeps the random inputs out of the rings, so model and engine read the same data.
    params.freeze = true;
    const float timeScale = 1.0f, pitchOffset = 0.0f, wobble = 0.0f, dirt = 0.0f, crush = 0.0f, toneCoef = 1.0f,
                lowCutCoef = 0.0f, analog = 0.0f, feedback = 0.0f, feedbackDrive = 1.0f;
    GrainStepContext step (engine, params, timeScale, pitchOffset, wobble, dirt, crush, toneCoef, lowCutCoef, analog,
                           feedback, feedbackDrive);

    std::pair<double, double> previous { 0.0, 0.0 };
    auto active = 0;
    for (int i = 0; i < 8000; ++i)
    {
        float l, r;
        step.processGrainSample (random.nextBipolar(), random.nextBipolar(), l, r);
        // Each output is the previous call's sum, so it is compared with the model render of the
        // call before; the first comparison is against 0.
        ASSERT_NEAR (l, previous.first, 2.0e-5) << i;
        ASSERT_NEAR (r, previous.second, 2.0e-5) << i;
        // Rendered after the step from the same rings, starting from the voice state the engine
        // had at the start of that call.
        previous = renderModel (modelGrains, Probe::grainRing (engine));
        active = (int) std::count_if (modelGrains.begin(), modelGrains.end(), [] (const Grain& g) { return g.active; });
        const auto grains = Probe::grains (engine);
        // Voice counts must agree on every call, so a voice that ends one sample early or late
        // fails here.
        ASSERT_EQ (active, (int) std::count_if (grains.begin(), grains.end(), [] (const Grain& g) { return g.active; }))
            << i;
    }
    // 8000 calls exceed the longest voice of 6200 samples, so every voice has ended.
    EXPECT_EQ (active, 0) << "every voice ran to its end";
}

// Every DSP class is repeatable from its seeds: two fresh objects fed the same input agree bit
// for bit, and an object that has already run (at another rate, with other settings) and is
// prepared again agrees with them too, because prepare clears all it holds. The grain engine is
// the one exception by design: its random source runs on across prepares.
#include "DustGenerator.h"
#include "FdnReverb.h"
#include "FinishStage.h"
#include "GrainEngine.h"
#include "WobbleStage.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

namespace
{
// One DSP object behind a common face. "busy" selects the settings of the run that comes
// before the second prepare, chosen to leave as much state behind as the class can hold.
struct Subject
{
    virtual ~Subject() = default;
    virtual void prepare (double sampleRate) = 0;
    virtual std::pair<float, float> process (float inL, float inR, bool busy) = 0;
};

struct ReverbSubject : Subject
{
    void prepare (double sampleRate) override { reverb.prepare (sampleRate); }
    std::pair<float, float> process (float inL, float inR, bool busy) override
    {
        if (busy)
            reverb.setParameters (0.1f, 1.0f, true, 200.0f, 500.0f, 0.1f, 1.0f);
        else
            reverb.setParameters (0.8f, 3.0f, false, 12.0f, 4000.0f, 0.9f, 0.7f);
        float l, r;
        reverb.process (inL, inR, l, r);
        return { l, r };
    }
    FdnReverb reverb;
};

struct WobbleSubject : Subject
{
    void prepare (double sampleRate) override { stage.prepare (sampleRate, 5678, 1.9f); }
    std::pair<float, float> process (float inL, float, bool busy) override
    {
        return { busy ? stage.process (inL, 1.0f, 1.0f, 0.9f, 0.9f, 0.1f, 1.0f)
                      : stage.process (inL, 0.7f, 0.4f, 0.35f, 0.4f, 0.02f, 0.6f),
                 0.0f };
    }
    WobbleStage stage;
};

struct FinishSubject : Subject
{
    void prepare (double sampleRate) override { finish.prepare (sampleRate); }
    std::pair<float, float> process (float inL, float inR, bool busy) override
    {
        finish.process (inL, inR, busy ? 1.0f : 0.7f, busy ? 1.0f : 0.8f);
        return { inL, inR };
    }
    FinishStage finish;
};

struct DustSubject : Subject
{
    void prepare (double sampleRate) override { dust.prepare (sampleRate, 987654); }
    std::pair<float, float> process (float, float, bool busy) override
    {
        return { busy ? dust.process (400.0f, 1.0f, true) : dust.process (30.0f, 0.8f, true), 0.0f };
    }
    DustGenerator dust;
};

struct GrainSubject : Subject
{
    GrainSubject()
    {
        params.chaos = 0.9f;
        params.interval = 3;
        params.chance = 0.5f;
        params.sweep = 5.0f;
        params.spread = 1.0f;
        params.jitter = 0.5f;
        params.detune = 30.0f;
        params.density = 30.0f;
        params.size = 9600.0f;
        params.time = 12000.0f;
        params.window = 0.7f;
    }
    void prepare (double sampleRate) override { engine.prepare (sampleRate); }
    std::pair<float, float> process (float inL, float inR, bool) override
    {
        pitchOffset = pitchOffset < 1.0f ? pitchOffset + 0.001f : 0.0f;
        float l, r;
        step.processGrainSample (inL, inR, l, r);
        return { l, r };
    }
    GrainEngine engine;
    GrainParams params;
    float timeScale = 1.0f, pitchOffset = 0.0f, wobble = 0.5f, dirt = 0.3f, crush = 0.2f, toneCoef = 0.4f;
    float lowCutCoef = 0.01f, analog = 0.4f, feedback = 0.6f, feedbackDrive = 1.2f;
    GrainStepContext step { engine, params,   timeScale,  pitchOffset, wobble,   dirt,
                            crush,  toneCoef, lowCutCoef, analog,      feedback, feedbackDrive };
};

struct Case
{
    const char* name;
    std::function<std::unique_ptr<Subject>()> make;
    bool preparedAgainIsFresh;
};

template <typename T> std::unique_ptr<Subject> make() { return std::make_unique<T>(); }

// Noise for a third of a second, then silence, so tails are compared too.
std::pair<float, float> input (int n, XorShift32& random)
{
    const auto on = n < 16000 ? 1.0f : 0.0f;
    return { random.nextBipolar() * 0.8f * on, random.nextBipolar() * 0.5f * on };
}
} // namespace

TEST (Repeatability, FreshTwinsAndPreparedAgainAgreeBitForBit)
{
    const Case cases[] = {
        { "FdnReverb", make<ReverbSubject>, true },   { "WobbleStage", make<WobbleSubject>, true },
        { "FinishStage", make<FinishSubject>, true }, { "DustGenerator", make<DustSubject>, true },
        { "GrainEngine", make<GrainSubject>, false },
    };

    for (const auto& c : cases)
    {
        auto fresh = c.make();
        auto twin = c.make();
        auto reused = c.make();

        // Loud to the end, so nothing has died away when it is prepared again.
        reused->prepare (96000.0);
        XorShift32 busyInput (3);
        for (int n = 0; n < 20000; ++n)
            reused->process (busyInput.nextBipolar(), busyInput.nextBipolar(), true);

        fresh->prepare (48000.0);
        twin->prepare (48000.0);
        reused->prepare (48000.0);

        XorShift32 random (21);
        auto reusedDiffers = false;
        for (int n = 0; n < 48000; ++n)
        {
            const auto [l, r] = input (n, random);
            const auto a = fresh->process (l, r, false);
            const auto b = twin->process (l, r, false);
            const auto u = reused->process (l, r, false);
            ASSERT_EQ (a, b) << c.name << " sample " << n;
            if (c.preparedAgainIsFresh)
            {
                ASSERT_EQ (a, u) << c.name << " sample " << n;
            }
            reusedDiffers = reusedDiffers || a != u;
        }
        EXPECT_EQ (reusedDiffers, ! c.preparedAgainIsFresh) << c.name;
    }
}

/*
 * Makes crackle from a fixed pool of decaying noise voices. prepare seeds the random source, frees
 * the pool, sets the length of one revolution at 33.333 per minute and lays out the pattern events
 * along it. Each process call may start a random burst and may fire the pattern events that fall
 * on the current position; it then renders every sounding voice. When the pool is full, new clicks
 * are dropped.
 */
#include "DustGenerator.h"

#include <cmath>

void DustGenerator::prepare (double newSampleRate, std::int32_t seed) noexcept
{
    sampleRate = newSampleRate;
    random.state = seed == 0 ? 1u : (std::uint32_t) seed;

    // Only the flag: a voice's other fields are all set again when it starts.
    for (auto& voice : voices)
        voice.active = false;

    counter = 0;
    // At 48 kHz, one revolution is 48000 × 60 / 33.333, about 86400 samples.
    revolution = (std::int32_t) (newSampleRate * 60.0 / 33.333);

    for (auto& event : events)
    {
        event.position = (std::int32_t) (random.nextUnit() * (float) revolution);

        const auto kindDraw = random.nextUnit();
        // Kind 0 for draws under 0.6, kind 2 from 0.92 up and kind 1 between: about 60, 32 and 8
        // events in a hundred.
        event.kind = kindDraw < 0.6f ? 0 : (kindDraw >= 0.92f ? 2 : 1);

        event.count = 1 + (std::int32_t) (random.nextUnit() * 3.0f);
        // The clicks of one event sit 2 to 12 ms apart, which is 96 to 576 samples at 48 kHz.
        event.spacing = (std::int32_t) (((double) random.nextUnit() * 0.01 + 0.002) * newSampleRate);
        event.strength = random.nextUnit();
    }

    smoothedOutput = 0.0f;
}

CrackleVoice* DustGenerator::findFreeVoice() noexcept
{
    for (auto& voice : voices)
        if (! voice.active)
            return &voice;

    return nullptr;
}

void DustGenerator::startClick (CrackleVoice& voice, std::int32_t kind, float amplitude,
                                std::int32_t delaySamples) noexcept
{
    const auto& row = crackleKinds[(size_t) kind];
    const auto time = row.timeBase + row.timeSpan * random.nextUnit();
    const auto sign = random.nextUnit() > 0.5f ? 1.0f : -1.0f;

    voice.delay = delaySamples;
    voice.amplitude = amplitude;
    voice.smoothing = row.smoothing;
    voice.active = true;
    voice.state = 0.0f;
    voice.kick = row.kickFactor * amplitude * sign;
    // A per-sample amplitude factor that falls by a factor of e over time seconds; the kick is
    // added once, on the first rendered sample.
    voice.decay = std::exp (-1.0f / ((float) sampleRate * time));
}

void DustGenerator::spawnVoice (std::int32_t kind, float amplitude, std::int32_t delaySamples) noexcept
{
    if (auto* voice = findFreeVoice())
        startClick (*voice, kind, amplitude, delaySamples);
}

void DustGenerator::triggerBurst (float amount) noexcept
{
    const auto a = random.nextUnit();
    const auto c = random.nextUnit();

    std::int32_t kind;
    float amp;

    // Kind 0 is chosen 78 times in a hundred, at amplitude 0.02 to 0.47 skewed low by the fourth
    // power. Kind 1 comes 19 times in a hundred at 0.04 to 0.26, and kind 2 takes the rest at 0.5
    // to 1.
    if (a < 0.78f)
    {
        kind = 0;
        amp = c * 0.45f * c * c * c + 0.02f;
    }
    else if (a < 0.97f)
    {
        kind = 1;
        amp = c * 0.22f * c * c + 0.04f;
    }
    else
    {
        kind = 2;
        amp = c * 0.5f + 0.5f;
    }

    amp = amp * amount;
    spawnVoice (kind, amp, 0);

    // One burst in four gets one to three echoes.
    if (random.nextUnit() >= 0.25f)
        return;

    const auto numEchoes = 1 + (std::int32_t) (random.nextUnit() * 3.0f);

    for (std::int32_t j = 1; j <= numEchoes; ++j)
    {
        // Drawn before the voice search, so a full pool does not shift the sequence.
        const auto m = random.nextUnit();
        const auto o = random.nextUnit();
        const auto l = random.nextUnit();

        auto* voice = findFreeVoice();
        if (voice == nullptr)
            continue;

        const auto echoKind = l >= 0.7f ? 1 : 0;
        // Echo j waits j times 3 to 23 ms; at 48 kHz with j = 2 and m = 0.5, that is 0.013 × 96000
        // = 1248 samples.
        const auto echoDelay = (std::int32_t) (((double) m * 0.02 + 0.003) * ((double) j * sampleRate));
        startClick (*voice, echoKind, (o * 0.5f + 0.3f) * amp, echoDelay);
    }
}

float DustGenerator::process (float rateHz, float amount, bool patternOn) noexcept
{
    if (amount > 0.001f)
    {
        // A burst starts with a chance of rateHz over the sample rate per call: 30 Hz at 48 kHz
        // gives 0.000625, about 30 bursts a second.
        if (rateHz / (float) sampleRate > random.nextUnit())
            triggerBurst (amount);

        if (patternOn)
        {
            ++counter;
            if (counter >= revolution)
                counter = 0;

            for (const auto& event : events)
            {
                // Positions are compared for equality with the counter, so each event fires once
                // per revolution.
                if (event.position != counter)
                    continue;

                for (std::int32_t i = 0; i < event.count; ++i)
                {
                    const auto f = random.nextUnit();

                    if (auto* voice = findFreeVoice())
                        startClick (*voice, event.kind, (f * 0.3f + 0.85f) * (event.strength * 0.35f + 0.1f) * amount,
                                    event.spacing * i);
                }
            }
        }
    }

    // Rendering comes last, so a click started with no delay sounds in this same call.
    auto sum = 0.0f;

    for (auto& voice : voices)
    {
        if (! voice.active)
            continue;

        if (voice.delay > 0)
        {
            --voice.delay;
            continue;
        }

        // One draw per sounding voice, so the number of active voices shifts every later random
        // value.
        const auto u = random.nextUnit();
        voice.state = ((2.0f * u - 1.0f) * voice.amplitude - voice.state) * voice.smoothing + voice.state;

        if (voice.kick != 0.0f)
        {
            voice.state = voice.kick + voice.state;
            voice.kick = 0.0f;
        }

        voice.amplitude = voice.amplitude * voice.decay;
        sum += voice.state;

        // A voice ends once its amplitude falls below 0.0001.
        if (voice.amplitude < 0.0001f)
            voice.active = false;
    }

    // The sum passes through a light one-pole at 0.6 and is then scaled by 0.3.
    smoothedOutput = (sum - smoothedOutput) * 0.6f + smoothedOutput;
    return smoothedOutput * 0.3f;
}

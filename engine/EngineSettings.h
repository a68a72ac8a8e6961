#pragma once

#include <optional>

// What the engine reads from the host's side once per block: the effective value of every
// parameter (after LFO modulation) in the parameter's own unit (milliseconds, Hz, semitones, dB,
// seconds, a 0..1 amount, a choice index, 0 or 1 for a switch), and the host's tempo.
struct EngineSettings
{
    float time = 0.0f;
    float sync = 0.0f;
    float timeDiv = 0.0f;
    float size = 0.0f;
    float density = 0.0f;
    float pitch = 0.0f;
    float detune = 0.0f;
    float interval = 0.0f;
    float chance = 0.0f;
    float reverse = 0.0f;
    float jitter = 0.0f;
    float spread = 0.0f;
    float window = 0.0f;
    float feedback = 0.0f;
    float chaos = 0.0f;
    float sweep = 0.0f;
    float freeze = 0.0f;
    float wobble = 0.0f;
    float dirt = 0.0f;
    float crush = 0.0f;
    float analog = 0.0f;
    float tone = 0.0f;
    float lowcut = 0.0f;
    float dust = 0.0f;
    float finish = 0.0f;
    float finishAmt = 0.0f;
    float rvSize = 0.0f;
    float decay = 0.0f;
    float predelay = 0.0f;
    float damp = 0.0f;
    float diffusion = 0.0f;
    float rvMod = 0.0f;
    float routing = 0.0f;
    float grainLevel = 0.0f;
    float verbLevel = 0.0f;
    float duck = 0.0f;
    float drift = 0.0f;
    float driftRate = 0.0f;
    float width = 0.0f;
    float mix = 0.0f;
    float output = 0.0f;
    float smoothVerb = 0.0f;

    // Beats per minute as the host's transport reports it; empty when it reports none.
    std::optional<double> hostTempo;
};

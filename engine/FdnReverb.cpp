#include "FdnReverb.h"

#include "Avx2Path.h"
#include "DspFunctions.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

void prepareRing (ReverbDelayLine& line, std::int32_t minimumSize)
{
    line.bufferSize = nextPowerOfTwo (minimumSize);
    line.mask = line.bufferSize - 1;
    line.buffer.assign ((size_t) line.bufferSize, 0.0f);
    line.writeIndex = 0;
}

void prepareAllpass (ReverbAllpass& stage, double samples)
{
    stage.length = std::max (1, 1 + (std::int32_t) samples);
    stage.buffer.assign ((size_t) stage.length, 0.0f);
    stage.index = 0;
}

PELTO_ALWAYS_INLINE void write (ReverbDelayLine& line, float x) noexcept
{
    line.buffer[(size_t) line.writeIndex] = x;
    line.writeIndex = (line.writeIndex + 1) & line.mask;
}

PELTO_ALWAYS_INLINE float readLine (const ReverbDelayLine& line, float delay) noexcept
{
    return readLinear (line.buffer, line.mask, line.writeIndex, delay);
}

// One allpass step on the stage's current slot.
PELTO_ALWAYS_INLINE float allpass (float& slot, float x, float g) noexcept
{
    const auto dd = slot;
    const auto v = x + g * dd;
    slot = v;
    return dd - g * v;
}

PELTO_ALWAYS_INLINE float diffuse (std::array<ReverbAllpass, 4>& stages, float x, float g) noexcept
{
    for (auto& stage : stages)
    {
        x = allpass (stage.buffer[(size_t) stage.index], x, g);

        if (++stage.index >= stage.length)
            stage.index = 0;
    }

    return x;
}

// diffuse on each of x[0..n), stage by stage: a stage sees the same samples in the same order,
// each taken from the stage before, so it computes what it would sample by sample. Within one
// pass from the stage's index towards its end each slot is touched once, so the samples of a
// pass go through as vector lanes.
PELTO_ALWAYS_INLINE void diffuseRun (std::array<ReverbAllpass, 4>& stages, float* x, int n, float g) noexcept
{
    for (auto& stage : stages)
    {
        for (int j = 0; j < n;)
        {
            const auto piece = std::min (n - j, stage.length - stage.index);
            auto* slot = stage.buffer.data() + stage.index;
            auto* y = x + j;
            for (int t = 0; t < piece; ++t)
                y[t] = allpass (slot[t], y[t], g);

            j += piece;
            stage.index += piece;
            if (stage.index >= stage.length)
                stage.index = 0;
        }
    }
}

// One sample of the length and gain glides and the modulator phases, eight lines as eight lanes.
// phaseStep[i] is reverbModRates[i] * twoPi / srf, the same value the phase took each sample.
PELTO_ALWAYS_INLINE void glideAndModulate (std::array<float, 8>& length, std::array<float, 8>& gain,
                                           std::array<float, 8>& phase, const std::array<float, 8>& targetLength,
                                           const std::array<float, 8>& targetGain,
                                           const std::array<float, 8>& phaseStep) noexcept
{
    std::array<float, 8> p, wrapped;
    for (size_t i = 0; i < 8; ++i)
    {
        length[i] += (targetLength[i] - length[i]) * 0.0004f;
        gain[i] += (targetGain[i] - gain[i]) * 0.002f;

        // phase += step, less twoPi once past twoPi: both formed, one kept, so lanes need no branch
        p[i] = phase[i] + phaseStep[i];
        wrapped[i] = p[i] - twoPi;
    }

    for (size_t i = 0; i < 8; ++i)
        phase[i] = p[i] > twoPi ? wrapped[i] : p[i];
}
} // namespace

void FdnReverb::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    avx2Path = avx2PathEnabled();

    for (auto& line : lines)
        prepareRing (line, 8 + (std::int32_t) (0.45 * newSampleRate));

    prepareRing (preDelayL, 8 + (std::int32_t) (0.52 * newSampleRate));
    prepareRing (preDelayR, 8 + (std::int32_t) (0.52 * newSampleRate));

    // Formed left to right in double from the float constants, so the lengths match everywhere.
    for (size_t k = 0; k < allpassMilliseconds.size(); ++k)
    {
        const auto ms = (double) allpassMilliseconds[k];
        prepareAllpass (allpassL[k], newSampleRate * ms * (double) 0.001f);
        prepareAllpass (allpassR[k], newSampleRate * ms * (double) allpassRightStretch * (double) 0.001f);
    }

    const auto srf = (float) newSampleRate;

    for (size_t i = 0; i < lines.size(); ++i)
    {
        lineGain[i] = 0.9f;
        dampState[i] = 0.0f;
        modPhase[i] = reverbModStartPhases[i];
        modStep[i] = reverbModRates[i] * twoPi / srf;
        // Unscaled, so the lengths glide to the first size like any later size change.
        lineLength[i] = srf * reverbLineSeconds[i];
    }

    recentSines.count = 0;

    setParameters (0.6f, 8.0f, false, 40.0f, 6000.0f, 0.7f, 0.4f);
}

void FdnReverb::setParameters (float size, float decaySeconds, bool freeze, float preDelayMs, float dampHz,
                               float diffusion, float modulation) noexcept
{
    const auto srf = (float) sampleRate;
    const auto scale = size * 1.9f + 0.35f;

    for (size_t i = 0; i < lines.size(); ++i)
        targetLength[i] = (srf * reverbLineSeconds[i]) * scale;

    // Gain per pass through a line, so every line loses 60 dB in decaySeconds. Frozen lines keep
    // a hair of loss so the tail cannot build up while the input is still fed in.
    for (size_t i = 0; i < lines.size(); ++i)
        targetGain[i] = freeze ? 0.99996f
                               : std::pow (10.0f, (targetLength[i] / srf) * -3.0f / std::max (0.05f, decaySeconds));

    dampCoef = onePoleCoefficient (dampHz, sampleRate);

    const auto p = preDelayMs * 0.001f * srf;
    preDelaySamples = p < 1.0f ? 1.0f : std::min ((float) preDelayL.bufferSize - 4.0f, p);

    diffusionCoef = diffusion * 0.62f + 0.1f;
    modDepth = modulation * 0.0009f * srf;
}

bool FdnReverb::sinesFit (const ModulatorSines& sines, int n) const noexcept
{
    return sines.count == n && std::memcmp (sines.startPhase.data(), modPhase.data(), sizeof (modPhase)) == 0
        && std::memcmp (sines.step.data(), modStep.data(), sizeof (modStep)) == 0;
}

// Written before the read, so a pre-delay of one sample passes the input in the same call.
PELTO_ALWAYS_INLINE void FdnReverb::preDelay (float inL, float inR, float& xL, float& xR) noexcept
{
    write (preDelayL, inL);
    write (preDelayR, inR);
    xL = readLine (preDelayL, preDelaySamples);
    xR = readLine (preDelayR, preDelaySamples);
}

// One sample of the eight lines: each read at its modulated length, damped and scaled, then mixed
// back into them at w, the lines' write index, and into the outputs.
PELTO_ALWAYS_INLINE void FdnReverb::mixLines (const std::array<float, 8>& length, const std::array<float, 8>& gain,
                                              const std::array<float, 8>& sine, float apL, float apR,
                                              std::array<float, 8>& damp, std::int32_t w, float& outL,
                                              float& outR) noexcept
{
    const auto mask = lines[0].mask;

    // readLinear of each line in three passes, so the first and the last can run as vector lanes;
    // the eight rings can only be reached one by one. The delay is held two samples behind the
    // write: under one, the read would reach the slot about to be overwritten, which holds a
    // whole ring's age of feedback.
    std::array<std::int32_t, 8> index;
    std::array<float, 8> frac;
    for (size_t i = 0; i < 8; ++i)
    {
        const auto d = std::max (2.0f, length[i] + modDepth * sine[i]);
        const auto pos = (float) w - d;
        index[i] = (std::int32_t) std::floor (pos);
        frac[i] = pos - (float) index[i];
    }

    std::array<float, 8> a, b;
    for (size_t i = 0; i < 8; ++i)
    {
        a[i] = lines[i].buffer[(size_t) (index[i] & mask)];
        b[i] = lines[i].buffer[(size_t) ((index[i] + 1) & mask)];
    }

    std::array<float, 8> v;
    for (size_t i = 0; i < 8; ++i)
    {
        const auto r = (1.0f - frac[i]) * a[i] + frac[i] * b[i];
        damp[i] += (r - damp[i]) * dampCoef;
        v[i] = damp[i] * gain[i];
    }

    auto sum = v[0];
    for (size_t i = 1; i < v.size(); ++i)
        sum += v[i];
    const auto s = 0.25f * sum;

    // v - s is the Householder reflection I - (2/8) J; the left input feeds the even lines,
    // the right the odd ones.
    std::array<float, 8> feed;
    for (size_t i = 0; i < 8; ++i)
        feed[i] = v[i] - s + 0.5f * ((i & 1) == 0 ? apL : apR);
    for (size_t i = 0; i < 8; ++i)
        lines[i].buffer[(size_t) w] = feed[i];

    outL = 0.5f * (v[0] - v[2] + v[4] - v[6]);
    outR = 0.5f * (v[1] - v[3] + v[5] - v[7]);
}

// Of a sample's steps only the line mix depends on the others: the glides and modulators never
// see the signal, and the diffusers never see the lines. So a chunk runs each stage over all its
// samples before the next: the sinf calls of consecutive samples go back to back instead of each
// waiting behind the line mix of the sample before, and the diffusers run as vector lanes.
PELTO_ALWAYS_INLINE void FdnReverb::processChunk (const float* inL, const float* inR, float* outL, float* outR, int n,
                                                  const FdnReverb* twin) noexcept
{
    // The sines depend on nothing but the start phases, their steps and the count, so a twin's
    // are this chunk's own when those match bit for bit.
    const auto borrow = twin != nullptr && twin != this && sinesFit (twin->recentSines, n);
    auto& own = recentSines;
    own.startPhase = modPhase;
    own.step = modStep;
    own.count = n;

    std::array<std::array<float, 8>, maxChunk> length, gain;
    {
        auto len = lineLength, g = lineGain, phase = modPhase;
        for (size_t j = 0; j < (size_t) n; ++j)
        {
            glideAndModulate (len, g, phase, targetLength, targetGain, modStep);
            length[j] = len;
            gain[j] = g;
            own.values[j] = phase;
        }
        lineLength = len;
        lineGain = g;
        modPhase = phase;
    }

    // sine[j][i] = sin (phase of line i at sample j)
    auto& sine = own.values;
    if (borrow)
        std::copy_n (twin->recentSines.values.begin(), n, sine.begin());
    else
        for (size_t j = 0; j < (size_t) n; ++j)
            for (auto& x : sine[j])
                x = std::sin (x);

    std::array<float, maxChunk> apL, apR;
    for (size_t j = 0; j < (size_t) n; ++j)
        preDelay (inL[j], inR[j], apL[j], apR[j]);
    diffuseRun (allpassL, apL.data(), n, diffusionCoef);
    diffuseRun (allpassR, apR.data(), n, diffusionCoef);

    // The eight lines share one write index and one mask: they are sized alike and written
    // together.
    const auto w0 = lines[0].writeIndex;
    const auto mask = lines[0].mask;
    auto damp = dampState;
    for (size_t j = 0; j < (size_t) n; ++j)
        mixLines (length[j], gain[j], sine[j], apL[j], apR[j], damp, (w0 + (std::int32_t) j) & mask, outL[j], outR[j]);
    dampState = damp;
    for (auto& line : lines)
        line.writeIndex = (w0 + n) & mask;
}

void FdnReverb::processChunkPlain (const float* inL, const float* inR, float* outL, float* outR, int n,
                                   const FdnReverb* twin) noexcept
{
    processChunk (inL, inR, outL, outR, n, twin);
}

PELTO_AVX2 void FdnReverb::processChunkAvx2 (const float* inL, const float* inR, float* outL, float* outR, int n,
                                             const FdnReverb* twin) noexcept
{
    processChunk (inL, inR, outL, outR, n, twin);
}

PELTO_ALWAYS_INLINE void FdnReverb::processStep (float inL, float inR, float& outL, float& outR) noexcept
{
    float xL, xR;
    preDelay (inL, inR, xL, xR);
    const auto apL = diffuse (allpassL, xL, diffusionCoef);
    const auto apR = diffuse (allpassR, xR, diffusionCoef);
    glideAndModulate (lineLength, lineGain, modPhase, targetLength, targetGain, modStep);

    std::array<float, 8> sine;
    for (size_t i = 0; i < lines.size(); ++i)
        sine[i] = std::sin (modPhase[i]);

    const auto w = lines[0].writeIndex;
    mixLines (lineLength, lineGain, sine, apL, apR, dampState, w, outL, outR);
    for (auto& line : lines)
        line.writeIndex = (w + 1) & line.mask;
}

void FdnReverb::process (float inL, float inR, float& outL, float& outR) noexcept
{
    if (avx2Path)
        processAvx2 (inL, inR, outL, outR);
    else
        processStep (inL, inR, outL, outR);
}

PELTO_AVX2 void FdnReverb::processAvx2 (float inL, float inR, float& outL, float& outR) noexcept
{
    processStep (inL, inR, outL, outR);
}

void FdnReverb::processBlock (const float* inL, const float* inR, float* outL, float* outR, int n,
                              const FdnReverb* twin) noexcept
{
    for (int done = 0; done < n; done += maxChunk)
    {
        const auto m = std::min (maxChunk, n - done);
        if (avx2Path)
            processChunkAvx2 (inL + done, inR + done, outL + done, outR + done, m, twin);
        else
            processChunkPlain (inL + done, inR + done, outL + done, outR + done, m, twin);
    }
}

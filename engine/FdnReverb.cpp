#include "FdnReverb.h"

#include "Avx2Path.h"
#include "DspFunctions.h"

#include <algorithm>
#include <cmath>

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

// Eighteen of these run per sample.
PELTO_ALWAYS_INLINE float readLine (const ReverbDelayLine& line, float delay) noexcept
{
    return readLinear (line.buffer, line.mask, line.writeIndex, delay);
}

PELTO_ALWAYS_INLINE float diffuse (std::array<ReverbAllpass, 4>& stages, float x, float g) noexcept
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
        // Unscaled, so the lengths glide to the first size like any later size change.
        lineLength[i] = srf * reverbLineSeconds[i];
    }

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

PELTO_ALWAYS_INLINE void FdnReverb::processStep (float inL, float inR, float& outL, float& outR) noexcept
{
    const auto srf = (float) sampleRate;

    // Written before the read, so a pre-delay of one sample passes the input in the same call.
    write (preDelayL, inL);
    write (preDelayR, inR);
    const auto xL = readLine (preDelayL, preDelaySamples);
    const auto xR = readLine (preDelayR, preDelaySamples);

    const auto apL = diffuse (allpassL, xL, diffusionCoef);
    const auto apR = diffuse (allpassR, xR, diffusionCoef);

    // The smoothing in a pass of its own, so the compiler can run it four lines at a time, and the
    // sines in one, back to back; each line's arithmetic is unchanged.
    std::array<float, 8> sine;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        lineLength[i] += (targetLength[i] - lineLength[i]) * 0.0004f;
        lineGain[i] += (targetGain[i] - lineGain[i]) * 0.002f;

        modPhase[i] += reverbModRates[i] * twoPi / srf;
        if (modPhase[i] > twoPi)
            modPhase[i] -= twoPi;
    }

    for (size_t i = 0; i < lines.size(); ++i)
        sine[i] = std::sin (modPhase[i]);

    std::array<float, 8> v;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        // Held two samples behind the write: under one, the read would reach the slot about to be
        // overwritten, which holds a whole ring's age of feedback.
        const auto d = std::max (2.0f, lineLength[i] + modDepth * sine[i]);
        const auto r = readLine (lines[i], d);
        dampState[i] += (r - dampState[i]) * dampCoef;
        v[i] = dampState[i] * lineGain[i];
    }

    auto sum = v[0];
    for (size_t i = 1; i < v.size(); ++i)
        sum += v[i];
    const auto s = 0.25f * sum;

    // v - s is the Householder reflection I - (2/8) J; the left input feeds the even lines,
    // the right the odd ones.
    for (size_t i = 0; i < lines.size(); ++i)
        write (lines[i], v[i] - s + 0.5f * ((i & 1) == 0 ? apL : apR));

    outL = 0.5f * (v[0] - v[2] + v[4] - v[6]);
    outR = 0.5f * (v[1] - v[3] + v[5] - v[7]);
}

void FdnReverb::process (float inL, float inR, float& outL, float& outR) noexcept
{
    if (avx2Path)
        processAvx2 (inL, inR, outL, outR);
    else
        processStep (inL, inR, outL, outR);
}

void FdnReverb::processBlock (const float* inL, const float* inR, float* outL, float* outR, int n,
                              const FdnReverb*) noexcept
{
    for (int i = 0; i < n; ++i)
        process (inL[i], inR[i], outL[i], outR[i]);
}

PELTO_AVX2 void FdnReverb::processAvx2 (float inL, float inR, float& outL, float& outR) noexcept
{
    processStep (inL, inR, outL, outR);
}

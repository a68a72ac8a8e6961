#include "FinishStage.h"

#include "Avx2Path.h"
#include "DspFunctions.h"

#include <algorithm>
#include <cmath>

void FinishStage::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    avx2Path = avx2PathEnabled();

    const auto size = nextPowerOfTwo (64 + (std::int32_t) (0.05 * newSampleRate));
    mask = size - 1;
    bufferL.assign ((size_t) size, 0.0f);
    bufferR.assign ((size_t) size, 0.0f);

    writeIndex = 0;
    random.state = 424242u;
    wowPhase = 0.0f;
    flutterPhase = 0.0f;
    rotationPhase = 0.0f;
    driftState = 0.0f;
    lowpass1L = 0.0f;
    lowpass1R = 0.0f;
    lowpass2L = 0.0f;
    lowpass2R = 0.0f;
    bumpL = 0.0f;
    bumpR = 0.0f;
    hissL = 0.0f;
    hissR = 0.0f;
    noiseL = 0.0f;
    noiseR = 0.0f;
    surface = 0.0f;
    surfaceLow = 0.0f;
    rumble = 0.0f;

    noiseCoef = onePoleCoefficient (7000.0f, newSampleRate);

    crackle.prepare (newSampleRate, 987654);

    surfaceLevelCountdown = 1;
    surfaceLevelTarget = 1.0f;
    surfaceLevel = 1.0f;

    bumpCoef = onePoleCoefficient (80.0f, newSampleRate);
    rumbleCoef = onePoleCoefficient (35.0f, newSampleRate);
    lowpassCoef = onePoleCoefficient (20000.0f, newSampleRate);

    cutoffCountdown = 0;
    dropGainTarget = 1.0f;
    dropGain = 1.0f;
    dropLength = 0;
    // No dropout in the first three seconds of tape.
    dropGap = (std::int32_t) (newSampleRate * 3.0);
}

PELTO_ALWAYS_INLINE void FinishStage::processStep (float& left, float& right, float tape, float vinyl) noexcept
{
    const auto srf = (float) sampleRate;

    wowPhase += 3.1415927f / srf;
    if (wowPhase > twoPi)
        wowPhase -= twoPi;

    flutterPhase += 39.584068f / srf;
    if (flutterPhase > twoPi)
        flutterPhase -= twoPi;

    rotationPhase += 3.4903092f / srf;
    if (rotationPhase > twoPi)
        rotationPhase -= twoPi;

    // The walk runs in every mode, so the draw sequence never depends on the amounts.
    driftState = driftState + (random.nextBipolar() - driftState * 0.02f) * 0.0006f;
    driftState = std::clamp (driftState, -1.0f, 1.0f);

    const auto wowDepth = tape * 0.0022f * srf;
    const auto flutterDepth = tape * 0.00025f * srf;
    const auto driftDepth = tape * 0.0004f * srf;
    const auto rotationDepth = vinyl * 0.0011f * srf;

    bufferL[(size_t) writeIndex] = left;
    bufferR[(size_t) writeIndex] = right;
    writeIndex = (writeIndex + 1) & mask;

    // Every term swings around its own depth, so the delay stays at or above one sample and
    // never reaches the slot written next.
    // A term whose depth is zero is a signed zero, and the sum ends on a term of at least 1, so
    // leaving such a term's sine out changes no bit of the delay.
    const auto flutter = flutterDepth == 0.0f ? 0.0f : std::sin (flutterPhase) * flutterDepth;
    const auto wow = wowDepth == 0.0f ? 0.0f : std::sin (wowPhase) * wowDepth;
    const auto rotation = rotationDepth == 0.0f ? 0.0f : std::sin (rotationPhase) * rotationDepth;
    const auto delayL = flutter + wow + driftState * driftDepth + rotation
                      + (wowDepth + 1.0f + flutterDepth + driftDepth + rotationDepth);
    const auto skewDepth = tape * 0.0002f * srf;
    const auto delayR = skewDepth == 0.0f ? delayL : std::sin (wowPhase * 1.7f + 1.0f) * skewDepth + delayL;

    auto yL = readLinear (bufferL, mask, writeIndex, delayL);
    auto yR = readLinear (bufferR, mask, writeIndex, delayR);

    if (tape > 0.001f)
    {
        const auto k = tape * 2.2f + 1.0f;
        const auto bias = tape * 0.05f;
        const auto bt = biasTanh (bias); // tanh (bias)
        yL = biasedTanh (yL, k, bias, bt);
        yR = biasedTanh (yR, k, bias, bt);
    }

    // Two powf and an expf: recomputed every 32 samples only.
    --cutoffCountdown;
    if (cutoffCountdown <= 0)
    {
        cutoffCountdown = 32;
        const auto cutoff = std::min (std::pow (0.42f, vinyl) * 20000.0f, std::pow (0.38f, tape) * 20000.0f);
        lowpassCoef = onePoleCoefficient (cutoff, sampleRate);
    }

    const auto c = lowpassCoef;
    lowpass1L += (yL - lowpass1L) * c;
    lowpass2L += (lowpass1L - lowpass2L) * c;
    lowpass1R += (yR - lowpass1R) * c;
    lowpass2R += (lowpass1R - lowpass2R) * c;
    bumpL += (lowpass2L - bumpL) * bumpCoef;
    bumpR += (lowpass2R - bumpR) * bumpCoef;

    if (tape > 0.001f)
    {
        --dropGap;
        if (dropGap <= 0)
        {
            const auto depthDraw = random.nextUnit();
            dropGainTarget = 1.0f - (depthDraw * 0.35f + 0.15f) * tape;
            const auto lengthDraw = random.nextUnit();
            dropLength = (std::int32_t) ((lengthDraw * 0.09f + 0.03f) * srf);
            const auto gapDraw = random.nextUnit();
            dropGap = (std::int32_t) ((gapDraw * 9.0f + 2.5f) * srf);
        }

        if (dropLength > 0)
            --dropLength;
        else
            dropGainTarget = 1.0f;
    }
    else
    {
        dropGainTarget = 1.0f;
    }

    dropGain += (dropGainTarget - dropGain) * 0.0008f;

    auto hL = 0.0f;
    auto hR = 0.0f;

    if (tape > 0.001f)
    {
        hissL += (random.nextBipolar() - hissL) * 0.45f;
        hissR += (random.nextBipolar() - hissR) * 0.45f;
        hL = hissL * tape * 0.0022f;
        hR = hissR * tape * 0.0022f;
    }

    --surfaceLevelCountdown;
    if (surfaceLevelCountdown <= 0)
    {
        surfaceLevelCountdown = (std::int32_t) (srf * 0.08f);
        surfaceLevelTarget = random.nextUnit() * 0.8f + 0.6f;
    }
    surfaceLevel += (surfaceLevelTarget - surfaceLevel) * 0.0006f;

    // Drawn in every mode, like the drift.
    surface += (random.nextBipolar() - surface) * 0.22f;
    surfaceLow += (surface - surfaceLow) * 0.02f;
    rumble += (random.nextBipolar() - rumble) * rumbleCoef;
    const auto rum = rumble * vinyl * 0.1f;
    const auto surf = (surface - surfaceLow) * vinyl * 0.0065f * surfaceLevel;

    const auto crackleOut = crackle.process (vinyl * 40.0f + 10.0f, vinyl, true);

    noiseL += (rum + surf + crackleOut + hL - noiseL) * noiseCoef;
    noiseR += (surf * 0.9f + rum + crackleOut * 0.85f + hR - noiseR) * noiseCoef;

    const auto outL = (bumpL * tape * 0.3f + lowpass2L) * dropGain + noiseL;
    const auto outR = (bumpR * tape * 0.3f + lowpass2R) * dropGain + noiseR;

    if (vinyl > 0.001f)
    {
        const auto mid = (outR + outL) * 0.5f;
        const auto side = (1.0f - vinyl * 0.3f) * ((outL - outR) * 0.5f);
        left = side + mid;
        right = mid - side;
    }
    else
    {
        left = outL;
        right = outR;
    }
}

void FinishStage::process (float& left, float& right, float tape, float vinyl) noexcept
{
    if (avx2Path)
        processAvx2 (left, right, tape, vinyl);
    else
        processStep (left, right, tape, vinyl);
}

void FinishStage::processBlock (float* left, float* right, int n, const float* tape, const float* vinyl) noexcept
{
    for (int k = 0; k < n; ++k)
        process (left[k], right[k], tape[k], vinyl[k]);
}

PELTO_AVX2 void FinishStage::processAvx2 (float& left, float& right, float tape, float vinyl) noexcept
{
    processStep (left, right, tape, vinyl);
}

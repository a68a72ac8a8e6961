#include "FinishStage.h"

#include "Avx2Path.h"
#include "DspFunctions.h"

#include <algorithm>
#include <array>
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

// What the passes hand on to the next within a run, sample k at index k.
struct FinishStage::Run
{
    std::array<float, maxRun> wowPhase, flutterPhase, rotationPhase, drift; // after the sample's advance
    std::array<float, maxRun> sinFlutter, sinWow, sinRotation, sinSkew;     // read only where their depth is not zero
    std::array<float, maxRun> yL, yR;                                       // read from the rings
    // Of the saturation the pass before readied; read only where it is on.
    std::array<float, maxRun> argumentL, argumentR, tanhL, tanhR, tanhOfBias;
    std::array<float, maxRun> lowpassCoef, dropGain;
    std::array<float, maxRun> hissL, hissR, rumble, surface, crackle; // the noise bed's parts, at their levels
};

PELTO_ALWAYS_INLINE void FinishStage::advanceModulationAndNoise (Run& run, int m, const float* tape,
                                                                 const float* vinyl) noexcept
{
    const auto srf = (float) sampleRate;

    // The state in locals over the run, where it stays in registers.
    auto wow = wowPhase;
    auto flutter = flutterPhase;
    auto rotation = rotationPhase;
    auto drift = driftState;
    auto source = random;
    auto gap = dropGap;
    auto dropLeft = dropLength;
    auto gainTarget = dropGainTarget;
    auto gain = dropGain;
    auto hissStateL = hissL;
    auto hissStateR = hissR;
    auto levelCountdown = surfaceLevelCountdown;
    auto levelTarget = surfaceLevelTarget;
    auto level = surfaceLevel;
    auto surfaceState = surface;
    auto surfaceLowState = surfaceLow;
    auto rumbleState = rumble;

    for (size_t k = 0; k < (size_t) m; ++k)
    {
        wow += 3.1415927f / srf;
        if (wow > twoPi)
            wow -= twoPi;

        flutter += 39.584068f / srf;
        if (flutter > twoPi)
            flutter -= twoPi;

        rotation += 3.4903092f / srf;
        if (rotation > twoPi)
            rotation -= twoPi;

        // The walk runs in every mode, so the draw sequence never depends on the amounts.
        drift = drift + (source.nextBipolar() - drift * 0.02f) * 0.0006f;
        drift = std::clamp (drift, -1.0f, 1.0f);

        run.wowPhase[k] = wow;
        run.flutterPhase[k] = flutter;
        run.rotationPhase[k] = rotation;
        run.drift[k] = drift;

        if (tape[k] > 0.001f)
        {
            --gap;
            if (gap <= 0)
            {
                const auto depthDraw = source.nextUnit();
                gainTarget = 1.0f - (depthDraw * 0.35f + 0.15f) * tape[k];
                const auto lengthDraw = source.nextUnit();
                dropLeft = (std::int32_t) ((lengthDraw * 0.09f + 0.03f) * srf);
                const auto gapDraw = source.nextUnit();
                gap = (std::int32_t) ((gapDraw * 9.0f + 2.5f) * srf);
            }

            if (dropLeft > 0)
                --dropLeft;
            else
                gainTarget = 1.0f;
        }
        else
        {
            gainTarget = 1.0f;
        }

        gain += (gainTarget - gain) * 0.0008f;
        run.dropGain[k] = gain;

        auto hL = 0.0f;
        auto hR = 0.0f;

        if (tape[k] > 0.001f)
        {
            hissStateL += (source.nextBipolar() - hissStateL) * 0.45f;
            hissStateR += (source.nextBipolar() - hissStateR) * 0.45f;
            hL = hissStateL * tape[k] * 0.0022f;
            hR = hissStateR * tape[k] * 0.0022f;
        }

        run.hissL[k] = hL;
        run.hissR[k] = hR;

        --levelCountdown;
        if (levelCountdown <= 0)
        {
            levelCountdown = (std::int32_t) (srf * 0.08f);
            levelTarget = source.nextUnit() * 0.8f + 0.6f;
        }
        level += (levelTarget - level) * 0.0006f;

        // Drawn in every mode, like the drift.
        surfaceState += (source.nextBipolar() - surfaceState) * 0.22f;
        surfaceLowState += (surfaceState - surfaceLowState) * 0.02f;
        rumbleState += (source.nextBipolar() - rumbleState) * rumbleCoef;
        run.rumble[k] = rumbleState * vinyl[k] * 0.1f;
        run.surface[k] = (surfaceState - surfaceLowState) * vinyl[k] * 0.0065f * level;
    }

    wowPhase = wow;
    flutterPhase = flutter;
    rotationPhase = rotation;
    driftState = drift;
    random = source;
    dropGap = gap;
    dropLength = dropLeft;
    dropGainTarget = gainTarget;
    dropGain = gain;
    hissL = hissStateL;
    hissR = hissStateR;
    surfaceLevelCountdown = levelCountdown;
    surfaceLevelTarget = levelTarget;
    surfaceLevel = level;
    surface = surfaceState;
    surfaceLow = surfaceLowState;
    rumble = rumbleState;
}

PELTO_ALWAYS_INLINE void FinishStage::modulationSines (Run& run, int m, const float* tape, const float* vinyl) noexcept
{
    const auto srf = (float) sampleRate;

    for (size_t k = 0; k < (size_t) m; ++k)
    {
        // A term whose depth is zero is a signed zero, and the delay's sum ends on a term of at
        // least 1, so leaving such a term's sine out changes no bit of the delay.
        run.sinFlutter[k] = tape[k] * 0.00025f * srf == 0.0f ? 0.0f : std::sin (run.flutterPhase[k]);
        run.sinWow[k] = tape[k] * 0.0022f * srf == 0.0f ? 0.0f : std::sin (run.wowPhase[k]);
        run.sinRotation[k] = vinyl[k] * 0.0011f * srf == 0.0f ? 0.0f : std::sin (run.rotationPhase[k]);
        run.sinSkew[k] = tape[k] * 0.0002f * srf == 0.0f ? 0.0f : std::sin (run.wowPhase[k] * 1.7f + 1.0f);

        // Two powf and an expf: recomputed every 32 samples only.
        --cutoffCountdown;
        if (cutoffCountdown <= 0)
        {
            cutoffCountdown = 32;
            const auto cutoff = std::min (std::pow (0.42f, vinyl[k]) * 20000.0f, std::pow (0.38f, tape[k]) * 20000.0f);
            lowpassCoef = onePoleCoefficient (cutoff, sampleRate);
        }
        run.lowpassCoef[k] = lowpassCoef;
    }
}

PELTO_ALWAYS_INLINE void FinishStage::readDelayed (Run& run, int m, const float* left, const float* right,
                                                   const float* tape, const float* vinyl) noexcept
{
    const auto srf = (float) sampleRate;

    for (size_t k = 0; k < (size_t) m; ++k)
    {
        const auto wowDepth = tape[k] * 0.0022f * srf;
        const auto flutterDepth = tape[k] * 0.00025f * srf;
        const auto driftDepth = tape[k] * 0.0004f * srf;
        const auto rotationDepth = vinyl[k] * 0.0011f * srf;

        bufferL[(size_t) writeIndex] = left[k];
        bufferR[(size_t) writeIndex] = right[k];
        writeIndex = (writeIndex + 1) & mask;

        // Every term swings around its own depth, so the delay stays at or above one sample and
        // never reaches the slot written next.
        const auto flutter = flutterDepth == 0.0f ? 0.0f : run.sinFlutter[k] * flutterDepth;
        const auto wow = wowDepth == 0.0f ? 0.0f : run.sinWow[k] * wowDepth;
        const auto rotation = rotationDepth == 0.0f ? 0.0f : run.sinRotation[k] * rotationDepth;
        const auto delayL = flutter + wow + run.drift[k] * driftDepth + rotation
                          + (wowDepth + 1.0f + flutterDepth + driftDepth + rotationDepth);
        const auto skewDepth = tape[k] * 0.0002f * srf;
        const auto delayR = skewDepth == 0.0f ? delayL : run.sinSkew[k] * skewDepth + delayL;

        run.yL[k] = readLinear (bufferL, mask, writeIndex, delayL);
        run.yR[k] = readLinear (bufferR, mask, writeIndex, delayR);

        // Used only where the saturation is on.
        const auto drive = tape[k] * 2.2f + 1.0f;
        const auto bias = tape[k] * 0.05f;
        run.argumentL[k] = biasedTanhArgument (run.yL[k], drive, bias);
        run.argumentR[k] = biasedTanhArgument (run.yR[k], drive, bias);
    }
}

PELTO_ALWAYS_INLINE void FinishStage::saturationCalls (Run& run, int m, const float* tape) noexcept
{
    for (size_t k = 0; k < (size_t) m; ++k)
    {
        if (tape[k] > 0.001f)
        {
            run.tanhL[k] = std::tanh (run.argumentL[k]);
            run.tanhR[k] = std::tanh (run.argumentR[k]);
            run.tanhOfBias[k] = biasTanh (tape[k] * 0.05f); // tanh (bias)
        }
        else
        {
            run.tanhL[k] = run.tanhR[k] = run.tanhOfBias[k] = 0.0f; // not read
        }
    }
}

// The crackle draws from a source of its own, so where its pass sits changes no result; after the
// tanh calls it costs least.
PELTO_ALWAYS_INLINE void FinishStage::renderCrackle (Run& run, int m, const float* vinyl) noexcept
{
    for (size_t k = 0; k < (size_t) m; ++k)
        run.crackle[k] = crackle.process (vinyl[k] * 40.0f + 10.0f, vinyl[k], true);
}

PELTO_ALWAYS_INLINE void FinishStage::filterAndMix (Run& run, int m, float* left, float* right, const float* tape,
                                                    const float* vinyl) noexcept
{
    // The state in locals over the run, where it stays in registers.
    auto low1L = lowpass1L;
    auto low1R = lowpass1R;
    auto low2L = lowpass2L;
    auto low2R = lowpass2R;
    auto bumpStateL = bumpL;
    auto bumpStateR = bumpR;
    auto noiseStateL = noiseL;
    auto noiseStateR = noiseR;

    for (size_t k = 0; k < (size_t) m; ++k)
    {
        auto yL = run.yL[k];
        auto yR = run.yR[k];

        if (tape[k] > 0.001f)
        {
            const auto drive = tape[k] * 2.2f + 1.0f;
            // biasedTanh (y, drive, bias), its tanh calls made in the pass before
            yL = biasedTanhFrom (run.tanhL[k], drive, run.tanhOfBias[k]);
            yR = biasedTanhFrom (run.tanhR[k], drive, run.tanhOfBias[k]);
        }

        const auto c = run.lowpassCoef[k];
        low1L += (yL - low1L) * c;
        low2L += (low1L - low2L) * c;
        low1R += (yR - low1R) * c;
        low2R += (low1R - low2R) * c;
        bumpStateL += (low2L - bumpStateL) * bumpCoef;
        bumpStateR += (low2R - bumpStateR) * bumpCoef;

        const auto rum = run.rumble[k];
        const auto surf = run.surface[k];
        const auto crackleOut = run.crackle[k];
        noiseStateL += (rum + surf + crackleOut + run.hissL[k] - noiseStateL) * noiseCoef;
        noiseStateR += (surf * 0.9f + rum + crackleOut * 0.85f + run.hissR[k] - noiseStateR) * noiseCoef;

        const auto outL = (bumpStateL * tape[k] * 0.3f + low2L) * run.dropGain[k] + noiseStateL;
        const auto outR = (bumpStateR * tape[k] * 0.3f + low2R) * run.dropGain[k] + noiseStateR;

        if (vinyl[k] > 0.001f)
        {
            const auto mid = (outR + outL) * 0.5f;
            const auto side = (1.0f - vinyl[k] * 0.3f) * ((outL - outR) * 0.5f);
            left[k] = side + mid;
            right[k] = mid - side;
        }
        else
        {
            left[k] = outL;
            right[k] = outR;
        }
    }

    lowpass1L = low1L;
    lowpass1R = low1R;
    lowpass2L = low2L;
    lowpass2R = low2R;
    bumpL = bumpStateL;
    bumpR = bumpStateR;
    noiseL = noiseStateL;
    noiseR = noiseStateR;
}

// The maths calls come in passes of their own, free of each other, and the recursions in passes
// without calls, where their state stays in registers. Every draw from the stage's source comes in
// the first pass, sample by sample in the order one sample makes them.
PELTO_ALWAYS_INLINE void FinishStage::processRun (float* left, float* right, int m, const float* tape,
                                                  const float* vinyl) noexcept
{
    Run run;
    advanceModulationAndNoise (run, m, tape, vinyl);
    modulationSines (run, m, tape, vinyl);
    readDelayed (run, m, left, right, tape, vinyl);
    saturationCalls (run, m, tape);
    renderCrackle (run, m, vinyl);
    filterAndMix (run, m, left, right, tape, vinyl);
}

PELTO_ALWAYS_INLINE void FinishStage::processBlockStep (float* left, float* right, int n, const float* tape,
                                                        const float* vinyl) noexcept
{
    for (int start = 0; start < n; start += maxRun)
        processRun (left + start, right + start, std::min (maxRun, n - start), tape + start, vinyl + start);
}

void FinishStage::process (float& left, float& right, float tape, float vinyl) noexcept
{
    if (avx2Path)
        processAvx2 (left, right, tape, vinyl);
    else
        processRun (&left, &right, 1, &tape, &vinyl);
}

PELTO_AVX2 void FinishStage::processAvx2 (float& left, float& right, float tape, float vinyl) noexcept
{
    processRun (&left, &right, 1, &tape, &vinyl);
}

void FinishStage::processBlock (float* left, float* right, int n, const float* tape, const float* vinyl) noexcept
{
    if (avx2Path)
        processBlockAvx2 (left, right, n, tape, vinyl);
    else
        processBlockStep (left, right, n, tape, vinyl);
}

PELTO_AVX2 void FinishStage::processBlockAvx2 (float* left, float* right, int n, const float* tape,
                                               const float* vinyl) noexcept
{
    processBlockStep (left, right, n, tape, vinyl);
}

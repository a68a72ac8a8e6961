#include "PeltoAudioProcessor.h"

#include <cmath>

namespace
{
// One cycle from -1 to 1 at phase p in [0, 1). Random glides on a raised cosine from the
// previous random value to the next, so it never jumps.
float lfoWaveform (int shape, float p, float randomPrevious, float randomNext) noexcept
{
    switch (shape)
    {
        case LfoShape::triangle: return p < 0.5f ? p * 4.0f - 1.0f : 3.0f - p * 4.0f;
        case LfoShape::rampUp: return p * 2.0f - 1.0f;
        case LfoShape::square: return p < 0.5f ? 1.0f : -1.0f;
        case LfoShape::random:
            return randomPrevious + (randomNext - randomPrevious) * (0.5f - 0.5f * std::cos (p * 3.1415927f));
        default: return std::sin (p * 6.2831855f);
    }
}
} // namespace

// Every controller message of the block acts before its first sample; positions are ignored.
void PeltoAudioProcessor::applyMidiControllers (const juce::MidiBuffer& midiMessages)
{
    const auto& allParameters = getParameters();

    for (const auto metadata : midiMessages)
    {
        // Raw bytes, so a long message in the buffer is never copied on the audio thread.
        if (metadata.numBytes < 3 || (metadata.data[0] & 0xf0) != 0xb0)
            continue;

        const int cc = metadata.data[1];
        const int value = metadata.data[2];

        // Channel-mode messages (all notes off, reset...) are never learned or applied.
        if (cc >= 120)
            continue;

        // Read and cleared in one step, so a learn the window arms at this moment stays armed
        // for the next controller instead of being cleared unseen.
        const auto target = midiLearnTarget.exchange (-1);
        if (target >= 0)
        {
            for (auto& entry : midiCcMap)
                if (entry.load() == target)
                    entry.exchange (-1);

            midiCcMap[(size_t) cc].exchange (target);
        }

        auto index = midiCcMap[(size_t) cc].load();
        if (index < 0)
            continue;

        // While synced the time knob is inert, so its controller drives the note division.
        if (index == toIndex (ParamIndex::time) && cachedValuePointers[toIndex (ParamIndex::sync)]->load() > 0.5f)
            index = toIndex (ParamIndex::timeDiv);

        if (index < allParameters.size())
            allParameters[index]->setValueNotifyingHost ((float) value / 127.0f);
    }
}

// Modulation lives only in effectiveValues: the parameters themselves never move.
void PeltoAudioProcessor::advanceLfos (int numSamples)
{
    // The rate prepareToPlay gave, whether or not the caller also set the framework's rate.
    const auto sampleRate = engine.getSampleRate();

    for (int i = 0; i < numLfoSlots; ++i)
    {
        auto* rawValue = rawParameterValues[(size_t) i];
        if (rawValue == nullptr)
            continue;

        // The parameters keep every value finite; this keeps the engine so should that ever fail.
        auto raw = rawValue->load();
        if (! std::isfinite (raw))
            raw = parameterTable[(size_t) i].defaultValue;

        auto& slot = lfoSlots[(size_t) i];
        auto& effective = effectiveValues[(size_t) i];

        if (! slot.active.load())
        {
            effective.exchange (raw);
            slot.displayValue.exchange (-1.0f);
            continue;
        }

        const auto restartPhase = slot.pendingPhase.exchange (-1.0f);
        if (restartPhase >= 0.0f)
        {
            slot.phase = (double) restartPhase;
            slot.randomPrevious = 0.0f;
            slot.randomNext = lfoRandomState.nextBipolar();
        }

        slot.phase += (double) slot.rate.load() * (double) numSamples / sampleRate;

        // However many cycles a long block spans, Random takes one step.
        if (slot.phase >= 1.0)
        {
            slot.phase -= std::floor (slot.phase);
            slot.randomPrevious = slot.randomNext;
            slot.randomNext = lfoRandomState.nextBipolar();
        }

        const auto p = (float) slot.phase;
        const auto w = lfoWaveform (slot.shape.load(), p, slot.randomPrevious, slot.randomNext);

        const auto& range = rangedParameters[(size_t) i]->getNormalisableRange();
        const auto n = range.convertTo0to1 (range.snapToLegalValue (raw));

        auto m = slot.depth.load() * 0.5f * w + n;
        if (m < 0.0f)
            m = 0.0f;
        else if (m > 1.0f)
            m = 1.0f;

        // Snapping makes a switch or choice move in whole steps.
        effective.exchange (range.snapToLegalValue (range.convertFrom0to1 (m)));
        slot.displayValue.exchange (m);
    }
}

#include "PeltoAudioProcessor.h"

#include "editor/PeltoEditor.h"

PeltoAudioProcessor::PeltoAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, stateTreeType, createParameterLayout())
{
    for (auto& entry : midiCcMap)
        entry.store (-1);

    const auto& allParameters = getParameters();
    jassert (allParameters.size() == numLfoSlots);

    for (auto& value : effectiveValues)
        value.store (0.0f);
    for (auto& value : valuesBeforeRestore)
        value.store (0.0f);
    for (auto& value : restoredValues)
        value.store (0.0f);
    for (auto& value : restoredSettings)
        value.store (0.0f);

    for (int j = 0; j < numLfoSlots; ++j)
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (allParameters[j]))
        {
            rangedParameters[(size_t) j] = ranged;
            rawParameterValues[(size_t) j] = parameters.getRawParameterValue (ranged->paramID);
            effectiveValues[(size_t) j].store (rawParameterValues[(size_t) j]->load());
        }
    }

    for (const auto& info : parameterTable)
        cachedValuePointers[(size_t) toIndex (info.index)] = getParameterSlotForId (info.id);
}

PeltoAudioProcessor::~PeltoAudioProcessor() = default;

// The VST3 wrapper passes on any rate a host sets up. The engine refuses one it does not run at,
// and the blocks are silent until the next prepare at a rate it does.
void PeltoAudioProcessor::prepareToPlay (double sampleRate, int) { engine.prepare (sampleRate); }

void PeltoAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    const juce::ScopedNoDenormals noDenormals;

    // Not the stereo layout we run in: leave the buffer alone, and with it learns and LFOs.
    if (buffer.getNumChannels() < 2)
        return;

    const auto numSamples = buffer.getNumSamples();

    if (restoredValuesToReport.exchange (false))
        reportRestoredValues();

    applyMidiControllers (midiMessages);
    advanceLfos (numSamples);

    auto settings = readEngineSettings();
    if (auto* playHead = getPlayHead())
        if (const auto position = playHead->getPosition())
            if (const auto bpm = position->getBpm(); bpm.hasValue())
                settings.hostTempo = *bpm;

    engine.process (buffer.getWritePointer (0), buffer.getWritePointer (1), numSamples, settings);
}

void PeltoAudioProcessor::keepValuesBeforeRestore()
{
    const auto& allParameters = getParameters();
    for (int j = 0; j < allParameters.size() && j < maxParameterSlots; ++j)
        valuesBeforeRestore[(size_t) j].store (allParameters[j]->getValue());
}

void PeltoAudioProcessor::keepRestoredValues()
{
    // A copy, taken under the tree's lock: the message thread writes the live tree as parameters
    // change.
    const auto state = parameters.copyState();
    const auto& allParameters = getParameters();
    for (int j = 0; j < allParameters.size() && j < maxParameterSlots; ++j)
    {
        const auto restored = allParameters[j]->getValue();
        restoredValues[(size_t) j].store (restored);

        // A parameter turns the normalised value it is given into its own unit, and back for
        // getValue, which need not give the same normalised value again: setting that one could
        // move it by a rounding step. The tree's value, normalised as the tree did when it set
        // the parameter, puts back exactly what the restore set.
        auto setting = restored;
        if (auto* parameter = rangedParameters[(size_t) j])
        {
            const auto stored = state.getChildWithProperty ("id", parameter->paramID).getProperty ("value");
            if (! stored.isVoid())
            {
                const auto normalised = parameter->convertTo0to1 ((float) stored);
                if (parameter->convertTo0to1 (parameter->convertFrom0to1 (normalised)) == restored)
                    setting = normalised;
            }
        }
        restoredSettings[(size_t) j].store (setting);
    }

    restoredValuesToReport.store (true);
}

// The host's input reaches the parameters before this block does. A value back at what it was
// before the restore, and not at what was restored, is an echo of a change the restore replaced:
// the restored value is set again, and the host hears it. Any other value, a host's own change
// included, stays, and only the listeners hear it.
void PeltoAudioProcessor::reportRestoredValues()
{
    const auto& allParameters = getParameters();
    for (int j = 0; j < allParameters.size() && j < maxParameterSlots; ++j)
    {
        auto* parameter = allParameters[j];
        const auto value = parameter->getValue();
        const auto restored = restoredValues[(size_t) j].load();

        if (value != restored && value == valuesBeforeRestore[(size_t) j].load())
            parameter->setValueNotifyingHost (restoredSettings[(size_t) j].load());
        else
            parameter->sendValueChangedMessageToListeners (value);
    }
}

EngineSettings PeltoAudioProcessor::readEngineSettings() const noexcept
{
    EngineSettings settings;
    for (const auto& info : parameterTable)
        settings.*info.setting = cachedValuePointers[(size_t) toIndex (info.index)]->load();
    return settings;
}

const juce::String PeltoAudioProcessor::getName() const { return "Pelto"; }

void PeltoAudioProcessor::releaseResources() {}

double PeltoAudioProcessor::getTailLengthSeconds() const { return 60.0; }

bool PeltoAudioProcessor::acceptsMidi() const { return true; }

bool PeltoAudioProcessor::producesMidi() const { return false; }

juce::AudioProcessorEditor* PeltoAudioProcessor::createEditor() { return new PeltoEditor (*this); }

bool PeltoAudioProcessor::hasEditor() const { return true; }

void PeltoAudioProcessor::changeProgramName (int, const juce::String&) {}

bool PeltoAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.getMainInputChannelSet() != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

int PeltoAudioProcessor::getParameterIndexForId (const juce::String& id) const
{
    const auto& allParameters = getParameters();
    for (int i = 0; i < allParameters.size(); ++i)
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (allParameters[i]))
            if (withId->paramID == id)
                return i;
    return -1;
}

float PeltoAudioProcessor::getEffectiveValue (int index) const
{
    if ((unsigned int) index >= (unsigned int) maxParameterSlots)
        return 0.0f;
    return effectiveValues[(size_t) index].load();
}

std::atomic<float>* PeltoAudioProcessor::getParameterSlotForId (const char* id)
{
    return &effectiveValues[(size_t) getParameterIndexForId (id)];
}

juce::String PeltoAudioProcessor::getUserPresetName() const
{
    const std::lock_guard<std::mutex> lock (userPresetNameLock);
    return userPresetName;
}

void PeltoAudioProcessor::setUserPresetName (const juce::String& name)
{
    const std::lock_guard<std::mutex> lock (userPresetNameLock);
    userPresetName = name;
}

//==============================================================================
void PeltoAudioProcessor::setLfo (int index, float rate, float depth, int shape, float startPhase)
{
    if ((unsigned int) index >= (unsigned int) numLfoSlots)
        return;

    auto& slot = lfoSlots[(size_t) index];
    // Written so that a NaN takes the lower end rather than passing both comparisons.
    slot.rate.exchange (! (rate >= 0.005f) ? 0.005f : (rate > 20.0f ? 20.0f : rate));
    slot.depth.exchange (! (depth >= 0.0f) ? 0.0f : (depth > 1.0f ? 1.0f : depth));
    slot.shape.exchange (shape < 0 ? 0 : (shape > 4 ? 4 : shape));

    // A negative start phase keeps a running slot's phase but starts an inactive one at 0.
    if (startPhase >= 0.0f || ! slot.active.load())
        slot.pendingPhase.exchange (startPhase > 0.0f ? startPhase : 0.0f);

    slot.active.exchange (true);
}

void PeltoAudioProcessor::clearLfo (int index)
{
    if ((unsigned int) index >= (unsigned int) numLfoSlots)
        return;

    auto& slot = lfoSlots[(size_t) index];
    slot.active.exchange (false);
    slot.displayValue.exchange (-1.0f);
}

void PeltoAudioProcessor::clearAllLfos()
{
    for (int i = 0; i < numLfoSlots; ++i)
        clearLfo (i);
}

LfoSettings PeltoAudioProcessor::getLfo (int index) const
{
    if ((unsigned int) index >= (unsigned int) numLfoSlots)
        return {};

    const auto& slot = lfoSlots[(size_t) index];
    return { slot.active.load(), slot.rate.load(), slot.depth.load(), slot.shape.load() };
}

float PeltoAudioProcessor::getLfoDisplayValue (int index) const
{
    if ((unsigned int) index >= (unsigned int) numLfoSlots)
        return -1.0f;

    const auto& slot = lfoSlots[(size_t) index];
    return slot.active.load() ? slot.displayValue.load() : -1.0f;
}

void PeltoAudioProcessor::clearMidiMapForParameter (int index)
{
    for (auto& entry : midiCcMap)
        if (entry.load() == index)
            entry.exchange (-1);
}

int PeltoAudioProcessor::getMidiCcForParameter (int index) const
{
    if (index < 0)
        return -1;

    for (int cc = 0; cc < numMidiControllers; ++cc)
        if (midiCcMap[(size_t) cc].load() == index)
            return cc;
    return -1;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new PeltoAudioProcessor(); }

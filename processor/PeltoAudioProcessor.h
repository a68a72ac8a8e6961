#pragma once

#include "LfoSlot.h"

#include "DriftGenerator.h"
#include "DustGenerator.h"
#include "FdnReverb.h"
#include "FinishStage.h"
#include "GrainEngine.h"
#include "OnePoleSmoother.h"
#include "XorShift32.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <mutex>

class PeltoAudioProcessor : public juce::AudioProcessor
{
public:
    static constexpr int maxParameterSlots = 64;
    static constexpr int numMidiControllers = 128;

    PeltoAudioProcessor();
    ~PeltoAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    using AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // Index of the parameter with exactly this id (case-sensitive), or -1.
    int getParameterIndexForId (const juce::String& id) const;

    // LFO slots and the MIDI-learn map. Safe to call from any thread while audio runs:
    // fixed-size atomics only, no allocation, no lock. Slot indices are tested unsigned, so
    // any negative index is out of range.
    void setLfo (int index, float rate, float depth, int shape, float startPhase);
    void clearLfo (int index);
    void clearAllLfos();
    LfoSettings getLfo (int index) const;
    float getLfoDisplayValue (int index) const;
    void clearMidiMapForParameter (int index);
    int getMidiCcForParameter (int index) const;

    static bool isFactoryPresetName (const juce::String& name);

    // User preset files.
    static juce::File getUserPresetFolder();
    static juce::StringArray getUserPresetNames();
    bool saveUserPreset (const juce::String& name);
    // Saves, then removes the presets whose names differ from the saved one only in letter case.
    bool replaceUserPreset (const juce::String& name);
    bool loadUserPreset (const juce::String& name);
    bool renameUserPreset (const juce::String& oldName, const juce::String& newName);
    bool deleteUserPreset (const juce::String& name);

    // Guarded by userPresetNameLock: the message thread (presets, program changes) and a host's
    // state thread both read and write the name. Never call these on the audio thread, which
    // must not wait for the lock.
    juce::String getUserPresetName() const;
    void setUserPresetName (const juce::String& name);

    juce::AudioProcessorValueTreeState parameters;

    // The engine reads every parameter through these, i.e. through effectiveValues.
    struct CachedValuePointers
    {
        std::atomic<float>* time = nullptr;
        std::atomic<float>* size = nullptr;
        std::atomic<float>* density = nullptr;
        std::atomic<float>* pitch = nullptr;
        std::atomic<float>* detune = nullptr;
        std::atomic<float>* interval = nullptr;
        std::atomic<float>* chance = nullptr;
        std::atomic<float>* reverse = nullptr;
        std::atomic<float>* jitter = nullptr;
        std::atomic<float>* spread = nullptr;
        std::atomic<float>* window = nullptr;
        std::atomic<float>* feedback = nullptr;
        std::atomic<float>* freeze = nullptr;
        std::atomic<float>* chaos = nullptr;
        std::atomic<float>* analog = nullptr;
        std::atomic<float>* finish = nullptr;
        std::atomic<float>* finishAmt = nullptr;
        std::atomic<float>* sweep = nullptr;
        std::atomic<float>* sync = nullptr;
        std::atomic<float>* timeDiv = nullptr;
        std::atomic<float>* smoothVerb = nullptr;
        std::atomic<float>* wobble = nullptr;
        std::atomic<float>* dirt = nullptr;
        std::atomic<float>* crush = nullptr;
        std::atomic<float>* tone = nullptr;
        std::atomic<float>* lowcut = nullptr;
        std::atomic<float>* dust = nullptr;
        std::atomic<float>* rvSize = nullptr;
        std::atomic<float>* decay = nullptr;
        std::atomic<float>* predelay = nullptr;
        std::atomic<float>* damp = nullptr;
        std::atomic<float>* diffusion = nullptr;
        std::atomic<float>* rvMod = nullptr;
        std::atomic<float>* routing = nullptr;
        std::atomic<float>* grainLevel = nullptr;
        std::atomic<float>* verbLevel = nullptr;
        std::atomic<float>* duck = nullptr;
        std::atomic<float>* drift = nullptr;
        std::atomic<float>* driftRate = nullptr;
        std::atomic<float>* width = nullptr;
        std::atomic<float>* mix = nullptr;
        std::atomic<float>* output = nullptr;
    };
    CachedValuePointers cachedValuePointers;

    // --- signal engine ---
    // Audio thread only (prepareToPlay never overlaps a block).
    GrainEngine grainEngine;
    FdnReverb mainReverb;
    FdnReverb dryReverb; // set once in prepareToPlay, fed the dry input
    OnePoleSmoother smoothVerbSmoother;
    FinishStage finishStage;
    DustGenerator grainDust;
    std::array<DriftGenerator, 3> drifts { DriftGenerator (11), DriftGenerator (29), DriftGenerator (53) };
    XorShift32 hissRandom { 777 };
    OnePoleSmoother feedbackSmoother;
    OnePoleSmoother grainLevelSmoother;
    OnePoleSmoother verbLevelSmoother;
    OnePoleSmoother mixSmoother;
    OnePoleSmoother outputGainSmoother;
    OnePoleSmoother widthSmoother;
    OnePoleSmoother duckSmoother;
    OnePoleSmoother wobbleSmoother;
    OnePoleSmoother dirtSmoother;
    OnePoleSmoother dustSmoother;
    OnePoleSmoother analogSmoother;
    OnePoleSmoother tapeAmountSmoother;
    OnePoleSmoother vinylAmountSmoother;
    OnePoleSmoother toneCoefSmoother;   // smooths the one-pole coefficient, not the frequency
    OnePoleSmoother lowCutCoefSmoother; // likewise
    double engineSampleRate = 48000.0;
    float duckEnvelope = 0.0f; // peak follower of the dry input
    float duckGain = 1.0f;     // applied to the wet signal
    float hissState = 0.0f;
    float toneDrift = 0.0f; // drift 2 after the last sample; scales next block's tone and damping
    float dustFilterL = 0.0f;
    float dustFilterR = 0.0f;
    float dustFilterCoef = 0.5f;
    bool firstBlock = true; // snap every smoother to its target before the next block's first sample

    // MIDI-learn map: controller number to parameter index, -1 for none.
    std::array<std::atomic<int>, numMidiControllers> midiCcMap;
    // Parameter index awaiting a controller, -1 for none.
    std::atomic<int> midiLearnTarget { -1 };
    // Message thread only.
    int currentProgram = 0;

private:
    mutable std::mutex userPresetNameLock;
    juce::String userPresetName;

public:
    // Written and read only on the audio thread.
    float hostTempo = 120.0f;

    std::array<LfoSlot, maxParameterSlots> lfoSlots;
    // Each parameter's value after LFO modulation, in its own unit; written once per block.
    std::array<std::atomic<float>, maxParameterSlots> effectiveValues;
    // Fixed after construction; entries from numLfoSlots on stay null.
    std::array<std::atomic<float>*, maxParameterSlots> rawParameterValues {};
    std::array<juce::RangedAudioParameter*, maxParameterSlots> rangedParameters {};
    int numLfoSlots = 0;
    XorShift32 lfoRandomState { 4242 };
    int timeParameterIndex = -1;
    int timeDivParameterIndex = -1;

private:
    std::atomic<float>* getParameterSlotForId (const char* id);

    // The two stages that open every block, before the engine reads effectiveValues.
    void applyMidiControllers (const juce::MidiBuffer& midiMessages);
    void advanceLfos (int numSamples);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PeltoAudioProcessor)
};

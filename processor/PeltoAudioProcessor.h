#pragma once

#include "LfoSlot.h"
#include "ParameterTable.h"

#include "SignalEngine.h"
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
    // The parameter tree's type: the root tag of every state block.
    static constexpr const char* stateTreeType = "PELTO";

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
    // The name a preset saved or renamed as name is stored and listed under: trimmed, without the
    // characters a file name cannot hold, and short enough for its file.
    static juce::String userPresetFileName (const juce::String& name);

    // Saves, then moves the presets whose names differ from the saved one only in letter case to
    // the trash. Those that could not be moved stay, and are named in spellingsLeft.
    struct ReplaceResult
    {
        bool saved = false;
        juce::StringArray spellingsLeft;
    };
    ReplaceResult replaceUserPreset (const juce::String& name);
    bool loadUserPreset (const juce::String& name);
    bool renameUserPreset (const juce::String& oldName, const juce::String& newName);
    bool deleteUserPreset (const juce::String& name);

    // Guarded by userPresetNameLock: the message thread (presets, program changes) and a host's
    // state thread both read and write the name. Never call these on the audio thread, which
    // must not wait for the lock.
    juce::String getUserPresetName() const;
    void setUserPresetName (const juce::String& name);

    // Each parameter's value after LFO modulation, in its own unit, as the last block published
    // it (index 0 to maxParameterSlots - 1; 0 beyond the parameters).
    float getEffectiveValue (int index) const;

    // Read access to the sound's state, for tests.
    const SignalEngine& getEngine() const noexcept { return engine; }

    // Every LFO operation's bound: one slot per parameter.
    static constexpr int numLfoSlots = numParameters;

    // Shared with the editor, the state and preset functions and the audio thread. Only
    // fixed-size atomics cross threads here; an LFO slot's phase and random values belong to the
    // audio thread alone.
    juce::AudioProcessorValueTreeState parameters;
    // MIDI-learn map: controller number to parameter index, -1 for none.
    std::array<std::atomic<int>, numMidiControllers> midiCcMap;
    // Parameter index awaiting a controller, -1 for none.
    std::atomic<int> midiLearnTarget { -1 };
    std::array<LfoSlot, maxParameterSlots> lfoSlots;

private:
    std::atomic<float>* getParameterSlotForId (const char* id);

    // The two stages that open every block, before the engine reads effectiveValues.
    void applyMidiControllers (const juce::MidiBuffer& midiMessages);
    void advanceLfos (int numSamples);
    // The block's effective values, read through the cached pointers.
    EngineSettings readEngineSettings() const noexcept;

    // One per parameter, into effectiveValues: the engine reads every parameter through these.
    std::array<std::atomic<float>*, numParameters> cachedValuePointers {};

    // Audio thread only (prepareToPlay never overlaps a block).
    SignalEngine engine;

    // Written by program changes on the message thread and by a restore on the host's state
    // thread; hosts may read it on any thread.
    std::atomic<int> currentProgram { 0 };

    // Set by a restore, taken by the next block. The VST3 wrapper passes on none of the changes a
    // restore makes, while changes made off the message thread before it (the program a host
    // picks while it reopens a session) wait in the wrapper for the end of the next block; the
    // host would then set those stale values back. That block reports the restored values first.
    std::atomic<bool> restoredValuesToReport { false };

    // Hosts call the state functions on threads of their own, more than one at a time: each save
    // and restore runs whole, and a restore replaces the tree no other restore is reading.
    std::mutex stateLock;

    // Changes announced to the host before a restore can also come back from the host, with the
    // first block after it: Ardour re-sends its last program to a pasted copy of an insert before
    // the copy's state, and replays what that recall announced in its next cycle. Each restore
    // keeps every parameter's value from just before it and the value it restored; the next block
    // sets the restored value again where the host has brought back the one from before.
    void keepValuesBeforeRestore();
    void keepRestoredValues();
    void reportRestoredValues();
    std::array<std::atomic<float>, maxParameterSlots> valuesBeforeRestore;
    std::array<std::atomic<float>, maxParameterSlots> restoredValues;
    std::array<std::atomic<float>, maxParameterSlots> restoredSettings;

    mutable std::mutex userPresetNameLock;
    juce::String userPresetName;

    // Each parameter's value after LFO modulation, in its own unit; written once per block.
    std::array<std::atomic<float>, maxParameterSlots> effectiveValues;
    // Fixed after construction; entries from numLfoSlots on stay null.
    std::array<std::atomic<float>*, maxParameterSlots> rawParameterValues {};
    std::array<juce::RangedAudioParameter*, maxParameterSlots> rangedParameters {};
    XorShift32 lfoRandomState { 4242 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PeltoAudioProcessor)
};

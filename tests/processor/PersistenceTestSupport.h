#pragma once

#include "processor/PeltoAudioProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <tuple>
#include <vector>

namespace juce
{
inline void PrintTo (const StringArray& strings, std::ostream* os)
{
    *os << "{ \"" << strings.joinIntoString ("\", \"") << "\" }";
}
} // namespace juce

// Points HOME at a fresh folder for the life of the object, with an XDG user-dirs file naming
// its Documents folder, so that no test ever reads or writes the real Documents. XDG_DATA_HOME
// is unset meanwhile, so the trash is the one below this home too.
class TemporaryHome
{
public:
    TemporaryHome()
    {
        if (const char* home = std::getenv ("HOME"))
            previousHome = std::string (home);
        if (const char* dataHome = std::getenv ("XDG_DATA_HOME"))
            previousDataHome = std::string (dataHome);
        ::unsetenv ("XDG_DATA_HOME");

        auto pattern = (std::filesystem::temp_directory_path() / "pelto-home-XXXXXX").string();
        if (::mkdtemp (pattern.data()) == nullptr)
            throw std::runtime_error ("cannot create a temporary home");

        home = juce::File (juce::String (pattern));
        documents = home.getChildFile ("My Documents");
        documents.createDirectory();
        home.getChildFile (".config").createDirectory();
        home.getChildFile (".config/user-dirs.dirs")
            .replaceWithText ("XDG_DOCUMENTS_DIR=\"$HOME/My Documents\"\n", false, false, "\n");

        ::setenv ("HOME", pattern.c_str(), 1);

        // Relative paths, should any slip through, land in here too.
        previousDirectory = juce::File::getCurrentWorkingDirectory();
        home.setAsCurrentWorkingDirectory();
    }

    ~TemporaryHome()
    {
        previousDirectory.setAsCurrentWorkingDirectory();

        if (previousHome)
            ::setenv ("HOME", previousHome->c_str(), 1);
        else
            ::unsetenv ("HOME");

        if (previousDataHome)
            ::setenv ("XDG_DATA_HOME", previousDataHome->c_str(), 1);
        else
            ::unsetenv ("XDG_DATA_HOME");

        home.deleteRecursively();
    }

    juce::File presetFolder() const { return documents.getChildFile ("Tallowmere Audio/Pelto/Presets"); }
    juce::File trashFolder() const { return home.getChildFile (".local/share/Trash"); }
    juce::File legacyFolder() const { return documents.getChildFile ("Orla Fenn Designs/Pelto/Presets"); }

    juce::File home;
    juce::File documents;

private:
    std::optional<std::string> previousHome;
    std::optional<std::string> previousDataHome;
    juce::File previousDirectory;
};

// Every test gets its own home; the guard refuses to run anything if the preset folder would
// not lie inside it.
class PersistenceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ (juce::File::getSpecialLocation (juce::File::userDocumentsDirectory), temporaryHome.documents);
        ASSERT_EQ (PeltoAudioProcessor::getUserPresetFolder(), temporaryHome.presetFolder());
        ASSERT_TRUE (PeltoAudioProcessor::getUserPresetFolder().isAChildOf (temporaryHome.home));
    }

    TemporaryHome temporaryHome;
};

inline void setParameter (PeltoAudioProcessor& processor, const juce::String& id, float valueInUnits)
{
    auto* parameter = processor.parameters.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (valueInUnits));
}

inline float parameterValue (PeltoAudioProcessor& processor, const juce::String& id)
{
    return processor.parameters.getRawParameterValue (id)->load();
}

inline int parameterIndex (PeltoAudioProcessor& processor, const juce::String& id)
{
    return processor.getParameterIndexForId (id);
}

struct LfoState
{
    bool active;
    float rate;
    float depth;
    int shape;
    float pendingPhase;

    bool operator== (const LfoState& other) const
    {
        return active == other.active && rate == other.rate && depth == other.depth && shape == other.shape
            && pendingPhase == other.pendingPhase;
    }
};

// Everything a state block or a preset can change, plus what they must leave alone.
struct ProcessorSnapshot
{
    std::vector<float> parameterValues;
    std::vector<LfoState> lfos;
    std::array<int, PeltoAudioProcessor::numMidiControllers> midiMap {};
    int learnTarget = -1;
    int currentProgram = 0;
    juce::String userPresetName;

    explicit ProcessorSnapshot (PeltoAudioProcessor& processor)
    {
        for (auto* parameter : processor.getParameters())
            parameterValues.push_back (parameter->getValue());

        for (int i = 0; i < processor.numLfoSlots; ++i)
        {
            const auto& slot = processor.lfoSlots[(size_t) i];
            lfos.push_back ({ slot.active.load(), slot.rate.load(), slot.depth.load(), slot.shape.load(),
                              slot.pendingPhase.load() });
        }

        for (size_t cc = 0; cc < midiMap.size(); ++cc)
            midiMap[cc] = processor.midiCcMap[cc].load();

        learnTarget = processor.midiLearnTarget.load();
        currentProgram = processor.getCurrentProgram();
        userPresetName = processor.getUserPresetName();
    }

    // Settings of inactive slots are kept but not in use, so they do not count here:
    // (index, rate, depth, shape) of every active slot.
    std::vector<std::tuple<int, float, float, int>> activeLfos() const
    {
        std::vector<std::tuple<int, float, float, int>> result;
        for (size_t i = 0; i < lfos.size(); ++i)
            if (lfos[i].active)
                result.emplace_back ((int) i, lfos[i].rate, lfos[i].depth, lfos[i].shape);
        return result;
    }

    bool operator== (const ProcessorSnapshot& other) const
    {
        return parameterValues == other.parameterValues && lfos == other.lfos && midiMap == other.midiMap
            && learnTarget == other.learnTarget && currentProgram == other.currentProgram
            && userPresetName == other.userPresetName;
    }
};

inline juce::MemoryBlock stateBlockOf (PeltoAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

inline void restoreState (PeltoAudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

// A processor far from its defaults: parameters moved, two LFOs, two mappings, a preset name
// and a learn in progress. `variant` gives a second, different state.
inline void putInUnusualState (PeltoAudioProcessor& processor, int variant)
{
    const auto v = (float) variant;
    setParameter (processor, "time", 1234.0f + 100.0f * v);
    setParameter (processor, "sync", variant % 2 == 0 ? 1.0f : 0.0f);
    setParameter (processor, "timeDiv", 3.0f + v);
    setParameter (processor, "pitch", -7.0f + v);
    setParameter (processor, "mix", 0.25f + 0.1f * v);
    setParameter (processor, "freeze", 1.0f);
    processor.setLfo (parameterIndex (processor, "detune"), 0.7f + v, 0.2f, 2 + variant, 0.0f);
    processor.setLfo (parameterIndex (processor, variant == 0 ? "rvSize" : "tone"), 3.0f, 0.9f, 4, 0.0f);
    processor.midiCcMap[(size_t) (10 + variant)].store (parameterIndex (processor, "mix"));
    processor.midiCcMap[(size_t) (74 - variant)].store (parameterIndex (processor, "decay"));
    processor.midiLearnTarget.store (5 + variant);
    processor.setUserPresetName (variant == 0 ? "First" : "Second");
}

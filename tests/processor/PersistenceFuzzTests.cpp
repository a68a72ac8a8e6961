#include "PersistenceTestSupport.h"

#include <random>
#include <string>

// Mutated and random state blocks and preset files, fed to two processors in different states.
// A rejected input leaves both exactly as they were; an accepted one resets the LFOs, the map
// and the preset name from the input alone, so both processors end with the same ones. Any
// other outcome is a half-applied input. Seeds are fixed, so a failure repeats.
namespace
{
const char* const tokens[] = {
    "<", ">", "/>", "</PELTO>", "\"", "'", "=", ";", ",", "&amp;", "&#0;", "&#x110000;", "&bogus;", "nan", "inf",
    "-1", "128", "99999999999", "1e-45", " ", "\t", "\xc3", "\xff", "\xe2\x82\xac", "<PARAM id=\"mix\" value=\"2\"/>",
    "id=\"time\"", "lfos=\"", "midiMap=\"", "userPreset=\"", "<LFO id=\"detune\"/>", "<P id=\"mix\"/>", "<![CDATA[",
    "<!--", "-->", "<?pi?>", "<!DOCTYPE PELTO [<!ENTITY a \"&a;\">]>", "&a;", "&#xD", "&#", "&#x1D11E;",
    "<a>", "</a>", " base64:lfos=\"", "1e4294967298", "\xc0\xaf", "\xed\xa0\x80",
};

class Mutator
{
public:
    explicit Mutator (std::uint32_t seed) : random (seed) {}

    size_t pick (size_t n) { return std::uniform_int_distribution<size_t> (0, n - 1) (random); }

    std::string mutate (std::string text)
    {
        const auto steps = 1 + pick (4);
        for (size_t step = 0; step < steps && ! text.empty(); ++step)
        {
            const auto position = pick (text.size());
            switch (pick (6))
            {
                case 0: text[position] = (char) pick (256); break;
                case 1: text[position] = "<>/=\"';,&.-0123456789 \n"[pick (23)]; break;
                case 2: text.erase (position, 1 + pick (40)); break;
                case 3:
                {
                    const auto length = 1 + pick (60);
                    text.insert (pick (text.size()), text.substr (position, length));
                    break;
                }
                case 4: text.resize (position); break;
                default: text.insert (position, tokens[pick (std::size (tokens))]); break;
            }
        }
        return text;
    }

    std::string randomBytes (size_t maxLength)
    {
        std::string bytes (pick (maxLength + 1), '\0');
        for (auto& byte : bytes)
            byte = (char) pick (256);
        return bytes;
    }

private:
    std::mt19937 random;
};

juce::MemoryBlock containerFor (const std::string& text, juce::uint32 lengthField)
{
    juce::MemoryBlock block;
    {
        juce::MemoryOutputStream out (block, false);
        out.writeInt (0x21324356);
        out.writeInt ((int) lengthField);
        out.write (text.data(), text.size());
        out.writeByte (0);
    }
    return block;
}

std::string textOf (const juce::MemoryBlock& block)
{
    return std::string (static_cast<const char*> (block.getData()) + 8, block.getSize() - 9);
}

// What an accepted state block always replaces.
struct Carried
{
    juce::String name;
    std::array<int, PeltoAudioProcessor::numMidiControllers> map;
    std::vector<std::tuple<int, float, float, int>> lfos;

    explicit Carried (const ProcessorSnapshot& s) : name (s.userPresetName), map (s.midiMap), lfos (s.activeLfos()) {}

    bool operator== (const Carried& other) const
    {
        return name == other.name && map == other.map && lfos == other.lfos;
    }
};

class TwoProcessors
{
public:
    TwoProcessors()
    {
        putInUnusualState (a, 0);
        putInUnusualState (b, 1);

        // A restored value passes once more through its range's skew; settle every value where
        // that pass changes nothing, so a reset always lands on the same state.
        for (auto* processor : { &a, &b })
            for (auto* parameter : processor->getParameters())
                for (int pass = 0; pass < 8; ++pass)
                {
                    const auto value = parameter->getValue();
                    parameter->setValueNotifyingHost (value);
                    if (parameter->getValue() == value)
                        break;
                }

        blockA = stateBlockOf (a);
        blockB = stateBlockOf (b);
        reset();
        beforeA = std::make_unique<ProcessorSnapshot> (a);
        beforeB = std::make_unique<ProcessorSnapshot> (b);
    }

    // Inactive slots keep their settings, which no block or preset restores; set them back too.
    void reset()
    {
        for (auto* processor : { &a, &b })
        {
            for (int i = 0; i < processor->numLfoSlots; ++i)
                processor->setLfo (i, 0.1f, 0.3f, 0, 0.0f);
            processor->clearAllLfos();
        }

        restoreState (a, blockA);
        restoreState (b, blockB);
    }

    bool unchanged() { return ProcessorSnapshot (a) == *beforeA && ProcessorSnapshot (b) == *beforeB; }

    PeltoAudioProcessor a, b;
    juce::MemoryBlock blockA, blockB;
    std::unique_ptr<ProcessorSnapshot> beforeA, beforeB;
};

// Returns true when the block was accepted.
bool checkStateBlock (TwoProcessors& processors, const juce::MemoryBlock& block, int caseNumber)
{
    processors.reset();
    restoreState (processors.a, block);
    restoreState (processors.b, block);

    if (processors.unchanged())
        return false;

    const ProcessorSnapshot afterA (processors.a), afterB (processors.b);
    EXPECT_TRUE (Carried (afterA) == Carried (afterB)) << "case " << caseNumber;
    EXPECT_EQ (afterA.learnTarget, processors.beforeA->learnTarget) << "case " << caseNumber;
    EXPECT_EQ (afterB.currentProgram, processors.beforeB->currentProgram) << "case " << caseNumber;
    for (const auto& value : afterA.parameterValues)
        EXPECT_TRUE (value >= 0.0f && value <= 1.0f) << "case " << caseNumber;
    for (const auto& [index, rate, depth, shape] : afterA.activeLfos())
        EXPECT_TRUE (rate >= 0.005f && rate <= 20.0f && depth >= 0.0f && depth <= 1.0f) << "case " << caseNumber;
    return true;
}
} // namespace

using PersistenceFuzz = PersistenceTest;

TEST_F (PersistenceFuzz, MutatedStateBlocksAreAppliedWholeOrNotAtAll)
{
    TwoProcessors processors;
    PeltoAudioProcessor source;
    putInUnusualState (source, 0);
    source.setLfo (parameterIndex (source, "tone"), 0.013f, 0.77f, 3, 0.0f);
    source.midiCcMap[100].store (parameterIndex (source, "sweep"));
    const auto text = textOf (stateBlockOf (source));

    Mutator mutator (20240601);
    int accepted = 0, rejected = 0;

    for (int i = 0; i < 1200; ++i)
    {
        const auto mutated = mutator.mutate (text);
        auto length = (juce::uint32) mutated.size();
        if (mutator.pick (5) == 0)
        {
            const juce::uint32 lengths[] = { 0, 1, 0x80000000u, 0xffffffffu, length / 2, length + 1, length + 1000 };
            length = lengths[mutator.pick (std::size (lengths))];
        }

        auto block = containerFor (mutated, length);
        if (mutator.pick (10) == 0)
            static_cast<char*> (block.getData())[mutator.pick (4)] ^= (char) (1 + mutator.pick (255));
        if (mutator.pick (10) == 0)
            block.setSize (mutator.pick (block.getSize() + 1));

        (checkStateBlock (processors, block, i) ? accepted : rejected)++;
    }

    // Both roads were taken, so the property was tested on each.
    EXPECT_GT (accepted, 50);
    EXPECT_GT (rejected, 50);
}

TEST_F (PersistenceFuzz, CutAndRandomStateBlocksNeverHalfApply)
{
    TwoProcessors processors;
    const auto& full = processors.blockB;
    Mutator mutator (77);
    int caseNumber = 0;

    // Cut at every length, the length field still claiming the whole text.
    for (size_t size = 0; size <= full.getSize(); size += 3)
        checkStateBlock (processors, juce::MemoryBlock (full.getData(), size), caseNumber++);

    for (int i = 0; i < 300; ++i)
    {
        auto bytes = mutator.randomBytes (200);
        juce::MemoryBlock block (bytes.data(), bytes.size());
        if (i % 2 == 0)
            block = containerFor (bytes, (juce::uint32) (mutator.pick (2) == 0 ? bytes.size() : mutator.pick (400)));
        EXPECT_FALSE (checkStateBlock (processors, block, caseNumber++));
    }
}

TEST_F (PersistenceFuzz, MutatedPresetFilesAreAppliedWholeOrNotAtAll)
{
    PeltoAudioProcessor source;
    putInUnusualState (source, 0);
    source.setLfo (parameterIndex (source, "tone"), 0.013f, 0.77f, 3, 0.0f);
    ASSERT_TRUE (source.saveUserPreset ("Source"));
    const auto text = temporaryHome.presetFolder().getChildFile ("Source.peltopreset").loadFileAsString().toStdString();

    TwoProcessors processors;
    const auto file = temporaryHome.presetFolder().getChildFile ("Fuzz.peltopreset");
    Mutator mutator (31337);
    int accepted = 0, rejected = 0;

    for (int i = 0; i < 800; ++i)
    {
        const auto document = i % 8 == 7 ? mutator.randomBytes (300) : mutator.mutate (text);
        ASSERT_TRUE (file.replaceWithData (document.data(), document.size()) || document.empty());
        if (document.empty())
            file.deleteFile();

        processors.reset();
        const auto loadedA = processors.a.loadUserPreset ("Fuzz");
        const auto loadedB = processors.b.loadUserPreset ("Fuzz");
        ASSERT_EQ (loadedA, loadedB) << "case " << i;

        if (! loadedA)
        {
            EXPECT_TRUE (processors.unchanged()) << "case " << i;
            ++rejected;
            continue;
        }

        // A load resets every parameter and LFO from the file and leaves the map alone.
        ++accepted;
        const ProcessorSnapshot afterA (processors.a), afterB (processors.b);
        EXPECT_EQ (afterA.parameterValues, afterB.parameterValues) << "case " << i;
        EXPECT_EQ (afterA.activeLfos(), afterB.activeLfos()) << "case " << i;
        EXPECT_EQ (afterA.userPresetName, "Fuzz");
        EXPECT_EQ (afterA.midiMap, processors.beforeA->midiMap) << "case " << i;
        EXPECT_EQ (afterB.midiMap, processors.beforeB->midiMap) << "case " << i;
        for (const auto& value : afterA.parameterValues)
            EXPECT_TRUE (value >= 0.0f && value <= 1.0f) << "case " << i;
    }

    EXPECT_GT (accepted, 50);
    EXPECT_GT (rejected, 50);
}

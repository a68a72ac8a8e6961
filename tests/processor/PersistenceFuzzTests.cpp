#include "PersistenceTestSupport.h"

#include <string>

// State blocks and preset files fed to two processors in different states. A rejected input
// leaves both exactly as they were; an accepted one resets the LFOs, the map and the preset name
// from the input alone, so both processors end with the same ones. Any other outcome is a
// half-applied input. A fixed corpus, whose outcome the design decides, takes both roads; the
// mutated and random inputs come from the engine's own random source, so they are the same on
// every platform and a failure repeats.
namespace
{
const char* const tokens[] = {
    "<",
    ">",
    "/>",
    "</PELTO>",
    "\"",
    "'",
    "=",
    ";",
    ",",
    "&amp;",
    "&#0;",
    "&#x110000;",
    "&bogus;",
    "nan",
    "inf",
    "-1",
    "128",
    "99999999999",
    "1e-45",
    " ",
    "\t",
    "\xc3",
    "\xff",
    "\xe2\x82\xac",
    "<PARAM id=\"mix\" value=\"2\"/>",
    "id=\"time\"",
    "lfos=\"",
    "midiMap=\"",
    "userPreset=\"",
    "<LFO id=\"detune\"/>",
    "<P id=\"mix\"/>",
    "<![CDATA[",
    "<!--",
    "-->",
    "<?pi?>",
    "<!DOCTYPE PELTO [<!ENTITY a \"&a;\">]>",
    "&a;",
    "&#xD",
    "&#",
    "&#x1D11E;",
    "<a>",
    "</a>",
    " base64:lfos=\"",
    " base64:x=\"-1.\"",
    "&apos;",
    "1e4294967298",
    "\xc0\xaf",
    "\xed\xa0\x80",
};

class Mutator
{
public:
    explicit Mutator (std::uint32_t seed) : random (seed) {}

    size_t pick (size_t n) { return std::min (n - 1, (size_t) (random.nextUnit() * (float) n)); }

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
    XorShift32 random;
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

std::string replaced (std::string text, const std::string& from, const std::string& to)
{
    for (auto at = text.find (from); at != std::string::npos; at = text.find (from, at + to.size()))
        text.replace (at, from.size(), to);
    return text;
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

        checkStateBlock (processors, block, i);
    }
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

// Blocks whose fate the design decides: a wrong container (too short, wrong magic, a length of
// 0), text that is not XML or a foreign root tag are refused; a "PELTO" root is taken, however
// little it carries.
TEST_F (PersistenceFuzz, StateBlockCorpusTakesBothRoads)
{
    TwoProcessors processors;
    const auto text = textOf (processors.blockB);
    const auto container = [] (const std::string& t) { return containerFor (t, (juce::uint32) t.size()); };
    auto wrongMagic = processors.blockB;
    static_cast<char*> (wrongMagic.getData())[0] ^= 1;

    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
        bool accepted;
    };
    const Case cases[] = {
        { "a saved state", processors.blockB, true },
        { "the root alone", container ("<PELTO/>"), true },
        { "a map and nothing else", container ("<PELTO midiMap=\"1=mix;\"/>"), true },
        { "a foreign root", container (replaced (text, "PELTO", "OTHER")), false },
        { "plain text", container ("plain text"), false },
        { "a length of 0", containerFor (text, 0), false },
        { "a wrong magic number", wrongMagic, false },
        { "shorter than its header", juce::MemoryBlock (processors.blockB.getData(), 7), false },
        { "nothing", juce::MemoryBlock(), false },
    };

    int caseNumber = 0;
    for (const auto& c : cases)
        EXPECT_EQ (checkStateBlock (processors, c.block, caseNumber++), c.accepted) << c.name;
}

namespace
{
// Writes the document as the preset "Fuzz" (no file at all for an empty one), loads it into both
// processors and checks the load took all or nothing. Returns whether it loaded.
bool checkPresetDocument (TwoProcessors& processors, const juce::File& file, const std::string& document,
                          const std::string& caseName)
{
    if (document.empty())
        file.deleteFile();
    else
        EXPECT_TRUE (file.replaceWithData (document.data(), document.size())) << caseName;

    processors.reset();
    const auto loadedA = processors.a.loadUserPreset ("Fuzz");
    const auto loadedB = processors.b.loadUserPreset ("Fuzz");
    EXPECT_EQ (loadedA, loadedB) << caseName;

    if (! loadedA)
    {
        EXPECT_TRUE (processors.unchanged()) << caseName;
        return false;
    }

    // A load resets every parameter and LFO from the file and leaves the map alone.
    const ProcessorSnapshot afterA (processors.a), afterB (processors.b);
    EXPECT_EQ (afterA.parameterValues, afterB.parameterValues) << caseName;
    EXPECT_EQ (afterA.activeLfos(), afterB.activeLfos()) << caseName;
    EXPECT_EQ (afterA.userPresetName, "Fuzz") << caseName;
    EXPECT_EQ (afterA.midiMap, processors.beforeA->midiMap) << caseName;
    EXPECT_EQ (afterB.midiMap, processors.beforeB->midiMap) << caseName;
    for (const auto& value : afterA.parameterValues)
        EXPECT_TRUE (value >= 0.0f && value <= 1.0f) << caseName;
    return true;
}
} // namespace

// Documents whose fate the design decides: a missing or malformed file or a foreign root is
// refused; any document under a "PeltoPreset" root (in any letter case) loads, whatever its
// children hold.
TEST_F (PersistenceFuzz, PresetCorpusTakesBothRoads)
{
    PeltoAudioProcessor source;
    putInUnusualState (source, 0);
    source.setLfo (parameterIndex (source, "tone"), 0.013f, 0.77f, 3, 0.0f);
    ASSERT_TRUE (source.saveUserPreset ("Source"));
    const auto saved =
        temporaryHome.presetFolder().getChildFile ("Source.peltopreset").loadFileAsString().toStdString();

    struct Case
    {
        const char* name;
        std::string document;
        bool loads;
    };
    const Case cases[] = {
        { "a saved preset", saved, true },
        { "root in lower case", replaced (saved, "PeltoPreset", "peltopreset"), true },
        { "no children", "<PeltoPreset/>", true },
        { "unknown ids, missing values, foreign elements",
          "<PeltoPreset><P id=\"nothing\" value=\"3\"/><P id=\"time\"/><LFO id=\"mix\"/><Other/></PeltoPreset>", true },
        { "comments and character data",
          "<!-- c --><PeltoPreset><![CDATA[x]]><P id=\"mix\" value=\"0.2\"/></PeltoPreset>", true },
        { "no file", "", false },
        { "plain text", "not a preset", false },
        { "foreign root", replaced (saved, "PeltoPreset", "PeltoState"), false },
        { "cut inside the first element", saved.substr (0, saved.find ("<P ") + 8), false },
        { "root never closed", "<PeltoPreset><P id=\"mix\" value=\"0.2\"/>", false },
    };

    TwoProcessors processors;
    const auto file = temporaryHome.presetFolder().getChildFile ("Fuzz.peltopreset");
    for (const auto& c : cases)
        EXPECT_EQ (checkPresetDocument (processors, file, c.document, c.name), c.loads) << c.name;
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

    for (int i = 0; i < 800; ++i)
    {
        const auto document = i % 8 == 7 ? mutator.randomBytes (300) : mutator.mutate (text);
        checkPresetDocument (processors, file, document, "case " + std::to_string (i));
    }
}

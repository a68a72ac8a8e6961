#include "PersistenceTestSupport.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <thread>

namespace
{
const juce::String declaration ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> ");

// The framework's container around any bytes: magic, length, the bytes, a zero.
juce::MemoryBlock containerForBytes (const std::string& bytes)
{
    juce::MemoryBlock block;
    {
        juce::MemoryOutputStream out (block, false);
        out.writeInt (0x21324356);
        out.writeInt ((int) bytes.size());
        out.write (bytes.data(), bytes.size());
        out.writeByte (0);
    }
    return block;
}

juce::MemoryBlock containerFor (const juce::String& xmlText) { return containerForBytes (xmlText.toStdString()); }

juce::String xmlTextOf (const juce::MemoryBlock& block)
{
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
}

std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block) { return juce::parseXML (xmlTextOf (block)); }

void setLengthField (juce::MemoryBlock& block, juce::uint32 length)
{
    auto* bytes = static_cast<juce::uint8*> (block.getData());
    for (int i = 0; i < 4; ++i)
        bytes[4 + i] = (juce::uint8) (length >> (8 * i));
}

void restoreText (PeltoAudioProcessor& processor, const juce::String& xmlText)
{
    restoreState (processor, containerFor (xmlText));
}

bool sameToSixDigits (float a, float b) { return std::abs (a - b) <= 5.0e-6f * std::abs (b); }

// What a host hears of the parameters: the last value announced for each index.
struct ParameterReports : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        values[index] = value;
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    std::map<int, float> values;
};
} // namespace

using StateBlock = PersistenceTest;

TEST_F (StateBlock, WritesTheContainerAroundOneLineOfXml)
{
    PeltoAudioProcessor processor;
    processor.setCurrentProgram (2);
    processor.midiCcMap[74].store (parameterIndex (processor, "mix"));
    processor.midiCcMap[1].store (parameterIndex (processor, "time"));
    processor.setLfo (parameterIndex (processor, "detune"), 0.1f, 0.6f, 0, -1.0f);
    processor.setUserPresetName ("Mine");

    // The writer replaces whatever the host's block held, and leaves it exactly as long.
    juce::MemoryBlock block (5000);
    block.fillWith (0xab);
    processor.getStateInformation (block);

    const auto* bytes = static_cast<const juce::uint8*> (block.getData());
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (std::string (reinterpret_cast<const char*> (bytes), 4), "VC2!");
    EXPECT_EQ ((size_t) juce::ByteOrder::littleEndianInt (bytes + 4), block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto text = xmlTextOf (block);
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    const juce::String root (
        "<PELTO midiMap=\"1=time;74=mix;\" userPreset=\"Mine\" lfos=\"detune,0.1,0.6,0;\" program=\"2\">");
    EXPECT_TRUE (text.startsWith (declaration + root)) << text;
    EXPECT_TRUE (text.endsWith ("</PELTO>"));

    const auto xml = xmlOf (block);
    ASSERT_NE (xml, nullptr);
    juce::StringArray ids;
    for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
        ids.add (child->getStringAttribute ("id"));
    EXPECT_EQ (ids.size(), 42);
    EXPECT_TRUE (ids.contains ("freeze"));
}

TEST_F (StateBlock, NothingSetGivesEmptyProperties)
{
    PeltoAudioProcessor processor;
    const auto text = xmlTextOf (stateBlockOf (processor));
    EXPECT_TRUE (text.startsWith (declaration + "<PELTO midiMap=\"\" userPreset=\"\" lfos=\"\" program=\"0\">"))
        << text;
}

struct LfoTextCase
{
    float rate;
    float depth;
    int shape;
    const char* record;
};

TEST_F (StateBlock, LfoNumbersKeepSixSignificantDigits)
{
    const LfoTextCase cases[] = {
        { 1.0f / 60.0f, 0.5f, 0, "time,0.0166667,0.5,0;" },
        { 20.0f, 0.00001f, 4, "time,20,1e-05,4;" },
        { 0.1f, 1.0f, 3, "time,0.1,1,3;" },
        { 0.005f, 1.0f / 3.0f, 1, "time,0.005,0.333333,1;" },
        { 12.345678f, 0.0f, 2, "time,12.3457,0,2;" },
    };

    for (const auto& c : cases)
    {
        PeltoAudioProcessor processor;
        processor.setLfo (0, c.rate, c.depth, c.shape, -1.0f);
        const auto xml = xmlOf (stateBlockOf (processor));
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getStringAttribute ("lfos"), c.record);
    }
}

TEST_F (StateBlock, ReadsBackWhatItWrote)
{
    PeltoAudioProcessor source;
    source.setCurrentProgram (5);
    setParameter (source, "time", 2500.0f);
    setParameter (source, "sync", 1.0f);
    setParameter (source, "timeDiv", 11.0f);
    setParameter (source, "pitch", 7.0f);
    setParameter (source, "tone", 1234.5f);
    setParameter (source, "freeze", 1.0f);
    setParameter (source, "mix", 0.3f);
    setParameter (source, "output", -3.5f);
    source.setLfo (parameterIndex (source, "detune"), 1.0f / 60.0f, 0.123456789f, 4, 0.0f);
    source.setLfo (parameterIndex (source, "rvSize"), 19.87654f, 0.00001f, 1, 0.0f);
    source.setLfo (parameterIndex (source, "smoothVerb"), 3.0f, 0.5f, 2, 0.0f);
    source.clearLfo (parameterIndex (source, "smoothVerb"));
    source.midiCcMap[0].store (parameterIndex (source, "output"));
    source.midiCcMap[127].store (parameterIndex (source, "timeDiv"));
    source.midiCcMap[64].store (parameterIndex (source, "timeDiv"));
    source.setUserPresetName ("Slow & \"quoted\" <pad>");
    const auto block = stateBlockOf (source);

    PeltoAudioProcessor target;
    putInUnusualState (target, 1);
    target.setCurrentProgram (3);
    target.midiLearnTarget.store (9);
    // The audio thread has taken the restart request of the running LFO.
    target.lfoSlots[(size_t) parameterIndex (target, "detune")].pendingPhase.store (-1.0f);

    restoreState (target, block);

    for (auto* parameter : source.getParameters())
    {
        const auto& id = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter)->paramID;
        EXPECT_EQ (parameterValue (target, id), parameterValue (source, id)) << id;
    }

    for (int i = 0; i < source.numLfoSlots; ++i)
    {
        const auto expected = source.getLfo (i);
        const auto actual = target.getLfo (i);
        ASSERT_EQ (actual.active, expected.active) << i;
        if (! expected.active)
            continue;

        EXPECT_EQ (actual.shape, expected.shape) << i;
        EXPECT_TRUE (sameToSixDigits (actual.rate, expected.rate)) << i << " " << actual.rate;
        EXPECT_TRUE (sameToSixDigits (actual.depth, expected.depth)) << i << " " << actual.depth;
        EXPECT_EQ (target.lfoSlots[(size_t) i].pendingPhase.load(), 0.0f) << i;
    }

    for (size_t cc = 0; cc < 128; ++cc)
        EXPECT_EQ (target.midiCcMap[cc].load(), source.midiCcMap[cc].load()) << cc;

    EXPECT_EQ (target.getUserPresetName(), "Slow & \"quoted\" <pad>");
    EXPECT_EQ (target.midiLearnTarget.load(), 9);
    EXPECT_EQ (target.getCurrentProgram(), 5);

    EXPECT_EQ (stateBlockOf (target), block);
}

// A host may leave a switch at any normalised value that reads the same (0.118 is off); after a
// restore every parameter reports exactly the value it had when the block was written.
TEST_F (StateBlock, EveryParameterReportsTheRestoredValue)
{
    for (int variant : { 0, 1 })
    {
        PeltoAudioProcessor processor;
        putInUnusualState (processor, variant);
        const auto block = stateBlockOf (processor);
        const ProcessorSnapshot written (processor);

        juce::Random random (7);
        for (auto* parameter : processor.getParameters())
        {
            const auto isOn = parameter->getValue() >= 0.5f;
            const auto sameMeaning = isOn ? 0.5f + 0.5f * random.nextFloat() : 0.5f * random.nextFloat();
            parameter->setValueNotifyingHost (parameter->isBoolean() ? sameMeaning : random.nextFloat());
        }

        restoreState (processor, block);

        // A continuous value passes once more through its range's skew, which can move it by
        // a rounding step; a stepped one lands exactly.
        const auto& parameters = processor.getParameters();
        for (int i = 0; i < parameters.size(); ++i)
        {
            const auto expected = written.parameterValues[(size_t) i];
            const auto tolerance = parameters[i]->isDiscrete() ? 0.0f : 1.0e-6f;
            EXPECT_NEAR (parameters[i]->getValue(), expected, tolerance)
                << parameters[i]->getName (100) << " (variant " << variant << ")";
        }
    }
}

TEST_F (StateBlock, RejectedBlocksChangeNothing)
{
    PeltoAudioProcessor other;
    putInUnusualState (other, 1);
    const auto valid = stateBlockOf (other);
    const auto validText = xmlTextOf (valid).toStdString();

    auto firstBytes = [&] (size_t n) { return juce::MemoryBlock (valid.getData(), n); };
    auto withByte = [&] (size_t index, juce::uint8 value)
    {
        auto block = valid;
        static_cast<juce::uint8*> (block.getData())[index] = value;
        return block;
    };
    auto withLength = [&] (juce::uint32 length)
    {
        auto block = valid;
        setLengthField (block, length);
        return block;
    };

    auto notUtf8 = validText;
    notUtf8.insert (validText.find ("Second"), "\xff\xfe");

    auto foreignRoot = juce::String (validText)
                           .replaceFirstOccurrenceOf ("<PELTO ", "<PELTOS ")
                           .replaceFirstOccurrenceOf ("</PELTO>", "</PELTOS>");

    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "empty", juce::MemoryBlock() },
        { "only the header", firstBytes (8) },
        { "header and one byte", firstBytes (9) },
        { "another magic", withByte (0, 'W') },
        { "length zero", withLength (0) },
        { "negative length", withLength (0x80000000u) },
        { "length cutting the XML", withLength ((juce::uint32) validText.size() / 2) },
        { "not XML", containerFor ("Pelto state, honest") },
        { "foreign root", containerFor (foreignRoot) },
        { "not UTF-8", containerForBytes (notUtf8) },
        // The framework's parser would never return on this one.
        { "processing instruction in the body", containerFor (declaration + "<PELTO><?x?>y</PELTO>") },
    };

    PeltoAudioProcessor processor;
    putInUnusualState (processor, 0);
    const ProcessorSnapshot before (processor);

    for (const auto& [name, block] : cases)
    {
        restoreState (processor, block);
        EXPECT_TRUE (ProcessorSnapshot (processor) == before) << name;
    }

    processor.setStateInformation (nullptr, 100);
    EXPECT_TRUE (ProcessorSnapshot (processor) == before);

    // The same processor still takes a good block.
    restoreState (processor, valid);
    EXPECT_EQ (processor.getUserPresetName(), "Second");
}

TEST_F (StateBlock, LengthFieldIsLimitedToTheData)
{
    PeltoAudioProcessor other;
    putInUnusualState (other, 1);
    const auto valid = stateBlockOf (other);

    auto longLength = valid;
    setLengthField (longLength, (juce::uint32) valid.getSize() + 1000);

    auto trailingBytes = valid;
    trailingBytes.append ("junk after the text", 19);

    for (const auto* block : { &longLength, &trailingBytes })
    {
        PeltoAudioProcessor processor;
        putInUnusualState (processor, 0);
        restoreState (processor, *block);
        EXPECT_EQ (ProcessorSnapshot (processor).activeLfos(), ProcessorSnapshot (other).activeLfos());
        EXPECT_EQ (processor.getUserPresetName(), "Second");
        EXPECT_EQ (parameterValue (processor, "time"), parameterValue (other, "time"));
    }
}

TEST_F (StateBlock, RootTagIgnoresLetterCase)
{
    PeltoAudioProcessor processor;
    restoreText (processor, declaration + "<pelto userPreset=\"Lower\"><PARAM id=\"mix\" value=\"0.125\"/></pelto>");

    EXPECT_EQ (processor.getUserPresetName(), "Lower");
    EXPECT_EQ (parameterValue (processor, "mix"), 0.125f);
    EXPECT_TRUE (xmlTextOf (stateBlockOf (processor)).startsWith (declaration + "<PELTO "));
}

TEST_F (StateBlock, BlockWithoutPropertiesClearsLfosMapAndName)
{
    PeltoAudioProcessor processor;
    putInUnusualState (processor, 0);
    processor.setCurrentProgram (4);
    processor.setUserPresetName ("Current");

    restoreText (processor, declaration + "<PELTO><PARAM id=\"mix\" value=\"0.125\"/></PELTO>");

    EXPECT_EQ (parameterValue (processor, "mix"), 0.125f);
    EXPECT_TRUE (ProcessorSnapshot (processor).activeLfos().empty());
    for (size_t cc = 0; cc < 128; ++cc)
        EXPECT_EQ (processor.midiCcMap[cc].load(), -1) << cc;
    EXPECT_TRUE (processor.getUserPresetName().isEmpty());
    EXPECT_EQ (processor.midiLearnTarget.load(), 5);
    EXPECT_EQ (processor.getCurrentProgram(), 4);
}

// A host that picked a program re-sends it when a session reopens, and the wrapper recalls it
// only when it differs from the one reported; the block's values must win over the program's.
TEST_F (StateBlock, ProgramIsReportedAgainButNotRecalled)
{
    struct Case
    {
        const char* text;
        int program;
    };
    const Case cases[] = {
        { "7", 7 },          { "0", 0 },
        { "11", 11 },        { "12", 11 },
        { "-1", 0 },         { " +3", 3 },
        { "4 and more", 4 }, { "x", 4 },
        { "", 4 },           { "99999999999999999999", 11 },
        { "1e3", 1 },        { "-99999999999999999999", 0 },
    };

    for (const auto& c : cases)
    {
        PeltoAudioProcessor processor;
        processor.setCurrentProgram (4);
        restoreText (processor,
                     declaration + "<PELTO program=\"" + c.text + "\"><PARAM id=\"mix\" value=\"0.46\"/></PELTO>");

        // No factory program has this mix, and program 7 would start two LFOs.
        EXPECT_EQ (processor.getCurrentProgram(), c.program) << c.text;
        EXPECT_EQ (parameterValue (processor, "mix"), 0.46f) << c.text;
        EXPECT_TRUE (ProcessorSnapshot (processor).activeLfos().empty()) << c.text;
    }
}

// A restore reaches no host through the VST3 wrapper, while what a program the host picked just
// before it reported still waits there to go out, and the host would set those values back. The
// first block after a restore reports every restored value, once, without moving any.
TEST_F (StateBlock, TheBlockAfterARestoreReportsTheRestoredValues)
{
    PeltoAudioProcessor source;
    source.setCurrentProgram (2);
    setParameter (source, "mix", 0.46f);
    juce::MemoryBlock block;
    source.getStateInformation (block);

    PeltoAudioProcessor reopened;
    reopened.setRateAndBufferSizeDetails (48000.0, 64);
    reopened.prepareToPlay (48000.0, 64);
    reopened.setCurrentProgram (2);
    reopened.setStateInformation (block.getData(), (int) block.getSize());

    ParameterReports reports;
    reopened.addListener (&reports);
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    for (int round = 0; round < 2; ++round)
    {
        buffer.clear();
        reopened.processBlock (buffer, midi);
        if (round == 0)
        {
            const auto& parameters = reopened.getParameters();
            ASSERT_EQ (reports.values.size(), (size_t) parameters.size());
            for (auto* parameter : parameters)
                EXPECT_EQ (reports.values[parameter->getParameterIndex()], parameter->getValue())
                    << parameter->getName (64);
            EXPECT_EQ (parameterValue (reopened, "mix"), 0.46f);
        }
        else
        {
            EXPECT_TRUE (reports.values.empty()) << "reported again";
        }
        reports.values.clear();
    }
    reopened.removeListener (&reports);
}

// Ardour pastes a copy of an insert by giving a new instance its last program, then the state,
// and queues what the program's recall announced (while the window was ever open, the recall runs
// on the message thread and the host hears it at once) for the copy's first block. Those values
// come back over the restored ones; a value the host sets of its own stays.
TEST_F (StateBlock, TheBlockAfterARestorePutsBackWhatTheHostReplaysFromBeforeIt)
{
    PeltoAudioProcessor source;
    source.setCurrentProgram (3);
    source.setCurrentProgram (2);
    setParameter (source, "mix", 0.35f);
    source.setUserPresetName ("Closed Window");
    source.setLfo (parameterIndex (source, "rvSize"), 0.1f, 0.4f, 0, -1.0f);
    juce::MemoryBlock block;
    source.getStateInformation (block);
    // What the block gives without a host in between.
    PeltoAudioProcessor restored;
    restored.setStateInformation (block.getData(), (int) block.getSize());

    const struct
    {
        const char* text;
        float hostMix; // a value of the host's own after the replay, or -1 for none
        float expectedMix;
    } cases[] = {
        { "the host replays the recall", -1.0f, 0.35f },
        { "the host sets Mix after the replay", 0.9f, 0.9f },
    };

    for (const auto& c : cases)
    {
        PeltoAudioProcessor copy;
        copy.setRateAndBufferSizeDetails (48000.0, 64);
        copy.prepareToPlay (48000.0, 64);

        ParameterReports queued;
        copy.addListener (&queued);
        copy.setCurrentProgram (3);
        copy.removeListener (&queued);
        ASSERT_FALSE (queued.values.empty()) << c.text;
        copy.setStateInformation (block.getData(), (int) block.getSize());

        // As the VST3 wrapper applies a host's parameter changes before the block.
        auto& parameters = copy.getParameters();
        for (const auto& [index, value] : queued.values)
            if (parameters[index]->getValue() != value)
                parameters[index]->setValueNotifyingHost (value);
        auto* mix = copy.parameters.getParameter ("mix");
        if (c.hostMix >= 0.0f)
            mix->setValueNotifyingHost (c.hostMix);

        ParameterReports heard;
        copy.addListener (&heard);
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        buffer.clear();
        copy.processBlock (buffer, midi);
        copy.removeListener (&heard);

        EXPECT_EQ (mix->getValue(), c.expectedMix) << c.text;
        EXPECT_EQ (heard.values[mix->getParameterIndex()], c.expectedMix) << c.text;
        EXPECT_EQ (copy.getUserPresetName(), "Closed Window") << c.text;
        EXPECT_TRUE (copy.getLfo (parameterIndex (copy, "rvSize")).active) << c.text;

        for (auto* parameter : parameters)
        {
            if (parameter == mix)
                continue;
            const auto index = parameter->getParameterIndex();
            EXPECT_EQ (parameter->getValue(), restored.getParameters()[index]->getValue())
                << c.text << ": " << parameter->getName (64);
            EXPECT_EQ (heard.values[index], parameter->getValue()) << c.text << ": " << parameter->getName (64);
        }

        if (c.hostMix < 0.0f)
        {
            juce::MemoryBlock copied;
            copy.getStateInformation (copied);
            EXPECT_EQ (xmlTextOf (copied), xmlTextOf (block)) << c.text;
        }
    }
}

// A host that runs no blocks for a while (an insert switched off, an engine stopped) may restore a
// state and then see the user pick a program or load a preset in the window before the next
// block. The pick replaced the restore: its values are what the next block plays, also where they
// equal the values from before the restore.
TEST_F (StateBlock, APickBeforeTheBlockAfterARestoreKeepsItsValues)
{
    PeltoAudioProcessor source;
    source.setCurrentProgram (5);
    setParameter (source, "mix", 0.8f);
    juce::MemoryBlock block;
    source.getStateInformation (block);

    const struct
    {
        const char* what;
        std::function<bool (PeltoAudioProcessor&)> pick;
    } cases[] = {
        { "a user preset", [] (PeltoAudioProcessor& p) { return p.loadUserPreset ("Thin"); } },
        { "a program", [] (PeltoAudioProcessor& p) { return p.setCurrentProgram (2), true; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PeltoAudioProcessor picked;
        picked.setCurrentProgram (2);
        setParameter (picked, "mix", 0.3f);
        ASSERT_TRUE (picked.saveUserPreset ("Thin"));
        ASSERT_TRUE (c.pick (picked));

        // Before the restore, the processor holds what the pick then gives again.
        PeltoAudioProcessor processor;
        processor.setRateAndBufferSizeDetails (48000.0, 64);
        processor.prepareToPlay (48000.0, 64);
        ASSERT_TRUE (c.pick (processor));
        processor.setStateInformation (block.getData(), (int) block.getSize());
        ASSERT_EQ (parameterValue (processor, "mix"), 0.8f);
        ASSERT_TRUE (c.pick (processor));

        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        buffer.clear();
        processor.processBlock (buffer, midi);

        for (auto* parameter : processor.getParameters())
            EXPECT_EQ (parameter->getValue(), picked.getParameters()[parameter->getParameterIndex()]->getValue())
                << parameter->getName (64);
    }
}

// Older blocks carry no program: they restore as before, and the next block is theirs with the
// program added at the end of the root's properties.
TEST_F (StateBlock, BlockWithoutProgramKeepsItsBytes)
{
    PeltoAudioProcessor source;
    putInUnusualState (source, 1);
    const auto written = xmlTextOf (stateBlockOf (source));
    const juce::String programText (" program=\"0\"");
    ASSERT_TRUE (written.contains (programText + ">"));
    const auto older = written.replaceFirstOccurrenceOf (programText, "");

    PeltoAudioProcessor processor;
    processor.setCurrentProgram (9);
    restoreText (processor, older);

    EXPECT_EQ (processor.getCurrentProgram(), 9);
    EXPECT_EQ (xmlTextOf (stateBlockOf (processor)), older.replaceFirstOccurrenceOf ("\">", "\" program=\"9\">"));
}

struct LfoRecordCase
{
    const char* record;
    bool active;
    float rate;
    float depth;
    int shape;
};

TEST_F (StateBlock, LfoRecordsAreReadOneByOne)
{
    const LfoRecordCase cases[] = {
        { "detune,0.1,0.6,0", true, 0.1f, 0.6f, 0 },
        { "detune,0.1,0.6", false, 0, 0, 0 },
        { "detune,0.1,0.6,0,1", false, 0, 0, 0 },
        { " detune,0.1,0.6,0", false, 0, 0, 0 },
        { "Detune,0.1,0.6,0", false, 0, 0, 0 },
        { "detune,abc,0.6,3x", true, 0.005f, 0.6f, 3 },
        { "detune,1e9,-1,  -2", true, 20.0f, 0.0f, 0 },
        { "detune,0.5,0.5,+4", true, 0.5f, 0.5f, 4 },
        { "detune,0.5,0.5,99999999999", true, 0.5f, 0.5f, 4 },
        { "detune,0.5,0.5,", true, 0.5f, 0.5f, 0 },
        { "detune,nan,nan,2", true, 0.005f, 0.0f, 2 },
    };

    for (const auto& c : cases)
    {
        PeltoAudioProcessor processor;
        const auto detune = parameterIndex (processor, "detune");
        const auto chance = parameterIndex (processor, "chance");

        restoreText (processor, declaration + "<PELTO lfos=\"" + c.record + ";chance,2,0.5,1;\"/>");

        const auto lfo = processor.getLfo (detune);
        EXPECT_EQ (lfo.active, c.active) << c.record;
        if (c.active)
        {
            EXPECT_EQ (lfo.rate, c.rate) << c.record;
            EXPECT_EQ (lfo.depth, c.depth) << c.record;
            EXPECT_EQ (lfo.shape, c.shape) << c.record;
        }

        const auto other = processor.getLfo (chance);
        EXPECT_TRUE (other.active && other.rate == 2.0f && other.depth == 0.5f && other.shape == 1) << c.record;
    }
}

TEST_F (StateBlock, MidiMapRecordsAreReadOneByOne)
{
    PeltoAudioProcessor processor;
    restoreText (processor, declaration
                                + "<PELTO midiMap=\"=time;128=mix;-1=mix;x=size;5=time;5=mix;6=time;7=decay ;  9=tone;"
                                  "4294967302=mix;12;13=nothing;\"/>");

    std::array<int, 128> expected;
    expected.fill (-1);
    expected[0] = parameterIndex (processor, "size");
    expected[5] = parameterIndex (processor, "mix");
    expected[6] = parameterIndex (processor, "time");
    expected[9] = parameterIndex (processor, "tone");

    for (size_t cc = 0; cc < 128; ++cc)
        EXPECT_EQ (processor.midiCcMap[cc].load(), expected[cc]) << cc;
}

TEST_F (StateBlock, ValueThatIsNotANumberReadsAsZero)
{
    PeltoAudioProcessor processor;
    setParameter (processor, "mix", 0.8f);
    setParameter (processor, "time", 3000.0f);

    restoreText (processor,
                 declaration + "<PELTO><PARAM id=\"mix\" value=\"nan\"/><PARAM id=\"time\" value=\"NaN\"/></PELTO>");

    EXPECT_EQ (parameterValue (processor, "mix"), 0.0f);
    EXPECT_EQ (parameterValue (processor, "time"), 20.0f);
}

TEST_F (StateBlock, TextBetweenElementsIsIgnored)
{
    PeltoAudioProcessor processor;
    restoreText (processor,
                 declaration
                     + "<PELTO userPreset=\"T\">stray<PARAM id=\"mix\" value=\"0.125\">inner</PARAM>more</PELTO>");

    EXPECT_EQ (processor.getUserPresetName(), "T");
    EXPECT_EQ (parameterValue (processor, "mix"), 0.125f);
}

// Each record alone, so no later record can hide what an earlier one did.
TEST_F (StateBlock, EachMidiMapRecordOnItsOwn)
{
    struct Case
    {
        const char* record;
        int controller;
        const char* id;
    };
    const Case cases[] = {
        { "=time;", -1, nullptr },
        { "x=size;", 0, "size" },
        { "128=mix;", -1, nullptr },
        { "-1=mix;", -1, nullptr },
        { "12;", -1, nullptr },
        { "13=nothing;", -1, nullptr },
        { "7=decay ;", -1, nullptr },
        { "  9=tone;", 9, "tone" },
        { "4294967302=mix;", -1, nullptr },
        { "127=output", 127, "output" },
        { "0=time;", 0, "time" },
        { "5=Mix;", -1, nullptr },
        // Decimal whatever the digits: no octal, no hexadecimal.
        { "010=time;", 10, "time" },
        { "0x10=time;", 0, "time" },
    };

    for (const auto& c : cases)
    {
        PeltoAudioProcessor processor;
        restoreText (processor, declaration + "<PELTO midiMap=\"" + c.record + "\"/>");

        for (size_t cc = 0; cc < 128; ++cc)
        {
            const auto expected = (int) cc == c.controller ? parameterIndex (processor, c.id) : -1;
            EXPECT_EQ (processor.midiCcMap[cc].load(), expected) << c.record << " controller " << cc;
        }
    }
}

// A saved block depends on the state alone. Restoring a value the parameter clamps or rounds (or
// no value at all) into instances with different pasts, one of which already held the clamped
// value, must give the same bytes in every save, and the same again once that save is restored.
TEST_F (StateBlock, SavedBytesDependOnTheStateAlone)
{
    struct Case
    {
        const char* what;
        const char* params;
    };
    const Case cases[] = {
        { "a value above the range", "<PARAM id=\"mix\" value=\"7.5\"/>" },
        { "a value below the range", "<PARAM id=\"decay\" value=\"-3\"/>" },
        { "a value between whole semitones", "<PARAM id=\"pitch\" value=\"3.4\"/>" },
        { "a switch between off and on", "<PARAM id=\"sync\" value=\"0.3\"/>" },
        { "a choice past the last", "<PARAM id=\"routing\" value=\"9\"/>" },
        { "a value with more digits than a float", "<PARAM id=\"time\" value=\"1234.56789012345\"/>" },
        { "no value", "<PARAM id=\"mix\"/>" },
        { "a value twice", "<PARAM id=\"mix\" value=\"0.2\"/><PARAM id=\"mix\" value=\"7.5\"/>" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto block = containerFor (declaration + "<PELTO program=\"0\">" + c.params + "</PELTO>");

        PeltoAudioProcessor fresh;
        restoreState (fresh, block);
        const auto saved = stateBlockOf (fresh);

        // Its parameters already hold what the block's values become.
        PeltoAudioProcessor restoredTwice;
        restoreState (restoredTwice, block);
        restoreState (restoredTwice, block);

        PeltoAudioProcessor moved;
        putInUnusualState (moved, 1);
        restoreState (moved, block);

        PeltoAudioProcessor fromTheSave;
        restoreState (fromTheSave, saved);

        for (auto* other : { &restoredTwice, &moved, &fromTheSave })
            EXPECT_EQ (xmlTextOf (stateBlockOf (*other)), xmlTextOf (saved));
    }
}

// Hosts call the state functions from more than one thread. Two threads restoring different
// blocks and a third saving leave the processor in one of the two states, never a mixture, and
// every save holds one whole state. The sanitizer build sees a restore that reads the tree
// another restore frees.
TEST_F (StateBlock, RestoresAndSavesOnSeveralThreadsEachRunWhole)
{
    juce::MemoryBlock blocks[2];
    for (int variant : { 0, 1 })
    {
        PeltoAudioProcessor source;
        putInUnusualState (source, variant);
        blocks[variant] = stateBlockOf (source);
    }

    // What each block saves as once restored alone.
    juce::MemoryBlock saves[2];
    for (int variant : { 0, 1 })
    {
        PeltoAudioProcessor alone;
        restoreState (alone, blocks[variant]);
        saves[variant] = stateBlockOf (alone);
    }
    ASSERT_FALSE (saves[0] == saves[1]);

    PeltoAudioProcessor processor;
    restoreState (processor, blocks[0]);

    constexpr int rounds = 300;
    std::atomic<int> mixedSaves { 0 };
    {
        std::thread first (
            [&]
            {
                for (int i = 0; i < rounds; ++i)
                    restoreState (processor, blocks[0]);
            });
        std::thread second (
            [&]
            {
                for (int i = 0; i < rounds; ++i)
                    restoreState (processor, blocks[1]);
            });
        std::thread saver (
            [&]
            {
                for (int i = 0; i < rounds; ++i)
                {
                    const auto saved = stateBlockOf (processor);
                    if (! (saved == saves[0] || saved == saves[1]))
                        ++mixedSaves;
                }
            });
        first.join();
        second.join();
        saver.join();
    }

    EXPECT_EQ (mixedSaves.load(), 0);
    const auto last = stateBlockOf (processor);
    EXPECT_TRUE (last == saves[0] || last == saves[1]) << xmlTextOf (last);
}

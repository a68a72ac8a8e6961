#include "PersistenceTestSupport.h"

#include <algorithm>
#include <functional>
#include <string>

// State blocks and preset files written to hurt: each is refused and changes nothing, or is
// read with exactly the meaning given. Every one is restored on a thread with the 512 KiB
// stack some hosts give their state threads.
namespace
{
enum class Kind
{
    stateBlock,
    presetFile
};

struct HostileDocument
{
    const char* what;
    Kind kind;
    std::string bytes;                                     // the XML text inside a state block, or a whole preset file
    std::function<void (PeltoAudioProcessor&)> check = {}; // none: refused, nothing changes
};

const std::string declaration ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> ");

std::string repeated (const std::string& text, int times)
{
    std::string result;
    for (int i = 0; i < times; ++i)
        result += text;
    return result;
}

std::string nested (const char* root, int levels)
{
    return std::string ("<") + root + " userPreset=\"Deep\" name=\"Deep\">" + repeated ("<a>", levels)
         + repeated ("</a>", levels) + "</" + root + ">";
}

// Attributes f<first> and on, each with its own name.
std::string manyAttributes (int count, int first = 0)
{
    std::string attributes;
    for (int i = first; i < first + count; ++i)
        attributes += " f" + std::to_string (i) + "=\"x\"";
    return attributes;
}

// Elements of that tag with 32 attributes each, no attribute name used twice in the document.
std::string elementsWithDistinctNames (const char* tag, int numNames)
{
    std::string elements;
    for (int first = 0; first < numNames; first += 32)
        elements += std::string ("<") + tag + manyAttributes (std::min (32, numNames - first), first) + "/>";
    return elements;
}

// Elements each with a tag of its own.
std::string elementsWithDistinctTags (int count)
{
    std::string elements;
    for (int i = 0; i < count; ++i)
        elements += "<t" + std::to_string (i) + "/>";
    return elements;
}

std::string utf16 (const juce::String& text, bool bigEndian)
{
    std::string bytes = bigEndian ? "\xfe\xff" : "\xff\xfe";
    for (auto p = text.toUTF16(); ! p.isEmpty();)
    {
        // Surrogate pairs come out as two units, each written in the chosen order.
        const auto* unit = p.getAddress();
        p.getAndAdvance();
        for (; unit != p.getAddress(); ++unit)
        {
            const auto high = (char) ((*unit >> 8) & 0xff), low = (char) (*unit & 0xff);
            bytes += bigEndian ? std::string { high, low } : std::string { low, high };
        }
    }
    return bytes;
}

// The container the framework writes; without its closing zero byte, the text ends where the
// block does, so that a read past the text is a read past the block.
juce::MemoryBlock containerFor (const std::string& text, bool closingZero = true)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    if (closingZero)
        out.writeByte (0);
    out.flush();
    return juce::MemoryBlock (block.getData(), block.getSize());
}

// Hosts call the state functions on threads of their own choosing.
class SmallStackThread : public juce::Thread
{
public:
    explicit SmallStackThread (std::function<void()> workToDo)
        : Thread ("restore", 512 * 1024),
          work (std::move (workToDo))
    {
    }

    void runToCompletion()
    {
        ASSERT_TRUE (startThread());
        ASSERT_TRUE (waitForThreadToExit (60000));
    }

private:
    // This thread would catch an exception and carry on; a host's thread would not.
    void run() override
    {
        try
        {
            work();
        }
        catch (...)
        {
            ADD_FAILURE() << "an exception left the call";
        }
    }

    std::function<void()> work;
};

// Restores the bytes as a state block, or writes them as the preset file "Hostile" and loads
// that, on a thread with the stack some hosts give their state threads. True when a preset loaded.
bool readDocument (PeltoAudioProcessor& processor, Kind kind, const std::string& bytes, bool closingZero = true)
{
    if (kind == Kind::stateBlock)
    {
        const auto block = containerFor (bytes, closingZero);
        SmallStackThread ([&] { restoreState (processor, block); }).runToCompletion();
        return false;
    }

    const auto presetFile = PeltoAudioProcessor::getUserPresetFolder().getChildFile ("Hostile.peltopreset");
    EXPECT_TRUE (presetFile.getParentDirectory().createDirectory().wasOk());
    if (bytes.empty())
        EXPECT_TRUE (presetFile.deleteFile() && presetFile.create().wasOk());
    else
        EXPECT_TRUE (presetFile.replaceWithData (bytes.data(), bytes.size()));

    bool loaded = false;
    SmallStackThread ([&] { loaded = processor.loadUserPreset ("Hostile"); }).runToCompletion();
    return loaded;
}

auto expectValue (const char* id, float value)
{
    return [=] (PeltoAudioProcessor& p) { EXPECT_EQ (parameterValue (p, id), value) << id; };
}

auto expectPresetName (const char* name)
{
    return [=] (PeltoAudioProcessor& p) { EXPECT_EQ (p.getUserPresetName(), juce::String::fromUTF8 (name)); };
}

// For names too long to print when they differ.
auto expectLongPresetName (const std::string& name)
{
    return [=] (PeltoAudioProcessor& p)
    {
        const auto expected = juce::String::fromUTF8 (name.data(), (int) name.size());
        EXPECT_TRUE (p.getUserPresetName() == expected) << p.getUserPresetName().length() << " characters";
    };
}

auto expectShape (const char* id, int shape)
{
    return [=] (PeltoAudioProcessor& p)
    {
        const auto lfo = p.getLfo (parameterIndex (p, id));
        EXPECT_TRUE (lfo.active) << id;
        EXPECT_EQ (lfo.shape, shape) << id;
    };
}

auto expectLfo (const char* id, float rate, float depth)
{
    return [=] (PeltoAudioProcessor& p)
    {
        const auto lfo = p.getLfo (parameterIndex (p, id));
        EXPECT_TRUE (lfo.active) << id;
        EXPECT_EQ (lfo.rate, rate) << id;
        EXPECT_EQ (lfo.depth, depth) << id;
    };
}

std::vector<HostileDocument> hostileDocuments()
{
    const auto block = Kind::stateBlock;
    const auto file = Kind::presetFile;
    const std::string presetDeclaration ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n");
    const auto preset = [&] (const std::string& body)
    { return presetDeclaration + "<PeltoPreset name=\"x\" version=\"1\">" + body + "</PeltoPreset>"; };

    return {
        // A DTD and its entities: the framework's expansion never ends on these.
        { "self-referencing entity", block, "<!DOCTYPE PELTO [<!ENTITY a \"&xa;\">]><PELTO userPreset=\"&a;\"/>" },
        { "self-referencing entity", file, "<!DOCTYPE PELTO [<!ENTITY a \"&xa;\">]><PeltoPreset name=\"&a;\"/>" },
        { "entity naming itself", block, "<!DOCTYPE PELTO [<!ENTITY a \"&a;\">]><PELTO userPreset=\"&a;\"/>" },
        { "entity holding markup", block,
          "<!DOCTYPE PELTO [<!ENTITY e \"<PARAM id='mix' value='1'/><x\">]><PELTO>&e;</PELTO>" },
        { "external DTD", file,
          "<!DOCTYPE PeltoPreset SYSTEM \"/dev/zero\"><PeltoPreset name=\"&x;\"><P id=\"mix\" value=\"0.25\"/>"
          "</PeltoPreset>" },
        { "undeclared entity", block, declaration + "<PELTO userPreset=\"&bogus;\"/>" },

        // Texts that end inside a reference: the framework reads past the end of its buffer.
        { "end inside a character reference", block, "<PELTO>&#xD" },
        { "end inside a character reference", file, "<PeltoPreset>&#xD" },
        { "end inside an attribute's reference", block, "<PELTO userPreset=\"&#xD" },
        { "end after an ampersand", block, "<PELTO>&" },
        { "end inside a named reference", file, "<PeltoPreset>&amp" },
        { "reference to no character", block, declaration + "<PELTO userPreset=\"a&#0;b\"/>" },
        { "reference to a surrogate", block, declaration + "<PELTO userPreset=\"&#xD800;\"/>" },
        { "reference beyond Unicode", block, declaration + "<PELTO userPreset=\"&#x110000;\"/>" },
        { "reference the framework would cut to 32 bits", block,
          declaration + "<PELTO userPreset=\"&#4294967361;\"/>" },
        // The framework writes control characters, U+FFFE and U+FFFF as references, though XML
        // allows none of them: each reads as U+FFFD.
        { "references to characters XML does not allow", block,
          declaration + "<PELTO userPreset=\"&#9;&#1;&#x1F;&#65534;&#xFFFF;&#13;\"/>",
          expectPresetName ("\t\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\r") },
        { "lower-case hexadecimal references", block, declaration + "<PELTO userPreset=\"&#xfffe;&#xd;&#x1f;&#xe9;\"/>",
          expectPresetName ("\xef\xbf\xbd\r\xef\xbf\xbd\xc3\xa9") },
        { "references to characters XML does not allow", file,
          "<PeltoPreset name=\"&#1;&#65535;\"><P id=\"mix\" value=\"0.25\"/></PeltoPreset>",
          expectValue ("mix", 0.25f) },
        { "white space before the declaration", file,
          "\r\n \t" + presetDeclaration + "<PeltoPreset><P id=\"mix\" value=\"0.25\"/></PeltoPreset>",
          expectValue ("mix", 0.25f) },
        { "the last character of Unicode as it stands", block, declaration + "<PELTO userPreset=\"\xf4\x8f\xbf\xbf\"/>",
          expectPresetName ("\xf4\x8f\xbf\xbf") },
        { "character references read as characters", block,
          declaration + "<PELTO userPreset=\"&#233;t&#xE9; &lt;&amp;&gt; &#x1D11E;\"/>",
          expectPresetName ("\xc3\xa9t\xc3\xa9 <&> \xf0\x9d\x84\x9e") },

        // Nesting: each level is a level of the framework's recursion.
        { "2,000 levels", block, nested ("PELTO", 2000) },
        { "2,000 levels", file, nested ("PeltoPreset", 2000) },
        { "30,000 levels", block, nested ("PELTO", 30000) },
        { "30,000 levels", file, nested ("PeltoPreset", 30000) },
        { "33 levels", block, nested ("PELTO", 32) },
        { "32 levels", block, nested ("PELTO", 31), expectPresetName ("Deep") },

        // Foreign properties by the thousand would make every later save take seconds.
        { "100,000 foreign attributes", block, "<PELTO userPreset=\"Many\"" + manyAttributes (100000) + "/>" },
        { "33 attributes on an element", file, "<PeltoPreset" + manyAttributes (33) + "/>" },
        { "32 attributes on an element", block, "<PELTO userPreset=\"Few\"" + manyAttributes (31) + "/>",
          expectPresetName ("Few") },
        // Pelto's own properties are not foreign: they never count against the bound.
        { "32 foreign attributes beside Pelto's own", block,
          "<PELTO midiMap=\"\" userPreset=\"Own\" lfos=\"\" program=\"0\"" + manyAttributes (32) + "/>",
          expectPresetName ("Own") },
        { "33 foreign attributes beside Pelto's own", block,
          "<PELTO midiMap=\"\" userPreset=\"Own\" lfos=\"\" program=\"0\"" + manyAttributes (33) + "/>" },

        // Every new name is kept once for the whole program, in a table that stays sorted on
        // each insertion: many names would take time that grows with the square of their number.
        { "1,025 foreign names", block, "<PELTO>" + elementsWithDistinctNames ("PARAM", 1025) + "</PELTO>" },
        { "400,000 different attribute names", block,
          "<PELTO>" + elementsWithDistinctNames ("a", 400000) + "</PELTO>" },
        { "300,000 different tags", file, "<PeltoPreset>" + elementsWithDistinctTags (300000) + "</PeltoPreset>" },

        // The framework's tree reads a "base64:" attribute as binary data of the length it declares.
        { "a binary attribute on the root", block, "<PELTO base64:x=\"-1.\"/>" },
        { "a binary attribute on a child", block, "<PELTO><PARAM id=\"mix\" value=\"0.5\" base64:x=\"-1.\"/></PELTO>" },
        { "a binary attribute declaring 400,000,000 bytes", block, "<PELTO base64:x=\"400000000.\"/>" },
        { "a binary attribute on a child declaring 400,000,000 bytes", block,
          "<PELTO><PARAM id=\"mix\" value=\"0.5\" base64:x=\"400000000.\"/></PELTO>" },

        // Sizes at which reading once took time that grows with the square of the size.
        { "100,000 text nodes between comments", block,
          "<PELTO userPreset=\"Text\">" + repeated ("text <!---->", 100000) + "</PELTO>", expectPresetName ("Text") },
        // Just below the largest preset file read.
        { "80,000 text nodes between comments", file,
          "<PeltoPreset>" + repeated ("text <!---->", 80000) + "<P id=\"mix\" value=\"0.25\"/></PeltoPreset>",
          expectValue ("mix", 0.25f) },
        { "4,000 text nodes between elements", block,
          "<PELTO userPreset=\"Text\">" + repeated ("<a/>text ", 4000) + "</PELTO>", expectPresetName ("Text") },

        // Every element costs a hundred bytes and more to hold, whatever its text.
        { "100,000 elements with text between them", block,
          "<PELTO userPreset=\"Text\">" + repeated ("<a/>text ", 100000) + "</PELTO>" },
        { "100,000 elements with text between them", file,
          "<PeltoPreset>" + repeated ("<a/>text ", 100000) + "<P id=\"mix\" value=\"0.25\"/></PeltoPreset>" },
        { "4,096 elements", file,
          "<PeltoPreset>" + repeated ("<a/>", 4094) + "<P id=\"mix\" value=\"0.25\"/></PeltoPreset>",
          expectValue ("mix", 0.25f) },
        { "4,097 elements", file,
          "<PeltoPreset>" + repeated ("<a/>", 4095) + "<P id=\"mix\" value=\"0.25\"/></PeltoPreset>" },
        // Saving adds an element for each of the 42 parameters a block leaves out.
        { "elements that saving would take past the bound", block,
          "<PELTO userPreset=\"Full\">" + repeated ("<a/>", 4096 - 42) + "</PELTO>" },
        { "1.6 million character references in one attribute", block,
          "<PELTO userPreset=\"" + repeated ("&#233;", 1600000) + "\"/>",
          expectLongPresetName (repeated ("\xc3\xa9", 1600000)) },
        { "2 million ampersands", block, "<PELTO userPreset=\"" + repeated ("&amp;", 2000000) + "\"/>",
          expectLongPresetName (std::string (2000000, '&')) },
        { "100,000 ampersands", file,
          "<PeltoPreset name=\"" + repeated ("&amp;", 100000) + "\"><P id=\"mix\" value=\"0.25\"/></PeltoPreset>",
          expectValue ("mix", 0.25f) },

        // A property given twice would be restored from one copy and saved from the other.
        { "preset name twice", block, declaration + "<PELTO userPreset=\"Mine\" userPreset=\"Stale\"/>" },
        { "lfos twice", block, declaration + "<PELTO lfos=\"detune,1,1,0;\" lfos=\"\"/>" },
        { "midiMap twice", block, declaration + "<PELTO midiMap=\"1=mix;\" midiMap=\"\"/>" },
        { "a value twice", block, declaration + "<PELTO><PARAM id=\"mix\" value=\"0.2\" value=\"0.7\"/></PELTO>" },
        { "a value once plainly and once in base64", block,
          declaration + "<PELTO userPreset=\"Mine\" base64:userPreset=\""
              + juce::MemoryBlock ("Stale", 5).toBase64Encoding().toStdString() + "\"/>" },
        { "a value twice", file, preset ("<P id=\"mix\" value=\"0.2\" value=\"0.7\"/>") },

        { "an empty file", file, "" },

        // Numbers with exponents past any int: the framework's reader overflows on them.
        { "huge exponents", block,
          declaration
              + "<PELTO lfos=\"detune,1e4294967298,1e-4294967298,0;\">"
                "<PARAM id=\"time\" value=\"1e4294967298\"/><PARAM id=\"size\" value=\"-1e4294967298\"/>"
                "<PARAM id=\"mix\" value=\"1e-4294967298\"/></PELTO>",
          [] (PeltoAudioProcessor& p)
          {
              expectValue ("time", 60000.0f) (p);
              expectValue ("size", 40.0f) (p);
              expectValue ("mix", 0.0f) (p);
              expectLfo ("detune", 20.0f, 0.0f) (p);
          } },
        { "huge exponents", file,
          preset ("<P id=\"time\" value=\"1e4294967298\"/><P id=\"predelay\" value=\"9e99999999999\"/>"
                  "<LFO id=\"detune\" rate=\"1e4294967298\" depth=\"-1e4294967298\" shape=\"2\"/>"),
          [] (PeltoAudioProcessor& p)
          {
              expectValue ("time", 60000.0f) (p);
              expectValue ("predelay", 500.0f) (p);
              expectLfo ("detune", 20.0f, 0.0f) (p);
          } },
        { "shapes past 32 bits", file,
          preset ("<LFO id=\"detune\" rate=\"1\" depth=\"0.5\" shape=\"4294967298\"/>"
                  "<LFO id=\"tone\" rate=\"1\" depth=\"0.5\" shape=\"-4294967295\"/>"),
          [] (PeltoAudioProcessor& p)
          {
              expectShape ("detune", 4) (p);
              expectShape ("tone", 0) (p);
          } },

        // Encodings: UTF-16 by its byte-order mark, and nothing that does not decode.
        { "UTF-16, little-endian", file,
          utf16 (juce::String::fromUTF8 ("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<PeltoPreset name=\"\xc3\xa9 "
                                         "\xf0\x9d\x84\x9e\"><P id=\"mix\" value=\"0.25\"/></PeltoPreset>"),
                 false),
          expectValue ("mix", 0.25f) },
        { "UTF-16, big-endian", file, utf16 ("<PeltoPreset><P id=\"mix\" value=\"0.75\"/></PeltoPreset>", true),
          expectValue ("mix", 0.75f) },
        { "UTF-16 with a lone surrogate", file,
          std::string ("\xff\xfe<\0P\0\x00\xd8", 8) + utf16 ("eltoPreset/>", false).substr (2) },
        { "UTF-16 cut inside a unit", file, utf16 ("<PeltoPreset/>", false) + "\x20" },
        { "bytes that are not UTF-8", file, preset ("<P id=\"mix\" value=\"0.25\"/>") + "\xff\xfe" },
        { "overlong UTF-8", block, declaration + "<PELTO userPreset=\"\xc0\xaf\"/>" },
        { "UTF-8 surrogate", block, declaration + "<PELTO userPreset=\"\xed\xa0\x80\"/>" },
        { "UTF-8 beyond Unicode", file, preset ("") + "<!-- \xf4\x90\x80\x80 -->" },
    };
}
} // namespace

using HostileDocuments = PersistenceTest;

TEST_F (HostileDocuments, AreRefusedOrReadAsMeant)
{
    for (const auto& document : hostileDocuments())
    {
        SCOPED_TRACE (std::string (document.what)
                      + (document.kind == Kind::stateBlock ? " (state block)" : " (preset file)"));

        PeltoAudioProcessor processor;
        putInUnusualState (processor, 0);
        const ProcessorSnapshot before (processor);
        const auto loaded = readDocument (processor, document.kind, document.bytes);

        if (document.check == nullptr)
        {
            EXPECT_FALSE (loaded);
            EXPECT_TRUE (ProcessorSnapshot (processor) == before);
            continue;
        }

        if (document.kind == Kind::presetFile)
            EXPECT_TRUE (loaded);
        else
            EXPECT_FALSE (ProcessorSnapshot (processor) == before);

        document.check (processor);
    }
}

// Each of the five predefined entities on its own, in an attribute and in text: a preset holding
// one loads, and a state block reads it as its character.
TEST_F (HostileDocuments, PredefinedEntitiesReadAsTheirCharacters)
{
    struct Entity
    {
        const char* reference;
        const char* character;
    };
    const Entity entities[] = {
        { "&lt;", "<" }, { "&gt;", ">" }, { "&amp;", "&" }, { "&apos;", "'" }, { "&quot;", "\"" },
    };

    for (const auto& entity : entities)
    {
        SCOPED_TRACE (entity.reference);
        const std::string reference (entity.reference);

        PeltoAudioProcessor fromBlock;
        readDocument (fromBlock, Kind::stateBlock,
                      "<PELTO userPreset=\"a" + reference + "b\">" + reference
                          + "<PARAM id=\"mix\" value=\"0.125\"/></PELTO>");
        EXPECT_EQ (fromBlock.getUserPresetName(), juce::String ("a") + entity.character + "b");
        EXPECT_EQ (parameterValue (fromBlock, "mix"), 0.125f);

        PeltoAudioProcessor fromPreset;
        EXPECT_TRUE (readDocument (fromPreset, Kind::presetFile,
                                   "<PeltoPreset name=\"" + reference + "\">" + reference
                                       + "<P id=\"mix\" value=\"0.25\"/></PeltoPreset>"));
        EXPECT_EQ (parameterValue (fromPreset, "mix"), 0.25f);
    }
}

// Texts cut off inside a character or a reference with nothing after them: the state block lacks
// its closing zero and the file ends there, so a byte read too far lies outside the buffer, where
// the sanitizers see it.
TEST_F (HostileDocuments, DocumentsEndingInsideACharacterAreRefused)
{
    const char* const cuts[] = {
        "<ROOT name=\"\xc3",
        "<ROOT name=\"\xe2\x82",
        "<ROOT name=\"\xf0\x9d\x84",
        "<ROOT name=\"x\"/>\xe2",
        "<ROOT name=\"x\"/>\xf0\x9d",
        "<ROOT name=\"&#x1D11",
        "<ROOT name=\"&#233",
        "<ROOT name=\"&apo",
        "<ROOT>&#",
        "<ROOT>&lt",
    };

    for (const auto kind : { Kind::stateBlock, Kind::presetFile })
    {
        for (const auto* cut : cuts)
        {
            auto text = std::string (cut);
            text.replace (1, 4, kind == Kind::stateBlock ? "PELTO" : "PeltoPreset");
            SCOPED_TRACE (text);

            PeltoAudioProcessor processor;
            putInUnusualState (processor, 0);
            const ProcessorSnapshot before (processor);
            EXPECT_FALSE (readDocument (processor, kind, text, false));
            EXPECT_TRUE (ProcessorSnapshot (processor) == before);
        }
    }
}

// Pelto adds its own properties to every block it saves, and an element for each parameter the
// block lacks: none of that may count against a bound, or a block restored at a bound would be
// saved as one that no longer restores, and the next session would lose the whole state.
TEST_F (HostileDocuments, EveryBlockPeltoSavesRestores)
{
    struct Case
    {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        { "32 foreign attributes on the root", "<PELTO" + manyAttributes (32) + "/>" },
        { "32 foreign attributes beside Pelto's own",
          "<PELTO midiMap=\"1=mix;\" userPreset=\"Own\" lfos=\"detune,1,0.5,2;\" program=\"0\"" + manyAttributes (32)
              + "/>" },
        { "32 foreign attributes on a parameter's element without its value",
          "<PELTO><PARAM id=\"mix\"" + manyAttributes (32) + "/></PELTO>" },
        { "1,024 foreign names", "<PELTO>" + elementsWithDistinctNames ("PARAM", 1024) + "</PELTO>" },
        { "as many elements as saving leaves within the bound",
          "<PELTO>" + repeated ("<a/>", 4096 - 1 - 42) + "</PELTO>" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PeltoAudioProcessor first;
        const auto untouched = stateBlockOf (first);
        restoreState (first, containerFor (c.text));
        const auto saved = stateBlockOf (first);
        if (saved == untouched)
        {
            ADD_FAILURE() << "refused";
            continue;
        }

        PeltoAudioProcessor second;
        restoreState (second, saved);
        EXPECT_TRUE (stateBlockOf (second) == saved);
    }
}

// A preset's name comes from a file name, which may hold characters XML does not allow; the
// framework writes them as references all the same, and a block or preset holding one reads again.
TEST_F (HostileDocuments, NamesWithCharactersXmlDoesNotAllowReadAgain)
{
    const auto name = juce::String::fromUTF8 ("a\x01"
                                              "b\x1f\xef\xbf\xbe\xef\xbf\xbf");

    PeltoAudioProcessor named;
    named.setUserPresetName (name);
    PeltoAudioProcessor restored;
    restoreState (restored, stateBlockOf (named));
    EXPECT_EQ (restored.getUserPresetName(), juce::String::fromUTF8 ("a\xef\xbf\xbd"
                                                                     "b\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"));

    ASSERT_TRUE (named.saveUserPreset (name));
    setParameter (named, "mix", 0.75f);
    ASSERT_TRUE (named.loadUserPreset (named.getUserPresetName()));
    EXPECT_EQ (parameterValue (named, "mix"), 0.5f);
}

// The bounds are on what a document may be, not on what it may carry: foreign properties of a
// reasonable number are kept and saved again, as the framework keeps them.
TEST_F (HostileDocuments, ForeignPropertiesWithinTheBoundsAreKept)
{
    PeltoAudioProcessor source;
    const auto text = juce::String (static_cast<const char*> (stateBlockOf (source).getData()) + 8)
                          .replace ("<PELTO ", "<PELTO future=\"1\" ")
                          .replace ("<PARAM id=\"mix\" ", "<PARAM note=\"kept\" id=\"mix\" ");

    PeltoAudioProcessor processor;
    restoreState (processor, containerFor (text.toStdString()));

    const auto saved = juce::String (static_cast<const char*> (stateBlockOf (processor).getData()) + 8);
    EXPECT_TRUE (saved.contains ("<PELTO future=\"1\" ")) << saved;
    EXPECT_TRUE (saved.contains ("<PARAM note=\"kept\" id=\"mix\" ")) << saved;
}

// Offline render: drives the processor the way a host does (normalised parameter values,
// prepareToPlay, processBlock) and writes the result as a 32-bit float WAV, with a short level
// report so a render can be judged without listening.
#include "Avx2Path.h"
#include "XorShift32.h"
#include "editor/CellLayout.h"
#include "processor/ParameterTable.h"
#include "processor/PeltoAudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

namespace
{
// The fixed head of the help; usageText adds a table built from parameterTable, so the parameter
// list follows the table. The limits stated here are the ones the constants below and the parse
// functions check, e.g. -12 dBFS is the 0.25 peak readInput gives the noise.
const char* const usageHead = R"(usage: pelto_render --out FILE.wav [options]
  --in FILE            input audio (WAV or AIFF; mono is doubled to stereo), or
  --noise SECONDS      deterministic white noise at -12 dBFS peak (default 4 s)
  --seed N             seed of the noise, 1 to 4294967295 (default 1)
  --tail SECONDS       silence appended after the input (default 0)
  --program N|NAME     factory program, applied first
  --set ID=VALUE       parameter value in its own unit, within the range listed below, or a
                       choice's name
  --lfo ID=RATE,DEPTH,SHAPE[,PHASE]
                       LFO on a parameter: RATE 0.005 to 20 Hz, DEPTH 0 to 1, SHAPE 0 to 4 or
                       sine, triangle, ramp, square, random, PHASE 0 to 1 of a cycle (default 0)
  --rate HZ            processing sample rate, 8000 to 384000 (default: the input's, or 48000)
  --block N            block size, 1 to 65536 (default 512)
  --tempo BPM          host tempo reported by the play head, above 20 and up to 999 (default: none)
  --learn ID           MIDI learn pending on a parameter before the first block
  --cc SECONDS,CC,VALUE
                       control change on channel 1, delivered with the block holding that time
  --avx2 on|off        off runs the engine's plain path where the processor has AVX2; the
                       output is the same either way (default on)
  --help               this text
--set, --lfo and --cc may be repeated. Input and tail together last at most an hour at 48 kHz
(172800000 samples; proportionally less at higher rates).
)";

// Bounds for --rate, and for an input file's own rate when --rate is absent.
constexpr double minimumRate = 8000.0, maximumRate = 384000.0;
// Also the size the block buffer in main is allocated at, so this caps one block's memory.
constexpr int maximumBlockSize = 65536;
// An hour at 48 kHz: 1.4 GB of 32-bit stereo, the most one render holds in memory.
constexpr std::int64_t maximumLength = 3600LL * 48000;
// Times are bounded first where any rate turns them into a sample count without overflow; the
// render's length bounds them again once the rate is known.
constexpr double maximumSeconds = 1.0e6;
// The rates an LFO slot keeps; the processor would clamp anything else without a word.
constexpr double minimumLfoRate = 0.005, maximumLfoRate = 20.0;
// A name's position here is the shape number handed to setLfo: sine is 0, random 4. parseLfo
// matches the names ignoring case.
const juce::StringArray lfoShapeNames { "sine", "triangle", "ramp", "square", "random" };

// Looks the id up in the editor's cells one by one; '-' marks a parameter without a cell of its
// own, as the help's closing lines explain.
juce::String captionInWindow (const char* id)
{
    for (const auto& cell : cellLayout::cells)
        if (juce::String (cell.id) == id)
            return cell.caption;
    return "-";
}

// %g drops trailing zeros, so 20 prints as 20 and 0.5 as 0.5, to six significant digits.
juce::String numberText (double value) { return juce::String::formatted ("%g", value); }

// What --set takes for one parameter, with the window's texts for the ends of a float's range.
juce::String valuesText (const ParameterInfo& info)
{
    // Switches take 0 or 1, whatever their range fields hold.
    if (info.kind == ParameterKind::switchParameter)
        return "0 or 1 (Off, On)";

    const auto range = numberText (info.minimum) + " to " + numberText (info.maximum);
    // A choice takes its range as an index or any of its names.
    if (info.kind == ParameterKind::choiceParameter)
        return range + " or " + juce::StringArray (info.choices.texts, info.choices.size).joinIntoString (", ");

    // Any positive interval is reported as whole numbers, followed by the window's own texts for
    // the two ends.
    return range + (info.interval > 0.0f ? ", whole" : "") + " (" + info.valueToText (info.minimum) + " to "
         + info.valueToText (info.maximum) + ")";
}

juce::String usageText()
{
    // Columns are padded to 12 characters; a longer ID or caption pushes the rest of its row to
    // the right.
    auto text = juce::String (usageHead)
              + "\nParameters: ID for --set, --lfo and --learn, CAPTION in the window, "
                "VALUES --set takes\n  "
              + juce::String ("ID").paddedRight (' ', 12) + juce::String ("CAPTION").paddedRight (' ', 12) + "VALUES\n";
    for (const auto& info : parameterTable)
        text << "  " << juce::String (info.id).paddedRight (' ', 12) << captionInWindow (info.id).paddedRight (' ', 12)
             << valuesText (info) << "\n";
    return text
         + "A caption '-' has no control of its own: timeDiv is the TIME knob while TEMPO is on, and\n"
           "freeze is reached through a host, a saved state or a preset.\n";
}

// The whole text as one finite number: nothing before or after it, no "nan" or "inf".
std::optional<double> readNumber (const juce::String& text)
{
    // from_chars takes no leading '+', so one is skipped, but not before '-', so '+-3' fails
    // instead of reading as -3; a lone '+' is kept and fails. from_chars skips no whitespace, so '
    // 3' fails too.
    const auto utf8 = text.toStdString();
    const auto* first = utf8.data();
    const auto* last = first + utf8.size();
    if (first != last && *first == '+' && last - first > 1 && first[1] != '-')
        ++first;

    double value = 0.0;
    const auto [end, error] = std::from_chars (first, last, value);
    // Empty text, a partial parse ('3x'), a value out of double's range ('1e400') and the 'inf'
    // and 'nan' that from_chars accepts are all refused.
    if (first == last || error != std::errc() || end != last || ! std::isfinite (value))
        return std::nullopt;
    return value;
}

// Both ends are inclusive.
std::optional<double> readNumberIn (const juce::String& text, double minimum, double maximum)
{
    const auto value = readNumber (text);
    if (! value || *value < minimum || *value > maximum)
        return std::nullopt;
    return value;
}

// The range is checked in double before the cast, so huge values never reach it; '3.0' and '3e0'
// pass as 3, '3.5' fails.
std::optional<std::int64_t> readWholeNumberIn (const juce::String& text, std::int64_t minimum, std::int64_t maximum)
{
    const auto value = readNumberIn (text, (double) minimum, (double) maximum);
    if (! value || *value != std::floor (*value))
        return std::nullopt;
    return (std::int64_t) *value;
}

// A value in the parameter's own unit: a number in its range, on its steps where it has them, or
// one of a choice's names. Compared as the float the parameter holds, so its ends read as written.
std::optional<float> readParameterValue (const ParameterInfo& info, const juce::String& text)
{
    // A choice name is tried first, ignoring case; text that matches none falls through to the
    // numeric check.
    if (info.kind == ParameterKind::choiceParameter)
        for (int i = 0; i < info.choices.size; ++i)
            if (text.equalsIgnoreCase (info.choices.texts[i]))
                return (float) i;

    // The wide bounds keep the float cast below finite: 1e30 fits in a float, while 1e40 would
    // become infinity.
    const auto number = readNumberIn (text, -1.0e30, 1.0e30);
    if (! number)
        return std::nullopt;
    // E.g. a minimum of 0.1f: the double 0.1 is slightly below it and would fail, while its float
    // rounding equals it and passes.
    const auto value = (float) *number;
    if (value < info.minimum || value > info.maximum)
        return std::nullopt;
    // The step test is done in float: with minimum 0 and interval 1, 3 leaves 0 and passes, 2.5
    // leaves 0.5 and fails.
    if (info.interval > 0.0f && std::fmod (value - info.minimum, info.interval) != 0.0f)
        return std::nullopt;
    return value;
}

// Exact, case-sensitive match on the ID; nullptr when no entry has it.
const ParameterInfo* findParameter (const juce::String& id)
{
    for (const auto& info : parameterTable)
        if (id == info.id)
            return &info;
    return nullptr;
}

// One --set, kept by table index so main can find the parameter's ID again when applying it.
struct Setting
{
    int index;
    float value; // in the parameter's own unit
};

// One --lfo, every field already checked against the ranges the help states.
struct Lfo
{
    int index;
    float rate, depth;
    int shape;
    float phase;
};

// The argument text is kept to quote back if its time lies past the render's end, which is only
// known once the rate is.
struct Controller
{
    juce::String text;
    double seconds;
    int number, value;
};

// An empty input file means none was given, and readInput then renders noise; learn of -1 means no
// MIDI learn; an unset sampleRate means the input's own rate or 48000.
struct Options
{
    juce::File input, output;
    std::optional<double> noiseSeconds;
    double tailSeconds = 0.0;
    std::uint32_t seed = 1;
    juce::String program;
    std::vector<Setting> settings;
    std::vector<Lfo> lfos;
    std::vector<Controller> controllers;
    int learn = -1;
    std::optional<double> sampleRate;
    int blockSize = 512;
    std::optional<double> tempo;
    bool avx2 = true;
};

// Reports only a tempo and that the host is playing; nothing else is set on the position.
struct TempoPlayHead : juce::AudioPlayHead
{
    explicit TempoPlayHead (double bpmIn) : bpm (bpmIn) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setIsPlaying (true);
        return info;
    }

    double bpm;
};

// "--flag value: expected ..."
juce::String badValue (const juce::String& flag, const juce::String& value, const juce::String& expected)
{
    // E.g. "--block '0': expected a whole number of samples from 1 to 65536".
    return flag + " " + value.quoted ('\'') + ": expected " + expected;
}

juce::String parseSetting (const juce::String& text, Options& options)
{
    // Without an '=' this is the whole text, which could still name a parameter, so the contains
    // check is what refuses a bare ID.
    const auto id = text.upToFirstOccurrenceOf ("=", false, false);
    const auto* info = findParameter (id);
    if (! text.contains ("=") || info == nullptr)
        return badValue ("--set", text, "ID=VALUE with a parameter ID from the list in the usage");

    // Only the first '=' splits, so anything after it, further '=' included, is the value.
    const auto value = readParameterValue (*info, text.fromFirstOccurrenceOf ("=", false, false));
    if (! value)
        return badValue ("--set", text, juce::String (info->id) + " from " + valuesText (*info));
    // Settings keep command-line order and main applies them in that order, so a later --set of
    // the same ID wins.
    options.settings.push_back ({ toIndex (info->index), *value });
    return {};
}

juce::String parseLfo (const juce::String& text, Options& options)
{
    const auto* info = findParameter (text.upToFirstOccurrenceOf ("=", false, false));
    if (! text.contains ("=") || info == nullptr)
        return badValue ("--lfo", text, "ID=RATE,DEPTH,SHAPE[,PHASE] with a parameter ID from the list in the usage");

    const auto fields = juce::StringArray::fromTokens (text.fromFirstOccurrenceOf ("=", false, false), ",", {});
    if (fields.size() < 3 || fields.size() > 4)
        return badValue ("--lfo", text, "RATE,DEPTH,SHAPE or RATE,DEPTH,SHAPE,PHASE after the '='");

    const auto rate = readNumberIn (fields[0], minimumLfoRate, maximumLfoRate);
    if (! rate)
        return badValue ("--lfo", text, "a RATE from 0.005 to 20 Hz");
    const auto depth = readNumberIn (fields[1], 0.0, 1.0);
    if (! depth)
        return badValue ("--lfo", text, "a DEPTH from 0 to 1");
    // A shape name comes first, ignoring case; otherwise a whole number 0 to 4; -1 marks text that
    // is neither.
    auto shape = (std::int64_t) lfoShapeNames.indexOf (fields[2], true);
    if (shape < 0)
        shape = readWholeNumberIn (fields[2], 0, lfoShapeNames.size() - 1).value_or (-1);
    if (shape < 0)
        return badValue ("--lfo", text, "a SHAPE from 0 to 4 or one of " + lfoShapeNames.joinIntoString (", "));
    // Without a fourth field the phase is 0.
    const auto phase = fields.size() > 3 ? readNumberIn (fields[3], 0.0, 1.0) : std::optional<double> (0.0);
    if (! phase)
        return badValue ("--lfo", text, "a PHASE from 0 to 1");

    options.lfos.push_back ({ toIndex (info->index), (float) *rate, (float) *depth, (int) shape, (float) *phase });
    return {};
}

juce::String parseController (const juce::String& text, Options& options)
{
    const auto fields = juce::StringArray::fromTokens (text, ",", {});
    if (fields.size() != 3)
        return badValue ("--cc", text, "SECONDS,CC,VALUE");
    // Seconds are only bounded here; main refuses a time past the render's end once the rate is
    // known.
    const auto seconds = readNumberIn (fields[0], 0.0, maximumSeconds);
    const auto number = readWholeNumberIn (fields[1], 0, 127);
    const auto value = readWholeNumberIn (fields[2], 0, 127);
    if (! seconds || ! number || ! value)
        return badValue ("--cc", text, "SECONDS from 0, a controller number and a value each from 0 to 127");
    options.controllers.push_back ({ text, *seconds, (int) *number, (int) *value });
    return {};
}

// Fills options from the arguments; the text says what is wrong with the first bad one.
juce::String parseArguments (const juce::StringArray& args, Options& options)
{
    bool outputGiven = false;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& flag = args[i];
        // Every option takes a value; --help and -h are handled in main before parsing.
        static const juce::StringArray flags {
            "--in",  "--out",  "--noise", "--seed",  "--tail",  "--program", "--set",
            "--lfo", "--rate", "--block", "--tempo", "--learn", "--cc",      "--avx2"
        };
        if (! flags.contains (flag))
            return "unknown option " + flag.quoted ('\'');
        // A flag given as the last argument has no value to take.
        if (i + 1 >= args.size())
            return flag + " needs a value";
        const auto value = args[++i];
        // Relative paths are taken from the working directory.
        const auto here = juce::File::getCurrentWorkingDirectory();

        if (flag == "--in")
        {
            options.input = here.getChildFile (value);
        }
        else if (flag == "--out")
        {
            options.output = here.getChildFile (value);
            // A later --out replaces an earlier one, and an empty value leaves the output counted
            // as missing.
            outputGiven = value.isNotEmpty();
        }
        else if (flag == "--noise")
        {
            // readNumberIn allows 0, so zero is refused separately.
            options.noiseSeconds = readNumberIn (value, 0.0, maximumSeconds);
            if (! options.noiseSeconds || *options.noiseSeconds <= 0.0)
                return badValue (flag, value, "seconds above 0");
        }
        else if (flag == "--seed")
        {
            const auto seed = readWholeNumberIn (value, 1, 0xffffffffLL);
            if (! seed)
                return badValue (flag, value, "a whole number from 1 to 4294967295 (0 would give silence)");
            options.seed = (std::uint32_t) *seed;
        }
        else if (flag == "--tail")
        {
            const auto tail = readNumberIn (value, 0.0, maximumSeconds);
            if (! tail)
                return badValue (flag, value, "seconds from 0");
            options.tailSeconds = *tail;
        }
        else if (flag == "--program")
        {
            // Checked against the programs once the processor is there.
            if (value.isEmpty())
                return badValue (flag, value, "a factory program's number or name");
            // Kept as text; findProgram resolves it once a processor exists to list the programs.
            options.program = value;
        }
        else if (flag == "--rate")
        {
            options.sampleRate = readNumberIn (value, minimumRate, maximumRate);
            if (! options.sampleRate)
                return badValue (flag, value, "a sample rate from 8000 to 384000 Hz");
        }
        else if (flag == "--block")
        {
            const auto blockSize = readWholeNumberIn (value, 1, maximumBlockSize);
            if (! blockSize)
                return badValue (flag, value, "a whole number of samples from 1 to 65536");
            options.blockSize = (int) *blockSize;
        }
        else if (flag == "--tempo")
        {
            // The engine ignores a tempo of 20 BPM or less as a stopped host's.
            options.tempo = readNumberIn (value, 20.0, 999.0);
            // readNumberIn lets exactly 20 through, so it is refused here.
            if (! options.tempo || *options.tempo <= 20.0)
                return badValue (flag, value, "beats per minute above 20 and up to 999");
        }
        else if (flag == "--learn")
        {
            const auto* info = findParameter (value);
            if (info == nullptr)
                return badValue (flag, value, "a parameter ID from the list in the usage");
            // The learn target is kept as a table index, as settings and LFOs are.
            options.learn = toIndex (info->index);
        }
        else if (flag == "--avx2")
        {
            if (value != "on" && value != "off")
                return badValue (flag, value, "on or off");
            options.avx2 = value == "on";
        }
        else
        {
            // Only --set, --lfo and --cc remain by this point, so anything else reaching here is
            // --cc.
            const auto error = flag == "--set" ? parseSetting (value, options)
                             : flag == "--lfo" ? parseLfo (value, options)
                                               : parseController (value, options);
            if (error.isNotEmpty())
                return error;
        }
    }

    // Checked after the loop so --out may come anywhere among the options.
    if (! outputGiven)
        return "--out FILE.wav is missing";
    // Both checks come after the loop, so they hold in whichever order the options were given.
    if (options.input != juce::File() && options.noiseSeconds)
        return "--in and --noise both given: the input is one or the other";
    return {};
}

// A factory program by its number or, ignoring case, its name.
std::optional<int> findProgram (PeltoAudioProcessor& processor, const juce::String& program)
{
    // A number from 0 to count - 1 is tried before any name, so '3' selects program 3 even if a
    // program is named '3'.
    const auto count = processor.getNumPrograms();
    if (const auto number = readWholeNumberIn (program, 0, count - 1))
        return (int) *number;
    for (int i = 0; i < count; ++i)
        if (processor.getProgramName (i).equalsIgnoreCase (program))
            return i;
    return std::nullopt;
}

// Gives e.g. "0 Name, 1 Name", listed in the error when --program matches nothing.
juce::String programChoices (PeltoAudioProcessor& processor)
{
    juce::StringArray names;
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        names.add (juce::String (i) + " " + processor.getProgramName (i));
    return names.joinIntoString (", ");
}

// The input, noise or a file, at the start of a buffer that holds the tail as well (cleared), and
// the rate it is processed at. Nothing is allocated before the length is known to be sensible.
std::optional<juce::AudioBuffer<float>> readInput (const Options& options, double& sampleRate)
{
    std::int64_t inputLength = 0;
    std::unique_ptr<juce::AudioFormatReader> reader;
    if (options.input == juce::File())
    {
        // Noise without --rate runs at 48000; the default 4 s is 192000 samples there.
        sampleRate = options.sampleRate.value_or (48000.0);
        inputLength = (std::int64_t) std::lround (options.noiseSeconds.value_or (4.0) * sampleRate);
    }
    else
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        // The reader is owned here, and null when no registered format opens the file.
        reader.reset (formats.createReaderFor (options.input));
        if (reader == nullptr || reader->numChannels < 1)
        {
            std::fprintf (stderr, "pelto_render: --in: cannot read %s\n", options.input.getFullPathName().toRawUTF8());
            return std::nullopt;
        }
        // A file's own rate is checked only when --rate does not replace it.
        if (! options.sampleRate && ! (reader->sampleRate >= minimumRate && reader->sampleRate <= maximumRate))
        {
            std::fprintf (stderr, "pelto_render: --in: %s is at %g Hz; give --rate from 8000 to 384000 to process it\n",
                          options.input.getFullPathName().toRawUTF8(), reader->sampleRate);
            return std::nullopt;
        }
        sampleRate = options.sampleRate.value_or (reader->sampleRate);
        if (sampleRate != reader->sampleRate)
            std::fprintf (stderr, "note: the input is processed at %.0f Hz without resampling\n", sampleRate);
        // Left as int64 until the total has passed the length check.
        inputLength = reader->lengthInSamples;
    }

    const auto tailLength = (std::int64_t) std::lround (options.tailSeconds * sampleRate);
    // Checked before anything is allocated: the cap is 172800000 samples at any rate, so 1800 s at
    // 96 kHz. A total of zero is refused too, e.g. --noise 0.00001 at 8000 Hz rounds to 0 samples
    // when there is no tail.
    if (inputLength < 0 || inputLength + tailLength > maximumLength || inputLength + tailLength < 1)
    {
        std::fprintf (
            stderr,
            "pelto_render: %s and --tail: %.3f s in all at %.0f Hz; a render lasts from one sample to %.1f s at "
            "that rate\n",
            options.input == juce::File() ? "--noise" : "--in", (double) (inputLength + tailLength) / sampleRate,
            sampleRate, (double) maximumLength / sampleRate);
        return std::nullopt;
    }

    // The total is at most 172800000, well inside int.
    juce::AudioBuffer<float> audio (2, (int) (inputLength + tailLength));
    // Cleared so the tail, and any channel the reader leaves alone, is silence.
    audio.clear();
    if (reader == nullptr)
    {
        // One generator is drawn for both channels in turn, so left and right carry different
        // noise.
        XorShift32 random (options.seed);
        for (int i = 0; i < (int) inputLength; ++i)
            for (int ch = 0; ch < 2; ++ch)
                audio.setSample (ch, i, random.nextBipolar() * 0.25f);
    }
    else
    {
        reader->read (&audio, 0, (int) inputLength, 0, true, true);
        // A mono file fills channel 0 only; copying it makes the two channels equal.
        if (reader->numChannels == 1)
            audio.copyFrom (1, 0, audio, 0, 0, (int) inputLength);
    }
    return audio;
}

void reportLevels (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    std::printf ("%.2f s at %.0f Hz\n", audio.getNumSamples() / sampleRate, sampleRate);
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        double sumSquares = 0.0;
        float peak = 0.0f;
        int nonFinite = 0, overFullScale = 0;
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const auto x = audio.getSample (ch, i);
            // Non-finite samples are counted apart and left out of peak and sum, but the RMS still
            // divides by every sample.
            if (! std::isfinite (x))
            {
                ++nonFinite;
                continue;
            }
            peak = std::max (peak, std::abs (x));
            overFullScale += std::abs (x) > 1.0f ? 1 : 0;
            sumSquares += (double) x * x;
        }
        // The max keeps an empty buffer from dividing by zero.
        const auto rms = std::sqrt (sumSquares / std::max (1, audio.getNumSamples()));
        // Silence reports the -200 dB floor rather than minus infinity.
        std::printf ("channel %d: peak %.2f dBFS, RMS %.2f dBFS, %d samples over full scale, %d not finite\n", ch,
                     juce::Decibels::gainToDecibels (peak, -200.0f), juce::Decibels::gainToDecibels (rms, -200.0),
                     overFullScale, nonFinite);
    }
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    // Any argument equal to --help or -h, even one in a value's place, shows the help; with no
    // arguments at all it goes to stderr and the exit code is 2.
    if (args.isEmpty() || args.contains ("--help") || args.contains ("-h"))
    {
        std::fputs (usageText().toRawUTF8(), args.isEmpty() ? stderr : stdout);
        return args.isEmpty() ? 2 : 0;
    }

    Options options;
    // Exit code 2 is for usage errors, 1 for failures once the options are sound.
    if (const auto error = parseArguments (args, options); error.isNotEmpty())
    {
        std::fprintf (stderr, "pelto_render: %s\n(run it without arguments for the options and parameter IDs)\n",
                      error.toRawUTF8());
        return 2;
    }

    double sampleRate = 0.0;
    auto output = readInput (options, sampleRate);
    if (! output)
        return 1;
    const auto totalLength = output->getNumSamples();

    // Set before the processor is built and left for the whole render.
    setAvx2PathAllowed (options.avx2);

    PeltoAudioProcessor processor;
    // The program goes first so the --set values that follow override its values.
    if (options.program.isNotEmpty())
    {
        const auto program = findProgram (processor, options.program);
        if (! program)
        {
            std::fprintf (stderr, "pelto_render: %s\n",
                          badValue ("--program", options.program,
                                    "a factory program's number or name: " + programChoices (processor))
                              .toRawUTF8());
            return 1;
        }
        processor.setCurrentProgram (*program);
    }
    for (const auto& setting : options.settings)
    {
        auto* parameter = processor.parameters.getParameter (parameterTable[(size_t) setting.index].id);
        // The value is in the parameter's own unit, so it is converted to the 0 to 1 range a host
        // sends.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (setting.value));
    }
    for (const auto& lfo : options.lfos)
        processor.setLfo (lfo.index, lfo.rate, lfo.depth, lfo.shape, lfo.phase);
    if (options.learn >= 0)
        processor.midiLearnTarget.store (options.learn);

    struct ControllerEvent
    {
        int samplePosition;
        juce::MidiMessage message;
    };
    std::vector<ControllerEvent> controllers;
    for (const auto& controller : options.controllers)
    {
        // E.g. 0.5 s at 44100 Hz lands on sample 22050.
        const auto position = std::lround (controller.seconds * sampleRate);
        // A time landing exactly on the end is refused too, since the last sample is totalLength -
        // 1.
        if (position >= totalLength)
        {
            std::fprintf (stderr, "pelto_render: --cc '%s': %g s falls after the render's end at %.3f s\n",
                          controller.text.toRawUTF8(), controller.seconds, totalLength / sampleRate);
            return 1;
        }
        controllers.push_back (
            { (int) position, juce::MidiMessage::controllerEvent (1, controller.number, controller.value) });
    }
    // The stable sort keeps command-line order among events at the same sample.
    std::stable_sort (controllers.begin(), controllers.end(),
                      [] (const auto& a, const auto& b) { return a.samplePosition < b.samplePosition; });

    // The play head lives until after the loop; the processor is detached from it before it is
    // destroyed.
    std::unique_ptr<TempoPlayHead> playHead;
    if (options.tempo)
    {
        playHead = std::make_unique<TempoPlayHead> (*options.tempo);
        processor.setPlayHead (playHead.get());
    }

    processor.setRateAndBufferSizeDetails (sampleRate, options.blockSize);
    // Prepared with the full block size; the last block may be shorter.
    processor.prepareToPlay (sampleRate, options.blockSize);

    juce::AudioBuffer<float> block (2, options.blockSize);
    juce::MidiBuffer midi;
    auto nextController = controllers.begin();
    for (int start = 0; start < totalLength; start += options.blockSize)
    {
        // E.g. 1000 samples in blocks of 512: the second block holds 488.
        const auto length = std::min (options.blockSize, totalLength - start);
        // Shrinking with avoidReallocating keeps the buffer's memory for the short last block.
        block.setSize (2, length, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, *output, ch, start, length);
        midi.clear();
        // Every event before this block's end goes in, at its offset from the block's start.
        for (; nextController != controllers.end() && nextController->samplePosition < start + length; ++nextController)
            midi.addEvent (nextController->message, std::max (0, nextController->samplePosition - start));
        processor.processBlock (block, midi);
        // The processed block overwrites the input in place, so the buffer ends up holding the
        // render.
        for (int ch = 0; ch < 2; ++ch)
            output->copyFrom (ch, start, block, ch, 0, length);
    }
    processor.setPlayHead (nullptr);

    // Deleted first, since a JUCE file stream opened on an existing file writes after its old
    // contents.
    options.output.deleteFile();
    std::unique_ptr<juce::OutputStream> stream (options.output.createOutputStream());
    std::unique_ptr<juce::AudioFormatWriter> writer;
    if (stream != nullptr)
        writer.reset (juce::WavAudioFormat().createWriterFor (stream.get(), sampleRate, 2, 32, {}, 0));
    // When no writer is made, the stream is still owned by its unique_ptr and freed on return.
    if (writer == nullptr)
    {
        std::fprintf (stderr, "pelto_render: --out: cannot write %s\n", options.output.getFullPathName().toRawUTF8());
        return 1;
    }
    stream.release(); // the writer owns it now
    writer->writeFromAudioSampleBuffer (*output, 0, totalLength);
    // Destroying the writer finishes the file before the report is printed.
    writer.reset();

    // Without --program this names whichever program the processor started on.
    std::printf ("%s -> %s\n", processor.getProgramName (processor.getCurrentProgram()).toRawUTF8(),
                 options.output.getFullPathName().toRawUTF8());
    // The report covers the whole render, tail included.
    reportLevels (*output, sampleRate);
    return 0;
}

// Offline render: drives the processor the way a host does (normalised parameter values,
// prepareToPlay, processBlock) and writes the result as a 32-bit float WAV, with a short level
// report so a render can be judged without listening.
#include "Avx2Path.h"
#include "processor/PeltoAudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

namespace
{
const char* const usage = R"(usage: pelto_render --out FILE.wav [options]
  --in FILE            input audio (WAV or AIFF; mono is doubled to stereo), or
  --noise SECONDS      deterministic white noise at -12 dBFS peak (default 4 s)
  --seed N             seed of the noise (default 1)
  --tail SECONDS       silence appended after the input (default 0)
  --program N|NAME     factory program, applied first
  --set ID=VALUE       parameter value in its own unit (ms, Hz, dB, choice index or choice text)
  --lfo ID=RATE,DEPTH,SHAPE[,PHASE]
                       LFO on a parameter; SHAPE is 0..4 or sine, triangle, ramp, square, random
  --rate HZ            processing sample rate (default: the input's, or 48000)
  --block N            block size (default 512)
  --tempo BPM          host tempo reported by the play head (default: no tempo)
  --learn ID           MIDI learn pending on a parameter before the first block
  --cc SECONDS,CC,VALUE
                       control change on channel 1, delivered with the block holding that time
  --avx2 on|off        off runs the engine's plain path where the processor has AVX2; the
                       output is the same either way (default on)
--set, --lfo and --cc may be repeated.
)";

struct Options
{
    juce::File input, output;
    double noiseSeconds = 4.0, tailSeconds = 0.0;
    std::uint32_t seed = 1;
    juce::String program;
    juce::StringArray settings, lfos, controllers;
    juce::String learn;
    double sampleRate = 0.0;
    int blockSize = 512;
    std::optional<double> tempo;
    bool avx2 = true;
};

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

std::optional<Options> parseArguments (const juce::StringArray& args)
{
    Options options;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& flag = args[i];
        if (i + 1 >= args.size())
            return std::nullopt;
        const auto value = args[++i];

        // clang-format off
        if (flag == "--in")             options.input = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        else if (flag == "--out")       options.output = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        else if (flag == "--noise")     options.noiseSeconds = value.getDoubleValue();
        else if (flag == "--seed")      options.seed = (std::uint32_t) value.getLargeIntValue();
        else if (flag == "--tail")      options.tailSeconds = value.getDoubleValue();
        else if (flag == "--program")   options.program = value;
        else if (flag == "--set")       options.settings.add (value);
        else if (flag == "--lfo")       options.lfos.add (value);
        else if (flag == "--rate")      options.sampleRate = value.getDoubleValue();
        else if (flag == "--block")     options.blockSize = value.getIntValue();
        else if (flag == "--tempo")     options.tempo = value.getDoubleValue();
        else if (flag == "--avx2" && (value == "on" || value == "off")) options.avx2 = value == "on";
        else if (flag == "--learn")     options.learn = value;
        else if (flag == "--cc")        options.controllers.add (value);
        else                            return std::nullopt;
        // clang-format on
    }

    if (options.output == juce::File() || options.blockSize < 1 || options.noiseSeconds <= 0.0)
        return std::nullopt;
    return options;
}

bool isNumber (const juce::String& text)
{
    return text.trim().containsOnly ("+-.0123456789eE") && text.trim().isNotEmpty();
}

bool applyProgram (PeltoAudioProcessor& processor, const juce::String& program)
{
    if (program.isEmpty())
        return true;
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        if ((isNumber (program) && program.getIntValue() == i)
            || processor.getProgramName (i).equalsIgnoreCase (program))
        {
            processor.setCurrentProgram (i);
            return true;
        }
    std::fprintf (stderr, "unknown program: %s\n", program.toRawUTF8());
    return false;
}

bool applySetting (PeltoAudioProcessor& processor, const juce::String& setting)
{
    const auto id = setting.upToFirstOccurrenceOf ("=", false, false).trim();
    const auto text = setting.fromFirstOccurrenceOf ("=", false, false).trim();
    auto* parameter = processor.parameters.getParameter (id);
    if (parameter == nullptr || text.isEmpty())
    {
        std::fprintf (stderr, "bad --set: %s\n", setting.toRawUTF8());
        return false;
    }

    // A number is a value in the parameter's own unit; anything else is read as the value's text.
    const auto normalised = isNumber (text) ? parameter->convertTo0to1 (text.getFloatValue())
                                            : parameter->getValueForText (text);
    parameter->setValueNotifyingHost (normalised);
    return true;
}

int shapeFromText (const juce::String& text)
{
    const juce::StringArray names { "sine", "triangle", "ramp", "square", "random" };
    const auto named = names.indexOf (text.trim().toLowerCase());
    return named >= 0 ? named : text.getIntValue();
}

bool applyLfo (PeltoAudioProcessor& processor, const juce::String& lfo)
{
    const auto index = processor.getParameterIndexForId (lfo.upToFirstOccurrenceOf ("=", false, false).trim());
    const auto fields = juce::StringArray::fromTokens (lfo.fromFirstOccurrenceOf ("=", false, false), ",", {});
    if (index < 0 || fields.size() < 3)
    {
        std::fprintf (stderr, "bad --lfo: %s\n", lfo.toRawUTF8());
        return false;
    }
    const auto phase = fields.size() > 3 ? fields[3].getFloatValue() : 0.0f;
    processor.setLfo (index, fields[0].getFloatValue(), fields[1].getFloatValue(), shapeFromText (fields[2]), phase);
    return true;
}

struct ControllerEvent
{
    int samplePosition;
    juce::MidiMessage message;
};

std::optional<std::vector<ControllerEvent>> parseControllers (const juce::StringArray& controllers, double sampleRate)
{
    std::vector<ControllerEvent> events;
    for (const auto& text : controllers)
    {
        const auto fields = juce::StringArray::fromTokens (text, ",", {});
        const auto controller = fields[1].getIntValue();
        const auto value = fields[2].getIntValue();
        if (fields.size() != 3 || ! juce::isPositiveAndBelow (controller, 128)
            || ! juce::isPositiveAndBelow (value, 128))
        {
            std::fprintf (stderr, "bad --cc: %s\n", text.toRawUTF8());
            return std::nullopt;
        }
        events.push_back ({ (int) std::lround (fields[0].getDoubleValue() * sampleRate),
                            juce::MidiMessage::controllerEvent (1, controller, value) });
    }
    std::stable_sort (events.begin(), events.end(),
                      [] (const auto& a, const auto& b) { return a.samplePosition < b.samplePosition; });
    return events;
}

std::optional<juce::AudioBuffer<float>> readInput (const Options& options, double& fileRate)
{
    if (options.input == juce::File())
    {
        const auto rate = options.sampleRate > 0.0 ? options.sampleRate : 48000.0;
        juce::AudioBuffer<float> noise (2, (int) std::lround (options.noiseSeconds * rate));
        XorShift32 random (options.seed);
        for (int i = 0; i < noise.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                noise.setSample (ch, i, random.nextBipolar() * 0.25f);
        fileRate = rate;
        return noise;
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (options.input));
    if (reader == nullptr)
    {
        std::fprintf (stderr, "cannot read %s\n", options.input.getFullPathName().toRawUTF8());
        return std::nullopt;
    }

    juce::AudioBuffer<float> audio (2, (int) reader->lengthInSamples);
    reader->read (&audio, 0, (int) reader->lengthInSamples, 0, true, true);
    if (reader->numChannels == 1)
        audio.copyFrom (1, 0, audio, 0, 0, audio.getNumSamples());
    fileRate = reader->sampleRate;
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
            if (! std::isfinite (x))
            {
                ++nonFinite;
                continue;
            }
            peak = std::max (peak, std::abs (x));
            overFullScale += std::abs (x) > 1.0f ? 1 : 0;
            sumSquares += (double) x * x;
        }
        const auto rms = std::sqrt (sumSquares / std::max (1, audio.getNumSamples()));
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

    const auto options = parseArguments (args);
    if (! options)
    {
        std::fputs (usage, stderr);
        return 2;
    }

    double inputRate = 0.0;
    auto input = readInput (*options, inputRate);
    if (! input)
        return 1;

    const auto sampleRate = options->sampleRate > 0.0 ? options->sampleRate : inputRate;
    if (options->input != juce::File() && sampleRate != inputRate)
        std::fprintf (stderr, "note: the input is processed at %.0f Hz without resampling\n", sampleRate);

    setAvx2PathAllowed (options->avx2);

    PeltoAudioProcessor processor;
    if (! applyProgram (processor, options->program))
        return 1;
    for (const auto& setting : options->settings)
        if (! applySetting (processor, setting))
            return 1;
    for (const auto& lfo : options->lfos)
        if (! applyLfo (processor, lfo))
            return 1;
    if (options->learn.isNotEmpty())
    {
        const auto index = processor.getParameterIndexForId (options->learn);
        if (index < 0)
        {
            std::fprintf (stderr, "bad --learn: %s\n", options->learn.toRawUTF8());
            return 1;
        }
        processor.midiLearnTarget.store (index);
    }
    const auto controllers = parseControllers (options->controllers, sampleRate);
    if (! controllers)
        return 1;

    std::unique_ptr<TempoPlayHead> playHead;
    if (options->tempo)
    {
        playHead = std::make_unique<TempoPlayHead> (*options->tempo);
        processor.setPlayHead (playHead.get());
    }

    processor.setRateAndBufferSizeDetails (sampleRate, options->blockSize);
    processor.prepareToPlay (sampleRate, options->blockSize);

    const auto inputLength = input->getNumSamples();
    const auto totalLength = inputLength + (int) std::lround (options->tailSeconds * sampleRate);
    juce::AudioBuffer<float> output (2, totalLength);
    output.clear();
    for (int ch = 0; ch < 2; ++ch)
        output.copyFrom (ch, 0, *input, ch, 0, inputLength);

    juce::AudioBuffer<float> block (2, options->blockSize);
    juce::MidiBuffer midi;
    auto nextController = controllers->begin();
    for (int start = 0; start < totalLength; start += options->blockSize)
    {
        const auto length = std::min (options->blockSize, totalLength - start);
        block.setSize (2, length, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, output, ch, start, length);
        midi.clear();
        for (; nextController != controllers->end() && nextController->samplePosition < start + length;
             ++nextController)
            midi.addEvent (nextController->message, std::max (0, nextController->samplePosition - start));
        processor.processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, start, block, ch, 0, length);
    }
    processor.setPlayHead (nullptr);

    options->output.deleteFile();
    std::unique_ptr<juce::OutputStream> stream (options->output.createOutputStream());
    std::unique_ptr<juce::AudioFormatWriter> writer;
    if (stream != nullptr)
        writer.reset (juce::WavAudioFormat().createWriterFor (stream.get(), sampleRate, 2, 32, {}, 0));
    if (writer == nullptr)
    {
        std::fprintf (stderr, "cannot write %s\n", options->output.getFullPathName().toRawUTF8());
        return 1;
    }
    stream.release(); // the writer owns it now
    writer->writeFromAudioSampleBuffer (output, 0, totalLength);
    writer.reset();

    std::printf ("%s -> %s\n", processor.getProgramName (processor.getCurrentProgram()).toRawUTF8(),
                 options->output.getFullPathName().toRawUTF8());
    reportLevels (output, sampleRate);
    return 0;
}

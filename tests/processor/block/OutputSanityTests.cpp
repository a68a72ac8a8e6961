#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
enum class Signal
{
    silence,
    impulse,
    noise,
    square
};
const Signal signals[] = { Signal::silence, Signal::impulse, Signal::noise, Signal::square };
const char* const signalNames[] = { "silence", "impulse", "noise", "full-scale square" };

// Each signal runs this long, one after the other on the same prepared instance.
constexpr double secondsPerSignal = 0.25;
const int blockSizes[] = { 1, 17, 512, 4096 };

// Every factory program sets 0 dB output. With full-scale input the equal-power mix stays
// near sqrt 2 and the dry reverb adds a little; 12 dB above full scale means something ran away.
constexpr float outputBound = 4.0f;

struct Source
{
    Signal signal;
    XorShift32 random { 7 };
    int position = 0;
    int squarePeriod = 1;

    float next()
    {
        const auto i = position++;
        switch (signal)
        {
            case Signal::silence: return 0.0f;
            case Signal::impulse: return i == 0 ? 1.0f : 0.0f;
            case Signal::noise: return random.nextBipolar();
            case Signal::square: return (i % squarePeriod) < squarePeriod / 2 ? 1.0f : -1.0f;
        }
        return 0.0f;
    }
};

std::string caseName (const ::testing::TestParamInfo<double>& info) { return "at" + std::to_string ((int) info.param); }

class OutputSanity : public ::testing::TestWithParam<double>
{};
} // namespace

// Every program hears every signal at every rate, switched the way a host switches programs
// while audio runs. The block size changes from signal to signal and from program to program, so
// each program, rate and signal meets every block size somewhere. The output stays finite, normal
// (or zero) and bounded. A block of no samples sits between the others now and then.
TEST_P (OutputSanity, OutputIsFiniteNormalAndBounded)
{
    const auto sampleRate = GetParam();
    PeltoAudioProcessor processor;
    prepareLikeHost (processor, sampleRate, *std::max_element (std::begin (blockSizes), std::end (blockSizes)));

    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    const auto samplesPerSignal = (int) (secondsPerSignal * sampleRate);

    for (int program = 0; program < processor.getNumPrograms(); ++program)
    {
        processor.setCurrentProgram (program);
        const auto rotation = (size_t) program + (size_t) (sampleRate / 44100.0);

        for (size_t s = 0; s < std::size (signals); ++s)
        {
            const auto blockSize = blockSizes[(rotation + s) % std::size (blockSizes)];
            juce::AudioBuffer<float> buffer (2, blockSize);
            Source source { signals[s] };
            source.squarePeriod = (int) (sampleRate / 110.0);
            float peak = 0.0f;
            int block = 0;

            for (int done = 0; done < samplesPerSignal; done += blockSize, ++block)
            {
                for (int i = 0; i < blockSize; ++i)
                {
                    const auto x = source.next();
                    buffer.setSample (0, i, x);
                    buffer.setSample (1, i, s == 3 ? -x : x);
                }
                processor.processBlock (buffer, midi);
                if (block % 7 == 3)
                    processor.processBlock (empty, midi);

                for (int ch = 0; ch < 2; ++ch)
                {
                    const auto* samples = buffer.getReadPointer (ch);
                    for (int i = 0; i < blockSize; ++i)
                    {
                        const auto kind = std::fpclassify (samples[i]);
                        ASSERT_TRUE (kind == FP_ZERO || kind == FP_NORMAL)
                            << "program " << program << ", " << signalNames[s] << ", block size " << blockSize
                            << ", sample " << done + i << ": " << samples[i];
                        peak = std::max (peak, std::abs (samples[i]));
                    }
                }
            }
            EXPECT_LT (peak, outputBound)
                << "program " << program << ", " << signalNames[s] << ", block size " << blockSize;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (EveryRate, OutputSanity, ::testing::Values (44100.0, 48000.0, 96000.0), caseName);

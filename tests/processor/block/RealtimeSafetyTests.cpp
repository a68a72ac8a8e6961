// Every heap allocation and release in this executable passes through the replacements below,
// so a test can count what the audio thread asks of the allocator while processBlock runs.
#include "ProcessorHarness.h"

#include "processor/FactoryPresets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

// glibc's own entry points; every replacement below forwards to these, never to malloc or free,
// which would call back into itself.
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);
}

namespace
{
// Only the thread that runs the blocks counts; plain TLS, so reading it never allocates.
thread_local bool countingOnThisThread = false;
// Zeroed by CountingScope on entry and read while the scope is still open.
std::atomic<long> allocationCount { 0 };
std::atomic<long> releaseCount { 0 };

void noteAllocation() noexcept
{
    // Allocations made on any other thread leave the counters untouched.
    if (countingOnThisThread)
        allocationCount.fetch_add (1);
}

void noteRelease (void* p) noexcept
{
    // Freeing a null pointer is not counted, since no memory is given back.
    if (countingOnThisThread && p != nullptr)
        releaseCount.fetch_add (1);
}

void* allocateOrThrow (std::size_t size)
{
    noteAllocation();
    // A request for zero bytes becomes one byte, so operator new always returns a distinct
    // non-null pointer, as C++ requires.
    if (auto* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAlignedOrThrow (std::size_t size, std::align_val_t alignment)
{
    noteAllocation();
    // std::align_val_t is converted to its numeric alignment for memalign.
    if (auto* p = __libc_memalign ((std::size_t) alignment, size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void release (void* p) noexcept
{
    noteRelease (p);
    __libc_free (p);
}

struct CountingScope
{
    // Counters are zeroed before the flag is set, so a scope opened inside another wipes the outer
    // one's counts.
    CountingScope()
    {
        allocationCount = 0;
        releaseCount = 0;
        countingOnThisThread = true;
    }
    // Clears only the flag; the counts stay readable after the scope ends.
    ~CountingScope() { countingOnThisThread = false; }
};
} // namespace

extern "C"
{
// Defined with C linkage in the executable, these take the place of the C library's functions for
// every caller in the process, JUCE and the standard library included.
void* malloc (std::size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}
void* calloc (std::size_t count, std::size_t size)
{
    noteAllocation();
    return __libc_calloc (count, size);
}
// realloc counts as an allocation whatever it is asked for, including a shrink.
void* realloc (void* p, std::size_t size)
{
    noteAllocation();
    return __libc_realloc (p, size);
}
void* memalign (std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}
void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}
// Returns 0 on success and ENOMEM when memalign gives back null, leaving the null in result.
int posix_memalign (void** result, std::size_t alignment, std::size_t size)
{
    noteAllocation();
    *result = __libc_memalign (alignment, size);
    return *result != nullptr ? 0 : ENOMEM;
}
// free goes through release so that C-level frees are counted like delete.
void free (void* p) { release (p); }
}

void* operator new (std::size_t size) { return allocateOrThrow (size); }
void* operator new[] (std::size_t size) { return allocateOrThrow (size); }
// The nothrow forms return null on failure instead of throwing, but are counted the same way.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_malloc (size == 0 ? 1 : size);
}
void* operator new (std::size_t size, std::align_val_t alignment) { return allocateAlignedOrThrow (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return allocateAlignedOrThrow (size, alignment); }
// Every delete form ignores size and alignment and hands the pointer to glibc's free, which is
// where all the new forms above got it.
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }

// Checks that the hooks count at all: the volatile function pointer keeps the malloc and free pair
// from being optimised away, and a 180-character JUCE string must reach the heap.
TEST (RealtimeSafety, TheCounterSeesAllocationsAndReleases)
{
    void* (*volatile allocate) (std::size_t) = std::malloc;
    long allocations = 0, releases = 0;
    {
        const CountingScope scope;
        std::free (allocate (64));
        const auto text = juce::String::repeatedString ("allocated", 20);
        juce::ignoreUnused (text);
        allocations = allocationCount.load();
        releases = releaseCount.load();
    }
    EXPECT_GE (allocations, 2);
    EXPECT_GE (releases, 1);
}

// Programs, states, LFOs, learns and tempo all change between blocks; none of it may make a
// block allocate or free, whatever the block size.
TEST (RealtimeSafety, ProcessBlockNeverTouchesTheHeap)
{
    constexpr int maxBlock = 4096;
    // Sizes include 0, 1, odd counts and the prepared maximum of 4096; with 16 blocks per program
    // the list is cycled twice.
    const int blockSizes[] = { 512, 1, 17, 0, 64, 4096, 333, 2 };

    PeltoAudioProcessor processor;
    FakePlayHead playHead;
    processor.setPlayHead (&playHead);
    juce::AudioBuffer<float> buffer (2, maxBlock);
    juce::MidiBuffer midi;
    // Reserves MIDI storage up front so the buffer keeps the same memory across every block.
    midi.ensureSize (4096);
    juce::MemoryBlock state;
    // Longer than a MidiMessage keeps inline, so copying it out of the buffer would allocate.
    std::array<juce::uint8, 200> sysExData {};
    const auto longSysEx = juce::MidiMessage::createSysExMessage (sysExData.data(), (int) sysExData.size());

    long allocations = 0, releases = 0;
    const auto numPrograms = processor.getNumPrograms();
    // Later steps wrap program numbers by this count and assume all twelve programs exist.
    ASSERT_EQ (numPrograms, 12);

    for (const auto sampleRate : { 48000.0, 44100.0 })
    {
        // Prepared with the largest block size, so every size in the list fits without the
        // processor growing its buffers.
        prepareLikeHost (processor, sampleRate, maxBlock);

        for (int program = 0; program < numPrograms; ++program)
        {
            processor.setCurrentProgram (program);
            setParameter (processor, "sync", 1.0f);
            setParameter (processor, "timeDiv", (float) (program % 15));
            for (int shape = 0; shape < 5; ++shape)
                processor.setLfo (program + shape * 7, 3.0f + (float) shape, 0.8f, shape, 0.0f);
            processor.setLfo (processor.getParameterIndexForId ("routing"), 9.0f, 1.0f, LfoShape::square, 0.0f);
            processor.midiLearnTarget.store (program);

            auto mixRestored = -1.0f;
            for (int block = 0; block < 16; ++block)
            {
                const auto numSamples = blockSizes[(size_t) block % std::size (blockSizes)];
                // Keeps existing content off, skips clearing, and avoids reallocating, so resizing
                // within 4096 reuses the buffer's storage.
                buffer.setSize (2, numSamples, false, false, true);
                fillNoise (buffer, (std::uint32_t) (block + 1), 0.7f);
                if (block == 5)
                    buffer.setSample (0, 0, 1.0f);

                midi.clear();
                // Controller number 20 + program on channel 1 + block % 16, with a value that
                // rises by 8 each block.
                midi.addEvent (juce::MidiMessage::controllerEvent (1 + block % 16, 20 + program, block * 8), 0);
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 121, 0), 0);
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 0);
                midi.addEvent (longSysEx, 0);

                // Every third block gives no tempo; the others give tempos from 71 to 225.
                playHead.bpm = block % 3 == 0 ? juce::Optional<double> {}
                                              : juce::Optional<double> (60.0 + block * 11.0);

                if (block == 8)
                {
                    // A state save and restore on block 8, outside the counting scope, so only the
                    // block that follows is checked.
                    processor.getStateInformation (state);
                    processor.setStateInformation (state.getData(), (int) state.getSize());
                }
                // A restore the host then answers with a value from before it: the block puts the
                // restored value back and tells the host.
                if (block == 10)
                {
                    processor.getStateInformation (state);
                    auto* mix = processor.parameters.getParameter ("mix");
                    mixRestored = mix->getValue();
                    // Picks a value on the other side of 0.5 from the restored one: a restored 0.3
                    // gives 0.9.
                    const auto before = mixRestored < 0.5f ? 0.9f : 0.1f;
                    mix->setValueNotifyingHost (before);
                    processor.setStateInformation (state.getData(), (int) state.getSize());
                    mix->setValueNotifyingHost (before);
                }
                if (block == 12)
                    processor.setCurrentProgram ((program + 5) % numPrograms);

                {
                    // Only processBlock itself runs inside the scope; the state and parameter
                    // calls above are not counted.
                    const CountingScope scope;
                    processor.processBlock (buffer, midi);
                    // Totals across every block, program and sample rate; a single allocation
                    // anywhere fails the final check.
                    allocations += allocationCount.load();
                    releases += releaseCount.load();
                }

                if (block == 10)
                {
                    ASSERT_EQ (processor.parameters.getParameter ("mix")->getValue(), mixRestored);
                }

                for (int i = 0; i < numSamples; ++i)
                    ASSERT_TRUE (std::isfinite (buffer.getSample (0, i)) && std::isfinite (buffer.getSample (1, i)));
            }
        }
    }

    // Detaches the play head before the local FakePlayHead it points at is destroyed.
    processor.setPlayHead (nullptr);
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (releases, 0);
}

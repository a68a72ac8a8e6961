/*
 * Gives tests and benchmarks a way to read and overwrite private state in the engine's objects, as
 * the one friend those classes share. Each accessor is a static template on the object type, so
 * one name serves every engine class that has a member of that name. A class without that member
 * fails to compile only where a test actually calls the accessor for it. Most accessors hand back
 * a reference into the live object, so what a test writes is what the next process call sees. The
 * grain voices are the exception: they go out as a copy and come back one voice at a time.
 */
#pragma once

// The engine's classes keep their state private; tests and benchmarks that must set up or read
// a state the public operations reach only slowly (or never) go through this one friend of them
// all. Each accessor returns the named member of whichever engine object it is given.
struct EngineTestAccess
{
    // auto& deduces an lvalue reference to the member, so assigning through it changes the object
    // in place; the reference is valid only while the object lives.
    template <typename Object> static auto& sampleRate (Object& o) noexcept { return o.sampleRate; }
    // The ring accessors return independent members, so a test that replaces the ring's storage or
    // size must set the matching size, mask and write position itself to keep them consistent.
    template <typename Object> static auto& grainRing (Object& o) noexcept { return o.grainRing; }
    template <typename Object> static auto& ringSize (Object& o) noexcept { return o.ringSize; }
    template <typename Object> static auto& ringMask (Object& o) noexcept { return o.ringMask; }
    template <typename Object> static auto& ringWrite (Object& o) noexcept { return o.ringWrite; }
    // A test can set this countdown directly to force or delay the next spawn without running
    // samples up to it.
    template <typename Object> static auto& spawnCountdown (Object& o) noexcept { return o.spawnCountdown; }
    // The grain voices are parallel arrays: copied out as whole voices, and set one voice at a time.
    template <typename Object> static auto grains (const Object& o) noexcept { return o.grains(); }
    // Voice is deduced from the argument, so a value taken from the grains copy can be edited and
    // passed back; index goes unchanged to the object's own setGrain.
    template <typename Object, typename Voice> static void setGrain (Object& o, int index, const Voice& grain) noexcept
    {
        o.setGrain (index, grain);
    }
    // Returns the random generator itself, so a test can reseed it or copy its state to replay the
    // same sequence.
    template <typename Object> static auto& grainRandom (Object& o) noexcept { return o.grainRandom; }
    template <typename Object> static auto& grainSampleRate (Object& o) noexcept { return o.grainSampleRate; }
    // Left and right members are separate objects; setting one leaves the other as it was, which
    // lets a test give the channels different states.
    template <typename Object> static auto& feedbackL (Object& o) noexcept { return o.feedbackL; }
    template <typename Object> static auto& feedbackR (Object& o) noexcept { return o.feedbackR; }
    template <typename Object> static auto& wobbleL (Object& o) noexcept { return o.wobbleL; }
    template <typename Object> static auto& wobbleR (Object& o) noexcept { return o.wobbleR; }
    // Returned whole, so a test can inspect or overwrite every element at once rather than one at
    // a time.
    template <typename Object> static auto& lines (Object& o) noexcept { return o.lines; }
    template <typename Object> static auto& preDelayL (Object& o) noexcept { return o.preDelayL; }
    template <typename Object> static auto& preDelayR (Object& o) noexcept { return o.preDelayR; }
    template <typename Object> static auto& allpassL (Object& o) noexcept { return o.allpassL; }
    template <typename Object> static auto& allpassR (Object& o) noexcept { return o.allpassR; }
    template <typename Object> static auto& lineLength (Object& o) noexcept { return o.lineLength; }
    // Current and target values have separate accessors, so a test can set them apart to check how
    // the object moves one towards the other, or set them equal to skip that movement.
    template <typename Object> static auto& targetLength (Object& o) noexcept { return o.targetLength; }
    template <typename Object> static auto& lineGain (Object& o) noexcept { return o.lineGain; }
    template <typename Object> static auto& targetGain (Object& o) noexcept { return o.targetGain; }
    // Filter and phase state returned here is what carries from one block to the next; overwriting
    // it changes the output of the following block.
    template <typename Object> static auto& dampState (Object& o) noexcept { return o.dampState; }
    template <typename Object> static auto& modPhase (Object& o) noexcept { return o.modPhase; }
    // Coefficients are normally derived by the object when it is prepared or its parameters
    // change; a value written here stays until that happens again.
    template <typename Object> static auto& dampCoef (Object& o) noexcept { return o.dampCoef; }
    template <typename Object> static auto& diffusionCoef (Object& o) noexcept { return o.diffusionCoef; }
    template <typename Object> static auto& modDepth (Object& o) noexcept { return o.modDepth; }
    template <typename Object> static auto& preDelaySamples (Object& o) noexcept { return o.preDelaySamples; }
    template <typename Object> static auto& buffer (Object& o) noexcept { return o.buffer; }
    template <typename Object> static auto& mask (Object& o) noexcept { return o.mask; }
    template <typename Object> static auto& random (Object& o) noexcept { return o.random; }
    // Phase members are returned raw, with no wrapping applied on write.
    template <typename Object> static auto& wowPhase (Object& o) noexcept { return o.wowPhase; }
    template <typename Object> static auto& flutterPhase (Object& o) noexcept { return o.flutterPhase; }
    template <typename Object> static auto& driftState (Object& o) noexcept { return o.driftState; }
    template <typename Object> static auto& bassState (Object& o) noexcept { return o.bassState; }
    template <typename Object> static auto& bassCoef (Object& o) noexcept { return o.bassCoef; }
    // The crush accessors together cover that object's state and coefficients, so a test can
    // reproduce a full state without running audio into it.
    template <typename Object> static auto& crushPhase (Object& o) noexcept { return o.crushPhase; }
    template <typename Object> static auto& crushHistory (Object& o) noexcept { return o.crushHistory; }
    template <typename Object> static auto& crushPre1 (Object& o) noexcept { return o.crushPre1; }
    template <typename Object> static auto& crushPre2 (Object& o) noexcept { return o.crushPre2; }
    template <typename Object> static auto& crushPreCoef (Object& o) noexcept { return o.crushPreCoef; }
    template <typename Object> static auto& crushPostCoef (Object& o) noexcept { return o.crushPostCoef; }
    template <typename Object> static auto& crushPost1 (Object& o) noexcept { return o.crushPost1; }
    template <typename Object> static auto& crushPost2 (Object& o) noexcept { return o.crushPost2; }
    template <typename Object> static auto& crushCache (Object& o) noexcept { return o.crushCache; }
    template <typename Object> static auto& lowpassCoef (Object& o) noexcept { return o.lowpassCoef; }
    template <typename Object> static auto& lowpass2L (Object& o) noexcept { return o.lowpass2L; }
    template <typename Object> static auto& lowpass2R (Object& o) noexcept { return o.lowpass2R; }
    template <typename Object> static auto& bumpL (Object& o) noexcept { return o.bumpL; }
    template <typename Object> static auto& bumpR (Object& o) noexcept { return o.bumpR; }
    template <typename Object> static auto& noiseL (Object& o) noexcept { return o.noiseL; }
    template <typename Object> static auto& noiseR (Object& o) noexcept { return o.noiseR; }
    // Both current and target are exposed, so a test can start the object part-way through a
    // change.
    template <typename Object> static auto& dropGain (Object& o) noexcept { return o.dropGain; }
    template <typename Object> static auto& dropGainTarget (Object& o) noexcept { return o.dropGainTarget; }
    // These generic names are shared by several engine classes; whichever object is passed decides
    // which member is meant.
    template <typename Object> static auto& voices (Object& o) noexcept { return o.voices; }
    template <typename Object> static auto& events (Object& o) noexcept { return o.events; }
    template <typename Object> static auto& revolution (Object& o) noexcept { return o.revolution; }
    template <typename Object> static auto& counter (Object& o) noexcept { return o.counter; }
    template <typename Object> static auto& value (Object& o) noexcept { return o.value; }
    template <typename Object> static auto& target (Object& o) noexcept { return o.target; }
    template <typename Object> static auto& coefficient (Object& o) noexcept { return o.coefficient; }
    // Countdown and period are separate members; writing only the countdown moves the next event
    // without changing the spacing of later ones.
    template <typename Object> static auto& countdown (Object& o) noexcept { return o.countdown; }
    template <typename Object> static auto& period (Object& o) noexcept { return o.period; }
    // The sub-object accessors return the nested engine object itself, which can then be passed
    // back into the other accessors to reach its own members.
    template <typename Object> static auto& grainEngine (Object& o) noexcept { return o.grainEngine; }
    template <typename Object> static auto& mainReverb (Object& o) noexcept { return o.mainReverb; }
    template <typename Object> static auto& dryReverb (Object& o) noexcept { return o.dryReverb; }
    template <typename Object> static auto& finishStage (Object& o) noexcept { return o.finishStage; }
    template <typename Object> static auto& grainDust (Object& o) noexcept { return o.grainDust; }
    template <typename Object> static auto& drifts (Object& o) noexcept { return o.drifts; }
    template <typename Object> static auto& hissRandom (Object& o) noexcept { return o.hissRandom; }
    // Returns the whole smoother collection, letting a test settle every smoother before
    // measuring.
    template <typename Object> static auto& smoothers (Object& o) noexcept { return o.smoothers; }
    // A test can plant a tempo here directly instead of supplying one through a play head.
    template <typename Object> static auto& hostTempo (Object& o) noexcept { return o.hostTempo; }
    template <typename Object> static auto& duckEnvelope (Object& o) noexcept { return o.duckEnvelope; }
    template <typename Object> static auto& duckGain (Object& o) noexcept { return o.duckGain; }
    template <typename Object> static auto& hissState (Object& o) noexcept { return o.hissState; }
    template <typename Object> static auto& toneDrift (Object& o) noexcept { return o.toneDrift; }
    template <typename Object> static auto& dustFilterL (Object& o) noexcept { return o.dustFilterL; }
    template <typename Object> static auto& dustFilterR (Object& o) noexcept { return o.dustFilterR; }
    template <typename Object> static auto& dustFilterCoef (Object& o) noexcept { return o.dustFilterCoef; }
    // Setting this flag lets a test make the next block behave as a first block, or skip that
    // behaviour.
    template <typename Object> static auto& firstBlock (Object& o) noexcept { return o.firstBlock; }
    template <typename Object> static auto& block (Object& o) noexcept { return o.block; }
};

/*
 * Builds the factory programs from two hand-written tables: one row per parameter holding a value
 * for every program, and a list of LFO entries tagged with a program number. buildFactoryPresets
 * turns each column into one FactoryPreset, and getFactoryPresets builds that list once, on its
 * first call, for the processor's program methods. setCurrentProgram puts every ranged parameter
 * back to its default, then applies the program's values through the host-notifying path, then
 * replaces all LFOs with the program's own. A compile-time check ties the order of the rows to the
 * order of the parameters.
 */
#include "FactoryPresets.h"
#include "ParameterTable.h"
#include "PeltoAudioProcessor.h"

#include <array>

namespace
{
// Sizes both the name array and every row's value array. A row with more figures than this fails
// to compile, while a row with fewer silently gets 0 in its missing columns.
constexpr int numFactoryPresets = 12;

// The tables below are laid out by hand, one program per column.
// clang-format off
const std::array<const char*, numFactoryPresets> factoryPresetNames {
    "Init Drift",     "Backwards Cathedral", "Tape Moon",   "Glass Choir",      "Dead Radio Ocean", "Endless Hymn",
    "Slow Tide",      "Alien Garden",        "Subaquatic",  "Rising Cathedral", "Endless Reverse",  "Lofi Lullaby"
};

// One parameter's values across all programs, so that column k of every row together makes up
// program k.
struct PresetRow
{
    ParamIndex parameter;
    std::array<float, numFactoryPresets> values; // one column per program
};

using P = ParamIndex;

// Every parameter in creation order except "freeze"; each figure reads back as the exact float.
constexpr PresetRow presetRows[] = {
    { P::time,         { 900.0f, 1400.0f, 700.0f, 1200.0f, 378.045f, 1337.49f, 4800.0f, 53.5214f, 2500.0f, 2000.0f, 20000.0f, 450.0f } },
    { P::sync,         { 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f } },
    { P::timeDiv,      { 6.0f, 6.0f, 0.0f, 9.0f, 0.0f, 6.0f, 5.0f, 6.0f, 6.0f, 9.0f, 9.0f, 5.0f } },
    { P::size,         { 500.0f, 5244.0f, 2848.0f, 4738.12f, 121.827f, 5845.71f, 2882.96f, 274.49f, 2308.19f, 7224.69f, 8000.0f, 260.0f } },
    { P::density,      { 6.0f, 4.0f, 10.0f, 24.1601f, 3.23172f, 6.1128f, 6.4556f, 30.0f, 5.0f, 3.0f, 1.5f, 12.0f } },
    { P::pitch,        { 0.0f, 0.0f, -12.0f, 12.0f, 12.0f, 12.0f, -12.0f, 24.0f, -12.0f, 12.0f, 0.0f, 0.0f } },
    { P::detune,       { 12.0f, 33.02f, 25.9019f, 5.7053f, 12.0f, 20.0317f, 12.0f, 50.7522f, 12.0f, 12.0f, 12.0f, 12.0f } },
    { P::interval,     { 2.0f, 3.0f, 3.0f, 3.0f, 5.0f, 2.0f, 1.0f, 4.0f, 5.0f, 2.0f, 2.0f, 3.0f } },
    { P::chance,       { 0.35f, 0.8366f, 0.573351f, 1.0f, 0.35f, 0.709115f, 0.736046f, 1.0f, 0.3f, 0.878646f, 0.502083f, 0.0547309f } },
    { P::reverse,      { 1.0f, 1.0f, 1.0f, 0.77934f, 1.0f, 0.455556f, 1.0f, 0.768576f, 1.0f, 1.0f, 1.0f, 0.5f } },
    { P::jitter,       { 0.643381f, 1.0f, 0.877691f, 1.0f, 1.0f, 0.677843f, 0.943837f, 1.0f, 0.509245f, 0.598633f, 0.756944f, 0.35f } },
    { P::spread,       { 0.8f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.897135f, 1.0f, 0.8f, 1.0f } },
    { P::window,       { 0.4f, 0.1635f, 0.239583f, 0.41901f, 0.591753f, 0.300304f, 0.483594f, 0.787023f, 0.465321f, 0.547331f, 0.4f, 0.4f } },
    { P::feedback,     { 0.45f, 0.8331f, 0.891797f, 0.646984f, 0.5f, 0.704839f, 0.809527f, 0.725369f, 0.789792f, 0.870421f, 0.9f, 0.691146f } },
    { P::chaos,        { 0.322786f, 0.7906f, 0.798221f, 0.988542f, 0.6f, 0.581098f, 0.161914f, 1.0f, 0.508529f, 0.326476f, 0.2f, 0.15f } },
    { P::sweep,        { -1.87292f, -6.198f, -6.93229f, -18.2271f, -4.5625f, -4.08125f, -1.95833f, 12.0f, 0.0f, 14.1979f, 0.0f, -0.129168f } },
    { P::wobble,       { 0.459635f, 0.884205f, 0.632834f, 0.1f, 1.0f, 0.0f, 0.5f, 0.3f, 0.597027f, 0.3f, 0.4f, 0.45f } },
    { P::dirt,         { 0.25f, 0.9386f, 0.520508f, 0.05f, 1.0f, 0.762413f, 0.25f, 0.25f, 0.487891f, 0.337457f, 0.25f, 0.446766f } },
    { P::crush,        { 0.158767f, 0.8586f, 0.271016f, 0.0f, 1.0f, 0.771615f, 0.0f, 0.55102f, 0.195009f, 0.228472f, 0.149002f, 0.08f } },
    { P::analog,       { 0.70319f, 1.0f, 0.987109f, 0.35f, 1.0f, 0.411567f, 0.35f, 0.3f, 0.798568f, 0.740734f, 0.6f, 0.85f } },
    { P::tone,         { 5500.0f, 3823.35f, 3200.0f, 9000.0f, 961.434f, 5500.0f, 4200.0f, 13877.2f, 5873.05f, 2398.68f, 18000.0f, 5358.88f } },
    { P::lowcut,       { 80.0f, 184.35f, 141.149f, 80.0f, 587.101f, 80.0f, 80.0f, 80.0f, 80.0f, 80.0f, 76.7339f, 80.0f } },
    { P::dust,         { 0.15f, 0.457582f, 0.204058f, 0.15f, 0.458355f, 0.0160373f, 0.15f, 0.15f, 0.133919f, 0.15f, 0.15f, 0.308398f } },
    { P::finish,       { 1.0f, 1.0f, 1.0f, 1.0f, 2.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f } },
    { P::finishAmt,    { 0.0f, 0.280472f, 0.127365f, 0.382682f, 0.167101f, 0.127192f, 0.3f, 0.256033f, 0.337283f, 0.3f, 0.3f, 0.101259f } },
    { P::rvSize,       { 0.764692f, 0.9f, 0.6f, 0.85f, 0.287999f, 1.0f, 0.6f, 0.5f, 0.6f, 0.691602f, 0.738607f, 0.5f } },
    { P::decay,        { 36.147f, 22.0f, 6.0f, 12.7378f, 40.0f, 60.0f, 18.0f, 25.8952f, 25.0f, 32.4525f, 60.0f, 5.0f } },
    { P::predelay,     { 40.0f, 40.0f, 40.0f, 40.0f, 40.0f, 40.0f, 40.0f, 94.3445f, 40.0f, 40.0f, 40.0f, 40.0f } },
    { P::damp,         { 6000.0f, 6000.0f, 6000.0f, 9956.55f, 6000.0f, 4500.0f, 6000.0f, 18000.0f, 7567.62f, 9050.89f, 2717.17f, 6000.0f } },
    { P::diffusion,    { 0.7f, 0.7f, 0.7f, 0.867578f, 0.7f, 0.7f, 0.7f, 0.7f, 0.7f, 0.200304f, 0.7f, 0.7f } },
    { P::rvMod,        { 0.4f, 0.721658f, 0.4f, 1.0f, 0.4f, 0.4f, 0.4f, 1.0f, 0.719748f, 1.0f, 0.74043f, 0.4f } },
    { P::routing,      { 0.0f, 1.0f, 0.0f, 2.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f } },
    { P::grainLevel,   { 0.596267f, 0.409375f, 1.0f, 0.891732f, 0.8f, 0.8f, 0.852539f, 0.862196f, 0.848915f, 0.310286f, 0.8f, 0.8f } },
    { P::verbLevel,    { 0.7f, 0.95f, 0.480273f, 0.412326f, 0.860265f, 0.897917f, 0.7f, 0.559505f, 0.7f, 1.0f, 0.381185f, 0.7f } },
    { P::duck,         { 0.185503f, 0.198298f, 0.253168f, 0.0517361f, 0.164648f, 0.0470052f, 0.0628472f, 0.0402344f, 0.10191f, 0.0404948f, 0.0821398f, 0.0990451f } },
    { P::drift,        { 0.3f, 0.411024f, 0.609028f, 0.628342f, 0.938108f, 0.632183f, 0.6f, 0.85f, 0.3f, 0.3f, 0.3f, 0.52819f } },
    { P::driftRate,    { 0.100478f, 0.121992f, 0.532591f, 0.15f, 0.762451f, 0.615045f, 0.160366f, 0.526109f, 0.15f, 0.15f, 0.15f, 0.15f } },
    { P::width,        { 1.89878f, 2.0f, 2.0f, 2.0f, 0.815885f, 2.0f, 1.20265f, 1.61628f, 2.0f, 2.0f, 1.55347f, 1.70065f } },
    { P::mix,          { 0.128147f, 0.267708f, 0.128971f, 0.171267f, 0.613976f, 0.117383f, 0.22819f, 0.247917f, 0.499219f, 0.198459f, 0.190517f, 0.19349f } },
    { P::output,       { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f } },
    { P::smoothVerb,   { 0.274913f, 0.176194f, 0.196115f, 0.306836f, 0.199154f, 0.354427f, 0.250174f, 0.199175f, 0.209852f, 0.294227f, 0.282292f, 0.290625f } },
};
// clang-format on

constexpr bool rowsFollowTheParameters()
{
    auto expected = 0;
    // Walks the parameter indices in step with the rows and skips freeze's index before comparing.
    // A missing, duplicated or misplaced row makes some comparison fail.
    for (const auto& row : presetRows)
    {
        if (expected == toIndex (ParamIndex::freeze))
            ++expected;
        if (toIndex (row.parameter) != expected++)
            return false;
    }
    // The loop only checks the rows that exist, so this catches rows that stop before the last
    // parameter.
    return expected == numParameters;
}
static_assert (rowsFollowTheParameters(), "the rows list every parameter but freeze, in creation order");

// An LFO that a program starts with; program is a 0-based column of the tables above, so 7 is
// "Alien Garden" and 10 is "Endless Reverse".
struct ProgramLfo
{
    int program;
    ParamIndex parameter;
    float rate;
    float depth;
    int shape;
    float startPhase;
};

// A program may have several entries and may have none; a program with none is left without LFOs
// after a recall.
constexpr ProgramLfo programLfos[] = {
    { 7, P::detune, 0.1f, 0.6f, LfoShape::sine, -1.0f },
    { 7, P::rvSize, 0.1f, 0.4f, LfoShape::sine, -1.0f },
    { 10, P::pitch, 0.0333333f, 0.4f, LfoShape::sine, -1.0f },
    { 10, P::rvSize, 0.25f, 0.4f, LfoShape::sine, -1.0f },
};

std::vector<FactoryPreset> buildFactoryPresets()
{
    std::vector<FactoryPreset> presets;
    for (int program = 0; program < numFactoryPresets; ++program)
    {
        // The name points at a string literal, so it stays valid for as long as the list does. The
        // values and LFOs are empty here and filled below.
        FactoryPreset preset { factoryPresetNames[(size_t) program], {}, {} };
        // Values are added in row order, which is parameter creation order without freeze.
        for (const auto& row : presetRows)
            preset.values.push_back ({ parameterId (row.parameter), row.values[(size_t) program] });
        for (const auto& entry : programLfos)
            if (entry.program == program)
                preset.lfos.push_back (
                    { parameterId (entry.parameter), entry.rate, entry.depth, entry.shape, entry.startPhase });
        presets.push_back (std::move (preset));
    }
    return presets;
}
} // namespace

const std::vector<FactoryPreset>& getFactoryPresets()
{
    // A function-local static is built once, and the language makes that first build thread-safe,
    // so every caller gets the same list for the life of the program.
    static const std::vector<FactoryPreset> presets = buildFactoryPresets();
    return presets;
}

//==============================================================================
int PeltoAudioProcessor::getNumPrograms() { return (int) getFactoryPresets().size(); }

int PeltoAudioProcessor::getCurrentProgram() { return currentProgram; }

const juce::String PeltoAudioProcessor::getProgramName (int index)
{
    const auto& presets = getFactoryPresets();
    // The cast through unsigned turns a negative index into a huge one, so one comparison rejects
    // both cases: -1 becomes 4294967295, which is at least 12.
    if ((size_t) (unsigned int) index >= presets.size())
        return {};
    return presets[(size_t) index].name;
}

void PeltoAudioProcessor::setCurrentProgram (int index)
{
    const auto& presets = getFactoryPresets();
    // An out-of-range index leaves the current program, the parameters and the LFOs untouched.
    if ((size_t) (unsigned int) index >= presets.size())
        return;

    currentProgram = index;
    // A factory program is now in effect, so any user preset name no longer applies.
    setUserPresetName ({});

    // The program replaces a restore that no block has followed yet: what it sets, the host
    // hears, and the next block must not take as an echo from before the restore.
    restoredValuesToReport.store (false);

    // Defaults come first so that a parameter the program does not list ends at its default
    // instead of where the last setting left it. Freeze is such a parameter. dynamic_cast skips
    // any parameter that is not ranged.
    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            ranged->setValueNotifyingHost (ranged->getDefaultValue());

    const auto& preset = presets[(size_t) index];
    // Each value is in the parameter's own unit, so it is converted to 0..1 before it is set. An
    // id the tree does not know is skipped.
    for (const auto& entry : preset.values)
        if (auto* parameter = parameters.getParameter (entry.parameterId))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (entry.value));

    // Cleared before the program's own LFOs are set, so none from the previous program carries
    // over.
    clearAllLfos();
    for (const auto& lfo : preset.lfos)
        setLfo (getParameterIndexForId (lfo.parameterId), lfo.rate, lfo.depth, lfo.shape, lfo.startPhase);
}

bool PeltoAudioProcessor::isFactoryPresetName (const juce::String& name)
{
    // Trimmed and compared without case, so " tape moon " counts as the factory name "Tape Moon".
    const auto trimmed = name.trim();
    for (const auto& preset : getFactoryPresets())
        if (trimmed.equalsIgnoreCase (preset.name))
            return true;
    return false;
}

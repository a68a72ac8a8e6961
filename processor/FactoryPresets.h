#pragma once

#include <vector>

struct FactoryPresetValue
{
    const char* parameterId;
    float value; // in the parameter's own unit; choices hold their index, switches 0 or 1
};

struct FactoryPresetLfo
{
    const char* parameterId;
    float rate;
    float depth;
    int shape;
    float startPhase;
};

struct FactoryPreset
{
    const char* name;
    std::vector<FactoryPresetValue> values;
    std::vector<FactoryPresetLfo> lfos;
};

// The twelve factory programs in program order, built on first use. "freeze" is never listed,
// so every recall switches it off.
const std::vector<FactoryPreset>& getFactoryPresets();

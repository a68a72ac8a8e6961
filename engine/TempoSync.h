#pragma once

#include <algorithm>
#include <array>
#include <cmath>

// Note length of each "timeDiv" choice in quarter notes, from "1/32" to "8 bars".
inline constexpr std::array<float, 15> timeDivisionBeats { 0.125f, 0.25f, 1.0f / 6.0f, 0.5f,  1.0f / 3.0f,
                                                           0.75f,  1.0f,  2.0f / 3.0f, 1.5f,  2.0f,
                                                           3.0f,   4.0f,  8.0f,        16.0f, 32.0f };

// The synced grain delay in samples. Long divisions at slow tempi are capped at 55 seconds so
// a grain still fits the ring with room for its own length.
inline float syncedGrainTime (float timeDiv, float tempoBpm, float sampleRate) noexcept
{
    auto d = (int) std::roundf (timeDiv);
    d = std::clamp (d, 0, (int) timeDivisionBeats.size() - 1);
    const auto seconds = timeDivisionBeats[(size_t) d] * 60.0f / std::max (20.0f, tempoBpm);
    return sampleRate * std::min (55.0f, seconds);
}

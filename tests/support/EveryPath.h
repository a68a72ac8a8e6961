#pragma once

// The engine's hot steps are built for the plain x86-64 path and for AVX2, and both must give the
// same bits: tests run their checks on each and compare floats bit for bit.
#include "Avx2Path.h"

#include <gtest/gtest.h>

#include <cstring>

inline bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; }

// Runs a check on the plain path and, where the processor has AVX2, on the AVX2 path; objects
// take their path when prepared.
template <typename Check> void onEveryPath (Check&& check)
{
    for (const auto avx2 : { false, true })
    {
        setAvx2PathAllowed (avx2);
        if (avx2 && ! avx2PathEnabled())
            break;
        SCOPED_TRACE (avx2 ? "AVX2 path" : "plain path");
        check (avx2);
    }
    setAvx2PathAllowed (true);
}

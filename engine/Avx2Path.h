#pragma once

// The engine's hot steps are compiled twice: for the x86-64 baseline, and with AVX2 (with its
// SSE4.1 rounding, a floor in one instruction, and eight-float vectors). Each object picks one
// in prepare. Both give the same bits: no fused multiply-add, no reordering, the same C runtime
// calls; only how many operations run at once differs.
//
// A hot step is written once as an always-inline body; the plain entry point and the one marked
// PELTO_AVX2 both inline it, so the compiler builds it once per instruction set.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PELTO_AVX2 __attribute__ ((target ("avx2")))
#else
#define PELTO_AVX2
#endif

#define PELTO_ALWAYS_INLINE inline __attribute__ ((always_inline))

// True where the processor and the operating system support AVX2, unless it is switched off.
// Objects read it in prepare.
bool avx2PathEnabled() noexcept;

// Tests and benchmarks switch the AVX2 path off to run the plain one on the same machine; it
// takes effect at the next prepare.
void setAvx2PathAllowed (bool allowed) noexcept;

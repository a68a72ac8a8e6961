#include "Avx2Path.h"

#include <atomic>

namespace
{
std::atomic<bool> avx2Allowed { true };

bool processorHasAvx2() noexcept
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    // Also checks that the operating system saves the wide registers.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2");
#else
    return false;
#endif
}
} // namespace

bool avx2PathEnabled() noexcept
{
    static const bool available = processorHasAvx2();
    return available && avx2Allowed.load();
}

void setAvx2PathAllowed (bool allowed) noexcept { avx2Allowed.store (allowed); }

/*
 * Holds one process-wide code path in an atomic, first filled from the CPU's abilities and the
 * environment, later replaced by setCodePath. Both ways cap the request by comparing enumerators,
 * so CodePath must stay declared in ascending order.
 */
#include "dsp/core/CodePath.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace marrow::dsp
{

namespace
{
CodePath fromEnvironment() noexcept
{
    CodePath const best = bestCodePath();
    char const* const text = std::getenv ("MARROW_CODE_PATH");
    if (text == nullptr)
        return best;
    // Without AVX2, "avx2" matches but is capped to baseline; a text that matches no name gives
    // the best path.
    for (CodePath p : { CodePath::reference, CodePath::baseline, CodePath::avx2 })
        if (std::strcmp (text, codePathName (p)) == 0)
            return p < best ? p : best;
    return best;
}

std::atomic<CodePath>& active() noexcept
{
    // Initialised on the first call, so later changes to the variable have no effect.
    static std::atomic<CodePath> path { fromEnvironment() };
    return path;
}
} // namespace

CodePath bestCodePath() noexcept
{
    static CodePath const best = __builtin_cpu_supports ("avx2") ? CodePath::avx2 : CodePath::baseline;
    return best;
}

CodePath codePath() noexcept { return active().load (std::memory_order_relaxed); }

CodePath setCodePath (CodePath wanted) noexcept
{
    CodePath const best = bestCodePath();
    CodePath const path = wanted < best ? wanted : best;
    active().store (path, std::memory_order_relaxed);
    return path;
}

char const* codePathName (CodePath path) noexcept
{
    switch (path)
    {
        case CodePath::reference: return "reference";
        case CodePath::baseline: return "baseline";
        case CodePath::avx2: return "avx2";
    }
    return "reference";
}

} // namespace marrow::dsp

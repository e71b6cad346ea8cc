#pragma once

namespace marrow::dsp
{

// Which implementation of the engine's hot loops runs. Every vector path mirrors the plain scalar
// code next to it and must give the same output bit for bit (same operations, same order of
// additions, no fused multiply-adds), so the choice changes speed only. The scalar code stays as
// the reference the tests compare against; the golden check runs on every path the machine has.
enum class CodePath
{
    reference, // plain scalar code
    baseline,  // vector code within the x86-64-v2 baseline the project is built for
    avx2,      // 256-bit code chosen at run time on machines that have AVX2
};

// The best path this machine supports.
CodePath bestCodePath() noexcept;

// The path in use. It starts as the best path the machine supports, capped by the environment
// variable MARROW_CODE_PATH ("reference", "baseline" or "avx2") when that is set.
CodePath codePath() noexcept;

// Selects a path (for tests and benchmarks), capped at the best one the machine supports; returns
// the path now in use. Not for use while audio is being processed on another thread.
CodePath setCodePath (CodePath wanted) noexcept;

char const* codePathName (CodePath path) noexcept;

} // namespace marrow::dsp

#pragma once

// Small numeric helpers shared by the engine's source files (not part of the engine's interface).

#include <cmath>

namespace marrow::dsp
{

// 10^x in single precision. Every gain and level the engine converts from dB goes through this one
// function: the results are compared bit for bit, and other maths libraries round their powers of
// ten differently, so there is deliberately no stand-in for them.
inline float exp10f(float x) noexcept
{
#if defined(__GLIBC__)
    return ::exp10f(x);
#else
#error "the engine's exact results rely on glibc's exp10f"
#endif
}

} // namespace marrow::dsp

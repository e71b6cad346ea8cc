#pragma once

// Small helpers shared by the engine's source files (not part of the engine's interface).

#include "dsp/core/EngineMath.h"
#include "dsp/path/Path.h"

#include <algorithm>
#include <cmath>

namespace marrow::dsp::enginedetail
{

// 0 .. 1, with a value that is not a number taken as 0.
inline float clampUnit (float x) noexcept { return ! (x >= 0.0f) ? 0.0f : std::min (x, 1.0f); }

// The incoming path's fade weight at t (0 .. 1): the cubic Hermite curve from w0 with slope s0 (per
// unit t) at t = 0 to 1 with slope 0 at t = 1. A new switch (w0 = s0 = 0) is the smoothstep
// 3t² − 2t³.
inline float fadeCurve (float t, float w0, float s0) noexcept
{
    float const t2 = t * t;
    float const t3 = t2 * t;
    return ((3.0f * t2 - 2.0f * t3) + ((1.0f - 3.0f * t2) + 2.0f * t3) * w0) + ((t3 - 2.0f * t2) + t) * s0;
}

// Its slope per unit t.
inline float fadeSlope (float t, float w0, float s0) noexcept
{
    float const t2 = t * t;
    return ((6.0f * t - 6.0f * t2) + (6.0f * t2 - 6.0f * t) * w0) + ((1.0f - 4.0f * t) + 3.0f * t2) * s0;
}

} // namespace marrow::dsp::enginedetail

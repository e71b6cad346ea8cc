#pragma once

// Small numeric helpers shared by the path's source files (not part of the engine's interface).

#include "dsp/core/EngineMath.h"

#include <algorithm>
#include <cmath>

namespace marrow::dsp::path::detail
{

// Clamp with a value that is not a number taken as the lower limit.
inline float clampLow(float x, float lo, float hi) noexcept
{
    return !(x >= lo) ? lo : std::min(x, hi);
}

} // namespace marrow::dsp::path::detail

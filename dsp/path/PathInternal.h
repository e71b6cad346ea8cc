#pragma once

// Small numeric helpers shared by the path's source files (not part of the engine's interface).

#include "dsp/core/EngineMath.h"

#include <algorithm>
#include <cmath>

namespace marrow::dsp::path::detail
{

// Clamp with a value that is not a number taken as the lower limit.
inline float clampLow (float x, float lo, float hi) noexcept { return ! (x >= lo) ? lo : std::min (x, hi); }

// The ranges the cut frequencies are held to.
inline constexpr float kLowcutMinHz = 20.0f, kLowcutMaxHz = 1000.0f;
inline constexpr float kHighcutMinHz = 1000.0f, kHighcutMaxHz = 20000.0f;

// The cut-offs glide as logarithms, a constant rate in octaves: these are the values smoothed.
inline float lowcutLog (float hz) noexcept { return std::log (clampLow (hz, kLowcutMinHz, kLowcutMaxHz)); }
inline float highcutLog (float hz) noexcept { return std::log (clampLow (hz, kHighcutMinHz, kHighcutMaxHz)); }

// Time constants of the control smoothers (each of their two stages): the continuous controls,
// the bias, and a rise of the drive level under automatic gain large enough to glide slowly.
inline constexpr double kControlSeconds = 0.02;
inline constexpr double kBiasSeconds = 0.025;
inline constexpr double kSlowLevelSeconds = 0.1;
inline constexpr float kSlowRiseDb = 16.0f;

} // namespace marrow::dsp::path::detail

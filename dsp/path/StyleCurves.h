#pragma once

// The curve tables of the five styles: the generic table of dsp/saturation built from each voice's
// knees and exponents, one process-wide table per style.

#include "dsp/saturation/CurveTable.h"

namespace marrow::dsp::path
{

struct Voice;

// The style's curve f(x) = x / (1 + |x/L|^p)^(1/p), in double precision, with the knee L and the
// exponent p of the voice for the sign of x (zero counts as positive); the curve tables are built
// from it.
double styleCurve (Voice const& v, double x);

// Its slope f′(x) = (1 + |x/L|^p)^(−1/p − 1), the curve's own derivative.
double styleCurveSlope (Voice const& v, double x);

// The same curve in single precision, evaluated directly as ((x/L) / (|x/L|^p + 1)^(1/p))·L: the
// loudness prior's model runs in single precision and its figures depend on this exact order.
float curveValue (Voice const& v, float x) noexcept;

// Builds the curve table of one style (clamped to 0 .. 4) from its voice's knees and exponents.
saturation::CurveTable makeCurveTable (int style);

// The process-wide table of a style (clamped to 0 .. 4). The first call from any thread builds all
// five tables (about 45.5 MB) under a one-time guard; other callers wait for it. If the build
// fails, the exception reaches the caller and the next call tries again. Call it while preparing,
// never first on the audio thread.
saturation::CurveTable const& curveTable (int style);

} // namespace marrow::dsp::path

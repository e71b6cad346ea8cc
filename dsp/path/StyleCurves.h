#pragma once

// The curve tables of the five styles: the generic table of dsp/saturation built from each voice's
// knees and exponents, one process-wide table per style.

#include "dsp/saturation/CurveTable.h"

namespace marrow::dsp::path
{

// Builds the curve table of one style (clamped to 0 .. 4) from its voice's knees and exponents.
saturation::CurveTable makeCurveTable(int style);

// The process-wide table of a style (clamped to 0 .. 4). The first call from any thread builds all
// five tables (about 45.5 MB) under a one-time guard; other callers wait for it. If the build
// fails, the exception reaches the caller and the next call tries again. Call it while preparing,
// never first on the audio thread.
saturation::CurveTable const& curveTable(int style);

} // namespace marrow::dsp::path

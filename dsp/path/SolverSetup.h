#pragma once

// How a path sets up a joint saturation for one style and quality and starts it on a bias point.
// The path itself, the solver's tests and its benchmark all start solvers through this one
// function, so that what they measure is the set-up the path really uses.

#include "dsp/path/Voice.h"
#include "dsp/saturation/CurveTable.h"
#include "dsp/saturation/JointSaturation.h"
#include "dsp/saturation/SaturationConfig.h"

namespace marrow::dsp::path
{

// The solver's envelope settings: the shift's threshold and weights and the four time constants
// in seconds (envA attack, release, envB attack, release). All zero weights: no shift.
struct SolverEnvelopes
{
    double threshold = 0.0, weightA = 0.0, weightB = 0.0;
    double seconds[4] = { 0.001, 0.01, 0.001, 0.01 };

    // A style's settings, from its voice record.
    static SolverEnvelopes of (Voice const& v) noexcept;
};

// Envelope sub-steps per sample at an oversampled rate: finer steps where samples are far apart,
// so that the envelopes' time resolution stays about the same at every rate.
int solverSubSteps (double oversampledRate) noexcept;

// Sets the solver up for the quality's configuration at the oversampled rate with the envelope
// settings, and brings it to the settled state of a constant input at `bias`: histories,
// envelopes and B-spline parts as if it had seen the bias point for ever, so that silence in gives
// silence out at once. Empties the moment caches. Allocates nothing.
void startSolver (saturation::JointSaturation& j, saturation::Config const& config, double oversampledRate,
                  SolverEnvelopes const& envelopes, double bias, saturation::CurveTable const& table) noexcept;

} // namespace marrow::dsp::path

/*
 * Turns a style's envelope settings and an oversampled rate into a joint saturation's starting
 * state. The sub-step count comes first because the time constants scale with it; histories,
 * envelopes and spline parts then follow from the bias and the table passed in.
 */
#include "dsp/path/SolverSetup.h"

#include <algorithm>
#include <iterator>

namespace marrow::dsp::path
{

SolverEnvelopes SolverEnvelopes::of (Voice const& v) noexcept
{
    SolverEnvelopes e;
    e.threshold = v.threshold;
    e.weightA = v.weightA;
    e.weightB = v.weightB;
    e.seconds[0] = v.attackA;
    e.seconds[1] = v.releaseA;
    e.seconds[2] = v.attackB;
    e.seconds[3] = v.releaseB;
    return e;
}

int solverSubSteps (double oversampledRate) noexcept
{
    // Halving the count as the rate doubles keeps the product level: 4 x 96000, 2 x 192000 and 1 x
    // 384000 all give 384000 sub-steps a second.
    return oversampledRate < 176400.0 ? 4 : (oversampledRate < 352800.0 ? 2 : 1);
}

void startSolver (saturation::JointSaturation& j, saturation::Config const& config, double oversampledRate,
                  SolverEnvelopes const& envelopes, double bias, saturation::CurveTable const& table) noexcept
{
    int const m = solverSubSteps (oversampledRate);
    j.subSteps = m;
    j.points = config.points;
    j.mode = config.mode;
    j.threshold = envelopes.threshold;
    j.weightA = envelopes.weightA;
    j.weightB = envelopes.weightB;
    for (int i = 0; i < 4; ++i)
        j.baseTau[i] = envelopes.seconds[i] * m * oversampledRate;
    j.speed (1.0);

    std::fill (std::begin (j.xHist), std::end (j.xHist), bias);
    std::fill (std::begin (j.yHist), std::end (j.yHist), bias);
    j.envA.prevInput = bias - j.threshold;
    j.envA.env = std::max (bias - j.threshold, 0.0);
    j.envB.env = j.envB.prevInput = 0.0;
    // The B-spline parts of a constant curve value c, owed to the next three outputs.
    double const c = table.valueAt (bias - j.weightA * j.envA.env);
    // The factors are what is left of a cubic B-spline's unit area after its first, second and
    // third span, whose areas are 1/24, 11/24 and 11/24.
    j.xSpline[0] = j.ySpline[0] = 23.0 * c / 24.0;
    j.xSpline[1] = j.ySpline[1] = c / 2.0;
    j.xSpline[2] = j.ySpline[2] = c / 24.0;
    j.cacheX = j.cacheY = saturation::CurveTable::MomentCache {};
    j.lastTable = &table;
}

} // namespace marrow::dsp::path

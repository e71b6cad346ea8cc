#pragma once

#include "dsp/core/CodePath.h"
#include "dsp/core/RampEnvelope.h"
#include "dsp/saturation/CurveMoments.h"

#include <cstdint>

namespace marrow::dsp::saturation
{

// The anti-aliased saturator at the heart of a processing path, one per channel.
//
// Once per oversampled sample it takes two inputs: the driven signal x (input plus bias) and the
// bias-only signal y (the bias alone). It treats both as samples of band-limited continuous
// signals and rebuilds each between two samples as a fine polyline of N pieces (interpolated from
// ten samples around the interval). A dynamic bias shift, driven by two envelopes — one following
// the driven signal's excess over a threshold, one the size of the difference between the two
// paths — moves both polylines. The style's tabulated curve is integrated exactly along them, and
// the result is filtered with a cubic B-spline four samples wide before it is sampled: that
// integral, not a point evaluation, is what keeps the curve's harmonics from folding back. The
// output is the driven result minus the bias-only result, so the curve's static response to the
// bias cancels and only the signal-dependent part remains.
//
// With the identity curve and no shift the whole chain is a symmetric 13-tap linear-phase
// low-pass (the reconstruction kernel), so the solver delays the signal by six oversampled
// samples; the path's droop correction flattens its high-frequency loss.
//
// A plain value owned by the path. The path sets the fields up before the first tick; after that
// only tick and speed change it. Nothing here allocates or locks.
struct JointSaturation
{
    double xHist[9] = {};   // last nine driven inputs; 0 is the newest (previous call's), 8 the oldest
    double yHist[9] = {};   // the same for the bias-only input
    double xSpline[3] = {}; // driven path's B-spline parts owed to the next three outputs
    double ySpline[3] = {}; // the same for the bias-only path
    RampEnvelope envA;      // positive excess of the driven signal over threshold
    RampEnvelope envB;      // magnitude of the driven minus the bias-only signal
    double threshold = 0.0; // level above which envA charges
    double weightA = 0.0;   // weight of envA in the shift (pulls down)
    double weightB = 0.0;   // weight of envB in the shift (pushes up)
    double baseTau[4] = { 1.0, 1.0, 1.0, 1.0 }; // envA attack, release, envB attack, release; in sub-steps
    int subSteps = 2;                      // M: envelope sub-steps per sample (4, 2 or 1; any other value runs as 1)
    int points = 4;                        // N: polyline pieces per sample (16, 8 or 4; any other value runs as 4)
    int mode = 0;                          // quality 0..2: selects the interpolation weights
    CurveTable::MomentCache cacheX {};     // reuse record of the driven path's pieces
    CurveTable::MomentCache cacheY {};     // reuse record of the bias-only path's pieces
    CurveTable const* lastTable = nullptr; // table of the previous call
    // The bias-only points at the sub-step ends while the bias is steady, valid for a bias history
    // whose every entry has these bits and for the points and weights of steadyKey (N·4 + quality;
    // −1 when nothing is held).
    double steadyPoints[4] = {};
    std::uint64_t steadyBits = 0;
    int steadyKey = -1;

    // Advances both paths by one oversampled sample and returns the driven result minus the
    // bias-only result. `table` is the style's shared curve table.
    float tick (double x, double y, CurveTable const& table);
    // The same on the given code path; a caller that ticks many times reads the path once.
    float tick (double x, double y, CurveTable const& table, CodePath path);

    // Sets the four envelope time constants to baseTau[i] / s (s > 1 makes both envelopes faster)
    // and recomputes their whole-step responses. Changes no envelope value, history or accumulator.
    void speed (double s);

    // Ticks two solvers that share a curve table (the two channels of a path) together:
    // out[0] = left.tick(x[0], y[0], table, path) and out[1] = right.tick(x[1], y[1], table, path),
    // bit for bit. Their stages interleave, which lets the processor overlap the two; solvers with
    // different N or M simply tick one after the other.
    static void tickPair (JointSaturation& left, JointSaturation& right, double const (&x)[2], double const (&y)[2],
                          CurveTable const& table, CodePath path, float (&out)[2]);

private:
    // One body per (N, M), with every count, fraction and table address a constant, for C solvers
    // of the same N and M side by side.
    template <int N, int M, int C>
    static void integrate (JointSaturation* const (&lanes)[C], double const (&x)[C], double const (&y)[C],
                           CurveTable const& table, CodePath path, float (&out)[C]);
};

} // namespace marrow::dsp::saturation

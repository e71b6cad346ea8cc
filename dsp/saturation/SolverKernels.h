#pragma once

// The joint saturation's two arithmetic-heavy inner loops, each in three forms chosen by the
// engine's code path: the plain scalar reference, SSE code within the x86-64-v2 baseline, and
// 256-bit AVX code on machines that have AVX2.
//
// The engine's output must be the same bit for bit on every path, in every build and for every
// block size, so each vector form performs exactly the reference's operations in the reference's
// order: the same products, every sum accumulated in the same sequence, no fused multiply-adds.
// Only independent values (different interpolated points, different moments) share a register.

#include "dsp/core/CodePath.h"

#include <array>

namespace marrow::dsp::saturation
{

struct CurveTable;

// Bit j (j < pieces <= 16) is set when the Hermite estimate takes the piece from z[j] to z[j + 1]
// (CurveTable::hermiteFits).
unsigned hermitePieceMask (CodePath path, double const* z, int pieces);

// value[i] and slope[i] as CurveTable::valueAndSlope gives them for the points z[0] .. z[count − 1]
// (count <= 17).
void readCurvePoints (CodePath path, CurveTable const& table, double const* z, int count, double* value, double* slope);

// The Hermite basis of piece j regrouped by term: terms[j][i][k] = basis[j][k][i] (term i is the
// start value, end value, start slope, end slope; k the moment), so that the four moments of one
// term are adjacent.
using HermiteTerms = std::array<std::array<double, 4>, 4>;

// The Hermite basis of a polyline of `pieces` pieces in two layouts: terms[j] as above, and
// lanes[(i·4 + k)·pieces + j] = terms[j][i][k], one term and moment of consecutive pieces adjacent.
struct HermiteBasisView
{
    HermiteTerms const* terms;
    double const* lanes;
    int pieces;
};

// Adds the Hermite estimates of pieces first .. end − 1 of a polyline to sum, in piece order:
// piece j runs from z[j] to z[j + 1], value[] and slope[] hold the curve's value and slope (per
// unit of a cell) at each point, and its moments are
//   ((r0·v[j] + r1·v[j+1]) + r2·(D·s[j])) + r3·(D·s[j+1])   with D = (z[j+1] − z[j])·128,
// r = basis.terms[j].
void addHermitePieces (CodePath path, double (&sum)[4], HermiteBasisView const& basis, double const* z,
                       double const* value, double const* slope, int first, int end);

// The common start of a polyline of basis.pieces pieces (16 at most): returns hermitePieceMask of
// its points z[0] .. z[pieces], fills value[] and slope[] as readCurvePoints does for points
// firstRead .. pieces (firstRead 0 or 1; with 1 the caller has already put point 0's in place),
// and, only when the Hermite estimate takes every piece, adds all pieces to sum as
// addHermitePieces does.
unsigned hermitePolyline (CodePath path, CurveTable const& table, HermiteBasisView const& basis, double const* z,
                          double* value, double* slope, double (&sum)[4], int firstRead);

// The N − 1 interior points of the polyline from the ten samples around the interval:
// interior[j] = Σ over taps in tap order of w[tap][j]·v[tap], for N = 16, 8 or 4.
template <int N>
void interpolateInterior (CodePath path, double* interior, double const (&v)[10], double const (&w)[10][N - 1]);

// Weighs one sample's curve integrals of each path into the uniform cubic B-spline: sets the output
// due now and moves the parts owed to the next three outputs along. I0..I3 are the moments
// ∫₀¹ t^k g(z(t)) dt; the four spline pieces are (1−t)³/6, (3t³ − 6t² + 4)/6,
// (−3t³ + 3t² + 3t + 1)/6 and t³/6, each part divided by 6 after its weighted sum.
void splineSteps (CodePath path, double (&xAcc)[3], std::array<double, 4> const& ix, double& xOut, double (&yAcc)[3],
                  std::array<double, 4> const& iy, double& yOut);

} // namespace marrow::dsp::saturation

/*
 * Checks the integration of tabulated saturation curves along straight pieces of a path, expressed
 * as four moments ∫ t^k f dt for k from 0 to 3. The tests build upward: Hermite weights and the
 * layout of unit moments on a sub-interval come first, then the tree query is held against a
 * reference, and the tree in turn serves as reference for much of the mapped chain. The chain
 * chooses a method for a piece and may leave end-point data in a cache owned by the caller, which
 * later tests prime, carry along a path or deliberately mislabel. Random inputs use fixed seeds.
 */
#include "dsp/path/StyleCurves.h"
#include "dsp/saturation/CurveMoments.h"

#include "test_curve_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
using marrow::dsp::path::curveTable;
using marrow::dsp::saturation::CurveTable;
using Method = CurveTable::Method;
using Moments = CurveTable::Moments;
using Cache = CurveTable::MomentCache;

// Moment k of a constant c over the unit interval is c / (k + 1). This closed form is the expected
// result wherever a piece lies in a tail or has no length.
Moments constantMoments (double c) { return { c, c / 2, c / 3, c / 4 }; }

// Moments may be summed only when both sides are measured on the same axis over adjoining
// intervals, so unit moments have to pass through physicalMoments first.
Moments add (Moments const& x, Moments const& y) { return { x[0] + y[0], x[1] + y[1], x[2] + y[2], x[3] + y[3] }; }

// Replaces t by 1 − t, which turns the moments of a → b into those of b → a. The last entry uses
// the expansion of (1 − t)³. A constant 1 maps to itself: 1 − 3/2 + 3/3 − 1/4 = 1/4.
Moments reflect (Moments const& m)
{
    return { m[0], m[0] - m[1], m[0] - 2 * m[1] + m[2], m[0] - 3 * m[1] + 3 * m[2] - m[3] };
}

double maxError (Moments const& x, Moments const& y)
{
    double e = 0.0;
    for (int k = 0; k < 4; ++k)
        e = std::max (e, std::fabs (x[k] - y[k]));
    return e;
}

// Runs the chain for a runtime N (16, 8, 4, 2 or 1).
void mapped (CurveTable const& t, int N, bool withHermite, Moments& out, int j, double a, double b, Cache& cache)
{
    // N and the Hermite switch are template arguments, so the runtime pair is packed into one
    // number, 2N plus the flag: N = 8 with Hermite gives 17, and N = 1 without gives 2, which is
    // the default branch. A new N needs its own two cases, or it would silently run as N = 1.
    switch (N * 2 + (withHermite ? 1 : 0))
    {
        case 33: t.mappedInterval<16, true> (out, j, a, b, cache); break;
        case 32: t.mappedInterval<16, false> (out, j, a, b, cache); break;
        case 17: t.mappedInterval<8, true> (out, j, a, b, cache); break;
        case 16: t.mappedInterval<8, false> (out, j, a, b, cache); break;
        case 9: t.mappedInterval<4, true> (out, j, a, b, cache); break;
        case 8: t.mappedInterval<4, false> (out, j, a, b, cache); break;
        case 5: t.mappedInterval<2, true> (out, j, a, b, cache); break;
        case 4: t.mappedInterval<2, false> (out, j, a, b, cache); break;
        case 3: t.mappedInterval<1, true> (out, j, a, b, cache); break;
        default: t.mappedInterval<1, false> (out, j, a, b, cache); break;
    }
}

// The chain's reference: the exact tree query laid out on the sub-interval.
Moments treePiece (CurveTable const& t, int N, int j, double a, double b)
{
    // The tree measures t from 0 to 1 along a → b. The layout moves this to the sample's axis,
    // where sub-interval j starts at j/N: with N = 4 and j = 2 the piece occupies 0.5 to 0.75.
    return CurveTable::physicalMoments (t.moments4Local (a, b), double (j) / N, 1.0 / N);
}

// ---- Hermite basis -------------------------------------------------------------------------------

template <int N>
void checkBasis()
{
    // An entry [j][k][i] weighs input i for moment k of sub-interval j. The inputs are start
    // value, end value, start slope and end slope, with slopes taken per sub-interval and not per
    // sample.
    auto const& basis = CurveTable::basis<N>;
    for (int j = 0; j < N; ++j)
    {
        // Moment 0 has no factor t, so its row is the same for each j: half the width for either
        // end value, and a twelfth of it with opposite signs for the slopes. Equal slopes
        // therefore cancel.
        EXPECT_EQ (basis[j][0][0], 1.0 / (2 * N));
        EXPECT_EQ (basis[j][0][1], 1.0 / (2 * N));
        EXPECT_EQ (basis[j][0][2], 1.0 / (12 * N));
        EXPECT_EQ (basis[j][0][3], -1.0 / (12 * N));
        for (int k = 0; k < 4; ++k)
        {
            // A constant 1 (end values 1, slopes 0): ∫ t^k over the sub-interval.
            auto power = [] (long double x, int e)
            {
                // The bases are whole numbers up to 16 and the exponents at most 5, so these
                // powers are exact and the references round only in the later divisions and
                // subtractions.
                long double r = 1;
                for (int i = 0; i < e; ++i)
                    r *= x;
                return r;
            };
            long double const lo = j, hi = j + 1;
            // For N = 2, j = 1 and k = 1 this is (4 − 1) / (2 · 4) = 0.375, the integral of t from
            // 0.5 to 1.
            long double const constant = (power (hi, k + 1) - power (lo, k + 1)) / ((k + 1) * power (N, k + 1));
            EXPECT_NEAR (basis[j][k][0] + basis[j][k][1], (double) constant, 4e-16 * (double) constant)
                << N << " " << j << " " << k;
            // The ramp u = N t − j (values 0 and 1, slope 1 per unit u at both ends).
            long double const ramp = (power (hi, k + 2) - power (lo, k + 2)) / ((k + 2) * power (N, k + 1))
                                     - lo * (power (hi, k + 1) - power (lo, k + 1)) / ((k + 1) * power (N, k + 1));
            // The ramp starts at 0, so the start value's weight drops out and the other three
            // enter with factor 1. For N = 2, j = 1 and k = 1 the reference is 7/12 − 3/8 = 5/24.
            // Together with the constant this ties the slope weights to the value weights.
            EXPECT_NEAR (basis[j][k][1] + basis[j][k][2] + basis[j][k][3], (double) ramp, 8e-16 * (double) ramp)
                << N << " " << j << " " << k;
        }
    }
}

TEST (HermiteBasis, RowsIntegrateTheHermiteFunctions)
{
    checkBasis<16>();
    checkBasis<8>();
    checkBasis<4>();
    checkBasis<2>();
    checkBasis<1>();
}

TEST (HermiteBasis, ExampleRows)
{
    // Literal numbers that do not depend on the formulas in checkBasis. The first two add up to
    // 3/512, the integral of t from 1/16 to 2/16.
    auto const& b16 = CurveTable::basis<16>;
    EXPECT_EQ (b16[1][1][0], 0.0025390625);
    EXPECT_EQ (b16[1][1][1], 0.0033203125);
    EXPECT_EQ (b16[1][1][2], 7.0 / 15360); // 0.000455729166…
    EXPECT_EQ (b16[1][1][3], -1.0 / 1920); // −0.000520833333…
    auto const& b1 = CurveTable::basis<1>;
    // Rows for moments 1 to 3 with a single sub-interval; checkBasis compares moment 0 exactly.
    // The first two entries add up to the moment of a constant 1, for example 0.15 + 0.35 = 1/2
    // and 1/28 + 3/14 = 1/4.
    double const rows[3][4] = { { 0.15, 0.35, 1.0 / 30, -0.05 },
                                { 1.0 / 15, 4.0 / 15, 1.0 / 60, -1.0 / 30 },
                                { 1.0 / 28, 3.0 / 14, 1.0 / 105, -1.0 / 42 } };
    for (int k = 1; k < 4; ++k)
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (b1[0][k][i], rows[k - 1][i]) << k << " " << i;
}

// ---- physicalMoments ----------------------------------------------------------------------------

TEST (PhysicalMoments, LaysUnitMomentsOnAnInterval)
{
    struct Case
    {
        double start, width;
    };
    // Start 0 with width 1 must leave the moments unchanged, and 0.25 with 0.0625 is sub-interval
    // 4 of 16. The negative width runs the axis backwards, and the last case is one grid cell far
    // from 0, where the powers of x are largest.
    for (Case c : { Case { 0.0, 1.0 }, Case { 0.25, 0.0625 }, Case { -3.0, 2.5 }, Case { 2.0, -0.5 },
                    Case { -48.0, 0.0078125 } })
    {
        // The constant 1: ∫ x^m dx over [s, s + w] (signed for a negative width).
        Moments const out = CurveTable::physicalMoments (constantMoments (1.0), c.start, c.width);
        for (int m = 0; m < 4; ++m)
        {
            // This reference cancels heavily for the last case: for m = 3 it subtracts two values
            // near 5.3 million to get about 3500. The allowance therefore grows with the expected
            // value and is not a fixed tiny number.
            double const expected = (std::pow (c.start + c.width, m + 1) - std::pow (c.start, m + 1)) / (m + 1);
            EXPECT_NEAR (out[m], expected, 1e-12 * std::max (1.0, std::fabs (expected))) << c.start << " " << c.width;
        }
    }
}

// ---- moments4Local ------------------------------------------------------------------------------

TEST (TreeQuery, MatchesQuadratureOverCellsTailsAndLongSpans)
{
    struct Piece
    {
        double a, b;
    };
    // Covers pieces wholly in a tail, across either grid end at ±48, over the whole grid, within a
    // few cells and exactly on one cell (a cell is 1/128 = 0.0078125 wide), in both directions.
    // The first and last cells appear by themselves, since an index error at the ends would show
    // there.
    Piece const pieces[] = {
        { -50, -49 },  { -48.3, -47.9 },    { 47.9, 48.5 },       { 0.003, 0.015 },     { -60, 70 },
        { 70, -60 },   { -1.2345, 3.21 },   { 5.5, 5.5001 },      { -0.4, 0.4 },        { -48, 48 },
        { 10, 10.03 }, { -47.995, -47.99 }, { 12.0, 12.0078125 }, { -48, -47.9921875 }, { 47.9921875, 48 },
        { -100, -48 }, { 48, 100 },         { 0.2, 0.3 },         { -7.77, -0.001 },    { 30, 29.5 },
    };
    for (int style : { 1, 3 })
    {
        CurveTable const& t = curveTable (style);
        for (Piece p : pieces)
        {
            Moments const expected = curve_reference::unitMoments (t, p.a, p.b);
            EXPECT_LT (maxError (t.moments4Local (p.a, p.b), expected), 2e-15 * curve_reference::scale (expected))
                << "style " << style << " piece " << p.a << " → " << p.b;
        }
    }
}

TEST (TreeQuery, PointsAndReflections)
{
    CurveTable const& t = curveTable (0);
    // A piece without length must give the moments of the constant curve value, without dividing
    // by b − a. The points include both grid ends and both tails.
    for (double x : { -60.0, -48.0, -3.3, 0.0, 0.7, 47.999, 48.0, 99.0 })
        EXPECT_EQ (t.moments4Local (x, x), constantMoments (t.valueAt (x))) << x;
    std::mt19937_64 rng (7);
    std::uniform_real_distribution<double> pos (-60.0, 60.0);
    for (int i = 0; i < 200; ++i)
    {
        double const a = pos (rng);
        // Odd rounds draw a second independent end, giving mostly long pieces; even rounds stay
        // within 0.06 of a, which is less than eight cells.
        double const b = i % 2 ? pos (rng) : a + pos (rng) * 1e-3;
        // The descending piece is the reflection of the ascending one, and reflecting twice
        // returns to the start (to rounding).
        double const lo = std::min (a, b);
        double const hi = std::max (a, b);
        Moments const ascending = t.moments4Local (lo, hi);
        // The equality is exact, so the query must form a descending piece by reflecting the
        // ascending one with the same order of operations as reflect. Another order of the same
        // sum could fail here by a rounding step.
        EXPECT_EQ (t.moments4Local (hi, lo), reflect (ascending)) << lo << " → " << hi;
        EXPECT_LT (maxError (reflect (t.moments4Local (hi, lo)), ascending), 1e-15) << lo << " → " << hi;
    }
}

TEST (TreeQuery, PieceIntoTheLowTailCombinesTailAndTable)
{
    CurveTable const& t = curveTable (2);
    // The first three quarters of −48.3 → −47.9 lie in the constant tail, the last quarter on the grid.
    Moments const expected =
        add (CurveTable::physicalMoments (constantMoments (t.lowTail), 0.0, 0.75),
             CurveTable::physicalMoments (curve_reference::unitMoments (t, -48.0, -47.9), 0.75, 0.25));
    // The tail covers 0.3 of the piece's length of 0.4, which puts the split at t = 0.75. Both
    // parts are already on the piece's own axis, so they may simply be added.
    EXPECT_LT (maxError (t.moments4Local (-48.3, -47.9), expected), 1e-15);
}

// ---- sameCellIntegral ---------------------------------------------------------------------------

TEST (SameCellIntegral, RejectsPolylinesLeavingTheCell)
{
    CurveTable const& t = curveTable (0);
    // The points stay within 0.0002 of the middle, well inside the half cell of about 0.0039 on
    // either side.
    double const base = 3.0 + 0.5 / 128; // middle of a cell
    std::array<double, 17> inside;
    for (int i = 0; i <= 16; ++i)
        inside[i] = base + (i % 3) * 1e-4;
    Moments out { 1, 2, 3, 4 };
    EXPECT_TRUE (t.sameCellIntegral<16> (inside, out));

    double const nan = std::nan ("");
    double const inf = INFINITY;
    // A cell includes its lower edge but not its upper one, so 3 + 1/128 already belongs to the
    // next cell. The other values lie just below the cell, off the grid or are not finite. Placing
    // them first, in the middle and last catches a test that looks at the end points alone.
    for (double bad : { 3.0 + 1.0 / 128, 3.0 - 1e-9, 48.0, 48.5, -48.0001, nan, inf, -inf, 1e300 })
        for (int where : { 0, 7, 16 })
        {
            auto points = inside;
            points[where] = bad;
            // A refusal must leave the output as it was, so the caller can go on to another method
            // with the same variable.
            Moments untouched { 1, 2, 3, 4 };
            EXPECT_FALSE (t.sameCellIntegral<16> (points, untouched)) << bad << " at " << where;
            EXPECT_EQ (untouched, (Moments { 1, 2, 3, 4 }));
        }
    // All points at exactly 48 are on no cell of the grid.
    std::array<double, 5> edge { 48, 48, 48, 48, 48 };
    EXPECT_FALSE (t.sameCellIntegral<4> (edge, out));
}

TEST (SameCellIntegral, ConstantAndMovingPolylines)
{
    for (int style = 0; style < 5; ++style)
    {
        CurveTable const& t = curveTable (style);
        // 0.0 sits on a cell's lower edge, and −47.999 lies in the very first cell.
        for (double x : { -47.999, -0.3, 0.0, 0.24, 1.7, 47.99 })
        {
            std::array<double, 17> same;
            same.fill (x);
            Moments out;
            ASSERT_TRUE (t.sameCellIntegral<16> (same, out));
            // The sixteen sub-intervals together cover the whole sample, so a path that stands
            // still gives the moments of a constant over 0 to 1.
            Moments const expected = constantMoments (t.valueAt (x));
            EXPECT_LT (maxError (out, expected), 4e-16 * std::max (1.0, std::fabs (expected[0]))) << x;
        }
        // A wandering polyline inside one cell: the sum of its pieces' exact moments.
        double const cellStart = 0.25;
        std::array<double, 9> points;
        // The sine keeps the points between 5 % and 95 % of the cell while the path turns back and
        // forth, so rising and falling pieces are mixed in one sum.
        for (int i = 0; i <= 8; ++i)
            points[i] = cellStart + (0.5 + 0.45 * std::sin (1.7 * i + style)) / 128;
        Moments out;
        ASSERT_TRUE (t.sameCellIntegral<8> (points, out));
        Moments expected { 0, 0, 0, 0 };
        for (int j = 0; j < 8; ++j)
            expected = add (expected, curve_reference::pieceMoments (t, 8, j, points[j], points[j + 1]));
        EXPECT_LT (maxError (out, expected), 4e-15) << style;
        // Taking every second point gives a different polyline, not a coarser view of the same
        // integral, so its expected sum is built anew from four pieces.
        std::array<double, 5> four { points[0], points[2], points[4], points[6], points[8] };
        ASSERT_TRUE (t.sameCellIntegral<4> (four, out));
        expected = { 0, 0, 0, 0 };
        for (int j = 0; j < 4; ++j)
            expected = add (expected, curve_reference::pieceMoments (t, 4, j, four[j], four[j + 1]));
        EXPECT_LT (maxError (out, expected), 4e-15) << style;
    }
}

// ---- mappedInterval: method choice --------------------------------------------------------------

TEST (PieceChain, MethodChosenForExamplePieces)
{
    struct Case
    {
        double a, b;
        bool withHermite;
        Method method;
        int blockCell; // for the block method
    };
    // The choice depends on length relative to position. For 10 → 10.03 the length 0.03 is below
    // 0.18 × 10.015, so Hermite takes it when allowed. Without Hermite, the global method would
    // need 0.0625 × 10.03 ≈ 0.63, so the block method steps in. Pieces near the limits are listed
    // to pin them down.
    Case const cases[] = {
        { 10, 10.03, false, Method::block, 7424 }, // pair 1, x_c = 10
        { 10, 10.03, true, Method::hermite, 0 },
        { 30, 29.5, false, Method::block, 9952 }, // pair 0, x_c = 29.75, ends on the window edges
        { 30, 29.5, true, Method::hermite, 0 },
        { 2, 2.5, true, Method::global, 0 }, // 0.5 > 0.18 × 2.25, 0.5 >= 0.0625 × 2.5
        { 2, 2.5, false, Method::global, 0 },
        { 0.003, 0.015, true, Method::tree, 0 },    // two cells, too short, too close to 0
        { 47.76, 48, false, Method::block, 12288 }, // half block at the top of the grid
        { 47.76, 48, true, Method::block, 12288 },
        { 47.9, 48.5, true, Method::tree, 0 }, // block needs both ends <= 48
        { -50, -49, true, Method::constant, 0 },
        { 48, 1e300, true, Method::constant, 0 },
        { -1e300, -48, false, Method::constant, 0 },
        { 1.001, 1.002, true, Method::hermite, 0 },
        { 1.001, 1.002, false, Method::sameCell, 0 },
        { -0.01, 0.01, true, Method::global, 0 },
        { -2000, 2000, true, Method::global, 0 },
        { -2e6, 2e6, true, Method::tree, 0 },       // beyond the global method's range
        { -47.9, -47.5, false, Method::block, 32 }, // x_c = −47.75; global would need ℓ >= 2.99
        { -47.99, -47.96, false, Method::block, 0 },
        { 47.99, 47.96, false, Method::block, 12288 },
    };
    for (int style : { 0, 4 })
    {
        CurveTable const& t = curveTable (style);
        for (Case const& c : cases)
        {
            // The choice also depends on the cache, since a stored block may be kept for the next
            // piece; an empty one shows the plain decision.
            Cache const fresh {};
            EXPECT_EQ (t.methodFor (c.a, c.b, fresh, c.withHermite), c.method)
                << c.a << " → " << c.b << (c.withHermite ? " with" : " without") << " Hermite";
            // Running the piece through the chain checks that the method reported above is also
            // the one carried out, as far as the cache flags can show it.
            Cache cache {};
            Moments out;
            mapped (t, 16, c.withHermite, out, 3, c.a, c.b, cache);
            if (c.method == Method::block)
            {
                EXPECT_EQ (cache.adKind, Cache::Kind::block);
                EXPECT_EQ (cache.blockCell, c.blockCell) << c.a << " → " << c.b;
                // Block centres are grid points, so cell 7424 gives 7424 / 128 − 48 = 10. Dividing
                // by a power of two is exact, which allows the equality.
                EXPECT_EQ (cache.blockCentre, c.blockCell / 128.0 - 48.0);
            }
            // Only the Hermite, global and block methods write the cache.
            EXPECT_EQ (cache.hermValid, c.method == Method::hermite);
            EXPECT_EQ (cache.adValid, c.method == Method::global || c.method == Method::block);
        }
    }
}

TEST (PieceChain, ConstantTailsAreExact)
{
    CurveTable const& t = curveTable (1);
    for (int N : { 16, 8, 4, 2, 1 })
        for (int j = 0; j < N; ++j)
        {
            Cache cache {};
            Moments out;
            mapped (t, N, true, out, j, -50, -49, cache);
            EXPECT_EQ (out, CurveTable::physicalMoments (constantMoments (t.lowTail), double (j) / N, 1.0 / N));
            // The second piece descends and starts at a huge value. In a constant tail neither
            // direction nor length matters, so the result is the plain layout of the tail value.
            mapped (t, N, false, out, j, 1e300, 60, cache);
            EXPECT_EQ (out, CurveTable::physicalMoments (constantMoments (t.highTail), double (j) / N, 1.0 / N));
        }
}

// ---- mappedInterval: accuracy against the tree ---------------------------------------------------

// Exact methods agree with the tree to rounding; the Hermite estimate stays within 2.5e-4 of the
// sub-interval width (its worst case is a short piece across a sharp knee).
TEST (PieceChain, EveryMethodAgreesWithTheTree)
{
    std::mt19937_64 rng (11);
    std::uniform_real_distribution<double> pos (-55.0, 55.0);
    std::uniform_real_distribution<double> near0 (-2.0, 2.0);
    std::uniform_real_distribution<double> lengthExponent (-4.0, 1.3);
    int const Ns[] = { 16, 8, 4, 2, 1 };
    int used[6] = {};
    double worst[6] = {};
    for (int style = 0; style < 5; ++style)
    {
        CurveTable const& t = curveTable (style);
        for (int i = 0; i < 2000; ++i)
        {
            double const a = i % 3 == 0 ? near0 (rng) : pos (rng);
            // Lengths are spread evenly over the exponent, from 0.0001 to about 20, so short
            // pieces that suit Hermite or a single cell occur as often as long ones. Evenly spread
            // lengths would hardly ever produce them.
            double const b = a + std::pow (10.0, lengthExponent (rng)) * (rng() % 2 ? 1 : -1);
            int const N = Ns[rng() % 5];
            int const j = static_cast<int> (rng() % N);
            bool const withHermite = rng() % 2;
            Cache cache {};
            // Asked before the piece is evaluated, because evaluation may fill the cache and a
            // filled cache can change the answer.
            Method const method = t.methodFor (a, b, cache, withHermite);
            Moments out;
            mapped (t, N, withHermite, out, j, a, b, cache);
            double const error = maxError (out, treePiece (t, N, j, a, b));
            int const m = static_cast<int> (method);
            ++used[m];
            worst[m] = std::max (worst[m], error * N);
            if (method == Method::hermite)
            {
                EXPECT_LT (error, 2.5e-4 / N) << a << " → " << b << " N " << N;
            }
            else if (method == Method::global || method == Method::block)
            {
                // Antiderivative differences lose up to (R + 1)^4 in relative accuracy, R being
                // the distance of the far end from the anchor (0 or the block centre) in piece
                // lengths. The chain keeps R at most 16 (global) or 12.5 (block).
                double const anchor = method == Method::block ? cache.blockCentre : 0.0;
                // For 10 → 10.03 around the centre 10 the ratio is 1, so the limit allows a factor
                // of 2⁴ = 16. The global limit of 16 is the inverse of the 0.0625 in its length
                // condition. The drawn length is at least about 0.0001, so the division is sound.
                double const ratio = std::max (std::fabs (a - anchor), std::fabs (b - anchor)) / std::fabs (b - a);
                EXPECT_LE (ratio, method == Method::block ? 12.5 : 16.0);
                EXPECT_LT (error, 4e-16 * std::pow (1.0 + ratio, 4) / N)
                    << a << " → " << b << " N " << N << " method " << m;
            }
            else
            {
                EXPECT_LT (error, 1e-14 / N) << a << " → " << b << " N " << N << " method " << m;
            }
        }
    }
    // Guards the test itself: if a change to the choice or the distributions starved one method,
    // its accuracy would go unchecked while the loop still passed. The counters are indexed by the
    // enumerator's value, so a seventh method needs larger arrays.
    for (int m = 0; m < 6; ++m)
        EXPECT_GT (used[m], 50) << "method " << m << " barely exercised";
}

TEST (PieceChain, BlockPiecesOnWindowEdgesAreExact)
{
    for (int style = 0; style < 5; ++style)
    {
        CurveTable const& t = curveTable (style);
        struct Piece
        {
            double a, b;
        };
        // 30 → 29.5 fills the window of ±0.25 around 29.75, so its far end is half a piece length
        // from the centre and little accuracy is lost in the difference. That is why the limit
        // below can be so tight.
        for (Piece p : { Piece { 30, 29.5 }, Piece { 29.5, 30 }, Piece { 47.76, 48 }, Piece { 48, 47.75 },
                         Piece { -48, -47.75 }, Piece { 10, 10.03 }, Piece { 20.25, 20.75 }, Piece { 9.75, 10.25 } })
        {
            Cache cache {};
            ASSERT_EQ (t.methodFor (p.a, p.b, cache, false), Method::block) << p.a << " → " << p.b;
            Moments out;
            t.mappedInterval<4, false> (out, 2, p.a, p.b, cache);
            Moments const expected = curve_reference::pieceMoments (t, 4, 2, p.a, p.b);
            EXPECT_LT (maxError (out, expected), 1e-16 * curve_reference::scale (expected)) << p.a << " → " << p.b;
        }
    }
}

// ---- mappedInterval: the reuse cache ---------------------------------------------------------------

// Consecutive pieces of a path share their end points. A persistent cache must give what fresh
// lookups give: bit for bit, except where a cached block differs from the one a fresh lookup
// would pick (both exact, so they differ only by rounding).
TEST (PieceChain, CachedEqualsUncached)
{
    std::mt19937_64 rng (5);
    std::uniform_real_distribution<double> unit (-1.0, 1.0);
    int hits = 0;
    for (int style : { 0, 2, 3 })
    {
        CurveTable const& t = curveTable (style);
        for (bool withHermite : { true, false })
            for (double amplitude : { 0.05, 0.6, 4.0, 30.0, 50.0 })
            {
                // Lives through all 60 samples of one path, so the last piece of a sample can
                // serve the first piece of the next.
                Cache cache {};
                double centre = amplitude * unit (rng);
                constexpr int N = 8;
                std::array<double, N + 1> points;
                // Seeds the end of an imaginary previous sample; the loop copies it to the start,
                // which keeps the path unbroken from the first round on.
                points[N] = centre;
                for (int sample = 0; sample < 60; ++sample)
                {
                    points[0] = points[N];
                    double const step = amplitude * 0.03 * unit (rng);
                    // The factor stays between 0.7 and 1.3, so the path keeps one direction within
                    // a sample while its piece lengths differ. At amplitude 50 it can also run
                    // into the tails.
                    for (int i = 1; i <= N; ++i)
                        points[i] = points[i - 1] + step * (1.0 + 0.3 * unit (rng));
                    for (int j = 0; j < N; ++j)
                    {
                        double const a = points[j];
                        double const b = points[j + 1];
                        // This flag and cachedMethod describe the cache as the previous piece left
                        // it, so both must be read before the call below stores a new end point.
                        bool const reusable =
                            (cache.hermValid && cache.hermEnd == a) || (cache.adValid && cache.adEnd == a);
                        Method const method = t.methodFor (a, b, Cache {}, withHermite);
                        Method const cachedMethod = t.methodFor (a, b, cache, withHermite);
                        Cache fresh {};
                        Moments cached, uncached;
                        mapped (t, N, withHermite, cached, j, a, b, cache);
                        mapped (t, N, withHermite, uncached, j, a, b, fresh);
                        if (reusable
                            && (method == Method::hermite || method == Method::global || method == Method::block))
                            ++hits;
                        // The block numbers are known only after both calls. Where they differ,
                        // the same integral was taken around two centres, and a small tolerance
                        // replaces the exact comparison.
                        bool const sameLookup =
                            method == cachedMethod && (method != Method::block || cache.blockCell == fresh.blockCell);
                        if (sameLookup)
                        {
                            EXPECT_EQ (cached, uncached) << a << " → " << b;
                        }
                        else
                            EXPECT_LT (maxError (cached, uncached), 1e-14 / N) << a << " → " << b;
                    }
                }
            }
    }
    // Without a minimum number of reuse chances, equality could hold merely because the cached
    // path was hardly ever taken.
    EXPECT_GT (hits, 1000);
}

// A block kept in the cache is reused only while every condition of the block method holds.
TEST (PieceChain, CachedBlockIsNotReusedPastTheGrid)
{
    for (int style = 0; style < 5; ++style)
    {
        CurveTable const& t = curveTable (style);
        struct Pair
        {
            double a, b, c; // first piece a → b primes a block; the second runs b → c
            Method second;
        };
        // Lying inside the stored window is not enough. Block 12288 is centred on 48, so 47.96 →
        // 48.2 fits its window but leaves the grid, and it must fall back to the tree. In the last
        // row 10.03 → 10.2 stays within 9.75 to 10.25 and is long enough.
        for (Pair p : { Pair { 47.99, 47.96, 48.2, Method::tree },    // block 12288's window reaches 48.25
                        Pair { -47.99, -47.96, -48.2, Method::tree }, // block 0's window reaches −48.25
                        Pair { 10.0, 10.03, 10.04, Method::tree },    // too short for the block method
                        Pair { 10.0, 10.03, 10.2, Method::block } })  // still a valid block piece: reused
        {
            Cache cache {};
            Moments out;
            t.mappedInterval<16, false> (out, 4, p.a, p.b, cache);
            ASSERT_EQ (cache.adKind, Cache::Kind::block);
            // Copied now because the second call may replace the block. For the same reason the
            // method is asked before that call.
            int const primed = cache.blockCell;
            EXPECT_EQ (t.methodFor (p.b, p.c, cache, false), p.second) << p.b << " → " << p.c;
            t.mappedInterval<16, false> (out, 5, p.b, p.c, cache);
            Moments const expected = curve_reference::pieceMoments (t, 16, 5, p.b, p.c);
            EXPECT_LT (maxError (out, expected), 1e-15) << p.b << " → " << p.c;
            if (p.second == Method::block)
            {
                EXPECT_EQ (cache.blockCell, primed);
            }
        }
    }
}

// ---- arguments outside the contract ---------------------------------------------------------------

// Non-finite and huge arguments never read outside a table (the sanitizer build checks the reads
// and every float-to-int conversion); finite arguments always give finite moments.
TEST (OutsideContract, NonFiniteAndHugeArgumentsStayInsideTheTables)
{
    double const nan = std::nan ("");
    double const inf = INFINITY;
    // Mixes values that are not finite, values far outside, both grid ends and ordinary points. At
    // 128 cells per unit, 1e9 would give an index far beyond a 32-bit int, so it must be bounded
    // before conversion.
    double const values[] = { nan, inf, -inf, 1e300, -1e300, 1e9, -48.0, 48.0, 47.99, 0.5, -0.2 };
    CurveTable const& t = curveTable (4);
    auto finite = [] (Moments const& m)
    { return std::isfinite (m[0]) && std::isfinite (m[1]) && std::isfinite (m[2]) && std::isfinite (m[3]); };

    // For NaN and the infinities no result is prescribed; the call merely has to return without a
    // bad read.
    for (double x : values)
        if (std::isfinite (x))
        {
            EXPECT_TRUE (std::isfinite (t.valueAt (x))) << x;
        }
        else
            (void) t.valueAt (x);

    for (double a : values)
        for (double b : values)
        {
            bool const bothFinite = std::isfinite (a) && std::isfinite (b);
            Moments const tree = t.moments4Local (a, b);
            if (bothFinite)
            {
                EXPECT_TRUE (finite (tree)) << a << " → " << b;
            }

            // Fresh caches, and caches primed by a previous piece ending at a with every method
            // that writes a cache (Hermite, global, block near either end of the grid).
            double const primes[][2] = {
                { 0.4, 0.41 }, { 2.0, 2.5 }, { 47.99, 47.96 }, { -47.99, -47.96 }, { 10.0, 10.03 }
            };
            for (int N : { 16, 8, 4, 2, 1 })
                for (bool withHermite : { true, false })
                {
                    Cache cache {};
                    Moments out;
                    // The last sub-interval uses the highest row of the Hermite weights, where an
                    // index error would leave the table.
                    mapped (t, N, withHermite, out, N - 1, a, b, cache);
                    if (bothFinite)
                    {
                        EXPECT_TRUE (finite (out)) << a << " → " << b << " N " << N;
                    }
                    for (auto const& prime : primes)
                    {
                        Cache primed {};
                        mapped (t, N, withHermite, out, 0, prime[0], prime[1], primed);
                        // Pretend the primed end point is a, so any cached entry is offered.
                        primed.adEnd = a;
                        primed.hermEnd = a;
                        // The stored data now belongs to a different point than its label says, so
                        // the moments mean nothing and are not checked. What counts is that no
                        // index derived from them leaves a table. The second call runs back from b
                        // to a with whatever the first one stored.
                        mapped (t, N, withHermite, out, 0, a, b, primed);
                        mapped (t, N, withHermite, out, 1, b, a, primed);
                    }
                }

            // The polyline jumps between b and a at each step, so an extreme value appears at many
            // positions. Both outcomes of the call are acceptable.
            std::array<double, 17> points;
            for (int i = 0; i <= 16; ++i)
                points[i] = i % 2 ? a : b;
            Moments out {};
            (void) t.sameCellIntegral<16> (points, out);
        }

    // Far beyond the grid the moments are the tails' constants.
    Cache cache {};
    Moments out;
    t.mappedInterval<4> (out, 1, 1e300, 1e300, cache);
    // Sub-interval 1 of 4 starts at 0.25 and is 0.25 wide. The piece has no length but still
    // counts as tail, as does the next one, which starts at −inf.
    EXPECT_EQ (out, CurveTable::physicalMoments (constantMoments (t.highTail), 0.25, 0.25));
    t.mappedInterval<4> (out, 1, -inf, -1e300, cache);
    EXPECT_EQ (out, CurveTable::physicalMoments (constantMoments (t.lowTail), 0.25, 0.25));
    Moments const wide = t.moments4Local (-1e300, 1e300);
    // The grid is 96 wide and vanishes against a length of 2e300, so half of the piece lies in
    // either tail and moment 0 is their mean.
    EXPECT_NEAR (wide[0], (t.lowTail + t.highTail) / 2, 1e-12);
}

// A sub-interval index outside 0 .. N−1 is still answered exactly (without the Hermite estimate).
TEST (OutsideContract, SubIntervalOutsideTheSample)
{
    CurveTable const& t = curveTable (0);
    // With N = 16 the weight rows run from 0 to 15. A piece this short would normally get the
    // Hermite estimate, which has no row for these indices, so an exact method must answer and the
    // Hermite entry must stay empty. Index 40 corresponds to 2.5 to 2.5625 on the sample's axis.
    for (int j : { -3, 16, 40 })
    {
        Cache cache {};
        Moments out;
        t.mappedInterval<16> (out, j, 1.0, 1.01, cache);
        EXPECT_LT (maxError (out, treePiece (t, 16, j, 1.0, 1.01)), 1e-14) << j;
        EXPECT_FALSE (cache.hermValid);
    }
}

} // namespace

/*
 * Checks the tabulated saturation curves of five styles against the curve functions they are built
 * from and against independent quadrature. Cell cubics are compared with the direct curve and its
 * slope. Quadrature then integrates the table's own valueAt, so the moment tree and the
 * antiderivatives are tested for consistency with the tabulated g rather than with the exact
 * curve. The grid is 12288 cells of width 1/128 over [-48, 48], and indices in the tests are cell
 * or edge numbers on it. Most tests read the shared tables from curveTable, while the concurrent
 * first use is tested in a child process of its own.
 */
#include "dsp/path/StyleCurves.h"
#include "dsp/path/Voice.h"
#include "dsp/saturation/CurveMoments.h"

#include "test_curve_reference.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
using marrow::dsp::path::curveTable;
using marrow::dsp::path::makeCurveTable;
using marrow::dsp::path::voice;
using marrow::dsp::saturation::CurveTable;
using Moments = CurveTable::Moments;

// A power of two, so multiplying by h or adding it to a grid point brings no rounding of its own
// here.
constexpr double h = 1.0 / 128.0;

// Position of edge k: 0 gives -48, 6144 gives 0 and 12288 gives 48. Each result is exact in
// double, which the exact comparisons below rely on. Indices past 12288 continue with the same
// spacing, as the moment tree's root needs.
double gridX (int k) { return k * 0.0078125 - 48.0; }

double f (int style, double x) { return marrow::dsp::path::styleCurve (voice (style), x); }

double fSlope (int style, double x) { return marrow::dsp::path::styleCurveSlope (voice (style), x); }

// Antiderivative polynomial group m of a record at T.
double polyAt (CurveTable::Poly const& record, int m, double T)
{
    // Horner's scheme with the multiplication last, so there is no constant term and the result is
    // 0 at T = 0. Group m holds m + 4 coefficients, and the one at offset n - 1 belongs to T^n:
    // for m = 0 that is T to T^4, the antiderivative of a cubic.
    double acc = 0.0;
    for (int n = m + 4; n >= 1; --n)
        acc = (acc + record[CurveTable::polyGroup[m] + n - 1]) * T;
    return acc;
}

TEST (CurveTableSet, SharedAndClampedByStyle)
{
    // Addresses are compared, not contents: an out-of-range style must yield the very table of the
    // nearest valid one, and distinct styles must not share one.
    EXPECT_EQ (&curveTable (-1), &curveTable (0));
    EXPECT_EQ (&curveTable (9), &curveTable (4));
    EXPECT_EQ (&curveTable (2), &curveTable (2));
    for (int a = 0; a < 5; ++a)
        for (int b = a + 1; b < 5; ++b)
            EXPECT_NE (&curveTable (a), &curveTable (b));
    // Each table is its style's curve: the tails are the knees' levels.
    for (int style = 0; style < 5; ++style)
    {
        EXPECT_EQ (curveTable (style).highTail, f (style, 48.0));
        EXPECT_EQ (curveTable (style).lowTail, f (style, -48.0));
    }
}

// Eight threads race to the first use of the shared tables; true when each got its style's table.
bool firstUseFromManyThreads()
{
    std::array<CurveTable const*, 8> seen {};
    std::vector<std::thread> threads;
    // The requested styles run -1, 0, 1, 2, 3, -1, 0, 1, so several threads ask for the same table
    // at once, some through the clamped index. Each thread writes its own slot, so the array needs
    // no lock.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back ([&seen, i] { seen[i] = &curveTable (i % 5 - 1); });
    // Joining first makes the writes to seen visible here before they are read.
    for (auto& thread : threads)
        thread.join();
    bool same = true;
    for (int i = 0; i < 8; ++i)
    {
        int const style = std::max (i % 5 - 1, 0);
        same = same && seen[i] == &curveTable (style) && seen[i]->highTail == f (style, 48.0);
    }
    return same;
}

// The "threadsafe" death-test style runs this test alone in a fresh process, where the tables do
// not exist yet.
TEST (CurveTableSetDeathTest, FirstUseFromManyThreadsSharesOneBuild)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    // The result has to travel as an exit code, because the threads run in the child process and
    // an expectation failing there would not be recorded in the parent.
    EXPECT_EXIT (std::exit (firstUseFromManyThreads() ? 0 : 1), ::testing::ExitedWithCode (0), "");
}

TEST (CurveTableSet, TablesHaveTheirFixedSizes)
{
    CurveTable const& t = curveTable (0);
    // 12288 cells have 12289 edges, so prefixes hold one entry more than polynomials. The tree has
    // 16384 leaves, the next power of two above 12288, and twice that many slots.
    EXPECT_EQ (t.hermite.size(), 12288u);
    EXPECT_EQ (t.momentTree.size(), 32768u);
    EXPECT_EQ (t.globalPrefix.size(), 12289u);
    EXPECT_EQ (t.globalPoly.size(), 12288u);
    for (int p = 0; p < 2; ++p)
    {
        EXPECT_EQ (t.blockPrefix[p].size(), 12289u);
        EXPECT_EQ (t.blockPoly[p].size(), 12288u);
    }
    size_t const bytes = t.hermite.size() * sizeof (t.hermite[0]) + t.momentTree.size() * sizeof (t.momentTree[0])
                         + 2 * t.blockPrefix[0].size() * sizeof (Moments)
                         + 2 * t.blockPoly[0].size() * sizeof (CurveTable::Poly)
                         + t.globalPrefix.size() * sizeof (Moments) + t.globalPoly.size() * sizeof (CurveTable::Poly);
    // With 32 bytes per cubic or moment record and 176 per Poly (4 + 5 + 6 + 7 = 22 doubles), the
    // arrays add up to 393216 + 1048576 + 786496 + 4325376 + 393248 + 2162688 bytes.
    EXPECT_EQ (bytes, 9109600u);
}

TEST (CurveTableSet, RebuildIsBitIdentical)
{
    CurveTable const fresh = makeCurveTable (3);
    CurveTable const& shared = curveTable (3);
    EXPECT_EQ (fresh.lowTail, shared.lowTail);
    EXPECT_EQ (fresh.highTail, shared.highTail);
    // memcmp is stricter than comparing doubles: it also tells 0.0 from -0.0.
    EXPECT_EQ (0, std::memcmp (fresh.hermite.data(), shared.hermite.data(),
                               fresh.hermite.size() * sizeof (CurveTable::Cubic)));
    EXPECT_EQ (
        0, std::memcmp (fresh.momentTree.data(), shared.momentTree.data(), fresh.momentTree.size() * sizeof (Moments)));
    EXPECT_EQ (0, std::memcmp (fresh.globalPoly.data(), shared.globalPoly.data(),
                               fresh.globalPoly.size() * sizeof (CurveTable::Poly)));
    for (int p = 0; p < 2; ++p)
        EXPECT_EQ (0,
                   std::memcmp (fresh.blockPrefix[p].data(), shared.blockPrefix[p].data(), 12289 * sizeof (Moments)));
}

TEST (CurveValues, TailsOfTapeToTwelveDecimals)
{
    CurveTable const& t = curveTable (0);
    // Half a unit in the twelfth decimal, so the literals must be correctly rounded to the digits
    // shown.
    EXPECT_NEAR (t.lowTail, -0.775600016105, 5e-13);
    EXPECT_NEAR (t.highTail, 1.004899978638, 5e-13);
}

TEST (CurveValues, ValueAtTailsZeroAndGridPoints)
{
    for (int style = 0; style < 5; ++style)
    {
        CurveTable const& t = curveTable (style);
        EXPECT_EQ (t.valueAt (-48.0), t.lowTail);
        EXPECT_EQ (t.valueAt (-1e9), t.lowTail);
        EXPECT_EQ (t.valueAt (48.0), t.highTail);
        EXPECT_EQ (t.valueAt (1e9), t.highTail);
        EXPECT_EQ (t.valueAt (0.0), 0.0);
        int mismatches = 0;
        // Equality is exact because a grid point is the start of its cell, where the cubic reduces
        // to its constant term. Edge 12288 is left out since x = 48 already belongs to the tail,
        // checked above. Counting gives one failure per style instead of thousands.
        for (int k = 0; k < 12288; ++k)
            mismatches += t.valueAt (gridX (k)) != f (style, gridX (k));
        EXPECT_EQ (mismatches, 0) << "style " << style;
    }
}

TEST (CurveValues, CellCubicsInterpolateValueAndSlopeAtBothEnds)
{
    for (int style = 0; style < 5; ++style)
    {
        CurveTable const& t = curveTable (style);
        double worstValue = 0.0;
        double worstSlope = 0.0;
        double worstMid = 0.0;
        for (int k = 0; k < 12288; ++k)
        {
            auto const& c = t.hermite[k];
            double const x0 = gridX (k);
            double const x1 = x0 + h;
            // The cubic runs in u from 0 to 1 across the cell, so at u = 1 its value is the plain
            // sum of the coefficients.
            worstValue = std::max (worstValue, std::fabs ((c[0] + c[1] + c[2] + c[3]) - f (style, x1)));
            // The derivative in u is h times the slope in x, hence the factor h and the much
            // tighter bound on the slope error.
            worstSlope = std::max (worstSlope, std::fabs (c[1] - h * fSlope (style, x0)));
            worstSlope = std::max (worstSlope, std::fabs ((c[1] + 2 * c[2] + 3 * c[3]) - h * fSlope (style, x1)));
            // Mid-cell value of the Hermite cubic: (f0 + f1)/2 + (d0 − d1)/8.
            double const mid = (f (style, x0) + f (style, x1)) / 2 + h * (fSlope (style, x0) - fSlope (style, x1)) / 8;
            worstMid = std::max (worstMid, std::fabs (t.valueAt (x0 + h / 2) - mid));
        }
        EXPECT_LT (worstValue, 1e-15) << style;
        EXPECT_LT (worstSlope, 1e-17) << style;
        EXPECT_LT (worstMid, 1e-15) << style;
        // g is continuous into its tails.
        EXPECT_NEAR (t.valueAt (std::nextafter (-48.0, 0.0)), t.lowTail, 1e-15);
        EXPECT_NEAR (t.valueAt (std::nextafter (48.0, 0.0)), t.highTail, 1e-15);
    }
}

TEST (GlobalAntiderivative, AnchoredAtZero)
{
    for (int style = 0; style < 5; ++style)
    {
        CurveTable const& t = curveTable (style);
        EXPECT_EQ (t.globalPrefix[6144], (Moments { 0.0, 0.0, 0.0, 0.0 }));
        // Entry 0 is the integral from 0 down to -48. The curve is negative on balance there and
        // the direction is reversed, so the signed result is positive.
        EXPECT_GT (t.globalPrefix[0][0], 0.0);
        // Against an independent quadrature of g, both sides of the anchor.
        for (int j : { 0, 100, 6000, 6143, 6145, 6200, 9000, 12288 })
        {
            Moments const expected = curve_reference::shiftedIntegral (t, 0.0, gridX (j), 0.0);
            for (int m = 0; m < 4; ++m)
                EXPECT_NEAR (t.globalPrefix[j][m], expected[m], 1e-13 * curve_reference::scale (expected))
                    << "style " << style << " entry " << j << " m " << m;
        }
    }
}

TEST (GlobalAntiderivative, RootMomentSpansTheGridAndTheTail)
{
    for (int style = 0; style < 5; ++style)
    {
        CurveTable const& t = curveTable (style);
        // The root holds the mean over its span, 16384 cells or 128 units from -48 to 80.
        // Multiplying by 128 recovers the integral, which must equal the grid's part plus 32 units
        // of constant high tail.
        double const viaTree = t.momentTree[1][0] * 128.0;
        double const viaPrefix = t.globalPrefix[12288][0] - t.globalPrefix[0][0] + 32.0 * t.highTail;
        EXPECT_NEAR (viaTree, viaPrefix, 1e-12) << style;
        EXPECT_EQ (t.momentTree[0], (Moments { 0.0, 0.0, 0.0, 0.0 }));
        // Leaf 12288 starts at x = 48, the first one past the grid. For a constant v the moments
        // of u^k over [0, 1] are v / (k + 1).
        Moments const pastGrid = t.momentTree[16384 + 12288];
        EXPECT_EQ (pastGrid, (Moments { t.highTail, t.highTail / 2, t.highTail / 3, t.highTail / 4 }));
    }
}

TEST (GlobalAntiderivative, PolynomialChainsPrefixEntries)
{
    for (int style : { 0, 3 })
    {
        CurveTable const& t = curveTable (style);
        double worst = 0.0;
        for (int k = 0; k < 12288; ++k)
            for (int m = 0; m < 4; ++m)
            {
                // T = 1 is the upper edge of cell k, so the prefix plus the polynomial there must
                // land on the next prefix.
                double const next = t.globalPrefix[k][m] + polyAt (t.globalPoly[k], m, 1.0);
                double const tol = 1e-15 * std::max (1.0, std::fabs (t.globalPrefix[k + 1][m]));
                worst = std::max (worst, std::fabs (next - t.globalPrefix[k + 1][m]) / tol);
            }
        EXPECT_LT (worst, 8.0) << "style " << style << " (in units of 1e-15 relative)";
    }
}

TEST (MomentTree, RecordsAreMomentsOfTheirSpan)
{
    CurveTable const& t = curveTable (1);
    // A leaf, internal records at several depths, a record straddling x = 48, the root.
    for (int n : { 16384 + 6150, 8192 + 100, 1024 + 3, 64 + 47, 16 + 5, 4 + 1, 2, 1 })
    {
        // Records are numbered as a heap with the root at 1, so the top bit gives the depth and
        // the remaining bits the position in that level. Record 16 + 5 = 21 has depth 4, spans
        // 1024 cells and starts at cell 5120, which is x from -8 to 0.
        int const depth = std::bit_width (static_cast<unsigned> (n)) - 1;
        int const cellsSpanned = 1 << (14 - depth);
        int const firstCell = (n - (1 << depth)) * cellsSpanned;
        Moments const expected = curve_reference::unitMoments (t, gridX (firstCell), gridX (firstCell + cellsSpanned));
        for (int m = 0; m < 4; ++m)
            EXPECT_NEAR (t.momentTree[n][m], expected[m], 1e-14) << "record " << n << " m " << m;
    }
}

// Which block of pair p owns cell k, as its centre cell.
int blockOf (int p, int k) { return p == 0 ? 64 * (k / 64) + 32 : 64 * ((k + 32) / 64); }

TEST (BlockAntiderivative, CentresAreZeroAndSharedEdgesBelongToTheUpperBlock)
{
    for (int style = 0; style < 5; ++style)
    {
        CurveTable const& t = curveTable (style);
        Moments const zero { 0.0, 0.0, 0.0, 0.0 };
        // Pair 0 is centred on 32, 96, ... 12256. Pair 1 is shifted by half a block and centred on
        // multiples of 64, so its first and last blocks have just one half on the grid.
        for (int c = 32; c <= 12256; c += 64)
            EXPECT_EQ (t.blockPrefix[0][c], zero) << c;
        for (int c = 0; c <= 12288; c += 64)
            EXPECT_EQ (t.blockPrefix[1][c], zero) << c;

        // Entry 64 of pair 0 is the lower edge of the block centred on 96, not the upper edge of 32.
        Moments const own = curve_reference::shiftedIntegral (t, gridX (96), gridX (64), gridX (96));
        Moments const other = curve_reference::shiftedIntegral (t, gridX (32), gridX (64), gridX (32));
        for (int m = 0; m < 4; ++m)
            EXPECT_NEAR (t.blockPrefix[0][64][m], own[m], 1e-16) << m;
        // g is nearly constant there, so the odd moments about the two centres coincide; the even
        // ones differ in sign.
        for (int m : { 0, 2 })
            EXPECT_GT (std::fabs (t.blockPrefix[0][64][m] - other[m]), 1e-4) << m;
    }
}

TEST (BlockAntiderivative, PolynomialChainInsideEachBlock)
{
    for (int style : { 0, 2 })
    {
        CurveTable const& t = curveTable (style);
        double worst = 0.0;
        for (int p = 0; p < 2; ++p)
            for (int k = 0; k < 12288; ++k)
            {
                // In pair 0, cell 63 belongs to centre 32 and cell 64 to centre 96. In pair 1,
                // cell 31 belongs to centre 0 and cell 32 to centre 64.
                int const c = blockOf (p, k);
                int const hi = std::min (c + 32, 12288);
                // The upper edge of a block is stored for the next block; compare it with the
                // block's own integral instead.
                for (int m = 0; m < 4; ++m)
                {
                    double const next = t.blockPrefix[p][k][m] + polyAt (t.blockPoly[p][k], m, 1.0);
                    double expected;
                    // The stored entry can be used inside the block, and also at 12288, where no
                    // next block takes over the edge. For pair 0 and k = 63, entry 64 is measured
                    // from centre 96, so the integral from 32 to 64 is computed afresh.
                    if (k + 1 < hi || hi == 12288)
                        expected = t.blockPrefix[p][k + 1][m];
                    else
                        expected = curve_reference::shiftedIntegral (t, gridX (c), gridX (k + 1), gridX (c))[m];
                    worst = std::max (worst, std::fabs (next - expected));
                }
            }
        // The bound is absolute: block integrals reach at most 0.25 from their centre and so stay
        // small, unlike the global prefixes.
        EXPECT_LT (worst, 1e-16) << "style " << style;
    }
}

TEST (BlockAntiderivative, ValuesMatchQuadratureAcrossEachBlock)
{
    CurveTable const& t = curveTable (4);
    struct Case
    {
        int pair, centre, edge;
    };
    // The cases take both ends of blocks, the last entry before a shared edge (63, 31, 6175), the
    // grid's final edge 12288, and the half blocks at both ends of pair 1.
    for (Case c :
         { Case { 0, 32, 0 }, Case { 0, 32, 63 }, Case { 0, 6176, 6144 }, Case { 0, 12256, 12288 }, Case { 1, 0, 31 },
           Case { 1, 6144, 6112 }, Case { 1, 6144, 6175 }, Case { 1, 12288, 12256 }, Case { 1, 12288, 12287 } })
    {
        Moments const expected =
            curve_reference::shiftedIntegral (t, gridX (c.centre), gridX (c.edge), gridX (c.centre));
        for (int m = 0; m < 4; ++m)
            EXPECT_NEAR (t.blockPrefix[c.pair][c.edge][m], expected[m], 1e-16)
                << "pair " << c.pair << " centre " << c.centre << " edge " << c.edge;
    }
}

} // namespace

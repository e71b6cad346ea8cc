// The solver's vector kernels against their plain scalar reference, bit for bit, on every vector
// code path this machine has: on data a processing path meets and on data it never should
// (denormals, signed zeros, huge values, the grid's edges and tails, cell edges, big jumps).
#include "dsp/core/CodePath.h"
#include "dsp/path/StyleCurves.h"
#include "dsp/saturation/CurveMoments.h"
#include "dsp/saturation/JointSaturation.h"
#include "dsp/saturation/ReconstructionWeights.h"
#include "dsp/saturation/SolverKernels.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace
{
using marrow::dsp::bestCodePath;
using marrow::dsp::CodePath;
using marrow::dsp::codePathName;
using marrow::dsp::saturation::CurveTable;
using marrow::dsp::saturation::HermiteBasisView;
using marrow::dsp::saturation::JointSaturation;
using marrow::dsp::saturation::weightsByTap;
using Moments = CurveTable::Moments;

// The counts passed to readCurvePoints below must not exceed this, because it sizes the buffers
// that call writes into.
constexpr int kPoints = 17; // the longest polyline: 16 pieces

// Equal bits, or both not a number (vector and scalar code may differ only in a NaN's payload).
bool same (double a, double b)
{
    return std::bit_cast<std::uint64_t> (a) == std::bit_cast<std::uint64_t> (b) || (std::isnan (a) && std::isnan (b));
}

// One family of inputs. The generator gets the index, so a set can alternate signs or cycle
// through a list, and the engine by reference, so that each draw advances the sequence.
struct DataSet
{
    char const* name;
    double (*point) (int i, std::mt19937_64& rng);
};

// Draws from the half-open range [lo, hi). The distribution is built anew on each call, so the
// engine alone carries state from one draw to the next.
double uniform (std::mt19937_64& rng, double lo, double hi)
{
    return std::uniform_real_distribution<double> (lo, hi) (rng);
}

DataSet const kDataSets[] = {
    { "audio",
      [] (int i, std::mt19937_64& rng) { return 0.3 + 0.4 * std::sin (0.4 * i) + uniform (rng, -0.01, 0.01); } },
    { "near zero", [] (int i, std::mt19937_64& rng) { return uniform (rng, -0.06, 0.06); } },
    { "denormals",
      [] (int i, std::mt19937_64& rng) { return (i % 3 == 0 ? -1.0 : 1.0) * uniform (rng, 0.0, 1e-308); } },
    { "signed zeros", [] (int i, std::mt19937_64&) { return i % 2 == 0 ? 0.0 : -0.0; } },
    { "huge", [] (int i, std::mt19937_64& rng) { return (i % 2 == 0 ? -1.0 : 1.0) * uniform (rng, 1e6, 1e100); } },
    { "grid edges",
      [] (int i, std::mt19937_64&)
      {
          double const edges[] = { 48.0, -48.0, 47.99999999, -47.99999999, 48.00000001, -48.00000001, 200.0, -200.0 };
          return edges[i % 8];
      } },
    { "cell edges", [] (int i, std::mt19937_64& rng) { return std::floor (uniform (rng, -6000.0, 6000.0)) / 128.0; } },
    { "jumps",
      [] (int i, std::mt19937_64& rng) { return i % 2 == 0 ? uniform (rng, -3.0, 3.0) : uniform (rng, -30.0, 30.0); } },
    { "tails", [] (int i, std::mt19937_64& rng) { return (i % 2 == 0 ? -1.0 : 1.0) * uniform (rng, 40.0, 60.0); } },
};

// Seeds a new engine on each call, so a set and seed named in a failure message reproduce the same
// data without running the cases before it. Points are drawn in index order, since each draw moves
// the engine on.
std::vector<double> points (DataSet const& set, unsigned seed, int count)
{
    std::mt19937_64 rng (seed);
    std::vector<double> out (static_cast<size_t> (count));
    for (int i = 0; i < count; ++i)
        out[static_cast<size_t> (i)] = set.point (i, rng);
    return out;
}

// AVX2 is added only when the machine's best path is AVX2, because running those instructions on a
// processor without them would fault. The scalar reference is left out: it is what these paths are
// measured against.
std::vector<CodePath> vectorPaths()
{
    std::vector<CodePath> paths { CodePath::baseline };
    if (bestCodePath() == CodePath::avx2)
        paths.push_back (CodePath::avx2);
    return paths;
}

CurveTable const& table() { return marrow::dsp::path::curveTable (1); }

// The view holds pointers rather than copies. They lead into static tables of CurveTable, one set
// per N, so the view stays valid after this returns.
template <int N>
HermiteBasisView basisView()
{
    return { CurveTable::hermiteTerms<N>.data(), CurveTable::hermiteLanes<N>[0][0].data(), N };
}

// Needs at least N + 1 values in data. An ASSERT that fails in here leaves only this function, so
// the calling test goes on to its next check.
template <int N>
void checkPolyline (CodePath path, std::vector<double> const& data, std::string const& where)
{
    double z[N + 1];
    for (int i = 0; i <= N; ++i)
        z[i] = data[static_cast<size_t> (i)];

    // Hermite sums over a few runs of pieces, from a sum that is not zero.
    double value[N + 1], slope[N + 1];
    // Values and slopes come from the reference for both sides, so a mismatch in the sums below
    // can only come from addHermitePieces.
    marrow::dsp::saturation::readCurvePoints (CodePath::reference, table(), z, N + 1, value, slope);
    // The end of a run is exclusive. For N = 16 the runs are 0..16, 1..15 and 3..16, that is 16,
    // 14 and 13 pieces, so a path must cope with a start past the first piece and with lengths
    // that are not a multiple of four. For N = 1 and N = 2 all three are the full run.
    int const runs[3][2] = { { 0, N }, { N > 2 ? 1 : 0, N > 2 ? N - 1 : N }, { N >= 8 ? 3 : 0, N } };
    for (auto const& run : runs)
    {
        double expected[4] = { 0.25, -1.5, 1e-3, 0.0 };
        double actual[4] = { 0.25, -1.5, 1e-3, 0.0 };
        marrow::dsp::saturation::addHermitePieces (CodePath::reference, expected, basisView<N>(), z, value, slope,
                                                   run[0], run[1]);
        marrow::dsp::saturation::addHermitePieces (path, actual, basisView<N>(), z, value, slope, run[0], run[1]);
        for (int k = 0; k < 4; ++k)
            ASSERT_TRUE (same (actual[k], expected[k])) << where << ", pieces " << run[0] << ".." << run[1];
    }

    // The whole polyline against the piece-by-piece chain, cache included; then a second polyline
    // that starts where the first ended (its first point's value and slope come from the cache).
    CurveTable::MomentCache chainCache {}, cache {};
    // Both caches are captured by reference and keep their contents between calls, so the order of
    // the two calls below matters: the second starts from what the first left behind.
    auto check = [&] (double const(&points)[N + 1], std::string const& which)
    {
        // Floating-point addition depends on order, so equal bits require polylineMoments to give
        // exactly what adding the pieces from first to last gives.
        Moments expected { 0.0, 0.0, 0.0, 0.0 };
        for (int j = 0; j < N; ++j)
        {
            Moments piece;
            table().mappedInterval<N> (piece, j, points[j], points[j + 1], chainCache);
            for (int k = 0; k < 4; ++k)
                expected[k] += piece[k];
        }
        Moments actual;
        table().polylineMoments<N> (actual, points, cache, path);
        for (int k = 0; k < 4; ++k)
            ASSERT_TRUE (same (actual[k], expected[k])) << which << ", polyline moment " << k;
        // The caches are compared as well because a wrong entry would not show in these moments,
        // only in those of a later polyline.
        EXPECT_EQ (cache.hermValid, chainCache.hermValid) << which;
        EXPECT_TRUE (same (cache.hermEnd, chainCache.hermEnd) && same (cache.hermValue, chainCache.hermValue)
                     && same (cache.hermSlope, chainCache.hermSlope))
            << which;
        EXPECT_EQ (cache.adValid, chainCache.adValid) << which;
        EXPECT_TRUE (same (cache.adEnd, chainCache.adEnd)) << which;
        EXPECT_EQ (cache.blockCell, chainCache.blockCell) << which;
    };
    check (z, where + ", first polyline");
    // The shared end point is copied, not generated again, so that its bits equal the end the
    // cache remembers. The other points continue through data and wrap round: with N = 16 and 25
    // values they take indices 17 to 24, then 0 to 7.
    double next[N + 1];
    next[0] = z[N];
    for (int i = 1; i <= N; ++i)
        next[i] = data[static_cast<size_t> (N + i) % data.size()];
    check (next, where + ", following polyline");
}

// Ten tap values yield the N - 1 points strictly between two samples, 15 of them for N = 16. The
// weights differ by quality, so each of the three sets is run on the same taps.
template <int N>
void checkInterpolation (CodePath path, std::vector<double> const& data, std::string const& where)
{
    double v[10];
    for (int tap = 0; tap < 10; ++tap)
        v[tap] = data[static_cast<size_t> (tap)];
    for (int quality = 0; quality < 3; ++quality)
    {
        double expected[N - 1], actual[N - 1];
        marrow::dsp::saturation::interpolateInterior<N> (CodePath::reference, expected, v, weightsByTap<N>[quality]);
        marrow::dsp::saturation::interpolateInterior<N> (path, actual, v, weightsByTap<N>[quality]);
        for (int j = 0; j < N - 1; ++j)
            ASSERT_TRUE (same (actual[j], expected[j]))
                << where << ", N " << N << ", quality " << quality << ", point " << j;
    }
}

TEST (SolverKernels, VectorPathsMatchTheReferenceBitForBit)
{
    for (CodePath path : vectorPaths())
    {
        for (DataSet const& set : kDataSets)
        {
            for (unsigned seed = 1; seed <= 20; ++seed)
            {
                std::string const where =
                    std::string (codePathName (path)) + ", " + set.name + ", seed " + std::to_string (seed);
                // 25 values: the longest polyline reads 17, the spline step 14, and the surplus
                // gives the following polyline new points before it wraps.
                std::vector<double> const z = points (set, seed, kPoints + 8);

                for (int pieces : { 1, 2, 3, 4, 7, 8, 16 })
                    ASSERT_EQ (marrow::dsp::saturation::hermitePieceMask (path, z.data(), pieces),
                               marrow::dsp::saturation::hermitePieceMask (CodePath::reference, z.data(), pieces))
                        << where << ", " << pieces << " pieces";

                // An AVX2 register holds four doubles, so 5, 9 and 17 each leave one point over
                // after the full groups, while 1, 2 and 3 never fill a group.
                for (int count : { 1, 2, 3, 5, 9, 17 })
                {
                    double value[kPoints], slope[kPoints], refValue[kPoints], refSlope[kPoints];
                    marrow::dsp::saturation::readCurvePoints (path, table(), z.data(), count, value, slope);
                    marrow::dsp::saturation::readCurvePoints (CodePath::reference, table(), z.data(), count, refValue,
                                                              refSlope);
                    for (int i = 0; i < count; ++i)
                        ASSERT_TRUE (same (value[i], refValue[i]) && same (slope[i], refSlope[i]))
                            << where << ", point " << i << " of " << count;
                }

                checkPolyline<16> (path, z, where);
                checkPolyline<8> (path, z, where);
                checkPolyline<4> (path, z, where);
                checkPolyline<2> (path, z, where);
                checkPolyline<1> (path, z, where);

                checkInterpolation<16> (path, z, where);
                checkInterpolation<8> (path, z, where);
                checkInterpolation<4> (path, z, where);

                // B-spline step: moments from the data, owed parts from further along.
                Moments const ix { z[0], z[1], z[2], z[3] }, iy { z[4], z[5], z[6], z[7] };
                // splineSteps updates the accumulators in place, so each path needs its own copy
                // of the same start values. The moments are only read and can be shared.
                double xAcc[3] = { z[8], z[9], z[10] }, yAcc[3] = { z[11], z[12], z[13] };
                double xRef[3] = { z[8], z[9], z[10] }, yRef[3] = { z[11], z[12], z[13] };
                double ox, oy, oxRef, oyRef;
                marrow::dsp::saturation::splineSteps (path, xAcc, ix, ox, yAcc, iy, oy);
                marrow::dsp::saturation::splineSteps (CodePath::reference, xRef, ix, oxRef, yRef, iy, oyRef);
                ASSERT_TRUE (same (ox, oxRef) && same (oy, oyRef)) << where;
                for (int k = 0; k < 3; ++k)
                    ASSERT_TRUE (same (xAcc[k], xRef[k]) && same (yAcc[k], yRef[k])) << where << ", part " << k;
            }
        }
    }
}

// Two channels ticked together give what each gives alone, at every (N, M), on every path, also
// when the two run different settings.
TEST (SolverKernels, PairedTicksMatchSeparateTicks)
{
    struct Case
    {
        int points, subSteps, rightPoints;
    };
    // The last case gives the two channels different point counts; the sub-step count is common to
    // both in every case.
    Case const cases[] = { { 16, 4, 16 }, { 16, 2, 16 }, { 8, 2, 8 }, { 8, 1, 8 },
                           { 4, 1, 4 },   { 4, 4, 4 },   { 16, 4, 8 } };
    std::vector<CodePath> paths = vectorPaths();
    // The reference joins the list here because the yardstick is now the separate tick on the same
    // path, not the scalar code.
    paths.push_back (CodePath::reference);
    for (CodePath path : paths)
    {
        for (Case const& c : cases)
        {
            JointSaturation left, right;
            left.points = c.points;
            right.points = c.rightPoints;
            left.subSteps = right.subSteps = c.subSteps;
            // The modes differ in every case, so even channels with equal point counts never run
            // with identical settings.
            left.mode = 0;
            right.mode = 2;
            for (JointSaturation* j : { &left, &right })
            {
                j->threshold = 0.4;
                j->weightA = 0.3;
                j->weightB = 0.2;
                for (int i = 0; i < 4; ++i)
                    j->baseTau[i] = 3.0 + 20.0 * i;
                // Has to come after baseTau is filled, since it derives the envelope coefficients
                // from those four values, here 3, 23, 43 and 63.
                j->speed (1.0);
            }
            // Copied after setup and before the first tick, so the solo solvers start from exactly
            // the state of the pair.
            JointSaturation soloLeft = left, soloRight = right;
            for (int n = 0; n < 3000; ++n)
            {
                // A bias that holds, then moves, then holds again; a signal that clips now and then.
                double const bias = n < 1000 ? 0.1 : (n < 2000 ? 0.1 + 0.0004 * (n - 1000) : 0.5);
                // The left tone swells and fades, reaching up to 1.5 from the bias, and the right
                // one up to 0.7. Both signals therefore pass above and below the threshold of 0.4.
                double const x[2] = { bias + 1.5 * std::sin (0.05 * n) * std::sin (0.0031 * n),
                                      bias + 0.7 * std::sin (0.021 * n + 1.0) };
                double const y[2] = { bias, bias };
                float out[2];
                // The pair and the solo solvers each advance their own state on the same inputs,
                // so a state error in one call can surface in a later one; hence the long run.
                JointSaturation::tickPair (left, right, x, y, table(), path, out);
                float const l = soloLeft.tick (x[0], y[0], table(), path);
                float const r = soloRight.tick (x[1], y[1], table(), path);
                // Compared as bits, so the sign of a zero counts and, unlike in same(), a NaN
                // would have to match in its payload too.
                ASSERT_EQ (std::bit_cast<std::uint32_t> (out[0]), std::bit_cast<std::uint32_t> (l))
                    << codePathName (path) << ", N " << c.points << ", M " << c.subSteps << ", call " << n;
                ASSERT_EQ (std::bit_cast<std::uint32_t> (out[1]), std::bit_cast<std::uint32_t> (r))
                    << codePathName (path) << ", N " << c.points << ", M " << c.subSteps << ", call " << n;
            }
        }
    }
}
} // namespace

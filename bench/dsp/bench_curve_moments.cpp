// Cost per call of each moment query method, with and without the reuse cache.
#include "dsp/path/StyleCurves.h"
#include "dsp/saturation/CurveMoments.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
using marrow::dsp::path::curveTable;
using marrow::dsp::saturation::CurveTable;
using Method = CurveTable::Method;

// One query interval: it runs from a to b, with b below a in about half the pieces, and j is the
// slot from 0 to 15 passed along with it.
struct Piece
{
    double a, b;
    int j;
};

// Must stay a power of two, because runPieces and BM_Moments4Local wrap their index with a mask:
// 4095 + 1 = 4096, and 4096 & 4095 = 0.
constexpr int pieceCount = 4096;

// Pieces for which the chain (fresh cache) picks the given method.
std::vector<Piece> piecesFor (CurveTable const& t, Method method, bool withHermite)
{
    // The fixed seed gives a benchmark the same pieces on every run with the same standard
    // library, so timings can be compared.
    std::mt19937_64 rng (3);
    std::uniform_real_distribution<double> pos (-55.0, 55.0);
    std::uniform_real_distribution<double> lengthExponent (-4.0, 1.3);
    std::vector<Piece> pieces;
    // Rejection sampling: random intervals are drawn until enough of them select the method. The
    // loop has no other exit, so the method must be one that the chain can pick for these ranges
    // and this withHermite.
    while (static_cast<int> (pieces.size()) < pieceCount)
    {
        // About a third of the starts are squeezed into ±2.2 (55 / 25) and the rest spread over
        // ±55, so that short ranges near zero are well represented.
        double const a = rng() % 3 == 0 ? pos (rng) / 25.0 : pos (rng);
        // Lengths are spread evenly on a logarithmic scale, from 0.0001 to about 20.
        double const b = a + std::pow (10.0, lengthExponent (rng)) * (rng() % 2 ? 1 : -1);
        if (t.methodFor (a, b, CurveTable::MomentCache {}, withHermite) == method)
            pieces.push_back ({ a, b, static_cast<int> (rng() % 16) });
    }
    return pieces;
}

// WithHermite goes to both the piece selection and the timed call. The two must agree, or the
// pieces would be chosen for one chain and timed on another.
template <bool WithHermite>
void runPieces (benchmark::State& state, Method method)
{
    CurveTable const& t = curveTable (1);
    std::vector<Piece> const pieces = piecesFor (t, method, WithHermite);
    size_t i = 0;
    CurveTable::Moments out;
    for (auto _ : state)
    {
        Piece const& p = pieces[i];
        i = (i + 1) & (pieceCount - 1);
        // A new cache for each piece matches the empty one piecesFor asked about, and keeps one
        // piece's results from serving the next.
        CurveTable::MomentCache cache {};
        t.mappedInterval<16, WithHermite> (out, p.j, p.a, p.b, cache);
        benchmark::DoNotOptimize (out);
    }
    state.SetItemsProcessed (state.iterations());
}

void BM_PieceHermite (benchmark::State& s) { runPieces<true> (s, Method::hermite); }
void BM_PieceConstant (benchmark::State& s) { runPieces<false> (s, Method::constant); }
void BM_PieceSameCell (benchmark::State& s) { runPieces<false> (s, Method::sameCell); }
void BM_PieceGlobal (benchmark::State& s) { runPieces<false> (s, Method::global); }
void BM_PieceBlock (benchmark::State& s) { runPieces<false> (s, Method::block); }
void BM_PieceTree (benchmark::State& s) { runPieces<false> (s, Method::tree); }
BENCHMARK (BM_PieceHermite);
BENCHMARK (BM_PieceConstant);
BENCHMARK (BM_PieceSameCell);
BENCHMARK (BM_PieceGlobal);
BENCHMARK (BM_PieceBlock);
BENCHMARK (BM_PieceTree);

// A path of consecutive pieces (each starts where the last ended), so the cache serves every start
// point: the steady-state cost of the three caching methods.
template <bool WithHermite>
void runChained (benchmark::State& state, double centre, double amplitude, double step)
{
    CurveTable const& t = curveTable (1);
    // One point more than there are pieces, since piece i reads path[i] and path[i + 1].
    std::vector<double> path (pieceCount + 1);
    std::mt19937_64 rng (9);
    std::uniform_real_distribution<double> jitter (0.7, 1.3);
    double x = centre;
    double direction = 1.0;
    for (auto& p : path)
    {
        p = x;
        x += direction * step * jitter (rng);
        if (std::fabs (x - centre) > amplitude)
            direction = -direction;
    }
    // Declared outside the timed loop, unlike in runPieces, so what one piece leaves in it is
    // there for the next.
    CurveTable::MomentCache cache {};
    CurveTable::Moments out;
    size_t i = 0;
    for (auto _ : state)
    {
        t.mappedInterval<16, WithHermite> (out, static_cast<int> (i & 15), path[i], path[i + 1], cache);
        benchmark::DoNotOptimize (out);
        if (++i == pieceCount)
        {
            // The next piece starts at path[0], not at path[4096] where the last one ended, so the
            // chain is broken and the cache is emptied. This happens once in 4096 calls and hardly
            // moves the average.
            i = 0;
            cache = {};
        }
    }
    state.SetItemsProcessed (state.iterations());
}

// runChained does not filter by method, so centre, amplitude and step alone decide which one
// answers. Steps vary by ±30%: a step of 1.0 gives pieces 0.7 to 1.3 long, and 0.03 gives 0.021 to
// 0.039.
void BM_ChainedHermite (benchmark::State& s) { runChained<true> (s, 3.0, 2.0, 0.05); }
void BM_ChainedGlobal (benchmark::State& s) { runChained<false> (s, 0.0, 3.0, 1.0); }
void BM_ChainedBlock (benchmark::State& s) { runChained<false> (s, 10.0, 0.2, 0.03); }
BENCHMARK (BM_ChainedHermite);
BENCHMARK (BM_ChainedGlobal);
BENCHMARK (BM_ChainedBlock);

void BM_Moments4Local (benchmark::State& state)
{
    CurveTable const& t = curveTable (1);
    std::vector<Piece> const pieces = piecesFor (t, Method::tree, false);
    size_t i = 0;
    for (auto _ : state)
    {
        Piece const& p = pieces[i];
        i = (i + 1) & (pieceCount - 1);
        benchmark::DoNotOptimize (t.moments4Local (p.a, p.b));
    }
    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (BM_Moments4Local);

// A whole 16-piece polyline inside one cell (the bias-only path's fast path).
void BM_SameCellIntegral16 (benchmark::State& state)
{
    CurveTable const& t = curveTable (1);
    std::array<double, 17> points;
    // The sine keeps the numerator between 38.1 and 38.9, so every point stays clear of the cell's
    // edges at 38 / 128 and 39 / 128.
    for (int i = 0; i <= 16; ++i)
        points[i] = (38.0 + 0.5 + 0.4 * std::sin (0.7 * i)) / 128.0; // inside cell 6144 + 38
    CurveTable::Moments out;
    // A trial call before timing: if the fast path refuses the polyline, the benchmark reports an
    // error and its loop does not run, rather than timing the refusal.
    if (! t.sameCellIntegral<16> (points, out))
        state.SkipWithError ("polyline leaves its cell");
    for (auto _ : state)
    {
        // Makes the compiler assume the points may have changed, so it cannot compute the integral
        // once and move it out of the loop.
        benchmark::DoNotOptimize (points);
        bool const ok = t.sameCellIntegral<16> (points, out);
        benchmark::DoNotOptimize (ok);
        benchmark::DoNotOptimize (out);
    }
    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (BM_SameCellIntegral16);

} // namespace

#pragma once

#include "dsp/core/CodePath.h"
#include "dsp/saturation/SolverKernels.h"

#include <array>
#include <cstdint>
#include <vector>

namespace marrow::dsp::saturation
{

namespace detail
{
// basis[j][k][i] = ∫ over t in [j/N, (j+1)/N] of t^k · H_i(N·t − j) dt, with the cubic Hermite
// basis of u in [0, 1]: H0 = 1 − 3u² + 2u³ (start value), H1 = 3u² − 2u³ (end value),
// H2 = u − 2u² + u³ (start slope), H3 = u³ − u² (end slope).
// Each entry is an exact rational (denominator 420·N^(k+1)) divided once, so it is the correctly
// rounded double of the true integral.
template <int N>
using HermiteBasis = std::array<std::array<std::array<double, 4>, 4>, N>;

template <int N>
constexpr HermiteBasis<N> makeHermiteBasis()
{
    // 420 · ∫₀¹ u^q H_i(u) du for q = 0 .. 3 (420 is the least common multiple of 1 .. 7).
    constexpr int64_t unitMoment[4][4] = {
        { 420 - 3 * 140 + 2 * 105, 3 * 140 - 2 * 105, 210 - 2 * 140 + 105, 105 - 140 },
        { 210 - 3 * 105 + 2 * 84, 3 * 105 - 2 * 84, 140 - 2 * 105 + 84, 84 - 105 },
        { 140 - 3 * 84 + 2 * 70, 3 * 84 - 2 * 70, 105 - 2 * 84 + 70, 70 - 84 },
        { 105 - 3 * 70 + 2 * 60, 3 * 70 - 2 * 60, 84 - 2 * 70 + 60, 60 - 70 },
    };
    constexpr int64_t binomial[4][4] = { { 1, 0, 0, 0 }, { 1, 1, 0, 0 }, { 1, 2, 1, 0 }, { 1, 3, 3, 1 } };
    HermiteBasis<N> out {};
    for (int j = 0; j < N; ++j)
    {
        for (int k = 0; k < 4; ++k)
        {
            // With t = (u + j)/N: (1/N^(k+1)) Σ_q C(k, q) j^(k−q) ∫ u^q H_i(u) du.
            int64_t denominator = 420;
            for (int e = 0; e <= k; ++e)
                denominator *= N;
            for (int i = 0; i < 4; ++i)
            {
                int64_t numerator = 0;
                for (int q = 0; q <= k; ++q)
                {
                    int64_t jPower = 1;
                    for (int e = 0; e < k - q; ++e)
                        jPower *= j;
                    numerator += binomial[k][q] * jPower * unitMoment[q][i];
                }
                out[j][k][i] = static_cast<double> (numerator) / static_cast<double> (denominator);
            }
        }
    }
    return out;
}

// The same integrals regrouped by Hermite term: terms[j][i][k] = basis[j][k][i].
template <int N>
constexpr std::array<std::array<std::array<double, 4>, 4>, N> makeHermiteTerms()
{
    HermiteBasis<N> const basis = makeHermiteBasis<N>();
    std::array<std::array<std::array<double, 4>, 4>, N> out {};
    for (int j = 0; j < N; ++j)
        for (int k = 0; k < 4; ++k)
            for (int i = 0; i < 4; ++i)
                out[j][i][k] = basis[j][k][i];
    return out;
}

// The same integrals laid out by term, moment and piece: lanes[i][k][j] = basis[j][k][i], so that
// one term and moment of consecutive pieces are adjacent.
template <int N>
constexpr std::array<std::array<std::array<double, N>, 4>, 4> makeHermiteLanes()
{
    HermiteBasis<N> const basis = makeHermiteBasis<N>();
    std::array<std::array<std::array<double, N>, 4>, 4> out {};
    for (int j = 0; j < N; ++j)
        for (int k = 0; k < 4; ++k)
            for (int i = 0; i < 4; ++i)
                out[i][k][j] = basis[j][k][i];
    return out;
}
} // namespace detail

// One style's saturation curve, tabulated once per process for exact, cheap integrals.
//
// The tabulated curve g is the cubic Hermite interpolant of the style's curve f on 12288 cells of
// width h = 1/128 over [−48, 48), continued by the constant f(−48) below −48 and f(48) above 48.
// Cell k spans [x_k, x_k + h) with x_k = k·h − 48 (cell 6144 starts at 0); inside a cell the local
// coordinate is t = (x − x_k)·128 in [0, 1]. Every value and integral the engine takes from a table
// is one of g, never of f.
//
// A plain value type: all tables are sized by the constructor and never change afterwards, so a
// table is read without locks from any thread. Queries never allocate and never call a power
// function. Every cell index a query computes is clamped to the valid range before it is converted
// to an integer, so no argument — huge, infinite or not a number — reads outside a table (such
// arguments are outside the contract and give meaningless, but harmless, results).
struct CurveTable
{
    static constexpr int cells = 12288;            // grid cells over [−48, 48)
    static constexpr int zeroCell = 6144;          // the cell that starts at x = 0
    static constexpr int treeLeaves = 16384;       // leaves of the moment tree (cells past 12287 = highTail)
    static constexpr double cellWidth = 0.0078125; // h = 1/128
    static constexpr double gridEdge = 48.0;       // the grid covers [−gridEdge, gridEdge)

    // Four moments (index 0 .. 3), or four antiderivative components F_0 .. F_3.
    using Moments = std::array<double, 4>;
    // A cell cubic c0 + c1 t + c2 t² + c3 t³, coefficients in order c0 .. c3.
    using Cubic = std::array<double, 4>;
    // Antiderivative polynomials of one cell, for m = 0 .. 3: the coefficients of T^1 .. T^(m+4),
    // group m starting at polyGroup[m] (4 + 5 + 6 + 7 = 22 values; coefficient of T^n at
    // polyGroup[m] + n − 1; no constant term).
    using Poly = std::array<double, 22>;
    static constexpr int polyGroup[4] = { 0, 4, 9, 15 };

    // Remembers the last end point of one path of pieces, so that the next piece, which starts
    // exactly where the previous one ended, reuses its lookups. A value-initialised cache
    // (`MomentCache{}`) is cleared: every field zero, both flags false, kind global. The owner
    // clears it whenever the table it queries changes. Entries are reused only on exact equality of
    // the new start point with the stored end point.
    struct MomentCache
    {
        enum class Kind : int32_t
        {
            global = 0, // adValues are F_m anchored at 0
            block = 1,  // adValues are relative to the centre of block blockCell
        };

        double adEnd = 0.0;       // point whose antiderivative values are held
        Moments adValues {};      // F_0 .. F_3 at adEnd, global or relative to a block
        bool adValid = false;     // adEnd and adValues are valid
        double blockCentre = 0.0; // x_c of the block of block-relative values
        double hermEnd = 0.0;     // point whose curve value and slope are held
        double hermValue = 0.0;   // g at hermEnd
        double hermSlope = 0.0;   // derivative of the cell cubic at hermEnd, per unit of t
        bool hermValid = false;   // hermEnd, hermValue and hermSlope are valid
        Kind adKind = Kind::global;
        int32_t blockCell = 0; // centre cell c of the block of block-relative values
    };

    // The methods of mappedInterval, in the order they are tried.
    enum class Method
    {
        hermite,  // cubic Hermite estimate from end values and slopes (approximate)
        constant, // both ends in the same constant tail
        sameCell, // both ends in one cell: re-expansion of that cell's cubic
        global,   // antiderivative anchored at 0
        block,    // antiderivative relative to the centre of a ±0.25 block
        tree,     // moments4Local
    };

    template <int N>
    using Basis = detail::HermiteBasis<N>;

    // Builds every table from the curve f and its slope f′ (callables double → double, pure).
    // f(x) for x >= 0 and x < 0 may use different parameters; f′ is the curve's own derivative,
    // not a difference quotient.
    template <class F, class D>
    CurveTable (F curve, D slope);

    // g(x): lowTail for x <= −48, highTail for x >= 48, else the cell's cubic.
    double valueAt (double x) const;

    // Turns moments L0 .. L3 over u in [0, 1] of a function into its moments over
    // x in [start, start + width] when laid out on that interval:
    //   out0 = w L0, out1 = w (s L0 + w L1), out2 = w (s² L0 + 2 s w L1 + w² L2),
    //   out3 = w (s³ L0 + 3 s² w L1 + 3 s w² L2 + w³ L3)      (s = start, w = width).
    // A negative width gives the signed integral.
    static Moments physicalMoments (Moments const& local, double start, double width);

    // out[k] = ∫₀¹ u^k g(a + (b − a) u) du, exact for g up to rounding, in O(log n) table reads.
    Moments moments4Local (double a, double b) const;

    // For N = 16, 8 or 4: if all N + 1 points lie in one cell of the grid, writes the moments over
    // t in [0, 1] of g along the polyline through point i at t = i/N and returns true; otherwise
    // returns false and leaves out unchanged.
    template <int N>
    bool sameCellIntegral (std::array<double, N + 1> const& points, Moments& out) const;

    // For N = 16, 8, 4, 2 or 1 and a sub-interval j in 0 .. N−1: assigns to out
    //   out[k] = ∫ over t in [j/N, (j+1)/N] of t^k · g(z(t)) dt,   z linear, z(j/N) = a, z((j+1)/N) = b,
    // using the first applicable method of the chain hermite, constant, sameCell, global, block,
    // tree, and updates the cache. With WithHermite false the chain starts at the constant method
    // (every result is then exact for g). A j outside 0 .. N−1 is answered exactly, without the
    // Hermite estimate.
    template <int N, bool WithHermite = true>
    void mappedInterval (Moments& out, int j, double a, double b, MomentCache& cache) const;

    // For N = 16, 8, 4, 2 or 1: assigns to out the moments over t in [0, 1] of g along the polyline
    // through z[0] .. z[N] (point i at t = i/N), with exactly the result and cache update of
    // starting from zero and adding mappedInterval<N>(piece, j, z[j], z[j + 1], cache) for
    // j = 0 .. N−1 in order. The pieces the Hermite estimate takes are worked out together, on the
    // given code path, with each point's value and slope read once.
    template <int N>
    void polylineMoments (Moments& out, double const (&z)[N + 1], MomentCache& cache, CodePath path) const;

    // The first test of the method chain: the Hermite estimate takes the piece from a to b.
    static bool hermiteFits (double a, double b);

    // Value and slope (per unit of t) of g's cell cubic at x, for −48 < x < 48 (any other x reads
    // a cell at the nearer end of the grid).
    void valueAndSlope (double x, double& value, double& slope) const;

    // The method mappedInterval uses for the piece from a to b with this cache.
    Method methodFor (double a, double b, MomentCache const& cache, bool withHermite = true) const;

    // Hermite basis integrals used by mappedInterval<N>, indexed [j][k][i] (see detail above).
    template <int N>
    static constexpr Basis<N> basis = detail::makeHermiteBasis<N>();
    template <int N>
    static constexpr std::array<HermiteTerms, N> hermiteTerms = detail::makeHermiteTerms<N>();
    template <int N>
    static constexpr std::array<std::array<std::array<double, N>, 4>, 4> hermiteLanes = detail::makeHermiteLanes<N>();

    // ---- Tables (declaration order fixed; all sized by the constructor) -------------------------

    // Cell k's cubic p_k(t) = c0 + c1 t + c2 t² + c3 t³: p_k(0) = f(x_k), p_k(1) = f(x_k + h), slope
    // per unit of t h·f′ at both ends.
    std::vector<Cubic> hermite;
    double lowTail = 0.0;  // f(−48), with the negative knee and exponent
    double highTail = 0.0; // f(48), with the positive knee and exponent
    // Implicit tree of normalised moments ∫₀¹ u^i g(x(u)) du over each record's span: record n has
    // children 2n and 2n + 1, record 0 is unused and zero, leaves are 16384 + j (cell j; cells
    // 12288 .. 16383 hold the constant highTail, as if g went on to x = 80). A record at depth
    // d = ⌊log₂ n⌋ covers the 2^(14−d) cells starting at (n − 2^d)·2^(14−d).
    std::vector<Moments> momentTree;
    // Block-relative antiderivatives: pair 0 holds blocks centred on cells c = 32 + 64i
    // (i = 0 .. 191), pair 1 on c = 64i (i = 0 .. 192, first and last are half blocks). Block c
    // covers cells max(c − 32, 0) .. min(c + 32, 12288) − 1, ±0.25 around x_c = c/128 − 48.
    // blockPrefix[p][e] = ∫ from x_c to x_e of (s − x_c)^m g(s) ds, for the block of pair p that
    // owns edge e as its lower edge or interior edge (so entry c is exactly zero, and a reader of
    // block c only uses edges c − 32 .. c + 31: its upper edge is reached at T = 1 of cell c + 31).
    std::array<std::vector<Moments>, 2> blockPrefix;
    // blockPoly[p][k]: as globalPoly, with x_k replaced by (k − c)·h for the block of pair p that
    // contains cell k.
    std::array<std::vector<Poly>, 2> blockPoly;
    // globalPrefix[j] = F_m(x_j) = ∫₀^{x_j} s^m g(s) ds for j = 0 .. 12288 (entry 6144 exactly 0).
    std::vector<Moments> globalPrefix;
    // globalPoly[k]: Σ_n a_{m,n} T^n = ∫ from x_k to x_k + T·h of s^m g(s) ds, T in [0, 1].
    std::vector<Poly> globalPoly;

private:
    struct Samples
    {
        std::vector<double> value; // f at x_0 .. x_12288
        std::vector<double> slope; // f′ at x_0 .. x_12288
    };
    template <class G>
    static std::vector<double> sampleGrid (G& fn);
    explicit CurveTable (Samples const& samples);

    struct Choice
    {
        Method method;
        int blockCell;    // centre cell of the block (block method)
        bool cachedBlock; // the block and F(a) come from the cache
    };
    Choice choose (double a, double b, MomentCache const& cache, bool withHermite) const;

    // Cell of x for value, slope and same-cell lookups, with t = (x + 48)·128 − k.
    static int valueCell (double x, double& t);
    // Moments over u in [0, 1] of q(u) = p(ta + d·u).
    static Moments reexpand (Cubic const& c, double ta, double d);
    // base + Σ_n a_{m,n} T^n for m = 0 .. 3 (Horner's scheme, groups as in Poly): the antiderivative
    // components of one cell at T from its prefix entry and polynomial.
    static Moments cellAntiderivative (Moments const& base, Poly const& a, double T);
    // F_0 .. F_3 at x, anchored at 0.
    Moments globalAntiderivative (double x) const;
    // F_0 .. F_3 at x relative to the centre of block c of pair p, for x inside its window.
    Moments blockAntiderivative (double x, int c, int p) const;
    // out[k] = λ Σ_{i<=k} C(k,i) λ^i ν^(k−i) (fb_i − fa_i).
    static void combineAntiderivatives (Moments& out, Moments const& fb, Moments const& fa, double lambda, double nu);
};

} // namespace marrow::dsp::saturation

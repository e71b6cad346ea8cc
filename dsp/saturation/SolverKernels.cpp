// Scalar reference, SSE (x86-64-v2) and AVX2 forms of the solver's inner loops, side by side.
// The order of every operation is fixed: the engine's output must be identical bit for bit on every
// code path, in every build and for every block size, so each vector form does the reference's
// multiplications, divisions and additions in the reference's order, lane by lane. The AVX2 forms
// are compiled for that target alone (no FMA: the build forbids contraction, and no fused
// instruction is used), and are only called when the machine has AVX2.
#include "dsp/saturation/SolverKernels.h"

#include "dsp/saturation/CurveMoments.h"

#include <immintrin.h>

namespace marrow::dsp::saturation
{

namespace
{
using Cubic = CurveTable::Cubic;

// ---- Which pieces the Hermite estimate takes -------------------------------------------------------
//
// With fabs as a cleared sign bit, min(|a|, |b|) as (|b| < |a|) ? |b| : |a| and max as
// (|b| > |a|) ? |b| : |a| (what minpd/maxpd compute with |b| first), and every comparison false
// for NaN, the vector test is the scalar one.

inline unsigned hermitePieceMaskScalar (double const* z, int pieces)
{
    unsigned mask = 0;
    // Bit j stands for the piece from z[j] to z[j + 1], so pieces + 1 points are read. With four
    // pieces of which only piece 2 fails, the mask is 1 + 2 + 8 = 11.
    for (int j = 0; j < pieces; ++j)
        mask |= (CurveTable::hermiteFits (z[j], z[j + 1]) ? 1u : 0u) << j;
    return mask;
}

// Tests pieces c and c + 1 at once by loading the points twice, one apart: a holds the two starts
// and b the two ends, so z[c] to z[c + 2] must be readable.
inline unsigned hermiteChunkSse (double const* z, int c)
{
    __m128d const sign = _mm_set1_pd (-0.0);
    __m128d const a = _mm_loadu_pd (z + c);
    __m128d const b = _mm_loadu_pd (z + c + 1);
    __m128d const absA = _mm_andnot_pd (sign, a);
    __m128d const absB = _mm_andnot_pd (sign, b);
    // The operand order matters for NaN: minpd and maxpd return their second operand when either
    // is NaN. A NaN end point therefore leaves |a| in both m and big, and it is the length
    // comparison below, with a NaN length, that rejects the piece.
    __m128d const m = _mm_min_pd (absB, absA);
    __m128d const big = _mm_max_pd (absB, absA);
    __m128d const length = _mm_andnot_pd (sign, _mm_sub_pd (b, a));
    __m128d fits = _mm_cmplt_pd (big, _mm_set1_pd (48.0));
    // The lower bound also keeps out pieces that cross zero. Across a sign change the length is at
    // least 2m, which stays within 0.18·(m + 0.25) only for m up to about 0.025, well under 0.045.
    fits = _mm_and_pd (fits, _mm_cmpge_pd (m, _mm_set1_pd (0.045)));
    // The permitted length grows with the distance from zero. A piece from 0.10 to 0.15 has m =
    // 0.10 and a limit of 0.18 · 0.35 = 0.063, so its length of 0.05 fits; from 0.10 to 0.17 the
    // length 0.07 does not.
    fits =
        _mm_and_pd (fits, _mm_cmple_pd (length, _mm_mul_pd (_mm_set1_pd (0.18), _mm_add_pd (m, _mm_set1_pd (0.25)))));
    // movemask puts the lower lane in bit 0, so shifting by c places the two results at the bits
    // of pieces c and c + 1.
    return static_cast<unsigned> (_mm_movemask_pd (fits)) << c;
}

inline unsigned hermitePieceMaskSse (double const* z, int pieces)
{
    // A single piece has to go to the scalar form, because the overlapping chunk below would start
    // at index −1.
    if (pieces < 2)
        return hermitePieceMaskScalar (z, pieces);
    unsigned mask = 0;
    for (int c = 0; c + 2 <= pieces; c += 2)
        mask |= hermiteChunkSse (z, c);
    // An odd count ends with a chunk that steps back one piece. With 5 pieces the chunks start at
    // 0, 2 and 3; piece 3 is tested twice with the same result, and OR leaves its bit unchanged.
    if (pieces % 2 != 0)
        mask |= hermiteChunkSse (z, pieces - 2);
    return mask;
}

// The same test for pieces c to c + 3, reading z[c] to z[c + 4]. The OQ predicates are ordered
// comparisons, false for NaN like the SSE ones, so both forms give the same bits.
__attribute__ ((target ("avx2"))) inline unsigned hermiteChunkAvx2 (double const* z, int c)
{
    __m256d const sign = _mm256_set1_pd (-0.0);
    __m256d const a = _mm256_loadu_pd (z + c);
    __m256d const b = _mm256_loadu_pd (z + c + 1);
    __m256d const absA = _mm256_andnot_pd (sign, a);
    __m256d const absB = _mm256_andnot_pd (sign, b);
    __m256d const m = _mm256_min_pd (absB, absA);
    __m256d const big = _mm256_max_pd (absB, absA);
    __m256d const length = _mm256_andnot_pd (sign, _mm256_sub_pd (b, a));
    __m256d fits = _mm256_cmp_pd (big, _mm256_set1_pd (48.0), _CMP_LT_OQ);
    fits = _mm256_and_pd (fits, _mm256_cmp_pd (m, _mm256_set1_pd (0.045), _CMP_GE_OQ));
    __m256d const limit = _mm256_mul_pd (_mm256_set1_pd (0.18), _mm256_add_pd (m, _mm256_set1_pd (0.25)));
    fits = _mm256_and_pd (fits, _mm256_cmp_pd (length, limit, _CMP_LE_OQ));
    return static_cast<unsigned> (_mm256_movemask_pd (fits)) << c;
}

__attribute__ ((target ("avx2"))) inline unsigned hermitePieceMaskAvx2 (double const* z, int pieces)
{
    // Fewer than four pieces cannot fill a chunk, and stepping back from the end would read before
    // z, so short polylines take the SSE form, which in turn hands a single piece to the scalar
    // one.
    if (pieces < 4)
        return hermitePieceMaskSse (z, pieces);
    unsigned mask = 0;
    for (int c = 0; c + 4 <= pieces; c += 4)
        mask |= hermiteChunkAvx2 (z, c);
    // The last chunk again ends exactly at the final piece: 6 pieces use chunks at 0 and 2, and
    // the repeated pieces 2 and 3 set the same bits twice.
    if (pieces % 4 != 0)
        mask |= hermiteChunkAvx2 (z, pieces - 4);
    return mask;
}

// ---- Curve value and slope at the points ---------------------------------------------------------
//
// The cell index is the truncation of the position clamped to [0, last] (NaN to 0), the local
// coordinate the position minus the index, and the cubic is evaluated in the same Horner and
// slope forms as CurveTable::valueAndSlope.

inline void readCurvePointsScalar (CurveTable const& table, double const* z, int count, double* value, double* slope)
{
    for (int i = 0; i < count; ++i)
        table.valueAndSlope (z[i], value[i], slope[i]);
}

// Reads value and slope at z[c] and z[c + 1]. Each lane finds its own cell, the two cells'
// coefficients are transposed so that one register holds one power for both points, and the
// polynomial then runs on both lanes together.
inline void readChunkSse (Cubic const* cells, double const* z, int c, double* value, double* slope)
{
    __m128d const pos =
        _mm_mul_pd (_mm_add_pd (_mm_loadu_pd (z + c), _mm_set1_pd (CurveTable::gridEdge)), _mm_set1_pd (128.0));
    __m128d const last = _mm_set1_pd (CurveTable::cells - 1);
    // The comparison is false for negative and NaN positions, and the AND then turns them into 0.
    // Clamping has to come before the integer conversion, which gives no usable index for a value
    // outside the int range.
    __m128d const lower = _mm_and_pd (_mm_cmpge_pd (pos, _mm_setzero_pd()), pos);
    __m128d const clamped = _mm_blendv_pd (last, lower, _mm_cmple_pd (lower, last));
    __m128i const index = _mm_cvttpd_epi32 (clamped);
    // The unclamped position is used here on purpose: inside the grid t lies in [0, 1), for
    // example position 5.75 gives cell 5 and t = 0.75, while beyond either edge t leaves that
    // range and the edge cell's cubic is continued. A NaN position reads cell 0 but keeps t, and
    // so both results, NaN.
    __m128d const t = _mm_sub_pd (pos, _mm_cvtepi32_pd (index));
    Cubic const& p = cells[_mm_cvtsi128_si32 (index)];
    Cubic const& q = cells[_mm_extract_epi32 (index, 1)];
    __m128d const p01 = _mm_loadu_pd (&p[0]), p23 = _mm_loadu_pd (&p[2]);
    __m128d const q01 = _mm_loadu_pd (&q[0]), q23 = _mm_loadu_pd (&q[2]);
    // Transpose from one register pair per cell to one register per coefficient: c0 holds the
    // constant terms of p and q, c3 their cubic terms.
    __m128d const c0 = _mm_unpacklo_pd (p01, q01);
    __m128d const c1 = _mm_unpackhi_pd (p01, q01);
    __m128d const c2 = _mm_unpacklo_pd (p23, q23);
    __m128d const c3 = _mm_unpackhi_pd (p23, q23);
    __m128d v = _mm_add_pd (_mm_mul_pd (c3, t), c2);
    v = _mm_add_pd (_mm_mul_pd (v, t), c1);
    v = _mm_add_pd (_mm_mul_pd (v, t), c0);
    // The derivative c1 + 2·c2·t + 3·c3·t² is taken with respect to t, so the slope is per cell
    // and not per unit of z; the Hermite sums make up for this by measuring piece lengths in
    // cells. The grouping (2·c2)·t and (3·c3)·(t·t) has to stay, since another grouping can round
    // differently.
    __m128d d = _mm_add_pd (c1, _mm_mul_pd (_mm_mul_pd (_mm_set1_pd (2.0), c2), t));
    d = _mm_add_pd (d, _mm_mul_pd (_mm_mul_pd (_mm_set1_pd (3.0), c3), _mm_mul_pd (t, t)));
    _mm_storeu_pd (value + c, v);
    _mm_storeu_pd (slope + c, d);
}

inline void readCurvePointsSse (CurveTable const& table, double const* z, int count, double* value, double* slope)
{
    // One point cannot fill a chunk, and the overlapping read at count − 2 would start before z.
    if (count < 2)
    {
        readCurvePointsScalar (table, z, count, value, slope);
        return;
    }
    Cubic const* const cells = table.hermite.data();
    for (int c = 0; c + 2 <= count; c += 2)
        readChunkSse (cells, z, c, value, slope);
    // For 17 points the pairs cover 0 to 15 and this chunk covers 15 and 16. Point 15 is written
    // twice with equal results, which holds as long as value and slope do not overlap z.
    if (count % 2 != 0)
        readChunkSse (cells, z, count - 2, value, slope);
}

__attribute__ ((target ("avx2"))) inline void readChunkAvx2 (Cubic const* cells, double const* z, int c, double* value,
                                                             double* slope)
{
    // Position, clamp and local coordinate follow the SSE form step for step; only the gathering
    // of the coefficients differs, because four cells are read in whole registers.
    __m256d const pos = _mm256_mul_pd (_mm256_add_pd (_mm256_loadu_pd (z + c), _mm256_set1_pd (CurveTable::gridEdge)),
                                       _mm256_set1_pd (128.0));
    __m256d const last = _mm256_set1_pd (CurveTable::cells - 1);
    __m256d const lower = _mm256_and_pd (_mm256_cmp_pd (pos, _mm256_setzero_pd(), _CMP_GE_OQ), pos);
    __m256d const clamped = _mm256_blendv_pd (last, lower, _mm256_cmp_pd (lower, last, _CMP_LE_OQ));
    __m128i const index = _mm256_cvttpd_epi32 (clamped);
    __m256d const t = _mm256_sub_pd (pos, _mm256_cvtepi32_pd (index));
    __m256d const r0 = _mm256_loadu_pd (cells[_mm_cvtsi128_si32 (index)].data());
    __m256d const r1 = _mm256_loadu_pd (cells[_mm_extract_epi32 (index, 1)].data());
    __m256d const r2 = _mm256_loadu_pd (cells[_mm_extract_epi32 (index, 2)].data());
    __m256d const r3 = _mm256_loadu_pd (cells[_mm_extract_epi32 (index, 3)].data());
    // The unpack instructions work inside each 128-bit half, so every result mixes two
    // coefficients: e01 has c0 in its lower half and c2 in its upper half.
    __m256d const e01 = _mm256_unpacklo_pd (r0, r1); // c0 of 0, 1 | c2 of 0, 1
    __m256d const o01 = _mm256_unpackhi_pd (r0, r1); // c1 of 0, 1 | c3 of 0, 1
    __m256d const e23 = _mm256_unpacklo_pd (r2, r3);
    __m256d const o23 = _mm256_unpackhi_pd (r2, r3);
    // Selector 0x20 joins the two lower halves and 0x31 the two upper halves, which separates the
    // coefficients and leaves the points in the order 0, 1, 2, 3.
    __m256d const c0 = _mm256_permute2f128_pd (e01, e23, 0x20);
    __m256d const c2 = _mm256_permute2f128_pd (e01, e23, 0x31);
    __m256d const c1 = _mm256_permute2f128_pd (o01, o23, 0x20);
    __m256d const c3 = _mm256_permute2f128_pd (o01, o23, 0x31);
    __m256d v = _mm256_add_pd (_mm256_mul_pd (c3, t), c2);
    v = _mm256_add_pd (_mm256_mul_pd (v, t), c1);
    v = _mm256_add_pd (_mm256_mul_pd (v, t), c0);
    __m256d d = _mm256_add_pd (c1, _mm256_mul_pd (_mm256_mul_pd (_mm256_set1_pd (2.0), c2), t));
    d = _mm256_add_pd (d, _mm256_mul_pd (_mm256_mul_pd (_mm256_set1_pd (3.0), c3), _mm256_mul_pd (t, t)));
    _mm256_storeu_pd (value + c, v);
    _mm256_storeu_pd (slope + c, d);
}

__attribute__ ((target ("avx2"))) inline void readCurvePointsAvx2 (CurveTable const& table, double const* z, int count,
                                                                   double* value, double* slope)
{
    if (count < 4)
    {
        readCurvePointsSse (table, z, count, value, slope);
        return;
    }
    Cubic const* const cells = table.hermite.data();
    for (int c = 0; c + 4 <= count; c += 4)
        readChunkAvx2 (cells, z, c, value, slope);
    // With 17 points the full chunks end at 15 and this one covers 13 to 16, rewriting three
    // points with the values they already have.
    if (count % 4 != 0)
        readChunkAvx2 (cells, z, count - 4, value, slope);
}

// ---- Hermite pieces -------------------------------------------------------------------------------

inline void addHermitePiecesScalar (double (&sum)[4], HermiteTerms const* terms, double const* z, double const* value,
                                    double const* slope, int first, int end)
{
    // Adds pieces first to end − 1 onto whatever sum already holds; the caller clears it. The
    // points first to end of z, value and slope must be filled in, since neighbouring pieces share
    // a point.
    for (int j = first; j < end; ++j)
    {
        // Signed piece length in grid cells, 128 to a unit of z: a piece from 0.10 to 0.15 gives
        // 6.4, a falling one a negative number. Multiplied by the per-cell slopes it yields the
        // end slopes along the piece's own 0 to 1 coordinate.
        double const d = (z[j + 1] - z[j]) * 128.0;
        double const w0 = value[j];
        double const w1 = value[j + 1];
        double const w2 = d * slope[j];
        double const w3 = d * slope[j + 1];
        HermiteTerms const& r = terms[j];
        // Each moment k is a weighted sum of start value, end value, start slope and end slope.
        // The parentheses fix the order of the additions, and the finished piece is added to sum
        // in one step; adding the four products to sum one at a time would round differently.
        for (int k = 0; k < 4; ++k)
            sum[k] += ((r[0][k] * w0 + r[1][k] * w1) + r[2][k] * w2) + r[3][k] * w3;
    }
}

// Moments 0–1 and 2–3 in two registers.
inline void addHermitePiecesSse (double (&sum)[4], HermiteTerms const* terms, double const* z, double const* value,
                                 double const* slope, int first, int end)
{
    // The running sums stay in registers for the whole loop and are written back once at the end,
    // so sum must not overlap any of the inputs.
    __m128d lo = _mm_loadu_pd (sum);
    __m128d hi = _mm_loadu_pd (sum + 2);
    for (int j = first; j < end; ++j)
    {
        double const d = (z[j + 1] - z[j]) * 128.0;
        __m128d const w0 = _mm_set1_pd (value[j]);
        __m128d const w1 = _mm_set1_pd (value[j + 1]);
        __m128d const w2 = _mm_set1_pd (d * slope[j]);
        __m128d const w3 = _mm_set1_pd (d * slope[j + 1]);
        HermiteTerms const& r = terms[j];
        __m128d pieceLo = _mm_mul_pd (_mm_loadu_pd (&r[0][0]), w0);
        __m128d pieceHi = _mm_mul_pd (_mm_loadu_pd (&r[0][2]), w0);
        pieceLo = _mm_add_pd (pieceLo, _mm_mul_pd (_mm_loadu_pd (&r[1][0]), w1));
        pieceHi = _mm_add_pd (pieceHi, _mm_mul_pd (_mm_loadu_pd (&r[1][2]), w1));
        pieceLo = _mm_add_pd (pieceLo, _mm_mul_pd (_mm_loadu_pd (&r[2][0]), w2));
        pieceHi = _mm_add_pd (pieceHi, _mm_mul_pd (_mm_loadu_pd (&r[2][2]), w2));
        pieceLo = _mm_add_pd (pieceLo, _mm_mul_pd (_mm_loadu_pd (&r[3][0]), w3));
        pieceHi = _mm_add_pd (pieceHi, _mm_mul_pd (_mm_loadu_pd (&r[3][2]), w3));
        lo = _mm_add_pd (lo, pieceLo);
        hi = _mm_add_pd (hi, pieceHi);
    }
    _mm_storeu_pd (sum, lo);
    _mm_storeu_pd (sum + 2, hi);
}

// All four moments in one register, piece after piece.
__attribute__ ((target ("avx2"))) inline void addHermitePieceAvx2 (__m256d& acc, HermiteTerms const& r, double d,
                                                                   double const* value, double const* slope, int j)
{
    // Does one piece with the same order of operations as the scalar loop. The caller passes d,
    // already scaled to cells.
    __m256d piece = _mm256_mul_pd (_mm256_loadu_pd (r[0].data()), _mm256_set1_pd (value[j]));
    piece = _mm256_add_pd (piece, _mm256_mul_pd (_mm256_loadu_pd (r[1].data()), _mm256_set1_pd (value[j + 1])));
    piece = _mm256_add_pd (piece, _mm256_mul_pd (_mm256_loadu_pd (r[2].data()), _mm256_set1_pd (d * slope[j])));
    piece = _mm256_add_pd (piece, _mm256_mul_pd (_mm256_loadu_pd (r[3].data()), _mm256_set1_pd (d * slope[j + 1])));
    acc = _mm256_add_pd (acc, piece);
}

// Four pieces at a time: each register holds one moment of four pieces, and a transpose turns them
// into four pieces' moment vectors, added to the sum in piece order.
__attribute__ ((target ("avx2"))) inline void addHermitePiecesAvx2 (double (&sum)[4], HermiteBasisView const& basis,
                                                                    double const* z, double const* value,
                                                                    double const* slope, int first, int end)
{
    __m256d acc = _mm256_loadu_pd (sum);
    int j = first;
    for (; j + 4 <= end; j += 4)
    {
        __m256d const d = _mm256_mul_pd (_mm256_sub_pd (_mm256_loadu_pd (z + j + 1), _mm256_loadu_pd (z + j)),
                                         _mm256_set1_pd (128.0));
        __m256d const w0 = _mm256_loadu_pd (value + j);
        __m256d const w1 = _mm256_loadu_pd (value + j + 1);
        __m256d const w2 = _mm256_mul_pd (d, _mm256_loadu_pd (slope + j));
        __m256d const w3 = _mm256_mul_pd (d, _mm256_loadu_pd (slope + j + 1));
        __m256d moment[4];
        for (int k = 0; k < 4; ++k)
        {
            // The value for term i, moment k and piece j lies at (4·i + k)·pieces + j: with 16
            // pieces, term 2, moment 1, piece 3 is at 128 + 16 + 3 = 147. This table must hold the
            // same numbers as basis.terms, which the leftover loop and the other code paths read,
            // or the results would part.
            double const* const lanes = basis.lanes + k * basis.pieces + j; // term i at i·4·pieces
            int const term = 4 * basis.pieces;
            __m256d m = _mm256_mul_pd (_mm256_loadu_pd (lanes), w0);
            m = _mm256_add_pd (m, _mm256_mul_pd (_mm256_loadu_pd (lanes + term), w1));
            m = _mm256_add_pd (m, _mm256_mul_pd (_mm256_loadu_pd (lanes + 2 * term), w2));
            moment[k] = _mm256_add_pd (m, _mm256_mul_pd (_mm256_loadu_pd (lanes + 3 * term), w3));
        }
        __m256d const lo01 = _mm256_unpacklo_pd (moment[0], moment[1]); // pieces j, j+2: moments 0, 1
        __m256d const hi01 = _mm256_unpackhi_pd (moment[0], moment[1]); // pieces j+1, j+3: moments 0, 1
        __m256d const lo23 = _mm256_unpacklo_pd (moment[2], moment[3]);
        __m256d const hi23 = _mm256_unpackhi_pd (moment[2], moment[3]);
        // The four additions go in the order j, j + 1, j + 2, j + 3. Floating-point addition is
        // not associative, so adding the pieces in pairs or in another order would change the last
        // bits against the scalar form.
        acc = _mm256_add_pd (acc, _mm256_permute2f128_pd (lo01, lo23, 0x20));
        acc = _mm256_add_pd (acc, _mm256_permute2f128_pd (hi01, hi23, 0x20));
        acc = _mm256_add_pd (acc, _mm256_permute2f128_pd (lo01, lo23, 0x31));
        acc = _mm256_add_pd (acc, _mm256_permute2f128_pd (hi01, hi23, 0x31));
    }
    // The up to three leftover pieces are added singly. An overlapping last chunk, as used for the
    // mask and the curve points, would count some pieces twice here because this loop accumulates.
    for (; j < end; ++j)
        addHermitePieceAvx2 (acc, basis.terms[j], (z[j + 1] - z[j]) * 128.0, value, slope, j);
    _mm256_storeu_pd (sum, acc);
}

// ---- Interior points ------------------------------------------------------------------------------
//
// The vector forms cover the points in chunks of two or four; when the count is not a multiple of
// the chunk, the last chunk overlaps the one before it and recomputes some points identically.
// The same holds for the two kernels above.

template <int N>
void interpolateScalar (double* interior, double const (&v)[10], double const (&w)[10][N - 1])
{
    // The sums start from the first product and not from zero, as pointAt does for a single point;
    // adding to zero would turn a negative zero into a positive one and break the bit-for-bit
    // match.
    for (int j = 0; j < N - 1; ++j)
        interior[j] = w[0][j] * v[0];
    for (int tap = 1; tap < 10; ++tap)
        for (int j = 0; j < N - 1; ++j)
            interior[j] += w[tap][j] * v[tap];
}

// Each register holds the sums of one chunk of points, all chunks advancing tap by tap, so every
// tap's input is broadcast once.
template <int N>
void interpolateSse (double* interior, double const (&v)[10], double const (&w)[10][N - 1])
{
    constexpr int count = N - 1;
    constexpr int chunks = (count + 1) / 2;
    // First point of chunk i, pulled back so that the last chunk ends on the last point. For N = 8
    // there are 7 points and the starts are 0, 2, 4 and 5; for N = 4 they are 0 and 1.
    auto start = [] (int i) { return i * 2 < count - 2 ? i * 2 : count - 2; };
    __m128d acc[chunks];
    __m128d const v0 = _mm_set1_pd (v[0]);
    for (int i = 0; i < chunks; ++i)
        acc[i] = _mm_mul_pd (_mm_loadu_pd (&w[0][start (i)]), v0);
    for (int tap = 1; tap < 10; ++tap)
    {
        __m128d const vt = _mm_set1_pd (v[tap]);
        for (int i = 0; i < chunks; ++i)
            acc[i] = _mm_add_pd (acc[i], _mm_mul_pd (_mm_loadu_pd (&w[tap][start (i)]), vt));
    }
    for (int i = 0; i < chunks; ++i)
        _mm_storeu_pd (interior + start (i), acc[i]);
}

template <int N>
__attribute__ ((target ("avx2"))) void interpolateAvx2 (double* interior, double const (&v)[10],
                                                        double const (&w)[10][N - 1])
{
    constexpr int count = N - 1;
    // N = 4 has only three interior points, too few for a four-lane load, so it uses the SSE form.
    if constexpr (count < 4)
    {
        interpolateSse<N> (interior, v, w);
    }
    else
    {
        constexpr int chunks = (count + 3) / 4;
        // For N = 16 the 15 points give starts 0, 4, 8 and 11, and for N = 8 the 7 points give 0
        // and 3. Repeated points get identical sums, so the order of the stores does not matter.
        auto start = [] (int i) { return i * 4 < count - 4 ? i * 4 : count - 4; };
        __m256d acc[chunks];
        __m256d const v0 = _mm256_set1_pd (v[0]);
        for (int i = 0; i < chunks; ++i)
            acc[i] = _mm256_mul_pd (_mm256_loadu_pd (&w[0][start (i)]), v0);
        for (int tap = 1; tap < 10; ++tap)
        {
            __m256d const vt = _mm256_set1_pd (v[tap]);
            for (int i = 0; i < chunks; ++i)
                acc[i] = _mm256_add_pd (acc[i], _mm256_mul_pd (_mm256_loadu_pd (&w[tap][start (i)]), vt));
        }
        for (int i = 0; i < chunks; ++i)
            _mm256_storeu_pd (interior + start (i), acc[i]);
    }
}
// ---- B-spline step --------------------------------------------------------------------------------
//
// The four weighted sums are formed in plain code; the vector forms only share the four divisions
// by 6 and the three additions of the parts already owed.

inline double splineStepScalar (double (&acc)[3], std::array<double, 4> const& I)
{
    // Splits one interval's moments over four outputs, weighted by the four cubic segments of the
    // B-spline: one share goes out now, three are owed to later calls. The weights add up to one,
    // so the shares total I[0]. For a constant curve of 1, I = {1, 1/2, 1/3, 1/4} and the shares
    // are 1/24, 11/24, 11/24 and 1/24.
    double const out = acc[0] + (I[0] - 3.0 * I[1] + 3.0 * I[2] - I[3]) / 6.0;
    // The parts owed move down one place as the new shares are added. Each line reads the next
    // entry before that entry is overwritten, so the order of these statements must stay.
    acc[0] = acc[1] + (4.0 * I[0] - 6.0 * I[2] + 3.0 * I[3]) / 6.0;
    acc[1] = acc[2] + (I[0] + 3.0 * I[1] + 3.0 * I[2] - 3.0 * I[3]) / 6.0;
    acc[2] = I[3] / 6.0;
    return out;
}

inline double splineStepSse (double (&acc)[3], std::array<double, 4> const& I)
{
    __m128d const six = _mm_set1_pd (6.0);
    // _mm_set_pd takes the upper lane first: the share for the present output sits in the lower
    // lane and the next one above it, matching acc[0] and acc[1] as loaded.
    __m128d const q01 =
        _mm_div_pd (_mm_set_pd (4.0 * I[0] - 6.0 * I[2] + 3.0 * I[3], I[0] - 3.0 * I[1] + 3.0 * I[2] - I[3]), six);
    __m128d const q23 = _mm_div_pd (_mm_set_pd (I[3], I[0] + 3.0 * I[1] + 3.0 * I[2] - 3.0 * I[3]), six);
    __m128d const s01 = _mm_add_pd (_mm_loadu_pd (acc), q01);
    // Only the third share is added to an old part. The fourth, in the upper lane of q23, starts a
    // new entry and is stored as it is.
    double const s2 = acc[2] + _mm_cvtsd_f64 (q23);
    double const out = _mm_cvtsd_f64 (s01);
    acc[0] = _mm_cvtsd_f64 (_mm_unpackhi_pd (s01, s01));
    acc[1] = s2;
    acc[2] = _mm_cvtsd_f64 (_mm_unpackhi_pd (q23, q23));
    return out;
}

__attribute__ ((target ("avx2"))) inline double splineStepAvx2 (double (&acc)[3], std::array<double, 4> const& I)
{
    __m256d const q =
        _mm256_div_pd (_mm256_set_pd (I[3], I[0] + 3.0 * I[1] + 3.0 * I[2] - 3.0 * I[3],
                                      4.0 * I[0] - 6.0 * I[2] + 3.0 * I[3], I[0] - 3.0 * I[1] + 3.0 * I[2] - I[3]),
                       _mm256_set1_pd (6.0));
    // The three parts are set one by one because a four-lane load would read past the end of acc.
    // The 0.0 only fills the top lane.
    __m256d const sums = _mm256_add_pd (_mm256_set_pd (0.0, acc[2], acc[1], acc[0]), q);
    double parts[4];
    double quotients[4];
    _mm256_storeu_pd (parts, sums);
    _mm256_storeu_pd (quotients, q);
    acc[0] = parts[1];
    acc[1] = parts[2];
    // Taken from the quotients, not from the sums: adding the filler 0.0 would turn a negative
    // zero into a positive one, which the scalar form does not do.
    acc[2] = quotients[3];
    return parts[0];
}
// Both paths' steps in one function, so that their divisions overlap.
__attribute__ ((target ("avx2"))) void splineStepsAvx2 (double (&xAcc)[3], std::array<double, 4> const& ix,
                                                        double& xOut, double (&yAcc)[3],
                                                        std::array<double, 4> const& iy, double& yOut)
{
    xOut = splineStepAvx2 (xAcc, ix);
    yOut = splineStepAvx2 (yAcc, iy);
}

// ---- A whole polyline ---------------------------------------------------------------------------

unsigned hermitePolylineScalar (CurveTable const& table, HermiteBasisView const& basis, double const* z, double* value,
                                double* slope, double (&sum)[4], int firstRead)
{
    // Tests the pieces, reads the curve and, if every piece fits, adds the whole polyline to sum.
    // value and slope are filled even when some pieces fail, so the caller can go on with the
    // returned mask and the points already read.
    int const pieces = basis.pieces;
    unsigned const mask = hermitePieceMaskScalar (z, pieces);
    // Points before firstRead are not looked up; their value and slope must already be in the
    // arrays. With 16 pieces and firstRead = 1, 16 of the 17 points are read.
    readCurvePointsScalar (table, z + firstRead, pieces + 1 - firstRead, value + firstRead, slope + firstRead);
    // All or nothing: for 4 pieces the full mask is 15, and a mask of 11 leaves sum as it was. The
    // shift needs pieces to be below 32.
    if (mask == (1u << pieces) - 1u)
        addHermitePiecesScalar (sum, basis.terms, z, value, slope, 0, pieces);
    return mask;
}

unsigned hermitePolylineSse (CurveTable const& table, HermiteBasisView const& basis, double const* z, double* value,
                             double* slope, double (&sum)[4], int firstRead)
{
    int const pieces = basis.pieces;
    unsigned const mask = hermitePieceMaskSse (z, pieces);
    readCurvePointsSse (table, z + firstRead, pieces + 1 - firstRead, value + firstRead, slope + firstRead);
    if (mask == (1u << pieces) - 1u)
        addHermitePiecesSse (sum, basis.terms, z, value, slope, 0, pieces);
    return mask;
}

__attribute__ ((target ("avx2"))) unsigned hermitePolylineAvx2 (CurveTable const& table, HermiteBasisView const& basis,
                                                                double const* z, double* value, double* slope,
                                                                double (&sum)[4], int firstRead)
{
    int const pieces = basis.pieces;
    unsigned const mask = hermitePieceMaskAvx2 (z, pieces);
    readCurvePointsAvx2 (table, z + firstRead, pieces + 1 - firstRead, value + firstRead, slope + firstRead);
    if (mask == (1u << pieces) - 1u)
        addHermitePiecesAvx2 (sum, basis, z, value, slope, 0, pieces);
    return mask;
}
} // namespace

// The caller must compare the returned mask with the full one: only when all bits are set has sum
// received the polyline, otherwise the moments are still to be added.
unsigned hermitePolyline (CodePath path, CurveTable const& table, HermiteBasisView const& basis, double const* z,
                          double* value, double* slope, double (&sum)[4], int firstRead)
{
    switch (path)
    {
        case CodePath::avx2: return hermitePolylineAvx2 (table, basis, z, value, slope, sum, firstRead);
        case CodePath::baseline: return hermitePolylineSse (table, basis, z, value, slope, sum, firstRead);
        case CodePath::reference: break;
    }
    // The reference path ends up here, as would any value without a case of its own, so the
    // portable form is the fallback.
    return hermitePolylineScalar (table, basis, z, value, slope, sum, firstRead);
}

unsigned hermitePieceMask (CodePath path, double const* z, int pieces)
{
    switch (path)
    {
        case CodePath::avx2: return hermitePieceMaskAvx2 (z, pieces);
        case CodePath::baseline: return hermitePieceMaskSse (z, pieces);
        case CodePath::reference: break;
    }
    return hermitePieceMaskScalar (z, pieces);
}

void readCurvePoints (CodePath path, CurveTable const& table, double const* z, int count, double* value, double* slope)
{
    switch (path)
    {
        case CodePath::avx2: readCurvePointsAvx2 (table, z, count, value, slope); return;
        case CodePath::baseline: readCurvePointsSse (table, z, count, value, slope); return;
        case CodePath::reference: break;
    }
    readCurvePointsScalar (table, z, count, value, slope);
}

// Because every form adds strictly in piece order, a range may be split over several calls, for
// example 0 to 5 and then 5 to 16, and still give the same bits as a single call.
void addHermitePieces (CodePath path, double (&sum)[4], HermiteBasisView const& basis, double const* z,
                       double const* value, double const* slope, int first, int end)
{
    switch (path)
    {
        case CodePath::avx2: addHermitePiecesAvx2 (sum, basis, z, value, slope, first, end); return;
        case CodePath::baseline: addHermitePiecesSse (sum, basis.terms, z, value, slope, first, end); return;
        case CodePath::reference: break;
    }
    addHermitePiecesScalar (sum, basis.terms, z, value, slope, first, end);
}

template <int N>
void interpolateInterior (CodePath path, double* interior, double const (&v)[10], double const (&w)[10][N - 1])
{
    switch (path)
    {
        case CodePath::avx2: interpolateAvx2<N> (interior, v, w); return;
        case CodePath::baseline: interpolateSse<N> (interior, v, w); return;
        case CodePath::reference: break;
    }
    interpolateScalar<N> (interior, v, w);
}

// The template's body is visible only in this source file, so each N used elsewhere needs an
// instantiation here. These three match the counts that JointSaturation's dispatch can choose; a
// further N would fail to link without its own line.
template void interpolateInterior<16> (CodePath, double*, double const (&)[10], double const (&)[10][15]);
template void interpolateInterior<8> (CodePath, double*, double const (&)[10], double const (&)[10][7]);
template void interpolateInterior<4> (CodePath, double*, double const (&)[10], double const (&)[10][3]);

// Moves both accumulators on by one output sample, so it must run exactly once per tick for each
// solver; a second call would shift the owed parts again.
void splineSteps (CodePath path, double (&xAcc)[3], std::array<double, 4> const& ix, double& xOut, double (&yAcc)[3],
                  std::array<double, 4> const& iy, double& yOut)
{
    switch (path)
    {
        case CodePath::avx2: splineStepsAvx2 (xAcc, ix, xOut, yAcc, iy, yOut); return;
        case CodePath::baseline:
            xOut = splineStepSse (xAcc, ix);
            yOut = splineStepSse (yAcc, iy);
            return;
        case CodePath::reference: break;
    }
    xOut = splineStepScalar (xAcc, ix);
    yOut = splineStepScalar (yAcc, iy);
}

} // namespace marrow::dsp::saturation

#include "dsp/saturation/SolverKernels.h"

#include <immintrin.h>

namespace marrow::dsp::saturation
{

namespace
{
// ---- Hermite pieces -------------------------------------------------------------------------------

void addHermitePiecesScalar(double (&sum)[4], HermiteTerms const* terms, double const* z, double const* value,
                            double const* slope, int first, int end)
{
    for (int j = first; j < end; ++j)
    {
        double const d = (z[j + 1] - z[j]) * 128.0;
        double const w0 = value[j];
        double const w1 = value[j + 1];
        double const w2 = d * slope[j];
        double const w3 = d * slope[j + 1];
        HermiteTerms const& r = terms[j];
        for (int k = 0; k < 4; ++k)
            sum[k] += ((r[0][k] * w0 + r[1][k] * w1) + r[2][k] * w2) + r[3][k] * w3;
    }
}

// Moments 0–1 and 2–3 in two registers.
void addHermitePiecesSse(double (&sum)[4], HermiteTerms const* terms, double const* z, double const* value,
                         double const* slope, int first, int end)
{
    __m128d lo = _mm_loadu_pd(sum);
    __m128d hi = _mm_loadu_pd(sum + 2);
    for (int j = first; j < end; ++j)
    {
        double const d = (z[j + 1] - z[j]) * 128.0;
        __m128d const w0 = _mm_set1_pd(value[j]);
        __m128d const w1 = _mm_set1_pd(value[j + 1]);
        __m128d const w2 = _mm_set1_pd(d * slope[j]);
        __m128d const w3 = _mm_set1_pd(d * slope[j + 1]);
        HermiteTerms const& r = terms[j];
        __m128d pieceLo = _mm_mul_pd(_mm_loadu_pd(&r[0][0]), w0);
        __m128d pieceHi = _mm_mul_pd(_mm_loadu_pd(&r[0][2]), w0);
        pieceLo = _mm_add_pd(pieceLo, _mm_mul_pd(_mm_loadu_pd(&r[1][0]), w1));
        pieceHi = _mm_add_pd(pieceHi, _mm_mul_pd(_mm_loadu_pd(&r[1][2]), w1));
        pieceLo = _mm_add_pd(pieceLo, _mm_mul_pd(_mm_loadu_pd(&r[2][0]), w2));
        pieceHi = _mm_add_pd(pieceHi, _mm_mul_pd(_mm_loadu_pd(&r[2][2]), w2));
        pieceLo = _mm_add_pd(pieceLo, _mm_mul_pd(_mm_loadu_pd(&r[3][0]), w3));
        pieceHi = _mm_add_pd(pieceHi, _mm_mul_pd(_mm_loadu_pd(&r[3][2]), w3));
        lo = _mm_add_pd(lo, pieceLo);
        hi = _mm_add_pd(hi, pieceHi);
    }
    _mm_storeu_pd(sum, lo);
    _mm_storeu_pd(sum + 2, hi);
}

// All four moments in one register.
__attribute__((target("avx2"))) void addHermitePiecesAvx2(double (&sum)[4], HermiteTerms const* terms,
                                                            double const* z, double const* value,
                                                            double const* slope, int first, int end)
{
    __m256d acc = _mm256_loadu_pd(sum);
    for (int j = first; j < end; ++j)
    {
        double const d = (z[j + 1] - z[j]) * 128.0;
        HermiteTerms const& r = terms[j];
        __m256d piece = _mm256_mul_pd(_mm256_loadu_pd(r[0].data()), _mm256_set1_pd(value[j]));
        piece = _mm256_add_pd(piece, _mm256_mul_pd(_mm256_loadu_pd(r[1].data()), _mm256_set1_pd(value[j + 1])));
        piece = _mm256_add_pd(piece, _mm256_mul_pd(_mm256_loadu_pd(r[2].data()), _mm256_set1_pd(d * slope[j])));
        piece = _mm256_add_pd(piece, _mm256_mul_pd(_mm256_loadu_pd(r[3].data()), _mm256_set1_pd(d * slope[j + 1])));
        acc = _mm256_add_pd(acc, piece);
    }
    _mm256_storeu_pd(sum, acc);
}

// ---- Interior points ------------------------------------------------------------------------------
//
// The vector forms cover the points in chunks of two or four; when the count is not a multiple of
// the chunk, the last chunk overlaps the one before it and recomputes some points identically.

template <int N>
void interpolateScalar(double (&interior)[N - 1], double const (&v)[10], double const (&w)[10][N - 1])
{
    for (int j = 0; j < N - 1; ++j)
        interior[j] = w[0][j] * v[0];
    for (int tap = 1; tap < 10; ++tap)
        for (int j = 0; j < N - 1; ++j)
            interior[j] += w[tap][j] * v[tap];
}

template <int N>
inline void interpolateChunkSse(double* out, double const (&v)[10], double const (&w)[10][N - 1], int c)
{
    __m128d acc = _mm_mul_pd(_mm_loadu_pd(&w[0][c]), _mm_set1_pd(v[0]));
    for (int tap = 1; tap < 10; ++tap)
        acc = _mm_add_pd(acc, _mm_mul_pd(_mm_loadu_pd(&w[tap][c]), _mm_set1_pd(v[tap])));
    _mm_storeu_pd(out + c, acc);
}

template <int N>
void interpolateSse(double (&interior)[N - 1], double const (&v)[10], double const (&w)[10][N - 1])
{
    constexpr int count = N - 1;
    for (int c = 0; c + 2 <= count; c += 2)
        interpolateChunkSse<N>(interior, v, w, c);
    interpolateChunkSse<N>(interior, v, w, count - 2);
}

template <int N>
__attribute__((target("avx2"))) inline void interpolateChunkAvx2(double* out, double const (&v)[10],
                                                                  double const (&w)[10][N - 1], int c)
{
    __m256d acc = _mm256_mul_pd(_mm256_loadu_pd(&w[0][c]), _mm256_set1_pd(v[0]));
    for (int tap = 1; tap < 10; ++tap)
        acc = _mm256_add_pd(acc, _mm256_mul_pd(_mm256_loadu_pd(&w[tap][c]), _mm256_set1_pd(v[tap])));
    _mm256_storeu_pd(out + c, acc);
}

template <int N>
__attribute__((target("avx2"))) void interpolateAvx2(double (&interior)[N - 1], double const (&v)[10],
                                                     double const (&w)[10][N - 1])
{
    constexpr int count = N - 1;
    if constexpr (count < 4)
    {
        interpolateSse<N>(interior, v, w);
    }
    else
    {
        for (int c = 0; c + 4 <= count; c += 4)
            interpolateChunkAvx2<N>(interior, v, w, c);
        interpolateChunkAvx2<N>(interior, v, w, count - 4);
    }
}
} // namespace

void addHermitePieces(CodePath path, double (&sum)[4], HermiteTerms const* terms, double const* z,
                      double const* value, double const* slope, int first, int end)
{
    switch (path)
    {
    case CodePath::avx2: addHermitePiecesAvx2(sum, terms, z, value, slope, first, end); return;
    case CodePath::baseline: addHermitePiecesSse(sum, terms, z, value, slope, first, end); return;
    case CodePath::reference: break;
    }
    addHermitePiecesScalar(sum, terms, z, value, slope, first, end);
}

template <int N>
void interpolateInterior(CodePath path, double (&interior)[N - 1], double const (&v)[10],
                         double const (&w)[10][N - 1])
{
    switch (path)
    {
    case CodePath::avx2: interpolateAvx2<N>(interior, v, w); return;
    case CodePath::baseline: interpolateSse<N>(interior, v, w); return;
    case CodePath::reference: break;
    }
    interpolateScalar<N>(interior, v, w);
}

template void interpolateInterior<16>(CodePath, double (&)[15], double const (&)[10], double const (&)[10][15]);
template void interpolateInterior<8>(CodePath, double (&)[7], double const (&)[10], double const (&)[10][7]);
template void interpolateInterior<4>(CodePath, double (&)[3], double const (&)[10], double const (&)[10][3]);

} // namespace marrow::dsp::saturation

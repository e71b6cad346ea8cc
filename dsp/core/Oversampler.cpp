// Half-band oversampler.
//
// The engine's output is compared bit for bit across builds, block sizes and code paths, so every
// branch sum keeps its scalar form and order: symmetric pairs widened to double and added first,
// multiplied by the tap, accumulated from the outermost pair inwards. The vector code runs several
// consecutive outputs side by side, one output per lane; each lane performs exactly the scalar
// operations, so the choice of code path changes the speed only.

#include "dsp/core/Oversampler.h"

#include "dsp/core/CodePath.h"
#include "dsp/core/DelayRing.h"

#include <immintrin.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>

namespace marrow::dsp
{

namespace
{
// Modified Bessel function of the first kind, order 0: 40 terms of its power series, each term
// formed from the previous one by the factor (y/(2k))².
double besselI0 (double y)
{
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 40; ++k)
    {
        double const f = y / (2.0 * k);
        term *= f * f;
        sum += term;
    }
    return sum;
}

constexpr double kKaiserBeta = 13.0;
constexpr double kI0OfBeta = 49444.48958221758; // besselI0(13)

// Odd-tap branch over the 2N newest samples p[0] (newest) .. p[2N − 1]: symmetric pairs summed
// first, products accumulated in double.
inline double halfBandBranch (float const* p, float const* coefs, int N) noexcept
{
    double acc = 0.0;
    int const last = 2 * N - 1;
    for (int j = 0; j < N; ++j)
        acc += (static_cast<double> (p[j]) + static_cast<double> (p[last - j])) * static_cast<double> (coefs[j]);
    return acc;
}

// A block's windows: win holds the block's inputs newest first, followed by the 2N − 1 samples
// before the block, so output i's window (its input and the 2N − 1 before it, newest first) starts
// at win + (count − 1 − i). The branch of every output goes to acc[i].
void branchesReference (float const* win, int count, float const* coefs, int N, double* acc) noexcept
{
    for (int i = 0; i < count; ++i)
        acc[i] = halfBandBranch (win + (count - 1 - i), coefs, N);
}

// Four outputs at a time in two SSE registers of two lanes: lane l of the pair loaded from
// w + j holds the window of output i + 3 − l.
void branchesBaseline (float const* win, int count, float const* coefs, int N, double* acc) noexcept
{
    int const last = 2 * N - 1;
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        float const* const w = win + (count - 1 - (i + 3));
        __m128d hi = _mm_setzero_pd(), lo = _mm_setzero_pd(); // outputs i + 3, i + 2 | i + 1, i
        for (int j = 0; j < N; ++j)
        {
            __m128 const a = _mm_loadu_ps (w + j);
            __m128 const b = _mm_loadu_ps (w + (last - j));
            __m128d const c = _mm_set1_pd (static_cast<double> (coefs[j]));
            __m128d const hiSum = _mm_add_pd (_mm_cvtps_pd (a), _mm_cvtps_pd (b));
            __m128d const loSum = _mm_add_pd (_mm_cvtps_pd (_mm_movehl_ps (a, a)), _mm_cvtps_pd (_mm_movehl_ps (b, b)));
            hi = _mm_add_pd (hi, _mm_mul_pd (hiSum, c));
            lo = _mm_add_pd (lo, _mm_mul_pd (loSum, c));
        }
        _mm_storeu_pd (acc + i, _mm_shuffle_pd (lo, lo, 1));
        _mm_storeu_pd (acc + i + 2, _mm_shuffle_pd (hi, hi, 1));
    }
    for (; i < count; ++i)
        acc[i] = halfBandBranch (win + (count - 1 - i), coefs, N);
}

// Eight outputs at a time in two AVX registers of four lanes.
__attribute__ ((target ("avx2"))) void branchesAvx2 (float const* win, int count, float const* coefs, int N,
                                                     double* acc) noexcept
{
    int const last = 2 * N - 1;
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        float const* const w = win + (count - 1 - (i + 7));
        __m256d hi = _mm256_setzero_pd(), lo = _mm256_setzero_pd(); // outputs i + 7 .. i + 4 | i + 3 .. i
        for (int j = 0; j < N; ++j)
        {
            __m256 const a = _mm256_loadu_ps (w + j);
            __m256 const b = _mm256_loadu_ps (w + (last - j));
            __m256d const c = _mm256_set1_pd (static_cast<double> (coefs[j]));
            __m256d const hiSum = _mm256_add_pd (_mm256_cvtps_pd (_mm256_castps256_ps128 (a)),
                                                 _mm256_cvtps_pd (_mm256_castps256_ps128 (b)));
            __m256d const loSum = _mm256_add_pd (_mm256_cvtps_pd (_mm256_extractf128_ps (a, 1)),
                                                 _mm256_cvtps_pd (_mm256_extractf128_ps (b, 1)));
            hi = _mm256_add_pd (hi, _mm256_mul_pd (hiSum, c));
            lo = _mm256_add_pd (lo, _mm256_mul_pd (loSum, c));
        }
        _mm256_storeu_pd (acc + i, _mm256_permute4x64_pd (lo, 0x1b));
        _mm256_storeu_pd (acc + i + 4, _mm256_permute4x64_pd (hi, 0x1b));
    }
    // Leave no upper register halves dirty for the SSE code that follows (the compiler does not
    // always insert this itself, and dirty halves slow every later SSE instruction down).
    _mm256_zeroupper();
    for (; i < count; ++i)
        acc[i] = halfBandBranch (win + (count - 1 - i), coefs, N);
}

void branches (float const* win, int count, float const* coefs, int N, double* acc) noexcept
{
    switch (codePath())
    {
        case CodePath::reference: branchesReference (win, count, coefs, N, acc); break;
        case CodePath::baseline: branchesBaseline (win, count, coefs, N, acc); break;
        case CodePath::avx2: branchesAvx2 (win, count, coefs, N, acc); break;
    }
}

// The largest block a stage sees (a frame at the top rate) and the longest branch (2N taps).
constexpr int kMaxBlock = 16 << 3;
constexpr int kMaxBranch = 2 * Oversampler::Stage::kMaxSideTaps;

// Fills win for a block: the inputs in[0], in[step], ... newest first, then the 2N − 1 newest
// samples of the history ring (hist + pos, newest first). Returns win.
inline float const* gatherWindows (float* win, float const* in, int step, int count, float const* hist, int N) noexcept
{
    for (int i = 0; i < count; ++i)
        win[count - 1 - i] = in[step * i];
    // A plain SSE copy: these few hundred bytes per call cost more through memmove.
    int const len = 2 * N - 1;
    float* const dst = win + count;
    int k = 0;
    for (; k + 4 <= len; k += 4)
        _mm_storeu_ps (dst + k, _mm_loadu_ps (hist + k));
    for (; k < len; ++k)
        dst[k] = hist[k];
    return win;
}

// Writes the block's inputs into the history ring exactly as the per-sample steps would.
inline void pushHistory (float* hist, int& pos, float const* in, int step, int count, int len) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        if (pos == 0)
            pos = len;
        --pos;
        hist[pos] = in[step * i];
        hist[pos + len] = in[step * i];
    }
}
} // namespace

void Oversampler::Stage::design (int n)
{
    n = std::clamp (n, 1, kMaxSideTaps);
    sideTaps = n;
    int const len = 2 * n;
    coefs.assign (static_cast<size_t> (len), 0.0f);
    double const span = static_cast<double> (len - 1);
    for (int j = 0; j < len; ++j)
    {
        double const x = static_cast<double> (2 * j - len + 1);
        double const h = std::sin (std::numbers::pi * x / 2.0) / (std::numbers::pi * x);
        double const r = x / span;
        double const w = besselI0 (kKaiserBeta * std::sqrt (std::max (1.0 - r * r, 0.0))) / kI0OfBeta;
        float const tap = static_cast<float> (h * w);
        coefs[static_cast<size_t> (j)] = tap;
        coefs[static_cast<size_t> (len - 1 - j)] = tap;
    }

    double sum = 0.0;
    for (float t : coefs)
        sum += t;
    for (float& t : coefs)
        t = static_cast<float> ((static_cast<double> (t) * 0.5) / sum);

    upHistory.assign (static_cast<size_t> (4 * n), 0.0f);
    downHistory.assign (static_cast<size_t> (4 * n), 0.0f);
    upDelay.assign (static_cast<size_t> (n + 1), 0.0f);
    downDelay.assign (static_cast<size_t> (n + 1), 0.0f);
    upPos = downPos = upDelayPos = downDelayPos = 0;
}

void Oversampler::Stage::reset() noexcept
{
    std::fill (upHistory.begin(), upHistory.end(), 0.0f);
    std::fill (downHistory.begin(), downHistory.end(), 0.0f);
    std::fill (upDelay.begin(), upDelay.end(), 0.0f);
    std::fill (downDelay.begin(), downDelay.end(), 0.0f);
    upPos = downPos = upDelayPos = downDelayPos = 0;
}

void Oversampler::Stage::upsample (float const* in, float* out, int count) noexcept
{
    if (count > kMaxBlock)
    {
        upsample (in, out, kMaxBlock);
        upsample (in + kMaxBlock, out + 2 * kMaxBlock, count - kMaxBlock);
        return;
    }
    int const N = sideTaps;
    float* const delay = upDelay.data();
    float win[kMaxBlock + kMaxBranch];
    double acc[kMaxBlock];
    branches (gatherWindows (win, in, 1, count, upHistory.data() + upPos, N), count, coefs.data(), N, acc);
    pushHistory (upHistory.data(), upPos, in, 1, count, 2 * N);
    for (int i = 0; i < count; ++i)
    {
        out[2 * i] = 2.0f * static_cast<float> (acc[i]);

        // Centre branch: the input of N − 1 samples earlier (centre tap 0.5 × interpolation gain 2).
        delay[upDelayPos] = in[i];
        upDelayPos = upDelayPos + 1 == N ? 0 : upDelayPos + 1;
        out[2 * i + 1] = delay[upDelayPos];
    }
}

void Oversampler::Stage::downsample (float const* in, float* out, int count) noexcept
{
    if (count > kMaxBlock)
    {
        downsample (in, out, kMaxBlock);
        downsample (in + 2 * kMaxBlock, out + kMaxBlock, count - kMaxBlock);
        return;
    }
    int const N = sideTaps;
    float* const delay = downDelay.data();
    float win[kMaxBlock + kMaxBranch];
    double acc[kMaxBlock];
    branches (gatherWindows (win, in, 2, count, downHistory.data() + downPos, N), count, coefs.data(), N, acc);
    pushHistory (downHistory.data(), downPos, in, 2, count, 2 * N);
    for (int m = 0; m < count; ++m)
    {
        // Centre branch: the odd input of N outputs earlier.
        delay[downDelayPos] = in[2 * m + 1];
        downDelayPos = downDelayPos + 1 == N + 1 ? 0 : downDelayPos + 1;
        out[m] = delay[downDelayPos] * 0.5f + static_cast<float> (acc[m]);
    }
}

void Oversampler::prepare (int stageCount)
{
    int const S = std::clamp (stageCount, 0, 3);
    stages.clear();
    stages.reserve (static_cast<size_t> (S));
    for (int s = 0; s < S; ++s)
    {
        Stage stage;
        stage.design (s == 0 ? 48 : s == 1 ? 12 : 9);
        stages.push_back (std::move (stage));
    }
    numStages = S;

    // Every stage delays by 2N − 1 samples of its higher rate in each direction; count it all in
    // samples of the top rate and pad up to a whole number of base samples.
    int sum = 0;
    for (int i = 0; i < S; ++i)
        sum += (4 * stages[static_cast<size_t> (i)].sideTaps - 2) << (S - 1 - i);
    int const a = 1 << S;
    pad = S == 0 ? 0 : (a - sum % a) % a;
    latency = S == 0 ? 0 : (sum + pad) / a;

    int const ring = ringLength (pad + 12);
    padDelay.assign (static_cast<size_t> (ring), 0.0f);
    padDelayMask = ring - 1;
    padDelayPos = 0;

    for (int s = 0; s < 4; ++s)
    {
        if (s <= S)
            buffers[s].assign (static_cast<size_t> (16 << s), 0.0f);
        else
            std::vector<float>().swap (buffers[s]);
    }
}

void Oversampler::reset() noexcept
{
    for (Stage& s : stages)
        s.reset();
    std::fill (padDelay.begin(), padDelay.end(), 0.0f);
}

void Oversampler::upsample (int n) noexcept
{
    assert (n >= 0 && n <= 16);
    int count = n;
    for (int s = 0; s < numStages; ++s)
    {
        stages[static_cast<size_t> (s)].upsample (buffers[s].data(), buffers[s + 1].data(), count);
        count *= 2;
    }
}

void Oversampler::downsample (int n) noexcept
{
    assert (n >= 0 && n <= 16);
    int const top = n << numStages;
    if (pad > 0)
    {
        float* const buf = buffers[numStages].data();
        float* const ring = padDelay.data();
        for (int i = 0; i < top; ++i)
            buf[i] = ringDelay (ring, padDelayMask, padDelayPos, buf[i], pad);
    }
    for (int s = numStages - 1; s >= 0; --s)
    {
        stages[static_cast<size_t> (s)].downsample (buffers[s + 1].data(), buffers[s].data(), n << s);
    }
}

} // namespace marrow::dsp

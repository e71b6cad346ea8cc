#include "dsp/core/Oversampler.h"

#include "dsp/core/DelayRing.h"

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
double besselI0(double y)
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
inline double halfBandBranch(float const* p, float const* coefs, int N) noexcept
{
    double acc = 0.0;
    int const last = 2 * N - 1;
    for (int j = 0; j < N; ++j)
        acc += (static_cast<double>(p[j]) + static_cast<double>(p[last - j]))
               * static_cast<double>(coefs[j]);
    return acc;
}
} // namespace

void Oversampler::Stage::design(int n)
{
    sideTaps = n;
    int const len = 2 * n;
    coefs.assign(static_cast<size_t>(len), 0.0f);
    double const span = static_cast<double>(len - 1);
    for (int j = 0; j < len; ++j)
    {
        double const x = static_cast<double>(2 * j - len + 1);
        double const h = std::sin(std::numbers::pi * x / 2.0) / (std::numbers::pi * x);
        double const r = x / span;
        double const w = besselI0(kKaiserBeta * std::sqrt(std::max(1.0 - r * r, 0.0))) / kI0OfBeta;
        float const tap = static_cast<float>(h * w);
        coefs[static_cast<size_t>(j)] = tap;
        coefs[static_cast<size_t>(len - 1 - j)] = tap;
    }

    double sum = 0.0;
    for (float t : coefs)
        sum += t;
    for (float& t : coefs)
        t = static_cast<float>((static_cast<double>(t) * 0.5) / sum);

    upHistory.assign(static_cast<size_t>(4 * n), 0.0f);
    downHistory.assign(static_cast<size_t>(4 * n), 0.0f);
    upDelay.assign(static_cast<size_t>(n + 1), 0.0f);
    downDelay.assign(static_cast<size_t>(n + 1), 0.0f);
    upPos = downPos = upDelayPos = downDelayPos = 0;
}

void Oversampler::Stage::reset() noexcept
{
    std::fill(upHistory.begin(), upHistory.end(), 0.0f);
    std::fill(downHistory.begin(), downHistory.end(), 0.0f);
    std::fill(upDelay.begin(), upDelay.end(), 0.0f);
    std::fill(downDelay.begin(), downDelay.end(), 0.0f);
    upPos = downPos = upDelayPos = downDelayPos = 0;
}

void Oversampler::Stage::upsample(float const* in, float* out, int count) noexcept
{
    int const N = sideTaps;
    int const len = 2 * N;
    float* const hist = upHistory.data();
    float* const delay = upDelay.data();
    float const* const c = coefs.data();
    for (int i = 0; i < count; ++i)
    {
        float const v = in[i];
        if (upPos == 0)
            upPos = len;
        hist[upPos - 1] = v;
        hist[upPos - 1 + len] = v;
        double const acc = halfBandBranch(hist + (upPos - 1), c, N);
        --upPos;
        out[2 * i] = 2.0f * static_cast<float>(acc);

        // Centre branch: the input of N − 1 samples earlier (centre tap 0.5 × interpolation gain 2).
        delay[upDelayPos] = v;
        upDelayPos = upDelayPos + 1 == N ? 0 : upDelayPos + 1;
        out[2 * i + 1] = delay[upDelayPos];
    }
}

void Oversampler::Stage::downsample(float const* in, float* out, int count) noexcept
{
    int const N = sideTaps;
    int const len = 2 * N;
    float* const hist = downHistory.data();
    float* const delay = downDelay.data();
    float const* const c = coefs.data();
    for (int m = 0; m < count; ++m)
    {
        float const e = in[2 * m];
        float const o = in[2 * m + 1];
        if (downPos == 0)
            downPos = len;
        hist[downPos - 1] = e;
        hist[downPos - 1 + len] = e;
        double const acc = halfBandBranch(hist + (downPos - 1), c, N);
        --downPos;

        // Centre branch: the odd input of N outputs earlier.
        delay[downDelayPos] = o;
        downDelayPos = downDelayPos + 1 == N + 1 ? 0 : downDelayPos + 1;
        out[m] = delay[downDelayPos] * 0.5f + static_cast<float>(acc);
    }
}

void Oversampler::prepare(int stageCount)
{
    int const S = std::clamp(stageCount, 0, 3);
    stages.clear();
    stages.reserve(static_cast<size_t>(S));
    for (int s = 0; s < S; ++s)
    {
        Stage stage;
        stage.design(s == 0 ? 48 : s == 1 ? 12 : 9);
        stages.push_back(std::move(stage));
    }
    numStages = S;

    // Every stage delays by 2N − 1 samples of its higher rate in each direction; count it all in
    // samples of the top rate and pad up to a whole number of base samples.
    int sum = 0;
    for (int i = 0; i < S; ++i)
        sum += (4 * stages[static_cast<size_t>(i)].sideTaps - 2) << (S - 1 - i);
    int const a = 1 << S;
    pad = S == 0 ? 0 : (a - sum % a) % a;
    latency = S == 0 ? 0 : (sum + pad) / a;

    int const ring = ringLength(pad + 12);
    padDelay.assign(static_cast<size_t>(ring), 0.0f);
    padDelayMask = ring - 1;
    padDelayPos = 0;

    for (int s = 0; s < 4; ++s)
    {
        if (s <= S)
            buffers[s].assign(static_cast<size_t>(16 << s), 0.0f);
        else
            std::vector<float>().swap(buffers[s]);
    }
}

void Oversampler::reset() noexcept
{
    for (Stage& s : stages)
        s.reset();
    std::fill(padDelay.begin(), padDelay.end(), 0.0f);
}

void Oversampler::upsample(int n) noexcept
{
    assert(n >= 0 && n <= 16);
    int count = n;
    for (int s = 0; s < numStages; ++s)
    {
        stages[static_cast<size_t>(s)].upsample(buffers[s].data(), buffers[s + 1].data(), count);
        count *= 2;
    }
}

void Oversampler::downsample(int n) noexcept
{
    assert(n >= 0 && n <= 16);
    int const top = n << numStages;
    if (pad > 0)
    {
        float* const buf = buffers[numStages].data();
        float* const ring = padDelay.data();
        for (int i = 0; i < top; ++i)
            buf[i] = ringDelay(ring, padDelayMask, padDelayPos, buf[i], pad);
    }
    for (int s = numStages - 1; s >= 0; --s)
    {
        stages[static_cast<size_t>(s)].downsample(buffers[s + 1].data(), buffers[s].data(), n << s);
    }
}

} // namespace marrow::dsp

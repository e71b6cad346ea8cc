#include "dsp/saturation/JointSaturation.h"

#include "dsp/saturation/ReconstructionWeights.h"
#include "dsp/saturation/SolverKernels.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cmath>

namespace marrow::dsp::saturation
{

namespace
{
using Moments = CurveTable::Moments;

inline void addInto(Moments& sum, Moments const& piece)
{
    sum[0] += piece[0];
    sum[1] += piece[1];
    sum[2] += piece[2];
    sum[3] += piece[3];
}

// The polyline's points from the ten samples around the interval: p[0] and p[N] are the
// interval's own samples, the interior points the interpolation weights' results (summed in tap
// order). v[tap] is hist[8 − tap] for taps 0..8 and the new input for tap 9.
template <int N>
inline void interpolate(std::array<double, N + 1>& p, double const (&hist)[9], double input,
                        double const (&w)[10][N - 1], CodePath path)
{
    double v[10];
    for (int tap = 0; tap < 9; ++tap)
        v[tap] = hist[8 - tap];
    v[9] = input;
    p[0] = hist[4];
    interpolateInterior<N>(path, p.data() + 1, v, w);
    p[N] = hist[3];
}

// Point j (0..N) alone, with the same arithmetic as interpolate.
template <int N>
inline double pointAt(double const (&hist)[9], double input, double const (&w)[10][N - 1], int j)
{
    if (j == 0)
        return hist[4];
    if (j == N)
        return hist[3];
    double sum = w[0][j - 1] * hist[8];
    for (int tap = 1; tap < 9; ++tap)
        sum += w[tap][j - 1] * hist[8 - tap];
    sum += w[9][j - 1] * input;
    return sum;
}
} // namespace

float JointSaturation::tick(double x, double y, CurveTable const& table)
{
    return tick(x, y, table, codePath());
}

float JointSaturation::tick(double x, double y, CurveTable const& table, CodePath path)
{
    int const n = points == 16 ? 16 : (points == 8 ? 8 : 4);
    int const m = subSteps == 4 ? 4 : (subSteps == 2 ? 2 : 1);
    switch (n * 8 + m)
    {
    case 16 * 8 + 4: return integrate<16, 4>(x, y, table, path);
    case 16 * 8 + 2: return integrate<16, 2>(x, y, table, path);
    case 16 * 8 + 1: return integrate<16, 1>(x, y, table, path);
    case 8 * 8 + 4: return integrate<8, 4>(x, y, table, path);
    case 8 * 8 + 2: return integrate<8, 2>(x, y, table, path);
    case 8 * 8 + 1: return integrate<8, 1>(x, y, table, path);
    case 4 * 8 + 4: return integrate<4, 4>(x, y, table, path);
    case 4 * 8 + 2: return integrate<4, 2>(x, y, table, path);
    default: return integrate<4, 1>(x, y, table, path);
    }
}

template <int N, int M>
float JointSaturation::integrate(double x, double y, CurveTable const& table, CodePath path)
{
    constexpr int L = N / M; // polyline points per envelope sub-step

    // A different curve: nothing remembered from the old one may be reused.
    if (&table != lastTable)
    {
        cacheY = CurveTable::MomentCache{};
        cacheX = cacheY;
        lastTable = &table;
    }

    // Exact-equality shortcuts.
    bool xEqY = x == y;
    bool yStat = true;
    for (int k = 0; k < 9; ++k)
    {
        xEqY = xEqY && xHist[k] == yHist[k];
        yStat = yStat && yHist[k] == y;
    }

    // Both polylines' points. Only the weights of the valid qualities exist.
    auto const& w = weightsByTap<N>[std::clamp(mode, 0, 2)];
    std::array<double, N + 1> p;
    std::array<double, N + 1> q;
    interpolate<N>(p, xHist, x, w, path);
    bool const stationary = M < N && yStat;
    if (stationary)
    {
        // A steady bias: only the envelope's sub-step ends read the bias-only points, and they stay
        // the same for as long as the bias (bit for bit) and the weights do.
        int const key = N * 4 + std::clamp(mode, 0, 2);
        std::uint64_t const bits = std::bit_cast<std::uint64_t>(y);
        if (steadyKey != key || steadyBits != bits)
        {
            for (int k = 1; k <= M; ++k)
                steadyPoints[k - 1] = pointAt<N>(yHist, y, w, k * L);
            steadyKey = key;
            steadyBits = bits;
        }
        for (int k = 1; k <= M; ++k)
            q[k * L] = steadyPoints[k - 1];
    }
    else
    {
        interpolate<N>(q, yHist, y, w, path);
    }

    // Envelopes on the sub-step clock, and the shift they set, linear inside each sub-step.
    double s[N + 1];
    s[0] = weightB * envB.env - weightA * envA.env;
    for (int k = 1; k <= M; ++k)
    {
        int const e = k * L;
        double const u = p[e] - threshold;
        double const prev = envA.prevInput;
        envA.prevInput = u;
        if ((u > 0.0 && prev < 0.0) || (u < 0.0 && prev > 0.0))
        {
            // The excess changes sign inside the sub-step: follow its positive part exactly.
            double const c = -prev / (u - prev);
            envA.segment(std::max(prev, 0.0), 0.0, c);
            envA.segment(0.0, std::max(u, 0.0), 1.0 - c);
        }
        else
        {
            envA.segment(std::max(prev, 0.0), std::max(u, 0.0), 1.0);
        }
        double const b = envB.magnitude(p[e] - q[e]);
        s[e] = weightB * b - weightA * envA.env;
        double const start = s[e - L];
        double const rise = s[e] - start;
        for (int i = 1; i < L; ++i)
            s[e - L + i] = start + rise * (static_cast<double>(i) / L);
    }

    // Driven path, piece by piece (skipped when it equals the bias-only path).
    Moments ix{0.0, 0.0, 0.0, 0.0};
    Moments piece;
    if (!xEqY)
    {
        double z[N + 1];
        for (int j = 0; j <= N; ++j)
            z[j] = p[j] + s[j];
        table.polylineMoments<N>(ix, z, cacheX, path);
    }

    // Bias-only path.
    Moments iy{0.0, 0.0, 0.0, 0.0};
    if (stationary)
    {
        // The bias-only input is constant over the whole history: its shifted polyline is straight
        // within each sub-step, so M pieces describe it.
        if constexpr (M < N)
        {
            double z[M + 1];
            for (int k = 0; k <= M; ++k)
                z[k] = y + s[k * L];
            table.polylineMoments<M>(iy, z, cacheY, path);
        }
    }
    else
    {
        std::array<double, N + 1> r;
        for (int j = 0; j <= N; ++j)
            r[j] = q[j] + s[j];
        if (!table.sameCellIntegral<N>(r, iy))
        {
            for (int j = 0; j < N; ++j)
            {
                table.mappedInterval<N, false>(piece, j, r[j], r[j + 1], cacheY);
                addInto(iy, piece);
            }
        }
    }

    // Equal paths share the bias-only moments.
    if (xEqY)
        ix = iy;

    // B-spline outputs.
    double ox, oy;
    splineSteps(path, xSpline, ix, ox, ySpline, iy, oy);

    // Histories.
    for (int k = 8; k > 0; --k)
        xHist[k] = xHist[k - 1];
    for (int k = 8; k > 0; --k)
        yHist[k] = yHist[k - 1];
    xHist[0] = x;
    yHist[0] = y;

    // Each output rounded to single precision, the difference taken in single precision.
    return static_cast<float>(ox) - static_cast<float>(oy);
}

void JointSaturation::speed(double s)
{
    RampEnvelope* const envelopes[2] = {&envA, &envB};
    for (int i = 0; i < 4; ++i)
    {
        double const tau = baseTau[i] / s;
        double const c = 1.0 / tau;
        double a, b;
        if (c <= 0.05)
        {
            // Series for long time constants: b = c/2 − c²/6 + … + c⁷/40320 without the
            // cancellation of 1 − tau·(1 − e^(−c)).
            b = c * RampEnvelope::seriesP(c);
            a = (1.0 - b) * c;
        }
        else
        {
            double const em1 = std::expm1(-c);
            a = -em1;
            b = 1.0 + tau * em1;
        }
        RampEnvelope& env = *envelopes[i / 2];
        if (i % 2 == 0)
        {
            env.attackTau = tau;
            env.attackStep = a;
            env.attackRamp = b;
        }
        else
        {
            env.releaseTau = tau;
            env.releaseStep = a;
            env.releaseRamp = b;
        }
    }
}

} // namespace marrow::dsp::saturation

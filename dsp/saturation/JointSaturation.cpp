#include "dsp/saturation/JointSaturation.h"

#include "dsp/saturation/ReconstructionWeights.h"
#include "dsp/saturation/SolverKernels.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

namespace marrow::dsp::saturation
{

namespace
{
using Moments = CurveTable::Moments;

inline void addInto (Moments& sum, Moments const& piece)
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
inline void interpolate (std::array<double, N + 1>& p, double const (&hist)[9], double input,
                         double const (&w)[10][N - 1], CodePath path)
{
    double v[10];
    for (int tap = 0; tap < 9; ++tap)
        v[tap] = hist[8 - tap];
    v[9] = input;
    p[0] = hist[4];
    interpolateInterior<N> (path, p.data() + 1, v, w);
    p[N] = hist[3];
}

// Point j (0..N) alone, with the same arithmetic as interpolate.
template <int N>
inline double pointAt (double const (&hist)[9], double input, double const (&w)[10][N - 1], int j)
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

float JointSaturation::tick (double x, double y, CurveTable const& table) { return tick (x, y, table, codePath()); }

namespace
{
// The (N, M) body for a run-time pair of counts.
template <int C, class Body>
auto dispatch (int points, int subSteps, Body&& body)
{
    int const n = points == 16 ? 16 : (points == 8 ? 8 : 4);
    int const m = subSteps == 4 ? 4 : (subSteps == 2 ? 2 : 1);
    switch (n * 8 + m)
    {
        case 16 * 8 + 4: return body.template operator()<16, 4>();
        case 16 * 8 + 2: return body.template operator()<16, 2>();
        case 16 * 8 + 1: return body.template operator()<16, 1>();
        case 8 * 8 + 4: return body.template operator()<8, 4>();
        case 8 * 8 + 2: return body.template operator()<8, 2>();
        case 8 * 8 + 1: return body.template operator()<8, 1>();
        case 4 * 8 + 4: return body.template operator()<4, 4>();
        case 4 * 8 + 2: return body.template operator()<4, 2>();
        default: return body.template operator()<4, 1>();
    }
}
} // namespace

float JointSaturation::tick (double x, double y, CurveTable const& table, CodePath path)
{
    JointSaturation* const lanes[1] = { this };
    double const xs[1] = { x };
    double const ys[1] = { y };
    float out[1];
    dispatch<1> (points, subSteps, [&]<int N, int M>() { integrate<N, M, 1> (lanes, xs, ys, table, path, out); });
    return out[0];
}

void JointSaturation::tickPair (JointSaturation& left, JointSaturation& right, double const (&x)[2],
                                double const (&y)[2], CurveTable const& table, CodePath path, float (&out)[2])
{
    if (left.points != right.points || left.subSteps != right.subSteps)
    {
        out[0] = left.tick (x[0], y[0], table, path);
        out[1] = right.tick (x[1], y[1], table, path);
        return;
    }
    JointSaturation* const lanes[2] = { &left, &right };
    dispatch<2> (left.points, left.subSteps,
                 [&]<int N, int M>() { integrate<N, M, 2> (lanes, x, y, table, path, out); });
}

namespace
{
// The exact-equality shortcuts of one call.
struct Shortcuts
{
    bool xEqY;       // driven and bias-only inputs equal over the whole history
    bool stationary; // a steady bias, with fewer sub-steps than pieces
    bool sameBias;   // the whole bias-only history has the bits of the new bias input
};

// A different curve: nothing remembered from the old one may be reused.
[[gnu::always_inline]] inline void forgetOtherTable (JointSaturation& J, CurveTable const& table)
{
    if (&table != J.lastTable)
    {
        J.cacheY = CurveTable::MomentCache {};
        J.cacheX = J.cacheY;
        J.lastTable = &table;
    }
}

template <int N, int M>
[[gnu::always_inline]] inline Shortcuts shortcuts (JointSaturation const& J, double x, double y)
{
    std::uint64_t const bits = std::bit_cast<std::uint64_t> (y);
    // Every comparison is made, without a branch: the histories are short, and a chain of
    // short-circuit tests costs more than the comparisons themselves.
    bool equal = x == y;
    bool yStat = true;
    std::uint64_t bitDiff = 0;
    for (int k = 0; k < 9; ++k)
    {
        equal &= J.xHist[k] == J.yHist[k];
        yStat &= J.yHist[k] == y;
        bitDiff |= std::bit_cast<std::uint64_t> (J.yHist[k]) ^ bits;
    }
    return { equal, M < N && yStat, bitDiff == 0 };
}

// Both polylines' points. Only the weights of the valid qualities exist.
template <int N, int M>
[[gnu::always_inline]] inline void polylinePoints (JointSaturation& J, double x, double y, Shortcuts const& s,
                                                   CodePath path, std::array<double, N + 1>& p,
                                                   std::array<double, N + 1>& q)
{
    constexpr int L = N / M;
    int const quality = std::clamp (J.mode, 0, 2);
    auto const& w = weightsByTap<N>[quality];
    interpolate<N> (p, J.xHist, x, w, path);
    if (! s.stationary)
    {
        interpolate<N> (q, J.yHist, y, w, path);
        return;
    }
    // A steady bias: only the envelope's sub-step ends read the bias-only points, and they stay the
    // same for as long as the bias history (bit for bit) and the weights do.
    int const key = N * 4 + quality;
    std::uint64_t const bits = std::bit_cast<std::uint64_t> (y);
    if (! s.sameBias || J.steadyKey != key || J.steadyBits != bits)
    {
        for (int k = 1; k <= M; ++k)
            J.steadyPoints[k - 1] = pointAt<N> (J.yHist, y, w, k * L);
        J.steadyKey = s.sameBias ? key : -1;
        J.steadyBits = bits;
    }
    for (int k = 1; k <= M; ++k)
        q[k * L] = J.steadyPoints[k - 1];
}

// The shifted polylines of one call: the driven one (z), the bias-only one (r, not with a steady
// bias) and the bias-only sub-step ends (zBias, steady bias only).
template <int N, int M>
struct Shifted
{
    double z[N + 1];
    std::array<double, N + 1> r;
    double zBias[M + 1];
};

// Envelopes on the sub-step clock, and the shift they set, linear inside each sub-step. Each shift
// value moves its points as soon as it is known: the shifted polylines are written once, point by
// point, rather than read back from a shift array (which costs the processor a stalled reload
// wherever the compiler pairs two points).
template <int N, int M>
[[gnu::always_inline]] inline void shiftPolylines (JointSaturation& J, double y, bool stationary,
                                                   std::array<double, N + 1> const& p,
                                                   std::array<double, N + 1> const& q, Shifted<N, M>& out)
{
    constexpr int L = N / M;
    RampEnvelope& envA = J.envA;
    RampEnvelope& envB = J.envB;
    bool const full = ! stationary;
    auto shiftPoint = [&] (int j, double shift)
    {
        out.z[j] = p[j] + shift;
        if (full)
            out.r[j] = q[j] + shift;
    };
    double start = J.weightB * envB.env - J.weightA * envA.env;
    shiftPoint (0, start);
    out.zBias[0] = y + start;
    for (int k = 1; k <= M; ++k)
    {
        int const e = k * L;
        double const u = p[e] - J.threshold;
        double const prev = envA.prevInput;
        envA.prevInput = u;
        if ((u > 0.0 && prev < 0.0) || (u < 0.0 && prev > 0.0))
        {
            // The excess changes sign inside the sub-step: follow its positive part exactly.
            double const cross = -prev / (u - prev);
            envA.segment (std::max (prev, 0.0), 0.0, cross);
            envA.segment (0.0, std::max (u, 0.0), 1.0 - cross);
        }
        else
        {
            envA.segment (std::max (prev, 0.0), std::max (u, 0.0), 1.0);
        }
        double const b = envB.magnitude (p[e] - q[e]);
        double const end = J.weightB * b - J.weightA * envA.env;
        double const rise = end - start;
        for (int i = 1; i < L; ++i)
            shiftPoint (e - L + i, start + rise * (static_cast<double> (i) / L));
        shiftPoint (e, end);
        out.zBias[k] = y + end;
        start = end;
    }
}

// The bias-only path's moments.
template <int N, int M>
[[gnu::always_inline]] inline void biasMoments (JointSaturation& J, CurveTable const& table, bool stationary,
                                                Shifted<N, M>& s, CodePath path, Moments& iy)
{
    iy = { 0.0, 0.0, 0.0, 0.0 };
    if (stationary)
    {
        // The bias-only input is constant over the whole history: its shifted polyline is straight
        // within each sub-step, so M pieces describe it.
        if constexpr (M < N)
            table.polylineMoments<M> (iy, s.zBias, J.cacheY, path);
        return;
    }
    if (table.sameCellIntegral<N> (s.r, iy))
        return;
    Moments piece;
    for (int j = 0; j < N; ++j)
    {
        table.mappedInterval<N, false> (piece, j, s.r[j], s.r[j + 1], J.cacheY);
        addInto (iy, piece);
    }
}

// The B-spline outputs, the histories moved on, and the joint output: each path's output rounded
// to single precision, the difference taken in single precision.
[[gnu::always_inline]] inline float finish (JointSaturation& J, double x, double y, Moments const& ix,
                                            Moments const& iy, CodePath path)
{
    double ox, oy;
    splineSteps (path, J.xSpline, ix, ox, J.ySpline, iy, oy);
    for (int k = 8; k > 0; --k)
        J.xHist[k] = J.xHist[k - 1];
    for (int k = 8; k > 0; --k)
        J.yHist[k] = J.yHist[k - 1];
    J.xHist[0] = x;
    J.yHist[0] = y;
    return static_cast<float> (ox) - static_cast<float> (oy);
}
} // namespace

// Every stage runs for each solver in turn before the next stage starts, so that the processor can
// overlap two solvers' long chains of dependent operations; each solver's own arithmetic is the
// same whether it runs alone or beside another.
template <int N, int M, int C>
void JointSaturation::integrate (JointSaturation* const (&lanes)[C], double const (&x)[C], double const (&y)[C],
                                 CurveTable const& table, CodePath path, float (&out)[C])
{
    Shortcuts s[C];
    for (int c = 0; c < C; ++c)
    {
        forgetOtherTable (*lanes[c], table);
        s[c] = shortcuts<N, M> (*lanes[c], x[c], y[c]);
    }

    std::array<double, N + 1> p[C], q[C];
    for (int c = 0; c < C; ++c)
        polylinePoints<N, M> (*lanes[c], x[c], y[c], s[c], path, p[c], q[c]);

    Shifted<N, M> shifted[C];
    for (int c = 0; c < C; ++c)
        shiftPolylines<N, M> (*lanes[c], y[c], s[c].stationary, p[c], q[c], shifted[c]);

    // The driven path, piece by piece (skipped when it equals the bias-only path, whose moments it
    // then shares).
    Moments ix[C], iy[C];
    for (int c = 0; c < C; ++c)
    {
        ix[c] = { 0.0, 0.0, 0.0, 0.0 };
        if (! s[c].xEqY)
            table.polylineMoments<N> (ix[c], shifted[c].z, lanes[c]->cacheX, path);
    }
    for (int c = 0; c < C; ++c)
    {
        biasMoments<N, M> (*lanes[c], table, s[c].stationary, shifted[c], path, iy[c]);
        if (s[c].xEqY)
            ix[c] = iy[c];
    }

    for (int c = 0; c < C; ++c)
        out[c] = finish (*lanes[c], x[c], y[c], ix[c], iy[c], path);
}

void JointSaturation::speed (double s)
{
    RampEnvelope* const envelopes[2] = { &envA, &envB };
    for (int i = 0; i < 4; ++i)
    {
        double const tau = baseTau[i] / s;
        double const c = 1.0 / tau;
        double a, b;
        if (c <= 0.05)
        {
            // Series for long time constants: b = c/2 − c²/6 + … + c⁷/40320 without the
            // cancellation of 1 − tau·(1 − e^(−c)).
            b = c * RampEnvelope::seriesP (c);
            a = (1.0 - b) * c;
        }
        else
        {
            double const em1 = std::expm1 (-c);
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

#include "dsp/core/Oversampler.h"
#include "dsp/path/SolverSetup.h"
#include "dsp/path/StyleCurves.h"
#include "dsp/path/Voice.h"
#include "dsp/saturation/CurveMoments.h"
#include "dsp/saturation/JointSaturation.h"
#include "dsp/saturation/ReconstructionWeights.h"
#include "dsp/saturation/SaturationConfig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

using marrow::dsp::Oversampler;
using marrow::dsp::RampEnvelope;
using marrow::dsp::path::SolverEnvelopes;
using marrow::dsp::saturation::Config;
using marrow::dsp::saturation::CurveTable;
using marrow::dsp::saturation::JointSaturation;
using marrow::dsp::saturation::weightsByTap;
namespace reconstruction = marrow::dsp::saturation::reconstruction;

namespace
{
constexpr double kPi = std::numbers::pi;

// g(x) = x on the whole grid: the solver is then a linear filter.
CurveTable const& identityTable()
{
    static CurveTable const table ([] (double x) { return x; }, [] (double) { return 1.0; });
    return table;
}

struct SolverSetup
{
    double sampleRate = 48000.0;
    int quality = 0;
    double bias = 0.0;
    // By default no envelope weights, so the shift is zero.
    SolverEnvelopes envelopes;
};

SolverSetup voiceSetup (int style, double sampleRate, int quality, double bias)
{
    SolverSetup s;
    s.sampleRate = sampleRate;
    s.quality = quality;
    s.bias = bias;
    s.envelopes = SolverEnvelopes::of (marrow::dsp::path::voice (style));
    return s;
}

// Brings a solver to the settled state of a constant bias, as a processing path does when it
// starts.
JointSaturation started (SolverSetup const& s, CurveTable const& table)
{
    Config config;
    config.prepare (s.sampleRate, s.quality);
    JointSaturation j;
    marrow::dsp::path::startSolver (j, config, s.sampleRate * (2 << s.quality), s.envelopes, s.bias, table);
    return j;
}

// A few partials, well inside the band at any oversampled rate (phase in radians per call).
double testSignal (int n, double scale)
{
    double const t = static_cast<double> (n);
    return scale * (0.5 * std::sin (0.031 * t) + 0.3 * std::sin (0.0871 * t + 1.0) + 0.2 * std::sin (0.19 * t + 2.0));
}

// Radix-2 in-place FFT.
void fft (std::vector<std::complex<double>>& a)
{
    size_t const n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1)
    {
        std::complex<double> const step = std::polar (1.0, -2.0 * kPi / static_cast<double> (len));
        for (size_t i = 0; i < n; i += len)
        {
            std::complex<double> w = 1.0;
            for (size_t k = 0; k < len / 2; ++k)
            {
                std::complex<double> const u = a[i + k];
                std::complex<double> const v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}
} // namespace

TEST (JointSaturationWeights, MirroredSubsampledAndSummingToOne)
{
    auto const& w16 = weightsByTap<16>;
    auto const& w8 = weightsByTap<8>;
    auto const& w4 = weightsByTap<4>;
    for (int m = 0; m < 3; ++m)
    {
        for (int j = 1; j < 16; ++j)
        {
            double sum = 0.0;
            for (int tap = 0; tap < 10; ++tap)
            {
                sum += w16[m][tap][j - 1];
                EXPECT_EQ (w16[m][tap][j - 1], w16[m][9 - tap][16 - j - 1]) << m << " " << tap << " " << j;
                if (j % 2 == 0)
                {
                    EXPECT_EQ (w8[m][tap][j / 2 - 1], w16[m][tap][j - 1]);
                }
                if (j % 4 == 0)
                {
                    EXPECT_EQ (w4[m][tap][j / 4 - 1], w16[m][tap][j - 1]);
                }
            }
            // Rows given to eight decimals sum to 1 within their rounding, the others exactly.
            EXPECT_NEAR (sum, 1.0, 3e-8) << "quality " << m << ", point " << j;
        }
    }
}

TEST (JointSaturation, SpeedScalesTheEnvelopeTimeConstants)
{
    // Time constants from below one sub-step to far above the series threshold (1/tau <= 0.05).
    JointSaturation j;
    j.baseTau[0] = 0.5;
    j.baseTau[1] = 19.0;
    j.baseTau[2] = 20.0;
    j.baseTau[3] = 2.3e5;
    j.envA.env = 0.25;
    j.envA.prevInput = -0.5;
    j.envB.env = 0.125;
    j.envB.prevInput = 0.75;
    for (double speed : { 1.0, 2.0, 300.0 })
    {
        j.speed (speed);
        RampEnvelope const* env[4] = { &j.envA, &j.envA, &j.envB, &j.envB };
        for (int i = 0; i < 4; ++i)
        {
            bool const attack = i % 2 == 0;
            double const tau = attack ? env[i]->attackTau : env[i]->releaseTau;
            double const step = attack ? env[i]->attackStep : env[i]->releaseStep;
            double const ramp = attack ? env[i]->attackRamp : env[i]->releaseRamp;
            EXPECT_EQ (tau, j.baseTau[i] / speed);
            // The exact one-unit responses, in long double: 1 − e^(−x) and
            // 1 − (1 − e^(−x))/x = x/2! − x²/3! + x³/4! − … with x = 1/tau. (The solver's series
            // stops after x⁷, which costs a few 1e-15 at its threshold x = 0.05.)
            long double const x = 1.0L / tau;
            long double const e = -std::expm1 (-x);
            long double r = 0.0L;
            if (x < 1.0L)
            {
                long double term = 1.0L;
                for (int k = 1; k < 30; ++k)
                {
                    term *= -x / (k + 1);
                    r -= term;
                }
            }
            else
            {
                r = 1.0L - e / x;
            }
            EXPECT_NEAR (step, static_cast<double> (e), 2e-16 * static_cast<double> (e)) << i << " at speed " << speed;
            EXPECT_NEAR (ramp, static_cast<double> (r), 1e-14 * static_cast<double> (r)) << i << " at speed " << speed;
        }
        // Only the coefficients change.
        EXPECT_EQ (j.envA.env, 0.25);
        EXPECT_EQ (j.envA.prevInput, -0.5);
        EXPECT_EQ (j.envB.env, 0.125);
        EXPECT_EQ (j.envB.prevInput, 0.75);
    }
}

TEST (JointSaturation, ImpulseResponseWithTheIdentityCurveIsTheReconstructionKernel)
{
    CurveTable const& table = identityTable();
    for (int quality = 0; quality < 3; ++quality)
    {
        for (int n : { 4, 8, 16 })
        {
            for (int m : { 1, 4 })
            {
                SolverSetup s;
                s.quality = quality;
                JointSaturation j = started (s, table);
                j.points = n;
                j.subSteps = m;
                double const(&kernel)[13] = reconstruction::kernels[quality][n == 4 ? 0 : (n == 8 ? 1 : 2)];
                for (int i = 0; i < 20; ++i)
                {
                    float const out = j.tick (i == 0 ? 1.0 : 0.0, 0.0, table);
                    double const want = i < 13 ? kernel[i] : 0.0;
                    EXPECT_NEAR (out, want, std::fabs (want) * 1.2e-7 + 1e-12)
                        << "quality " << quality << ", N " << n << ", M " << m << ", tap " << i;
                }
            }
        }
    }
}

TEST (JointSaturation, EqualPathsGiveExactlyZero)
{
    CurveTable const& table = marrow::dsp::path::curveTable (0);
    struct Case
    {
        int quality;
        double bias;
        bool moving;
    };
    Case const cases[] = {
        { 0, -0.2777, false }, { 1, 0.0, false },    { 2, 1.0, false }, { 0, 30.0, false },
        { 1, 60.0, false },    { 0, -0.2777, true }, { 1, 0.9, true },  { 2, -3.0, true },
    };
    for (Case const& c : cases)
    {
        JointSaturation j = started (voiceSetup (0, 48000.0, c.quality, c.bias), table);
        double const steady = j.ySpline[1] * 2.0;
        for (int n = 0; n < 3000; ++n)
        {
            double const b = c.moving ? c.bias + 0.7 * std::sin (0.003 * n) : c.bias;
            ASSERT_EQ (j.tick (b, b, table), 0.0f) << "bias " << c.bias << ", call " << n;
        }
        if (! c.moving)
        {
            // A steady bias keeps both paths in their settled state.
            EXPECT_NEAR (j.ySpline[0], 23.0 * steady / 24.0, 1e-12 * std::fmax (1.0, std::fabs (steady)));
            EXPECT_NEAR (j.ySpline[1], steady / 2.0, 1e-12 * std::fmax (1.0, std::fabs (steady)));
            EXPECT_NEAR (j.ySpline[2], steady / 24.0, 1e-12 * std::fmax (1.0, std::fabs (steady)));
            EXPECT_EQ (j.xSpline[0], j.ySpline[0]);
        }
    }
}

TEST (JointSaturation, SmallSignalPassesWithTheCurveSlopeSixSamplesLate)
{
    // A quiet low tone around the bias: the output is the curve's slope at the bias times the
    // input, delayed by the solver's six samples (the kernel is flat this low).
    CurveTable const& table = marrow::dsp::path::curveTable (0);
    for (double bias : { -0.2777, 0.4 })
    {
        JointSaturation j = started (voiceSetup (0, 48000.0, 0, bias), table);
        j.weightA = j.weightB = 0.0;
        double const slope = (table.valueAt (bias + 1e-6) - table.valueAt (bias - 1e-6)) / 2e-6;
        double err = 0.0, ref = 0.0;
        for (int n = 0; n < 4000; ++n)
        {
            double const amp = 1e-3;
            double const x = bias + amp * std::sin (2.0 * kPi * 500.0 * n / 96000.0);
            double const out = j.tick (x, bias, table);
            if (n >= 1000)
            {
                double const want = slope * amp * std::sin (2.0 * kPi * 500.0 * (n - 6) / 96000.0);
                err += (out - want) * (out - want);
                ref += want * want;
            }
        }
        EXPECT_LT (10.0 * std::log10 (err / ref), -50.0) << "bias " << bias;
    }
}

TEST (JointSaturation, ExcessEnvelopeFollowsThePositivePartOfTheExcess)
{
    // With one sub-step and four points the envelope's end point is the history sample x[n − 4],
    // so its input is known exactly. A reference follower fed the positive part of each linear
    // excess in many small pieces must agree: a sub-step whose excess crosses zero is split at the
    // crossing rather than treated as a ramp from zero over the whole sub-step.
    CurveTable const& table = marrow::dsp::path::curveTable (0);
    SolverSetup s;
    s.sampleRate = 96000.0;
    s.quality = 2; // 768 kHz: four points, one sub-step
    s.envelopes.threshold = 0.5;
    s.envelopes.weightA = 0.3;
    JointSaturation j = started (s, table);
    j.baseTau[0] = 1.5;
    j.baseTau[1] = 6.0;
    j.speed (1.0);
    ASSERT_EQ (j.points, 4);
    ASSERT_EQ (j.subSteps, 1);

    RampEnvelope reference = j.envA;
    std::vector<double> inputs;
    int crossings = 0;
    for (int n = 0; n < 400; ++n)
    {
        double const x = std::sin (0.23 * n) + 0.3 * std::sin (0.61 * n);
        inputs.push_back (x);
        j.tick (x, 0.0, table);
        if (n < 4)
            continue;
        double const prev = inputs[n - 5 < 0 ? 0 : n - 5] - s.envelopes.threshold;
        double const u = inputs[n - 4] - s.envelopes.threshold;
        double const from = n == 4 ? s.bias - s.envelopes.threshold : prev;
        crossings += (from < 0.0) != (u < 0.0);
        int const pieces = 4096;
        for (int i = 0; i < pieces; ++i)
        {
            double const a = from + (u - from) * i / pieces;
            double const b = from + (u - from) * (i + 1) / pieces;
            reference.segment (std::max (a, 0.0), std::max (b, 0.0), 1.0 / pieces);
        }
        ASSERT_NEAR (j.envA.env, reference.env, 1e-7) << "call " << n;
    }
    EXPECT_GT (crossings, 20);
}

TEST (JointSaturation, ChangingTheCurveTableForgetsEverythingRemembered)
{
    CurveTable const& first = marrow::dsp::path::curveTable (0);
    CurveTable const& second = marrow::dsp::path::curveTable (3);
    for (int quality = 0; quality < 3; ++quality)
    {
        JointSaturation j = started (voiceSetup (0, 48000.0, quality, -0.2777), first);
        int n = 0;
        for (; n < 500; ++n)
            j.tick (testSignal (n, 2.0) - 0.2777, -0.2777, first);
        ASSERT_TRUE (j.cacheX.adValid || j.cacheX.hermValid);

        // What a solver must be after the switch: the same state with nothing remembered.
        JointSaturation fresh = j;
        fresh.cacheX = fresh.cacheY = CurveTable::MomentCache {};
        fresh.lastTable = &second;
        for (int k = 0; k < 50; ++k, ++n)
        {
            double const x = testSignal (n, 2.0) - 0.2777;
            ASSERT_EQ (j.tick (x, -0.2777, second), fresh.tick (x, -0.2777, second)) << "quality " << quality;
        }
    }
}

TEST (JointSaturation, UnknownPointAndSubStepCountsRunAsFourAndOne)
{
    CurveTable const& table = marrow::dsp::path::curveTable (1);
    JointSaturation a = started (voiceSetup (1, 96000.0, 2, 0.3), table);
    ASSERT_EQ (a.points, 4);
    ASSERT_EQ (a.subSteps, 1);
    JointSaturation b = a;
    b.points = 5;
    b.subSteps = 3;
    JointSaturation c = a;
    c.points = 0;
    c.subSteps = -2;
    JointSaturation d = a; // a combination no rate selects, for contrast
    d.points = 8;
    bool differs = false;
    for (int n = 0; n < 2000; ++n)
    {
        double const x = testSignal (n, 1.5) + 0.3;
        float const out = a.tick (x, 0.3, table);
        ASSERT_EQ (b.tick (x, 0.3, table), out) << n;
        ASSERT_EQ (c.tick (x, 0.3, table), out) << n;
        differs = differs || d.tick (x, 0.3, table) != out;
    }
    EXPECT_TRUE (differs);
}

namespace
{
// Aliasing of a hard-driven, bin-centred tone: power of every base-rate bin outside ±2 bins of the
// tone's harmonics, relative to the tone, after bringing the oversampled output down with the
// engine's own half-band decimator. `joint` selects the solver; otherwise the curve is evaluated
// once per oversampled sample (the bias's own response subtracted, as the solver does).
double aliasingDb (int quality, bool joint, int style, double amplitude, double bias)
{
    constexpr double baseRate = 48000.0;
    constexpr int fftSize = 16384;
    constexpr int toneBin = 3131; // 9172.9 Hz; its harmonics fold onto other bins
    int const factor = 2 << quality;
    CurveTable const& table = marrow::dsp::path::curveTable (style);

    SolverSetup s;
    s.sampleRate = baseRate;
    s.quality = quality;
    s.bias = bias;
    JointSaturation solver = started (s, table);
    double const biasResponse = table.valueAt (bias);

    Oversampler down;
    down.prepare (quality + 1);
    int const frames = fftSize / 16 + 64; // settle, then one whole period of the FFT
    std::vector<double> base;
    base.reserve (static_cast<size_t> (frames) * 16);
    long n = 0;
    for (int frame = 0; frame < frames; ++frame)
    {
        float* top = down.buffers[quality + 1].data();
        for (int i = 0; i < 16 * factor; ++i, ++n)
        {
            double const phase =
                2.0 * kPi * toneBin * static_cast<double> (n) / (static_cast<double> (fftSize) * factor);
            double const x = bias + amplitude * std::sin (phase);
            top[i] = joint ? solver.tick (x, bias, table) : static_cast<float> (table.valueAt (x) - biasResponse);
        }
        down.downsample (16);
        for (int i = 0; i < 16; ++i)
            base.push_back (down.buffers[0][static_cast<size_t> (i)]);
    }

    std::vector<std::complex<double>> spectrum (base.end() - fftSize, base.end());
    fft (spectrum);
    double tone = 0.0, alias = 0.0;
    for (int k = 1; k < fftSize / 2; ++k)
    {
        double const power = std::norm (spectrum[static_cast<size_t> (k)]);
        int const nearest = (k + toneBin / 2) / toneBin; // nearest harmonic
        if (k == toneBin)
            tone = power;
        else if (std::abs (k - nearest * toneBin) > 2)
            alias += power;
    }
    return 10.0 * std::log10 (alias / tone);
}
} // namespace

TEST (JointSaturation, SuppressesAliasingOfAHardDrivenTone)
{
    // A 9.17 kHz tone twelve decibels above the knee of the tape curve. Plain evaluation at the
    // oversampled rate folds the curve's upper harmonics back into the band; the solver must leave
    // at least 20 dB less of them at every quality.
    for (int quality = 0; quality < 3; ++quality)
    {
        double const plain = aliasingDb (quality, false, 0, 4.0, -0.2777);
        double const solver = aliasingDb (quality, true, 0, 4.0, -0.2777);
        RecordProperty ("aliasing_plain_q" + std::to_string (quality), std::to_string (plain));
        RecordProperty ("aliasing_solver_q" + std::to_string (quality), std::to_string (solver));
        std::printf ("quality %d: aliases %.1f dB plain, %.1f dB joint saturation\n", quality, plain, solver);
        EXPECT_LT (solver, plain - 20.0) << "quality " << quality;
    }
}

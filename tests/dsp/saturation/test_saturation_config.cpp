#include "dsp/saturation/ReconstructionWeights.h"
#include "dsp/saturation/SaturationConfig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

using marrow::dsp::saturation::Config;
namespace reconstruction = marrow::dsp::saturation::reconstruction;

namespace
{
Config prepared (double sampleRate, int quality)
{
    Config c;
    c.prepare (sampleRate, quality);
    return c;
}

int kernelIndex (int points) { return points == 4 ? 0 : (points == 8 ? 1 : 2); }

// Largest |H(ω)·C(ω) − 1| over (0, edge]: how flat the solver plus its correction leaves the band.
double largestDeviation (Config const& c, double edge)
{
    double const(&h)[13] = reconstruction::kernels[c.mode][kernelIndex (c.points)];
    double worst = 0.0;
    for (int f = 1; f <= 4000; ++f)
    {
        double const w = edge * f / 4000.0;
        double H = 0.0;
        for (int i = 0; i < 13; ++i)
            H += h[i] * std::cos ((i - 6) * w);
        double C = 1.0;
        for (int k = 1; k <= 3; ++k)
            C += c.droop[3 - k] * 2.0 * (std::cos (k * w) - 1.0);
        worst = std::max (worst, std::fabs (H * C - 1.0));
    }
    return worst;
}
} // namespace

TEST (SaturationConfig, UnpreparedHoldsNoCorrection)
{
    Config const c;
    EXPECT_EQ (c.points, 4);
    EXPECT_EQ (c.mode, 0);
    EXPECT_EQ (c.droop[0], 0.0);
    EXPECT_EQ (c.droop[1], 0.0);
    EXPECT_EQ (c.droop[2], 0.0);
}

TEST (SaturationConfig, PointsFollowTheOversampledRate)
{
    struct Case
    {
        double sampleRate;
        int quality;
        int points;
    };
    Case const cases[] = {
        { 44100.0, 0, 16 },
        { 48000.0, 0, 16 },
        { 44100.0, 1, 8 },
        { 48000.0, 1, 8 },
        { 44100.0, 2, 8 },
        { 48000.0, 2, 8 },
        { 88200.0, 2, 4 },
        { 96000.0, 2, 4 },
        { 192000.0, 0, 8 },
        { 192000.0, 1, 4 },
        { 88200.0, 0, 8 }, // 176400 exactly
        { std::nextafter (88200.0, 0.0), 0, 16 },
        { 88200.0, 2, 4 }, // 705600 exactly
        { std::nextafter (88200.0, 0.0), 2, 8 },
    };
    for (Case const& c : cases)
    {
        Config const config = prepared (c.sampleRate, c.quality);
        EXPECT_EQ (config.points, c.points) << c.sampleRate << " Hz, quality " << c.quality;
        EXPECT_EQ (config.mode, c.quality);
    }
}

TEST (SaturationConfig, CorrectionFlattensTheSolverAcrossTheAudioBand)
{
    // Band edge: the base rate's Nyquist frequency, but never above 20 kHz. Each bound is about 10%
    // above what this correction leaves with these kernels: a ripple of a few 1e-4 over the wide
    // bands of 2x at 44.1 and 48 kHz (1.2e-3 at 32 kHz, whose band reaches half the oversampled
    // Nyquist frequency), below 2e-6 at 4x and 1.5e-7 at 8x.
    struct Case
    {
        double sampleRate;
        int quality;
        double tolerance;
    };
    Case const cases[] = {
        { 44100.0, 0, 5e-4 },   { 48000.0, 0, 2.2e-4 }, { 48000.0, 1, 8.5e-7 }, { 48000.0, 2, 1.5e-7 },
        { 96000.0, 2, 6e-10 },  { 32000.0, 0, 1.3e-3 }, { 32000.0, 1, 4e-6 },   { 44100.0, 1, 1.8e-6 },
        { 44100.0, 2, 7e-9 },   { 88200.0, 0, 2e-7 },   { 96000.0, 1, 1.3e-7 }, { 192000.0, 0, 5e-8 },
        { 192000.0, 2, 3e-12 },
    };
    for (Case const& c : cases)
    {
        Config const config = prepared (c.sampleRate, c.quality);
        double const edge =
            2.0 * std::numbers::pi * std::min (c.sampleRate / 2.0, 20000.0) / (c.sampleRate * (2 << c.quality));
        double const deviation = largestDeviation (config, edge);
        EXPECT_LT (deviation, c.tolerance) << c.sampleRate << " Hz, quality " << c.quality;
        // Without the correction the solver's droop is far larger.
        Config uncorrected = config;
        uncorrected.droop[0] = uncorrected.droop[1] = uncorrected.droop[2] = 0.0;
        EXPECT_GT (largestDeviation (uncorrected, edge), 20.0 * deviation);
    }
}

TEST (SaturationConfig, DesignsLandOnTheIntendedCorrection)
{
    // The designs for the usual rates, to the few decimals that do not depend on the last digits
    // of the kernels.
    struct Case
    {
        double sampleRate;
        int quality;
        double c3, c2, c1;
    };
    Case const cases[] = {
        { 44100.0, 0, -0.010690, 0.088170, -0.424739 }, { 48000.0, 0, -0.009594, 0.083456, -0.415079 },
        { 48000.0, 1, -0.006378, 0.067564, -0.380829 }, { 48000.0, 2, -0.005499, 0.062488, -0.368428 },
        { 96000.0, 2, -0.005716, 0.064779, -0.379549 },
    };
    for (Case const& c : cases)
    {
        Config const config = prepared (c.sampleRate, c.quality);
        EXPECT_NEAR (config.droop[0], c.c3, 2e-5) << c.sampleRate << " Hz, quality " << c.quality;
        EXPECT_NEAR (config.droop[1], c.c2, 2e-5) << c.sampleRate << " Hz, quality " << c.quality;
        EXPECT_NEAR (config.droop[2], c.c1, 2e-5) << c.sampleRate << " Hz, quality " << c.quality;
    }
}

TEST (SaturationConfig, TaylorDesignsDoNotDependOnTheRate)
{
    // Narrow bands (edge below 0.35 rad) match 1/H at ω = 0; rates with the same quality and point
    // count then share their coefficients exactly.
    struct Pair
    {
        double rateA, rateB;
        int quality;
    };
    Pair const pairs[] = {
        { 96000.0, 192000.0, 2 }, { 96000.0, 176400.0, 2 }, { 48000.0, 50000.0, 2 }, { 96000.0, 100000.0, 1 }
    };
    for (Pair const& p : pairs)
    {
        Config const a = prepared (p.rateA, p.quality);
        Config const b = prepared (p.rateB, p.quality);
        ASSERT_EQ (a.points, b.points);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (a.droop[i], b.droop[i]) << p.rateA << " vs " << p.rateB << ", coefficient " << i;
    }
    // A wide band is fitted over the band instead, so its design moves with the rate.
    EXPECT_NE (prepared (44100.0, 0).droop[2], prepared (48000.0, 0).droop[2]);
}

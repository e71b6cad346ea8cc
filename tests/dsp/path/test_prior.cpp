// Loudness and harmonic prior: the model sine, biasNorm, the prediction cache, the prior's loss
// rounding and the equalisation correction.

#include "dsp/path/Path.h"
#include "path_internals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using marrow::dsp::SaturatorParams;
using marrow::dsp::path::biasNorm;
using marrow::dsp::path::curveValue;
using marrow::dsp::path::kModelSine;
using marrow::dsp::path::Path;
using marrow::dsp::path::Prediction;
using marrow::dsp::path::Shape;
using marrow::dsp::path::Voice;
using marrow::dsp::path::voice;

namespace
{

struct PriorFixture : ::testing::Test
{
    Path path;

    void SetUp() override { startStyle (0); }

    void startStyle (int style)
    {
        SaturatorParams p;
        p.style = style;
        path.prepare (48000.0);
        path.start (p, Shape::of (p));
        internals (path).inputLossDb = 0.0f; // the input heard at the model signal's own level
    }

    int slotOf (Prediction const& e) const { return static_cast<int> (&e - internals (path).predictions); }
};

// Small-signal slope of the single-precision curve, by a wide central difference in double.
double slope (Voice const& v, float x)
{
    float const h = 1e-3f;
    return (static_cast<double> (curveValue (v, x + h)) - curveValue (v, x - h)) / (2.0 * h);
}

} // namespace

TEST (PriorTables, ModelSine)
{
    EXPECT_NEAR (kModelSine[0], 0.1305262f, 1e-7f);
    EXPECT_NEAR (kModelSine[5], 0.9914449f, 1e-7f);
    EXPECT_NEAR (kModelSine[12], -0.1305263f, 1e-7f);
    for (int k = 0; k < 24; ++k)
    {
        float const phase = (6.2831855f * (static_cast<float> (k) + 0.5f)) / 24.0f;
        EXPECT_EQ (kModelSine[static_cast<size_t> (k)],
                   static_cast<float> (std::sin (static_cast<long double> (phase))))
            << k;
    }
    // Harmonic rows: cos and sin of h·θk.
    EXPECT_NEAR (Path::kPriorTrig[0][0], std::cos (2.0 * std::numbers::pi * 0.5 / 24.0), 1e-7);
    EXPECT_NEAR (Path::kPriorTrig[5][7], std::sin (3.0 * 2.0 * std::numbers::pi * 7.5 / 24.0), 1e-7);
}

// At the style's own bias point the small-signal gain through curve and biasNorm is 1, for any
// drive gain; away from it biasNorm never exceeds the inverse slope.
TEST (PriorBiasNorm, UnityGainAtTheStyleOffset)
{
    for (int style = 0; style < 5; ++style)
    {
        Voice const& v = voice (style);
        float const b0 = v.biasOffset;
        float const d = 0.0001f;
        float const inverseSlope = 0.0002f / (curveValue (v, b0 + d) - curveValue (v, b0 - d));
        for (float const gain : { 0.1f, 1.0f, 30.0f })
            EXPECT_EQ (biasNorm (v, b0, gain), inverseSlope) << style;
        EXPECT_NEAR (slope (v, b0) * biasNorm (v, b0, 1.0f), 1.0, 2e-3) << style;

        for (float const control : { -1.0f, -0.4f, 0.2f, 1.0f })
        {
            float const b = b0 + 0.3f * control;
            for (float const gain : { 0.5f, 4.0f })
            {
                float const norm = biasNorm (v, b, gain);
                float const sb = 0.0002f / (curveValue (v, b + d) - curveValue (v, b - d));
                EXPECT_GT (norm, 0.0f);
                EXPECT_LE (norm, sb) << style << " " << control;
            }
        }
        // Continuous at the offset.
        EXPECT_NEAR (biasNorm (v, b0 + 1e-4f, 1.0f) / biasNorm (v, b0, 1.0f), 1.0, 1e-2) << style;
    }
}

// A repeated prediction is taken from the cache without evaluating the curve; a fifth distinct one
// replaces the oldest entry.
TEST_F (PriorFixture, PredictionCacheHitAndEviction)
{
    Prediction const& first = path.prediction (3.0f, 0.2f, 1.0f);
    int const slot = slotOf (first);
    internals (path).predictions[slot].gainDb = 1234.0f; // a recomputation would overwrite this
    Prediction const& again = path.prediction (3.0f, 0.2f, 1.0f);
    EXPECT_EQ (&again, &first);
    EXPECT_EQ (again.gainDb, 1234.0f);

    path.prediction (4.0f, 0.2f, 1.0f);
    path.prediction (5.0f, 0.2f, 1.0f);
    path.prediction (6.0f, 0.2f, 1.0f);
    Prediction const& fifth = path.prediction (7.0f, 0.2f, 1.0f);
    EXPECT_EQ (slotOf (fifth), slot) << "the oldest entry is replaced";
    EXPECT_EQ (fifth.level, 7.0f);
    EXPECT_EQ (path.prediction (4.0f, 0.2f, 1.0f).level, 4.0f);
    EXPECT_EQ (internals (path).nextPrediction, 1u) << "a hit does not advance the round robin";

    // A value that is not a number never matches.
    float const nan = std::numeric_limits<float>::quiet_NaN();
    Prediction const& a = path.prediction (nan, 0.0f, 0.0f);
    Prediction const& b = path.prediction (nan, 0.0f, 0.0f);
    EXPECT_NE (&a, &b);

    // reset invalidates the cache.
    path.reset();
    for (Prediction const& e : internals (path).predictions)
        EXPECT_FALSE (e.valid);
    EXPECT_EQ (internals (path).nextPrediction, 0u);
}

// The prior rounds the loss to 0.01 dB, so a slightly drifting loss computes once.
TEST_F (PriorFixture, LossRoundingComputesOnce)
{
    path.prior (5.0f, 0.1f, 0.004f);
    EXPECT_EQ (internals (path).priorLoss, 0.0f);
    unsigned const next = internals (path).nextPrediction;
    internals (path).priorGainDb = 99.0f; // sentinels: a recomputation would overwrite them
    internals (path).harmonics[0] = -1.0f;
    path.prior (5.0f, 0.1f, 0.0049f);
    EXPECT_EQ (internals (path).priorGainDb, 99.0f);
    EXPECT_EQ (internals (path).harmonics[0], -1.0f);
    EXPECT_EQ (internals (path).nextPrediction, next);

    path.prior (5.0f, 0.1f, 0.006f);
    EXPECT_EQ (internals (path).priorLoss, 0.01f);
    EXPECT_NE (internals (path).priorGainDb, 99.0f);

    path.prior (5.0f, 0.1f, 45.0f);
    EXPECT_EQ (internals (path).priorLoss, 30.0f);
    path.prior (5.0f, 0.1f, -20.0f);
    EXPECT_EQ (internals (path).priorLoss, -12.0f);
}

// What the prior predicts: a nearly linear gain at low level, compression and harmonics at high
// level; harmonic shares sum to 1.
TEST_F (PriorFixture, PredictedGainAndHarmonics)
{
    for (int style = 0; style < 5; ++style)
    {
        startStyle (style);
        // Low level: output energy = input energy × the drive gain.
        EXPECT_NEAR (path.prediction (-30.0f, 0.0f, 0.0f).gainDb, 30.0f, 0.05f) << style;
        path.prior (-30.0f, 0.0f, 0.0f);
        EXPECT_EQ (internals (path).priorGainDb, path.prediction (-30.0f, 0.0f, 0.0f).gainDb) << "within the range";
        EXPECT_GT (internals (path).harmonics[0], 0.999f);

        path.prior (30.0f, 0.0f, 0.0f);
        // Driven 30 dB harder, the output rises by far less than 30 dB.
        EXPECT_GT (internals (path).priorGainDb, -20.0f) << style;
        EXPECT_LT (internals (path).priorGainDb, 0.0f) << style;
        EXPECT_GT (internals (path).harmonics[2], 0.01f) << "a strong third harmonic";
        double sum = 0.0;
        for (float const h : internals (path).harmonics)
            sum += h;
        EXPECT_NEAR (sum, 1.0, 1e-6);
    }

    // An identically zero output: the fundamental takes the whole share, the gain the top of its
    // range.
    path.prior (-300.0f, 0.0f, 0.0f);
    Prediction const& silent = path.prediction (-300.0f, 0.0f, 0.0f);
    for (float const o : silent.outputs)
        EXPECT_EQ (o, 0.0f);
    EXPECT_EQ (internals (path).harmonics[0], 1.0f);
    for (int h = 1; h < 8; ++h)
        EXPECT_EQ (internals (path).harmonics[h], 0.0f);
    EXPECT_EQ (internals (path).priorGainDb, Path::kMaxPriorGainDb);
}

// The low cut's share of the input energy enters the prior as a loss; the equalisation after the
// saturation corrects the expected gain by how it treats the predicted harmonics.
TEST_F (PriorFixture, LossIntoPrior)
{
    float energy[20];
    std::fill (std::begin (energy), std::end (energy), 1.0f);

    // Before the first prior since the start nothing happens.
    internals (path).priorGainDb = 7.0f;
    internals (path).eqCorrectionDb = 3.0f;
    path.lossIntoPrior (energy);
    EXPECT_EQ (internals (path).priorGainDb, 7.0f);
    EXPECT_EQ (internals (path).eqCorrectionDb, 3.0f);

    path.prior (20.0f, 0.0f, 0.0f);
    // No band energy: loss 0 and no correction.
    float const zero[20] = {};
    path.lossIntoPrior (zero);
    EXPECT_EQ (internals (path).priorLoss, 0.0f);
    EXPECT_EQ (internals (path).eqCorrectionDb, 0.0f);

    // A low cut that halves the power in every band: a 3.01 dB loss. An equalisation that passes
    // only the fundamentals: the correction is the fundamental's share of the output, in dB.
    for (int b = 0; b < 20; ++b)
    {
        internals (path).bandWeight[b] = 0.5f;
        for (int h = 0; h < 8; ++h)
            internals (path).harmonicGain[b][h] = h == 0 ? 1.0f : 0.0f;
    }
    path.lossIntoPrior (energy);
    EXPECT_EQ (internals (path).priorLoss, 3.01f);
    float const expected =
        std::round (static_cast<float> (10.0 * std::log10 (internals (path).harmonics[0])) * 100.0f) * 0.01f;
    EXPECT_EQ (internals (path).eqCorrectionDb, expected);
    EXPECT_LT (internals (path).eqCorrectionDb, 0.0f);
}

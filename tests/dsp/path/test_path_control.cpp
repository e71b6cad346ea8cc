// Path frame control: smoothing with exact settling, the first frame after a start, the holds for
// the automatic gain, the slow level, the cut filters' clamps and designs, the equalisation tables.

#include "dsp/path/autogain_test_access.h"
#include "test_path_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace pathtest;
using marrow::dsp::HighcutPole;
using marrow::dsp::path::Smoother;
using marrow::dsp::path::SvfRamp;

namespace
{

struct ControlFixture : ::testing::Test
{
    double sr = 48000.0;
    Path path;
    BandBank bands;
    SaturatorParams p;
    double inputPower = 0.0; // the input's level the frames hear (0: nothing heard)

    void startWith (SaturatorParams const& params, double rate = 48000.0)
    {
        sr = rate;
        p = params;
        bands.prepare (rate);
        path.prepare (rate);
        path.reset();
        path.start (p, Shape::of (p));
    }

    void frames (int count)
    {
        for (int i = 0; i < count; ++i)
            path.beginControl (p, bands, inputPower, inputPower);
    }
};

} // namespace

// A step of the target settles without overshoot and lands exactly on it after finitely many
// frames; then both stages hold the target and the output repeats exactly.
TEST (PathSmoother, StepLandsExactlyWithoutOvershoot)
{
    Path path;
    path.prepare (48000.0);
    struct Case
    {
        Smoother s;
        double from, to;
    };
    Case cases[] = {
        { internals (path).levelSmooth, -2.9241, 31.654 },
        { internals (path).biasSmooth, 0.0, -0.7f },
        { internals (path).lowcutSmooth, std::log (20.0f), std::log (1000.0f) },
        { internals (path).highcutSmooth, std::log (20000.0f), std::log (1000.0f) },
        { internals (path).toneSmooth, 12.0, 0.0 },
    };
    for (Case& c : cases)
    {
        double const target = static_cast<float> (c.to);
        c.s.hold (static_cast<float> (c.from));
        float previous = static_cast<float> (c.from);
        int frames = 0;
        float out = previous;
        while (out != static_cast<float> (target))
        {
            out = c.s.next (target);
            ASSERT_LT (++frames, 3000) << "never lands on " << target;
            // Monotone, never past the target.
            if (target > c.from)
                ASSERT_TRUE (out >= previous && out <= static_cast<float> (target));
            else
                ASSERT_TRUE (out <= previous && out >= static_cast<float> (target));
            previous = out;
        }
        EXPECT_GT (frames, 10) << "a step glides";
        EXPECT_EQ (c.s.y1, target);
        EXPECT_EQ (c.s.y2, target);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ (c.s.next (target), static_cast<float> (target));
    }
}

// The first frame after a start holds every coefficient constant, whatever the ramps held before,
// and the smoothers start on the snapshot's values.
TEST_F (ControlFixture, FirstFrameAfterStartSnaps)
{
    SaturatorParams q;
    q.style = 1;
    q.drive = 4.0f;
    q.bias = 0.35f;
    q.tone = -7.0f;
    q.lowcut = 120.0f;
    q.highcut = 7000.0f;
    bands.prepare (sr);
    path.prepare (sr);
    // Stale values from an earlier life of the path.
    internals (path).lowcutRamp.to.g = 0.3f;
    internals (path).toneHighRamp.to.m0 = 5.0f;
    internals (path).biasRamp = { 0.9f, -0.9f };
    internals (path).makeupRamp = { 3.0f, 0.2f };
    internals (path).toneGainRamp = { 0.1f, 2.0f };
    internals (path).driveRamp = { 7.0f, 0.5f };
    path.start (q, Shape::of (q));
    p = q;
    frames (1);

    for (SvfRamp const* r :
         { &internals (path).lowcutRamp, &internals (path).toneLowRamp, &internals (path).toneHighRamp,
           &internals (path).dryToneLowRamp, &internals (path).dryToneHighRamp, &internals (path).dryHighcutRamp })
        EXPECT_TRUE (r->from == r->to);
    EXPECT_EQ (internals (path).biasRamp.from, internals (path).biasRamp.to);
    EXPECT_EQ (internals (path).makeupRamp.from, internals (path).makeupRamp.to);
    EXPECT_EQ (internals (path).toneGainRamp.from, internals (path).toneGainRamp.to);
    EXPECT_EQ (internals (path).driveRamp.from, internals (path).driveRamp.to);
    EXPECT_FALSE (internals (path).snapRamps);
    EXPECT_TRUE (internals (path).toneSteady);

    // No glide: the smoothed controls are the snapshot's.
    EXPECT_EQ (internals (path).glide.tone, q.tone);
    EXPECT_EQ (internals (path).glide.bias, q.bias);
    EXPECT_EQ (internals (path).glide.lowcutHz, std::exp (std::log (q.lowcut)));
    EXPECT_EQ (static_cast<float> (internals (path).levelSmooth.y2),
               marrow::dsp::path::driveLevel (marrow::dsp::path::voice (1), q.drive, q.punish));
    EXPECT_EQ (internals (path).biasRamp.to, marrow::dsp::path::voice (1).biasOffset + 0.3f * 0.35f);
}

// Every ramp starts where the previous frame's ended: the coefficients never jump at a frame edge.
TEST_F (ControlFixture, RampsAreContinuousAcrossFrames)
{
    SaturatorParams q;
    q.lowcut = 60.0f;
    q.highcut = 12000.0f;
    startWith (q);
    frames (1);
    for (int frame = 0; frame < 400; ++frame)
    {
        p.drive = frame < 100 ? 2.0f : 9.0f;
        p.tone = frame < 200 ? 8.0f : -4.0f;
        p.bias = frame < 300 ? 0.5f : -1.0f;
        p.lowcut = frame < 150 ? 400.0f : 60.0f;
        Path const before = path;
        frames (1);
        EXPECT_TRUE (internals (path).lowcutRamp.from == internals (before).lowcutRamp.to);
        EXPECT_TRUE (internals (path).toneHighRamp.from == internals (before).toneHighRamp.to);
        EXPECT_TRUE (internals (path).dryToneLowRamp.from == internals (before).dryToneLowRamp.to);
        EXPECT_EQ (internals (path).toneGainRamp.from, internals (before).toneGainRamp.to);
        EXPECT_EQ (internals (path).biasRamp.from, internals (before).biasRamp.to);
        EXPECT_EQ (internals (path).makeupRamp.from, internals (before).makeupRamp.to);
        ASSERT_EQ (internals (path).driveRamp.from, internals (before).driveRamp.to) << frame;
    }
    // Settled: designs and biasNorm stop changing, so every cache hits.
    frames (3000);
    unsigned const next = internals (path).nextBiasNorm;
    Path const settled = path;
    frames (5);
    EXPECT_EQ (internals (path).nextBiasNorm, next);
    EXPECT_TRUE (internals (path).toneSteady);
    EXPECT_EQ (internals (path).makeupRamp.from, internals (path).makeupRamp.to);
    EXPECT_EQ (internals (path).biasRamp.to, internals (settled).biasRamp.to);
}

// A tone step of 6 dB or more holds the automatic gain's level smoothing; any move of an
// equalisation control reloads the equalisation hold.
TEST_F (ControlFixture, HoldsForTheAutomaticGain)
{
    startWith (SaturatorParams {});
    frames (1);
    EXPECT_EQ (internals (path).autoGain.state().toneHold, 0);
    p.tone = 5.9f;
    frames (1);
    EXPECT_EQ (internals (path).autoGain.state().toneHold, 0);
    p.tone = 12.0f;
    frames (1);
    EXPECT_EQ (internals (path).autoGain.state().toneHold, static_cast<int> (0.65 * 48000.0));

    for (int frame = 0; frame < 4; ++frame)
    {
        marrow::dsp::path::AutoGainTestAccess::state (internals (path).autoGain).eqHold = 0;
        p.lowcut = 100.0f + 10.0f * static_cast<float> (frame);
        frames (1);
        EXPECT_EQ (internals (path).autoGain.state().eqHold, internals (path).autoGain.state().eqHoldLength);
    }
    marrow::dsp::path::AutoGainTestAccess::state (internals (path).autoGain).eqHold = 0;
    frames (1);
    EXPECT_EQ (internals (path).autoGain.state().eqHold, 0) << "an unchanged snapshot does not reload the hold";
    EXPECT_TRUE (internals (path).autoGain.state().eqActive);
    p.lowcut = 20.0f;
    p.tone = 0.0f;
    frames (1);
    EXPECT_FALSE (internals (path).autoGain.state().eqActive) << "the shape's cut flags come from the start";
}

// Under automatic gain, a rise of the level of 16 dB or more glides at 0.1 s per stage; a fall or a
// smaller rise at 0.02 s, and without automatic gain always 0.02 s.
TEST_F (ControlFixture, SlowLevelForLargeRisesUnderAutomaticGain)
{
    double const fast = std::exp (-1.0 / (0.02 * 48000.0 / 16.0));
    double const slow = std::exp (-1.0 / (0.1 * 48000.0 / 16.0));
    SaturatorParams q;
    q.autogain = true;
    startWith (q);
    frames (1);
    p.drive = 10.0f; // about +34.6 dB
    frames (1);
    EXPECT_TRUE (internals (path).slowLevel);
    EXPECT_EQ (internals (path).levelSmooth.a1, slow);
    EXPECT_EQ (internals (path).levelSmooth.a2, slow);
    frames (10);
    EXPECT_TRUE (internals (path).slowLevel) << "an unchanged target keeps the slow constant";
    p.drive = 2.0f; // a fall
    frames (1);
    EXPECT_FALSE (internals (path).slowLevel);
    EXPECT_EQ (internals (path).levelSmooth.a1, fast);

    q.autogain = false;
    startWith (q);
    frames (1);
    p.drive = 10.0f;
    frames (1);
    EXPECT_FALSE (internals (path).slowLevel);
    EXPECT_EQ (internals (path).levelSmooth.a1, fast);
}

// Out-of-range and non-numeric cut-offs clamp; the designs sit where the controls say.
TEST_F (ControlFixture, CutFilterClampsAndDesigns)
{
    float const nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float lowcut, highcut;
        float lowLog, highLog;
    };
    for (Case const c : { Case { 5000.0f, 100.0f, std::log (1000.0f), std::log (1000.0f) },
                          Case { nan, nan, std::log (20.0f), std::log (1000.0f) },
                          Case { 1.0f, 1e6f, std::log (20.0f), std::log (20000.0f) } })
    {
        SaturatorParams q;
        q.lowcut = c.lowcut;
        q.highcut = c.highcut;
        startWith (q);
        EXPECT_EQ (internals (path).lowcutSmooth.y1, c.lowLog);
        EXPECT_EQ (internals (path).lowcutSmooth.y2, c.lowLog);
        EXPECT_EQ (internals (path).highcutSmooth.y2, c.highLog);
        frames (3);
        EXPECT_EQ (internals (path).lowcutSmooth.y2, c.lowLog) << "a value that is not a number clamps low";
        EXPECT_EQ (internals (path).highcutSmooth.y2, c.highLog);
    }

    auto const corner = [] (float g, double fs) { return std::atan (static_cast<double> (g)) * fs / std::numbers::pi; };
    // Low cut at 20 Hz: high-pass at 18.8 Hz (Q 0.76), with thump at 19 Hz (Q 1.33).
    SaturatorParams q;
    q.lowcut = 20.0f;
    startWith (q);
    frames (1);
    EXPECT_NEAR (corner (internals (path).lowcutRamp.to.g, 48000.0), 18.8, 1e-4);
    EXPECT_EQ (internals (path).lowcutRamp.to.k, 1.3157895f);
    q.thump = true;
    startWith (q);
    frames (1);
    EXPECT_NEAR (corner (internals (path).lowcutRamp.to.g, 48000.0), 19.0, 1e-4);
    EXPECT_EQ (internals (path).lowcutRamp.to.k, 0.7518797f);

    // High cut at 20000 Hz at 44.1 kHz: the dry measure's low-pass at 0.45·fs = 19845 Hz, the wet
    // pole at 1.24·20000 = 24800 Hz at the oversampled rate.
    q = SaturatorParams {};
    q.highcut = 20000.0f;
    startWith (q, 44100.0);
    frames (1);
    EXPECT_NEAR (corner (internals (path).dryHighcutRamp.to.g, 44100.0), 19845.0, 0.05);
    EXPECT_EQ (internals (path).dryHighcutRamp.to.k, 1.4142135f);
    HighcutPole pole;
    // The control glides as a logarithm, so the design frequency is e^(ln 20000) in single precision.
    EXPECT_NEAR (internals (path).glide.highcutHz, 20000.0f, 0.01f);
    pole.design (1.24 * internals (path).glide.highcutHz, 4 * 44100.0);
    EXPECT_EQ (internals (path).chans[0].highcutPole.b0, pole.b0);
    EXPECT_EQ (internals (path).chans[1].highcutPole.a1, pole.a1);

    // Steep: a fifth-order Butterworth at the set frequency, in three sections at the oversampled
    // rate.
    q.highcut = 3000.0f;
    q.steep = true;
    startWith (q);
    frames (1);
    auto const& ch = internals (path).chans[0];
    EXPECT_EQ (ch.steepSvf1.sampleRate, 192000.0f);
    EXPECT_EQ (ch.steepSvf1.k, 1.618034f);
    EXPECT_EQ (ch.steepSvf2.k, 0.618034f);
    EXPECT_NEAR (corner (ch.steepSvf1.g, 192000.0), 3000.0, 0.01);
    EXPECT_NEAR (std::atan (ch.steepOnePole.G / (1.0 - ch.steepOnePole.G)) * 192000.0 / std::numbers::pi, 3000.0, 0.01);
}

// Tone: the two shelves move their gains in opposite directions, with up to 4.77 dB of level
// compensation; tone 0 is an exact identity.
TEST_F (ControlFixture, ToneDesigns)
{
    struct Case
    {
        float tone;
        double highDb, lowDb, gainDb; // high-frequency gain of the high shelf, low-frequency gain of the low shelf
    };
    for (Case const c : { Case { -12.0f, -23.8, 0.0, 4.77 }, Case { 12.0f, 0.0, -23.7, 4.77 },
                          Case { 6.0f, 0.0, -11.85, 2.385 }, Case { 0.0f, 0.0, 0.0, 0.0 } })
    {
        SaturatorParams q;
        q.tone = c.tone;
        startWith (q);
        frames (1);
        double const fs = 48000.0;
        EXPECT_NEAR (
            10.0 * std::log10 (marrow::dsp::svfPowerResponse (internals (path).dryToneHighRamp.to, 0.45 * fs, fs)),
            c.highDb, 0.3);
        EXPECT_NEAR (10.0 * std::log10 (marrow::dsp::svfPowerResponse (internals (path).dryToneLowRamp.to, 5.0, fs)),
                     c.lowDb, 0.05);
        EXPECT_NEAR (db (internals (path).toneGainRamp.to), c.gainDb, 1e-4);
        if (c.tone == 0.0f)
        {
            EXPECT_EQ (internals (path).toneGainRamp.to, 1.0f);
            EXPECT_EQ (internals (path).toneHighRamp.to.m0, 1.0f);
            EXPECT_EQ (internals (path).toneLowRamp.to.m2, 0.0f);
        }
    }
}

// The equalisation tables: the low cut's power response at the band centres, and tone, tone gain
// and high cut at the harmonics of each band.
TEST_F (ControlFixture, EqualisationTables)
{
    startWith (SaturatorParams {});
    frames (1);
    for (int i = 0; i < 20; ++i)
    {
        EXPECT_EQ (internals (path).bandWeight[i], 1.0f) << "low cut off";
        EXPECT_EQ (internals (path).eqBand[i], 1.0f) << "flat equalisation";
    }
    // At 48 kHz the top band (21600 Hz) keeps its fundamental, its harmonics lie above 0.49·fs.
    EXPECT_EQ (bands.freq[19], 21600.0f);
    EXPECT_GT (internals (path).harmonicGain[19][0], 0.0f);
    for (int h = 1; h < 8; ++h)
        EXPECT_EQ (internals (path).harmonicGain[19][h], 0.0f);

    // Low cut at 200 Hz, high cut at 2000 Hz (its dry low-pass is −3 dB at 2 kHz).
    SaturatorParams q;
    q.lowcut = 200.0f;
    q.highcut = 2000.0f;
    startWith (q);
    frames (1);
    EXPECT_EQ (bands.freq[10], 1000.0f);
    EXPECT_LT (internals (path).bandWeight[0], 0.01f);
    EXPECT_NEAR (internals (path).bandWeight[10], 1.0f, 0.01f);
    EXPECT_NEAR (internals (path).harmonicGain[10][1], 0.5f, 0.01f);
    EXPECT_NEAR (internals (path).harmonicGain[10][0], 1.0 / (1.0 + 1.0 / 16.0), 0.01);
    EXPECT_EQ (internals (path).eqBand[10], internals (path).bandWeight[10] * internals (path).harmonicGain[10][0]);

    // Recomputed only when an input changes.
    internals (path).bandWeight[3] = -5.0f;
    frames (2);
    EXPECT_EQ (internals (path).bandWeight[3], -5.0f);
    p.tone = 3.0f;
    frames (1);
    EXPECT_NE (internals (path).bandWeight[3], -5.0f);
}

// The prior follows the input's level: a quieter input drives the saturation less, so the model
// signal is lowered by how much quieter the input is than the model signal (on the level grid,
// interpolated), a loud one raised; while nothing is heard the last level stays.
TEST_F (ControlFixture, PriorFollowsTheInputLevel)
{
    SaturatorParams q;
    q.style = 1;
    q.drive = 6.0f;
    q.autogain = true;
    startWith (q);
    double const model = Path::kModelPower;
    struct Case
    {
        double power;
        float lossDb; // expected model loss, dB
    };
    float previous = 0.0f, previousLoss = 0.0f;
    for (Case const c : { Case { model, 0.0f }, Case { model / 16.0, 12.0f }, Case { model * 4.0, -6.0f },
                          Case { model / 1000.0, 30.0f }, Case { 0.0, 30.0f } })
    {
        inputPower = c.power;
        frames (3);
        float const level = internals (path).priorLevel, bias = internals (path).priorBias;
        float const at = c.lossDb / Path::kLevelStepDb, cell = std::floor (at);
        float const lower = path.prediction (level, bias, cell * Path::kLevelStepDb).gainDb;
        float const upper = path.prediction (level, bias, (cell + 1.0f) * Path::kLevelStepDb).gainDb;
        float const expected = lower + (upper - lower) * (at - cell);
        EXPECT_NEAR (internals (path).priorGainDb, std::clamp (expected, -40.0f, 12.0f), 0.01f) << c.power;
        // A driven style compresses a louder input more: the expected gain rises with the level.
        if (c.lossDb > previousLoss)
        {
            EXPECT_LT (internals (path).priorGainDb, previous) << c.power;
        }
        if (c.lossDb < previousLoss)
        {
            EXPECT_GT (internals (path).priorGainDb, previous) << c.power;
        }
        previous = internals (path).priorGainDb;
        previousLoss = c.lossDb;
    }
}

// Processing path: set-up (latency, align delays, the steady start) and frame processing (silence,
// chunking, the voice's small-signal level and polarity, the cut filters, tone identity).

#include "dsp/path/autogain_test_access.h"
#include "test_path_rig.h"

#include "dsp/core/CodePath.h"

#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <string>

using namespace pathtest;
using marrow::dsp::Biquad;
using marrow::dsp::path::voice;

namespace
{

SaturatorParams paramsFor (int style, int quality)
{
    SaturatorParams p;
    p.style = style;
    p.quality = quality;
    return p;
}

// Response of a biquad at frequency f (sample rate fs).
std::complex<double> response (Biquad const& b, double f, double fs)
{
    std::complex<double> const z1 = std::polar (1.0, -2.0 * std::numbers::pi * f / fs);
    return (b.b0 + b.b1 * z1 + b.b2 * z1 * z1) / (1.0 + b.a1 * z1 + b.a2 * z1 * z1);
}

bool isIdentity (Biquad const& b)
{
    return b.b0 == 1.0 && b.b1 == 0.0 && b.b2 == 0.0 && b.a1 == 0.0 && b.a2 == 0.0 && b.z1 == 0.0 && b.z2 == 0.0;
}

} // namespace

// The latency is 113 base samples at every rate and quality, made of the oversampler's latency, the
// oversampled processing (solver 6, droop FIR 3, pad r − 1: r + 8 oversampled samples) and the align
// ring.
TEST (PathSetup, LatencyIsTheSameAtEveryRateAndQuality)
{
    int const expectedAlign[3] = { 13, 3, 0 };
    int const expectedOversampler[3] = { 95, 107, 111 };
    for (double const sr : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        Path path;
        ASSERT_EQ (path.prepare (sr), 113) << sr;
        for (auto const& rings : internals (path).alignRings)
            for (auto const& ring : rings)
            {
                EXPECT_EQ (ring.buffer.size(), 128u);
                EXPECT_EQ (ring.mask, 127);
            }
        for (int q = 0; q < 3; ++q)
        {
            path.reset();
            path.start (paramsFor (0, q), Shape::of (paramsFor (0, q)));
            int const r = 2 << q;
            int const padLength = internals (path).chans[0].padLength;
            EXPECT_EQ (padLength, r - 1);
            EXPECT_EQ (6 + 3 + padLength, r + 8) << "oversampled processing";
            EXPECT_EQ (internals (path).oversamplers[q][0].latency, expectedOversampler[q]);
            EXPECT_EQ (internals (path).alignDelay, expectedAlign[q]) << sr << " q" << q;
            EXPECT_EQ (internals (path).oversamplers[q][0].latency + (r + 8) / r + internals (path).alignDelay, 113);
        }
    }
}

// The solver's envelope sub-steps follow the oversampled rate.
TEST (PathSetup, SolverSubStepsFollowTheOversampledRate)
{
    struct Case
    {
        double sr;
        int quality;
        int subSteps;
    };
    for (Case const c : { Case { 48000, 0, 4 }, Case { 48000, 1, 2 }, Case { 48000, 2, 1 }, Case { 44100, 0, 4 },
                          Case { 44100, 1, 2 }, Case { 44100, 2, 1 }, Case { 96000, 0, 2 }, Case { 192000, 0, 1 } })
    {
        Path path;
        path.prepare (c.sr);
        path.start (paramsFor (0, c.quality), Shape::of (paramsFor (0, c.quality)));
        EXPECT_EQ (internals (path).chans[0].joint.subSteps, c.subSteps) << c.sr << " q" << c.quality;
        EXPECT_EQ (internals (path).chans[1].joint.points, internals (path).configs[c.quality].points);
    }
}

// Only Transformer gets the extra low-pass; Tube and Pentode have an exact identity pre-emphasis.
TEST (PathSetup, StyleFilters)
{
    Path path;
    path.prepare (48000.0);
    for (int style = 0; style < 5; ++style)
    {
        internals (path).chans[0].extraLowpass.z1 = 0.5; // a stale state must not survive a start
        path.start (paramsFor (style, 1), Shape::of (paramsFor (style, 1)));
        for (auto const& ch : internals (path).chans)
        {
            if (style == 2)
            {
                // Low-pass at 26 kHz, Q 0.5, at 192 kHz: −6 dB at the corner.
                EXPECT_NEAR (std::abs (response (ch.extraLowpass, 26000.0, 192000.0)), 0.5, 1e-9);
                EXPECT_NEAR (std::abs (response (ch.extraLowpass, 100.0, 192000.0)), 1.0, 1e-4);
            }
            else
            {
                EXPECT_TRUE (isIdentity (ch.extraLowpass)) << style;
            }
            if (style == 1 || style == 4)
            {
                // A 0 dB peaking filter: numerator equals denominator, so y = x exactly.
                EXPECT_EQ (ch.pre.b0, 1.0);
                EXPECT_EQ (ch.pre.b1, ch.pre.a1);
                EXPECT_EQ (ch.pre.b2, ch.pre.a2);
            }
        }
    }
}

// After start, exact digital silence gives exact silence at once, whatever the settings: the solver
// starts at its bias point.
TEST (PathRun, SilenceInGivesSilenceOut)
{
    for (int style = 0; style < 5; ++style)
    {
        for (int quality = 0; quality < 3; ++quality)
        {
            SaturatorParams p = paramsFor (style, quality);
            p.drive = 7.0f;
            p.punish = 3.0f;
            p.bias = -0.6f;
            p.tone = 5.0f;
            p.lowcut = 150.0f;
            p.highcut = 6000.0f;
            p.steep = quality == 1;
            p.thump = style == 3;
            Rig rig (48000.0, p);
            Signal const silence { std::vector<float> (800, 0.0f), std::vector<float> (800, 0.0f) };
            Output const out = rig.process (silence, {},
                                            [&] (long frame)
                                            {
                                                // Controls moving while silent: the ramps glide, the output stays silent.
                                                rig.params.bias = -0.6f + 0.01f * static_cast<float> (frame);
                                                rig.params.tone = 5.0f - 0.2f * static_cast<float> (frame);
                                            });
            for (size_t i = 0; i < silence.size(); ++i)
            {
                ASSERT_EQ (out.wet.left[i], 0.0f) << style << " q" << quality << " at " << i;
                ASSERT_EQ (out.wet.right[i], 0.0f);
                ASSERT_EQ (out.ref.left[i], 0.0f);
                ASSERT_EQ (out.dryPower[i], 0.0f);
            }
        }
    }
}

// A frame cut into chunks gives exactly the output of one chunk: the ramps interpolate on the frame
// position, not the chunk's.
TEST (PathRun, ChunkingIsBitExact)
{
    for (int quality : { 0, 2 })
    {
        SaturatorParams p = paramsFor (3, quality);
        p.drive = 6.0f;
        p.lowcut = 80.0f;
        p.highcut = 9000.0f;
        p.tone = -3.0f;
        p.autogain = true;
        auto const moving = [] (Rig& rig)
        {
            return [&rig] (long frame)
            {
                // Every control glides at some point of the run.
                rig.params.drive = 6.0f + (frame > 40 ? 2.5f : 0.0f);
                rig.params.bias = frame > 80 ? 0.4f : 0.0f;
                rig.params.tone = frame > 120 ? 4.0f : -3.0f;
                rig.params.lowcut = frame > 20 ? 300.0f : 80.0f;
                rig.params.highcut = frame > 60 ? 3000.0f : 9000.0f;
            };
        };
        Signal const in = noise (0.3, 16 * 200, 7);
        Rig whole (48000.0, p);
        Rig split (48000.0, p);
        Output const a = whole.process (in, {}, moving (whole));
        // 5 + 11 in every frame.
        Output const b = split.process (
            in, [] (int framePos, int) { return framePos == 0 ? 5 : 11; }, moving (split));
        ASSERT_EQ (0, std::memcmp (a.wet.left.data(), b.wet.left.data(), in.size() * sizeof (float)));
        ASSERT_EQ (0, std::memcmp (a.wet.right.data(), b.wet.right.data(), in.size() * sizeof (float)));
        ASSERT_EQ (0, std::memcmp (a.ref.left.data(), b.ref.left.data(), in.size() * sizeof (float)));
        ASSERT_EQ (0, std::memcmp (a.ref.right.data(), b.ref.right.data(), in.size() * sizeof (float)));
        ASSERT_EQ (0, std::memcmp (a.dryPower.data(), b.dryPower.data(), in.size() * sizeof (float)));
        // Single samples.
        Rig single (48000.0, p);
        Output const c = single.process (
            in, [] (int, int) { return 1; }, moving (single));
        ASSERT_EQ (0, std::memcmp (a.wet.left.data(), c.wet.left.data(), in.size() * sizeof (float)));
        ASSERT_EQ (0, std::memcmp (a.dryPower.data(), c.dryPower.data(), in.size() * sizeof (float)));
    }
}

// Expected small-signal response of a started path at drive 0: drive level × coupling high-pass ×
// pre × de × extra low-pass × shelves × DC removal, delayed by the 113-sample latency.
std::complex<double> expectedSmallSignal (Path const& path, int style, int quality, double f, double sr)
{
    auto const& ch = internals (path).chans[0];
    double const rate = (2 << quality) * sr;
    std::complex<double> h = std::pow (10.0, voice (style).levelBase / 20.0);
    h *= response (ch.couple, f, sr);
    for (Biquad const* b : { &ch.pre, &ch.de, &ch.extraLowpass, &ch.lowShelf, &ch.highShelf })
        h *= response (*b, f, rate);
    // The DC removal's response, measured on a sine.
    marrow::dsp::DcBlock dc;
    dc.design (sr);
    size_t const n = static_cast<size_t> (sr / 4);
    Signal const probe = sine (f, 1.0, sr, n);
    std::vector<float> dcOut (n);
    for (size_t i = 0; i < n; ++i)
        dcOut[i] = static_cast<float> (dc.process (probe.left[i]));
    Phasor const dcp = phasor (dcOut, f, sr, n / 2, n / 2);
    h *= std::polar (dcp.magnitude(), dcp.phase());
    return h * std::polar (1.0, -2.0 * std::numbers::pi * f * 113.0 / sr);
}

// A low-level sine at drive 0 comes out at the voice's drive level, through its fixed filters,
// delayed by exactly the latency and with the input's polarity (styles with polarity −1 included).
// A delay off by one sample would turn the phase by 0.13 rad at 1 kHz.
TEST (PathRun, SmallSignalLevelPhaseAndPolarity)
{
    double const f = 1000.0;
    struct Case
    {
        double sr;
        int style, quality;
    };
    std::vector<Case> cases;
    for (int style = 0; style < 5; ++style)
        for (int quality = 0; quality < 3; ++quality)
            cases.push_back ({ 48000.0, style, quality });
    for (double const sr : { 44100.0, 96000.0, 192000.0 })
        for (int quality = 0; quality < 3; ++quality)
            cases.push_back ({ sr, 0, quality });
    for (Case const& c : cases)
    {
        Rig rig (c.sr, paramsFor (c.style, c.quality));
        size_t const n = static_cast<size_t> (c.sr / 4);
        Output const out = rig.process (sine (f, 0.001, c.sr, n));
        std::complex<double> const h = expectedSmallSignal (rig.path, c.style, c.quality, f, c.sr);
        Phasor const got = phasor (out.wet.left, f, c.sr, n / 2, n / 2);
        EXPECT_NEAR (db (got.magnitude() / 0.001), db (std::abs (h)), 0.05)
            << c.sr << " style " << c.style << " q" << c.quality;
        double const dphi = std::remainder (got.phase() - std::arg (h), 2.0 * std::numbers::pi);
        EXPECT_NEAR (dphi, 0.0, 0.01) << c.sr << " style " << c.style << " q" << c.quality;
    }
}

// The cut filters act where their controls say, in the wet path.
TEST (PathRun, CutFiltersAttenuateAtTheirFrequencies)
{
    double const sr = 48000.0;
    struct Case
    {
        float lowcut, highcut;
        bool steep, thump;
        double freq;
        double expectedDb;
    };
    auto const hp2 = [] (double f, double fc, double q)
    {
        double const w = f / fc;
        return 10.0 * std::log10 (w * w * w * w / ((1 - w * w) * (1 - w * w) + w * w / (q * q)));
    };
    // The fifth-order Butterworth designed at the oversampled rate (192 kHz), bilinear warping included.
    auto const butter5 = [] (double f, double fc)
    {
        double const w = std::tan (std::numbers::pi * f / 192000.0) / std::tan (std::numbers::pi * fc / 192000.0);
        return -10.0 * std::log10 (1.0 + std::pow (w, 10.0));
    };
    Case const cases[] = {
        { 20.0f, 5000.0f, true, false, 5000.0, -3.0103 },                    // 5th-order Butterworth at f
        { 20.0f, 5000.0f, true, false, 10000.0, butter5 (10000.0, 5000.0) }, // an octave above: about −30 dB
        { 20.0f, 5000.0f, false, false, 5000.0, -10.0 * std::log10 (1.0 + 1.0 / (1.24 * 1.24)) }, // pole at 1.24·f
        { 100.0f, 20000.0f, false, false, 100.0, hp2 (100.0, 94.0, 0.76) }, // high-pass at 0.94·f, Q 0.76
        { 100.0f, 20000.0f, false, true, 100.0, hp2 (100.0, 95.0, 1.33) },  // thump: 0.95·f, Q 1.33
    };
    for (Case const& c : cases)
    {
        SaturatorParams off = paramsFor (0, 1);
        SaturatorParams on = off;
        on.lowcut = c.lowcut;
        on.highcut = c.highcut;
        on.steep = off.steep = c.steep;
        on.thump = off.thump = c.thump;
        Signal const in = sine (c.freq, 0.001, sr, 48000);
        Rig a (sr, off), b (sr, on);
        double const ref = phasor (a.process (in).wet.left, c.freq, sr, 24000, 24000).magnitude();
        double const cut = phasor (b.process (in).wet.left, c.freq, sr, 24000, 24000).magnitude();
        EXPECT_NEAR (db (cut / ref), c.expectedDb, 0.1) << c.lowcut << " " << c.highcut << " at " << c.freq;
    }
}

// Tone 0 leaves the signal untouched: identity shelves and a gain of exactly 1, in the wet path and
// in the dry measure (which then is the plain K-weighted input power).
TEST (PathRun, ToneZeroIsAnIdentity)
{
    SaturatorParams p = paramsFor (0, 1);
    Rig rig (48000.0, p);
    Signal const in = noise (0.2, 16 * 50, 3);
    Output const out = rig.process (in);
    Path const& path = rig.path;
    EXPECT_TRUE (internals (path).toneSteady);
    for (auto const* ramp : { &internals (path).toneLowRamp, &internals (path).toneHighRamp,
                              &internals (path).dryToneLowRamp, &internals (path).dryToneHighRamp })
    {
        EXPECT_EQ (ramp->to.m0, 1.0f);
        EXPECT_EQ (ramp->to.m1, 0.0f);
        EXPECT_EQ (ramp->to.m2, 0.0f);
        EXPECT_TRUE (ramp->from == ramp->to);
    }
    EXPECT_EQ (internals (path).toneGainRamp.from, 1.0f);
    EXPECT_EQ (internals (path).toneGainRamp.to, 1.0f);

    Biquad kL[3], kR[3];
    marrow::dsp::designKWeighting (kL, 48000.0);
    marrow::dsp::designKWeighting (kR, 48000.0);
    for (size_t i = 0; i < in.size(); ++i)
    {
        float const yL = marrow::dsp::runKWeighting (kL, in.left[i]);
        float const yR = marrow::dsp::runKWeighting (kR, in.right[i]);
        float const expected = (yL * 0.5f) * yL + (yR * 0.5f) * yR;
        ASSERT_EQ (out.dryPower[i], expected) << i;
    }
}

// The reference passes the same coupling high-pass and DC removal as the wet signal, in double.
TEST (PathRun, ReferenceConditioning)
{
    SaturatorParams p = paramsFor (2, 0);
    Rig rig (48000.0, p);
    Signal const in = noise (0.5, 1000, 5);
    Output const out = rig.process (in);
    Biquad couple = internals (rig.path).chans[1].couple;
    couple.reset();
    marrow::dsp::DcBlock dc;
    dc.design (48000.0);
    for (size_t i = 0; i < in.size(); ++i)
    {
        float const delayed = i >= 113 ? in.right[i - 113] : 0.0f;
        ASSERT_EQ (out.ref.right[i], static_cast<float> (dc.process (couple.process (delayed)))) << i;
    }
}

// Reset clears the signal state: the same input after reset and start gives the same output.
TEST (PathRun, ResetAndStartRepeatTheOutput)
{
    SaturatorParams p = paramsFor (4, 1);
    p.drive = 8.0f;
    p.lowcut = 200.0f;
    p.autogain = true;
    Rig rig (48000.0, p);
    Signal const in = noise (0.4, 3000, 9);
    Output const first = rig.process (in);
    rig.path.reset();
    rig.path.start (p, Shape::of (p));
    rig.framePos = 0;
    std::fill (rig.delayL.begin(), rig.delayL.end(), 0.0f);
    std::fill (rig.delayR.begin(), rig.delayR.end(), 0.0f);
    Output const second = rig.process (in);
    ASSERT_EQ (0, std::memcmp (first.wet.left.data(), second.wet.left.data(), in.size() * sizeof (float)));
    ASSERT_EQ (0, std::memcmp (first.dryPower.data(), second.dryPower.data(), in.size() * sizeof (float)));
}

// K-weighted power of a stereo signal over [from, from + count).
double kPowerDb (Signal const& s, size_t from, size_t count)
{
    Biquad kL[3], kR[3];
    marrow::dsp::designKWeighting (kL, 48000.0);
    marrow::dsp::designKWeighting (kR, 48000.0);
    double sum = 0.0;
    for (size_t i = 0; i < from + count; ++i)
    {
        float const yL = marrow::dsp::runKWeighting (kL, s.left[i]);
        float const yR = marrow::dsp::runKWeighting (kR, s.right[i]);
        if (i >= from)
            sum += 0.5 * (double (yL) * yL + double (yR) * yR);
    }
    return 10.0 * std::log10 (sum / static_cast<double> (count));
}

// With automatic gain on, the prior, the path's dry measure and the automatic gain together make
// the wet output as loud as the input (K-weighted), at low and high drive and with equalisation.
TEST (PathLoudness, AutomaticGainMatchesTheInput)
{
    struct Case
    {
        int style;
        float drive, tone, lowcut;
    };
    for (Case const c : { Case { 0, 2.0f, 0.0f, 20.0f }, Case { 1, 8.0f, 0.0f, 20.0f }, Case { 3, 6.0f, 6.0f, 150.0f },
                          Case { 4, 9.0f, -8.0f, 20.0f } })
    {
        SaturatorParams p = paramsFor (c.style, 1);
        p.drive = c.drive;
        p.tone = c.tone;
        p.lowcut = c.lowcut;
        p.autogain = true;
        Rig rig (48000.0, p);
        rig.matchLoudness = true;
        Signal const in = noise (0.1, 96000, 11);
        Output const out = rig.process (in);
        double const inDb = kPowerDb (in, 48000 - 113, 48000);
        double const outDb = kPowerDb (out.wet, 48000, 48000 - 113);
        EXPECT_NEAR (outDb, inDb, 0.1) << "style " << c.style << " drive " << c.drive;
    }
}

// Reset clears the automatic gain's whole running state (levels, rings, corrections, holds,
// hand-over), so a path that is reset and started again plays exactly as a fresh one: no loudness
// memory from the sound before.
TEST (PathLoudness, ResetClearsTheAutomaticGainsRunningState)
{
    SaturatorParams p = paramsFor (2, 1);
    p.drive = 7.0f;
    p.tone = 4.0f;
    p.autogain = true;
    Signal const in = noise (0.2, 24000, 13);
    Rig fresh (48000.0, p);
    fresh.matchLoudness = true;
    Output const expected = fresh.process (in);

    Rig used (48000.0, p);
    used.matchLoudness = true;
    used.process (noise (0.6, 30000, 21), {}, [&] (long frame) { used.params.tone = frame > 500 ? -6.0f : 4.0f; });
    marrow::dsp::path::AutoGainTestAccess::state (internals (used.path).autoGain).handoverDb = 2.0f;
    marrow::dsp::path::AutoGainTestAccess::state (internals (used.path).autoGain).onsetLevel = 0.5;
    used.path.reset();
    EXPECT_EQ (internals (used.path).autoGain.state().inputLevel, 0.0);
    EXPECT_EQ (internals (used.path).autoGain.state().measuredDb, 0.0);
    EXPECT_EQ (internals (used.path).autoGain.state().handoverDb, 0.0f);
    EXPECT_EQ (internals (used.path).autoGain.state().toneHold, 0);
    EXPECT_EQ (internals (used.path).autoGain.state().refCount, 0);
    EXPECT_EQ (internals (used.path).autoGain.state().expectedEndDb, 1e9f);
    EXPECT_EQ (internals (used.path).autoGain.state().onOff.y1, 1.0) << "the on/off weight is the start's to set";

    used.params = p;
    used.path.start (p, Shape::of (p));
    used.framePos = 0;
    std::fill (used.delayL.begin(), used.delayL.end(), 0.0f);
    std::fill (used.delayR.begin(), used.delayR.end(), 0.0f);
    for (auto& chain : used.kIn)
        marrow::dsp::resetKWeighting (chain);
    Output const again = used.process (in);
    ASSERT_EQ (0, std::memcmp (expected.wet.left.data(), again.wet.left.data(), in.size() * sizeof (float)));
    ASSERT_EQ (0, std::memcmp (expected.wet.right.data(), again.wet.right.data(), in.size() * sizeof (float)));
}

// The path's vector code (both channels in the lanes of SSE registers, the oversampler's several
// outputs at a time) repeats the scalar arithmetic, so every code path gives the reference's output
// bit for bit: wet signal, conditioned reference and dry measure, with every filter in use and
// gliding, on inputs that stress the rounding (denormals, values near the top of the float range,
// different material in the two channels).
TEST (PathRun, EveryCodePathGivesTheReferenceBitForBit)
{
    using marrow::dsp::CodePath;
    struct Case
    {
        char const* name;
        int style, quality;
        bool steep;
        std::function<float (size_t, int)> at; // sample i of channel c
    };
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    std::vector<float> white (2 * 16 * 120);
    for (float& x : white)
        x = u (rng);
    auto whiteAt = [&white] (size_t i, int c) { return white[(2 * i + static_cast<size_t> (c)) % white.size()]; };
    Case const cases[] = {
        { "noise, plain high cut", 0, 0, false, [&] (size_t i, int c) { return 0.5f * whiteAt (i, c); } },
        { "noise, steep high cut", 1, 1, true, [&] (size_t i, int c) { return 0.8f * whiteAt (i, c); } },
        { "denormals", 2, 2, true, [&] (size_t i, int c) { return 1e-40f * whiteAt (i, c); } },
        { "loud and one-sided", 3, 0, false,
          [&] (size_t i, int c) { return c == 0 ? 4.0e3f * whiteAt (i, c) : 1e-20f * static_cast<float> (i % 3); } },
        { "bursts after silence", 4, 2, false,
          [&] (size_t i, int c) { return (i / 200) % 2 == 0 ? 0.0f : (c == 0 ? 1.0f : -0.25f) * whiteAt (i, c); } },
    };
    CodePath const before = marrow::dsp::codePath();
    for (Case const& cs : cases)
    {
        Signal in;
        size_t const length = 16 * 120;
        for (size_t i = 0; i < length; ++i)
        {
            in.left.push_back (cs.at (i, 0));
            in.right.push_back (cs.at (i, 1));
        }
        auto run = [&] (CodePath path)
        {
            marrow::dsp::setCodePath (path);
            SaturatorParams p = paramsFor (cs.style, cs.quality);
            p.drive = 12.0f;
            p.lowcut = 60.0f;
            p.highcut = 7000.0f;
            p.steep = cs.steep;
            p.tone = 3.0f;
            Rig rig (48000.0, p);
            return rig.process (
                in, [] (int framePos, int) { return framePos == 0 ? 7 : 9; },
                [&rig] (long frame)
                {
                    rig.params.drive = frame > 30 ? 20.0f : 12.0f;
                    rig.params.bias = frame > 50 ? -0.3f : 0.0f;
                    rig.params.tone = frame > 70 ? -5.0f : 3.0f;
                    rig.params.lowcut = frame > 20 ? 250.0f : 60.0f;
                    rig.params.highcut = frame > 40 ? 2500.0f : 7000.0f;
                });
        };
        Output const reference = run (CodePath::reference);
        for (CodePath path : { CodePath::baseline, CodePath::avx2 })
        {
            if (marrow::dsp::setCodePath (path) != path)
                continue;
            Output const out = run (path);
            auto same = [&] (std::vector<float> const& a, std::vector<float> const& b)
            { return std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0; };
            std::string const where = std::string (cs.name) + ", " + marrow::dsp::codePathName (path);
            EXPECT_TRUE (same (out.wet.left, reference.wet.left)) << where;
            EXPECT_TRUE (same (out.wet.right, reference.wet.right)) << where;
            EXPECT_TRUE (same (out.ref.left, reference.ref.left)) << where;
            EXPECT_TRUE (same (out.ref.right, reference.ref.right)) << where;
            EXPECT_TRUE (same (out.dryPower, reference.dryPower)) << where;
        }
    }
    marrow::dsp::setCodePath (before);
}

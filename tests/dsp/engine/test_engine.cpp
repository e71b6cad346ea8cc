// The engine as a whole: preparation figures, silence, the dry null at mix 0, output that does not
// depend on how the stream is cut into blocks, also across path switches, and the automatic gain's
// course at a sudden fall of the input and after a pause.

#include "../path/path_internals.h"
#include "test_engine_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

using namespace enginetest;
using marrow::dsp::kControlFrame;
using marrow::dsp::path::internals;

TEST (Engine, PreparationAtEveryRate)
{
    struct Case
    {
        double rate;
        int preRoll, fade, silence;
    };
    for (Case const c : { Case { 44100.0, 530, 1323, 70560 }, Case { 48000.0, 576, 1440, 76800 },
                          Case { 96000.0, 1152, 2880, 153600 }, Case { 192000.0, 2304, 5760, 307200 } })
    {
        SaturatorEngine e;
        EXPECT_EQ (e.prepare (c.rate), 113) << c.rate;
        EXPECT_EQ (e.latency(), 113);
        EXPECT_EQ (e.switchView().preRoll, c.preRoll) << c.rate;
        EXPECT_EQ (e.switchView().baseFadeLength, c.fade) << c.rate;
        EXPECT_EQ (e.inputView().silenceLimit, c.silence) << c.rate;

        // The first block plays its snapshot at once, without a switch, and the dry delay lines
        // hold the whole latency: at mix 0 an impulse comes out exactly 113 samples later.
        SaturatorParams p = defaults();
        p.style = 3;
        p.mix = 0.0f;
        Stereo s (256);
        s.left[0] = 0.5f;
        s.right[0] = -0.25f;
        e.process (p, s.left.data(), s.right.data(), static_cast<int> (s.size()));
        EXPECT_FALSE (e.switchView().switching) << c.rate;
        EXPECT_EQ (e.path (e.switchView().audible).currentShape().style, 3) << c.rate;
        for (size_t i = 0; i < s.size(); ++i)
        {
            ASSERT_EQ (s.left[i], i == 113 ? 0.5f : 0.0f) << c.rate << " at " << i;
            ASSERT_EQ (s.right[i], i == 113 ? -0.25f : 0.0f) << c.rate << " at " << i;
        }
    }
}

// Every style at every quality: digital silence in gives exact digital silence out.
TEST (Engine, SilenceInSilenceOut)
{
    Rig rig;
    for (int style = 0; style < 5; ++style)
        for (int quality = 0; quality < 3; ++quality)
        {
            SaturatorParams p = defaults();
            p.style = style;
            p.quality = quality;
            p.drive = 7.0f;
            p.bias = 0.4f;
            p.lowcut = 120.0f;
            p.highcut = 8000.0f;
            p.tone = 3.0f;
            p.output = 6.0f;
            rig.engine.reset();
            Stereo s (4096);
            rig.run (s, p, 100);
            for (size_t i = 0; i < s.size(); ++i)
                ASSERT_TRUE (s.left[i] == 0.0f && s.right[i] == 0.0f) << style << " " << quality << " at " << i;
        }
}

// Mix 0 at 0 dB output is the input delayed by exactly the latency, bit for bit.
TEST (Engine, MixZeroIsTheInputDelayedExactly)
{
    Rig rig;
    Stereo const in = music (48000.0, 8192);
    for (int quality = 0; quality < 3; ++quality)
    {
        SaturatorParams p = defaults();
        p.style = quality + 1;
        p.quality = quality;
        p.mix = 0.0f;
        p.drive = 8.0f;
        rig.engine.reset();
        Stereo s = in;
        rig.run (s, p, 333);
        for (size_t i = 0; i < s.size(); ++i)
        {
            float const l = i < 113 ? 0.0f : in.left[i - 113];
            float const r = i < 113 ? 0.0f : in.right[i - 113];
            ASSERT_EQ (s.left[i], l) << "quality " << quality << " at " << i;
            ASSERT_EQ (s.right[i], r) << "quality " << quality << " at " << i;
        }
    }
}

// The same stream and the same snapshot changes (each at a block start common to every cut) give
// the same output whatever the block lengths: the control frame position carries across blocks,
// also through glides, switches, a program jump during a switch and its reversal.
TEST (Engine, OutputDoesNotDependOnBlockLengths)
{
    size_t const n = 48000;
    Stereo const in = music (48000.0, n);

    struct Change
    {
        size_t at;
        SaturatorParams p;
    };
    std::vector<Change> changes;
    SaturatorParams p = defaults();
    changes.push_back ({ 0, p });
    p.drive = 5.0f; // glide
    changes.push_back ({ 5000, p });
    p.style = 3; // restart
    changes.push_back ({ 9001, p });
    p.lowcut = 200.0f; // power-matched switch, then the old low cut back by a jump: reversal
    changes.push_back ({ 20003, p });
    p.lowcut = 20.0f;
    p.jumpSerial = 1;
    changes.push_back ({ 21500, p });
    p.quality = 2; // quality only
    changes.push_back ({ 30011, p });
    p.mix = 0.5f;
    p.output = -3.0f;
    changes.push_back ({ 40000, p });

    auto render = [&] (int block)
    {
        Rig rig;
        Stereo s = in;
        for (size_t c = 0; c < changes.size(); ++c)
        {
            size_t const to = c + 1 < changes.size() ? changes[c + 1].at : n;
            rig.run (s, changes[c].p, changes[c].at, to, block);
        }
        return s;
    };

    Stereo const reference = render (4096);
    for (int block : { 1, 7, 64, 333, 512 })
    {
        Stereo const s = render (block);
        for (size_t i = 0; i < n; ++i)
        {
            ASSERT_EQ (s.left[i], reference.left[i]) << "block " << block << " at " << i;
            ASSERT_EQ (s.right[i], reference.right[i]) << "block " << block << " at " << i;
        }
    }
}

// The band energies follow the band bank's sections exactly: each band the state-variable band-pass
// of the K-weighted input of both channels, e = ((bL + bR)² + (bL − bR)²)/4 smoothed over 0.1 s.
TEST (Engine, BandEnergiesFollowTheBandBank)
{
    Rig rig;
    Stereo const in = music (48000.0, 4000);
    Stereo s = in;
    rig.run (s, defaults(), 37);

    SaturatorEngine::BandBank bank;
    bank.prepare (48000.0);
    marrow::dsp::Biquad k[2][3];
    marrow::dsp::designKWeighting (k[0], 48000.0);
    marrow::dsp::designKWeighting (k[1], 48000.0);
    for (size_t i = 0; i < in.size(); ++i)
    {
        float const kL = marrow::dsp::runKWeighting (k[0], in.left[i]);
        float const kR = marrow::dsp::runKWeighting (k[1], in.right[i]);
        for (int b = 0; b < marrow::dsp::kBands; ++b)
        {
            marrow::dsp::SvfTaps const t { bank.a1[b], bank.a2[b], bank.a3[b] };
            auto const& c = bank.svf[b];
            float const bL = marrow::dsp::svfProcess (kL, t, c.m0, c.m1, c.m2, bank.stateL[b][0], bank.stateL[b][1]);
            float const bR = marrow::dsp::svfProcess (kR, t, c.m0, c.m1, c.m2, bank.stateR[b][0], bank.stateR[b][1]);
            float const e = ((bL + bR) * (bL + bR) + (bL - bR) * (bL - bR)) / 4.0f;
            bank.energy[b] = e + bank.energyCoef * (bank.energy[b] - e);
        }
    }
    for (int b = 0; b < marrow::dsp::kBands; ++b)
    {
        EXPECT_GT (bank.energy[b], 0.0f) << b;
        EXPECT_EQ (rig.engine.bandBank().energy[b], bank.energy[b]) << b;
    }
}

namespace
{
// A 1 kHz sine at -9 dBFS for 0.6 s, then, after `gap` seconds of silence, 20 dB quieter for 0.4 s,
// through `style` at drive 10 with the automatic gain: the gain applied at the end of each control
// frame, and the frame from which it applies to the quieter sine.
struct GainCourse
{
    std::vector<float> db;
    size_t quietFrame = 0;
};

GainCourse gainAcrossAFall (double sr, int style, double gap)
{
    Rig rig (sr);
    SaturatorParams p = defaults();
    p.style = style;
    p.drive = 10.0f;
    size_t const loud = static_cast<size_t> (0.6 * sr), quiet = loud + static_cast<size_t> (gap * sr);
    size_t const n = quiet + static_cast<size_t> (0.4 * sr);
    Stereo s (n);
    for (size_t i = 0; i < n; ++i)
    {
        double const a = i < loud ? 0.5 : i < quiet ? 0.0 : 0.05;
        s.left[i] = s.right[i] = static_cast<float> (a * std::sin (2.0 * std::numbers::pi * 1000.0 * i / sr));
    }
    GainCourse course;
    course.quietFrame = (quiet + static_cast<size_t> (rig.engine.latency())) / kControlFrame;
    for (size_t pos = 0; pos + kControlFrame <= n; pos += kControlFrame)
    {
        rig.run (s, p, pos, pos + kControlFrame, kControlFrame);
        auto const& audible = rig.engine.path (rig.engine.switchView().audible);
        course.db.push_back (internals (audible).autoGain.lastGainDb());
    }
    return course;
}
} // namespace

// A sudden fall of the input lowers the prior's expected gain with the input's level. The applied
// gain glides down: a step within one control frame would be a click on the tail of what fell, and
// a step in loudness wherever the same decay is told as a fall a few milliseconds earlier or later.
TEST (Engine, TheGainGlidesDownAtASuddenFall)
{
    for (double const sr : { 48000.0, 96000.0 })
        for (int style = 0; style < 5; ++style)
        {
            GainCourse const g = gainAcrossAFall (sr, style, 0.0);
            float steepest = 0.0f, fallen = 0.0f;
            for (size_t k = g.quietFrame; k < g.db.size(); ++k)
            {
                steepest = std::max (steepest, g.db[k - 1] - g.db[k]);
                fallen = std::max (fallen, g.db[g.quietFrame - 1] - g.db[k]);
            }
            // At most 0.3 dB per 16 samples at 48 kHz (0.9 dB per millisecond; a step is 7 dB), and
            // all the way down.
            EXPECT_LT (steepest, 0.3 * 48000.0 / sr) << sr << " style " << style;
            EXPECT_GT (fallen, 15.0f) << sr << " style " << style;
        }
}

// Nothing sounds in a pause, so nothing needs to glide: sound that comes back after one, quieter than
// before it, is played at its own level from its first milliseconds.
TEST (Engine, SoundBackAfterAPauseIsPlayedAtItsOwnLevelAtOnce)
{
    double const sr = 48000.0;
    size_t const ms = static_cast<size_t> (sr / 1000.0 / kControlFrame);
    for (int style = 0; style < 5; ++style)
    {
        GainCourse const g = gainAcrossAFall (sr, style, 0.1);
        float const settled = g.db.back();
        float const first = *std::max_element (g.db.begin() + static_cast<long> (g.quietFrame + 2 * ms),
                                               g.db.begin() + static_cast<long> (g.quietFrame + 30 * ms));
        // Within 3 dB of where it settles (a glide from before the pause: 15 to 20 dB above).
        EXPECT_LT (first - settled, 3.0f) << "style " << style;
    }
}

namespace
{
// A steady tone of `amplitude` at `hz`, the same on both channels.
Stereo steadyTone (size_t n, double hz, double amplitude, double sr)
{
    Stereo tone (n);
    for (size_t i = 0; i < n; ++i)
        tone.left[i] = tone.right[i] = static_cast<float> (amplitude * std::sin (2.0 * std::numbers::pi * hz * i / sr));
    return tone;
}

// Renders `tone` and `loud` (the same with loud input before `end`) through fresh engines with `p`:
// the largest deviation, in dB, of a 50 ms window of the loud render from the plain one, from
// `after` seconds past `end` (and the latency) on.
double worstWindowAfter (SaturatorParams const& p, Stereo tone, Stereo loud, size_t end, double after, double sr)
{
    size_t const window = static_cast<size_t> (0.05 * sr);
    Rig plain, louder;
    plain.run (tone, p);
    louder.run (loud, p);
    size_t const from = end + static_cast<size_t> (plain.engine.latency()) + static_cast<size_t> (after * sr);
    double worst = 0.0;
    for (size_t at = from; at + window <= tone.size(); at += window)
    {
        double const d = db (power (loud, at, at + window)) - db (power (tone, at, at + window));
        if (std::abs (d) > std::abs (worst))
            worst = d;
    }
    return worst;
}
} // namespace

// Dry and wet of a steady tone through a low cut are out of phase, so a partial mix loses loudness
// and the blend makes it up. A loud burst (a full-scale square, in phase with its own wet) must not
// set that make-up for the tone after it: its statistics would stand for seconds, and the tone
// would play up to 9 dB too quietly until they had faded.
TEST (Engine, ThePartialMixMakeUpForgetsALoudBurst)
{
    double const sr = 48000.0;
    SaturatorParams p = defaults();
    p.drive = 3.5f;
    p.lowcut = 100.0f;
    p.tone = 4.0f;
    p.mix = 0.6f;
    size_t const burstEnd = static_cast<size_t> (2.0 * sr), burst = static_cast<size_t> (0.5 * sr);
    size_t const n = burstEnd + static_cast<size_t> (2.0 * sr);
    for (double const hz : { 45.0, 70.0, 110.0, 250.0 })
    {
        Stereo const tone = steadyTone (n, hz, 0.09, sr);
        Stereo loud = tone;
        for (size_t i = burstEnd - burst; i < burstEnd; ++i)
            loud.left[i] = loud.right[i] = std::sin (2.0 * std::numbers::pi * 100.0 * i / sr) >= 0.0 ? 0.999f : -0.999f;
        double const worst = worstWindowAfter (p, tone, loud, burstEnd, 0.3, sr);
        EXPECT_LT (std::abs (worst), 1.0) << hz << " Hz: a window " << worst << " dB off from 0.3 s on";
    }
}

// The edge of an input far beyond full scale (a DC step at the most the input guard lets through)
// says nothing a listener could match, and the automatic gain and the blend hold their statistics
// over it. The wet's filters ring with the edge before the delayed input shows it; were those
// moments measured, the correction and the make-up of a quiet tone after the step would be several
// dB off for seconds. With the same tone before and after, the gain after it is the gain before.
TEST (Engine, AnEdgeFarBeyondFullScaleDoesNotSetTheGain)
{
    double const sr = 48000.0;
    size_t const stepEnd = static_cast<size_t> (2.0 * sr), step = static_cast<size_t> (0.5 * sr);
    size_t const n = stepEnd + static_cast<size_t> (2.0 * sr);
    for (float const mix : { 1.0f, 0.6f })
        for (double const hz : { 45.0, 110.0 })
        {
            SaturatorParams p = defaults();
            p.drive = 3.5f;
            p.lowcut = 100.0f;
            p.tone = 4.0f;
            p.mix = mix;
            Stereo const tone = steadyTone (n, hz, 0.04, sr);
            Stereo loud = tone;
            for (size_t i = stepEnd - step; i < stepEnd; ++i)
                loud.left[i] = loud.right[i] = 10000.0f;
            double const worst = worstWindowAfter (p, tone, loud, stepEnd, 0.6, sr);
            EXPECT_LT (std::abs (worst), 1.0)
                << "mix " << mix << ", " << hz << " Hz: a window " << worst << " dB off from 0.6 s on";
        }
}

// The engine as a whole: preparation figures, silence, the dry null at mix 0, and output that does
// not depend on how the stream is cut into blocks, also across path switches.

#include "test_engine_rig.h"

#include <gtest/gtest.h>

#include <array>

using namespace enginetest;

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

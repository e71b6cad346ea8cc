// Band bank: half-octave band centres from 31.25 Hz, capped below Nyquist, with unity peak gain.

#include "dsp/path/BandBank.h"

#include "dsp/core/CodePath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>

using marrow::dsp::path::BandBank;

TEST (BandBank, CentresAt48k)
{
    BandBank bank;
    bank.prepare (48000.0);
    EXPECT_EQ (bank.freq[0], 31.25f);
    EXPECT_NEAR (bank.freq[1], 44.19f, 0.01f);
    EXPECT_EQ (bank.freq[2], 62.5f);
    EXPECT_EQ (bank.freq[10], 1000.0f);
    EXPECT_EQ (bank.freq[18], 16000.0f);
    EXPECT_EQ (bank.freq[19], 21600.0f) << "22627 Hz capped at 0.45·fs";
    EXPECT_EQ (bank.energyCoef, static_cast<float> (std::exp (-1.0 / 4800.0)));
    EXPECT_EQ (bank.slowCoef, static_cast<float> (std::exp (-16.0 / 19200.0)));

    BandBank low;
    low.prepare (44100.0);
    EXPECT_EQ (low.freq[19], 19845.0f);
    EXPECT_EQ (low.freq[18], 16000.0f);
}

// Each band passes its centre at unity gain and is about half an octave wide.
TEST (BandBank, UnityPeakHalfOctaveBands)
{
    double const sr = 48000.0;
    BandBank bank;
    bank.prepare (sr);
    float const damping = 0.34843206f;
    auto const amplitude = [&] (int band, double freq)
    {
        marrow::dsp::SvfTaps const t { bank.a1[band], bank.a2[band], bank.a3[band] };
        auto const& c = bank.svf[band];
        float ic1 = 0.0f, ic2 = 0.0f;
        int const n = static_cast<int> (sr);
        double re = 0.0, im = 0.0; // single-bin DFT over the settled second half
        for (int i = 0; i < n; ++i)
        {
            double const w = 2.0 * std::numbers::pi * freq * i / sr;
            float const y = marrow::dsp::svfProcess (static_cast<float> (std::sin (w)), t, c.m0, c.m1, c.m2, ic1, ic2);
            if (i >= n / 2)
            {
                re += y * std::sin (w);
                im += y * std::cos (w);
            }
        }
        return 20.0 * std::log10 (std::hypot (re, im) * 2.0 / (n / 2));
    };
    for (int band : { 0, 6, 10, 16 })
    {
        EXPECT_EQ (bank.svf[band].k, damping);
        EXPECT_EQ (bank.svf[band].m1, damping);
        EXPECT_EQ (bank.svf[band].m0, 0.0f);
        EXPECT_EQ (bank.svf[band].m2, 0.0f);
        EXPECT_NEAR (amplitude (band, bank.freq[band]), 0.0, 0.1) << band;
        // A quarter octave off centre: the band's edge, about −3 dB (away from the top, where the
        // frequency warping narrows the band).
        if (bank.freq[band] <= 1000.0f)
        {
            EXPECT_NEAR (amplitude (band, bank.freq[band] * std::pow (2.0, 0.25)), -3.0, 0.5) << band;
        }
        EXPECT_LT (amplitude (band, bank.freq[band] * 2.0), -8.0) << band;
    }
}

// Reset clears the signal state and restarts the slow average; the design and the slow values stay.
TEST (BandBank, ResetKeepsDesignAndSlowValues)
{
    BandBank bank;
    bank.prepare (48000.0);
    bank.stateL[3][0] = 1.0f;
    bank.energy[4] = 2.0f;
    bank.frameEnergy[5] = 3.0f;
    bank.slowEnergy[6] = 4.0f;
    bank.slowValid = true;
    bank.reset();
    EXPECT_EQ (bank.stateL[3][0], 0.0f);
    EXPECT_EQ (bank.energy[4], 0.0f);
    EXPECT_EQ (bank.frameEnergy[5], 0.0f);
    EXPECT_EQ (bank.slowEnergy[6], 4.0f);
    EXPECT_FALSE (bank.slowValid);
    EXPECT_EQ (bank.freq[10], 1000.0f);
}

// analyse runs every band's state-variable step and energy update; the vector code (several bands
// side by side) gives the reference's states and energies bit for bit on every code path, on inputs
// that stress the rounding, and the reference follows the band sections exactly.
TEST (BandBank, AnalyseIsTheSameOnEveryCodePath)
{
    using marrow::dsp::CodePath;
    std::uint32_t seed = 5u;
    auto noise = [&seed]
    {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float> (static_cast<double> (seed) / 4294967296.0 * 2.0 - 1.0);
    };
    struct Input
    {
        char const* name;
        std::function<float (int, int)> at; // sample i of channel c
    } const inputs[] = {
        { "noise", [&] (int, int) { return 0.5f * noise(); } },
        { "sines",
          [] (int i, int c) { return std::sin (0.01f * static_cast<float> (i) * static_cast<float> (c + 1)); } },
        { "denormals", [&] (int, int) { return 1e-40f * noise(); } },
        { "loud", [&] (int, int c) { return (c == 0 ? 1e15f : 1e17f) * noise(); } },
    };
    CodePath const before = marrow::dsp::codePath();
    for (Input const& input : inputs)
    {
        float kL[2000], kR[2000];
        for (int i = 0; i < 2000; ++i)
        {
            kL[i] = input.at (i, 0);
            kR[i] = input.at (i, 1);
        }
        auto run = [&] (CodePath path)
        {
            marrow::dsp::setCodePath (path);
            BandBank bank;
            bank.prepare (48000.0);
            for (int pos = 0; pos < 2000;)
            {
                int const m = std::min (1 + pos % 16, 2000 - pos);
                bank.analyse (kL + pos, kR + pos, m);
                pos += m;
            }
            return bank;
        };
        BandBank const reference = run (CodePath::reference);
        if (std::string (input.name) == "sines")
        {
            BandBank direct;
            direct.prepare (48000.0);
            for (int i = 0; i < 2000; ++i)
                for (int b = 0; b < marrow::dsp::kBands; ++b)
                {
                    marrow::dsp::SvfTaps const t { direct.a1[b], direct.a2[b], direct.a3[b] };
                    auto const& c = direct.svf[b];
                    float const bL =
                        marrow::dsp::svfProcess (kL[i], t, c.m0, c.m1, c.m2, direct.stateL[b][0], direct.stateL[b][1]);
                    float const bR =
                        marrow::dsp::svfProcess (kR[i], t, c.m0, c.m1, c.m2, direct.stateR[b][0], direct.stateR[b][1]);
                    float const e = ((bL + bR) * (bL + bR) + (bL - bR) * (bL - bR)) / 4.0f;
                    direct.energy[b] = e + direct.energyCoef * (direct.energy[b] - e);
                }
            for (int b = 0; b < marrow::dsp::kBands; ++b)
                EXPECT_EQ (reference.energy[b], direct.energy[b]) << b;
        }
        for (CodePath path : { CodePath::baseline, CodePath::avx2 })
        {
            if (marrow::dsp::setCodePath (path) != path)
                continue;
            BandBank const out = run (path);
            std::string const where = std::string (input.name) + ", " + marrow::dsp::codePathName (path);
            EXPECT_EQ (std::memcmp (out.energy, reference.energy, sizeof out.energy), 0) << where;
            EXPECT_EQ (std::memcmp (out.stateL, reference.stateL, sizeof out.stateL), 0) << where;
            EXPECT_EQ (std::memcmp (out.stateR, reference.stateR, sizeof out.stateR), 0) << where;
        }
    }
    marrow::dsp::setCodePath (before);
}

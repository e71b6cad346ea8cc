// Band bank: half-octave band centres from 31.25 Hz, capped below Nyquist, with unity peak gain.

#include "dsp/path/BandBank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using marrow::dsp::path::BandBank;

TEST(BandBank, CentresAt48k)
{
    BandBank bank;
    bank.prepare(48000.0);
    EXPECT_EQ(bank.freq[0], 31.25f);
    EXPECT_NEAR(bank.freq[1], 44.19f, 0.01f);
    EXPECT_EQ(bank.freq[2], 62.5f);
    EXPECT_EQ(bank.freq[10], 1000.0f);
    EXPECT_EQ(bank.freq[18], 16000.0f);
    EXPECT_EQ(bank.freq[19], 21600.0f) << "22627 Hz capped at 0.45·fs";
    EXPECT_EQ(bank.energyCoef, static_cast<float>(std::exp(-1.0 / 4800.0)));
    EXPECT_EQ(bank.slowCoef, static_cast<float>(std::exp(-16.0 / 19200.0)));

    BandBank low;
    low.prepare(44100.0);
    EXPECT_EQ(low.freq[19], 19845.0f);
    EXPECT_EQ(low.freq[18], 16000.0f);
}

// Each band passes its centre at unity gain and is about half an octave wide.
TEST(BandBank, UnityPeakHalfOctaveBands)
{
    double const sr = 48000.0;
    BandBank bank;
    bank.prepare(sr);
    float const damping = 0.34843206f;
    auto const amplitude = [&](int band, double freq) {
        marrow::dsp::SvfTaps const t{bank.a1[band], bank.a2[band], bank.a3[band]};
        auto const& c = bank.svf[band];
        float ic1 = 0.0f, ic2 = 0.0f;
        int const n = static_cast<int>(sr);
        double re = 0.0, im = 0.0; // single-bin DFT over the settled second half
        for (int i = 0; i < n; ++i)
        {
            double const w = 2.0 * std::numbers::pi * freq * i / sr;
            float const y = marrow::dsp::svfProcess(static_cast<float>(std::sin(w)), t, c.m0, c.m1, c.m2, ic1, ic2);
            if (i >= n / 2)
            {
                re += y * std::sin(w);
                im += y * std::cos(w);
            }
        }
        return 20.0 * std::log10(std::hypot(re, im) * 2.0 / (n / 2));
    };
    for (int band : {0, 6, 10, 16})
    {
        EXPECT_EQ(bank.svf[band].k, damping);
        EXPECT_EQ(bank.svf[band].m1, damping);
        EXPECT_EQ(bank.svf[band].m0, 0.0f);
        EXPECT_EQ(bank.svf[band].m2, 0.0f);
        EXPECT_NEAR(amplitude(band, bank.freq[band]), 0.0, 0.1) << band;
        // A quarter octave off centre: the band's edge, about −3 dB (away from the top, where the
        // frequency warping narrows the band).
        if (bank.freq[band] <= 1000.0f)
        {
            EXPECT_NEAR(amplitude(band, bank.freq[band] * std::pow(2.0, 0.25)), -3.0, 0.5) << band;
        }
        EXPECT_LT(amplitude(band, bank.freq[band] * 2.0), -8.0) << band;
    }
}

// Reset clears the signal state and restarts the slow average; the design and the slow values stay.
TEST(BandBank, ResetKeepsDesignAndSlowValues)
{
    BandBank bank;
    bank.prepare(48000.0);
    bank.stateL[3][0] = 1.0f;
    bank.energy[4] = 2.0f;
    bank.frameEnergy[5] = 3.0f;
    bank.slowEnergy[6] = 4.0f;
    bank.slowValid = true;
    bank.reset();
    EXPECT_EQ(bank.stateL[3][0], 0.0f);
    EXPECT_EQ(bank.energy[4], 0.0f);
    EXPECT_EQ(bank.frameEnergy[5], 0.0f);
    EXPECT_EQ(bank.slowEnergy[6], 4.0f);
    EXPECT_FALSE(bank.slowValid);
    EXPECT_EQ(bank.freq[10], 1000.0f);
}

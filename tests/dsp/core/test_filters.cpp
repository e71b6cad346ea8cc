/*
 * Checks the filter designs from two sides: from their coefficients, by evaluating the transfer
 * function at a frequency, and from their output, by running a sine through the sample loop and
 * measuring what comes back. Both results are held against closed-form responses, with tolerances
 * that allow for rounding. Where a design has to be an exact identity, a clamp has to land on a
 * known design, or two implementations have to agree, the comparison is exact instead. The last
 * test feeds the same samples to scalar sections and their two-channel counterparts and compares
 * the bits of every output, then the states stored back from the biquad and DC pairs.
 */
#include "dsp/core/FilterPairs.h"
#include "dsp/core/Filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

using marrow::dsp::Biquad;
using marrow::dsp::DcBlock;
using marrow::dsp::HighcutPole;
using marrow::dsp::OnePole;
using marrow::dsp::Svf;
using marrow::dsp::SvfCoefs;

namespace
{
constexpr double kPi = std::numbers::pi;

// Takes a magnitude, so the factor is 20; power responses further down use 10·log10 directly and
// must not go through here. A magnitude of exactly zero gives minus infinity, which still passes a
// "less than floor" check.
double toDb (double magnitude) { return 20.0 * std::log10 (magnitude); }

// Magnitude of a biquad's transfer function at f, evaluated from its coefficients.
double biquadMagnitude (Biquad const& b, double f, double fs)
{
    // One sample of delay is a rotation by −2πf/fs on the unit circle. At 0 Hz this is 1 and at
    // half the rate it is −1, up to rounding.
    std::complex<double> const z1 = std::polar (1.0, -2.0 * kPi * f / fs);
    std::complex<double> const z2 = z1 * z1;
    // The leading denominator coefficient is taken as 1, so a1 and a2 must already be normalised
    // and carry the sign they have in the denominator.
    return std::abs ((b.b0 + b.b1 * z1 + b.b2 * z2) / (1.0 + b.a1 * z1 + b.a2 * z2));
}

// Gain of a running filter for a unit sine at f (integer Hz): settles for `settle` seconds, then
// projects one second of output onto sine and cosine (a whole number of cycles).
double measuredGain (std::function<double (double)> const& process, double f, double fs, double settle = 1.0)
{
    // Output during the settling time is thrown away, because the filter's start-up transient
    // would otherwise leak into the projection. Low corners ring longer and need a larger settle
    // value.
    long const skip = static_cast<long> (settle * fs);
    // One second holds exactly f cycles only when f and fs are whole numbers; with a fractional f
    // the sine and cosine sums would no longer be orthogonal and the gain would be off.
    long const len = static_cast<long> (fs);
    double s = 0.0, c = 0.0;
    for (long n = 0; n < skip + len; ++n)
    {
        // Computed from n each time rather than accumulated, so rounding does not build up over
        // several hundred thousand samples and the input and the projection share the same phase.
        double const phase = 2.0 * kPi * f * static_cast<double> (n) / fs;
        double const y = process (std::sin (phase));
        if (n >= skip)
        {
            s += y * std::sin (phase);
            c += y * std::cos (phase);
        }
    }
    // Over whole cycles the sum of sin² is len/2, hence the factor 2/len. A filter that passes its
    // input unchanged gives s = len/2 and c = 0, so the result is 1. Combining both sums makes the
    // result independent of the filter's phase shift.
    return 2.0 / static_cast<double> (len) * std::sqrt (s * s + c * c);
}

// Exact comparison of the five coefficients, with no tolerance. The running states are left out,
// and a coefficient that is not a number makes the result false even against itself.
bool sameCoefficients (Biquad const& a, Biquad const& b)
{
    return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2;
}

Biquad designed (Biquad::Type type, double fs, double f, double q, double gainDb)
{
    Biquad b;
    b.set (type, fs, f, q, gainDb);
    return b;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Biquad designs

struct BiquadCase
{
    // Serves as the failure message and, with spaces replaced, as the test's name, so it has to be
    // unique in the table and hold only letters, digits, underscores and spaces.
    char const* name;
    Biquad::Type type;
    double f0, q, gainDb;
    double probe;    // Hz
    double expectDb; // expected response at probe; -inf means "below floorDb"
    // Read only when expectDb is infinite; the other rows pass 0 as a filler.
    double floorDb;
};

class BiquadResponse : public ::testing::TestWithParam<BiquadCase>
{
};

// Works on coefficients alone at a fixed 48 kHz and runs no samples, so a failure here points to
// the design and not to the sample loop.
TEST_P (BiquadResponse, MatchesTheDesignFormulas)
{
    BiquadCase const& c = GetParam();
    double const fs = 48000.0;
    Biquad const b = designed (c.type, fs, c.f0, c.q, c.gainDb);
    double const db = toDb (biquadMagnitude (b, c.probe, fs));
    // A true zero of the response comes out as a tiny rounding residue, not as exactly zero, and a
    // difference from minus infinity cannot be held to a tolerance. Such rows therefore only
    // require the level to lie under their floor.
    if (std::isinf (c.expectDb))
        EXPECT_LT (db, c.floorDb) << c.name;
    else
        EXPECT_NEAR (db, c.expectDb, 1e-6) << c.name;
}

constexpr double kNegInf = -std::numeric_limits<double>::infinity();
// One hertz short of half the 48 kHz rate. For a bilinear second-order low-pass at 1000 Hz the
// level there is about (tan(π·1000/48000)/tan(π·23999/48000))², or 1.8e-11, near −215 dB and well
// under the −140 dB floor.
constexpr double kNearNyquist = 23999.0;

// At f0 a low- or high-pass has magnitude Q and a 0 dB band-pass 1; shelves pass half their gain
// (A = 10^(dB/40)) at f0 and their full gain at the far end; a peaking filter has its gain at f0
// and exactly 0 dB at DC and at Nyquist; a notch is a zero at f0.
INSTANTIATE_TEST_SUITE_P (
    Designs, BiquadResponse,
    ::testing::Values (BiquadCase { "lowpass dc", Biquad::LowPass, 1000, 0.707, 0, 0, 0.0, 0 },
                       BiquadCase { "lowpass f0", Biquad::LowPass, 1000, 0.707, 0, 1000, 20 * std::log10 (0.707), 0 },
                       BiquadCase { "lowpass resonant f0", Biquad::LowPass, 1000, 4.0, 0, 1000, 20 * std::log10 (4.0),
                                    0 },
                       BiquadCase { "lowpass nyquist", Biquad::LowPass, 1000, 0.707, 0, kNearNyquist, kNegInf, -140 },
                       BiquadCase { "highpass dc", Biquad::HighPass, 1000, 0.707, 0, 0, kNegInf, -200 },
                       BiquadCase { "highpass f0", Biquad::HighPass, 1000, 0.5, 0, 1000, 20 * std::log10 (0.5), 0 },
                       BiquadCase { "highpass nyquist", Biquad::HighPass, 1000, 0.707, 0, 24000, 0.0, 0 },
                       BiquadCase { "bandpass f0", Biquad::BandPass, 2000, 3.0, 0, 2000, 0.0, 0 },
                       BiquadCase { "bandpass dc", Biquad::BandPass, 2000, 3.0, 0, 0, kNegInf, -200 },
                       BiquadCase { "bandpass nyquist", Biquad::BandPass, 2000, 3.0, 0, 24000, kNegInf, -200 },
                       BiquadCase { "peaking f0", Biquad::Peaking, 1000, 1.0, 6, 1000, 6.0, 0 },
                       BiquadCase { "peaking cut f0", Biquad::Peaking, 3000, 2.0, -9, 3000, -9.0, 0 },
                       BiquadCase { "peaking dc", Biquad::Peaking, 1000, 1.0, 6, 0, 0.0, 0 },
                       BiquadCase { "peaking nyquist", Biquad::Peaking, 1000, 1.0, 6, 24000, 0.0, 0 },
                       BiquadCase { "lowshelf dc", Biquad::LowShelf, 180, 0.71, -2.4, 0, -2.4, 0 },
                       BiquadCase { "lowshelf f0", Biquad::LowShelf, 180, 0.71, -2.4, 180, -1.2, 0 },
                       BiquadCase { "lowshelf nyquist", Biquad::LowShelf, 180, 0.71, -2.4, 24000, 0.0, 0 },
                       BiquadCase { "highshelf dc", Biquad::HighShelf, 3600, 0.74, 3.8, 0, 0.0, 0 },
                       BiquadCase { "highshelf f0", Biquad::HighShelf, 3600, 0.74, 3.8, 3600, 1.9, 0 },
                       BiquadCase { "highshelf nyquist", Biquad::HighShelf, 3600, 0.74, 3.8, 24000, 3.8, 0 },
                       BiquadCase { "allpass dc", Biquad::AllPass, 1000, 0.7, 0, 0, 0.0, 0 },
                       BiquadCase { "allpass f0", Biquad::AllPass, 1000, 0.7, 0, 1000, 0.0, 0 },
                       BiquadCase { "allpass high", Biquad::AllPass, 1000, 0.7, 0, 15000, 0.0, 0 },
                       BiquadCase { "notch f0", Biquad::Notch, 1000, 1.0, 0, 1000, kNegInf, -200 },
                       BiquadCase { "notch dc", Biquad::Notch, 1000, 1.0, 0, 0, 0.0, 0 },
                       BiquadCase { "notch nyquist", Biquad::Notch, 1000, 1.0, 0, 24000, 0.0, 0 }),
    [] (auto const& param)
    {
        // The test framework rejects parameter names with spaces, so "lowpass resonant f0" becomes
        // "lowpass_resonant_f0".
        std::string s = param.param.name;
        for (char& ch : s)
            if (ch == ' ')
                ch = '_';
        return s;
    });

TEST (Biquad, ProcessingFollowsTheDesignedResponse)
{
    // The transposed direct form run sample by sample gives the response the coefficients promise.
    double const fs = 96000.0;
    // Probe frequencies are whole hertz, as measuredGain needs, and sit where the response has a
    // definite level rather than deep in a stop band, where a decibel comparison would magnify
    // rounding.
    struct Probe
    {
        Biquad::Type type;
        double f0, q, gainDb, probe;
    } const probes[] = { { Biquad::LowShelf, 140, 0.7, -4, 100 },
                         { Biquad::HighShelf, 3600, 0.74, 3.8, 9000 },
                         { Biquad::Peaking, 1000, 2, 6, 1000 },
                         { Biquad::LowPass, 26000, 0.5, 0, 20000 } };
    for (auto const& p : probes)
    {
        Biquad b = designed (p.type, fs, p.f0, p.q, p.gainDb);
        double const expected = biquadMagnitude (b, p.probe, fs);
        // Captured by reference so that the states carry over from sample to sample; a copy made
        // on each call would forget them and measure only b0.
        double const got = measuredGain ([&] (double x) { return b.process (x); }, p.probe, fs);
        EXPECT_NEAR (toDb (got), toDb (expected), 1e-6) << p.type << " at " << p.probe;
    }
}

// With 0 dB of gain the numerator equals the denominator. Starting from zero states, what the
// input adds to each state is taken away again by the equal output, so the samples pass through
// unchanged.
TEST (Biquad, ZeroDecibelPeakingIsAnExactIdentity)
{
    Biquad b = designed (Biquad::Peaking, 48000, 1000, 0.7, 0);
    EXPECT_EQ (b.b0, 1.0);
    EXPECT_EQ (b.b1, b.a1);
    EXPECT_EQ (b.b2, b.a2);

    uint32_t seed = 7;
    for (int i = 0; i < 10000; ++i)
    {
        // A linear congruential step that relies on unsigned wraparound at 2^32, so the sequence
        // is the same on every platform.
        seed = seed * 1664525u + 1013904223u;
        // Reading the wrapped value as signed and scaling by about 1/2^31 spreads the samples over
        // roughly −1 to 1.
        float const x = static_cast<float> (static_cast<int32_t> (seed)) * 4.656613e-10f;
        float const y = static_cast<float> (b.process (x));
        // Stops at the first mismatch, because a wrong state would make the following samples
        // differ as well.
        ASSERT_EQ (y, x) << "sample " << i;
    }
}

TEST (Biquad, FrequencyAndQAreClamped)
{
    double const fs = 48000;
    // Below 1 Hz (and a frequency that is not a number) designs at 1 Hz.
    Biquad const at1 = designed (Biquad::HighPass, fs, 1.0, 0.7, 0);
    EXPECT_TRUE (sameCoefficients (designed (Biquad::HighPass, fs, 0.5, 0.7, 0), at1));
    EXPECT_TRUE (sameCoefficients (designed (Biquad::HighPass, fs, -20.0, 0.7, 0), at1));
    // Not-a-number fails every ordered comparison, so a clamp can let it through or catch it
    // depending on how it is written. This pins it to the lower limit.
    EXPECT_TRUE (sameCoefficients (designed (Biquad::HighPass, fs, std::nan (""), 0.7, 0), at1));
    // Above 0.495·fs designs at 0.495·fs: 30000 Hz at 48 kHz designs at 23760 Hz.
    EXPECT_TRUE (sameCoefficients (designed (Biquad::LowPass, fs, 30000, 0.7, 0),
                                   designed (Biquad::LowPass, fs, 23760, 0.7, 0)));
    // The counterpart to the check above: 23700 Hz lies just under the 23760 Hz limit and has to
    // be designed as asked. Without it, a clamp set too low would go unnoticed.
    EXPECT_FALSE (sameCoefficients (designed (Biquad::LowPass, fs, 23700, 0.7, 0),
                                    designed (Biquad::LowPass, fs, 23760, 0.7, 0)));
    // Q 0 (and negative or not-a-number Q) acts as Q 0.001.
    Biquad const q0 = designed (Biquad::BandPass, fs, 1000, 0.001, 0);
    EXPECT_TRUE (sameCoefficients (designed (Biquad::BandPass, fs, 1000, 0.0, 0), q0));
    EXPECT_TRUE (sameCoefficients (designed (Biquad::BandPass, fs, 1000, -3.0, 0), q0));
    // As with the frequency, a Q that is not a number must end at the lower limit instead of
    // spreading into the coefficients.
    EXPECT_TRUE (sameCoefficients (designed (Biquad::BandPass, fs, 1000, std::nan (""), 0), q0));
    // Every clamped design is finite and stable (poles inside the unit circle).
    for (Biquad const& b : { at1, q0, designed (Biquad::LowPass, fs, 1e9, 0.0, 0) })
    {
        EXPECT_TRUE (std::isfinite (b.b0) && std::isfinite (b.a1) && std::isfinite (b.a2));
        // Together with the next check this is the full stability condition for a second-order
        // denominator: |a2| < 1 and |a1| < 1 + a2 hold exactly when both poles lie inside the unit
        // circle. The third design in the list puts both clamps to work at once, frequency from
        // above and Q from below.
        EXPECT_LT (std::abs (b.a2), 1.0);
        EXPECT_LT (std::abs (b.a1), 1.0 + b.a2);
    }
}

TEST (Biquad, UnknownTypeIsTheIdentity)
{
    // Values just past the known types, a negative one and a distant one, so that neither end of
    // the range is read as a real design.
    for (int t : { 8, 9, -1, 1000 })
    {
        // Starts from a real low-pass so that the identity has to be written by the second call.
        // On a fresh object, coefficients merely left at their initial values could pass.
        Biquad b = designed (Biquad::LowPass, 48000, 500, 0.7, 0);
        b.set (static_cast<Biquad::Type> (t), 44100, 12345, 3, 17);
        EXPECT_EQ (b.b0, 1.0);
        EXPECT_EQ (b.b1, 0.0);
        EXPECT_EQ (b.b2, 0.0);
        EXPECT_EQ (b.a1, 0.0);
        EXPECT_EQ (b.a2, 0.0);
    }
}

// A redesign in the middle of a stream must leave the filter's memory alone, otherwise each
// parameter change would restart the filter and could be heard as a click.
TEST (Biquad, RedesignKeepsTheStates)
{
    Biquad b = designed (Biquad::LowPass, 48000, 500, 0.7, 0);
    for (int i = 0; i < 50; ++i)
        b.process (i % 7 == 0 ? 1.0 : 0.0);
    // Taken just after the pulse at i = 49, since 49 is a multiple of 7, so the filter is still
    // ringing.
    double const z1 = b.z1, z2 = b.z2;
    // Guards the test itself: if the state were zero, a redesign that cleared it would look the
    // same as one that kept it.
    ASSERT_NE (z1, 0.0);
    // Changes type, rate, corner and gain together, so no single parameter may trigger a reset.
    b.set (Biquad::HighShelf, 96000, 3000, 0.7, 6);
    EXPECT_EQ (b.z1, z1);
    EXPECT_EQ (b.z2, z2);
}

// ---------------------------------------------------------------------------------------------
// K-weighting

TEST (KWeighting, ApproximatesBs1770BelowTheAddedLowPass)
{
    // ITU-R BS.1770's two K-weighting stages at 48 kHz, as the standard publishes them.
    Biquad shelf, rlb;
    shelf.b0 = 1.53512485958697;
    shelf.b1 = -2.69169618940638;
    shelf.b2 = 1.19839281085285;
    shelf.a1 = -1.69065929318241;
    shelf.a2 = 0.73248077421585;
    // The numerator sums to zero, which blocks DC, and is not scaled to unity at the top: at half
    // the rate the gain is 4/3.98012, about +0.04 dB. That takes up most of the 0.05 dB allowed at
    // high frequencies below.
    rlb.b0 = 1.0;
    rlb.b1 = -2.0;
    rlb.b2 = 1.0;
    rlb.a1 = -1.99004745483398;
    rlb.a2 = 0.99007225036621;

    double const fs = 48000;
    Biquad chain[3];
    marrow::dsp::designKWeighting (chain, fs);
    for (double f : { 20.0, 38.0, 60.0, 100.0, 500.0, 1000.0, 1680.0, 3000.0, 8000.0, 16000.0, 22000.0 })
    {
        // Only the first two sections are compared, because the third has no counterpart in the
        // standard. The sections run in series, so their magnitudes multiply.
        double const ours = toDb (biquadMagnitude (chain[0], f, fs) * biquadMagnitude (chain[1], f, fs));
        double const reference = toDb (biquadMagnitude (shelf, f, fs) * biquadMagnitude (rlb, f, fs));
        // The cookbook shelf is broader than the standard's around its corner (up to 0.48 dB less
        // at 1680 Hz); elsewhere the two agree closely.
        EXPECT_NEAR (ours, reference, 0.5) << f << " Hz";
        // Away from the shelf's corner the tighter limit applies, which catches an error in the
        // high-pass or in the shelf's gain that the 0.5 dB limit would hide.
        if (f <= 100.0 || f >= 8000.0)
        {
            EXPECT_NEAR (ours, reference, 0.05) << f << " Hz";
        }
    }
    // The whole chain lifts 1 kHz by about +0.44 dB (the standard's filter: +0.69 dB).
    double chainAt1k = 1.0;
    for (Biquad const& b : chain)
        chainAt1k *= biquadMagnitude (b, 1000, fs);
    // Includes the third section, unlike the comparison above, so this also pins how little the
    // added low-pass takes away at 1 kHz.
    EXPECT_NEAR (toDb (chainAt1k), 0.44, 0.01);
}

TEST (KWeighting, AddedLowPassSitsAt20kHzOrAt045OfTheRate)
{
    // The three rates cover both branches: 0.45 of 44100 is 19845, which is below 20000 and wins,
    // while 0.45 of 48000 is 21600, so the fixed 20000 applies there and at 96 kHz.
    for (double fs : { 44100.0, 48000.0, 96000.0 })
    {
        Biquad chain[3];
        marrow::dsp::designKWeighting (chain, fs);
        EXPECT_TRUE (
            sameCoefficients (chain[2], designed (Biquad::LowPass, fs, std::min (20000.0, 0.45 * fs), 0.707, 0)))
            << fs;
        // Exact equality with a direct design, so a change to any corner, Q or gain of these
        // sections fails here even when the response tolerances would absorb it.
        EXPECT_TRUE (sameCoefficients (chain[0], designed (Biquad::HighShelf, fs, 1680, 0.707, 4))) << fs;
        EXPECT_TRUE (sameCoefficients (chain[1], designed (Biquad::HighPass, fs, 38, 0.5, 0))) << fs;
    }
    Biquad chain[3];
    marrow::dsp::designKWeighting (chain, 44100);
    // The expected corner is written out as a number, so this check does not depend on the min
    // expression used in the loop.
    EXPECT_TRUE (sameCoefficients (chain[2], designed (Biquad::LowPass, 44100, 19845, 0.707, 0)));
}

TEST (KWeighting, RoundsBetweenSections)
{
    double const fs = 48000;
    // Two chains with the same design, because each needs its own states: running one chain both
    // ways would advance its states twice per sample.
    Biquad chain[3], manual[3];
    marrow::dsp::designKWeighting (chain, fs);
    marrow::dsp::designKWeighting (manual, fs);
    for (int i = 0; i < 2000; ++i)
    {
        float const x = std::sin (0.37f * static_cast<float> (i)) * 0.8f;
        float const y = marrow::dsp::runKWeighting (chain, x);
        float v = x;
        // The value is narrowed to float after every section, not once at the end. Keeping doubles
        // between sections would change the last bits and break the exact comparison.
        for (Biquad& b : manual)
            v = static_cast<float> (b.process (static_cast<double> (v)));
        ASSERT_EQ (y, v);
    }
}

// ---------------------------------------------------------------------------------------------
// State-variable sections

namespace
{
// Measured gain of a state-variable section with gliding-form constants.
double svfMeasuredGain (SvfCoefs const& c, double f, double fs)
{
    // Fresh zero states on each call, so one measurement cannot leave a ringing tail in the next.
    float ic1 = 0, ic2 = 0;
    return measuredGain (
        [&] (double x) { return static_cast<double> (marrow::dsp::svfProcess (static_cast<float> (x), c, ic1, ic2)); },
        f, fs);
}
} // namespace

// At unity gain the mix is 1 times the input and 0 times both filter outputs, so the result is
// exact whatever the states hold.
TEST (Svf, ShelvesAtUnityGainAreExactIdentities)
{
    for (double fs : { 48000.0, 384000.0 })
    {
        SvfCoefs const hs = marrow::dsp::svfHighShelf (993, fs, 2.857143f, 1.0);
        SvfCoefs const ls = marrow::dsp::svfLowShelf (256, fs, 2.857143f, 1.0);
        for (SvfCoefs const& c : { hs, ls })
        {
            EXPECT_EQ (c.m0, 1.0f);
            EXPECT_EQ (c.m1, 0.0f);
            EXPECT_EQ (c.m2, 0.0f);
        }
        // Two states per section: the first pair belongs to the high shelf, the second to the low
        // shelf.
        float s[4] = {};
        for (int i = 0; i < 5000; ++i)
        {
            // The offset and the sine keep the integrators busy, so the test covers states that
            // are far from zero.
            float const x = std::sin (0.05f * static_cast<float> (i)) + 0.3f;
            float y = marrow::dsp::svfProcess (x, hs, s[0], s[1]);
            y = marrow::dsp::svfProcess (y, ls, s[2], s[3]);
            ASSERT_EQ (y, x);
        }
    }
}

TEST (Svf, ToneShelvesReachTheirGainsAtTheFarEnds)
{
    double const fs = 48000;
    float const k = 2.857143f;
    // Dividing by 40 makes A the square root of the magnitude gain: 10^(−23.8/40) is about 0.254,
    // and its square 0.0646 is −23.8 dB.
    double const A = std::pow (10.0, -23.8 / 40.0);
    double const B = std::pow (10.0, -23.7 / 40.0);
    SvfCoefs const hs = marrow::dsp::svfHighShelf (993, fs, k, A);
    SvfCoefs const ls = marrow::dsp::svfLowShelf (256, fs, k, B);
    // At 23999.52 Hz the bilinear mapping has already stretched the frequency almost to infinity,
    // so this stands for "far above". It is not quite the limit, hence the looser 1e-3 here
    // against 1e-5 at 0 Hz.
    double const top = 0.49999 * fs;
    // Power responses: high shelf 1 at 0 Hz and A⁴ (A² in magnitude, −23.8 dB) far above;
    // low shelf B⁴ at 0 Hz (−23.7 dB) and 1 far above.
    EXPECT_NEAR (10 * std::log10 (marrow::dsp::svfPowerResponse (hs, 0, fs)), 0.0, 1e-5);
    EXPECT_NEAR (10 * std::log10 (marrow::dsp::svfPowerResponse (hs, top, fs)), -23.8, 1e-3);
    EXPECT_NEAR (10 * std::log10 (marrow::dsp::svfPowerResponse (ls, 0, fs)), -23.7, 1e-5);
    EXPECT_NEAR (10 * std::log10 (marrow::dsp::svfPowerResponse (ls, top, fs)), 0.0, 1e-3);
    // The running sections do what the response says at both ends of the audio band.
    for (double f : { 20.0, 20000.0 })
    {
        // The measured value is a magnitude and the predicted one a power, so they need different
        // factors to meet in decibels. The tolerance leaves room for the section's float
        // arithmetic.
        EXPECT_NEAR (toDb (svfMeasuredGain (hs, f, fs)), 10 * std::log10 (marrow::dsp::svfPowerResponse (hs, f, fs)),
                     0.005);
        EXPECT_NEAR (toDb (svfMeasuredGain (ls, f, fs)), 10 * std::log10 (marrow::dsp::svfPowerResponse (ls, f, fs)),
                     0.005);
    }
    // The full gains belong to the far ends; this and the next check make sure that almost all of
    // the cut is already reached at 20 kHz and at 20 Hz.
    EXPECT_LT (10 * std::log10 (marrow::dsp::svfPowerResponse (hs, 20000, fs)), -23.0);
    EXPECT_LT (10 * std::log10 (marrow::dsp::svfPowerResponse (ls, 20, fs)), -23.0);
}

TEST (Svf, PowerResponseMatchesTheRunningSection)
{
    double const fs = 96000;
    struct Case
    {
        char const* name;
        SvfCoefs c;
    } const cases[] = {
        { "lowpass", marrow::dsp::svfLowPass (1000, fs, 1.4142135f) },
        { "highpass", marrow::dsp::svfHighPass (300, fs, 0.7518797f) },
        { "bandpass", marrow::dsp::svfBandPass (2000, fs, 0.34843206f) },
        { "highshelf", marrow::dsp::svfHighShelf (993, fs, 2.857143f, std::pow (10.0, -10.0 / 40.0)) },
        { "lowshelf", marrow::dsp::svfLowShelf (256, fs, 2.857143f, std::pow (10.0, -12.0 / 40.0)) },
    };
    // Probes lie below, at and above the corners, so an error in any of the three mix terms shows
    // up in at least one of them.
    for (auto const& c : cases)
        for (double f : { 50.0, 300.0, 1000.0, 2000.0, 7000.0, 30000.0 })
        {
            double const predicted = 10 * std::log10 (marrow::dsp::svfPowerResponse (c.c, f, fs));
            EXPECT_NEAR (toDb (svfMeasuredGain (c.c, f, fs)), predicted, 0.005) << c.name << " " << f;
        }
}

TEST (Svf, CornerResponses)
{
    double const fs = 48000;
    // Low- and high-pass at their own corner: power 1/k² (one half for k = √2); band-pass: 1.
    for (float k : { 1.4142135f, 0.7518797f, 1.3157895f })
    {
        // The constant k is the damping, the inverse of Q: k = 0.7518797 gives a power of about
        // 1.769, a resonant rise, and k = 1.3157895 gives about 0.578. The square is formed in
        // double so that float rounding does not use up the tolerance.
        EXPECT_NEAR (marrow::dsp::svfPowerResponse (marrow::dsp::svfLowPass (1000, fs, k), 1000, fs),
                     1.0 / (double (k) * k), 1e-6);
        EXPECT_NEAR (marrow::dsp::svfPowerResponse (marrow::dsp::svfHighPass (1000, fs, k), 1000, fs),
                     1.0 / (double (k) * k), 1e-6);
        EXPECT_NEAR (marrow::dsp::svfPowerResponse (marrow::dsp::svfBandPass (1000, fs, k), 1000, fs), 1.0, 1e-6);
    }
    EXPECT_NEAR (marrow::dsp::svfPowerResponse (marrow::dsp::svfLowPass (5000, fs, 1.4142135f), 5000, fs), 0.5, 1e-6);
}

TEST (Svf, SteadyTapsEqualGlidingTapsCloselyAndFixedSectionMatchesTheGeneralForm)
{
    for (float g : { 0.01f, 0.065f, 0.3f, 2.0f })
        for (float k : { 0.618034f, 1.4142135f, 2.857143f })
        {
            // The two tap functions have to agree bit for bit in a1 and a2, while a3 may differ by
            // rounding; 2e-7 relative is less than two float epsilons.
            auto const a = marrow::dsp::svfTaps (g, k);
            auto const b = marrow::dsp::svfSteadyTaps (g, k);
            EXPECT_EQ (a.a1, b.a1);
            EXPECT_EQ (a.a2, b.a2);
            EXPECT_NEAR (a.a3, b.a3, 2e-7f * std::abs (a.a3));
        }
    // The fixed section's low output equals the general section with the low-pass mix.
    Svf s;
    // Has to be set before design, which is given only the corner and takes the rate from this
    // field.
    s.sampleRate = 192000.0f;
    s.design (12000.0f, 1.618034f);
    SvfCoefs const lp { s.g, s.k, 0.0f, 0.0f, 1.0f };
    // Copies the section's own taps instead of computing new ones, so the exact comparison tests
    // the processing step alone and is not disturbed by the rounding difference in a3.
    marrow::dsp::SvfTaps const t { s.a1, s.a2, s.a3 };
    float ic1 = 0, ic2 = 0;
    for (int i = 0; i < 3000; ++i)
    {
        float const x = std::sin (0.9f * static_cast<float> (i));
        ASSERT_EQ (s.process (x), marrow::dsp::svfProcess (x, t, lp.m0, lp.m1, lp.m2, ic1, ic2));
    }
}

TEST (SteepHighcut, FormsAFifthOrderButterworthLowPass)
{
    // First-order section plus sections with k = 2·cos 36° and 2·cos 72° at the same corner:
    // |H|² = 1/(1 + (tan(πf/fs)/tan(πfc/fs))^10), the bilinear fifth-order Butterworth.
    float const rate = 192000.0f;
    float const fc = 8000.0f;
    OnePole p;
    Svf s1, s2;
    p.sampleRate = s1.sampleRate = s2.sampleRate = rate;
    p.design (fc);
    // At the shared corner these two sections have powers 1/k² of about 0.382 and 2.618, whose
    // product is 1. What remains is the first-order section's one half, which gives the −3.01 dB
    // of a Butterworth corner.
    s1.design (fc, 1.618034f);
    s2.design (fc, 0.618034f);
    for (double f : { 1000.0, 4000.0, 8000.0, 12000.0, 16000.0, 32000.0 })
    {
        // Clears only what the previous frequency left behind and keeps the designs. Without it
        // the short 0.1 s settling time would also have to absorb the old tail.
        p.reset();
        s1.reset();
        s2.reset();
        double const got = measuredGain (
            [&] (double x) { return double (s2.process (s1.process (p.process (static_cast<float> (x))))); }, f, rate,
            0.1);
        double const ratio = std::tan (kPi * f / rate) / std::tan (kPi * fc / rate);
        double const expected = -10 * std::log10 (1 + std::pow (ratio, 10));
        // At 32 kHz the ratio is 0.577/0.132, about 4.39, so the expected level is near −64 dB.
        // Float rounding weighs more against so small an output, hence the wider tolerance.
        EXPECT_NEAR (toDb (got), expected, f > 20000 ? 0.05 : 0.005) << f;
    }
}

TEST (OnePole, HasUnityDcGainAndHalfPowerAtItsCorner)
{
    OnePole p;
    p.sampleRate = 96000.0f;
    p.design (5000.0f);
    EXPECT_NEAR (toDb (measuredGain ([&] (double x) { return double (p.process (float (x))); }, 5000, 96000)), -3.0103,
                 0.002);
    // The sine measurement leaves a nonzero state; the DC check starts from rest and then has
    // 20000 samples to converge.
    p.reset();
    float y = 0;
    for (int i = 0; i < 20000; ++i)
        y = p.process (0.5f);
    EXPECT_NEAR (y, 0.5f, 1e-6f);
}

// ---------------------------------------------------------------------------------------------
// Matched one-pole high cut

TEST (HighcutPole, MatchesTheAnalogFirstOrderAtDcCornerAndHalfTheRate)
{
    // Covers corners far below half the rate as well as one just under it, 47000 Hz against 48000
    // Hz, where matching the analog curve is hardest.
    struct Case
    {
        double f, rate;
    } const cases[] = { { 24800, 96000 }, { 24800, 384000 }, { 5000, 192000 }, { 1240, 96000 }, { 47000, 96000 } };
    for (auto const& c : cases)
    {
        HighcutPole h;
        h.design (c.f, c.rate);
        double const p = std::exp (-2 * kPi * c.f / c.rate);
        EXPECT_FLOAT_EQ (h.a1, static_cast<float> (-p));
        // The numerator must sum to 1 − p, since the denominator at 0 Hz is 1 + a1 = 1 − p and the
        // two have to cancel to unity gain. The tolerance allows for three coefficients each
        // rounded to float.
        EXPECT_NEAR (double (h.b0) + h.b1 + h.b2, 1.0 - p, 2e-7);

        auto power = [&] (double f)
        {
            std::complex<double> const z1 = std::polar (1.0, -2 * kPi * f / c.rate);
            std::complex<double> const num = double (h.b0) + double (h.b1) * z1 + double (h.b2) * z1 * z1;
            // std::norm is the squared magnitude, so this returns power: one half at the corner,
            // and 10·log10 for decibels.
            return std::norm (num / (1.0 + double (h.a1) * z1));
        };
        EXPECT_NEAR (power (0), 1.0, 1e-6) << c.f << " @ " << c.rate;
        EXPECT_NEAR (power (c.f), 0.5, 1e-5) << c.f << " @ " << c.rate;
        double const half = c.rate / 2;
        // The analog value at half the rate: 24800 Hz at 96 kHz gives a ratio of 48000/24800 =
        // 1.94 and about −6.76 dB. A plain bilinear design would have a zero there instead.
        EXPECT_NEAR (10 * std::log10 (power (half)), -10 * std::log10 (1 + (half / c.f) * (half / c.f)), 1e-4)
            << c.f << " @ " << c.rate;

        // And the running section.
        h.reset();
        // Keeps the probe at whole hertz, as measuredGain needs; the prediction uses the same
        // rounded frequency.
        double const probe = std::round (c.f);
        double const got =
            measuredGain ([&] (double x) { return double (h.process (float (x))); }, probe, c.rate, 0.05);
        EXPECT_NEAR (toDb (got), 10 * std::log10 (power (probe)), 0.001);
    }
}

// ---------------------------------------------------------------------------------------------
// DC removal

TEST (DcBlock, RemovesDcAndLeavesTheAudioBandAlone)
{
    for (double fs : { 44100.0, 48000.0, 192000.0 })
    {
        DcBlock d;
        d.design (fs);
        double y = 1.0;
        for (long i = 0; i < static_cast<long> (2 * fs); ++i)
            y = d.process (1.0);
        EXPECT_LT (std::abs (y), 1e-9) << fs;

        // Two seconds of constant input leave large integrator states behind, and their slow decay
        // would disturb the sine measurement.
        d.reset();
        double const at1k = measuredGain ([&] (double x) { return d.process (x); }, 1000, fs, 0.5);
        EXPECT_LT (std::abs (toDb (at1k)), 1e-4) << fs;
        d.reset();
        // Third-order Butterworth: −3.01 dB at the 16 Hz corner, −18 dB one octave lower.
        double const at16 = measuredGain ([&] (double x) { return d.process (x); }, 16, fs, 2.0);
        EXPECT_NEAR (toDb (at16), -3.0103, 0.01) << fs;
        d.reset();
        // Lower probes get a longer settling time because the transient of a 16 Hz corner dies
        // away slowly. One octave down the expected power is 1/(1 + (16/8)^6) = 1/65, or −18.13
        // dB.
        double const at8 = measuredGain ([&] (double x) { return d.process (x); }, 8, fs, 3.0);
        EXPECT_NEAR (toDb (at8), -10 * std::log10 (1 + 64.0), 0.05) << fs;
    }
}

// ---------------------------------------------------------------------------------------------
// Two-channel sections

namespace
{
// Compares bytes and not values: unlike ==, it tells +0 from −0 and accepts two identical
// not-a-number patterns as equal.
bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof a) == 0; }

bool sameBits (double a, double b) { return std::memcmp (&a, &b, sizeof a) == 0; }
} // namespace

// Each two-channel section runs its scalar section's step in both lanes: outputs and states equal
// two scalar sections (with different designs per lane) bit for bit, on inputs that stress the
// rounding: denormals, values near the top of the float range, alternating signs, tiny steps.
TEST (FilterPairs, EqualTwoScalarSectionsBitForBit)
{
    using namespace marrow::dsp;
    struct Input
    {
        char const* name;
        std::function<float (int, int)> at; // sample i of lane c
    };
    // Shared by all the noise inputs through the reference capture, so every call moves the
    // sequence on and the two lanes receive different samples.
    std::uint32_t seed = 99u;
    auto noise = [&seed]
    {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float> (static_cast<double> (seed) / 4294967296.0 * 2.0 - 1.0);
    };
    // The lanes get different scales or opposite signs where possible, so a lane mix-up cannot
    // pass. In the alternating input, sample 0 is +1e25 in lane 0 and −1e25 in lane 1, and sample
    // 1 is −1e-38 and +1e-38.
    Input const inputs[] = {
        { "noise", [&] (int, int) { return noise(); } },
        { "denormals", [&] (int, int) { return noise() * 1e-41f; } },
        { "near the float range's top", [&] (int, int c) { return noise() * (c == 0 ? 1e30f : 3e37f); } },
        { "alternating extremes",
          [] (int i, int c) { return (i % 2 == c ? 1.0f : -1.0f) * (i % 3 == 0 ? 1e25f : 1e-38f); } },
        { "tiny steps",
          [] (int i, int) { return 1.0f + static_cast<float> (i % 5) * std::numeric_limits<float>::epsilon(); } },
    };

    // Per lane: a design that differs between the lanes.
    double const rates[2] = { 96000.0, 384000.0 };
    for (Input const& input : inputs)
    {
        // Built anew for each input, so extreme values from one run do not leave their states in
        // the next.
        Biquad bq[2];
        DcBlock dc[2];
        Svf svf[2];
        OnePole one[2];
        HighcutPole pole[2];
        float state[2][2] = {};
        for (int c = 0; c < 2; ++c)
        {
            bq[c].set (c == 0 ? Biquad::HighShelf : Biquad::LowPass, rates[c], 3000.0, 0.7, 6.0);
            dc[c].design (rates[c] / 8.0);
            svf[c].sampleRate = static_cast<float> (rates[c]);
            svf[c].design (9000.0f, c == 0 ? 1.618034f : 0.618034f);
            one[c].sampleRate = static_cast<float> (rates[c]);
            one[c].design (5000.0f);
            pole[c].design (7000.0, rates[c]);
        }
        // Both lanes of the gliding section share these taps and the mix; only their states are
        // separate.
        SvfTaps const taps = svfTaps (0.07f, 1.3f);
        // Copies taken before any sample runs. They receive the pairs' states at the end, while
        // the originals keep running as the reference.
        Biquad bqBack[2] = { bq[0], bq[1] };
        DcBlock dcBack[2] = { dc[0], dc[1] };
        // The pairs have to be built after the designs are set and before the scalar sections
        // process anything, so that both sides start from the same states.
        BiquadPair bqPair (bq[0], bq[1]);
        DcBlockPair dcPair (dc[0], dc[1]);
        SvfPair svfPair (svf[0], svf[1]);
        OnePolePair onePair (one[0], one[1]);
        HighcutPolePair polePair (pole[0], pole[1]);
        SvfStatePair statePair (state[0], state[1]);
        for (int i = 0; i < 4000; ++i)
        {
            // Drawn once and kept, because asking the generator again for the scalar sections
            // would return different noise.
            float const x[2] = { input.at (i, 0), input.at (i, 1) };
            FloatPair const xp = floatPair (x[0], x[1]);
            FloatPair const bqOut = bqPair.process (xp);
            // This section works in double, so the floats are widened first, just as the scalar
            // call below converts its argument.
            DoublePair const dcOut = dcPair.process (widen (xp));
            FloatPair const svfOut = svfPair.process (xp);
            FloatPair const oneOut = onePair.process (xp);
            FloatPair const poleOut = polePair.process (xp);
            FloatPair const stateOut = statePair.process (xp, taps, 0.5f, -1.3f, 2.0f);
            for (int c = 0; c < 2; ++c)
            {
                std::string const where =
                    std::string (input.name) + ", lane " + std::to_string (c) + ", sample " + std::to_string (i);
                // The scalar biquad returns a double while the pair returns floats, so the scalar
                // result is narrowed before its bits are compared.
                ASSERT_TRUE (sameBits (bqOut[c], static_cast<float> (bq[c].process (x[c])))) << "biquad, " << where;
                ASSERT_TRUE (sameBits (dcOut[c], dc[c].process (x[c]))) << "DC block, " << where;
                ASSERT_TRUE (sameBits (svfOut[c], svf[c].process (x[c]))) << "fixed SVF, " << where;
                ASSERT_TRUE (sameBits (oneOut[c], one[c].process (x[c]))) << "one-pole, " << where;
                ASSERT_TRUE (sameBits (poleOut[c], pole[c].process (x[c]))) << "high cut pole, " << where;
                // The scalar step updates this lane's row of the state array in place, so it may
                // run only once per sample.
                ASSERT_TRUE (
                    sameBits (stateOut[c], svfProcess (x[c], taps, 0.5f, -1.3f, 2.0f, state[c][0], state[c][1])))
                    << "gliding SVF, " << where;
            }
        }
        // The states written back are exactly the scalar sections' states.
        bqPair.store (bqBack[0], bqBack[1]);
        dcPair.store (dcBack[0], dcBack[1]);
        // Comparing states catches a difference that has not yet reached the rounded output, which
        // matters when processing goes back from a pair to scalar sections.
        for (int c = 0; c < 2; ++c)
        {
            EXPECT_TRUE (sameBits (bqBack[c].z1, bq[c].z1) && sameBits (bqBack[c].z2, bq[c].z2)) << input.name;
            EXPECT_TRUE (sameBits (dcBack[c].s, dc[c].s) && sameBits (dcBack[c].ic2, dc[c].ic2)) << input.name;
        }
    }
}

/*
 * Turns frequencies, dampings and gains into coefficients for the engine's filter sections. The
 * member designs write coefficients only and leave the running states alone, so a retuned section
 * carries on from where it was. Svf and OnePole read their own sampleRate, which must be set
 * before design; the other designs take the rate as an argument. Apart from HighcutPole, the
 * designs rest on the bilinear transform.
 */
#include "dsp/core/Filters.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace marrow::dsp
{

void Biquad::set (Type type, double sampleRate, double freq, double q, double gainDb)
{
    // A frequency that is not a number would poison the states for good; it designs at the
    // lower limit like any frequency below 1 Hz. The same for Q.
    double const f = ! (freq >= 1.0) ? 1.0 : std::min (freq, 0.495 * sampleRate);
    double const qq = ! (q >= 0.001) ? 0.001 : q;

    // The limit on f keeps w0 below pi, so alpha stays positive. At 48000 Hz, a request for 30000
    // Hz is designed at 23760 Hz.
    double const w0 = 2.0 * std::numbers::pi * f / sampleRate;
    double const c = std::cos (w0);
    double const alpha = std::sin (w0) / (2.0 * qq);
    // A is the square root of the amplitude gain, hence 40 rather than 20: the peak and the
    // shelves reach A * A. For 4 dB, A is about 1.259 and A * A about 1.585.
    double const A = std::pow (10.0, gainDb / 40.0);

    double nb0 = 1.0, nb1 = 0.0, nb2 = 0.0, na0 = 1.0, na1 = 0.0, na2 = 0.0;
    switch (type)
    {
        case LowPass:
            nb0 = (1.0 - c) / 2.0;
            nb1 = 1.0 - c;
            nb2 = (1.0 - c) / 2.0;
            na0 = 1.0 + alpha;
            na1 = -2.0 * c;
            na2 = 1.0 - alpha;
            break;
        case HighPass:
            nb0 = (1.0 + c) / 2.0;
            nb1 = -(1.0 + c);
            nb2 = (1.0 + c) / 2.0;
            na0 = 1.0 + alpha;
            na1 = -2.0 * c;
            na2 = 1.0 - alpha;
            break;
        // At the centre frequency this form has gain 1 whatever the Q.
        case BandPass:
            nb0 = alpha;
            nb1 = 0.0;
            nb2 = -alpha;
            na0 = 1.0 + alpha;
            na1 = -2.0 * c;
            na2 = 1.0 - alpha;
            break;
        case Peaking:
            nb0 = 1.0 + alpha * A;
            nb1 = -2.0 * c;
            nb2 = 1.0 - alpha * A;
            na0 = 1.0 + alpha / A;
            na1 = -2.0 * c;
            na2 = 1.0 - alpha / A;
            break;
        case LowShelf:
        {
            double const r = 2.0 * std::sqrt (A) * alpha;
            nb0 = A * (((A + 1.0) - (A - 1.0) * c) + r);
            nb1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * c);
            nb2 = A * (((A + 1.0) - (A - 1.0) * c) - r);
            na0 = ((A + 1.0) + (A - 1.0) * c) + r;
            na1 = -2.0 * ((A - 1.0) + (A + 1.0) * c);
            na2 = ((A + 1.0) + (A - 1.0) * c) - r;
            break;
        }
        case HighShelf:
        {
            double const r = 2.0 * std::sqrt (A) * alpha;
            nb0 = A * (((A + 1.0) + (A - 1.0) * c) + r);
            nb1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * c);
            nb2 = A * (((A + 1.0) + (A - 1.0) * c) - r);
            na0 = ((A + 1.0) - (A - 1.0) * c) + r;
            na1 = 2.0 * ((A - 1.0) - (A + 1.0) * c);
            na2 = ((A + 1.0) - (A - 1.0) * c) - r;
            break;
        }
        // The numerator is the denominator with its coefficients reversed, so the magnitude is 1
        // everywhere and only the phase changes.
        case AllPass:
            nb0 = 1.0 - alpha;
            nb1 = -2.0 * c;
            nb2 = 1.0 + alpha;
            na0 = 1.0 + alpha;
            na1 = -2.0 * c;
            na2 = 1.0 - alpha;
            break;
        case Notch:
            nb0 = 1.0;
            nb1 = -2.0 * c;
            nb2 = 1.0;
            na0 = 1.0 + alpha;
            na1 = -2.0 * c;
            na2 = 1.0 - alpha;
            break;
        default: break; // identity
    }

    // Scales the leading denominator coefficient to 1, because the filter step takes no a0.
    b0 = nb0 / na0;
    b1 = nb1 / na0;
    b2 = nb2 / na0;
    a1 = na1 / na0;
    a2 = na2 / na0;
}

void designKWeighting (Biquad (&chain)[3], double sampleRate)
{
    chain[0].set (Biquad::HighShelf, sampleRate, 1680.0, 0.707, 4.0);
    chain[1].set (Biquad::HighPass, sampleRate, 38.0, 0.5, 0.0);
    // The 0.45 limit keeps the low-pass under half the sample rate: 19845 Hz at 44100, but the
    // full 20000 Hz at 48000.
    chain[2].set (Biquad::LowPass, sampleRate, std::min (20000.0, 0.45 * sampleRate), 0.707, 0.0);
}

// Bilinear prewarping, which puts the designed corner exactly at freq. freq must stay below half
// the sample rate, where the tangent diverges; a quarter of the rate gives 1.
double svfPrewarp (double freq, double sampleRate) { return std::tan (std::numbers::pi * freq / sampleRate); }

SvfCoefs svfLowPass (double freq, double sampleRate, float k)
{
    return { static_cast<float> (svfPrewarp (freq, sampleRate)), k, 0.0f, 0.0f, 1.0f };
}

SvfCoefs svfHighPass (double freq, double sampleRate, float k)
{
    // The mix weighs input, band and low outputs: input minus k times band minus low leaves the
    // high-pass.
    return { static_cast<float> (svfPrewarp (freq, sampleRate)), k, 1.0f, -k, -1.0f };
}

SvfCoefs svfBandPass (double freq, double sampleRate, float k)
{
    return { static_cast<float> (svfPrewarp (freq, sampleRate)), k, 0.0f, k, 0.0f };
}

SvfCoefs svfHighShelf (double freq, double sampleRate, float k, double A)
{
    return svfHighShelfWarped (svfPrewarp (freq, sampleRate), k, A);
}

// Gain is 1 at DC and A * A far above the corner. The sqrt (A) shift of g makes the gain at the
// shelf frequency exactly A, half the shelf in dB: with A = 2, about 6 dB there and 12 dB at the
// top.
SvfCoefs svfHighShelfWarped (double warped, float k, double A)
{
    SvfCoefs c;
    c.g = static_cast<float> (warped * std::sqrt (A));
    c.k = k;
    c.m0 = static_cast<float> (A * A);
    c.m1 = static_cast<float> ((1.0 - A) * A) * k;
    c.m2 = static_cast<float> (1.0 - A * A);
    return c;
}

SvfCoefs svfLowShelf (double freq, double sampleRate, float k, double B)
{
    return svfLowShelfWarped (svfPrewarp (freq, sampleRate), k, B);
}

// Mirror of the high shelf: B * B at DC, 1 at the top, and B at the shelf frequency because g is
// divided by sqrt (B).
SvfCoefs svfLowShelfWarped (double warped, float k, double B)
{
    SvfCoefs c;
    c.g = static_cast<float> (warped / std::sqrt (B));
    c.k = k;
    c.m0 = 1.0f;
    c.m1 = static_cast<float> (B - 1.0) * k;
    c.m2 = static_cast<float> (B * B - 1.0);
    return c;
}

double svfPowerResponse (SvfCoefs const& c, double freq, double sampleRate)
{
    return svfPowerResponse (c, svfPrewarp (freq, sampleRate));
}

// Squared magnitude, not amplitude, evaluated on the analogue prototype at w, the frequency
// relative to the section's corner. A low-pass at its corner with k = 1.414 has w = 1, re = 1, im
// = 0 and den = 2, giving 0.5, or -3 dB.
double svfPowerResponse (SvfCoefs const& c, double warped)
{
    double const w = warped / static_cast<double> (std::max (c.g, 1e-9f));
    double const m0 = c.m0, m1 = c.m1, m2 = c.m2, k = c.k;
    double const re = m0 * (1.0 - w * w) + m2;
    double const im = m0 * k * w + m1 * w;
    double const den = (1.0 - w * w) * (1.0 - w * w) + (k * w) * (k * w);
    // The floor keeps the result finite for an undamped section (k = 0) at its corner, where den
    // is 0.
    return (re * re + im * im) / std::max (den, 1e-30);
}

namespace
{
// Single precision on purpose of the float designs: a double constant would move the tangent to
// double and could change the last bits of the coefficients.
constexpr float kPiF = 3.1415927f;
} // namespace

void Svf::design (float freq, float damping) noexcept
{
    k = damping;
    g = std::tan (freq * kPiF / sampleRate);
    // Solves the section's delay-free feedback loop in advance, so that processing a sample needs
    // no division.
    a1 = 1.0f / ((g + k) * g + 1.0f);
    a2 = a1 * g;
    a3 = a2 * g;
}

void OnePole::design (float freq) noexcept
{
    float const g = std::tan (freq * kPiF / sampleRate);
    // Folds the implicit feedback into one factor between 0 and 1; at a quarter of the sample rate
    // g is 1 and G is 0.5.
    G = g / (g + 1.0f);
}

// Places the pole by p = e^(-2 pi freq / rate) and picks the zeros so that the power gain equals
// the analogue one-pole's at DC (1), at freq (1/2) and at half the rate. freq must lie strictly
// between 0 and rate / 2, since (1 - s) * s is a divisor below.
void HighcutPole::design (double freq, double rate) noexcept
{
    double const pi = std::numbers::pi;
    double const p = std::exp (-2.0 * pi * freq / rate);
    double const D0 = (1.0 - p) * (1.0 - p);
    double const D1 = (1.0 + p) * (1.0 + p);
    double const ratio = rate / (2.0 * freq);
    // D0 and D1 are the denominator's squared magnitudes at DC and at half the rate; N1 is what
    // the numerator needs at half the rate.
    double const N1 = D1 / (ratio * ratio + 1.0);
    double const sn = std::sin (pi * freq / rate);
    double const s = sn * sn;
    double const Q = (((D1 * s + D0 * (1.0 - s)) * 0.5 - D0 * (1.0 - s)) - N1 * s) / (4.0 * (1.0 - s) * s);
    double const r0 = std::sqrt (D0);
    double const r1 = std::sqrt (N1);
    double const m = (r0 + r1) / 2.0;
    // nb0 and nb2 are the two numbers whose sum is m and whose product is -Q / 4. The floor at 0
    // keeps rounding or an extreme freq from producing the root of a negative number.
    double const nb0 = (std::sqrt (std::max (m * m + Q, 0.0)) + m) / 2.0;
    double const nb1 = (r0 - r1) / 2.0;
    double const nb2 = -Q / (4.0 * nb0);
    b0 = static_cast<float> (nb0);
    b1 = static_cast<float> (nb1);
    b2 = static_cast<float> (nb2);
    a1 = static_cast<float> (-p);
}

void DcBlock::design (double sampleRate) noexcept
{
    // One-pole and second-order parts share a 16 Hz corner; the 1.0 added to g below is the
    // second-order part's damping.
    double const g = std::tan (16.0 * std::numbers::pi / sampleRate);
    G = g / (1.0 + g);
    a1 = 1.0 / (1.0 + g * (g + 1.0));
    a2 = g * a1;
    a3 = g * a2;
}

} // namespace marrow::dsp

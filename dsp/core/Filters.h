#pragma once

// The engine's filter sections: plain value types without virtual operations.
//
// - Biquad: a second-order section in double precision (transposed direct form II). It serves every
//   filter whose coefficients stay fixed between starts or preparations: coupling high-pass, pre- and
//   de-emphasis, extra low-pass, fixed shelves and the K-weighting chains of the loudness measures.
// - State-variable (TPT) sections in single precision for everything that moves per frame or per
//   sample: SvfCoefs with its designs, the fixed Svf, the first-order OnePole.
// - HighcutPole: a matched one-pole low-pass whose response near half the sample rate follows the
//   analog curve instead of being forced to zero.
// - DcBlock: the 16 Hz third-order Butterworth high-pass in double.
//
// Each per-sample step (biquadStep, svfStep, onePoleStep, highcutStep, dcBlockStep) has one home below, written
// once for any arithmetic type: the sections call it with float or double, and FilterPairs.h with
// two channels in the lanes of one SSE register. Output is compared bit for bit across builds,
// block sizes and code paths, so the order of operations in these steps is fixed.

#include <cstdint>

namespace marrow::dsp
{

// One sample of a second-order section in transposed direct form II:
// y = b0·x + z1; z1 ← (b1·x − a1·y) + z2; z2 ← b2·x − a2·y.
template <class T>
inline T biquadStep (T x, T b0, T b1, T b2, T a1, T a2, T& z1, T& z2) noexcept
{
    T const y = b0 * x + z1;
    z1 = (b1 * x - a1 * y) + z2;
    z2 = b2 * x - a2 * y;
    return y;
}

// The band and low outputs of one state-variable step.
template <class T>
struct SvfOutputs
{
    T band, low;
};

// One sample of a state-variable (TPT) section with constants a1, a2, a3 (see svfTaps):
// e = x − ic2; band = a1·ic1 + a2·e; low = (ic2 + a2·ic1) + a3·e; ic1 ← 2·band − ic1;
// ic2 ← 2·low − ic2. Every state-variable filter of the engine runs this step.
template <class T>
inline SvfOutputs<T> svfStep (T x, T a1, T a2, T a3, T& ic1, T& ic2) noexcept
{
    T const e = x - ic2;
    T const band = a1 * ic1 + a2 * e;
    T const low = (ic2 + a2 * ic1) + a3 * e;
    ic1 = 2.0f * band - ic1;
    ic2 = 2.0f * low - ic2;
    return { band, low };
}

// One sample of a first-order TPT low-pass: v = (x − state)·G; lp = state + v; state ← lp + v.
template <class T>
inline T onePoleStep (T x, T G, T& state) noexcept
{
    T const v = (x - state) * G;
    T const lp = state + v;
    state = lp + v;
    return lp;
}

// One sample of the matched one-pole high cut: y = ((b0·x + b1·x1) + b2·x2) − a1·y1; then the
// histories move on.
template <class T>
inline T highcutStep (T x, T b0, T b1, T b2, T a1, T& x1, T& x2, T& y1) noexcept
{
    T const y = ((b0 * x + b1 * x1) + b2 * x2) - a1 * y1;
    x2 = x1;
    x1 = x;
    y1 = y;
    return y;
}

// Second-order section, double precision. Coefficients are normalised so that a0 = 1.
// The identity is b0 = 1 and everything else 0.
struct Biquad
{
    // Design type (a 32-bit enumeration, stored as such in the voice records). Any other value
    // designs the identity.
    enum Type : std::int32_t
    {
        LowPass = 0,
        HighPass = 1,
        BandPass = 2, // band-pass with 0 dB peak gain
        Peaking = 3,
        LowShelf = 4,
        HighShelf = 5,
        AllPass = 6,
        Notch = 7,
    };

    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;

    // Designs the coefficients from the Audio EQ Cookbook formulas; the states are left as they are,
    // so a running section can be redesigned without a reset. The frequency is clamped to
    // 1 Hz .. 0.495·sampleRate (a frequency below 1 Hz or not a number designs at 1 Hz) and Q to at
    // least 0.001 (not a number counts as 0.001). gainDb is used only by Peaking and the shelves.
    // A Peaking design with 0 dB gain is an exact identity.
    void set (Type type, double sampleRate, double freq, double q, double gainDb);

    // One sample (biquadStep). Callers widen a float sample to double and round y to float before
    // the next stage.
    double process (double x) noexcept { return biquadStep (x, b0, b1, b2, a1, a2, z1, z2); }

    void reset() noexcept { z1 = z2 = 0.0; }

    // Takes the five coefficients of another section; the states stay.
    void copyCoefficients (Biquad const& from) noexcept
    {
        b0 = from.b0;
        b1 = from.b1;
        b2 = from.b2;
        a1 = from.a1;
        a2 = from.a2;
    }
};

// The K-weighting chain of every loudness measure: three biquads at the base sample rate fs,
//   0: HighShelf 1680 Hz, Q 0.707, +4 dB    (the shelf of ITU-R BS.1770)
//   1: HighPass 38 Hz, Q 0.5                (its high-pass)
//   2: LowPass min(20000, 0.45·fs), Q 0.707 (an added low-pass)
// Designing keeps the states.
void designKWeighting (Biquad (&chain)[3], double sampleRate);

// Runs one float sample through the chain: each section in double, its output rounded to float
// before the next; the result is the last section's output as float.
inline float runKWeighting (Biquad (&chain)[3], float x) noexcept
{
    float const y0 = static_cast<float> (chain[0].process (x));
    float const y1 = static_cast<float> (chain[1].process (y0));
    return static_cast<float> (chain[2].process (y1));
}

inline void resetKWeighting (Biquad (&chain)[3]) noexcept
{
    for (Biquad& b : chain)
        b.reset();
}

// Coefficients of one state-variable section (linear trapezoidal form, single precision):
// g the prewarped corner tan(π·f/fs), k the damping (1/Q), m0, m1, m2 the mix of the section's
// input, band output and low output. Identity: {0, 1, 1, 0, 0}.
// Transfer function H(s) = m0 + (m1·s + m2)/(s² + k·s + 1), s normalised to the corner.
struct SvfCoefs
{
    float g = 0.0f;
    float k = 1.0f;
    float m0 = 1.0f;
    float m1 = 0.0f;
    float m2 = 0.0f;

    friend bool operator== (SvfCoefs const&, SvfCoefs const&) = default;
};

// The prewarped corner tan(π·freq/sampleRate) of a section, in double.
double svfPrewarp (double freq, double sampleRate);

// Section designs at corner freq, sample rate sampleRate and damping k. g = tan(π·freq/sampleRate)
// is computed in double and stored in float.
SvfCoefs svfLowPass (double freq, double sampleRate, float k);  // m = {0, 0, 1}
SvfCoefs svfHighPass (double freq, double sampleRate, float k); // m = {1, −k, −1}
SvfCoefs svfBandPass (double freq, double sampleRate, float k); // m = {0, k, 0}: 0 dB peak
// High shelf with gain A: high frequencies × A², low frequencies × 1. g = tan(π f/fs)·√A in
// double; m0 = A², m1 = float((1 − A)·A)·k in float, m2 = 1 − A². A = 1 is an exact identity.
SvfCoefs svfHighShelf (double freq, double sampleRate, float k, double A);
// Low shelf with gain B: low frequencies × B², high frequencies × 1. g = tan(π f/fs)/√B in double;
// m0 = 1, m1 = float(B − 1)·k in float, m2 = B² − 1. B = 1 is an exact identity.
SvfCoefs svfLowShelf (double freq, double sampleRate, float k, double B);
// The same two shelves from an already prewarped corner warped = tan(π·freq/sampleRate) (double),
// for callers that keep the corner fixed and redesign only the gain.
SvfCoefs svfHighShelfWarped (double warped, float k, double A);
SvfCoefs svfLowShelfWarped (double warped, float k, double B);

// Exact digital power response |H|² of a section at freq, in double:
// w = tan(π·f/fs)/max(g, 1e-9) (the floor in float); re = m0·(1 − w²) + m2; im = m0·k·w + m1·w;
// |H|² = (re² + im²)/max((1 − w²)² + (k·w)², 1e-30).
double svfPowerResponse (SvfCoefs const& c, double freq, double sampleRate);
// The same at a frequency given by its prewarped value warped = svfPrewarp(freq, sampleRate), for
// callers that evaluate many sections at the same frequencies.
double svfPowerResponse (SvfCoefs const& c, double warped);

// Section constants of a section with gliding coefficients, recomputed every sample:
// a1 = 1/((g + k)·g + 1), a2 = g·a1, a3 = g·a2.
struct SvfTaps
{
    float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
};

inline SvfTaps svfTaps (float g, float k) noexcept
{
    SvfTaps t;
    t.a1 = 1.0f / ((g + k) * g + 1.0f);
    t.a2 = g * t.a1;
    t.a3 = g * t.a2;
    return t;
}

// Section constants kept for a steady section: a1 = 1/((k + g)·g + 1), a2 = g·a1, a3 = (g·g)·a1.
inline SvfTaps svfSteadyTaps (float g, float k) noexcept
{
    SvfTaps t;
    t.a1 = 1.0f / ((k + g) * g + 1.0f);
    t.a2 = g * t.a1;
    t.a3 = (g * g) * t.a1;
    return t;
}

// The output mix of a state-variable section: (m0·x + m1·band) + m2·low.
template <class T>
inline T svfMix (T x, SvfOutputs<T> const& o, T m0, T m1, T m2) noexcept
{
    return (m0 * x + m1 * o.band) + m2 * o.low;
}

// One sample of a state-variable section with given constants and mix, single precision.
inline float svfProcess (float x, SvfTaps const& t, float m0, float m1, float m2, float& ic1, float& ic2) noexcept
{
    return svfMix (x, svfStep (x, t.a1, t.a2, t.a3, ic1, ic2), m0, m1, m2);
}

// One sample of a section whose coefficients glide: the constants are recomputed from c.g and c.k.
inline float svfProcess (float x, SvfCoefs const& c, float& ic1, float& ic2) noexcept
{
    return svfProcess (x, svfTaps (c.g, c.k), c.m0, c.m1, c.m2, ic1, ic2);
}

// A state-variable low-pass with fixed coefficients (sections 2 and 3 of the steep high cut).
// `sampleRate` is the rate the section runs at (the oversampled rate), set by its owner.
struct Svf
{
    float g = 0.0f;
    float k = 1.414f;
    float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
    float ic1 = 0.0f, ic2 = 0.0f;
    float sampleRate = 48000.0f;

    // g = tanf(freq·π/sampleRate) in float (π = 3.1415927f); a1 = 1/((g + k)·g + 1), a2 = a1·g,
    // a3 = a2·g. States untouched.
    void design (float freq, float damping) noexcept;

    // The state-variable step; returns the low output.
    float process (float x) noexcept { return svfStep (x, a1, a2, a3, ic1, ic2).low; }

    void reset() noexcept { ic1 = ic2 = 0.0f; }

    // Takes the design (g, k, a1, a2, a3) of another section; the states and the rate stay.
    void copyCoefficients (Svf const& from) noexcept
    {
        g = from.g;
        k = from.k;
        a1 = from.a1;
        a2 = from.a2;
        a3 = from.a3;
    }
};

// First-order TPT low-pass (first section of the steep high cut), single precision.
struct OnePole
{
    float G = 0.0f;
    float state = 0.0f;
    float sampleRate = 48000.0f;

    // g = tanf(freq·π/sampleRate) with π = 3.1415927f; G = g/(g + 1). State untouched.
    void design (float freq) noexcept;

    // onePoleStep; returns the low-pass output.
    float process (float x) noexcept { return onePoleStep (x, G, state); }

    void reset() noexcept { state = 0.0f; }

    // Takes the design (G) of another section; the state and the rate stay.
    void copyCoefficients (OnePole const& from) noexcept { G = from.G; }
};

// Matched one-pole low-pass (the plain high cut): one pole and two zeros whose magnitude equals an
// analog first-order low-pass with corner f at 0 Hz, at f and at half the sample rate.
struct HighcutPole
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f;
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f;

    // Designs in double at corner freq and sample rate rate (the caller keeps freq within
    // 1 Hz .. 0.49·rate) and stores the coefficients in float. Histories untouched.
    void design (double freq, double rate) noexcept;

    // highcutStep in single precision.
    float process (float x) noexcept { return highcutStep (x, b0, b1, b2, a1, x1, x2, y1); }

    void reset() noexcept { x1 = x2 = y1 = 0.0f; }

    // Takes the coefficients of another section; the histories stay.
    void copyCoefficients (HighcutPole const& from) noexcept
    {
        b0 = from.b0;
        b1 = from.b1;
        b2 = from.b2;
        a1 = from.a1;
    }
};

// One sample of the DC blocker: h = x − onePoleStep(x); then the state-variable step on h;
// output (h − band) − low.
template <class T>
inline T dcBlockStep (T x, T G, T& s, T a1, T a2, T a3, T& ic1, T& ic2) noexcept
{
    T const h = x - onePoleStep (x, G, s);
    SvfOutputs<T> const o = svfStep (h, a1, a2, a3, ic1, ic2);
    return (h - o.band) - o.low;
}

// DC removal: a 16 Hz third-order Butterworth high-pass in double (a first-order TPT low-pass
// subtracted from the input, then a state-variable high-pass with k = 1). All states start at 0.
struct DcBlock
{
    double G = 0.0;
    double s = 0.0;
    double a1 = 0.0, a2 = 0.0, a3 = 0.0;
    double ic1 = 0.0, ic2 = 0.0;

    // g = tan(16π/sampleRate); G = g/(1 + g); a1 = 1/(1 + g·(g + 1)), a2 = g·a1, a3 = g·a2.
    // States untouched.
    void design (double sampleRate) noexcept;

    double process (double x) noexcept { return dcBlockStep (x, G, s, a1, a2, a3, ic1, ic2); }

    void reset() noexcept { s = ic1 = ic2 = 0.0; }
};

} // namespace marrow::dsp

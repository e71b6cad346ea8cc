#pragma once

namespace marrow::dsp
{

// A one-pole envelope follower with separate attack and release time constants whose input is a
// continuous, piecewise-linear signal rather than a sequence of samples. Between two known input
// values the input is a straight ramp, and the envelope advances by the exact solution of the
// follower along that ramp, switching from attack to release (or back) at the instant the input
// crosses the envelope. The result is smooth and does not depend on how finely the caller splits
// time.
//
// Time is counted in the caller's units: a duration of 1 is one step of the caller's envelope
// clock. The attack set applies while the input is above the envelope, the release set while it
// is below. Each set holds tau, the response to a constant input over one whole unit
// (1 − e^(−1/tau)) and the response to a unit-slope ramp over one unit (1 − tau·(1 − e^(−1/tau)));
// the owner writes all three together, and the time constants must be positive.
//
// A plain value; used on the audio thread only. Nothing here allocates, and a whole-unit piece
// without a crossing costs no transcendental function.
struct RampEnvelope
{
    // Until the owner sets them, both sets describe tau = 1.
    double attackTau = 1.0;
    double attackStep = 0.6321205588285577;  // 1 − e^(−1)
    double attackRamp = 0.36787944117144233; // e^(−1)
    double releaseTau = 1.0;
    double releaseStep = 0.6321205588285577;
    double releaseRamp = 0.36787944117144233;
    double env = 0.0;       // current envelope value
    double prevInput = 0.0; // last input given to magnitude (signed)

    // P(x) = 1/2 − x/6 + x²/24 − x³/120 + x⁴/720 − x⁵/5040 + x⁶/40320, in Horner form. For
    // x = D/tau <= 0.05 the responses over D are taken from it, free of the cancellation in
    // 1 − e^(−x) and D − tau·E: the step response is x·(1 − x·P(x)) and the ramp response D·x·P(x).
    static double seriesP(double x)
    {
        return 0.5 + x * (-1.0 / 6.0 + x * (1.0 / 24.0 + x * (-1.0 / 120.0
                   + x * (1.0 / 720.0 + x * (-1.0 / 5040.0 + x * (1.0 / 40320.0))))));
    }

    // Advances env over an input that moves linearly from `from` to `to` during `duration` units.
    void segment(double from, double to, double duration);

    // Advances env over one unit along min(|input|, 2) while the input moves linearly from
    // prevInput to x, splitting the unit where the clipped magnitude bends (at −2, 0 and +2).
    // Stores x as prevInput and returns the new env.
    double magnitude(double x);
};

} // namespace marrow::dsp

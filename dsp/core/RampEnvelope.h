#pragma once

#include <algorithm>
#include <cmath>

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
// without a crossing costs no transcendental function. The common cases are inline so that the
// solver that runs it several times per sample can fold them into its own body.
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
    static double seriesP (double x)
    {
        return 0.5
               + x
                     * (-1.0 / 6.0
                        + x
                              * (1.0 / 24.0
                                 + x * (-1.0 / 120.0 + x * (1.0 / 720.0 + x * (-1.0 / 5040.0 + x * (1.0 / 40320.0))))));
    }

    // Advances env over an input that moves linearly from `from` to `to` during `duration` units.
    void segment (double from, double to, double duration);

    // Advances env over one unit along min(|input|, 2) while the input moves linearly from
    // prevInput to x, splitting the unit where the clipped magnitude bends (at −2, 0 and +2).
    // Stores x as prevInput and returns the new env.
    double magnitude (double x);

private:
    // The responses of one set over a duration D: to a constant input, E(D) = 1 − e^(−D/tau), and
    // to a unit-slope ramp, R(D) = D − tau·E(D).
    struct Response
    {
        double step;
        double ramp;
    };
    static Response responseOver (double duration, double tau, double storedStep, double storedRamp);
    Response attackOver (double duration) const { return responseOver (duration, attackTau, attackStep, attackRamp); }
    Response releaseOver (double duration) const
    {
        return responseOver (duration, releaseTau, releaseStep, releaseRamp);
    }

    // The rest of a ramp whose input meets the envelope inside it.
    void crossAndFollow (double from, double slope, double gap, bool rising, double duration);
    // magnitude's walk over the bends at −2, 0 and +2; returns the level and time reached.
    void walkBends (double p, double x, double& level, double& elapsed);
};

inline RampEnvelope::Response RampEnvelope::responseOver (double duration, double tau, double storedStep,
                                                          double storedRamp)
{
    if (duration == 1.0)
        return { storedStep, storedRamp };
    double const x = duration / tau;
    if (x <= 0.05)
    {
        double const p = seriesP (x);
        return { x * (1.0 - x * p), duration * x * p };
    }
    double const em1 = std::expm1 (-x);
    return { -em1, duration + tau * em1 };
}

inline void RampEnvelope::segment (double from, double to, double duration)
{
    if (duration <= 0.0)
        return;

    if (from == to)
    {
        if (from == env)
            return;
        Response const r = from > env ? attackOver (duration) : releaseOver (duration);
        env = env + (from - env) * r.step;
        return;
    }

    double const slope = (to - from) / duration;
    double const gap = from - env;
    bool const rising = gap > 0.0 || (gap == 0.0 && slope >= 0.0);
    double const tau = rising ? attackTau : releaseTau;
    Response const r = rising ? attackOver (duration) : releaseOver (duration);

    double const endGap = (1.0 - r.step) * gap + r.step * slope * tau;
    if (! (gap > 0.0 && endGap < 0.0) && ! (gap < 0.0 && endGap > 0.0))
    {
        env = env + r.step * gap + slope * r.ramp;
        return;
    }
    crossAndFollow (from, slope, gap, rising, duration);
}

inline double RampEnvelope::magnitude (double x)
{
    double const p = prevInput;
    prevInput = x;
    double level = std::min (std::fabs (p), 2.0);
    double elapsed = 0.0;
    bool const signChanges = (x >= 0.0) != (p >= 0.0);
    bool const clipChanges = (std::fabs (x) <= 2.0) != (std::fabs (p) <= 2.0);
    if ((signChanges || clipChanges) && x != p)
        walkBends (p, x, level, elapsed);
    segment (level, std::min (std::fabs (x), 2.0), 1.0 - elapsed);
    return env;
}

} // namespace marrow::dsp

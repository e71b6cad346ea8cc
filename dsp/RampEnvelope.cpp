#include "dsp/RampEnvelope.h"

#include <algorithm>
#include <cmath>

namespace marrow::dsp
{

namespace
{
// The responses of one time-constant set over a duration D: to a constant input,
// E(D) = 1 − e^(−D/tau), and to a unit-slope ramp, R(D) = D − tau·E(D).
struct Response
{
    double step;
    double ramp;
};

Response responseOver(double duration, double tau, double storedStep, double storedRamp)
{
    if (duration == 1.0)
        return {storedStep, storedRamp};
    double const x = duration / tau;
    if (x <= 0.05)
    {
        double const p = RampEnvelope::seriesP(x);
        return {x * (1.0 - x * p), duration * x * p};
    }
    double const em1 = std::expm1(-x);
    return {-em1, duration + tau * em1};
}
} // namespace

void RampEnvelope::segment(double from, double to, double duration)
{
    if (duration <= 0.0)
        return;

    if (from == to)
    {
        if (from == env)
            return;
        Response const r = from > env ? responseOver(duration, attackTau, attackStep, attackRamp)
                                      : responseOver(duration, releaseTau, releaseStep, releaseRamp);
        env = env + (from - env) * r.step;
        return;
    }

    double const slope = (to - from) / duration;
    double const gap = from - env;
    bool const rising = gap > 0.0 || (gap == 0.0 && slope >= 0.0);
    double const tau = rising ? attackTau : releaseTau;
    Response const r = rising ? responseOver(duration, attackTau, attackStep, attackRamp)
                              : responseOver(duration, releaseTau, releaseStep, releaseRamp);

    double const endGap = (1.0 - r.step) * gap + r.step * slope * tau;
    if (!(gap > 0.0 && endGap < 0.0) && !(gap < 0.0 && endGap > 0.0))
    {
        env = env + r.step * gap + slope * r.ramp;
        return;
    }

    // The input meets the envelope inside the ramp; from there on the other set follows it from
    // zero gap.
    double crossing = tau * std::log1p(-gap / (slope * tau));
    crossing = std::min(std::max(crossing, 0.0), duration);
    double const meet = from + slope * crossing;
    double const rest = duration - crossing;
    Response const after = rising ? responseOver(rest, releaseTau, releaseStep, releaseRamp)
                                  : responseOver(rest, attackTau, attackStep, attackRamp);
    env = meet + slope * after.ramp;
}

double RampEnvelope::magnitude(double x)
{
    double const p = prevInput;
    prevInput = x;
    double level = std::min(std::fabs(p), 2.0);
    double const endLevel = std::min(std::fabs(x), 2.0);
    double elapsed = 0.0;

    bool const signChanges = (x >= 0.0) != (p >= 0.0);
    bool const clipChanges = (std::fabs(x) <= 2.0) != (std::fabs(p) <= 2.0);
    if ((signChanges || clipChanges) && x != p)
    {
        // The clipped magnitude bends where the input passes −2, 0 and +2; visit those points in
        // the order of travel.
        double const span = x - p;
        double const fractions[3] = {(-2.0 - p) / span, -p / span, (2.0 - p) / span};
        double const levels[3] = {2.0, 0.0, 2.0};
        for (int n = 0; n < 3; ++n)
        {
            int const i = x > p ? n : 2 - n;
            double const f = fractions[i];
            if (f > 0.0 && f < 1.0)
            {
                segment(level, levels[i], f - elapsed);
                level = levels[i];
                elapsed = f;
            }
        }
    }
    segment(level, endLevel, 1.0 - elapsed);
    return env;
}

} // namespace marrow::dsp

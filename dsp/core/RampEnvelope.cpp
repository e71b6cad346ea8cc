#include "dsp/core/RampEnvelope.h"

namespace marrow::dsp
{

void RampEnvelope::crossAndFollow (double from, double slope, double gap, bool rising, double duration)
{
    // The input meets the envelope at t* = tau·ln(1 − gap/(slope·tau)); from there on the other
    // set follows it from zero gap.
    double const tau = rising ? attackTau : releaseTau;
    double crossing = tau * std::log1p (-gap / (slope * tau));
    crossing = std::min (std::max (crossing, 0.0), duration);
    double const meet = from + slope * crossing;
    Response const after = rising ? releaseOver (duration - crossing) : attackOver (duration - crossing);
    env = meet + slope * after.ramp;
}

void RampEnvelope::walkBends (double p, double x, double& level, double& elapsed)
{
    // The clipped magnitude bends where the input passes −2, 0 and +2; visit those points in the
    // order of travel, each piece a straight ramp.
    double const span = x - p;
    double const fractions[3] = { (-2.0 - p) / span, -p / span, (2.0 - p) / span };
    double const levels[3] = { 2.0, 0.0, 2.0 };
    for (int n = 0; n < 3; ++n)
    {
        int const i = x > p ? n : 2 - n;
        double const f = fractions[i];
        if (f > 0.0 && f < 1.0)
        {
            segment (level, levels[i], f - elapsed);
            level = levels[i];
            elapsed = f;
        }
    }
}

} // namespace marrow::dsp

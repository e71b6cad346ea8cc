#pragma once

#include "dsp/core/EngineMath.h"

#include <algorithm>
#include <cmath>

namespace marrow::dsp::path
{

// Two cascaded one-pole stages in double, each snapped exactly onto its target when within 1e-12
// of it (relative, at least absolute); the second stage follows the first rounded to float. A
// settled smoother repeats exactly, so settled controls give exactly repeated designs and every
// cache hits. The paths' controls and the blend's make-up gain step it once per frame and the
// automatic gain's on/off weight once per sample, all with next; the engine's output level and mix
// step it once per sample with follow.
struct Smoother
{
    double y1 = 0.0, a1 = 0.0, y2 = 0.0, a2 = 0.0;

    // One frame's update towards the target x (a single-precision value widened to double);
    // returns the output in single precision. Within 1e-6 of the target, both stages land on it, so
    // a control that stops moving reaches its target exactly after finitely many frames.
    float next (double x) noexcept
    {
        y1 = (y1 - x) * a1 + x;
        if (std::abs (y1 - x) <= std::max (std::abs (x), 1.0) * 1e-12)
            y1 = x;
        double const x2 = static_cast<float> (y1);
        y2 = (y2 - x2) * a2 + x2;
        if (std::abs (y2 - x2) <= std::max (std::abs (x2), 1.0) * 1e-12)
            y2 = x2;
        float out = static_cast<float> (y2);
        float const xf = static_cast<float> (x);
        if (std::abs (out - xf) < 1e-6f && std::abs (y1 - x) < 1e-6)
        {
            y1 = y2 = x;
            out = xf;
        }
        return out;
    }

    // One sample's update towards T, without the landing; returns the second stage. A settled
    // smoother returns at once (the update would give the same values).
    double follow (double T) noexcept
    {
        double const t2 = static_cast<float> (T);
        if (y1 == T && y2 == t2)
            return y2;
        y1 = T + a1 * (y1 - T);
        if (std::abs (y1 - T) <= 1e-12 * std::max (std::abs (T), 1.0))
            y1 = T;
        double const x2 = static_cast<float> (y1);
        y2 = x2 + a2 * (y2 - x2);
        if (std::abs (y2 - x2) <= 1e-12 * std::max (std::abs (x2), 1.0))
            y2 = x2;
        return y2;
    }

    // Both stages hold v.
    void hold (double v) noexcept { y1 = y2 = v; }
    // Both stages get the coefficient a.
    void setCoef (double a) noexcept { a1 = a2 = a; }
};

} // namespace marrow::dsp::path

#include "dsp/core/RampEnvelope.h"

#include <gtest/gtest.h>

#include <cmath>

using marrow::dsp::RampEnvelope;

namespace
{
// An envelope whose two sets describe the given time constants (both long enough that the stored
// whole-unit responses come from the library exponential, as the owner computes them).
RampEnvelope envelope (double attackTau, double releaseTau, double start)
{
    RampEnvelope e;
    e.attackTau = attackTau;
    e.attackStep = -std::expm1 (-1.0 / attackTau);
    e.attackRamp = 1.0 + attackTau * std::expm1 (-1.0 / attackTau);
    e.releaseTau = releaseTau;
    e.releaseStep = -std::expm1 (-1.0 / releaseTau);
    e.releaseRamp = 1.0 + releaseTau * std::expm1 (-1.0 / releaseTau);
    e.env = start;
    return e;
}

// The follower's exact state after a ramp from `from` (gap d to the envelope) with slope s for a
// duration D with one time constant, in long double: e(D) = in(D) − gap(D), with
// gap(D) = s·tau + (d − s·tau)·e^(−D/tau).
double exactWithoutCrossing (double env, double from, double slope, double duration, double tau)
{
    long double const d = static_cast<long double> (from) - env;
    long double const st = static_cast<long double> (slope) * tau;
    long double const gap = st + (d - st) * std::exp (-static_cast<long double> (duration) / tau);
    return static_cast<double> (static_cast<long double> (from) + static_cast<long double> (slope) * duration - gap);
}
} // namespace

TEST (RampEnvelope, WholeUnitStepsUseTheStoredResponses)
{
    RampEnvelope rise = envelope (3.0, 7.0, 0.0);
    rise.segment (1.0, 1.0, 1.0);
    EXPECT_EQ (rise.env, rise.attackStep);

    RampEnvelope fall = envelope (3.0, 7.0, 1.0);
    fall.segment (0.0, 0.0, 1.0);
    EXPECT_EQ (fall.env, 1.0 - fall.releaseStep);

    // A ramp that starts on the envelope moves with one set for the whole unit: attack when it
    // rises, release when it falls.
    RampEnvelope up = envelope (3.0, 7.0, 0.0);
    up.segment (0.0, 1.0, 1.0);
    EXPECT_EQ (up.env, up.attackRamp);
    RampEnvelope down = envelope (3.0, 7.0, 0.0);
    down.segment (0.0, -1.0, 1.0);
    EXPECT_EQ (down.env, -down.releaseRamp);
}

TEST (RampEnvelope, EmptyOrNegativeDurationsAndSettledInputsChangeNothing)
{
    struct Case
    {
        double from, to, duration;
    };
    Case const cases[] = {
        { 1.0, 2.0, 0.0 }, { 1.0, 2.0, -0.5 }, { -3.0, 3.0, -1e-300 }, { 0.25, 0.25, 1.0 }, { 0.25, 0.25, 0.3 },
    };
    for (Case const& c : cases)
    {
        RampEnvelope e = envelope (2.0, 5.0, 0.25);
        RampEnvelope const before = e;
        e.segment (c.from, c.to, c.duration);
        EXPECT_EQ (e.env, before.env) << c.from << " -> " << c.to << " over " << c.duration;
    }
}

TEST (RampEnvelope, FollowsTheExactSolutionForAnyDuration)
{
    // Short pieces of long time constants take the series; the others the library exponential.
    struct Case
    {
        double tau, env, from, to, duration;
    };
    Case const cases[] = {
        { 1000.0, 0.0, 1.0, 1.0, 0.5 }, // x = 5e-4: series, constant input
        { 40.0, 0.1, 0.5, 0.9, 2.0 },   // x = 0.05 exactly: series, ramp
        { 30.0, 0.1, 0.5, 0.9, 2.0 },   // x = 0.067: exponential
        { 0.2, 0.0, 0.3, 1.7, 0.75 },   // fast attack, long step
        { 1e6, 0.4, 0.5, 0.5, 1e-3 },   // extremely small x
    };
    for (Case const& c : cases)
    {
        RampEnvelope e = envelope (c.tau, c.tau, c.env);
        e.segment (c.from, c.to, c.duration);
        double const want = exactWithoutCrossing (c.env, c.from, (c.to - c.from) / c.duration, c.duration, c.tau);
        EXPECT_NEAR (e.env, want, 4e-16 * std::fmax (1.0, std::fabs (want)))
            << "tau " << c.tau << " duration " << c.duration;
    }

    // The time constant itself: from zero gap, a constant input covers 1 − e^(−1) of the gap in
    // one tau.
    RampEnvelope e = envelope (250.0, 900.0, 0.0);
    e.segment (1.0, 1.0, 250.0);
    EXPECT_NEAR (e.env, 1.0 - std::exp (-1.0), 1e-15);
    e.env = 1.0;
    e.segment (0.0, 0.0, 900.0);
    EXPECT_NEAR (e.env, std::exp (-1.0), 1e-15);
}

TEST (RampEnvelope, CrossingSwitchesSetsWhereTheInputMeetsTheEnvelope)
{
    // From 0.5, an input falling from 1 to 0 charges with the attack set until it meets the
    // envelope, then releases.
    double const attackTau = 0.4, releaseTau = 3.0;
    RampEnvelope whole = envelope (attackTau, releaseTau, 0.5);
    whole.segment (1.0, 0.0, 1.0);

    double const slope = -1.0, gap = 0.5;
    double const meetTime = attackTau * std::log1p (-gap / (slope * attackTau));
    ASSERT_GT (meetTime, 0.0);
    ASSERT_LT (meetTime, 1.0);
    RampEnvelope split = envelope (attackTau, releaseTau, 0.5);
    double const meet = 1.0 + slope * meetTime;
    split.segment (1.0, meet, meetTime);
    EXPECT_NEAR (split.env, meet, 1e-15);
    split.segment (meet, 0.0, 1.0 - meetTime);
    EXPECT_NEAR (whole.env, split.env, 1e-15);

    // However finely the ramp is cut, the envelope ends in the same place (each piece crosses at
    // most once and is solved exactly).
    for (int pieces : { 2, 7, 64, 1000 })
    {
        RampEnvelope fine = envelope (attackTau, releaseTau, 0.5);
        for (int i = 0; i < pieces; ++i)
            fine.segment (1.0 - static_cast<double> (i) / pieces, 1.0 - static_cast<double> (i + 1) / pieces,
                          1.0 / pieces);
        EXPECT_NEAR (fine.env, whole.env, 1e-13) << pieces << " pieces";
    }

    // And the mirror image: from above, a rising input releases first, then attacks.
    RampEnvelope rising = envelope (attackTau, releaseTau, 0.5);
    rising.segment (0.0, 1.0, 1.0);
    RampEnvelope risingFine = envelope (attackTau, releaseTau, 0.5);
    for (int i = 0; i < 1000; ++i)
        risingFine.segment (i / 1000.0, (i + 1) / 1000.0, 1.0 / 1000.0);
    EXPECT_NEAR (rising.env, risingFine.env, 1e-13);
    EXPECT_GT (rising.env, 0.5 - 0.5 * rising.releaseStep); // the attack took over
}

TEST (RampEnvelope, MagnitudeSplitsWhereTheClippedLevelBends)
{
    RampEnvelope const start = []
    {
        RampEnvelope e = envelope (0.3, 2.0, 0.7);
        return e;
    }();

    // −3 → 3: level 2 held for 1/6, down to 0 over 1/3, up to 2 over 1/3, held for the last 1/6.
    {
        RampEnvelope e = start;
        e.prevInput = -3.0;
        double const result = e.magnitude (3.0);
        RampEnvelope r = start;
        double const f1 = (-2.0 - -3.0) / 6.0, f2 = 3.0 / 6.0, f3 = (2.0 - -3.0) / 6.0;
        r.segment (2.0, 2.0, f1);
        r.segment (2.0, 0.0, f2 - f1);
        r.segment (0.0, 2.0, f3 - f2);
        r.segment (2.0, 2.0, 1.0 - f3);
        EXPECT_EQ (e.env, r.env);
        EXPECT_EQ (result, e.env);
        EXPECT_EQ (e.prevInput, 3.0);
    }
    // The same path travelled backwards visits +2, 0, −2.
    {
        RampEnvelope e = start;
        e.prevInput = 3.0;
        e.magnitude (-3.0);
        RampEnvelope r = start;
        double const f1 = (2.0 - 3.0) / -6.0, f2 = -3.0 / -6.0, f3 = (-2.0 - 3.0) / -6.0;
        r.segment (2.0, 2.0, f1);
        r.segment (2.0, 0.0, f2 - f1);
        r.segment (0.0, 2.0, f3 - f2);
        r.segment (2.0, 2.0, 1.0 - f3);
        EXPECT_EQ (e.env, r.env);
    }
    // Same sign, both clipped: one piece at the constant level 2.
    {
        RampEnvelope e = start;
        e.prevInput = 2.5;
        e.magnitude (3.0);
        RampEnvelope r = start;
        r.segment (2.0, 2.0, 1.0);
        EXPECT_EQ (e.env, r.env);
    }
    // −1 → 0: zero counts as non-negative, and the crossing at the very end does not split.
    {
        RampEnvelope e = start;
        e.prevInput = -1.0;
        e.magnitude (0.0);
        RampEnvelope r = start;
        r.segment (1.0, 0.0, 1.0);
        EXPECT_EQ (e.env, r.env);
    }
    // Leaving the clipped range without a sign change: one split at +2.
    {
        RampEnvelope e = start;
        e.prevInput = 1.0;
        e.magnitude (3.0);
        RampEnvelope r = start;
        r.segment (1.0, 2.0, 0.5);
        r.segment (2.0, 2.0, 0.5);
        EXPECT_EQ (e.env, r.env);
    }
}

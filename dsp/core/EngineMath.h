#pragma once

// Small numeric helpers shared by the engine's source files (not part of the engine's interface).

#include <algorithm>
#include <cmath>
#include <limits>

namespace marrow::dsp
{

// The smallest normal single-precision value, 1.1754943508222875e-38 (FLT_MIN). A level or power at
// or below it counts as no signal; double levels compare with exactly this value.
inline constexpr float kSmallestNormal = std::numeric_limits<float>::min();

// 10^x in single precision. Every gain and level the engine converts from dB goes through this one
// function: the results are compared bit for bit, and other maths libraries round their powers of
// ten differently, so there is deliberately no stand-in for them.
inline float exp10f(float x) noexcept
{
#if defined(__GLIBC__)
    return ::exp10f(x);
#else
#error "the engine's exact results rely on glibc's exp10f"
#endif
}

// A function of one argument that remembers its last argument and result: a coefficient whose
// argument has settled (for example once a measurement is older than its longest time constant) is
// not recomputed. Exactly F(x) for every x; a first call, or an argument that is not a number,
// always computes.
template <typename T, T (*F)(T)>
struct Memo
{
    T arg = std::numeric_limits<T>::quiet_NaN();
    T value = T(0);

    T operator()(T x) noexcept
    {
        if (!(x == arg))
        {
            arg = x;
            value = F(x);
        }
        return value;
    }
};

namespace memodetail
{
inline double exp(double x) noexcept { return std::exp(x); }
inline float exp10(float x) noexcept { return exp10f(x); }
} // namespace memodetail

using ExpMemo = Memo<double, memodetail::exp>;
using Exp10fMemo = Memo<float, memodetail::exp10>;

// One update of a value smoothed by two cascaded one-pole stages in double (states y1, y2,
// coefficients a1, a2) towards the target x, a single-precision value widened to double:
//   y1 ← (y1 − x)·a1 + x, set to x when within max(|x|, 1)·1e-12 of it;
//   y2 follows y1 rounded to single precision the same way with a2;
//   the output is y2 in single precision, and when it is within 1e-6 of the target (and y1 too),
//   both stages and the output land exactly on the target.
// A settled smoother therefore repeats exactly. The control smoothers, the blend's make-up gain and
// the automatic gain's on/off weight all use this step.
inline float smoothTwoStage(double& y1, double a1, double& y2, double a2, double x) noexcept
{
    y1 = (y1 - x) * a1 + x;
    if (std::abs(y1 - x) <= std::max(std::abs(x), 1.0) * 1e-12)
        y1 = x;
    double const x2 = static_cast<float>(y1);
    y2 = (y2 - x2) * a2 + x2;
    if (std::abs(y2 - x2) <= std::max(std::abs(x2), 1.0) * 1e-12)
        y2 = x2;
    float out = static_cast<float>(y2);
    float const xf = static_cast<float>(x);
    if (std::abs(out - xf) < 1e-6f && std::abs(y1 - x) < 1e-6)
    {
        y1 = y2 = x;
        out = xf;
    }
    return out;
}

} // namespace marrow::dsp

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
inline float exp10f (float x) noexcept
{
#if defined(__GLIBC__)
    return ::exp10f (x);
#else
#error "the engine's exact results rely on glibc's exp10f"
#endif
}

// A function of one argument that remembers its last argument and result: a coefficient whose
// argument has settled (for example once a measurement is older than its longest time constant) is
// not recomputed. Exactly F(x) for every x; a first call, or an argument that is not a number,
// always computes.
template <typename T, T (*F) (T)>
struct Memo
{
    T arg = std::numeric_limits<T>::quiet_NaN();
    T value = T (0);

    T operator() (T x) noexcept
    {
        if (! (x == arg))
        {
            arg = x;
            value = F (x);
        }
        return value;
    }
};

namespace memodetail
{
inline double exp (double x) noexcept { return std::exp (x); }
inline float exp10 (float x) noexcept { return exp10f (x); }
} // namespace memodetail

using ExpMemo = Memo<double, memodetail::exp>;
using Exp10fMemo = Memo<float, memodetail::exp10>;

} // namespace marrow::dsp

/*
 * Evaluates a voice's saturation curve and slope and turns them into lookup tables. makeCurveTable
 * hands both double-precision functions to the table's constructor, which samples them on its
 * grid, and curveTable keeps the results for the life of the process. curveValue computes directly
 * in single precision and touches no table.
 */
#include "dsp/path/StyleCurves.h"

#include "dsp/path/Voice.h"
#include "dsp/saturation/CurveMoments.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace marrow::dsp::path
{

double styleCurve (Voice const& v, double x)
{
    double const L = x >= 0.0 ? static_cast<double> (v.kneePos) : static_cast<double> (v.kneeNeg);
    double const p = x >= 0.0 ? static_cast<double> (v.shapePos) : static_cast<double> (v.shapeNeg);
    // The knee is also the ceiling, since the result tends to L in size for large x. With L = 0.5
    // and p = 2, x = 0.5 gives 0.5 / sqrt(2), about 0.354.
    return x / std::pow (1.0 + std::pow (std::fabs (x / L), p), 1.0 / p);
}

double styleCurveSlope (Voice const& v, double x)
{
    double const L = x >= 0.0 ? static_cast<double> (v.kneePos) : static_cast<double> (v.kneeNeg);
    double const p = x >= 0.0 ? static_cast<double> (v.shapePos) : static_cast<double> (v.shapeNeg);
    // At x = 0 this is 1 from either side, so halves with different knees and exponents still join
    // without a kink.
    return std::pow (1.0 + std::pow (std::fabs (x / L), p), -1.0 / p - 1.0);
}

float curveValue (Voice const& v, float x) noexcept
{
    bool const positive = x >= 0.0f;
    float const L = positive ? v.kneePos : v.kneeNeg;
    float const p = positive ? v.shapePos : v.shapeNeg;
    float const r = x / L;
    return (r / ::powf (::powf (std::abs (r), p) + 1.0f, 1.0f / p)) * L;
}

saturation::CurveTable makeCurveTable (int style)
{
    Voice const& v = voice (style);
    return saturation::CurveTable ([&v] (double x) { return styleCurve (v, x); },
                                   [&v] (double x) { return styleCurveSlope (v, x); });
}

saturation::CurveTable const& curveTable (int style)
{
    // Built on first use under the one-time guard of a function-local static; a failed build
    // destroys the tables already made and leaves the next call to try again.
    static std::array<saturation::CurveTable, 5> const t = { makeCurveTable (0), makeCurveTable (1), makeCurveTable (2),
                                                             makeCurveTable (3), makeCurveTable (4) };
    return t[std::clamp (style, 0, 4)];
}

} // namespace marrow::dsp::path

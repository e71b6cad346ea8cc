#pragma once

// Independent reference integrals of a tabulated curve for the curve table tests: plain Gauss
// quadrature of valueAt between the grid's cell edges, accumulated in long double. On each cell g is
// a cubic, so 4-point Gauss-Legendre integrates every moment (degree <= 6) exactly.

#include "dsp/saturation/CurveMoments.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace curve_reference
{
using marrow::dsp::saturation::CurveTable;
using Moments = CurveTable::Moments;

// Integrates weight(u, x) · g(x) over u in [u0, u1] where x = a + (b − a)·u, splitting at every
// cell edge and at ±48, for four weights at once: out[k] = ∫ u^k g(x(u)) du on the mapped span
// when `origin` is NaN, else ∫ (x − origin)^k g(x) dx over x in [a, b] (signed).
inline Moments integrate (CurveTable const& table, double a, double b, double origin)
{
    static constexpr long double nodes[4] = { -0.861136311594052575224L, -0.339981043584856264803L,
                                              0.339981043584856264803L, 0.861136311594052575224L };
    static constexpr long double weights[4] = { 0.347854845137453857373L, 0.652145154862546142627L,
                                                0.652145154862546142627L, 0.347854845137453857373L };
    bool const overX = ! std::isnan (origin);
    double const lo = std::min (a, b);
    double const hi = std::max (a, b);
    std::vector<double> edges { lo, hi };
    double const first = std::max (lo, -48.0);
    double const last = std::min (hi, 48.0);
    if (first < last)
    {
        for (long e = static_cast<long> (std::ceil ((first + 48.0) * 128.0));
             e <= static_cast<long> (std::floor ((last + 48.0) * 128.0)); ++e)
            edges.push_back (e / 128.0 - 48.0);
    }
    for (double edge : { -48.0, 48.0 })
        if (edge > lo && edge < hi)
            edges.push_back (edge);
    std::sort (edges.begin(), edges.end());

    long double sum[4] = { 0, 0, 0, 0 };
    for (size_t i = 0; i + 1 < edges.size(); ++i)
    {
        long double const x0 = edges[i];
        long double const x1 = edges[i + 1];
        if (! (x1 > x0))
            continue;
        long double const half = (x1 - x0) / 2;
        long double const mid = (x0 + x1) / 2;
        for (int q = 0; q < 4; ++q)
        {
            long double const x = mid + half * nodes[q];
            long double const g = table.valueAt (static_cast<double> (x));
            long double const var = overX ? x - origin : (x - a) / ((long double) b - a);
            long double term = weights[q] * half * g;
            for (int k = 0; k < 4; ++k)
            {
                sum[k] += term;
                term *= var;
            }
        }
    }
    Moments out;
    for (int k = 0; k < 4; ++k)
    {
        long double v = sum[k];
        if (! overX)
            v /= std::fabs ((long double) b - a); // du = dx / |b − a|
        else if (b < a)
            v = -v;
        out[k] = static_cast<double> (v);
    }
    return out;
}

// ∫₀¹ u^k g(a + (b − a) u) du.
inline Moments unitMoments (CurveTable const& table, double a, double b)
{
    if (a == b)
    {
        double const v = table.valueAt (a);
        return { v, v / 2, v / 3, v / 4 };
    }
    return integrate (table, a, b, std::nan (""));
}

// ∫ from a to b of (s − origin)^k g(s) ds (signed).
inline Moments shiftedIntegral (CurveTable const& table, double a, double b, double origin)
{
    return integrate (table, a, b, origin);
}

// ∫ over t in [j/N, (j+1)/N] of t^k g(z(t)) dt with z linear from a to b over that sub-interval.
inline Moments pieceMoments (CurveTable const& table, int N, int j, double a, double b)
{
    return CurveTable::physicalMoments (unitMoments (table, a, b), double (j) / N, 1.0 / N);
}

inline double scale (Moments const& m)
{
    return std::max ({ 1.0, std::fabs (m[0]), std::fabs (m[1]), std::fabs (m[2]), std::fabs (m[3]) });
}

} // namespace curve_reference

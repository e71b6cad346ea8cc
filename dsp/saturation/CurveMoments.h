#pragma once

// Inline part of the curve table: the per-piece moment queries that the joint saturation runs many
// times per oversampled sample, and the constructor from a curve and its slope. Include this header
// where those are used; dsp/saturation/CurveTable.h alone declares the table.

#include "dsp/saturation/CurveTable.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace marrow::dsp::saturation
{

namespace detail
{
// Truncates a position counted in cells to a cell index in 0 .. last. The position is clamped from
// both sides before the conversion, so NaN (read as 0), infinities and huge values never reach an
// out-of-range float-to-int conversion. For every finite position that the plain truncation
// min((int)pos, last) handles, the result is the same.
inline int clampedCell (double pos, int last)
{
    double const lower = pos >= 0.0 ? pos : 0.0; // also maps NaN to 0
    double const clamped = lower <= static_cast<double> (last) ? lower : static_cast<double> (last);
    return static_cast<int> (clamped);
}
} // namespace detail

template <class F, class D>
CurveTable::CurveTable (F curve, D slope)
    : CurveTable (Samples { sampleGrid (curve), sampleGrid (slope) })
{
}

template <class G>
std::vector<double> CurveTable::sampleGrid (G& fn)
{
    // Grid points x_0 .. x_12288; x_k + h of cell k is exactly x_(k+1), so each cell edge is
    // evaluated once and shared by the two cells that meet there.
    std::vector<double> values (cells + 1);
    for (int k = 0; k <= cells; ++k)
        values[k] = fn (k * cellWidth - gridEdge);
    return values;
}

inline double CurveTable::valueAt (double x) const
{
    if (x <= -gridEdge)
        return lowTail;
    if (x >= gridEdge)
        return highTail;
    double t;
    Cubic const& c = hermite[valueCell (x, t)];
    return ((c[3] * t + c[2]) * t + c[1]) * t + c[0];
}

inline CurveTable::Moments CurveTable::physicalMoments (Moments const& local, double start, double width)
{
    double const s = start;
    double const w = width;
    double const s2 = s * s;
    double const w2 = w * w;
    return {
        w * local[0],
        w * (s * local[0] + w * local[1]),
        w * (s2 * local[0] + 2.0 * s * w * local[1] + w2 * local[2]),
        w * (s2 * s * local[0] + 3.0 * s2 * w * local[1] + 3.0 * s * w2 * local[2] + w2 * w * local[3]),
    };
}

inline int CurveTable::valueCell (double x, double& t)
{
    double const pos = (x + gridEdge) * 128.0;
    int const k = detail::clampedCell (pos, cells - 1);
    t = pos - k;
    return k;
}

inline void CurveTable::valueAndSlope (double x, double& value, double& slope) const
{
    double t;
    Cubic const& c = hermite[valueCell (x, t)];
    value = ((c[3] * t + c[2]) * t + c[1]) * t + c[0];
    slope = c[1] + 2.0 * c[2] * t + 3.0 * c[3] * (t * t);
}

inline CurveTable::Moments CurveTable::reexpand (Cubic const& c, double ta, double d)
{
    double const e0 = ((c[3] * ta + c[2]) * ta + c[1]) * ta + c[0];
    double const e1 = d * (c[1] + 2.0 * c[2] * ta + 3.0 * c[3] * (ta * ta));
    double const d2 = d * d;
    double const e2 = d2 * (c[2] + 3.0 * c[3] * ta);
    double const e3 = d2 * d * c[3];
    return {
        e0 / 1.0 + e1 / 2.0 + e2 / 3.0 + e3 / 4.0,
        e0 / 2.0 + e1 / 3.0 + e2 / 4.0 + e3 / 5.0,
        e0 / 3.0 + e1 / 4.0 + e2 / 5.0 + e3 / 6.0,
        e0 / 4.0 + e1 / 5.0 + e2 / 6.0 + e3 / 7.0,
    };
}

inline CurveTable::Moments CurveTable::cellAntiderivative (Moments const& base, Poly const& a, double T)
{
    return {
        base[0] + ((((a[3] * T + a[2]) * T + a[1]) * T + a[0]) * T),
        base[1] + (((((a[8] * T + a[7]) * T + a[6]) * T + a[5]) * T + a[4]) * T),
        base[2] + ((((((a[14] * T + a[13]) * T + a[12]) * T + a[11]) * T + a[10]) * T + a[9]) * T),
        base[3] + (((((((a[21] * T + a[20]) * T + a[19]) * T + a[18]) * T + a[17]) * T + a[16]) * T + a[15]) * T),
    };
}

inline CurveTable::Moments CurveTable::globalAntiderivative (double x) const
{
    if (x <= -gridEdge)
    {
        double const c = lowTail;
        Moments const tail = physicalMoments ({ c, c / 2.0, c / 3.0, c / 4.0 }, -gridEdge, x + gridEdge);
        Moments const& base = globalPrefix[0];
        return { base[0] + tail[0], base[1] + tail[1], base[2] + tail[2], base[3] + tail[3] };
    }
    if (x >= gridEdge)
    {
        double const c = highTail;
        Moments const tail = physicalMoments ({ c, c / 2.0, c / 3.0, c / 4.0 }, gridEdge, x - gridEdge);
        Moments const& base = globalPrefix[cells];
        return { base[0] + tail[0], base[1] + tail[1], base[2] + tail[2], base[3] + tail[3] };
    }
    double const scaled = x * 128.0;
    int const k = detail::clampedCell (scaled + zeroCell, cells - 1);
    double const T = scaled - (k - zeroCell);
    return cellAntiderivative (globalPrefix[k], globalPoly[k], T);
}

inline CurveTable::Moments CurveTable::blockAntiderivative (double x, int c, int p) const
{
    // Cells of block c are c − 32 .. c + 31 (within the grid); its upper window edge is read at
    // T = 1 of its last cell, since the edge entry above belongs to the next block.
    double const scaled = x * 128.0;
    int const first = std::max (c - 32, 0);
    int const last = std::min (c, cells - 32) + 31;
    double const pos = scaled + zeroCell;
    int const cell = detail::clampedCell (pos >= first ? pos : first, last);
    double const T = scaled - (cell - zeroCell);
    return cellAntiderivative (blockPrefix[p][cell], blockPoly[p][cell], T);
}

inline void CurveTable::combineAntiderivatives (Moments& out, Moments const& fb, Moments const& fa, double lambda,
                                                double nu)
{
    double const d0 = fb[0] - fa[0];
    double const d1 = fb[1] - fa[1];
    double const d2 = fb[2] - fa[2];
    double const d3 = fb[3] - fa[3];
    double const l2 = lambda * lambda;
    double const l3 = l2 * lambda;
    double const n2 = nu * nu;
    double const n3 = n2 * nu;
    // Term i of out[k] is C(k, i) · λ^i · ν^(k−i) · ΔF_i, summed in increasing i.
    out[0] = lambda * d0;
    out[1] = lambda * (nu * d0 + lambda * d1);
    out[2] = lambda * (n2 * d0 + 2.0 * lambda * nu * d1 + l2 * d2);
    out[3] = lambda * (n3 * d0 + 3.0 * lambda * n2 * d1 + 3.0 * l2 * nu * d2 + l3 * d3);
}

inline bool CurveTable::hermiteFits (double a, double b)
{
    double const absA = std::fabs (a);
    double const absB = std::fabs (b);
    double const m = std::min (absA, absB);
    double const A = std::max (absA, absB);
    double const length = std::fabs (b - a);
    return A < 48.0 && m >= 0.045 && length <= 0.18 * (m + 0.25);
}

inline CurveTable::Choice CurveTable::choose (double a, double b, MomentCache const& cache, bool withHermite) const
{
    if (withHermite && hermiteFits (a, b))
        return { Method::hermite, 0, false };
    double const absA = std::fabs (a);
    double const absB = std::fabs (b);
    double const A = std::max (absA, absB);
    double const length = std::fabs (b - a);

    if ((a <= -gridEdge && b <= -gridEdge) || (a >= gridEdge && b >= gridEdge))
        return { Method::constant, 0, false };
    if (a >= -gridEdge && a < gridEdge && b >= -gridEdge && b < gridEdge)
    {
        double t;
        if (valueCell (a, t) == valueCell (b, t))
            return { Method::sameCell, 0, false };
    }
    if (length >= 0.02 && A <= 1e6 && length >= 0.0625 * A)
        return { Method::global, 0, false };
    // The block method, from the cache or fresh, only ever applies inside [−48, 48]: a block's
    // polynomials describe its own cells only, so a window edge past the grid is not enough.
    if (length >= 0.02 && a >= -gridEdge && b >= -gridEdge && a <= gridEdge && b <= gridEdge)
    {
        double const lo = std::min (a, b);
        double const hi = std::max (a, b);
        if (cache.adValid && cache.adKind == MomentCache::Kind::block && cache.adEnd == a
            && cache.blockCentre - 0.25 <= lo && hi <= cache.blockCentre + 0.25)
            return { Method::block, cache.blockCell, true };
        int const kb = detail::clampedCell ((((a + b) * 0.5 + gridEdge) * 128.0 + 16.0) * 0.03125, cells / 32);
        int const c = 32 * kb;
        double const xc = c * cellWidth - gridEdge;
        if (! (xc - 0.25 > lo || hi > xc + 0.25))
            return { Method::block, c, false };
    }
    return { Method::tree, 0, false };
}

inline CurveTable::Method CurveTable::methodFor (double a, double b, MomentCache const& cache, bool withHermite) const
{
    return choose (a, b, cache, withHermite).method;
}

template <int N, bool WithHermite>
void CurveTable::mappedInterval (Moments& out, int j, double a, double b, MomentCache& cache) const
{
    static_assert (N == 16 || N == 8 || N == 4 || N == 2 || N == 1, "pieces per sample: 16, 8, 4, 2 or 1");
    constexpr double width = 1.0 / N;
    double const t0 = static_cast<double> (j) / N;
    bool const hermiteAllowed = WithHermite && j >= 0 && j < N;
    Choice const choice = choose (a, b, cache, hermiteAllowed);

    switch (choice.method)
    {
        case Method::hermite:
        {
            double va, sa;
            if (cache.hermValid && cache.hermEnd == a)
            {
                va = cache.hermValue;
                sa = cache.hermSlope;
            }
            else
            {
                valueAndSlope (a, va, sa);
            }
            double vb, sb;
            valueAndSlope (b, vb, sb);
            double const D = (b - a) * 128.0;
            double const w0 = va;
            double const w1 = vb;
            double const w2 = D * sa;
            double const w3 = D * sb;
            auto const& rows = basis<N>[j];
            // Two moments at a time: the same operations in the same order per moment as the scalar
            // form rows[k][0] * w0 + rows[k][1] * w1 + rows[k][2] * w2 + rows[k][3] * w3, so the results
            // are identical; this is the solver's hottest line.
            using Pair = double __attribute__ ((vector_size (16)));
            for (int k = 0; k < 4; k += 2)
            {
                Pair const r0 { rows[k][0], rows[k + 1][0] };
                Pair const r1 { rows[k][1], rows[k + 1][1] };
                Pair const r2 { rows[k][2], rows[k + 1][2] };
                Pair const r3 { rows[k][3], rows[k + 1][3] };
                Pair const sum = r0 * w0 + r1 * w1 + r2 * w2 + r3 * w3;
                out[k] = sum[0];
                out[k + 1] = sum[1];
            }
            cache.hermEnd = b;
            cache.hermValue = vb;
            cache.hermSlope = sb;
            cache.hermValid = true;
            return;
        }
        case Method::constant:
        {
            double const c = a <= -gridEdge ? lowTail : highTail;
            out = physicalMoments ({ c, c / 2.0, c / 3.0, c / 4.0 }, t0, width);
            return;
        }
        case Method::sameCell:
        {
            double ta;
            int const k = valueCell (a, ta);
            out = physicalMoments (reexpand (hermite[k], ta, (b - a) * 128.0), t0, width);
            return;
        }
        case Method::global:
        {
            Moments const fa = (cache.adValid && cache.adKind == MomentCache::Kind::global && cache.adEnd == a)
                                   ? cache.adValues
                                   : globalAntiderivative (a);
            Moments const fb = globalAntiderivative (b);
            double const lambda = width / (b - a);
            double const nu = t0 - lambda * a;
            combineAntiderivatives (out, fb, fa, lambda, nu);
            cache.adEnd = b;
            cache.adValues = fb;
            cache.adValid = true;
            cache.adKind = MomentCache::Kind::global;
            return;
        }
        case Method::block:
        {
            int const c = choice.blockCell;
            int const p = (c % 64 == 0) ? 1 : 0;
            double const xc = choice.cachedBlock ? cache.blockCentre : c * cellWidth - gridEdge;
            Moments const fa = choice.cachedBlock ? cache.adValues : blockAntiderivative (a, c, p);
            Moments const fb = blockAntiderivative (b, c, p);
            double const lambda = width / (b - a);
            double const nu = t0 - lambda * (a - xc);
            combineAntiderivatives (out, fb, fa, lambda, nu);
            cache.adEnd = b;
            cache.adValues = fb;
            cache.adValid = true;
            cache.adKind = MomentCache::Kind::block;
            cache.blockCentre = xc;
            cache.blockCell = c;
            return;
        }
        case Method::tree: out = physicalMoments (moments4Local (a, b), t0, width); return;
    }
}

template <int N>
void CurveTable::polylineMoments (Moments& out, double const (&z)[N + 1], MomentCache& cache, CodePath path) const
{
    static_assert (N == 16 || N == 8 || N == 4 || N == 2 || N == 1, "pieces per sample: 16, 8, 4, 2 or 1");
    // Every point's value and slope; those of points no Hermite piece touches go unused (the cell
    // index is clamped, so any point is safe to read). A polyline usually starts where the previous
    // one ended, and then its first point's value and slope are already held. In the common case
    // every piece takes the Hermite estimate, and the kernel sums them all at once.
    HermiteBasisView const view { hermiteTerms<N>.data(), hermiteLanes<N>[0][0].data(), N };
    double value[N + 1];
    double slope[N + 1];
    double sum[4] = { 0.0, 0.0, 0.0, 0.0 };
    int firstRead = 0;
    if (cache.hermValid && cache.hermEnd == z[0])
    {
        value[0] = cache.hermValue;
        slope[0] = cache.hermSlope;
        firstRead = 1;
    }
    unsigned fits;
    if constexpr (N <= 2)
    {
        // One or two pieces are done faster in plain code, with every count a constant, than by
        // any vector kernel; the arithmetic is the reference kernel's. The points' values and
        // slopes stay in registers: reading two of them back from memory as a pair, right after
        // they were stored one by one, would stall the processor.
        path = CodePath::reference;
        auto addPiece = [&] (int j, double za, double zb, double va, double sa, double vb, double sb)
        {
            double const d = (zb - za) * 128.0;
            double const w2 = d * sa;
            double const w3 = d * sb;
            HermiteTerms const& r = hermiteTerms<N>[j];
            for (int k = 0; k < 4; ++k)
                sum[k] += ((r[0][k] * va + r[1][k] * vb) + r[2][k] * w2) + r[3][k] * w3;
        };
        double const z0 = z[0];
        double const z1 = z[1];
        double v0, s0;
        if (firstRead == 1)
        {
            v0 = value[0];
            s0 = slope[0];
        }
        else
        {
            valueAndSlope (z0, v0, s0);
        }
        double v1, s1;
        valueAndSlope (z1, v1, s1);
        value[0] = v0;
        slope[0] = s0;
        value[1] = v1;
        slope[1] = s1;
        if constexpr (N == 1)
        {
            fits = hermiteFits (z0, z1) ? 1u : 0u;
            if (fits == 1u)
                addPiece (0, z0, z1, v0, s0, v1, s1);
        }
        else
        {
            double const z2 = z[2];
            double v2, s2;
            valueAndSlope (z2, v2, s2);
            value[2] = v2;
            slope[2] = s2;
            fits = (hermiteFits (z0, z1) ? 1u : 0u) | (hermiteFits (z1, z2) ? 2u : 0u);
            if (fits == 3u)
            {
                addPiece (0, z0, z1, v0, s0, v1, s1);
                addPiece (1, z1, z2, v1, s1, v2, s2);
            }
        }
    }
    else
    {
        fits = hermitePolyline (path, *this, view, z, value, slope, sum, firstRead);
    }
    constexpr unsigned all = (1u << N) - 1u;
    int lastHermite = fits == all ? N - 1 : -1;
    for (int j = 0; j < N && fits != all;)
    {
        if (fits >> j & 1u)
        {
            int end = j + 1;
            while (end < N && (fits >> end & 1u))
                ++end;
            addHermitePieces (path, sum, view, z, value, slope, j, end);
            lastHermite = end - 1;
            j = end;
        }
        else
        {
            Moments piece;
            mappedInterval<N> (piece, j, z[j], z[j + 1], cache);
            for (int k = 0; k < 4; ++k)
                sum[k] += piece[k];
            ++j;
        }
    }
    out = { sum[0], sum[1], sum[2], sum[3] };
    // A Hermite piece leaves its end behind for the next one; a fresh read of a point gives the
    // same value and slope as this record, so keeping it only spares work.
    if (lastHermite >= 0)
    {
        cache.hermEnd = z[lastHermite + 1];
        cache.hermValue = value[lastHermite + 1];
        cache.hermSlope = slope[lastHermite + 1];
        cache.hermValid = true;
    }
}

template <int N>
bool CurveTable::sameCellIntegral (std::array<double, N + 1> const& points, Moments& out) const
{
    static_assert (N == 16 || N == 8 || N == 4, "polyline of 16, 8 or 4 pieces");
    double t;
    int k = 0;
    for (int i = 0; i <= N; ++i)
    {
        double const x = points[i];
        if (! (x >= -gridEdge && x < gridEdge))
            return false;
        int const cell = valueCell (x, t);
        if (i > 0 && cell != k)
            return false;
        k = cell;
    }
    Cubic const& c = hermite[k];
    Moments sum { 0.0, 0.0, 0.0, 0.0 };
    for (int i = 0; i < N; ++i)
    {
        double const ta = (points[i] + gridEdge) * 128.0 - k;
        double const d = (points[i + 1] - points[i]) * 128.0;
        Moments const piece = physicalMoments (reexpand (c, ta, d), static_cast<double> (i) / N, 1.0 / N);
        for (int m = 0; m < 4; ++m)
            sum[m] += piece[m];
    }
    out = sum;
    return true;
}

} // namespace marrow::dsp::saturation

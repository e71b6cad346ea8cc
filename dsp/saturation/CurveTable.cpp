#include "dsp/saturation/CurveMoments.h"

#include <algorithm>
#include <cmath>

namespace marrow::dsp::saturation
{

namespace
{
using Moments = CurveTable::Moments;
using Cubic = CurveTable::Cubic;
using Poly = CurveTable::Poly;

constexpr double h = CurveTable::cellWidth;
constexpr double binomial[4][4] = { { 1, 0, 0, 0 }, { 1, 1, 0, 0 }, { 1, 2, 1, 0 }, { 1, 3, 3, 1 } };

// x^e by repeated multiplication (x^0 = 1, also for x = 0). Grid positions are multiples of 1/128
// no larger than 48 in magnitude, so every power used here is exact.
double integerPower (double x, int e)
{
    double r = 1.0;
    for (int i = 0; i < e; ++i)
        r *= x;
    return r;
}

// Antiderivative polynomials of one cell whose cubic is c and whose start is x (relative to the
// anchor of the integral): a_{m,n} = h · Σ_{i+j+1=n} C(m, i) x^(m−i) h^i c_j / n.
void fillPoly (Poly& record, Cubic const& c, double x)
{
    for (int m = 0; m < 4; ++m)
    {
        for (int n = 1; n <= m + 4; ++n)
        {
            double sum = 0.0;
            for (int i = 0; i <= m; ++i)
            {
                int const j = n - 1 - i;
                if (j < 0 || j > 3)
                    continue;
                sum += binomial[m][i] * integerPower (x, m - i) * integerPower (h, i) * c[j] / n;
            }
            record[CurveTable::polyGroup[m] + n - 1] = h * sum;
        }
    }
}

// Compensated running sum of four components (each pass starts with zero compensation).
struct KahanSum
{
    Moments sum { 0.0, 0.0, 0.0, 0.0 };
    Moments comp { 0.0, 0.0, 0.0, 0.0 };

    void add (Moments const& term, double sign)
    {
        for (int m = 0; m < 4; ++m)
        {
            double const y = sign * term[m] - comp[m];
            double const next = sum[m] + y;
            comp[m] = (next - sum[m]) - y;
            sum[m] = next;
        }
    }
};
} // namespace

CurveTable::CurveTable (Samples const& samples)
    : hermite (cells),
      lowTail (samples.value.front()),
      highTail (samples.value.back()),
      momentTree (2 * treeLeaves),
      blockPrefix { std::vector<Moments> (cells + 1), std::vector<Moments> (cells + 1) },
      blockPoly { std::vector<Poly> (cells), std::vector<Poly> (cells) },
      globalPrefix (cells + 1),
      globalPoly (cells)
{
    std::vector<double> const& f = samples.value;
    std::vector<double> const& fd = samples.slope;

    // Cell cubics: values and slopes (per unit of t) of the curve at both cell edges.
    for (int k = 0; k < cells; ++k)
    {
        double const f0 = f[k];
        double const f1 = f[k + 1];
        double const d0 = h * fd[k];
        double const d1 = h * fd[k + 1];
        hermite[k] = { f0, d0, 3.0 * (f1 - f0) - 2.0 * d0 - d1, 2.0 * (f0 - f1) + d0 + d1 };
    }

    // Moment tree: leaves (cells, then the constant high tail up to x = 80), then the internal
    // records from the bottom up. Record 0 stays zero.
    for (int j = 0; j < treeLeaves; ++j)
    {
        Moments& leaf = momentTree[treeLeaves + j];
        if (j < cells)
        {
            Cubic const& c = hermite[j];
            leaf = { c[0] + c[1] / 2.0 + c[2] / 3.0 + c[3] / 4.0, c[0] / 2.0 + c[1] / 3.0 + c[2] / 4.0 + c[3] / 5.0,
                     c[0] / 3.0 + c[1] / 4.0 + c[2] / 5.0 + c[3] / 6.0,
                     c[0] / 4.0 + c[1] / 5.0 + c[2] / 6.0 + c[3] / 7.0 };
        }
        else
        {
            leaf = { highTail, highTail / 2.0, highTail / 3.0, highTail / 4.0 };
        }
    }
    for (int n = treeLeaves - 1; n >= 1; --n)
    {
        Moments const& L = momentTree[2 * n];
        Moments const& R = momentTree[2 * n + 1];
        momentTree[n] = { (L[0] + R[0]) / 2.0, (L[1] + R[0] + R[1]) / 4.0, (L[2] + R[0] + 2.0 * R[1] + R[2]) / 8.0,
                          (L[3] + R[0] + 3.0 * R[1] + 3.0 * R[2] + R[3]) / 16.0 };
    }

    auto cellIntegral = [this] (int k, double start) { return physicalMoments (momentTree[treeLeaves + k], start, h); };

    // Global antiderivative, anchored at 0 and summed outward in both directions.
    for (int k = 0; k < cells; ++k)
        fillPoly (globalPoly[k], hermite[k], k * h - gridEdge);
    {
        KahanSum up;
        for (int k = zeroCell; k < cells; ++k)
        {
            up.add (cellIntegral (k, k * h - gridEdge), 1.0);
            globalPrefix[k + 1] = up.sum;
        }
        KahanSum down;
        for (int k = zeroCell - 1; k >= 0; --k)
        {
            down.add (cellIntegral (k, k * h - gridEdge), -1.0);
            globalPrefix[k] = down.sum;
        }
    }

    // Block antiderivatives. Blocks run in increasing centre, so an edge shared by two blocks ends
    // up holding the value of the upper block, whose lower edge it is.
    for (int p = 0; p < 2; ++p)
    {
        int const firstCentre = p == 0 ? 32 : 0;
        for (int c = firstCentre; c <= cells; c += 64)
        {
            int const lo = std::max (c - 32, 0);
            int const hi = std::min (c + 32, cells);
            for (int k = lo; k < hi; ++k)
                fillPoly (blockPoly[p][k], hermite[k], (k - c) * h);
            blockPrefix[p][c] = { 0.0, 0.0, 0.0, 0.0 };
            KahanSum forward;
            for (int k = c; k < hi; ++k)
            {
                forward.add (cellIntegral (k, (k - c) * h), 1.0);
                blockPrefix[p][k + 1] = forward.sum;
            }
            KahanSum backward;
            for (int k = c - 1; k >= lo; --k)
            {
                backward.add (cellIntegral (k, (k - c) * h), -1.0);
                blockPrefix[p][k] = backward.sum;
            }
        }
    }
}

} // namespace marrow::dsp::saturation

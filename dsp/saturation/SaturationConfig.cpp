#include "dsp/saturation/SaturationConfig.h"

#include "dsp/saturation/ReconstructionWeights.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace marrow::dsp::saturation
{

namespace
{
// H(ω) = Σ_{i=0..12} h[i]·cos((i − 6)·ω): the solver's own response, a zero-phase low-pass.
double kernelResponse (double const (&h)[13], double omega)
{
    double sum = 0.0;
    for (int i = 0; i < 13; ++i)
        sum += h[i] * std::cos ((i - 6) * omega);
    return sum;
}

// Least-squares correction over the band (0, w]: minimises Σ_f (H·C − 1)² at 256 frequencies up to
// and including the band edge. Unknowns in the order c_3, c_2, c_1.
void leastSquaresDesign (double const (&h)[13], double w, double (&out)[3])
{
    double m[3][4] = {};
    for (int f = 1; f <= 256; ++f)
    {
        double const omega = w * f / 256.0;
        double const H = kernelResponse (h, omega);
        double const a[3] = {
            H * 2.0 * (std::cos (3.0 * omega) - 1.0),
            H * 2.0 * (std::cos (2.0 * omega) - 1.0),
            H * 2.0 * (std::cos (omega) - 1.0),
        };
        double const d = 1.0 - H;
        for (int i = 0; i < 3; ++i)
        {
            for (int j = 0; j < 3; ++j)
                m[i][j] += a[i] * a[j];
            m[i][3] += a[i] * d;
        }
    }

    // Gaussian elimination with partial pivoting; on equal magnitudes the earlier row stays pivot.
    for (int col = 0; col < 3; ++col)
    {
        int pivot = col;
        for (int row = col + 1; row < 3; ++row)
            if (std::fabs (m[row][col]) > std::fabs (m[pivot][col]))
                pivot = row;
        if (pivot != col)
            for (int k = 0; k < 4; ++k)
                std::swap (m[col][k], m[pivot][k]);
        for (int row = col + 1; row < 3; ++row)
        {
            double const factor = m[row][col] / m[col][col];
            for (int k = col; k < 4; ++k)
                m[row][k] -= factor * m[col][k];
        }
    }
    double x[3];
    for (int row = 2; row >= 0; --row)
    {
        double s = m[row][3];
        for (int k = row + 1; k < 3; ++k)
            s -= m[row][k] * x[k];
        x[row] = s / m[row][row];
    }
    out[0] = x[0];
    out[1] = x[1];
    out[2] = x[2];
}

// Taylor match at ω = 0: makes H·C = 1 + O(ω⁸), i.e. C matches 1/H through ω⁶, from the kernel's
// even moments. Independent of the band edge.
void taylorDesign (double const (&h)[13], double (&out)[3])
{
    double m2 = 0.0, m4 = 0.0, m6 = 0.0;
    for (int i = 0; i < 13; ++i)
    {
        double const d2 = static_cast<double> ((i - 6) * (i - 6));
        m2 += h[i] * d2;
        m4 += h[i] * (d2 * d2);
        m6 += h[i] * (d2 * d2 * d2);
    }
    double const A = m2 / 2.0;
    double const Q = m2 * m2 / 4.0 - m4 / 24.0;
    double const R = m6 / 720.0 + m2 * m2 * m2 / 8.0 - m2 * m4 / 24.0;
    double const c3 = -A / 90.0 - Q / 6.0 - R;
    double const c2 = Q + A / 12.0 - 6.0 * c3;
    double const c1 = -A - 4.0 * c2 - 9.0 * c3;
    out[0] = c3;
    out[1] = c2;
    out[2] = c1;
}
} // namespace

void Config::prepare (double sampleRate, int quality)
{
    quality = std::clamp (quality, 0, 2);
    double const rate = sampleRate * static_cast<double> (2 << quality);
    points = rate < 176400.0 ? 16 : (rate < 705600.0 ? 8 : 4);
    mode = quality;

    double const w = 2.0 * std::numbers::pi * std::min (sampleRate / 2.0, 20000.0) / rate;
    double const(&h)[13] = reconstruction::kernels[quality][points == 4 ? 0 : (points == 8 ? 1 : 2)];
    if (w >= 0.35)
        leastSquaresDesign (h, w, droop);
    else
        taylorDesign (h, droop);
}

} // namespace marrow::dsp::saturation

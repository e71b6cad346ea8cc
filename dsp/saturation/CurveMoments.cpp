#include "dsp/saturation/CurveMoments.h"

#include <algorithm>
#include <bit>

namespace marrow::dsp::saturation
{

CurveTable::Moments CurveTable::moments4Local (double a, double b) const
{
    if (a == b)
    {
        double const v = valueAt (a);
        return { v, v / 2.0, v / 3.0, v / 4.0 };
    }

    // Work on the ascending interval [lo, hi] in r = (x − lo)/(hi − lo); every part adds its
    // moments laid out on its own span of r.
    double const lo = std::min (a, b);
    double const hi = std::max (a, b);
    double const span = hi - lo;
    Moments sum { 0.0, 0.0, 0.0, 0.0 };
    auto add = [&] (Moments const& local, double start, double width)
    {
        Moments const part = physicalMoments (local, (start - lo) / span, width / span);
        for (int m = 0; m < 4; ++m)
            sum[m] += part[m];
    };

    double x0 = lo;
    if (lo < -gridEdge)
    {
        double const c = lowTail;
        double const stop = std::min (-gridEdge, hi);
        add ({ c, c / 2.0, c / 3.0, c / 4.0 }, lo, stop - lo);
        x0 = -gridEdge;
    }

    double const end = std::min (gridEdge, hi);
    if (x0 < end)
    {
        // The (partial) first cell.
        int const i0 = detail::clampedCell ((x0 + gridEdge) * 128.0, cells - 1);
        double const xi0 = i0 * cellWidth - gridEdge;
        double const cellEnd = xi0 + cellWidth;
        double const stop = std::min (end, cellEnd);
        double const length = stop - x0;
        add (reexpand (hermite[i0], (x0 - xi0) * 128.0, 128.0 * length), x0, length);

        if (cellEnd < end)
        {
            // Whole cells, in the largest aligned runs of the tree that do not pass the end.
            double const endPos = (end + gridEdge) * 128.0;
            int const last = detail::clampedCell (endPos, cells);
            for (int i = i0 + 1; i < last;)
            {
                int const level = std::min (std::countr_zero (static_cast<unsigned> (i)),
                                            static_cast<int> (std::bit_width (static_cast<unsigned> (last - i))) - 1);
                int const run = 1 << level;
                add (momentTree[(i + treeLeaves) >> level], i * cellWidth - gridEdge, run * cellWidth);
                i += run;
            }
            // The partial last cell.
            double const xLast = last * cellWidth - gridEdge;
            if (last < cells && xLast < end)
                add (reexpand (hermite[last], 0.0, 128.0 * (end - xLast)), xLast, end - xLast);
        }
    }

    if (hi > gridEdge)
    {
        double const c = highTail;
        double const start = std::max (gridEdge, lo);
        add ({ c, c / 2.0, c / 3.0, c / 4.0 }, start, hi - start);
    }

    if (a <= b)
        return sum;
    // Reflection u → 1 − u for a descending piece.
    return { sum[0], sum[0] - sum[1], sum[0] - 2.0 * sum[1] + sum[2], sum[0] - 3.0 * sum[1] + 3.0 * sum[2] - sum[3] };
}

} // namespace marrow::dsp::saturation

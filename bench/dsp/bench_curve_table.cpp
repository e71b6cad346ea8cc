// Build time and memory of the five curve tables.
#include "dsp/path/StyleCurves.h"
#include "dsp/saturation/CurveMoments.h"

#include <benchmark/benchmark.h>

#include <array>
#include <optional>

namespace
{
using marrow::dsp::path::makeCurveTable;
using marrow::dsp::saturation::CurveTable;

// Counts heap storage by capacity, not size, so spare room left by vector growth is included. The
// table object itself is not counted.
size_t tableBytes (CurveTable const& t)
{
    auto bytes = [] (auto const& v) { return v.capacity() * sizeof (v[0]); };
    return bytes (t.hermite) + bytes (t.momentTree) + bytes (t.blockPrefix[0]) + bytes (t.blockPrefix[1])
           + bytes (t.blockPoly[0]) + bytes (t.blockPoly[1]) + bytes (t.globalPrefix) + bytes (t.globalPoly);
}

// All five styles, as the first preparation in a process builds them (single thread).
void BM_CurveTableBuildAllFive (benchmark::State& state)
{
    size_t bytes = 0;
    for (auto _ : state)
    {
        // The tables live for one iteration, so the measured time also covers freeing them and the
        // small cost of adding up their sizes.
        std::array<CurveTable, 5> tables { makeCurveTable (0), makeCurveTable (1), makeCurveTable (2),
                                           makeCurveTable (3), makeCurveTable (4) };
        benchmark::DoNotOptimize (tables[4].globalPoly.data());
        // Restarted in each iteration, so the counter shows the bytes of one set of five and not a
        // sum over iterations.
        bytes = 0;
        for (auto const& t : tables)
            bytes += tableBytes (t);
    }
    state.counters["table_bytes"] = static_cast<double> (bytes);
}
BENCHMARK (BM_CurveTableBuildAllFive)->Unit (benchmark::kMillisecond)->MinTime (2.0);

// One style, by style index.
void BM_CurveTableBuildOne (benchmark::State& state)
{
    int const style = static_cast<int> (state.range (0));
    for (auto _ : state)
    {
        CurveTable t = makeCurveTable (style);
        benchmark::DoNotOptimize (t.globalPoly.data());
        state.counters["table_bytes"] = static_cast<double> (tableBytes (t));
    }
}
// DenseRange includes both ends, so this registers one run for each style index from 0 to 4.
BENCHMARK (BM_CurveTableBuildOne)->DenseRange (0, 4)->Unit (benchmark::kMillisecond);

} // namespace

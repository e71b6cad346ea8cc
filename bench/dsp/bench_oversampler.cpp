// Cost of the half-band oversampler per base-rate sample and channel: one channel, full 16-sample
// frames, at 2x, 4x and 8x (1, 2 and 3 stages). Items are base-rate samples, so the reported
// time per item is the cost per base sample and channel. The round trip also runs on each code
// path (reference, baseline, avx2), capped at what the machine has.
#include "dsp/core/CodePath.h"
#include "dsp/core/Oversampler.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

using marrow::dsp::Oversampler;

namespace
{
// A precomputed test signal of 64 frames at the top rate of 8x, so that generating the input costs
// only a copy inside the timed loop.
std::vector<float> const& signal()
{
    static std::vector<float> const s = []
    {
        std::vector<float> v (64 * 16 * 8);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] =
                0.5f * std::sin (0.0137f * static_cast<float> (i)) + 0.1f * std::sin (0.91f * static_cast<float> (i));
        return v;
    }();
    return s;
}

void fillFrame (Oversampler& os, int frame)
{
    std::copy_n (signal().data() + (frame & 63) * 16, 16, os.buffers[0].data());
}

void BM_OversamplerUp (benchmark::State& state)
{
    Oversampler os;
    os.prepare (static_cast<int> (state.range (0)));
    int frame = 0;
    for (auto _ : state)
    {
        fillFrame (os, frame++);
        os.upsample (16);
        benchmark::DoNotOptimize (os.buffers[os.numStages].data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * 16);
}

void BM_OversamplerDown (benchmark::State& state)
{
    Oversampler os;
    os.prepare (static_cast<int> (state.range (0)));
    int const top = 16 << os.numStages;
    int frame = 0;
    for (auto _ : state)
    {
        std::copy_n (signal().data() + (frame++ & 7) * top, top, os.buffers[os.numStages].data());
        os.downsample (16);
        benchmark::DoNotOptimize (os.buffers[0].data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * 16);
}

void BM_OversamplerRoundTrip (benchmark::State& state)
{
    marrow::dsp::CodePath const before = marrow::dsp::codePath();
    if (state.range (1) >= 0)
        marrow::dsp::setCodePath (static_cast<marrow::dsp::CodePath> (state.range (1)));
    state.SetLabel (marrow::dsp::codePathName (marrow::dsp::codePath()));
    Oversampler os;
    os.prepare (static_cast<int> (state.range (0)));
    int frame = 0;
    for (auto _ : state)
    {
        fillFrame (os, frame++);
        os.upsample (16);
        os.downsample (16);
        benchmark::DoNotOptimize (os.buffers[0].data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * 16);
    marrow::dsp::setCodePath (before);
}
} // namespace

BENCHMARK (BM_OversamplerUp)->Arg (1)->Arg (2)->Arg (3)->ArgName ("stages");
BENCHMARK (BM_OversamplerDown)->Arg (1)->Arg (2)->Arg (3)->ArgName ("stages");
// Code path −1: the one in use (the best the machine has, or MARROW_CODE_PATH).
BENCHMARK (BM_OversamplerRoundTrip)->ArgsProduct ({ { 1, 2, 3 }, { -1, 0, 1, 2 } })->ArgNames ({ "stages", "path" });

// Cost per base-rate stereo sample of the loudness stages that run after a path: the automatic gain
// (with and without the 20-band correction) and the blend at a partial mix.
#include "dsp/path/AutoGain.h"
#include "dsp/path/Blend.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using marrow::dsp::path::AutoGain;
using marrow::dsp::path::Blend;

namespace
{
constexpr double kSr = 48000.0;

// 64 frames of a stereo test signal, precomputed.
struct Signal
{
    // Left and right are a sine and cosine of equal level. The power track is a separate slow
    // ripple between 0.019 and 0.021, not computed from them.
    std::vector<float> l, r, power;
    Signal()
        : l (1024),
          r (1024),
          power (1024)
    {
        for (size_t i = 0; i < l.size(); ++i)
        {
            float const ph = 0.131f * static_cast<float> (i);
            l[i] = 0.3f * std::sin (ph);
            r[i] = 0.3f * std::cos (ph);
            power[i] = 0.02f + 0.001f * std::sin (0.01f * static_cast<float> (i));
        }
    }
};

// The signal is built on the first call and then shared. Both benchmarks fetch it before their
// loop, so building it is not timed.
Signal const& signal()
{
    static Signal const s;
    return s;
}

void BM_AutoGainApply (benchmark::State& state)
{
    bool const bands = state.range (0) != 0;
    AutoGain ag;
    ag.prepare (kSr, 113);
    ag.reset();
    ag.setOnOff (1.0);
    ag.setEqualisationActive (true);
    float bandGain[20], bandEnergy[20], weight[16], held[16];
    // Gains rise from 0.5 to 0.88 and energies from 0.001 to 0.02, so no two bands are alike.
    for (int j = 0; j < 20; ++j)
    {
        bandGain[j] = 0.5f + 0.02f * static_cast<float> (j);
        bandEnergy[j] = 1e-3f * static_cast<float> (j + 1);
    }
    Signal const& s = signal();
    int frame = 0;
    for (auto _ : state)
    {
        // Steps through the 64 frames and wraps: the last frame starts at 63 * 16 = 1008 and ends
        // at sample 1023.
        size_t const at = static_cast<size_t> (frame++ & 63) * 16;
        // Filled afresh for each call, so nothing apply leaves in it can build up over iterations.
        // The copy is part of the measured time.
        float wet[2][16];
        for (int i = 0; i < 16; ++i)
        {
            wet[0][i] = s.l[at + static_cast<size_t> (i)];
            wet[1][i] = s.r[at + static_cast<size_t> (i)];
        }
        // A null bandGain selects the run without the band correction. Everything else is the same
        // in both runs, so their difference is the cost of the bands.
        ag.apply (wet,
                  { .inputPower = s.power.data() + at,
                    .eqDryPower = s.power.data() + at,
                    .n = 16,
                    .enabled = true,
                    .sampleRate = kSr,
                    .expectedDb = 3.0f,
                    .bandGain = bands ? bandGain : nullptr,
                    .bandEnergy = bandEnergy },
                  weight, held);
        benchmark::DoNotOptimize (wet);
        benchmark::DoNotOptimize (weight);
    }
    state.SetItemsProcessed (state.iterations() * 16);
}

void BM_BlendTick (benchmark::State& state)
{
    Blend b;
    b.prepare (kSr);
    b.reset();
    // The factor per sample of an exponential decay with a 0.4 s time constant: about 0.99995,
    // which falls to 1/e after 19200 samples.
    float const statCoef = static_cast<float> (std::exp (-1.0 / (0.4 * kSr)));
    Signal const& s = signal();
    float dryA[2][16], dryB[2][16], wet[2][16];
    int frame = 0;
    for (auto _ : state)
    {
        size_t const at = static_cast<size_t> (frame++ & 63) * 16;
        for (int i = 0; i < 16; ++i)
        {
            size_t const k = at + static_cast<size_t> (i);
            // Both dry inputs get the same samples. The wet pair is the dry pair turned by 90
            // degrees (sine to cosine, cosine to minus sine), so it has the same level but is
            // nearly uncorrelated with the dry signal.
            dryA[0][i] = dryB[0][i] = s.l[k];
            dryA[1][i] = dryB[1][i] = s.r[k];
            wet[0][i] = s.r[k];
            wet[1][i] = -s.l[k];
        }
        // Each tick handles one stereo sample of the frame, so one iteration makes 16 calls, as
        // the item count below assumes.
        for (int i = 0; i < 16; ++i)
        {
            float result[2];
            b.tick (result, 0.5f, dryA, dryB, wet, i, statCoef, 1.0f, 1.0f, nullptr);
            benchmark::DoNotOptimize (result);
        }
    }
    state.SetItemsProcessed (state.iterations() * 16);
}
} // namespace

BENCHMARK (BM_AutoGainApply)->Arg (0)->Arg (1)->ArgName ("bands");
BENCHMARK (BM_BlendTick);

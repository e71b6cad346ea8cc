// CPU time of the whole engine per second of stereo 48 kHz audio in host blocks of 256 samples, at
// 2x, 4x and 8x: steady (one preset, settled), and with a program jump to the next of eight
// preset-like settings every 50 ms (most jumps start the idle path and crossfade). The input is pink
// noise at −18 dBFS RMS. The real-time factor is 1 s divided by the time shown.
#include "dsp/engine/SaturatorEngine.h"
#include "tools/signals/PinkNoise.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
using marrow::dsp::SaturatorEngine;
using marrow::dsp::SaturatorParams;

constexpr double kRate = 48000.0;
constexpr int kSecond = 48000;
constexpr int kBlock = 256;

std::vector<float> pink (unsigned seed)
{
    std::mt19937 rng (seed);
    return marrow::signals::pinkNoise (kSecond, -18.0, rng);
}

SaturatorParams preset (int index, int quality)
{
    SaturatorParams p;
    p.drive = 3.0f;
    p.autogain = true;
    p.quality = quality;
    p.jumpSerial = index;
    switch (index % 8)
    {
        case 0:
            p.style = 1, p.drive = 4.5f, p.lowcut = 32.0f, p.thump = true, p.tone = -1.5f, p.highcut = 12000.0f;
            break;
        case 1:
            p.style = 3, p.drive = 5.5f, p.punish = 1.0f, p.lowcut = 90.0f, p.tone = 3.0f, p.mix = 0.8f,
            p.output = -0.3f;
            break;
        case 2:
            p.style = 0, p.drive = 4.0f, p.tone = -1.0f, p.highcut = 16000.0f, p.mix = 0.7f, p.output = -0.3f;
            break;
        case 3: p.style = 2, p.drive = 5.0f, p.lowcut = 28.0f, p.thump = true, p.tone = -2.0f; break;
        case 4:
            p.style = 4, p.drive = 5.0f, p.punish = 2.0f, p.lowcut = 420.0f, p.highcut = 3400.0f, p.steep = true;
            break;
        case 5: p.style = 0, p.drive = 3.0f, p.tone = -0.5f, p.highcut = 18000.0f, p.mix = 0.75f; break;
        case 6:
            p.style = 4, p.drive = 9.0f, p.punish = 8.0f, p.bias = 0.5f, p.lowcut = 150.0f, p.tone = 4.0f,
            p.highcut = 6000.0f;
            break;
        default:
            p.style = 1, p.drive = 10.0f, p.punish = 10.0f, p.lowcut = 60.0f, p.thump = true, p.tone = 2.0f,
            p.mix = 0.7f;
            break;
    }
    return p;
}

void run (benchmark::State& state, bool switching)
{
    int const quality = static_cast<int> (state.range (0));
    SaturatorEngine engine;
    engine.prepare (kRate);
    std::vector<float> const left = pink (1), right = pink (2);
    std::vector<float> l (kSecond), r (kSecond);
    int jumps = 0;
    SaturatorParams p = preset (0, quality);

    // Settle for a second first.
    l = left;
    r = right;
    for (int pos = 0; pos < kSecond; pos += kBlock)
        engine.process (p, l.data() + pos, r.data() + pos, std::min (kBlock, kSecond - pos));

    int sinceJump = 0;
    for (auto _ : state)
    {
        l = left;
        r = right;
        for (int pos = 0; pos < kSecond; pos += kBlock)
        {
            if (switching && sinceJump >= 2400)
            {
                p = preset (++jumps, quality);
                sinceJump = 0;
            }
            int const n = std::min (kBlock, kSecond - pos);
            engine.process (p, l.data() + pos, r.data() + pos, n);
            sinceJump += n;
        }
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
    }
    state.counters["realtime"] =
        benchmark::Counter (static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
}

void BM_EngineSteady (benchmark::State& state) { run (state, false); }
void BM_EngineSwitching (benchmark::State& state) { run (state, true); }

} // namespace

BENCHMARK (BM_EngineSteady)->DenseRange (0, 2)->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK (BM_EngineSwitching)->DenseRange (0, 2)->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime();

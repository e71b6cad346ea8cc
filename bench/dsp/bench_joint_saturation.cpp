// Cost of one joint saturation tick for each (points, sub-steps) combination that a sample rate
// and quality select, fed a fixed band-limited signal (many partials, about −18 dBFS RMS) with a
// steady bias and, separately, with a moving bias.
#include "dsp/core/CodePath.h"
#include "dsp/path/SolverSetup.h"
#include "dsp/path/StyleCurves.h"
#include "dsp/path/Voice.h"
#include "dsp/saturation/CurveMoments.h"
#include "dsp/saturation/JointSaturation.h"
#include "dsp/saturation/SaturationConfig.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace
{
using marrow::dsp::saturation::Config;
using marrow::dsp::saturation::CurveTable;
using marrow::dsp::saturation::JointSaturation;

// Batching keeps the loop overhead small beside the ticks. Eight iterations of 8192 ticks go once
// through the 65536-sample signal.
constexpr int kTicks = 8192; // ticks per benchmark iteration
// Selects both the curve table and the voice that supplies the envelopes and bias, so the solver
// runs with matching data.
constexpr int kStyle = 0;

// Forty partials between 40 Hz and 18 kHz with fixed pseudo-random levels and phases, scaled to
// −18 dBFS RMS, at the oversampled rate.
std::vector<double> bandLimited (double sampleRate, int factor, int length)
{
    std::mt19937_64 rng (17);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    double const rate = sampleRate * factor;
    struct Partial
    {
        // Phase advance in radians per oversampled sample, starting phase in radians, and level
        // from 0.2 to 1.2 before scaling.
        double step, phase, amp;
    };
    std::vector<Partial> partials;
    for (int i = 0; i < 40; ++i)
    {
        // Frequencies are spread evenly by ratio and not by hertz: a draw of 0.5 gives 40 *
        // sqrt(450), about 849 Hz.
        double const f = 40.0 * std::pow (18000.0 / 40.0, unit (rng));
        // Braced initialisers are evaluated left to right, so the phase is drawn before the level
        // and the sequence of random draws is fixed.
        partials.push_back (
            { 2.0 * std::numbers::pi * f / rate, 2.0 * std::numbers::pi * unit (rng), 0.2 + unit (rng) });
    }
    std::vector<double> out (static_cast<size_t> (length));
    double power = 0.0;
    for (int n = 0; n < length; ++n)
    {
        double s = 0.0;
        for (Partial const& p : partials)
            s += p.amp * std::sin (p.step * n + p.phase);
        out[static_cast<size_t> (n)] = s;
        power += s * s;
    }
    // Divides by the RMS measured over this very buffer, so the result has an RMS of 10^(-18/20),
    // about 0.126, whatever the partials add up to.
    double const scale = std::pow (10.0, -18.0 / 20.0) / std::sqrt (power / length);
    for (double& v : out)
        v *= scale;
    return out;
}

// Builds a solver ready to tick: the config is prepared for the base rate and quality first, then
// startSolver sets the solver up from it at the given bias.
JointSaturation started (double sampleRate, int quality, double bias, CurveTable const& table)
{
    Config config;
    config.prepare (sampleRate, quality);
    JointSaturation j;
    // The solver is given the oversampled rate. The factor 2 << quality is 2, 4 or 8 for quality
    // 0, 1 or 2, so 48 kHz at quality 2 becomes 384 kHz.
    marrow::dsp::path::startSolver (j, config, sampleRate * (2 << quality),
                                    marrow::dsp::path::SolverEnvelopes::of (marrow::dsp::path::voice (kStyle)), bias,
                                    table);
    return j;
}

// Arguments: base sample rate, quality, moving bias (0/1).
void BM_JointSaturationTick (benchmark::State& state)
{
    double const sampleRate = static_cast<double> (state.range (0));
    int const quality = static_cast<int> (state.range (1));
    bool const moving = state.range (2) != 0;
    int const factor = 2 << quality;
    CurveTable const& table = marrow::dsp::path::curveTable (kStyle);
    double const bias = marrow::dsp::path::voice (kStyle).biasOffset;

    // A power of two, so that the position can wrap with a mask. These 65536 ticks last 0.68 s at
    // 48 kHz and 2x, but only 85 ms at 96 kHz and 8x.
    int const length = 1 << 16;
    std::vector<double> const signal = bandLimited (sampleRate, factor, length);
    // The moving bias sweeps ±0.25 around the bias point at 3 Hz.
    std::vector<double> biasTrack (static_cast<size_t> (length), bias);
    if (moving)
        for (int n = 0; n < length; ++n)
            biasTrack[static_cast<size_t> (n)] =
                bias + 0.25 * std::sin (2.0 * std::numbers::pi * 3.0 * n / (sampleRate * factor));

    // The sweep starts at sine zero, so biasTrack[0] equals the voice's bias in both modes and the
    // solver starts at the bias its first tick receives.
    JointSaturation j = started (sampleRate, quality, biasTrack[0], table);
    // Points and sub-steps are read back from the started solver, so the label shows the
    // combination really being timed.
    state.SetLabel ("N " + std::to_string (j.points) + ", M " + std::to_string (j.subSteps)
                    + (moving ? ", moving bias" : ", steady bias"));
    int pos = 0;
    // Summing the outputs makes each tick's result count, so a single DoNotOptimize per batch is
    // enough to keep the work from being removed.
    float sink = 0.0f;
    for (auto _ : state)
    {
        for (int i = 0; i < kTicks; ++i)
        {
            double const b = biasTrack[static_cast<size_t> (pos)];
            // The caller adds the bias to the signal and also passes it separately. Both must use
            // the same value from the track.
            sink += j.tick (signal[static_cast<size_t> (pos)] + b, b, table);
            // The position carries over between iterations, so the solver sees a continuous signal
            // except where the buffer wraps.
            pos = (pos + 1) & (length - 1);
        }
        benchmark::DoNotOptimize (sink);
    }
    // Rate and invert together turn the tick count into seconds per tick, which the library prints
    // with an SI suffix: 50n means 50 ns.
    state.counters["ns_per_tick"] = benchmark::Counter (static_cast<double> (state.iterations()) * kTicks,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Two channels' solvers, the right one fed the signal half a buffer later: ticked one after the
// other (paired 0) or together (paired 1). ns_per_tick counts one channel's tick.
void BM_JointSaturationStereo (benchmark::State& state)
{
    double const sampleRate = 48000.0;
    int const quality = static_cast<int> (state.range (0));
    bool const paired = state.range (1) != 0;
    int const factor = 2 << quality;
    CurveTable const& table = marrow::dsp::path::curveTable (kStyle);
    double const bias = marrow::dsp::path::voice (kStyle).biasOffset;
    // Looked up once before timing and handed to both variants, so paired and separate ticks are
    // compared on the same code path.
    marrow::dsp::CodePath const path = marrow::dsp::codePath();

    int const length = 1 << 16;
    std::vector<double> const signal = bandLimited (sampleRate, factor, length);
    JointSaturation left = started (sampleRate, quality, bias, table);
    // Each channel needs a solver of its own, because ticking changes its state. Both start out
    // alike.
    JointSaturation right = started (sampleRate, quality, bias, table);
    int pos = 0;
    float sink = 0.0f;
    for (auto _ : state)
    {
        for (int i = 0; i < kTicks; ++i)
        {
            // The right channel reads half a buffer ahead in the circular signal: at position
            // 40000 it takes sample 72768 - 65536 = 7232.
            double const x[2] = { signal[static_cast<size_t> (pos)] + bias,
                                  signal[static_cast<size_t> ((pos + length / 2) & (length - 1))] + bias };
            double const y[2] = { bias, bias };
            // The choice is fixed for a whole run, and either branch advances both channels by one
            // tick, so the two timings cover equal work.
            if (paired)
            {
                float out[2];
                JointSaturation::tickPair (left, right, x, y, table, path, out);
                sink += out[0] + out[1];
            }
            else
            {
                sink += left.tick (x[0], y[0], table, path);
                sink += right.tick (x[1], y[1], table, path);
            }
            pos = (pos + 1) & (length - 1);
        }
        benchmark::DoNotOptimize (sink);
    }
    // The factor 2 counts both channels, which makes the figure comparable with that of
    // BM_JointSaturationTick.
    state.counters["ns_per_tick"] = benchmark::Counter (static_cast<double> (state.iterations()) * kTicks * 2,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

// Six runs: each quality from 0 to 2, with separate and with paired ticks.
BENCHMARK (BM_JointSaturationStereo)
    ->ArgNames ({ "quality", "paired" })
    ->ArgsProduct ({ { 0, 1, 2 }, { 0, 1 } })
    ->Unit (benchmark::kMicrosecond);

// (16, 4): 48 kHz at 2x; (8, 2): 48 kHz at 4x; (8, 1): 48 kHz at 8x; (4, 1): 96 kHz at 8x.
BENCHMARK (BM_JointSaturationTick)
    ->ArgNames ({ "rate", "quality", "moving" })
    ->Args ({ 48000, 0, 0 })
    ->Args ({ 48000, 1, 0 })
    ->Args ({ 48000, 2, 0 })
    ->Args ({ 96000, 2, 0 })
    ->Args ({ 48000, 0, 1 })
    ->Args ({ 48000, 1, 1 })
    ->Args ({ 48000, 2, 1 })
    ->Args ({ 96000, 2, 1 })
    ->Unit (benchmark::kMicrosecond);

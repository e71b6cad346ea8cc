// CPU time of one processing path per second of stereo 48 kHz audio at 2x, 4x and 8x, in the steady
// state (controls settled), fed a band-limited signal of many partials at about −18 dBFS RMS.
// BM_PathRun times Path::run alone: the set-up settles every control first, so the frame ramps
// hold their values and skipping the per-frame control leaves run's work unchanged.
// BM_PathFrame times control and run together, BM_PathControl the settled frame control alone.
#include "dsp/core/CodePath.h"
#include "dsp/path/BandBank.h"
#include "dsp/path/Path.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace
{
using marrow::dsp::SaturatorParams;
using marrow::dsp::path::BandBank;
using marrow::dsp::path::Path;
using marrow::dsp::path::Shape;

constexpr double kRate = 48000.0;
constexpr int kSecond = 48000; // samples per benchmark iteration: one second of audio

std::vector<float> bandLimited (unsigned seed)
{
    std::mt19937_64 rng (seed);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    struct Partial
    {
        double step, phase, amp;
    };
    std::vector<Partial> partials;
    for (int i = 0; i < 40; ++i)
    {
        double const f = 40.0 * std::pow (18000.0 / 40.0, unit (rng));
        partials.push_back (
            { 2.0 * std::numbers::pi * f / kRate, 2.0 * std::numbers::pi * unit (rng), 0.2 + unit (rng) });
    }
    std::vector<double> s (kSecond);
    double power = 0.0;
    for (int n = 0; n < kSecond; ++n)
    {
        for (Partial const& p : partials)
            s[static_cast<size_t> (n)] += p.amp * std::sin (p.step * n + p.phase);
        power += s[static_cast<size_t> (n)] * s[static_cast<size_t> (n)];
    }
    double const scale = std::pow (10.0, -18.0 / 20.0) / std::sqrt (power / kSecond);
    std::vector<float> out (kSecond);
    for (int n = 0; n < kSecond; ++n)
        out[static_cast<size_t> (n)] = static_cast<float> (s[static_cast<size_t> (n)] * scale);
    return out;
}

SaturatorParams typical (int quality)
{
    SaturatorParams p;
    p.style = 0;
    p.drive = 5.0f;
    p.bias = 0.2f;
    p.tone = 2.0f;
    p.lowcut = 40.0f;
    p.highcut = 16000.0f;
    p.autogain = true;
    p.quality = quality;
    return p;
}

struct Setup
{
    Path path;
    BandBank bands;
    SaturatorParams params;
    std::vector<float> left = bandLimited (1), right = bandLimited (2);
    float wet[2][16], ref[2][16] = {}, refOut[2][16];

    explicit Setup (int quality)
        : params (typical (quality))
    {
        bands.prepare (kRate);
        path.prepare (kRate);
        path.start (params, Shape::of (params));
        // One second to settle states and controls (the slowest smoother lands within 0.5 s).
        for (int n = 0; n < kSecond; n += 16)
            frame (n);
    }

    void frame (int n)
    {
        path.beginControl (params, bands, 0.0, 0.0);
        run (n);
    }

    void run (int n)
    {
        float* ch[2] = { left.data() + n, right.data() + n };
        path.run (ch, 16, 0, wet, ref, refOut);
    }
};

void BM_PathRun (benchmark::State& state)
{
    Setup s (static_cast<int> (state.range (0)));
    for (auto _ : state)
    {
        for (int n = 0; n < kSecond; n += 16)
            s.run (n);
        benchmark::DoNotOptimize (s.wet);
    }
    state.SetLabel ("per second of stereo audio");
}

// BM_PathRun on one code path (0 reference, 1 baseline, 2 avx2; capped at what the machine has).
void BM_PathRunCodePath (benchmark::State& state)
{
    marrow::dsp::CodePath const before = marrow::dsp::codePath();
    marrow::dsp::setCodePath (static_cast<marrow::dsp::CodePath> (state.range (1)));
    Setup s (static_cast<int> (state.range (0)));
    for (auto _ : state)
    {
        for (int n = 0; n < kSecond; n += 16)
            s.run (n);
        benchmark::DoNotOptimize (s.wet);
    }
    state.SetLabel (std::string (marrow::dsp::codePathName (marrow::dsp::codePath())) + ", per second of stereo audio");
    marrow::dsp::setCodePath (before);
}

void BM_PathFrame (benchmark::State& state)
{
    Setup s (static_cast<int> (state.range (0)));
    for (auto _ : state)
    {
        for (int n = 0; n < kSecond; n += 16)
            s.frame (n);
        benchmark::DoNotOptimize (s.wet);
    }
    state.SetLabel ("control + run, per second of stereo audio");
}

void BM_PathControl (benchmark::State& state)
{
    Setup s (static_cast<int> (state.range (0)));
    for (auto _ : state)
    {
        for (int n = 0; n < kSecond; n += 16)
            s.path.beginControl (s.params, s.bands, 0.0, 0.0);
        benchmark::DoNotOptimize (s.path);
    }
    state.SetLabel ("settled control, per second of audio");
}
} // namespace

BENCHMARK (BM_PathFrame)->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PathControl)->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PathRun)->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PathRunCodePath)
    ->ArgsProduct ({ { 0, 1, 2 }, { 0, 1, 2 } })
    ->ArgNames ({ "quality", "path" })
    ->Unit (benchmark::kMillisecond);

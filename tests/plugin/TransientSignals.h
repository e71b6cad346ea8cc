#pragma once

// Material and helpers shared by the automatic gain's transient tests: three synthesised hits (a
// kick, a snare and a bass note, each at −13 dBFS peak, 48 kHz), placing them in a stereo buffer,
// running jobs on several threads and making prepared plug-ins one at a time.

#include "EngineHelpers.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace marrow::testing
{
constexpr int kRate = 48000;
constexpr int kLatency = 113;           // the engine's latency, the same at every rate and quality
constexpr float kHitPeak = 0.22387211f; // −13 dBFS

using Signal = std::vector<float>;

inline void normalise (Signal& s, float peak)
{
    float m = 0.0f;
    for (float x : s)
        m = std::max (m, std::abs (x));
    for (float& x : s)
        x *= peak / m;
}

// Ends a hit at exactly zero with a short raised-cosine fade.
inline void fadeOut (Signal& s, int length)
{
    const int n = (int) s.size();
    for (int i = 0; i < length; ++i)
        s[(size_t) (n - length + i)] *= 0.5f + 0.5f * (float) std::cos (std::numbers::pi * (i + 1) / length);
}

inline Signal kick()
{
    Signal s ((size_t) (0.35 * kRate));
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    double phase = 0.0;
    for (size_t i = 0; i < s.size(); ++i)
    {
        const double t = (double) i / kRate;
        phase += 2.0 * std::numbers::pi * (45.0 + 110.0 * std::exp (-t / 0.035)) / kRate;
        const double click = 0.6 * std::exp (-t / 0.0005) * u (rng);
        s[i] = (float) (std::sin (phase) * std::exp (-t / 0.18) + click);
    }
    fadeOut (s, 480);
    normalise (s, kHitPeak);
    return s;
}

inline Signal snare()
{
    Signal s ((size_t) (0.3 * kRate));
    std::mt19937 rng (4);
    std::normal_distribution<float> g (0.0f, 1.0f);
    // A resonator at 2 kHz (two-pole band-pass) colours the noise.
    const double r = 0.97, w = 2.0 * std::numbers::pi * 2000.0 / kRate;
    double y1 = 0.0, y2 = 0.0;
    for (size_t i = 0; i < s.size(); ++i)
    {
        const double t = (double) i / kRate;
        const double y = (1.0 - r) * g (rng) + 2.0 * r * std::cos (w) * y1 - r * r * y2;
        y2 = y1;
        y1 = y;
        const double tone = 0.5 * std::sin (2.0 * std::numbers::pi * 185.0 * t) * std::exp (-t / 0.05);
        s[i] = (float) (8.0 * y * std::exp (-t / 0.07) + tone);
    }
    fadeOut (s, 480);
    normalise (s, kHitPeak);
    return s;
}

inline Signal bass()
{
    Signal s ((size_t) (0.45 * kRate));
    for (size_t i = 0; i < s.size(); ++i)
    {
        const double t = (double) i / kRate;
        double x = 0.0;
        for (int h = 1; h <= 5; ++h)
            x += std::sin (2.0 * std::numbers::pi * 55.0 * h * t) / h;
        s[i] = (float) (x * std::min (t / 0.005, 1.0) * std::exp (-t / 0.6));
    }
    fadeOut (s, 960);
    normalise (s, kHitPeak);
    return s;
}

// 0 kick, 1 snare, 2 bass.
inline const Signal& hit (int kind)
{
    static const Signal hits[3] = { kick(), snare(), bass() };
    return hits[kind];
}
inline void addAt (juce::AudioBuffer<float>& b, const Signal& s, int at, float gain = 1.0f)
{
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < s.size() && at + (int) i < b.getNumSamples(); ++i)
            b.addSample (c, at + (int) i, gain * s[i]);
}

// Runs jobs 0 .. count − 1 on up to eight threads.
inline void parallel (int count, const std::function<void (int)>& job)
{
    std::atomic<int> next { 0 };
    std::vector<std::thread> threads;
    const unsigned workers = std::max (1u, std::min (8u, std::thread::hardware_concurrency()));
    for (unsigned w = 0; w < workers; ++w)
        threads.emplace_back (
            [&]
            {
                for (int k = next++; k < count; k = next++)
                    job (k);
            });
    for (auto& t : threads)
        t.join();
}

// Plug-ins are made one at a time, as a host makes them on its message thread.
inline std::unique_ptr<marrow::FxProcessor> makePrepared (int program)
{
    static std::mutex lock;
    std::lock_guard<std::mutex> guard (lock);
    auto p = makePlugin();
    if (program > 0)
        p->setCurrentProgram (program);
    p->prepareToPlay (kRate, 512);
    return p;
}

} // namespace marrow::testing

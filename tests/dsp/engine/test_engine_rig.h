#pragma once

// Drives the whole engine the way the plug-in does: one parameter snapshot per host block, audio
// processed in place in blocks of chosen lengths.

#include "dsp/engine/SaturatorEngine.h"

#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

namespace marrow::dsp
{
// Lets a test pin part of the incoming path's state, to compare a run with and without a rule.
struct EngineTestAccess
{
    static path::Path& incomingPath (SaturatorEngine& e) noexcept { return e.paths[1 - e.active]; }
    static path::Path& path (SaturatorEngine& e, int index) noexcept { return e.paths[index & 1]; }
};
} // namespace marrow::dsp

namespace enginetest
{

using marrow::dsp::SaturatorEngine;
using marrow::dsp::SaturatorParams;

struct Stereo
{
    std::vector<float> left, right;
    Stereo() = default;
    explicit Stereo (size_t n)
        : left (n, 0.0f),
          right (n, 0.0f)
    {
    }
    size_t size() const { return left.size(); }
};

inline Stereo noise (double amplitude, size_t n, unsigned seed = 7)
{
    std::mt19937 rng (seed);
    std::normal_distribution<float> g (0.0f, 1.0f);
    Stereo s (n);
    for (size_t i = 0; i < n; ++i)
    {
        s.left[i] = static_cast<float> (amplitude) * g (rng);
        s.right[i] = static_cast<float> (amplitude) * g (rng);
    }
    return s;
}

// Programme-like material: a decaying bass note per beat, a chord and noise bursts.
inline Stereo music (double sampleRate, size_t n, double gain = 0.3)
{
    std::mt19937 rng (11);
    std::normal_distribution<float> g (0.0f, 1.0f);
    Stereo s (n);
    double const twoPi = 2.0 * std::numbers::pi;
    for (size_t i = 0; i < n; ++i)
    {
        double const t = static_cast<double> (i) / sampleRate;
        double const beat = std::fmod (t, 0.25);
        double x = 0.6 * std::sin (twoPi * 55.0 * t) * std::exp (-beat * 6.0);
        x += 0.15
             * (std::sin (twoPi * 220.0 * t) + std::sin (twoPi * 277.18 * t + 1.0)
                + std::sin (twoPi * 329.63 * t + 2.0));
        double const burst = beat < 0.02 ? 0.3 * g (rng) : 0.0;
        s.left[i] = static_cast<float> (gain * (x + burst));
        s.right[i] = static_cast<float> (gain * (0.9 * x - burst));
    }
    return s;
}

inline SaturatorParams defaults()
{
    SaturatorParams p;
    p.style = 0;
    p.drive = 3.0f;
    p.autogain = true;
    return p;
}

struct Rig
{
    SaturatorEngine engine;
    double sampleRate;

    explicit Rig (double rate = 48000.0)
        : sampleRate (rate)
    {
        engine.prepare (rate);
    }

    // Processes `audio` in place from `from` to `to` in blocks of `block` samples with snapshot p.
    void run (Stereo& audio, SaturatorParams const& p, size_t from, size_t to, int block = 64)
    {
        for (size_t pos = from; pos < to;)
        {
            int const n = static_cast<int> (std::min<size_t> (static_cast<size_t> (block), to - pos));
            engine.process (p, audio.left.data() + pos, audio.right.data() + pos, n);
            pos += static_cast<size_t> (n);
        }
    }

    void run (Stereo& audio, SaturatorParams const& p, int block = 64) { run (audio, p, 0, audio.size(), block); }
};

// Mean square of both channels over [from, to).
inline double power (Stereo const& s, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double> (s.left[i]) * s.left[i] + static_cast<double> (s.right[i]) * s.right[i];
    return sum / (2.0 * static_cast<double> (to - from));
}

inline double db (double power) { return 10.0 * std::log10 (std::max (power, 1e-30)); }

} // namespace enginetest

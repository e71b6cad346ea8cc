#pragma once

// Drives a processing path the way the engine's block loop does: a frame control call at every
// 16-sample frame start, audio in chunks that never cross a frame boundary, and the dry reference
// delayed by the path latency.

#include "dsp/path/BandBank.h"
#include "dsp/path/Path.h"
#include "path_internals.h"

#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

namespace pathtest
{

using marrow::dsp::SaturatorParams;
using marrow::dsp::path::BandBank;
using marrow::dsp::path::Path;
using marrow::dsp::path::Shape;

struct Signal
{
    std::vector<float> left, right;
    size_t size() const { return left.size(); }
};

inline Signal sine (double freq, double amplitude, double sampleRate, size_t length)
{
    Signal s;
    s.left.resize (length);
    s.right.resize (length);
    for (size_t i = 0; i < length; ++i)
    {
        float const v = static_cast<float> (amplitude * std::sin (2.0 * std::numbers::pi * freq * i / sampleRate));
        s.left[i] = v;
        s.right[i] = v;
    }
    return s;
}

inline Signal noise (double amplitude, size_t length, unsigned seed = 1)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    Signal s;
    s.left.resize (length);
    s.right.resize (length);
    for (size_t i = 0; i < length; ++i)
    {
        s.left[i] = static_cast<float> (amplitude) * u (rng);
        s.right[i] = static_cast<float> (amplitude) * u (rng);
    }
    return s;
}

struct Output
{
    Signal wet, ref;
    std::vector<float> dryPower;
};

struct Rig
{
    Path path;
    BandBank bands;
    SaturatorParams params;
    double sampleRate;
    int latency = 0;
    std::vector<float> delayL, delayR; // dry reference delay lines
    size_t delayPos = 0;
    int framePos = 0;
    // With matchLoudness, the wet output passes the path's automatic gain as the engine applies it
    // (the input's K-power from the rig's own chains; no band energies).
    bool matchLoudness = false;
    marrow::dsp::Biquad kIn[2][3];

    Rig (double rate, SaturatorParams const& p)
        : params (p),
          sampleRate (rate)
    {
        bands.prepare (rate);
        bands.reset();
        latency = path.prepare (rate);
        path.reset();
        path.start (p, Shape::of (p));
        delayL.assign (static_cast<size_t> (latency) + 1, 0.0f);
        delayR.assign (static_cast<size_t> (latency) + 1, 0.0f);
        marrow::dsp::designKWeighting (kIn[0], rate);
        marrow::dsp::designKWeighting (kIn[1], rate);
    }

    // Processes the input; `chunk(framePos, remaining)` chooses each chunk length (the rig keeps it
    // inside the frame); `perFrame(frameIndex)` may change params before the frame's control call.
    Output process (Signal const& in, std::function<int (int, int)> const& chunk = {},
                    std::function<void (long)> const& perFrame = {})
    {
        Output out;
        size_t const n = in.size();
        out.wet.left.resize (n);
        out.wet.right.resize (n);
        out.ref.left.resize (n);
        out.ref.right.resize (n);
        out.dryPower.resize (n);
        size_t pos = 0;
        long frame = 0;
        while (pos < n)
        {
            if (framePos == 0)
            {
                if (perFrame)
                    perFrame (frame);
                ++frame;
                path.beginControl (params, bands, 0.0, 0.0);
            }
            int m = static_cast<int> (std::min<size_t> (n - pos, static_cast<size_t> (16 - framePos)));
            if (chunk)
                m = std::max (1, std::min (m, chunk (framePos, m)));
            float* channels[2] = { const_cast<float*> (in.left.data() + pos),
                                   const_cast<float*> (in.right.data() + pos) };
            float wet[2][16], ref[2][16], refOut[2][16];
            for (int i = 0; i < m; ++i)
            {
                delayL[delayPos] = in.left[pos + static_cast<size_t> (i)];
                delayR[delayPos] = in.right[pos + static_cast<size_t> (i)];
                delayPos = (delayPos + 1) % delayL.size();
                ref[0][i] = delayL[delayPos];
                ref[1][i] = delayR[delayPos];
            }
            path.run (channels, m, framePos, wet, ref, refOut);
            if (matchLoudness)
            {
                float kpow[16], weight[16], held[16];
                float const noBands[20] = {};
                for (int i = 0; i < m; ++i)
                {
                    float const kL = marrow::dsp::runKWeighting (kIn[0], in.left[pos + static_cast<size_t> (i)]);
                    float const kR = marrow::dsp::runKWeighting (kIn[1], in.right[pos + static_cast<size_t> (i)]);
                    kpow[i] = 0.5f * (kL * kL + kR * kR);
                }
                path.applyAutoGain (wet, kpow, m, params.autogain, 0, 0, framePos, noBands, weight, held);
            }
            for (int i = 0; i < m; ++i)
            {
                size_t const k = pos + static_cast<size_t> (i);
                out.wet.left[k] = wet[0][i];
                out.wet.right[k] = wet[1][i];
                out.ref.left[k] = refOut[0][i];
                out.ref.right[k] = refOut[1][i];
                out.dryPower[k] = internals (path).dryPower[i];
            }
            pos += static_cast<size_t> (m);
            framePos = (framePos + m) % 16;
        }
        return out;
    }
};

// Complex amplitude of a frequency in x[from .. from + count) (single DFT bin, count whole cycles
// preferred), scaled so that a sine of amplitude a gives magnitude a.
struct Phasor
{
    double re = 0.0, im = 0.0;
    double magnitude() const { return std::hypot (re, im); }
    double phase() const { return std::atan2 (im, re); }
};

inline Phasor phasor (std::vector<float> const& x, double freq, double sampleRate, size_t from, size_t count)
{
    Phasor p;
    for (size_t i = from; i < from + count; ++i)
    {
        double const w = 2.0 * std::numbers::pi * freq * static_cast<double> (i) / sampleRate;
        p.re += x[i] * std::sin (w);
        p.im += x[i] * std::cos (w);
    }
    p.re *= 2.0 / static_cast<double> (count);
    p.im *= 2.0 / static_cast<double> (count);
    return p;
}

inline double db (double ratio) { return 20.0 * std::log10 (ratio); }

} // namespace pathtest

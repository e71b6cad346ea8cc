#pragma once

// Signals, block-wise rendering, a loudness meter and the engine built beside the plug-in, for the
// tests of the engine inside the plug-in.

#include "PluginHelpers.h"
#include "dsp/engine/SaturatorEngine.h"

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "tools/signals/PinkNoise.h"

namespace marrow::testing
{

// Stereo pink noise (independent channels), each channel at levelDb dBFS RMS.
inline juce::AudioBuffer<float> pinkNoise (int n, float levelDb = -18.0f, unsigned seed = 5)
{
    juce::AudioBuffer<float> out (2, n);
    std::mt19937 rng (seed);
    for (int c = 0; c < 2; ++c)
    {
        const auto s = marrow::signals::pinkNoise ((size_t) n, levelDb, rng);
        out.copyFrom (c, 0, s.data(), n);
    }
    return out;
}

// Programme-like material at 48 kHz: a decaying bass note per beat, a three-note chord and noise
// bursts, peaking near −6 dBFS.
inline juce::AudioBuffer<float> music (int n, double rate = 48000.0)
{
    juce::AudioBuffer<float> out (2, n);
    std::mt19937 rng (11);
    std::normal_distribution<float> g (0.0f, 1.0f);
    const double twoPi = 2.0 * std::numbers::pi;
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        const double beat = std::fmod (t, 0.25);
        double x = 0.6 * std::sin (twoPi * 55.0 * t) * std::exp (-beat * 6.0);
        x += 0.15
             * (std::sin (twoPi * 220.0 * t) + std::sin (twoPi * 277.18 * t + 1.0)
                + std::sin (twoPi * 329.63 * t + 2.0));
        const double burst = beat < 0.02 ? 0.3 * g (rng) : 0.0;
        out.setSample (0, i, (float) (0.3 * (x + burst)));
        out.setSample (1, i, (float) (0.3 * (0.9 * x - burst)));
    }
    return out;
}

// Processes `audio` in place in host blocks of `block` samples (the plug-in prepared for at least
// that many).
inline void render (juce::AudioProcessor& p, juce::AudioBuffer<float>& audio, int block, int from = 0, int to = -1)
{
    juce::MidiBuffer midi;
    if (to < 0)
        to = audio.getNumSamples();
    for (int pos = from; pos < to; pos += block)
    {
        const int len = std::min (block, to - pos);
        float* ch[2] = { audio.getWritePointer (0, pos), audio.getWritePointer (1, pos) };
        juce::AudioBuffer<float> view (ch, 2, len);
        p.processBlock (view, midi);
    }
}

inline bool allFinite (const juce::AudioBuffer<float>& b, int from = 0, int to = -1)
{
    if (to < 0)
        to = b.getNumSamples();
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = from; i < to; ++i)
            if (! std::isfinite (b.getSample (c, i)))
                return false;
    return true;
}

// Mean square of both channels over [from, to), in dB.
inline double powerDb (const juce::AudioBuffer<float>& b, int from, int to)
{
    double sum = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = from; i < to; ++i)
            sum += (double) b.getSample (c, i) * b.getSample (c, i);
    return 10.0 * std::log10 (std::max (sum / (2.0 * (to - from)), 1e-30));
}

// Integrated loudness of a 48 kHz stereo signal by ITU-R BS.1770-4, in LUFS: the K-weighting of the
// standard (its pre-filter shelf and RLB high-pass with the coefficients it gives for 48 kHz), mean
// squares over 400 ms blocks every 100 ms, an absolute gate at −70 LUFS and a relative gate 10 LU
// below the absolutely gated loudness. The filters run from the start of the signal; only blocks
// inside [from, to) are measured.
inline double integratedLoudness (const juce::AudioBuffer<float>& b, int from, int to)
{
    struct Section
    {
        double b0, b1, b2, a1, a2, z1 = 0.0, z2 = 0.0;
        double run (double x)
        {
            const double y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };
    std::vector<double> squares ((size_t) to, 0.0); // sum over both channels of the K-weighted square
    for (int c = 0; c < 2; ++c)
    {
        Section shelf { 1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585 };
        Section rlb { 1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621 };
        for (int i = 0; i < to; ++i)
        {
            const double y = rlb.run (shelf.run (b.getSample (c, i)));
            squares[(size_t) i] += y * y;
        }
    }
    const int block = 19200, step = 4800;
    std::vector<double> z;
    for (int start = from; start + block <= to; start += step)
    {
        double sum = 0.0;
        for (int i = start; i < start + block; ++i)
            sum += squares[(size_t) i];
        z.push_back (sum / block);
    }
    auto loudness = [] (double meanSquare) { return -0.691 + 10.0 * std::log10 (meanSquare); };
    auto gatedMean = [&] (double gate)
    {
        double sum = 0.0;
        int count = 0;
        for (double v : z)
            if (v > 0.0 && loudness (v) > gate)
            {
                sum += v;
                ++count;
            }
        return count > 0 ? sum / count : 0.0;
    };
    const double absolute = gatedMean (-70.0);
    if (absolute <= 0.0)
        return -HUGE_VAL;
    return loudness (gatedMean (loudness (absolute) - 10.0));
}

// The snapshot the plug-in should take from its parameters as they stand: every parameter in real
// units (choices truncated to their index, switches on above one half), and the count of preset
// jumps and applied value sets.
inline dsp::SaturatorParams expectedControls (FxProcessor& p)
{
    dsp::SaturatorParams s;
    s.style = (int32_t) raw (p, "style");
    s.drive = raw (p, "drive");
    s.punish = raw (p, "punish");
    s.bias = raw (p, "bias");
    s.lowcut = raw (p, "lowcut");
    s.thump = raw (p, "thump") > 0.5f;
    s.tone = raw (p, "tone");
    s.highcut = raw (p, "highcut");
    s.steep = raw (p, "steep") > 0.5f;
    s.autogain = raw (p, "autogain") > 0.5f;
    s.quality = (int32_t) raw (p, "quality");
    s.mix = raw (p, "mix");
    s.output = raw (p, "output");
    s.jumpSerial = (int32_t) ((uint32_t) p.presetSerial.load() + (uint32_t) p.appliedCount.load());
    return s;
}

// A signal engine built directly, beside a plug-in prepared at the same rate. Given the snapshot the
// plug-in should have taken before each host block, it gives the plug-in's output bit for bit (while
// the plug-in is not bypassed), and its switches can be watched.
class EngineTwin
{
public:
    explicit EngineTwin (double rate = 48000.0)
        : twin (std::make_unique<dsp::SaturatorEngine>())
    {
        twin->prepare (rate);
    }

    const dsp::SaturatorEngine& engine() const noexcept { return *twin; }
    void reset() { twin->reset(); }

    // Runs one host block through the plug-in and the same input through the engine with the
    // snapshot the plug-in's parameters hold now.
    void process (FxProcessor& p, juce::AudioBuffer<float>& block)
    {
        juce::AudioBuffer<float> input;
        input.makeCopyOf (block, true);
        const auto controls = expectedControls (p);
        juce::MidiBuffer midi;
        p.processBlock (block, midi);
        follow (controls, input, block);
    }

    // Runs `audio` through the engine with `controls` throughout, in place, with denormals flushed to
    // zero as the plug-in's audio path has them.
    void run (const dsp::SaturatorParams& controls, juce::AudioBuffer<float>& audio)
    {
        juce::ScopedNoDenormals noDenormals;
        for (int pos = 0; pos < audio.getNumSamples(); pos += 512)
        {
            const int len = std::min (512, audio.getNumSamples() - pos);
            twin->process (controls, audio.getWritePointer (0, pos), audio.getWritePointer (1, pos), len);
        }
    }

    // Runs `input` (what the plug-in was given) through the engine with `controls`, in place, and
    // reports the first sample where it differs from the plug-in's output.
    void follow (const dsp::SaturatorParams& controls, juce::AudioBuffer<float>& input,
                 const juce::AudioBuffer<float>& pluginOutput)
    {
        const int n = input.getNumSamples();
        run (controls, input);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                if (pluginOutput.getSample (c, i) != input.getSample (c, i) && mismatches++ == 0)
                    ADD_FAILURE() << "the plug-in and the engine fed its expected snapshot differ at sample "
                                  << done + i << " of channel " << c;
        done += n;
    }

    int mismatches = 0;

private:
    std::unique_ptr<dsp::SaturatorEngine> twin;
    int done = 0;
};

} // namespace marrow::testing

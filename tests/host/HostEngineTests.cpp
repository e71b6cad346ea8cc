// The engine in the built VST3 bundle, loaded through JUCE's VST3 hosting as a DAW loads it: the
// latency it reports and actually has at every rate and quality, preset switching while audio
// runs, and non-finite values set through the host.

#include "tools/host/HostedPlugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace
{
const juce::File bundle { MARROW_VST3_BUNDLE };

juce::AudioBuffer<float> quietNoise (int n, unsigned seed = 3)
{
    juce::AudioBuffer<float> b (2, n);
    std::mt19937 rng (seed);
    std::normal_distribution<float> g (0.0f, 0.01f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, g (rng));
    return b;
}

bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (c, i)))
                return false;
    return true;
}
} // namespace

// The reported latency is 113 samples at 44.1, 48, 96 and 192 kHz for every quality, and the wet
// signal (small, so the path is nearly linear) really comes out 113 samples late: the correlation of
// output and input peaks at that lag.
TEST (HostEngine, LatencyIs113AtEveryRateAndQuality)
{
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        auto loaded = marrow::host::load (bundle, rate, 512);
        ASSERT_NE (loaded.plugin, nullptr) << loaded.error;
        auto& plugin = *loaded.plugin;
        plugin.setPlayConfigDetails (2, 2, rate, 512);
        auto* quality = marrow::host::findParameter (plugin, "Quality");
        auto* drive = marrow::host::findParameter (plugin, "Drive");
        ASSERT_NE (quality, nullptr);
        ASSERT_NE (drive, nullptr);
        marrow::host::setParameterText (*drive, "0");
        for (const char* q : { "2x", "4x", "8x" })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, " + q);
            ASSERT_TRUE (marrow::host::setParameterText (*quality, q));
            plugin.prepareToPlay (rate, 512);
            EXPECT_EQ (plugin.getLatencySamples(), 113);
            marrow::host::settle (plugin, 512);
            plugin.reset();

            const int n = 16384;
            const auto input = quietNoise (n);
            auto output = input;
            marrow::host::process (plugin, output, 512);
            int best = -1;
            double bestValue = 0.0;
            for (int lag = 0; lag < 300; ++lag)
            {
                double sum = 0.0;
                for (int i = 4096; i < n; ++i)
                    sum += (double) output.getSample (0, i) * input.getSample (0, i - lag);
                if (sum > bestValue)
                {
                    bestValue = sum;
                    best = lag;
                }
            }
            EXPECT_EQ (best, 113);
        }
        plugin.releaseResources();
    }
}

// Switching programs every 50 ms while audio runs keeps the output finite and audible.
TEST (HostEngine, ProgramSwitchesWhileAudioRuns)
{
    auto loaded = marrow::host::loadPrepared (bundle, 48000.0, 256);
    ASSERT_NE (loaded.plugin, nullptr) << loaded.error;
    auto& plugin = *loaded.plugin;
    auto audio = quietNoise (48000 * 2);
    audio.applyGain (10.0f);
    for (int start = 0, program = 0; start < audio.getNumSamples(); start += 2400, ++program)
    {
        plugin.setCurrentProgram (program % plugin.getNumPrograms());
        juce::AudioBuffer<float> part (audio.getArrayOfWritePointers(), 2, start, 2400);
        marrow::host::process (plugin, part, 256);
    }
    EXPECT_TRUE (allFinite (audio));
    EXPECT_GT (audio.getRMSLevel (0, 48000, 48000), 0.01f);
    plugin.releaseResources();
}

// A host that sends a value that is not a number, or an infinite one, for any parameter gets no crash
// or hang, and the plug-in plays normally once the value is sane again.
TEST (HostEngine, NonFiniteValuesFromTheHost)
{
    auto loaded = marrow::host::loadPrepared (bundle, 48000.0, 512);
    ASSERT_NE (loaded.plugin, nullptr) << loaded.error;
    auto& plugin = *loaded.plugin;
    for (auto* parameter : plugin.getParameters())
        for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
        {
            SCOPED_TRACE (parameter->getName (64));
            const float good = parameter->getValue();
            marrow::host::setParameterValue (*parameter, bad);
            auto audio = quietNoise (4800);
            marrow::host::process (plugin, audio, 512);
            EXPECT_TRUE (allFinite (audio));
            marrow::host::setParameterValue (*parameter, good);
            audio = quietNoise (9600);
            audio.applyGain (10.0f);
            marrow::host::process (plugin, audio, 512);
            EXPECT_TRUE (allFinite (audio));
            EXPECT_GT (audio.getRMSLevel (0, 4800, 4800), 0.001f);
        }
    plugin.releaseResources();
}

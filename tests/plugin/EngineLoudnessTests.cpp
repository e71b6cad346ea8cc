// Automatic gain through the whole plug-in: with it on, every factory preset keeps pink noise at
// −18 dBFS at the input's integrated loudness plus the preset's own output level (ITU-R BS.1770-4).

#include "EngineHelpers.h"

#include <algorithm>
#include <cstdio>
#include <thread>

using namespace marrow::testing;

TEST (EngineLoudness, TheMeterReadsTheStandardsReferenceSine)
{
    // A 0 dBFS 1 kHz sine in one channel reads −3.01 LUFS; 10 dB down reads 10 LU less.
    const int n = 48000 * 3;
    juce::AudioBuffer<float> b (2, n);
    b.clear();
    for (int i = 0; i < n; ++i)
        b.setSample (0, i, (float) std::sin (2.0 * std::numbers::pi * 1000.0 * i / 48000.0));
    EXPECT_NEAR (integratedLoudness (b, 0, n), -3.01, 0.01);
    b.applyGain (std::pow (10.0f, -0.5f));
    EXPECT_NEAR (integratedLoudness (b, 0, n), -13.01, 0.01);

    // 20 dB down for the second half: the relative gate drops the 12 quiet blocks; of the 27 blocks the
    // 12 loud ones and the three that straddle the step (3/4, 1/2 and 1/4 loud) remain, which gives
    // 10·log10(13.515/15) = −0.45 LU.
    for (int i = n / 2; i < n; ++i)
        b.setSample (0, i, b.getSample (0, i) * 0.1f);
    EXPECT_NEAR (integratedLoudness (b, 0, n), -13.01 + 10.0 * std::log10 (13.515 / 15.0), 0.02);
}

TEST (EngineLoudness, EveryFactoryPresetMatchesTheInputLoudness)
{
    const int rate = 48000, n = 5 * rate, from = 2 * rate;
    const auto input = pinkNoise (n);
    const double inputLufs = integratedLoudness (input, from, n);

    std::vector<std::unique_ptr<marrow::FxProcessor>> plugins;
    for (int i = 0; i < 25; ++i)
    {
        plugins.push_back (makePlugin());
        plugins.back()->setCurrentProgram (i);
        plugins.back()->prepareToPlay (rate, 512);
    }

    // Each instance renders on its own thread, as a host runs several plug-ins at once.
    std::vector<double> outputLufs (plugins.size());
    std::vector<std::thread> threads;
    const unsigned workers = std::max (1u, std::min (8u, std::thread::hardware_concurrency()));
    for (unsigned w = 0; w < workers; ++w)
        threads.emplace_back (
            [&, w]
            {
                for (size_t i = w; i < plugins.size(); i += workers)
                {
                    auto out = input;
                    render (*plugins[i], out, 512);
                    outputLufs[i] = integratedLoudness (out, from, n);
                }
            });
    for (auto& t : threads)
        t.join();

    std::printf ("    input %.2f LUFS; output minus (input + preset output level), LU:\n", inputLufs);
    for (size_t i = 0; i < plugins.size(); ++i)
    {
        const double target = inputLufs + raw (*plugins[i], "output");
        const double miss = outputLufs[i] - target;
        std::printf ("    %2d %-16s %+6.2f\n", (int) i, plugins[i]->getProgramName ((int) i).toRawUTF8(), miss);
        EXPECT_NEAR (miss, 0.0, 1.5) << plugins[i]->getProgramName ((int) i);
    }
}

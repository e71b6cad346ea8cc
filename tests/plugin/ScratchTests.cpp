#include "EngineHelpers.h"
using namespace marrow::testing;
TEST (Scratch, SquareThenMusic)
{
    const int rate = 48000;
    auto p = makePlugin();
    setPlain (*p, "style", (float) std::atoi (std::getenv ("STYLE") ? std::getenv ("STYLE") : "0"));
    setPlain (*p, "drive", 10.0f);
    setPlain (*p, "punish", 10.0f);
    p->prepareToPlay (rate, 512);
    juce::AudioBuffer<float> b (2, rate / 4);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (c, i, (i / 240) % 2 == 0 ? 1.0f : -1.0f);
    std::fprintf (stderr, "RENDER bad\n");
    render (*p, b, 512);
    auto after = music (rate * 4);
    std::fprintf (stderr, "RENDER after\n");
    render (*p, after, 512);
    std::printf ("after %.1f\n", powerDb (after, rate * 7 / 2, rate * 4));
}

/*
 * Plays twelve kicks half a second apart and prints the peak in dB of ten 3 ms windows for the
 * first and the last; nothing is asserted.
 */
#include "TransientSignals.h"
using namespace marrow::testing;
TEST (Scratch, KickOnsetPeaks)
{
    auto p = makePrepared (std::atoi (std::getenv ("PROG") ? std::getenv ("PROG") : "21"));
    juce::AudioBuffer<float> b (2, 12 * kRate / 2);
    b.clear();
    for (int h = 0; h < 12; ++h)
        addAt (b, hit (0), h * kRate / 2);
    render (*p, b, 512);
    for (int w = 0; w < 30; w += 3)
    {
        // The added 113 is the latency, so window 0 starts at the kick's onset.
        auto pk = [&] (int at) { float m = 0; for (int i = at; i < at + 48 * 3; ++i) m = std::max (m, std::abs (b.getSample (0, i + 113))); return 20 * std::log10 (m); };
        std::printf ("%2d ms: settled %6.1f  first %6.1f\n", w, pk (11 * kRate / 2 + w * 48), pk (w * 48));
    }
}

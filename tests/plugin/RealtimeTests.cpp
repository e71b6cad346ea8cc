// The audio path allocates nothing once prepared: not for any block size, not while splitting long
// host blocks, not across bypass ramps, preset jumps or the non-finite guard.

#include "AllocationCounter.h"
#include "PluginHelpers.h"

#include <random>

using namespace marrow::testing;

TEST (Realtime, ProcessBlockNeverAllocates)
{
    auto p = makePlugin();
    p->prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 4096);
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> d (-1.0f, 1.0f);
    juce::MidiBuffer midi;

    // Warm up once (first-use paths of the framework are allowed to allocate outside the audio path).
    processSilence (*p, 512);

    long total = 0;
    int step = 0;
    for (int len : { 1, 7, 64, 333, 512, 4096, 0, 128, 2000 })
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < len; ++i)
                buffer.setSample (c, i, d (rng));
        if (step == 3)
            buffer.setSample (0, 5, std::numeric_limits<float>::quiet_NaN());
        // Parameter changes, bypass ramps and preset jumps happen between blocks, on another thread.
        if (step == 2)
            setPlain (*p, "bypass", 1);
        if (step == 5)
            p->setCurrentProgram (21);
        if (step == 6)
            setPlain (*p, "bypass", 0);

        float* ch[2] = { buffer.getWritePointer (0), buffer.getWritePointer (1) };
        juce::AudioBuffer<float> view (ch, 2, len);
        {
            ScopedAllocationCount allocations;
            p->processBlock (view, midi);
            total += allocations.count();
        }
        ++step;
    }
    EXPECT_EQ (total, 0);
}

TEST (Realtime, TheCounterSeesAllocations)
{
    ScopedAllocationCount allocations;
    auto* v = new std::vector<int> (100);
    delete v;
    EXPECT_GE (allocations.count(), 2);
}

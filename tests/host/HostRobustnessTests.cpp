// A damaged project must not take the host down: damaged saved states and host blocks longer than the
// announced block size, sent through JUCE's VST3 hosting to the built bundle.

#include "tools/host/HostedPlugin.h"

#include <gtest/gtest.h>

#include <random>

using marrow::host::componentState;
using marrow::host::restoreComponentState;

namespace
{
const juce::File bundle { MARROW_VST3_BUNDLE };

std::unique_ptr<juce::AudioPluginInstance> open (int block)
{
    return std::move (marrow::host::loadPrepared (bundle, 48000.0, block).plugin);
}

juce::MemoryBlock withPrivateSize (juce::MemoryBlock state, juce::uint64 size)
{
    // The trailer ends with [int64 size]["JUCEPrivateData"].
    const auto at = state.getSize() - 15 - 8;
    state.copyFrom (&size, at, 8);
    return state;
}

juce::AudioBuffer<float> noise (int n, unsigned seed)
{
    juce::AudioBuffer<float> b (2, n);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-0.5f, 0.5f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, d (rng));
    return b;
}

std::vector<float> values (juce::AudioPluginInstance& p)
{
    std::vector<float> v;
    for (auto* param : p.getParameters())
        v.push_back (param->getValue());
    return v;
}
} // namespace

// Each damaged state is cut from a state saved at program 7 and sent while the plug-in plays
// program 3. Where the plug-in's own part of the state is still whole (only the framework's trailer is
// damaged), it restores program 7; everything else is refused and program 3 stays.
TEST (HostRobustness, DamagedStatesLeaveThePluginRunning)
{
    auto p = open (256);
    ASSERT_NE (p, nullptr);
    p->setCurrentProgram (7);
    marrow::host::settle (*p, 256);
    const auto good = componentState (*p);
    const auto program7 = values (*p);
    ASSERT_GT (good.getSize(), 100u);
    ASSERT_EQ (juce::String (static_cast<const char*> (good.getData()) + good.getSize() - 15, 15), "JUCEPrivateData");

    enum Outcome
    {
        refused,
        restored
    };
    struct Case
    {
        const char* what;
        juce::MemoryBlock data;
        Outcome outcome;
    };
    std::vector<Case> cases;
    cases.push_back ({ "private size one past the state", withPrivateSize (good, good.getSize() + 1), restored });
    cases.push_back ({ "private size equal to the state", withPrivateSize (good, good.getSize()), restored });
    cases.push_back ({ "private size just too large", withPrivateSize (good, good.getSize() - 30), restored });
    cases.push_back ({ "private size huge", withPrivateSize (good, 0x7fffffffffffffffull), restored });
    cases.push_back ({ "private size all ones", withPrivateSize (good, ~0ull), restored });
    cases.push_back ({ "private size zero (intact)", withPrivateSize (good, 0), restored });
    cases.push_back ({ "the marker alone", juce::MemoryBlock ("JUCEPrivateData", 15), refused });
    {
        juce::MemoryOutputStream m;
        m.writeInt64 (1000);
        m << "JUCEPrivateData";
        cases.push_back ({ "size and marker only", m.getMemoryBlock(), refused });
    }
    {
        // A private size chosen so that the unguarded subtraction wraps to a large positive size: the
        // plug-in would be told the state is almost 2 GB long.
        juce::MemoryOutputStream m;
        m << "VC2!";
        m.writeInt (0x7fff0000);
        for (int k = 0; k < 40; ++k)
            m.writeByte ('<');
        const juce::uint64 total = 8 + 40 + 8 + 15;
        m.writeInt64 ((juce::int64) (total - 31 - 0x7fffff00ull));
        m << "JUCEPrivateData";
        cases.push_back ({ "private size that wraps to a huge state", m.getMemoryBlock(), refused });
    }
    for (size_t cut : { (size_t) 1, (size_t) 9, good.getSize() / 3, good.getSize() / 2 })
        cases.push_back ({ "truncated inside the plug-in's part", juce::MemoryBlock (good.getData(), cut), refused });
    for (size_t cut : { good.getSize() - 16, good.getSize() - 1 })
        cases.push_back ({ "truncated inside the trailer", juce::MemoryBlock (good.getData(), cut), restored });
    std::mt19937 rng (11);
    for (int i = 0; i < 20; ++i)
    {
        juce::MemoryOutputStream m;
        const int n = (int) (rng() % 200);
        for (int k = 0; k < n; ++k)
            m.writeByte ((char) rng());
        m.writeInt64 ((juce::int64) rng() * (i % 2 == 0 ? 1 : 1000003));
        m << "JUCEPrivateData";
        cases.push_back ({ "random bytes with the marker", m.getMemoryBlock(), refused });
    }

    p->setCurrentProgram (3);
    marrow::host::settle (*p, 256);
    const auto program3 = values (*p);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        p->setCurrentProgram (3);
        marrow::host::settle (*p, 256);
        restoreComponentState (*p, c.data);
        marrow::host::settle (*p, 256);

        // (the host re-reads every value after a state call; the log-mapped ones may move by rounding)
        const auto& expected = c.outcome == restored ? program7 : program3;
        const auto after = values (*p);
        ASSERT_EQ (after.size(), expected.size());
        for (size_t k = 0; k < after.size(); ++k)
            EXPECT_NEAR (after[k], expected[k], 1.0e-6f) << p->getParameters()[(int) k]->getName (64);
        EXPECT_EQ (p->getCurrentProgram(), c.outcome == restored ? 7 : 3);

        auto audio = noise (1024, 5);
        marrow::host::process (*p, audio, 256);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 1024; ++i)
                ASSERT_TRUE (std::isfinite (audio.getSample (ch, i)));
    }
}

TEST (HostRobustness, BlocksLongerThanAnnouncedAreProcessedInSlices)
{
    const auto input = noise (48000, 9);

    auto reference = open (256);
    ASSERT_NE (reference, nullptr);
    auto expected = input;
    marrow::host::process (*reference, expected, 256);

    for (int factor : { 2, 10 })
    {
        auto p = open (256);
        ASSERT_NE (p, nullptr);
        auto audio = input;
        marrow::host::process (*p, audio, 256 * factor);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                ASSERT_EQ (audio.getSample (ch, i), expected.getSample (ch, i))
                    << "factor " << factor << " sample " << i;
    }
}

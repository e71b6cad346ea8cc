// The signal engine inside the plug-in: output independent of the host's block lengths, silence,
// the dry null at mix 0 and in bypass, which parameter and preset changes glide and which switch
// paths, jumps during a switch and a reset in the middle of one. The switches are watched on an
// engine built beside the plug-in and fed the snapshots the plug-in should take; the plug-in's output
// must match it bit for bit, block after block.

#include "EngineHelpers.h"

using namespace marrow::testing;

namespace
{
std::unique_ptr<marrow::FxProcessor> prepared (int maxBlock = 512, double rate = 48000.0)
{
    auto p = makePlugin();
    p->prepareToPlay (rate, maxBlock);
    return p;
}

// Feeds blocks of 16 samples of the source (continuing at `at`) until `n` samples have run, to the
// plug-in and to the engine beside it.
struct Feeder
{
    juce::AudioBuffer<float> source = music (48000 * 4);
    int at = 0;
    EngineTwin twin;

    void run (marrow::FxProcessor& p, int n)
    {
        juce::AudioBuffer<float> b (2, 16);
        for (int done = 0; done < n; done += 16)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 16; ++i)
                    b.setSample (c, i, source.getSample (c, (at + i) % source.getNumSamples()));
            at += 16;
            twin.process (p, b);
        }
    }

    const marrow::dsp::SaturatorEngine& engine() const noexcept { return twin.engine(); }
};
} // namespace

TEST (Engine, ReportsItsLatencyAndReplacesTheStandIn)
{
    auto p = prepared();
    EXPECT_EQ (p->getLatencySamples(), 113);

    // The plug-in saturates: a loud sine comes out with harmonics, not as a delayed copy.
    setPlain (*p, "drive", 8.0f);
    juce::AudioBuffer<float> b (2, 9600);
    for (int i = 0; i < b.getNumSamples(); ++i)
        b.setSample (0, i, 0.5f * (float) std::sin (2.0 * std::numbers::pi * 200.0 * i / 48000.0));
    b.copyFrom (1, 0, b, 0, 0, b.getNumSamples());
    const auto in = b;
    render (*p, b, 512);
    double diff = 0.0;
    for (int i = 4800; i < 9600; ++i)
        diff += std::abs (b.getSample (0, i) - in.getSample (0, i - 113));
    EXPECT_GT (diff / 4800.0, 0.01);
}

// The same parameters give the same output, bit for bit, whatever the host's block lengths.
TEST (Engine, OutputIsBitIdenticalForAnyBlockPartition)
{
    const auto input = music (48000);
    auto renderWith = [&] (int block)
    {
        auto p = prepared (4096);
        setPlain (*p, "style", 3);
        setPlain (*p, "drive", 6.5f);
        setPlain (*p, "bias", 0.3f);
        setPlain (*p, "lowcut", 90.0f);
        setPlain (*p, "highcut", 9000.0f);
        setPlain (*p, "tone", 2.0f);
        setPlain (*p, "mix", 0.7f);
        setPlain (*p, "output", -2.0f);
        auto out = input;
        render (*p, out, block);
        return out;
    };
    const auto reference = renderWith (4096);
    for (int block : { 1, 7, 64, 333, 512 })
    {
        const auto out = renderWith (block);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_EQ (out.getSample (c, i), reference.getSample (c, i)) << "block " << block << " at " << i;
    }
}

TEST (Engine, SilenceInGivesSilenceOut)
{
    for (int quality = 0; quality < 3; ++quality)
    {
        auto p = prepared();
        setPlain (*p, "quality", (float) quality);
        setPlain (*p, "drive", 9.0f);
        setPlain (*p, "bias", -0.7f);
        juce::AudioBuffer<float> b (2, 48000);
        b.clear();
        render (*p, b, 480);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < b.getNumSamples(); ++i)
                ASSERT_EQ (b.getSample (c, i), 0.0f) << "quality " << quality << " at " << i;
    }
}

// Mix 0 at 0 dB output, and bypass, give the input delayed by exactly 113 samples.
TEST (Engine, MixZeroAndBypassGiveTheInputDelayedExactly)
{
    const auto input = music (24000);
    for (const char* setting : { "mix", "bypass" })
    {
        auto p = makePlugin();
        setPlain (*p, "style", 4);
        setPlain (*p, "drive", 8.0f);
        if (juce::String (setting) == "mix")
            setPlain (*p, "mix", 0.0f);
        else
            setPlain (*p, "bypass", 1.0f);
        p->prepareToPlay (48000.0, 512);
        auto out = input;
        render (*p, out, 333);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_EQ (out.getSample (c, i), i < 113 ? 0.0f : input.getSample (c, i - 113))
                    << setting << " at " << i;
    }
}

// A preset jump that only changes the output level glides; a style change starts the idle path,
// runs it silently for 12 ms and crossfades over 30 ms.
TEST (Engine, OutputOnlyJumpGlidesStyleChangeSwitches)
{
    auto p = prepared();
    Feeder feed;
    feed.run (*p, 4800);

    p->applyValueSet (juce::JSON::parse (R"({"output": -6})"));
    feed.run (*p, 16);
    EXPECT_FALSE (feed.engine().switchView().switching);
    EXPECT_EQ (feed.engine().switchView().applied.output, -6.0f);
    EXPECT_GT (feed.engine().switchView().outputDb, -6.0) << "glides";

    setPlain (*p, "style", 1);
    feed.run (*p, 16);
    ASSERT_TRUE (feed.engine().switchView().switching);
    EXPECT_EQ (feed.engine().switchView().position, -576 + 16);
    feed.run (*p, 560);
    EXPECT_EQ (feed.engine().switchView().position, 0) << "12 ms of pre-roll";
    feed.run (*p, 1424);
    EXPECT_TRUE (feed.engine().switchView().switching);
    feed.run (*p, 16);
    EXPECT_FALSE (feed.engine().switchView().switching) << "30 ms of fade";
    EXPECT_EQ (feed.engine().switchView().applied.style, 1);
}

// A program change during a switch waits for its end; one that brings back what the audible path
// plays reverses the switch during the fade and cancels it in the pre-roll.
TEST (Engine, JumpsDuringASwitchWaitReverseOrCancel)
{
    auto p = prepared();
    Feeder feed;
    p->setCurrentProgram (9); // Warm Mic
    feed.run (*p, 9600);

    p->setCurrentProgram (13); // Jukebox Crunch
    feed.run (*p, 16);
    ASSERT_TRUE (feed.engine().switchView().switching);
    p->setCurrentProgram (21); // Deep Fried, during the switch
    feed.run (*p, 64);
    EXPECT_EQ (feed.engine().switchView().incoming.drive, 7.0f) << "the second jump waits";
    while (feed.engine().switchView().switching)
        feed.run (*p, 16);
    EXPECT_EQ (feed.engine().switchView().applied.drive, 7.0f);
    feed.run (*p, 16);
    ASSERT_TRUE (feed.engine().switchView().switching) << "taken at the first frame after the switch";
    EXPECT_EQ (feed.engine().switchView().incoming.style, 4);
    while (feed.engine().switchView().switching)
        feed.run (*p, 16);
    feed.run (*p, 4800);

    // Deep Fried plays. Jukebox Crunch, and during the fade Deep Fried again: reversed.
    p->setCurrentProgram (13);
    feed.run (*p, 16);
    ASSERT_TRUE (feed.engine().switchView().switching);
    const int before = feed.engine().switchView().audible;
    feed.run (*p, 576 + 320);
    ASSERT_GT (feed.engine().switchView().position, 0);
    p->setCurrentProgram (21);
    feed.run (*p, 16);
    EXPECT_TRUE (feed.engine().switchView().switching);
    EXPECT_NE (feed.engine().switchView().audible, before) << "the outgoing path fades back in";
    while (feed.engine().switchView().switching)
        feed.run (*p, 16);
    EXPECT_EQ (feed.engine().switchView().applied.style, 4);

    // The same in the pre-roll: cancelled at once.
    p->setCurrentProgram (13);
    feed.run (*p, 16);
    ASSERT_TRUE (feed.engine().switchView().switching);
    p->setCurrentProgram (21);
    feed.run (*p, 16);
    EXPECT_FALSE (feed.engine().switchView().switching);
    EXPECT_EQ (feed.engine().switchView().applied.style, 4);
}

// A reset in the middle of a switch ends it: the next block plays the snapshot on path 0 at once.
TEST (Engine, ResetInTheMiddleOfASwitch)
{
    auto p = prepared();
    Feeder feed;
    feed.run (*p, 4800);
    setPlain (*p, "style", 2);
    feed.run (*p, 800);
    ASSERT_TRUE (feed.engine().switchView().switching);
    ASSERT_GT (feed.engine().switchView().position, 0);
    p->reset();
    feed.twin.reset();
    EXPECT_FALSE (feed.engine().switchView().switching);
    feed.run (*p, 16);
    EXPECT_FALSE (feed.engine().switchView().switching);
    EXPECT_EQ (feed.engine().switchView().audible, 0);
    EXPECT_EQ (feed.engine().path (0).currentShape().style, 2);

    juce::AudioBuffer<float> b (2, 4800);
    b.clear();
    render (*p, b, 512);
    for (int i = 200; i < 4800; ++i)
        ASSERT_TRUE (std::isfinite (b.getSample (0, i)));
}

// The latency reaches the host once: preparing again, at the same or another rate, reports nothing new.
TEST (Engine, PreparingAgainReportsTheLatencyOnlyOnce)
{
    struct Listener : juce::AudioProcessorListener
    {
        int latencyChanges = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            latencyChanges += details.latencyChanged ? 1 : 0;
        }
    } listener;
    auto p = makePlugin();
    p->addListener (&listener);
    p->prepareToPlay (48000.0, 512);
    p->prepareToPlay (48000.0, 512);
    p->prepareToPlay (192000.0, 64);
    EXPECT_EQ (listener.latencyChanges, 1);
    EXPECT_EQ (p->getLatencySamples(), 113);
    p->removeListener (&listener);
}

// The processor base's audio path: sanitising, mono to stereo, sub-blocks, the latency-aligned dry
// signal, the bypass crossfade, the non-finite guard, peaks and the bus rule.

#include "processor/FxProcessor.h"
#include "processor/Params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

namespace
{

// A signal path under test control: it delays by `latency` (as its reported latency) and then applies
// `effect` to each sub-block; it records what it was given.
class TestProcessor : public marrow::FxProcessor
{
public:
    explicit TestProcessor (int pathLatency = 0, juce::AudioChannelSet input = juce::AudioChannelSet::stereo())
        : marrow::FxProcessor ("Test",
                               BusesProperties()
                                   .withInput ("Input", input, true)
                                   .withOutput ("Output", juce::AudioChannelSet::stereo(), true),
                               layout()),
          latency (pathLatency)
    {
    }

    using marrow::FxProcessor::firstSubBlock;

    // Static because the constructor calls it while building the arguments for the base class,
    // before any member of this class exists.
    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        // processFx never reads this gain. It matters to the parameter test, which expects exactly
        // one parameter ahead of bypass.
        l.add (marrow::param::lin ("gain", "Gain", 0.0f, 1.0f, 1.0f, "", 2));
        return l;
    }

    void prepareFx (double sampleRate, int maxBlock) override
    {
        preparedRate = sampleRate;
        preparedBlock = maxBlock;
        // One ring per channel with latency + 1 slots, so the slot after the write position holds
        // the sample written latency steps earlier. With latency 0 there is a single slot, and
        // each sample is read straight back.
        rings.assign (2, std::vector<float> ((size_t) latency + 1, 0.0f));
        pos = 0;
        // The reported figure must match the delay the rings produce, because the tests compare
        // the bypassed signal with the input shifted by this same number.
        setLatencySamples (latency);
    }

    void processFx (juce::AudioBuffer<float>& block) override
    {
        ++calls;
        if (firstSubBlock)
            ++firstCalls;
        // Taken before the delay and the effect run, so it shows what the base class handed over.
        // Only the first sample of each channel is kept, which is why tests put their probe value
        // at index 0.
        seen.push_back ({ block.getSample (0, 0), block.getSample (1, 0) });
        seenLengths.push_back (block.getNumSamples());
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            for (int c = 0; c < 2; ++c)
            {
                auto& s = block.getWritePointer (c)[i];
                rings[(size_t) c][(size_t) pos] = s;
                // The write comes before the read, which latency 0 relies on. With latency 2 the
                // ring has 3 slots: sample 5 goes into slot 2, and the read from slot 0 returns
                // sample 3.
                s = rings[(size_t) c][(size_t) ((pos + 1) % (latency + 1))];
            }
            // Advanced once both channels are done, since they share one position.
            pos = (pos + 1) % (latency + 1);
        }
        // An unset effect is skipped, leaving a pure delay as the wet signal.
        if (effect)
            effect (block);
    }

    // Only counts the call and leaves the rings filled. Tests that depend on a reset therefore use
    // latency 0 or an effect that clears the wet signal.
    void resetFx() override { ++resets; }

    void setBypass (bool on)
    {
        auto* p = apvts.getParameter ("bypass");
        // The parameter takes a normalised value, so 1 is on and 0 is off. Calling this before
        // prepareToPlay starts the processor fully bypassed, while calling it afterwards starts a
        // crossfade.
        p->setValueNotifyingHost (on ? 1.0f : 0.0f);
    }

    int latency;
    double preparedRate = 0.0;
    int preparedBlock = 0;
    int calls = 0, firstCalls = 0, resets = 0;
    std::vector<std::array<float, 2>> seen;
    std::vector<int> seenLengths;
    std::function<void (juce::AudioBuffer<float>&)> effect;

private:
    std::vector<std::vector<float>> rings;
    int pos = 0;
};

// The fixed seed makes each run repeatable. Channel 0 is filled before channel 1 from the same
// generator, so the channels differ and a mix-up between them would show.
juce::AudioBuffer<float> noise (int n, unsigned seed = 1)
{
    juce::AudioBuffer<float> b (2, n);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-1.0f, 1.0f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, d (rng));
    return b;
}

// Runs `input` through the processor in host blocks of the given sizes (cycled).
juce::AudioBuffer<float> run (juce::AudioProcessor& p, const juce::AudioBuffer<float>& input, std::vector<int> blocks)
{
    // Works on a copy, so the caller's input stays intact for comparison or for another run.
    juce::AudioBuffer<float> out (input);
    juce::MidiBuffer midi;
    size_t k = 0;
    for (int start = 0; start < out.getNumSamples();)
    {
        // The last block is cut to what remains: 5000 samples with sizes 1, 7, 128, 333, 64, 1000
        // end on a block of 265. The list must not be empty and its sizes must be positive, or the
        // modulo fails or the loop never advances.
        const int len = std::min (blocks[k++ % blocks.size()], out.getNumSamples() - start);
        float* ch[2] = { out.getWritePointer (0, start), out.getWritePointer (1, start) };
        // The view refers to the memory of out without copying, so processBlock writes its result
        // in place.
        juce::AudioBuffer<float> view (ch, 2, len);
        p.processBlock (view, midi);
        start += len;
    }
    return out;
}

juce::AudioBuffer<float> constant (int n, float value = 1.0f)
{
    juce::AudioBuffer<float> b (2, n);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), value, n);
    return b;
}

float raisedCosine (float m) { return 0.5f - 0.5f * std::cos (3.14159265f * m); }

} // namespace

TEST (ProcessorBase, PrepareGivesAtLeast128SamplesAndReportsTheSignalPathsLatency)
{
    TestProcessor p (113);
    p.prepareToPlay (48000.0, 64);
    EXPECT_EQ (p.preparedBlock, 128);
    EXPECT_EQ (p.getLatencySamples(), 113);
    // Preparing again replaces the earlier values, and a host block above the minimum of 128 is
    // passed on as it is.
    p.prepareToPlay (96000.0, 1024);
    EXPECT_EQ (p.preparedBlock, 1024);
    EXPECT_DOUBLE_EQ (p.preparedRate, 96000.0);
}

TEST (ProcessorBase, AnUnusableSampleRateIsNotPreparedFor)
{
    for (double rate :
         { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        TestProcessor p (113);
        p.prepareToPlay (rate, 512);
        // Still at its initial 0, so prepareFx was not called.
        EXPECT_EQ (p.preparedBlock, 0) << rate;
        const auto in = noise (256);
        // With a latency of 113, a running path would give silence at sample 7, so equality with
        // the input shows that nothing was processed.
        EXPECT_EQ (run (p, in, { 256 }).getSample (0, 7), in.getSample (0, 7)) << rate; // passes untouched
    }
}

TEST (ProcessorBase, DrySignalIsDelayedByExactlyTheLatencyAcrossBlockBoundaries)
{
    // Fully bypassed, the output is the input delayed by the reported latency, however the host cuts
    // the stream (blocks smaller and larger than the prepared 128 samples).
    for (int latency : { 0, 1, 113, 300 })
    {
        TestProcessor p (latency);
        // Set before preparing, so there is no ramp and the samples can be compared for exact
        // equality.
        p.setBypass (true);
        p.prepareToPlay (48000.0, 128);
        const auto in = noise (5000);
        const auto out = run (p, in, { 1, 7, 128, 333, 64, 1000 });
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < in.getNumSamples(); ++i)
                ASSERT_EQ (out.getSample (c, i), i < latency ? 0.0f : in.getSample (c, i - latency))
                    << "latency " << latency << " channel " << c << " sample " << i;
    }
}

TEST (ProcessorBase, ActiveOutputIsLeftUntouched)
{
    TestProcessor p (5);
    p.effect = [] (auto& b) { b.applyGain (0.5f); };
    p.prepareToPlay (48000.0, 256);
    const auto in = noise (2000);
    const auto out = run (p, in, { 256 });
    // The first 5 samples are the empty delay. Halving a float of this size is exact, so any extra
    // gain or dry share in the output would break the equality.
    for (int i = 5; i < 2000; ++i)
        ASSERT_EQ (out.getSample (1, i), in.getSample (1, i - 5) * 0.5f);
}

TEST (ProcessorBase, BypassRampIsAThirtyMillisecondRaisedCosine)
{
    struct Case
    {
        double rate;
        int length;
    };
    // Each length is 0.03 times the rate, for example 0.03 * 44100 = 1323.
    for (auto [rate, length] : { Case { 44100.0, 1323 }, Case { 48000.0, 1440 }, Case { 96000.0, 2880 } })
    {
        TestProcessor p (0);
        p.effect = [] (auto& b) { b.clear(); }; // wet is silence: the output is the dry weight
        p.prepareToPlay (rate, 512);
        // Longer than the longest ramp of 2880 samples, so each crossfade finishes within one run.
        const auto ones = constant (4096);

        run (p, ones, { 512 }); // settled, not bypassed
        p.setBypass (true);
        const auto out = run (p, ones, { 512 });

        // The ramp starts on the first sample of the next block and ends exactly `length` samples later.
        EXPECT_GT (out.getSample (0, 0), 0.0f);
        // Sample i carries progress (i + 1) / length, so length - 2 is the last sample still short
        // of full dry.
        EXPECT_LT (out.getSample (0, length - 2), 1.0f);
        EXPECT_EQ (out.getSample (0, length - 1), 1.0f);
        EXPECT_EQ (out.getSample (0, length), 1.0f);
        for (int i = 0; i < length; ++i)
            ASSERT_NEAR (out.getSample (0, i), raisedCosine ((float) (i + 1) / (float) length), 3.0e-4f) << i;
        // Zero slope at both ends of the crossfade.
        EXPECT_LT (out.getSample (0, 0), 1.0e-5f);
        // At 1323 samples the first and last steps are about 1.4e-6 away from the end values. A
        // linear ramp would be about 7.6e-4 away and fail.
        EXPECT_GT (out.getSample (0, length - 2), 1.0f - 1.0e-5f);
    }
}

TEST (ProcessorBase, ReversedBypassRestartsAFullRampFromWhereItIs)
{
    TestProcessor p (0);
    p.effect = [] (auto& b) { b.clear(); };
    p.prepareToPlay (48000.0, 480);
    const auto ones = constant (480);

    p.setBypass (true);
    // Bypass was switched on after preparing, so this run is the first 480 samples of a
    // 1440-sample ramp and stops at a dry weight of 0.25.
    run (p, ones, { 480 }); // a third of the way (m = 480 / 1440)
    p.setBypass (false);
    const auto back = constant (1440 * 2);
    const auto out = run (p, back, { 480 });

    const float m0 = 480.0f / 1440.0f;
    // The way back covers only a third of the range but still takes all 1440 samples, so progress
    // falls by m0 / 1440 per sample. At 1438 one step is left.
    for (int i : { 0, 100, 700, 1438 })
        EXPECT_NEAR (out.getSample (0, i), raisedCosine (m0 - m0 * (float) (i + 1) / 1440.0f), 1.0e-5f) << i;
    EXPECT_EQ (out.getSample (0, 1439), 0.0f);
    EXPECT_EQ (out.getSample (0, 2000), 0.0f);
}

TEST (ProcessorBase, BelowAbout33HzTheBypassSwitchIsImmediate)
{
    TestProcessor p (0);
    p.effect = [] (auto& b) { b.clear(); };
    // At 30 Hz, 30 ms is 0.9 of a sample, so there is no room for a ramp and the first sample is
    // already fully dry.
    p.prepareToPlay (30.0, 128);
    const auto ones = constant (128);
    p.setBypass (true);
    const auto out = run (p, ones, { 128 });
    EXPECT_EQ (out.getSample (0, 0), 1.0f);
}

TEST (ProcessorBase, InputSanitising)
{
    struct Case
    {
        float in;
        float seen;
    };
    // The limit of 10000 is inclusive, and 10000.001f is the next float above it. Values past the
    // limit become 0 rather than being clamped.
    const Case cases[] = {
        { 10000.0f, 10000.0f }, { -10000.0f, -10000.0f }, { 10000.001f, 0.0f }, { -10000.001f, 0.0f },
        { INFINITY, 0.0f },     { -INFINITY, 0.0f },      { NAN, 0.0f },        { 0.25f, 0.25f },
    };
    for (const auto& c : cases)
    {
        // A new processor for each case, because seen grows and the peaks hold their maximum
        // across blocks.
        TestProcessor p (0);
        p.prepareToPlay (48000.0, 128);
        juce::AudioBuffer<float> b (2, 16);
        b.clear();
        b.setSample (0, 0, c.in);
        b.setSample (1, 0, c.in);
        juce::MidiBuffer midi;
        p.processBlock (b, midi);
        ASSERT_EQ (p.seen.size(), 1u);
        EXPECT_EQ (p.seen[0][0], c.seen) << c.in;
        // The peak is taken after sanitising, so an infinite input reads as 0 on the meter.
        EXPECT_EQ (p.inputPeak.load(), std::abs (c.seen)) << c.in;
    }
}

TEST (ProcessorBase, MonoInputIsCopiedToBothChannelsBeforeAnyoneSeesIt)
{
    TestProcessor p (0, juce::AudioChannelSet::mono());
    p.prepareToPlay (48000.0, 128);
    juce::AudioBuffer<float> b (2, 32);
    b.clear();
    b.setSample (0, 0, 0.5f);
    b.setSample (1, 0, 0.9f); // whatever the host left in the output's second channel
    juce::MidiBuffer midi;
    p.processBlock (b, midi);
    EXPECT_EQ (p.seen[0][1], 0.5f);
    // A peak of 0.5 rather than 0.9 shows that the copy happens before the input is measured.
    EXPECT_EQ (p.inputPeak.load(), 0.5f);
    EXPECT_EQ (b.getSample (1, 0), 0.5f);
}

TEST (ProcessorBase, EmptyAndUnpreparedBlocksChangeNothing)
{
    TestProcessor p (0);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> b (2, 64);
    b.clear();
    b.setSample (0, 3, 0.7f);
    p.processBlock (b, midi); // before prepareToPlay: passes untouched
    EXPECT_EQ (b.getSample (0, 3), 0.7f);
    EXPECT_EQ (p.calls, 0);

    p.prepareToPlay (48000.0, 128);
    juce::AudioBuffer<float> empty (2, 0);
    p.processBlock (empty, midi);
    EXPECT_EQ (p.calls, 0);
    EXPECT_EQ (p.inputPeak.load(), 0.0f);
    EXPECT_EQ (p.outputPeak.load(), 0.0f);
}

TEST (ProcessorBase, LongHostBlocksAreSplitAndControlsReadOnce)
{
    TestProcessor p (0);
    p.prepareToPlay (48000.0, 100); // sub-blocks of 128
    juce::AudioBuffer<float> b (2, 1000);
    b.clear();
    juce::MidiBuffer midi;
    p.processBlock (b, midi);
    EXPECT_EQ (p.calls, 8);
    EXPECT_EQ (p.firstCalls, 1);
    // Seven full sub-blocks cover 896 samples, leaving 104 for the last.
    EXPECT_EQ (p.seenLengths, (std::vector<int> { 128, 128, 128, 128, 128, 128, 128, 104 }));
}

TEST (ProcessorBase, BypassIsReadOnlyOnTheFirstSubBlock)
{
    TestProcessor p (0);
    p.effect = [&p] (auto& b)
    {
        b.clear();
        if (! p.firstSubBlock)
            p.setBypass (true); // a change in the middle of a host block waits for the next one
    };
    p.prepareToPlay (48000.0, 128);
    const auto ones = constant (512);
    const auto first = run (p, ones, { 512 });
    // Bypass turns on during the second sub-block, yet the third and fourth stay silent, so no
    // ramp began within this host block.
    EXPECT_EQ (first.getMagnitude (0, 512), 0.0f);
    const auto second = run (p, ones, { 512 });
    // The ramp began with this host block, so the last sample has progress 512 / 1440 and a dry
    // weight of about 0.28.
    EXPECT_GT (second.getSample (0, 511), 0.0f);
}

TEST (ProcessorBase, NonFiniteOutputIsSilencedAndResetsThePathOnce)
{
    TestProcessor p (0);
    int call = 0;
    p.effect = [&call] (auto& b)
    {
        // One bad sample, on channel 1 only, in the second of the three sub-blocks.
        if (++call == 2)
            b.setSample (1, 5, NAN);
    };
    p.prepareToPlay (48000.0, 128);
    const auto in = noise (128 * 3);
    const auto out = run (p, in, { 128 * 3 });
    EXPECT_EQ (p.resets, 1);
    // Channel 0 was finite but is silenced too: the guard acts on the whole sub-block, not on
    // single samples or channels.
    EXPECT_EQ (out.getMagnitude (0, 128, 128), 0.0f);
    EXPECT_EQ (out.getMagnitude (1, 128, 128), 0.0f);
    EXPECT_EQ (out.getSample (0, 0), in.getSample (0, 0));
    // Sample 300 lies in the third sub-block, so the path carries on straight after the reset.
    EXPECT_EQ (out.getSample (0, 300), in.getSample (0, 300));
}

TEST (ProcessorBase, NonFiniteOutputKeepsTheDryShareWhileBypassed)
{
    TestProcessor p (0);
    p.effect = [] (auto& b) { b.setSample (0, 0, INFINITY); };
    p.setBypass (true);
    p.prepareToPlay (48000.0, 128);
    const auto in = noise (128);
    const auto out = run (p, in, { 128 });
    // Only the wet signal is dropped. The dry weight is 1 here, so the output still equals the
    // input.
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ (out.getSample (0, i), in.getSample (0, i));
}

TEST (ProcessorBase, PeaksHoldTheLargestValueUntilTaken)
{
    TestProcessor p (0);
    p.effect = [] (auto& b) { b.applyGain (2.0f); };
    p.prepareToPlay (48000.0, 128);
    juce::AudioBuffer<float> b (2, 64);
    b.clear();
    b.setSample (1, 10, -0.4f);
    run (p, b, { 64 });
    b.setSample (1, 10, 0.1f);
    run (p, b, { 64 });
    // The peak is an absolute value, so -0.4 reads as 0.4, and the quieter second block did not
    // lower it. Exchanging with 0 takes the value and starts a new hold.
    EXPECT_EQ (p.inputPeak.exchange (0.0f), 0.4f);
    EXPECT_EQ (p.outputPeak.exchange (0.0f), 0.8f);
    run (p, b, { 64 });
    EXPECT_EQ (p.inputPeak.load(), 0.1f);
}

TEST (ProcessorBase, ResetSnapsBypassAndEmptiesTheDryDelay)
{
    TestProcessor p (50);
    p.effect = [] (auto& b) { b.clear(); };
    p.prepareToPlay (48000.0, 128);
    run (p, noise (200), { 128 });
    p.setBypass (true);
    p.reset();
    juce::AudioBuffer<float> silence (2, 64);
    silence.clear();
    // 64 samples outlast the 50-sample delay, so any old noise left in it would appear here.
    const auto out = run (p, silence, { 64 });
    EXPECT_EQ (out.getMagnitude (0, 64), 0.0f); // no old input comes out of the dry delay
    const auto in = noise (100);
    const auto after = run (p, in, { 100 });
    // The delay held 50 samples of silence, so input sample 10 comes out at 60. An exact match
    // needs full dry weight.
    EXPECT_EQ (after.getSample (0, 60), in.getSample (0, 10)); // fully bypassed at once, no ramp
    // The one count comes from reset itself, as prepareToPlay does not call resetFx.
    EXPECT_EQ (p.resets, 1);
}

TEST (ProcessorBase, BusRule)
{
    using S = juce::AudioChannelSet;
    struct Case
    {
        S in;
        S out;
        bool ok;
    };
    const Case cases[] = {
        { S::stereo(), S::stereo(), true },         { S::mono(), S::stereo(), true },
        { S::disabled(), S::stereo(), false },      { S::create5point1(), S::stereo(), false },
        { S::stereo(), S::mono(), false },          { S::mono(), S::mono(), false },
        { S::stereo(), S::create5point1(), false },
    };
    TestProcessor p;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.isBusesLayoutSupported (layout), c.ok)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
    // A layout without any input bus, as distinct from the disabled bus in the table above.
    juce::AudioProcessor::BusesLayout noInput;
    noInput.outputBuses.add (S::stereo());
    EXPECT_FALSE (p.isBusesLayoutSupported (noInput));
}

TEST (ProcessorBase, BypassIsTheLastParameterAndTheHostsBypass)
{
    TestProcessor p;
    auto params = p.getParameters();
    ASSERT_EQ (params.size(), 2);
    auto* bypass = dynamic_cast<juce::RangedAudioParameter*> (params[1]);
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getParameterID(), "bypass");
    EXPECT_EQ (bypass->getName (32), "Bypass");
    EXPECT_EQ (p.getBypassParameter(), bypass);
    EXPECT_EQ (p.getTailLengthSeconds(), 1.0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
}

TEST (ProcessorBase, BypassIsNotReadWhileABulkChangeRuns)
{
    TestProcessor p (0);
    p.effect = [] (auto& b) { b.clear(); };
    p.prepareToPlay (48000.0, 128);
    const auto ones = constant (128);
    // An odd counter marks a change in progress, and the second increment makes it even again.
    ++p.bulkChangeSeq; // a preset load or restore is under way
    p.setBypass (true);
    EXPECT_EQ (run (p, ones, { 128 }).getMagnitude (0, 128), 0.0f); // no ramp starts
    ++p.bulkChangeSeq;
    // The switch held back earlier is picked up now. At sample 127 progress is 128 / 1440, a dry
    // weight of about 0.02.
    EXPECT_GT (run (p, ones, { 128 }).getSample (0, 127), 0.0f);
}

TEST (ProcessorBase, ReadsAreAcceptedOnlyAcrossAnEvenUnchangedCounter)
{
    struct Case
    {
        int32_t before, after;
        bool accepted;
    };
    // The counter must be even and equal on both sides of the read. In 2 to 4 a whole change ran
    // in between, so an even end value alone is not enough. Negative values follow the same rule.
    for (auto [before, after, accepted] :
         { Case { 0, 0, true }, Case { 2, 2, true }, Case { 1, 1, false }, Case { 2, 3, false }, Case { 2, 4, false },
           Case { -2, -2, true }, Case { 2147483647, 2147483647, false } })
        EXPECT_EQ (marrow::FxProcessor::readsAccepted (before, after), accepted) << before << " -> " << after;
}

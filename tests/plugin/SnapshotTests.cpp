// The concrete plug-in's parameter layout and its per-block parameter snapshot. The snapshot is
// observed through the output: the plug-in must sound bit for bit like an engine built beside it and
// given the snapshot the test expects.

#include "EngineHelpers.h"
#include "processor/Params.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <thread>

using namespace marrow::testing;
using marrow::dsp::SaturatorParams;

namespace
{
const juce::AudioBuffer<float> tune = music (48000 * 2);

// The plug-in's output for [from, to) of the tune, in host blocks of 512.
juce::AudioBuffer<float> play (juce::AudioProcessor& p, int from, int to)
{
    juce::AudioBuffer<float> b (2, to - from);
    for (int c = 0; c < 2; ++c)
        b.copyFrom (c, 0, tune, c, from, to - from);
    render (p, b, 512);
    return b;
}

// An engine's output for [from, to) of the tune, given `controls` throughout.
juce::AudioBuffer<float> play (EngineTwin& engine, const SaturatorParams& controls, int from, int to)
{
    juce::AudioBuffer<float> b (2, to - from);
    for (int c = 0; c < 2; ++c)
        b.copyFrom (c, 0, tune, c, from, to - from);
    engine.run (controls, b);
    return b;
}

// The first sample where two outputs differ, or -1.
int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int i = 0; i < a.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            if (a.getSample (c, i) != b.getSample (c, i))
                return i;
    return -1;
}

// True when `out`, the plug-in's output for [from, from + n) of the tune, is the tune delayed by the
// latency of 113 samples from `settled` on: the bypass crossfade has ended.
bool bypassedFrom (const juce::AudioBuffer<float>& out, int from, int settled)
{
    for (int i = settled; i < out.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            if (out.getSample (c, i) != tune.getSample (c, from + i - 113))
                return false;
    return true;
}

// The snapshot of the parameters' defaults.
SaturatorParams defaultControls()
{
    SaturatorParams s;
    s.style = 0;
    s.drive = 3.0f;
    s.punish = 0.0f;
    s.lowcut = 20.0f;
    s.thump = false;
    s.tone = 0.0f;
    s.highcut = 20000.0f;
    s.steep = false;
    s.bias = 0.0f;
    s.autogain = true;
    s.mix = 1.0f;
    s.output = 0.0f;
    s.quality = 1;
    s.jumpSerial = 0;
    return s;
}
} // namespace

TEST (Plugin, ParameterLayout)
{
    auto p = makePlugin();
    struct Row
    {
        const char* id;
        const char* name;
        float start;
        float end;
        float def;
        const char* label;
    };
    const Row rows[] = {
        { "style", "Style", 0, 4, 0, "" },           { "drive", "Drive", 0, 10, 3, "" },
        { "punish", "Punish", 0, 10, 0, "" },        { "bias", "Bias", -1, 1, 0, "" },
        { "lowcut", "Low Cut", 20, 1000, 20, "Hz" }, { "thump", "Thump", 0, 1, 0, "" },
        { "tone", "Tone", -12, 12, 0, "" },          { "highcut", "High Cut", 1000, 20000, 20000, "Hz" },
        { "steep", "Steep", 0, 1, 0, "" },           { "autogain", "Auto Gain", 0, 1, 1, "" },
        { "quality", "Quality", 0, 2, 1, "" },       { "mix", "Mix", 0, 1, 1, "%" },
        { "output", "Output", -24, 24, 0, "dB" },    { "bypass", "Bypass", 0, 1, 0, "" },
    };
    const auto& params = p->getParameters();
    ASSERT_EQ (params.size(), 14);
    for (int i = 0; i < 14; ++i)
    {
        auto* r = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (r, nullptr);
        const auto& row = rows[i];
        EXPECT_EQ (r->getParameterID(), row.id);
        EXPECT_EQ (r->getVersionHint(), 1) << row.id;
        EXPECT_EQ (r->getName (64), row.name);
        EXPECT_EQ (r->getLabel(), row.label) << row.id;
        EXPECT_EQ (r->getNormalisableRange().start, row.start) << row.id;
        EXPECT_EQ (r->getNormalisableRange().end, row.end) << row.id;
        EXPECT_EQ (r->convertFrom0to1 (r->getDefaultValue()), row.def) << row.id;
        EXPECT_EQ (raw (*p, row.id), row.def) << row.id;
    }
    EXPECT_EQ (p->getName(), "Copper Newt");
    EXPECT_EQ (p->getLatencySamples(), 0); // reported once prepared
}

TEST (Plugin, FirstSnapshotHoldsTheDefaults)
{
    auto p = makePlugin();
    p->prepareToPlay (48000.0, 512);
    EngineTwin engine;
    EXPECT_EQ (firstDifference (play (*p, 0, 9600), play (engine, defaultControls(), 0, 9600)), -1);
}

TEST (Plugin, SnapshotTakesEveryParameterInRealUnits)
{
    auto p = makePlugin();
    p->prepareToPlay (48000.0, 256);
    struct Row
    {
        const char* id;
        float plain;
    };
    const Row rows[] = { { "style", 4 },   { "drive", 7.5f }, { "punish", 2.5f },  { "bias", -0.5f }, { "lowcut", 100 },
                         { "thump", 1 },   { "tone", -6 },    { "highcut", 5000 }, { "steep", 1 },    { "autogain", 0 },
                         { "quality", 2 }, { "mix", 0.25f },  { "output", -3 } };
    for (const auto& r : rows)
        setPlain (*p, r.id, r.plain);
    p->loadPreset ("factory", "No Such Preset"); // nothing moves
    p->setCurrentPreset ("user", "X");           // the serial does: jumpSerial follows it
    ++p->appliedCount;

    // The cut frequencies are stored on a skewed range, so they come back a hair off.
    EXPECT_NEAR (raw (*p, "lowcut"), 100.0f, 1.0e-3f);
    EXPECT_NEAR (raw (*p, "highcut"), 5000.0f, 5.0e-2f);
    SaturatorParams s;
    s.style = 4;
    s.drive = 7.5f;
    s.punish = 2.5f;
    s.bias = -0.5f;
    s.lowcut = raw (*p, "lowcut");
    s.thump = true;
    s.tone = -6.0f;
    s.highcut = raw (*p, "highcut");
    s.steep = true;
    s.autogain = false;
    s.quality = 2;
    s.mix = 0.25f;
    s.output = -3.0f;
    s.jumpSerial = 2;
    EngineTwin jumped, moved;
    const auto out = play (*p, 0, 9600);
    EXPECT_EQ (firstDifference (out, play (jumped, s, 0, 9600)), -1);
    play (moved, s, 0, 9600);

    // One more applied value set that moves both the output level and the mix is a program jump, which
    // crossfades where a moved control glides: the plug-in sounds like the engine told of the jump.
    ++p->appliedCount;
    setPlain (*p, "output", 2.0f);
    setPlain (*p, "mix", 0.5f);
    s.output = 2.0f;
    s.mix = 0.5f;
    const auto afterJump = play (*p, 9600, 24000);
    EXPECT_NE (firstDifference (afterJump, play (moved, s, 9600, 24000)), -1);
    s.jumpSerial = 3;
    EXPECT_EQ (firstDifference (afterJump, play (jumped, s, 9600, 24000)), -1);

    // And the bypass: the output becomes the input delayed, after the 30 ms crossfade.
    setPlain (*p, "bypass", 1);
    EXPECT_TRUE (bypassedFrom (play (*p, 24000, 36000), 24000, 1440));
}

// Neither the controls nor the bypass switch are taken while a bulk change is under way; both are
// taken at the first block after it.
TEST (Plugin, SnapshotIsRefusedWhileABulkChangeIsUnderWay)
{
    auto p = makePlugin();
    p->prepareToPlay (48000.0, 512);
    EngineTwin engine;
    auto controls = defaultControls();
    EXPECT_EQ (firstDifference (play (*p, 0, 4800), play (engine, controls, 0, 4800)), -1);

    ++p->bulkChangeSeq; // odd: a bulk change has started
    setPlain (*p, "drive", 8.0f);
    EXPECT_EQ (firstDifference (play (*p, 4800, 9600), play (engine, controls, 4800, 9600)), -1) << "drive 3 plays on";
    ++p->bulkChangeSeq;
    controls.drive = 8.0f;
    EXPECT_EQ (firstDifference (play (*p, 9600, 14400), play (engine, controls, 9600, 14400)), -1) << "drive 8";

    ++p->bulkChangeSeq;
    setPlain (*p, "bypass", 1);
    EXPECT_EQ (firstDifference (play (*p, 14400, 19200), play (engine, controls, 14400, 19200)), -1) << "not bypassed";
    ++p->bulkChangeSeq;
    EXPECT_TRUE (bypassedFrom (play (*p, 19200, 24000), 19200, 1440));
}

namespace
{
// A processor whose snapshot is eight parameters, to watch the bulk-change rule alone: every value
// set written to it holds one number in all eight.
class EightValues final : public marrow::FxProcessor
{
public:
    EightValues()
        : marrow::FxProcessor ("Eight",
                               BusesProperties()
                                   .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                   .withOutput ("Output", juce::AudioChannelSet::stereo(), true),
                               layout())
    {
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = apvts.getRawParameterValue ("v" + juce::String ((int) i));
    }

    struct Snapshot
    {
        std::array<float, 8> values {};
        int32_t jumps = 0;
    };

    Snapshot pending, accepted;

private:
    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        for (int i = 0; i < 8; ++i)
        {
            const auto id = "v" + juce::String (i), name = "V" + juce::String (i);
            l.add (marrow::param::lin (id.toRawUTF8(), name.toRawUTF8(), 0.0f, 100.0f, 0.0f, "", 0));
        }
        return l;
    }

    void readControls() override
    {
        pending.jumps = jumpSerial();
        for (size_t i = 0; i < values.size(); ++i)
            pending.values[i] = values[i]->load();
    }
    void acceptControls() override { accepted = pending; }
    void prepareFx (double, int) override {}
    void processFx (juce::AudioBuffer<float>&) override {}

    std::array<std::atomic<float>*, 8> values {};
};
} // namespace

// A second thread applies two different value sets over and over, each as a bulk change, while the
// audio thread keeps taking snapshots: every accepted snapshot must be one whole set, never a mix.
TEST (Plugin, SnapshotsNeverMixTwoBulkChanges)
{
    EightValues p;
    p.prepareToPlay (48000.0, 64);
    auto set = [] (int value)
    {
        auto* object = new juce::DynamicObject();
        for (int i = 0; i < 8; ++i)
            object->setProperty ("v" + juce::String (i), value);
        return juce::var (object);
    };
    const auto low = set (10), high = set (90);

    std::atomic<bool> stop { false };
    std::thread writer (
        [&]
        {
            // A short pause after each set leaves the audio thread windows between the bulk changes, so
            // both sets are taken whole many times; the changes themselves still overlap its reads.
            while (! stop)
            {
                p.applyValueSet (low);
                std::this_thread::sleep_for (std::chrono::microseconds (20));
                p.applyValueSet (high);
                std::this_thread::sleep_for (std::chrono::microseconds (20));
            }
        });

    int lows = 0, highs = 0;
    juce::String torn;
    // Runs until both sets have been taken many times (the writer thread may start late, or be held
    // off the processor by a loaded machine). A block that keeps the previous snapshot is no evidence,
    // so only snapshots with a new jump count are counted.
    auto lastJumps = p.accepted.jumps;
    for (int i = 0; i < 50000000 && torn.isEmpty() && (lows < 500 || highs < 500); ++i)
    {
        processSilence (p, 16);
        const auto s = p.accepted;
        if (s.jumps == 0 || s.jumps == lastJumps)
            continue; // nothing applied yet, or the previous snapshot kept
        lastJumps = s.jumps;
        const bool isLow = std::all_of (s.values.begin(), s.values.end(), [] (float v) { return v == 10.0f; });
        const bool isHigh = std::all_of (s.values.begin(), s.values.end(), [] (float v) { return v == 90.0f; });
        // The jump count moves by one per applied set, so it also tells which set came last.
        if (! (isLow || isHigh) || isLow != (s.jumps % 2 == 1))
        {
            torn << "snapshot " << i << ", jumps " << s.jumps << ":";
            for (float v : s.values)
                torn << " " << v;
        }
        (isLow ? lows : highs)++;
    }
    stop = true;
    writer.join();
    EXPECT_TRUE (torn.isEmpty()) << torn;
    EXPECT_GE (lows, 500);
    EXPECT_GE (highs, 500);
}

// The concrete plug-in's parameter layout and its per-block parameter snapshot.

#include "PluginHelpers.h"

#include <atomic>
#include <thread>

using namespace marrow::testing;

TEST (Plugin, ParameterLayout)
{
    auto p = makePlugin();
    struct Row { const char* id; const char* name; float start; float end; float def; const char* label; };
    const Row rows[] = {
        { "style", "Style", 0, 4, 0, "" },        { "drive", "Drive", 0, 10, 3, "" },
        { "punish", "Punish", 0, 10, 0, "" },     { "bias", "Bias", -1, 1, 0, "" },
        { "lowcut", "Low Cut", 20, 1000, 20, "Hz" }, { "thump", "Thump", 0, 1, 0, "" },
        { "tone", "Tone", -12, 12, 0, "" },       { "highcut", "High Cut", 1000, 20000, 20000, "Hz" },
        { "steep", "Steep", 0, 1, 0, "" },        { "autogain", "Auto Gain", 0, 1, 1, "" },
        { "quality", "Quality", 0, 2, 1, "" },    { "mix", "Mix", 0, 1, 1, "%" },
        { "output", "Output", -24, 24, 0, "dB" }, { "bypass", "Bypass", 0, 1, 0, "" },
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
    const auto& s = *controlsOf (*p);
    EXPECT_EQ (s.style, 0);
    EXPECT_EQ (s.drive, 3.0f);
    EXPECT_EQ (s.punish, 0.0f);
    EXPECT_EQ (s.lowcut, 20.0f);
    EXPECT_FALSE (s.thump);
    EXPECT_EQ (s.tone, 0.0f);
    EXPECT_EQ (s.highcut, 20000.0f);
    EXPECT_FALSE (s.steep);
    EXPECT_EQ (s.bias, 0.0f);
    EXPECT_TRUE (s.autogain);
    EXPECT_EQ (s.mix, 1.0f);
    EXPECT_EQ (s.output, 0.0f);
    EXPECT_EQ (s.quality, 1);
    EXPECT_EQ (s.jumpSerial, 0);
}

TEST (Plugin, SnapshotTakesEveryParameterInRealUnits)
{
    auto p = makePlugin();
    p->prepareToPlay (48000.0, 256);
    struct Row { const char* id; float plain; };
    const Row rows[] = { { "style", 4 },     { "drive", 7.5f },  { "punish", 2.5f },   { "bias", -0.5f },
                         { "lowcut", 100 },  { "thump", 1 },     { "tone", -6 },       { "highcut", 5000 },
                         { "steep", 1 },     { "autogain", 0 },  { "quality", 2 },     { "mix", 0.25f },
                         { "output", -3 },   { "bypass", 1 } };
    for (const auto& r : rows)
        setPlain (*p, r.id, r.plain);
    p->loadPreset ("factory", "No Such Preset"); // nothing moves
    p->setCurrentPreset ("user", "X");           // the serial does: jumpSerial follows it
    ++p->appliedCount;
    processSilence (*p);

    const auto& s = *controlsOf (*p);
    EXPECT_EQ (s.style, 4);
    EXPECT_EQ (s.drive, 7.5f);
    EXPECT_EQ (s.punish, 2.5f);
    EXPECT_EQ (s.bias, -0.5f);
    EXPECT_NEAR (s.lowcut, 100.0f, 1.0e-3f);
    EXPECT_TRUE (s.thump);
    EXPECT_EQ (s.tone, -6.0f);
    EXPECT_NEAR (s.highcut, 5000.0f, 5.0e-2f);
    EXPECT_TRUE (s.steep);
    EXPECT_FALSE (s.autogain);
    EXPECT_EQ (s.quality, 2);
    EXPECT_EQ (s.mix, 0.25f);
    EXPECT_EQ (s.output, -3.0f);
    EXPECT_EQ (s.jumpSerial, 2);
    EXPECT_TRUE (p->bypassed);
}

TEST (Plugin, SnapshotIsRefusedWhileABulkChangeIsUnderWay)
{
    auto p = makePlugin();
    p->prepareToPlay (48000.0, 256);
    ++p->bulkChangeSeq; // odd: a bulk change has started
    setPlain (*p, "drive", 8.0f);
    setPlain (*p, "bypass", 1);
    processSilence (*p);
    EXPECT_EQ (controlsOf (*p)->drive, 3.0f);
    EXPECT_FALSE (p->bypassed);
    ++p->bulkChangeSeq;
    processSilence (*p);
    EXPECT_EQ (controlsOf (*p)->drive, 8.0f);
    EXPECT_TRUE (p->bypassed);
}

// A second thread loads two very different presets over and over, each as a bulk change, while the
// audio thread keeps taking snapshots: every accepted snapshot must be one whole preset, never a mix.
TEST (Plugin, SnapshotsNeverMixTwoBulkChanges)
{
    auto p = makePlugin();
    p->prepareToPlay (48000.0, 64);

    std::atomic<bool> stop { false };
    std::thread writer ([&] {
        while (! stop)
        {
            p->loadPreset ("factory", "Deep Fried");   // Pentode, drive 9, punish 8, bias 0.5, ...
            p->loadPreset ("factory", "Tape Sheen");   // Tape, drive 2, everything else default
        }
    });

    int deep = 0, sheen = 0;
    juce::String torn;
    // Runs until both presets have been seen many times (the writer thread may start late).
    for (int i = 0; i < 5000000 && torn.isEmpty() && (deep < 500 || sheen < 500); ++i)
    {
        processSilence (*p, 16);
        const auto s = *controlsOf (*p);
        if (s.jumpSerial == 0)
            continue; // nothing loaded yet
        const bool isDeep = s.style == 4 && s.drive == 9.0f && s.punish == 8.0f && s.bias == 0.5f
                         && s.tone == 4.0f && s.autogain;
        const bool isSheen = s.style == 0 && s.drive == 2.0f && s.punish == 0.0f && s.bias == 0.0f
                          && s.tone == 0.5f && s.lowcut == 20.0f && s.highcut == 20000.0f && s.autogain;
        // The jump serial moves by one per load, so it also tells which preset was loaded last.
        if (! (isDeep || isSheen) || isDeep != (s.jumpSerial % 2 == 1))
            torn << "snapshot " << i << ": style " << s.style << " drive " << s.drive << " punish " << s.punish
                 << " tone " << s.tone << " serial " << s.jumpSerial;
        (isDeep ? deep : sheen)++;
    }
    stop = true;
    writer.join();
    EXPECT_TRUE (torn.isEmpty()) << torn;
    EXPECT_GE (deep, 500);
    EXPECT_GE (sheen, 500);
}

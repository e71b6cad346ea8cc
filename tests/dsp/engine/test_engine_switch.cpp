// Path switches: which changes glide and which start the idle path, the timeline of pre-roll and
// fade, what the incoming path takes over, jumps during a switch (wait, cancel, reverse) and a reset
// in the middle of a switch.

#include "../path/path_internals.h"
#include "dsp/path/autogain_test_access.h"
#include "test_engine_rig.h"

#include <gtest/gtest.h>

using namespace enginetest;

namespace
{

// The engine fed with continuous music in 16-sample blocks, so that every block is one control
// frame and a snapshot change is decided at the next frame start.
class EngineSwitch : public ::testing::Test
{
protected:
    Rig rig;
    Stereo source = music (48000.0, 48000 * 4);
    size_t at = 0;
    SaturatorEngine& e = rig.engine;

    // Runs n samples (a multiple of 16) with snapshot p; returns the output.
    Stereo run (SaturatorParams const& p, size_t n)
    {
        Stereo s (n);
        for (size_t i = 0; i < n; ++i)
        {
            s.left[i] = source.left[(at + i) % source.size()];
            s.right[i] = source.right[(at + i) % source.size()];
        }
        at += n;
        rig.run (s, p, 16);
        return s;
    }

    // Runs one frame at a time until the switch has ended (at most `limit` samples); returns the
    // samples run.
    size_t runUntilSettled (SaturatorParams const& p, size_t limit = 48000)
    {
        size_t n = 0;
        while (e.switchView().switching && n < limit)
        {
            run (p, 16);
            n += 16;
        }
        return n;
    }

    SaturatorEngine::Path const& activePath() const { return e.path (e.switchView().audible); }
    SaturatorEngine::Path const& incomingPath() const { return e.path (1 - e.switchView().audible); }
};

} // namespace

// Small moves of a continuous control glide on the audible path.
TEST_F (EngineSwitch, SmallChangesGlide)
{
    SaturatorParams p = defaults();
    run (p, 4800);
    p.drive = 3.05f;
    run (p, 16);
    EXPECT_FALSE (e.switchView().switching);
    EXPECT_EQ (e.switchView().applied.drive, 3.05f);
    p.drive = 6.0f; // a rise of the level glides too
    p.tone = 4.0f;
    p.highcut = 20000.0f;
    p.mix = 0.6f;
    run (p, 16);
    EXPECT_FALSE (e.switchView().switching);
    EXPECT_EQ (e.switchView().applied.mix, 0.6f);

    // Engaging a cut filter cannot glide; moving an engaged one can.
    p.lowcut = 40.0f;
    run (p, 16);
    EXPECT_TRUE (e.switchView().switching);
    runUntilSettled (p);
    p.lowcut = 400.0f;
    run (p, 16);
    EXPECT_FALSE (e.switchView().switching);
    EXPECT_EQ (e.switchView().applied.lowcut, 400.0f);
}

// A style change restarts: 576 samples of pre-roll with the old path alone audible, then a 1440
// sample fade, after which the new path is the audible one.
TEST_F (EngineSwitch, StyleChangeRunsPreRollThenFade)
{
    SaturatorParams p = defaults();
    run (p, 4800);
    int const before = e.switchView().audible;

    // The reference: the same stream without the change.
    SaturatorEngine untouched = e;
    SaturatorParams q = p;
    q.style = 1;

    Stereo const out = run (q, 16);
    ASSERT_TRUE (e.switchView().switching);
    EXPECT_EQ (e.switchView().fadeLength, 1440);
    EXPECT_EQ (e.switchView().position, -576 + 16);
    EXPECT_TRUE (incomingPath().startedFresh());
    EXPECT_FALSE (incomingPath().continuesAudible());
    EXPECT_TRUE (e.switchView().warp) << "a full restart starts the incoming envelopes fast";
    EXPECT_FALSE (e.switchView().outputHeld) << "not a program jump";
    EXPECT_EQ (incomingPath().currentShape().style, 1);

    Stereo const preRoll = run (q, 576 - 16);
    EXPECT_EQ (e.switchView().position, 0);

    // The pre-roll's output is the old path's alone, bit for bit.
    Stereo ref (576);
    for (size_t i = 0; i < 576; ++i)
    {
        ref.left[i] = source.left[(4800 + i) % source.size()];
        ref.right[i] = source.right[(4800 + i) % source.size()];
    }
    for (size_t pos = 0; pos < 576; pos += 16)
        untouched.process (p, ref.left.data() + pos, ref.right.data() + pos, 16);
    for (size_t i = 0; i < 576; ++i)
    {
        float const got = i < 16 ? out.left[i] : preRoll.left[i - 16];
        ASSERT_EQ (got, ref.left[i]) << i;
    }

    run (q, 16);
    EXPECT_FALSE (e.switchView().warp) << "normal speed from the end of the pre-roll";
    run (q, 1440 - 32);
    EXPECT_TRUE (e.switchView().switching);
    run (q, 16);
    EXPECT_FALSE (e.switchView().switching);
    EXPECT_NE (e.switchView().audible, before);
    EXPECT_EQ (e.switchView().applied.style, 1);
    EXPECT_EQ (activePath().currentShape().style, 1);
}

// Program jumps: only the output level (or nothing audible) glides, output and mix together restart
// with the old level held on the outgoing path and the new level, unglided, on the incoming one.
TEST_F (EngineSwitch, ProgramJumpsNearOrRestarted)
{
    SaturatorParams p = defaults();
    run (p, 4800);

    p.jumpSerial = 1;
    p.output = -4.0f;
    run (p, 16);
    EXPECT_FALSE (e.switchView().switching) << "only the output level changed";
    EXPECT_EQ (e.switchView().lastSerial, 1);
    run (p, 48000);
    EXPECT_EQ (e.switchView().outputDb, -4.0) << "the level glided onto its target";

    p.jumpSerial = 2;
    p.output = 2.0f;
    p.mix = 0.5f;
    run (p, 16);
    ASSERT_TRUE (e.switchView().switching);
    EXPECT_TRUE (e.switchView().outputHeld);
    EXPECT_EQ (e.switchView().heldOutputDb, -4.0f);
    EXPECT_EQ (e.switchView().outputDb, 2.0);
    EXPECT_EQ (e.switchView().frozenMix, 1.0f);
    EXPECT_EQ (e.switchView().mix, static_cast<double> (0.5f));
    EXPECT_TRUE (incomingPath().continuesAudible()) << "same style, drive, punish and bias";
    EXPECT_EQ (internals (incomingPath()).autoGain.state().onsetLevel, 0.0) << "a continuing path is not capped";

    // A jump to another style starts a fresh path, capped by the audible path's measured correction.
    runUntilSettled (p);
    run (p, 4800);
    p.jumpSerial = 3;
    p.style = 4;
    SaturatorEngine const before = e;
    run (p, 16);
    ASSERT_TRUE (e.switchView().switching);
    EXPECT_TRUE (incomingPath().startedFresh());
    auto const& old = internals (before.path (before.switchView().audible)).autoGain;
    EXPECT_GT (old.inputLevel(), 0.0);
    EXPECT_EQ (internals (incomingPath()).autoGain.state().onsetLevel, old.inputLevel());
    EXPECT_EQ (internals (incomingPath()).autoGain.state().onsetCapDb, static_cast<float> (old.state().measuredDb));
}

// Under automatic gain a drop of the drive level by 16 dB or more restarts; without it, it glides.
TEST_F (EngineSwitch, LevelDropRestartsOnlyUnderAutomaticGain)
{
    for (bool autogain : { true, false })
    {
        e.reset();
        SaturatorParams p = defaults();
        p.autogain = autogain;
        p.drive = 10.0f;
        run (p, 4800);
        p.drive = 2.0f; // Tape: 31.7 dB down to 4.9 dB
        run (p, 16);
        EXPECT_EQ (e.switchView().switching, autogain);
        if (autogain)
        {
            EXPECT_TRUE (incomingPath().startedFresh());
            EXPECT_TRUE (e.switchView().warp);
        }
        runUntilSettled (p);
    }

    // At an unchanged level a bias move of 1.5 or more restarts with the level kept (level-same).
    e.reset();
    SaturatorParams p = defaults();
    p.bias = -0.9f;
    run (p, 4800);
    p.bias = 0.7f;
    SaturatorEngine const before = e;
    run (p, 16);
    ASSERT_TRUE (e.switchView().switching);
    EXPECT_FALSE (e.switchView().warp);
    EXPECT_TRUE (e.switchView().gainHandover);
    EXPECT_TRUE (incomingPath().startedFresh());
    // The incoming path took the slow envelope of the audible path (and ran one frame with it; a
    // started path's own would be 0).
    for (int c = 0; c < 2; ++c)
    {
        double const envB = internals (before.path (before.switchView().audible)).chans[c].joint.envB.env;
        EXPECT_GT (envB, 0.01);
        EXPECT_NEAR (internals (incomingPath()).chans[c].joint.envB.env, envB, 0.01 * envB);
    }
}

// Engaging the low cut under automatic gain gives a power-matched fade. A jump that brings the old
// low cut back reverses the fade in its second quarter, over half the time; in its first quarter it
// waits for the end of the fade.
TEST_F (EngineSwitch, PowerMatchedFadeReversesOnlyInItsSecondQuarter)
{
    SaturatorParams p = defaults();
    run (p, 9600);
    SaturatorParams lowcut = p;
    lowcut.lowcut = 200.0f;
    run (lowcut, 16);
    ASSERT_TRUE (e.switchView().switching);
    EXPECT_TRUE (e.switchView().powerMatched);
    EXPECT_EQ (e.switchView().matchStrength, 0.05f);
    run (lowcut, 576); // to the fade start and one frame into it
    ASSERT_EQ (e.switchView().position, 16);

    SaturatorParams back = p;
    back.jumpSerial = 1;
    run (back, 16 * 11); // first quarter: 1440/4 = 360 samples
    EXPECT_TRUE (e.switchView().switching);
    EXPECT_EQ (e.switchView().fadeLength, 1440) << "waiting in the first quarter";
    EXPECT_EQ (e.switchView().lastSerial, 0);

    while (e.switchView().position < 360)
        run (back, 16);
    int const a = e.switchView().audible;
    float const w0 = e.switchView().fadeWeight0;
    run (back, 16);
    EXPECT_TRUE (e.switchView().switching);
    EXPECT_EQ (e.switchView().fadeLength, 720) << "a reversed power-matched fade takes half the time";
    EXPECT_NE (e.switchView().audible, a);
    EXPECT_EQ (e.switchView().lastSerial, 1);
    EXPECT_EQ (e.switchView().applied.lowcut, 200.0f) << "the roles are exchanged: the 200 Hz path now fades out";
    EXPECT_EQ (e.switchView().incoming.lowcut, 20.0f);
    EXPECT_NE (e.switchView().fadeWeight0, w0);
    runUntilSettled (back);
    EXPECT_EQ (activePath().currentShape().lowcutOn, false);
}

// A reversed fade continues the audible weight: the new start weight is 1 minus the weight reached
// and the slope is mirrored and scaled by the ratio of the lengths.
TEST_F (EngineSwitch, ReversalKeepsTheWeightContinuous)
{
    SaturatorParams p = defaults();
    run (p, 4800);
    SaturatorParams q = p;
    q.style = 2;
    q.jumpSerial = 1;
    run (q, 16);
    ASSERT_TRUE (e.switchView().switching);
    while (e.switchView().position < 512)
        run (q, 16);
    int const pos = e.switchView().position;
    float const t = static_cast<float> (pos) / 1440.0f;
    float const w = 3.0f * t * t - 2.0f * t * t * t;
    float const slope = 6.0f * t - 6.0f * t * t;

    SaturatorParams back = p;
    back.jumpSerial = 2;
    run (back, 16);
    ASSERT_TRUE (e.switchView().switching);
    EXPECT_EQ (e.switchView().fadeLength, 1440);
    EXPECT_NEAR (e.switchView().fadeWeight0, 1.0f - w, 1e-6f);
    EXPECT_NEAR (e.switchView().fadeSlope0, -slope, 1e-5f);
    EXPECT_EQ (e.switchView().position, 16);
    EXPECT_TRUE (e.switchView().outputHeld);
    runUntilSettled (back);
    EXPECT_EQ (activePath().currentShape().style, 0);
    EXPECT_EQ (e.switchView().applied.jumpSerial, 2);
}

// A second jump during a switch waits for its end, unless it returns to the sound being played:
// then the switch is cancelled in the pre-roll.
TEST_F (EngineSwitch, JumpDuringSwitchWaitsOrCancels)
{
    SaturatorParams p = defaults();
    run (p, 4800);
    int const a = e.switchView().audible;

    SaturatorParams tube = p;
    tube.style = 1;
    tube.jumpSerial = 1;
    run (tube, 16);
    ASSERT_TRUE (e.switchView().switching);

    SaturatorParams pentode = p;
    pentode.style = 4;
    pentode.jumpSerial = 2;
    run (pentode, 64);
    EXPECT_TRUE (e.switchView().switching);
    EXPECT_EQ (e.switchView().lastSerial, 1) << "the second jump waits";
    EXPECT_EQ (e.switchView().incoming.style, 1);
    size_t const n = runUntilSettled (pentode);
    EXPECT_GT (n, 0u);
    EXPECT_EQ (activePath().currentShape().style, 1);
    run (pentode, 16);
    EXPECT_TRUE (e.switchView().switching) << "taken at the first frame after the switch";
    EXPECT_EQ (e.switchView().lastSerial, 2);
    EXPECT_EQ (e.switchView().incoming.style, 4);

    // Back to what the audible path plays, in the pre-roll: cancelled, the audible path carries on.
    SaturatorParams tubeAgain = tube;
    tubeAgain.jumpSerial = 3;
    int const playing = e.switchView().audible;
    run (tubeAgain, 16);
    EXPECT_FALSE (e.switchView().switching);
    EXPECT_EQ (e.switchView().audible, playing);
    EXPECT_EQ (e.switchView().lastSerial, 3);
    EXPECT_EQ (activePath().currentShape().style, 1);
    (void) a;
}

// A quality-only switch: the new path continues the old one, with its control smoothers, automatic
// gain and the histories of the oversampler stages both qualities share.
TEST_F (EngineSwitch, QualityOnlySwitchInheritsTheSharedState)
{
    SaturatorParams p = defaults();
    p.lowcut = 80.0f;
    run (p, 9600);
    SaturatorParams q = p;
    q.quality = 2;

    SaturatorEngine before = e;
    SaturatorEngine::Path const& A = before.path (before.switchView().audible);
    run (q, 16);
    ASSERT_TRUE (e.switchView().switching);
    SaturatorEngine::Path const& I = incomingPath();
    EXPECT_TRUE (I.inheritedState());
    EXPECT_TRUE (I.continuesAudible());
    EXPECT_FALSE (I.startedFresh());
    EXPECT_FALSE (e.switchView().powerMatched);
    EXPECT_EQ (I.currentShape().quality, 2);
    EXPECT_EQ (I.levelTargetDb(), A.levelTargetDb());
    // After one frame both paths have run the same input; the shared stages' histories match.
    SaturatorEngine::Path const& Anow = activePath();
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < 2; ++s)
        {
            auto const& sa = internals (Anow).oversamplers[1][c].stages[static_cast<size_t> (s)];
            auto const& si = internals (I).oversamplers[2][c].stages[static_cast<size_t> (s)];
            if (s == 0)
            {
                EXPECT_EQ (sa.upHistory, si.upHistory) << c;
                EXPECT_EQ (sa.upPos, si.upPos);
            }
            EXPECT_EQ (sa.downPos, si.downPos);
        }
    EXPECT_EQ (internals (I).chans[0].couple.z1, internals (Anow).chans[0].couple.z1);
    runUntilSettled (q);
    EXPECT_EQ (activePath().currentShape().quality, 2);
}

// A reset in the middle of a switch ends it at once: the next block starts path 0 afresh at normal
// envelope speed, without a crossfade.
TEST_F (EngineSwitch, ResetEndsASwitch)
{
    SaturatorParams p = defaults();
    run (p, 4800);
    SaturatorParams q = p;
    q.style = 3;
    run (q, 64);
    ASSERT_TRUE (e.switchView().switching);
    ASSERT_TRUE (e.switchView().warp);
    e.reset();
    EXPECT_FALSE (e.switchView().switching);
    EXPECT_FALSE (e.switchView().warp);
    EXPECT_EQ (e.switchView().audible, 0);
    for (int index : { 0, 1 })
        for (auto const& ch : internals (e.path (index)).chans)
            EXPECT_EQ (ch.joint.envA.attackTau, ch.joint.baseTau[0]) << "normal envelope speed";
    run (q, 16);
    EXPECT_FALSE (e.switchView().switching);
    EXPECT_EQ (e.switchView().audible, 0);
    EXPECT_EQ (e.path (0).currentShape().style, 3);
    EXPECT_EQ (e.switchView().applied.style, 3);
}

// A path that measures loudness from scratch after a program jump (not a continuing one) starts with
// its measured correction capped 3 dB above the audible path's and released along a smoothstep. An
// infrasonic burst in the second half of its pre-roll (where the coupling high-pass takes the wet
// signal away, but not the measure of what to expect) makes the fresh measurement overshoot: with the
// cap the incoming path's gain and the output's short-term level rise less than without it (the
// other reading of the set-up, in which only continuing paths receive the cap and lose it at the
// fade start anyway). The onset ceiling, which also holds such a start down, is kept out of the
// comparison.
TEST (EngineOnset, FreshPathAfterAProgramJumpStartsCappedByTheAudibleCorrection)
{
    size_t const at = 48000;
    Stereo input = noise (0.05, at + 24000);
    for (size_t i = at + 200; i < at + 576; ++i)
        input.left[i] = input.right[i] =
            0.9f * static_cast<float> (std::sin (2.0 * std::numbers::pi * 20.0 * (i - at - 200) / 48000.0));

    SaturatorParams tape = defaults();
    SaturatorParams pentode = defaults();
    pentode.style = 4;
    pentode.jumpSerial = 1;

    Stereo out[2];
    std::vector<float> gain[2];
    for (int capped = 0; capped < 2; ++capped)
    {
        Rig rig;
        Stereo s = input;
        rig.run (s, tape, 0, at, 256);
        rig.run (s, pentode, at, at + 16, 16);
        auto& e = rig.engine;
        auto const& B = internals (e.path (1 - e.switchView().audible)).autoGain;
        ASSERT_TRUE (e.switchView().switching);
        ASSERT_TRUE (e.path (1 - e.switchView().audible).startedFresh());
        if (capped == 0)
            marrow::dsp::path::AutoGainTestAccess::state (
                internals (marrow::dsp::EngineTestAccess::incomingPath (e)).autoGain)
                .onsetLevel = 0.0;
        else
            ASSERT_GT (B.state().onsetLevel, 0.0);
        for (size_t pos = at + 16; pos < at + 576 + 1440; pos += 16)
        {
            // The onset ceiling of a young measurement would hold both runs down alike; without it
            // the cap's own effect shows.
            marrow::dsp::path::AutoGainTestAccess::state (
                internals (marrow::dsp::EngineTestAccess::incomingPath (e)).autoGain)
                .onsetGuard = false;
            rig.run (s, pentode, pos, pos + 16, 16);
            auto const v = e.switchView();
            gain[capped].push_back (v.switching ? internals (e.path (1 - v.audible)).autoGain.state().lastGainDb
                                                : internals (e.path (v.audible)).autoGain.state().lastGainDb);
        }
        rig.run (s, pentode, at + 576 + 1440, s.size(), 256);
        out[capped] = s;
    }

    float biggestCut = 0.0f;
    for (size_t k = 0; k < gain[0].size(); ++k)
    {
        EXPECT_LE (gain[1][k], gain[0][k] + 1e-4f) << "frame " << k;
        biggestCut = std::max (biggestCut, gain[0][k] - gain[1][k]);
    }
    EXPECT_GT (biggestCut, 1.0f) << "the cap bites in this case";

    auto loudest = [&] (Stereo const& s)
    {
        double peak = -300.0;
        for (size_t w = at + 576 + 113; w < at + 576 + 113 + 4800; w += 120)
            peak = std::max (peak, db (power (s, w, w + 240)));
        return peak;
    };
    EXPECT_LT (loudest (out[1]), loudest (out[0]));
}

// During a switch a mix change reaches only the incoming path; the outgoing one keeps its mix.
TEST_F (EngineSwitch, MixChangeDuringASwitchReachesOnlyTheIncomingPath)
{
    SaturatorParams p = defaults();
    p.mix = 0.8f;
    run (p, 48000);
    p.style = 1;
    run (p, 16);
    ASSERT_TRUE (e.switchView().switching);
    EXPECT_EQ (e.switchView().frozenMix, 0.8f);
    p.mix = 0.3f;
    run (p, 320);
    EXPECT_EQ (e.switchView().frozenMix, 0.8f);
    EXPECT_EQ (e.switchView().incoming.mix, 0.3f);
    EXPECT_EQ (e.switchView().applied.mix, 0.8f);
    EXPECT_LT (e.switchView().mix, 0.8);
}

// A jump serial that arrives in the middle of a frame is decided at the next frame start; until then
// the output level follows what is applied, not the snapshot.
TEST_F (EngineSwitch, AJumpWaitsForTheNextFrameStart)
{
    SaturatorParams p = defaults();
    run (p, 48000);
    Stereo s (8);
    rig.run (s, p, 8); // framePos 8
    ASSERT_EQ (e.switchView().framePos, 8);
    p.output = -10.0f;
    p.jumpSerial = 5;
    Stereo t (8);
    rig.run (t, p, 8);
    EXPECT_EQ (e.switchView().outputDb, 0.0) << "the level target stayed what is applied";
    EXPECT_EQ (e.switchView().lastSerial, 0);
    rig.run (t, p, 8);
    EXPECT_EQ (e.switchView().lastSerial, 5);
    EXPECT_LT (e.switchView().outputDb, 0.0);
}

// 1.6 s of exact digital silence (after the latency, and once the input's K-weighting has rung out
// to an exactly zero power) clears the loudness statistics; a very quiet signal does not.
TEST_F (EngineSwitch, OnlyExactSilenceClearsTheLevelStatistics)
{
    SaturatorParams p = defaults();
    for (float quiet : { 0.0f, 1e-6f })
    {
        e.reset();
        run (p, 48000);
        ASSERT_GT (e.inputView().level, 0.0f);
        Stereo s (96000);
        for (size_t i = 0; i < s.size(); ++i)
            s.left[i] = s.right[i] = (i % 2 == 0 ? quiet : -quiet);
        rig.run (s, p, 16);
        if (quiet == 0.0f)
        {
            EXPECT_EQ (e.inputView().level, 0.0f);
            EXPECT_EQ (e.inputView().soundAge, 0.0);
            EXPECT_EQ (e.blend (e.switchView().audible).slowDry, 0.0f);
            EXPECT_TRUE (e.inputView().longSilence);
        }
        else
        {
            EXPECT_FALSE (e.inputView().longSilence);
            EXPECT_GT (e.inputView().soundAge, 1.0);
            EXPECT_GT (e.blend (e.switchView().audible).slowDry, 0.0f);
        }
    }
}

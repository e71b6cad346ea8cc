#include "dsp/path/AutoGain.h"
#include "dsp/path/autogain_test_access.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numbers>
#include <vector>

using marrow::dsp::Biquad;
using marrow::dsp::path::AutoGain;

namespace
{
constexpr double kSr = 48000.0;
constexpr int kLatency = 113;
constexpr double kPi = std::numbers::pi;

// What the automatic gain sees per base sample: the wet stereo sample before the gain and the two
// hand-made K-powers.
struct Sample
{
    float wetL = 0, wetR = 0;
    float input = 0, eqDry = 0;
};

// Drives an AutoGain through a stream in chunks that never cross a 16-sample frame, as the engine
// does, and records the scaled wet output, the weight and the applied gain per sample.
struct Rig
{
    AutoGain ag;
    bool enabled = true;
    std::function<float (long)> expectedDb = [] (long) { return 0.0f; }; // per frame index
    std::function<float (long)> glideDb = [] (long) { return 0.0f; };    // per frame index
    std::function<int (long)> chunk = [] (long) { return 16; };          // chunk length at a position
    float const* bandGain = nullptr;
    float bandEnergy[20] = {};
    int snapCount = 0;

    std::vector<float> outL, outR, weight, gainDb;
    long pos = 0;

    explicit Rig (bool on)
    {
        ag.prepare (kSr, kLatency);
        ag.reset();
        ag.setOnOff (on ? 1.0 : 0.0);
        enabled = on;
        for (float& e : bandEnergy)
            e = 1.0f;
    }

    void run (long count, std::function<Sample (long)> const& source, std::function<void (long)> const& perSample = {})
    {
        long const end = pos + count;
        while (pos < end)
        {
            int const framePos = int (pos % 16);
            // With a per-sample callback, one sample at a time so that it sees the state after each.
            int const n = perSample ? 1 : int (std::min<long> (std::min (chunk (pos), 16 - framePos), end - pos));
            float wet[2][16] = {}, in[16] = {}, eq[16] = {}, w[16] = {}, held[16] = {};
            for (int i = 0; i < n; ++i)
            {
                Sample const s = source (pos + i);
                wet[0][i] = s.wetL;
                wet[1][i] = s.wetR;
                in[i] = s.input;
                eq[i] = s.eqDry;
            }
            ag.apply (wet,
                      { .inputPower = in,
                        .eqDryPower = eq,
                        .n = n,
                        .pos = framePos,
                        .enabled = enabled,
                        .snapCount = snapCount,
                        .sampleRate = kSr,
                        .expectedDb = expectedDb (pos / 16),
                        .glideDb = glideDb (pos / 16),
                        .bandGain = bandGain,
                        .bandEnergy = bandEnergy },
                      w, held);
            for (int i = 0; i < n; ++i)
            {
                outL.push_back (wet[0][i]);
                outR.push_back (wet[1][i]);
                weight.push_back (w[i]);
            }
            gainDb.push_back (ag.state().lastGainDb);
            pos += n;
            if (perSample)
                perSample (pos - 1);
        }
    }
};

// A stereo quadrature tone (left sine, right cosine) whose K-weighted power per sample is constant
// once the filters have settled.
Sample tone (long i, float amplitude, double hz = 1000.0)
{
    double const ph = 2 * kPi * hz * double (i) / kSr;
    return { static_cast<float> (amplitude * std::sin (ph)), static_cast<float> (amplitude * std::cos (ph)), 0, 0 };
}

// Settled K-power of the quadrature tone of unit amplitude.
double unitTonePower (double hz = 1000.0)
{
    Biquad l[3], r[3];
    marrow::dsp::designKWeighting (l, kSr);
    marrow::dsp::designKWeighting (r, kSr);
    double p = 0;
    for (long i = 0; i < 48000; ++i)
    {
        Sample const s = tone (i, 1.0f, hz);
        float const yl = marrow::dsp::runKWeighting (l, s.wetL);
        float const yr = marrow::dsp::runKWeighting (r, s.wetR);
        p = (double (yl) * yl + double (yr) * yr) * 0.5;
    }
    return p;
}

// A sample whose input and equalised K-powers are `input` and whose wet (a quadrature tone) is
// correctionDb quieter: the loudness a saturation that needs that correction would leave.
struct WetSource
{
    double unit = unitTonePower();

    Sample operator() (long i, float input, double correctionDb) const
    {
        double const wetPower = input * std::pow (10.0, -correctionDb / 10.0);
        Sample s = tone (i, static_cast<float> (std::sqrt (wetPower / unit)));
        s.input = s.eqDry = input;
        return s;
    }
};

// Mean K-power of a recorded stereo stream over [begin, end).
double kPower (std::vector<float> const& l, std::vector<float> const& r, size_t begin, size_t end)
{
    Biquad kl[3], kr[3];
    marrow::dsp::designKWeighting (kl, kSr);
    marrow::dsp::designKWeighting (kr, kSr);
    double sum = 0;
    for (size_t i = 0; i < end; ++i)
    {
        float const yl = marrow::dsp::runKWeighting (kl, l[i]);
        float const yr = marrow::dsp::runKWeighting (kr, r[i]);
        if (i >= begin)
            sum += (double (yl) * yl + double (yr) * yr) * 0.5;
    }
    return sum / double (end - begin);
}

float noiseSample (uint32_t& seed)
{
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float> (static_cast<int32_t> (seed)) * 4.656613e-10f;
}
} // namespace

TEST (AutoGain, PrepareSetsTheConstantsAndSizesTheRings)
{
    AutoGain ag;
    ag.prepare (48000, 113);
    EXPECT_EQ (ag.state().reference.size(), 114u);
    EXPECT_EQ (ag.state().bandRing.size(), 114u);
    EXPECT_EQ (ag.state().silenceLimit, 76800);
    EXPECT_EQ (ag.state().eqHoldLength, 21600);
    EXPECT_EQ (ag.state().gainCoef, std::exp (-1.0 / 4800.0));
    EXPECT_EQ (ag.state().onOff.a1, std::exp (-1.0 / 720.0));
    EXPECT_EQ (ag.state().eqTermCoef, static_cast<float> (std::exp (-1.0 / 96.0)));
    EXPECT_EQ (ag.state().switchCoef, static_cast<float> (std::exp (-1.0 / 480.0)));
    EXPECT_EQ (ag.state().expectedEndDb, 1e9f);
    ag.prepare (44100, 113);
    EXPECT_EQ (ag.state().silenceLimit, 70560);
}

TEST (AutoGain, OffFromTheStartPassesTheWetSignalUnchanged)
{
    Rig rig (false);
    rig.expectedDb = [] (long f) { return 7.0f + float (f % 5); };
    uint32_t seed = 1;
    std::vector<Sample> src (48000);
    for (Sample& s : src)
        s = { noiseSample (seed), noiseSample (seed), 0.01f * std::abs (noiseSample (seed)), 0.004f };
    rig.run (long (src.size()), [&] (long i) { return src[size_t (i)]; });
    for (size_t i = 0; i < src.size(); ++i)
    {
        ASSERT_EQ (rig.weight[i], 0.0f);
        ASSERT_EQ (rig.outL[i], src[i].wetL) << i;
        ASSERT_EQ (rig.outR[i], src[i].wetR) << i;
    }
}

TEST (AutoGain, SwitchingOnFadesInThroughTwoCascaded15msStages)
{
    Rig rig (false);
    rig.enabled = true;
    rig.run (48000, [] (long) { return Sample {}; });
    // Two cascaded one-poles of 15 ms: 1 − 2/e after 15 ms.
    EXPECT_NEAR (rig.weight[719], 1.0 - 2.0 / std::exp (1.0), 2e-3);
    for (size_t i = 1; i < rig.weight.size(); ++i)
        ASSERT_GE (rig.weight[i], rig.weight[i - 1]);
    EXPECT_EQ (rig.weight.back(), 1.0f);
    EXPECT_EQ (rig.ag.state().onOff.y1, 1.0);
    EXPECT_EQ (rig.ag.state().onOff.y2, 1.0);
}

TEST (AutoGain, SoftCeilingOfTheAppliedGain)
{
    struct Case
    {
        float computed, applied;
    } const cases[] = { { 12.5f, 11.9375f }, { 11.0f, 11.0f },   { 15.0f, 12.0f }, { 13.0f, 12.0f },
                        { -100.0f, -80.0f }, { -80.0f, -80.0f }, { 0.0f, 0.0f },   { -6.0f, -6.0f } };
    for (auto const& c : cases)
    {
        // Silent measures: no correction and no equalisation term, so the gain is the expected one.
        Rig rig (true);
        rig.expectedDb = [&] (long) { return c.computed; };
        rig.run (400, [] (long) { return Sample { 1.0f, -0.5f, 0, 0 }; });
        for (size_t i = 0; i < rig.outL.size(); ++i)
        {
            float const h = std::pow (10.0f, 0.05f * c.applied);
            ASSERT_NEAR (rig.outL[i], h, 1e-6f * h) << c.computed;
            ASSERT_NEAR (rig.outR[i], -0.5f * h, 1e-6f * h) << c.computed;
        }
        EXPECT_EQ (rig.ag.state().lastGainDb, c.applied) << c.computed;
    }
    // And the gain is scaled by the on/off weight.
    Rig half (true);
    half.ag.setOnOff (0.5);
    half.enabled = true;
    half.expectedDb = [] (long) { return 15.0f; };
    half.run (1, [] (long) { return Sample { 1, 1, 0, 0 }; });
    EXPECT_GT (half.weight[0], 0.5f);
    EXPECT_EQ (half.ag.state().lastGainDb, half.weight[0] * 12.0f);
}

TEST (AutoGain, ExpectedGainIsDelayedByTheLatencyAndStartsAtTheFirstFramesValue)
{
    Rig rig (true);
    rig.expectedDb = [] (long frame) { return frame < 10 ? 2.0f : 6.0f; };
    rig.chunk = [] (long) { return 1; };
    rig.run (600, [] (long) { return Sample {}; });
    // Before the latency has passed, the first frame's value.
    for (long s = 0; s < kLatency; ++s)
        ASSERT_EQ (rig.gainDb[size_t (s)], 2.0f) << s;
    // Then the values of `latency` samples earlier: frame 10 ramps from 2 to 6 dB.
    EXPECT_EQ (rig.gainDb[160 + kLatency - 1], 2.0f);
    EXPECT_EQ (rig.gainDb[160 + kLatency], 2.25f);
    EXPECT_EQ (rig.gainDb[160 + 7 + kLatency], 4.0f);
    EXPECT_EQ (rig.gainDb[175 + kLatency], 6.0f);
    EXPECT_EQ (rig.gainDb.back(), 6.0f);
}

// The loudness is matched: whatever the wet level the prior predicted wrongly, the K-weighted
// output settles at the K-weighted input's power.
struct MatchCase
{
    float expectedDb; // the prior's gain
    double errorDb;   // how much louder the wet is than the prior expected
    double eqDb;      // loudness change of the path's equalisation (power of eqDry vs input)
};

class AutoGainMatch : public ::testing::TestWithParam<MatchCase>
{
};

TEST_P (AutoGainMatch, OutputLoudnessSettlesOnTheInputLoudness)
{
    MatchCase const c = GetParam();
    double const unit = unitTonePower();
    float const input = 0.02f;
    float const eqDry = static_cast<float> (input * std::pow (10.0, c.eqDb / 10.0));
    // Wet power the prior expects: eqDry·10^(−G/10), missed by errorDb.
    double const wetPower = eqDry * std::pow (10.0, (-c.expectedDb + c.errorDb) / 10.0);
    float const amp = static_cast<float> (std::sqrt (wetPower / unit));

    Rig rig (true);
    rig.ag.setEqualisationActive (c.eqDb != 0.0);
    rig.expectedDb = [&] (long) { return c.expectedDb; };
    long const total = long (3 * kSr);
    rig.run (total,
             [&] (long i)
             {
                 Sample s = i < kLatency ? Sample {} : tone (i, amp); // the path's wet arrives after its latency
                 s.input = input;
                 s.eqDry = eqDry;
                 return s;
             });
    EXPECT_NEAR (rig.ag.state().measuredDb, -c.errorDb, 0.02);
    EXPECT_NEAR (rig.ag.state().eqTermDb, -c.eqDb, 0.02);
    double const out = kPower (rig.outL, rig.outR, size_t (total) - 24000, size_t (total));
    EXPECT_NEAR (10 * std::log10 (out / input), 0.0, 0.05);
}

INSTANTIATE_TEST_SUITE_P (Cases, AutoGainMatch,
                          ::testing::Values (MatchCase { 6.0f, 0.0, 0.0 }, MatchCase { 6.0f, 4.0, 0.0 },
                                             MatchCase { -3.0f, -5.0, 0.0 }, MatchCase { 0.0f, 10.0, 0.0 },
                                             MatchCase { 2.0f, 0.0, -3.0 }, MatchCase { 2.0f, 3.0, -6.0 },
                                             MatchCase { -4.0f, -2.0, 0.0 }));

TEST (AutoGain, TooLoudOnsetIsPulledDownAtOnceAndTooQuietOneRaisedGently)
{
    // After a reset the measured correction is smoothed from 0; the start dip (the correction's
    // negative part, fading out at the smoothing's own rate) keeps the onset from playing too loud,
    // while a positive correction rises without a step.
    double const unit = unitTonePower();
    float const input = 0.02f;
    float const G = 3.0f;
    for (double errorDb : { 10.0, 4.0, -6.0 })
    {
        double const wetPower = input * std::pow (10.0, (-G + errorDb) / 10.0);
        float const amp = static_cast<float> (std::sqrt (wetPower / unit));
        Rig rig (true);
        rig.chunk = [] (long) { return 1; };
        rig.expectedDb = [&] (long) { return G; };
        rig.run (long (kSr),
                 [&] (long i)
                 {
                     Sample s = i < kLatency ? Sample {} : tone (i, amp);
                     s.input = input;
                     s.eqDry = input;
                     return s;
                 });
        float const target = G - static_cast<float> (errorDb);
        double maxStep = 0;
        double maxAbove = -1e9;
        for (size_t s = kLatency + 96; s < rig.gainDb.size(); ++s)
        {
            maxStep = std::max (maxStep, double (std::abs (rig.gainDb[s] - rig.gainDb[s - 1])));
            maxAbove = std::max (maxAbove, double (rig.gainDb[s] - target));
        }
        EXPECT_LT (maxStep, 0.01) << errorDb;
        // The gain never exceeds the matched gain: a too-loud onset is at the matched level within
        // 2 ms, a too-quiet one approaches it from below without overshoot.
        EXPECT_LT (maxAbove, 0.05) << errorDb;
        if (errorDb > 0)
        {
            EXPECT_LT (rig.gainDb[kLatency + 96], target + 0.05f) << errorDb;
        }
        else
        {
            EXPECT_GT (rig.gainDb[kLatency + 200], G - 0.5f);
        }
        EXPECT_NEAR (rig.gainDb.back(), target, 0.05) << errorDb;
        EXPECT_GT (rig.ag.state().startRamp, 0.999) << errorDb;
    }
}

TEST (AutoGain, ExactSilenceOf1point6SecondsClearsTheMeasurementOnce)
{
    double const unit = unitTonePower();
    float const input = 0.02f;
    float const amp = static_cast<float> (std::sqrt (input * std::pow (10.0, 4.0 / 10.0) / unit));
    long const soundEnd = 48000; // frame aligned
    Rig rig (true);
    rig.expectedDb = [] (long) { return 0.0f; };
    rig.run (soundEnd,
             [&] (long i)
             {
                 Sample s = tone (i, amp);
                 s.input = input;
                 s.eqDry = input;
                 return s;
             });
    ASSERT_NEAR (rig.ag.state().measuredDb, -4.0, 0.2);
    ASSERT_GT (rig.ag.state().soundTime, 0.5);

    // The delayed input turns silent `latency` samples after the input; the limit is reached at its
    // 76800th silent sample.
    long const clearAt = soundEnd + kLatency + rig.ag.state().silenceLimit - 1;
    rig.chunk = [] (long) { return 1; };
    rig.run (clearAt - soundEnd, [] (long) { return Sample {}; });
    // A pause measures nothing: the correction holds over it.
    double const held = rig.ag.state().measuredDb;
    EXPECT_NEAR (held, -4.0, 0.2);
    EXPECT_GT (rig.ag.state().soundTime, 0.0);
    EXPECT_EQ (rig.ag.state().silentRun, rig.ag.state().silenceLimit - 1);
    rig.run (1, [] (long) { return Sample {}; });
    EXPECT_EQ (rig.ag.state().silentRun, rig.ag.state().silenceLimit);
    // The measurement starts again from the correction it had: the material after a pause is most
    // likely the material before it.
    EXPECT_EQ (rig.ag.state().measuredDb, held);
    EXPECT_EQ (rig.ag.state().soundTime, 0.0);
    EXPECT_EQ (rig.ag.state().inputLevel, 0.0);
    EXPECT_EQ (rig.ag.state().wetLevel, 0.0);
    EXPECT_EQ (rig.ag.state().eqTermValid, false);
    EXPECT_EQ (rig.ag.state().startRamp, 0.0);
    EXPECT_EQ (rig.ag.state().levelCoef, static_cast<float> (std::exp (-1.0 / (0.05 * kSr))));

    // Continued silence does not clear again: the counter stays at the limit.
    marrow::dsp::path::AutoGainTestAccess::state (rig.ag).handoverDb = 1.5f;
    marrow::dsp::path::AutoGainTestAccess::state (rig.ag).handoverStep = 0.0f;
    rig.chunk = [] (long) { return 16; };
    rig.run (2 * 48000, [] (long) { return Sample {}; });
    EXPECT_EQ (rig.ag.state().silentRun, rig.ag.state().silenceLimit);
    EXPECT_EQ (rig.ag.state().handoverDb, 1.5f);

    // Sound returns: the counter restarts once it reaches the delayed input.
    rig.run (kLatency + 16,
             [&] (long i)
             {
                 Sample s = tone (i, amp);
                 s.input = input;
                 s.eqDry = input;
                 return s;
             });
    EXPECT_EQ (rig.ag.state().silentRun, 0);
}

TEST (AutoGain, VeryQuietInputDoesNotCountAsSilence)
{
    Rig rig (true);
    rig.run (long (2 * kSr), [] (long) { return Sample { 0, 0, 1e-30f, 1e-30f }; });
    EXPECT_EQ (rig.ag.state().silentRun, 0);
}

TEST (AutoGain, HandOverOffsetReachesExactlyZeroAndStays)
{
    for (float d : { 2.0f, -2.0f, 2.5f })
    {
        Rig rig (true);
        rig.chunk = [] (long) { return 1; };
        marrow::dsp::path::AutoGainTestAccess::state (rig.ag).handoverDb = d;
        marrow::dsp::path::AutoGainTestAccess::state (rig.ag).handoverStep = d / static_cast<float> (0.3 * kSr);
        long reached = -1;
        rig.run (
            20000, [] (long) { return Sample {}; },
            [&] (long s)
            {
                // Silent measures and expected gain 0: the applied gain is the offset itself.
                ASSERT_EQ (rig.ag.state().lastGainDb, rig.ag.state().handoverDb);
                if (reached < 0 && rig.ag.state().handoverDb == 0.0f)
                    reached = s + 1;
                if (reached >= 0)
                    ASSERT_EQ (rig.ag.state().handoverDb, 0.0f);
                else
                    ASSERT_EQ (rig.ag.state().handoverDb > 0.0f, d > 0.0f);
            });
        EXPECT_NEAR (double (reached), 0.3 * kSr, 2.0) << d;
        EXPECT_EQ (rig.ag.state().handoverDb, 0.0f);
    }
}

TEST (AutoGain, OutputDoesNotDependOnTheChunking)
{
    double const unit = unitTonePower();
    float bands[20];
    for (int j = 0; j < 20; ++j)
        bands[j] = 0.5f + 0.02f * float (j);
    auto source = [&] (long i)
    {
        Sample s =
            i < kLatency
                ? Sample {}
                : tone (i, static_cast<float> (std::sqrt (0.01 / unit)) * (1.0f + 0.3f * std::sin (float (i) * 1e-3f)));
        s.input = 0.02f * (1.0f + 0.5f * std::sin (float (i) * 3e-4f));
        s.eqDry = 0.6f * s.input;
        return s;
    };
    auto expected = [] (long f) { return 1.0f + 0.25f * float (f % 40); };

    Rig whole (true);
    whole.ag.setEqualisationActive (true);
    whole.bandGain = bands;
    whole.expectedDb = expected;
    whole.run (30000, source);

    Rig split (true);
    split.ag.setEqualisationActive (true);
    split.bandGain = bands;
    split.expectedDb = expected;
    uint32_t seed = 5;
    split.chunk = [&] (long) { return int (1 + (seed = seed * 1664525u + 1013904223u) % 16u); };
    split.run (30000, source);

    ASSERT_EQ (whole.outL.size(), split.outL.size());
    EXPECT_EQ (std::memcmp (whole.outL.data(), split.outL.data(), whole.outL.size() * sizeof (float)), 0);
    EXPECT_EQ (std::memcmp (whole.outR.data(), split.outR.data(), whole.outR.size() * sizeof (float)), 0);
    EXPECT_EQ (std::memcmp (whole.weight.data(), split.weight.data(), whole.weight.size() * sizeof (float)), 0);
}

TEST (AutoGain, ResetReturnsToTheFreshState)
{
    double const unit = unitTonePower();
    float bands[20];
    std::fill (std::begin (bands), std::end (bands), 0.7f);
    auto source = [&] (long i)
    {
        Sample s = i < kLatency ? Sample {} : tone (i, static_cast<float> (std::sqrt (0.005 / unit)));
        s.input = 0.02f;
        s.eqDry = 0.014f;
        return s;
    };
    Rig fresh (true);
    fresh.ag.setEqualisationActive (true);
    fresh.bandGain = bands;
    fresh.expectedDb = [] (long) { return 4.0f; };
    fresh.run (20000, source);

    Rig used (true);
    used.ag.setEqualisationActive (true);
    used.bandGain = bands;
    used.expectedDb = [] (long f) { return float (f % 7); };
    marrow::dsp::path::AutoGainTestAccess::state (used.ag).handoverDb = 2;
    marrow::dsp::path::AutoGainTestAccess::state (used.ag).handoverStep = 0.0001f;
    marrow::dsp::path::AutoGainTestAccess::state (used.ag).onsetCapDb = -3;
    marrow::dsp::path::AutoGainTestAccess::state (used.ag).onsetLevel = 0.01;
    marrow::dsp::path::AutoGainTestAccess::state (used.ag).eqHold = 5000;
    marrow::dsp::path::AutoGainTestAccess::state (used.ag).toneHold = 9000;
    used.run (30000,
              [&] (long i)
              {
                  Sample s = tone (i, 0.3f);
                  s.input = 0.05f;
                  s.eqDry = 0.01f;
                  return s;
              });
    used.ag.reset();
    used.ag.setOnOff (1.0);
    used.outL.clear();
    used.outR.clear();
    used.weight.clear();
    used.pos = 0;
    used.expectedDb = fresh.expectedDb;
    used.run (20000, source);

    EXPECT_EQ (std::memcmp (fresh.outL.data(), used.outL.data(), fresh.outL.size() * sizeof (float)), 0);
    EXPECT_EQ (std::memcmp (fresh.outR.data(), used.outR.data(), fresh.outR.size() * sizeof (float)), 0);
}

TEST (AutoGain, BandCorrection)
{
    float bands[20];
    std::fill (std::begin (bands), std::end (bands), 0.5f);
    auto source = [] (long i)
    {
        Sample s = i < kLatency ? Sample {} : tone (i, 0.1f);
        s.input = 0.02f;
        s.eqDry = 0.01f;
        return s;
    };

    // Without band gains the band ring is never touched.
    Rig none (true);
    none.ag.setEqualisationActive (true);
    none.run (5000, source);
    EXPECT_FALSE (none.ag.state().bandRingFilled);
    EXPECT_EQ (none.ag.state().bandRingPos, 0);
    for (auto const& entry : none.ag.state().bandRing)
        for (float v : entry)
            ASSERT_EQ (v, 0.0f);

    // Band gains that do not change give no correction at all.
    Rig steady (true);
    steady.ag.setEqualisationActive (true);
    steady.bandGain = bands;
    steady.run (5000, source);
    EXPECT_TRUE (steady.ag.state().bandRingFilled);
    EXPECT_EQ (std::memcmp (none.outL.data(), steady.outL.data(), none.outL.size() * sizeof (float)), 0);

    // Without equalisation the ring waits, and is then seeded with ones.
    Rig idle (true);
    idle.bandGain = bands;
    idle.run (100, source);
    EXPECT_FALSE (idle.ag.state().bandRingFilled);
    EXPECT_TRUE (idle.ag.state().bandRingOnes);
    idle.ag.setEqualisationActive (true);
    idle.run (16, source);
    EXPECT_TRUE (idle.ag.state().bandRingFilled);
    // The entry about to be read holds the seed; the newest entries hold the current gains.
    EXPECT_EQ (idle.ag.state().bandRing[size_t (idle.ag.state().bandRingPos)][0], 1.0f);
    // The equalisation that has not reached the output yet (gains 0.5 now, 1 in the delayed
    // history) is taken out of the equalisation term: +3 dB of input-vs-equalised loudness
    // minus −3 dB not yet arrived.
    EXPECT_GT (idle.ag.state().eqTermDb, 4.0f);
}

TEST (AutoGain, SnappedSamplesTakeTheMeasurementDirectly)
{
    double const unit = unitTonePower();
    Rig rig (true);
    rig.snapCount = 16;
    rig.chunk = [] (long) { return 1; };
    float const amp = static_cast<float> (std::sqrt (0.02 * std::pow (10.0, 0.6) / unit));
    bool sawValid = false;
    rig.run (
        4000,
        [&] (long i)
        {
            Sample s = i < kLatency ? Sample {} : tone (i, amp);
            s.input = 0.02f;
            s.eqDry = 0.02f;
            return s;
        },
        [&] (long)
        {
            // The measured correction is held in single precision and the start ramp is skipped.
            ASSERT_EQ (rig.ag.state().measuredDb, double (static_cast<float> (rig.ag.state().measuredDb)));
            if (rig.ag.state().soundTime > 0)
            {
                sawValid = true;
                ASSERT_EQ (rig.ag.state().startRamp, 1.0);
            }
        });
    EXPECT_TRUE (sawValid);
    EXPECT_NEAR (rig.ag.state().measuredDb, -6.0, 0.05);
}

// A loud passage can choke the saturation after it (the wet all but gone for 0.3 s, as a bias shift
// that takes time to release does): the levels measure the choke as a need for a large boost, which
// would play the sound far too loud the moment the saturation recovers. A settled correction rises
// only slowly, so the gain stays near where it stood.
TEST (AutoGain, AChokedSaturationIsNotBoosted)
{
    WetSource const wetOf;
    long const choke = 3 * long (kSr), recovered = choke + long (0.3 * kSr);
    Rig rig (true);
    rig.run (
        recovered + 2 * long (kSr),
        [&] (long i) { return wetOf (i, 0.002f, i >= choke && i < recovered ? 40.0 : 0.0); },
        [] (long) {}); // one sample at a time: the gain of every sample
    float before = -100.0f, after = -100.0f;
    for (long s = choke - long (0.5 * kSr); s < choke; ++s)
        before = std::max (before, rig.gainDb[size_t (s)]);
    for (long s = choke + kLatency; s < long (rig.gainDb.size()); ++s)
        after = std::max (after, rig.gainDb[size_t (s)]);
    EXPECT_LT (after, before + 3.0f);
    // A correction that falls follows at its usual speed: the same change the other way round (the
    // wet 12 dB louder than expected) is taken down by more than 4 dB within 0.3 s.
    Rig loud (true);
    loud.run (
        recovered + 2 * long (kSr),
        [&] (long i) { return wetOf (i, 0.002f, i >= choke && i < recovered ? -12.0 : 0.0); }, [] (long) {});
    EXPECT_LT (loud.gainDb[size_t (recovered + kLatency)], -4.0f);
}

// A loud burst over the material that stops dead into a pause: what comes after the pause is more
// likely the material from before the burst than the burst, and is played with the correction from
// before it, not with the burst's, until it is heard; a burst that comes back after the pause gets
// its own correction back.
TEST (AutoGain, AfterABurstStoppedDeadTheMaterialBeforeItIsTheGuess)
{
    WetSource const wetOf;
    long const burst = 3 * long (kSr), stop = burst + long (0.5 * kSr), back = stop + long (0.1 * kSr);
    float const quiet = 0.002f, loud = 0.6f;
    for (bool burstBack : { false, true })
    {
        Rig rig (true);
        rig.run (
            back + long (0.5 * kSr),
            [&] (long i)
            {
                if (i >= stop && i < back)
                    return Sample {};
                bool const isBurst = (i >= burst && i < stop) || (burstBack && i >= back);
                return wetOf (i, isBurst ? loud : quiet, isBurst ? 8.0 : 1.0);
            },
            [] (long) {});
        float highest = -100.0f;
        for (long s = back + kLatency; s < back + kLatency + long (0.02 * kSr); ++s)
            highest = std::max (highest, rig.gainDb[size_t (s)]);
        if (burstBack)
            EXPECT_NEAR (rig.gainDb[size_t (back + kLatency + long (0.1 * kSr))],
                         rig.gainDb[size_t (stop - 1 + kLatency)], 1.0f)
                << "the burst back, 0.1 s on, against the gain at its stop";
        else
            EXPECT_LT (highest, 2.0f) << "the material back: its first 20 ms";
    }
}

// After a sudden fall of the input, the prior's level glides down to the input's: until it is there,
// the gain applied is the prior's for a louder input than the one heard. The glide is applied, but
// the measurement compares with the prior at the level heard; measured against the glide, the
// correction is pulled 0.6 dB off and is still 0.2 dB off half a second later.
TEST (AutoGain, TheGlideIsAppliedButNotMeasured)
{
    WetSource const wetOf;
    long const fall = 2 * long (kSr), glideEnd = fall + long (0.05 * kSr), end = fall + long (0.6 * kSr);
    auto const inGlide = [=] (long frame) { return frame * 16 >= fall && frame * 16 < glideEnd; };
    // The input falls by 20 dB. Over the glide the gain applied is 10 dB more than the wet needs:
    // not at all (plain), as a glide, or as expected gain the measurement compares with.
    enum Kind
    {
        plain,
        glide,
        measured
    };
    std::vector<float> gain[3];
    std::vector<double> correction[3];
    for (Kind const kind : { plain, glide, measured })
    {
        Rig rig (true);
        if (kind == glide)
            rig.glideDb = [&] (long frame) { return inGlide (frame) ? 10.0f : 0.0f; };
        if (kind == measured)
            rig.expectedDb = [&] (long frame) { return inGlide (frame) ? 10.0f : 0.0f; };
        rig.run (
            end, [&] (long i) { return wetOf (i, i < fall ? 0.1f : 0.001f, 0.0); },
            [&] (long) { correction[kind].push_back (rig.ag.state().measuredDb); });
        gain[kind] = rig.gainDb;
    }
    double glideMoved = 0.0, measuredMoved = 0.0;
    for (long s = fall; s < end; ++s)
    {
        glideMoved = std::max (glideMoved, std::abs (correction[glide][size_t (s)] - correction[plain][size_t (s)]));
        measuredMoved =
            std::max (measuredMoved, std::abs (correction[measured][size_t (s)] - correction[plain][size_t (s)]));
    }
    EXPECT_LT (glideMoved, 0.01);
    EXPECT_GT (measuredMoved, 0.3) << "the fixture no longer provokes the pull";
    // The glide reaches the output with the expected gain, through the latency, and ends with it.
    size_t const mid = size_t (fall + kLatency + long (0.025 * kSr)), after = size_t (glideEnd + kLatency + 16);
    EXPECT_NEAR (gain[glide][mid] - gain[plain][mid], 10.0f, 0.01f);
    EXPECT_NEAR (gain[glide][after] - gain[plain][after], 0.0f, 0.01f);
}

// The equalisation term after a fall. The material (its equalisation takes 6 dB off) comes back
// after something else with a first tenth of a second of another spectrum (a bass note through a
// narrow band: 20 dB off). After a burst far above it (a test tone 20 dB up, which the equalisation
// passes untouched), the term starts from the one before the burst, so that the first moments do
// not stand for the material; so it does where the material comes back after a gap, which the
// levels follow down. Where no burst came before, a fall to new material is new material, and the
// term takes its spectrum within the tenth of a second, as always.
TEST (AutoGain, AfterABurstFarAboveTheEqualisationTermStartsFromTheOneBefore)
{
    WetSource const wetOf;
    long const rise = 2 * long (kSr), fall = rise + long (0.5 * kSr);
    struct Case
    {
        const char* what;
        bool burst;        // the loud part began at `rise`, over the material (else it was there from the start)
        double gapSeconds; // after the fall, the material 30 dB quieter for this long
        float lowestDb, highestDb; // bounds of the term over the note
    };
    for (Case const c : { Case { "after a burst far above", true, 0.0, 5.0f, 8.0f },
                          Case { "after a burst far above and a gap", true, 0.04, 5.0f, 8.0f },
                          Case { "after louder material", false, 0.0, 6.0f, 21.0f } })
    {
        long const note = fall + long (c.gapSeconds * kSr), noteEnd = note + long (0.1 * kSr);
        Rig rig (true);
        rig.ag.setEqualisationActive (true);
        std::vector<float> term;
        rig.run (
            noteEnd + kLatency,
            [&] (long i)
            {
                bool const loud = i < fall && (i >= rise || ! c.burst);
                float const input = loud ? 0.2f : i >= fall && i < note ? 2e-6f : 0.002f;
                Sample s = wetOf (i, input, 1.0);
                float const offDb = loud ? (c.burst ? 0.0f : 6.0f) : (i >= note && i < noteEnd ? 20.0f : 6.0f);
                s.eqDry = input * std::pow (10.0f, -0.1f * offDb);
                return s;
            },
            [&] (long) { term.push_back (rig.ag.state().eqTermDb); });
        EXPECT_NEAR (term[size_t (rise - 1 + kLatency)], 6.0f, 0.2f) << c.what << ": before";
        auto const [lo, hi] = std::minmax_element (term.begin() + note + kLatency + long (0.02 * kSr), term.end());
        std::printf ("    %s: the term over the note %.1f to %.1f dB, %.1f dB at its end\n", c.what, *lo, *hi,
                     term.back());
        EXPECT_GE (*lo, c.lowestDb) << c.what;
        EXPECT_LE (*hi, c.highestDb) << c.what;
        if (! c.burst)
        {
            EXPECT_GT (term.back(), 15.0f) << c.what << ": the note's spectrum is taken";
        }
    }
}

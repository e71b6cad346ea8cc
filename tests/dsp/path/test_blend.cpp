#include "dsp/path/Blend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numbers>
#include <vector>

using marrow::dsp::Biquad;
using marrow::dsp::path::Blend;

namespace
{
constexpr double kSr = 48000.0;
constexpr double kPi = std::numbers::pi;

float const kStatCoef = static_cast<float> (std::exp (-1.0 / (0.4 * kSr)));

struct Stereo
{
    float l = 0, r = 0;
};

struct Inputs
{
    Stereo dryA, dryB, wet;
};

bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof a) == 0; }

// Ticks a blend through `count` samples, 16 to a frame as the engine does, and returns the results.
std::vector<Stereo> runBlend (Blend& b, long count, float mix, float gainWeight,
                              std::function<Inputs (long)> const& source, Blend const* other = nullptr,
                              float statCoef = kStatCoef, std::function<void (long)> const& after = {})
{
    std::vector<Stereo> out;
    out.reserve (size_t (count));
    float dryA[2][16], dryB[2][16], wet[2][16];
    for (long i = 0; i < count; ++i)
    {
        int const index = int (i % 16);
        Inputs const in = source (i);
        dryA[0][index] = in.dryA.l;
        dryA[1][index] = in.dryA.r;
        dryB[0][index] = in.dryB.l;
        dryB[1][index] = in.dryB.r;
        wet[0][index] = in.wet.l;
        wet[1][index] = in.wet.r;
        float result[2];
        b.tick (result, mix, dryA, dryB, wet, index, statCoef, gainWeight, 1.0f, other);
        out.push_back ({ result[0], result[1] });
        if (after)
            after (i);
    }
    return out;
}

float noiseSample (uint32_t& seed)
{
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float> (static_cast<int32_t> (seed)) * 4.656613e-10f * 0.5f;
}

Blend prepared()
{
    Blend b;
    b.prepare (kSr);
    b.reset();
    return b;
}

// Dry and wet related in a chosen way. The dry is a stereo quadrature tone (left sine, right
// cosine) at 1 kHz, the same for dryA and dryB.
enum class Relation
{
    Identical,  // wet = dry
    Negated,    // wet = −dry
    Quadrature, // wet = dry turned by 90° in each channel: as loud, uncorrelated
    HalfNegated // wet = −dry/2
};

Inputs related (long i, Relation rel)
{
    double const ph = 2 * kPi * 1000.0 * double (i) / kSr + 0.3;
    float const s = static_cast<float> (0.3 * std::sin (ph));
    float const c = static_cast<float> (0.3 * std::cos (ph));
    Stereo const dry { s, c };
    Stereo wet;
    switch (rel)
    {
        case Relation::Identical: wet = dry; break;
        case Relation::Negated: wet = { -s, -c }; break;
        case Relation::Quadrature: wet = { c, -s }; break;
        case Relation::HalfNegated: wet = { -0.5f * s, -0.5f * c }; break;
    }
    return { dry, dry, wet };
}
} // namespace

TEST (Blend, PrepareDesignsTheChainsAndTheSmoothers)
{
    Blend b;
    b.kDry[0][1].z1 = 0.25; // a state survives preparation
    b.prepare (kSr);
    Biquad chain[3];
    marrow::dsp::designKWeighting (chain, kSr);
    for (auto* set : { &b.kDry, &b.kWet })
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < 3; ++s)
            {
                Biquad const& q = (*set)[c][s];
                EXPECT_EQ (q.b0, chain[s].b0);
                EXPECT_EQ (q.b1, chain[s].b1);
                EXPECT_EQ (q.b2, chain[s].b2);
                EXPECT_EQ (q.a1, chain[s].a1);
                EXPECT_EQ (q.a2, chain[s].a2);
            }
    EXPECT_EQ (b.kDry[0][1].z1, 0.25);
    EXPECT_EQ (b.gain.a1, std::exp (-1.0 / 240.0));
    EXPECT_EQ (b.gain.a2, std::exp (-1.0 / 240.0));
    EXPECT_EQ (b.fastCoef, static_cast<float> (std::exp (-1.0 / 192.0)));
}

TEST (Blend, MixZeroGivesTheDelayedDryAndMixOneTheWetBitExactly)
{
    uint32_t seed = 17;
    std::vector<Inputs> src (24000);
    for (Inputs& in : src)
        in = { { noiseSample (seed), noiseSample (seed) },
               { noiseSample (seed), noiseSample (seed) },
               { noiseSample (seed), noiseSample (seed) } };
    for (float gainWeight : { 0.0f, 1.0f })
    {
        Blend b0 = prepared();
        auto const dry = runBlend (b0, long (src.size()), 0.0f, gainWeight, [&] (long i) { return src[size_t (i)]; });
        Blend b1 = prepared();
        auto const wet = runBlend (b1, long (src.size()), 1.0f, gainWeight, [&] (long i) { return src[size_t (i)]; });
        for (size_t i = 0; i < src.size(); ++i)
        {
            ASSERT_TRUE (sameBits (dry[i].l, src[i].dryA.l) && sameBits (dry[i].r, src[i].dryA.r)) << i;
            ASSERT_TRUE (sameBits (wet[i].l, src[i].wet.l) && sameBits (wet[i].r, src[i].wet.r)) << i;
        }
        EXPECT_EQ (b0.gain.y2, 0.0);
        EXPECT_EQ (b1.gain.y2, 0.0);
    }
}

TEST (Blend, DryPartSlidesFromTheDelayedInputToTheReferenceBelowAQuarter)
{
    // With a silent wet and no make-up the result is u·dry.
    Inputs const in { { 0.8f, -0.2f }, { 0.3f, 0.6f }, { 0.0f, 0.0f } };
    struct Case
    {
        float mix;
        float share; // of the way from dryA to dryB
    } const cases[] = { { 0.1f, 0.4f }, { 0.2f, 0.8f }, { 0.25f, 1.0f }, { 0.6f, 1.0f } };
    for (auto const& c : cases)
    {
        Blend b = prepared();
        auto const out = runBlend (b, 1, c.mix, 0.0f, [&] (long) { return in; });
        float const u = 1.0f - c.mix;
        EXPECT_NEAR (out[0].l, u * (0.8f + (0.3f - 0.8f) * c.share), 1e-6f) << c.mix;
        EXPECT_NEAR (out[0].r, u * (-0.2f + (0.6f + 0.2f) * c.share), 1e-6f) << c.mix;
    }
}

TEST (Blend, WithoutTheAutomaticGainWeightTheOutputIsThePlainMix)
{
    Blend b = prepared();
    float const m = 0.5f;
    auto const out = runBlend (b, 48000, m, 0.0f, [] (long i) { return related (i, Relation::Quadrature); });
    for (long i = 0; i < 48000; ++i)
    {
        Inputs const in = related (i, Relation::Quadrature);
        // dryA equals dryB here, so the dry part is that signal.
        ASSERT_EQ (out[size_t (i)].l, (1.0f - m) * in.dryA.l + m * in.wet.l);
        ASSERT_EQ (out[size_t (i)].r, (1.0f - m) * in.dryA.r + m * in.wet.r);
    }
    // The statistics still run: the gain it would apply is the uncorrelated make-up.
    EXPECT_NEAR (b.gain.y2, 10 * std::log10 (2.0), 1e-3);
}

struct MakeUpCase
{
    char const* name;
    Relation rel;
    float mix;
    double expectDb; // applied gain in dB
};

class BlendMakeUp : public ::testing::TestWithParam<MakeUpCase>
{
};

TEST_P (BlendMakeUp, SettlesOnTheCorrelationAwareGain)
{
    MakeUpCase const c = GetParam();
    Blend b = prepared();
    long const n = 48000;
    auto const out = runBlend (b, n, c.mix, 1.0f, [&] (long i) { return related (i, c.rel); });
    // Compare the last 0.1 s with the plain mix of the same inputs.
    double outPower = 0, plainPower = 0;
    float const m = c.mix, u = 1.0f - m;
    for (long i = n - 4800; i < n; ++i)
    {
        Inputs const in = related (i, c.rel);
        float const pl = u * in.dryA.l + m * in.wet.l;
        float const pr = u * in.dryA.r + m * in.wet.r;
        plainPower += double (pl) * pl + double (pr) * pr;
        outPower += double (out[size_t (i)].l) * out[size_t (i)].l + double (out[size_t (i)].r) * out[size_t (i)].r;
    }
    if (c.rel == Relation::Negated)
    {
        // The mix cancels; no boost is applied to what is left.
        EXPECT_EQ (b.gain.y2, 0.0) << c.name;
        EXPECT_EQ (outPower, plainPower) << c.name;
        return;
    }
    EXPECT_NEAR (10 * std::log10 (outPower / plainPower), c.expectDb, 2e-3) << c.name;
}

// Equal powers: L/M = 1/(u² + m²) when uncorrelated, 1 when identical; the gain fades with
// min(4·m, 1) below a mix of 0.25 and with 20·(1 − m) above 0.95; it is clamped to 0 .. 9 dB.
INSTANTIATE_TEST_SUITE_P (Cases, BlendMakeUp,
                          ::testing::Values (MakeUpCase { "identical_half", Relation::Identical, 0.5f, 0.0 },
                                             MakeUpCase { "identical_third", Relation::Identical, 0.3f, 0.0 },
                                             MakeUpCase { "negated_half", Relation::Negated, 0.5f, 0.0 },
                                             MakeUpCase { "uncorrelated_half", Relation::Quadrature, 0.5f,
                                                          10 * std::log10 (2.0) },
                                             MakeUpCase { "uncorrelated_quarter", Relation::Quadrature, 0.25f,
                                                          10 * std::log10 (1.0 / 0.625) },
                                             MakeUpCase { "uncorrelated_tenth", Relation::Quadrature, 0.1f,
                                                          0.4 * 10 * std::log10 (1.0 / 0.82) },
                                             MakeUpCase { "uncorrelated_096", Relation::Quadrature, 0.96f,
                                                          0.8 * 10 * std::log10 (1.0 / (0.04 * 0.04 + 0.96 * 0.96)) },
                                             MakeUpCase { "half_negated_clamped", Relation::HalfNegated, 0.5f, 9.0 }),
                          [] (auto const& param) { return std::string (param.param.name); });

TEST (Blend, IdenticalDryAndWetSettleOnExactlyZeroDecibels)
{
    for (float m : { 0.3f, 0.5f, 0.7f, 0.9f })
    {
        Blend b = prepared();
        runBlend (b, 24000, m, 1.0f, [] (long i) { return related (i, Relation::Identical); });
        EXPECT_EQ (b.gain.y1, 0.0) << m;
        EXPECT_EQ (b.gain.y2, 0.0) << m;
    }
}

TEST (Blend, FreshBlendBorrowsTheOutgoingGainFor535Ticks)
{
    // With k = exp(−1/2400) (50 ms at 48 kHz) the slow weight 1 − kⁿ stays below 0.2 for exactly
    // the first 535 ticks. Unsmoothed gains show the gain chosen at each tick.
    float const k = static_cast<float> (std::exp (-1.0 / 2400.0));
    Blend outgoing = prepared();
    outgoing.gain.y2 = 2.0;
    Blend b = prepared();
    b.gain.a1 = b.gain.a2 = 0.0;
    int borrowed = 0;
    long firstOwn = -1;
    runBlend (
        b, 2000, 0.5f, 1.0f, [] (long i) { return related (i, Relation::HalfNegated); }, &outgoing, k,
        [&] (long i)
        {
            if (b.gain.y2 == 2.0)
            {
                ++borrowed;
                ASSERT_LT (firstOwn, 0) << "borrowed again at " << i;
            }
            else if (firstOwn < 0)
                firstOwn = i;
        });
    EXPECT_EQ (borrowed, 535);
    EXPECT_EQ (firstOwn, 535);
    // Its own statistics then give the clamped make-up of a half-negated wet.
    EXPECT_EQ (b.gain.y2, 9.0);

    // Without an outgoing blend nothing is borrowed.
    Blend alone = prepared();
    alone.gain.a1 = alone.gain.a2 = 0.0;
    runBlend (
        alone, 10, 0.5f, 1.0f, [] (long i) { return related (i, Relation::HalfNegated); }, nullptr, k);
    EXPECT_EQ (alone.gain.y2, 9.0);
}

TEST (Blend, SnappedGainStartsAtItsFirstValue)
{
    Blend settled = prepared();
    runBlend (settled, 48000, 0.5f, 1.0f, [] (long i) { return related (i, Relation::Quadrature); });
    ASSERT_NEAR (settled.gain.y2, 3.0103, 1e-3);

    // A blend that receives settled statistics applies the make-up from its first sample when
    // gainSnap is set, and glides into it when not.
    for (bool snap : { true, false })
    {
        Blend b = prepared();
        b.slowDry = settled.slowDry;
        b.slowWet = settled.slowWet;
        b.slowCross = settled.slowCross;
        b.slowWeight = settled.slowWeight;
        b.fastDry = settled.fastDry;
        b.fastWet = settled.fastWet;
        b.fastCross = settled.fastCross;
        b.gainSnap = snap;
        runBlend (b, 1, 0.5f, 1.0f, [] (long i) { return related (i + 48000, Relation::Quadrature); });
        if (snap)
        {
            EXPECT_NEAR (b.gain.y2, 3.0103, 1e-2);
            EXPECT_FALSE (b.gainSnap);
        }
        else
            EXPECT_LT (b.gain.y2, 0.1);
    }
}

TEST (Blend, ResetClearsTheStatisticsAndKeepsTheCoefficients)
{
    Blend b = prepared();
    runBlend (b, 5000, 0.5f, 1.0f, [] (long i) { return related (i, Relation::Quadrature); });
    b.gainSnap = true;
    double const coefA = b.gain.a1;
    float const fast = b.fastCoef;
    double const b0 = b.kWet[1][2].b0;
    b.reset();
    EXPECT_EQ (b.slowDry, 0.0f);
    EXPECT_EQ (b.slowWet, 0.0f);
    EXPECT_EQ (b.slowCross, 0.0f);
    EXPECT_EQ (b.slowWeight, 0.0f);
    EXPECT_EQ (b.fastDry, 0.0f);
    EXPECT_EQ (b.fastWet, 0.0f);
    EXPECT_EQ (b.fastCross, 0.0f);
    EXPECT_EQ (b.sumDry, 0.0);
    EXPECT_EQ (b.sumWet, 0.0);
    EXPECT_EQ (b.sumCross, 0.0);
    EXPECT_EQ (b.gain.y1, 0.0);
    EXPECT_EQ (b.gain.y2, 0.0);
    for (auto* set : { &b.kDry, &b.kWet })
        for (auto& chain : *set)
            for (Biquad const& q : chain)
                EXPECT_TRUE (q.z1 == 0.0 && q.z2 == 0.0);
    EXPECT_TRUE (b.gainSnap);
    EXPECT_EQ (b.gain.a1, coefA);
    EXPECT_EQ (b.fastCoef, fast);
    EXPECT_EQ (b.kWet[1][2].b0, b0);

    // After a reset the sums count again from zero, the whole sums against the halved averages.
    runBlend (b, 1, 0.5f, 1.0f, [] (long i) { return related (i, Relation::Quadrature); });
    EXPECT_GT (b.sumDry, 0.0);
    EXPECT_NEAR (b.slowDry, 0.5 * b.sumDry * (1.0 - kStatCoef), 1e-3 * b.slowDry);
}

// At a sudden fall the slow statistics forget the louder past and the make-up follows the new
// material at once; if the fall was only a gap they come back. A blend that started fresh between
// the fall and the return keeps what it has measured since.
TEST (Blend, ForgetsTheLouderPastAtAFallAndGetsItBackAfterAGap)
{
    auto loud = [] (long i) { return related (i, Relation::Identical); }; // in phase: no make-up
    auto quiet = [] (long i)
    {
        Inputs in = related (i, Relation::Quadrature); // uncorrelated at mix 0.5: +3 dB
        for (Stereo* s : { &in.dryA, &in.dryB, &in.wet })
            *s = { 0.05f * s->l, 0.05f * s->r };
        return in;
    };
    for (bool const freshStart : { false, true })
    {
        Blend b = prepared();
        runBlend (b, 48000, 0.5f, 1.0f, loud);
        float const loudDry = b.slowDry;
        b.keep();
        b.scale (Blend::kForgetWeight * 0.05f * 0.05f);
        if (freshStart)
            b.reset();
        // 0.1 s of the quieter material: close to its make-up, where the louder past would hold the
        // make-up near 0 dB for seconds.
        runBlend (b, 4800, 0.5f, 1.0f, quiet);
        EXPECT_NEAR (b.gain.y2, 3.0, 0.5) << "fresh start " << freshStart;
        float const ownDry = b.slowDry;
        b.restoreKept();
        EXPECT_EQ (b.slowDry, freshStart ? ownDry : loudDry) << "fresh start " << freshStart;
    }
}

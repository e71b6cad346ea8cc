#include "dsp/path/InputLevel.h"

#include "dsp/core/Filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace
{
using marrow::dsp::path::InputLevel;
constexpr double kSr = 48000.0;

double db (double power) { return 10.0 * std::log10 (power); }

// The K-power of stereo noise whose mean power follows `mean(i)`, sample by sample.
struct Noise
{
    std::mt19937 rng { 3 };
    std::normal_distribution<double> g { 0.0, 1.0 };

    float operator() (double mean)
    {
        double const a = g (rng), b = g (rng);
        return static_cast<float> (mean * (a * a + b * b) * 0.5);
    }
};

// Runs `length` samples of noise with the given mean power through a fresh level in chunks of 16
// and calls `watch(i)` after each chunk, i the index of the chunk's last sample.
void run (InputLevel& level, long length, std::function<double (long)> const& mean,
          std::function<void (long)> const& watch = {})
{
    Noise noise;
    for (long i = 0; i < length; i += 16)
    {
        float power[16];
        for (int k = 0; k < 16; ++k)
            power[k] = noise (mean (i + k));
        level.follow (power, 16);
        if (watch)
            watch (i + 15);
    }
}
} // namespace

// The average is unbiased from its first samples: no quiet start while it fills.
TEST (InputLevel, AverageIsUnbiasedFromTheStart)
{
    InputLevel level;
    level.prepare (kSr);
    EXPECT_EQ (level.level(), 0.0);
    float const constant[16] = { 0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f,
                                 0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f };
    level.follow (constant, 16);
    EXPECT_NEAR (level.level(), 0.01, 1e-9);
    level.reset();
    EXPECT_EQ (level.level(), 0.0);
}

// After a sudden fall of the input the level takes the new one within tens of milliseconds, however
// far and wherever it falls from; a pause keeps what it knows.
TEST (InputLevel, SuddenFallsRestartPausesHold)
{
    struct Case
    {
        double fromDb, toDb;
    };
    long const fall = 2 * long (kSr);
    for (Case c : { Case { -10.0, -28.0 }, { 0.0, -13.0 }, { -20.0, -60.0 }, { 12.0, -20.0 } })
    {
        InputLevel level;
        level.prepare (kSr);
        double at60ms = 0.0;
        run (
            level, fall + long (kSr), [&] (long i) { return std::pow (10.0, 0.1 * (i < fall ? c.fromDb : c.toDb)); },
            [&] (long i)
            {
                if (i == fall + long (0.06 * kSr) + 15 - long (0.06 * kSr) % 16)
                    at60ms = level.level();
            });
        EXPECT_NEAR (db (at60ms), c.toDb, 2.0) << c.fromDb << " to " << c.toDb << " dB, 60 ms after the fall";
        EXPECT_NEAR (db (level.level()), c.toDb, 0.5) << c.fromDb << " to " << c.toDb << " dB, 1 s after";
    }

    InputLevel paused;
    paused.prepare (kSr);
    run (paused, 3 * long (kSr), [&] (long i) { return i < fall ? 0.01 : 0.0; });
    EXPECT_NEAR (db (paused.level()), -20.0, 0.5);
    EXPECT_FALSE (paused.restarting());
}

// After a fall into material whose short-term level swings (the waves of a low note, 18 ms apart,
// down to silence between them), the level is that material's mean, not its lows: the average
// follows only the loud input's tail down, not the troughs that come after it.
TEST (InputLevel, TheWavesOfANoteAfterAFallAreAveraged)
{
    long const fall = 2 * long (kSr);
    double const pi = std::acos (-1.0);
    for (double toDb : { -14.0, -20.0, -30.0 })
    {
        InputLevel level;
        level.prepare (kSr);
        double lowest = 1e9;
        run (
            level, fall + long (0.5 * kSr),
            [&] (long i)
            {
                if (i < fall)
                    return 1.0;
                return std::pow (10.0, 0.1 * toDb) * (1.0 + std::cos (2.0 * pi * double (i - fall) / (0.018 * kSr)));
            },
            [&] (long i)
            {
                if (i >= fall + long (0.1 * kSr))
                    lowest = std::min (lowest, level.level());
            });
        EXPECT_GT (db (lowest), toDb - 2.0) << "0 dB, then waves of " << toDb << " dB: the lowest level from 100 ms on";
        EXPECT_NEAR (db (level.level()), toDb, 1.0) << "0 dB, then waves of " << toDb << " dB, 0.5 s after the fall";
    }
}

// Sound that comes back after a pause is taken for the material before it once it is heard to be
// as loud; until it is known to be far quieter, the level is no more than what has come back, so a
// loud passage that stopped dead does not stand for the quieter sound after it.
TEST (InputLevel, SoundAfterAPauseIsNotTakenForLouder)
{
    struct Case
    {
        double beforeDb, afterDb;
    };
    long const stop = 2 * long (kSr), back = stop + long (0.3 * kSr);
    for (Case c : { Case { 0.0, -20.0 }, { -20.0, -20.0 } })
    {
        InputLevel level;
        level.prepare (kSr);
        double highest = 0.0, lowestFrom2ms = 1e9;
        run (
            level, back + long (kSr),
            [&] (long i)
            { return std::pow (10.0, 0.1 * (i < stop ? c.beforeDb : c.afterDb)) * (i < stop || i >= back); },
            [&] (long i)
            {
                if (i < back || i > back + long (0.03 * kSr))
                    return;
                highest = std::max (highest, level.level());
                if (i >= back + long (0.002 * kSr))
                    lowestFrom2ms = std::min (lowestFrom2ms, level.level());
            });
        EXPECT_LT (db (highest), c.afterDb + 1.5)
            << c.beforeDb << " dB, a pause, " << c.afterDb << " dB: the first 30 ms";
        EXPECT_GT (db (lowestFrom2ms), c.afterDb - 1.5) << c.beforeDb << " dB, a pause, " << c.afterDb << " dB";
        EXPECT_NEAR (db (level.level()), c.afterDb, 0.5)
            << c.beforeDb << " dB, a pause, " << c.afterDb << " dB, 1 s on";
    }
}

// Quieter sound that comes back after a pause with a hit just as it is judged (a soft start, then a
// hit decaying over 100 ms): its mean since the pause tells it is quieter, though its short-term
// level at that moment does not.
TEST (InputLevel, AHitAfterAPauseDoesNotHideQuieterMaterial)
{
    InputLevel level;
    level.prepare (kSr);
    long const stop = 2 * long (kSr), back = stop + long (0.3 * kSr);
    run (level, back + long (0.2 * kSr),
         [&] (long i)
         {
             if (i < stop)
                 return 1.0;
             if (i < back)
                 return 0.0;
             double const t = double (i - back) / kSr - 0.015;
             return std::pow (10.0, -2.5) + (t < 0.0 ? 0.0 : std::pow (10.0, -0.5) * std::exp (-t / 0.1));
         });
    EXPECT_LT (db (level.level()), -6.0) << "0.2 s after the sound came back";
}

// What falls more slowly is followed by the average alone: the decay of hits and notes (down to 50 ms
// per 8.7 dB), a fade, hits over quieter sound. None restarts the level.
TEST (InputLevel, DecaysAndFadesAreNoSuddenFall)
{
    struct Case
    {
        char const* name;
        std::function<double (long)> mean;
    };
    auto hits = [] (double decaySeconds)
    {
        return [decaySeconds] (long i)
        {
            double const t = double (i % long (0.5 * kSr)) / kSr;
            return 0.1 * std::exp (-t / decaySeconds) + 1e-5;
        };
    };
    Case const cases[] = {
        { "hits decaying over 200 ms", hits (0.2) },
        { "hits decaying over 50 ms", hits (0.05) },
        { "a fade of 40 dB over 2 s",
          [] (long i) { return 0.1 * std::pow (10.0, -4.0 * std::min (1.0, i / (2.0 * kSr))); } },
    };
    for (Case const& c : cases)
    {
        InputLevel level;
        level.prepare (kSr);
        bool restarted = false;
        run (level, 4 * long (kSr), c.mean, [&] (long) { restarted = restarted || level.restarting(); });
        EXPECT_FALSE (restarted) << c.name;
    }
}

// Input far beyond full scale (here a DC step to 10000, the most the input guard lets through) says
// nothing of the material's level: neither its edges nor the tails the K-weighting's high-pass makes
// of them count, from the first sample on. Noise at -15 dB keeps its level through it.
TEST (InputLevel, EdgesBeyondTheRangeDoNotCount)
{
    InputLevel level;
    level.prepare (kSr);
    marrow::dsp::Biquad k[3];
    marrow::dsp::designKWeighting (k, kSr);
    std::mt19937 rng (11);
    double const rms = std::pow (10.0, -15.0 / 20.0) / std::sqrt (1.585); // about -15 dB once K-weighted
    std::normal_distribution<double> g (0.0, rms);
    long const dcFrom = 2 * long (kSr), dcTo = dcFrom + long (kSr) / 2, end = dcTo + long (kSr) / 2;
    double before = 0.0, lowest = 1e9, highest = 0.0;
    for (long i = 0; i < end; ++i)
    {
        float const x = i >= dcFrom && i < dcTo ? 10000.0f : static_cast<float> (g (rng));
        float const y = marrow::dsp::runKWeighting (k, x);
        level.follow (y * y);
        if (i == dcFrom - 1)
            before = level.level();
        if (i >= dcFrom)
        {
            lowest = std::min (lowest, level.settledLevel());
            highest = std::max (highest, level.settledLevel());
        }
    }
    EXPECT_LT (db (highest) - db (before), 0.5) << "the steps raised the level";
    EXPECT_GT (db (lowest) - db (before), -1.0);
    EXPECT_NEAR (db (level.level()), db (before), 0.5) << "0.5 s after the step down";

    // The peaks of white noise at full scale reach the top of the range now and then: no edge.
    InputLevel loud;
    loud.prepare (kSr);
    marrow::dsp::resetKWeighting (k);
    std::normal_distribution<double> fullScale (0.0, 1.0);
    double sum = 0.0;
    long unmeasured = 0;
    long const n = long (kSr);
    for (long i = 0; i < n; ++i)
    {
        float const y = marrow::dsp::runKWeighting (k, static_cast<float> (fullScale (rng)));
        loud.follow (y * y);
        sum += y * y;
        unmeasured += ! loud.measurable();
    }
    EXPECT_LT (unmeasured, n / 50) << "samples not measured of 1 s of full-scale noise";
    EXPECT_NEAR (db (loud.level()), db (sum / double (n)), 0.5);
}

// Gated hits: each gap looks like a sudden fall, and each hit comes back to the average before it.
// The gaps still count (the level is that of all the material heard, as a plain 0.4 s average of it
// has it), and a passage 10 dB louder before the hits is forgotten as a plain average forgets it,
// instead of each fall keeping what the average knew before it.
TEST (InputLevel, GatedHitsAreAveragedWithTheirGaps)
{
    long const period = long (0.4 * kSr), hitLength = long (0.06 * kSr), loudEnd = 2 * long (kSr);
    auto hits = [&] (double loudDb)
    {
        return [=] (long i)
        {
            double const p = i % period < hitLength ? 0.1 : 1e-6;
            return i < loudEnd ? p * std::pow (10.0, 0.1 * loudDb) : p;
        };
    };
    long const length = loudEnd + 10 * period + hitLength; // up to the end of a hit
    double plainAverage = 0.0;
    double const coef = std::exp (-1.0 / (InputLevel::kSeconds * kSr));
    for (long i = 0; i < length; ++i)
        plainAverage = plainAverage * coef + hits (0.0) (i) * (1.0 - coef);
    for (double loudDb : { 0.0, 10.0 })
    {
        InputLevel level;
        level.prepare (kSr);
        run (level, length, hits (loudDb));
        EXPECT_NEAR (db (level.level()), db (plainAverage), 1.0) << "after hits " << loudDb << " dB louder";
    }
}

// A loud burst over the material (a passage 20 dB louder, or a different sound) that ends with the
// material back at its level is told within tens of milliseconds; after hits, after a burst that
// leaves quieter material, or after one too short to be more than a hit, nothing is told. The fall
// at the end of a burst is known for one whatever follows it; the fall after a hit is not.
TEST (InputLevel, TheMaterialBackAfterABurstIsTold)
{
    struct Case
    {
        char const* name;
        double burstDb, burstSeconds, afterDb;
        bool told, burst;
    };
    Case const cases[] = {
        { "0.5 s 20 dB louder, then the material", 20.0, 0.5, 0.0, true, true },
        { "1.5 s 12 dB louder, then the material", 12.0, 1.5, 0.0, true, true },
        { "0.5 s 20 dB louder, then 10 dB quieter", 20.0, 0.5, -10.0, false, true },
        { "0.1 s 20 dB louder (a hit), then the material", 20.0, 0.1, 0.0, false, false },
    };
    long const burstStart = 2 * long (kSr);
    for (Case const& c : cases)
    {
        long const burstEnd = burstStart + long (c.burstSeconds * kSr);
        InputLevel level;
        level.prepare (kSr);
        Noise noise;
        long toldAt = -1;
        double levelThen = 0.0;
        int falls = 0, burstFalls = 0;
        for (long i = 0; i < burstEnd + long (kSr); ++i)
        {
            double const db = i < burstStart ? -20.0 : i < burstEnd ? -20.0 + c.burstDb : -20.0 + c.afterDb;
            auto const event = level.follow (noise (std::pow (10.0, 0.1 * db)));
            if (event == InputLevel::Event::fell)
            {
                ++falls;
                burstFalls += level.fallEndsBurst();
            }
            if (event == InputLevel::Event::backDown && toldAt < 0)
            {
                toldAt = i;
                levelThen = level.level();
            }
        }
        EXPECT_EQ (toldAt >= 0, c.told) << c.name;
        EXPECT_EQ (falls, 1) << c.name;
        EXPECT_EQ (burstFalls, c.burst ? 1 : 0) << c.name << ": the fall ends a burst";
        if (c.told && toldAt >= 0)
        {
            EXPECT_LT (double (toldAt - burstEnd) / kSr, 0.06) << c.name;
            EXPECT_NEAR (db (levelThen), -20.0, 1.0) << c.name << ": the level before the burst is back";
        }
    }

    // Material that comes back quieter after a burst and swells back to its old level only after
    // the average restarted at the fall has heard it for a while: that average, not the stale one
    // from before the burst, goes on.
    {
        InputLevel level;
        level.prepare (kSr);
        Noise noise;
        long const burstEnd = burstStart + long (0.5 * kSr), swellAt = burstEnd + long (0.3 * kSr);
        double levelThen = 0.0;
        for (long i = 0; i < swellAt + long (0.2 * kSr); ++i)
        {
            double const db = i < burstStart ? -20.0 : i < burstEnd ? 0.0 : i < swellAt ? -27.0 : -21.0;
            if (level.follow (noise (std::pow (10.0, 0.1 * db))) == InputLevel::Event::backDown)
                levelThen = level.level();
        }
        ASSERT_GT (levelThen, 0.0) << "the swell back near the old level is told";
        EXPECT_LT (db (levelThen), -24.0) << "the swell brought back the average from before the burst";
    }

    // Gated hits: every hit rises suddenly and every gap falls, but none is a burst.
    InputLevel hits;
    hits.prepare (kSr);
    Noise noise;
    long const period = long (0.45 * kSr);
    for (long i = 0; i < 6 * long (kSr); ++i)
    {
        double const mean = i % period < long (0.35 * kSr) ? 0.1 : 1e-4;
        auto const event = hits.follow (noise (mean));
        EXPECT_NE (event, InputLevel::Event::backDown) << "at " << double (i) / kSr << " s";
        EXPECT_FALSE (event == InputLevel::Event::fell && hits.fallEndsBurst()) << "at " << double (i) / kSr << " s";
    }
}

// A burst that stops dead into a pause: what comes back is most likely the material from before the
// burst, whose first hit is louder than its average. From the pause on, the level stays near that
// average, not the burst's or the hit's; a burst that comes back is taken at its own level again.
TEST (InputLevel, WhatComesBackAfterABurstStoppedIsTheMaterialBefore)
{
    struct Case
    {
        char const* name;
        double backDb;                   // the noise that comes back after the pause
        double hitDb, hitAt, hitSeconds; // a hit over it: its peak, its start after the sound came back, its decay
        double fromSeconds;              // from when after the sound came back (before: late in the pause)
        double expectDb, withinDb;       // the level is this, within this, until 0.2 s after the sound came back
        double laterDb;                  // the level 0.1 s after the sound came back (a burst back: its own)
    };
    // A hit as loud as the burst whose body falls away is the material's, whether it comes at once
    // or after quieter sound: once its first moments are heard, the level is no burst's, nor does
    // it become one (a young average takes a loud hit in, hence the wider bounds).
    Case const cases[] = {
        { "the material back with a hit", -20.0, -12.0, 0.0, 0.03, -0.03, -20.0, 2.5, -20.0 },
        { "the material back without one", -20.0, -100.0, 0.0, 0.03, -0.03, -20.0, 1.5, -20.0 },
        { "the material back with a hit as loud as the burst", -20.0, 0.0, 0.0, 0.008, 0.025, -20.0, 10.0, -20.0 },
        { "the material back, then a hit as loud as the burst", -20.0, 0.0, 0.015, 0.008, -0.03, -20.0, 10.0, -20.0 },
        { "the burst back", 0.0, -100.0, 0.0, 0.03, -0.03, -20.0, 20.0, 0.0 },
    };
    long const burstStart = 2 * long (kSr), burstEnd = burstStart + long (0.5 * kSr),
               back = burstEnd + long (0.3 * kSr);
    for (Case const& c : cases)
    {
        InputLevel level;
        level.prepare (kSr);
        double highest = 0.0, lowest = 1e9, later = 0.0;
        run (
            level, back + long (0.3 * kSr),
            [&] (long i)
            {
                if (i < burstStart)
                    return std::pow (10.0, -2.0);
                if (i < burstEnd)
                    return 1.0;
                if (i < back)
                    return 0.0;
                double const t = double (i - back) / kSr - c.hitAt;
                return std::pow (10.0, 0.1 * c.backDb)
                       + (t < 0.0 ? 0.0 : std::pow (10.0, 0.1 * c.hitDb) * std::exp (-t / c.hitSeconds));
            },
            [&] (long i)
            {
                if (i >= back + long (c.fromSeconds * kSr) && i <= back + long (0.2 * kSr))
                {
                    highest = std::max (highest, level.level());
                    lowest = std::min (lowest, level.level());
                }
                if (i / 16 == (back + long (0.1 * kSr)) / 16)
                    later = level.level();
            });
        EXPECT_LT (db (highest), c.expectDb + c.withinDb) << c.name;
        EXPECT_GT (db (lowest), c.expectDb - 1.5) << c.name;
        EXPECT_NEAR (db (later), c.laterDb, 1.5) << c.name << ": 0.1 s after the sound came back";
    }
}

// A louder passage whose level swings: a trough, then the passage goes on 5 dB below where it stood,
// so the trough is taken for a fall that neither comes back nor stands before the passage ends. The
// material after it has swelled down 6 dB from where it stood before the passage. The passage's end
// is a fall too: within tens of milliseconds the level is the material's, whether it follows at once
// or after a pause (from its first kAbruptSeconds on).
TEST (InputLevel, APassageThatEndsWhileATroughIsTakenForAFallIsForgotten)
{
    struct Case
    {
        char const* name;
        double pauseSeconds;
    };
    long const start = 2 * long (kSr), trough = start + long (1.3 * kSr), troughEnd = trough + long (0.03 * kSr),
               end = troughEnd + long (0.2 * kSr);
    for (Case const& c : { Case { "the material right after", 0.0 }, Case { "a pause, then the material", 0.3 } })
    {
        long const back = end + long (c.pauseSeconds * kSr);
        long const from = c.pauseSeconds > 0.0 ? back + long (0.03 * kSr) : end + long (0.06 * kSr);
        InputLevel level;
        level.prepare (kSr);
        bool troughFell = false;
        double highest = 0.0, lowest = 1e9;
        run (
            level, back + long (0.6 * kSr),
            [&] (long i)
            {
                double const db = i < start       ? -20.0
                                  : i < trough    ? 0.0
                                  : i < troughEnd ? -14.0
                                  : i < end       ? -5.0
                                  : i < back      ? -200.0
                                                  : -26.0;
                return std::pow (10.0, 0.1 * db);
            },
            [&] (long i)
            {
                if (i >= trough && i < end)
                    troughFell = troughFell || level.restarting();
                if (i >= from)
                {
                    highest = std::max (highest, level.level());
                    lowest = std::min (lowest, level.level());
                }
            });
        ASSERT_TRUE (troughFell) << c.name << ": the trough is taken for a fall";
        EXPECT_LT (db (highest), -23.0) << c.name << ": the highest level after the passage";
        EXPECT_GT (db (lowest), -29.0) << c.name << ": the lowest level after the passage";
    }
}

// After a burst, the material comes back quieter than before it, so the fall at the burst's end is
// still pending when a hit of the material reaches the burst's level: that hit is no burst come
// back, and the level stays the material's. A gap within the burst, short as those between its own
// notes, brings the burst's level back at once.
TEST (InputLevel, AHitAfterABurstIsNoBurstBack)
{
    struct Case
    {
        char const* name;
        double gapAt, gapSeconds; // from the burst's start; the burst goes on after the gap
        double hitAt;             // from the burst's end, a hit at the burst's level; < 0 for none
        double lowDb, highDb;     // the level from 20 ms after the hit or the gap for 0.1 s
    };
    Case const cases[] = {
        { "a hit 0.25 s after the burst", -1.0, 0.0, 0.25, -29.0, -12.0 },
        { "a hit 0.45 s after the burst", -1.0, 0.0, 0.45, -29.0, -12.0 },
        { "a 40 ms gap in the burst", 0.4, 0.04, -1.0, -3.0, 1.0 },
    };
    long const start = 2 * long (kSr), end = start + long (0.6 * kSr);
    for (Case const& c : cases)
    {
        long const gap = start + long (c.gapAt * kSr), gapEnd = gap + long (c.gapSeconds * kSr);
        long const hit = end + long (c.hitAt * kSr);
        long const from = (c.hitAt >= 0.0 ? hit : gapEnd) + long (0.02 * kSr);
        InputLevel level;
        level.prepare (kSr);
        double highest = 0.0, lowest = 1e9;
        run (
            level, end + long (kSr),
            [&] (long i)
            {
                double power = std::pow (10.0, 0.1 * (i < start ? -20.0 : i < end ? 0.0 : -26.0));
                if (c.gapAt >= 0.0 && i >= gap && i < gapEnd)
                    power = std::pow (10.0, -2.6);
                if (c.hitAt >= 0.0 && i >= hit)
                    power += std::exp (-double (i - hit) / (0.01 * kSr));
                return power;
            },
            [&] (long i)
            {
                if (i >= from && i < from + long (0.1 * kSr))
                {
                    highest = std::max (highest, level.level());
                    lowest = std::min (lowest, level.level());
                }
            });
        EXPECT_LT (db (highest), c.highDb) << c.name;
        EXPECT_GT (db (lowest), c.lowDb) << c.name;
    }
}

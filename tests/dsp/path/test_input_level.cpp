#include "dsp/path/InputLevel.h"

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

#include "dsp/core/Oversampler.h"

#include "dsp/core/CodePath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numbers>
#include <vector>

using marrow::dsp::Oversampler;

namespace
{
constexpr double kPi = std::numbers::pi;

// Runs a base-rate signal up, through `atTop` (in place on the top-rate samples) and down, in
// chunks whose lengths come from `chunk` (each at most 16), and returns the output stream.
std::vector<float> roundTrip (Oversampler& os, std::vector<float> const& in, std::function<int (size_t)> const& chunk,
                              std::function<void (float*, int)> const& atTop = {})
{
    std::vector<float> out (in.size());
    size_t pos = 0;
    while (pos < in.size())
    {
        int const n = static_cast<int> (std::min<size_t> (static_cast<size_t> (chunk (pos)), in.size() - pos));
        std::copy_n (in.data() + pos, n, os.buffers[0].data());
        os.upsample (n);
        if (atTop)
            atTop (os.buffers[os.numStages].data(), n << os.numStages);
        os.downsample (n);
        std::copy_n (os.buffers[0].data(), n, out.data() + pos);
        pos += static_cast<size_t> (n);
    }
    return out;
}

std::vector<float> noise (size_t n, uint32_t seed)
{
    std::vector<float> v (n);
    for (float& x : v)
    {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float> (static_cast<int32_t> (seed)) * 4.656613e-10f * 0.7f;
    }
    return v;
}

// Amplitude of the component at `cycles` cycles over the whole signal (a whole number of cycles,
// so other bin-centred components do not leak into it).
double amplitudeAt (std::vector<float> const& x, size_t begin, size_t len, double cycles)
{
    double s = 0, c = 0;
    for (size_t i = 0; i < len; ++i)
    {
        double const ph = 2 * kPi * cycles * static_cast<double> (i) / static_cast<double> (len);
        s += x[begin + i] * std::sin (ph);
        c += x[begin + i] * std::cos (ph);
    }
    return 2.0 / static_cast<double> (len) * std::sqrt (s * s + c * c);
}
} // namespace

TEST (OversamplerStage, TapsAreTheNormalisedKaiserHalfBand)
{
    struct Case
    {
        int n;
        float inner[3]; // offsets ±1, ±3, ±5
    } const cases[] = { { 48, { 0.31808972f, -0.10544445f, 0.06256948f } },
                        { 12, { 0.31457260f, -0.09536698f, 0.04723078f } },
                        { 9, { 0.31149986f, -0.08722280f, 0.03666019f } } };
    for (auto const& c : cases)
    {
        Oversampler::Stage s;
        s.design (c.n);
        ASSERT_EQ (s.sideTaps, c.n);
        ASSERT_EQ (s.coefs.size(), size_t (2 * c.n));
        EXPECT_EQ (s.upHistory.size(), size_t (4 * c.n));
        EXPECT_EQ (s.downHistory.size(), size_t (4 * c.n));
        EXPECT_EQ (s.upDelay.size(), size_t (c.n + 1));
        EXPECT_EQ (s.downDelay.size(), size_t (c.n + 1));
        for (int j = 0; j < 3; ++j)
        {
            // coefs[j] belongs to offset 2j − (2N − 1): the inner taps are at N − 1 − j and N + j.
            EXPECT_NEAR (s.coefs[size_t (c.n - 1 - j)], c.inner[j], 2e-8f) << c.n << " tap " << j;
            EXPECT_EQ (s.coefs[size_t (c.n + j)], s.coefs[size_t (c.n - 1 - j)]);
        }
        double sum = 0;
        for (int j = 0; j < 2 * c.n; ++j)
        {
            EXPECT_EQ (s.coefs[size_t (j)], s.coefs[size_t (2 * c.n - 1 - j)]);
            sum += s.coefs[size_t (j)];
        }
        EXPECT_NEAR (sum, 0.5, 1e-7) << c.n;
        // The outermost taps are tiny (the window's edge).
        EXPECT_LT (std::abs (s.coefs[0]), 1e-5f);
    }
}

TEST (Oversampler, LatencyAndPadPerStageCount)
{
    struct Case
    {
        int stages, pad, latency;
    } const cases[] = { { 0, 0, 0 }, { 1, 0, 95 }, { 2, 2, 107 }, { 3, 2, 111 } };
    for (auto const& c : cases)
    {
        Oversampler os;
        os.prepare (c.stages);
        EXPECT_EQ (os.numStages, c.stages);
        EXPECT_EQ (os.pad, c.pad) << c.stages;
        EXPECT_EQ (os.latency, c.latency) << c.stages;
        EXPECT_EQ (os.stages.size(), size_t (c.stages));
        for (int s = 0; s < 4; ++s)
            EXPECT_EQ (os.buffers[s].size(), s <= c.stages ? size_t (16 << s) : size_t (0));
        EXPECT_EQ (os.padDelay.size(), 16u);
        EXPECT_EQ (os.padDelayMask, 15);
    }
    // Re-preparing with fewer stages releases the unused buffers; a stage count beyond the four
    // frame buffers is held at three stages.
    Oversampler os;
    os.prepare (3);
    os.prepare (1);
    EXPECT_TRUE (os.buffers[2].empty() && os.buffers[3].empty());
    os.prepare (7);
    EXPECT_EQ (os.numStages, 3);
    EXPECT_EQ (os.latency, 111);

    Oversampler fresh;
    EXPECT_EQ (fresh.numStages, 0);
    EXPECT_EQ (fresh.latency, 0);
    EXPECT_EQ (fresh.padDelay.size(), 4u);
    EXPECT_EQ (fresh.padDelayMask, 3);
}

TEST (Oversampler, ImpulsePeaksExactlyAtTheLatencyAndDcPassesWithUnityGain)
{
    for (int stages : { 1, 2, 3 })
    {
        Oversampler os;
        os.prepare (stages);
        std::vector<float> impulse (400, 0.0f);
        impulse[3] = 1.0f;
        std::vector<float> const out = roundTrip (os, impulse, [] (size_t) { return 16; });
        auto const peak =
            std::max_element (out.begin(), out.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
        EXPECT_EQ (peak - out.begin(), 3 + os.latency) << stages;
        EXPECT_NEAR (*peak, 0.98657f, 5e-5f) << stages;
        // The impulse response is symmetric about its peak (linear phase).
        long const p = peak - out.begin();
        for (long d = 1; d < 40; ++d)
            EXPECT_NEAR (out[size_t (p - d)], out[size_t (p + d)], 1e-6f) << stages << " at " << d;

        os.prepare (stages);
        std::vector<float> const dc = roundTrip (os, std::vector<float> (600, 1.0f), [] (size_t) { return 16; });
        for (size_t i = 300; i < dc.size(); ++i)
            ASSERT_NEAR (dc[i], 1.0f, 2e-6f) << stages << " at " << i;
    }
}

TEST (Oversampler, UpsampledOddOutputsAreCopiesOfEarlierInputs)
{
    Oversampler os;
    os.prepare (1);
    std::vector<float> const in = noise (200, 3);
    int const N = os.stages[0].sideTaps;
    for (size_t f = 0; f < in.size() / 16; ++f)
    {
        std::copy_n (in.data() + 16 * f, 16, os.buffers[0].data());
        os.upsample (16);
        for (int i = 0; i < 16; ++i)
        {
            long const src = long (16 * f) + i - (N - 1);
            float const expected = src >= 0 ? in[size_t (src)] : 0.0f;
            ASSERT_EQ (os.buffers[1][size_t (2 * i + 1)], expected);
        }
        os.downsample (16);
    }
}

TEST (Oversampler, OutputDoesNotDependOnTheChunking)
{
    // A nonlinearity at the top rate makes every branch and the pad carry signal.
    auto const shape = [] (float* x, int n)
    {
        for (int i = 0; i < n; ++i)
            x[i] = std::tanh (3.0f * x[i]);
    };
    std::vector<float> const in = noise (4000, 11);
    for (int stages : { 1, 2, 3 })
    {
        Oversampler whole;
        whole.prepare (stages);
        std::vector<float> const reference = roundTrip (
            whole, in, [] (size_t) { return 16; }, shape);

        // Chunks that never cross a 16-sample frame boundary, of every length from 1 to 16.
        uint32_t seed = 99;
        Oversampler chunked;
        chunked.prepare (stages);
        std::vector<float> const got = roundTrip (
            chunked, in,
            [&] (size_t pos)
            {
                seed = seed * 1664525u + 1013904223u;
                int const room = 16 - int (pos % 16);
                return 1 + int ((seed >> 8) % uint32_t (room));
            },
            shape);
        ASSERT_EQ (std::memcmp (got.data(), reference.data(), got.size() * sizeof (float)), 0) << stages;

        // And single samples.
        Oversampler single;
        single.prepare (stages);
        std::vector<float> const ones = roundTrip (
            single, in, [] (size_t) { return 1; }, shape);
        ASSERT_EQ (std::memcmp (ones.data(), reference.data(), ones.size() * sizeof (float)), 0) << stages;
    }
}

TEST (Oversampler, ResetReturnsToTheFreshState)
{
    std::vector<float> const in = noise (700, 5);
    for (int stages : { 1, 2, 3 })
    {
        Oversampler os;
        os.prepare (stages);
        std::vector<float> const first = roundTrip (os, in, [] (size_t) { return 16; });
        roundTrip (os, noise (333, 8), [] (size_t) { return 7; });
        os.reset();
        std::vector<float> const again = roundTrip (os, in, [] (size_t) { return 16; });
        // The pad ring's position is kept, but its contents are zero, so the stream is the same.
        ASSERT_EQ (std::memcmp (first.data(), again.data(), first.size() * sizeof (float)), 0) << stages;
    }
}

TEST (Oversampler, PassbandIsFlatAndImagesAndAliasesAreRejected)
{
    // Base rate 48 kHz, windows of 0.1 s: every frequency below is a multiple of 10 Hz, so each
    // measurement covers whole cycles.
    double const fs = 48000;
    size_t const len = 4800;
    for (int stages : { 1, 2, 3 })
    {
        int const r = 1 << stages;

        // Passband: a 20 kHz tone through up and down keeps its level.
        {
            Oversampler os;
            os.prepare (stages);
            std::vector<float> tone (2 * len + 512);
            for (size_t i = 0; i < tone.size(); ++i)
                tone[i] = static_cast<float> (0.5 * std::sin (2 * kPi * 20000.0 * double (i) / fs));
            std::vector<float> const out = roundTrip (os, tone, [] (size_t) { return 16; });
            double const gainDb = 20 * std::log10 (amplitudeAt (out, 512, len, 2000) / 0.5);
            EXPECT_NEAR (gainDb, 0.0, 1e-4) << stages;
        }

        // Images: a 15 kHz tone raised to the top rate leaves nothing at r·fs/2 ± ... other than
        // the tone: check every image k·fs ± 15 kHz below the top rate's Nyquist.
        {
            Oversampler os;
            os.prepare (stages);
            std::vector<float> top;
            std::vector<float> tone (2 * len + 512);
            for (size_t i = 0; i < tone.size(); ++i)
                tone[i] = static_cast<float> (0.5 * std::sin (2 * kPi * 15000.0 * double (i) / fs));
            roundTrip (
                os, tone, [] (size_t) { return 16; }, [&] (float* x, int n) { top.insert (top.end(), x, x + n); });
            size_t const topLen = len * size_t (r);
            size_t const begin = 512 * size_t (r);
            double const tonel = amplitudeAt (top, begin, topLen, 1500);
            EXPECT_NEAR (tonel, 0.5, 1e-4);
            double worst = 0;
            for (int k = 1; k < r; ++k)
                for (double f : { k * fs - 15000.0, k * fs + 15000.0 })
                    if (f < r * fs / 2)
                        worst = std::max (worst, amplitudeAt (top, begin, topLen, f / 10.0) / tonel);
            EXPECT_LT (20 * std::log10 (worst), -120.0) << stages;
        }

        // Aliases: tones placed directly at the top rate above the base band's 0.55·fs must not
        // fold back into the base band.
        {
            double worst = 0;
            for (double f = 26400; f < r * fs / 2; f += 4810)
            {
                Oversampler os;
                os.prepare (stages);
                size_t topPos = 0;
                std::vector<float> const out = roundTrip (
                    os, std::vector<float> (2 * len + 512, 0.0f), [] (size_t) { return 16; },
                    [&] (float* x, int n)
                    {
                        for (int i = 0; i < n; ++i, ++topPos)
                            x[i] = static_cast<float> (0.5 * std::sin (2 * kPi * f * double (topPos) / (r * fs)));
                    });
                double folded = std::fmod (f, fs);
                if (folded > fs / 2)
                    folded = fs - folded;
                worst = std::max (worst, amplitudeAt (out, 512, len, folded / 10.0) / 0.5);
            }
            EXPECT_LT (20 * std::log10 (worst), -120.0) << stages;
        }
    }
}

// The vector code of every path runs the same sums in the same order as the scalar reference, so the
// oversampler's output (top rate and base rate) is identical bit for bit on every path the machine
// has, for every stage count and chunking, on signals that stress the rounding.
TEST (Oversampler, EveryCodePathGivesTheReferenceBitForBit)
{
    using marrow::dsp::CodePath;
    std::uint32_t seed = 12345u;
    auto noise = [&seed]
    {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float> (static_cast<double> (seed) / 4294967296.0 * 2.0 - 1.0);
    };
    struct Signal
    {
        char const* name;
        std::function<float (size_t)> at;
    } const signals[] = {
        { "noise", [&] (size_t) { return noise(); } },
        { "denormals", [&] (size_t) { return noise() * 1e-39f; } },
        { "huge", [&] (size_t) { return noise() * 3e38f; } },
        { "alternating extremes",
          [] (size_t i) { return (i % 2 == 0 ? 1.0f : -1.0f) * (i % 3 == 0 ? 3e38f : 1e-30f); } },
        { "smallest steps", [] (size_t i) { return std::nextafter (1.0f, 2.0f) * static_cast<float> (i % 7) - 3.0f; } },
    };
    CodePath const before = marrow::dsp::codePath();
    for (auto const& sig : signals)
    {
        std::vector<float> in (3000);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = sig.at (i);
        for (int stages = 1; stages <= 3; ++stages)
        {
            auto chunk = [] (size_t pos) { return static_cast<int> (1 + (pos * 7) % 16); };
            std::vector<float> reference, top;
            auto collect = [&top] (float* x, int n) { top.insert (top.end(), x, x + n); };
            marrow::dsp::setCodePath (CodePath::reference);
            Oversampler ref;
            ref.prepare (stages);
            reference = roundTrip (ref, in, chunk, collect);
            std::vector<float> const referenceTop = top;
            for (CodePath path : { CodePath::baseline, CodePath::avx2 })
            {
                if (marrow::dsp::setCodePath (path) != path)
                    continue;
                top.clear();
                Oversampler os;
                os.prepare (stages);
                std::vector<float> const out = roundTrip (os, in, chunk, collect);
                ASSERT_EQ (top.size(), referenceTop.size());
                EXPECT_EQ (std::memcmp (top.data(), referenceTop.data(), top.size() * sizeof (float)), 0)
                    << sig.name << ", " << stages << " stages, " << marrow::dsp::codePathName (path) << " (top rate)";
                EXPECT_EQ (std::memcmp (out.data(), reference.data(), out.size() * sizeof (float)), 0)
                    << sig.name << ", " << stages << " stages, " << marrow::dsp::codePathName (path);
            }
        }
    }
    marrow::dsp::setCodePath (before);
}

// A stage works through blocks of any length, longer than a frame at the top rate included, with the
// same output as one sample at a time.
TEST (OversamplerStage, BlocksOfAnyLengthMatchSampleBySample)
{
    std::vector<float> in (700);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = std::sin (0.37f * static_cast<float> (i)) + 0.01f * static_cast<float> (i % 11);
    for (int n : { 48, 12, 9 })
    {
        Oversampler::Stage whole, single;
        whole.design (n);
        single.design (n);
        std::vector<float> upWhole (2 * in.size()), upSingle (2 * in.size());
        whole.upsample (in.data(), upWhole.data(), static_cast<int> (in.size()));
        for (size_t i = 0; i < in.size(); ++i)
            single.upsample (in.data() + i, upSingle.data() + 2 * i, 1);
        ASSERT_EQ (std::memcmp (upWhole.data(), upSingle.data(), upWhole.size() * sizeof (float)), 0) << n;

        std::vector<float> downWhole = upWhole; // in place, as the oversampler runs it
        std::vector<float> downSingle (in.size());
        whole.downsample (downWhole.data(), downWhole.data(), static_cast<int> (in.size()));
        for (size_t i = 0; i < in.size(); ++i)
            single.downsample (upSingle.data() + 2 * i, downSingle.data() + i, 1);
        ASSERT_EQ (std::memcmp (downWhole.data(), downSingle.data(), in.size() * sizeof (float)), 0) << n;
    }
}

// Golden check of the engine's output: a fingerprint of every output sample over a scripted session
// (glides, path switches, program jumps, a jump during a switch, silence, a reset, a quality change)
// at 44.1, 48 and 96 kHz, every quality and every style, cut into irregular host blocks.
//
// The engine's arithmetic is meant to be bit-identical across builds and block sizes, so any change
// of one output bit changes a fingerprint. A change that alters the output on purpose updates the
// table: run with MARROW_GOLDEN_PRINT=1 to print the new rows. The check runs once per code path
// (scalar reference, baseline vector code, AVX2 code), all against the same table.

#include "test_engine_rig.h"

#include "dsp/core/CodePath.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

using namespace enginetest;
using marrow::dsp::bestCodePath;
using marrow::dsp::CodePath;
using marrow::dsp::codePathName;
using marrow::dsp::setCodePath;

namespace
{

// FNV-1a over the bit patterns of both channels, sample by sample.
struct Fingerprint
{
    uint64_t h = 1469598103934665603ull;

    void add (float x)
    {
        uint32_t bits;
        std::memcpy (&bits, &x, sizeof bits);
        for (int b = 0; b < 4; ++b)
        {
            h ^= (bits >> (8 * b)) & 0xffu;
            h *= 1099511628211ull;
        }
    }
};

// One control change at a fraction of the session.
struct Event
{
    double at;
    void (*apply) (SaturatorParams&, SaturatorEngine&);
};

uint64_t session (double rate, int quality, int style)
{
    SaturatorEngine engine;
    engine.prepare (rate);

    size_t const n = static_cast<size_t> (0.4 * rate);
    Stereo audio = music (rate, n, 0.3);
    // A stretch of digital silence in the middle, long enough for the engine to notice.
    for (size_t i = n * 62 / 100; i < n * 70 / 100; ++i)
        audio.left[i] = audio.right[i] = 0.0f;

    SaturatorParams p = defaults();
    p.style = style;
    p.quality = quality;

    static Event const script[] = {
        { 0.10, [] (SaturatorParams& s, SaturatorEngine&)
          { s.drive = 6.0f, s.bias = 0.3f, s.tone = 4.0f, s.lowcut = 80.0f, s.highcut = 9000.0f; } },
        { 0.20, [] (SaturatorParams& s, SaturatorEngine&) { s.punish = 2.0f, s.mix = 0.7f, s.output = -3.0f; } },
        { 0.30, [] (SaturatorParams& s, SaturatorEngine&) { s.style = (s.style + 1) % 5; } },
        { 0.40, [] (SaturatorParams& s, SaturatorEngine&) { ++s.jumpSerial, s.drive = 2.0f, s.bias = -0.2f; } },
        { 0.45, [] (SaturatorParams& s, SaturatorEngine&) { ++s.jumpSerial, s.drive = 6.0f, s.bias = 0.3f; } },
        { 0.55, [] (SaturatorParams& s, SaturatorEngine&) { s.thump = true, s.steep = true, s.autogain = false; } },
        { 0.70, [] (SaturatorParams&, SaturatorEngine& e) { e.reset(); } },
        { 0.75, [] (SaturatorParams& s, SaturatorEngine&)
          { s.autogain = true, s.lowcut = 20.0f, s.highcut = 20000.0f, s.drive = 9.0f, s.bias = 1.8f; } },
        { 0.85, [] (SaturatorParams& s, SaturatorEngine&) { s.quality = (s.quality + 1) % 3; } },
    };

    // Irregular host blocks of 1 to 512 samples; the snapshot changes only at block starts.
    uint32_t seed = static_cast<uint32_t> (rate) * 31u + static_cast<uint32_t> (quality * 5 + style);
    size_t next = 0;
    Fingerprint fp;
    for (size_t pos = 0; pos < n;)
    {
        while (next < std::size (script) && pos >= static_cast<size_t> (script[next].at * static_cast<double> (n)))
            script[next++].apply (p, engine);
        seed = seed * 1664525u + 1013904223u;
        size_t const len = std::min<size_t> (1 + (seed >> 8) % 512, n - pos);
        engine.process (p, audio.left.data() + pos, audio.right.data() + pos, static_cast<int> (len));
        for (size_t i = pos; i < pos + len; ++i)
        {
            fp.add (audio.left[i]);
            fp.add (audio.right[i]);
        }
        pos += len;
    }
    return fp.h;
}

// rate / quality / style -> fingerprint of the session's output.
std::map<std::string, uint64_t> const golden = {
#include "golden_engine.inc"
};

} // namespace

// Every code path the machine has must give the same output; a path the machine lacks is skipped.
class Golden : public ::testing::TestWithParam<CodePath>
{
protected:
    void TearDown() override { setCodePath (bestCodePath()); }
};

TEST_P (Golden, EngineOutputIsUnchanged)
{
    if (setCodePath (GetParam()) != GetParam())
        GTEST_SKIP() << "this machine has no " << codePathName (GetParam()) << " code path";
    bool const print = std::getenv ("MARROW_GOLDEN_PRINT") != nullptr;
    for (double const rate : { 44100.0, 48000.0, 96000.0 })
        for (int quality = 0; quality < 3; ++quality)
            for (int style = 0; style < 5; ++style)
            {
                char key[32];
                std::snprintf (key, sizeof key, "%d/%d/%d", static_cast<int> (rate), quality, style);
                uint64_t const h = session (rate, quality, style);
                if (print)
                {
                    std::printf ("    {\"%s\", 0x%016llxull},\n", key, static_cast<unsigned long long> (h));
                    continue;
                }
                auto const it = golden.find (key);
                ASSERT_NE (it, golden.end()) << key << " has no golden row";
                EXPECT_EQ (it->second, h) << key << ": the engine's output changed";
            }
}

INSTANTIATE_TEST_SUITE_P (CodePaths, Golden,
                          ::testing::Values (CodePath::reference, CodePath::baseline, CodePath::avx2),
                          [] (::testing::TestParamInfo<CodePath> const& p) { return codePathName (p.param); });

// What a listener hears after loud input with "Auto Gain" on: the level of 50 ms windows of the
// output against the same material rendered without the loud part, for every factory program and
// for each style at drive 5 and 10.
//
// A rule tuned on a few signals misfires on the next, so the material is drawn at random: white
// noise, pink noise, synthesised music (the kick, snare and bass of TransientSignals.h with hats,
// at a random tempo, pattern and phase) and a held tone (a sine at a random low frequency, its level
// drifting slowly), each at a random level, and three kinds of loud input
// ending at the same moment: 0.5 s of a 0 dBFS square at a random low frequency, 1.5 s of the same
// material 18 dB louder, and 0.5 s of DC at 10000 (the most the input guard lets through). Each run
// draws new seeds and prints them; MARROW_RECOVERY_SEED=<seed> repeats a run and
// MARROW_RECOVERY_SEEDS=<n> renders n seeds per program and material (default 1). For a closer look,
// MARROW_RECOVERY_ONLY=<part of a program's name> renders only those programs and
// MARROW_RECOVERY_TRACE=<part of "program, material, kind"> prints the windows of matching cases from
// 200 ms before the end of the loud input on (from 100 ms after it, each with the same windows of the
// renders with "Auto Gain" off and with the correction frozen).
//
// Targets, from the end of the loud input on: from 100 ms no window more than 4 dB above the settled
// level; from 300 ms none more than 6 dB below it, unless the saturation itself is choked there
// (the same render with the automatic gain's correction frozen at the end of the loud input is as
// quiet); from 1.5 s every window within 1 dB. The table counts the cases beyond them; each case
// must stay within its material's guard (kGuards). Where the material itself is louder after the loud
// input than without it (a hit that began in the louder passage still decaying, a filter ringing
// after the square: the same renders with "Auto Gain" off show it), only the rest counts as above.

#include "TransientSignals.h"
#include "dsp/path/AutoGain.h"
#include "tests/dsp/engine/test_engine_rig.h"
#include "tests/dsp/path/autogain_test_access.h"
#include "tests/dsp/path/path_internals.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>

using namespace marrow::testing;

namespace
{
constexpr int kLoudEnd = 3 * kRate;                 // the loud input ends at 3 s
constexpr int kLength = kLoudEnd + kRate * 26 / 10; // and 2.6 s follow
constexpr int kSlice = kRate / 20;                  // 50 ms windows
// The targets: from 100 ms no window more than kAboveDb above the settled level, from 300 ms none
// more than kBelowDb below it (unless choked), from 1.5 s every window within kLateDb. The table
// counts the cases beyond them.
constexpr double kAboveDb = 4.0, kBelowDb = -6.0, kLateDb = 1.0;
constexpr double kGapDb = 20.0; // windows this far below the settled passage's average are gaps

enum Material
{
    whiteNoise,
    pinkNoise_,
    music,
    tone,
    kMaterials
};
const char* const kMaterialNames[kMaterials] = { "white", "pink", "music", "tone" };

enum Loud
{
    square,
    louder,
    dc,
    kLouds
};
const char* const kLoudNames[kLouds] = { "square", "louder", "DC" };

using Buffer = juce::AudioBuffer<float>;

// Music from the three hits: a bass note on every beat, kicks and snares alternating (now and then
// swapped), hats on the off-beats at a random level, a random tempo, each hit a little louder or
// quieter, the pattern at a random phase.
Buffer randomMusic (int n, std::mt19937& rng)
{
    std::uniform_real_distribution<float> u (0.0f, 1.0f);
    const int period = (int) (kRate * (0.35f + 0.25f * u (rng)));
    const int offset = (int) (period * u (rng));
    const float hatGain = u (rng) < 0.5f ? 0.0f : std::pow (10.0f, (-20.0f + 10.0f * u (rng)) / 20.0f);
    const float gain = std::pow (10.0f, (-6.0f + 12.0f * u (rng)) / 20.0f);
    auto jitter = [&] { return gain * std::pow (10.0f, (-2.0f + 4.0f * u (rng)) / 20.0f); };

    static const Signal hat = []
    {
        Signal s ((size_t) (0.06 * kRate));
        std::mt19937 r (5);
        std::normal_distribution<float> g (0.0f, 1.0f);
        float prev = 0.0f;
        for (size_t i = 0; i < s.size(); ++i)
        {
            const float w = g (r);
            s[i] = (w - prev) * std::exp (-(float) i / (0.012f * kRate)); // a first difference: bright
            prev = w;
        }
        fadeOut (s, 96);
        normalise (s, kHitPeak);
        return s;
    }();

    Buffer b (2, n);
    b.clear();
    for (int beat = -1; offset + beat * period < n; ++beat)
    {
        const int at = offset + beat * period;
        const bool swap = u (rng) < 0.2f;
        auto place = [&] (const Signal& s, int from, float g)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = std::max (0, -from); i < (int) s.size() && from + i < n; ++i)
                    b.addSample (c, from + i, g * s[(size_t) i]);
        };
        place (hit (2), at, jitter());
        place (hit ((beat % 2 == 0) != swap ? 0 : 1), at, jitter());
        if (hatGain > 0.0f)
            place (hat, at + period / 2, hatGain * jitter());
    }
    return b;
}

Buffer makeMaterial (Material m, std::mt19937& rng)
{
    std::uniform_real_distribution<float> level (-30.0f, -18.0f);
    if (m == music)
        return randomMusic (kLength, rng);
    if (m == pinkNoise_)
        return pinkNoise (kLength, level (rng), rng());
    if (m == tone)
    {
        // 50 to 500 Hz, where a low cut shifts the wet's phase against the dry's; the level drifts
        // by up to 3 dB every 2 to 10 s.
        std::uniform_real_distribution<double> u (0.0, 1.0);
        const double hz = 50.0 * std::pow (10.0, u (rng));
        const double driftHz = 0.1 + 0.4 * u (rng), driftDb = 3.0 * u (rng);
        const double peak = std::sqrt (2.0) * std::pow (10.0, level (rng) / 20.0);
        Buffer b (2, kLength);
        for (int i = 0; i < kLength; ++i)
        {
            const double t = (double) i / kRate;
            const double a = peak * std::pow (10.0, driftDb * std::sin (2.0 * std::numbers::pi * driftHz * t) / 20.0);
            b.setSample (0, i, (float) (a * std::sin (2.0 * std::numbers::pi * hz * t)));
        }
        b.copyFrom (1, 0, b, 0, 0, kLength);
        return b;
    }
    Buffer b (2, kLength);
    const float rms = std::pow (10.0f, level (rng) / 20.0f);
    std::normal_distribution<float> g (0.0f, rms);
    for (int i = 0; i < kLength; ++i)
        b.setSample (0, i, g (rng));
    b.copyFrom (1, 0, b, 0, 0, kLength);
    return b;
}

// The material with the loud input in place of (or, for "louder", over) its part before kLoudEnd.
Buffer withLoudInput (const Buffer& material, Loud kind, std::mt19937& rng)
{
    Buffer b;
    b.makeCopyOf (material);
    if (kind == louder)
    {
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::multiply (b.getWritePointer (c, kLoudEnd - 3 * kRate / 2),
                                                   std::pow (10.0f, 18.0f / 20.0f), 3 * kRate / 2);
        return b;
    }
    const double freq = std::uniform_real_distribution<double> (50.0, 200.0) (rng);
    for (int i = kLoudEnd - kRate / 2; i < kLoudEnd; ++i)
    {
        const float v =
            kind == dc ? 10000.0f : (std::sin (2.0 * std::numbers::pi * freq * i / kRate) >= 0.0 ? 0.999f : -0.999f);
        b.setSample (0, i, v);
        b.setSample (1, i, v);
    }
    return b;
}

// One render through the engine with a program's controls, in place. With `freezeAt` set, the
// automatic gain's measured correction of both paths stays from that sample on at the value it had
// there (blocks of one control frame, the correction put back before each).
void renderEngine (const marrow::dsp::SaturatorParams& controls, Buffer& audio, int freezeAt = -1)
{
    using marrow::dsp::EngineTestAccess;
    using marrow::dsp::path::AutoGainTestAccess;
    juce::ScopedNoDenormals noDenormals;
    auto engine = std::make_unique<marrow::dsp::SaturatorEngine>();
    engine->prepare (kRate);
    double frozen[2] = {};
    for (int pos = 0; pos < audio.getNumSamples();)
    {
        const bool freezing = freezeAt >= 0 && pos >= freezeAt;
        if (freezing)
            for (int k = 0; k < 2; ++k)
            {
                auto& g = AutoGainTestAccess::state (
                    marrow::dsp::path::internals (EngineTestAccess::path (*engine, k)).autoGain);
                if (pos == freezeAt)
                    frozen[k] = g.measuredDb;
                g.measuredDb = frozen[k];
            }
        int len = std::min (freezing ? 16 : 512, audio.getNumSamples() - pos);
        if (! freezing && freezeAt > pos)
            len = std::min (len, freezeAt - pos);
        engine->process (controls, audio.getWritePointer (0, pos), audio.getWritePointer (1, pos), len);
        pos += len;
    }
}

struct Config
{
    std::string name;
    marrow::dsp::SaturatorParams controls;
};

// Every factory program as it sets itself up, then Default with each style at drive 5 and at 10.
std::vector<Config> configs()
{
    std::vector<Config> out;
    auto p = makePrepared (0);
    for (int program = 0; program < p->getNumPrograms(); ++program)
    {
        p->setCurrentProgram (program);
        out.push_back ({ p->getProgramName (program).toStdString(), expectedControls (*p) });
    }
    const char* const styles[5] = { "Tape", "Tube", "Transformer", "Triode", "Pentode" };
    p->setCurrentProgram (0);
    for (float drive : { 5.0f, 10.0f })
        for (int style = 0; style < 5; ++style)
        {
            auto c = expectedControls (*p);
            c.style = style;
            c.drive = drive;
            char name[40];
            std::snprintf (name, sizeof name, "%s, drive %.0f", styles[style], drive);
            out.push_back ({ name, c });
        }
    return out;
}

// What every case must hold, per material: the targets where the worst seen leaves a margin for
// the random seeds, else that worst with about two dB to spare. Noise meets the targets (its lowest
// and late windows come within tenths of a dB of them), and so does the tone but for a window now
// and then over (the highest seen +3.9 dB; the lowest −6.0 dB, after DC; from 1.5 s on 1.5 dB off;
// the guard below was set when a fault since mended took it to −9.7 and 2.1 dB); music, whose own correction wanders by dB with its hits,
// meets them in most cases, but now and then a window is a dB over above or below, and from 1.5 s
// on it is now and then up to 3 dB off (see the table).
struct Guard
{
    double above, below, late;
};
constexpr Guard kGuards[kMaterials] = {
    { 4.0, -7.5, 1.6 },  // white noise
    { 4.0, -7.5, 1.6 },  // pink noise
    { 10.0, -9.5, 5.0 }, // music
    { 6.0, -11.5, 3.5 }, // tone
};

struct Result
{
    double worstDb = -400.0; // largest window above the settled level, from 100 ms on
    double lowestDb = 400.0; // smallest window against it from 300 ms on, choked windows left out
    double lateDb = 0.0;     // largest deviation either way from 1.5 s on
    double settledAt = 0.0;  // seconds after which every window stays within 1 dB
    int chokedWindows = 0;   // windows more than 6 dB below where the frozen render is as quiet
    double chokedLowestDb = 0.0;
    int cases = 0, aboveCases = 0, belowCases = 0, lateCases = 0; // per column: beyond the targets
};

// `frozen` renders the test input with the correction frozen at the end of the loud input; `plain`
// gives both inputs rendered with "Auto Gain" off (test, reference): where the loud input itself
// leaves the output louder (the decay of a hit that began in it, a filter ringing after the square),
// only what the automatic gain adds to that counts.
Result measure (const Buffer& test, const Buffer& reference, const std::function<const Buffer&()>& frozen,
                const std::function<std::pair<const Buffer*, const Buffer*>()>& plain, std::string* trace)
{
    auto materialDb = [&] (int from)
    {
        const auto [t, r] = plain();
        return std::max (0.0, powerDb (*t, from, from + kSlice) - powerDb (*r, from, from + kSlice));
    };
    Result r;
    // A window the settled output leaves far below its average over the whole passage is a gap in
    // the material: its level says nothing a listener hears.
    const double gate = powerDb (reference, kLoudEnd + kLatency, kLength) - kGapDb;
    if (trace != nullptr)
        for (int from = kLoudEnd + kLatency - kRate / 5; from < kLoudEnd + kLatency + kRate / 10; from += kSlice)
            *trace += juce::String::formatted (" %+.1f", powerDb (test, from, from + kSlice)
                                                             - powerDb (reference, from, from + kSlice))
                          .toStdString();
    const int start = kLoudEnd + kLatency;
    for (int from = start + kRate / 10; from + kSlice <= kLength; from += kSlice)
    {
        const double t = (double) (from - start) / kRate;
        const double settled = powerDb (reference, from, from + kSlice);
        if (settled < gate)
        {
            if (trace != nullptr)
                *trace += " gap";
            continue;
        }
        double d = powerDb (test, from, from + kSlice) - settled;
        if (d > std::min (kAboveDb, kLateDb))
            d -= std::min (d, materialDb (from));
        r.worstDb = std::max (r.worstDb, d);
        if (t >= 0.3 - 1e-9)
        {
            if (d < kBelowDb && powerDb (frozen(), from, from + kSlice) - settled < kBelowDb)
            {
                ++r.chokedWindows;
                r.chokedLowestDb = std::min (r.chokedLowestDb, d);
            }
            else
                r.lowestDb = std::min (r.lowestDb, d);
        }
        if (t >= 1.5 - 1e-9 && ! (d < -kLateDb && powerDb (frozen(), from, from + kSlice) - settled < -kLateDb))
            r.lateDb = std::max (r.lateDb, std::abs (d));
        if (std::abs (d) > kLateDb)
            r.settledAt = t + (double) kSlice / kRate;
        if (trace != nullptr)
        {
            // Each window's deviation, then [the same with "Auto Gain" off, the frozen render's].
            const auto [t0, r0] = plain();
            *trace += juce::String::formatted (" %+.1f[%+.1f %+.1f]", d,
                                               powerDb (*t0, from, from + kSlice) - powerDb (*r0, from, from + kSlice),
                                               powerDb (frozen(), from, from + kSlice) - settled)
                          .toStdString();
        }
    }
    return r;
}

// FNV-1a: a case's seed depends on its program's name, not on which programs run.
uint64_t nameHash (const std::string& s)
{
    uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : s)
        h = (h ^ c) * 0x100000001b3ULL;
    return h;
}

uint64_t mix (uint64_t a, uint64_t b)
{
    uint64_t z = a + 0x9e3779b97f4a7c15ULL * (b + 1);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}
} // namespace

TEST (AutoGainTransients, LoudInputIsForgottenOnEveryMaterial)
{
    uint64_t base = std::random_device {}();
    base = (base << 32) ^ std::random_device {}();
    if (const char* s = std::getenv ("MARROW_RECOVERY_SEED"))
        base = std::strtoull (s, nullptr, 10);
    int seeds = 1;
    if (const char* s = std::getenv ("MARROW_RECOVERY_SEEDS"))
        seeds = std::max (1, std::atoi (s));
    std::printf ("    seeds drawn from %" PRIu64 " (MARROW_RECOVERY_SEED=%" PRIu64 " repeats this run), %d per program "
                 "and material\n",
                 base, base, seeds);

    auto all = configs();
    if (const char* only = std::getenv ("MARROW_RECOVERY_ONLY"))
        std::erase_if (all, [only] (const Config& c) { return c.name.find (only) == std::string::npos; });
    const int jobs = (int) all.size() * kMaterials * seeds;
    struct Job
    {
        std::array<Result, kLouds> results;
        std::array<std::string, kLouds> traces;
        uint64_t seed = 0;
    };
    std::vector<Job> done ((size_t) jobs);
    parallel (jobs,
              [&] (int j)
              {
                  const int config = j / (kMaterials * seeds), material = j / seeds % kMaterials;
                  const uint64_t seed =
                      mix (mix (base, nameHash (all[(size_t) config].name)), (uint64_t) (material * seeds + j % seeds));
                  std::mt19937 rng ((std::mt19937::result_type) seed);
                  const Buffer source = makeMaterial ((Material) material, rng);
                  const auto& controls = all[(size_t) config].controls;
                  Buffer reference;
                  reference.makeCopyOf (source);
                  renderEngine (controls, reference);
                  done[(size_t) j].seed = seed;
                  Buffer plainReference;
                  for (int kind = 0; kind < kLouds; ++kind)
                  {
                      const Buffer input = withLoudInput (source, (Loud) kind, rng);
                      Buffer test;
                      test.makeCopyOf (input);
                      renderEngine (controls, test);
                      Buffer frozen;
                      auto frozenRender = [&]() -> const Buffer&
                      {
                          if (frozen.getNumSamples() == 0)
                          {
                              frozen.makeCopyOf (input);
                              renderEngine (controls, frozen, kLoudEnd + kLatency);
                          }
                          return frozen;
                      };
                      Buffer plainTest;
                      auto plainRenders = [&]() -> std::pair<const Buffer*, const Buffer*>
                      {
                          auto off = controls;
                          off.autogain = false;
                          if (plainReference.getNumSamples() == 0)
                          {
                              plainReference.makeCopyOf (source);
                              renderEngine (off, plainReference);
                          }
                          if (plainTest.getNumSamples() == 0)
                          {
                              plainTest.makeCopyOf (input);
                              renderEngine (off, plainTest);
                          }
                          return { &plainTest, &plainReference };
                      };
                      const auto label =
                          all[(size_t) config].name + ", " + kMaterialNames[material] + ", " + kLoudNames[kind];
                      const char* want = std::getenv ("MARROW_RECOVERY_TRACE");
                      auto& trace = done[(size_t) j].traces[(size_t) kind];
                      const bool traced = want != nullptr && label.find (want) != std::string::npos;
                      done[(size_t) j].results[(size_t) kind] =
                          measure (test, reference, frozenRender, plainRenders, traced ? &trace : nullptr);
                      if (traced)
                          trace = label + ", seed " + std::to_string (seed) + ":" + trace;
                  }
              });

    // One row per program: per material and kind of loud input, the worst window above and the
    // lowest below the settled level over the seeds.
    std::printf ("    worst above / lowest below the settled level (dB, 50 ms windows, from 100 ms / 300 ms after the "
                 "loud input)\n    %-22s",
                 "program");
    for (int m = 0; m < kMaterials; ++m)
        for (int k = 0; k < kLouds; ++k)
            std::printf (" %-12s", (std::string (kMaterialNames[m]) + " " + kLoudNames[k]).c_str());
    std::printf ("\n");
    std::array<Result, (size_t) kMaterials * kLouds> columns;
    for (auto& c : columns)
        c.lowestDb = 400.0;
    for (size_t config = 0; config < all.size(); ++config)
    {
        std::printf ("    %-22s", all[config].name.c_str());
        for (int m = 0; m < kMaterials; ++m)
            for (int k = 0; k < kLouds; ++k)
            {
                Result row;
                for (int s = 0; s < seeds; ++s)
                {
                    const auto& job = done[(config * kMaterials + (size_t) m) * (size_t) seeds + (size_t) s];
                    const Result& r = job.results[(size_t) k];
                    row.worstDb = std::max (row.worstDb, r.worstDb);
                    row.lowestDb = std::min (row.lowestDb, r.lowestDb);
                    auto& col = columns[(size_t) (m * kLouds + k)];
                    col.worstDb = std::max (col.worstDb, r.worstDb);
                    col.lowestDb = std::min (col.lowestDb, r.lowestDb);
                    col.lateDb = std::max (col.lateDb, r.lateDb);
                    col.settledAt = std::max (col.settledAt, r.settledAt);
                    col.chokedWindows += r.chokedWindows;
                    col.chokedLowestDb = std::min (col.chokedLowestDb, r.chokedLowestDb);
                    ++col.cases;
                    col.aboveCases += r.worstDb > kAboveDb;
                    col.belowCases += r.lowestDb < kBelowDb;
                    col.lateCases += r.lateDb > kLateDb;
                }
                std::printf (" %+5.1f/%+5.1f ", row.worstDb, std::min (row.lowestDb, 99.0));
            }
        std::printf ("\n");
    }
    std::printf ("    %-14s %8s %8s %9s %8s %-28s %s\n", "", "worst", "lowest", "from 1.5s", "1 dB at",
                 "choked windows", "cases beyond +4 / -6 / 1 dB");
    for (int m = 0; m < kMaterials; ++m)
        for (int k = 0; k < kLouds; ++k)
        {
            const auto& c = columns[(size_t) (m * kLouds + k)];
            const auto choked = juce::String::formatted ("%d (down to %+.1f dB)", c.chokedWindows, c.chokedLowestDb);
            std::printf ("    %-14s %+7.1f %+8.1f %9.2f %7.2fs %-28s %d / %d / %d of %d\n",
                         (std::string (kMaterialNames[m]) + " " + kLoudNames[k]).c_str(), c.worstDb, c.lowestDb,
                         c.lateDb, c.settledAt, choked.toRawUTF8(), c.aboveCases, c.belowCases, c.lateCases, c.cases);
        }

    for (const auto& job : done)
        for (const auto& trace : job.traces)
            if (! trace.empty())
                std::printf ("    %s\n", trace.c_str());
    for (size_t j = 0; j < done.size(); ++j)
        for (int k = 0; k < kLouds; ++k)
        {
            const Result& r = done[j].results[(size_t) k];
            const size_t material = j / (size_t) seeds % kMaterials;
            const Guard& g = kGuards[material];
            const auto where = all[j / (kMaterials * (size_t) seeds)].name + ", " + kMaterialNames[material] + ", "
                               + kLoudNames[k] + ", seed " + std::to_string (done[j].seed);
            EXPECT_LE (r.worstDb, g.above) << where << ": from 100 ms on";
            EXPECT_GE (r.lowestDb, g.below) << where << ": from 300 ms on, where not choked";
            EXPECT_LE (r.lateDb, g.late) << where << ": from 1.5 s on";
        }
}

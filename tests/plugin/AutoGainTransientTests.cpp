// Automatic gain through the whole plug-in at the moments its loudness measurement knows least: the
// first hit after a cold start, a host reset or a long digital silence, and a hit right after a
// program change. A listener hears a too-loud first hit as a jump; this test measures exactly that
// against the same hits played settled. (What follows loud input: AutoGainRecoveryTests.cpp.)
//
// The hits are those of TransientSignals.h: a kick, a snare and a bass note at −13 dBFS peak.

#include "TransientSignals.h"

#include <array>
#include <cstdio>

using namespace marrow::testing;

namespace
{
constexpr int kPeriod = kRate / 2;    // one hit every 0.5 s
constexpr int kWindow = kRate / 1000; // 1 ms envelope windows
constexpr int kFirst = kRate / 20;    // the first 50 ms of a hit, where its peak is read

const char* const kHitNames[3] = { "kick", "snare", "bass" };

// 1 ms RMS windows (both channels) of the output of a hit whose input starts at `at`.
std::vector<double> envelope (const juce::AudioBuffer<float>& b, int at, int length)
{
    std::vector<double> env ((size_t) (length / kWindow));
    for (size_t w = 0; w < env.size(); ++w)
    {
        const int from = at + kLatency + (int) w * kWindow;
        double sum = 0.0;
        for (int c = 0; c < 2; ++c)
            for (int i = from; i < from + kWindow; ++i)
                sum += (double) b.getSample (c, i) * b.getSample (c, i);
        env[w] = sum / (2.0 * kWindow);
    }
    return env;
}

double firstPeak (const juce::AudioBuffer<float>& b, int at)
{
    float m = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = at + kLatency; i < at + kLatency + kFirst; ++i)
            m = std::max (m, std::abs (b.getSample (c, i)));
    return 20.0 * std::log10 (std::max (m, 1e-20f));
}

// What the settled hits play: the largest first peak and, per 1 ms window, the largest power of
// hits 10 to 12.
struct Settled
{
    double peakDb = -400.0;
    std::vector<double> env;

    void merge (const Settled& o)
    {
        peakDb = std::max (peakDb, o.peakDb);
        env.resize (std::max (env.size(), o.env.size()), 0.0);
        for (size_t w = 0; w < o.env.size(); ++w)
            env[w] = std::max (env[w], o.env[w]);
    }
};

struct Onset
{
    double peakDb = 0.0; // first peak above the settled peak, dB
    double envDb = 0.0;  // largest 1 ms window above the settled envelope, dB
    int worstMs = 0;     // where that window starts, ms after the hit
};

// The onset hit at `at` against the settled hits. The settled envelope holds the largest window
// within 10 ms on either side, so that it follows the hit's level rather than the troughs of a low
// waveform (a 45 Hz cycle is 22 ms long); windows where it is more than 30 dB below its largest
// window (the end of the decay) are not compared.
Onset compare (const juce::AudioBuffer<float>& b, int at, const Settled& settled)
{
    constexpr int hold = 10;
    Settled s = settled;
    for (size_t w = 0; w < s.env.size(); ++w)
        for (size_t v = w >= hold ? w - hold : 0; v < std::min (s.env.size(), w + hold + 1); ++v)
            s.env[w] = std::max (s.env[w], settled.env[v]);
    Onset o;
    o.peakDb = firstPeak (b, at) - s.peakDb;
    const auto env = envelope (b, at, (int) s.env.size() * kWindow);
    const double top = *std::max_element (s.env.begin(), s.env.end());
    o.envDb = -400.0;
    for (size_t w = 0; w < env.size(); ++w)
        if (s.env[w] > top * 1e-3)
        {
            const double d = 10.0 * std::log10 (std::max (env[w], 1e-30) / s.env[w]);
            if (d > o.envDb)
            {
                o.envDb = d;
                o.worstMs = (int) w;
            }
        }
    return o;
}

void setProgram (marrow::FxProcessor& p, int program)
{
    static std::mutex lock;
    std::lock_guard<std::mutex> guard (lock);
    p.setCurrentProgram (program);
}

// Onset cases: where the measured hit follows a cold start, a reset, a silence, or a program change
// from Default at the given offset in ms (negative: before the hit).
enum Case
{
    cold,
    afterReset,
    afterSilence,
    change200,
    change50,
    change10,
    changeInto5,
    kCases
};
const char* const kCaseNames[kCases] = { "cold", "reset", "silence", "pc-200", "pc-50", "pc-10", "pc+5" };
const int kChangeMs[kCases] = { 0, 0, 0, -200, -50, -10, 5 };

constexpr double kLimitDb = 3.0;
} // namespace

TEST (AutoGainTransients, OnsetsStayWithin3dBOfTheSettledHits)
{
    constexpr int kPrograms = 25;
    constexpr int jobs = kPrograms * 3;
    std::vector<Settled> settled (jobs);
    std::vector<std::array<Onset, kCases>> onsets (jobs);
    std::vector<std::string> names (kPrograms);

    // One stream per program and hit: twelve hits from a cold start (the first is the cold onset,
    // hits 10 to 12 the settled ones), 2 s of digital silence and a hit, a reset and a hit.
    const int silenceHit = 12 * kPeriod + 2 * kRate; // every hit ends within 0.45 s of its start
    const int resetHit = silenceHit + kPeriod;
    parallel (jobs,
              [&] (int k)
              {
                  const int program = k / 3, kind = k % 3;
                  auto p = makePrepared (program);
                  if (kind == 0)
                      names[(size_t) program] = p->getProgramName (program).toStdString();
                  juce::AudioBuffer<float> b (2, resetHit + kPeriod);
                  b.clear();
                  for (int h = 0; h < 12; ++h)
                      addAt (b, hit (kind), h * kPeriod);
                  addAt (b, hit (kind), silenceHit);
                  addAt (b, hit (kind), resetHit);
                  render (*p, b, 512, 0, resetHit);
                  p->reset();
                  render (*p, b, 512, resetHit, b.getNumSamples());

                  const int length = (int) hit (kind).size() / kWindow * kWindow;
                  Settled s;
                  for (int h = 9; h < 12; ++h)
                      s.merge ({ firstPeak (b, h * kPeriod), envelope (b, h * kPeriod, length) });
                  settled[(size_t) k] = s;
                  onsets[(size_t) k][cold] = compare (b, 0, s);
                  onsets[(size_t) k][afterSilence] = compare (b, silenceHit, s);
                  onsets[(size_t) k][afterReset] = compare (b, resetHit, s);
              });

    // Program changes from Default, which has played the same hit for 2 s. While the fade overlaps
    // the hit, what is heard is a mix of both programs, so the settled reference is the louder of the
    // two per window.
    const int measured = 4 * kPeriod;
    parallel (jobs * 4,
              [&] (int j)
              {
                  const int k = j / 4, c = change200 + j % 4;
                  const int program = k / 3, kind = k % 3;
                  auto p = makePrepared (0);
                  juce::AudioBuffer<float> b (2, measured + kPeriod);
                  b.clear();
                  for (int h = 0; h <= 4; ++h)
                      addAt (b, hit (kind), h * kPeriod);
                  const int at = measured + kChangeMs[c] * kRate / 1000;
                  render (*p, b, 512, 0, at);
                  setProgram (*p, program);
                  render (*p, b, 512, at, b.getNumSamples());
                  Settled s = settled[(size_t) k];
                  if (c == change10 || c == changeInto5)
                      s.merge (settled[(size_t) kind]);
                  onsets[(size_t) k][c] = compare (b, measured, s);
              });

    std::printf ("    first peak / largest 1 ms window above the settled hits, dB (kick, snare, bass)\n");
    std::printf ("    %-16s", "program");
    for (int c = 0; c < kCases; ++c)
        std::printf (" %-17s", kCaseNames[c]);
    std::printf ("\n");
    for (int program = 0; program < kPrograms; ++program)
    {
        std::printf ("    %-16s", names[(size_t) program].c_str());
        for (int c = 0; c < kCases; ++c)
        {
            double peak = -99.0, env = -99.0;
            for (int kind = 0; kind < 3; ++kind)
            {
                const Onset& o = onsets[(size_t) (program * 3 + kind)][c];
                peak = std::max (peak, o.peakDb);
                env = std::max (env, o.envDb);
            }
            std::printf (" %+5.1f/%+5.1f      ", peak, env);
        }
        std::printf ("\n");
    }
    for (int c = 0; c < kCases; ++c)
    {
        double peak = -99.0, env = -99.0;
        int over = 0;
        for (int k = 0; k < jobs; ++k)
        {
            const Onset& o = onsets[(size_t) k][c];
            peak = std::max (peak, o.peakDb);
            env = std::max (env, o.envDb);
            over += (o.peakDb > kLimitDb || o.envDb > kLimitDb) ? 1 : 0;
        }
        std::printf ("    %-8s worst peak %+5.1f dB, worst window %+5.1f dB, %2d of %d over %.0f dB\n", kCaseNames[c],
                     peak, env, over, jobs, kLimitDb);
    }

    for (int k = 0; k < jobs; ++k)
        for (int c = 0; c < kCases; ++c)
        {
            const Onset& o = onsets[(size_t) k][c];
            const auto where = names[(size_t) (k / 3)] + ", " + kHitNames[k % 3] + ", " + kCaseNames[c];
            EXPECT_LE (o.peakDb, kLimitDb) << where << ": first peak";
            EXPECT_LE (o.envDb, kLimitDb) << where << ": 1 ms envelope at " << o.worstMs << " ms";
        }
}

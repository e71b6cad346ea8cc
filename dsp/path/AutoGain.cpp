#include "dsp/path/AutoGain.h"

#include "dsp/core/EngineMath.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <iterator>

namespace marrow::dsp::path
{

namespace
{
using State = AutoGain::State;
using Reference = AutoGain::Reference;
// Restarts the loudness measurement: after a silence the first loudness measured is not averaged
// with the sound before it.
void clearMeasurement (State& g) noexcept
{
    g.bandSmoothValid = false;
    g.inputLevel = 0.0;
    g.eqDryLevel = 0.0;
    g.wetLevel = 0.0;
    g.expectedLevel = 0.0;
    g.eqTermDb = 0.0f;
    g.eqPair[0] = g.eqPair[1] = 0.0f;
    g.eqTermValid = false;
    g.onsetLevel = 0.0;
    g.soundTime = 0.0;
    g.measuredDb = 0.0;
    g.startRamp = 0.0;
    g.startDipDb = 0.0f;
    g.soundAge = 0.0;
    g.handoverDb = 0.0f;
    g.handoverStep = 0.0f;
    g.onsetGuard = true;
    g.shortWet = g.shortExpected = 0.0;
    g.chokedFor = 0;
    g.riseHold = 0;
    g.eqFollow = 0;
    g.backDownLeft = 0;
    g.risenLevel = 0.0;
}
} // namespace

void AutoGain::prepare (double sampleRate, int latency)
{
    double const sr = sampleRate;
    designKWeighting (st.kWet[0], sr);
    st.heard.prepare (sr);
    designKWeighting (st.kWet[1], sr);
    st.gainCoef = std::exp (-1.0 / (0.1 * sr));
    st.onOff.setCoef (std::exp (-1.0 / (0.015 * sr)));
    st.eqTermCoef = static_cast<float> (std::exp (-1.0 / (0.002 * sr)));
    st.eqSlowCoef = static_cast<float> (std::exp (-1.0 / (0.08 * sr)));
    st.eqHoldLength = static_cast<int> (0.45 * sr);
    st.eqHoldScale = 1.0 / (0.15 * sr);
    st.switchCoef = static_cast<float> (std::exp (-1.0 / (0.01 * sr)));
    st.shortCoef = static_cast<float> (std::exp (-1.0 / (kShortSeconds * sr)));
    st.riseStep = kRiseDbPerSecond / sr;
    st.riseHoldLength = static_cast<int> (kRiseHoldSeconds * sr);
    st.eqFollowLength = static_cast<int> (kEqFollowSeconds * sr);
    st.backDownLength = static_cast<int> (kBackDownSeconds * sr);
    st.chokeLimit = static_cast<int> (kChokeSeconds * sr);
    size_t const length = static_cast<size_t> (std::max (latency, 0)) + 1;
    st.reference.assign (length, Reference {});
    st.bandRing.assign (length, std::array<float, kBands> {});
    st.bandRingPos = 0;
    st.bandRingFilled = false;
    st.silenceLimit = std::max (1, static_cast<int> (std::ceil (1.6 * sr)));
    st.silentRun = 0;
}

void AutoGain::reset()
{
    for (auto& chain : st.kWet)
        resetKWeighting (chain);
    st.heard.reset();
    st.edgeAhead.reset();

    std::fill (st.reference.begin(), st.reference.end(), Reference {});
    st.refPos = 0;
    st.refCount = 0;
    for (auto& entry : st.bandRing)
        entry.fill (0.0f);
    st.bandRingPos = 0;
    st.bandRingFilled = false;
    st.bandRingOnes = false;
    std::fill (std::begin (st.bandSmooth), std::end (st.bandSmooth), 0.0f);

    clearMeasurement (st);
    st.onsetCapDb = 0.0f;
    st.silentRun = 0;
    st.eqHold = 0;
    st.toneHold = 0;
    st.lastGainDb = 0.0f;
    st.firstExpectedDb = 0.0f;
    st.expectedEndDb = 1e9f;
    st.glideStartDb = 0.0f;
    st.glideEndDb = 0.0f;
    st.expectedStartDb = 0.0f;
    st.expectedStartPow = 1.0f;
    st.expectedEndPow = 1.0f;
}

void AutoGain::forgetPreRollStart() noexcept
{
    st.inputLevel = st.eqDryLevel = st.wetLevel = st.expectedLevel = 0.0;
    st.eqTermDb = 0.0f;
    st.eqPair[0] = st.eqPair[1] = 0.0f;
    st.soundTime = 0.0;
    st.startRamp = 0.0;
    st.startDipDb = 0.0f;
    st.soundAge = 0.0;
    st.handoverDb = st.handoverStep = 0.0f;
    st.bandSmoothValid = false;
    st.eqTermValid = false;
    st.onsetGuard = true;
    st.shortWet = st.shortExpected = 0.0;
    st.chokedFor = 0;
    st.riseHold = 0;
    st.eqFollow = 0;
    st.backDownLeft = 0;
}

// The measurement both hand-overs take over: levels, equalisation term, measured correction, onset
// and silence state.
void AutoGain::copyMeasurement (AutoGain const& from) noexcept
{
    st.inputLevel = from.st.inputLevel;
    st.eqDryLevel = from.st.eqDryLevel;
    st.wetLevel = from.st.wetLevel;
    st.expectedLevel = from.st.expectedLevel;
    st.eqTermDb = from.st.eqTermDb;
    std::copy (std::begin (from.st.bandSmooth), std::end (from.st.bandSmooth), std::begin (st.bandSmooth));
    st.bandSmoothValid = from.st.bandSmoothValid;
    st.eqPair[0] = from.st.eqPair[0];
    st.eqPair[1] = from.st.eqPair[1];
    st.eqTermValid = from.st.eqTermValid;
    st.soundTime = from.st.soundTime;
    st.measuredDb = from.st.measuredDb;
    st.gainCoef = from.st.gainCoef;
    st.silentRun = from.st.silentRun;
    st.silenceLimit = from.st.silenceLimit;
    st.startRamp = from.st.startRamp;
    st.startDipDb = from.st.startDipDb;
    st.soundAge = from.st.soundAge;
    st.handoverDb = from.st.handoverDb;
    st.handoverStep = from.st.handoverStep;
    st.onsetCapDb = from.st.onsetCapDb;
    st.onsetLevel = from.st.onsetLevel;
    st.onsetGuard = from.st.onsetGuard;
    st.heard = from.st.heard;
    st.edgeAhead = from.st.edgeAhead;
    st.shortWet = from.st.shortWet;
    st.shortExpected = from.st.shortExpected;
    st.chokedFor = from.st.chokedFor;
    st.riseHold = from.st.riseHold;
    st.eqFollow = from.st.eqFollow;
    st.kept = from.st.kept;
    st.risenDb = from.st.risenDb;
    st.risenEqDb = from.st.risenEqDb;
    st.risenLevel = from.st.risenLevel;
    st.backDownLeft = from.st.backDownLeft;
    st.expectedStartDb = from.st.expectedStartDb;
}

void AutoGain::continueMeasurementFrom (AutoGain const& a) noexcept
{
    copyMeasurement (a);
    st.eqHold = std::max (a.st.eqHold, st.eqHold);
    st.toneHold = std::max (a.st.toneHold, st.toneHold);
}

void AutoGain::copyStateFrom (AutoGain const& from) noexcept
{
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < 3; ++s)
            st.kWet[c][s] = from.st.kWet[c][s];
    copyMeasurement (from);
    std::copy_n (from.st.bandRing.begin(), std::min (from.st.bandRing.size(), st.bandRing.size()), st.bandRing.begin());
    st.bandRingPos = from.st.bandRingPos;
    st.bandRingFilled = from.st.bandRingFilled;
    st.bandRingOnes = from.st.bandRingOnes;
    st.onOff = from.st.onOff;
    std::copy_n (from.st.reference.begin(), std::min (from.st.reference.size(), st.reference.size()),
                 st.reference.begin());
    st.refPos = from.st.refPos;
    st.refCount = from.st.refCount;
    st.firstExpectedDb = from.st.firstExpectedDb;
    st.lastGainDb = from.st.lastGainDb;
    st.expectedEndDb = from.st.expectedEndDb;
    st.levelCoef = from.st.levelCoef;
    st.expectedStartPow = from.st.expectedStartPow;
    st.expectedEndPow = from.st.expectedEndPow;
    st.levelExp = from.st.levelExp;
    st.gainExp = from.st.gainExp;
    st.eqHold = std::max (from.st.eqHold, st.eqHold);
    st.toneHold = std::max (from.st.toneHold, st.toneHold);
}

void AutoGain::capOnsetAt (AutoGain const& outgoing) noexcept
{
    st.onsetLevel = outgoing.st.inputLevel;
    st.onsetCapDb = static_cast<float> (outgoing.st.measuredDb);
}

void AutoGain::startHandover (float offsetDb, double sampleRate) noexcept
{
    st.handoverDb = offsetDb;
    st.handoverStep = static_cast<float> (offsetDb / (0.3 * sampleRate));
}

void AutoGain::setOnOff (double weight) noexcept { st.onOff.hold (weight); }

void AutoGain::setEqualisationActive (bool active) noexcept { st.eqActive = active; }

void AutoGain::holdEqualisationChange() noexcept { st.eqHold = st.eqHoldLength; }

void AutoGain::holdToneStep (double sampleRate) noexcept { st.toneHold = static_cast<int> (0.65 * sampleRate); }

namespace
{
// The stages of apply, in the order the signal meets them, each working on the state alone. The
// order of every operation is fixed, since the output must be bit-identical across block sizes and
// builds.

// Once per control frame: the smoothing coefficients for the frame and the expected gain's course
// from the previous frame's end to this one's.
void startFrame (State& g, double sr, float expectedDb, float glideDb)
{
    // Level smoothing starts at 50 ms and slows as valid time accumulates; a large tone step holds
    // it at 0.14 s while the hold has more than 0.15 s to run.
    double const w = std::min (static_cast<double> (g.toneHold) / (0.15 * sr), 1.0);
    double const tau = 0.4 - 0.26 * w;
    // Both arguments stop changing once soundTime has passed 0.4 s.
    g.levelCoef = static_cast<float> (g.levelExp (-1.0 / (std::min (g.soundTime + 0.05, tau) * sr)));
    g.gainCoef = g.gainExp (-1.0 / (std::max (0.05 + 0.1 * std::min (g.soundTime / 0.4, 1.0), 1e-6) * sr));
    if (g.expectedEndDb > 1e8f)
    {
        g.expectedStartDb = expectedDb;
        g.expectedStartPow = exp10f (-0.1f * g.expectedStartDb);
        g.glideStartDb = glideDb;
    }
    else
    {
        // The previous frame's end, whose power was computed from the same value.
        g.expectedStartDb = g.expectedEndDb;
        g.expectedStartPow = g.expectedEndPow;
        g.glideStartDb = g.glideEndDb;
    }
    g.expectedEndDb = expectedDb;
    g.expectedEndPow = exp10f (-0.1f * g.expectedEndDb);
    g.glideEndDb = glideDb;
    g.chokeRatio = exp10f (0.1f * (std::max (static_cast<float> (g.measuredDb), 0.0f) + AutoGain::kChokedDb));
}

float wetPower (State& g, float left, float right)
{
    float const yL = runKWeighting (g.kWet[0], left);
    float const yR = runKWeighting (g.kWet[1], right);
    return std::min ((yL * yL + yR * yR) * 0.5f, kMaxLoudnessPower);
}

// The reference ring lines the input up with the output: writes this sample's record (with the
// expected gain interpolated over the frame: its power as the measurement compares with it, its dB
// as applied, with the glide) and returns the one written `latency` samples ago. Its
// expectedDb is the first expected gain after a reset until the ring has filled.
Reference delayReference (State& g, int framePos, float inputPower, float eqDryPower)
{
    float const t = static_cast<float> (framePos + 1) * 0.0625f;
    float const G = (g.expectedStartDb + (g.expectedEndDb - g.expectedStartDb) * t)
                    + (g.glideStartDb + (g.glideEndDb - g.glideStartDb) * t);
    if (g.refCount == 0)
        g.firstExpectedDb = G;
    float const expectedPow = g.expectedStartPow + (g.expectedEndPow - g.expectedStartPow) * t;
    float const inPower = std::min (inputPower, kMaxLoudnessPower);
    float const eqPower = std::min (eqDryPower, kMaxLoudnessPower);
    int const length = static_cast<int> (g.reference.size());
    g.reference[static_cast<size_t> (g.refPos)] = { inPower, eqPower, expectedPow * eqPower, G };
    g.refPos = g.refPos + 1 == length ? 0 : g.refPos + 1;
    Reference old = g.reference[static_cast<size_t> (g.refPos)];
    if (g.refCount < length - 1)
        old.expectedDb = g.firstExpectedDb;
    if (g.refCount <= length - 1)
        ++g.refCount;
    return old;
}

// 1.6 s of exactly silent delayed input restarts the measurement once. The measured correction stays
// as the start of the new measurement: it makes up for how the material departs from the prior's
// model, and the material after a pause is most likely the material before it (the prior keeps the
// input's level over the pause too).
void watchSilence (State& g, float delayedInput, double sr)
{
    if (! (delayedInput == 0.0f))
        g.silentRun = 0;
    else if (g.silentRun < g.silenceLimit)
    {
        ++g.silentRun;
        if (g.silentRun == g.silenceLimit)
        {
            double const measured = g.measuredDb;
            clearMeasurement (g);
            g.measuredDb = measured;
            double const c50 = std::exp (-1.0 / (0.05 * sr));
            g.levelCoef = static_cast<float> (c50);
            g.gainCoef = c50;
        }
    }
}

// The input and equalised levels, with the equalisation term's smoothed copy of them.
void scaleEqualisationLevels (State& g, double factor)
{
    g.inputLevel *= factor;
    g.eqDryLevel *= factor;
    g.eqPair[0] = static_cast<float> (g.eqPair[0] * factor);
    g.eqPair[1] = static_cast<float> (g.eqPair[1] * factor);
}

// The input and equalised levels restarted at `inputLevel`, in the ratio of the equalisation term
// `termDb`, and the term's smoothed copy of them.
void restartEqualisationLevels (State& g, double inputLevel, float termDb)
{
    g.inputLevel = inputLevel;
    g.eqDryLevel = inputLevel * std::pow (10.0, -0.1 * static_cast<double> (termDb));
    g.eqPair[0] = static_cast<float> (g.inputLevel);
    g.eqPair[1] = static_cast<float> (g.eqDryLevel);
}

// All four levels.
void scaleLevels (State& g, double factor)
{
    scaleEqualisationLevels (g, factor);
    g.wetLevel *= factor;
    g.expectedLevel *= factor;
}

// The level before the last sudden rise stood kAbruptDb or more below `settledBefore`: what rose
// was a burst far above the material (see AutoGain::kBurstEqWeight).
bool farAboveRise (State const& g, double settledBefore)
{
    return g.risenLevel > 0.0 && 10.0 * std::log10 (settledBefore / g.risenLevel) >= InputLevel::kAbruptDb;
}

// The onset ceiling or the cap at a program jump hold the gain; both weigh the input level against
// the wet.
bool holdingOnset (State const& g) { return g.onsetGuard || g.onsetLevel > 0.0; }

// How much this moment counts in the levels: its powers are taken relative to the level of the
// material it belongs to (the delayed input's InputLevel), so that within steady material each moment
// counts by its power, as loudness does, while a loud passage counts no more than the quieter
// material after it for the time each lasted.
//
// When the input falls suddenly, the material may have changed: the measurement keeps what it had
// and starts again with the past counting as kForgetWeight of its weight, so that it measures the new
// material within tens of milliseconds; if the fall was a gap in the same material, what it kept
// comes back.
double momentWeight (State& g, float delayedInput)
{
    auto const settled = [&g] { return std::max (g.heard.settledLevel(), InputLevel::kPausePower); };
    double const settledBefore = settled();
    switch (g.heard.follow (delayedInput))
    {
        case InputLevel::Event::fellAgain:
            // The fall pending stands (see stood), and a new one begins.
            scaleLevels (g, settledBefore / settled());
            [[fallthrough]];
        case InputLevel::Event::fell:
            // Moments keep counting relative to the settled level until the fall stands: the past
            // is brought down to what kForgetWeight of the new material would weigh.
            g.kept = { g.inputLevel, g.eqDryLevel, g.wetLevel,     g.expectedLevel,
                       g.measuredDb, g.riseHold,   g.backDownLeft, { g.eqPair[0], g.eqPair[1] } };
            g.riseHold = g.riseHoldLength;
            g.eqFollow = g.eqFollowLength;
            // A fall that ends a burst: whatever comes now, the correction measured on the burst
            // is no guide to it, the one from before the burst is the better one (see backDown).
            if (g.heard.fallEndsBurst())
                g.backDownLeft = g.backDownLength;
            scaleLevels (g, AutoGain::kForgetWeight * g.heard.lastFallRatio());
            // The equalisation term, a ratio of the input and equalised levels, forgets further: the
            // equalisation's effect depends on the material's spectrum alone. After a burst far above
            // the material, it starts from the term before the burst instead (see kBurstEqWeight):
            // the new material's first moments (a bass note through a narrow band, say) are no
            // better guide to its spectrum than the burst was. (Neither while the onset ceiling or
            // the cap at a program jump, which weigh the input level against the wet, hold the gain.)
            if (! holdingOnset (g))
            {
                if (g.heard.fallEndsBurst() && farAboveRise (g, settledBefore))
                    restartEqualisationLevels (g, AutoGain::kBurstEqWeight * g.heard.lastFallRatio(), g.risenEqDb);
                else
                    scaleEqualisationLevels (g, AutoGain::kForgetWeight);
            }
            break;
        case InputLevel::Event::deeper: scaleLevels (g, g.heard.lastFallRatio()); break;
        case InputLevel::Event::returned:
            g.inputLevel = g.kept.inputLevel;
            g.eqDryLevel = g.kept.eqDryLevel;
            g.wetLevel = g.kept.wetLevel;
            g.expectedLevel = g.kept.expectedLevel;
            g.measuredDb = g.kept.measuredDb;
            g.riseHold = g.kept.riseHold;
            g.backDownLeft = g.kept.backDownLeft;
            g.eqPair[0] = g.kept.eqPair[0];
            g.eqPair[1] = g.kept.eqPair[1];
            break;
        case InputLevel::Event::stood:
            // From here on moments count relative to the new level: so does what was measured.
            scaleLevels (g, settledBefore / settled());
            break;
        case InputLevel::Event::rose:
            // (Not while the correction comes back from a burst: the hits of the material back
            // keep the correction from before it.)
            if (g.backDownLeft == 0)
            {
                g.risenDb = g.measuredDb;
                g.risenEqDb = g.eqTermDb;
                g.risenLevel = settledBefore;
            }
            break;
        case InputLevel::Event::backDown:
            // The material before a loud burst is back: what was measured on the burst is no
            // guide to it. The levels forget the burst further, and for kBackDownSeconds (again)
            // the correction is no more than the one measured before the burst (see correctionDb).
            // Where the burst stood far above the material, the equalisation term's levels start
            // again from the term before it with the weight this forgetting leaves the one its end
            // restarted them from (see fell): where the material came back after a gap, which the
            // levels followed down, that guide was left with next to no weight.
            scaleLevels (g, AutoGain::kForgetWeight * settledBefore / settled());
            if (! holdingOnset (g) && farAboveRise (g, settledBefore))
                restartEqualisationLevels (g, AutoGain::kBurstEqWeight * AutoGain::kForgetWeight, g.risenEqDb);
            g.backDownLeft = g.backDownLength;
            break;
        case InputLevel::Event::none: break;
    }
    return 1.0 / settled();
}

void followInputLevels (State& g, Reference const& old, double a, double w, double dt)
{
    g.inputLevel = (g.inputLevel - old.input * w) * a + old.input * w;
    if (g.inputLevel > kSmallestNormal)
        g.soundAge += dt;
    g.eqDryLevel = (g.eqDryLevel - old.eqDry * w) * a + old.eqDry * w;
}

// The part of an equalisation change that has not yet reached the output through the latency, in
// dB: the band energies weighed by the current band gains against the same weighed by the smoothed
// delayed ones.
double pendingEqualisationDb (State& g, float const* bandGain, float const* bandEnergy)
{
    if (bandGain == nullptr)
        return 0.0;
    if (! g.eqActive && g.eqHold <= 0 && ! g.bandRingFilled)
    {
        g.bandRingOnes = true;
        return 0.0;
    }
    if (! g.bandRingFilled)
    {
        for (auto& entry : g.bandRing)
        {
            if (g.bandRingOnes)
                entry.fill (1.0f);
            else
                std::copy_n (bandGain, kBands, entry.begin());
        }
        g.bandRingFilled = true;
    }
    int const length = static_cast<int> (g.reference.size());
    std::copy_n (bandGain, kBands, g.bandRing[static_cast<size_t> (g.bandRingPos)].begin());
    g.bandRingPos = g.bandRingPos + 1 == length ? 0 : g.bandRingPos + 1;
    float const* d = g.bandRing[static_cast<size_t> (g.bandRingPos)].data();
    if (! g.bandSmoothValid)
    {
        std::copy_n (d, kBands, g.bandSmooth);
        g.bandSmoothValid = true;
    }
    float const af = g.levelCoef;
    double D = 0.0, N = 0.0;
    for (int j = 0; j < kBands; ++j)
    {
        g.bandSmooth[j] = (g.bandSmooth[j] - d[j]) * af + d[j];
        D += static_cast<double> (bandEnergy[j]) * static_cast<double> (g.bandSmooth[j]);
        N += static_cast<double> (bandEnergy[j]) * static_cast<double> (bandGain[j]);
    }
    return N > 1e-30 && D > 1e-30 ? 10.0 * std::log10 (N / D) : 0.0;
}

// Whether the saturation has all but stopped sounding: over the last kShortSeconds the wet output is
// more than kChokedDb quieter than the prior expects, and than the settled correction expects where
// that asks for a boost. (A correction that asks for less than the prior is the prior erring on the
// loud side for the material before; new material may well need far more.)
bool chokedMoment (State& g, float Pw, float delayedExpected)
{
    g.shortWet = (g.shortWet - Pw) * g.shortCoef + Pw;
    g.shortExpected = (g.shortExpected - delayedExpected) * g.shortCoef + delayedExpected;
    bool const choked = g.soundTime >= AutoGain::kChokeWatchAfterSeconds && g.shortExpected > g.shortWet * g.chokeRatio;
    // Seconds of choke, counted down as fast by moments that sound: a saturation that sounds no more
    // than it is choked for a long time has not stopped sounding, the correction has to move. Moments
    // the levels hold over anyway (a pause, input beyond the loudness range) do not count.
    if (g.heard.measurable() && ! g.heard.pausing())
        g.chokedFor = choked ? g.chokedFor + 1 : std::max (g.chokedFor - 1, 0);
    return choked && g.chokedFor <= g.chokeLimit;
}

// The wet and expected levels, with the input's coefficient.
void followOutputLevels (State& g, float Pw, float delayedExpected, double a, double w)
{
    g.wetLevel = (g.wetLevel - Pw * w) * a + Pw * w;
    g.expectedLevel = (g.expectedLevel - delayedExpected * w) * a + delayedExpected * w;
}

// This sample's measured correction f: how far the wet level misses the expected one. The first
// snapCount samples take it at once (snapped), the first pullCount are pulled towards it over 10 ms;
// while the start ramp runs, its negative part is kept as the start dip.
float measureCorrection (State& g, int i, int snapCount, int pullCount, double dt, bool& snapped)
{
    float f = static_cast<float> (g.measuredDb);
    snapped = false;
    if (g.inputLevel > kSmallestNormal && g.wetLevel > kSmallestNormal && g.expectedLevel > kSmallestNormal)
    {
        float const ratio = static_cast<float> (std::max (1e-12, g.expectedLevel / g.wetLevel));
        f = std::clamp (std::log10 (ratio) * 20.0f * 0.5f, -80.0f, 24.0f);
        g.soundTime += dt;
        if (g.startRamp < 1.0)
        {
            g.startRamp = (g.startRamp - 1.0) * g.gainCoef + 1.0;
            if (g.startRamp >= 0.999999999999)
                g.startRamp = 1.0;
            // While the start ramp runs, the negative part of the correction applies at once;
            // together with the smoothed correction, which rises at the same rate as the ramp, a
            // too-loud onset is pulled down immediately and a too-quiet one is raised gently.
            g.startDipDb = std::min (0.0f, f);
        }
        if (i < snapCount)
        {
            g.measuredDb = f;
            g.startRamp = 1.0;
            snapped = true;
        }
        else if (i < pullCount)
            g.measuredDb = static_cast<float> ((g.measuredDb - f) * g.switchCoef + f);
    }
    else if (i < snapCount)
    {
        g.measuredDb = static_cast<float> (g.measuredDb);
        snapped = true;
    }
    return f;
}

// The equalisation term: how much the path's equalisation changes the input's loudness, less the
// part of a change still on its way through the latency (pendingDb). Smoothed over 2 ms, and over
// 80 ms more once the measurement has settled and no equalisation control has just moved.
void followEqualisation (State& g, double pendingDb, bool snapped, bool pulling)
{
    if (! (g.inputLevel > kSmallestNormal && g.eqDryLevel > kSmallestNormal))
        return;
    double r = 0.0;
    bool skip = false;
    if (! g.eqActive)
        skip = ! g.eqTermValid;
    else if (! g.eqTermValid)
        skip = true;
    else if (! (snapped || pulling || g.soundTime <= 0.4 || g.eqFollow > 0))
        r = (1.0 - std::min (static_cast<double> (g.eqHold) * g.eqHoldScale, 1.0)) * g.eqSlowCoef;
    g.eqPair[0] = static_cast<float> (r * (g.eqPair[0] - g.inputLevel) + g.inputLevel);
    g.eqPair[1] = static_cast<float> (r * (g.eqPair[1] - g.eqDryLevel) + g.eqDryLevel);
    double z =
        std::clamp (10.0 * std::log10 (static_cast<double> (g.eqPair[0]) / g.eqPair[1]) - pendingDb, -24.0, 48.0);
    if (! (snapped || skip))
        z += (g.eqTermDb - z) * g.eqTermCoef;
    g.eqTermDb = static_cast<float> (z);
    g.eqTermValid = true;
}

void countDownHolds (State& g)
{
    if (g.eqFollow > 0)
        --g.eqFollow;
    if (g.eqHold > 0)
        --g.eqHold;
    if (g.toneHold > 0)
        --g.toneHold;
}

// The smoothed measured correction, rising slowly once settled, plus the start dip: the correction
// term of the gain.
double correctionDb (State& g, float f, bool choked)
{
    double const before = g.measuredDb;
    if (! choked)
        g.measuredDb = (g.measuredDb - f) * g.gainCoef + f;
    if (g.riseHold > 0)
    {
        if (! choked)
            --g.riseHold;
        g.measuredDb = std::min (g.measuredDb, before + g.riseStep);
    }
    if (g.backDownLeft > 0 && ! choked)
    {
        --g.backDownLeft;
        g.measuredDb = std::min (g.measuredDb, g.risenDb);
    }
    if (std::abs (g.measuredDb - f) <= std::max (std::abs (static_cast<double> (f)), 1.0) * 1e-12)
        g.measuredDb = f;
    return g.startDipDb * (1.0 - g.startRamp) + static_cast<double> (static_cast<float> (g.measuredDb));
}

// A path taking over at a program jump starts no more than 3 dB above the outgoing path's
// correction and is released along a smoothstep.
double capAtProgramJump (State& g, double Z)
{
    if (g.onsetLevel > 0.0)
    {
        double const p = std::min (g.soundTime / 0.8 * (g.inputLevel / g.onsetLevel) + g.soundTime / 0.45, 1.0);
        double const q = (3.0 - 2.0 * p) * p * p;
        Z -= std::max (Z - (std::max (static_cast<double> (g.onsetCapDb), 0.0) + 3.0), 0.0) * (1.0 - q);
        if (g.soundTime >= 0.45)
            g.onsetLevel = 0.0;
    }
    return Z;
}

// The hand-over offset moves towards 0 and stops exactly there.
void stepHandover (State& g)
{
    if (g.handoverDb > 0.0f)
        g.handoverDb = std::max (g.handoverDb - g.handoverStep, 0.0f);
    else if (g.handoverDb < 0.0f)
        g.handoverDb = std::min (g.handoverDb - g.handoverStep, 0.0f);
}

// The onset ceiling while the measurement is young.
float onsetCeiling (State& g, float gainDb)
{
    if (g.onsetGuard && g.inputLevel > kSmallestNormal && g.wetLevel > kSmallestNormal)
    {
        float const ceiling = std::log10 (static_cast<float> (g.inputLevel / g.wetLevel)) * 10.0f
                              - AutoGain::kOnsetDepthDb
                              + AutoGain::kOnsetRiseDbPerSecond * static_cast<float> (g.soundTime);
        if (gainDb > ceiling)
            gainDb = ceiling;
        else if (g.soundTime >= AutoGain::kOnsetMinSeconds)
            g.onsetGuard = false;
    }
    return gainDb;
}

// The soft ceiling and the range.
float limitGain (float gainDb)
{
    if (gainDb > 11.0f)
        gainDb = gainDb < 13.0f ? gainDb - 0.25f * ((gainDb - 11.0f) * (gainDb - 11.0f)) : 12.0f;
    return std::clamp (gainDb, -80.0f, 12.0f);
}
} // namespace

void AutoGain::apply (float (*wet)[kControlFrame], Chunk const& c, float* weight, float* heldBack)
{
    assert (! st.reference.empty() && "prepare() sizes the reference ring");
    State& g = st;
    double const sr = c.sampleRate;
    if (c.pos == 0)
        startFrame (g, sr, c.expectedDb, c.glideDb);

    double const dt = 1.0 / sr; // one sample, in seconds
    double const en = c.enabled ? 1.0 : 0.0;
    for (int i = 0; i < c.n; ++i)
    {
        float const Pw = wetPower (g, wet[0][i], wet[1][i]);
        Reference const old = delayReference (g, c.pos + i, c.inputPower[i], c.eqDryPower[i]);
        watchSilence (g, old.input, sr);
        // A moment whose input lies beyond the loudness range (the edge of a step far above full
        // scale) says nothing a listener could match, nor does a pause, nor one where the saturation
        // has all but stopped sounding: the levels and the correction hold over it.
        double const w = momentWeight (g, old.input);
        bool const choked = chokedMoment (g, Pw, old.expected) || g.heard.pausing();
        // The wet's filters ring with such an edge before the delayed input shows it: the levels
        // hold from the moment it enters the reference ring.
        g.edgeAhead.follow (c.inputPower[i], static_cast<int> (g.reference.size()) - 1);
        double const a =
            g.heard.measurable() && ! g.edgeAhead.ahead() && ! choked ? static_cast<double> (g.levelCoef) : 1.0;
        followInputLevels (g, old, a, w, dt);
        double const pendingDb = pendingEqualisationDb (g, c.bandGain, c.bandEnergy);
        followOutputLevels (g, Pw, old.expected, a, w);
        bool snapped = false;
        float const f = measureCorrection (g, i, c.snapCount, c.pullCount, dt, snapped);
        float const W = g.onOff.next (en);
        weight[i] = W;
        followEqualisation (g, pendingDb, snapped, i < c.pullCount);
        countDownHolds (g);
        double measured = correctionDb (g, f, choked);
        // Where the input stopped dead at the end of a burst, what comes is more likely the material
        // from before it: so is the correction, until the sound back is heard.
        if (g.heard.burstHeldBack())
            measured = std::min (measured, g.risenDb);
        double const Z = capAtProgramJump (g, measured);
        stepHandover (g);

        // The onset ceiling and the cap at a program jump hold a young measurement's gain down; the
        // blend learns how far (heldBack).
        float const base = old.expectedDb + g.eqTermDb;
        float const freeDb = (base + static_cast<float> (measured)) + g.handoverDb;
        float const heldDb = onsetCeiling (g, (base + static_cast<float> (Z)) + g.handoverDb);
        float const gainDb = limitGain (heldDb);
        g.lastGainDb = W * gainDb;
        heldBack[i] = heldDb < freeDb ? exp10f (0.05f * W * (freeDb - heldDb)) : 1.0f;
        float const h = exp10f (0.05f * g.lastGainDb);
        wet[0][i] *= h;
        wet[1][i] *= h;
    }
}

} // namespace marrow::dsp::path

// The engine's preparation, reset and block processing: the chunk loop over 16-sample control
// frames, the input analysis, the two paths, the crossfade of a running switch with its hand-overs,
// the output and mix smoothing and the blend.

#include "dsp/engine/SaturatorEngine.h"

#include "dsp/core/DelayRing.h"
#include "dsp/engine/EngineInternal.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace marrow::dsp
{

using namespace enginedetail;

namespace
{

// A switch's pre-roll and fade; the exact silence that clears the loudness statistics; the output
// and mix smoothers' and the power match's time constants.
constexpr double kPreRollSeconds = 0.012;
constexpr double kFadeSeconds = 0.03;
constexpr double kSilenceSeconds = 1.6;
constexpr double kSmoothSeconds = 0.015;
constexpr double kMatchSeconds = 0.004;

// Writes x and returns the value written `delay` samples earlier (delay < ring length).
inline float delayThrough (path::AlignRing& ring, float x, int delay) noexcept
{
    return ringDelay (ring.buffer.data(), ring.mask, ring.pos, x, delay);
}

} // namespace

int SaturatorEngine::prepare (double rate)
{
    double const sr = rate;
    sampleRate = sr;
    samplePeriod = 1.0 / sr;
    latencySamples = paths[0].prepare (sr);
    latencySamples = paths[1].prepare (sr);

    for (AlignRing* ring : { &dryRingL, &dryRingR, &powerRing })
        ring->prepare (latencySamples);
    silentRun = 0;
    silenceLimit = std::max (1, static_cast<int> (std::ceil (kSilenceSeconds * sr)));

    double const smooth = std::exp (-1.0 / (kSmoothSeconds * sr));
    outputSmooth.setCoef (smooth);
    mixSmooth.setCoef (smooth);
    matchCoef = static_cast<float> (std::exp (-1.0 / (kMatchSeconds * sr)));

    preRoll = static_cast<int> (std::ceil (kPreRollSeconds * sr));
    baseFadeLength = std::max (1, static_cast<int> (std::ceil (kFadeSeconds * sr)));

    for (auto& chain : kWeight)
        designKWeighting (chain, sr);

    bands.prepare (sr);
    inputLevel.prepare (sr);
    heardLevel.prepare (sr);
    priorFall = std::pow (10.0, -0.1 * kPriorFallDbPerSecond * kControlFrame / sr);

    for (Blend& b : blends)
        b.prepare (sr);

    // The shared tables are built here, never on the audio thread.
    for (int style = 0; style < 5; ++style)
        curveTable (style);

    reset();
    return latencySamples;
}

SaturatorEngine::SwitchView SaturatorEngine::switchView() const noexcept
{
    SwitchView v;
    v.switching = switching;
    v.audible = active;
    v.position = switchPos;
    v.fadeLength = fadeLength;
    v.preRoll = preRoll;
    v.baseFadeLength = baseFadeLength;
    v.fadeWeight0 = fadeWeight0;
    v.fadeSlope0 = fadeSlope0;
    v.warp = warpActive;
    v.gainHandover = gainHandover;
    v.powerMatched = powerMatched;
    v.matchStrength = matchStrength;
    v.outputHeld = outputHeld;
    v.heldOutputDb = heldOutputDb;
    v.frozenMix = frozenMix;
    v.outputDb = outputSmooth.y2;
    v.mix = mixSmooth.y2;
    v.framePos = framePos;
    v.lastSerial = lastSerial;
    v.applied = applied;
    v.incoming = incoming;
    return v;
}

SaturatorEngine::InputView SaturatorEngine::inputView() const noexcept
{
    return { level, soundAge, silentRun >= silenceLimit, silenceLimit };
}

void SaturatorEngine::reset() noexcept
{
    paths[0].reset();
    paths[1].reset();

    for (AlignRing* ring : { &dryRingL, &dryRingR, &powerRing })
        std::fill (ring->buffer.begin(), ring->buffer.end(), 0.0f);
    silentRun = 0;

    if (warpActive)
        for (Path& p : paths)
            p.setEnvelopeSpeed (1.0);

    active = 0;
    gainHandover = false;
    level = 0.0f;
    soundAge = 0.0;

    for (auto& chain : kWeight)
        resetKWeighting (chain);
    bands.reset();
    inputLevel.reset();
    heardLevel.reset();
    edgeAhead.reset();
    priorPower = 0.0;

    for (Blend& b : blends)
        b.reset();

    started = false;
    framePos = 0;
    warpActive = false;
    halfResetPending = false;
    switching = false;
    statsHandover = false;
}

// The K-weighted power of the undelayed input per sample, the input's level and the band bank's
// energies. The band bank hears nothing of what the level does not take (the edge of a step far
// beyond full scale and its tail): the spectrum of such an edge would stand for the input's for
// seconds. At a sudden fall of the input it forgets the louder past as the automatic gain's
// measurement does, and gets it back if the fall was a gap.
void SaturatorEngine::bandAnalysis (float const* left, float const* right, int m, float* kpow) noexcept
{
    float kL[kControlFrame] = {}, kR[kControlFrame] = {};
    for (int i = 0; i < m; ++i)
    {
        float const yL = runKWeighting (kWeight[0], left[i]);
        float const yR = runKWeighting (kWeight[1], right[i]);
        kpow[i] = 0.5f * (yL * yL + yR * yR);
        switch (inputLevel.follow (kpow[i]))
        {
            case path::InputLevel::Event::fell:
            case path::InputLevel::Event::fellAgain:
                bands.keep();
                bands.scale (path::BandBank::kForgetWeight * static_cast<float> (inputLevel.lastFallRatio()));
                break;
            case path::InputLevel::Event::deeper: bands.scale (static_cast<float> (inputLevel.lastFallRatio())); break;
            case path::InputLevel::Event::returned: bands.restoreKept(); break;
            case path::InputLevel::Event::stood:
            case path::InputLevel::Event::rose:
            case path::InputLevel::Event::backDown:
            case path::InputLevel::Event::none: break;
        }
        if (inputLevel.measurable())
        {
            kL[i] = yL;
            kR[i] = yR;
        }
    }
    bands.analyse (kL, kR, m);
}

void SaturatorEngine::process (SaturatorParams const& S, float* left, float* right, int n) noexcept
{
    if (n <= 0)
        return;
    if (! started)
        startPlaying (S);

    OutputGain gain;
    for (int pos = 0; pos < n;)
    {
        if (switching && switchPos == 0)
            fadeStart();
        if (framePos == 0)
            frameStart (S);

        Chunk c;
        c.length = chunkLength (n - pos);
        c.switching = switching;
        c.audible = active;
        float* const io[2] = { left + pos, right + pos };

        alignDry (io, c);
        bandAnalysis (io[0], io[1], c.length, c.inputPower);
        runAudible (S, io, c);
        if (c.switching)
            runIncoming (S, io, c);
        mixOut (io, c, gain);
        continueStatsHandover (c);

        framePos = (framePos + c.length) & (kControlFrame - 1);
        pos += c.length;
    }
}

// The first block after a reset plays its snapshot at once, without glide or crossfade.
void SaturatorEngine::startPlaying (SaturatorParams const& S) noexcept
{
    outputSmooth.hold (S.output);
    mixSmooth.hold (clampUnit (S.mix));
    paths[active].start (S, Shape::of (S));
    for (Path& p : paths)
        p.setAutoGainAt (S.autogain);
    applied = S;
    lastSerial = S.jumpSerial;
    started = true;
}

// A chunk never crosses a frame boundary, the end of the fade or, for a path that continues the
// audible one or starts fresh, the end of the pre-roll (where the fade's hand-overs happen).
int SaturatorEngine::chunkLength (int remaining) const noexcept
{
    int m = std::min (remaining, kControlFrame - framePos);
    if (switching)
    {
        Path const& B = paths[1 - active];
        m = std::min (m, fadeLength - switchPos);
        if (switchPos < 0 && (B.continuesAudible() || B.startedFresh()))
            m = std::min (m, -switchPos);
    }
    return m;
}

// The dry input, delayed to line up with the wet output.
void SaturatorEngine::alignDry (float* const* in, Chunk& c) noexcept
{
    for (int i = 0; i < c.length; ++i)
    {
        c.dry[0][i] = delayThrough (dryRingL, in[0][i], latencySamples);
        c.dry[1][i] = delayThrough (dryRingR, in[1][i], latencySamples);
    }
}

// The audible path's chunk with its automatic gain, and the mix and output level it plays at: the
// snapshot's, unless a switch runs or a program jump waits to be taken.
void SaturatorEngine::runAudible (SaturatorParams const& S, float* const* in, Chunk& c) noexcept
{
    Path& A = paths[c.audible];
    int const m = c.length;
    bool const sw = c.switching;

    A.run (in, m, framePos, c.wet[0], c.dry, c.ref[0]);
    if (framePos == 0)
        A.lossIntoPrior (bands.slowEnergy);
    bool const current = S.jumpSerial == lastSerial; // no jump waits to be taken
    A.applyAutoGain (c.wet[0], c.inputPower, m, current && ! sw ? S.autogain : applied.autogain, 0, 0, framePos,
                     bands.frameEnergy, c.weight[0], c.heldBack[0]);

    c.mixTarget = applied.mix;
    c.outputTarget = applied.output;
    if (! sw && current)
    {
        c.mixTarget = S.mix;
        c.outputTarget = S.output;
    }
}

// The incoming path's chunk with its automatic gain, the fade weights, and the switch moved on;
// the switch ends with this chunk when the fade does (the chunk is still blended with the roles
// it started with).
void SaturatorEngine::runIncoming (SaturatorParams const& S, float* const* in, Chunk& c) noexcept
{
    Path& B = paths[1 - c.audible];
    int const m = c.length;

    if (outputHeld)
        c.heldGain = heldGainExp (0.05f * heldOutputDb);
    B.run (in, m, framePos, c.wet[1], c.dry, c.ref[1]);
    if (framePos == 0)
        B.lossIntoPrior (bands.slowEnergy);
    // A path that does not continue the audible one is pulled towards its new correction over the
    // rest of the fade, and snaps to its measurement through the pre-roll.
    bool const continuing = B.continuesAudible();
    B.applyAutoGain (c.wet[1], c.inputPower, m, incoming.autogain, continuing ? 0 : std::max (0, -switchPos),
                     continuing ? 0 : (holdAutoGain ? std::max (0, fadeLength - switchPos) : 0), framePos,
                     bands.frameEnergy, c.weight[1], c.heldBack[1]);

    bool const current = S.jumpSerial == lastSerial;
    c.mixTarget = incoming.mix;
    c.outputTarget = current ? S.output : incoming.output;

    c.fadeStart = switchPos;
    for (int i = 0; i < m; ++i)
    {
        float const t =
            std::clamp (static_cast<float> (switchPos + 1 + i) / static_cast<float> (fadeLength), 0.0f, 1.0f);
        c.fade[i] = fadeCurve (t, fadeWeight0, fadeSlope0);
    }
    switchPos += m;
    if (switchPos >= fadeLength)
    {
        active = 1 - active;
        switching = false;
        applied = incoming;
        c.ended = true;
    }
}

// Silence and level of the input power x, aligned with the output. After a long enough silence the
// level, the sound age and both blends' statistics start again. At a sudden fall of the input the
// blends' slow statistics forget the louder past, and get it back if the fall was a gap.
inline void SaturatorEngine::trackInputLevel (float x, Blend& blendA, Blend& blendB) noexcept
{
    switch (heardLevel.follow (x))
    {
        case path::InputLevel::Event::fell:
        case path::InputLevel::Event::fellAgain:
            blendA.keep();
            blendB.keep();
            blendA.scale (Blend::kForgetWeight * static_cast<float> (heardLevel.lastFallRatio()));
            blendB.scale (Blend::kForgetWeight * static_cast<float> (heardLevel.lastFallRatio()));
            break;
        case path::InputLevel::Event::deeper:
            blendA.scale (static_cast<float> (heardLevel.lastFallRatio()));
            blendB.scale (static_cast<float> (heardLevel.lastFallRatio()));
            break;
        case path::InputLevel::Event::returned:
            blendA.restoreKept();
            blendB.restoreKept();
            break;
        case path::InputLevel::Event::stood:
        case path::InputLevel::Event::rose:
        case path::InputLevel::Event::backDown:
        case path::InputLevel::Event::none: break;
    }
    if (! (x == 0.0f))
        silentRun = 0;
    else if (silentRun < silenceLimit)
    {
        if (++silentRun == silenceLimit)
        {
            level = 0.0f;
            soundAge = 0.0;
            blendA.reset();
            blendB.reset();
            levelCoef = static_cast<float> (std::exp (-1.0 / (kYoungLevelSeconds * sampleRate)));
        }
    }
    level = x + levelCoef * (level - x);
    if (level > kSmallestNormal)
        soundAge += samplePeriod;
}

// Blends each path with the dry signal, crossfades while a switch runs and applies the output
// level, writing the result over the input.
void SaturatorEngine::mixOut (float* const* out, Chunk& c, OutputGain& gain) noexcept
{
    double const mixGoal = clampUnit (c.mixTarget);
    Blend& blendA = blends[c.audible];
    Blend& blendB = blends[1 - c.audible];
    auto const& dry = c.dry;
    for (int i = 0; i < c.length; ++i)
    {
        trackInputLevel (delayThrough (powerRing, c.inputPower[i], latencySamples), blendA, blendB);
        float const g = gain.at (static_cast<float> (outputSmooth.follow (c.outputTarget)));
        float const mixNow = static_cast<float> (mixSmooth.follow (mixGoal));
        // The edge of an input far beyond full scale says nothing of how dry and wet add, yet its
        // power would outweigh the material's in the slow statistics for seconds: they hold over it,
        // and over the latency before it, where the wet's filters already ring with it.
        edgeAhead.follow (c.inputPower[i], latencySamples);
        float const statCoef = heardLevel.measurable() && ! edgeAhead.ahead() ? levelCoef : 1.0f;

        if (! c.switching)
        {
            float o[2];
            blendA.tick (o, mixNow, dry, c.ref[0], c.wet[0], i, statCoef, c.weight[0][i], c.heldBack[0][i], nullptr);
            out[0][i] = g * o[0];
            out[1][i] = g * o[1];
            continue;
        }

        // The outgoing path keeps the mix it had when the switch started; the incoming one
        // follows the current mix.
        float oa[2], ob[2];
        blendA.tick (oa, frozenMix, dry, c.ref[0], c.wet[0], i, statCoef, c.weight[0][i], c.heldBack[0][i], nullptr);
        blendB.tick (ob, mixNow, dry, c.ref[1], c.wet[1], i, statCoef, c.weight[1][i], c.heldBack[1][i], &blendA);
        crossfade (out, i, oa, ob, c.fade[i], g, c.heldGain, c.fadeStart + i);
    }
}

// One sample of the crossfade from the outgoing blend's output oa to the incoming one's ob at
// weight w. `at` is the sample's switch position (negative in the pre-roll).
inline void SaturatorEngine::crossfade (float* const* out, int i, float const* oa, float const* ob, float w, float gain,
                                        float held, int at) noexcept
{
    if (powerMatched)
    {
        float const gA = outputHeld ? held : gain;
        float const aL = gA * oa[0], aR = gA * oa[1];
        float const bL = gain * ob[0], bR = gain * ob[1];
        // The powers and cross power are measured over the end of the pre-roll.
        if (at < 0 && at >= latencySamples - preRoll)
        {
            float const PA = aL * aL + aR * aR;
            float const PB = bL * bL + bR * bR;
            float const C = aL * bL + aR * bR;
            matchPowerA = PA + matchCoef * (matchPowerA - PA);
            matchPowerB = PB + matchCoef * (matchPowerB - PB);
            matchCross = C + matchCoef * (matchCross - C);
        }
        // The mix's power is pulled towards the power-weighted sum of both sides, most strongly
        // halfway through the fade.
        float const u = 1.0f - w;
        float const Pmix = ((u * u) * matchPowerA + (w * w) * matchPowerB) + ((2.0f * w) * u) * matchCross;
        float const Ptarget = u * matchPowerA + w * matchPowerB;
        float const q = (4.0f * w) * u;
        float const P = Pmix + (matchStrength * (q * q)) * (Ptarget - Pmix);
        float const comp = (P > 1e-20f && Ptarget > 1e-20f) ? std::sqrt (Ptarget / P) : 1.0f;
        out[0][i] = (aL + (bL - aL) * w) * comp;
        out[1][i] = (aR + (bR - aR) * w) * comp;
    }
    else if (outputHeld && held != gain)
    {
        float const hL = held * oa[0], hR = held * oa[1];
        out[0][i] = hL + (gain * ob[0] - hL) * w;
        out[1][i] = hR + (gain * ob[1] - hR) * w;
    }
    else
    {
        out[0][i] = (oa[0] + (ob[0] - oa[0]) * w) * gain;
        out[1][i] = (oa[1] + (ob[1] - oa[1]) * w) * gain;
    }
}

// During a fresh or power-matched switch the incoming blend's long-term statistics are re-seeded
// from the outgoing blend at every frame end, and a last time when the fade ends.
void SaturatorEngine::continueStatsHandover (Chunk const& c) noexcept
{
    if (statsHandover && c.switching && (framePos + c.length == kControlFrame || c.ended))
    {
        blends[1 - c.audible].reseedFrom (blends[c.audible], false);
        statsHandover = switching;
    }
}

} // namespace marrow::dsp

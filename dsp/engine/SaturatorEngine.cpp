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

void sizeRing(path::AlignRing& ring, int latency)
{
    int const n = ringLength(latency + 12);
    ring.buffer.assign(static_cast<size_t>(n), 0.0f);
    ring.mask = n - 1;
    ring.pos = 0;
}

// Writes x and returns the value written `delay` samples earlier (delay < ring length).
inline float delayThrough(path::AlignRing& ring, float x, int delay) noexcept
{
    return ringDelay(ring.buffer.data(), ring.mask, ring.pos, x, delay);
}

// The output and mix smoothers: two cascaded one-poles toward T, each snapped onto its target when
// within 1e-12 of it (relative, at least absolute); the second follows the first rounded to float.
// A settled smoother repeats exactly, so the shortcut gives the same values.
inline double smoothTo(path::Smoother& s, double T) noexcept
{
    double const t2 = static_cast<float>(T);
    if (s.y1 == T && s.y2 == t2)
        return s.y2;
    s.y1 = T + s.a1 * (s.y1 - T);
    if (std::abs(s.y1 - T) <= 1e-12 * std::max(std::abs(T), 1.0))
        s.y1 = T;
    double const x2 = static_cast<float>(s.y1);
    s.y2 = x2 + s.a2 * (s.y2 - x2);
    if (std::abs(s.y2 - x2) <= 1e-12 * std::max(std::abs(x2), 1.0))
        s.y2 = x2;
    return s.y2;
}

} // namespace

int SaturatorEngine::prepare(double rate)
{
    double const sr = rate;
    sampleRate = sr;
    latency = paths[0].prepare(sr);
    latency = paths[1].prepare(sr);

    sizeRing(dryRingL, latency);
    sizeRing(dryRingR, latency);
    sizeRing(powerRing, latency);
    silentRun = 0;
    silenceLimit = std::max(1, static_cast<int>(std::ceil(1.6 * sr)));

    double const smooth = std::exp(-1.0 / (0.015 * sr));
    outputSmooth.setCoef(smooth);
    mixSmooth.setCoef(smooth);
    matchCoef = static_cast<float>(std::exp(-1.0 / (0.004 * sr)));

    preRoll = static_cast<int>(std::ceil(0.012 * sr));
    baseFadeLength = std::max(1, static_cast<int>(std::ceil(0.03 * sr)));

    for (auto& chain : kWeight)
        designKWeighting(chain, sr);

    bands.prepare(sr);

    for (Blend& b : blends)
        b.prepare(sr);

    // The shared tables are built here, never on the audio thread.
    for (int style = 0; style < 5; ++style)
        curveTable(style);

    reset();
    return latency;
}

void SaturatorEngine::reset() noexcept
{
    paths[0].reset();
    paths[1].reset();

    for (AlignRing* ring : {&dryRingL, &dryRingR, &powerRing})
        std::fill(ring->buffer.begin(), ring->buffer.end(), 0.0f);
    silentRun = 0;

    if (warpActive)
        for (Path& p : paths)
            setSpeed(p, 1.0);

    active = 0;
    gainHandover = false;
    level = 0.0f;
    soundAge = 0.0;

    for (auto& chain : kWeight)
        resetKWeighting(chain);
    bands.reset();

    for (Blend& b : blends)
        b.reset();

    started = false;
    framePos = 0;
    warpActive = false;
    halfResetPending = false;
    switching = false;
    statsHandover = false;
}

// The K-weighted power of the undelayed input per sample, and the band bank's energies.
void SaturatorEngine::bandAnalysis(float const* left, float const* right, int m, float* kpow) noexcept
{
    float kL[kControlFrame], kR[kControlFrame];
    for (int i = 0; i < m; ++i)
    {
        kL[i] = runKWeighting(kWeight[0], left[i]);
        kR[i] = runKWeighting(kWeight[1], right[i]);
        kpow[i] = 0.5f * (kL[i] * kL[i] + kR[i] * kR[i]);
    }

    // The band-pass mix is {0, k, 0}: its output is k times the band signal (the other two terms
    // are zero for the finite signals the base lets through, and only squares of the output are
    // used). The bands are independent, so each sample runs all twenty side by side (the compiler
    // vectorises the band loop; every band still sees its own operations in their order).
    constexpr int K = kBands;
    float l1[K], l2[K], r1[K], r2[K], energy[K], m1[K];
    for (int k = 0; k < K; ++k)
    {
        l1[k] = bands.stateL[k][0];
        l2[k] = bands.stateL[k][1];
        r1[k] = bands.stateR[k][0];
        r2[k] = bands.stateR[k][1];
        energy[k] = bands.energy[k];
        m1[k] = bands.svf[k].m1;
    }
    float const* const a1 = bands.a1;
    float const* const a2 = bands.a2;
    float const* const a3 = bands.a3;
    float const ec = bands.energyCoef;
    for (int i = 0; i < m; ++i)
    {
        float const xL = kL[i], xR = kR[i];
        for (int k = 0; k < K; ++k)
        {
            float const eL = xL - l2[k];
            float const bandL = a1[k] * l1[k] + a2[k] * eL;
            float const lowL = (l2[k] + a2[k] * l1[k]) + a3[k] * eL;
            l1[k] = 2.0f * bandL - l1[k];
            l2[k] = 2.0f * lowL - l2[k];
            float const eR = xR - r2[k];
            float const bandR = a1[k] * r1[k] + a2[k] * eR;
            float const lowR = (r2[k] + a2[k] * r1[k]) + a3[k] * eR;
            r1[k] = 2.0f * bandR - r1[k];
            r2[k] = 2.0f * lowR - r2[k];
            float const bL = m1[k] * bandL;
            float const bR = m1[k] * bandR;
            float const sum = bL + bR, diff = bL - bR;
            float const e = (sum * sum + diff * diff) / 4.0f;
            energy[k] = e + ec * (energy[k] - e);
        }
    }
    for (int k = 0; k < K; ++k)
    {
        bands.stateL[k][0] = l1[k];
        bands.stateL[k][1] = l2[k];
        bands.stateR[k][0] = r1[k];
        bands.stateR[k][1] = r2[k];
        bands.energy[k] = energy[k];
    }
}

void SaturatorEngine::process(SaturatorParams const& S, float* left, float* right, int n) noexcept
{
    if (n <= 0)
        return;

    // First block after a reset: play the snapshot at once, without glide or crossfade.
    if (!started)
    {
        outputSmooth.hold(S.output);
        mixSmooth.hold(clampUnit(S.mix));
        paths[active].start(S, Shape::of(S));
        double const en = S.autogain ? 1.0 : 0.0;
        for (Path& p : paths)
            p.autoGain.setOnOff(en);
        applied = S;
        lastSerial = S.jumpSerial;
        started = true;
    }

    float gainDb = 0.0f, gain = 1.0f; // the output gain of the last sample, reused while it repeats
    double const dt = 1.0 / sampleRate; // one sample, in seconds

    for (int pos = 0; pos < n;)
    {
        if (switching && switchPos == 0)
            fadeStart();
        if (framePos == 0)
            frameStart(S);

        bool const sw = switching;
        int const a = active, b = 1 - active;
        Path& A = paths[a];
        Path& B = paths[b];

        // The chunk never crosses a frame boundary, the end of the fade or the end of the pre-roll.
        int m = std::min(n - pos, kControlFrame - framePos);
        if (sw)
        {
            m = std::min(m, fadeLength - switchPos);
            if (switchPos < 0 && (B.continuous || B.freshStart))
                m = std::min(m, -switchPos);
        }

        float* const in[2] = {left + pos, right + pos};

        // Dry input aligned with the wet output.
        float dry[2][kControlFrame];
        for (int i = 0; i < m; ++i)
        {
            dry[0][i] = delayThrough(dryRingL, in[0][i], latency);
            dry[1][i] = delayThrough(dryRingR, in[1][i], latency);
        }

        float kpow[kControlFrame];
        bandAnalysis(in[0], in[1], m, kpow);

        // The audible path.
        float wetA[2][kControlFrame], refA[2][kControlFrame], weightA[kControlFrame];
        A.run(in, m, framePos, wetA, dry, refA);
        if (framePos == 0)
            A.lossIntoPrior(bands.slowEnergy);
        bool const current = S.jumpSerial == lastSerial; // no jump waits to be taken
        A.autoGain.apply(wetA,
                         {.inputPower = kpow,
                          .eqDryPower = A.dryPower,
                          .n = m,
                          .pos = framePos,
                          .enabled = current && !sw ? S.autogain : applied.autogain,
                          .sampleRate = sampleRate,
                          .expectedDb = expectedDb(A),
                          .bandGain = A.eqBand,
                          .bandEnergy = bands.frameEnergy},
                         weightA);

        float mixTarget = applied.mix, outputTarget = applied.output;
        if (!sw && current)
        {
            mixTarget = S.mix;
            outputTarget = S.output;
        }

        // The incoming path and the fade weights.
        float wetB[2][kControlFrame], refB[2][kControlFrame], weightB[kControlFrame], fade[kControlFrame];
        float held = 1.0f;
        int const startPos = switchPos;
        bool ended = false;
        if (sw)
        {
            if (outputHeld)
                held = heldGainExp(0.05f * heldOutputDb);
            B.run(in, m, framePos, wetB, dry, refB);
            if (framePos == 0)
                B.lossIntoPrior(bands.slowEnergy);
            B.autoGain.apply(wetB,
                             {.inputPower = kpow,
                              .eqDryPower = B.dryPower,
                              .n = m,
                              .pos = framePos,
                              .enabled = incoming.autogain,
                              .snapCount = B.continuous ? 0 : std::max(0, -switchPos),
                              .pullCount = B.continuous ? 0 : (holdAutoGain ? std::max(0, fadeLength - switchPos) : 0),
                              .sampleRate = sampleRate,
                              .expectedDb = expectedDb(B),
                              .bandGain = B.eqBand,
                              .bandEnergy = bands.frameEnergy},
                             weightB);
            mixTarget = incoming.mix;
            outputTarget = current ? S.output : incoming.output;
            for (int i = 0; i < m; ++i)
            {
                float const t = std::clamp(static_cast<float>(switchPos + 1 + i) / static_cast<float>(fadeLength),
                                           0.0f, 1.0f);
                fade[i] = fadeCurve(t, fadeWeight0, fadeSlope0);
            }
            switchPos += m;
            if (switchPos >= fadeLength)
            {
                // The chunk is still blended with the roles it started with.
                active = 1 - active;
                switching = false;
                applied = incoming;
                ended = true;
            }
        }

        double const mixGoal = clampUnit(mixTarget);
        Blend& blendA = blends[a];
        Blend& blendB = blends[b];
        for (int i = 0; i < m; ++i)
        {
            // Silence and level of the input, aligned with the output.
            float const x = delayThrough(powerRing, kpow[i], latency);
            if (!(x == 0.0f))
                silentRun = 0;
            else if (silentRun < silenceLimit)
            {
                if (++silentRun == silenceLimit)
                {
                    level = 0.0f;
                    soundAge = 0.0;
                    blendA.reset();
                    blendB.reset();
                    levelCoef = static_cast<float>(std::exp(-1.0 / (0.05 * sampleRate)));
                }
            }
            level = x + levelCoef * (level - x);
            if (level > kSmallestNormal)
                soundAge += dt;

            float const outDb = static_cast<float>(smoothTo(outputSmooth, outputTarget));
            if (outDb != gainDb)
            {
                gainDb = outDb;
                gain = outDb == 0.0f ? 1.0f : exp10f(0.05f * outDb);
            }
            float const mixNow = static_cast<float>(smoothTo(mixSmooth, mixGoal));

            if (!sw)
            {
                float o[2];
                blendA.tick(o, mixNow, dry, refA, wetA, i, levelCoef, weightA[i], nullptr);
                in[0][i] = gain * o[0];
                in[1][i] = gain * o[1];
                continue;
            }

            // The outgoing path keeps the mix it had when the switch started; the incoming one
            // follows the current mix.
            float oa[2], ob[2];
            blendA.tick(oa, frozenMix, dry, refA, wetA, i, levelCoef, weightA[i], nullptr);
            blendB.tick(ob, mixNow, dry, refB, wetB, i, levelCoef, weightB[i], &blendA);
            float const w = fade[i];
            if (powerMatched)
            {
                float const gA = outputHeld ? held : gain;
                float const aL = gA * oa[0], aR = gA * oa[1];
                float const bL = gain * ob[0], bR = gain * ob[1];
                int const at = startPos + i;
                if (at < 0 && at >= latency - preRoll)
                {
                    float const PA = aL * aL + aR * aR;
                    float const PB = bL * bL + bR * bR;
                    float const C = aL * bL + aR * bR;
                    matchPowerA = PA + matchCoef * (matchPowerA - PA);
                    matchPowerB = PB + matchCoef * (matchPowerB - PB);
                    matchCross = C + matchCoef * (matchCross - C);
                }
                float const u = 1.0f - w;
                float const Pmix = ((u * u) * matchPowerA + (w * w) * matchPowerB) + ((2.0f * w) * u) * matchCross;
                float const Ptarget = u * matchPowerA + w * matchPowerB;
                float const q = (4.0f * w) * u;
                float const P = Pmix + (matchStrength * (q * q)) * (Ptarget - Pmix);
                float const comp = (P > 1e-20f && Ptarget > 1e-20f) ? std::sqrt(Ptarget / P) : 1.0f;
                in[0][i] = (aL + (bL - aL) * w) * comp;
                in[1][i] = (aR + (bR - aR) * w) * comp;
            }
            else if (outputHeld && held != gain)
            {
                float const hL = held * oa[0], hR = held * oa[1];
                in[0][i] = hL + (gain * ob[0] - hL) * w;
                in[1][i] = hR + (gain * ob[1] - hR) * w;
            }
            else
            {
                in[0][i] = (oa[0] + (ob[0] - oa[0]) * w) * gain;
                in[1][i] = (oa[1] + (ob[1] - oa[1]) * w) * gain;
            }
        }

        // During a fresh or power-matched switch the incoming blend's long-term statistics are
        // re-seeded from the outgoing blend at every frame end, and a last time when the fade ends.
        if (statsHandover && sw && (framePos + m == kControlFrame || ended))
        {
            handOverStats(blendA, blendB, false);
            statsHandover = switching;
        }

        framePos = (framePos + m) & 15;
        pos += m;
    }
}

void SaturatorEngine::handOverStats(Blend const& from, Blend& to, bool snap) noexcept
{
    if (!(to.sumDry > 1e-20 && to.sumWet > 1e-20 && from.sumDry > 1e-20 && from.sumWet > 1e-20
          && from.slowDry > kSmallestNormal && from.slowWet > kSmallestNormal))
        return;
    to.slowDry = static_cast<float>(static_cast<double>(from.slowDry) * to.sumDry / from.sumDry);
    to.slowWet = static_cast<float>(static_cast<double>(from.slowWet) * to.sumWet / from.sumWet);
    // The correlation the receiving blend measured since the sums were cleared, corrected by how the
    // sender's settled correlation differs from its own measurement over the same time.
    double c = to.sumCross / std::sqrt(to.sumDry * to.sumWet)
               + static_cast<double>(from.slowCross)
                     / std::sqrt(static_cast<double>(from.slowDry) * static_cast<double>(from.slowWet))
               - from.sumCross / std::sqrt(from.sumDry * from.sumWet);
    c = std::clamp(c, -1.0, 1.0);
    to.slowCross = static_cast<float>(c * std::sqrt(static_cast<double>(to.slowWet) * static_cast<double>(to.slowDry)));
    to.slowWeight = from.slowWeight;
    if (snap)
        to.gainSnap = true;
}

} // namespace marrow::dsp

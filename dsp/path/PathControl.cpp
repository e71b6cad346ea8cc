// Path control, once per 16-sample frame: control smoothing, the holds the automatic gain needs,
// every moving filter design with its frame ramp, and the equalisation tables.

#include "dsp/path/BandBank.h"
#include "dsp/path/Path.h"
#include "dsp/path/PathInternal.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace marrow::dsp::path
{

using namespace detail;

namespace
{
// The tone control's range (dB either way), the shelves' corners and damping (1/0.35), how deep
// each shelf goes at its end of the range, and the level compensation there.
constexpr float kToneRangeDb = 12.0f;
constexpr double kToneHighHz = 993.0;
constexpr double kToneLowHz = 256.0;
constexpr float kToneShelfK = 2.857143f;
constexpr float kToneHighShelfDb = 23.8f;
constexpr float kToneLowShelfDb = 23.7f;
constexpr float kToneCompensationDb = 4.77f;
} // namespace

double Path::frameCoef (double seconds) const noexcept
{
    return std::exp (-1.0 / (seconds * sampleRate / kControlFrame));
}

void Path::holdOnToneStep (float from, float to) noexcept
{
    if (std::abs (to - from) >= kToneStepDb)
        autoGain.holdToneStep (sampleRate);
}

void Path::beginControl (SaturatorParams const& p, BandBank const& bands, double inputPower, double heardPower) noexcept
{
    Voice const& v = voice (shape.style);

    holdOnToneStep (toneTarget, p.tone);

    // Any move of an equalisation control holds the equalisation term's extra smoothing off.
    if (! (p.lowcut == lowcutTarget) || ! (p.highcut == highcutTarget) || ! (p.tone == toneTarget))
    {
        lowcutTarget = p.lowcut;
        highcutTarget = p.highcut;
        toneTarget = p.tone;
        holdEqualisation();
    }
    autoGain.setEqualisationActive (shape.lowcutOn || shape.highcutOn || p.tone != 0.0f);

    float const bias = biasSmooth.next (p.bias);
    // Cut-offs glide as logarithms: a constant rate in octaves.
    float const lc = lowcutSmooth.next (lowcutLog (p.lowcut));
    float const hc = highcutSmooth.next (highcutLog (p.highcut));
    float const tone = toneSmooth.next (p.tone);
    Glide const G { std::exp (lc), std::exp (hc), tone, bias };

    // Level. A rise of 16 dB or more under automatic gain glides slowly, so that the loudness
    // matching can follow; a fall never does.
    float const L = driveLevel (v, p.drive, p.punish);
    float const prev = static_cast<float> (levelSmooth.y2);
    bool slow = false;
    if (p.autogain)
        slow = L != levelTarget ? (L - prev >= kSlowRiseDb) : slowLevel;
    if (slow != slowLevel)
        levelSmooth.setCoef (frameCoef (slow ? kSlowLevelSeconds : kControlSeconds));
    slowLevel = slow;
    levelTarget = L;

    float const Ls = levelSmooth.next (L);
    float const d = exp10f (0.05f * Ls);
    updateCoefs (G, d);
    driveRamp = { exp10f (0.05f * prev), d };

    // The input's level against the model signal's, in steps of 0.1 dB; kept while nothing is heard.
    auto const lossOf = [] (double power) noexcept
    { return std::round (static_cast<float> (-100.0 * std::log10 (power / kModelPower))) * 0.1f; };
    if (inputPower > 0.0)
        inputLossDb = lossOf (inputPower);
    if (heardPower > 0.0)
        heardLossDb = heardPower == inputPower ? inputLossDb : lossOf (heardPower);
    prior (Ls, bias, priorLoss);
    updateEqTables (bands);
}

void Path::startRampsAtEnd() noexcept
{
    for (SvfRamp* ramp :
         { &lowcutRamp, &toneLowRamp, &toneHighRamp, &dryToneLowRamp, &dryToneHighRamp, &dryHighcutRamp })
        ramp->from = ramp->to;
    toneGainRamp.from = toneGainRamp.to;
}

void Path::updateCoefs (Glide const& g, float driveGain) noexcept
{
    startRampsAtEnd();
    if (snapRamps || ! (g.tone == glide.tone))
        designTone (g.tone);
    if (snapRamps || ! (g.lowcutHz == glide.lowcutHz))
        designLowcut (g.lowcutHz);
    if (snapRamps || ! (g.highcutHz == glide.highcutHz))
        designHighcut (g.highcutHz);
    glide = g;

    // Bias point and the gain that keeps the small-signal level steady as it moves.
    Voice const& v = voice (shape.style);
    float const b = biasPoint (v, g.bias);
    float const value = cachedBiasNorm (v, b, driveGain);
    biasRamp = { biasRamp.to, b };
    makeupRamp = { makeupRamp.to, value };

    if (snapRamps)
    {
        startRampsAtEnd();
        biasRamp.from = biasRamp.to;
        makeupRamp.from = makeupRamp.to;
        snapRamps = false;
    }

    toneSteady = toneLowRamp.from == toneLowRamp.to && toneHighRamp.from == toneHighRamp.to;
    if (toneSteady)
    {
        SvfTaps const lo = svfSteadyTaps (toneLowRamp.to.g, toneLowRamp.to.k);
        SvfTaps const hi = svfSteadyTaps (toneHighRamp.to.g, toneHighRamp.to.k);
        toneLowTaps[0] = lo.a1;
        toneLowTaps[1] = lo.a2;
        toneLowTaps[2] = lo.a3;
        toneHighTaps[0] = hi.a1;
        toneHighTaps[1] = hi.a2;
        toneHighTaps[2] = hi.a3;
    }
}

// Tone: a high shelf at 993 Hz and a low shelf at 256 Hz whose gains move in opposite directions,
// with up to 4.77 dB of level compensation at either end. Tone 0 is an identity.
void Path::designTone (float tone) noexcept
{
    double const fs = sampleRate;
    double const rate = oversampledRate();
    float const t = std::clamp (tone, -kToneRangeDb, kToneRangeDb) / kToneRangeDb;
    double const A = std::pow (10.0, static_cast<double> (std::min (t, 0.0f) * kToneHighShelfDb) / 40.0);
    double const B = std::pow (10.0, static_cast<double> (std::max (t, 0.0f) * -kToneLowShelfDb) / 40.0);
    float const k = kToneShelfK;
    // The corners are fixed: their prewarped values change only with the rates.
    if (! (toneWarpFs == fs && toneWarpRate == rate))
    {
        toneWarpFs = fs;
        toneWarpRate = rate;
        toneWarp[0] = svfPrewarp (kToneHighHz, fs);
        toneWarp[1] = svfPrewarp (kToneHighHz, rate);
        toneWarp[2] = svfPrewarp (kToneLowHz, fs);
        toneWarp[3] = svfPrewarp (kToneLowHz, rate);
    }
    dryToneHighRamp.to = svfHighShelfWarped (toneWarp[0], k, A);
    toneHighRamp.to = svfHighShelfWarped (toneWarp[1], k, A);
    dryToneLowRamp.to = svfLowShelfWarped (toneWarp[2], k, B);
    toneLowRamp.to = svfLowShelfWarped (toneWarp[3], k, B);
    toneGainRamp.to = exp10f (0.05f * std::abs (t) * kToneCompensationDb);
}

// Low cut: a second-order high-pass just below the set frequency, resonant with thump.
void Path::designLowcut (float hz) noexcept
{
    double const fs = sampleRate;
    float const f = clampLow (hz, kLowcutMinHz, kLowcutMaxHz);
    float const c = shape.thump ? 0.95f : 0.94f;
    float const k = shape.thump ? 0.7518797f : 1.3157895f; // 1/1.33 with thump, else 1/0.76
    lowcutRamp.to = svfHighPass (c * f, fs, k);
}

// High cut: the dry measure always uses a second-order Butterworth low-pass; the wet path a
// fifth-order Butterworth with steep, else the matched one-pole at 1.24 times the frequency.
void Path::designHighcut (float hz) noexcept
{
    double const fs = sampleRate;
    double const rate = oversampledRate();
    float const f = clampLow (hz, kHighcutMinHz, kHighcutMaxHz);
    dryHighcutRamp.to = svfLowPass (std::min (static_cast<double> (f), 0.45 * fs), fs, 1.4142135f);
    // Both channels get the same designs: each is computed once and its coefficients copied to
    // the right channel, whose states stay its own.
    Channel& left = chans[0];
    Channel& right = chans[1];
    if (shape.steep)
    {
        auto const designSteep = [f] (Channel& ch)
        {
            ch.steepOnePole.design (std::min (std::max (f, 1.0f), 0.49f * ch.steepOnePole.sampleRate));
            ch.steepSvf1.design (std::min (std::max (f, 5.0f), 0.497f * ch.steepSvf1.sampleRate), 1.618034f);
            ch.steepSvf2.design (std::min (std::max (f, 5.0f), 0.497f * ch.steepSvf2.sampleRate), 0.618034f);
        };
        designSteep (left);
        // start gives both channels' sections the same rate; should they ever differ, each
        // channel designs for its own.
        if (right.steepOnePole.sampleRate == left.steepOnePole.sampleRate
            && right.steepSvf1.sampleRate == left.steepSvf1.sampleRate
            && right.steepSvf2.sampleRate == left.steepSvf2.sampleRate)
        {
            right.steepOnePole.copyCoefficients (left.steepOnePole);
            right.steepSvf1.copyCoefficients (left.steepSvf1);
            right.steepSvf2.copyCoefficients (left.steepSvf2);
        }
        else
        {
            designSteep (right);
        }
    }
    else
    {
        double fc = std::min (1.24 * f, 0.49 * rate);
        if (fc < 1.0)
            fc = 1.0;
        left.highcutPole.design (fc, rate);
        right.highcutPole.copyCoefficients (left.highcutPole);
    }
}

double Path::oversampledRate() const noexcept
{
    int const r = 2 << std::clamp (shape.quality, 0, 2);
    return r * sampleRate;
}

void Path::updateEqTables (BandBank const& bands) noexcept
{
    bool const lowcutOn = shape.lowcutOn;
    bool const highcutOn = shape.highcutOn;
    SvfCoefs const& lc = lowcutRamp.to;
    SvfCoefs const& hi = dryToneHighRamp.to;
    SvfCoefs const& lo = dryToneLowRamp.to;
    SvfCoefs const& cut = dryHighcutRamp.to;
    float const gamma = toneGainRamp.to;
    if (lowcutOn == eqKeyLowcutOn && highcutOn == eqKeyHighcutOn && eqKey[0] == lc && eqKey[1] == hi && eqKey[2] == lo
        && eqKey[3] == cut && gamma == eqKeyGain)
        return;

    eqKeyLowcutOn = lowcutOn;
    eqKeyHighcutOn = highcutOn;
    eqKey[0] = lc;
    eqKey[1] = hi;
    eqKey[2] = lo;
    eqKey[3] = cut;
    eqKeyGain = gamma;

    double const fs = sampleRate;

    // The prewarped band and harmonic frequencies change only with the rate and the band centres.
    bool warpCurrent = eqWarpFs == fs;
    for (int i = 0; i < kBands && warpCurrent; ++i)
        warpCurrent = eqWarpFreq[i] == bands.freq[i];
    if (! warpCurrent)
    {
        eqWarpFs = fs;
        for (int i = 0; i < kBands; ++i)
        {
            eqWarpFreq[i] = bands.freq[i];
            double const f = bands.freq[i];
            for (int h = 1; h <= 8; ++h)
                eqWarp[i][h - 1] = svfPrewarp (h * f, fs);
        }
    }

    float const gamma2 = gamma * gamma;
    for (int i = 0; i < kBands; ++i)
    {
        double const f = bands.freq[i];
        // The fundamental's prewarped value is eqWarp[i][0]: 1·f is f exactly.
        bandWeight[i] = lowcutOn ? static_cast<float> (svfPowerResponse (lc, eqWarp[i][0])) : 1.0f;
        for (int h = 1; h <= 8; ++h)
        {
            double const hf = h * f;
            if (hf < 0.49 * fs)
            {
                double const w = eqWarp[i][h - 1];
                float const Hh = static_cast<float> (svfPowerResponse (hi, w));
                float const Hl = static_cast<float> (svfPowerResponse (lo, w));
                float const Hc = highcutOn ? static_cast<float> (svfPowerResponse (cut, w)) : 1.0f;
                harmonicGain[i][h - 1] = ((Hh * gamma2) * Hl) * Hc;
            }
            else
            {
                harmonicGain[i][h - 1] = 0.0f;
            }
        }
        eqBand[i] = bandWeight[i] * harmonicGain[i][0];
    }
}

} // namespace marrow::dsp::path

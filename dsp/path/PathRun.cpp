// Path frame processing: one chunk of a control frame through the whole chain, plus the dry measure
// and the conditioned reference that the loudness matching and the blend need.
//
// The output is compared bit for bit across builds, block sizes and code paths, so every stage keeps
// its operations and their order exactly: ramps are evaluated as from + (to − from)·t (per sample, or
// once per chunk where the result cannot depend on t), each filter rounds where its scalar form
// rounds, and the two channels, which never exchange data, only change places in time (each stage
// runs for both channels before the next starts). The filter stages run either one channel after the
// other (the reference) or both channels in the two lanes of SSE registers (FilterPairs.h), which
// repeats the scalar arithmetic lane by lane.

#include "dsp/path/Path.h"

#include "dsp/core/CodePath.h"
#include "dsp/core/DelayRing.h"
#include "dsp/core/FilterPairs.h"

#include <algorithm>

namespace marrow::dsp::path
{

namespace
{
// A dry sample as the conditioned reference takes it (kMaxReferenceAmplitude).
inline float limitReference (float x) noexcept
{
    return std::clamp (x, -kMaxReferenceAmplitude, kMaxReferenceAmplitude);
}

// One state-variable section's constants and output mix at one sample of a gliding ramp: the
// constants come from svfTaps of the interpolated g and k, exactly as a per-sample svfProcess
// would compute them. Plain floats, so that arrays of sections cost nothing until written.
struct SvfSection
{
    float a1, a2, a3;
    float m0, m1, m2;
};

inline SvfSection sectionAt (SvfRamp const& ramp, float t) noexcept
{
    SvfCoefs const c = ramp.at (t);
    SvfTaps const taps = svfTaps (c.g, c.k);
    return { taps.a1, taps.a2, taps.a3, c.m0, c.m1, c.m2 };
}

// The sections of one ramp across a chunk. When the ramp's start and end compare equal,
// from + (to − from)·t rounds to the same value for every t > 0 (infinities included), so the
// section is the same at every sample and is computed once.
class SectionGlide
{
public:
    explicit SectionGlide (SvfRamp const& r) noexcept
        : ramp (r),
          held (r.from == r.to)
    {
        if (held)
            section = sectionAt (r, 1.0f);
    }

    SvfSection at (float t) const noexcept { return held ? section : sectionAt (ramp, t); }

private:
    SvfRamp const& ramp;
    bool held;
    SvfSection section {};
};

inline float svfProcess (float x, SvfSection const& s, float& ic1, float& ic2) noexcept
{
    return marrow::dsp::svfProcess (x, SvfTaps { s.a1, s.a2, s.a3 }, s.m0, s.m1, s.m2, ic1, ic2);
}

inline FloatPair svfProcess (FloatPair x, SvfSection const& s, SvfStatePair& state) noexcept
{
    return state.process (x, SvfTaps { s.a1, s.a2, s.a3 }, s.m0, s.m1, s.m2);
}

constexpr int kMaxTop = kControlFrame * kMaxOversampling;
} // namespace

// One chunk of n base samples at position pos of the frame: the frame's constants and the per-sample
// values that both channels share (ramp values, gliding sections), computed once.
struct Path::ChunkRun
{
    ChunkRun (Path& path, int chunkLength, int position) noexcept
        : p (path),
          n (chunkLength),
          pos (position)
    {
    }

    Path& p;
    int const n, pos;
    int const q = std::clamp (p.shape.quality, 0, 2);
    int const r = 2 << q;
    int const count = n * r;
    Voice const& v = voice (p.shape.style);
    saturation::CurveTable const& table = curveTable (p.shape.style);
    bool const lowcutOn = p.shape.lowcutOn;
    bool const highcutOn = p.shape.highcutOn;
    bool const paired = codePath() != CodePath::reference;

    // The dry measure's sections after the low cut: tone high and low shelf, tone gain, high cut.
    struct DrySections
    {
        SvfSection toneHigh, toneLow, highcut;
        float toneGain;
    };

    SvfSection lowcut[kControlFrame];
    DrySections dry[kControlFrame];
    float drive[kControlFrame];
    float bias[kMaxTop], makeup[kMaxTop], toneGain[kMaxTop];
    SvfSection toneHigh[kMaxTop], toneLow[kMaxTop];

    // Frame position of base sample i and of oversampled sample m, in frames.
    float baseTime (int i) const noexcept { return static_cast<float> (pos + 1 + i) * 0.0625f; }
    float topTime (int m) const noexcept
    {
        float const frameStep = 1.0f / static_cast<float> (kControlFrame * r);
        return static_cast<float> (pos * r + m + 1) * frameStep;
    }

    void measureDry (float* const* channels) noexcept;
    void measureDryPair (float* const* channels) noexcept;
    void inputStage (float* const* channels) noexcept;
    void upsample() noexcept;
    void topRateRamps() noexcept;
    void oversampledChain() noexcept;
    float* top (int c) const noexcept { return p.oversamplers[q][c].buffers[q + 1].data(); }
    void emphasise (int c) noexcept;
    void emphasisePair() noexcept;
    void saturate (int c) noexcept;
    void saturatePair() noexcept;
    void restore (int c) noexcept;
    void restorePair() noexcept;
    void deEmphasisePair() noexcept;
    void pad (int c) noexcept;
    void shapePair() noexcept;
    void downsample() noexcept;
    void removeDcAndAlign (float (*wet)[kControlFrame], float const (*ref)[kControlFrame],
                           float (*refOut)[kControlFrame]) noexcept;
};

void Path::run (float* const* channels, int n, int pos, float (*wet)[kControlFrame], float const (*ref)[kControlFrame],
                float (*refOut)[kControlFrame]) noexcept
{
    ChunkRun chunk (*this, n, pos);
    chunk.measureDry (channels);
    chunk.inputStage (channels);
    chunk.upsample();
    chunk.topRateRamps();
    chunk.oversampledChain();
    chunk.downsample();
    chunk.removeDcAndAlign (wet, ref, refOut);
}

// The dry measure: K-weighted power of the input after the path's equalisation (low cut, tone, tone
// gain, a second-order high cut), without the saturation. Each sample's sections are computed once
// for both channels; the low cut's are kept for the input stage.
void Path::ChunkRun::measureDry (float* const* channels) noexcept
{
    SectionGlide const lowcutGlide (p.lowcutRamp), toneHighGlide (p.dryToneHighRamp), toneLowGlide (p.dryToneLowRamp),
        highcutGlide (p.dryHighcutRamp);
    for (int i = 0; i < n; ++i)
    {
        float const t = baseTime (i);
        if (lowcutOn)
            lowcut[i] = lowcutGlide.at (t);
        dry[i].toneHigh = toneHighGlide.at (t);
        dry[i].toneLow = toneLowGlide.at (t);
        dry[i].toneGain = p.toneGainRamp.at (t);
        dry[i].highcut = highcutOn ? highcutGlide.at (t) : SvfSection {};
    }
    if (paired)
    {
        measureDryPair (channels);
        return;
    }
    for (int i = 0; i < n; ++i)
    {
        float power = 0.0f;
        for (int c = 0; c < 2; ++c)
        {
            Channel& ch = p.chans[c];
            float x = channels[c][i];
            if (lowcutOn)
                x = svfProcess (x, lowcut[i], ch.dryLowcutState[0], ch.dryLowcutState[1]);
            x = svfProcess (x, dry[i].toneHigh, ch.dryToneState[2], ch.dryToneState[3]);
            x = svfProcess (x, dry[i].toneLow, ch.dryToneState[0], ch.dryToneState[1]);
            x *= dry[i].toneGain;
            if (highcutOn)
                x = svfProcess (x, dry[i].highcut, ch.dryHighcutState[0], ch.dryHighcutState[1]);
            float const y = runKWeighting (ch.kWeight, x);
            power += (y * 0.5f) * y;
        }
        p.dryPower[i] = power;
    }
}

// The dry measure's filters for both channels in SSE lanes; the power sums left then right as above.
void Path::ChunkRun::measureDryPair (float* const* channels) noexcept
{
    Channel& L = p.chans[0];
    Channel& R = p.chans[1];
    SvfStatePair lowcutState (L.dryLowcutState, R.dryLowcutState);
    SvfStatePair toneHighState (L.dryToneState + 2, R.dryToneState + 2), toneLowState (L.dryToneState, R.dryToneState);
    SvfStatePair highcutState (L.dryHighcutState, R.dryHighcutState);
    BiquadPair k0 (L.kWeight[0], R.kWeight[0]), k1 (L.kWeight[1], R.kWeight[1]), k2 (L.kWeight[2], R.kWeight[2]);
    for (int i = 0; i < n; ++i)
    {
        FloatPair x = floatPair (channels[0][i], channels[1][i]);
        if (lowcutOn)
            x = svfProcess (x, lowcut[i], lowcutState);
        x = svfProcess (x, dry[i].toneHigh, toneHighState);
        x = svfProcess (x, dry[i].toneLow, toneLowState);
        x = x * floatPair (dry[i].toneGain);
        if (highcutOn)
            x = svfProcess (x, dry[i].highcut, highcutState);
        FloatPair const y = k2.process (k1.process (k0.process (x)));
        FloatPair const e = (y * floatPair (0.5f)) * y;
        float power = 0.0f;
        power += e[0];
        power += e[1];
        p.dryPower[i] = power;
    }
    lowcutState.store (L.dryLowcutState, R.dryLowcutState);
    toneHighState.store (L.dryToneState + 2, R.dryToneState + 2);
    toneLowState.store (L.dryToneState, R.dryToneState);
    highcutState.store (L.dryHighcutState, R.dryHighcutState);
    k0.store (L.kWeight[0], R.kWeight[0]);
    k1.store (L.kWeight[1], R.kWeight[1]);
    k2.store (L.kWeight[2], R.kWeight[2]);
}

// Base rate: coupling high-pass, low cut, drive, into the oversamplers' base buffers.
void Path::ChunkRun::inputStage (float* const* channels) noexcept
{
    for (int i = 0; i < n; ++i)
        drive[i] = p.driveRamp.at (baseTime (i));
    if (paired)
    {
        Channel& L = p.chans[0];
        Channel& R = p.chans[1];
        BiquadPair couple (L.couple, R.couple);
        SvfStatePair lowcutState (L.lowcutState, R.lowcutState);
        float* const baseL = p.oversamplers[q][0].buffers[0].data();
        float* const baseR = p.oversamplers[q][1].buffers[0].data();
        for (int i = 0; i < n; ++i)
        {
            FloatPair x = couple.process (floatPair (channels[0][i], channels[1][i]));
            if (lowcutOn)
                x = svfProcess (x, lowcut[i], lowcutState);
            x = x * floatPair (drive[i]);
            baseL[i] = x[0];
            baseR[i] = x[1];
        }
        couple.store (L.couple, R.couple);
        lowcutState.store (L.lowcutState, R.lowcutState);
        return;
    }
    for (int c = 0; c < 2; ++c)
    {
        Channel& ch = p.chans[c];
        float const* const in = channels[c];
        float* const base = p.oversamplers[q][c].buffers[0].data();
        for (int i = 0; i < n; ++i)
        {
            float x = static_cast<float> (ch.couple.process (in[i]));
            if (lowcutOn)
                x = svfProcess (x, lowcut[i], ch.lowcutState[0], ch.lowcutState[1]);
            base[i] = x * drive[i];
        }
    }
}

void Path::ChunkRun::upsample() noexcept
{
    for (int c = 0; c < 2; ++c)
        p.oversamplers[q][c].upsample (n);
}

// The oversampled ramps (bias, make-up, tone gain) and a gliding tone's two sections at each
// oversampled sample, shared by both channels.
void Path::ChunkRun::topRateRamps() noexcept
{
    for (int m = 0; m < count; ++m)
    {
        float const tp = topTime (m);
        bias[m] = p.biasRamp.at (tp);
        makeup[m] = p.makeupRamp.at (tp);
        toneGain[m] = p.toneGainRamp.at (tp);
    }
    if (! p.toneSteady)
    {
        SectionGlide const toneHighGlide (p.toneHighRamp), toneLowGlide (p.toneLowRamp);
        for (int m = 0; m < count; ++m)
        {
            float const tp = topTime (m);
            toneHigh[m] = toneHighGlide.at (tp);
            toneLow[m] = toneLowGlide.at (tp);
        }
    }
}

// Both channels at the oversampled rate, in place: pre-emphasis and the bias point, the saturation,
// then de-emphasis and make-up, droop correction, pad, the fixed shelves, tone and high cut. Each
// filter stage runs over the whole chunk, so the saturation's long per-sample work does not stall
// the filters' recurrences. The saturation sees the signal around the bias point; the polarity is
// undone after it.
void Path::ChunkRun::oversampledChain() noexcept
{
    if (paired)
        emphasisePair();
    else
        for (int c = 0; c < 2; ++c)
            emphasise (c);
    if (paired)
        saturatePair();
    else
        for (int c = 0; c < 2; ++c)
            saturate (c);
    if (paired)
        restorePair();
    else
        for (int c = 0; c < 2; ++c)
            restore (c);
}

// Leaves the saturation's input (u·P + b, u the pre-emphasised sample) in the top-rate buffer.
void Path::ChunkRun::emphasise (int c) noexcept
{
    Channel& ch = p.chans[c];
    float* const buf = top (c);
    float const P = v.polarity;
    for (int m = 0; m < count; ++m)
    {
        float const u = static_cast<float> (ch.pre.process (buf[m]));
        buf[m] = u * P + bias[m];
    }
}

// emphasise for both channels in SSE lanes.
void Path::ChunkRun::emphasisePair() noexcept
{
    Channel& L = p.chans[0];
    Channel& R = p.chans[1];
    float* const bufL = top (0);
    float* const bufR = top (1);
    FloatPair const P = floatPair (v.polarity);
    BiquadPair pre (L.pre, R.pre);
    for (int m = 0; m < count; ++m)
    {
        FloatPair const u = pre.process (floatPair (bufL[m], bufR[m]));
        FloatPair const x = u * P + floatPair (bias[m]);
        bufL[m] = x[0];
        bufR[m] = x[1];
    }
    pre.store (L.pre, R.pre);
}

void Path::ChunkRun::saturate (int c) noexcept
{
    saturation::JointSaturation& joint = p.chans[c].joint;
    float* const buf = top (c);
    CodePath const path = codePath();
    for (int m = 0; m < count; ++m)
        buf[m] = joint.tick (static_cast<double> (buf[m]), static_cast<double> (bias[m]), table, path);
}

// saturate for both channels side by side: each solver runs the arithmetic of its own tick.
void Path::ChunkRun::saturatePair() noexcept
{
    saturation::JointSaturation& left = p.chans[0].joint;
    saturation::JointSaturation& right = p.chans[1].joint;
    float* const bufL = top (0);
    float* const bufR = top (1);
    CodePath const path = codePath();
    for (int m = 0; m < count; ++m)
    {
        double const b = static_cast<double> (bias[m]);
        double const x[2] = { static_cast<double> (bufL[m]), static_cast<double> (bufR[m]) };
        double const y[2] = { b, b };
        float out[2];
        saturation::JointSaturation::tickPair (left, right, x, y, table, path, out);
        bufL[m] = out[0];
        bufR[m] = out[1];
    }
}

void Path::ChunkRun::restore (int c) noexcept
{
    Channel& ch = p.chans[c];
    float* const buf = top (c);
    float const P = v.polarity;
    float const t3 = ch.droopTaps[0], t2 = ch.droopTaps[1], t1 = ch.droopTaps[2], t0 = ch.droopTaps[3];
    float* const h = ch.droopHistory;
    bool const extraLowpass = v.extraLowpassHz > 0.0f;
    bool const toneSteady = p.toneSteady;
    bool const steep = p.shape.steep;
    SvfTaps const highTaps { p.toneHighTaps[0], p.toneHighTaps[1], p.toneHighTaps[2] };
    SvfTaps const lowTaps { p.toneLowTaps[0], p.toneLowTaps[1], p.toneLowTaps[2] };
    SvfCoefs const& hi = p.toneHighRamp.to;
    SvfCoefs const& lo = p.toneLowRamp.to;
    for (int m = 0; m < count; ++m)
    {
        float const s = buf[m];
        float const d = static_cast<float> (ch.de.process (static_cast<double> ((s * P) * makeup[m])));

        // Droop correction: symmetric 7-tap FIR over d and its six predecessors.
        float x = ((t0 * h[2] + t1 * (h[1] + h[3])) + t2 * (h[0] + h[4])) + t3 * (d + h[5]);
        h[5] = h[4];
        h[4] = h[3];
        h[3] = h[2];
        h[2] = h[1];
        h[1] = h[0];
        h[0] = d;

        // Pad to a whole number of base samples of delay.
        if (ch.padLength > 0)
        {
            float const delayed = ch.padRing[ch.padPos];
            ch.padRing[ch.padPos] = x;
            ch.padPos = ch.padPos + 1 == ch.padLength ? 0 : ch.padPos + 1;
            x = delayed;
        }

        if (extraLowpass)
            x = static_cast<float> (ch.extraLowpass.process (x));
        x = static_cast<float> (ch.lowShelf.process (x));
        x = static_cast<float> (ch.highShelf.process (x));

        if (toneSteady)
        {
            x = svfProcess (x, highTaps, hi.m0, hi.m1, hi.m2, ch.toneState[2], ch.toneState[3]);
            x = svfProcess (x, lowTaps, lo.m0, lo.m1, lo.m2, ch.toneState[0], ch.toneState[1]);
        }
        else
        {
            x = svfProcess (x, toneHigh[m], ch.toneState[2], ch.toneState[3]);
            x = svfProcess (x, toneLow[m], ch.toneState[0], ch.toneState[1]);
        }
        x *= toneGain[m];

        if (highcutOn)
        {
            if (steep)
            {
                x = ch.steepOnePole.process (x);
                x = ch.steepSvf1.process (x);
                x = ch.steepSvf2.process (x);
            }
            else
            {
                x = ch.highcutPole.process (x);
            }
        }
        buf[m] = x;
    }
}

// restore for both channels in the lanes of SSE registers, stage by stage over the chunk: each
// stage is its own recurrence, so every channel still sees its operations in the scalar order.
void Path::ChunkRun::restorePair() noexcept
{
    deEmphasisePair();
    for (int c = 0; c < 2; ++c)
        pad (c);
    shapePair();
}

// De-emphasis with the make-up gain (the polarity undone), then the droop correction.
void Path::ChunkRun::deEmphasisePair() noexcept
{
    Channel& L = p.chans[0];
    Channel& R = p.chans[1];
    float* const bufL = top (0);
    float* const bufR = top (1);
    FloatPair const P = floatPair (v.polarity);
    FloatPair const t3 = floatPair (L.droopTaps[0], R.droopTaps[0]), t2 = floatPair (L.droopTaps[1], R.droopTaps[1]),
                    t1 = floatPair (L.droopTaps[2], R.droopTaps[2]), t0 = floatPair (L.droopTaps[3], R.droopTaps[3]);
    FloatPair h[6];
    for (int k = 0; k < 6; ++k)
        h[k] = floatPair (L.droopHistory[k], R.droopHistory[k]);
    BiquadPair de (L.de, R.de);
    for (int m = 0; m < count; ++m)
    {
        FloatPair const s = floatPair (bufL[m], bufR[m]);
        FloatPair const d = de.process ((s * P) * floatPair (makeup[m]));

        FloatPair const x = ((t0 * h[2] + t1 * (h[1] + h[3])) + t2 * (h[0] + h[4])) + t3 * (d + h[5]);
        h[5] = h[4];
        h[4] = h[3];
        h[3] = h[2];
        h[2] = h[1];
        h[1] = h[0];
        h[0] = d;
        bufL[m] = x[0];
        bufR[m] = x[1];
    }
    for (int k = 0; k < 6; ++k)
    {
        L.droopHistory[k] = h[k][0];
        R.droopHistory[k] = h[k][1];
    }
    de.store (L.de, R.de);
}

// The pad, a plain delay of one channel to a whole number of base samples.
void Path::ChunkRun::pad (int c) noexcept
{
    Channel& ch = p.chans[c];
    if (ch.padLength <= 0)
        return;
    float* const buf = top (c);
    for (int m = 0; m < count; ++m)
    {
        float const delayed = ch.padRing[ch.padPos];
        ch.padRing[ch.padPos] = buf[m];
        ch.padPos = ch.padPos + 1 == ch.padLength ? 0 : ch.padPos + 1;
        buf[m] = delayed;
    }
}

// The voice's extra low-pass and fixed shelves, the tone with its gain, and the high cut.
void Path::ChunkRun::shapePair() noexcept
{
    Channel& L = p.chans[0];
    Channel& R = p.chans[1];
    float* const bufL = top (0);
    float* const bufR = top (1);
    bool const extraLowpass = v.extraLowpassHz > 0.0f;
    bool const toneSteady = p.toneSteady;
    bool const steep = p.shape.steep;
    SvfTaps const highTaps { p.toneHighTaps[0], p.toneHighTaps[1], p.toneHighTaps[2] };
    SvfTaps const lowTaps { p.toneLowTaps[0], p.toneLowTaps[1], p.toneLowTaps[2] };
    SvfCoefs const& hi = p.toneHighRamp.to;
    SvfCoefs const& lo = p.toneLowRamp.to;

    BiquadPair extra (L.extraLowpass, R.extraLowpass);
    BiquadPair lowShelf (L.lowShelf, R.lowShelf), highShelf (L.highShelf, R.highShelf);
    SvfStatePair toneHighState (L.toneState + 2, R.toneState + 2), toneLowState (L.toneState, R.toneState);
    OnePolePair steepOnePole (L.steepOnePole, R.steepOnePole);
    SvfPair steepSvf1 (L.steepSvf1, R.steepSvf1), steepSvf2 (L.steepSvf2, R.steepSvf2);
    HighcutPolePair highcutPole (L.highcutPole, R.highcutPole);
    for (int m = 0; m < count; ++m)
    {
        FloatPair x = floatPair (bufL[m], bufR[m]);
        if (extraLowpass)
            x = extra.process (x);
        x = lowShelf.process (x);
        x = highShelf.process (x);

        if (toneSteady)
        {
            x = toneHighState.process (x, highTaps, hi.m0, hi.m1, hi.m2);
            x = toneLowState.process (x, lowTaps, lo.m0, lo.m1, lo.m2);
        }
        else
        {
            x = svfProcess (x, toneHigh[m], toneHighState);
            x = svfProcess (x, toneLow[m], toneLowState);
        }
        x = x * floatPair (toneGain[m]);

        if (highcutOn)
        {
            if (steep)
            {
                x = steepOnePole.process (x);
                x = steepSvf1.process (x);
                x = steepSvf2.process (x);
            }
            else
            {
                x = highcutPole.process (x);
            }
        }
        bufL[m] = x[0];
        bufR[m] = x[1];
    }
    extra.store (L.extraLowpass, R.extraLowpass);
    lowShelf.store (L.lowShelf, R.lowShelf);
    highShelf.store (L.highShelf, R.highShelf);
    toneHighState.store (L.toneState + 2, R.toneState + 2);
    toneLowState.store (L.toneState, R.toneState);
    steepOnePole.store (L.steepOnePole, R.steepOnePole);
    steepSvf1.store (L.steepSvf1, R.steepSvf1);
    steepSvf2.store (L.steepSvf2, R.steepSvf2);
    highcutPole.store (L.highcutPole, R.highcutPole);
}

void Path::ChunkRun::downsample() noexcept
{
    for (int c = 0; c < 2; ++c)
        p.oversamplers[q][c].downsample (n);
}

// DC removal, then the align ring that makes every quality's delay the same; the reference passes the
// same two linear high-pass filters.
void Path::ChunkRun::removeDcAndAlign (float (*wet)[kControlFrame], float const (*ref)[kControlFrame],
                                       float (*refOut)[kControlFrame]) noexcept
{
    float dc[2][kControlFrame];
    if (paired)
    {
        Channel& L = p.chans[0];
        Channel& R = p.chans[1];
        DcBlockPair dcBlock (L.dcBlock, R.dcBlock), refDcBlock (L.refDcBlock, R.refDcBlock);
        BiquadPair refCouple (L.refCouple, R.refCouple);
        float const* const baseL = p.oversamplers[q][0].buffers[0].data();
        float const* const baseR = p.oversamplers[q][1].buffers[0].data();
        for (int i = 0; i < n; ++i)
        {
            FloatPair const y = narrow (dcBlock.process (widen (floatPair (baseL[i], baseR[i]))));
            dc[0][i] = y[0];
            dc[1][i] = y[1];
            FloatPair const conditioned = narrow (refDcBlock.process (
                refCouple.process (widen (floatPair (limitReference (ref[0][i]), limitReference (ref[1][i]))))));
            refOut[0][i] = conditioned[0];
            refOut[1][i] = conditioned[1];
        }
        dcBlock.store (L.dcBlock, R.dcBlock);
        refDcBlock.store (L.refDcBlock, R.refDcBlock);
        refCouple.store (L.refCouple, R.refCouple);
    }
    else
    {
        for (int c = 0; c < 2; ++c)
        {
            Channel& ch = p.chans[c];
            float const* const base = p.oversamplers[q][c].buffers[0].data();
            for (int i = 0; i < n; ++i)
            {
                dc[c][i] = static_cast<float> (ch.dcBlock.process (base[i]));
                refOut[c][i] =
                    static_cast<float> (ch.refDcBlock.process (ch.refCouple.process (limitReference (ref[c][i]))));
            }
        }
    }
    for (int c = 0; c < 2; ++c)
    {
        AlignRing& ring = p.alignRings[q][c];
        float* const rb = ring.buffer.data();
        for (int i = 0; i < n; ++i)
            wet[c][i] = ringDelay (rb, ring.mask, ring.pos, dc[c][i], p.alignDelay);
    }
}

} // namespace marrow::dsp::path

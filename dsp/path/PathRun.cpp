// Path frame processing: one chunk of a control frame through the whole chain, plus the dry measure
// and the conditioned reference that the loudness matching and the blend need.

#include "dsp/path/Path.h"

#include "dsp/core/DelayRing.h"

#include <algorithm>

namespace marrow::dsp::path
{

namespace
{
// One state-variable section's constants and output mix at one sample of a gliding ramp: the
// constants come from svfTaps of the interpolated g and k, exactly as a per-sample svfProcess
// would compute them. Plain floats, so that arrays of sections cost nothing until written.
struct SvfSection
{
    float a1, a2, a3;
    float m0, m1, m2;
};

inline SvfSection sectionAt(SvfRamp const& ramp, float t) noexcept
{
    SvfCoefs const c = ramp.at(t);
    SvfTaps const taps = svfTaps(c.g, c.k);
    return {taps.a1, taps.a2, taps.a3, c.m0, c.m1, c.m2};
}

inline float svfProcess(float x, SvfSection const& s, float& ic1, float& ic2) noexcept
{
    return marrow::dsp::svfProcess(x, SvfTaps{s.a1, s.a2, s.a3}, s.m0, s.m1, s.m2, ic1, ic2);
}
} // namespace

void Path::run(float* const* channels, int n, int pos, float (*wet)[kControlFrame], float const (*ref)[kControlFrame],
               float (*refOut)[kControlFrame]) noexcept
{
    Voice const& v = voice(shape.style);
    saturation::CurveTable const& table = curveTable(shape.style);
    int const q = std::clamp(shape.quality, 0, 2);
    int const r = 2 << q;
    bool const lowcutOn = shape.lowcutOn;
    bool const highcutOn = shape.highcutOn;
    bool const steep = shape.steep;
    bool const extraLowpass = v.extraLowpassHz > 0.0f;
    float const P = v.polarity;

    // Pass A, the dry measure: K-weighted power of the input after the path's equalisation (low cut,
    // tone, tone gain, a second-order high cut), without the saturation. Each sample's sections are
    // computed once for both channels; the low cut's are kept for pass B.
    SvfSection lowcut[kControlFrame];
    for (int i = 0; i < n; ++i)
    {
        float const t = static_cast<float>(pos + 1 + i) * 0.0625f;
        if (lowcutOn)
            lowcut[i] = sectionAt(lowcutRamp, t);
        SvfSection const th = sectionAt(dryToneHighRamp, t);
        SvfSection const tl = sectionAt(dryToneLowRamp, t);
        float const tg = toneGainRamp.at(t);
        SvfSection const hc = highcutOn ? sectionAt(dryHighcutRamp, t) : SvfSection{};
        float p = 0.0f;
        for (int c = 0; c < 2; ++c)
        {
            Channel& ch = chans[c];
            float x = channels[c][i];
            if (lowcutOn)
                x = svfProcess(x, lowcut[i], ch.dryLowcutState[0], ch.dryLowcutState[1]);
            x = svfProcess(x, th, ch.dryToneState[2], ch.dryToneState[3]);
            x = svfProcess(x, tl, ch.dryToneState[0], ch.dryToneState[1]);
            x *= tg;
            if (highcutOn)
                x = svfProcess(x, hc, ch.dryHighcutState[0], ch.dryHighcutState[1]);
            float const y = runKWeighting(ch.kWeight, x);
            p += (y * 0.5f) * y;
        }
        dryPower[i] = p;
    }

    // Pass B, the audio, one channel after the other.
    float const frameStep = 1.0f / static_cast<float>(kControlFrame * r);
    int const count = n * r;
    CodePath const solverPath = codePath();
    SvfTaps const highTaps{toneHighTaps[0], toneHighTaps[1], toneHighTaps[2]};
    SvfTaps const lowTaps{toneLowTaps[0], toneLowTaps[1], toneLowTaps[2]};
    SvfCoefs const& highEnd = toneHighRamp.to;
    SvfCoefs const& lowEnd = toneLowRamp.to;
    // A gliding tone: its two oversampled sections at each oversampled sample, for both channels.
    SvfSection toneHigh[kControlFrame * kMaxOversampling], toneLow[kControlFrame * kMaxOversampling];
    if (!toneSteady)
    {
        for (int m = 0; m < count; ++m)
        {
            float const tp = static_cast<float>(pos * r + m + 1) * frameStep;
            toneHigh[m] = sectionAt(toneHighRamp, tp);
            toneLow[m] = sectionAt(toneLowRamp, tp);
        }
    }
    for (int c = 0; c < 2; ++c)
    {
        Channel& ch = chans[c];
        Oversampler& os = oversamplers[q][c];

        // Base rate: coupling high-pass, low cut, drive.
        float* const base = os.buffers[0].data();
        for (int i = 0; i < n; ++i)
        {
            float const t = static_cast<float>(pos + 1 + i) * 0.0625f;
            float x = static_cast<float>(ch.couple.process(channels[c][i]));
            if (lowcutOn)
                x = svfProcess(x, lowcut[i], ch.lowcutState[0], ch.lowcutState[1]);
            base[i] = x * driveRamp.at(t);
        }

        os.upsample(n);
        float* const buf = os.buffers[q + 1].data();
        float const t3 = ch.droopTaps[0], t2 = ch.droopTaps[1], t1 = ch.droopTaps[2], t0 = ch.droopTaps[3];
        float* const h = ch.droopHistory;
        for (int m = 0; m < count; ++m)
        {
            float const tp = static_cast<float>(pos * r + m + 1) * frameStep;
            float const b = biasRamp.at(tp);
            float const u = static_cast<float>(ch.pre.process(buf[m]));
            // The saturation sees the signal around the bias point; the polarity is undone after it.
            float const s = ch.joint.tick(static_cast<double>(u * P + b), static_cast<double>(b), table, solverPath);
            float const d = static_cast<float>(ch.de.process(static_cast<double>((s * P) * makeupRamp.at(tp))));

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
                x = static_cast<float>(ch.extraLowpass.process(x));
            x = static_cast<float>(ch.lowShelf.process(x));
            x = static_cast<float>(ch.highShelf.process(x));

            if (toneSteady)
            {
                x = svfProcess(x, highTaps, highEnd.m0, highEnd.m1, highEnd.m2, ch.toneState[2], ch.toneState[3]);
                x = svfProcess(x, lowTaps, lowEnd.m0, lowEnd.m1, lowEnd.m2, ch.toneState[0], ch.toneState[1]);
            }
            else
            {
                x = svfProcess(x, toneHigh[m], ch.toneState[2], ch.toneState[3]);
                x = svfProcess(x, toneLow[m], ch.toneState[0], ch.toneState[1]);
            }
            x *= toneGainRamp.at(tp);

            if (highcutOn)
            {
                if (steep)
                {
                    x = ch.steepOnePole.process(x);
                    x = ch.steepSvf1.process(x);
                    x = ch.steepSvf2.process(x);
                }
                else
                {
                    x = ch.highcutPole.process(x);
                }
            }
            buf[m] = x;
        }
        os.downsample(n);

        // DC removal, then the align ring that makes every quality's delay the same; the reference
        // passes the same two linear high-pass filters.
        AlignRing& ring = alignRings[q][c];
        float* const rb = ring.buffer.data();
        for (int i = 0; i < n; ++i)
        {
            float const y = static_cast<float>(ch.dcBlock.process(base[i]));
            wet[c][i] = ringDelay(rb, ring.mask, ring.pos, y, alignDelay);
            refOut[c][i] = static_cast<float>(ch.refDcBlock.process(ch.refCouple.process(ref[c][i])));
        }
    }
}

} // namespace marrow::dsp::path

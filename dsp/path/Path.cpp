// Path set-up: preparation for a sample rate, reset of the signal state, and the start of a path in
// the steady state of its bias point.

#include "dsp/path/Path.h"

#include "dsp/core/DelayRing.h"
#include "dsp/path/PathInternal.h"
#include "dsp/path/SolverSetup.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace marrow::dsp::path
{

using namespace detail;

namespace
{
void resetJoint (saturation::JointSaturation& j) noexcept
{
    std::fill (std::begin (j.xHist), std::end (j.xHist), 0.0);
    std::fill (std::begin (j.yHist), std::end (j.yHist), 0.0);
    std::fill (std::begin (j.xSpline), std::end (j.xSpline), 0.0);
    std::fill (std::begin (j.ySpline), std::end (j.ySpline), 0.0);
    j.envA.env = j.envA.prevInput = 0.0;
    j.envB.env = j.envB.prevInput = 0.0;
    j.cacheX = saturation::CurveTable::MomentCache {};
    j.cacheY = saturation::CurveTable::MomentCache {};
    j.lastTable = nullptr;
}
} // namespace

void AlignRing::prepare (int latency)
{
    int const length = ringLength (latency + 12);
    if (buffer.size() < static_cast<size_t> (length))
        buffer.assign (static_cast<size_t> (length), 0.0f);
    else
        std::fill (buffer.begin(), buffer.end(), 0.0f);
    mask = length - 1;
    pos = 0;
}

int Path::prepare (double rate)
{
    sampleRate = rate;
    for (int q = 0; q < 3; ++q)
        configs[q].prepare (rate, q);
    for (int q = 0; q < 3; ++q)
        for (Oversampler& os : oversamplers[q])
            os.prepare (q + 1);

    // The 8x chain is the longest; two more base samples cover its oversampled processing. Every
    // quality's delay is padded up to this by its align ring.
    latency = oversamplers[2][0].latency + 2;

    for (auto& rings : alignRings)
        for (AlignRing& ring : rings)
            ring.prepare (latency);

    for (Channel& ch : chans)
    {
        ch.dcBlock.design (rate);
        ch.dcBlock.reset();
        ch.refDcBlock.design (rate);
        ch.refDcBlock.reset();
        designKWeighting (ch.kWeight, rate);
    }

    autoGain.prepare (rate, latency);

    double const a = frameCoef (kControlSeconds);
    levelSmooth.setCoef (a);
    lowcutSmooth.setCoef (a);
    highcutSmooth.setCoef (a);
    toneSmooth.setCoef (a);
    biasSmooth.setCoef (frameCoef (kBiasSeconds));
    return latency;
}

void Path::reset() noexcept
{
    for (auto& row : oversamplers)
        for (Oversampler& os : row)
            os.reset();
    for (auto& rings : alignRings)
        for (AlignRing& ring : rings)
            std::fill (ring.buffer.begin(), ring.buffer.end(), 0.0f);

    for (Channel& ch : chans)
    {
        for (Biquad* b : { &ch.couple, &ch.pre, &ch.de, &ch.extraLowpass, &ch.lowShelf, &ch.highShelf, &ch.refCouple })
            b->reset();
        resetKWeighting (ch.kWeight);
        std::fill (std::begin (ch.lowcutState), std::end (ch.lowcutState), 0.0f);
        std::fill (std::begin (ch.toneState), std::end (ch.toneState), 0.0f);
        ch.steepSvf1.reset();
        ch.steepSvf2.reset();
        ch.steepOnePole.reset();
        ch.highcutPole.reset();
        ch.dcBlock.reset();
        ch.refDcBlock.reset();
        std::fill (std::begin (ch.dryLowcutState), std::end (ch.dryLowcutState), 0.0f);
        std::fill (std::begin (ch.dryToneState), std::end (ch.dryToneState), 0.0f);
        std::fill (std::begin (ch.dryHighcutState), std::end (ch.dryHighcutState), 0.0f);
        std::fill (std::begin (ch.droopHistory), std::end (ch.droopHistory), 0.0f);
        std::fill (std::begin (ch.padRing), std::end (ch.padRing), 0.0f);
        ch.padPos = 0;
        resetJoint (ch.joint);
    }

    autoGain.reset();

    for (BiasNormEntry& e : biasNorms)
        e = BiasNormEntry {};
    nextBiasNorm = 0;
    for (Prediction& p : predictions)
        p.valid = false;
    nextPrediction = 0;
    inputLossDb = kMaxModelLossDb;
    heardLossDb = kMaxModelLossDb;
}

void Path::start (SaturatorParams const& p, Shape const& newShape) noexcept
{
    reset();

    shape = newShape;
    Voice const& v = voice (shape.style);
    int const q = std::clamp (shape.quality, 0, 2);
    int const r = 2 << q;
    double const rate = r * sampleRate;

    // Level: no glide into the first frame.
    float const L = driveLevel (v, p.drive, p.punish);
    levelTarget = L;
    slowLevel = false;
    levelSmooth.setCoef (frameCoef (kControlSeconds));
    levelSmooth.hold (L);

    inherited = continuous = freshStart = false;

    // The align ring makes up the difference to the common latency.
    alignDelay = latency - ((r + 8) / r + oversamplers[q][0].latency);

    float const b = biasPoint (v, p.bias);
    saturation::CurveTable const& table = curveTable (shape.style);

    // reset() has just cleared every filter state, the droop history, the pad ring and the solver's
    // moment caches; what follows sets the coefficients and the solver's steady state.
    designVoiceFilters (v, rate);

    for (Channel& ch : chans)
    {
        ch.steepSvf1.sampleRate = static_cast<float> (rate);
        ch.steepSvf2.sampleRate = static_cast<float> (rate);
        ch.steepOnePole.sampleRate = static_cast<float> (rate);

        double const* droop = configs[q].droop;
        float const d0 = static_cast<float> (droop[0]);
        float const d1 = static_cast<float> (droop[1]);
        float const d2 = static_cast<float> (droop[2]);
        ch.droopTaps[0] = d0;
        ch.droopTaps[1] = d1;
        ch.droopTaps[2] = d2;
        ch.droopTaps[3] = ((1.0f - 2.0f * d0) - 2.0f * d1) - 2.0f * d2;
        ch.padLength = r - 1 - ((r + 8) % r);

        startSolver (ch.joint, configs[q], rate, SolverEnvelopes::of (v), b, table);
    }

    snapRamps = true;
    priorLevel = -1e9f;
    priorBias = -1e9f;

    setAutoGainAt (p.autogain);

    lowcutTarget = p.lowcut;
    highcutTarget = p.highcut;
    toneTarget = p.tone;
    autoGain.setEqualisationActive (shape.lowcutOn || shape.highcutOn || p.tone != 0.0f);

    biasSmooth.hold (p.bias);
    toneSmooth.hold (p.tone);
    lowcutSmooth.hold (lowcutLog (p.lowcut));
    highcutSmooth.hold (highcutLog (p.highcut));
}

// The voice's fixed filters. The designs are the same for both channels (and the reference's
// coupling high-pass is the wet one's): each is computed once and its coefficients copied; the
// states stay each section's own. A voice without an extra low-pass gets an identity section.
void Path::designVoiceFilters (Voice const& v, double rate) noexcept
{
    bool const extra = v.extraLowpassHz > 0.0f;
    Channel& left = chans[0];
    left.couple.set (Biquad::HighPass, sampleRate, v.coupleHz, v.coupleQ, 0.0);
    left.refCouple.copyCoefficients (left.couple);
    left.pre.set (static_cast<Biquad::Type> (v.pre.type), rate, v.pre.frequency, v.pre.q, v.pre.gainDb);
    left.de.set (static_cast<Biquad::Type> (v.de.type), rate, v.de.frequency, v.de.q, v.de.gainDb);
    if (extra)
        left.extraLowpass.set (Biquad::LowPass, rate, v.extraLowpassHz, 0.5, 0.0);
    left.lowShelf.set (static_cast<Biquad::Type> (v.lowShelf.type), rate, v.lowShelf.frequency, v.lowShelf.q,
                       v.lowShelf.gainDb);
    left.highShelf.set (static_cast<Biquad::Type> (v.highShelf.type), rate, v.highShelf.frequency, v.highShelf.q,
                        v.highShelf.gainDb);
    Channel& right = chans[1];
    for (Biquad Channel::*section : { &Channel::couple, &Channel::refCouple, &Channel::pre, &Channel::de,
                                      &Channel::lowShelf, &Channel::highShelf })
        (right.*section).copyCoefficients (left.*section);
    if (extra)
        right.extraLowpass.copyCoefficients (left.extraLowpass);
    else
        left.extraLowpass = right.extraLowpass = Biquad {};
}

} // namespace marrow::dsp::path

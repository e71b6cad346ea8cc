// A path's part in a switch: what the path being started takes over from the audible one, and the
// role it plays until the switch ends.

#include "dsp/path/Path.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace marrow::dsp::path
{

// Copies the running state of one path into another, so that the receiving path carries on from
// the same filter, smoother and gain state instead of its own. The copy leaves a mark that the
// role flags read, so it has to come before joinSwitch to count there; leaveSwitch then clears
// both role flags. Separate calls carry over envelopes or line up the automatic gain with the
// other path's, mostly by forwarding to autoGain. The gain stage finally combines this state with
// the path's predicted gains.
void Path::continueFrom (Path const& A) noexcept
{
    levelSmooth = A.levelSmooth;
    biasSmooth = A.biasSmooth;
    lowcutSmooth = A.lowcutSmooth;
    highcutSmooth = A.highcutSmooth;
    toneSmooth = A.toneSmooth;
    levelTarget = A.levelTarget;
    slowLevel = A.slowLevel;

    Glide g;
    // The cut smoothers hold the natural logarithm of the frequency, hence the exp. The
    // coefficients are built from the values just copied, so this must follow the smoother copies.
    g.lowcutHz = std::exp (static_cast<float> (lowcutSmooth.y2));
    g.highcutHz = std::exp (static_cast<float> (highcutSmooth.y2));
    g.tone = static_cast<float> (toneSmooth.y2);
    g.bias = static_cast<float> (biasSmooth.y2);
    // The smoothed level is in dB: 20 dB gives a factor of 10, 0 dB gives 1.
    updateCoefs (g, exp10f (0.05f * static_cast<float> (levelSmooth.y2)));

    // The automatic gain, all but its own switch state and set-up constants (nothing is
    // allocated); a hold running on either side goes on.
    autoGain.copyStateFrom (A.autoGain);

    // Quality 0 to 2 means 1 to 3 oversampling stages; values outside are clamped, which keeps the
    // index stages - 1 within 0 to 2.
    int const stagesA = std::clamp (A.shape.quality, 0, 2) + 1;
    int const stagesI = std::clamp (shape.quality, 0, 2) + 1;
    for (int c = 0; c < 2; ++c)
    {
        Channel const& from = A.chans[c];
        Channel& to = chans[c];
        to.couple = from.couple;
        std::copy (std::begin (from.lowcutState), std::end (from.lowcutState), std::begin (to.lowcutState));
        to.refCouple = from.refCouple;
        to.refDcBlock = from.refDcBlock;
        to.dcBlock = from.dcBlock;
        std::copy (std::begin (from.dryLowcutState), std::end (from.dryLowcutState), std::begin (to.dryLowcutState));
        std::copy (std::begin (from.dryToneState), std::end (from.dryToneState), std::begin (to.dryToneState));
        std::copy (std::begin (from.dryHighcutState), std::end (from.dryHighcutState), std::begin (to.dryHighcutState));
        for (int s = 0; s < 3; ++s)
            to.kWeight[s] = from.kWeight[s];

        Oversampler const& osA = A.oversamplers[stagesA - 1][c];
        Oversampler& osI = oversamplers[stagesI - 1][c];
        // Only stages that both sides have can be continued. With quality 2 in A and 0 here, 3 and
        // 1 stages give one common stage; the other way round, stages 1 and 2 here keep their own
        // state.
        int const common =
            std::min ({ stagesA, stagesI, static_cast<int> (osA.stages.size()), static_cast<int> (osI.stages.size()) });
        for (int s = 0; s < common; ++s)
        {
            Oversampler::Stage const& sa = osA.stages[static_cast<size_t> (s)];
            Oversampler::Stage& si = osI.stages[static_cast<size_t> (s)];
            // The shorter length limits the copy, so neither history is overrun when the sizes
            // differ.
            std::copy_n (sa.upHistory.begin(), std::min (sa.upHistory.size(), si.upHistory.size()),
                         si.upHistory.begin());
            std::copy_n (sa.downHistory.begin(), std::min (sa.downHistory.size(), si.downHistory.size()),
                         si.downHistory.begin());
            si.upPos = sa.upPos;
            si.downPos = sa.downPos;
        }
    }
    inherited = true;
}

void Path::joinSwitch (bool continuing) noexcept
{
    // A path that took over state counts as continuous even when the caller passes false. The two
    // flags are always opposites after this call, and both false after leaveSwitch.
    continuous = continuing || inherited;
    freshStart = ! continuous;
}

void Path::leaveSwitch() noexcept
{
    continuous = false;
    freshStart = false;
}

void Path::takeEnvelopesFrom (Path const& A, bool both) noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        // Only the envelope values move; envB is taken in either case, envA only on request.
        if (both)
            chans[c].joint.envA.env = A.chans[c].joint.envA.env;
        chans[c].joint.envB.env = A.chans[c].joint.envB.env;
    }
}

void Path::setEnvelopeSpeed (double s) noexcept
{
    for (Channel& ch : chans)
        ch.joint.speed (s);
}

void Path::capOnsetBy (Path const& A) noexcept { autoGain.capOnsetAt (A.autoGain); }

void Path::holdEqualisation() noexcept { autoGain.holdEqualisationChange(); }

void Path::startAtLoudnessOf (Path const& A) noexcept
{
    // Compares how far each path's last gain lies from its own prediction. With priors of 3 dB
    // here and 1 dB in A, and last gains of 5 and 4 dB, d is 2 - 1 = 1 dB; equal offsets give 0.
    float const d =
        std::clamp ((priorGainDb - A.priorGainDb) + (A.autoGain.lastGainDb() - autoGain.lastGainDb()), -2.5f, 2.5f);
    autoGain.startHandover (d, sampleRate);
}

void Path::continueMeasurementFrom (Path const& A) noexcept { autoGain.continueMeasurementFrom (A.autoGain); }

void Path::forgetPreRollStart() noexcept { autoGain.forgetPreRollStart(); }

void Path::setAutoGainAt (bool on) noexcept { autoGain.setOnOff (on ? 1.0 : 0.0); }

void Path::applyAutoGain (float (*wet)[kControlFrame], float const* inputPower, int n, bool enabled, int snapCount,
                          int pullCount, int pos, float const* bandEnergy, float* weight, float* heldBack) noexcept
{
    // expectedDb and glideDb add up to priorGainDb - eqCorrectionDb. With a prior of 2, a heard
    // gain of 3.5 and a correction of 0.5 dB, they are 3 and -1.5. The glide is 0 when prior found
    // both losses equal.
    autoGain.apply (wet,
                    { .inputPower = inputPower,
                      .eqDryPower = dryPower,
                      .n = n,
                      .pos = pos,
                      .enabled = enabled,
                      .snapCount = snapCount,
                      .pullCount = pullCount,
                      .sampleRate = sampleRate,
                      // the gain the automatic gain works towards for the end of the current frame
                      .expectedDb = heardGainDb - eqCorrectionDb,
                      .glideDb = priorGainDb - heardGainDb,
                      .bandGain = eqBand,
                      .bandEnergy = bandEnergy },
                    weight, heldBack);
}

} // namespace marrow::dsp::path

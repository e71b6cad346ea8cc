// The engine's frame-start work and its path switches: the decision taken at every frame start
// (glide, restart, retarget), the set-up of a switch with what the new path inherits, and the
// hand-overs at the start of the audible fade.

#include "dsp/engine/SaturatorEngine.h"

#include "dsp/engine/EngineInternal.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <type_traits>

namespace marrow::dsp
{

using namespace enginedetail;

namespace
{

// Closeness of two parameter records, absolute differences in float; a value that is not a number
// is never close.
bool closeDrive(float a, float b) noexcept { return std::abs(a - b) <= 0.1f; }
bool closeFine(float a, float b) noexcept { return std::abs(a - b) <= 0.05f; }
bool closeLowcut(float a, float b) noexcept
{
    return std::abs(std::log(std::max(a, 20.0f) / std::max(b, 20.0f))) <= 0.01f;
}
bool closeHighcut(float a, float b) noexcept
{
    return std::abs(std::log(std::max(a, 1000.0f) / std::max(b, 1000.0f))) <= 0.01f;
}

// Drive, punish and bias close: the saturation itself sounds alike.
bool closeDrivePunishBias(SaturatorParams const& s, SaturatorParams const& r) noexcept
{
    return closeDrive(s.drive, r.drive) && closeDrive(s.punish, r.punish) && closeFine(s.bias, r.bias);
}

// Every continuous control but mix and output close.
bool closeSound(SaturatorParams const& s, SaturatorParams const& r) noexcept
{
    return closeDrivePunishBias(s, r) && closeFine(s.tone, r.tone) && closeLowcut(s.lowcut, r.lowcut)
           && closeHighcut(s.highcut, r.highcut);
}

bool sameDrivePunishBias(SaturatorParams const& s, SaturatorParams const& r) noexcept
{
    return s.drive == r.drive && s.punish == r.punish && s.bias == r.bias;
}

void copyEnvelopes(path::Path const& from, path::Path& to, bool both) noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        if (both)
            to.chans[c].joint.envA.env = from.chans[c].joint.envA.env;
        to.chans[c].joint.envB.env = from.chans[c].joint.envB.env;
    }
}

} // namespace

SaturatorEngine::Jump SaturatorEngine::loudnessJump(Path const& X, SaturatorParams const& R,
                                                    SaturatorParams const& S) noexcept
{
    Jump j;
    if (!(R.autogain && S.autogain) || sameDrivePunishBias(S, R))
        return j;
    float const L = path::driveLevel(voice(Shape::of(S).style), S.drive, S.punish);
    float const T = X.levelTarget;
    float const V = std::max(T, static_cast<float>(X.levelSmooth.y2));
    if (V - L >= 16.0f)
    {
        j.jump = true;
        j.levelSame = L == T;
    }
    else if (L == T && std::abs(S.bias - static_cast<float>(X.biasSmooth.y2)) >= 1.5f)
    {
        j.jump = true;
        j.levelSame = true;
    }
    return j;
}

void SaturatorEngine::frameStart(SaturatorParams const& S) noexcept
{
    if (switching)
    {
        Path& I = paths[1 - active];
        // A freshly started path measures loudness only over the second half of its pre-roll.
        if (halfResetPending && switchPos + preRoll >= preRoll / 2)
        {
            halfResetPending = false;
            if (!I.continuous)
            {
                I.autoGain.forgetPreRollStart();
                for (Blend& b : blends)
                    b.sumDry = b.sumWet = b.sumCross = 0.0;
            }
        }
        // The incoming path's envelopes start fast and slow down to normal by the end of the pre-roll.
        if (warpActive)
        {
            double const x = static_cast<double>(switchPos + preRoll) / preRoll;
            if (x >= 1.0)
            {
                setSpeed(I, 1.0);
                warpActive = false;
            }
            else
                setSpeed(I, std::pow(300.0, 1.0 - x));
        }
    }

    std::copy(std::begin(bands.energy), std::end(bands.energy), std::begin(bands.frameEnergy));
    for (int k = 0; k < kBands; ++k)
        bands.slowEnergy[k] = bands.slowValid
                                  ? bands.frameEnergy[k] + bands.slowCoef * (bands.slowEnergy[k] - bands.frameEnergy[k])
                                  : bands.frameEnergy[k];
    bands.slowValid = true;

    decide(S);

    levelCoef = static_cast<float>(levelCoefExp(-1.0 / (std::min(soundAge + 0.05, 0.4) * sampleRate)));

    paths[active].beginControl(applied, bands);
    if (switching)
    {
        // The incoming path follows the snapshot while the snapshot's shape is the one it was
        // started with, no jump waits and the change would not be a loudness jump for it.
        Path& I = paths[1 - active];
        if (Shape::of(S) == I.shape && S.jumpSerial == lastSerial && !loudnessJump(I, incoming, S).jump)
            incoming = S;
        I.beginControl(incoming, bands);
    }
}

void SaturatorEngine::decide(SaturatorParams const& S) noexcept
{
    Path& A = paths[active];
    Shape const shape = Shape::of(S);

    // Retarget: a new jump that brings back what the audible path plays turns the switch back.
    if (switching && S.jumpSerial != lastSerial && shape == A.shape && closeSound(S, applied)
        && std::abs(S.mix - applied.mix) < 1e-4f)
    {
        // A power-matched fade past its start turns back only in its second quarter.
        bool const window =
            !(powerMatched && switchPos > 0) || (fadeLength <= 4 * switchPos && 2 * switchPos <= fadeLength);
        if (window)
            retarget(S);
    }

    if (S.jumpSerial != lastSerial)
    {
        if (switching)
            return; // taken at the first frame after the switch has ended
        lastSerial = S.jumpSerial;
        bool const near = closeSound(S, applied)
                          && (S.output == applied.output || (S.mix == applied.mix && S.autogain == applied.autogain));
        if (near && shape == A.shape)
            applied = S;
        else
            restart(S, SwitchKind::programJump, false);
        return;
    }

    if (switching)
        return;
    if (!(shape == A.shape))
    {
        restart(S, SwitchKind::sameSerial, false);
        return;
    }
    Jump const j = loudnessJump(A, applied, S);
    if (j.jump)
        restart(S, SwitchKind::sameSerial, j.levelSame);
    else
        applied = S;
}

void SaturatorEngine::retarget(SaturatorParams const& S) noexcept
{
    lastSerial = S.jumpSerial;
    Path& I = paths[1 - active];
    if (warpActive)
    {
        setSpeed(I, 1.0);
        warpActive = false;
    }
    halfResetPending = false;
    statsHandover = false;
    holdAutoGain = false;

    // The path that becomes audible again gets back the level it was playing; the other keeps the
    // level it has now.
    float const y = static_cast<float>(outputSmooth.y2);
    outputSmooth.hold(outputHeld ? heldOutputDb : y);
    heldOutputDb = y;
    outputHeld = true;

    float const m = frozenMix;
    if (switchPos <= 0)
    {
        // Cancel: still in the pre-roll (or exactly at the fade start); the audible path carries on.
        switching = false;
    }
    else
    {
        // Reverse: the fade runs back from the weight reached, without a step in level or slope.
        float const t = static_cast<float>(switchPos) / static_cast<float>(fadeLength);
        float const w = fadeCurve(t, fadeWeight0, fadeSlope0);
        float const slope = fadeSlope(t, fadeWeight0, fadeSlope0);
        int const len = powerMatched ? (baseFadeLength >= 4 ? baseFadeLength / 2 : 1) : baseFadeLength;
        fadeWeight0 = 1.0f - w;
        fadeSlope0 = -slope * static_cast<float>(len) / static_cast<float>(fadeLength);
        fadeLength = len;
        switchPos = 0;
        frozenMix = static_cast<float>(mixSmooth.y2);
        Path& former = paths[active];
        active = 1 - active;
        former.continuous = false;
        former.freshStart = false;
        std::swap(applied, incoming);
        std::swap(matchPowerA, matchPowerB);
    }
    mixSmooth.hold(m);
}

// A quality-only switch: the new path continues the audible one. It takes over the control
// smoothers, the base-rate filters, the automatic gain and the histories of the oversampler stages
// both qualities share.
void SaturatorEngine::inheritState(Path& A, Path& I) noexcept
{
    I.levelSmooth = A.levelSmooth;
    I.biasSmooth = A.biasSmooth;
    I.lowcutSmooth = A.lowcutSmooth;
    I.highcutSmooth = A.highcutSmooth;
    I.toneSmooth = A.toneSmooth;
    I.levelTarget = A.levelTarget;
    I.slowLevel = A.slowLevel;

    Glide g;
    g.lowcutHz = std::exp(static_cast<float>(I.lowcutSmooth.y2));
    g.highcutHz = std::exp(static_cast<float>(I.highcutSmooth.y2));
    g.tone = static_cast<float>(I.toneSmooth.y2);
    g.bias = static_cast<float>(I.biasSmooth.y2);
    I.updateCoefs(g, exp10f(0.05f * static_cast<float>(I.levelSmooth.y2)));

    // The automatic gain, all but its own switch state and set-up constants (nothing is
    // allocated); a hold running on either side goes on.
    I.autoGain.copyStateFrom(A.autoGain);

    int const stagesA = std::clamp(A.shape.quality, 0, 2) + 1;
    int const stagesI = std::clamp(I.shape.quality, 0, 2) + 1;
    for (int c = 0; c < 2; ++c)
    {
        Path::Channel const& from = A.chans[c];
        Path::Channel& to = I.chans[c];
        to.couple = from.couple;
        std::copy(std::begin(from.lowcutState), std::end(from.lowcutState), std::begin(to.lowcutState));
        to.refCouple = from.refCouple;
        to.refDcBlock = from.refDcBlock;
        to.dcBlock = from.dcBlock;
        std::copy(std::begin(from.dryLowcutState), std::end(from.dryLowcutState), std::begin(to.dryLowcutState));
        std::copy(std::begin(from.dryToneState), std::end(from.dryToneState), std::begin(to.dryToneState));
        std::copy(std::begin(from.dryHighcutState), std::end(from.dryHighcutState), std::begin(to.dryHighcutState));
        for (int s = 0; s < 3; ++s)
            to.kWeight[s] = from.kWeight[s];

        Oversampler const& osA = A.oversamplers[stagesA - 1][c];
        Oversampler& osI = I.oversamplers[stagesI - 1][c];
        int const common = std::min({stagesA, stagesI, static_cast<int>(osA.stages.size()),
                                     static_cast<int>(osI.stages.size())});
        for (int s = 0; s < common; ++s)
        {
            Oversampler::Stage const& sa = osA.stages[static_cast<size_t>(s)];
            Oversampler::Stage& si = osI.stages[static_cast<size_t>(s)];
            std::copy_n(sa.upHistory.begin(), std::min(sa.upHistory.size(), si.upHistory.size()), si.upHistory.begin());
            std::copy_n(sa.downHistory.begin(), std::min(sa.downHistory.size(), si.downHistory.size()),
                        si.downHistory.begin());
            si.upPos = sa.upPos;
            si.downPos = sa.downPos;
        }
    }
    I.inherited = true;
}

void SaturatorEngine::restart(SaturatorParams const& S, SwitchKind kind, bool levelSame) noexcept
{
    int const ia = active, ii = 1 - active;
    Path& A = paths[ia];
    Path& I = paths[ii];
    Shape const shape = Shape::of(S);

    I.start(S, shape);

    // Power match and continuity.
    bool const sameStyle = shape.style == A.shape.style;
    bool continuity;
    if (S.autogain && applied.autogain && (S.mix > 0.0f || mixSmooth.y2 > 0.0) && sameStyle
        && closeDrivePunishBias(S, applied))
    {
        bool const lowcutChanged = shape.lowcutOn != A.shape.lowcutOn;
        if (kind == SwitchKind::sameSerial || lowcutChanged)
            powerMatched = lowcutChanged;
        else
            powerMatched = S.lowcut != applied.lowcut;
        if (powerMatched)
        {
            float const f = (std::max(S.lowcut, applied.lowcut) - 330.0f) / 670.0f;
            matchStrength = 0.05f + (0.08f - 0.05f) * clampUnit(f);
            continuity = false;
        }
        else
            continuity = true;
    }
    else
    {
        powerMatched = false;
        continuity = sameStyle && closeDrivePunishBias(S, applied);
    }
    matchPowerA = matchPowerB = matchCross = 0.0f;
    I.continuous = continuity;

    // Quality-only switch.
    if (sameStyle && shape.thump == A.shape.thump && shape.steep == A.shape.steep
        && shape.lowcutOn == A.shape.lowcutOn && shape.highcutOn == A.shape.highcutOn
        && shape.quality != A.shape.quality
        && (!(applied.autogain && S.autogain) || sameDrivePunishBias(S, applied) || !loudnessJump(A, applied, S).jump))
        inheritState(A, I);

    I.continuous = I.continuous || I.inherited;

    // A large tone step holds the measurement fast on a continuing path. A path that measures from
    // scratch after a program jump starts capped by the outgoing path's measured correction.
    if (I.continuous)
    {
        if (std::abs(S.tone - applied.tone) >= 6.0f)
            I.autoGain.holdToneStep(sampleRate);
    }
    else if (kind == SwitchKind::programJump)
    {
        I.autoGain.capOnsetAt(A.autoGain);
    }

    if (I.continuous)
    {
        if (shape.thump != A.shape.thump || shape.steep != A.shape.steep || shape.lowcutOn != A.shape.lowcutOn
            || shape.highcutOn != A.shape.highcutOn)
            I.autoGain.holdEqualisationChange();
        I.freshStart = false;
        copyEnvelopes(A, I, true);
        gainHandover = levelSame;
        warpActive = false;
        halfResetPending = true;
    }
    else
    {
        I.freshStart = true;
        if (levelSame)
        {
            copyEnvelopes(A, I, false);
            gainHandover = true;
            warpActive = false;
            halfResetPending = true;
        }
        else
        {
            gainHandover = false;
            warpActive = true;
            halfResetPending = true;
            setSpeed(I, 300.0);
        }
    }

    switching = true;
    fadeLength = baseFadeLength;
    switchPos = -preRoll;

    blends[ia].sumDry = blends[ia].sumWet = blends[ia].sumCross = 0.0;
    statsHandover = false;
    holdAutoGain = true;

    incoming = S;

    frozenMix = static_cast<float>(mixSmooth.y2);
    fadeWeight0 = fadeSlope0 = 0.0f;
    mixSmooth.hold(clampUnit(S.mix));

    outputHeld = kind == SwitchKind::programJump;
    if (outputHeld)
    {
        heldOutputDb = static_cast<float>(outputSmooth.y2);
        outputSmooth.hold(S.output);
    }

    // A plain value copy: no allocation on the audio thread.
    static_assert(std::is_trivially_copyable_v<Blend>);
    if (I.continuous)
        blends[ii] = blends[ia];
    else
    {
        Blend& b = blends[ii];
        b.reset();
        b.gainA = b.gainB = static_cast<float>(blends[ia].gainB);
    }
}

// The start of the audible fade: loudness hand-overs from the audible path A to the incoming B.
void SaturatorEngine::fadeStart() noexcept
{
    Path& A = paths[active];
    Path& B = paths[1 - active];
    AutoGain& a = A.autoGain;
    AutoGain& g = B.autoGain;

    if (gainHandover)
    {
        // B starts at A's loudness and drifts to its own over 0.3 s.
        float const d = std::clamp((B.priorGainDb - A.priorGainDb) + (a.lastGainDb() - g.lastGainDb()), -2.5f, 2.5f);
        g.startHandover(d, sampleRate);
        gainHandover = false;
    }

    if (B.continuous)
    {
        g.continueMeasurementFrom(a);
    }
    else if (B.freshStart && applied.autogain)
    {
        handOverStats(blends[active], blends[1 - active], true);
        statsHandover = true;
    }
}

} // namespace marrow::dsp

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
bool closeDrive (float a, float b) noexcept { return std::abs (a - b) <= 0.1f; }
bool closeFine (float a, float b) noexcept { return std::abs (a - b) <= 0.05f; }
bool closeLowcut (float a, float b) noexcept
{
    return std::abs (std::log (std::max (a, 20.0f) / std::max (b, 20.0f))) <= 0.01f;
}
bool closeHighcut (float a, float b) noexcept
{
    return std::abs (std::log (std::max (a, 1000.0f) / std::max (b, 1000.0f))) <= 0.01f;
}

// Drive, punish and bias close: the saturation itself sounds alike.
bool closeDrivePunishBias (SaturatorParams const& s, SaturatorParams const& r) noexcept
{
    return closeDrive (s.drive, r.drive) && closeDrive (s.punish, r.punish) && closeFine (s.bias, r.bias);
}

// Every continuous control but mix and output close.
bool closeSound (SaturatorParams const& s, SaturatorParams const& r) noexcept
{
    return closeDrivePunishBias (s, r) && closeFine (s.tone, r.tone) && closeLowcut (s.lowcut, r.lowcut)
           && closeHighcut (s.highcut, r.highcut);
}

// Under automatic gain, a drop of the drive level by kLevelDropDb or more, or at an unchanged level a
// bias move of kBiasJump or more, cannot glide: the loudness matching could not follow it.
constexpr float kLevelDropDb = 16.0f;
constexpr float kBiasJump = 1.5f;

// The power match's strength: kMatchStrengthLow for low cuts up to kMatchFromHz, rising to
// kMatchStrengthHigh over the next kMatchSpanHz.
constexpr float kMatchStrengthLow = 0.05f;
constexpr float kMatchStrengthHigh = 0.08f;
constexpr float kMatchFromHz = 330.0f;
constexpr float kMatchSpanHz = 670.0f;

bool sameDrivePunishBias (SaturatorParams const& s, SaturatorParams const& r) noexcept
{
    return s.drive == r.drive && s.punish == r.punish && s.bias == r.bias;
}
} // namespace

SaturatorEngine::Jump SaturatorEngine::loudnessJump (Path const& X, SaturatorParams const& R,
                                                     SaturatorParams const& S) noexcept
{
    Jump j;
    if (! (R.autogain && S.autogain) || sameDrivePunishBias (S, R))
        return j;
    float const L = path::driveLevel (voice (Shape::of (S).style), S.drive, S.punish);
    float const T = X.levelTargetDb();
    float const V = std::max (T, X.smoothedLevelDb());
    if (V - L >= kLevelDropDb)
    {
        j.jump = true;
        j.levelSame = L == T;
    }
    else if (L == T && std::abs (S.bias - X.smoothedBias()) >= kBiasJump)
    {
        j.jump = true;
        j.levelSame = true;
    }
    return j;
}

void SaturatorEngine::frameStart (SaturatorParams const& S) noexcept
{
    if (switching)
        advancePreRoll();
    startBandFrame();
    decide (S);
    levelCoef = static_cast<float> (
        levelCoefExp (-1.0 / (std::min (soundAge + kYoungLevelSeconds, kSettledLevelSeconds) * sampleRate)));
    controlPaths (S);
}

// The incoming path through its pre-roll: a freshly started path measures loudness only over the
// second half of it, and its envelopes start fast and slow down to normal by its end.
void SaturatorEngine::advancePreRoll() noexcept
{
    Path& I = paths[1 - active];
    if (halfResetPending && switchPos + preRoll >= preRoll / 2)
    {
        halfResetPending = false;
        if (! I.continuesAudible())
        {
            I.forgetPreRollStart();
            for (Blend& b : blends)
                b.clearSums();
        }
    }
    if (warpActive)
    {
        double const x = static_cast<double> (switchPos + preRoll) / preRoll;
        if (x >= 1.0)
        {
            I.setEnvelopeSpeed (1.0);
            warpActive = false;
        }
        else
            I.setEnvelopeSpeed (std::pow (kWarpSpeed, 1.0 - x));
    }
}

// The band energies the frame's control works with, and their slow average (a loud passage's
// weight in it is brought down at a sudden fall of the input: bandAnalysis).
void SaturatorEngine::startBandFrame() noexcept
{
    std::copy (std::begin (bands.energy), std::end (bands.energy), std::begin (bands.frameEnergy));
    float const coef = bands.slowCoef;
    for (int k = 0; k < kBands; ++k)
        bands.slowEnergy[k] = bands.slowValid
                                  ? bands.frameEnergy[k] + coef * (bands.slowEnergy[k] - bands.frameEnergy[k])
                                  : bands.frameEnergy[k];
    bands.slowValid = true;
}

// Both paths' frame control. The incoming path follows the snapshot while the snapshot's shape is
// the one it was started with, no jump waits and the change would not be a loudness jump for it.
void SaturatorEngine::controlPaths (SaturatorParams const& S) noexcept
{
    double const heardPower = inputLevel.level(), inputPower = priorLevel (heardPower);
    paths[active].beginControl (applied, bands, inputPower, heardPower);
    if (switching)
    {
        Path& I = paths[1 - active];
        if (Shape::of (S) == I.currentShape() && S.jumpSerial == lastSerial && ! loudnessJump (I, incoming, S).jump)
            incoming = S;
        I.beginControl (incoming, bands, inputPower, heardPower);
    }
}

// The input's level as the prior takes it, from the level heard, once per control frame. At a
// sudden fall of the input the prior's expected gain falls with its level; a step within one control
// frame would be a click on the tail of what fell, and a step in loudness where the same decay is
// told as a fall a few milliseconds earlier or later (as after a different past). So while sound
// goes on, the level glides down at no more than kPriorFallDbPerSecond. It rises at once (the onset
// ceiling holds a rise's gain down), and in a pause and as sound comes back after one it is the
// input's level: nothing sounds that a step could click on, and what comes back is played at its
// own level. Only the gain applied glides: the automatic gain measures against the prior at the
// level heard.
double SaturatorEngine::priorLevel (double heard) noexcept
{
    bool const glide = heard > 0.0 && ! inputLevel.resuming();
    priorPower = glide ? std::max (heard, priorPower * priorFall) : heard;
    return priorPower;
}

void SaturatorEngine::decide (SaturatorParams const& S) noexcept
{
    Path const& A = paths[active];
    Shape const shape = Shape::of (S);

    // Retarget: a new jump that brings back what the audible path plays turns the switch back.
    if (switching && S.jumpSerial != lastSerial && shape == A.currentShape() && closeSound (S, applied)
        && std::abs (S.mix - applied.mix) < 1e-4f)
    {
        // A power-matched fade past its start turns back only in its second quarter.
        bool const window =
            ! (powerMatched && switchPos > 0) || (fadeLength <= 4 * switchPos && 2 * switchPos <= fadeLength);
        if (window)
            retarget (S);
    }

    if (S.jumpSerial != lastSerial)
    {
        if (switching)
            return; // taken at the first frame after the switch has ended
        lastSerial = S.jumpSerial;
        bool const near = closeSound (S, applied)
                          && (S.output == applied.output || (S.mix == applied.mix && S.autogain == applied.autogain));
        if (near && shape == A.currentShape())
            applied = S;
        else
            restart (S, SwitchKind::programJump, false);
        return;
    }

    if (switching)
        return;
    if (! (shape == A.currentShape()))
    {
        restart (S, SwitchKind::sameSerial, false);
        return;
    }
    Jump const j = loudnessJump (A, applied, S);
    if (j.jump)
        restart (S, SwitchKind::sameSerial, j.levelSame);
    else
        applied = S;
}

void SaturatorEngine::retarget (SaturatorParams const& S) noexcept
{
    lastSerial = S.jumpSerial;
    Path& I = paths[1 - active];
    if (warpActive)
    {
        I.setEnvelopeSpeed (1.0);
        warpActive = false;
    }
    halfResetPending = false;
    statsHandover = false;
    holdAutoGain = false;

    // The path that becomes audible again gets back the level it was playing; the other keeps the
    // level it has now.
    float const y = static_cast<float> (outputSmooth.y2);
    outputSmooth.hold (outputHeld ? heldOutputDb : y);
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
        float const t = static_cast<float> (switchPos) / static_cast<float> (fadeLength);
        float const w = fadeCurve (t, fadeWeight0, fadeSlope0);
        float const slope = fadeSlope (t, fadeWeight0, fadeSlope0);
        int const len = powerMatched ? (baseFadeLength >= 4 ? baseFadeLength / 2 : 1) : baseFadeLength;
        fadeWeight0 = 1.0f - w;
        fadeSlope0 = -slope * static_cast<float> (len) / static_cast<float> (fadeLength);
        fadeLength = len;
        switchPos = 0;
        frozenMix = static_cast<float> (mixSmooth.y2);
        Path& former = paths[active];
        active = 1 - active;
        former.leaveSwitch();
        std::swap (applied, incoming);
        std::swap (matchPowerA, matchPowerB);
    }
    mixSmooth.hold (m);
}

void SaturatorEngine::restart (SaturatorParams const& S, SwitchKind kind, bool levelSame) noexcept
{
    Path const& A = paths[active];
    Path& I = paths[1 - active];
    I.start (S, Shape::of (S));

    bool const continuity = chooseFade (S, kind, A.currentShape());
    if (qualityOnly (S, A))
        I.continueFrom (A);
    I.joinSwitch (continuity);

    prepareIncoming (S, kind, levelSame);
    beginTimeline (S, kind);
}

// Whether the fade keeps the power of the mix steady (a low cut switched or moved under automatic
// gain with the saturation unchanged), and whether the new path continues the audible path's sound.
bool SaturatorEngine::chooseFade (SaturatorParams const& S, SwitchKind kind, Shape const& a) noexcept
{
    Shape const shape = Shape::of (S);
    bool const sameStyle = shape.style == a.style;
    bool continuity;
    if (S.autogain && applied.autogain && (S.mix > 0.0f || mixSmooth.y2 > 0.0) && sameStyle
        && closeDrivePunishBias (S, applied))
    {
        bool const lowcutChanged = shape.lowcutOn != a.lowcutOn;
        if (kind == SwitchKind::sameSerial || lowcutChanged)
            powerMatched = lowcutChanged;
        else
            powerMatched = S.lowcut != applied.lowcut;
        if (powerMatched)
        {
            // Higher low cuts take more of the power away, and the match pulls harder.
            float const f = (std::max (S.lowcut, applied.lowcut) - kMatchFromHz) / kMatchSpanHz;
            matchStrength = kMatchStrengthLow + (kMatchStrengthHigh - kMatchStrengthLow) * clampUnit (f);
            continuity = false;
        }
        else
            continuity = true;
    }
    else
    {
        powerMatched = false;
        continuity = sameStyle && closeDrivePunishBias (S, applied);
    }
    matchPowerA = matchPowerB = matchCross = 0.0f;
    return continuity;
}

// Only the quality changes (and, under automatic gain, the saturation does not jump in loudness):
// the new path can take over the audible one's state outright.
bool SaturatorEngine::qualityOnly (SaturatorParams const& S, Path const& A) const noexcept
{
    Shape const shape = Shape::of (S);
    Shape const& a = A.currentShape();
    return shape.style == a.style && shape.thump == a.thump && shape.steep == a.steep && shape.lowcutOn == a.lowcutOn
           && shape.highcutOn == a.highcutOn && shape.quality != a.quality
           && (! (applied.autogain && S.autogain) || sameDrivePunishBias (S, applied)
               || ! loudnessJump (A, applied, S).jump);
}

// What the started path takes over from the audible one, by the role it took: a continuing path
// takes both envelopes and keeps the automatic gain's holds going; a fresh one takes the slow
// envelope when only the bias jumped at an unchanged level, and otherwise starts its envelopes fast.
void SaturatorEngine::prepareIncoming (SaturatorParams const& S, SwitchKind kind, bool levelSame) noexcept
{
    Path const& A = paths[active];
    Path& I = paths[1 - active];
    Shape const shape = Shape::of (S);
    Shape const& a = A.currentShape();

    // A large tone step holds the measurement fast on a continuing path. A path that measures from
    // scratch after a program jump starts capped by the outgoing path's measured correction.
    if (I.continuesAudible())
        I.holdOnToneStep (applied.tone, S.tone);
    else if (kind == SwitchKind::programJump)
        I.capOnsetBy (A);

    halfResetPending = true;
    if (I.continuesAudible())
    {
        if (shape.thump != a.thump || shape.steep != a.steep || shape.lowcutOn != a.lowcutOn
            || shape.highcutOn != a.highcutOn)
            I.holdEqualisation();
        I.takeEnvelopesFrom (A, true);
        gainHandover = levelSame;
        warpActive = false;
    }
    else if (levelSame)
    {
        I.takeEnvelopesFrom (A, false);
        gainHandover = true;
        warpActive = false;
    }
    else
    {
        gainHandover = false;
        warpActive = true;
        I.setEnvelopeSpeed (kWarpSpeed);
    }
}

// The switch's timeline from the start of the pre-roll: the outgoing path keeps the mix it has
// (and, after a program jump, its output level) while the new values apply to the incoming one; the
// incoming blend starts as a copy of the audible one or beside it.
void SaturatorEngine::beginTimeline (SaturatorParams const& S, SwitchKind kind) noexcept
{
    int const ia = active, ii = 1 - active;
    switching = true;
    fadeLength = baseFadeLength;
    switchPos = -preRoll;

    blends[ia].clearSums();
    statsHandover = false;
    holdAutoGain = true;

    incoming = S;

    frozenMix = static_cast<float> (mixSmooth.y2);
    fadeWeight0 = fadeSlope0 = 0.0f;
    mixSmooth.hold (clampUnit (S.mix));

    outputHeld = kind == SwitchKind::programJump;
    if (outputHeld)
    {
        heldOutputDb = static_cast<float> (outputSmooth.y2);
        outputSmooth.hold (S.output);
    }

    // A plain value copy: no allocation on the audio thread.
    static_assert (std::is_trivially_copyable_v<Blend>);
    if (paths[ii].continuesAudible())
        blends[ii] = blends[ia];
    else
        blends[ii].startBeside (blends[ia]);
}

// The start of the audible fade: loudness hand-overs from the audible path A to the incoming B.
void SaturatorEngine::fadeStart() noexcept
{
    Path const& A = paths[active];
    Path& B = paths[1 - active];

    if (gainHandover)
    {
        B.startAtLoudnessOf (A);
        gainHandover = false;
    }

    if (B.continuesAudible())
        B.continueMeasurementFrom (A);
    else if (B.startedFresh() && applied.autogain)
    {
        blends[1 - active].reseedFrom (blends[active], true);
        statsHandover = true;
    }
}

} // namespace marrow::dsp

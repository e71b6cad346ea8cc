#pragma once

// One complete stereo processing path: conditioning filters, oversamplers of all three qualities
// for both channels, the joint saturation per channel, the cut and tone filters, automatic gain and
// the loudness prior. The engine owns two paths by value and crossfades between them; the five
// styles run the same path and differ only in their voice record.
//
// Life cycle: prepare (sizes everything for a sample rate, returns the latency) → start (reset, then
// the set-up for one style, quality and filter shape, so that the path begins in the steady state of
// its bias point) → per 16-sample control frame: beginControl, then run for each chunk of the frame.
// reset clears every signal state and keeps coefficients and control values.
//
// Control runs at frame rate: beginControl smooths the continuous controls, designs the moving
// filters for the frame's end (updateCoefs) and keeps the prior and the equalisation tables
// current. run interpolates every moving coefficient per sample from the frame's start values to
// its end values, so the frame's last sample uses exactly the end values and the output does not
// depend on how the frame is cut into chunks.
//
// The state is private. At a switch the engine starts the idle path and hands state over from the
// audible one through the switch methods (continueFrom, takeEnvelopesFrom, ...), which belong to
// the path that receives it.
//
// Everything the audio path touches is allocated by prepare; beginControl, run, reset, start and the
// switch methods allocate nothing and take no lock.

#include "dsp/core/Constants.h"
#include "dsp/core/Filters.h"
#include "dsp/core/Oversampler.h"
#include "dsp/engine/SaturatorParams.h"
#include "dsp/path/AutoGain.h"
#include "dsp/path/Smoother.h"
#include "dsp/path/StyleCurves.h"
#include "dsp/path/Voice.h"
#include "dsp/saturation/JointSaturation.h"
#include "dsp/saturation/SaturationConfig.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace marrow::dsp::path
{

struct BandBank;

using SvfCoefs = marrow::dsp::SvfCoefs;

// A scalar at the start and at the end of a 16-sample control frame.
struct Ramp
{
    float from = 0.0f, to = 0.0f;
    float at (float t) const noexcept { return from + (to - from) * t; }
};

// A state-variable section's coefficients at the start and at the end of a control frame.
struct SvfRamp
{
    SvfCoefs from {}, to {};

    // The five coefficients interpolated separately.
    SvfCoefs at (float t) const noexcept
    {
        return { from.g + (to.g - from.g) * t, from.k + (to.k - from.k) * t, from.m0 + (to.m0 - from.m0) * t,
                 from.m1 + (to.m1 - from.m1) * t, from.m2 + (to.m2 - from.m2) * t };
    }
};

// A delay ring with a power-of-two buffer.
struct AlignRing
{
    std::vector<float> buffer = std::vector<float> (4, 0.0f);
    int mask = 3;
    int pos = 0;

    // Sizes the ring for delays up to the latency with some room to spare, and empties it.
    // Allocates (only when it grows).
    void prepare (int latency);
};

// The smoothed continuous controls handed to Path::updateCoefs.
struct Glide
{
    float lowcutHz = 20.0f;
    float highcutHz = 20000.0f;
    float tone = 0.0f; // dB
    float bias = 0.0f; // the bias control, −1 .. 1, not yet mapped to a bias point
};

// One entry of the path's prediction cache: the model sine through the style's curve.
struct Prediction
{
    float level = 0.0f, bias = 0.0f, loss = 0.0f; // the arguments it was computed for (the key)
    float gainDb = 0.0f;                          // 10·log10 of input energy over output energy of the model signal
    float outputs[24] = {};                       // the normalised curve output at the 24 model points
    float harmonics[8] = {};                      // share of the output's energy in harmonics 1 to 8
    bool valid = false;
};

// One result of biasNorm for a bias point and a linear drive gain.
struct BiasNormEntry
{
    float bias = 0.0f;
    float gain = 0.0f;
    float value = 1.0f;
    bool valid = false;
};

// The model signal's energy at a style's own bias point for one linear drive gain (style −1: none),
// the reference that biasNorm compares a moved bias point with.
struct BiasNormReference
{
    int style = -1;
    float gain = 0.0f;
    double energy = 0.0;
};

// The model signal of the prior: one period of a sine at 24 points. Entry k is sinf of the
// single-precision phase (6.2831855f·(k + 0.5f))/24, correctly rounded.
extern std::array<float, 24> const kModelSine;

// The gain that follows the saturation at bias point b (the curve's input domain) and linear drive
// gain `gain`: the inverse small-signal slope at the style's own bias point, and away from it the
// gain that keeps the model signal's energy as at the own bias point, never above the inverse slope
// at b. Pure.
float biasNorm (Voice const& v, float b, float gain) noexcept;

class Path
{
public:
    // Per-channel filters, saturation and states.
    struct Channel
    {
        Biquad couple;             // coupling high-pass, base rate
        Biquad pre;                // pre-emphasis, oversampled rate
        Biquad de;                 // de-emphasis, oversampled rate
        Biquad extraLowpass;       // extra low-pass, oversampled rate (identity unless the voice has one)
        Biquad lowShelf;           // fixed low shelf, oversampled rate
        Biquad highShelf;          // fixed high shelf, oversampled rate
        float lowcutState[2] = {}; // low cut SVF ic1, ic2
        float toneState[4] = {};   // low shelf ic1, ic2, high shelf ic1, ic2 (oversampled)
        Svf steepSvf1;             // steep high cut, second-order sections
        Svf steepSvf2;
        OnePole steepOnePole;    // steep high cut, first-order section
        HighcutPole highcutPole; // plain high cut at the oversampled rate
        DcBlock dcBlock;         // 16 Hz DC removal of the wet signal
        Biquad refCouple;        // coupling high-pass of the dry reference
        DcBlock refDcBlock;      // DC removal of the dry reference
        saturation::JointSaturation joint;
        float dryLowcutState[2] = {};                    // dry measure: low cut
        float dryToneState[4] = {};                      // dry measure: tone (same layout as toneState)
        float dryHighcutState[2] = {};                   // dry measure: high cut
        Biquad kWeight[3];                               // K-weighting chain of the dry measure
        float droopHistory[6] = {};                      // droop FIR: x[n−1] .. x[n−6]
        float padRing[7] = {};                           // oversampled pad ring
        float droopTaps[4] = { 0.0f, 0.0f, 0.0f, 1.0f }; // t3, t2, t1, t0
        int padLength = 0;
        int padPos = 0;
    };

    // Rows 2(h − 1) and 2(h − 1) + 1 hold cos(h·θk) and sin(h·θk), θk = 2π(k + 0.5)/24 in double,
    // rounded to single precision, for the harmonics h = 1 .. 8.
    static std::array<std::array<float, 24>, 16> const kPriorTrig;

    Path() = default;

    // ---- Set-up ----------------------------------------------------------------------------------

    // Sizes and designs everything that depends only on the sample rate; returns the latency in
    // base samples (113 at every rate and quality). Allocates.
    int prepare (double rate);

    // Clears every signal state; keeps coefficients, control values, ramps and tables.
    void reset() noexcept;

    // reset, then sets the path up for the shape's style, quality and filters from the snapshot, in
    // the steady state of its bias point: a silent input gives an exactly silent output at once.
    void start (SaturatorParams const& params, Shape const& newShape) noexcept;

    // ---- Frame control -------------------------------------------------------------------------

    // Once per frame, before the frame's first run: smooths the controls, designs the moving
    // filters for the frame's end, sets the drive ramp, keeps the prior and the equalisation tables
    // current. inputPower is the input's level as the prior takes it, heardPower the input's level
    // (InputLevel; 0 while unknown): after a sudden fall the former glides down to the latter. The
    // automatic gain applies the prior's gain at inputPower and measures against the one at heardPower.
    void beginControl (SaturatorParams const& p, BandBank const& bands, double inputPower, double heardPower) noexcept;

    // A tone step of kToneStepDb or more holds the automatic gain's level smoothing fast for 0.65 s,
    // so that the loudness matching follows the step; applies to a control move on the path and to
    // a path that continues another across a switch.
    static constexpr float kToneStepDb = 6.0f;
    void holdOnToneStep (float from, float to) noexcept;

    // ---- Switches ---------------------------------------------------------------------------------
    // The engine plays one path and starts the other when a change cannot glide. These are the
    // hand-overs from the audible path A to the path being started (this one).

    // A quality-only switch: this path continues A outright. It takes over the control smoothers,
    // the base-rate filters, the automatic gain (a hold running on either side goes on) and the
    // histories of the oversampler stages both qualities share, and designs its filters for the
    // smoothed controls it took over.
    void continueFrom (Path const& A) noexcept;

    // The role this path takes in the switch: it continues the audible path's sound (always so
    // after continueFrom) or starts from scratch.
    void joinSwitch (bool continuing) noexcept;
    // The switch was turned back while this path was audible: it no longer continues or starts anything.
    void leaveSwitch() noexcept;
    bool continuesAudible() const noexcept { return continuous; }
    bool startedFresh() const noexcept { return freshStart; }
    bool inheritedState() const noexcept { return inherited; }

    // Takes over A's slow envelope, and with `both` its fast one too, in both channels' solvers.
    void takeEnvelopesFrom (Path const& A, bool both) noexcept;
    // Speed factor of both solvers' envelopes (1 normal; larger is faster).
    void setEnvelopeSpeed (double s) noexcept;

    // A path that measures loudness from scratch after a program jump starts capped by A's measured
    // correction.
    void capOnsetBy (Path const& A) noexcept;
    // Holds the equalisation term's extra smoothing off, as after a move of a filter control.
    void holdEqualisation() noexcept;
    // At the start of the fade: this path starts at A's loudness and drifts to its own over 0.3 s.
    void startAtLoudnessOf (Path const& A) noexcept;
    // At the start of the fade: a continuing path takes over A's loudness measurement.
    void continueMeasurementFrom (Path const& A) noexcept;
    // Half-way through the pre-roll: a fresh path forgets what it measured so far.
    void forgetPreRollStart() noexcept;

    // The automatic gain's on/off weight, set at once (no glide).
    void setAutoGainAt (bool on) noexcept;
    // Applies the automatic gain to the chunk's wet signal (see AutoGain::apply), with the path's
    // own dry measure, equalisation gains and expected gain; for its first pullCount samples the
    // correction is pulled towards the new measurement.
    void applyAutoGain (float (*wet)[kControlFrame], float const* inputPower, int n, bool enabled, int snapCount,
                        int pullCount, int pos, float const* bandEnergy, float* weight, float* heldBack) noexcept;

    // The drive level the path glides to and the smoothed drive level and bias control it plays.
    float levelTargetDb() const noexcept { return levelTarget; }
    float smoothedLevelDb() const noexcept { return static_cast<float> (levelSmooth.y2); }
    float smoothedBias() const noexcept { return static_cast<float> (biasSmooth.y2); }
    // The style, quality and filters the path was started with.
    Shape const& currentShape() const noexcept { return shape; }

    // ---- Audio ---------------------------------------------------------------------------------

    // One chunk of n (1 .. 16) base samples starting at position pos of the current frame
    // (pos + n ≤ 16). Reads channels[c][0 .. n − 1]; writes the wet signal, delayed by the latency,
    // to wet[c][0 .. n − 1], the conditioned reference to refOut[c][0 .. n − 1] and the dry
    // measure to dryPower[0 .. n − 1].
    void run (float* const* channels, int n, int pos, float (*wet)[kControlFrame], float const (*ref)[kControlFrame],
              float (*refOut)[kControlFrame]) noexcept;

    // ---- Prior ---------------------------------------------------------------------------------

    // The model signal through the style's curve at drive level levelDb, bias control bias and a
    // loss of lossDb before the saturation, from the four-entry cache (keyed by exact arguments).
    // The returned entry may be overwritten by a later call.
    Prediction const& prediction (float levelDb, float bias, float lossDb) const noexcept;

    // Updates priorGainDb and harmonics for these arguments (the loss rounded to 0.01 dB) at the
    // input's level as the last frame start saw it, and heardGainDb at the level heard; returns at
    // once when the arguments repeat.
    void prior (float levelDb, float bias, float lossDb) noexcept;
    // The prior's gain for these arguments with the model signal modelLossDb below the prior's level;
    // the harmonics' shares into shares[8].
    float predictedGainDb (float levelDb, float bias, float modelLossDb, float* shares) const noexcept;

    // The mean square of the model signal (a sine of peak 0.2515): the input level the prior
    // assumes until it has heard the input.
    static constexpr double kModelPower = 0.031626127660274506;
    // The model signal is evaluated on a grid of levels this far apart and interpolated between.
    static constexpr float kLevelStepDb = 0.25f;
    // The range of the model signal's level below the prior's own, dB: from four times full scale to
    // far into the linear range of every style.
    static constexpr float kMinModelLossDb = -30.0f;
    static constexpr float kMaxModelLossDb = 72.0f;
    // The range of the predicted gain: wide enough for a quiet input at the highest drive and for a
    // loud one that the saturation holds down, so that the measured correction need not make up for
    // a level the prior could not follow.
    static constexpr float kMinPriorGainDb = -80.0f;
    static constexpr float kMaxPriorGainDb = 40.0f;

    // Feeds the energy the low cut takes from the input (band energies of the band bank) back into
    // the prior as a loss, and updates eqCorrectionDb.
    void lossIntoPrior (float const* bandEnergy) noexcept;

private:
    // White-box tests of the frame control and the prior read and pin the state through this.
    template <class P>
    friend struct PathInternalsOf;

    saturation::Config configs[3];
    int alignDelay = 0;
    Oversampler oversamplers[3][2];
    AlignRing alignRings[3][2];
    Channel chans[2];
    Smoother levelSmooth;   // drive level, dB
    Smoother biasSmooth;    // bias control
    Smoother lowcutSmooth;  // ln of the low cut frequency
    Smoother highcutSmooth; // ln of the high cut frequency
    Smoother toneSmooth;    // tone, dB
    AutoGain autoGain;
    bool inherited = false, continuous = false, freshStart = false; // the engine's switch flags
    float priorGainDb = 0.0f;
    float heardGainDb = 0.0f; // the prior's gain at the input's level as heard (heardLossDb)
    float priorLevel = -1e9f, priorBias = -1e9f, priorLoss = 0.0f;
    float inputLossDb = kMaxModelLossDb; // how much quieter the input is than the model signal, 0.1 dB steps;
                                         // until the input is heard, as quiet as the model goes: the least gain
    float priorInputLoss = 0.0f;         // inputLossDb as the last computed prior used it
    float heardLossDb = kMaxModelLossDb; // as inputLossDb, for the input's level as heard
    float priorHeardLoss = 0.0f;         // heardLossDb as the last computed prior used it
    mutable Prediction predictions[4];
    mutable unsigned nextPrediction = 0;
    float harmonics[8] = {};
    float eqCorrectionDb = 0.0f;
    double sampleRate = 48000.0;
    int latency = 0;
    Shape shape;
    SvfRamp lowcutRamp;      // low cut, base rate
    SvfRamp toneLowRamp;     // tone low shelf (256 Hz), oversampled rate
    SvfRamp toneHighRamp;    // tone high shelf (993 Hz), oversampled rate
    SvfRamp dryToneLowRamp;  // tone low shelf, base rate (dry measure)
    SvfRamp dryToneHighRamp; // tone high shelf, base rate (dry measure)
    SvfRamp dryHighcutRamp;  // high cut, base rate (dry measure)
    // Prewarped corners of the tone shelves, svfPrewarp of 993 Hz at the base rate and at the
    // oversampled rate, then of 256 Hz at both, and the two rates they were computed at (not a
    // number: none yet).
    double toneWarp[4] = {};
    double toneWarpFs = std::numeric_limits<double>::quiet_NaN();
    double toneWarpRate = std::numeric_limits<double>::quiet_NaN();
    float toneLowTaps[3] = {};  // a1, a2, a3 of toneLowRamp's end set while toneSteady
    float toneHighTaps[3] = {}; // the same for toneHighRamp
    bool toneSteady = false;
    float dryPower[kControlFrame] = {}; // K-power of the equalised dry input per chunk sample
    Ramp biasRamp { 0.0f, 0.0f };
    Ramp makeupRamp { 1.0f, 1.0f };
    Ramp toneGainRamp { 1.0f, 1.0f };
    mutable BiasNormEntry biasNorms[4];
    mutable unsigned nextBiasNorm = 0;
    mutable BiasNormReference biasNormOwn; // the last reference energy that biasNorm needed
    Ramp driveRamp { 1.0f, 1.0f };
    bool snapRamps = true;
    Glide glide;
    float lowcutTarget = 20.0f, highcutTarget = 20000.0f, toneTarget = 0.0f;
    float levelTarget = 0.0f;
    bool slowLevel = false;
    SvfCoefs eqKey[4];
    float eqBand[kBands] = {};
    float bandWeight[kBands] = {};
    float eqKeyGain = -1.0f;
    float harmonicGain[kBands][8] = {};
    bool eqKeyLowcutOn = false, eqKeyHighcutOn = false;
    // svfPrewarp at the base rate of harmonic h + 1 of each band centre (eqWarp[i][h]), with the
    // band centres and the rate it was computed for (a rate that is not a number: none yet).
    double eqWarp[kBands][8] = {};
    float eqWarpFreq[kBands] = {};
    double eqWarpFs = std::numeric_limits<double>::quiet_NaN();

    // Moves every ramp on (end → start) and designs the frame's end values from the smoothed
    // controls g and the linear drive gain at the frame's end.
    void updateCoefs (Glide const& g, float driveGain) noexcept;
    void designTone (float tone) noexcept;
    void designLowcut (float hz) noexcept;
    void designHighcut (float hz) noexcept;
    double oversampledRate() const noexcept;
    void designVoiceFilters (Voice const& v, double rate) noexcept;
    // The coefficient of a one-pole stage stepped once per control frame.
    double frameCoef (double seconds) const noexcept;
    // biasNorm through the path's four-entry cache.
    float cachedBiasNorm (Voice const& v, float b, float gain) const noexcept;
    struct ChunkRun; // one chunk of run through the chain's stages (PathRun.cpp)
    // The six state-variable ramps and the tone gain ramp start where they end.
    void startRampsAtEnd() noexcept;
    void updateEqTables (BandBank const& bands) noexcept;
};

} // namespace marrow::dsp::path

#pragma once

// The whole signal engine of the plug-in: two processing paths, everything that switches and
// crossfades between them, the delay rings that align the dry signal and the input power with the
// wet output, the output and mix smoothing, one blend per path and the 20-band analysis of the
// input.
//
// The engine works in control frames of 16 samples whose position carries across host blocks and
// sub-blocks. Control (the switch decision, the paths' frame control, the prior) runs at frame
// starts; audio runs in chunks that never cross a frame boundary. The output therefore does not
// depend on how the host cuts the stream into blocks.
//
// Most control changes glide on the audible path. A change that cannot glide (another style,
// quality or filter variant, a cut filter switched in or out, a preset loaded with different
// settings, or, under automatic gain, a large drop of the drive level or a large bias jump) starts
// the idle path with the new settings; it runs silently through a 12 ms pre-roll and is then
// crossfaded in over 30 ms. A jump that brings back what the audible path plays while a switch runs
// cancels the switch (in its pre-roll) or reverses the fade.
//
// Life cycle: prepare (allocates; builds the shared curve tables on first use) → reset → process
// per block. reset also ends any running switch. process and reset allocate nothing and take no
// lock.

#include "dsp/core/EngineMath.h"
#include "dsp/core/Filters.h"
#include "dsp/engine/SaturatorParams.h"
#include "dsp/path/AutoGain.h"
#include "dsp/path/BandBank.h"
#include "dsp/path/Blend.h"
#include "dsp/path/InputLevel.h"
#include "dsp/path/Path.h"
#include "dsp/path/Voice.h"
#include "dsp/saturation/CurveTable.h"

namespace marrow::dsp
{

class SaturatorEngine
{
public:
    using Voice = path::Voice;
    using Shape = path::Shape;
    using Path = path::Path;
    using AutoGain = path::AutoGain;
    using Blend = path::Blend;
    using BandBank = path::BandBank;
    using Glide = path::Glide;
    using Smoother = path::Smoother;
    using AlignRing = path::AlignRing;

    static Voice const& voice (int style) { return path::voice (style); }
    static saturation::CurveTable const& curveTable (int style) { return path::curveTable (style); }

    // Prepares everything for a sample rate: both paths, the rings, pre-roll and fade lengths, the
    // smoothers' coefficients, the input's K-weighting, the band bank, both blends and the five
    // shared curve tables; then reset(). Returns the latency in samples (113 at every rate and
    // quality). Allocates.
    int prepare (double rate);

    // Clears every signal state and ends any switch; the next block starts path 0 afresh from its
    // snapshot. Allocates nothing.
    void reset() noexcept;

    // Processes n samples of both channels in place with the parameter snapshot S.
    void process (SaturatorParams const& S, float* left, float* right, int n) noexcept;

    // What a switch is doing, as a copy: tests and diagnostics watch a switch through this instead
    // of the engine's state.
    struct SwitchView
    {
        bool switching = false;   // a switch runs (its pre-roll or its fade)
        int audible = 0;          // the index of the audible path (the outgoing one while switching)
        int position = 0;         // samples into the fade; negative through the pre-roll
        int fadeLength = 1;       // this fade's length in samples
        int preRoll = 0;          // the pre-roll's length at this rate
        int baseFadeLength = 1;   // a new fade's length at this rate
        float fadeWeight0 = 0.0f; // the incoming path's weight and slope where the fade (re)started
        float fadeSlope0 = 0.0f;
        bool warp = false;         // the incoming path's envelopes still run fast
        bool gainHandover = false; // the incoming path will start at the audible path's loudness
        bool powerMatched = false; // the fade keeps the power of the mix steady
        float matchStrength = 0.0f;
        bool outputHeld = false; // the outgoing path keeps the output level it had
        float heldOutputDb = 0.0f;
        float frozenMix = 1.0f;   // the mix the outgoing path keeps
        double outputDb = 0.0;    // the smoothed output level of the last sample
        double mix = 0.0;         // the smoothed mix of the last sample
        int framePos = 0;         // the position in the current control frame
        int lastSerial = 0;       // the last jump serial taken
        SaturatorParams applied;  // what the audible path plays
        SaturatorParams incoming; // what the incoming path plays
    };
    SwitchView switchView() const noexcept;

    // The input analysis behind the loudness statistics.
    struct InputView
    {
        float level = 0.0f;       // smoothed K-weighted input power, aligned with the output
        double soundAge = 0.0;    // seconds of sound since the start or the last long silence
        bool longSilence = false; // the silence has lasted long enough to clear the statistics
        int silenceLimit = 1;     // samples of exact silence that clear them
    };
    InputView inputView() const noexcept;

    int latency() const noexcept { return latencySamples; }

    // Read-only views of the parts, for tests: path 0 or 1 with its blend, and the band analysis.
    Path const& path (int index) const noexcept { return paths[index & 1]; }
    Blend const& blend (int index) const noexcept { return blends[index & 1]; }
    BandBank const& bandBank() const noexcept { return bands; }

private:
    // A test that pins part of a path's state, to compare runs with and without a rule.
    friend struct EngineTestAccess;

    // Set up by prepare for the sample rate.
    double sampleRate = 48000.0;
    double samplePeriod = 1.0 / 48000.0; // seconds
    int latencySamples = 0;
    int preRoll = 0;
    int baseFadeLength = 1;
    int silenceLimit = 1;
    float matchCoef = 0.0f;

    // The two paths, each with its blend; `active` is the audible one.
    Path paths[2];
    Blend blends[2];
    int active = 0;
    bool started = false;    // a block has been played since the last reset
    int framePos = 0;        // position in the current control frame
    SaturatorParams applied; // what the audible path plays
    int lastSerial = 0;      // the last jump serial taken

    // The running switch.
    bool switching = false;
    SaturatorParams incoming; // what the incoming path plays
    int switchPos = 0;        // samples into the fade; negative through the pre-roll
    int fadeLength = 1;
    float fadeWeight0 = 0.0f, fadeSlope0 = 0.0f; // where a reversed fade starts
    bool warpActive = false;                     // the incoming path's envelopes still run fast
    bool halfResetPending = false;               // a fresh path still has to forget the first half of its pre-roll
    bool gainHandover = false;                   // the incoming path starts at the audible path's loudness
    bool statsHandover = false;                  // the incoming blend's statistics are re-seeded at frame ends
    bool holdAutoGain = false; // a fresh path's automatic gain is pulled to its correction over the fade
    bool powerMatched = false;
    float matchPowerA = 0.0f, matchPowerB = 0.0f, matchCross = 0.0f;
    float matchStrength = 0.05f;
    float frozenMix = 1.0f;  // the outgoing path's mix
    bool outputHeld = false; // the outgoing path keeps its output level (after a program jump)
    float heldOutputDb = 0.0f;

    // The input: dry delay lines, its K-weighted power and level, and the band analysis.
    AlignRing dryRingL, dryRingR;
    AlignRing powerRing;
    Biquad kWeight[2][3];
    BandBank bands;
    path::InputLevel inputLevel; // the input's level
    path::InputLevel heardLevel; // the same, aligned with the output: the blends' statistics follow its falls
    path::EdgeAhead edgeAhead;   // an input at the top of the loudness range on its way to the output
    double priorPower = 0.0;     // the input's level as the paths' prior takes it (priorLevel)
    double priorFall = 1.0;      // the most priorPower falls in one control frame, as a power ratio
    int silentRun = 0;
    float level = 0.0f;
    double soundAge = 0.0;
    float levelCoef = 0.0f;

    // Output level and mix.
    Smoother outputSmooth;
    Smoother mixSmooth;

    ExpMemo levelCoefExp;   // the exponential of levelCoef, which settles after 0.35 s of sound
    Exp10fMemo heldGainExp; // the outgoing path's held output gain

    // What started a switch: a program jump (a new jump serial) or a change within the same serial.
    enum class SwitchKind
    {
        sameSerial,
        programJump,
    };

    // Loudness jump rule: does the snapshot S, against the reference record R, drop the level that
    // path X plays by 16 dB or more (or, at an unchanged level, move the bias by 1.5 or more) under
    // automatic gain? levelSame tells whether S's level equals X's level target.
    struct Jump
    {
        bool jump = false;
        bool levelSame = false;
    };
    static Jump loudnessJump (Path const& X, SaturatorParams const& R, SaturatorParams const& S) noexcept;

    // One chunk of a block: at most one control frame, never crossing the end of the pre-roll or
    // of the fade. Index 0 of wet, ref and weight is the audible path's, 1 the incoming path's.
    struct Chunk
    {
        int length = 0;
        bool switching = false; // a switch ran when the chunk started
        bool ended = false;     // the switch ended with this chunk
        int audible = 0;        // the audible path when the chunk started
        int fadeStart = 0;      // the switch position of the chunk's first sample
        float heldGain = 1.0f;  // the outgoing path's held output gain
        float mixTarget = 0.0f, outputTarget = 0.0f;
        float dry[2][kControlFrame];
        float inputPower[kControlFrame]; // K-weighted power of the undelayed input
        float wet[2][2][kControlFrame];
        float ref[2][2][kControlFrame];
        float weight[2][kControlFrame];
        float heldBack[2][kControlFrame]; // how far the automatic gain holds each wet down (amplitude, ≥ 1)
        float fade[kControlFrame];        // the incoming path's fade weight
    };

    // The output gain of the last sample, reused while its level in dB repeats.
    struct OutputGain
    {
        float db = 0.0f, gain = 1.0f;
        float at (float outDb) noexcept
        {
            if (outDb != db)
            {
                db = outDb;
                gain = outDb == 0.0f ? 1.0f : exp10f (0.05f * outDb);
            }
            return gain;
        }
    };

    // How much faster than normal a fresh path's envelopes start; they slow down to normal over
    // the pre-roll.
    static constexpr double kWarpSpeed = 300.0;

    // The input level's time constant grows with the age of the sound from kYoungLevelSeconds (also
    // after a long silence) to kSettledLevelSeconds.
    static constexpr double kYoungLevelSeconds = 0.05;
    static constexpr double kSettledLevelSeconds = 0.4;
    // The prior's input level follows a rise at once and a fall at no more than this rate.
    static constexpr double kPriorFallDbPerSecond = 400.0;

    // The block's signal chain (SaturatorEngine.cpp).
    void startPlaying (SaturatorParams const& S) noexcept;
    int chunkLength (int remaining) const noexcept;
    void alignDry (float* const* in, Chunk& c) noexcept;
    void runAudible (SaturatorParams const& S, float* const* in, Chunk& c) noexcept;
    void runIncoming (SaturatorParams const& S, float* const* in, Chunk& c) noexcept;
    void mixOut (float* const* out, Chunk& c, OutputGain& gain) noexcept;
    void trackInputLevel (float x, Blend& blendA, Blend& blendB) noexcept;
    double priorLevel (double heard) noexcept;
    void crossfade (float* const* out, int i, float const* oa, float const* ob, float w, float gain, float held,
                    int at) noexcept;
    void continueStatsHandover (Chunk const& c) noexcept;
    void bandAnalysis (float const* left, float const* right, int m, float* kpow) noexcept;

    // Frame starts and switches (EngineSwitch.cpp).
    void frameStart (SaturatorParams const& S) noexcept;
    void advancePreRoll() noexcept;
    void startBandFrame() noexcept;
    void controlPaths (SaturatorParams const& S) noexcept;
    void decide (SaturatorParams const& S) noexcept;
    void retarget (SaturatorParams const& S) noexcept;
    void restart (SaturatorParams const& S, SwitchKind kind, bool levelSame) noexcept;
    bool chooseFade (SaturatorParams const& S, SwitchKind kind, Shape const& audible) noexcept;
    bool qualityOnly (SaturatorParams const& S, Path const& A) const noexcept;
    void prepareIncoming (SaturatorParams const& S, SwitchKind kind, bool levelSame) noexcept;
    void beginTimeline (SaturatorParams const& S, SwitchKind kind) noexcept;
    void fadeStart() noexcept;
};

} // namespace marrow::dsp

#pragma once

// Automatic gain: keeps the loudness of a path's wet output equal to the loudness of the plug-in's
// input while the "autogain" parameter is on. Every path owns one; the engine reaches it as
// SaturatorEngine::AutoGain.
//
// The gain applied to each wet sample is the sum of four terms in dB:
//   - the prior's expected gain, delayed through the reference ring so that it lines up with the
//     output (the path's latency); after a sudden fall of the input, the prior's level glides down
//     to the input's and so does this term (Chunk::glideDb), while the measurement compares with the
//     prior at the level heard;
//   - the equalisation term: how much the path's low cut, tone and high cut change the input's
//     loudness (minus the part of an equalisation change that has not yet reached the output);
//   - the measured correction: how far the actual wet loudness misses the loudness the prior
//     expected;
//   - a hand-over offset that the engine sets at a path switch.
// The sum passes a soft ceiling (unchanged up to 11 dB, bent between 11 and 13 dB, 12 dB from 13 dB
// on, at least −80 dB) and is scaled by a smoothed on/off weight. All loudness values are K-weighted
// powers (the chain of Filters.h; the K-power of a stereo sample is (yL² + yR²)·0.5).
//
// The running state is private. The path's frame control talks to it through setOnOff,
// setEqualisationActive, holdEqualisationChange, holdToneStep and the prior correction's getter and
// setter, and reads inputLevel and soundAge; the engine's hand-overs between paths at a switch go
// through copyStateFrom, forgetPreRollStart, continueMeasurementFrom, capOnsetAt and startHandover.
// Tests read the whole state through state().
//
// Life cycle: prepare() once per preparation (allocates the two rings), reset() at every path reset,
// then the path's start sets the on/off smoother (setOnOff) from the parameter. apply() runs on the
// audio thread, allocates nothing and takes no lock.

#include "dsp/core/Constants.h"
#include "dsp/core/EngineMath.h"
#include "dsp/core/Filters.h"
#include "dsp/path/InputLevel.h"
#include "dsp/path/Smoother.h"

#include <array>
#include <vector>

namespace marrow::dsp::path
{

class AutoGain
{
public:
    // The onset ceiling. While the measurement is young (after a reset, a silence or the fresh start
    // of a path) the applied gain stays below the gain that would make the wet output as loud as the
    // input so far, minus kOnsetDepthDb, plus kOnsetRiseDbPerSecond for every second of valid
    // comparison. The first hits after a start are then never louder than the settled ones (what
    // the first milliseconds show of the equalisation and of the saturation's loudness is no guide
    // to the settled gain); a start that is too quiet rises to the measured gain within about half a
    // second. The ceiling is released once the gain stays below it after kOnsetMinSeconds.
    static constexpr float kOnsetDepthDb = 6.0f;
    static constexpr float kOnsetRiseDbPerSecond = 12.0f;
    static constexpr double kOnsetMinSeconds = 0.6;

    // The choke watch starts once the measurement has had this much valid comparison.
    static constexpr double kChokeWatchAfterSeconds = 0.4;
    // A wet output this much quieter over kShortSeconds than the settled correction expects is no
    // departure of the material from the model but a saturation that has all but stopped sounding
    // (after a loud input, for one): such moments are not measured, and the correction waits for the
    // saturation to come back.
    static constexpr float kChokedDb = 15.0f;
    static constexpr double kShortSeconds = 0.01;
    // No saturation stays choked this long (counted less the moments it sounds): what lasts longer is
    // measured after all, since the correction may have to rise this far for new material.
    static constexpr double kChokeSeconds = 1.5;
    // At a sudden fall of the input the measurement starts again with its past weighing this much.
    // For kRiseHoldSeconds of sound after it (a choke does not count) the correction rises by at most
    // kRiseDbPerSecond: the saturation may still be recovering from the louder input (its wet a
    // little quieter than it will be), and a boost given for that would play the quieter material
    // too loud once it has.
    static constexpr double kForgetWeight = 0.1;
    static constexpr double kRiseHoldSeconds = 1.0;
    static constexpr double kRiseDbPerSecond = 3.0;
    // For this long after a sudden fall the equalisation term follows the levels without its slow
    // smoothing: the new material's share of them grows fast, and the term has to follow it.
    static constexpr double kEqFollowSeconds = 0.25;
    // When a loud burst ends (whatever follows it) and again when the material from before it comes
    // back, the correction is for kBackDownSeconds (a choke does not count) no more than it was
    // before the burst: what was measured on the burst is no guide to what follows, and what is
    // measured in the first moments after it is the saturation still recovering from it as much as
    // the material.
    static constexpr double kBackDownSeconds = 0.2;
    // A burst that stood kAbruptDb or more above the level before it (another sound over the
    // material, or the material far louder) says nothing of the spectrum of what follows it. When it
    // ends, the equalisation term's levels start again from the term measured before the burst, as
    // if kBurstEqWeight times the new material's level had been heard with it: with the levels'
    // 0.4 s smoothing, the new material outweighs it after about a second. When the material from
    // before the burst is back, the levels forget further, and the term before the burst weighs
    // kForgetWeight of that again.
    static constexpr double kBurstEqWeight = 10.0;

    // One record of the reference ring: what the path's output will be compared with once it has
    // come through the latency.
    struct Reference
    {
        float input = 0.0f;      // K-power of the undelayed plug-in input
        float eqDry = 0.0f;      // K-power of the undelayed input after the path's equalisation
        float expected = 0.0f;   // eqDry × the interpolated expected power factor
        float expectedDb = 0.0f; // the interpolated expected gain in dB as applied (with the glide)
    };

    // Everything the automatic gain keeps between calls: the set-up constants, the rings and the
    // measurement. Read-only outside (state()).
    struct State
    {
        Biquad kWet[2][3];                               // K-weighting of the wet left and right
        double inputLevel = 0.0;                         // smoothed delayed input K-power
        double eqDryLevel = 0.0;                         // smoothed delayed equalised input K-power
        double wetLevel = 0.0;                           // smoothed wet K-power
        double expectedLevel = 0.0;                      // smoothed expected K-power
        float eqTermDb = 0.0f;                           // the equalisation term
        float bandSmooth[kBands] = {};                   // smoothed delayed band gains
        bool bandSmoothValid = false;                    // bandSmooth is seeded
        std::vector<std::array<float, kBands>> bandRing; // band gains delayed by the latency (latency + 1)
        int bandRingPos = 0;
        bool bandRingFilled = false;      // the ring is seeded
        bool bandRingOnes = false;        // seed it with 1.0 instead of the current gains
        float eqTermCoef = 0.0f;          // exp(−1/(0.002·sr))
        float eqSlowCoef = 0.0f;          // exp(−1/(0.08·sr))
        float eqPair[2] = {};             // input and equalised levels as last used by the eq term
        bool eqTermValid = false;         // eqTermDb holds a value
        bool eqActive = false;            // the path has a low cut, a high cut or a non-zero tone
        int eqHold = 0;                   // samples left of the hold after an equalisation change
        int eqHoldLength = 0;             // (int)(0.45·sr)
        double eqHoldScale = 0.0;         // 1/(0.15·sr)
        float switchCoef = 0.0f;          // exp(−1/(0.01·sr))
        double soundTime = 0.0;           // seconds of valid loudness comparison since the last silence
        double measuredDb = 0.0;          // smoothed measured correction
        double gainCoef = 0.0;            // smoothing of the measured correction, recomputed per frame
        Smoother onOff;                   // the on/off weight, smoothed over 15 ms
        std::vector<Reference> reference; // the reference ring, latency + 1 records
        int refPos = 0;
        int refCount = 0;             // records written, stops at the ring length
        float firstExpectedDb = 0.0f; // the first expected gain after a reset
        int silentRun = 0;            // run of exactly silent delayed input
        int silenceLimit = 1;         // max(1, ceil(1.6·sr))
        double startRamp = 0.0;       // 0 → 1, fades out startDipDb after a silence
        float startDipDb = 0.0f;      // the early measured correction where it is negative, ≤ 0
        double soundAge = 0.0;        // seconds with input present since the last silence
        float handoverDb = 0.0f;      // hand-over offset in dB
        float handoverStep = 0.0f;    // amount it moves towards 0 per sample
        float onsetCapDb = 0.0f;      // the outgoing path's measured correction at a program jump
        bool onsetGuard = false;      // the measurement is young: the gain is held below the onset ceiling
        InputLevel heard;             // the delayed input's level: each moment counts relative to it
        EdgeAhead edgeAhead;          // an input at the top of the loudness range on its way to the output
        double shortWet = 0.0;        // wet K-power over kShortSeconds
        double shortExpected = 0.0;   // delayed expected K-power over kShortSeconds
        float shortCoef = 0.0f;       // exp(−1/(kShortSeconds·sr))
        float chokeRatio = 1.0f;      // kChokedDb above the correction, as a power ratio (per frame)
        int chokedFor = 0;            // samples the saturation has been choked, less those it sounded
        int chokeLimit = 0;           // kChokeSeconds in samples
        int riseHold = 0;             // samples left in which the correction rises slowly
        int riseHoldLength = 0;       // kRiseHoldSeconds in samples
        double riseStep = 0.0;        // kRiseDbPerSecond/sr
        int eqFollow = 0;             // samples left in which the equalisation term follows without its slow smoothing
        int eqFollowLength = 0;       // kEqFollowSeconds in samples
        struct Kept
        {
            double inputLevel = 0.0, eqDryLevel = 0.0, wetLevel = 0.0, expectedLevel = 0.0, measuredDb = 0.0;
            int riseHold = 0, backDownLeft = 0;
            float eqPair[2] = {};
        } kept;                        // the measurement (and its holds) before a sudden fall of the input
        double risenDb = 0.0;          // the measured correction before the last sudden rise of the input
        float risenEqDb = 0.0f;        // the equalisation term there
        double risenLevel = 0.0;       // and the settled input level; 0 when no rise since the last silence
        int backDownLeft = 0;          // samples left in which the correction stays at most risenDb
        int backDownLength = 0;        // kBackDownSeconds in samples
        double onsetLevel = 0.0;       // the outgoing path's inputLevel; 0 when no cap applies
        int toneHold = 0;              // samples left of the hold after a large tone step
        float lastGainDb = 0.0f;       // the gain in dB applied to the last sample
        float expectedEndDb = 1e9f;    // expected gain at the frame end; 1e9 means none yet
        float glideStartDb = 0.0f;     // the applied expected gain's glide (Chunk::glideDb) at the frame start
        float glideEndDb = 0.0f;       // and at its end
        float expectedStartDb = 0.0f;  // expected gain at the frame start
        float levelCoef = 0.0f;        // smoothing of the levels, recomputed per frame
        float expectedStartPow = 1.0f; // 10^(−0.1·expectedStartDb)
        float expectedEndPow = 1.0f;   // 10^(−0.1·expectedEndDb)
        ExpMemo levelExp, gainExp;     // the exponentials of levelCoef and gainCoef
    };

    // Set-up for a sample rate and the path's latency (in base samples): designs both K-weighting
    // chains, sets the constant coefficients, sizes and zeroes the reference ring and the band ring
    // (latency + 1 entries each) and sets the silence limit. Allocates.
    void prepare (double sampleRate, int latency);

    // Clears the running state so that the path starts like a freshly prepared one: the chain
    // states, the levels, both rings with their positions and flags, the whole measurement (the
    // same values a silence clears, plus the silence run), the holds, the hand-over, the onset cap
    // and the expected-gain interpolation (the end marker back at 1e9). Keeps the
    // coefficients, the on/off smoother (the path's start sets it) and eqActive.
    void reset();

    // Takes over another automatic gain's running state (a quality-only switch, where the new path
    // continues the audible one): every member but eqActive, the set-up constants eqTermCoef,
    // eqSlowCoef, eqHoldLength, eqHoldScale and switchCoef; each hold becomes the longer of the two.
    // The rings' contents are copied into the existing buffers (both are sized by prepare for the
    // same latency), so nothing is allocated. A member added to the state must be added here too.
    void copyStateFrom (AutoGain const& from) noexcept;

    // A freshly started path measures loudness only over the second half of its pre-roll: forgets the
    // levels, the equalisation term, the start ramp and dip, the sound age, the hand-over and the
    // fast levels measured so far. Keeps the measured and prior corrections and the onset cap that
    // the start set.
    void forgetPreRollStart() noexcept;

    // At the start of the fade a continuing path takes over the audible path's measurement: its
    // levels, equalisation term, measured correction and its coefficient, silence run, start ramp and
    // dip, prior correction, sound age, hand-over, onset cap and guard, fast levels and expected
    // start; each hold becomes the longer of the two.
    void continueMeasurementFrom (AutoGain const& from) noexcept;

    // A path that measures from scratch after a program jump starts no more than 3 dB above the
    // outgoing path's measured correction, released as its own measurement grows (see apply).
    void capOnsetAt (AutoGain const& outgoing) noexcept;

    // The hand-over offset at the start of a fade: the gain starts offsetDb away and drifts to its
    // own over 0.3 s.
    void startHandover (float offsetDb, double sampleRate) noexcept;

    // The on/off smoother's both stages set to weight at once (0 off, 1 on).
    void setOnOff (double weight) noexcept;

    // The path has a low cut, a high cut or a non-zero tone.
    void setEqualisationActive (bool active) noexcept;

    // Any move of an equalisation control holds the equalisation term's extra smoothing off for a
    // while.
    void holdEqualisationChange() noexcept;

    // A large tone step holds the level smoothing fast for 0.65 s.
    void holdToneStep (double sampleRate) noexcept;

    // The smoothed delayed input K-power and the seconds with input present since the last silence.
    double inputLevel() const noexcept { return st.inputLevel; }
    double soundAge() const noexcept { return st.soundAge; }

    // The gain in dB applied to the last sample.
    float lastGainDb() const noexcept { return st.lastGainDb; }

    State const& state() const noexcept { return st; }

    // What apply needs besides the wet frame, for one chunk of a 16-sample control frame.
    struct Chunk
    {
        float const* inputPower = nullptr; // K-power of the undelayed plug-in input, per sample
        float const* eqDryPower = nullptr; // the path's K-power of the undelayed equalised input, per sample
        int n = 0;                         // chunk length, 0 .. 16
        int pos = 0;                       // position of the chunk's first sample in the control frame
        bool enabled = false;              // the autogain parameter of the parameter set the path plays
        int snapCount = 0;                 // for the first snapCount samples the measured correction takes the new
                                           // measurement without smoothing
        int pullCount = 0;                 // for the first pullCount samples it is pulled towards the new measurement
                                           // over 10 ms (a fresh path taking over during a held switch)
        double sampleRate = 0.0;           // base sample rate
        float expectedDb = 0.0f;           // the expected gain for the end of the current frame
        float glideDb = 0.0f;              // how far the applied expected gain stays above it while the
                                           // prior's input level glides down after a sudden fall
        float const* bandGain = nullptr;   // the equalisation's power gain at each band centre, or null
        float const* bandEnergy = nullptr; // the band energies copied at the frame start
    };

    // Scales the wet samples 0 .. n − 1 of both channels in place and writes the on/off weight per
    // sample to weight[0 .. n − 1], and to heldBack[0 .. n − 1] the amplitude factor (≥ 1) by which
    // the onset ceiling and the cap at a program jump hold the wet below the gain it would otherwise
    // have.
    void apply (float (*wet)[kControlFrame], Chunk const& chunk, float* weight, float* heldBack);

private:
    friend struct AutoGainTestAccess; // tests set up states that are slow to reach by playing

    State st;

    // The measurement that both hand-overs take over (everything continueMeasurementFrom lists but
    // the holds).
    void copyMeasurement (AutoGain const& from) noexcept;
};

static_assert (sizeof (AutoGain::Reference) == 16, "a reference record is four floats");

} // namespace marrow::dsp::path

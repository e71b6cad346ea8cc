#pragma once

// Blend: mixes one path's wet signal with the dry signal by the mix control, one stereo sample per
// tick, and makes up the loudness a partial mix loses when dry and wet are not in phase. The engine
// owns one per path index and reaches it as SaturatorEngine::Blend.
//
// It keeps K-weighted statistics of the blended dry part and the wet signal (powers and their cross
// product) over a slow time (the caller's coefficient) and a fast one (4 ms). From each set it forms
//   L = u·Dry + m·Wet                        (the power if dry and wet added in power)
//   M = u²·Dry + m²·Wet + 2·m·u·Cross        (the power the mix of the two actually has)
// with m the mix and u = 1 − m, and the gain 10·log10(L/M) clamped to 0 .. 9 dB. The smaller of the
// slow and fast gains is smoothed (two 5 ms one-poles) and applied, faded out below a mix of 0.25
// and above 0.95 and scaled by the automatic gain's on/off weight. In-phase equal signals give 0 dB,
// uncorrelated equal signals at m = 0.5 give +3 dB; the gain only ever restores lost loudness.
//
// At path switches the engine hands the statistics from one blend to the other through clearSums,
// startBeside and reseedFrom. At a sudden fall of the input the engine has the slow statistics
// forget the louder past (keep, scale, restoreKept).

#include "dsp/core/Constants.h"
#include "dsp/core/Filters.h"
#include "dsp/path/Smoother.h"

namespace marrow::dsp::path
{

struct Blend
{
    static constexpr float kMaxMakeUpDb = 9.0f;
    // The slow statistics would describe a louder past (a loud burst, a louder passage) for
    // seconds after it, and the make-up would be the burst's. At a sudden fall of the input they are
    // brought down to kForgetWeight of the new material's power, as the band bank's averages are.
    static constexpr float kForgetWeight = 0.01f;

    Biquad kDry[2][3];                                      // K-weighting of the blended dry part, left and right
    Biquad kWet[2][3];                                      // K-weighting of the wet signal, left and right
    float slowDry = 0.0f, slowWet = 0.0f, slowCross = 0.0f; // smoothed with the caller's coefficient
    float slowWeight = 0.0f; // rises from 0 towards 1: how established the slow statistics are
    float fastDry = 0.0f, fastWet = 0.0f, fastCross = 0.0f; // smoothed over 4 ms
    float fastCoef = 0.0f;                                  // exp(−1/(0.004·sr))
    float keptDry = 0.0f, keptWet = 0.0f, keptCross = 0.0f; // the slow statistics before a sudden fall
    bool hasKept = false;                                   // they were kept since the blend last started
    double sumDry = 0.0, sumWet = 0.0, sumCross = 0.0;      // plain sums since the engine last cleared them
    bool gainSnap = false;                                  // the gain smoother starts at its next input value
    Smoother gain;                                          // the make-up gain (dB), smoothed

    // Designs the K-weighting chain for sampleRate into all four chains (states untouched) and sets
    // the gain smoother's coefficients (5 ms) and fastCoef (4 ms, single precision).
    void prepare (double sampleRate);

    // Zeroes the chain states, the slow statistics (slowWeight included) and the kept ones, the fast
    // statistics, the three sums and the gain smoother's values. Keeps the coefficients and gainSnap.
    void reset();

    // At a sudden fall of the input: keep() saves the slow statistics, scale() brings them down (the
    // engine passes kForgetWeight times the fall's power ratio, and a deeper low's ratio after it),
    // restoreKept() puts them back when the fall was only a gap (if the blend has not started again
    // since: a fresh blend keeps what it has measured).
    void keep() noexcept;
    void scale (float factor) noexcept;
    void restoreKept() noexcept;

    // Clears the plain sums, so that they measure from now on.
    void clearSums() noexcept { sumDry = sumWet = sumCross = 0.0; }

    // reset, with the gain smoother starting at the gain `other` applies now: the blend of a path
    // that starts fresh at a switch, beside the outgoing path's blend.
    void startBeside (Blend const& other) noexcept;

    // Re-seeds the slow statistics from another blend that ran beside this one since both sums were
    // cleared: its slow powers scaled by how the two blends' sums compare, and the correlation this
    // blend measured corrected by how the other's settled correlation differs from its own
    // measurement over the same time. snap makes the gain smoother start at its next value. Does
    // nothing until both have measured something.
    void reseedFrom (Blend const& other, bool snap) noexcept;

    // One stereo sample. With m = mix, u = 1 − m and d = min(4·m, 1):
    // dry = dryA + (dryB − dryA)·d and result[c] = u·dry + m·wet, then the make-up gain.
    //   result      output, result[0] and result[1]
    //   mix         0 .. 1 (mix 0 gives dryA exactly, mix 1 the wet exactly)
    //   dryA        the dry input delayed by the engine's latency
    //   dryB        the path's conditioned dry reference
    //   wet         the path's wet frame after automatic gain
    //   index       the sample's index in the three frames
    //   statCoef    smoothing coefficient of the slow statistics
    //   gainWeight  weight of the make-up gain (the automatic gain's on/off weight)
    //   heldBack    how far the automatic gain holds a young measurement's wet down (amplitude,
    //               ≥ 1): the statistics take the wet as it will sound once let go, so that a wet
    //               held quiet at an onset does not raise the make-up of the dry part
    //   other       the outgoing path's blend when this blend belongs to the incoming path of a
    //               switch (its gain is borrowed while slowWeight is below 0.2), else null
    void tick (float* result, float mix, float const (*dryA)[kControlFrame], float const (*dryB)[kControlFrame],
               float const (*wet)[kControlFrame], int index, float statCoef, float gainWeight, float heldBack,
               Blend const* other);
};

} // namespace marrow::dsp::path

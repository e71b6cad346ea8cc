#pragma once

// The engine's 20-band analysis of the K-weighted input: half-octave band-passes from 31.25 Hz up,
// whose smoothed energies steer the paths' prior (the share of energy the low cut removes) and the
// automatic gain's band correction. The engine feeds it the K-weighted input (analyse); the paths
// read the band centres (`freq`), the frame copy (`frameEnergy`) and the slow average (`slowEnergy`).

#include "dsp/core/Constants.h"
#include "dsp/core/Filters.h"

namespace marrow::dsp::path
{

struct BandBank
{
    float stateL[kBands][2] = {}; // left channel: ic1, ic2 per band
    float stateR[kBands][2] = {}; // right channel
    SvfCoefs svf[kBands];         // band-pass sections, identity until prepared
    float a1[kBands] = {};        // per-band section constants
    float a2[kBands] = {};
    float a3[kBands] = {};
    float energy[kBands] = {}; // smoothed band energies
    float energyCoef = 0.0f;
    float freq[kBands] = {};        // band centre frequencies, Hz
    float frameEnergy[kBands] = {}; // copy of energy taken at each frame start
    float slowEnergy[kBands] = {};  // slower average of frameEnergy
    float slowCoef = 0.0f;
    bool slowValid = false;
    float keptEnergy[kBands] = {}; // energy and slowEnergy before a sudden fall of the input
    float keptSlow[kBands] = {};

    // Designs the bank for a sample rate: the energy coefficient (0.1 s), the band centres
    // min(0.45·sr, 31.25·2^(k/2)) with their band-pass sections (damping 1/2.87, half an octave
    // wide, peak gain 1), the per-frame coefficient of the 0.4 s slow average; clears the filter
    // states and the energies. Allocates nothing.
    void prepare (double sampleRate) noexcept;

    // Clears the signal state: filter states, energy and frameEnergy; the slow average restarts
    // from the next frame (slowValid false). Keeps the design and slowEnergy's values.
    void reset() noexcept;

    // Runs m (≤ 16) samples of the K-weighted left and right input through every band and updates
    // the smoothed energies: per band and sample, the band outputs bL, bR (m1 times the band signal;
    // the mix's other two terms are zero for the finite signals the base lets through, and only
    // squares are used), e = ((bL + bR)² + (bL − bR)²)/4, energy ← e + energyCoef·(energy − e).
    void analyse (float const* kLeft, float const* kRight, int m) noexcept;

    // A sudden fall of the input: the energies weigh a loud passage by its power, so they would
    // describe its spectrum for seconds after it. keep() saves both averages, scale() brings them
    // down, restoreKept() puts them back when the fall was only a gap. At the fall the past is
    // brought down to kForgetWeight of the new material's power: they describe only the spectrum's
    // shape, which the new material's first 0.1 s show well enough, while a tenth of a passage
    // 25 dB louder would still be most of the energy in them for the better part of a second.
    static constexpr float kForgetWeight = 0.01f;
    void keep() noexcept;
    void scale (float factor) noexcept;
    void restoreKept() noexcept;
};

} // namespace marrow::dsp::path

#pragma once

namespace marrow::dsp::saturation
{

// Per-quality settings of the joint saturation solver: how many polyline pieces per oversampled
// sample it uses, which interpolation weights, and the three coefficients of the short symmetric
// filter that flattens the solver's gentle high-frequency loss (its droop) across the audio band.
//
// The correction filter on the solver's output d is the symmetric 7-tap FIR
//   out[n] = d[n] + Σ_{k=1..3} c_k·(d[n+k] + d[n−k] − 2·d[n]),
// with c_3 = droop[0], c_2 = droop[1], c_1 = droop[2]; its centre tap is 1 − 2(c_1 + c_2 + c_3)
// and its response C(ω) = 1 + Σ_k c_k·2(cos kω − 1).
struct Config
{
    int points = 4;                      // N: polyline pieces per oversampled sample (16, 8 or 4)
    int mode = 0;                        // quality index 0..2 (2x, 4x, 8x): weights and kernel row
    double droop[3] = { 0.0, 0.0, 0.0 }; // c_3, c_2, c_1

    // Fills all three fields for a base sample rate and a quality (0 = 2x, 1 = 4x, 2 = 8x; other
    // values are taken as the nearest of these). Allocates nothing.
    void prepare (double sampleRate, int quality);
};

} // namespace marrow::dsp::saturation

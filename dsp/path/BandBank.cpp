#include "dsp/path/BandBank.h"

#include <algorithm>
#include <iterator>
#include <cmath>

namespace marrow::dsp::path
{

void BandBank::prepare(double sampleRate) noexcept
{
    double const sr = sampleRate;
    energyCoef = static_cast<float>(std::exp(-1.0 / (0.1 * sr)));

    // Half-octave spacing from 31.25 Hz; the top bands are capped below the Nyquist frequency.
    float const damping = static_cast<float>(1.0 / 2.87); // 0.34843206
    for (int k = 0; k < kBands; ++k)
    {
        double const f = std::min(0.45 * sr, 31.25 * std::pow(2.0, k / 2.0));
        freq[k] = static_cast<float>(f);
        // The band output is the band signal times the damping, so the peak gain is 1.
        svf[k] = svfBandPass(f, sr, damping);
        SvfTaps const taps = svfSteadyTaps(svf[k].g, damping);
        a1[k] = taps.a1;
        a2[k] = taps.a2;
        a3[k] = taps.a3;
    }

    slowCoef = static_cast<float>(std::exp(-static_cast<double>(kControlFrame) / (0.4 * sr)));
    std::fill(std::begin(energy), std::end(energy), 0.0f);
    for (int k = 0; k < kBands; ++k)
        stateL[k][0] = stateL[k][1] = stateR[k][0] = stateR[k][1] = 0.0f;
}

void BandBank::reset() noexcept
{
    for (int k = 0; k < kBands; ++k)
    {
        stateL[k][0] = stateL[k][1] = stateR[k][0] = stateR[k][1] = 0.0f;
        energy[k] = 0.0f;
        frameEnergy[k] = 0.0f;
    }
    slowValid = false;
}

} // namespace marrow::dsp::path

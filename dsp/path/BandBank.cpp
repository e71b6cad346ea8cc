// The band bank's energies are compared bit for bit across builds, block sizes and code paths, so
// every band runs the scalar state-variable step and energy update in their scalar order. The bands
// are independent: the vector code runs several bands side by side, one band per lane.

#include "dsp/path/BandBank.h"

#include "dsp/core/CodePath.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace marrow::dsp::path
{

void BandBank::prepare (double sampleRate) noexcept
{
    double const sr = sampleRate;
    energyCoef = static_cast<float> (std::exp (-1.0 / (0.1 * sr)));

    // Half-octave spacing from 31.25 Hz; the top bands are capped below the Nyquist frequency.
    float const damping = static_cast<float> (1.0 / 2.87); // 0.34843206
    for (int k = 0; k < kBands; ++k)
    {
        double const f = std::min (0.45 * sr, 31.25 * std::pow (2.0, k / 2.0));
        freq[k] = static_cast<float> (f);
        // The band output is the band signal times the damping, so the peak gain is 1.
        svf[k] = svfBandPass (f, sr, damping);
        SvfTaps const taps = svfSteadyTaps (svf[k].g, damping);
        a1[k] = taps.a1;
        a2[k] = taps.a2;
        a3[k] = taps.a3;
    }

    slowCoef = static_cast<float> (std::exp (-static_cast<double> (kControlFrame) / (0.4 * sr)));
    std::fill (std::begin (energy), std::end (energy), 0.0f);
    for (int k = 0; k < kBands; ++k)
        stateL[k][0] = stateL[k][1] = stateR[k][0] = stateR[k][1] = 0.0f;
}

namespace
{
// Lanes padded to a whole number of AVX registers; the padding bands stay silent.
constexpr int kLanes = (kBands + 7) / 8 * 8;

// One band's states and constants, structure of arrays.
struct BandLanes
{
    alignas (32) float l1[kLanes], l2[kLanes], r1[kLanes], r2[kLanes], energy[kLanes];
    alignas (32) float a1[kLanes], a2[kLanes], a3[kLanes], m1[kLanes];
};

// Sets every lane of r (a float for the scalar reference) to x.
template <class T>
[[gnu::always_inline]] inline void splat (T& r, float x) noexcept
{
    if constexpr (sizeof (T) == sizeof (float))
        r = x;
    else
        for (unsigned j = 0; j < sizeof (T) / sizeof (float); ++j)
            r[j] = x;
}

// One sample of every band, in registers of type T (float, or vectors of floats with one band per
// lane) over the bands [0, end).
template <class T>
[[gnu::always_inline]] inline void bandSample (BandLanes& b, float xL, float xR, float ec, int end) noexcept
{
    constexpr int width = static_cast<int> (sizeof (T) / sizeof (float));
    T vxL, vxR, vec, quarter;
    splat (vxL, xL);
    splat (vxR, xR);
    splat (vec, ec);
    splat (quarter, 4.0f);
    auto at = [] (float* p) -> T& { return *reinterpret_cast<T*> (p); };
    for (int k = 0; k < end; k += width)
    {
        T const a1 = at (b.a1 + k), a2 = at (b.a2 + k), a3 = at (b.a3 + k), m1 = at (b.m1 + k);
        T const bL = m1 * svfStep (vxL, a1, a2, a3, at (b.l1 + k), at (b.l2 + k)).band;
        T const bR = m1 * svfStep (vxR, a1, a2, a3, at (b.r1 + k), at (b.r2 + k)).band;
        T const sum = bL + bR, diff = bL - bR;
        T const e = (sum * sum + diff * diff) / quarter;
        T& energy = at (b.energy + k);
        energy = e + vec * (energy - e);
    }
}

void analyseReference (BandLanes& b, float const* kL, float const* kR, int m, float ec) noexcept
{
    for (int i = 0; i < m; ++i)
        bandSample<float> (b, kL[i], kR[i], ec, kBands);
}

void analyseBaseline (BandLanes& b, float const* kL, float const* kR, int m, float ec) noexcept
{
    for (int i = 0; i < m; ++i)
        bandSample<__m128> (b, kL[i], kR[i], ec, kBands);
}

__attribute__ ((target ("avx2"))) void analyseAvx2 (BandLanes& b, float const* kL, float const* kR, int m,
                                                    float ec) noexcept
{
    for (int i = 0; i < m; ++i)
        bandSample<__m256> (b, kL[i], kR[i], ec, kLanes);
    // Leave no upper register halves dirty for the SSE code that follows.
    _mm256_zeroupper();
}
} // namespace

void BandBank::analyse (float const* kLeft, float const* kRight, int m) noexcept
{
    BandLanes b {};
    for (int k = 0; k < kBands; ++k)
    {
        b.l1[k] = stateL[k][0];
        b.l2[k] = stateL[k][1];
        b.r1[k] = stateR[k][0];
        b.r2[k] = stateR[k][1];
        b.energy[k] = energy[k];
        b.a1[k] = a1[k];
        b.a2[k] = a2[k];
        b.a3[k] = a3[k];
        b.m1[k] = svf[k].m1;
    }
    switch (codePath())
    {
        case CodePath::reference: analyseReference (b, kLeft, kRight, m, energyCoef); break;
        case CodePath::baseline: analyseBaseline (b, kLeft, kRight, m, energyCoef); break;
        case CodePath::avx2: analyseAvx2 (b, kLeft, kRight, m, energyCoef); break;
    }
    for (int k = 0; k < kBands; ++k)
    {
        stateL[k][0] = b.l1[k];
        stateL[k][1] = b.l2[k];
        stateR[k][0] = b.r1[k];
        stateR[k][1] = b.r2[k];
        energy[k] = b.energy[k];
    }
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

void BandBank::keep() noexcept
{
    std::copy (std::begin (energy), std::end (energy), std::begin (keptEnergy));
    std::copy (std::begin (slowEnergy), std::end (slowEnergy), std::begin (keptSlow));
}

void BandBank::scale (float factor) noexcept
{
    for (int k = 0; k < kBands; ++k)
    {
        energy[k] *= factor;
        slowEnergy[k] *= factor;
    }
}

void BandBank::restoreKept() noexcept
{
    std::copy (std::begin (keptEnergy), std::end (keptEnergy), std::begin (energy));
    std::copy (std::begin (keptSlow), std::end (keptSlow), std::begin (slowEnergy));
}

} // namespace marrow::dsp::path

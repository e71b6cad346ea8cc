#include "dsp/path/Blend.h"

#include "dsp/core/EngineMath.h"

#include <algorithm>
#include <cmath>

namespace marrow::dsp::path
{

namespace
{
void copyCoefficients (Biquad (&to)[3], Biquad const (&from)[3]) noexcept
{
    for (int s = 0; s < 3; ++s)
        to[s].copyCoefficients (from[s]);
}

// Loudness make-up of a partial mix from one set of statistics: 10·log10(L/M) clamped to 0 .. 9 dB,
// 0 when either power is too small.
inline float makeUpDb (float m, float u, float dry, float wetPower, float cross) noexcept
{
    float const L = u * dry + m * wetPower;
    float const M = ((u * u) * dry + (m * m) * wetPower) + ((2.0f * m) * u) * cross;
    if (! (L > kSmallestNormal && M > kSmallestNormal))
        return 0.0f;
    return std::clamp (std::log10 (std::max (1e-12f, L / M)) * 20.0f * 0.5f, 0.0f, Blend::kMaxMakeUpDb);
}
} // namespace

void Blend::prepare (double sampleRate)
{
    Biquad chain[3];
    designKWeighting (chain, sampleRate);
    for (int c = 0; c < 2; ++c)
    {
        copyCoefficients (kDry[c], chain);
        copyCoefficients (kWet[c], chain);
    }
    gain.setCoef (std::exp (-1.0 / (0.005 * sampleRate)));
    fastCoef = static_cast<float> (std::exp (-1.0 / (0.004 * sampleRate)));
}

void Blend::reset()
{
    for (int c = 0; c < 2; ++c)
    {
        resetKWeighting (kDry[c]);
        resetKWeighting (kWet[c]);
    }
    slowDry = slowWet = slowCross = 0.0f;
    keptDry = keptWet = keptCross = 0.0f;
    hasKept = false;
    slowWeight = 0.0f;
    fastDry = fastWet = fastCross = 0.0f;
    sumDry = sumWet = sumCross = 0.0;
    gain.hold (0.0);
}

void Blend::tick (float* result, float mix, float const (*dryA)[kControlFrame], float const (*dryB)[kControlFrame],
                  float const (*wet)[kControlFrame], int index, float statCoef, float gainWeight, float heldBack,
                  Blend const* other)
{
    float const m = mix;
    float const u = 1.0f - m;
    float const d = std::min (4.0f * m, 1.0f);

    // Below a mix of 0.25 the dry part slides from the plain delayed input to the path's
    //    conditioned reference; from 0.25 up it is entirely the reference.
    float dry[2];
    for (int c = 0; c < 2; ++c)
    {
        float const a = dryA[c][index];
        dry[c] = a + (dryB[c][index] - a) * d;
        result[c] = u * dry[c] + m * wet[c][index];
    }

    // K-weighted statistics.
    float const kdL = runKWeighting (kDry[0], dry[0]);
    float const kdR = runKWeighting (kDry[1], dry[1]);
    float const kwL = runKWeighting (kWet[0], wet[0][index]) * heldBack;
    float const kwR = runKWeighting (kWet[1], wet[1][index]) * heldBack;
    float const Pd = kdR * kdR + kdL * kdL;
    float const Pw = kwR * kwR + kwL * kwL;
    float const C = kdR * kwR + kdL * kwL;

    sumDry += Pd;
    sumWet += Pw;
    sumCross += C;

    float const k = statCoef;
    slowDry = k * (slowDry - 0.5f * Pd) + 0.5f * Pd;
    slowWet = k * (slowWet - 0.5f * Pw) + 0.5f * Pw;
    slowCross = k * (slowCross - 0.5f * C) + 0.5f * C;
    fastDry = fastCoef * (fastDry - 0.5f * Pd) + 0.5f * Pd;
    fastWet = fastCoef * (fastWet - 0.5f * Pw) + 0.5f * Pw;
    fastCross = fastCoef * (fastCross - 0.5f * C) + 0.5f * C;
    slowWeight = (slowWeight - 1.0f) * k + 1.0f;

    // The make-up needs the slow and the fast statistics to agree; a freshly started blend
    //    borrows the outgoing blend's gain until its own slow statistics are established. While the
    //    automatic gain holds a young measurement down, young slow statistics (which know only the
    //    first moments of the material, the attack of a first hit) allow a make-up that grows with
    //    their weight: the dry part of a first hit is not made louder than that of the hits after.
    bool const partial = m != 0.0f && m != 1.0f;
    float g1 = 0.0f;
    if (other != nullptr && slowWeight < 0.2f)
        g1 = static_cast<float> (other->gain.y2);
    else if (slowWeight > 0.0f && partial)
    {
        g1 = makeUpDb (m, u, slowDry, slowWet, slowCross);
        if (heldBack > 1.0f)
            g1 = std::min (g1, kMaxMakeUpDb * slowWeight);
    }
    float const g2 = partial ? makeUpDb (m, u, fastDry, fastWet, fastCross) : 0.0f;
    float const g = std::min (g1, g2);

    // Two cascaded one-poles that land exactly on their target.
    double const gd = g;
    if (gainSnap)
    {
        gain.hold (gd);
        gainSnap = false;
    }
    float const G = gain.next (gd);

    // Faded out below a mix of 0.25 and above 0.95, and with the automatic gain's weight.
    float const dB = std::min (20.0f * u, d) * gainWeight * G;
    if (dB != 0.0f)
    {
        float const s = exp10f (0.05f * dB);
        result[0] *= s;
        result[1] *= s;
    }
}

void Blend::keep() noexcept
{
    keptDry = slowDry;
    keptWet = slowWet;
    keptCross = slowCross;
    hasKept = true;
}

void Blend::scale (float factor) noexcept
{
    slowDry *= factor;
    slowWet *= factor;
    slowCross *= factor;
}

void Blend::restoreKept() noexcept
{
    if (! hasKept)
        return;
    hasKept = false;
    slowDry = keptDry;
    slowWet = keptWet;
    slowCross = keptCross;
}

void Blend::startBeside (Blend const& other) noexcept
{
    reset();
    gain.hold (static_cast<float> (other.gain.y2));
}

void Blend::reseedFrom (Blend const& from, bool snap) noexcept
{
    if (! (sumDry > 1e-20 && sumWet > 1e-20 && from.sumDry > 1e-20 && from.sumWet > 1e-20
           && from.slowDry > kSmallestNormal && from.slowWet > kSmallestNormal))
        return;
    slowDry = static_cast<float> (static_cast<double> (from.slowDry) * sumDry / from.sumDry);
    slowWet = static_cast<float> (static_cast<double> (from.slowWet) * sumWet / from.sumWet);
    double c = sumCross / std::sqrt (sumDry * sumWet)
               + static_cast<double> (from.slowCross)
                     / std::sqrt (static_cast<double> (from.slowDry) * static_cast<double> (from.slowWet))
               - from.sumCross / std::sqrt (from.sumDry * from.sumWet);
    c = std::clamp (c, -1.0, 1.0);
    slowCross = static_cast<float> (c * std::sqrt (static_cast<double> (slowWet) * static_cast<double> (slowDry)));
    slowWeight = from.slowWeight;
    if (snap)
        gainSnap = true;
}

} // namespace marrow::dsp::path

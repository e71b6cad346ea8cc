// The loudness and harmonic prior: a first guess of how much louder or quieter the saturation makes
// the signal, and of how its harmonics spread, before any output has been measured. A model signal
// (one sine period at 24 points) is driven through the style's curve at the current level and bias.

#include "dsp/path/Path.h"
#include "dsp/path/PathInternal.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <numbers>

namespace marrow::dsp::path
{

namespace
{
std::array<float, 24> makeModelSine()
{
    std::array<float, 24> s {};
    for (int k = 0; k < 24; ++k)
    {
        float const phase = (6.2831855f * (static_cast<float> (k) + 0.5f)) / 24.0f;
        // The double sine rounded once gives the correctly rounded single-precision sine.
        s[static_cast<size_t> (k)] = static_cast<float> (std::sin (static_cast<double> (phase)));
    }
    return s;
}

std::array<std::array<float, 24>, 16> makePriorTrig()
{
    std::array<std::array<float, 24>, 16> rows {};
    for (int h = 1; h <= 8; ++h)
    {
        for (int k = 0; k < 24; ++k)
        {
            double const theta = 2.0 * std::numbers::pi * (k + 0.5) / 24.0;
            rows[static_cast<size_t> (2 * (h - 1))][static_cast<size_t> (k)] =
                static_cast<float> (std::cos (h * theta));
            rows[static_cast<size_t> (2 * (h - 1) + 1)][static_cast<size_t> (k)] =
                static_cast<float> (std::sin (h * theta));
        }
    }
    return rows;
}

// Loss rounded to 0.01 dB (halves away from zero), in single precision.
inline float roundCentiDb (float x) noexcept { return std::round (x * 100.0f) * 0.01f; }
} // namespace

std::array<float, 24> const kModelSine = makeModelSine();
std::array<std::array<float, 24>, 16> const Path::kPriorTrig = makePriorTrig();

namespace
{
// The inverse central-difference slope of the curve at x: 0.0002/(f(x + d) − f(x − d)), d = 0.0001,
// each curve value with the knee and exponent of its own sign.
float inverseSlope (Voice const& v, float x) noexcept
{
    float const d = 0.0001f;
    return 0.0002f / (curveValue (v, x + d) - curveValue (v, x - d));
}

// The model signal's energy around the bias u at the linear drive gain `gain`: over the amplitude
// factors 0.25, 0.5, 1 and 2 and the 24 model points, the squared single-precision differences of
// the curve from its value at u, summed in double.
double modelEnergy (Voice const& v, float u, float gain) noexcept
{
    float const a = 0.5f * gain;
    float const P = v.polarity;
    float const fu = curveValue (v, u);
    double sum = 0.0;
    for (float const factor : { 0.25f, 0.5f, 1.0f, 2.0f })
    {
        for (float const s : kModelSine)
        {
            double const diff = curveValue (v, u + s * (factor * P) * a) - fu;
            sum += diff * diff;
        }
    }
    return sum;
}

// biasNorm at a bias point b away from the style's own, from the inverse slope and the model
// energy at the own point (slope0, energy0).
float biasNormAway (Voice const& v, float b, float gain, float slope0, double energy0) noexcept
{
    float const sb = inverseSlope (v, b);
    float const matched = std::sqrt (static_cast<float> (energy0 / modelEnergy (v, b, gain))) * slope0;
    // Never above the inverse slope; a ratio without a value (no energy at all) leaves the slope.
    return matched < sb ? matched : sb;
}

// The share of the model output's energy in each of harmonics 1 to 8 (the fundamental alone when
// there is no output).
void harmonicShares (float const (&outputs)[24], float (&shares)[8]) noexcept
{
    double energies[8];
    double total = 0.0;
    for (int h = 0; h < 8; ++h)
    {
        auto const& cosRow = Path::kPriorTrig[static_cast<size_t> (2 * h)];
        auto const& sinRow = Path::kPriorTrig[static_cast<size_t> (2 * h + 1)];
        double a = 0.0, b = 0.0;
        for (int k = 0; k < 24; ++k)
        {
            a += outputs[k] * cosRow[static_cast<size_t> (k)];
            b += outputs[k] * sinRow[static_cast<size_t> (k)];
        }
        energies[h] = a * a + b * b;
        total += energies[h];
    }
    for (int h = 0; h < 8; ++h)
        shares[h] = total <= 1e-30 ? (h == 0 ? 1.0f : 0.0f) : static_cast<float> (energies[h] / total);
}

// The style whose entry of the voice table v is, or −1 for any other record.
int tableStyle (Voice const& v) noexcept
{
    for (int style = 0; style < 5; ++style)
        if (&v == &voice (style))
            return style;
    return -1;
}

// The inverse slope at each style's own bias point: what biasNorm returns there.
std::array<float, 5> const kOwnSlope = []
{
    std::array<float, 5> s {};
    for (int style = 0; style < 5; ++style)
        s[static_cast<size_t> (style)] = inverseSlope (voice (style), voice (style).biasOffset);
    return s;
}();
} // namespace

float biasNorm (Voice const& v, float b, float gain) noexcept
{
    int const style = tableStyle (v);
    float const b0 = v.biasOffset;
    float const slope0 = style >= 0 ? kOwnSlope[static_cast<size_t> (style)] : inverseSlope (v, b0);
    if (b == b0)
        return slope0;
    return biasNormAway (v, b, gain, slope0, modelEnergy (v, b0, gain));
}

float Path::cachedBiasNorm (Voice const& v, float b, float gain) const noexcept
{
    for (BiasNormEntry const& e : biasNorms)
        if (e.valid && e.bias == b && e.gain == gain)
            return e.value;
    float value;
    int const style = tableStyle (v);
    if (style < 0 || b == v.biasOffset)
        value = biasNorm (v, b, gain);
    else
    {
        // The energy at the style's own bias point depends only on the style and the drive gain:
        // a bias that glides at a steady drive computes it once.
        if (! (biasNormOwn.style == style
               && std::bit_cast<std::uint32_t> (biasNormOwn.gain) == std::bit_cast<std::uint32_t> (gain)))
            biasNormOwn = { style, gain, modelEnergy (v, v.biasOffset, gain) };
        value = biasNormAway (v, b, gain, kOwnSlope[static_cast<size_t> (style)], biasNormOwn.energy);
    }
    biasNorms[nextBiasNorm] = { b, gain, value, true };
    nextBiasNorm = (nextBiasNorm + 1) % 4;
    return value;
}

Prediction const& Path::prediction (float levelDb, float bias, float lossDb) const noexcept
{
    for (Prediction const& e : predictions)
        if (e.valid && e.level == levelDb && e.bias == bias && e.loss == lossDb)
            return e;

    Prediction& e = predictions[nextPrediction];
    nextPrediction = (nextPrediction + 1) % 4;
    e.level = levelDb;
    e.bias = bias;
    e.loss = lossDb;
    e.valid = true;

    Voice const& v = voice (shape.style);
    float const lossGain = exp10f (-lossDb / 20.0f);
    float const g = exp10f (levelDb / 20.0f);
    float const b = biasPoint (v, bias);
    float const norm = cachedBiasNorm (v, b, g);
    float const fb = curveValue (v, b);
    float const P = v.polarity;
    double ein = 0.0, eout = 0.0;
    for (int k = 0; k < 24; ++k)
    {
        float const s = kModelSine[static_cast<size_t> (k)] * (lossGain * 0.2515f);
        float const x = (P * g) * s + b;
        float const out = (curveValue (v, x) - fb) * norm;
        e.outputs[k] = out;
        ein += static_cast<double> (s) * s;
        eout += static_cast<double> (out) * out;
    }
    e.gainDb = static_cast<float> (10.0 * std::log10 (ein / std::max (eout, 1e-20)));

    harmonicShares (e.outputs, e.harmonics);
    return e;
}

float Path::predictedGainDb (float levelDb, float bias, float modelLossDb, float* shares) const noexcept
{
    // Evaluated at the two neighbouring points of the level grid, so that a level that moves a little
    // reuses the cached predictions.
    float const at = std::clamp (modelLossDb, kMinModelLossDb, kMaxModelLossDb) / kLevelStepDb;
    float const cell = std::floor (at);
    float const t = at - cell;
    Prediction const& lower = prediction (levelDb, bias, cell * kLevelStepDb);
    float gainDb = lower.gainDb;
    std::copy (std::begin (lower.harmonics), std::end (lower.harmonics), shares);
    if (t > 0.0f)
    {
        // A second prediction may take the first one's cache entry: its values are copied above.
        Prediction const& upper = prediction (levelDb, bias, (cell + 1.0f) * kLevelStepDb);
        gainDb += (upper.gainDb - gainDb) * t;
        for (int h = 0; h < 8; ++h)
            shares[h] += (upper.harmonics[h] - shares[h]) * t;
    }
    return std::clamp (gainDb, kMinPriorGainDb, kMaxPriorGainDb);
}

void Path::prior (float levelDb, float bias, float lossDb) noexcept
{
    float const loss = std::clamp (roundCentiDb (lossDb), -12.0f, 30.0f);
    if (levelDb == priorLevel && bias == priorBias && loss == priorLoss && inputLossDb == priorInputLoss
        && heardLossDb == priorHeardLoss)
        return;

    // The model signal sits below the prior's own level by the low cut's loss and by how much
    // quieter the input is than the model signal.
    priorGainDb = predictedGainDb (levelDb, bias, loss + inputLossDb, harmonics);
    float unused[8];
    heardGainDb =
        heardLossDb == inputLossDb ? priorGainDb : predictedGainDb (levelDb, bias, loss + heardLossDb, unused);

    priorLevel = levelDb;
    priorBias = bias;
    priorLoss = loss;
    priorInputLoss = inputLossDb;
    priorHeardLoss = heardLossDb;
}

void Path::lossIntoPrior (float const* bandEnergy) noexcept
{
    if (priorLevel < -1e8f)
        return;

    // The energy the low cut takes from the input, in dB.
    double W = 0.0, S = 0.0;
    for (int b = 0; b < kBands; ++b)
    {
        W += static_cast<double> (bandWeight[b]) * bandEnergy[b];
        S += bandEnergy[b];
    }
    float loss = 0.0f;
    if (W > 1e-30 && S > 1e-30)
        loss = static_cast<float> (-10.0 * std::log10 (W / S));
    prior (priorLevel, priorBias, loss);

    // How the equalisation after the saturation treats the predicted harmonics, against how it
    // treats the fundamental alone.
    double A = 0.0, B = 0.0;
    for (int b = 0; b < kBands; ++b)
    {
        double const wb = static_cast<double> (bandWeight[b]) * bandEnergy[b];
        A += harmonicGain[b][0] * wb;
        double spread = 0.0;
        for (int h = 0; h < 8; ++h)
            spread += static_cast<double> (harmonicGain[b][h]) * harmonics[h];
        B += spread * wb;
    }
    float corr = 0.0f;
    if (B > 1e-30 && A > 1e-30)
        corr = static_cast<float> (10.0 * std::log10 (B / A));
    eqCorrectionDb = std::clamp (roundCentiDb (corr), -12.0f, 12.0f);
}

} // namespace marrow::dsp::path

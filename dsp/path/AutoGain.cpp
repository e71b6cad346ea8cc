#include "dsp/path/AutoGain.h"

#include "dsp/core/EngineMath.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <iterator>

namespace marrow::dsp::path
{

namespace
{
// Restarts the loudness measurement: after a silence the first loudness measured is not averaged
// with the sound before it.
void clearMeasurement(AutoGain& g) noexcept
{
    g.bandSmoothValid = false;
    g.inputLevel = 0.0;
    g.eqDryLevel = 0.0;
    g.wetLevel = 0.0;
    g.expectedLevel = 0.0;
    g.eqTermDb = 0.0f;
    g.eqPair[0] = g.eqPair[1] = 0.0f;
    g.eqTermValid = false;
    g.onsetLevel = 0.0;
    g.soundTime = 0.0;
    g.measuredDb = 0.0;
    g.startRamp = 0.0;
    g.startDipDb = 0.0f;
    g.priorCorrectionDb = 0.0f;
    g.soundAge = 0.0;
    g.handoverDb = 0.0f;
    g.handoverStep = 0.0f;
    g.onsetGuard = true;
    g.fastInput = 0.0;
    g.fastWet = 0.0;
    g.fastExpected = 0.0;
    g.floorDb = 0.0;
    g.inputPeak = 0.0;
    g.peakHold = 0;
    g.confirmedDrop = false;
    g.evenWet = g.evenExpected = 0.0;
}
} // namespace

void AutoGain::prepare(double sampleRate, int latency)
{
    double const sr = sampleRate;
    designKWeighting(kWet[0], sr);
    designKWeighting(kWet[1], sr);
    gainCoef = std::exp(-1.0 / (0.1 * sr));
    enableCoefA = enableCoefB = std::exp(-1.0 / (0.015 * sr));
    eqTermCoef = static_cast<float>(std::exp(-1.0 / (0.002 * sr)));
    eqSlowCoef = static_cast<float>(std::exp(-1.0 / (0.08 * sr)));
    eqHoldLength = static_cast<int>(0.45 * sr);
    eqHoldScale = 1.0 / (0.15 * sr);
    switchCoef = static_cast<float>(std::exp(-1.0 / (0.01 * sr)));
    fastInputCoef = static_cast<float>(std::exp(-1.0 / (0.01 * sr)));
    dropLevelCoef = static_cast<float>(std::exp(-1.0 / (kDropSeconds * sr)));
    fastLevelCoef = static_cast<float>(std::exp(-1.0 / (kFastSeconds * sr)));
    floorCoef = static_cast<float>(std::exp(-1.0 / (kFloorSeconds * sr)));
    peakHoldLength = static_cast<int>(kPeakHoldSeconds * sr);
    peakReleaseCoef = static_cast<float>(std::exp(-1.0 / (kPeakReleaseSeconds * sr)));
    dropConfirmRatio = std::pow(10.0, 0.1 * kDropConfirmDb);
    dropSettledRatio = std::pow(10.0, 0.1 * kDropSettledDb);
    size_t const length = static_cast<size_t>(std::max(latency, 0)) + 1;
    reference.assign(length, Reference{});
    bandRing.assign(length, std::array<float, kBands>{});
    bandRingPos = 0;
    bandRingFilled = false;
    silenceLimit = std::max(1, static_cast<int>(std::ceil(1.6 * sr)));
    silentRun = 0;
}

void AutoGain::reset()
{
    for (auto& chain : kWet)
        resetKWeighting(chain);

    std::fill(reference.begin(), reference.end(), Reference{});
    refPos = 0;
    refCount = 0;
    for (auto& entry : bandRing)
        entry.fill(0.0f);
    bandRingPos = 0;
    bandRingFilled = false;
    bandRingOnes = false;
    std::fill(std::begin(bandSmooth), std::end(bandSmooth), 0.0f);

    clearMeasurement(*this);
    onsetCapDb = 0.0f;
    silentRun = 0;
    switchCount = 0;
    eqHold = 0;
    toneHold = 0;
    lastGainDb = 0.0f;
    firstExpectedDb = 0.0f;
    expectedEndDb = 1e9f;
    expectedStartDb = 0.0f;
    expectedStartPow = 1.0f;
    expectedEndPow = 1.0f;
}

void AutoGain::forgetPreRollStart() noexcept
{
    inputLevel = eqDryLevel = wetLevel = expectedLevel = 0.0;
    eqTermDb = 0.0f;
    eqPair[0] = eqPair[1] = 0.0f;
    soundTime = 0.0;
    startRamp = 0.0;
    startDipDb = 0.0f;
    soundAge = 0.0;
    handoverDb = handoverStep = 0.0f;
    bandSmoothValid = false;
    eqTermValid = false;
    onsetGuard = true;
    fastInput = 0.0;
    fastWet = fastExpected = 0.0;
    floorDb = 0.0;
    inputPeak = 0.0;
    peakHold = 0;
    confirmedDrop = false;
    evenWet = evenExpected = 0.0;
}

// The measurement both hand-overs take over: levels, equalisation term, measured correction, onset
// and silence state.
void AutoGain::copyMeasurement(AutoGain const& from) noexcept
{
    inputLevel = from.inputLevel;
    eqDryLevel = from.eqDryLevel;
    wetLevel = from.wetLevel;
    expectedLevel = from.expectedLevel;
    eqTermDb = from.eqTermDb;
    std::copy(std::begin(from.bandSmooth), std::end(from.bandSmooth), std::begin(bandSmooth));
    bandSmoothValid = from.bandSmoothValid;
    eqPair[0] = from.eqPair[0];
    eqPair[1] = from.eqPair[1];
    eqTermValid = from.eqTermValid;
    soundTime = from.soundTime;
    measuredDb = from.measuredDb;
    gainCoef = from.gainCoef;
    silentRun = from.silentRun;
    silenceLimit = from.silenceLimit;
    startRamp = from.startRamp;
    startDipDb = from.startDipDb;
    priorCorrectionDb = from.priorCorrectionDb;
    soundAge = from.soundAge;
    handoverDb = from.handoverDb;
    handoverStep = from.handoverStep;
    onsetCapDb = from.onsetCapDb;
    onsetLevel = from.onsetLevel;
    onsetGuard = from.onsetGuard;
    fastInput = from.fastInput;
    fastWet = from.fastWet;
    fastExpected = from.fastExpected;
    floorDb = from.floorDb;
    inputPeak = from.inputPeak;
    peakHold = from.peakHold;
    confirmedDrop = from.confirmedDrop;
    evenWet = from.evenWet;
    evenExpected = from.evenExpected;
    expectedStartDb = from.expectedStartDb;
}

void AutoGain::continueMeasurementFrom(AutoGain const& a) noexcept
{
    copyMeasurement(a);
    eqHold = std::max(a.eqHold, eqHold);
    toneHold = std::max(a.toneHold, toneHold);
}

void AutoGain::copyStateFrom(AutoGain const& from) noexcept
{
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < 3; ++s)
            kWet[c][s] = from.kWet[c][s];
    copyMeasurement(from);
    std::copy_n(from.bandRing.begin(), std::min(from.bandRing.size(), bandRing.size()), bandRing.begin());
    bandRingPos = from.bandRingPos;
    bandRingFilled = from.bandRingFilled;
    bandRingOnes = from.bandRingOnes;
    enableA = from.enableA;
    enableCoefA = from.enableCoefA;
    enableB = from.enableB;
    enableCoefB = from.enableCoefB;
    std::copy_n(from.reference.begin(), std::min(from.reference.size(), reference.size()), reference.begin());
    refPos = from.refPos;
    refCount = from.refCount;
    firstExpectedDb = from.firstExpectedDb;
    lastGainDb = from.lastGainDb;
    expectedEndDb = from.expectedEndDb;
    levelCoef = from.levelCoef;
    expectedStartPow = from.expectedStartPow;
    expectedEndPow = from.expectedEndPow;
    levelExp = from.levelExp;
    gainExp = from.gainExp;
}

void AutoGain::apply(float (*wet)[kControlFrame], float const* inputPower, float const* eqDryPower, int n,
                     bool enabled, int snapCount, double sampleRate, float expectedDb, int pos,
                     float const* bandGain, float const* bandEnergy, float* weight)
{
    assert(!reference.empty() && "prepare() sizes the reference ring");
    double const sr = sampleRate;

    if (pos == 0)
    {
        // Level smoothing starts at 50 ms and slows as valid time accumulates; a large tone step
        // holds it at 0.14 s while the hold has more than 0.15 s to run.
        double const w = std::min(static_cast<double>(toneHold) / (0.15 * sr), 1.0);
        double const tau = 0.4 - 0.26 * w;
        // Both arguments stop changing once soundTime has passed 0.4 s.
        levelCoef = static_cast<float>(levelExp(-1.0 / (std::min(soundTime + 0.05, tau) * sr)));
        gainCoef = gainExp(-1.0 / (std::max(0.05 + 0.1 * std::min(soundTime / 0.4, 1.0), 1e-6) * sr));
        if (expectedEndDb > 1e8f)
        {
            expectedStartDb = expectedDb;
            expectedStartPow = exp10f(-0.1f * expectedStartDb);
        }
        else
        {
            // The previous frame's end, whose power was computed from the same value.
            expectedStartDb = expectedEndDb;
            expectedStartPow = expectedEndPow;
        }
        expectedEndDb = expectedDb;
        expectedEndPow = exp10f(-0.1f * expectedEndDb);
    }

    if (n > 0)
    {
        double const dt = 1.0 / sr; // one sample, in seconds
        double const en = enabled ? 1.0 : 0.0;
        int const length = static_cast<int>(reference.size());

        for (int i = 0; i < n; ++i)
        {
            // Wet K-power.
            float const yL = runKWeighting(kWet[0], wet[0][i]);
            float const yR = runKWeighting(kWet[1], wet[1][i]);
            float const Pw = std::min((yL * yL + yR * yR) * 0.5f, kMaxPower);

            // Expected gain interpolated over the frame.
            float const t = static_cast<float>(pos + 1 + i) * 0.0625f;
            float const G = expectedStartDb + (expectedEndDb - expectedStartDb) * t;
            if (refCount == 0)
                firstExpectedDb = G;

            // Reference ring: write now, read what was written `latency` samples ago.
            float const expectedPow = expectedStartPow + (expectedEndPow - expectedStartPow) * t;
            float const inPower = std::min(inputPower[i], kMaxPower);
            float const eqPower = std::min(eqDryPower[i], kMaxPower);
            reference[static_cast<size_t>(refPos)] = {inPower, eqPower, expectedPow * eqPower, G};
            refPos = refPos + 1 == length ? 0 : refPos + 1;
            Reference const old = reference[static_cast<size_t>(refPos)];
            float const oldExpectedDb = refCount < length - 1 ? firstExpectedDb : old.expectedDb;
            if (refCount <= length - 1)
                ++refCount;

            // Silence: 1.6 s of exactly silent delayed input restarts the measurement once.
            if (!(old.input == 0.0f))
                silentRun = 0;
            else if (silentRun < silenceLimit)
            {
                ++silentRun;
                if (silentRun == silenceLimit)
                {
                    clearMeasurement(*this);
                    double const c50 = std::exp(-1.0 / (0.05 * sr));
                    levelCoef = static_cast<float>(c50);
                    gainCoef = c50;
                }
            }

            // Delayed input levels; after a large drop of the input (not into a pause) they forget
            //    faster.
            fastInput = (fastInput - old.input) * fastInputCoef + old.input;
            float const dropDb = inputLevel > kSmallestNormal
                                     ? (fastInput > 0.0 ? 10.0f * std::log10(static_cast<float>(inputLevel / fastInput))
                                                        : 400.0f)
                                     : 0.0f;
            if (fastInput >= inputPeak)
            {
                inputPeak = fastInput;
                peakHold = peakHoldLength;
            }
            else if (peakHold > 0)
                --peakHold;
            else
                inputPeak = std::max(inputPeak * peakReleaseCoef, fastInput);
            bool const sounding = fastInput > kPausePower;
            if (!confirmedDrop)
                confirmedDrop = sounding && inputLevel > inputPeak * dropConfirmRatio;
            else
                confirmedDrop = inputLevel > fastInput * dropSettledRatio;
            bool const dropped = (dropDb > kDropFastDb || confirmedDrop) && sounding;
            double const a = dropped ? std::min(levelCoef, dropLevelCoef) : levelCoef;
            inputLevel = (inputLevel - old.input) * a + old.input;
            if (inputLevel > kSmallestNormal)
                soundAge += dt;
            eqDryLevel = (eqDryLevel - old.eqDry) * a + old.eqDry;

            // Band correction: the part of an equalisation change that has not yet reached the
            //    output through the latency.
            double o = 0.0;
            if (bandGain != nullptr)
            {
                if (!eqActive && eqHold <= 0 && !bandRingFilled)
                    bandRingOnes = true;
                else
                {
                    if (!bandRingFilled)
                    {
                        for (auto& entry : bandRing)
                        {
                            if (bandRingOnes)
                                entry.fill(1.0f);
                            else
                                std::copy_n(bandGain, kBands, entry.begin());
                        }
                        bandRingFilled = true;
                    }
                    std::copy_n(bandGain, kBands, bandRing[static_cast<size_t>(bandRingPos)].begin());
                    bandRingPos = bandRingPos + 1 == length ? 0 : bandRingPos + 1;
                    float const* d = bandRing[static_cast<size_t>(bandRingPos)].data();
                    if (!bandSmoothValid)
                    {
                        std::copy_n(d, kBands, bandSmooth);
                        bandSmoothValid = true;
                    }
                    float const af = levelCoef;
                    double D = 0.0, N = 0.0;
                    for (int j = 0; j < kBands; ++j)
                    {
                        bandSmooth[j] = (bandSmooth[j] - d[j]) * af + d[j];
                        D += static_cast<double>(bandEnergy[j]) * static_cast<double>(bandSmooth[j]);
                        N += static_cast<double>(bandEnergy[j]) * static_cast<double>(bandGain[j]);
                    }
                    if (N > 1e-30 && D > 1e-30)
                        o = 10.0 * std::log10(N / D);
                }
            }

            // Wet and expected levels.
            wetLevel = (wetLevel - Pw) * a + Pw;
            expectedLevel = (expectedLevel - old.expected) * a + old.expected;
            fastWet = (fastWet - Pw) * fastLevelCoef + Pw;
            fastExpected = (fastExpected - old.expected) * fastLevelCoef + old.expected;
            double const even = 1.0 / std::max({fastInput, inputLevel * kWeightRange, 1e-30});
            evenWet = (evenWet - Pw * even) * fastLevelCoef + Pw * even;
            evenExpected = (evenExpected - old.expected * even) * fastLevelCoef + old.expected * even;

            // Measured correction.
            float f = static_cast<float>(measuredDb);
            bool snapped = false;
            if (inputLevel > kSmallestNormal && wetLevel > kSmallestNormal && expectedLevel > kSmallestNormal)
            {
                float const ratio = static_cast<float>(std::max(1e-12, expectedLevel / wetLevel));
                f = std::clamp(std::log10(ratio) * 20.0f * 0.5f, -80.0f, 24.0f);
                soundTime += dt;
                if (startRamp < 1.0)
                {
                    startRamp = (startRamp - 1.0) * gainCoef + 1.0;
                    if (startRamp >= 0.999999999999)
                        startRamp = 1.0;
                    // While the start ramp runs, the negative part of the correction applies at
                    // once; together with the smoothed correction, which rises at the same rate as
                    // the ramp, a too-loud onset is pulled down immediately and a too-quiet one is
                    // raised gently.
                    startDipDb = std::min(0.0f, f);
                }
                if (i < snapCount)
                {
                    measuredDb = f;
                    startRamp = 1.0;
                    snapped = true;
                }
                else if (i < switchCount)
                    measuredDb = static_cast<float>((measuredDb - f) * switchCoef + f);
            }
            else if (i < snapCount)
            {
                measuredDb = static_cast<float>(measuredDb);
                snapped = true;
            }

            // On/off weight: two cascaded one-poles that settle exactly on 0 or 1 (the first
            //    stage's tolerance max(|en|, 1)·1e-12 is 1e-12, since en is 0 or 1).
            float const W = smoothTwoStage(enableA, enableCoefA, enableB, enableCoefB, en);
            weight[i] = W;

            // Equalisation term.
            if (inputLevel > kSmallestNormal && eqDryLevel > kSmallestNormal)
            {
                double r = 0.0;
                bool skip = false;
                if (!eqActive)
                    skip = !eqTermValid;
                else if (!eqTermValid)
                    skip = true;
                else if (!(snapped || i < switchCount || soundTime <= 0.4))
                    r = (1.0 - std::min(static_cast<double>(eqHold) * eqHoldScale, 1.0)) * eqSlowCoef;
                eqPair[0] = static_cast<float>(r * (eqPair[0] - inputLevel) + inputLevel);
                eqPair[1] = static_cast<float>(r * (eqPair[1] - eqDryLevel) + eqDryLevel);
                double z = std::clamp(10.0 * std::log10(static_cast<double>(eqPair[0]) / eqPair[1]) - o,
                                      -24.0, 48.0);
                if (!(snapped || skip))
                    z += (eqTermDb - z) * eqTermCoef;
                eqTermDb = static_cast<float>(z);
                eqTermValid = true;
            }

            // Holds.
            if (eqHold > 0)
                --eqHold;
            if (toneHold > 0)
                --toneHold;

            // Smoothed measured correction plus the start dip.
            measuredDb = (measuredDb - f) * gainCoef + f;
            // Never far above the current measurement: a too-loud correction goes at once.
            measuredDb = std::min(measuredDb, static_cast<double>(f) + kFallDb);
            // Nor far above what the last few tens of milliseconds measure.
            if (fastWet > kSmallestNormal && fastExpected > kSmallestNormal)
            {
                double const bound = 10.0 * std::log10(fastExpected / fastWet) + kFastMarginDb;
                measuredDb = std::min(measuredDb, std::max(bound, floorDb));
            }
            // After a confirmed drop, nor much above what the quieter sound alone measures.
            if (confirmedDrop && evenWet > kSmallestNormal && evenExpected > kSmallestNormal)
                measuredDb = std::min(measuredDb, 10.0 * std::log10(evenExpected / evenWet) + kRecoveryMarginDb);
            floorDb = std::min((floorDb - measuredDb) * floorCoef + measuredDb, measuredDb);
            if (std::abs(measuredDb - f) <= std::max(std::abs(static_cast<double>(f)), 1.0) * 1e-12)
                measuredDb = f;
            double Z = startDipDb * (1.0 - startRamp) + static_cast<double>(static_cast<float>(measuredDb));

            // Onset cap: a path taking over at a program jump starts no more than 3 dB above the
            //     outgoing path's correction and is released along a smoothstep.
            if (onsetLevel > 0.0)
            {
                double const p = std::min(soundTime / 0.8 * (inputLevel / onsetLevel) + soundTime / 0.45, 1.0);
                double const q = (3.0 - 2.0 * p) * p * p;
                Z -= std::max(Z - (std::max(static_cast<double>(onsetCapDb), 0.0) + 3.0), 0.0) * (1.0 - q);
                if (soundTime >= 0.45)
                    onsetLevel = 0.0;
            }

            // Hand-over offset moves towards 0 and stops exactly there.
            if (handoverDb > 0.0f)
                handoverDb = std::max(handoverDb - handoverStep, 0.0f);
            else if (handoverDb < 0.0f)
                handoverDb = std::min(handoverDb - handoverStep, 0.0f);

            // Sum, onset ceiling and soft ceiling.
            float g = ((oldExpectedDb + eqTermDb) + static_cast<float>(Z)) + handoverDb;
            if (onsetGuard && inputLevel > kSmallestNormal && wetLevel > kSmallestNormal)
            {
                float const ceiling = std::log10(static_cast<float>(inputLevel / wetLevel)) * 10.0f - kOnsetDepthDb
                                      + kOnsetRiseDbPerSecond * static_cast<float>(soundTime);
                if (g > ceiling)
                    g = ceiling;
                else if (soundTime >= kOnsetMinSeconds)
                    onsetGuard = false;
            }
            if (g > 11.0f)
                g = g < 13.0f ? g - 0.25f * ((g - 11.0f) * (g - 11.0f)) : 12.0f;
            g = std::clamp(g, -80.0f, 12.0f);

            // Apply.
            lastGainDb = W * g;
            float const h = exp10f(0.05f * lastGainDb);
            wet[0][i] *= h;
            wet[1][i] *= h;
        }
    }

    switchCount = 0;
}

} // namespace marrow::dsp::path

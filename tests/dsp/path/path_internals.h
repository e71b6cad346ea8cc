/*
 * Gives tests same-named public references to a path's private members, so they read and write the
 * live object and not a snapshot. The internals overloads take the constness from their argument
 * and build a view, whose member initialisers bind every reference once. A view taken before
 * processing therefore shows the values after it. It owns nothing, so the path must outlive it.
 */
#pragma once

// White-box access to a path's state for the tests of its frame control, prior and switch
// hand-overs: internals(path).lowcutRamp reads (or, for a test that pins a value, writes) what the
// path keeps private. Test code only; the path names this template as a friend.

#include "dsp/path/Path.h"

#include <type_traits>

namespace marrow::dsp::path
{

template <class P>
struct PathInternalsOf
{
    // decltype of a member gives its declared type without the path's constness, so that is added
    // back here: for a Path const, a float field becomes float const&, and a plain float& would
    // not bind.
    template <class T>
    using Ref = std::conditional_t<std::is_const_v<P>, T const&, T&>;

    explicit PathInternalsOf (P& path)
        : p (path)
    {
    }

    // Stays the first member: members are initialised in declaration order, and the references
    // below are bound through p.
    P& p;
// The name serves both as the path's member and as the view's, so renaming or removing a member in
// Path stops the build here until the list follows.
#define MARROW_PATH_FIELD(name) Ref<decltype (Path::name)> name = p.name;
    MARROW_PATH_FIELD (configs)
    MARROW_PATH_FIELD (alignDelay)
    MARROW_PATH_FIELD (oversamplers)
    MARROW_PATH_FIELD (alignRings)
    MARROW_PATH_FIELD (chans)
    MARROW_PATH_FIELD (levelSmooth)
    MARROW_PATH_FIELD (biasSmooth)
    MARROW_PATH_FIELD (lowcutSmooth)
    MARROW_PATH_FIELD (highcutSmooth)
    MARROW_PATH_FIELD (toneSmooth)
    MARROW_PATH_FIELD (autoGain)
    MARROW_PATH_FIELD (priorGainDb)
    MARROW_PATH_FIELD (priorLevel)
    MARROW_PATH_FIELD (priorBias)
    MARROW_PATH_FIELD (priorLoss)
    MARROW_PATH_FIELD (inputLossDb)
    MARROW_PATH_FIELD (predictions)
    MARROW_PATH_FIELD (nextPrediction)
    MARROW_PATH_FIELD (harmonics)
    MARROW_PATH_FIELD (eqCorrectionDb)
    MARROW_PATH_FIELD (sampleRate)
    MARROW_PATH_FIELD (latency)
    MARROW_PATH_FIELD (shape)
    MARROW_PATH_FIELD (lowcutRamp)
    MARROW_PATH_FIELD (toneLowRamp)
    MARROW_PATH_FIELD (toneHighRamp)
    MARROW_PATH_FIELD (dryToneLowRamp)
    MARROW_PATH_FIELD (dryToneHighRamp)
    MARROW_PATH_FIELD (dryHighcutRamp)
    MARROW_PATH_FIELD (toneWarp)
    MARROW_PATH_FIELD (toneWarpFs)
    MARROW_PATH_FIELD (toneWarpRate)
    MARROW_PATH_FIELD (toneLowTaps)
    MARROW_PATH_FIELD (toneHighTaps)
    MARROW_PATH_FIELD (toneSteady)
    MARROW_PATH_FIELD (dryPower)
    MARROW_PATH_FIELD (biasRamp)
    MARROW_PATH_FIELD (makeupRamp)
    MARROW_PATH_FIELD (toneGainRamp)
    MARROW_PATH_FIELD (biasNorms)
    MARROW_PATH_FIELD (nextBiasNorm)
    MARROW_PATH_FIELD (biasNormOwn)
    MARROW_PATH_FIELD (driveRamp)
    MARROW_PATH_FIELD (snapRamps)
    MARROW_PATH_FIELD (glide)
    MARROW_PATH_FIELD (lowcutTarget)
    MARROW_PATH_FIELD (highcutTarget)
    MARROW_PATH_FIELD (toneTarget)
    MARROW_PATH_FIELD (levelTarget)
    MARROW_PATH_FIELD (slowLevel)
    MARROW_PATH_FIELD (eqKey)
    MARROW_PATH_FIELD (eqBand)
    MARROW_PATH_FIELD (bandWeight)
    MARROW_PATH_FIELD (eqKeyGain)
    MARROW_PATH_FIELD (harmonicGain)
    MARROW_PATH_FIELD (eqKeyLowcutOn)
    MARROW_PATH_FIELD (eqKeyHighcutOn)
    MARROW_PATH_FIELD (eqWarp)
    MARROW_PATH_FIELD (eqWarpFreq)
    MARROW_PATH_FIELD (eqWarpFs)
#undef MARROW_PATH_FIELD
};

inline PathInternalsOf<Path> internals (Path& p) { return PathInternalsOf<Path> (p); }

// Chosen for a const path; writing to a field through this view does not compile.
inline PathInternalsOf<Path const> internals (Path const& p) { return PathInternalsOf<Path const> (p); }

} // namespace marrow::dsp::path

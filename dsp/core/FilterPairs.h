#pragma once

// The filter sections of Filters.h for two channels at once: the left channel in lane 0 and the right
// channel in lane 1 of one SSE register (doubles in __m128d; floats in the two low lanes of __m128,
// the upper two held at zero). Each pair runs the very step its scalar section runs (biquadStep,
// svfStep, onePoleStep, highcutStep, dcBlockStep, instantiated for the register type), so every lane performs
// the scalar operations in the scalar order and rounds as the scalar code does; the output is the
// same bit for bit. A pair loads both sections' coefficients and states, runs a block and stores
// the states back.

#include "dsp/core/Filters.h"

#include <immintrin.h>

namespace marrow::dsp
{

using DoublePair = __m128d;
using FloatPair = __m128;

inline FloatPair floatPair (float left, float right) noexcept { return _mm_setr_ps (left, right, 0.0f, 0.0f); }

inline FloatPair floatPair (float both) noexcept { return floatPair (both, both); }

inline DoublePair widen (FloatPair x) noexcept { return _mm_cvtps_pd (x); }

inline FloatPair narrow (DoublePair x) noexcept { return _mm_cvtpd_ps (x); }

struct BiquadPair
{
    DoublePair b0, b1, b2, a1, a2, z1, z2;

    BiquadPair (Biquad const& l, Biquad const& r) noexcept
        : b0 (_mm_setr_pd (l.b0, r.b0)),
          b1 (_mm_setr_pd (l.b1, r.b1)),
          b2 (_mm_setr_pd (l.b2, r.b2)),
          a1 (_mm_setr_pd (l.a1, r.a1)),
          a2 (_mm_setr_pd (l.a2, r.a2)),
          z1 (_mm_setr_pd (l.z1, r.z1)),
          z2 (_mm_setr_pd (l.z2, r.z2))
    {
    }

    DoublePair process (DoublePair x) noexcept { return biquadStep (x, b0, b1, b2, a1, a2, z1, z2); }

    // A float sample through the section, rounded back to float (Biquad's usual use).
    FloatPair process (FloatPair x) noexcept { return narrow (process (widen (x))); }

    void store (Biquad& l, Biquad& r) const noexcept
    {
        l.z1 = z1[0];
        r.z1 = z1[1];
        l.z2 = z2[0];
        r.z2 = z2[1];
    }
};

// The two states (ic1, ic2) of a state-variable section per channel; the constants come per call.
struct SvfStatePair
{
    FloatPair ic1, ic2;

    SvfStatePair (float const* l, float const* r) noexcept
        : ic1 (floatPair (l[0], r[0])),
          ic2 (floatPair (l[1], r[1]))
    {
    }

    // svfProcess with the same constants and mix in both lanes.
    FloatPair process (FloatPair x, SvfTaps const& t, float m0, float m1, float m2) noexcept
    {
        return svfMix (x, svfStep (x, floatPair (t.a1), floatPair (t.a2), floatPair (t.a3), ic1, ic2), floatPair (m0),
                       floatPair (m1), floatPair (m2));
    }

    void store (float* l, float* r) const noexcept
    {
        l[0] = ic1[0];
        r[0] = ic1[1];
        l[1] = ic2[0];
        r[1] = ic2[1];
    }
};

struct SvfPair
{
    FloatPair a1, a2, a3, ic1, ic2;

    SvfPair (Svf const& l, Svf const& r) noexcept
        : a1 (floatPair (l.a1, r.a1)),
          a2 (floatPair (l.a2, r.a2)),
          a3 (floatPair (l.a3, r.a3)),
          ic1 (floatPair (l.ic1, r.ic1)),
          ic2 (floatPair (l.ic2, r.ic2))
    {
    }

    FloatPair process (FloatPair x) noexcept { return svfStep (x, a1, a2, a3, ic1, ic2).low; }

    void store (Svf& l, Svf& r) const noexcept
    {
        l.ic1 = ic1[0];
        r.ic1 = ic1[1];
        l.ic2 = ic2[0];
        r.ic2 = ic2[1];
    }
};

struct OnePolePair
{
    FloatPair G, state;

    OnePolePair (OnePole const& l, OnePole const& r) noexcept
        : G (floatPair (l.G, r.G)),
          state (floatPair (l.state, r.state))
    {
    }

    FloatPair process (FloatPair x) noexcept { return onePoleStep (x, G, state); }

    void store (OnePole& l, OnePole& r) const noexcept
    {
        l.state = state[0];
        r.state = state[1];
    }
};

struct HighcutPolePair
{
    FloatPair b0, b1, b2, a1, x1, x2, y1;

    HighcutPolePair (HighcutPole const& l, HighcutPole const& r) noexcept
        : b0 (floatPair (l.b0, r.b0)),
          b1 (floatPair (l.b1, r.b1)),
          b2 (floatPair (l.b2, r.b2)),
          a1 (floatPair (l.a1, r.a1)),
          x1 (floatPair (l.x1, r.x1)),
          x2 (floatPair (l.x2, r.x2)),
          y1 (floatPair (l.y1, r.y1))
    {
    }

    FloatPair process (FloatPair x) noexcept { return highcutStep (x, b0, b1, b2, a1, x1, x2, y1); }

    void store (HighcutPole& l, HighcutPole& r) const noexcept
    {
        l.x1 = x1[0];
        r.x1 = x1[1];
        l.x2 = x2[0];
        r.x2 = x2[1];
        l.y1 = y1[0];
        r.y1 = y1[1];
    }
};

struct DcBlockPair
{
    DoublePair G, s, a1, a2, a3, ic1, ic2;

    DcBlockPair (DcBlock const& l, DcBlock const& r) noexcept
        : G (_mm_setr_pd (l.G, r.G)),
          s (_mm_setr_pd (l.s, r.s)),
          a1 (_mm_setr_pd (l.a1, r.a1)),
          a2 (_mm_setr_pd (l.a2, r.a2)),
          a3 (_mm_setr_pd (l.a3, r.a3)),
          ic1 (_mm_setr_pd (l.ic1, r.ic1)),
          ic2 (_mm_setr_pd (l.ic2, r.ic2))
    {
    }

    DoublePair process (DoublePair x) noexcept { return dcBlockStep (x, G, s, a1, a2, a3, ic1, ic2); }

    void store (DcBlock& l, DcBlock& r) const noexcept
    {
        l.s = s[0];
        r.s = s[1];
        l.ic1 = ic1[0];
        r.ic1 = ic1[1];
        l.ic2 = ic2[0];
        r.ic2 = ic2[1];
    }
};

} // namespace marrow::dsp

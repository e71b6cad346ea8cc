#pragma once

#include "dsp/engine/SaturatorParams.h"

#include <algorithm>
#include <cstdint>

namespace marrow::dsp::path
{

// One fixed filter of a voice: a biquad design by type code, frequency, Q and gain.
// `type` holds a Biquad::Type code (3 peaking, 4 low shelf, 5 high shelf) as a 32-bit integer so
// that the record keeps its plain four-byte layout.
struct FilterSpec
{
    int32_t type;
    float frequency; // Hz
    float q;
    float gainDb;
};

// Everything that tells one style from another. The five styles run the same signal path; they
// differ only in these 35 four-byte fields (in this order), read from the constant table of voice().
struct Voice
{
    float levelBase;      // drive level at drive 0 (dB)
    float levelSpan;      // level added at drive 10 (dB)
    float levelCurve;     // exponent of the drive law
    float coupleHz;       // coupling high-pass frequency at the base rate
    float coupleQ;        // coupling high-pass Q
    FilterSpec pre;       // pre-emphasis, designed at the oversampled rate
    float kneePos;        // curve knee for x >= 0
    float kneeNeg;        // curve knee for x < 0
    float shapePos;       // curve exponent for x >= 0
    float shapeNeg;       // curve exponent for x < 0
    float biasOffset;     // bias point at bias 0
    float weightA;        // weight of envelope A in the input shift
    float threshold;      // level whose excess envelope A follows
    float attackA;        // envelope A attack time (s)
    float releaseA;       // envelope A release time (s)
    float weightB;        // weight of envelope B in the input shift
    float attackB;        // envelope B attack time (s)
    float releaseB;       // envelope B release time (s)
    FilterSpec de;        // de-emphasis, designed at the oversampled rate
    FilterSpec lowShelf;  // fixed low shelf (the same for every style)
    FilterSpec highShelf; // fixed high shelf (the same for every style)
    float extraLowpassHz; // extra low-pass at the oversampled rate, 0 = none
    float polarity;       // output polarity, +1 or -1
};

static_assert (sizeof (FilterSpec) == 16, "FilterSpec is four four-byte fields");
static_assert (sizeof (Voice) == 35 * 4, "Voice is 35 four-byte fields without padding");

// The voice record of a style (0 Tape, 1 Tube, 2 Transformer, 3 Triode, 4 Pentode). The index is
// clamped to 0 .. 4, so any integer selects a valid record. Stateless; reads a constant table.
Voice const& voice (int style);

// Drive level in dB of a drive and punish pair under a voice, all in single precision:
//   2·P + (levelBase + levelSpan · powf(0.1·D, levelCurve))
// with D and P the drive and punish clamped to 0 .. 10; a value that is not a number counts as 0.
// Drive 0 gives levelBase, drive 10 gives levelBase + levelSpan, punish adds up to 20 dB.
float driveLevel (Voice const& v, float drive, float punish);

// The bias point in the curve's input domain: the style's own point plus 0.3 times the bias control
// clamped to −1 .. 1, in single precision.
inline float biasPoint (Voice const& v, float bias) noexcept
{
    return v.biasOffset + 0.3f * std::clamp (bias, -1.0f, 1.0f);
}

// The discrete settings of a processing path: what no glide can bridge. Two shapes are equal when
// all six fields are equal.
struct Shape
{
    int style = 0;   // 0 .. 4
    int quality = 1; // 0 = 2x, 1 = 4x, 2 = 8x
    bool thump = false;
    bool steep = false;
    bool lowcutOn = false;  // low cut strictly above 20.5 Hz: its bottom (20 Hz) means off
    bool highcutOn = false; // high cut strictly below 19999 Hz: its top (20000 Hz) means off

    // The shape of a parameter snapshot: style clamped to 0 .. 4, quality to 0 .. 2.
    static Shape of (SaturatorParams const& params);

    friend bool operator== (Shape const&, Shape const&) = default;
};

} // namespace marrow::dsp::path

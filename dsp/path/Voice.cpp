/*
 * Supplies the constants that set the styles apart and reduces raw controls to values a path can
 * use. A record picked by voice goes into driveLevel, which cleans its two controls through
 * clampControl and maps them to decibels; Shape::of separately reduces a parameter snapshot to
 * indices and switches. Nothing here keeps mutable state, so the calls need no particular order.
 */
#include "dsp/path/Voice.h"

#include <algorithm>
#include <cmath>

namespace marrow::dsp::path
{

// The initialisers are positional: a number's meaning comes only from its place in Voice, so
// swapping two float fields there would change the sound without a compile error, and the size
// check would still pass. The returned reference points to static storage and stays valid for the
// whole run.
Voice const& voice (int style)
{
    // Filter type codes: 3 peaking, 4 low shelf, 5 high shelf.
    static constexpr Voice v[5] = {
        // Tape
        { -2.9241f,
          34.579f,
          0.9223f,
          24.622f,
          0.77577f,
          { 5, 3500.0f, 0.6f, 5.0f },
          1.0049f,
          0.7756f,
          7.1615f,
          5.611f,
          -0.2777f,
          0.0511f,
          0.7949f,
          0.0043f,
          0.047f,
          0.3799f,
          0.6025f,
          2.3818f,
          { 5, 3500.0f, 0.6f, -4.0f },
          { 4, 180.0f, 0.71f, -2.4f },
          { 5, 3600.0f, 0.74f, 3.8f },
          0.0f,
          1.0f },
        // Tube
        { -2.9095f,
          30.45f,
          0.8404f,
          21.972f,
          0.72381f,
          { 3, 1000.0f, 0.7f, 0.0f },
          0.2394f,
          0.9664f,
          7.7567f,
          7.9909f,
          -0.2878f,
          0.9589f,
          0.1009f,
          0.0055f,
          0.0435f,
          0.2051f,
          0.3546f,
          0.9674f,
          { 5, 13000.0f, 0.6f, 6.5f },
          { 4, 180.0f, 0.71f, -2.4f },
          { 5, 3600.0f, 0.74f, 3.8f },
          0.0f,
          -1.0f },
        // Transformer
        { -1.4999f,
          31.549f,
          0.9604f,
          22.546f,
          0.89187f,
          { 4, 140.0f, 0.6f, 6.0f },
          0.6315f,
          0.9747f,
          7.6852f,
          7.6795f,
          -0.2522f,
          0.1947f,
          0.9982f,
          0.0087f,
          0.075f,
          -0.177f,
          0.9379f,
          1.3565f,
          { 4, 140.0f, 0.6f, -6.0f },
          { 4, 180.0f, 0.71f, -2.4f },
          { 5, 3600.0f, 0.74f, 3.8f },
          26000.0f,
          1.0f },
        // Triode
        { 0.9231f,
          21.513f,
          0.9943f,
          26.242f,
          0.65734f,
          { 3, 110.0f, 0.7f, 1.0f },
          0.2761f,
          0.8602f,
          3.1508f,
          6.9997f,
          -0.0193f,
          0.7432f,
          0.2518f,
          0.0038f,
          0.1377f,
          -0.2475f,
          0.4335f,
          0.9367f,
          { 5, 11000.0f, 0.6f, 4.5f },
          { 4, 180.0f, 0.71f, -2.4f },
          { 5, 3600.0f, 0.74f, 3.8f },
          0.0f,
          -1.0f },
        // Pentode
        { -0.2806f,
          33.153f,
          1.042f,
          38.511f,
          0.69201f,
          { 3, 1000.0f, 0.7f, 0.0f },
          0.7799f,
          0.59f,
          4.533f,
          6.8719f,
          0.1177f,
          0.8723f,
          0.689f,
          0.0003f,
          0.0089f,
          0.2218f,
          0.06f,
          1.1302f,
          { 3, 2000.0f, 0.5f, -1.5f },
          { 4, 180.0f, 0.71f, -2.4f },
          { 5, 3600.0f, 0.74f, 3.8f },
          0.0f,
          -1.0f },
    };
    return v[std::clamp (style, 0, 4)];
}

namespace
{
// Clamp to 0 .. 10 with a value that is not a number read as 0 (std::min/std::max pass NaN on).
float clampControl (float value)
{
    // True for NaN alone. A compiler told to assume finite maths may drop this test.
    if (value != value)
        return 0.0f;
    return std::min (std::max (value, 0.0f), 10.0f);
}
} // namespace

// Clamping the drive first keeps a negative base out of powf, which would give NaN for these
// fractional exponents. Triode at drive 5 and punish 3: 0.5 to the power 0.9943 is about 0.502,
// times 21.513 is 10.80, plus 0.9231 is 11.72, plus 6 is 17.72 dB.
float driveLevel (Voice const& v, float drive, float punish)
{
    float const d = clampControl (drive);
    float const p = clampControl (punish);
    // At D = 10 the product 0.1f * 10 rounds to exactly 1, so the full span is reached exactly.
    return 2.0f * p + (v.levelBase + v.levelSpan * ::powf (0.1f * d, v.levelCurve));
}

Shape Shape::of (SaturatorParams const& params)
{
    Shape s;
    // Out-of-range codes land on the nearest end: style 7 becomes 4, quality -1 becomes 0.
    s.style = std::clamp (static_cast<int> (params.style), 0, 4);
    s.quality = std::clamp (static_cast<int> (params.quality), 0, 2);
    s.thump = params.thump;
    s.steep = params.steep;
    // The threshold sits a little inside the control's range, so 20.3 still counts as off.
    s.lowcutOn = params.lowcut > 20.5f;
    s.highcutOn = params.highcut < 19999.0f;
    return s;
}

} // namespace marrow::dsp::path

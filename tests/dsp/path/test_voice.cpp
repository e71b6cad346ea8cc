/*
 * Checks the style table and the level law for exact equality where the result must be exact, and
 * against the law in double precision where rounding is expected. The table tests read the records
 * behind voice() in two ways, as raw bytes against a literal copy of the numbers and by member
 * name, so a moved or retyped member shows up. The level tests hand such a record to driveLevel,
 * and the shape test builds Shape values from parameter snapshots and compares them. The tests
 * change no shared state, so their order does not matter.
 */
#include "dsp/path/Voice.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
using marrow::dsp::SaturatorParams;
using marrow::dsp::path::driveLevel;
using marrow::dsp::path::Shape;
using marrow::dsp::path::Voice;
using marrow::dsp::path::voice;

// The 35 fields of each style in record order; fields 5, 21, 25 and 29 are filter type codes.
constexpr std::array<std::array<float, 35>, 5> expectedRecords = { {
    // Tape
    { -2.9241f, 34.579f,  0.9223f, 24.622f, 0.77577f, 5,      3500,    0.6f,    5,       1.0049f, 0.7756f, 7.1615f,
      5.611f,   -0.2777f, 0.0511f, 0.7949f, 0.0043f,  0.047f, 0.3799f, 0.6025f, 2.3818f, 5,       3500,    0.6f,
      -4,       4,        180,     0.71f,   -2.4f,    5,      3600,    0.74f,   3.8f,    0,       1 },
    // Tube
    { -2.9095f, 30.45f,   0.8404f, 21.972f, 0.72381f, 3,       1000,    0.7f,    0,       0.2394f, 0.9664f, 7.7567f,
      7.9909f,  -0.2878f, 0.9589f, 0.1009f, 0.0055f,  0.0435f, 0.2051f, 0.3546f, 0.9674f, 5,       13000,   0.6f,
      6.5f,     4,        180,     0.71f,   -2.4f,    5,       3600,    0.74f,   3.8f,    0,       -1 },
    // Transformer
    { -1.4999f, 31.549f,  0.9604f, 22.546f, 0.89187f, 4,      140,     0.6f,    6,       0.6315f, 0.9747f, 7.6852f,
      7.6795f,  -0.2522f, 0.1947f, 0.9982f, 0.0087f,  0.075f, -0.177f, 0.9379f, 1.3565f, 4,       140,     0.6f,
      -6,       4,        180,     0.71f,   -2.4f,    5,      3600,    0.74f,   3.8f,    26000,   1 },
    // Triode
    { 0.9231f, 21.513f,  0.9943f, 26.242f, 0.65734f, 3,       110,      0.7f,    1,       0.2761f, 0.8602f, 3.1508f,
      6.9997f, -0.0193f, 0.7432f, 0.2518f, 0.0038f,  0.1377f, -0.2475f, 0.4335f, 0.9367f, 5,       11000,   0.6f,
      4.5f,    4,        180,     0.71f,   -2.4f,    5,       3600,     0.74f,   3.8f,    0,       -1 },
    // Pentode
    { -0.2806f, 33.153f, 1.042f,  38.511f, 0.69201f, 3,       1000,    0.7f,  0,       0.7799f, 0.59f, 4.533f,
      6.8719f,  0.1177f, 0.8723f, 0.689f,  0.0003f,  0.0089f, 0.2218f, 0.06f, 1.1302f, 3,       2000,  0.5f,
      -1.5f,    4,       180,     0.71f,   -2.4f,    5,       3600,    0.74f, 3.8f,    0,       -1 },
} };

// Type codes are integers inside the record, while the expected table stores them as floats, so
// these positions need an integer comparison. The bits of the integer 5 read as a float would be
// about 7e-45, not 5.
bool isTypeField (int field) { return field == 5 || field == 21 || field == 25 || field == 29; }

// Reads the record as its 35 raw four-byte fields, so the check covers the field order as well.
TEST (VoiceTable, RecordsHoldEveryFieldInOrder)
{
    for (int style = 0; style < 5; ++style)
    {
        Voice const& v = voice (style);
        unsigned char raw[sizeof (Voice)];
        // Copying the bytes out with memcpy avoids aliasing trouble. Field n is then expected at
        // byte 4n, which holds only while the record has no padding and four-byte members; a
        // member inserted in the middle shifts those after it and fails here.
        std::memcpy (raw, &v, sizeof (Voice));
        for (int field = 0; field < 35; ++field)
        {
            float const expected = expectedRecords[style][field];
            if (isTypeField (field))
            {
                int32_t code;
                std::memcpy (&code, raw + 4 * field, 4);
                EXPECT_EQ (code, static_cast<int32_t> (expected)) << "style " << style << " field " << field;
            }
            else
            {
                float value;
                std::memcpy (&value, raw + 4 * field, 4);
                EXPECT_EQ (value, expected) << "style " << style << " field " << field;
            }
        }
    }
}

TEST (VoiceTable, NamedFieldsMatchTheirPositions)
{
    Voice const& tape = voice (0);
    // Ties names to positions in the expected table: kneePos is field 9, shapeNeg field 12 and
    // de.gainDb field 24. In this style pre and de have the same type and frequency, so the gain
    // of −4 is what tells de from pre.
    EXPECT_EQ (tape.pre.type, 5);
    EXPECT_EQ (tape.pre.frequency, 3500.0f);
    EXPECT_EQ (tape.de.gainDb, -4.0f);
    EXPECT_EQ (tape.kneePos, 1.0049f);
    EXPECT_EQ (tape.shapeNeg, 5.611f);
    EXPECT_EQ (voice (2).extraLowpassHz, 26000.0f);
    EXPECT_EQ (voice (1).polarity, -1.0f);
    // The fixed shelf pair is the same in every record.
    for (int style = 0; style < 5; ++style)
    {
        Voice const& v = voice (style);
        EXPECT_EQ (v.lowShelf.type, 4);
        EXPECT_EQ (v.lowShelf.frequency, 180.0f);
        EXPECT_EQ (v.highShelf.type, 5);
        EXPECT_EQ (v.highShelf.gainDb, 3.8f);
    }
}

TEST (VoiceTable, StyleIndexIsClamped)
{
    struct Case
    {
        int style;
        int selected;
    };
    // Compares addresses, not contents, so voice() has to return a reference to one lasting record
    // per style. Style −3 must give the very object of style 0, and style 7 that of style 4. The
    // int limits would expose a clamp that does arithmetic before comparing.
    for (Case c : { Case { -3, 0 }, Case { -1, 0 }, Case { 0, 0 }, Case { 3, 3 }, Case { 4, 4 }, Case { 7, 4 },
                    Case { std::numeric_limits<int>::min(), 0 }, Case { std::numeric_limits<int>::max(), 4 } })
        EXPECT_EQ (&voice (c.style), &voice (c.selected)) << c.style;
}

TEST (LevelLaw, EndPointsAreExact)
{
    for (int style = 0; style < 5; ++style)
    {
        Voice const& v = voice (style);
        // Equality can be exact at the ends because the power term is exactly 0 at drive 0 and
        // exactly 1 at drive 10, which leaves no rounding from pow.
        EXPECT_EQ (driveLevel (v, 0.0f, 0.0f), v.levelBase);
        EXPECT_EQ (driveLevel (v, 10.0f, 0.0f), v.levelBase + v.levelSpan);
        // The grouping matters: base and span are added first and twice the punish value last,
        // since another order may round differently. Punish 10 adds 20 and punish 2.5 adds 5.
        EXPECT_EQ (driveLevel (v, 10.0f, 10.0f), 20.0f + (v.levelBase + v.levelSpan));
        EXPECT_EQ (driveLevel (v, 0.0f, 2.5f), 5.0f + v.levelBase);
    }
    EXPECT_EQ (driveLevel (voice (0), 0.0f, 0.0f), -2.9241f);
}

TEST (LevelLaw, OutOfRangeAndNonNumbersClamp)
{
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float drive, punish, sameAsDrive, sameAsPunish;
    };
    for (int style = 0; style < 5; ++style)
    {
        Voice const& v = voice (style);
        // Each case pairs an input with the in-range input that must give the same float. Drive 12
        // and +inf count as 10, −4 and −inf as 0, and NaN as 0. A NaN in one control leaves the
        // other in effect: drive NaN with punish 4 still adds 8.
        for (Case c :
             { Case { 12.0f, 0.0f, 10.0f, 0.0f }, Case { -4.0f, 0.0f, 0.0f, 0.0f }, Case { 3.0f, 11.0f, 3.0f, 10.0f },
               Case { 3.0f, -1.0f, 3.0f, 0.0f }, Case { nan, 4.0f, 0.0f, 4.0f }, Case { 6.0f, nan, 6.0f, 0.0f },
               Case { inf, -inf, 10.0f, 0.0f }, Case { -inf, inf, 0.0f, 10.0f } })
            EXPECT_EQ (driveLevel (v, c.drive, c.punish), driveLevel (v, c.sameAsDrive, c.sameAsPunish))
                << "style " << style << " drive " << c.drive << " punish " << c.punish;
    }
}

TEST (LevelLaw, FollowsThePowerLawInBetween)
{
    // Against the law evaluated in double: single precision stays within a few ulps of it.
    for (int style = 0; style < 5; ++style)
    {
        Voice const& v = voice (style);
        for (float drive : { 0.5f, 2.0f, 5.0f, 7.3f, 9.99f })
        {
            double const expected =
                2.0 * 1.5 + (v.levelBase + v.levelSpan * std::pow (0.1 * drive, double (v.levelCurve)));
            // Levels between 32 and 64 have float steps of about 3.8e-6, so the allowance of 2e-5
            // is roughly five steps there.
            EXPECT_NEAR (driveLevel (v, drive, 1.5f), expected, 2e-5) << "style " << style << " drive " << drive;
        }
        // The level rises with drive.
        EXPECT_LT (driveLevel (v, 4.0f, 0.0f), driveLevel (v, 4.1f, 0.0f));
    }
}

TEST (PathShape, BuiltFromSnapshot)
{
    struct Case
    {
        int style, quality;
        float lowcut, highcut;
        Shape expected;
    };
    // Style is clamped to 0..4 and quality to 0..2. The cut thresholds are strict: 20.500002 is
    // the next float above 20.5 and 19998.998 the next below 19999, and both already switch on. In
    // the last row the low cut lies above the high cut, which changes nothing because the two are
    // judged separately.
    Case const cases[] = {
        { 0, 1, 20.0f, 20000.0f, { 0, 1, false, false, false, false } }, // defaults: both cuts off
        { 7, 5, 20.5f, 19999.0f, { 4, 2, false, false, false, false } }, // exact thresholds stay off
        { -3, -1, 20.6f, 19998.0f, { 0, 0, false, false, true, true } },
        { 2, 0, 20.500002f, 19998.998f, { 2, 0, false, false, true, true } },
        { 3, 2, 2000.0f, 500.0f, { 3, 2, false, false, true, true } },
    };
    for (Case const& c : cases)
    {
        SaturatorParams p;
        p.style = c.style;
        p.quality = c.quality;
        p.lowcut = c.lowcut;
        p.highcut = c.highcut;
        EXPECT_EQ (Shape::of (p), c.expected) << "style " << c.style << " low " << c.lowcut << " high " << c.highcut;
    }

    SaturatorParams p;
    p.thump = true;
    Shape const thump = Shape::of (p);
    EXPECT_TRUE (thump.thump);
    EXPECT_FALSE (thump.steep);
    p.steep = true;
    EXPECT_TRUE (Shape::of (p).steep);
    // The earlier shape was taken by value while steep was off, so this inequality rests on steep
    // alone.
    EXPECT_NE (Shape::of (p), thump);
    // Continuous controls do not change the shape.
    SaturatorParams q = p;
    q.drive = 9.0f;
    q.bias = -0.5f;
    q.mix = 0.2f;
    q.lowcut = 300.0f;
    // Whether the low cut is on belongs to the shape, so both snapshots must lie on the same side
    // of 20.5. Here 25 and 300 both switch it on; left at the default of 20, p would compare
    // unequal.
    p.lowcut = 25.0f;
    EXPECT_EQ (Shape::of (p), Shape::of (q));
}

} // namespace

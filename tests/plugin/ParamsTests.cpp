// Parameter helpers: range mappings, value text and the parsing of typed text.

#include "processor/Params.h"

#include <gtest/gtest.h>

namespace
{
using P = juce::AudioProcessorParameter;

// The framework hides some operations behind the concrete parameter classes; hosts call them through
// the base class, and so do these tests.
P& host (juce::RangedAudioParameter& p) { return p; }

// Takes the way a host takes: the plain value is normalised first and the parameter makes text
// from that, so rounding in the mapping is part of what is tested. The limit of 1024 characters is
// far above the length of the expected texts.
juce::String text (juce::RangedAudioParameter& p, float plain)
{
    return host (p).getText (p.convertTo0to1 (plain), 1024);
}
} // namespace

// The mapping is start * (end / start) ^ position. Halfway, 20 to 1000 gives 20 * sqrt (50) =
// 141.421 and 1000 to 20000 gives 1000 * sqrt (20) = 4472.14. The two ends have to be exact, so
// they are compared without a tolerance.
TEST (Params, LogMappingIsSinglePrecisionExponential)
{
    auto lowcut = marrow::param::log ("lowcut", "Low Cut", 20.0f, 1000.0f, 20.0f, "Hz", 0);
    auto highcut = marrow::param::log ("highcut", "High Cut", 1000.0f, 20000.0f, 20000.0f, "Hz", 0);

    EXPECT_EQ (lowcut->convertFrom0to1 (0.0f), 20.0f);
    EXPECT_EQ (lowcut->convertFrom0to1 (1.0f), 1000.0f);
    EXPECT_NEAR (lowcut->convertFrom0to1 (0.5f), 141.421f, 1.0e-3f);
    EXPECT_EQ (lowcut->convertTo0to1 (20.0f), 0.0f);
    EXPECT_EQ (lowcut->convertTo0to1 (1000.0f), 1.0f);
    EXPECT_NEAR (highcut->convertFrom0to1 (0.5f), 4472.14f, 1.0e-2f);
    // Out of range on either side is clamped.
    EXPECT_EQ (lowcut->convertTo0to1 (5.0f), 0.0f);
    EXPECT_EQ (lowcut->convertFrom0to1 (1.5f), 1000.0f);
    EXPECT_EQ (host (*highcut).getDefaultValue(), 1.0f);
    EXPECT_EQ (lowcut->getLabel(), "Hz");
}

TEST (Params, ValueText)
{
    auto lowcut = marrow::param::log ("lowcut", "Low Cut", 20.0f, 1000.0f, 20.0f, "Hz", 0);
    auto highcut = marrow::param::log ("highcut", "High Cut", 1000.0f, 20000.0f, 20000.0f, "Hz", 0);
    auto drive = marrow::param::lin ("drive", "Drive", 0.0f, 10.0f, 3.0f, "", 1);
    auto bias = marrow::param::lin ("bias", "Bias", -1.0f, 1.0f, 0.0f, "", 2);
    auto tone = marrow::param::lin ("tone", "Tone", -12.0f, 12.0f, 0.0f, "", 1);
    auto mix = marrow::param::pct ("mix", "Mix", 1.0f);

    struct Case
    {
        juce::RangedAudioParameter* p;
        float plain;
        const char* text;
    };
    // With 0 decimals, as the cut filters have, the text carries up to six significant digits, so
    // 12345.67 becomes "12345.7" and 20000 stays "20000". With 1 or 2 the decimals are fixed, so a
    // bias of 0 reads "0.00". The mix is stored from 0 to 1 and shown times 100: 0.3333 gives
    // "33.3".
    const Case cases[] = {
        { lowcut.get(), 20.0f, "20" },        { lowcut.get(), 141.42136f, "141.421" },
        { highcut.get(), 20000.0f, "20000" }, { highcut.get(), 12345.67f, "12345.7" },
        { drive.get(), 3.0f, "3.0" },         { tone.get(), -0.3f, "-0.3" },
        { bias.get(), 0.25f, "0.25" },        { bias.get(), 0.0f, "0.00" },
        { bias.get(), -0.25f, "-0.25" },      { mix.get(), 1.0f, "100.0" },
        { mix.get(), 0.45f, "45.0" },         { mix.get(), 0.3333f, "33.3" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (text (*c.p, c.plain), c.text) << c.p->getParameterID() << " " << c.plain;

    // Seven digits before the point are more than six significant digits can show, so the text
    // turns to exponent form.
    EXPECT_EQ (marrow::param::formatValue (1234567.0f, 0), "1.23457e+06");
    EXPECT_EQ (marrow::param::formatValue (31.62277f, 0), "31.6228");
    EXPECT_EQ (mix->getLabel(), "%");
    EXPECT_EQ (drive->getLabel(), "");
}

TEST (Params, TypedText)
{
    auto mix = marrow::param::pct ("mix", "Mix", 1.0f);
    auto drive = marrow::param::lin ("drive", "Drive", 0.0f, 10.0f, 3.0f, "", 1);

    struct Case
    {
        juce::RangedAudioParameter* p;
        const char* typed;
        float plain;
    };
    // A typed mix is a percentage, with or without the sign and spaces: "45" becomes 0.45. Text
    // without a number counts as 0, and numbers beyond the range end at its nearest limit, so
    // "250" gives 1 and "-3" gives 0.
    const Case cases[] = {
        { mix.get(), "45", 0.45f },  { mix.get(), "45%", 0.45f }, { mix.get(), " 45 %", 0.45f },
        { mix.get(), "abc", 0.0f },  { mix.get(), "250", 1.0f },  { drive.get(), "6.5", 6.5f },
        { drive.get(), "-3", 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (c.p->convertFrom0to1 (host (*c.p).getValueForText (c.typed)), c.plain) << c.typed;
}

TEST (Params, NonFiniteTypedTextLeavesTheValueWhereItIs)
{
    auto mix = marrow::param::pct ("mix", "Mix", 1.0f);
    auto drive = marrow::param::lin ("drive", "Drive", 0.0f, 10.0f, 3.0f, "", 1);
    auto lowcut = marrow::param::log ("lowcut", "Low Cut", 20.0f, 1000.0f, 20.0f, "Hz", 0);
    // None of the three values is a default or an end of its range, so an answer that fell back to
    // either would be noticed.
    host (*mix).setValue (0.25f);
    host (*drive).setValue (0.7f);
    host (*lowcut).setValue (0.5f);

    // "1e999" is too large for a double and turns into infinity, so it has to be treated like
    // "inf" and not clamped to the end of the range.
    for (const char* typed : { "nan", "NaN", "inf", "-inf", "1e999", "-1e999" })
    {
        EXPECT_EQ (host (*mix).getValueForText (typed), 0.25f) << typed;
        EXPECT_EQ (host (*drive).getValueForText (typed), 0.7f) << typed;
        EXPECT_EQ (host (*lowcut).getValueForText (typed), 0.5f) << typed;
    }
}

TEST (Params, BooleanParameterReadsBackOnlyZeroOrOne)
{
    marrow::param::BooleanParameter thump (juce::ParameterID ("thump", 1), "Thump", false);
    struct Case
    {
        float stored;
        float read;
    };
    // The switch point is 0.5 and belongs to the upper side: 0.49 reads back as 0 and 0.5 as 1.
    for (auto [stored, read] : { Case { 0.0f, 0.0f }, Case { 0.3f, 0.0f }, Case { 0.49f, 0.0f }, Case { 0.5f, 1.0f },
                                 Case { 0.7f, 1.0f }, Case { 1.0f, 1.0f } })
    {
        host (thump).setValue (stored);
        EXPECT_EQ (host (thump).getValue(), read) << stored;
    }
    EXPECT_EQ (host (thump).getDefaultValue(), 0.0f);
    EXPECT_EQ (thump.getParameterID(), "thump");
    EXPECT_EQ (thump.getVersionHint(), 1);
}

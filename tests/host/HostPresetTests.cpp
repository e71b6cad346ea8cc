// Host programs and the saved state, through JUCE's VST3 hosting.

#include "tools/host/HostedPlugin.h"

#include <gtest/gtest.h>

namespace
{
// The path comes from a build macro, and every open() loads the bundle through it again, so each
// test has its own instance.
const juce::File bundle { MARROW_VST3_BUNDLE };

// Hands over only the plug-in, prepared at 48 kHz, and drops the rest of the load result, so
// callers check the pointer before using it.
std::unique_ptr<juce::AudioPluginInstance> open (int block = 256)
{
    return std::move (marrow::host::loadPrepared (bundle, 48000.0, block).plugin);
}

// Reads the value as the host would print it, in the parameter's own units. The name must belong
// to a parameter of the plug-in, because the lookup result is used directly.
juce::String text (juce::AudioPluginInstance& p, const char* name)
{
    return marrow::host::findParameter (p, name)->getCurrentValueAsText();
}

// What the host shows for each factory preset: style, drive, punish, bias, low cut, thump, tone,
// high cut, steep, auto gain, mix, output.
struct Shown
{
    const char* name;
    // In the order of names below: values[k] is the text expected for the parameter names[k], so
    // the two arrays change together.
    const char* values[12];
};
// The row index is the program number, so the order matters: row 13 is what setCurrentProgram (13)
// must show. Quality and Bypass have no column because programs leave them alone.
const Shown shown[] = {
    { "Default", { "Tape", "3.0", "0.0", "0.00", "20", "Off", "0.0", "20000", "Off", "On", "100.0", "0.0" } },
    { "Smoky Kick", { "Tube", "4.5", "0.0", "0.00", "32", "On", "-1.5", "12000", "Off", "On", "100.0", "0.0" } },
    { "Crispy Snare", { "Triode", "5.5", "1.0", "0.00", "90", "Off", "3.0", "20000", "Off", "On", "80.0", "-0.3" } },
    { "Greasy Room", { "Pentode", "6.0", "5.0", "0.00", "120", "Off", "2.0", "9000", "Off", "On", "45.0", "-0.3" } },
    { "Drum Bus Glue", { "Tape", "4.0", "0.0", "0.00", "20", "Off", "-1.0", "16000", "Off", "On", "70.0", "-0.3" } },
    { "Fat Bottom", { "Transformer", "5.0", "0.0", "0.00", "28", "On", "-2.0", "20000", "Off", "On", "100.0", "0.0" } },
    { "Grilled DI", { "Tube", "6.0", "0.0", "0.25", "20", "Off", "-2.5", "6000", "Off", "On", "100.0", "0.0" } },
    { "Sizzle Bass", { "Pentode", "6.5", "3.0", "0.00", "45", "Off", "3.5", "20000", "Off", "On", "60.0", "0.1" } },
    { "Sub Safe", { "Tape", "5.0", "0.0", "0.00", "150", "Off", "1.0", "20000", "Off", "On", "50.0", "0.0" } },
    { "Warm Mic", { "Tube", "3.0", "0.0", "0.00", "80", "Off", "-1.0", "15000", "Off", "On", "100.0", "0.0" } },
    { "Lo-Fi Phone", { "Pentode", "5.0", "2.0", "0.00", "420", "Off", "0.0", "3400", "On", "On", "100.0", "0.0" } },
    { "Radio Shout", { "Triode", "6.5", "2.0", "0.00", "180", "Off", "2.5", "7000", "Off", "On", "85.0", "-0.3" } },
    { "Breathy Air", { "Tape", "3.5", "0.0", "0.00", "100", "Off", "4.0", "20000", "Off", "On", "60.0", "0.0" } },
    { "Jukebox Crunch", { "Tube", "7.0", "2.0", "0.00", "90", "Off", "1.0", "8000", "Off", "On", "100.0", "0.0" } },
    { "Tube Crunch", { "Triode", "6.0", "0.0", "0.30", "70", "Off", "0.0", "10000", "Off", "On", "100.0", "0.0" } },
    { "Rhodes Warmer",
      { "Transformer", "4.0", "0.0", "0.00", "20", "Off", "-2.0", "11000", "Off", "On", "80.0", "-0.4" } },
    { "Fuzzy Organ", { "Pentode", "7.5", "4.0", "-0.30", "60", "Off", "0.0", "7500", "Off", "On", "100.0", "0.0" } },
    { "Tape Sheen", { "Tape", "2.0", "0.0", "0.00", "20", "Off", "0.5", "20000", "Off", "On", "100.0", "0.0" } },
    { "Bus Warmth",
      { "Transformer", "2.5", "0.0", "0.00", "20", "Off", "-0.5", "20000", "Off", "On", "100.0", "0.0" } },
    { "Just a Pinch", { "Tube", "1.5", "0.0", "0.00", "20", "Off", "0.0", "20000", "Off", "On", "50.0", "0.0" } },
    { "Master Glue", { "Tape", "3.0", "0.0", "0.00", "20", "Off", "-0.5", "18000", "Off", "On", "75.0", "0.0" } },
    { "Deep Fried", { "Pentode", "9.0", "8.0", "0.50", "150", "Off", "4.0", "6000", "Off", "On", "100.0", "0.0" } },
    { "Burnt Toast", { "Triode", "8.0", "6.0", "-0.60", "20", "Off", "-4.0", "4500", "On", "On", "100.0", "0.0" } },
    { "Grease Fire", { "Tube", "10.0", "10.0", "0.00", "60", "On", "2.0", "20000", "Off", "On", "70.0", "-0.3" } },
    { "Broken Jukebox",
      { "Transformer", "8.5", "7.0", "0.80", "300", "Off", "0.0", "2800", "On", "On", "100.0", "0.0" } },
};
const char* const names[12] = { "Style", "Drive",    "Punish", "Bias",      "Low Cut", "Thump",
                                "Tone",  "High Cut", "Steep",  "Auto Gain", "Mix",     "Output" };
} // namespace

TEST (HostPresets, TwentyFiveProgramsEachSettingItsSound)
{
    auto p = open();
    ASSERT_NE (p, nullptr);
    // Must stop the test on another count, since the loops below index shown from 0 to 24.
    ASSERT_EQ (p->getNumPrograms(), 25);
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ (p->getProgramName (i), shown[i].name);

    // Set once, outside the loop, so that all 25 switches have to leave it at 8x.
    marrow::host::setParameterText (*marrow::host::findParameter (*p, "Quality"), "8x");
    // Each program once, out of order, so that a value left over from the one before shows up.
    // Going from 24 to 0, for example, Bias must return from 0.80 to 0.00 and Steep from On to
    // Off.
    for (int i : { 3, 1, 10, 9, 24, 0, 5, 23, 2, 4, 6, 7, 8, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22 })
    {
        // Every row expects Auto Gain On, so it is turned off before each switch; otherwise a
        // program that failed to set it would still pass.
        marrow::host::setParameterText (*marrow::host::findParameter (*p, "Auto Gain"), "Off");
        marrow::host::setParameterValue (*marrow::host::findParameter (*p, "Bypass"), 1.0f);
        // The two edits settle before the program is chosen, so they cannot land after it and
        // overwrite what it sets.
        marrow::host::settle (*p, 256);
        p->setCurrentProgram (i);
        marrow::host::settle (*p, 256);
        EXPECT_EQ (p->getCurrentProgram(), i);
        for (int k = 0; k < 12; ++k)
            EXPECT_EQ (text (*p, names[k]), shown[i].values[k]) << shown[i].name << " " << names[k];
        // The opposite check to the table: the user's Quality and Bypass must survive the switch.
        EXPECT_EQ (text (*p, "Quality"), "8x") << shown[i].name;
        EXPECT_EQ (text (*p, "Bypass"), "On") << shown[i].name;
    }
}

TEST (HostPresets, StateRoundTripIntoAFreshInstance)
{
    auto a = open();
    ASSERT_NE (a, nullptr);
    // Program 13 is Jukebox Crunch, with Tone 1.0, Steep Off and Drive 7.0. The edits below move
    // away from it, so a state that stored only the program number would bring back Tone 1.0 and
    // fail.
    a->setCurrentProgram (13);
    marrow::host::settle (*a, 256);
    marrow::host::setParameterText (*marrow::host::findParameter (*a, "Tone"), "-7.5");
    marrow::host::setParameterText (*marrow::host::findParameter (*a, "Quality"), "2x");
    marrow::host::setParameterText (*marrow::host::findParameter (*a, "Steep"), "On");
    // Settles the edits before the state is taken, so that it holds them and not just the program.
    marrow::host::settle (*a, 256);
    juce::MemoryBlock state;
    a->getStateInformation (state);

    // The first instance stays alive beside the second, so its live values serve as the reference.
    auto b = open();
    ASSERT_NE (b, nullptr);
    b->setStateInformation (state.getData(), (int) state.getSize());
    marrow::host::settle (*b, 256);
    EXPECT_EQ (b->getCurrentProgram(), 13);
    const auto& pa = a->getParameters();
    const auto& pb = b->getParameters();
    // Guards the shared index in the loop, which covers every parameter the host lists, not only
    // the twelve in names.
    ASSERT_EQ (pa.size(), pb.size());
    for (int i = 0; i < pa.size(); ++i)
    {
        // (the state holds plain values: the log-mapped cut filters come back within rounding)
        EXPECT_NEAR (pb[i]->getValue(), pa[i]->getValue(), 1.0e-6f) << pa[i]->getName (64);
        // The number may differ by rounding, but the text shown to the user must not.
        EXPECT_EQ (pb[i]->getCurrentValueAsText(), pa[i]->getCurrentValueAsText()) << pa[i]->getName (64);
    }
    // Fixed texts as well, because comparing the instances alone would pass if the edit had never
    // taken effect in either. Tone proves the edit, and Drive, which was not edited, proves the
    // program's own value.
    EXPECT_EQ (text (*b, "Tone"), "-7.5");
    EXPECT_EQ (text (*b, "Drive"), "7.0");
}

// Factory presets as host programs, preset loading as one undo step, the values object, user preset
// files (listing, saving, deleting) and the conversions from stored values.

#include "PluginHelpers.h"

#include <signal.h>
#include <sys/resource.h>

using namespace marrow::testing;

namespace
{
const char* const ids[] = { "style",   "drive", "punish",   "bias",    "lowcut", "thump", "tone",
                            "highcut", "steep", "autogain", "quality", "mix",    "output" };

// The factory set: style, drive, punish, bias, lowcut, thump, tone, highcut, steep, mix, output
// (autogain always on after a load; "quality" is never touched).
struct Expected
{
    const char* name;
    const char* category;
    // Index into the choices of the style parameter; 0 is the one saved as "Tape".
    int style;
    float drive, punish, bias, lowcut;
    bool thump;
    float tone, highcut;
    bool steep;
    float mix, output;
};
// The position in this table is the host's program number, so the order matters: the tests below
// rely on 9 being "Warm Mic" and 21 being "Deep Fried".
const Expected factory[] = {
    { "Default", "", 0, 3, 0, 0, 20, false, 0, 20000, false, 1, 0 },
    { "Smoky Kick", "Drums", 1, 4.5f, 0, 0, 32, true, -1.5f, 12000, false, 1, 0 },
    { "Crispy Snare", "Drums", 3, 5.5f, 1, 0, 90, false, 3, 20000, false, 0.8f, -0.3f },
    { "Greasy Room", "Drums", 4, 6, 5, 0, 120, false, 2, 9000, false, 0.45f, -0.3f },
    { "Drum Bus Glue", "Drums", 0, 4, 0, 0, 20, false, -1, 16000, false, 0.7f, -0.3f },
    { "Fat Bottom", "Bass", 2, 5, 0, 0, 28, true, -2, 20000, false, 1, 0 },
    { "Grilled DI", "Bass", 1, 6, 0, 0.25f, 20, false, -2.5f, 6000, false, 1, 0 },
    { "Sizzle Bass", "Bass", 4, 6.5f, 3, 0, 45, false, 3.5f, 20000, false, 0.6f, 0.1f },
    { "Sub Safe", "Bass", 0, 5, 0, 0, 150, false, 1, 20000, false, 0.5f, 0 },
    { "Warm Mic", "Vocals", 1, 3, 0, 0, 80, false, -1, 15000, false, 1, 0 },
    { "Lo-Fi Phone", "Vocals", 4, 5, 2, 0, 420, false, 0, 3400, true, 1, 0 },
    { "Radio Shout", "Vocals", 3, 6.5f, 2, 0, 180, false, 2.5f, 7000, false, 0.85f, -0.3f },
    { "Breathy Air", "Vocals", 0, 3.5f, 0, 0, 100, false, 4, 20000, false, 0.6f, 0 },
    { "Jukebox Crunch", "Guitar & Keys", 1, 7, 2, 0, 90, false, 1, 8000, false, 1, 0 },
    { "Tube Crunch", "Guitar & Keys", 3, 6, 0, 0.3f, 70, false, 0, 10000, false, 1, 0 },
    { "Rhodes Warmer", "Guitar & Keys", 2, 4, 0, 0, 20, false, -2, 11000, false, 0.8f, -0.4f },
    { "Fuzzy Organ", "Guitar & Keys", 4, 7.5f, 4, -0.3f, 60, false, 0, 7500, false, 1, 0 },
    { "Tape Sheen", "Mix Bus", 0, 2, 0, 0, 20, false, 0.5f, 20000, false, 1, 0 },
    { "Bus Warmth", "Mix Bus", 2, 2.5f, 0, 0, 20, false, -0.5f, 20000, false, 1, 0 },
    { "Just a Pinch", "Mix Bus", 1, 1.5f, 0, 0, 20, false, 0, 20000, false, 0.5f, 0 },
    { "Master Glue", "Mix Bus", 0, 3, 0, 0, 20, false, -0.5f, 18000, false, 0.75f, 0 },
    { "Deep Fried", "Wild", 4, 9, 8, 0.5f, 150, false, 4, 6000, false, 1, 0 },
    { "Burnt Toast", "Wild", 3, 8, 6, -0.6f, 20, false, -4, 4500, true, 1, 0 },
    { "Grease Fire", "Wild", 1, 10, 10, 0, 60, true, 2, 20000, false, 0.7f, -0.3f },
    { "Broken Jukebox", "Wild", 2, 8.5f, 7, 0.8f, 300, false, 0, 2800, true, 1, 0 },
};

// Plain values pass through the parameters' normalised single-precision form, so they come back within
// a few units in the last place of that form; the log-mapped cut filters within a relative 1e-5.
void expectSound (marrow::FxProcessor& p, const Expected& e)
{
    SCOPED_TRACE (e.name);
    auto near = [&] (const char* id, float expected)
    {
        const auto& range = param (p, id).getNormalisableRange();
        // The tolerance grows with the range, because the rounding happens in the normalised form:
        // a drive from 0 to 10 may be off by 2.5e-6.
        EXPECT_NEAR (raw (p, id), expected, (range.end - range.start) * 2.5e-7f) << id;
    };
    EXPECT_EQ (raw (p, "style"), (float) e.style);
    near ("drive", e.drive);
    near ("punish", e.punish);
    near ("bias", e.bias);
    // On a logarithmic range an error in the position scales the value, so the tolerance follows
    // the value and not the span: 0.0002 at 20 Hz.
    EXPECT_NEAR (raw (p, "lowcut"), e.lowcut, e.lowcut * 1.0e-5f);
    EXPECT_EQ (raw (p, "thump"), e.thump ? 1.0f : 0.0f);
    near ("tone", e.tone);
    EXPECT_NEAR (raw (p, "highcut"), e.highcut, e.highcut * 1.0e-5f);
    EXPECT_EQ (raw (p, "steep"), e.steep ? 1.0f : 0.0f);
    EXPECT_EQ (raw (p, "autogain"), 1.0f);
    near ("mix", e.mix);
    near ("output", e.output);
}

} // namespace

TEST (Presets, FactorySetAsHostPrograms)
{
    auto p = makePlugin();
    ASSERT_EQ (p->factoryPresets.size(), 25u);
    EXPECT_EQ (p->getNumPrograms(), 25);
    EXPECT_EQ (p->keepIds, (juce::StringArray { "bypass", "quality" }));
    for (int i = 0; i < 25; ++i)
    {
        EXPECT_EQ (p->getProgramName (i), factory[i].name);
        EXPECT_EQ (p->factoryPresets[(size_t) i].category, factory[i].category);
    }
    // Numbers just outside either end, -1 and 25, are answered with the name of the first program.
    EXPECT_EQ (p->getProgramName (-1), "Default");
    EXPECT_EQ (p->getProgramName (25), "Default");
    EXPECT_EQ (p->presetKind(), "factory");
    EXPECT_EQ (p->presetName(), "Default");
}

TEST (Presets, EveryFactoryPresetSetsItsSoundAndKeepsQualityAndBypass)
{
    auto p = makePlugin();
    // Program 0 comes last because a new plug-in already stands on it, and choosing the current
    // program again does nothing. Placed first, it would leave the serial and the changed autogain
    // as they were.
    for (int i : { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 0 })
    {
        // Quality and bypass are moved off their defaults, so a load that reset them would show.
        // Autogain is switched off, so that the load has to switch it back on for expectSound.
        setPlain (*p, "quality", 2);
        setPlain (*p, "bypass", 1);
        setPlain (*p, "autogain", 0);
        const int serial = p->presetSerial;
        p->setCurrentProgram (i);
        EXPECT_EQ (p->getCurrentProgram(), i);
        expectSound (*p, factory[i]);
        EXPECT_EQ (raw (*p, "quality"), 2.0f);
        EXPECT_EQ (raw (*p, "bypass"), 1.0f);
        EXPECT_EQ (p->presetSerial, serial + 1);
        EXPECT_EQ (p->presetName(), factory[i].name);
        // A bulk change adds two to this count, so an odd number after the load would mean that a
        // change was opened and not closed.
        EXPECT_EQ (p->bulkChangeSeq % 2, 0);
    }
}

// Goes from a preset with the steep filter on to one with it off: a setting of the earlier preset
// must not leak into the next.
TEST (Presets, UnnamedParametersReturnToTheirDefaults)
{
    auto p = makePlugin();
    p->loadPreset ("factory", "Lo-Fi Phone");
    EXPECT_EQ (raw (*p, "steep"), 1.0f);
    p->loadPreset ("factory", "Warm Mic");
    EXPECT_EQ (raw (*p, "steep"), 0.0f);
}

TEST (Presets, SameProgramTwiceOrOutOfRangeDoesNothing)
{
    auto p = makePlugin();
    p->setCurrentProgram (9);
    // Program 9 has a drive of 3. Moving it to 8 makes a reload of the same program visible, as it
    // would put the 3 back.
    setPlain (*p, "drive", 8.0f);
    const int serial = p->presetSerial;
    for (int i : { 9, -1, 25, 1000 })
        p->setCurrentProgram (i);
    EXPECT_EQ (raw (*p, "drive"), 8.0f);
    EXPECT_EQ (p->presetSerial, serial);
    EXPECT_EQ (p->getCurrentProgram(), 9);

    p->loadPreset ("factory", "No Such Preset");
    p->loadPreset ("user", "No Such Preset");
    EXPECT_EQ (p->presetSerial, serial);
    // A load adds one to the serial and two to this count. A failed load that still opened and
    // closed a bulk change would break that ratio.
    EXPECT_EQ (p->bulkChangeSeq, serial * 2);
}

TEST (Presets, ALoadIsOneUndoStepAndUndoingItBumpsTheSerial)
{
    auto p = makePlugin();
    setPlain (*p, "drive", 5.0f);
    // Separates the drive change from the load. Undoing the load must bring back 5, the value set
    // just before it, and not the default of 3.
    p->undoManager.beginNewTransaction();
    p->loadPreset ("factory", "Deep Fried");
    EXPECT_EQ (p->undoManager.getUndoDescription(), "Preset");

    const int serial = p->presetSerial, seq = p->bulkChangeSeq;
    // False steps back through the history and true steps forward again.
    p->undoStep (false);
    EXPECT_EQ (raw (*p, "drive"), 5.0f);
    EXPECT_EQ (raw (*p, "style"), 0.0f);
    EXPECT_EQ (raw (*p, "punish"), 0.0f);
    // Undoing or redoing a load replaces the whole sound, so it counts as a change of preset even
    // though the name stays the same.
    EXPECT_EQ (p->presetSerial, serial + 1);
    EXPECT_EQ (p->bulkChangeSeq, seq + 2);
    EXPECT_EQ (p->presetName(), "Deep Fried"); // the label is not part of the undo step

    p->undoStep (true);
    expectSound (*p, factory[21]);
    EXPECT_EQ (p->presetSerial, serial + 2);

    // Loading the sound that is already there records no step at all.
    p->undoManager.beginNewTransaction();
    p->loadPreset ("factory", "Deep Fried");
    EXPECT_EQ (p->undoManager.getNumActionsInCurrentTransaction(), 0);
}

TEST (Presets, UndoOfAPlainChangeDoesNotBumpTheSerialAndAnEmptyHistoryStillBrackets)
{
    auto p = makePlugin();
    const int serial = p->presetSerial, seq = p->bulkChangeSeq;
    // Nothing has been recorded yet, but the step still opens and closes a bulk change, hence the
    // two added below.
    p->undoStep (false);
    EXPECT_EQ (p->bulkChangeSeq, seq + 2);
    p->undoManager.beginNewTransaction();
    setPlain (*p, "drive", 6.0f);
    // Parameter changes reach the state tree, where undo steps are recorded, with a delay. Copying
    // the state flushes them, so that the step below has the drive change to undo.
    p->apvts.copyState();
    p->undoStep (false);
    EXPECT_EQ (raw (*p, "drive"), 3.0f);
    EXPECT_EQ (p->presetSerial, serial);
}

TEST (Presets, AppliedValueSetsChangeOnlyWhatTheyName)
{
    auto p = makePlugin();
    setPlain (*p, "bias", 0.5f);
    setPlain (*p, "tone", 2.0f);
    // One object mixes the outcomes: a valid value, two kept parameters, an unknown name, text
    // that is not a number and a number beyond the range. The bad entries must not stop the good
    // ones from being applied.
    auto values =
        juce::JSON::parse (R"({"drive": 5, "quality": "8x", "bypass": true, "nope": 1, "bias": "nan", "tone": 1e300})");
    p->applyValueSet (values);
    EXPECT_EQ (raw (*p, "drive"), 5.0f);
    EXPECT_EQ (raw (*p, "quality"), 1.0f); // kept parameters are never applied
    EXPECT_EQ (raw (*p, "bypass"), 0.0f);
    EXPECT_EQ (raw (*p, "bias"), 0.5f);  // not a number: as if not named, the value stays
    EXPECT_EQ (raw (*p, "tone"), 12.0f); // beyond the range: clamped
    EXPECT_EQ (raw (*p, "output"), 0.0f);
    EXPECT_EQ (p->appliedCount, 1);
    EXPECT_EQ (p->undoManager.getUndoDescription(), "Preset");

    // An array and a plain string are not objects with named values, so they are ignored and not
    // counted as applied.
    p->applyValueSet (juce::JSON::parse ("[1, 2]"));
    p->applyValueSet ("drive");
    EXPECT_EQ (p->appliedCount, 1);
}

TEST (Presets, StoredValuesAreConvertedByTheParameter)
{
    auto p = makePlugin();
    struct Case
    {
        const char* id;
        juce::var stored;
        float plain;
    };
    // Choices are matched by name without regard to case, or by a number rounded to the nearest
    // index: "tube" gives 1 and 2.6 gives 3. Numbers outside a range stop at its end, infinity
    // included. An empty value counts as 0, so drive goes to 0 here and not to its default of 3.
    const Case cases[] = {
        { "style", "tube", 1 },
        { "style", "Nonsense", 0 },
        { "style", 2, 2 },
        { "style", 2.6, 3 },
        { "drive", 50, 10 },
        { "drive", -3, 0 },
        { "drive", 4.5, 4.5f },
        { "thump", true, 1 },
        { "thump", 0.7, 1 },
        { "thump", 0.2, 0 },
        { "quality", "8X", 2 },
        { "highcut", 1.0e9, 20000 },
        { "drive", std::numeric_limits<double>::infinity(), 10 },
        { "drive", -1.0e300, 0 },
        { "drive", "7.5", 7.5f },
        { "drive", juce::var(), 0 },
    };
    for (const auto& c : cases)
    {
        auto& r = param (*p, c.id);
        // The function returns the normalised form; converting it back lets the table state plain
        // values.
        EXPECT_FLOAT_EQ (r.convertFrom0to1 (marrow::FxProcessor::normalised (r, c.stored)), c.plain)
            << c.id << " " << c.stored.toString();
    }
    // A value that is not a number gives the default (callers treat it as not named).
    auto& drive = param (*p, "drive");
    EXPECT_EQ (marrow::FxProcessor::normalised (drive, std::numeric_limits<double>::quiet_NaN()),
               drive.getDefaultValue());
    EXPECT_EQ (marrow::FxProcessor::normalised (drive, "nan"), drive.getDefaultValue());
}

TEST (Presets, PresetEntryNamesEverySoundParameterRoundedInSinglePrecision)
{
    auto p = makePlugin();
    // Only four values are named, so the other entries have to be filled in from the defaults.
    // Quality is a kept parameter and must be missing from the result although the preset names
    // it, and the mix that is not a number must come out as its default of 1.
    marrow::FxProcessor::Preset preset { "X", "User", {} };
    preset.values.set ("drive", 3.3);
    preset.values.set ("style", "pentode");
    preset.values.set ("quality", "2x");
    preset.values.set ("mix", std::numeric_limits<double>::quiet_NaN());
    const auto entry = p->presetVar (preset);
    EXPECT_EQ (entry["name"].toString(), "X");
    EXPECT_EQ (entry["category"].toString(), "User");

    auto* values = entry["values"].getDynamicObject();
    ASSERT_NE (values, nullptr);
    juce::StringArray keys;
    for (const auto& kv : values->getProperties())
        keys.add (kv.name.toString());
    EXPECT_EQ (keys, (juce::StringArray { "style", "drive", "punish", "bias", "lowcut", "thump", "tone", "highcut",
                                          "steep", "autogain", "mix", "output" }));
    // The nearest single-precision number to 3.3, written out as a double: the value has passed
    // through the parameter's own precision.
    EXPECT_EQ ((double) values->getProperty ("drive"), 3.299999952316284);
    // The lower-case name that was stored comes back in the parameter's own spelling.
    EXPECT_EQ (values->getProperty ("style").toString(), "Pentode");
    EXPECT_TRUE (values->getProperty ("autogain").isBool());
    EXPECT_EQ ((double) values->getProperty ("mix"), 1.0);
    EXPECT_EQ ((double) values->getProperty ("highcut"), 20000.0);
}

//==============================================================================
TEST (UserPresets, ListingSortsNaturallyAndSkipsWhatIsNotAPreset)
{
    // Made before the plug-in, so that HOME already points at the temporary folder when the
    // plug-in first looks for presets, and destroyed after it.
    TempHome home;
    auto p = makePlugin();
    EXPECT_TRUE (p->userPresets().empty()); // the folder does not exist yet
    const auto dir = home.presets();
    EXPECT_EQ (p->userPresetDir(), dir);

    writeFile (dir.getChildFile ("Take 10.json"), R"({"values": {"drive": 1}})");
    writeFile (dir.getChildFile ("Take 2.json"), R"({"values": {"drive": 2}})");
    writeFile (dir.getChildFile ("Beta.json"), "{}");
    writeFile (dir.getChildFile ("alpha.JSON"), R"({"values": {}})");
    writeFile (dir.getChildFile ("array.json"), "[1, 2]");
    writeFile (dir.getChildFile ("empty.json"), "");
    writeFile (dir.getChildFile ("broken.json"), "{\"values\": ");
    writeFile (dir.getChildFile ("number.json"), "42");
    writeFile (dir.getChildFile ("notes.txt"), "{}");
    writeFile (dir.getChildFile (".Leftover.json.part"), "{}");
    // The JSON is well formed and has a values object, so it is only the size, over 1.1 million
    // bytes, that keeps the file out of the list.
    writeFile (dir.getChildFile ("huge.json"),
               "{\"values\": {}, \"pad\": \"" + juce::String::repeatedString ("x", 1100000) + "\"}");
    dir.getChildFile ("folder.json").createDirectory();

    const auto listed = p->userPresets();
    // Numbers inside names compare by value, so "Take 2" comes before "Take 10", and case is
    // ignored, so "alpha" comes before "Beta". An object without values is still a preset, and the
    // extension may be in capitals.
    EXPECT_EQ (names (listed), (juce::StringArray { "alpha", "Beta", "Take 2", "Take 10" }));
    for (const auto& u : listed)
        EXPECT_EQ (u.category, "User");
}

TEST (UserPresets, SaveWritesTheFileFormatAndMakesItCurrent)
{
    TempHome home;
    auto p = makePlugin();
    const int serial = p->presetSerial;
    EXPECT_EQ (p->savePreset ("  Default Sound  "), "Default Sound");
    EXPECT_EQ (p->presetKind(), "user");
    EXPECT_EQ (p->presetName(), "Default Sound");
    EXPECT_EQ (p->presetSerial, serial + 1);

    const auto file = home.presets().getChildFile ("Default Sound.json");
    ASSERT_TRUE (file.existsAsFile());
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const auto text = bytes.toString();
    EXPECT_FALSE (text.startsWith ("\xef\xbb\xbf"));
    EXPECT_TRUE (text.contains ("\r\n"));
    // With the CR LF pairs taken out no line feed may remain, which shows that the file does not
    // mix the two kinds of line ending.
    EXPECT_FALSE (text.replace ("\r\n", "").contains ("\n"));

    const auto parsed = juce::JSON::parse (text);
    EXPECT_EQ (parsed["plugin"].toString(), "Copper Newt");
    EXPECT_EQ ((int) parsed["version"], 1);
    auto* values = parsed["values"].getDynamicObject();
    ASSERT_NE (values, nullptr);
    const char* order[] = { "style", "drive",   "punish", "bias",     "lowcut", "thump",
                            "tone",  "highcut", "steep",  "autogain", "mix",    "output" };
    // Bypass and quality are kept parameters and so are not in the file. The size is asserted
    // first because the loop below reads twelve entries by index.
    ASSERT_EQ (values->getProperties().size(), 12);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (values->getProperties().getName (i).toString(), order[i]);
    EXPECT_EQ (values->getProperty ("style").toString(), "Tape");
    EXPECT_EQ ((double) values->getProperty ("drive"), 3.0);
    EXPECT_EQ (values->getProperty ("autogain"), juce::var (true));
    EXPECT_EQ (values->getProperty ("thump"), juce::var (false));
    EXPECT_EQ ((double) values->getProperty ("highcut"), 20000.0);

    // It reads back as the same sound, and saving under the same name replaces it.
    setPlain (*p, "drive", 7.0f);
    EXPECT_EQ (p->savePreset ("Default Sound"), "Default Sound");
    EXPECT_EQ (p->userPresets().size(), 1u);
    // Puts the drive back to 3, so the 7 expected after the next load can only have come from the
    // file.
    p->loadPreset ("factory", "Default");
    p->loadPreset ("user", "Default Sound");
    EXPECT_EQ (raw (*p, "drive"), 7.0f);
}

TEST (UserPresets, NamesNeverReachAFileOutsideThePresetFolder)
{
    TempHome home;
    auto p = makePlugin();
    struct Case
    {
        const char* typed;
        const char* saved;
    };
    // Slashes and question marks are removed while dots stay: "a/../../b" loses its three slashes
    // and becomes "a....b", a plain file name. A name with nothing left gives an empty result,
    // which means that nothing was saved.
    const Case cases[] = {
        { "~Lead", "~Lead" },      { "../x", "..x" }, { "/tmp/x", "tmpx" }, { "..", ".." },
        { "a/../../b", "a....b" }, { "???", "" },     { "   ", "" },        { "", "" },
    };
    for (const auto& c : cases)
    {
        const auto saved = p->savePreset (c.typed);
        EXPECT_EQ (saved, c.saved) << c.typed;
        if (saved.isNotEmpty()) // (not getChildFile: it would read a leading "~" as the home folder)
        {
            EXPECT_TRUE (juce::File (home.presets().getFullPathName() + "/" + saved + ".json").existsAsFile())
                << c.typed;
        }
    }
    // Nothing landed anywhere else in the home folder (or the real one).
    juce::Array<juce::File> all;
    // Searches the whole temporary home recursively, so a file that landed above or below the
    // preset folder would fail here.
    for (const auto& e : juce::RangedDirectoryIterator (home.dir, true, "*", juce::File::findFiles))
        EXPECT_EQ (e.getFile().getParentDirectory(), home.presets()) << e.getFile().getFullPathName();
    EXPECT_FALSE (juce::File ("/tmp/x.json").existsAsFile());

    const auto longName = juce::String::repeatedString ("n", 70);
    EXPECT_EQ (p->savePreset (longName), juce::String::repeatedString ("n", 64));
}

TEST (UserPresets, AFailedWriteIsNotReportedAsSavedAndKeepsTheOldFile)
{
    TempHome home;
    auto p = makePlugin();
    ASSERT_EQ (p->savePreset ("Keep"), "Keep");
    const auto file = home.presets().getChildFile ("Keep.json");
    const auto before = file.loadFileAsString();
    // Makes the sound differ from the saved one, so a file that had been overwritten could not
    // still match its old text.
    setPlain (*p, "drive", 9.0f);

    // The file system refuses to write more than a few bytes: the new preset cannot be written whole.
    rlimit old {};
    getrlimit (RLIMIT_FSIZE, &old);
    // Writing past the size limit raises SIGXFSZ, which by default ends the process. When it is
    // ignored the write fails with an error instead, which is the path under test.
    auto oldHandler = signal (SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays as it was, since a process without
    // privileges could not raise it again afterwards.
    rlimit tiny { 16, old.rlim_max };
    setrlimit (RLIMIT_FSIZE, &tiny);
    const auto saved = p->savePreset ("Keep");
    // The limit holds for the whole process, so it is lifted before any expectation runs: the
    // test's own output may be going to a file too. The signal handler goes back after the limit.
    setrlimit (RLIMIT_FSIZE, &old);
    signal (SIGXFSZ, oldHandler);

    EXPECT_EQ (saved, "");
    EXPECT_EQ (file.loadFileAsString(), before);
    EXPECT_EQ (home.presets().getNumberOfChildFiles (juce::File::findFiles), 1); // no temporary left behind

    // A folder standing where the file should go: nothing saved, nothing left behind.
    home.presets().getChildFile ("Dir.json").createDirectory();
    // The file inside keeps the folder from being empty, so it cannot be removed the way an empty
    // folder can to make room for the preset.
    home.presets().getChildFile ("Dir.json/inside").replaceWithText ("x");
    EXPECT_EQ (p->savePreset ("Dir"), "");
    // Counts files directly in the preset folder: the one is "Keep.json", as "Dir.json" is a
    // folder and its content lies a level deeper.
    EXPECT_EQ (home.presets().getNumberOfChildFiles (juce::File::findFiles), 1);
}

TEST (UserPresets, DeleteActsOnTheListedFile)
{
    TempHome home;
    auto p = makePlugin();
    // A save would strip the question mark from such a name, but a file put there by hand can have
    // it. Loading and deleting therefore have to go by the listed name and not by a cleaned one.
    writeFile (home.presets().getChildFile ("Mix: Bus?.json"), R"({"values": {"drive": 4}})");
    ASSERT_EQ (names (p->userPresets()), (juce::StringArray { "Mix: Bus?" }));
    p->loadPreset ("user", "Mix: Bus?");
    EXPECT_EQ (raw (*p, "drive"), 4.0f);
    EXPECT_EQ (p->presetKind(), "user");

    const int serial = p->presetSerial;
    EXPECT_TRUE (p->deletePreset ("Mix: Bus?"));
    EXPECT_TRUE (p->userPresets().empty());
    // With its file gone the current preset can no longer be named, so the label falls back to the
    // first factory preset.
    EXPECT_EQ (p->presetKind(), "factory");
    EXPECT_EQ (p->presetName(), "Default");
    EXPECT_EQ (p->presetSerial, serial + 1);
    EXPECT_EQ (raw (*p, "drive"), 4.0f); // only the label changes

    EXPECT_FALSE (p->deletePreset ("Mix: Bus?"));
    // A name that is not in the list is refused, so a path typed as a name does not reach a file
    // elsewhere.
    EXPECT_FALSE (p->deletePreset ("../../something"));

    // Deleting a preset that is not current leaves the current one alone.
    p->savePreset ("A");
    // Each save makes its preset the current one, so "B" is current when "A" is deleted.
    p->savePreset ("B");
    EXPECT_TRUE (p->deletePreset ("A"));
    EXPECT_EQ (p->presetName(), "B");
}

TEST (UserPresets, APresetFileWithoutValuesLoadsAsAllDefaults)
{
    TempHome home;
    auto p = makePlugin();
    writeFile (home.presets().getChildFile ("Plain.json"), R"({"plugin": "Copper Newt"})");
    setPlain (*p, "drive", 9.0f);
    // The default quality is 1, so a load that reset it along with the sound would be seen.
    setPlain (*p, "quality", 0);
    p->loadPreset ("user", "Plain");
    EXPECT_EQ (raw (*p, "drive"), 3.0f);
    EXPECT_EQ (raw (*p, "quality"), 0.0f);
    // A user preset is not one of the host's programs, so the program number is still the 0 it was
    // before the load.
    EXPECT_EQ (p->getCurrentProgram(), 0);
}

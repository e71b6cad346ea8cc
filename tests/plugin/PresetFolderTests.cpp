// User preset folders that are not what the plug-in left behind: links planted where a save writes,
// names longer than a file name holds, names that differ only in the case of the extension, numbers
// beyond every range, files changed behind the plug-in's back between listings, and more files than
// a listing reads.

#include "PluginHelpers.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace marrow;
using namespace marrow::testing;

namespace
{
bool isRegularFile (const juce::File& f)
{
    struct stat info
    {
    };
    return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

juce::String repeated (const char* utf8, int times)
{
    return juce::String::repeatedString (juce::String::fromUTF8 (utf8), times);
}
} // namespace

// A save writes its own new file and renames it over the preset: a link planted in the folder, at the
// preset's name or at a name a save might take for its temporary file, is never followed, and what
// the folder then holds under the preset's name is a regular file.
TEST (PresetFolder, ASaveNeverFollowsALinkOutOfTheFolder)
{
    struct Case
    {
        const char* link;   // in the preset folder
        const char* target; // outside it; "existing" is a file there already
    };
    const Case cases[] = {
        { ".Victim.json.part", "new" },
        { "Victim.json", "new" },
        { "Victim.json", "existing" },
    };
    for (const auto& c : cases)
    {
        TempHome home;
        auto p = makePlugin();
        const auto outside = home.dir.getChildFile ("outside");
        outside.createDirectory();
        const auto target = outside.getChildFile (c.target);
        if (juce::String (c.target) == "existing")
            target.replaceWithText ("theirs");
        home.presets().createDirectory();
        ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(),
                              home.presets().getChildFile (c.link).getFullPathName().toRawUTF8()),
                   0);

        EXPECT_EQ (p->savePreset ("Victim"), "Victim") << c.link;
        const auto file = home.presets().getChildFile ("Victim.json");
        EXPECT_TRUE (isRegularFile (file)) << c.link;
        EXPECT_TRUE (file.loadFileAsString().contains ("\"plugin\": \"Copper Newt\"")) << c.link;
        if (juce::String (c.target) == "existing")
        {
            EXPECT_EQ (target.loadFileAsString(), "theirs") << c.link;
        }
        else
        {
            EXPECT_FALSE (target.exists()) << c.link << ": nothing is written outside the folder";
        }
    }
}

// A name is cut to 64 characters, and further, at a character, until it fits a file name (255 bytes
// with ".json"): at most 250 bytes of UTF-8.
TEST (PresetFolder, ALongNameIsCutToFitAFileName)
{
    TempHome home;
    auto p = makePlugin();
    const char* const dial = "\xf0\x9f\x8e\x9b"; // four bytes
    struct Case
    {
        juce::String given, saved;
    };
    const Case cases[] = {
        { repeated (dial, 62), repeated (dial, 62) },
        { repeated (dial, 63), repeated (dial, 62) },
        { repeated (dial, 70), repeated (dial, 62) },
        { "ab" + repeated (dial, 62), "ab" + repeated (dial, 62) },
        { "abc" + repeated (dial, 62), "abc" + repeated (dial, 61) },
        { repeated ("\xe6\x9a\x96", 70), repeated ("\xe6\x9a\x96", 64) },
        { repeated ("\xc3\xa9", 70), repeated ("\xc3\xa9", 64) },
        { juce::String::repeatedString ("n", 70), juce::String::repeatedString ("n", 64) },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (FxProcessor::cleanPresetName (c.given), c.saved) << c.given;
        EXPECT_EQ (p->savePreset (c.given), c.saved) << c.given;
        EXPECT_TRUE (names (p->userPresets()).contains (c.saved)) << c.given;
    }
}

// On a file system where "Case.json" and "Case.JSON" are two files, both give the name "Case": it is
// listed once, loads what the list shows, and deleting it leaves no "Case" behind.
TEST (PresetFolder, NamesThatDifferOnlyInTheExtensionsCaseAreOnePreset)
{
    TempHome home;
    auto p = makePlugin();
    writeFile (home.presets().getChildFile ("Case.JSON"), R"({"values": {"drive": 2}})");
    writeFile (home.presets().getChildFile ("Case.json"), R"({"values": {"drive": 8}})");
    writeFile (home.presets().getChildFile ("case.json"), R"({"values": {"drive": 5}})");

    const auto listed = p->userPresets();
    ASSERT_EQ (names (listed), (juce::StringArray { "Case", "case" }));
    const auto shown = (float) (double) listed[0].values["drive"];
    p->loadPreset ("user", "Case");
    EXPECT_EQ (raw (*p, "drive"), shown);

    EXPECT_TRUE (p->deletePreset ("Case"));
    EXPECT_EQ (names (p->userPresets()), (juce::StringArray { "case" }));
    EXPECT_FALSE (p->deletePreset ("Case"));
}

// A number too large for an integer is a number all the same: clamped to the end of the range, as
// 1e999 is, instead of wrapping around into the range.
TEST (PresetFolder, HugeIntegersClampToTheEndOfTheRange)
{
    TempHome home;
    auto p = makePlugin();
    writeFile (home.presets().getChildFile ("Huge.json"),
               R"({"values": {"output": 123456789012345678901234567890, "drive": -123456789012345678901234567890,
                              "mix": 9223372036854775808, "tone": 18446744073709551617, "bias": 1e999}})");
    p->loadPreset ("user", "Huge");
    EXPECT_EQ (raw (*p, "output"), 24.0f);
    EXPECT_EQ (raw (*p, "drive"), 0.0f);
    EXPECT_EQ (raw (*p, "mix"), 1.0f);
    EXPECT_EQ (raw (*p, "tone"), param (*p, "tone").getNormalisableRange().end);
    EXPECT_EQ (raw (*p, "bias"), param (*p, "bias").getNormalisableRange().end);
}

// Listings are answered from what earlier listings read, checked against the folder: a file changed
// in place (even to the same size), replaced, added or removed between two listings shows at the next.
TEST (PresetFolder, AListingSeesEveryChangeToTheFolder)
{
    TempHome home;
    auto p = makePlugin();
    const auto dir = home.presets();
    auto drives = [&]
    {
        juce::StringArray seen;
        for (const auto& preset : p->userPresets())
            seen.add (preset.name + "=" + preset.values["drive"].toString());
        return seen.joinIntoString (" ");
    };
    writeFile (dir.getChildFile ("A.json"), R"({"values": {"drive": 1}})");
    writeFile (dir.getChildFile ("B.json"), R"({"values": {"drive": 2}})");
    EXPECT_EQ (drives(), "A=1 B=2");

    // In place: same size, same inode.
    {
        juce::FileOutputStream out (dir.getChildFile ("A.json"));
        out.setPosition (0);
        out.writeText (R"({"values": {"drive": 7}})", false, false, nullptr);
    }
    EXPECT_EQ (drives(), "A=7 B=2");

    // Replaced by a rename, added, removed, and spoilt; a load sees the change without a listing.
    writeFile (dir.getChildFile ("B.json"), R"({"values": {"drive": 3}})");
    writeFile (dir.getChildFile ("C.json"), R"({"values": {"drive": 4}})");
    p->loadPreset ("user", "B");
    EXPECT_EQ (raw (*p, "drive"), 3.0f);
    p->loadPreset ("user", "C");
    EXPECT_EQ (raw (*p, "drive"), 4.0f);
    EXPECT_EQ (drives(), "A=7 B=3 C=4");
    dir.getChildFile ("A.json").deleteFile();
    writeFile (dir.getChildFile ("C.json"), "not json");
    EXPECT_EQ (drives(), "B=3");
    dir.deleteRecursively();
    EXPECT_EQ (drives(), "");
}

// A listing reads at most maxUserPresetFiles preset files: past that, the first ones in name order are
// listed, and the rest are not.
TEST (PresetFolder, AListingReadsABoundedNumberOfFiles)
{
    TempHome home;
    auto p = makePlugin();
    const auto dir = home.presets();
    dir.createDirectory();
    const juce::String text = R"({"values": {"drive": 5}})";
    for (int i = 0; i <= FxProcessor::maxUserPresetFiles; ++i)
        dir.getChildFile ("P" + juce::String (i).paddedLeft ('0', 6) + ".json").replaceWithText (text);
    const auto listed = p->userPresets();
    ASSERT_EQ ((int) listed.size(), FxProcessor::maxUserPresetFiles);
    EXPECT_EQ (listed.front().name, "P000000");
    EXPECT_EQ (listed.back().name, "P" + juce::String (FxProcessor::maxUserPresetFiles - 1).paddedLeft ('0', 6));
}

// The embedded resource table: names, lookups and exact contents of every embedded page file.

#include "MarrowUI.h"

#include <gtest/gtest.h>
#include <iterator>
#include <juce_core/juce_core.h>
#include <map>

namespace
{
// The lookup name in the table paired with the file on disk, whose bytes and length the tests
// compare with the embedded copy.
struct Embedded
{
    juce::String resource;
    juce::File source;
};

// The build writes the list of embedded files (resource name, source path) next to the table.
std::vector<Embedded> embeddedFiles()
{
    std::vector<Embedded> files;
    juce::StringArray lines;
    juce::File (MARROW_UI_FILES).readLines (lines);
    // A line without a tab, such as an empty last one, is skipped. The split is at the first tab:
    // "main_js", tab, "/a/main.js" gives the name main_js and that path.
    for (const auto& line : lines)
        if (line.contains ("\t"))
            files.push_back ({ line.upToFirstOccurrenceOf ("\t", false, false),
                               juce::File (line.fromFirstOccurrenceOf ("\t", false, false)) });
    return files;
}
} // namespace

// List and table are compared by the same index, so both must keep the same order; the size check
// before the loop keeps the index inside the table.
TEST (Resources, EveryEmbeddedFileIsFoundByItsNameWithItsExactBytes)
{
    const auto files = embeddedFiles();
    // An unreadable list yields no entries, and with an empty table the loop would then pass
    // without checking anything.
    ASSERT_GE (files.size(), 2u); // presets.json and the framework's index.js at least
    ASSERT_EQ (MarrowUI::namedResourceListSize, (int) files.size());

    for (size_t i = 0; i < files.size(); ++i)
    {
        const auto& f = files[i];
        // The name rule: the file name with "-" dropped and "." turned into "_".
        EXPECT_EQ (f.resource, f.source.getFileName().removeCharacters ("-").replaceCharacter ('.', '_'));
        EXPECT_STREQ (MarrowUI::namedResourceList[i], f.resource.toRawUTF8());
        EXPECT_STREQ (MarrowUI::originalFilenames[i], f.source.getFileName().toRawUTF8());

        // -1 is no possible length, so a lookup that left size alone would fail the comparison
        // below.
        int size = -1;
        const char* data = MarrowUI::getNamedResource (f.resource.toRawUTF8(), size);
        ASSERT_NE (data, nullptr) << f.resource;
        juce::MemoryBlock onDisk;
        ASSERT_TRUE (f.source.loadFileAsData (onDisk)) << f.source.getFullPathName();
        // The lengths must agree before memcmp runs, since it reads the disk length from both
        // blocks and would run past a shorter resource. ASSERT ends the test here, where EXPECT
        // would carry on.
        ASSERT_EQ ((size_t) size, onDisk.getSize()) << f.resource;
        EXPECT_EQ (std::memcmp (data, onDisk.getData(), onDisk.getSize()), 0) << f.resource;
        EXPECT_STREQ (MarrowUI::getNamedResourceOriginalFilename (f.resource.toRawUTF8()),
                      f.source.getFileName().toRawUTF8());
    }
}

// The page's 39 files in table order: the provider and the processor base find every one of them,
// so a missing file is a build fault, not a blank part of the page.
TEST (Resources, AllThirtyNineFilesAreEmbeddedInTableOrderWithTheirExactLengths)
{
    const char* const expected[] = {
        "marrowalign_js",
        "marrowdev_js",
        "marrowlit_js",
        "marrowpresets_js",
        "marrowtopbar_js",
        "marrow_js",
        "brandmark_svg",
        "brandwordmark_svg",
        "button_webp",
        "chassis_webp",
        "drawer_webp",
        "knobalbedo_webp",
        "knoblight_png",
        "plaquelg_webp",
        "plaquesm_webp",
        "plaquewide_webp",
        "plate_webp",
        "rail_webp",
        "slideframe_webp",
        "slidethumb_webp",
        "snoutoff_webp",
        "snouton_webp",
        "style0_webp",
        "style1_webp",
        "style2_webp",
        "style3_webp",
        "style4_webp",
        "togglebase_webp",
        "toggleleverdown_webp",
        "toggleleverup_webp",
        "well_webp",
        "fredoka_woff2",
        "index_html",
        "main_js",
        "params_js",
        "presets_json",
        "style_css",
        "topbar_js",
        "index_js",
    };
    constexpr int count = (int) std::size (expected);
    // Adding or dropping a name without changing the number stops the build here.
    static_assert (count == 39);
    ASSERT_EQ (MarrowUI::namedResourceListSize, count);

    std::map<juce::String, juce::File> sources;
    for (const auto& f : embeddedFiles())
        sources[f.resource] = f.source;

    for (int i = 0; i < count; ++i)
    {
        EXPECT_STREQ (MarrowUI::namedResourceList[i], expected[i]) << "position " << i;
        // Checked before the [] below, which would insert an empty file for an absent name.
        ASSERT_EQ (sources.count (expected[i]), 1u) << expected[i] << " has no source file";
        const auto length = sources[expected[i]].getSize();
        // getSize gives 0 for a file that is not there, so this catches a missing file as well as
        // an empty one.
        ASSERT_GT (length, 0) << expected[i];
        int size = -1;
        ASSERT_NE (MarrowUI::getNamedResource (expected[i], size), nullptr) << expected[i];
        EXPECT_EQ ((juce::int64) size, length) << expected[i];
    }
}

// Names match whole and in exact case: the original file name, other casing, an empty name, one
// letter too few and one character too many all miss.
TEST (Resources, LookupOfUnknownNamesGivesNothing)
{
    for (const char* name : { "presets.json", "PRESETS_JSON", "Presets_json", "", "presets_jso", "index_js_" })
    {
        // Starts non-zero to show that a miss sets it to 0 itself.
        int size = 123;
        EXPECT_EQ (MarrowUI::getNamedResource (name, size), nullptr) << name;
        EXPECT_EQ (size, 0) << name;
    }
    int size = 123;
    EXPECT_EQ (MarrowUI::getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);
    EXPECT_EQ (MarrowUI::getNamedResourceOriginalFilename ("presets.json"), nullptr);
    EXPECT_EQ (MarrowUI::getNamedResourceOriginalFilename ("nope"), nullptr);
}

TEST (Resources, FactoryPresetsAndTheFrameworkLibrary)
{
    int size = 0;
    const char* presets = MarrowUI::getNamedResource ("presets_json", size);
    ASSERT_NE (presets, nullptr);
    EXPECT_EQ (presets[0], '{');
    EXPECT_STREQ (MarrowUI::getNamedResourceOriginalFilename ("presets_json"), "presets.json");

    const char* library = MarrowUI::getNamedResource ("index_js", size);
    ASSERT_NE (library, nullptr);
    // The exact byte count ties the test to one build of the library, so replacing index.js with
    // one of another length means changing this number.
    EXPECT_EQ (size, 19772);
    EXPECT_TRUE (juce::String::fromUTF8 (library, size).contains ("__juce__reportJuceFrameworkWebViewVersion"));
}

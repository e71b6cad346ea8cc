// The native functions under input no page of ours sends: interface states larger than a restore
// takes, preset names that are not text, and log messages far longer than a diagnostic line. (Sizes,
// widths and development addresses share the tables of EditorBridgeTests.)

#include "BridgeFixture.h"
#include "editor/InterfaceLog.h"

using namespace marrow;
using namespace marrow::testing;

// A state the plug-in writes is one it reads back: the page cannot store an interface state larger
// than a restore takes, nor make the current preset's kind any size it likes.
TEST_F (Bridge, EveryStateThePageCanLeaveBehindReadsBack)
{
    // At the limit, and made of quotes, which the saved XML writes six times as long.
    const auto atLimit = juce::String::repeatedString ("\"", FxProcessor::maxUiStateBytes);
    call ("setUiState", { atLimit });
    EXPECT_TRUE (call ("getUiState").toString() == atLimit);
    for (const int bytes : { FxProcessor::maxUiStateBytes + 1, 1100 * 1024 })
    {
        call ("setUiState", { juce::String::repeatedString ("u", bytes) });
        EXPECT_TRUE (call ("getUiState").toString() == atLimit) << bytes << " bytes are refused; the state stays";
    }

    call ("savePreset", { "Mine" });
    call ("loadPreset", { juce::String::repeatedString ("k", 2 << 20), "Mine" });
    EXPECT_TRUE (plugin->presetKind() == "user") << "any kind but factory loads a user preset, and is stored as one";
    EXPECT_EQ (plugin->presetName(), "Mine");

    setPlain (*plugin, "drive", 7.5f);
    const auto state = stateOf (*plugin);
    auto other = makePlugin();
    other->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_FLOAT_EQ (raw (*other, "drive"), 7.5f);
    EXPECT_TRUE (other->apvts.state.getProperty ("ui").toString() == atLimit);
    EXPECT_TRUE (other->presetKind() == "user");
}

// Only text names a preset: an object would otherwise save as "Object 0x....json", a number or a
// switch under its text.
TEST_F (Bridge, PresetNamesThatAreNotTextSaveNothing)
{
    for (const auto& name : { object ({ { "name", "x" } }), juce::var (juce::Array<juce::var> { 1, 2 }), juce::var (42),
                              juce::var (true), juce::var (1.5), juce::var() })
    {
        const int serial = plugin->presetSerial.load();
        const auto answer = call ("savePreset", { name });
        EXPECT_EQ (answer["saved"].toString(), "") << juce::JSON::toString (name, true);
        EXPECT_EQ (plugin->presetSerial.load(), serial);
    }
    EXPECT_EQ (home.presets().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_EQ (call ("savePreset", { "42" })["saved"].toString(), "42") << "a name of digits given as text saves";
}

TEST (InterfaceLog, AMessageIsCutAtItsLimitOnACharacterAndMarked)
{
    TempHome home;
    const auto file = home.dir.getChildFile ("ui.log");
    const auto line = juce::String::repeatedString ("e", 79) + "\n";
    // Two-byte characters straddle the limit, which is even: an odd offset cuts between characters.
    const auto wide = juce::String ("x") + juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 20000);
    struct Case
    {
        juce::String message;
        bool cut;
    };
    const Case cases[] = {
        { juce::String::repeatedString ("s", uilog::maxMessageBytes), false },
        { juce::String::repeatedString ("s", uilog::maxMessageBytes + 1), true },
        { juce::String::repeatedString (line, (512 << 10) / 80), true },
        { wide, true },
    };
    for (const auto& c : cases)
    {
        file.deleteFile();
        uilog::append (file, c.message);
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        const auto text = juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());
        const auto message =
            text.fromFirstOccurrenceOf (" ", false, false).replace ("\r\n", "\n").dropLastCharacters (1);
        const auto size = (int) c.message.getNumBytesAsUTF8();
        const juce::String mark = " [cut: " + juce::String (size) + " bytes in all]";
        EXPECT_EQ (message.endsWith (mark), c.cut) << size;
        if (! c.cut)
        {
            EXPECT_TRUE (message == c.message) << size;
            continue;
        }
        const auto kept = message.dropLastCharacters (mark.length());
        EXPECT_TRUE (c.message.startsWith (kept)) << size << ": the text kept is the message's start, whole characters";
        EXPECT_LE ((int) kept.getNumBytesAsUTF8(), uilog::maxMessageBytes);
        EXPECT_GT ((int) kept.getNumBytesAsUTF8(), uilog::maxMessageBytes - 4);
        EXPECT_TRUE (text.replace ("\r\n", "").containsChar ('\n') == false) << "every line feed is part of a CR LF";
    }
}

// A preset list answer carries each user preset's name and category, and the values of the current
// user preset only: with ten thousand presets, values for all would make every answer 2.4 MB.
TEST_F (Bridge, UserPresetsNameTheirValuesOnlyWhenCurrent)
{
    setPlain (*plugin, "drive", 7.0f);
    call ("savePreset", { "A" });
    setPlain (*plugin, "drive", 2.0f);
    auto list = call ("savePreset", { "B" });
    ASSERT_EQ (namesOf (list["user"]), juce::StringArray ({ "A", "B" }));
    EXPECT_EQ (keysOf (list["user"][0]), juce::StringArray ({ "name", "category" }));
    EXPECT_EQ (juce::JSON::toString (list["user"][0], true), R"({"name": "A", "category": "User"})");
    EXPECT_EQ (keysOf (list["user"][1]), juce::StringArray ({ "name", "category", "values" }));
    EXPECT_EQ (keysOf (list["user"][1]["values"]).size(), 12);
    EXPECT_EQ ((double) list["user"][1]["values"]["drive"], 2.0);

    list = call ("loadPreset", { "user", "A" });
    EXPECT_EQ ((double) list["user"][0]["values"]["drive"], 7.0);
    EXPECT_FALSE (list["user"][1].hasProperty ("values"));

    list = call ("loadPreset", { "factory", "Default" });
    for (const auto& entry : *list["user"].getArray())
        EXPECT_FALSE (entry.hasProperty ("values"));
    EXPECT_EQ (keysOf (list["factory"][0]), juce::StringArray ({ "name", "category", "values" }));
}

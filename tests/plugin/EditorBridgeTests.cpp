// The editor bridge without a web view: the native functions the page calls, the preset list, the
// resource provider, the navigation filter, the interface log, the window's aspect logic and the guard
// on relay events. (The editor itself, with its web view, is tested under Xvfb: EditorWindowTests.)

#include "BridgeFixture.h"
#include "editor/InterfaceLog.h"
#include "editor/WebEditor.h"

#include "MarrowUI.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <optional>
#include <regex>

using namespace marrow;
using namespace marrow::testing;

namespace
{
struct ScopedEnv
{
    ScopedEnv (const char* nameIn, const char* value)
        : name (nameIn)
    {
        if (const char* v = std::getenv (name))
            old = std::string (v);
        if (value != nullptr)
            setenv (name, value, 1);
        else
            unsetenv (name);
        tzset();
    }
    ~ScopedEnv()
    {
        if (old)
            setenv (name, old->c_str(), 1);
        else
            unsetenv (name);
        tzset();
    }
    const char* name;
    std::optional<std::string> old;
};
} // namespace

//==============================================================================
TEST_F (Bridge, FourteenFunctionsInRegistrationOrder)
{
    juce::StringArray names;
    for (auto& [id, f] : functions)
        names.add (id.toString());
    EXPECT_EQ (names, juce::StringArray ({ "defaults", "undo", "redo", "getUiState", "setUiState", "setStageSize",
                                           "setWindowWidth", "presets", "loadPreset", "savePreset", "deletePreset",
                                           "revealPresets", "applyValues", "marrowLog" }));
}

TEST_F (Bridge, DefaultsAreTheNormalisedDefaultsOfAllFourteenParameters)
{
    const auto d = call ("defaults");
    const auto keys = keysOf (d);
    ASSERT_EQ (keys.size(), 14);
    EXPECT_EQ (keys[0], "style");
    EXPECT_EQ (keys[13], "bypass");
    for (const auto& k : keys)
    {
        EXPECT_GE ((double) d[juce::Identifier (k)], 0.0) << k;
        EXPECT_LE ((double) d[juce::Identifier (k)], 1.0) << k;
    }
    EXPECT_EQ ((double) d["drive"], (double) 0.3f);
    EXPECT_EQ ((double) d["quality"], 0.5);
    EXPECT_EQ ((double) d["autogain"], 1.0);
    EXPECT_EQ ((double) d["highcut"], 1.0);
}

// Every function, with missing, wrongly typed and hostile arguments: each completes once, answers
// what its kind answers, writes nothing outside the preset folder and the log, and leaves every
// parameter finite.
TEST_F (Bridge, EveryFunctionSurvivesHostileArguments)
{
    const juce::String huge = juce::String::repeatedString ("x", 100000);
    const std::vector<juce::Array<juce::var>> argumentSets {
        {},
        { juce::var() },
        { 5 },
        { "text" },
        { juce::var (juce::Array<juce::var> { 1, 2 }) },
        { object ({ { "drive", 5 } }) },
        { huge, huge },
        { juce::String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f"
                                  "e \xe9\x9f\xb3 \xf0\x9f\x8e\xb8") },
        { "~x" },
        { "../x" },
        { "../../../../etc/passwd" },
        { "factory", "../x" },
        { "?*<>|:\\/\"" },
        { juce::String::repeatedString ("n", 70) },
        { notANumber, notANumber },
        { inf, -inf },
        { -1e300, 1e300 },
        { object ({ { "drive", notANumber }, { "tone", inf }, { "mix", juce::var() }, { "output", "1e999" } }) },
    };
    const std::map<juce::String, const char*> answers {
        { "defaults", "object" },     { "undo", "void" },           { "redo", "void" },
        { "getUiState", "string" },   { "setUiState", "void" },     { "setStageSize", "void" },
        { "setWindowWidth", "void" }, { "presets", "object" },      { "loadPreset", "object" },
        { "savePreset", "object" },   { "deletePreset", "object" }, { "revealPresets", "void" },
        { "applyValues", "void" },    { "marrowLog", "void" },
    };

    for (auto& [id, f] : functions)
        for (const auto& args : argumentSets)
        {
            const auto name = id.toString();
            const auto answer = call (name, args);
            const juce::String kind = answer.isVoid()     ? "void"
                                      : answer.isString() ? "string"
                                      : answer.isObject() ? "object"
                                                          : "other";
            EXPECT_EQ (kind, answers.at (name)) << name;
            for (auto* p : plugin->getParameters())
                EXPECT_TRUE (std::isfinite (p->getValue())) << name;
            EXPECT_GE (window->getWidth(), bridge::minWidth) << name;
            EXPECT_LE (window->getWidth(), bridge::maxWidth) << name;
        }

    // Everything written lies in the preset folder or is the log.
    for (const auto& entry : juce::RangedDirectoryIterator (home.dir, true, "*", juce::File::findFiles))
    {
        const auto f = entry.getFile();
        EXPECT_TRUE (f.isAChildOf (home.presets()) || f.isAChildOf (logFile.getParentDirectory()))
            << f.getFullPathName();
    }
    EXPECT_FALSE (home.dir.getChildFile ("Music/Marrowick Audio/Copper Newt/x.json").exists());
}

TEST_F (Bridge, PresetListKeysAndOrder)
{
    const auto list = call ("presets");
    EXPECT_EQ (keysOf (list), juce::StringArray ({ "factory", "user", "current", "keep", "version" }));
    EXPECT_EQ (list["factory"].size(), 25);
    EXPECT_EQ (list["factory"][0]["name"].toString(), "Default");
    EXPECT_EQ (keysOf (list["factory"][1]), juce::StringArray ({ "name", "category", "values" }));
    EXPECT_FALSE (list["factory"][1]["values"].hasProperty ("quality"));
    EXPECT_FALSE (list["factory"][1]["values"].hasProperty ("bypass"));
    EXPECT_EQ (list["user"].size(), 0);
    EXPECT_EQ (keysOf (list["current"]), juce::StringArray ({ "kind", "name" }));
    EXPECT_EQ (list["current"]["kind"].toString(), "factory");
    EXPECT_EQ (list["current"]["name"].toString(), "Default");
    ASSERT_EQ (list["keep"].size(), 2);
    EXPECT_EQ (list["keep"][0].toString(), "bypass");
    EXPECT_EQ (list["keep"][1].toString(), "quality");
    EXPECT_EQ (list["version"].toString(), "0.1.0");
}

TEST_F (Bridge, SavePresetCleansTheNameAndMakesItCurrent)
{
    struct Case
    {
        juce::String given, saved;
    };
    const juce::String seventy = juce::String::repeatedString ("a", 70);
    const juce::String unicode = juce::String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f"
                                                         "e \xe9\x9f\xb3");
    const Case cases[] = {
        { "  Warm Bus  ", "Warm Bus" },
        { seventy, seventy.substring (0, 64) },
        { unicode, unicode },
        { "~x", "~x" },
        { "??**", "" },
        { "", "" },
        { "   ", "" },
    };
    for (const auto& c : cases)
    {
        const int serialBefore = plugin->presetSerial.load();
        const auto answer = call ("savePreset", { c.given });
        EXPECT_EQ (keysOf (answer).joinIntoString (","), "factory,user,current,keep,version,saved");
        EXPECT_EQ (answer["saved"].toString(), c.saved) << c.given;
        if (c.saved.isEmpty())
        {
            EXPECT_EQ (plugin->presetSerial.load(), serialBefore) << c.given;
            continue;
        }
        // Joined by hand: getChildFile would read a leading "~" as the home folder.
        EXPECT_TRUE (juce::File (home.presets().getFullPathName() + "/" + c.saved + ".json").existsAsFile()) << c.given;
        EXPECT_EQ (answer["current"]["kind"].toString(), "user");
        EXPECT_EQ (answer["current"]["name"].toString(), c.saved);
        EXPECT_TRUE (namesOf (answer["user"]).contains (c.saved));
    }
    // "~x" stays in the preset folder: no file appears in the home folder itself.
    EXPECT_FALSE (home.dir.getChildFile ("x.json").exists());

    // The path separator is not legal in a name: "../x" is saved inside the folder, never beside it.
    const auto dotted = call ("savePreset", { "../x" })["saved"].toString();
    EXPECT_FALSE (dotted.containsChar ('/'));
    EXPECT_TRUE (dotted.isEmpty()
                 || juce::File (home.presets().getFullPathName() + "/" + dotted + ".json").existsAsFile());

    // Saving under an existing name replaces the file: the list holds it once.
    call ("savePreset", { "Warm Bus" });
    const auto names = namesOf (call ("presets")["user"]);
    EXPECT_EQ (std::count (names.begin(), names.end(), juce::String ("Warm Bus")), 1);
}

TEST_F (Bridge, DeletingTheCurrentUserPresetFallsBackToTheFirstFactoryPresetByName)
{
    setPlain (*plugin, "drive", 7.0f);
    call ("savePreset", { "Keep" });
    call ("savePreset", { "Mine" });
    const float drive = plain ("drive");

    // Not current: the current preset stays.
    auto answer = call ("deletePreset", { "Keep" });
    EXPECT_FALSE (namesOf (answer["user"]).contains ("Keep"));
    EXPECT_EQ (answer["current"]["name"].toString(), "Mine");

    // Missing, and a name that would leave the folder: nothing changes.
    home.dir.getChildFile ("Music/Marrowick Audio/Copper Newt/x.json").replaceWithText ("{}");
    for (const char* name : { "Nobody", "../x", "" })
    {
        const int serial = plugin->presetSerial.load();
        answer = call ("deletePreset", { name });
        EXPECT_EQ (answer["current"]["name"].toString(), "Mine") << name;
        EXPECT_EQ (plugin->presetSerial.load(), serial) << name;
    }
    EXPECT_TRUE (home.dir.getChildFile ("Music/Marrowick Audio/Copper Newt/x.json").existsAsFile());

    const int serial = plugin->presetSerial.load();
    answer = call ("deletePreset", { "Mine" });
    EXPECT_EQ (answer["current"]["kind"].toString(), "factory");
    EXPECT_EQ (answer["current"]["name"].toString(), "Default");
    EXPECT_EQ (plugin->presetSerial.load(), serial + 1);
    EXPECT_EQ (plain ("drive"), drive) << "deleting changes only the label";
    EXPECT_FALSE (home.presets().getChildFile ("Mine.json").exists());
}

// A factory preset chosen in the page is the host's program as well: the host hears of it as of a
// program chosen in its own menu. Choosing the current program again, a user preset, or a program the
// host chose itself tells the host nothing.
TEST_F (Bridge, AFactoryPresetChosenInThePageIsTheHostsProgram)
{
    struct ProgramWatch : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            reports += details.programChanged ? 1 : 0;
        }
        int reports = 0;
    } watch;
    plugin->addListener (&watch);

    call ("loadPreset", { juce::var ("factory"), juce::var (plugin->factoryPresets[7].name) });
    EXPECT_EQ (plugin->getCurrentProgram(), 7);
    EXPECT_EQ (watch.reports, 1);

    call ("loadPreset", { juce::var ("factory"), juce::var (plugin->factoryPresets[7].name) });
    call ("savePreset", { "Mine" });
    call ("loadPreset", { "user", "Mine" });
    call ("loadPreset", { "factory", "Nothing of that name" });
    plugin->setCurrentProgram (3);
    EXPECT_EQ (plugin->getCurrentProgram(), 3);
    EXPECT_EQ (watch.reports, 1);

    call ("loadPreset", { juce::var ("factory"), juce::var (plugin->factoryPresets[0].name) });
    EXPECT_EQ (plugin->getCurrentProgram(), 0);
    EXPECT_EQ (watch.reports, 2);
    plugin->removeListener (&watch);
}

TEST_F (Bridge, UndoAndRedoMoveTheCountersAsTheHistorySays)
{
    struct Counters
    {
        int bulk, serial;
    };
    auto counters = [this] { return Counters { plugin->bulkChangeSeq.load(), plugin->presetSerial.load() }; };

    // Empty history: nothing changes but the bracket.
    auto before = counters();
    call ("undo");
    EXPECT_EQ (counters().bulk, before.bulk + 2);
    EXPECT_EQ (counters().serial, before.serial);

    call ("loadPreset", { "factory", "Smoky Kick" });
    EXPECT_FLOAT_EQ (plain ("drive"), 4.5f);
    before = counters();
    call ("undo");
    EXPECT_FLOAT_EQ (plain ("drive"), 3.0f);
    EXPECT_EQ (counters().bulk, before.bulk + 2);
    EXPECT_EQ (counters().serial, before.serial + 1) << "undoing a preset step bumps the serial";

    call ("redo");
    EXPECT_FLOAT_EQ (plain ("drive"), 4.5f);
    EXPECT_EQ (counters().serial, before.serial + 2);
    EXPECT_EQ (counters().bulk, before.bulk + 4);

    // A plain parameter change (a knob gesture) is not a preset step.
    plugin->undoManager.beginNewTransaction();
    setPlain (*plugin, "tone", 4.0f);
    before = counters();
    call ("undo");
    EXPECT_FLOAT_EQ (plain ("tone"), -1.5f);
    EXPECT_EQ (counters().serial, before.serial);

    // An unknown preset loads nothing and still answers the list.
    const auto list = call ("loadPreset", { "factory", "No Such Preset" });
    EXPECT_EQ (list["factory"].size(), 25);
}

TEST_F (Bridge, ApplyValuesChangesOnlyFiniteNamedValuesAsOneStep)
{
    const int applied = plugin->appliedCount.load();
    call ("applyValues", { object ({ { "drive", 5 } }) });
    EXPECT_FLOAT_EQ (plain ("drive"), 5.0f);
    EXPECT_FLOAT_EQ (plain ("tone"), 0.0f);
    EXPECT_EQ (plugin->appliedCount.load(), applied + 1);
    EXPECT_EQ (plugin->undoManager.getUndoDescription(), "Preset");

    // Values that are not finite numbers never reach a parameter; the others in the same set do.
    call ("applyValues", { object ({ { "drive", notANumber },
                                     { "tone", inf },
                                     { "mix", juce::var() },
                                     { "output", "1e999" },
                                     { "bias", -inf },
                                     { "punish", 1e300 },
                                     { "lowcut", 100 } }) });
    EXPECT_FLOAT_EQ (plain ("drive"), 5.0f);
    EXPECT_FLOAT_EQ (plain ("tone"), 0.0f);
    EXPECT_FLOAT_EQ (plain ("mix"), 1.0f);
    EXPECT_FLOAT_EQ (plain ("output"), 0.0f);
    EXPECT_FLOAT_EQ (plain ("bias"), 0.0f);
    EXPECT_FLOAT_EQ (plain ("punish"), 0.0f);
    EXPECT_NEAR (plain ("lowcut"), 100.0f, 0.01f);

    // Not an object: nothing happens, and nothing is counted.
    const int count = plugin->appliedCount.load();
    for (const auto& v : { juce::var ("drive"), juce::var (juce::Array<juce::var> { 1 }), juce::var (3), juce::var() })
        call ("applyValues", { v });
    EXPECT_EQ (plugin->appliedCount.load(), count);
    EXPECT_FLOAT_EQ (plain ("drive"), 5.0f);
}

TEST_F (Bridge, UiStateSurvivesAStateRoundTrip)
{
    EXPECT_EQ (call ("getUiState").toString(), "");
    const juce::String ui = juce::String::fromUTF8 ("{\"drawer\":true,\"size\":125,\"ab\":\"\xc3\xa9\"}");
    call ("setUiState", { ui });
    EXPECT_EQ (call ("getUiState").toString(), ui);

    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    auto other = makePlugin();
    other->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (other->apvts.state.getProperty ("ui").toString(), ui);

    call ("setUiState");
    EXPECT_EQ (call ("getUiState").toString(), "");
}

TEST_F (Bridge, RevealCreatesTheFolderAndHandsItToTheFileManager)
{
    EXPECT_FALSE (home.presets().exists());
    call ("revealPresets");
    EXPECT_TRUE (home.presets().isDirectory());
    ASSERT_EQ (revealed.size(), 1);
    EXPECT_EQ (revealed[0], home.presets());
}

// The file manager is started directly with the folder as its only argument: no shell ever reads the
// path. A stand-in xdg-open on PATH records what it was given.
TEST (Reveal, FolderIsTheOnlyArgumentAndNoShellReadsIt)
{
    TempHome home;
    const auto bin = home.dir.getChildFile ("bin");
    bin.createDirectory();
    const auto record = home.dir.getChildFile ("args.txt");
    const auto script = bin.getChildFile ("xdg-open");
    script.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"" + record.getFullPathName()
                                + ".part\"\n/bin/mv \"" + record.getFullPathName() + ".part\" \""
                                + record.getFullPathName() + "\"\n",
                            false, false, "\n");
    script.setExecutePermission (true);
    // Only the stand-in is on PATH: a broken stand-in can never start the real program.
    ScopedEnv path ("PATH", bin.getFullPathName().toRawUTF8());

    const auto folder = home.dir.getChildFile ("Presets; touch pwned $(touch pwned2) 'q'");
    folder.createDirectory();
    bridge::openInFileManager (folder);
    for (int i = 0; i < 500 && ! record.existsAsFile(); ++i)
        juce::Thread::sleep (10);

    juce::StringArray lines;
    lines.addLines (record.loadFileAsString());
    ASSERT_GE (lines.size(), 2);
    EXPECT_EQ (lines[0], "1");
    EXPECT_EQ (lines[1], folder.getFullPathName());
    EXPECT_FALSE (home.dir.getChildFile ("pwned").exists());
    EXPECT_FALSE (home.dir.getChildFile ("pwned2").exists());
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("pwned").exists());
}

TEST_F (Bridge, LevelsTakeThePeaksAndShowAGestureAtOnce)
{
    plugin->inputPeak = 0.75f;
    plugin->outputPeak = 0.25f;
    auto levels = bridge::takeLevels (*plugin);
    EXPECT_EQ (keysOf (levels), juce::StringArray ({ "in", "out", "canUndo", "canRedo", "preset" }));
    EXPECT_EQ ((double) levels["in"], 0.75);
    EXPECT_EQ ((double) levels["out"], 0.25);
    EXPECT_FALSE ((bool) levels["canUndo"]);
    EXPECT_TRUE (levels["preset"].isInt());

    // Taken: the next event starts from silence.
    levels = bridge::takeLevels (*plugin);
    EXPECT_EQ ((double) levels["in"], 0.0);
    EXPECT_EQ ((double) levels["out"], 0.0);

    // A gesture's change shows as undoable in the very next event, before the parameter state's own
    // timer would have recorded it.
    plugin->undoManager.beginNewTransaction();
    setPlain (*plugin, "drive", 6.0f);
    EXPECT_TRUE ((bool) bridge::takeLevels (*plugin)["canUndo"]);
    call ("loadPreset", { "factory", "Smoky Kick" });
    EXPECT_EQ ((int) bridge::takeLevels (*plugin)["preset"], plugin->presetSerial.load());
}

//==============================================================================
TEST_F (Bridge, WindowStartsAt864By623WithinItsLimits)
{
    EXPECT_EQ (window->getWidth(), 864);
    EXPECT_EQ (window->getHeight(), 623);
    auto* c = window->getConstrainer();
    ASSERT_NE (c, nullptr);
    EXPECT_EQ (c->getMinimumWidth(), 648);
    EXPECT_EQ (c->getMinimumHeight(), 467);
    EXPECT_EQ (c->getMaximumWidth(), 1944);
    EXPECT_EQ (c->getMaximumHeight(), 1401);
    EXPECT_NEAR (c->getFixedAspectRatio(), 1528.0 / 1101.0, 1e-12);
}

TEST_F (Bridge, StageSizeAndWindowWidthKeepTheAspect)
{
    call ("setStageSize", { 1528, 1407 });
    EXPECT_EQ (window->getConstrainer()->getMinimumHeight(), 597);
    EXPECT_EQ (window->getConstrainer()->getMaximumHeight(), 1790);
    call ("setWindowWidth", { 864 });
    EXPECT_EQ (window->getBounds().getWidth(), 864);
    EXPECT_EQ (window->getBounds().getHeight(), 796);

    call ("setStageSize", { 1528, 1101 });
    struct Width
    {
        juce::var given;
        int width, height;
    };
    const Width widths[] = {
        { 648, 648, 467 }, { 1080, 1080, 778 },   { 1296, 1296, 934 },  { 864.9, 864, 623 },
        { 10, 648, 467 },  { 1e300, 1944, 1401 }, { -1e300, 648, 467 },
    };
    for (const auto& w : widths)
    {
        call ("setWindowWidth", { w.given });
        EXPECT_EQ (window->getWidth(), w.width) << w.given.toString();
        EXPECT_EQ (window->getHeight(), w.height) << w.given.toString();
    }

    // Sizes that are not finite and positive, or whose ratio is far from the page's two stages (those
    // would make the window thousands of pixels tall, or a few pixels), change nothing.
    call ("setWindowWidth", { 864 });
    const std::vector<juce::Array<juce::var>> badStages {
        {},
        { 0, 1101 },
        { 1528, 0 },
        { -1528, -1101 },
        { notANumber, 1101 },
        { 1528, inf },
        { 1e6, 1101 },
        { 1528, 0.5 },
        { "x", "y" },
        { 1, 300 },
        { 1, 30 },
        { 100, 1 },
        { 1528, 2000 },
        { 2400, 1101 },
    };
    for (const auto& args : badStages)
    {
        call ("setStageSize", args);
        EXPECT_NEAR (window->aspect, 1528.0 / 1101.0, 1e-12);
        EXPECT_EQ (window->getBounds(), juce::Rectangle<int> (0, 0, 864, 623));
    }
    // A width that is not a number (the page's NaN arrives as null) changes nothing either.
    for (const auto& w : { juce::var (notANumber), juce::var (inf), juce::var (-inf), juce::var(), juce::var ("wide"),
                           object ({ { "w", 1000 } }) })
    {
        call ("setWindowWidth", { w });
        EXPECT_EQ (window->getWidth(), 864);
    }
}

//==============================================================================
TEST (ResourceProvider, ProviderAnswersTheEmbeddedFileByBaseName)
{
    struct Case
    {
        const char* path;
        const char* file; // nullptr: no resource
        const char* mime;
    };
    const Case cases[] = {
        { "../juce/index.js", "index.js", "text/javascript" },
        { "/assets/chassis.webp", "chassis.webp", "image/webp" },
        { "/any/deeper/folder/chassis.webp?x=1#y", "chassis.webp", "image/webp" },
        { "chassis.webp", "chassis.webp", "image/webp" },
        { "fonts/fredoka.woff2", "fredoka.woff2", "font/woff2" },
        { "/presets.json", "presets.json", "application/json" },
        { "/assets/knob-light.png", "knob-light.png", "image/png" },
        { "/assets/brand-mark.svg", "brand-mark.svg", "image/svg+xml" },
        { "/assets/Chassis.webp", nullptr, nullptr },
        { "/assets/", nullptr, nullptr },
        { "/nothing.html", nullptr, nullptr },
        { "/assets/chassis", nullptr, nullptr },
        { "/assets/chassis.webp/", nullptr, nullptr },
    };
    for (const auto& c : cases)
    {
        const auto r = bridge::provideResource (c.path);
        if (c.file == nullptr)
        {
            EXPECT_FALSE (r.has_value()) << c.path;
            continue;
        }
        ASSERT_TRUE (r.has_value()) << c.path;
        EXPECT_EQ (r->mimeType, c.mime) << c.path;
        int size = 0;
        bool found = false;
        for (int i = 0; i < MarrowUI::namedResourceListSize; ++i)
            if (juce::String (MarrowUI::originalFilenames[i]) == c.file)
            {
                const auto* data = MarrowUI::getNamedResource (MarrowUI::namedResourceList[i], size);
                ASSERT_EQ (r->data.size(), (size_t) size);
                EXPECT_EQ (std::memcmp (r->data.data(), data, (size_t) size), 0) << c.path;
                found = true;
            }
        EXPECT_TRUE (found) << c.path;
    }
}

TEST (ResourceProvider, RootAndQueryMeanTheDocument)
{
    const auto document = bridge::provideResource ("/index.html");
    for (const char* path : { "", "/", "/?align", "?align" })
    {
        const auto r = bridge::provideResource (path);
        ASSERT_EQ (r.has_value(), document.has_value()) << path;
        if (r.has_value())
        {
            EXPECT_EQ (r->mimeType, "text/html");
            EXPECT_EQ (r->data, document->data);
        }
    }
}

TEST (ResourceProvider, EveryEmbeddedFileIsServedAndTheCountFollowsTheTable)
{
    // The list of files the build embeds, written by ui/CMakeLists.txt.
    juce::StringArray manifest;
    manifest.addLines (juce::File (MARROW_UI_FILES).loadFileAsString());
    manifest.removeEmptyStrings();
    ASSERT_EQ (manifest.size(), MarrowUI::namedResourceListSize);

    int served = 0;
    for (int i = 0; i < MarrowUI::namedResourceListSize; ++i)
        if (bridge::provideResource (juce::String ("/x/") + MarrowUI::originalFilenames[i]).has_value())
            ++served;
    EXPECT_EQ (served, MarrowUI::namedResourceListSize);
}

TEST (ResourceProvider, MimeTable)
{
    const std::pair<const char*, const char*> rows[] = {
        { "html", "text/html" },
        { "js", "text/javascript" },
        { "css", "text/css" },
        { "svg", "image/svg+xml" },
        { "png", "image/png" },
        { "webp", "image/webp" },
        { "jpg", "image/jpeg" },
        { "json", "application/json" },
        { "woff2", "font/woff2" },
        { "WEBP", "image/webp" },
        { "Html", "text/html" },
        { "jpeg", "application/octet-stream" },
        { "", "application/octet-stream" },
        { "exe", "application/octet-stream" },
    };
    for (const auto& [ext, mime] : rows)
        EXPECT_EQ (WebEditor::mimeFor (ext), mime) << ext;
}

//==============================================================================
TEST (Navigation, FilterComparesOriginAndPathExactly)
{
    struct Case
    {
        const char* url;
        const char* dev;
        bool allowed;
    };
    const Case cases[] = {
        { "juce://juce.backend/", "", true },
        { "juce://juce.backend/index.html?align", "", true },
        { "juce://juce.backend/", "http://localhost:5173", true },
        { "http://localhost:5173/", "", false },
        { "https://example.net/", "", false },
        { "about:blank", "", false },
        { "data:text/plain,error", "", false },
        { "http://localhost:5173/", "http://localhost:5173", true },
        { "http://localhost:5173", "http://localhost:5173", true },
        { "http://localhost:5173/index.html?align", "http://localhost:5173", true },
        { "http://LOCALHOST:5173/x", "http://localhost:5173", true },
        { "http://localhost:5173.example.net/", "http://localhost:5173", false },
        { "http://localhost:51730/", "http://localhost:5173", false },
        { "http://localhost:5173@example.net/", "http://localhost:5173", false },
        { "https://localhost:5173/", "http://localhost:5173", false },
        { "http://127.0.0.1:5173/", "http://localhost:5173", false },
        { "http://localhost/", "http://localhost:80", true },
        { "http://127.0.0.1:8000/ui/page.html", "http://127.0.0.1:8000/ui", true },
        { "http://127.0.0.1:8000/ui", "http://127.0.0.1:8000/ui", true },
        { "http://127.0.0.1:8000/uix/page.html", "http://127.0.0.1:8000/ui", false },
        { "http://127.0.0.1:8000/other/", "http://127.0.0.1:8000/ui/", false },
        { "http://[::1]:9000/a", "http://[::1]:9000/", true },
        { "http://[::1]:9001/a", "http://[::1]:9000/", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (bridge::allowsNavigation (c.url, c.dev), c.allowed) << c.url << " with " << c.dev;
}

TEST (Navigation, DevelopmentAddressOnlyHttpOnLoopback)
{
    struct Case
    {
        const char* value;
        bool accepted;
    };
    const Case cases[] = {
        { "http://localhost:5173", true },
        { "http://127.0.0.1:8000/ui/", true },
        { "http://[::1]:8000/", true },
        { "HTTP://LocalHost:5173/", true },
        { "", false },
        { "https://localhost:5173", false },
        { "http://example.net/", false },
        { "http://localhost.example.net:5173/", false },
        { "http://localhost:5173@example.net/", false },
        { "http://127.0.0.2/", false },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "localhost:5173", false },
        { "http://localhost:abc/", false },
        { "http://localhost:1/", true },
        { "http://localhost:65535/", true },
        { "http://localhost:0/", false },
        { "http://localhost:00000/", false },
        { "http://localhost:65536/", false },
        { "http://localhost:99999/", false },
        { "http://localhost:/", true },
        { "http://localhost:5173/\nforged line", false },
        { "http://localhost:5173/a\rb", false },
        { "http://localhost:5173/\t", false },
        { "http://localhost:5173/\x7f", false },
        { "http://local\x01host:5173/", false },
    };
    for (const auto& c : cases)
    {
        juce::String refusal;
        const auto url = bridge::acceptedDevUrl (c.value, refusal);
        EXPECT_EQ (url.isNotEmpty(), c.accepted) << c.value;
        EXPECT_EQ (refusal.isNotEmpty(), ! c.accepted && juce::String (c.value).isNotEmpty()) << c.value;
        // The refusal is one line of the log, whatever the address holds.
        for (auto p = refusal.getCharPointer(); ! p.isEmpty(); ++p)
            EXPECT_GE ((int) *p, 0x20) << c.value;
        if (c.accepted)
        {
            EXPECT_EQ (url, c.value);
        }
    }
}

//==============================================================================

TEST (InterfaceLog, FileFollowsTheXdgStateFolder)
{
    TempHome home;
    const auto fallback = home.dir.getChildFile (".local/state/Copper Newt/ui.log");
    struct Case
    {
        const char* state;
        juce::File expected;
    };
    const Case cases[] = {
        { nullptr, fallback },
        { "", fallback },
        { "relative/state", fallback },
        { "/var/tmp/marrow-state", juce::File ("/var/tmp/marrow-state/Copper Newt/ui.log") },
    };
    for (const auto& c : cases)
    {
        ScopedEnv env ("XDG_STATE_HOME", c.state);
        EXPECT_EQ (uilog::logFile ("Copper Newt"), c.expected) << (c.state != nullptr ? c.state : "(unset)");
    }
}

TEST (InterfaceLog, LinesAreStampedAndEndInCrLf)
{
    TempHome home;
    const auto file = home.dir.getChildFile ("state/Copper Newt/ui.log");
    uilog::append (file, "ready images=46/46");
    uilog::append (file, "");
    uilog::append (file, "first\nsecond");
    uilog::append (file, "kept\r\npair");

    ASSERT_TRUE (file.existsAsFile()) << "the folder is created on first use";
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const auto text = bytes.toString();
    juce::StringArray lines;
    lines.addTokens (text, "\n", "");
    ASSERT_EQ (lines.size(), 7); // six lines and the empty text after the last line feed
    EXPECT_EQ (lines[6], "");
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE (lines[i].endsWith ("\r")) << i;
    EXPECT_EQ (text.replace ("\r\n", "").containsChar ('\n'), false) << "every line feed is part of a CR LF";

    const std::regex stamped (R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}(Z|[+-]\d{2}:\d{2}) .*\r$)");
    EXPECT_TRUE (std::regex_match (lines[0].toStdString(), stamped));
    EXPECT_TRUE (lines[0].endsWith (" ready images=46/46\r"));
    EXPECT_TRUE (std::regex_match (lines[1].toStdString(), stamped));
    EXPECT_TRUE (lines[1].endsWith (" \r"));
    EXPECT_TRUE (lines[2].endsWith (" first\r"));
    EXPECT_EQ (lines[3], "second\r") << "the continuation has no stamp of its own";
    EXPECT_TRUE (lines[4].endsWith (" kept\r"));
    EXPECT_EQ (lines[5], "pair\r");
}

TEST (InterfaceLog, TimeStampsCarryTheLocalOffset)
{
    // 2026-03-07 13:05:09.042 UTC.
    const juce::Time t ((juce::int64) 1772888709042);
    {
        ScopedEnv tz ("TZ", "UTC0");
        EXPECT_EQ (uilog::timeStamp (t), "2026-03-07T13:05:09.042Z");
    }
    {
        ScopedEnv tz ("TZ", "XYZ-1");
        EXPECT_EQ (uilog::timeStamp (t), "2026-03-07T14:05:09.042+01:00");
    }
    {
        ScopedEnv tz ("TZ", "XYZ+5:30");
        EXPECT_EQ (uilog::timeStamp (t), "2026-03-07T07:35:09.042-05:30");
    }
    // Milliseconds are padded: 0.005 s.
    ScopedEnv tz ("TZ", "UTC0");
    EXPECT_EQ (uilog::timeStamp (juce::Time ((juce::int64) 1772888709005)), "2026-03-07T13:05:09.005Z");
}

TEST (InterfaceLog, RotatesPastItsCapWithoutLosingALine)
{
    TempHome home;
    const auto file = home.dir.getChildFile ("ui.log");
    const auto rotated = home.dir.getChildFile ("ui.log.1");
    const juce::String message = juce::String::repeatedString ("e", 1000);

    int written = 0;
    while (! rotated.exists() && written < 5000)
    {
        uilog::append (file, message + juce::String (written));
        ++written;
    }
    ASSERT_TRUE (rotated.existsAsFile());
    EXPECT_LE (rotated.getSize(), uilog::maxLogBytes);
    EXPECT_LE (file.getSize(), uilog::maxLogBytes);

    // Every line is in one of the two files, whole.
    juce::StringArray lines;
    lines.addLines (rotated.loadFileAsString() + file.loadFileAsString());
    lines.removeEmptyStrings();
    ASSERT_EQ (lines.size(), written);
    for (int i = 0; i < written; ++i)
        EXPECT_TRUE (lines[i].endsWith (message + juce::String (i))) << i;
}

//==============================================================================
// Relays built the editor's way: one page gesture is one undo step, and values that are not finite
// are dropped before the relay sees them.
TEST (Relays, GestureIsOneStepAndNonFiniteValuesAreDropped)
{
    auto plugin = makePlugin();
    auto& drive = param (*plugin, "drive");
    auto& thump = param (*plugin, "thump");
    juce::WebSliderRelay slider ("drive");
    juce::WebToggleButtonRelay toggle ("thump");
    auto options = bridge::withRelay (juce::WebBrowserComponent::Options {}, slider);
    options = bridge::withRelay (options, toggle);
    juce::WebSliderParameterAttachment sliderAttachment (drive, slider, &plugin->undoManager);
    juce::WebToggleButtonParameterAttachment toggleAttachment (thump, toggle, &plugin->undoManager);

    auto send = [&] (const char* eventId, juce::var event)
    {
        for (const auto& [id, listener] : options.getEventListeners())
            if (id.toString() == eventId)
                listener (event);
    };
    auto sliderEvent = [] (const char* type, juce::var value = {}) {
        return object ({ { "eventType", type }, { "value", value } });
    };

    plugin->apvts.copyState();
    plugin->undoManager.clearUndoHistory();
    send ("__juce__sliderdrive", sliderEvent ("sliderDragStarted"));
    for (double v : { 4.0, notANumber, 5.0, inf, 1e300, -1e300, 6.0 })
        send ("__juce__sliderdrive", sliderEvent ("valueChanged", v));
    send ("__juce__sliderdrive", sliderEvent ("sliderDragEnded"));
    EXPECT_FLOAT_EQ (raw (*plugin, "drive"), 6.0f);
    plugin->apvts.copyState();

    send ("__juce__togglethump", object ({ { "eventType", "valueChanged" }, { "value", true } }));
    EXPECT_EQ (raw (*plugin, "thump"), 1.0f);
    plugin->apvts.copyState();

    plugin->undoManager.undo();
    EXPECT_EQ (raw (*plugin, "thump"), 0.0f);
    EXPECT_FLOAT_EQ (raw (*plugin, "drive"), 6.0f) << "the toggle was a step of its own";
    plugin->undoManager.undo();
    EXPECT_FLOAT_EQ (raw (*plugin, "drive"), 3.0f) << "the whole drag was one step";
    EXPECT_FALSE (plugin->undoManager.canUndo());

    // The relays announce themselves to the page.
    juce::StringArray init;
    for (const auto& [key, value] : options.getInitialisationData())
        init.add (key + "=" + value.toString());
    EXPECT_TRUE (init.contains ("__juce__sliders=drive"));
    EXPECT_TRUE (init.contains ("__juce__toggles=thump"));
}

//==============================================================================
// The host sees one begin and one end per slider gesture, whatever the page sends: a second start
// while one is open, an end with nothing open, a drag the page never ended (ended once as the editor
// closes), and finished gestures are left alone.
TEST (Relays, GesturesReachTheHostBalancedOncePerSlider)
{
    struct Gestures : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int i) override { ++begins[i]; }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int i) override { ++ends[i]; }
        std::map<int, int> begins, ends;
    } gestures;

    auto plugin = makePlugin();
    const char* ids[] = { "drive", "mix", "tone", "bias" };
    std::vector<std::unique_ptr<juce::WebSliderRelay>> relays;
    std::vector<std::unique_ptr<juce::WebSliderParameterAttachment>> attachments;
    bridge::OpenGestures open;
    juce::WebBrowserComponent::Options options;
    for (const char* id : ids)
    {
        auto& relay = *relays.emplace_back (std::make_unique<juce::WebSliderRelay> (id));
        options = bridge::withRelay (options, relay, open.gate (param (*plugin, id)));
        attachments.push_back (
            std::make_unique<juce::WebSliderParameterAttachment> (param (*plugin, id), relay, &plugin->undoManager));
    }
    plugin->addListener (&gestures);

    auto send = [&] (const juce::String& id, const char* type, juce::var value = {})
    {
        for (const auto& [eventId, listener] : options.getEventListeners())
            if (eventId.toString() == "__juce__slider" + id)
                listener (object ({ { "eventType", type }, { "value", value } }));
    };
    // drive: two starts, one end, left open. mix: a whole gesture and a second end. tone: an end
    // with no start. bias: two starts, two ends.
    send ("drive", "sliderDragStarted");
    send ("drive", "valueChanged", 7.0);
    send ("drive", "sliderDragStarted");
    send ("drive", "valueChanged", 7.5);
    send ("drive", "sliderDragEnded");
    send ("mix", "sliderDragStarted");
    send ("mix", "valueChanged", 0.2);
    send ("mix", "sliderDragEnded");
    send ("mix", "sliderDragEnded");
    send ("tone", "sliderDragEnded");
    send ("bias", "sliderDragStarted");
    send ("bias", "sliderDragStarted");
    send ("bias", "sliderDragEnded");
    send ("bias", "sliderDragEnded");
    open.endAll();
    open.endAll();

    auto index = [&] (const char* id) { return param (*plugin, id).getParameterIndex(); };
    for (const char* id : ids)
    {
        const int expected = juce::String (id) == "tone" ? 0 : 1;
        EXPECT_EQ (gestures.begins[index (id)], expected) << id;
        EXPECT_EQ (gestures.ends[index (id)], expected) << id;
    }
    EXPECT_FLOAT_EQ (raw (*plugin, "drive"), 7.5f);

    // Once ended, a slider counts from nothing again.
    send ("drive", "sliderDragStarted");
    send ("drive", "sliderDragEnded");
    plugin->removeListener (&gestures);
    EXPECT_EQ (gestures.begins[index ("drive")], 2);
    EXPECT_EQ (gestures.ends[index ("drive")], 2);
}

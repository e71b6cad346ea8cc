/*
 * Opens the plug-in's editor on pages that send it bad input and judges the outcome from the
 * host's side. The page cannot answer the host directly: it writes marker lines to the interface
 * log, and the host polls that log until the expected line appears or a timeout passes. One run
 * loads the plug-in, keeps audio going, lets the hostile page work through its steps in a fixed
 * order, then reopens the editor with addresses to be refused. Failures are only counted, so one
 * failed check does not stop the later ones. The preset benchmark uses the same log channel to
 * fetch its figures.
 */
#include "tools/editor-host/Hostile.h"

#include "tools/editor-host/EditorHost.h"

#include <cstdlib>
#include <iostream>

namespace marrow::host
{
namespace
{
// The interface log as the plug-in writes it with XDG_STATE_HOME unset, read as lines without their
// time stamps.
class LogReader
{
public:
    // Reads the whole file again at every call, so a caller sees lines added since the last one. A
    // missing file gives an empty list.
    juce::StringArray messages() const
    {
        juce::StringArray lines;
        lines.addLines (juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                            .getChildFile (".local/state/Copper Newt/ui.log")
                            .loadFileAsString());
        lines.removeEmptyStrings();
        // Everything up to the first space goes, and a line without a space becomes empty. It
        // still keeps its place in the list, so positions stay valid as values for `from`.
        for (auto& line : lines)
            line = line.fromFirstOccurrenceOf (" ", false, false);
        return lines;
    }

    // The first message from line `from` on that begins with the text; empty when there is none.
    juce::String find (const juce::String& start, int from = 0) const
    {
        const auto all = messages();
        for (int i = from; i < all.size(); ++i)
            if (all[i].startsWith (start))
                return all[i];
        return {};
    }

    // Polls the log until a message begins with the text; an empty answer means the time ran out.
    juce::String waitFor (const juce::String& start, int timeoutMs, int from = 0) const
    {
        juce::String found;
        // The condition stores its latest result in found, which is what gets returned after the
        // wait.
        pumpUntil ([&] { return (found = find (start, from)).isNotEmpty(); }, timeoutMs);
        return found;
    }
};

struct Checks
{
    void check (bool ok, const juce::String& what)
    {
        std::cout << (ok ? "ok   " : "FAIL ") << what << std::endl;
        failed += ok ? 0 : 1;
    }
    int failed = 0;
};

juce::String counted (const ParameterRecorder::Counts& c)
{
    return juce::String (c.begins) + " begins, " + juce::String (c.ends) + " ends";
}

// Saves the plug-in's state, moves drive away and restores the state: true when drive came back.
bool stateReadsBack (juce::AudioProcessor& plugin)
{
    auto* drive = findParameter (plugin, "Drive");
    if (drive == nullptr)
        return false;
    const float before = drive->getValue();
    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    // Goes to the far end of the range, so drive moves by at least half of it: 0.7 goes to 0.0 and
    // 0.2 goes to 1.0. A restore that did nothing therefore cannot pass for a good one.
    drive->setValueNotifyingHost (before > 0.5f ? 0.0f : 1.0f);
    plugin.setStateInformation (state.getData(), (int) state.getSize());
    // Polls for up to two seconds, so a restore that takes effect only after setStateInformation
    // has returned still counts. The small tolerance allows for rounding on the way through the
    // saved state.
    return pumpUntil ([&] { return std::abs (drive->getValue() - before) < 1.0e-4f; }, 2000);
}

// The page's checks and what the host sees of them; the editor is closed at the end.
void hostilePage (juce::AudioProcessor& plugin, const PageServer& server, const juce::File& tmp, Checks& checks)
{
    const LogReader log;
    auto helperFiles = [&]
    { return tmp.getNumberOfChildFiles (juce::File::findFiles, "temp_*_juce_linux_subprocess"); };
    // Must exist before the editor opens, so that the gestures the page causes are counted from
    // the first one.
    ParameterRecorder recorder (plugin);

    setenv ("MARROW_UI_URL", server.url ("/run.html?script=hostile-check").toRawUTF8(), 1);
    auto window = std::make_unique<EditorWindow> (plugin);
    auto* editor = window->editor();
    // Without an editor the && skips the 30 second wait, and the function returns just below.
    checks.check (editor != nullptr && log.waitFor ("hostile page up", 30000).isNotEmpty(), "the hostile page is up");
    if (editor == nullptr)
        return;
    checks.check (helperFiles() == 0,
                  "no web-view helper executable is left in the temporary folder while the editor is open");

    checks.check (log.waitFor ("hostile sizes sent", 10000).isNotEmpty(), "the page sent its sizes");
    // The marker says that the sizes were sent, not that they were handled; the pause gives them
    // time to act before the window is measured.
    pump (200);
    checks.check (editor->getWidth() == 1080 && editor->getHeight() == 778,
                  "stage sizes of other ratios and widths that are not numbers leave the window at 1080 x 778 (is "
                      + juce::String (editor->getWidth()) + " x " + juce::String (editor->getHeight()) + ")");

    checks.check (log.waitFor ("hostile ui ok", 10000).isNotEmpty(), "setUiState keeps its state when given 1100 KB");
    // The order matters: the state is saved only after the page reports its interface state as
    // sent, otherwise the check could pass on a state without it.
    checks.check (log.waitFor ("hostile ui sent", 10000).isNotEmpty() && stateReadsBack (plugin),
                  "the state saved after the page sent 1100 KB of interface state reads back");

    // Waits for the prefix without "ok", so a result that reports a failure also ends the wait at
    // once and its text appears in the check's output.
    const auto names = log.waitFor ("hostile names ", 10000);
    checks.check (names.startsWith ("hostile names ok"), "preset names that are not text save nothing: " + names);

    const auto text = log.waitFor ("hostile text ", 30000);
    checks.check (text.startsWith ("hostile text ok"),
                  "calls carrying U+0000 and unpaired surrogates are answered: " + text);
    // Looked up once without waiting: the message has to be in the log by the time the text result
    // has arrived.
    checks.check (log.find ("hostile echo nul").isNotEmpty(), "such a log message reaches the log");

    checks.check (log.waitFor ("hostile gestures sent", 10000).isNotEmpty(), "the page sent its gestures");
    // Closing the editor with drags still open is the test itself, so the counts may only be read
    // after this and after the pause that follows.
    window = nullptr;
    pump (200);
    const auto drive = recorder.counts ("Drive");
    const auto mix = recorder.counts ("Mix");
    // Requiring one begin keeps 0 begins and 0 ends from passing as balanced. 2 and 2 pass, 2 and
    // 1 fail.
    checks.check (drive.begins >= 1 && drive.begins == drive.ends,
                  "drags left open are all ended once at close (drive: " + counted (drive) + ")");
    checks.check (mix.begins == 0 && mix.ends == 0,
                  "a drag end without a start never reaches the host (mix: " + counted (mix) + ")");
    checks.check (helperFiles() == 0, "no web-view helper executable is left after the editor closed");
}

// Development addresses the editor must refuse: the line in the log, and the embedded page instead.
void refusedAddresses (juce::AudioProcessor& plugin, Checks& checks)
{
    const LogReader log;
    // Port numbers have 16 bits, so 65535 is the highest: 0 and 65536 lie just outside the usable
    // range and 99999 well beyond it.
    for (const char* value : { "http://127.0.0.1:0/", "http://127.0.0.1:65536/", "http://127.0.0.1:99999/",
                               "http://127.0.0.1:8000/\nforged line" })
    {
        // The log keeps growing over the rounds, so each round searches only what came after this
        // point. With 12 messages so far, the search starts at index 12, the first new one, and an
        // earlier refusal cannot answer for this address.
        const int from = log.messages().size();
        setenv ("MARROW_UI_URL", value, 1);
        auto window = std::make_unique<EditorWindow> (plugin);
        const auto refusal = log.waitFor ("MARROW_UI_URL ignored", 10000, from);
        // Starts from the same position as the refusal, so the two lines may come in either order.
        // The window stays open until both waits are over.
        const auto ready = log.waitFor ("ready ", 30000, from);
        window = nullptr;
        const bool forged = log.find ("forged", from).isNotEmpty();
        checks.check (refusal.isNotEmpty() && ready.isNotEmpty() && ! forged,
                      juce::String ("MARROW_UI_URL=") + juce::String (value).replace ("\n", "\\n")
                          + " is refused with a line in the log and the embedded page is shown");
    }
}
} // namespace

int runHostile (const PageFiles& files)
{
    // A temporary folder of its own, so that the web view's helper executable can be looked for.
    const auto tmp = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getNonexistentChildFile ("marrow-hostile-tmp", "", false);
    tmp.createDirectory();
    // Set before the plug-in is loaded and an editor opened, so that temporary files made from
    // then on land in the folder that hostilePage counts.
    setenv ("TMPDIR", tmp.getFullPathName().toRawUTF8(), 1);

    // Declared outside the block because the result is needed after it. The block's end destroys
    // the audio pump, the plug-in and the page server, in that order, before the temporary folder
    // is deleted.
    Checks checks;
    {
        PageServer server (files.page, { { "/juce/index.js", files.juceJs }, { "/marrow/marrow.js", files.marrowJs } });
        auto loaded = loadPrepared (files.bundle, 48000.0, 512);
        if (loaded.plugin == nullptr || server.port() == 0)
        {
            std::cout << "FAIL " << (loaded.plugin == nullptr ? loaded.error : "no port for the page server")
                      << std::endl;
            return 1;
        }
        AudioPump audio (*loaded.plugin, 48000.0, 512);
        audio.start();
        hostilePage (*loaded.plugin, server, tmp, checks);
        refusedAddresses (*loaded.plugin, checks);
        audio.stop();
    }
    tmp.deleteRecursively();
    std::cout << (checks.failed == 0 ? "PASS" : "FAIL (" + juce::String (checks.failed) + ")") << std::endl;
    return checks.failed == 0 ? 0 : 1;
}

// HOME must already point at a folder made for the run, as main arranges: the presets go into the
// home's music folder and are not removed here.
int benchPresets (const PageFiles& files, int count)
{
    PageServer server (files.page, { { "/juce/index.js", files.juceJs } });
    auto loaded = loadPrepared (files.bundle, 48000.0, 512);
    if (loaded.plugin == nullptr || server.port() == 0)
    {
        std::cout << "error " << (loaded.plugin == nullptr ? loaded.error : "no port for the page server") << std::endl;
        return 1;
    }

    // Presets as the plug-in writes them, all of the default sound.
    const auto dir = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                         .getChildFile ("Music/Marrowick Audio/Copper Newt/Presets");
    dir.createDirectory();
    const juce::String preset = "{\r\n  \"plugin\": \"Copper Newt\",\r\n  \"version\": 1,\r\n  \"values\": {\r\n"
                                "    \"style\": \"Tape\",\r\n    \"drive\": 3.0,\r\n    \"punish\": 0.0,\r\n"
                                "    \"bias\": 0.0,\r\n    \"lowcut\": 20.0,\r\n    \"thump\": false,\r\n"
                                "    \"tone\": 0.0,\r\n    \"highcut\": 20000.0,\r\n    \"steep\": false,\r\n"
                                "    \"autogain\": true,\r\n    \"mix\": 1.0,\r\n    \"output\": 0.0\r\n  }\r\n}";
    // Padding to five digits makes the order by name match the order by number, as in "Preset
    // 00007.json". The files are written before the editor opens, so the page finds the full set.
    for (int i = 0; i < count; ++i)
        dir.getChildFile ("Preset " + juce::String (i).paddedLeft ('0', 5) + ".json").replaceWithText (preset);

    AudioPump audio (*loaded.plugin, 48000.0, 512);
    audio.start();
    setenv ("MARROW_UI_URL", server.url ("/run.html?script=preset-bench").toRawUTF8(), 1);
    auto window = std::make_unique<EditorWindow> (*loaded.plugin);
    // Allows ten minutes, as the time needed grows with the number of presets.
    const auto line = LogReader().waitFor ("bench presets", 600000);
    window = nullptr;
    audio.stop();
    std::cout << (line.isNotEmpty() ? line : juce::String ("bench presets: no answer from the page")) << std::endl;
    // Only a line with figures counts as success; another "bench presets" message, or none at all,
    // gives exit status 1.
    return line.startsWith ("bench presets user=") ? 0 : 1;
}

} // namespace marrow::host

// marrow-editor-host: opens the built plug-in's real editor (its web view, WebKitGTK on Linux) in a
// top-level window of a small VST3 host while audio runs, and checks the bridge from both ends:
//
//   marrow-editor-host --bundle "Copper Newt.vst3" --page tests/webview/page --juce-js build/ui/juce/index.js
//                      [--cycles 20] [--timeout SECONDS]
//
// The page folder is served on 127.0.0.1 and named to the editor through MARROW_UI_URL; the page runs
// its checks through JUCE's real front-end library and writes the results to the interface log, which
// the host reads. The host itself checks the gestures it saw and, in --cycles open/close cycles, that
// the web view's processes end with each editor and that the host's memory stays put. HOME points at a
// fresh temporary folder and XDG_STATE_HOME is unset, so the log and the preset folder start empty.
// Exit status 0 when everything passed. Must run with a display (xvfb-run).
//
//   marrow-editor-host --bundle "Copper Newt.vst3" --drive [--page ui --juce-js index.js --probe probe.js]
//
// hands the host to a test that drives the editor as a user would: commands on stdin, answers on
// stdout (Drive.h). Its first line names the fresh home folder. With a page folder, the host also
// serves that page with its probe, so that the test can ask the page where its elements are.
//
//   marrow-editor-host --bundle "Copper Newt.vst3" --page tests/webview/page --juce-js build/ui/juce/index.js
//                      --marrow-js ui/marrow/marrow.js --hostile
//
// calls the native functions with hostile input from a page and refuses bad development addresses
// (Hostile.h); with --bench-presets N instead of --hostile it times the preset calls from the page
// with N presets in the folder.

#include "tools/editor-host/Drive.h"
#include "tools/editor-host/EditorHost.h"
#include "tools/editor-host/Hostile.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

using namespace marrow::host;

namespace
{
struct Options
{
    juce::File bundle, page, juceJs, probe, marrowJs;
    int cycles = 20;
    int timeoutSeconds = 120;
    bool drive = false;
    bool hostile = false;
    int benchPresets = 0;
};

bool parse (int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i)
    {
        const juce::String a (argv[i]);
        const juce::String next = i + 1 < argc ? juce::String (argv[i + 1]) : juce::String();
        if (a == "--bundle")
            o.bundle = juce::File (next), ++i;
        else if (a == "--page")
            o.page = juce::File (next), ++i;
        else if (a == "--juce-js")
            o.juceJs = juce::File (next), ++i;
        else if (a == "--cycles")
            o.cycles = next.getIntValue(), ++i;
        else if (a == "--timeout")
            o.timeoutSeconds = next.getIntValue(), ++i;
        else if (a == "--drive")
            o.drive = true;
        else if (a == "--probe")
            o.probe = juce::File (next), ++i;
        else if (a == "--marrow-js")
            o.marrowJs = juce::File (next), ++i;
        else if (a == "--hostile")
            o.hostile = true;
        else if (a == "--bench-presets")
            o.benchPresets = next.getIntValue(), ++i;
        else
            return false;
    }
    if (o.drive)
        return o.bundle.exists()
               && (o.page == juce::File()
                   || (o.page.isDirectory() && o.juceJs.existsAsFile() && o.probe.existsAsFile()));
    if (o.hostile && ! o.marrowJs.existsAsFile())
        return false;
    return o.bundle.exists() && o.page.isDirectory() && o.juceJs.existsAsFile();
}

// The interface log as the plug-in writes it with XDG_STATE_HOME unset.
juce::File interfaceLog()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
        .getChildFile (".local/state/Copper Newt/ui.log");
}

juce::StringArray logLines()
{
    juce::StringArray lines;
    lines.addLines (interfaceLog().loadFileAsString());
    lines.removeEmptyStrings();
    return lines;
}

// The first log line holding the text, without its time stamp; empty when there is none.
juce::String lineWith (const juce::String& text)
{
    for (const auto& line : logLines())
        if (line.contains (text))
            return line.fromFirstOccurrenceOf (" ", false, false);
    return {};
}

juce::String field (const juce::String& line, const juce::String& key)
{
    return line.fromFirstOccurrenceOf (key + "=", false, false).upToFirstOccurrenceOf (" ", false, false);
}

double megabytes (juce::int64 bytes) { return (double) bytes / (1024.0 * 1024.0); }

struct Failures
{
    void check (bool ok, const juce::String& what)
    {
        if (! ok)
        {
            list.add (what);
            std::cout << "FAIL " << what << std::endl;
        }
    }
    juce::StringArray list;
};

// Waits until the processes have exited; true when all have.
bool allExit (const std::map<int, juce::String>& processes, int timeoutMs)
{
    return pumpUntil (
        [&]
        {
            for (const auto& [pid, cmd] : processes)
                if (! processExited (pid))
                    return false;
            return true;
        },
        timeoutMs);
}

// Hosts create editors they never show (Ardour does at session load) and release them: such an
// editor must start no web-view process and print nothing. What the host and its children write to
// the standard error meanwhile is caught in a file.
void checkEditorsNeverShown (juce::AudioProcessor& plugin, Failures& failures)
{
    const auto caught = juce::File::createTempFile ("marrow-stderr");
    std::fflush (stderr);
    const int savedStderr = dup (STDERR_FILENO);
    const int file = open (caught.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2 (file, STDERR_FILENO);
    close (file);

    std::map<int, juce::String> started;
    for (int i = 0; i < 10; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorAndMakeActive());
        failures.check (editor != nullptr, "an editor is created");
        for (const auto& process : descendantProcesses())
            started.insert (process);
    }
    // Anything started has said all it will once it has ended.
    allExit (started, 10000);
    std::fflush (stderr);
    dup2 (savedStderr, STDERR_FILENO);
    close (savedStderr);

    const auto printed = caught.loadFileAsString();
    caught.deleteFile();
    failures.check (started.empty(), "ten editors never shown start no web-view process ("
                                         + juce::String ((int) started.size()) + " started)");
    failures.check (printed.isEmpty(), "ten editors never shown print nothing: " + printed.substring (0, 300));
    std::cout << "ten editors created and deleted unseen: " << started.size() << " web-view processes, "
              << printed.length() << " characters printed" << std::endl;
}

int run (const Options& options)
{
    Failures failures;
    PageServer server (options.page, { { "/juce/index.js", options.juceJs } });
    if (server.port() == 0)
    {
        std::cout << "FAIL no port for the page server" << std::endl;
        return 1;
    }

    constexpr double rate = 48000.0;
    constexpr int block = 512;
    auto loaded = loadPrepared (options.bundle, rate, block);
    if (loaded.plugin == nullptr)
    {
        std::cout << "FAIL " << loaded.error << std::endl;
        return 1;
    }
    auto& plugin = *loaded.plugin;
    failures.check (plugin.hasEditor(), "the plug-in reports an editor");

    ParameterRecorder recorder (plugin);
    AudioPump audio (plugin, rate, block);
    audio.start();

    checkEditorsNeverShown (plugin, failures);

    // The bridge check.
    {
        setenv ("MARROW_UI_URL", server.url ("/index.html?mode=check").toRawUTF8(), 1);
        const auto opened = juce::Time::currentTimeMillis();
        const auto openedHiRes = juce::Time::getMillisecondCounterHiRes();
        auto window = std::make_unique<EditorWindow> (plugin);
        failures.check (window->editor() != nullptr, "the editor opens");

        const bool done = pumpUntil ([] { return lineWith ("done ").isNotEmpty(); }, options.timeoutSeconds * 1000);
        failures.check (done, "the page finished its checks");
        for (const char* step : { "check defaults ok", "check levels ok", "check gesture ok", "check toggle ok",
                                  "check presets ok", "check text ok", "done ok" })
            failures.check (lineWith (step).isNotEmpty(), juce::String ("log line \"") + step + "\"");
        // The page's own text reaches the log byte for byte.
        failures.check (
            lineWith (juce::String::fromUTF8 ("check text ok Wärme | 暖かい | Café 🎛")).isNotEmpty(),
            "a log line with text beyond ASCII arrives as the page wrote it");

        const auto levels = lineWith ("check levels");
        const auto firstEpoch = field (levels, "firstEpoch").getLargeIntValue();
        std::cout << "editor open to first levels event: " << (firstEpoch > 0 ? firstEpoch - opened : -1) << " ms"
                  << " (page: " << field (levels, "firstAfterNavigation") << " after navigation start)" << std::endl;
        std::cout << "levels rate over the first 2 s: " << field (levels, "rate") << " (" << field (levels, "count2s")
                  << " events)" << std::endl;
        std::cout << "page checks took " << juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - openedHiRes)
                  << " ms" << std::endl;

        // What the host saw: one gesture for the drag, one for the toggle.
        for (const char* name : { "Drive", "Thump" })
        {
            const auto c = recorder.counts (name);
            std::cout << name << ": " << c.begins << " begin, " << c.ends << " end, " << c.changes << " changes"
                      << std::endl;
            failures.check (c.begins == 1 && c.ends == 1, juce::String (name) + ": exactly one begin/end-edit pair");
        }

        auto processes = descendantProcesses();
        window = nullptr;
        failures.check (allExit (processes, 10000), "the web view's processes end when the editor closes");
    }

    // Open and close the editor while audio runs; memory and processes are measured after each close.
    std::vector<juce::int64> resident;
    const auto blocksBefore = audio.blocksProcessed();
    for (int n = 1; n <= options.cycles; ++n)
    {
        setenv ("MARROW_UI_URL", server.url ("/index.html?mode=cycle&n=" + juce::String (n)).toRawUTF8(), 1);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        auto window = std::make_unique<EditorWindow> (plugin);
        const auto marker = "cycle loaded " + juce::String (n) + " ";
        const bool loadedPage = pumpUntil ([&] { return lineWith (marker).isNotEmpty(); }, 30000);
        failures.check (loadedPage, "cycle " + juce::String (n) + ": the page came up");
        const auto processes = descendantProcesses();
        failures.check (! processes.empty(), "cycle " + juce::String (n) + ": the web view runs in its own process");
        if (n == 1)
            for (const auto& [pid, cmd] : processes)
                std::cout << "web-view process " << pid << ": " << cmd.upToFirstOccurrenceOf (" ", false, false)
                          << std::endl;
        window = nullptr;
        const bool ended = allExit (processes, 10000);
        failures.check (ended, "cycle " + juce::String (n) + ": the web view's processes ended");
        pump (100);
        resident.push_back (residentBytes());
        std::cout << "cycle " << n << ": page up after "
                  << juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - start) << " ms, " << processes.size()
                  << " web-view processes, resident " << juce::String (megabytes (resident.back()), 1) << " MB"
                  << std::endl;
        if (! loadedPage)
            break;
    }
    failures.check (audio.blocksProcessed() > blocksBefore, "audio was processed during the cycles");
    if (resident.size() >= 20)
    {
        const auto growth = resident[19] - resident[1];
        std::cout << "resident memory: cycle 2 " << juce::String (megabytes (resident[1]), 1) << " MB, cycle 20 "
                  << juce::String (megabytes (resident[19]), 1) << " MB, growth "
                  << juce::String (megabytes (growth), 1) << " MB" << std::endl;
        failures.check (growth <= 50 * 1024 * 1024, "resident memory after cycle 20 within 50 MB of cycle 2");
    }

    audio.stop();
    std::cout << "audio blocks processed: " << audio.blocksProcessed() << std::endl;
    std::cout << "--- interface log ---" << std::endl;
    for (const auto& line : logLines())
        if (! line.contains ("cycle loaded"))
            std::cout << line << std::endl;
    std::cout << (failures.list.isEmpty() ? "PASS" : "FAIL (" + juce::String (failures.list.size()) + ")") << std::endl;
    return failures.list.isEmpty() ? 0 : 1;
}
// The editor driven from outside.
int runDriven (const Options& options)
{
    unsetenv ("MARROW_UI_URL");
    std::unique_ptr<PageServer> server;
    if (options.page != juce::File())
        server = std::make_unique<PageServer> (
            options.page, std::map<juce::String, juce::File> { { "/juce/index.js", options.juceJs } }, options.probe);
    auto loaded = loadPrepared (options.bundle, 48000.0, 512);
    if (loaded.plugin == nullptr)
    {
        std::cout << "error " << loaded.error << std::endl;
        return 1;
    }
    return drive (*loaded.plugin, server.get());
}
} // namespace

// Like the hosts users run, this one survives X errors instead of letting Xlib end the process. A bare
// X server (Xvfb without a window manager) has not interned the window-manager atoms that JUCE looks up
// with "only if exists", so a window property can be set with atom 0: a harmless BadAtom.
int xErrorsSeen = 0;
int tolerateXError (Display*, XErrorEvent* e)
{
    if (xErrorsSeen++ < 5)
        std::cerr << "X error ignored: code " << (int) e->error_code << ", request " << (int) e->request_code
                  << std::endl;
    return 0;
}

int main (int argc, char** argv)
{
    XSetErrorHandler (tolerateXError);

    Options options;
    if (! parse (argc, argv, options))
    {
        std::cerr
            << "usage: marrow-editor-host --bundle BUNDLE --page FOLDER --juce-js INDEX_JS [--cycles N] [--timeout S]\n"
               "       marrow-editor-host --bundle BUNDLE --drive [--page FOLDER --juce-js INDEX_JS --probe PROBE_JS]\n"
               "       marrow-editor-host --bundle BUNDLE --page FOLDER --juce-js INDEX_JS --marrow-js MARROW_JS --hostile\n"
               "       marrow-editor-host --bundle BUNDLE --page FOLDER --juce-js INDEX_JS --bench-presets N\n";
        return 2;
    }

    // A fresh home: the interface log and the preset folder start empty, and nothing of the user's is read.
    const auto home = juce::File::createTempFile ("marrow-editor-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    unsetenv ("XDG_STATE_HOME");
    unsetenv ("XDG_CONFIG_HOME");

    int result = 1;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        const PageFiles files { options.bundle, options.page, options.juceJs, options.marrowJs };
        result = options.drive              ? runDriven (options)
                 : options.hostile          ? runHostile (files)
                 : options.benchPresets > 0 ? benchPresets (files, options.benchPresets)
                                            : run (options);
    }
    home.deleteRecursively();
    return result;
}

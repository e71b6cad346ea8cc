/*
 * Lets another process operate the plug-in's editor by text commands and read back what the host
 * sees. drive() starts the audio, then alternates between taking whole lines from stdin without
 * blocking, handling each one in order, and turning the message loop for a short while. Commands
 * run on the calling thread, so most that have to wait do so by pumping that loop. The window, the
 * parameter counts and the remembered process list live from one command to the next. The loop
 * ends at "quit" or when stdin closes, and the editor then goes before the audio stops.
 */
#include "tools/editor-host/Drive.h"

#include "tools/editor-host/EditorHost.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <iostream>

namespace marrow::host
{
namespace
{
// std::endl also flushes, so a reader at the other end of a pipe gets the answer at once and not
// when a buffer fills.
void answer (const juce::String& line) { std::cout << line << std::endl; }

juce::String geometry (EditorWindow& window)
{
    auto* editor = window.editor();
    const auto at = editor->getScreenPosition();
    auto* peer = window.window().getPeer();
    // On X11 the native handle is the window's id carried in a pointer, hence the cast to an
    // integer. A window without a peer answers 0.
    const auto handle = peer != nullptr ? (juce::pointer_sized_uint) peer->getNativeHandle() : 0;
    return "window=" + juce::String ((juce::int64) handle) + " x=" + juce::String (at.x) + " y=" + juce::String (at.y)
           + " w=" + juce::String (editor->getWidth()) + " h=" + juce::String (editor->getHeight());
}

// Unmaps or maps the top-level window through a connection of the host's own (as a host's toolkit
// does), leaving the window's components as they are.
void mapTopLevel (EditorWindow& window, bool mapped)
{
    // Opened on the first call and kept for the rest of the process; the null name selects the
    // display given by the environment.
    static Display* display = XOpenDisplay (nullptr);
    auto* peer = window.window().getPeer();
    if (display == nullptr || peer == nullptr)
        return;
    const auto handle = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    if (mapped)
        XMapWindow (display, handle);
    else
        XUnmapWindow (display, handle);
    // Xlib buffers requests. This sends them and waits until the X server has handled them, so the
    // command's "ok" comes after that.
    XSync (display, False);
}

// The probe's answer with its rectangle moved from window to screen pixels.
juce::String onScreen (EditorWindow& window, const juce::var& answer)
{
    // An answer without a found element has no rectangle to move and passes through unchanged. The
    // object is shared with the answer, so the values set here are the ones printed below: x 12 in
    // an editor at screen x 40 becomes 52.
    if (auto* object = answer.getDynamicObject(); object != nullptr && (bool) answer["found"])
    {
        const auto at = window.editor()->getScreenPosition();
        object->setProperty ("x", (double) answer["x"] + at.x);
        object->setProperty ("y", (double) answer["y"] + at.y);
    }
    // The second argument puts the JSON on a single line, which the one-line answer needs.
    return juce::JSON::toString (answer, true);
}

// Reads whatever whole lines stdin holds now, without blocking; false once stdin has closed.
bool readLines (juce::String& pending, juce::StringArray& lines)
{
    pollfd in { STDIN_FILENO, POLLIN, 0 };
    // The zero timeout makes poll return at once. A closed pipe also counts as ready, and read
    // then gives 0, which is how the end of input is noticed.
    while (poll (&in, 1, 0) > 0)
    {
        char chunk[1024];
        const auto n = read (STDIN_FILENO, chunk, sizeof (chunk));
        if (n <= 0)
            return false;
        pending += juce::String::fromUTF8 (chunk, (int) n);
    }
    // Text after the last newline stays in pending for the next call: "geometry\nres" yields the
    // line "geometry" and keeps "res".
    while (pending.containsChar ('\n'))
    {
        lines.add (pending.upToFirstOccurrenceOf ("\n", false, false).trim());
        pending = pending.fromFirstOccurrenceOf ("\n", false, false);
    }
    return true;
}
} // namespace

int drive (juce::AudioProcessor& plugin, PageServer* server)
{
    ParameterRecorder recorder (plugin);
    AudioPump audio (plugin, 48000.0, 512);
    audio.start();

    std::unique_ptr<EditorWindow> window;
    std::map<int, juce::String> webProcesses;

    // Each command is one line; each answer is one line starting with "ok" or "error".
    const auto handle = [&] (const juce::String& line) -> bool
    {
        // "resize 800 600" splits into "resize" and "800 600"; a command without a space leaves
        // rest empty.
        const auto command = line.upToFirstOccurrenceOf (" ", false, false);
        const auto rest = line.fromFirstOccurrenceOf (" ", false, false).trim();

        if (command == "open")
        {
            // The value after the comma is the handler's result: true keeps the host running after
            // an error, and only "quit" gives false.
            if (rest == "served" && server == nullptr)
                return answer ("error no page to serve"), true;
            // The variable is settled before the window is created, so that whatever reads it
            // during creation sees the right value; unsetting it drops one left by an earlier
            // "open served". An editor that is already open is kept, not rebuilt.
            if (rest == "served")
                setenv ("MARROW_UI_URL", server->url ("/index.html").toRawUTF8(), 1);
            else
                unsetenv ("MARROW_UI_URL");
            if (window == nullptr)
                window = std::make_unique<EditorWindow> (plugin);
            if (window->editor() == nullptr)
                return answer ("error no editor"), true;
            // The native window may take some turns of the message loop to appear. If none comes
            // in time, the answer says window=0.
            pumpUntil ([&] { return window->window().getPeer() != nullptr; }, 5000);
            pump (50);
            answer ("ok " + geometry (*window));
        }
        else if (command == "geometry")
        {
            if (window == nullptr)
                return answer ("error closed"), true;
            answer ("ok " + geometry (*window));
        }
        else if (command == "processes")
        {
            // The editor's web-view processes while it is open, remembered for "close".
            webProcesses = descendantProcesses();
            juce::StringArray pids;
            // Shortens the command line to the program's name: "/usr/lib/WebKitWebProcess 7 20"
            // under pid 4211 becomes "4211:WebKitWebProcess".
            for (const auto& [pid, cmd] : webProcesses)
                pids.add (juce::String (pid) + ":"
                          + cmd.upToFirstOccurrenceOf (" ", false, false).fromLastOccurrenceOf ("/", false, false));
            answer ("ok " + pids.joinIntoString (" "));
        }
        else if (command == "close")
        {
            // The list has to be taken before the window goes, since a process that has ended can
            // no longer be found among the descendants. Without an earlier "processes" command it
            // is gathered here.
            const auto before = webProcesses.empty() ? descendantProcesses() : webProcesses;
            window = nullptr;
            // Pumps while it waits, so the message loop keeps running during the teardown. An
            // empty list counts as exited at once.
            const bool exited = pumpUntil (
                [&]
                {
                    for (const auto& [pid, cmd] : before)
                        if (! processExited (pid))
                            return false;
                    return true;
                },
                10000);
            // The next editor has other processes, so its "close" must not wait on these pids.
            webProcesses.clear();
            pump (100);
            answer ("ok exited=" + juce::String (exited ? 1 : 0) + " processes=" + juce::String ((int) before.size())
                    + " rss=" + juce::String (residentBytes()) + " blocks=" + juce::String (audio.blocksProcessed()));
        }
        else if (command == "resize")
        {
            if (window == nullptr)
                return answer ("error closed"), true;
            const auto w = rest.upToFirstOccurrenceOf (" ", false, false).getIntValue();
            const auto h = rest.fromFirstOccurrenceOf (" ", false, false).getIntValue();
            window->editor()->setSize (w, h);
            // The loop runs before the size is read back, so the answer gives the size the editor
            // ended up with, which may differ from the one asked for.
            pump (300);
            answer ("ok " + geometry (*window));
        }
        else if (command == "param" || command == "counts" || command == "set")
        {
            // "set" takes the normalised value first, then the name (names may hold spaces).
            const auto name = command == "set" ? rest.fromFirstOccurrenceOf (" ", false, false) : rest;
            auto* parameter = findParameter (plugin, name);
            if (parameter == nullptr)
                return answer ("error no parameter " + name), true;
            if (command == "set")
            {
                // Automation: the host moves the value outside any gesture of the editor's.
                parameter->setValue (rest.upToFirstOccurrenceOf (" ", false, false).getFloatValue());
                answer ("ok");
            }
            else if (command == "param")
                answer ("ok " + juce::String (parameter->getValue(), 6) + " " + parameter->getCurrentValueAsText());
            else
            {
                // The recorder files its counts under getName (64), so the lookup uses that same
                // form and not the name as typed.
                const auto c = recorder.counts (parameter->getName (64));
                answer ("ok begins=" + juce::String (c.begins) + " ends=" + juce::String (c.ends) + " changes="
                        + juce::String (c.changes) + " outside=" + juce::String (c.changedOutsideGesture ? 1 : 0)
                        + " last=" + juce::String (c.lastValue, 6));
            }
        }
        else if (command == "reset")
        {
            recorder.reset();
            answer ("ok");
        }
        else if (command == "rss")
            answer ("ok " + juce::String (residentBytes()));
        else if (command == "element")
        {
            if (window == nullptr || server == nullptr)
                return answer ("error no served page open"), true;
            // The page answers from the web view's own process; the message thread is not needed.
            const auto reply = server->ask (juce::JSON::parse (rest), 5000);
            if (reply.isVoid())
                return answer ("error the probe did not answer"), true;
            answer ("ok " + onScreen (*window, reply));
        }
        else if (command == "hide" || command == "show")
        {
            if (window == nullptr)
                return answer ("error closed"), true;
            mapTopLevel (*window, command == "show");
            answer ("ok");
        }
        else if (command == "program")
        {
            if (rest.isNotEmpty())
                plugin.setCurrentProgram (rest.getIntValue());
            // Read back from the plug-in, so the answer shows the program in force and not the
            // number asked for.
            const int index = plugin.getCurrentProgram();
            answer ("ok " + juce::String (index) + " " + plugin.getProgramName (index));
        }
        else if (command == "quit")
            return false;
        else
            answer ("error unknown command " + command);
        return true;
    };

    // Printed once the audio has been started and before any command is read, so a test can wait
    // for it.
    answer ("ready home=" + juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName());
    juce::String pending;
    for (bool running = true; running;)
    {
        juce::StringArray lines;
        running = readLines (pending, lines);
        for (const auto& line : lines)
            if (line.isNotEmpty() && ! handle (line))
                running = false;
        // Commands wait at most this long; a shorter turn costs the idle host CPU of its own.
        pump (25);
    }

    // The editor goes while the audio still runs, as with "close". The recorder, declared first,
    // is destroyed last and stops listening then.
    window = nullptr;
    audio.stop();
    return 0;
}

} // namespace marrow::host

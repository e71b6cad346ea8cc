/*
 * Exercises a plug-in from the host's side and measures the effects: it tallies parameter reports,
 * feeds in a sine at real-time pace, shows the editor and reads process data from Linux's /proc.
 * It also serves pages over loopback HTTP and can question a script running in them. A question
 * goes from ask() to a request the script holds open, or into a queue until one arrives; the
 * answer comes back in a separate request and is matched by its id, with probeLock guarding the
 * exchange. The window and the pump functions belong to the message thread, while the audio, the
 * server and each connection have threads of their own.
 */
#include "tools/editor-host/EditorHost.h"

#include <cmath>
#include <optional>
#include <unistd.h>

namespace marrow::host
{

//==============================================================================
ParameterRecorder::ParameterRecorder (juce::AudioProcessor& p)
    : plugin (p)
{
    // Reports may arrive on other threads from here on; the lock and the maps are already built
    // when the constructor's body runs.
    plugin.addListener (this);
}

ParameterRecorder::~ParameterRecorder() { plugin.removeListener (this); }

juce::String ParameterRecorder::nameOf (int index) const
{
    const auto& parameters = plugin.getParameters();
    // The limit of 64 characters is part of the key that counts() is asked for. An index outside
    // the list is filed under its number.
    return juce::isPositiveAndBelow (index, parameters.size()) ? parameters[index]->getName (64) : juce::String (index);
}

ParameterRecorder::Counts ParameterRecorder::counts (const juce::String& parameterName) const
{
    // Returns a copy made under the lock, so later reports do not alter it. An unknown name gives
    // zero counts and adds no entry.
    const std::lock_guard guard (lock);
    const auto it = byName.find (parameterName);
    return it != byName.end() ? it->second : Counts {};
}

void ParameterRecorder::reset()
{
    const std::lock_guard guard (lock);
    byName.clear();
    // A gesture open at this moment is forgotten too, so changes that follow it count as outside
    // until the next begin.
    inGesture.clear();
}

void ParameterRecorder::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value)
{
    // The name is fetched before locking, here and in the gesture callbacks, so the plug-in is not
    // called while the lock is held.
    const auto name = nameOf (index);
    const std::lock_guard guard (lock);
    auto& c = byName[name];
    ++c.changes;
    c.lastValue = value;
    // Once set, the flag stays until reset(). Begin, change, end, change gives begins 1, ends 1,
    // changes 2 and the flag set.
    if (inGesture.count (name) == 0)
        c.changedOutsideGesture = true;
}

void ParameterRecorder::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    const auto name = nameOf (index);
    const std::lock_guard guard (lock);
    ++byName[name].begins;
    // A set, not a depth: a second begin for the same name adds nothing, and the first end closes
    // the gesture.
    inGesture.insert (name);
}

void ParameterRecorder::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    const auto name = nameOf (index);
    const std::lock_guard guard (lock);
    ++byName[name].ends;
    inGesture.erase (name);
}

//==============================================================================
AudioPump::AudioPump (juce::AudioProcessor& p, double rate, int block)
    : juce::Thread ("marrow audio"),
      plugin (p),
      sampleRate (rate),
      blockSize (block)
{
}

// The thread uses this class's members, so it has to stop before they are destroyed.
AudioPump::~AudioPump() { stop(); }

// Makes one block, processes it and sleeps until the next is due. It does not call prepareToPlay,
// so the plug-in must already be prepared for this rate and block size.
void AudioPump::run()
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    // The phase advance per sample, about 0.0288 radians at 48000 Hz. A block of 512 samples at
    // that rate lasts about 10.67 ms.
    const double step = juce::MathConstants<double>::twoPi * 220.0 / sampleRate;
    const double blockMs = 1000.0 * blockSize / sampleRate;
    double phase = 0.0;
    double next = juce::Time::getMillisecondCounterHiRes();

    while (! threadShouldExit())
    {
        // processBlock puts its output in the same buffer, so the sine is written afresh for each
        // block.
        for (int i = 0; i < blockSize; ++i)
        {
            const auto s = (float) (0.5 * std::sin (phase));
            buffer.setSample (0, i, s);
            buffer.setSample (1, i, s);
            // The phase carries over from block to block, which keeps the sine free of jumps, and
            // wrapping it keeps the number small.
            phase = std::fmod (phase + step, juce::MathConstants<double>::twoPi);
        }
        {
            // Held for the processing alone and released before the wait below, so code that needs
            // this lock is not kept out while the thread sleeps.
            const juce::ScopedLock processing (plugin.getCallbackLock());
            plugin.processBlock (buffer, midi);
        }
        ++blocks;

        // The due time moves by exact block lengths, so rounding the waits up does not add up to
        // drift: waking at 11 ms for a block due at 10.67 leaves 10.33 ms until the one due at
        // 21.33. A delay of up to 100 ms is made up by running blocks without waiting.
        next += blockMs;
        const double now = juce::Time::getMillisecondCounterHiRes();
        if (next > now)
            wait ((int) std::ceil (next - now));
        else if (now - next > 100.0)
            next = now; // fell far behind (a stalled machine): restart the cadence instead of racing
    }
}

//==============================================================================
EditorWindow::EditorWindow (juce::AudioProcessor& plugin)
{
    // A plug-in may give no editor; the frame is made all the same, so window() stays valid while
    // editor() returns null.
    pluginEditor.reset (plugin.createEditorAndMakeActive());
    frame = std::make_unique<juce::DocumentWindow> (plugin.getName(), juce::Colours::black,
                                                    juce::DocumentWindow::closeButton, true);
    frame->setUsingNativeTitleBar (true);
    if (pluginEditor != nullptr)
        frame->setContentNonOwned (pluginEditor.get(), true);
    frame->setTopLeftPosition (40, 40);
    frame->setVisible (true);
}

EditorWindow::~EditorWindow()
{
    // The frame does not own the editor, so it has to let go of it before the editor is deleted.
    // The explicit order also deletes the editor before the frame; the members' own order would do
    // the reverse.
    frame->clearContentComponent();
    pluginEditor = nullptr;
    frame = nullptr;
}

//==============================================================================
namespace
{
// The page's files with the types the plug-in serves them with (a drawing is shown only when it comes
// as one); text as UTF-8.
juce::String mimeOf (const juce::File& f)
{
    static const std::map<juce::String, juce::String> types {
        { ".html", "text/html; charset=utf-8" },
        { ".js", "text/javascript; charset=utf-8" },
        { ".css", "text/css" },
        { ".json", "application/json" },
        { ".svg", "image/svg+xml" },
        { ".webp", "image/webp" },
        { ".png", "image/png" },
        { ".woff2", "font/woff2" },
    };
    // The extension is lowered first, so ".SVG" is found as ".svg". Unknown types are sent as
    // plain bytes.
    const auto it = types.find (f.getFileExtension().toLowerCase());
    return it != types.end() ? it->second : juce::String ("application/octet-stream");
}
} // namespace

PageServer::PageServer (const juce::File& root, std::map<juce::String, juce::File> extraFiles,
                        const juce::File& probeScript)
    : juce::Thread ("marrow page server"),
      folder (root),
      extra (std::move (extraFiles)),
      probe (probeScript)
{
    // Added before the thread starts, because the connections' threads read this map without a
    // lock.
    if (probe != juce::File())
        extra["/probe/probe.js"] = probe;
    // Port 0 lets the system pick a free one, and the address keeps the server to this machine. If
    // listening fails, no thread starts and boundPort stays 0.
    if (listener.createListener (0, "127.0.0.1"))
    {
        boundPort = listener.getBoundPort();
        startThread();
    }
}

PageServer::~PageServer()
{
    // The flag is raised first, since connections waiting for a request look at it about once a
    // second, and run() joins them before it ends.
    signalThreadShouldExit();
    listener.close();
    stopThread (2000);
}

juce::String PageServer::url (const juce::String& path) const
{
    return "http://127.0.0.1:" + juce::String (boundPort) + path;
}

namespace
{
// The longest a probe's request for the next question is kept open before it gets an empty one.
constexpr double probeHoldMs = 20000.0;

// Sends one complete reply. The length is counted in bytes, each connection carries a single
// request, and no-store makes the browser fetch files again instead of showing old copies.
void respond (juce::StreamingSocket& client, const juce::String& status, const juce::String& type,
              const juce::MemoryBlock& body)
{
    juce::String head;
    head << "HTTP/1.1 " << status << "\r\nContent-Type: " << type << "\r\nContent-Length: " << (int) body.getSize()
         << "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    client.write (head.toRawUTF8(), (int) head.getNumBytesAsUTF8());
    client.write (body.getData(), (int) body.getSize());
}

void respondJson (juce::StreamingSocket& client, const juce::String& json)
{
    respond (client, "200 OK", "application/json", juce::MemoryBlock (json.toRawUTF8(), json.getNumBytesAsUTF8()));
}
} // namespace

void PageServer::run()
{
    while (! threadShouldExit())
    {
        // The short wait also sets how soon the loop sees the exit flag, finished connections and
        // a probe request held too long.
        if (listener.waitUntilReady (true, 100) == 1)
            if (std::unique_ptr<juce::StreamingSocket> client { listener.waitForNextConnection() })
            {
                // The flag is shared by the thread and its list entry, because the vector may move
                // its entries while the thread runs.
                auto done = std::make_shared<std::atomic<bool>> (false);
                connections.push_back ({ std::thread (
                                             [this, done, c = std::move (client)]() mutable
                                             {
                                                 answer (std::move (c));
                                                 *done = true;
                                             }),
                                         done });
            }

        for (auto it = connections.begin(); it != connections.end();)
            if (*it->done)
            {
                it->thread.join();
                it = connections.erase (it);
            }
            else
                ++it;

        const std::lock_guard guard (probeLock);
        // exchange empties the member before the reply goes out, so the same socket cannot be
        // answered twice; the socket is destroyed at the end of the statement.
        if (waitingProbe != nullptr && juce::Time::getMillisecondCounterHiRes() - waitingSince > probeHoldMs)
            handToProbe (*std::exchange (waitingProbe, nullptr), "{}");
    }
    // A std::thread destroyed without being joined would end the process.
    for (auto& connection : connections)
        connection.thread.join();
}

// Both callers hold probeLock and have already taken the socket out of waitingProbe.
void PageServer::handToProbe (juce::StreamingSocket& waiting, const juce::String& question)
{
    respondJson (waiting, question);
    waiting.close();
}

juce::var PageServer::ask (const juce::var& question, int timeoutMilliseconds)
{
    std::unique_lock guard (probeLock);
    const int id = nextQuestion++;
    // The id is written into the caller's own object, since a var shares the object it holds. It
    // is what pairs the answer with this question.
    if (auto* object = question.getDynamicObject())
        object->setProperty ("id", id);
    const auto text = juce::JSON::toString (question, true);
    if (waitingProbe != nullptr)
        handToProbe (*std::exchange (waitingProbe, nullptr), text);
    else
        questions.push_back (text);

    // The wait releases probeLock, which lets a connection's thread store the answer. The check
    // for this id keeps other answers and chance wake-ups from ending it.
    const bool came = probeAnswered.wait_for (guard, std::chrono::milliseconds (timeoutMilliseconds),
                                              [&] { return answers.count (id) > 0; });
    if (! came)
        return {};
    auto result = answers[id];
    answers.erase (id);
    return result;
}

void PageServer::answer (std::unique_ptr<juce::StreamingSocket> client)
{
    juce::MemoryBlock request;
    char chunk[4096];
    // Negative until the blank line that ends the head has arrived, which may take several reads.
    const auto headEnd = [&] { return request.toString().indexOf ("\r\n\r\n"); };
    // A connection opened ahead of its request may stay quiet for a while.
    for (int waited = 0; request.getSize() < 65536 && headEnd() < 0;)
    {
        if (client->waitUntilReady (true, 1000) != 1)
        {
            // Waiting in turns of one second lets the thread notice shutdown. The quiet turns add
            // up over the whole head, and after 60 of them the connection is dropped without a
            // reply.
            if (threadShouldExit() || ++waited == 60)
                return;
            continue;
        }
        const int n = client->read (chunk, (int) sizeof (chunk), false);
        if (n <= 0)
            return;
        request.append (chunk, (size_t) n);
    }

    const auto head = request.toString().substring (0, headEnd());
    const auto firstLine = head.upToFirstOccurrenceOf ("\r\n", false, false);
    // "GET /app.js?v=2 HTTP/1.1" gives "/app.js". The query is cut off before escapes are decoded,
    // so an escaped question mark stays part of the path.
    auto path = juce::URL::removeEscapeChars (firstLine.fromFirstOccurrenceOf (" ", false, false)
                                                  .upToFirstOccurrenceOf (" ", false, false)
                                                  .upToFirstOccurrenceOf ("?", false, false));
    if (path == "/")
        path = "/index.html";

    if (probe != juce::File() && path == "/probe/next")
    {
        // Looking at the queue and parking the request happen under one lock, so ask() cannot slip
        // a question in between and leave it unseen.
        const std::lock_guard guard (probeLock);
        if (! questions.empty())
        {
            respondJson (*client, questions.front());
            questions.erase (questions.begin());
        }
        else
        {
            // The socket outlives this thread: it stays open in the member until ask() or run()
            // replies. A request parked earlier is closed by being replaced.
            waitingProbe = std::move (client);
            waitingSince = juce::Time::getMillisecondCounterHiRes();
        }
        return;
    }

    if (probe != juce::File() && path == "/probe/answer")
    {
        // The body follows the head (which is ASCII, so its length in characters is its length in
        // bytes); its length is announced.
        const auto bodyStart = (size_t) headEnd() + 4;
        const auto length = (size_t) head.fromFirstOccurrenceOf ("Content-Length:", false, true).trim().getIntValue();
        // Part of the body may have come with the head, so only the rest is read. Reading stops at
        // about 1 MiB or when the sender is quiet for two seconds.
        while (request.getSize() < bodyStart + length && request.getSize() < 1 << 20
               && client->waitUntilReady (true, 2000) == 1)
        {
            const int n = client->read (chunk, (int) sizeof (chunk), false);
            if (n <= 0)
                break;
            request.append (chunk, (size_t) n);
        }
        const auto parsed = juce::JSON::parse (juce::String::fromUTF8 (
            static_cast<const char*> (request.getData()) + bodyStart, (int) (request.getSize() - bodyStart)));
        // Replies before locking, so the socket write does not hold up others that need probeLock.
        respond (*client, "204 No Content", "text/plain", {});
        const std::lock_guard guard (probeLock);
        answers[(int) parsed["id"]] = parsed;
        probeAnswered.notify_all();
        return;
    }

    // Only the folder's own files and the extra ones: a path that leaves the folder finds nothing.
    juce::File file;
    // An extra path wins over a file in the folder. The leading slash is dropped because
    // getChildFile would take the path as absolute: "/css/a.css" is looked up as css/a.css.
    if (const auto it = extra.find (path); it != extra.end())
        file = it->second;
    else if (const auto candidate = folder.getChildFile (path.fromFirstOccurrenceOf ("/", false, false));
             path.startsWithChar ('/') && candidate.isAChildOf (folder))
        file = candidate;

    juce::MemoryBlock body;
    // The file is loaded as part of this test, so a failed read gets the same reply as a missing
    // file or a method other than GET.
    if (! firstLine.startsWith ("GET ") || ! file.existsAsFile() || ! file.loadFileAsData (body))
    {
        respond (*client, "404 Not Found", "text/plain", juce::MemoryBlock ("not found", 9));
        return;
    }
    if (probe != juce::File() && file.hasFileExtension ("html"))
    {
        // The probe comes last, after the page's own scripts.
        const auto tag = "<script type=\"module\" src=\"/probe/probe.js\"></script>\n</body>";
        // The tag text ends with the closing body tag it replaces. A page without one is served
        // unchanged.
        const auto page = body.toString().replace ("</body>", tag);
        body = juce::MemoryBlock (page.toRawUTF8(), page.getNumBytesAsUTF8());
    }
    respond (*client, "200 OK", mimeOf (file), body);
}

//==============================================================================
void pump (int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

// The predicate is tried before the first turn and after each one, so a condition that already
// holds returns at once. The time can be overrun by about one turn.
bool pumpUntil (const std::function<bool()>& predicate, int timeoutMilliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;
    while (! predicate())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        pump (20);
    }
    return true;
}

juce::int64 residentBytes()
{
    juce::StringArray fields;
    // The second field of statm is the resident size in pages: 25000 pages of 4096 bytes make
    // 102400000 bytes. If the file cannot be read, the result is 0.
    fields.addTokens (juce::File ("/proc/self/statm").loadFileAsString(), " ", "");
    return fields[1].getLargeIntValue() * (juce::int64) sysconf (_SC_PAGESIZE);
}

namespace
{
struct ProcStat
{
    int pid = 0, parent = 0;
    char state = '?';
};

std::optional<ProcStat> readStat (int pid)
{
    const auto text = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    if (text.isEmpty())
        return std::nullopt;
    // The command name is in parentheses and may itself hold spaces or parentheses.
    juce::StringArray rest;
    // From "4211 (Web (x)) S 4100" this leaves "S 4100", so the state comes first and the parent's
    // pid second.
    rest.addTokens (text.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
    if (rest.size() < 2)
        return std::nullopt;
    return ProcStat { pid, rest[1].getIntValue(), (char) rest[0][0] };
}
} // namespace

// Reads each process's parent in one pass over /proc, then walks down from this process, which is
// not itself in the result.
std::map<int, juce::String> descendantProcesses()
{
    std::multimap<int, int> children;
    for (const auto& entry :
         juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto name = entry.getFile().getFileName();
        if (! name.containsOnly ("0123456789"))
            continue;
        // A process can end between the listing and this read; it is then left out.
        if (const auto stat = readStat (name.getIntValue()))
            children.emplace (stat->parent, stat->pid);
    }

    std::map<int, juce::String> found;
    std::vector<int> queue { (int) getpid() };
    while (! queue.empty())
    {
        // Taken from the back, so the walk goes depth first; the order does not matter, as the
        // result is sorted by pid.
        const int parent = queue.back();
        queue.pop_back();
        for (auto [it, end] = children.equal_range (parent); it != end; ++it)
        {
            juce::MemoryBlock cmd;
            juce::File ("/proc/" + juce::String (it->second) + "/cmdline").loadFileAsData (cmd);
            // The kernel separates the arguments with zero bytes. Spaces let the text be cut at
            // the first one to get the program.
            for (size_t i = 0; i < cmd.getSize(); ++i)
                if (cmd[i] == 0)
                    cmd[i] = ' ';
            found[it->second] = cmd.toString().trim();
            queue.push_back (it->second);
        }
    }
    return found;
}

bool processExited (int pid)
{
    const auto stat = readStat (pid);
    // A zombie keeps its /proc entry until its parent collects it, so a missing entry alone would
    // not show that it has ended.
    return ! stat.has_value() || stat->state == 'Z' || stat->state == 'X';
}

} // namespace marrow::host

#pragma once

#include "tools/host/HostedPlugin.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

// A small host that shows the plug-in's real editor: the bundle loaded through JUCE's VST3 hosting,
// audio processed on its own thread at the real-time cadence while the editor is open in a top-level
// window, and everything a test needs to watch from the host's side: parameter values and gestures,
// the editor's web-view processes, the host's resident memory, the interface log, and a page server
// on 127.0.0.1 for development pages.
namespace marrow::host
{

// Counts what the host sees of each parameter: gesture begins and ends and value changes, as a DAW
// records automation. Filled on whatever thread the plug-in reports on.
class ParameterRecorder : private juce::AudioProcessorListener
{
public:
    struct Counts
    {
        int begins = 0, ends = 0, changes = 0;
        float lastValue = 0.0f;
        bool changedOutsideGesture = false;
    };

    explicit ParameterRecorder (juce::AudioProcessor& plugin);
    ~ParameterRecorder() override;

    Counts counts (const juce::String& parameterName) const;
    void reset();

private:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    juce::String nameOf (int index) const;

    juce::AudioProcessor& plugin;
    mutable std::mutex lock;
    std::map<juce::String, Counts> byName;
    std::set<juce::String> inGesture;
};

// Processes a stereo sine (amplitude 0.5, 220 Hz) through the plug-in in blocks, one block per block
// duration, on a thread of its own: the audio side a host runs while its user looks at the editor.
class AudioPump : private juce::Thread
{
public:
    AudioPump (juce::AudioProcessor& plugin, double sampleRate, int blockSize);
    ~AudioPump() override;

    void start() { startThread (juce::Thread::Priority::high); }
    void stop() { stopThread (2000); }
    juce::int64 blocksProcessed() const noexcept { return blocks.load(); }

private:
    void run() override;

    juce::AudioProcessor& plugin;
    double sampleRate;
    int blockSize;
    std::atomic<juce::int64> blocks { 0 };
};

// The plug-in's editor in a top-level window.
class EditorWindow
{
public:
    explicit EditorWindow (juce::AudioProcessor& plugin);
    ~EditorWindow();

    juce::AudioProcessorEditor* editor() const noexcept { return pluginEditor.get(); }
    juce::Component& window() noexcept { return *frame; }

private:
    std::unique_ptr<juce::AudioProcessorEditor> pluginEditor;
    std::unique_ptr<juce::DocumentWindow> frame;
};

// Serves one folder (and a few extra files under fixed paths) over HTTP on 127.0.0.1 at a free port.
//
// With a probe script, every HTML page it serves also loads that script (the host's own, never part
// of the plug-in's page), and the page can then be asked about its elements: ask() hands the probe a
// question and waits for its answer. The probe keeps one request for the next question open at the
// server while it waits, so it does nothing periodic; the server answers that request with an empty
// question after a while so that it never times out.
class PageServer : private juce::Thread
{
public:
    PageServer (const juce::File& folder, std::map<juce::String, juce::File> extraFiles,
                const juce::File& probeScript = {});
    ~PageServer() override;

    int port() const noexcept { return boundPort; }
    juce::String url (const juce::String& path = "/") const;

    // A question for the probe (a JSON object, which gets an "id"); the probe's answer (a JSON object),
    // or a void value when none came within the time.
    juce::var ask (const juce::var& question, int timeoutMilliseconds);

private:
    void run() override;
    void answer (std::unique_ptr<juce::StreamingSocket> client);
    void handToProbe (juce::StreamingSocket& waiting, const juce::String& question);

    juce::File folder;
    std::map<juce::String, juce::File> extra;
    juce::File probe;
    juce::StreamingSocket listener;
    int boundPort = 0;

    // One thread per connection: a browser opens connections ahead of its requests, and one that waits
    // must not hold up the others.
    struct Connection
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Connection> connections;

    // The probe's side, shared by the connections' threads and the asking thread.
    std::mutex probeLock;
    std::condition_variable probeAnswered;
    std::unique_ptr<juce::StreamingSocket> waitingProbe;
    double waitingSince = 0.0;
    std::vector<juce::String> questions;
    std::map<int, juce::var> answers;
    int nextQuestion = 1;
};

// Runs the host's message loop for the given time (the plug-in's timers and web view live on it).
void pump (int milliseconds);

// Runs the message loop until the predicate holds or the time is up; true when it held.
bool pumpUntil (const std::function<bool()>& predicate, int timeoutMilliseconds);

// The host process's resident memory in bytes.
juce::int64 residentBytes();

// The processes below this one (pid and command line), such as the web view's helper and WebKit's
// own processes.
std::map<int, juce::String> descendantProcesses();

// True when the process has exited (gone, or a zombie waiting for its parent).
bool processExited (int pid);

} // namespace marrow::host

// The editor bridge's native functions with the inputs that once made them slow: a long message for
// the interface log, and a user preset folder holding ten thousand presets (listing, saving, loading
// and deleting through the functions the page calls, each answer turned into the JSON text the web
// view carries). Run on demand:
//     build/bench/marrow_state_bench --benchmark_filter='Log|Folder'
// The same calls timed from the page in the real web view: marrow-editor-host --bench-presets.

#include "editor/InterfaceLog.h"
#include "editor/PageBridge.h"
#include "processor/FxProcessor.h"

#include "bench_plugin.h"

#include <benchmark/benchmark.h>

namespace
{
using marrow::FxProcessor;

void LogLongMessage (benchmark::State& state)
{
    const auto file = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("log/ui.log");
    // Text with a line feed every 80 characters, as a stack trace or a dump would have.
    const auto line = juce::String::repeatedString ("e", 79) + "\n";
    const auto message = juce::String::repeatedString (line, (int) (state.range (0) / 80));
    for (auto _ : state)
    {
        marrow::uilog::append (file, message);
        state.PauseTiming();
        file.deleteFile();
        state.ResumeTiming();
    }
    state.counters["message_bytes"] = (double) message.getNumBytesAsUTF8();
}
BENCHMARK (LogLongMessage)->Arg (64 << 10)->Arg (512 << 10)->Arg (10 << 20)->Unit (benchmark::kMillisecond);

// The page's size calls are not timed here.
struct NoWindow : marrow::bridge::StageWindow
{
    void setStageSize (double, double) override {}
    void setWindowWidth (int) override {}
};

// The bridge of one plug-in instance, called as the page calls it; the answer is made into the JSON
// text that the framework sends to the web view.
class PageCalls
{
public:
    explicit PageCalls (FxProcessor& p)
        : functions (marrow::bridge::nativeFunctions (p, window, {}, nullptr))
    {
    }

    size_t call (const char* name, const juce::Array<juce::var>& args = {})
    {
        size_t bytes = 0;
        for (auto& [id, f] : functions)
            if (id.toString() == name)
                f (args, [&] (juce::var answer) { bytes = juce::JSON::toString (answer, true).getNumBytesAsUTF8(); });
        return bytes;
    }

private:
    NoWindow window;
    std::vector<marrow::bridge::NamedFunction> functions;
};

// A preset folder of `count` presets as the plug-in writes them ("Preset 00000" ...), listed once and
// left alone for a few seconds: files changed in the last three seconds are read again at every
// listing, so the figures that follow are those of a folder as it usually stands.
void fillFolder (FxProcessor& p, int count)
{
    const auto dir = p.userPresetDir();
    dir.deleteRecursively();
    dir.createDirectory();
    PageCalls calls (p);
    calls.call ("savePreset", { "Preset template" });
    const auto text = dir.getChildFile ("Preset template.json").loadFileAsString();
    dir.getChildFile ("Preset template.json").deleteFile();
    for (int i = 0; i < count; ++i)
        dir.getChildFile ("Preset " + juce::String (i).paddedLeft ('0', 5) + ".json").replaceWithText (text);
    calls.call ("presets");
    juce::Thread::sleep (3500);
}

void FolderList (benchmark::State& state)
{
    auto p = marrow::bench::makePlugin();
    fillFolder (*p, (int) state.range (0));
    PageCalls calls (*p);
    size_t bytes = 0;
    for (auto _ : state)
        bytes = calls.call ("presets");
    state.counters["answer_bytes"] = (double) bytes;
}
BENCHMARK (FolderList)->Arg (10000)->Unit (benchmark::kMillisecond)->Iterations (5);

// The first listing of a plug-in instance (the editor opened in an instance that has listed nothing
// yet): every file is read.
void FolderListFirst (benchmark::State& state)
{
    auto p = marrow::bench::makePlugin();
    fillFolder (*p, (int) state.range (0));
    for (auto _ : state)
    {
        state.PauseTiming();
        auto fresh = marrow::bench::makePlugin();
        PageCalls calls (*fresh);
        state.ResumeTiming();
        calls.call ("presets");
    }
}
BENCHMARK (FolderListFirst)->Arg (10000)->Unit (benchmark::kMillisecond)->Iterations (3);

// One preset call again and again on a folder of ten thousand presets; `args` gives the arguments of
// the i-th call.
constexpr int manyPresets = 10000;
using Arguments = juce::Array<juce::var> (*) (int i);

void FolderCall (benchmark::State& state, const char* name, Arguments args)
{
    auto p = marrow::bench::makePlugin();
    fillFolder (*p, manyPresets);
    PageCalls calls (*p);
    int i = 0;
    for (auto _ : state)
        calls.call (name, args (i++));
}
juce::String presetName (int i) { return "Preset " + juce::String (i % manyPresets).paddedLeft ('0', 5); }
BENCHMARK_CAPTURE (FolderCall, save, "savePreset",
                   [] (int i) { return juce::Array<juce::var> { "Saved " + juce::String (i % 3) }; })
    ->Unit (benchmark::kMillisecond)
    ->Iterations (5);
BENCHMARK_CAPTURE (FolderCall, load, "loadPreset",
                   [] (int i) {
                       return juce::Array<juce::var> { juce::var ("user"), presetName (i * 997) };
                   })
    ->Unit (benchmark::kMillisecond)
    ->Iterations (5);
BENCHMARK_CAPTURE (FolderCall, delete, "deletePreset",
                   [] (int i) { return juce::Array<juce::var> { presetName (i * 7) }; })
    ->Unit (benchmark::kMillisecond)
    ->Iterations (5);

// A thousand presets of 60 KB each (a preset with a long note of its own), listed again and again.
void FolderListLargePresets (benchmark::State& state)
{
    auto p = marrow::bench::makePlugin();
    const auto dir = p->userPresetDir();
    dir.deleteRecursively();
    dir.createDirectory();
    const auto text =
        "{\"note\": \"" + juce::String::repeatedString ("n", 60 << 10) + "\", \"values\": {\"drive\": 5}}";
    for (int i = 0; i < 1000; ++i)
        dir.getChildFile ("Large " + juce::String (i).paddedLeft ('0', 4) + ".json").replaceWithText (text);
    PageCalls calls (*p);
    calls.call ("presets");
    juce::Thread::sleep (3500);
    for (auto _ : state)
        calls.call ("presets");
}
BENCHMARK (FolderListLargePresets)->Unit (benchmark::kMillisecond)->Iterations (5);

// Saves in a row into a folder that starts empty, as a user building a library would.
void FolderSavesInARow (benchmark::State& state)
{
    auto p = marrow::bench::makePlugin();
    for (auto _ : state)
    {
        state.PauseTiming();
        p->userPresetDir().deleteRecursively();
        PageCalls calls (*p);
        state.ResumeTiming();
        for (int i = 0; i < state.range (0); ++i)
            calls.call ("savePreset", { "Take " + juce::String (i) });
    }
}
BENCHMARK (FolderSavesInARow)->Arg (2000)->Unit (benchmark::kMillisecond)->Iterations (1);
} // namespace

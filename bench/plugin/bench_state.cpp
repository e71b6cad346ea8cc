// Saving and restoring the plug-in's state and listing user presets, with the inputs that once made
// them slow: a restored state carrying many attributes the plug-in does not know, and a preset folder
// holding a thousand files far larger than a preset. Run on demand:
//     build/bench/marrow_state_bench --benchmark_filter=Save

#include "bench_plugin.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <fstream>

#include <unistd.h>

namespace
{
using marrow::bench::makePlugin;

// The plug-in's own state with `count` unknown attributes added to its root (about 16 bytes each).
juce::MemoryBlock stateWithUnknownAttributes (marrow::FxProcessor& p, int count)
{
    juce::MemoryBlock own;
    p.getStateInformation (own);
    auto xml =
        juce::String::fromUTF8 (static_cast<const char*> (own.getData()) + 8,
                                (int) juce::ByteOrder::littleEndianInt (static_cast<const char*> (own.getData()) + 4));
    juce::MemoryOutputStream extra;
    for (int i = 0; i < count; ++i)
        extra << " unknownAttr" << (100000 + i) << "=\"v\"";
    xml = xml.replaceFirstOccurrenceOf ("<STATE", "<STATE" + extra.toString());
    juce::MemoryOutputStream m;
    m << "VC2!";
    const auto utf8 = xml.toUTF8();
    m.writeInt ((int) utf8.sizeInBytes() - 1);
    m.write (utf8.getAddress(), utf8.sizeInBytes() - 1);
    m.writeByte (0);
    return m.getMemoryBlock();
}

void SaveAfterRestoringUnknownAttributes (benchmark::State& state)
{
    auto p = makePlugin();
    const auto hostile = stateWithUnknownAttributes (*p, (int) state.range (0));
    p->setStateInformation (hostile.getData(), (int) hostile.getSize());
    juce::MemoryBlock saved;
    for (auto _ : state)
    {
        p->getStateInformation (saved);
        benchmark::DoNotOptimize (saved.getData());
    }
    state.counters["state_bytes"] = (double) hostile.getSize();
    state.counters["saved_bytes"] = (double) saved.getSize();
}
BENCHMARK (SaveAfterRestoringUnknownAttributes)
    ->Arg (30000)
    ->Arg (100000)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1);

void RestoreUnknownAttributes (benchmark::State& state)
{
    auto p = makePlugin();
    const auto hostile = stateWithUnknownAttributes (*p, (int) state.range (0));
    for (auto _ : state)
        p->setStateInformation (hostile.getData(), (int) hostile.getSize());
}
BENCHMARK (RestoreUnknownAttributes)->Arg (30000)->Arg (100000)->Unit (benchmark::kMillisecond)->Iterations (1);

double residentMB()
{
    std::ifstream statm ("/proc/self/statm");
    double pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (double) sysconf (_SC_PAGESIZE) / (1 << 20);
}

// A state whose interface state is 100 MB: restoring it, then saving three times (as a host autosaves);
// the memory still held afterwards by the plug-in and the last save.
void RestoreAndSaveLargeUi (benchmark::State& state)
{
    auto p = makePlugin();
    juce::MemoryOutputStream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<STATE ui=\"" << juce::String::repeatedString ("u", 100 << 20)
        << "\"/>";
    juce::MemoryOutputStream m;
    m << "VC2!";
    m.writeInt ((int) xml.getDataSize());
    m << xml.getMemoryBlock();
    m.writeByte (0);
    const auto hostile = m.getMemoryBlock();
    xml.reset();
    m.reset();
    const auto before = residentMB();
    juce::MemoryBlock saved;
    for (auto _ : state)
    {
        p->setStateInformation (hostile.getData(), (int) hostile.getSize());
        for (int i = 0; i < 3; ++i)
            p->getStateInformation (saved);
    }
    state.counters["saved_bytes"] = (double) saved.getSize();
    state.counters["held_MB"] = residentMB() - before;
}
BENCHMARK (RestoreAndSaveLargeUi)->Unit (benchmark::kMillisecond)->Iterations (1);

// A preset folder with two presets and 1000 sparse files of 900 KB named *.json.
juce::File folderWithLargeFiles (marrow::FxProcessor& p)
{
    const auto dir = p.userPresetDir();
    if (! dir.getChildFile ("Big 0999.json").existsAsFile())
    {
        dir.createDirectory();
        dir.getChildFile ("Good A.json").replaceWithText (R"({"values": {"drive": 7}})");
        dir.getChildFile ("Good B.json").replaceWithText (R"({"values": {"drive": 2}})");
        for (int i = 0; i < 1000; ++i)
        {
            const auto f = dir.getChildFile ("Big " + juce::String (i).paddedLeft ('0', 4) + ".json");
            f.create();
            if (truncate (f.getFullPathName().toRawUTF8(), 900 * 1024) != 0)
                break;
        }
    }
    return dir;
}

void ListPresetsBesideLargeFiles (benchmark::State& state)
{
    auto p = makePlugin();
    folderWithLargeFiles (*p);
    for (auto _ : state)
        benchmark::DoNotOptimize (p->userPresets().size());
}
BENCHMARK (ListPresetsBesideLargeFiles)->Unit (benchmark::kMillisecond)->Iterations (2);

void LoadPresetBesideLargeFiles (benchmark::State& state)
{
    auto p = makePlugin();
    folderWithLargeFiles (*p);
    int i = 0;
    for (auto _ : state)
        p->loadPreset ("user", (i++ % 2) == 0 ? "Good A" : "Good B");
}
BENCHMARK (LoadPresetBesideLargeFiles)->Unit (benchmark::kMillisecond)->Iterations (2);
} // namespace

// The plug-in code expects the framework to be initialised; HOME points at a temporary folder, so the
// user's own presets are never touched.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto home = juce::File::createTempFile ("marrow-bench-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    home.deleteRecursively();
    return 0;
}

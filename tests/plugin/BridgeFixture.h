#pragma once

// The editor bridge's native functions called as the page calls them, on a plug-in with a fresh home
// folder and a plain editor for the page's size calls.

#include "PluginHelpers.h"
#include "editor/PageBridge.h"

#include <limits>

namespace marrow::testing
{
inline constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
inline constexpr double inf = std::numeric_limits<double>::infinity();

// A plain editor holding the aspect the way WebEditor does, for the page's size calls.
struct TestWindow : juce::AudioProcessorEditor, bridge::StageWindow
{
    explicit TestWindow (juce::AudioProcessor& p)
        : juce::AudioProcessorEditor (p)
    {
        setResizable (true, true);
        bridge::applyAspect (*this, aspect);
        bridge::setWidth (*this, aspect, bridge::defaultWidth);
    }
    void setStageSize (double w, double h) override
    {
        aspect = w / h;
        bridge::applyAspect (*this, aspect);
    }
    void setWindowWidth (int w) override { bridge::setWidth (*this, aspect, w); }

    double aspect = 1528.0 / 1101.0;
};

inline juce::var object (std::initializer_list<std::pair<const char*, juce::var>> entries)
{
    auto o = std::make_unique<juce::DynamicObject>();
    for (const auto& [k, v] : entries)
        o->setProperty (k, v);
    return juce::var (o.release());
}

inline juce::StringArray keysOf (const juce::var& v)
{
    juce::StringArray keys;
    if (auto* o = v.getDynamicObject())
        for (const auto& [k, _] : o->getProperties())
            keys.add (k.toString());
    return keys;
}

inline juce::StringArray namesOf (const juce::var& array)
{
    juce::StringArray names;
    if (auto* a = array.getArray())
        for (const auto& e : *a)
            names.add (e["name"].toString());
    return names;
}

class Bridge : public ::testing::Test
{
protected:
    void SetUp() override
    {
        plugin = makePlugin();
        window = std::make_unique<TestWindow> (*plugin);
        logFile = home.dir.getChildFile ("log/ui.log");
        functions =
            bridge::nativeFunctions (*plugin, *window, logFile, [this] (const juce::File& f) { revealed.add (f); });
    }
    void TearDown() override
    {
        window = nullptr;
        plugin = nullptr;
    }

    juce::var call (const juce::String& name, const juce::Array<juce::var>& args = {})
    {
        for (auto& [id, f] : functions)
            if (id.toString() == name)
            {
                juce::var answer;
                int completions = 0;
                f (args,
                   [&] (juce::var v)
                   {
                       answer = v;
                       ++completions;
                   });
                EXPECT_EQ (completions, 1) << name << " completes exactly once, before it returns";
                return answer;
            }
        ADD_FAILURE() << "no native function " << name;
        return {};
    }

    float plain (const char* id) { return raw (*plugin, id); }

    TempHome home;
    std::unique_ptr<FxProcessor> plugin;
    std::unique_ptr<TestWindow> window;
    juce::File logFile;
    juce::Array<juce::File> revealed;
    std::vector<bridge::NamedFunction> functions;
};

} // namespace marrow::testing

#pragma once

#include "plugin/PluginTesting.h"
#include "processor/FxProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace juce
{
inline void PrintTo (const StringArray& a, std::ostream* os) { *os << "[" << a.joinIntoString (", ") << "]"; }
inline void PrintTo (const String& s, std::ostream* os) { *os << '"' << s << '"'; }
} // namespace juce

namespace marrow::testing
{

inline std::unique_ptr<FxProcessor> makePlugin()
{
    std::unique_ptr<juce::AudioProcessor> created (createPluginFilter());
    auto* fx = dynamic_cast<FxProcessor*> (created.get());
    if (fx == nullptr)
        throw std::runtime_error ("the plug-in is not built on the processor base");
    created.release();
    return std::unique_ptr<FxProcessor> (fx);
}

inline juce::RangedAudioParameter& param (FxProcessor& p, const char* id)
{
    auto* r = p.apvts.getParameter (id);
    if (r == nullptr)
        throw std::runtime_error (std::string ("no parameter ") + id);
    return *r;
}

inline float raw (FxProcessor& p, const char* id) { return p.apvts.getRawParameterValue (id)->load(); }

// Sets a parameter as a host would, by its plain value.
inline void setPlain (FxProcessor& p, const char* id, float plain)
{
    auto& r = param (p, id);
    r.setValueNotifyingHost (r.convertTo0to1 (plain));
}

// Points HOME at a fresh temporary folder for the test's lifetime, so user presets never touch the
// real home folder.
class TempHome
{
public:
    TempHome()
        : dir (juce::File::createTempFile ("marrow-home"))
    {
        dir.createDirectory();
        if (const char* h = std::getenv ("HOME"))
            old = h;
        setenv ("HOME", dir.getFullPathName().toRawUTF8(), 1);
    }
    ~TempHome()
    {
        setenv ("HOME", old.toRawUTF8(), 1);
        dir.deleteRecursively();
    }
    juce::File presets() const { return dir.getChildFile ("Music/Marrowick Audio/Copper Newt/Presets"); }

    juce::File dir;
    juce::String old;
};

// Writes a file, with its folder, as text.
inline void writeFile (const juce::File& f, const juce::String& text)
{
    f.getParentDirectory().createDirectory();
    ASSERT_TRUE (f.replaceWithText (text));
}

// The presets' names, in their order.
inline juce::StringArray names (const std::vector<FxProcessor::Preset>& presets)
{
    juce::StringArray n;
    for (const auto& p : presets)
        n.add (p.name);
    return n;
}

// The plug-in's saved state as the host receives it.
inline juce::MemoryBlock stateOf (FxProcessor& p)
{
    juce::MemoryBlock m;
    p.getStateInformation (m);
    return m;
}

// Processes silence so that the plug-in takes a parameter snapshot.
inline void processSilence (juce::AudioProcessor& p, int n = 64)
{
    juce::AudioBuffer<float> b (2, n);
    b.clear();
    juce::MidiBuffer midi;
    p.processBlock (b, midi);
}

} // namespace marrow::testing

// The built VST3 bundle, loaded through JUCE's VST3 hosting as a DAW loads it.

#include "tools/host/HostedPlugin.h"

#include <gtest/gtest.h>

namespace
{
// Used both to load the plug-in and, in the identity test, to look at files inside the bundle.
const juce::File bundle { MARROW_VST3_BUNDLE };

// Owns one loaded and prepared plug-in for the length of a test. A failed load leaves the pointer
// null, so each test asserts on loaded.plugin before it uses the operators or param(), which
// dereference it.
struct Hosted
{
    explicit Hosted (double rate = 48000.0, int block = 512)
        : loaded (marrow::host::loadPrepared (bundle, rate, block))
    {
    }
    // Also runs when an ASSERT leaves the test early. The body comes before the members are
    // destroyed, so the plug-in still exists when its resources are released.
    ~Hosted()
    {
        if (loaded.plugin != nullptr)
            loaded.plugin->releaseResources();
    }
    juce::AudioPluginInstance& operator*() { return *loaded.plugin; }
    juce::AudioPluginInstance* operator->() { return loaded.plugin.get(); }
    // Throws on an unknown name, which GoogleTest reports as a failure of that test, so callers
    // get a reference and need no null check.
    juce::AudioProcessorParameter& param (const char* name)
    {
        auto* p = marrow::host::findParameter (*loaded.plugin, name);
        if (p == nullptr)
            throw std::runtime_error (std::string ("no parameter ") + name);
        return *p;
    }
    marrow::host::Loaded loaded;
};

// The channels differ in height and sign, so swapped or summed channels cannot pass for the right
// output. The position must lie below n.
juce::AudioBuffer<float> impulseAt (int n, int at)
{
    juce::AudioBuffer<float> b (2, n);
    b.clear();
    b.setSample (0, at, 1.0f);
    b.setSample (1, at, -0.5f);
    return b;
}
} // namespace

TEST (Host, IdentityAsTheHostSeesIt)
{
    Hosted h;
    ASSERT_NE (h.loaded.plugin, nullptr) << h.loaded.error;
    const auto& d = h.loaded.description;
    EXPECT_EQ (d.name, "Copper Newt");
    EXPECT_EQ (d.manufacturerName, "Marrowick Audio");
    EXPECT_EQ (d.version, "0.1.0");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_EQ (d.category, "Fx|Fx Distortion");
    EXPECT_FALSE (d.isInstrument);
    // The description above was filled in by loading; from here on the running instance is asked.
    EXPECT_EQ (h->getName(), "Copper Newt");
    EXPECT_FALSE (h->acceptsMidi());
    EXPECT_FALSE (h->producesMidi());
    EXPECT_DOUBLE_EQ (h->getTailLengthSeconds(), 1.0);

    // The class identifiers carry the manufacturer and plug-in codes after the framework's prefix.
    EXPECT_TRUE (bundle.getChildFile ("Contents/x86_64-linux/Copper Newt.so").existsAsFile());
    // A file that cannot be read gives an empty string, so a missing moduleinfo.json fails the two
    // checks below.
    const auto text = bundle.getChildFile ("Contents/Resources/moduleinfo.json").loadFileAsString();
    EXPECT_TRUE (text.contains ("ABCDEF019182FAEB4D72776B436E7774")); // "Mrwk" "Cnwt"
    EXPECT_TRUE (text.contains ("ABCDEF011234ABCD4D72776B436E7774"));
}

TEST (Host, FourteenParametersInOrderWithTheirDefaultsAndText)
{
    Hosted h;
    ASSERT_NE (h.loaded.plugin, nullptr) << h.loaded.error;
    struct Row
    {
        const char* name;
        const char* text;
        const char* label;
        // On the host's 0 to 1 scale, while text is in the parameter's units: Drive 3.0 is 0.3,
        // and Bias 0.00 sits in the middle at 0.5.
        float normalisedDefault;
    };
    const Row rows[] = {
        { "Style", "Tape", "", 0.0f },   { "Drive", "3.0", "", 0.3f },        { "Punish", "0.0", "", 0.0f },
        { "Bias", "0.00", "", 0.5f },    { "Low Cut", "20", "Hz", 0.0f },     { "Thump", "Off", "", 0.0f },
        { "Tone", "0.0", "", 0.5f },     { "High Cut", "20000", "Hz", 1.0f }, { "Steep", "Off", "", 0.0f },
        { "Auto Gain", "On", "", 1.0f }, { "Quality", "4x", "", 0.5f },       { "Mix", "100.0", "%", 1.0f },
        { "Output", "0.0", "dB", 0.5f }, { "Bypass", "Off", "", 0.0f },
    };
    const auto& params = h->getParameters();
    // Needed before the loop indexes 0 to 13. More are allowed here because of the framework's
    // extra parameter.
    ASSERT_GE (params.size(), 14);
    for (int i = 0; i < 14; ++i)
    {
        auto* p = params[i];
        EXPECT_EQ (p->getName (64), rows[i].name);
        EXPECT_EQ (p->getCurrentValueAsText(), rows[i].text) << rows[i].name;
        EXPECT_EQ (p->getLabel(), rows[i].label) << rows[i].name;
        EXPECT_NEAR (p->getDefaultValue(), rows[i].normalisedDefault, 1.0e-6f) << rows[i].name;
        // A fresh instance must also start at its defaults, not merely report them.
        EXPECT_NEAR (p->getValue(), rows[i].normalisedDefault, 1.0e-6f) << rows[i].name;
    }
    // The framework adds its own program-change parameter after ours, when there are programs.
    for (int i = 14; i < params.size(); ++i)
        EXPECT_EQ (params[i]->getName (64), "Program");
    // With the loop above, this allows at most one extra parameter, named Program.
    EXPECT_LE (params.size(), 15);

    // Value text the host asks for at other values.
    EXPECT_EQ (h.param ("Low Cut").getText (0.5f, 64), "141.421");
    // For a choice parameter 1.0 is the last entry; Quality has 4x at 0.5 and 8x at 1.0.
    EXPECT_EQ (h.param ("Style").getText (1.0f, 64), "Pentode");
    EXPECT_EQ (h.param ("Quality").getText (1.0f, 64), "8x");
    // The unit may be typed along with the number: 45% parses as 45, which is 0.45 of the range.
    EXPECT_NEAR (h.param ("Mix").getValueForText ("45%"), 0.45f, 1.0e-6f);
}

TEST (Host, TypedNonsenseNeverMakesAParameterNonFinite)
{
    Hosted h;
    ASSERT_NE (h.loaded.plugin, nullptr) << h.loaded.error;
    for (const char* name : { "Drive", "Mix", "Low Cut", "Output" })
        for (const char* typed : { "nan", "inf", "-inf", "1e999" })
        {
            auto& p = h.param (name);
            // Text that gives no finite number must convert to the value the parameter already
            // has, so this is the expected result. The text 1e999 looks like a number but is
            // beyond the range of a double.
            const float before = p.getValue();
            const float v = p.getValueForText (typed);
            EXPECT_TRUE (std::isfinite (v)) << name << " " << typed;
            EXPECT_EQ (v, before) << name << " " << typed;
        }
}

TEST (Host, LatencyIs113SamplesAtEveryRate)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        // A new instance for each rate, released at the end of the pass. The latency is fixed in
        // samples, not in time: 113 samples are about 2.56 ms at 44.1 kHz and 1.18 ms at 96 kHz.
        Hosted h (rate, 256);
        ASSERT_NE (h.loaded.plugin, nullptr) << h.loaded.error;
        EXPECT_EQ (h->getLatencySamples(), 113) << rate;
    }
}

TEST (Host, BusLayouts)
{
    Hosted h;
    ASSERT_NE (h.loaded.plugin, nullptr) << h.loaded.error;
    using S = juce::AudioChannelSet;
    struct Case
    {
        S in;
        S out;
        bool ok;
    };
    // Of these pairs only mono or stereo into stereo is accepted; a mono output or 5.1 on either
    // side is refused.
    for (const auto& c :
         { Case { S::stereo(), S::stereo(), true }, Case { S::mono(), S::stereo(), true },
           Case { S::stereo(), S::mono(), false }, Case { S::mono(), S::mono(), false },
           Case { S::create5point1(), S::stereo(), false }, Case { S::stereo(), S::create5point1(), false } })
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        // Bus layouts are changed while the plug-in is not prepared to play, so it is released
        // before each proposal.
        h->releaseResources();
        // The host proposes the arrangement to the plug-in, which accepts or refuses it.
        EXPECT_EQ (h->setBusesLayout (layout), c.ok) << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST (Host, FullyBypassedOutputIsTheInputDelayedBy113Samples)
{
    Hosted h (48000.0, 512);
    ASSERT_NE (h.loaded.plugin, nullptr) << h.loaded.error;
    marrow::host::setParameterValue (h.param ("Bypass"), 1.0f);
    marrow::host::settle (*h, 512);
    // Settling comes first so that the bypass is fully on, then the reset, so that the measured
    // run starts from a cleared state.
    h->reset();
    // The impulse at 300 must come out at 300 + 113 = 413. The buffer is four blocks of 512, so
    // the later blocks are checked for silence too.
    auto audio = impulseAt (2048, 300);
    marrow::host::process (*h, audio, 512);
    for (int i = 0; i < 2048; ++i)
    {
        // Exact equality on purpose: bypass must return the input bit for bit, with no trace of
        // the processed signal on any other sample.
        ASSERT_EQ (audio.getSample (0, i), i == 413 ? 1.0f : 0.0f) << i;
        ASSERT_EQ (audio.getSample (1, i), i == 413 ? -0.5f : 0.0f) << i;
    }
}

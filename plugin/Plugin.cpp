// Copper Newt: the plug-in's entry point, parameter layout and concrete processor.

#include "dsp/SaturatorEngine.h"
#include "dsp/SaturatorParams.h"
#include "plugin/PluginTesting.h"
#include "processor/FxProcessor.h"
#include "processor/Params.h"

namespace
{

juce::AudioProcessorValueTreeState::ParameterLayout params()
{
    using namespace marrow::param;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID ("style", 1), "Style",
        juce::StringArray { "Tape", "Tube", "Transformer", "Triode", "Pentode" }, 0));
    layout.add (lin ("drive", "Drive", 0.0f, 10.0f, 3.0f, "", 1));
    layout.add (lin ("punish", "Punish", 0.0f, 10.0f, 0.0f, "", 1));
    layout.add (lin ("bias", "Bias", -1.0f, 1.0f, 0.0f, "", 2));
    layout.add (log ("lowcut", "Low Cut", 20.0f, 1000.0f, 20.0f, "Hz", 0));
    layout.add (std::make_unique<BooleanParameter> (juce::ParameterID ("thump", 1), "Thump", false));
    layout.add (lin ("tone", "Tone", -12.0f, 12.0f, 0.0f, "", 1));
    layout.add (log ("highcut", "High Cut", 1000.0f, 20000.0f, 20000.0f, "Hz", 0));
    layout.add (std::make_unique<BooleanParameter> (juce::ParameterID ("steep", 1), "Steep", false));
    layout.add (std::make_unique<BooleanParameter> (juce::ParameterID ("autogain", 1), "Auto Gain", true));
    layout.add (std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID ("quality", 1), "Quality", juce::StringArray { "2x", "4x", "8x" }, 1));
    layout.add (pct ("mix", "Mix", 1.0f));
    layout.add (lin ("output", "Output", -24.0f, 24.0f, 0.0f, "dB", 1));
    return layout;
}

class SaturatorPlugin final : public marrow::FxProcessor
{
public:
    SaturatorPlugin()
        : marrow::FxProcessor ("Copper Newt",
                               BusesProperties()
                                   .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                   .withOutput ("Output", juce::AudioChannelSet::stereo(), true),
                               params())
    {
        readControls();
    }

    // Takes a parameter snapshot, only on the first sub-block of a host block (or while preparing), and
    // only when no bulk change (preset load, state restore, undo, applied values) overlapped the reads.
    void readControls()
    {
        if (! firstSubBlock)
            return;
        controlsRead = true;

        const auto seq = bulkChangeSeq.load();
        if ((seq & 1) != 0)
            return;

        const auto serial = presetSerial.load();
        const auto applied = appliedCount.load();
        auto raw = [this] (const char* id) { return apvts.getRawParameterValue (id)->load(); };
        const float bypass = raw ("bypass");
        const float style = raw ("style");
        const float drive = raw ("drive");
        const float punish = raw ("punish");
        const float bias = raw ("bias");
        const float lowcut = raw ("lowcut");
        const float thump = raw ("thump");
        const float tone = raw ("tone");
        const float highcut = raw ("highcut");
        const float steep = raw ("steep");
        const float autogain = raw ("autogain");
        const float quality = raw ("quality");
        const float mix = raw ("mix");
        const float output = raw ("output");

        if (! readsAccepted (seq, bulkChangeSeq.load()))
            return;

        marrow::dsp::SaturatorParams p;
        p.style = toIndex (style);
        p.drive = drive;
        p.punish = punish;
        p.lowcut = lowcut;
        p.thump = thump > 0.5f;
        p.tone = tone;
        p.highcut = highcut;
        p.steep = steep > 0.5f;
        p.bias = bias;
        p.autogain = autogain > 0.5f;
        p.mix = mix;
        p.output = output;
        p.quality = toIndex (quality);
        p.jumpSerial = (int32_t) ((uint32_t) serial + (uint32_t) applied); // the counters may wrap
        snapshot = p;
        bypassed = bypass > 0.5f;
    }

    const marrow::dsp::SaturatorParams& controls() const noexcept { return snapshot; }
    const marrow::dsp::SaturatorEngine& engineState() const noexcept { return engine; }

private:
    // Choice values truncated toward zero; a value no int can hold (NaN from a broken host) gives 0,
    // and the engine clamps the index where it uses it.
    static int32_t toIndex (float value) noexcept
    {
        return (value > -2147483648.0f && value < 2147483648.0f) ? (int32_t) value : 0;
    }

    // Prepares the engine (both paths, rings, pre-roll and fade, smoothers, band bank and, on the
    // first preparation in the process, the shared curve tables) and reports its latency: 113 samples
    // at every rate and quality.
    void prepareFx (double sampleRate, int) override
    {
        readControls();
        setLatencySamples (engine.prepare (sampleRate));
    }

    // Ends any path switch; the next block starts afresh from the snapshot.
    void resetFx() override { engine.reset(); }

    void processFx (juce::AudioBuffer<float>& block) override
    {
        // The base hands over 1 .. maxBlock samples of two channels.
        readControls();
        engine.process (snapshot, block.getWritePointer (0), block.getWritePointer (1), block.getNumSamples());
    }

    marrow::dsp::SaturatorParams snapshot;
    marrow::dsp::SaturatorEngine engine;
};

} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new SaturatorPlugin();
}

namespace marrow::testing
{
// For the tests only: the concrete plug-in's last accepted parameter snapshot.
const dsp::SaturatorParams* controlsOf (const juce::AudioProcessor& processor)
{
    auto* plugin = dynamic_cast<const SaturatorPlugin*> (&processor);
    return plugin != nullptr ? &plugin->controls() : nullptr;
}

// For the tests only: the concrete plug-in's engine, to watch its switches.
const dsp::SaturatorEngine* engineOf (const juce::AudioProcessor& processor)
{
    auto* plugin = dynamic_cast<const SaturatorPlugin*> (&processor);
    return plugin != nullptr ? &plugin->engineState() : nullptr;
}
} // namespace marrow::testing

// Copper Newt: the plug-in's entry point, parameter layout and concrete processor.

#include "dsp/SaturatorParams.h"
#include "processor/FxProcessor.h"
#include "processor/Params.h"

#include <array>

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

        if (bulkChangeSeq.load() != seq)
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
        p.jumpSerial = serial + applied;
        snapshot = p;
        bypassed = bypass > 0.5f;
    }

    const marrow::dsp::SaturatorParams& controls() const noexcept { return snapshot; }

private:
    // Choice values truncated toward zero; a value no int can hold (NaN from a broken host) gives 0,
    // and the engine clamps the index where it uses it.
    static int32_t toIndex (float value) noexcept
    {
        return (value > -2147483648.0f && value < 2147483648.0f) ? (int32_t) value : 0;
    }

    void prepareFx (double, int) override
    {
        readControls();
        for (auto& ring : standIn)
            std::fill (ring.begin(), ring.end(), 0.0f);
        standInPos = 0;
        setLatencySamples (latency);
    }

    void resetFx() override
    {
        for (auto& ring : standIn)
            std::fill (ring.begin(), ring.end(), 0.0f);
        standInPos = 0;
    }

    void processFx (juce::AudioBuffer<float>& block) override
    {
        readControls();
        // Stand-in signal path until the engine arrives: both channels delayed by the engine's latency.
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            for (int c = 0; c < 2; ++c)
            {
                auto& s = block.getWritePointer (c)[i];
                const float delayed = standIn[(size_t) c][(size_t) standInPos];
                standIn[(size_t) c][(size_t) standInPos] = s;
                s = delayed;
            }
            standInPos = (standInPos + 1) % latency;
        }
    }

    static constexpr int latency = 113;

    marrow::dsp::SaturatorParams snapshot;
    std::array<std::array<float, latency>, 2> standIn {};
    int standInPos = 0;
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
} // namespace marrow::testing

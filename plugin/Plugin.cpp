// Copper Newt: the plug-in's entry point, parameter layout and concrete processor.

#include "dsp/engine/SaturatorEngine.h"
#include "dsp/engine/SaturatorParams.h"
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
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID ("quality", 1), "Quality",
                                                              juce::StringArray { "2x", "4x", "8x" }, 1));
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
                               params()),
          values (apvts)
    {
        // The parameters' defaults, until the first block.
        readControls();
        acceptControls();
    }

private:
    // The raw values of the parameters, looked up by name once so the audio thread only loads them.
    struct Values
    {
        explicit Values (juce::AudioProcessorValueTreeState& state)
            : style (find (state, "style")),
              drive (find (state, "drive")),
              punish (find (state, "punish")),
              bias (find (state, "bias")),
              lowcut (find (state, "lowcut")),
              thump (find (state, "thump")),
              tone (find (state, "tone")),
              highcut (find (state, "highcut")),
              steep (find (state, "steep")),
              autogain (find (state, "autogain")),
              quality (find (state, "quality")),
              mix (find (state, "mix")),
              output (find (state, "output"))
        {
        }

        static const std::atomic<float>& find (juce::AudioProcessorValueTreeState& state, const char* id)
        {
            auto* value = state.getRawParameterValue (id);
            jassert (value != nullptr);
            return *value;
        }

        const std::atomic<float>& style;
        const std::atomic<float>& drive;
        const std::atomic<float>& punish;
        const std::atomic<float>& bias;
        const std::atomic<float>& lowcut;
        const std::atomic<float>& thump;
        const std::atomic<float>& tone;
        const std::atomic<float>& highcut;
        const std::atomic<float>& steep;
        const std::atomic<float>& autogain;
        const std::atomic<float>& quality;
        const std::atomic<float>& mix;
        const std::atomic<float>& output;
    };

    // Choice values truncated toward zero; a value no int can hold (NaN from a broken host) gives 0,
    // and the engine clamps the index where it uses it.
    static int32_t toIndex (float value) noexcept
    {
        return (value > -2147483648.0f && value < 2147483648.0f) ? (int32_t) value : 0;
    }

    // The base calls this once per host block and keeps the result only when no bulk change (preset
    // load, state restore, undo, applied values) overlapped the reads.
    void readControls() override
    {
        pending.jumpSerial = jumpSerial();
        pending.style = toIndex (values.style.load());
        pending.drive = values.drive.load();
        pending.punish = values.punish.load();
        pending.bias = values.bias.load();
        pending.lowcut = values.lowcut.load();
        pending.thump = values.thump.load() > 0.5f;
        pending.tone = values.tone.load();
        pending.highcut = values.highcut.load();
        pending.steep = values.steep.load() > 0.5f;
        pending.autogain = values.autogain.load() > 0.5f;
        pending.quality = toIndex (values.quality.load());
        pending.mix = values.mix.load();
        pending.output = values.output.load();
    }

    void acceptControls() override { snapshot = pending; }

    // Prepares the engine (both paths, rings, pre-roll and fade, smoothers, band bank and, on the
    // first preparation in the process, the shared curve tables) and reports its latency: 113 samples
    // at every rate and quality.
    void prepareFx (double sampleRate, int) override { setLatencySamples (engine.prepare (sampleRate)); }

    // Ends any path switch; the next block starts afresh from the snapshot.
    void resetFx() override { engine.reset(); }

    // The base hands over 1 .. maxBlock samples of two channels.
    void processFx (juce::AudioBuffer<float>& block) override
    {
        engine.process (snapshot, block.getWritePointer (0), block.getWritePointer (1), block.getNumSamples());
    }

    const Values values;
    marrow::dsp::SaturatorParams pending, snapshot;
    marrow::dsp::SaturatorEngine engine;
};

} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new SaturatorPlugin(); }

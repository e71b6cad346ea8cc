#include "processor/FxProcessor.h"

#include "editor/WebEditor.h"
#include "processor/Params.h"

#include <cmath>

namespace marrow
{

FxProcessor::FxProcessor (const juce::String& name, const BusesProperties& buses,
                          juce::AudioProcessorValueTreeState::ParameterLayout layout)
    : juce::AudioProcessor (buses),
      apvts (*this, &undoManager, "STATE", withBypass (std::move (layout))),
      pluginName (name)
{
    bypassValue = apvts.getRawParameterValue ("bypass");
    readFactoryPresets();
}

FxProcessor::~FxProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout FxProcessor::withBypass (
    juce::AudioProcessorValueTreeState::ParameterLayout layout)
{
    // Always the last host parameter, after everything the plug-in declared.
    layout.add (std::make_unique<param::BooleanParameter> (juce::ParameterID ("bypass", 1), "Bypass", false));
    return layout;
}

const juce::String FxProcessor::getName() const { return pluginName; }
double FxProcessor::getTailLengthSeconds() const { return tailSeconds; }
bool FxProcessor::acceptsMidi() const { return false; }
bool FxProcessor::producesMidi() const { return false; }
void FxProcessor::releaseResources() {}
void FxProcessor::resetFx() {}
void FxProcessor::uiLevels (juce::DynamicObject&) const {}

juce::AudioProcessorParameter* FxProcessor::getBypassParameter() const { return apvts.getParameter ("bypass"); }

juce::AudioProcessorEditor* FxProcessor::createEditor() { return new WebEditor (*this); }
bool FxProcessor::hasEditor() const { return true; }

bool FxProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    const auto in = layout.getMainInputChannelSet();
    const auto out = layout.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::stereo()
           && (in == juce::AudioChannelSet::stereo() || in == juce::AudioChannelSet::mono());
}

//==============================================================================
void FxProcessor::prepareToPlay (double sampleRate, int maxBlock)
{
    // A host that announces no usable rate gets no preparation (blocks pass through untouched until a
    // real one arrives), rather than filters and rings sized from nonsense.
    if (! (sampleRate > 0.0 && sampleRate < 1.0e7))
        return;

    const int n = std::max (maxBlock, 128);
    if (dryBuffer.getNumChannels() != 2 || dryBuffer.getNumSamples() != n)
        dryBuffer.setSize (2, n);

    takeSnapshot();
    prepareFx (sampleRate, n);

    const int latency = std::max (0, getLatencySamples());
    for (auto& ring : dryDelay)
        ring.assign ((size_t) latency + 1, 0.0f);
    dryWritePos = 0;

    bypassRampLength = (int) std::floor (sampleRate * 0.03);
    snapBypass();
}

void FxProcessor::reset()
{
    resetFx();
    for (auto& ring : dryDelay)
        std::fill (ring.begin(), ring.end(), 0.0f);
    dryWritePos = 0;
    snapBypass();
}

void FxProcessor::snapBypass()
{
    bypassed = bypassValue->load() > 0.5f;
    bypassMix = bypassTarget = bypassed ? 1.0f : 0.0f;
    bypassRampLeft = 0;
}

//==============================================================================
namespace
{
float largestMagnitude (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    if (buffer.hasBeenCleared())
        return 0.0f;
    float peak = 0.0f;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (auto *s = buffer.getReadPointer (c), *end = s + numSamples; s != end; ++s)
            peak = std::max (peak, std::abs (*s));
    return peak;
}

void raisePeak (std::atomic<float>& peak, float value)
{
    // The editor takes the peak with an exchange to zero; a take that falls between our load and
    // exchange makes us store the value again, so a peak may be reported twice but is never lost.
    const float held = peak.load();
    peak.exchange (std::max (held, value));
}

// Dry weight of the bypass crossfade at ramp position m: 0.5 - 0.5 cos(pi m), in single precision.
float crossfadeWeight (float m) noexcept { return std::cos (m * 3.14159274f) * -0.5f + 0.5f; }

bool allFinite (const float* s, int n)
{
    for (int i = 0; i < n; ++i)
        if (! std::isfinite (s[i]))
            return false;
    return true;
}
} // namespace

void FxProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    if (n <= 0 || dryBuffer.getNumSamples() == 0 || buffer.getNumChannels() < 2)
        return;

    // Anything that is not a number or is absurdly loud is silenced before anyone sees it.
    const int inputs = std::min (getTotalNumInputChannels(), buffer.getNumChannels());
    for (int c = 0; c < inputs; ++c)
        for (auto *s = buffer.getWritePointer (c), *end = s + n; s != end; ++s)
            if (! (std::abs (*s) <= 10000.0f))
                *s = 0.0f;

    if (getTotalNumInputChannels() == 1 && buffer.getNumChannels() > 1)
        buffer.copyFrom (1, 0, buffer, 0, 0, n);

    raisePeak (inputPeak, largestMagnitude (buffer, n));

    takeSnapshot();
    const int ringLength = (int) dryDelay[0].size();
    // The latency sized the rings when prepared; a latency reported later must not index outside them.
    const int latency = juce::jlimit (0, ringLength - 1, getLatencySamples());
    const int readOffset = ringLength - latency;
    const int subBlock = dryBuffer.getNumSamples();

    for (int start = 0; start < n;)
    {
        const int len = std::min (n - start, subBlock);
        dryBuffer.copyFrom (0, 0, buffer, 0, start, len);
        dryBuffer.copyFrom (1, 0, buffer, 1, start, len);

        float* channels[2] = { buffer.getWritePointer (0, start), buffer.getWritePointer (1, start) };
        juce::AudioBuffer<float> view (channels, 2, len);

        firstSubBlock = (start == 0);
        processFx (view);
        if (firstSubBlock)
            bypassStepForBlock();

        if (! allFinite (channels[0], len) || ! allFinite (channels[1], len))
        {
            view.clear();
            resetFx();
        }

        const float* dry[2] = { dryBuffer.getReadPointer (0), dryBuffer.getReadPointer (1) };
        float* rings[2] = { dryDelay[0].data(), dryDelay[1].data() };
        // Outside a ramp the weight is the same for every sample of the sub-block.
        const bool ramping = bypassRampLeft > 0;
        const float steadyWeight = crossfadeWeight (bypassTarget);
        for (int i = 0; i < len; ++i)
        {
            const float w = ramping ? crossfadeWeight (nextBypassMix()) : steadyWeight;
            const int readPos = (dryWritePos + readOffset) % ringLength;
            for (int c = 0; c < 2; ++c)
            {
                rings[c][dryWritePos] = dry[c][i];
                if (w > 0.0f)
                    channels[c][i] = channels[c][i] * (1.0f - w) + rings[c][readPos] * w;
            }
            dryWritePos = (dryWritePos + 1) % ringLength;
        }

        start += len;
    }

    raisePeak (outputPeak, largestMagnitude (buffer, n));
}

void FxProcessor::takeSnapshot()
{
    const auto seq = bulkChangeSeq.load();
    if ((seq & 1) != 0)
        return;

    readControls();
    const bool bypass = bypassValue->load() > 0.5f;

    if (! readsAccepted (seq, bulkChangeSeq.load()))
        return;

    acceptControls();
    bypassed = bypass;
}

void FxProcessor::bypassStepForBlock()
{
    // Both the target and the switch are exactly 0 or 1.
    const float target = bypassed ? 1.0f : 0.0f;
    if (target == bypassTarget)
        return;

    if (bypassRampLength > 0)
    {
        bypassTarget = target;
        bypassRampLeft = bypassRampLength;
        bypassStep = (target - bypassMix) / (float) bypassRampLength;
    }
    else
    {
        bypassMix = bypassTarget = target;
        bypassRampLeft = 0;
    }
}

float FxProcessor::nextBypassMix() noexcept
{
    if (bypassRampLeft < 1)
        return bypassTarget;
    if (--bypassRampLeft == 0)
    {
        bypassMix = bypassTarget;
        return bypassTarget;
    }
    bypassMix += bypassStep;
    return bypassMix;
}

} // namespace marrow

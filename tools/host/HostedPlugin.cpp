/*
 * Loads a VST3 plug-in through JUCE and gives the host tools their common operations on it:
 * finding and setting parameters, choosing programs, running audio and moving state in and out.
 * Loading comes first, and a plug-in has to be prepared before audio is sent through it, which
 * loadPrepared does in one step. The functions keep no state of their own between calls; what
 * changes lives in the plug-in or in the caller's buffers. Refusals come back as a null pointer,
 * false or an error text.
 */
#include "tools/host/HostedPlugin.h"

#include <ctime>

namespace marrow::host
{

Loaded loadPrepared (const juce::File& bundle, double sampleRate, int blockSize)
{
    auto loaded = load (bundle, sampleRate, blockSize);
    if (loaded.plugin != nullptr)
    {
        // The layout of two inputs and two outputs is set before prepareToPlay, so that the
        // plug-in prepares for the channels it will be given.
        loaded.plugin->setPlayConfigDetails (2, 2, sampleRate, blockSize);
        loaded.plugin->prepareToPlay (sampleRate, blockSize);
    }
    return loaded;
}

Loaded load (const juce::File& bundle, double sampleRate, int blockSize)
{
    Loaded result;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());
    if (found.isEmpty())
    {
        result.error = "no VST3 plug-in found in " + bundle.getFullPathName();
        return result;
    }
    // Copied because the array deletes its descriptions on return. When a bundle holds several
    // plug-ins, the first is taken.
    result.description = *found.getFirst();
    result.plugin = format.createInstanceFromDescription (result.description, sampleRate, blockSize, result.error);
    // Keeps the rule that a null plugin comes with an error text, which callers print.
    if (result.plugin == nullptr && result.error.isEmpty())
        result.error = "the plug-in could not be created";
    return result;
}

// Ignores case and answers the first match, or null, which callers must check for.
juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (256).equalsIgnoreCase (name))
            return p;
    return nullptr;
}

// The begin and end calls make the change one complete gesture for listeners. The value is not
// limited here, so callers pass 0 to 1.
void setParameterValue (juce::AudioProcessorParameter& parameter, float normalisedValue)
{
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (normalisedValue);
    parameter.endChangeGesture();
}

bool setParameterText (juce::AudioProcessorParameter& parameter, const juce::String& text)
{
    const float before = parameter.getValue();
    const float value = parameter.getValueForText (text);
    // A plug-in that refuses a text answers a non-finite value, or (ours, for "nan") the current one.
    if (! std::isfinite (value) || (value == before && text.containsIgnoreCase ("nan")))
        return false;
    // Reached only for accepted texts, so a refused one starts no gesture. A value of 1.2 is set
    // as 1.0.
    setParameterValue (parameter, juce::jlimit (0.0f, 1.0f, value));
    return true;
}

// A text of digits alone is an index counted from zero, even if a program has that name. Other
// text is compared with the names, and the last match wins among equal ones.
bool selectProgram (juce::AudioProcessor& plugin, const juce::String& indexOrName)
{
    const int count = plugin.getNumPrograms();
    int index = -1;
    if (indexOrName.containsOnly ("0123456789") && indexOrName.isNotEmpty())
        index = indexOrName.getIntValue();
    else
        for (int i = 0; i < count; ++i)
            if (plugin.getProgramName (i).equalsIgnoreCase (indexOrName))
                index = i;
    if (index < 0 || index >= count)
        return false;
    plugin.setCurrentProgram (index);
    return true;
}

// Counts only the calling thread's processor time: waiting is left out, and so is work the plug-in
// does on other threads.
double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

// Replaces the audio with the plug-in's output and returns the processor seconds spent in
// processBlock alone. The block size must be above zero, or the loop would not advance.
double process (juce::AudioProcessor& plugin, juce::AudioBuffer<float>& audio, int blockSize)
{
    // JUCE passes input and output in one buffer, so it needs room for the larger of the two, and
    // for the caller's channels as well.
    const int channels =
        std::max ({ audio.getNumChannels(), plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels() });
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;
    double cpu = 0.0;

    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        // The last block may be shorter: 1000 samples at 512 run as 512 and 488.
        const int len = std::min (blockSize, audio.getNumSamples() - start);
        block.setSize (channels, len, false, false, true);
        // Removes the previous block's output, so inputs the audio has no channel for get silence,
        // such as the second input for mono audio.
        block.clear();
        for (int c = 0; c < std::min (audio.getNumChannels(), plugin.getTotalNumInputChannels()); ++c)
            block.copyFrom (c, 0, audio, c, start, len);

        const double t0 = threadCpuSeconds();
        plugin.processBlock (block, midi);
        cpu += threadCpuSeconds() - t0;

        for (int c = 0; c < audio.getNumChannels(); ++c)
            audio.copyFrom (c, start, block, std::min (c, channels - 1), 0, len);
    }
    return cpu;
}

// Parameter changes reach a VST3 plug-in along with a process call, so one silent block lets
// pending ones take effect. The output is dropped.
void settle (juce::AudioProcessor& plugin, int blockSize)
{
    juce::AudioBuffer<float> silence (std::max (2, plugin.getTotalNumOutputChannels()), blockSize);
    silence.clear();
    juce::MidiBuffer midi;
    plugin.processBlock (silence, midi);
}

// JUCE wraps a hosted VST3 plug-in's state in XML, with the component's part as text under
// IComponent. The result is empty if that wrapper or element is absent.
juce::MemoryBlock componentState (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock hostState, component;
    plugin.getStateInformation (hostState);
    auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    if (xml != nullptr)
        if (auto* c = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (c->getAllSubText());
    return component;
}

void restoreComponentState (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& component)
{
    juce::XmlElement state ("VST3PluginState");
    // Uses JUCE's own base64 form, which begins with the size, to match the fromBase64Encoding
    // call in componentState. Only the component's part is written.
    state.createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (state, hostState);
    plugin.setStateInformation (hostState.getData(), (int) hostState.getSize());
}

} // namespace marrow::host

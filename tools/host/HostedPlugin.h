#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// Loading and driving a VST3 bundle through JUCE's own VST3 hosting, the way a DAW does.
namespace marrow::host
{

struct Loaded
{
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::PluginDescription description;
    juce::String error;
};

// Finds the bundle's plug-in and creates an instance for the given rate and largest block.
Loaded load (const juce::File& bundle, double sampleRate, int blockSize);

// The same, with stereo in and out, prepared to play.
Loaded loadPrepared (const juce::File& bundle, double sampleRate, int blockSize);

// The hosted parameter whose name matches (ignoring case), or null.
juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& plugin, const juce::String& name);

// Sets a parameter from text, parsed by the plug-in itself ("6.5", "Tube", "45%"), as a host gesture.
bool setParameterText (juce::AudioProcessorParameter& parameter, const juce::String& text);

// Sets a parameter's normalised value as a host gesture.
void setParameterValue (juce::AudioProcessorParameter& parameter, float normalisedValue);

// Picks the host program by index or by name; false when there is none.
bool selectProgram (juce::AudioProcessor& plugin, const juce::String& indexOrName);

// Processes `audio` in place in host blocks of at most blockSize samples (the plug-in must have been
// prepared for blockSize). Returns the thread CPU time spent inside processBlock, in seconds.
double process (juce::AudioProcessor& plugin, juce::AudioBuffer<float>& audio, int blockSize);

// Processes one block of silence so that queued parameter and program changes reach the plug-in.
void settle (juce::AudioProcessor& plugin, int blockSize);

// The plug-in's own state bytes, unwrapped from the host's state ("VST3PluginState" with the
// component state in base64), and the reverse: hands the plug-in exactly these bytes.
juce::MemoryBlock componentState (juce::AudioPluginInstance& plugin);
void restoreComponentState (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& component);

// Thread CPU time in seconds.
double threadCpuSeconds();

} // namespace marrow::host

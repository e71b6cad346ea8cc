#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The plug-in's entry point (defined in Plugin.cpp), for the tests and benchmarks that build the
// plug-in in process.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

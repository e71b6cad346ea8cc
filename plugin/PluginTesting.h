#pragma once

#include "dsp/SaturatorEngine.h"
#include "dsp/SaturatorParams.h"

#include <juce_audio_processors/juce_audio_processors.h>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace marrow::testing
{
// The concrete plug-in's last accepted parameter snapshot (null for another processor).
const dsp::SaturatorParams* controlsOf (const juce::AudioProcessor& processor);

// The concrete plug-in's signal engine, to watch its switches (null for another processor).
const dsp::SaturatorEngine* engineOf (const juce::AudioProcessor& processor);
} // namespace marrow::testing

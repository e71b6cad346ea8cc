#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// Small factories for a plug-in's parameter layout: one call per parameter, each with a fixed range
// mapping, value text and label.
namespace marrow::param
{

// Linear float parameter: value text with exactly `decimals` decimals (0 decimals: the general
// six-significant-digit form, so 141.42136 shows as 141.421).
std::unique_ptr<juce::AudioParameterFloat> lin (const char* id, const char* name, float start, float end,
                                                float defaultValue, const char* label, int decimals);

// Logarithmic float parameter: v = start * (end / start)^x, in single precision.
std::unique_ptr<juce::AudioParameterFloat> log (const char* id, const char* name, float start, float end,
                                                float defaultValue, const char* label, int decimals);

// 0..1 parameter shown as a percentage with one decimal; typed text is read as a number of percent.
std::unique_ptr<juce::AudioParameterFloat> pct (const char* id, const char* name, float defaultValue);

// A switch that reads back only 0 or 1, whatever intermediate value a host wrote.
class BooleanParameter : public juce::AudioParameterBool
{
public:
    BooleanParameter (const juce::ParameterID& id, const char* name, bool defaultValue);
    ~BooleanParameter() override;

    float getValue() const override;
};

// Value text of a plain value with a given number of decimals (see `lin`).
juce::String formatValue (float value, int decimals);

} // namespace marrow::param

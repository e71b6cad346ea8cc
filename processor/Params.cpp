/*
 * Builds a plug-in's float and switch parameters. The float factories each pair a range with a
 * label and a value-to-text function, then hand them to one shared parameter class together with a
 * text parser. Typed text passes through that parser, a finite check and the range, and ends as
 * the normalised 0..1 value a host works with.
 */
#include "processor/Params.h"

#include <cmath>

namespace marrow::param
{
namespace
{

// A float parameter whose typed-text parsing can never produce a non-finite value: text such as
// "nan" or "inf" typed into a host leaves the parameter where it is instead of poisoning it.
class FloatParameter : public juce::AudioParameterFloat
{
public:
    using Parse = std::function<float (const juce::String&)>;

    FloatParameter (const char* id, const char* name, juce::NormalisableRange<float> range, float defaultValue,
                    juce::AudioParameterFloatAttributes attrs, Parse parseText)
        : juce::AudioParameterFloat (juce::ParameterID (id, 1), juce::String (name), range, defaultValue, attrs),
          parse (std::move (parseText))
    {
    }

    float getValueForText (const juce::String& text) const override
    {
        // The parser answers in the parameter's own units, not 0..1. On a non-finite result the
        // current normalised value is returned; the cast is needed because getValue is private in
        // AudioParameterFloat.
        const auto plain = parse (text);
        if (! std::isfinite (plain))
            return static_cast<const juce::AudioProcessorParameter&> (*this).getValue();
        // The conversion first clamps to the range, so 150 typed into a percentage gives 1.5 and
        // ends at 1.0, and zero never reaches the logarithm of a log range.
        return convertTo0to1 (plain);
    }

private:
    const Parse parse;
};

// The framework's own parsing of typed text for float parameters.
float parseFloat (const juce::String& text) { return text.getFloatValue(); }

juce::AudioParameterFloatAttributes attributes (const char* label, int decimals)
{
    // The lambda outlives this call, so decimals is captured by value. The ignored int is the
    // host's maximum text length.
    return juce::AudioParameterFloatAttributes()
        .withLabel (juce::String (label))
        .withStringFromValueFunction ([decimals] (float value, int) { return formatValue (value, decimals); });
}

} // namespace

juce::String formatValue (float value, int decimals) { return juce::String ((double) value, decimals); }

std::unique_ptr<juce::AudioParameterFloat> lin (const char* id, const char* name, float start, float end,
                                                float defaultValue, const char* label, int decimals)
{
    // Interval 0 means no stepping, and skew 1 keeps the mapping linear.
    return std::make_unique<FloatParameter> (id, name, juce::NormalisableRange<float> (start, end, 0.0f, 1.0f),
                                             defaultValue, attributes (label, decimals), parseFloat);
}

std::unique_ptr<juce::AudioParameterFloat> log (const char* id, const char* name, float start, float end,
                                                float defaultValue, const char* label, int decimals)
{
    // Both ends must be above zero and differ, or the division and logarithms break down. From 20
    // to 20000, x = 0.5 gives 20 * sqrt(1000), about 632.5, and the second lambda turns that back
    // into 0.5.
    juce::NormalisableRange<float> range (
        start, end, [] (float s, float e, float x) { return s * std::pow (e / s, x); },
        [] (float s, float e, float v) { return std::log (v / s) / std::log (e / s); });

    return std::make_unique<FloatParameter> (id, name, range, defaultValue, attributes (label, decimals), parseFloat);
}

std::unique_ptr<juce::AudioParameterFloat> pct (const char* id, const char* name, float defaultValue)
{
    auto attrs = juce::AudioParameterFloatAttributes().withLabel ("%").withStringFromValueFunction (
        [] (float value, int) { return formatValue (value * 100.0f, 1); });

    // The leading number of the text, in percent ("45", "45%", " 45 %"); 0 when there is none.
    auto parsePercent = [] (const juce::String& text)
    {
        // readDoubleValue advances the pointer it is given by reference, so it needs a named
        // variable.
        auto p = text.getCharPointer();
        return (float) juce::CharacterFunctions::readDoubleValue (p) / 100.0f;
    };

    return std::make_unique<FloatParameter> (id, name, juce::NormalisableRange<float> (0.0f, 1.0f, 0.0f, 1.0f),
                                             defaultValue, attrs, parsePercent);
}

BooleanParameter::BooleanParameter (const juce::ParameterID& id, const char* name, bool defaultValue)
    : juce::AudioParameterBool (id, juce::String (name), defaultValue)
{
}

BooleanParameter::~BooleanParameter() = default;

// get() compares the stored value with 0.5, so a host's 0.7 reads back as 1.
float BooleanParameter::getValue() const { return get() ? 1.0f : 0.0f; }

} // namespace marrow::param

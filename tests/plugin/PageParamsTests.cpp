// The page's parameter table (params.js as the plug-in embeds it) against the plug-in's own layout.
// The page draws its controls from the relays inside the plug-in, but in a plain browser the
// development back end stands in with this table, and inside the plug-in the page still infers the
// logarithmic taper of a frequency control from its unit "Hz". Nothing else ties the two together,
// so this test fails as soon as one of them changes without the other.

#include "PluginHelpers.h"

#include "MarrowUI.h"

#include <cmath>

using namespace marrow::testing;

namespace
{
// The object literal of `var MARROW_PARAMS = {...};`, which the file keeps JSON for this reading.
juce::var pageTable()
{
    int size = 0;
    const char* data = MarrowUI::getNamedResource ("params_js", size);
    const auto text = juce::String::fromUTF8 (data, size);
    const auto literal =
        text.fromFirstOccurrenceOf ("MARROW_PARAMS =", false, false).upToLastOccurrenceOf (";", false, false);
    return juce::JSON::parse (literal);
}

const juce::var* entryFor (const juce::var& group, const juce::String& id)
{
    if (auto* entries = group.getArray())
        for (const auto& e : *entries)
            if (e["id"].toString() == id)
                return &e;
    return nullptr;
}

// The page's value for a control position (its own taper: logarithmic for "Hz" controls or a true
// "log" flag with a positive start, otherwise the relay's power law).
double pageValue (const juce::var& slider, double position)
{
    const double start = slider["start"], end = slider["end"];
    const bool logarithmic = start > 0.0 && (slider["label"].toString() == "Hz" || (bool) slider["log"]);
    if (logarithmic)
        return start * std::pow (end / start, position);
    const double skew = slider.hasProperty ("skew") ? (double) slider["skew"] : 1.0;
    return start + (end - start) * std::pow (position, 1.0 / skew);
}
} // namespace

TEST (PageParameterTable, DescribesEveryParameterAsThePluginDefinesIt)
{
    auto plugin = makePlugin();
    const auto table = pageTable();
    ASSERT_TRUE (table.getDynamicObject() != nullptr) << "params.js holds no JSON object literal";

    std::map<juce::String, juce::StringArray> idsByGroup;
    for (auto* p : plugin->getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);
        ASSERT_NE (parameter, nullptr);
        const auto id = parameter->getParameterID();
        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter);
        const bool toggle = dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr;
        const juce::String group = choice != nullptr ? "combos" : toggle ? "toggles" : "sliders";
        idsByGroup[group].add (id);

        const auto* entry = entryFor (table[juce::Identifier (group)], id);
        ASSERT_NE (entry, nullptr) << id << " is missing from the page's " << group;
        EXPECT_EQ ((*entry)["name"].toString(), parameter->getName (100)) << id;
        const float defaultPlain = parameter->convertFrom0to1 (parameter->getDefaultValue());

        if (choice != nullptr)
        {
            juce::StringArray choices;
            for (const auto& c : *(*entry)["choices"].getArray())
                choices.add (c.toString());
            EXPECT_EQ (choices, choice->choices) << id;
            EXPECT_EQ ((int) (*entry)["default"], juce::roundToInt (defaultPlain)) << id;
        }
        else if (toggle)
        {
            EXPECT_EQ ((bool) (*entry)["default"], parameter->getDefaultValue() > 0.5f) << id;
        }
        else
        {
            const auto& range = parameter->getNormalisableRange();
            const double span = range.end - range.start;
            EXPECT_EQ ((double) (*entry)["start"], range.start) << id;
            EXPECT_EQ ((double) (*entry)["end"], range.end) << id;
            EXPECT_EQ ((*entry)["label"].toString(), parameter->getLabel()) << id;
            EXPECT_NEAR ((double) (*entry)["default"], defaultPlain, 1.0e-5 * span) << id;
            // The page's taper puts every position on the value the processor gives it, so that the
            // page's knob, the host's automation lane and the defaults agree.
            for (double position = 0.0; position <= 1.0; position += 0.125)
                EXPECT_NEAR (pageValue (*entry, position), parameter->convertFrom0to1 ((float) position), 1.0e-4 * span)
                    << id << " at position " << position;
        }
    }

    // Nothing more in the table, and each group in the plug-in's parameter order.
    for (const char* group : { "sliders", "toggles", "combos" })
    {
        juce::StringArray pageIds;
        if (auto* entries = table[group].getArray())
            for (const auto& e : *entries)
                pageIds.add (e["id"].toString());
        EXPECT_EQ (pageIds, idsByGroup[group]) << group;
    }
}

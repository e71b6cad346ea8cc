// Saved states made to hurt the host: nesting that overflows a recursive parser, attribute and entry
// counts that make every later save slow, an interface state of 100 MB. Sent through JUCE's VST3
// hosting, which restores state on the message thread; CTest runs this suite in a process whose stack is
// limited to 512 KB (ulimit -s 512), smaller than the restore threads of the hosts we know.

#include "tests/common/StateBytes.h"
#include "tests/host/Watchdog.h"
#include "tools/host/HostedPlugin.h"

#include <gtest/gtest.h>

using marrow::host::componentState;
using marrow::host::restoreComponentState;
using marrow::testing::wrap;
using marrow::testing::xmlOf;

namespace
{
const juce::File bundle { MARROW_VST3_BUNDLE };

std::string insertedBefore (std::string xml, const std::string& marker, const std::string& text)
{
    const auto at = xml.rfind (marker);
    return at == std::string::npos ? std::string() : xml.insert (at, text);
}

std::string withUi (std::string xml, const std::string& escapedUi)
{
    const auto at = xml.find (" ui=\"");
    if (at == std::string::npos)
        return insertedBefore (xml, " version=\"", " ui=\"" + escapedUi + "\"");
    const auto end = xml.find ('"', at + 5);
    return xml.replace (at + 5, end - (at + 5), escapedUi);
}

std::string nesting (int depth)
{
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += "<n>";
    for (int i = 0; i < depth; ++i)
        s += "</n>";
    return s;
}

std::string attributes (int count, bool longNames)
{
    std::string s;
    for (int i = 0; i < count; ++i)
        s +=
            (longNames ? " unknownAttr" + std::to_string (100000 + i) + "=\"v\"" : " u" + std::to_string (i) + "=\"\"");
    return s;
}

std::string children (int count, const std::string& element)
{
    std::string s;
    for (int i = 0; i < count; ++i)
        s += element;
    return s;
}

std::vector<float> values (juce::AudioPluginInstance& p)
{
    std::vector<float> v;
    for (auto* param : p.getParameters())
        v.push_back (param->getValue());
    return v;
}

const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
} // namespace

// The plug-in plays program 3 with an interface state of its own. Each hostile state is either refused
// whole (program 3 and its saved state stay) or cleaned: the program-7 state it was built on is restored
// and everything the plug-in does not know is dropped, so the next save equals what that program-7
// state saves on its own. Either way the next save is the plug-in's own format, byte for byte.
TEST (HostileStates, RefusedOrCleanedAndTheNextSaveIsTheUsualOne)
{
    auto p = std::move (marrow::host::loadPrepared (bundle, 48000.0, 256).plugin);
    ASSERT_NE (p, nullptr);
    const std::string ui = "{&quot;drawer&quot;:true,&quot;size&quot;:1}";

    p->setCurrentProgram (7);
    marrow::host::settle (*p, 256);
    const auto valid = withUi (xmlOf (componentState (*p)), ui); // program 7, the base of the attacks
    p->setCurrentProgram (3);
    marrow::host::settle (*p, 256);
    const auto current = withUi (xmlOf (componentState (*p)), ui);
    ASSERT_NE (valid.find ("<STATE"), std::string::npos);
    ASSERT_NE (valid.find (" ui=\""), std::string::npos);

    restoreComponentState (*p, wrap (valid));
    marrow::host::settle (*p, 256);
    const auto program7 = values (*p);
    const auto validSaved = componentState (*p);
    restoreComponentState (*p, wrap (current));
    marrow::host::settle (*p, 256);
    const auto program3 = values (*p);
    const auto currentSaved = componentState (*p);
    ASSERT_EQ (p->getCurrentProgram(), 3);
    ASSERT_NE (program3, program7);

    enum Outcome
    {
        refused,
        cleaned
    };
    struct Case
    {
        std::string what;
        std::string xml;
        Outcome outcome;
    };
    std::vector<Case> cases;
    for (int depth : { 100, 4000, 40000 })
    {
        const auto d = std::to_string (depth);
        cases.push_back ({ "nesting " + d, declaration + "<STATE>" + nesting (depth) + "</STATE>", refused });
        cases.push_back (
            { "nesting " + d + " in a valid state", insertedBefore (valid, "</STATE>", nesting (depth)), refused });
    }
    cases.push_back (
        { "100 000 attributes, 1.6 MB", declaration + "<STATE" + attributes (100000, true) + "/>", refused });
    cases.push_back ({ "100 000 attributes, 1.6 MB, in a valid state",
                       insertedBefore (valid, " presetKind=", attributes (100000, true)), refused });
    cases.push_back ({ "100 000 attributes, 0.9 MB, in a valid state",
                       insertedBefore (valid, " presetKind=", attributes (100000, false)), cleaned });
    cases.push_back ({ "100 000 unknown children, 1.8 MB",
                       declaration + "<STATE>" + children (100000, "<unknownEntry/>") + "</STATE>", refused });
    cases.push_back ({ "100 000 unknown children in a valid state",
                       insertedBefore (valid, "</STATE>",
                                       children (100000, "<x/>")
                                           + "<PARAM id=\"drive\" value=\"1\"/><PARAM id=\"nope\" value=\"1\"/>"),
                       cleaned });
    const std::string hugeUi (100 << 20, 'u');
    cases.push_back ({ "a 100 MB ui", declaration + "<STATE ui=\"" + hugeUi + "\"/>", refused });
    cases.push_back ({ "a 100 MB ui in a valid state", withUi (valid, hugeUi), refused });
    cases.push_back ({ "a 500 KB ui in a valid state (the current ui stays)",
                       withUi (valid, std::string (500 << 10, 'u')), cleaned });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_FALSE (c.xml.empty());
        marrow::testing::Watchdog watchdog (c.what, std::chrono::seconds (300));
        restoreComponentState (*p, wrap (current));
        marrow::host::settle (*p, 256);
        ASSERT_TRUE (componentState (*p) == currentSaved);

        restoreComponentState (*p, wrap (c.xml));
        marrow::host::settle (*p, 256);

        const auto& expected = c.outcome == refused ? program3 : program7;
        const auto after = values (*p);
        ASSERT_EQ (after.size(), expected.size());
        for (size_t k = 0; k < after.size(); ++k)
            EXPECT_NEAR (after[k], expected[k], 1.0e-6f) << p->getParameters()[(int) k]->getName (64);
        EXPECT_EQ (p->getCurrentProgram(), c.outcome == refused ? 3 : 7);
        EXPECT_TRUE (componentState (*p) == (c.outcome == refused ? currentSaved : validSaved));

        juce::AudioBuffer<float> audio (2, 1024);
        audio.clear();
        audio.setSample (0, 0, 0.5f);
        marrow::host::process (*p, audio, 256);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 1024; ++i)
                ASSERT_TRUE (std::isfinite (audio.getSample (ch, i)));
    }
}

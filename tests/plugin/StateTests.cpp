// The saved state: its binary form, restoring it, and what a restore does to the history, the host
// program and the counters; damaged or foreign states change nothing.

#include "PluginHelpers.h"

#include <random>

using namespace marrow::testing;

namespace
{
// Packs XML text in the binary form a host stores, so a test can feed in a hand-written state. The
// text must parse, as the result is dereferenced at once.
juce::MemoryBlock wrap (const juce::String& xml)
{
    juce::MemoryBlock m;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xml), m);
    return m;
}

// A copy of the three counters taken at construction, so a later copy can be compared with it to
// show that nothing moved.
struct Counters
{
    explicit Counters (marrow::FxProcessor& p)
        : serial (p.presetSerial),
          seq (p.bulkChangeSeq),
          applied (p.appliedCount)
    {
    }
    bool operator== (const Counters&) const = default;
    int serial, seq, applied;
};
} // namespace

TEST (State, BinaryFormIsVersionedXmlOfTheParameterTree)
{
    auto p = makePlugin();
    const auto m = stateOf (*p);
    // Eight header bytes and the closing zero make 9, so more than that means some XML is present
    // and the reads below stay inside the block.
    ASSERT_GT (m.getSize(), 9u);
    const auto* bytes = static_cast<const char*> (m.getData());
    EXPECT_EQ (juce::String (bytes, 4), "VC2!");
    // The length, little-endian in bytes 4 to 7, leaves out the closing zero: 500 bytes of XML
    // make a block of 8 + 500 + 1 = 509.
    const auto length = (size_t) juce::ByteOrder::littleEndianInt (bytes + 4);
    EXPECT_EQ (m.getSize(), 8 + length + 1);
    EXPECT_EQ (bytes[m.getSize() - 1], 0);

    const auto xml = juce::parseXML (juce::String::fromUTF8 (bytes + 8, (int) length));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "STATE");
    EXPECT_EQ (xml->getIntAttribute ("version"), 1);
    EXPECT_EQ (xml->getNumChildElements(), 14);
    EXPECT_EQ (xml->getChildElement (0)->getTagName(), "PARAM");
    EXPECT_FALSE (p->apvts.state.hasProperty ("version")); // only the saved copy carries it
}

TEST (State, RoundTripIntoAFreshInstance)
{
    auto a = makePlugin();
    // The program goes first, so the three changes after it stay on top of the values it loads.
    a->setCurrentProgram (22);
    setPlain (*a, "quality", 2);
    setPlain (*a, "tone", 5.5f);
    setPlain (*a, "bypass", 1);
    a->apvts.state.setProperty ("ui", R"({"drawer":true})", nullptr);
    const auto m = stateOf (*a);

    auto b = makePlugin();
    // Gives the new instance an undo step to lose: copyState flushes the changed parameter into
    // the tree, where the undo manager records it. Without this, the later check for an empty
    // history would prove nothing.
    b->undoManager.beginNewTransaction();
    setPlain (*b, "drive", 1.0f);
    b->apvts.copyState();
    ASSERT_TRUE (b->undoManager.canUndo());
    const int serial = b->presetSerial;

    b->setStateInformation (m.getData(), (int) m.getSize());
    for (auto* pa : a->getParameters())
    {
        auto* ra = dynamic_cast<juce::RangedAudioParameter*> (pa);
        EXPECT_EQ (raw (*b, ra->getParameterID().toRawUTF8()), raw (*a, ra->getParameterID().toRawUTF8()))
            << ra->getParameterID();
    }
    EXPECT_EQ (b->getCurrentProgram(), 22);
    EXPECT_EQ (b->presetKind(), "factory");
    EXPECT_EQ (b->presetName(), "Burnt Toast");
    EXPECT_EQ (b->apvts.state.getProperty ("ui").toString(), R"({"drawer":true})");
    EXPECT_FALSE (b->undoManager.canUndo());
    EXPECT_EQ (b->presetSerial, serial + 1);
    // Even means the bulk change has ended; left odd, the audio thread would go on refusing new
    // snapshots.
    EXPECT_EQ (b->bulkChangeSeq % 2, 0);

    // And the restored state saves again as it came in.
    EXPECT_EQ (stateOf (*b), m);
}

TEST (State, TheHostProgramIsDerivedFromTheCurrentPreset)
{
    struct Case
    {
        const char* attributes;
        int program;
        const char* name;
    };
    const Case cases[] = {
        { R"(presetKind="factory" presetName="Warm Mic")", 9, "Warm Mic" },
        { R"(presetKind="user" presetName="Warm Mic")", 0, "Warm Mic" },
        { R"(presetKind="factory" presetName="Gone")", 0, "Gone" },
        { "", 0, "Default" },
    };
    for (const auto& c : cases)
    {
        auto p = makePlugin();
        // Starts from a program other than 0, so the three zeros expected above can only come from
        // the restore.
        p->setCurrentProgram (5);
        const auto m = wrap (juce::String ("<STATE ") + c.attributes + "/>");
        p->setStateInformation (m.getData(), (int) m.getSize());
        EXPECT_EQ (p->getCurrentProgram(), c.program) << c.attributes;
        EXPECT_EQ (p->presetName(), c.name) << c.attributes;
    }
}

TEST (State, LowerCaseRootIsAcceptedAndMissingParametersKeepTheirValues)
{
    auto p = makePlugin();
    setPlain (*p, "tone", 6.0f);
    const auto m =
        wrap (R"(<state><PARAM id="drive" value="7.5"/><PARAM id="punish"/><PARAM id="nope" value="1"/></state>)");
    // Moved off its default of 0, so the reset is visible.
    setPlain (*p, "punish", 4.0f);
    p->setStateInformation (m.getData(), (int) m.getSize());
    EXPECT_EQ (raw (*p, "drive"), 7.5f);
    EXPECT_EQ (raw (*p, "punish"), 0.0f); // an entry without a value gives the default
    EXPECT_EQ (raw (*p, "tone"), 6.0f);   // no entry: the value stays
}

// A state whose XML starts with a UTF-8 byte-order mark (as a text tool saves it) is read like any.
TEST (State, AByteOrderMarkBeforeTheXmlIsSkipped)
{
    auto p = makePlugin();
    const std::string xml = "\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                            R"(<STATE presetKind="user" presetName="Mine"><PARAM id="drive" value="7.5"/></STATE>)";
    // Built by hand, because wrap parses and rewrites the text and the mark would be lost. The
    // length counts the mark's three bytes.
    juce::MemoryOutputStream m;
    m << "VC2!";
    m.writeInt ((int) xml.size());
    m.write (xml.data(), xml.size());
    m.writeByte (0);
    const int serial = p->presetSerial;
    p->setStateInformation (m.getData(), (int) m.getDataSize());
    EXPECT_EQ (raw (*p, "drive"), 7.5f);
    EXPECT_EQ (p->presetName(), "Mine");
    EXPECT_EQ (p->presetSerial, serial + 1);
}

TEST (State, ValuesThatAreNotNumbersNeverReachAParameter)
{
    auto p = makePlugin();
    setPlain (*p, "drive", 4.0f);
    setPlain (*p, "mix", 0.5f);
    setPlain (*p, "tone", 3.0f);
    // The valid bias entry comes last, to show that the bad ones before it do not end the restore.
    const auto m = wrap (R"(<STATE><PARAM id="drive" value="nan"/><PARAM id="mix" value="inf"/>)"
                         R"(<PARAM id="tone" value="-1e300"/><PARAM id="bias" value="0.25"/></STATE>)");
    p->setStateInformation (m.getData(), (int) m.getSize());
    EXPECT_EQ (raw (*p, "drive"), 4.0f); // kept
    EXPECT_EQ (raw (*p, "mix"), 1.0f);   // clamped to the range
    EXPECT_EQ (raw (*p, "tone"), -12.0f);
    EXPECT_EQ (raw (*p, "bias"), 0.25f);
}

TEST (State, DamagedOrForeignStatesChangeNothing)
{
    auto p = makePlugin();
    setPlain (*p, "drive", 6.0f);
    // Saved at drive 6 and then moved to 7, so a cut copy that was partly accepted would show as a
    // changed drive. The new undo step and the counters, copied after these changes, would reveal
    // a restore that left the values alone.
    const auto good = stateOf (*p);
    p->undoManager.beginNewTransaction();
    setPlain (*p, "drive", 7.0f);
    p->apvts.copyState();
    const Counters before (*p);

    std::vector<juce::MemoryBlock> damaged;
    // The cuts leave nothing, one byte, the header alone, one byte of XML, half the block, and all
    // but the closing zero and the byte before it.
    for (size_t n : { (size_t) 0, (size_t) 1, (size_t) 8, (size_t) 9, good.getSize() / 2, good.getSize() - 2 })
        damaged.emplace_back (good.getData(), n);
    auto wrongMagic = good;
    static_cast<char*> (wrongMagic.getData())[0] = 'X';
    damaged.push_back (wrongMagic);
    damaged.push_back (wrap ("<OTHER><PARAM id=\"drive\" value=\"1\"/></OTHER>"));
    // The root name must match whole, so a longer name starting with it is refused.
    damaged.push_back (wrap ("<STATES/>"));
    std::mt19937 rng (7);
    for (int i = 0; i < 50; ++i)
    {
        juce::MemoryBlock junk ((size_t) (rng() % 300));
        for (size_t k = 0; k < junk.getSize(); ++k)
            junk[k] = (char) rng();
        damaged.push_back (junk);
    }

    // All blocks go to the one instance and the checks come after the last, so a failure does not
    // say which block caused it.
    for (const auto& m : damaged)
        p->setStateInformation (m.getData(), (int) m.getSize());
    p->setStateInformation (nullptr, 0);

    EXPECT_EQ (raw (*p, "drive"), 7.0f);
    EXPECT_TRUE (p->undoManager.canUndo());
    EXPECT_TRUE (Counters (*p) == before);
}

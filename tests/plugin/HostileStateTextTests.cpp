// Saved states whose nesting hides from a simple count of tags: the framework's XML parser reads quoted
// attributes, comments, CDATA sections, a document type and malformed tags in its own lenient way, and
// recurses once per level it enters. Each restore runs on a thread with a 512 KB stack.

#include "PluginHelpers.h"
#include "tests/common/StateBytes.h"

#include <pthread.h>

using namespace marrow::testing;

namespace
{
std::string repeated (const std::string& s, int n)
{
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

// The thread is given pointers to this function's own arguments and to the local struct, which
// stay valid because the function joins the thread before it returns. A failed ASSERT_EQ leaves
// only this helper, before the join, so the calling test carries on with its expectations.
void restoreOnSmallStack (marrow::FxProcessor& p, const juce::MemoryBlock& state)
{
    struct Call
    {
        marrow::FxProcessor* p;
        const juce::MemoryBlock* state;
    } call { &p, &state };
    pthread_attr_t attributes;
    pthread_attr_init (&attributes);
    // Spread over 40000 levels, 512 KB leaves about 13 bytes a level, less than a call frame
    // takes, so a parser that followed the nesting would overflow this stack.
    pthread_attr_setstacksize (&attributes, 512 * 1024);
    pthread_t thread;
    ASSERT_EQ (pthread_create (
                   &thread, &attributes,
                   [] (void* c) -> void*
                   {
                       auto* self = static_cast<Call*> (c);
                       self->p->setStateInformation (self->state->getData(), (int) self->state->getSize());
                       return nullptr;
                   },
                   &call),
               0);
    pthread_join (thread, nullptr);
}
} // namespace

TEST (HostileStateText, HiddenNestingIsRefusedAndPlainFormsAreRead)
{
    auto source = makePlugin();
    setPlain (*source, "drive", 2.0f);
    source->apvts.state.setProperty ("ui", "{}", nullptr);
    const auto plain = xmlOf (stateOf (*source)); // drive 2
    // The last closing tag is the root's own, so text inserted here becomes the final content of
    // the root element.
    const auto close = plain.rfind ("</STATE>");
    ASSERT_NE (close, std::string::npos);
    auto inside = [&] (const std::string& text) { return std::string (plain).insert (close, text); };
    // The 6 is the length of "<STATE": the text lands directly behind the tag name and so has to
    // begin with a space.
    auto withRoot = [&] (const std::string& attributes)
    { return std::string (plain).insert (plain.find ("<STATE") + 6, attributes); };

    struct Case
    {
        const char* what;
        std::string xml;
        bool read;
    };
    // The root counts as a level: eight inserted elements make nine, which is refused. What
    // follows the root's closing tag is not counted, so the last case is read despite its 40000
    // open tags.
    const Case cases[] = {
        { "nesting behind quoted \"/>\"", inside (repeated ("<n x=\"/>\">", 40000) + repeated ("</n>", 40000)), false },
        { "nesting behind commented closing tags",
          inside (repeated ("<n><!-- </n> -->", 40000) + repeated ("</n>", 40000)), false },
        { "nesting behind CDATA closing tags",
          inside (repeated ("<n><![CDATA[</n>]]>", 40000) + repeated ("</n>", 40000)), false },
        { "malformed tags: an unquoted attribute", inside (repeated ("<n x=y>", 40000)), false },
        { "an unknown reference reaching past its quote", inside ("<n x=\"&e\"/>" + repeated ("<n>", 40000) + ";\"/>"),
          false },
        { "nine levels", inside (repeated ("<n>", 8) + repeated ("</n>", 8)), false },
        { "a document type", "<!DOCTYPE STATE [<!ENTITY e \"<n/>\">]>" + plain.substr (plain.find ("<STATE")), false },
        { "a gap after '<'", inside ("< n/>"), false },
        { "the plain state", plain, true },
        { "comments, a processing instruction, CDATA and text between entries",
          inside ("<!-- a note --><?pi x?><![CDATA[<n>]]>text &amp; &#65;&#x42; "), true },
        { "single quotes and references in attributes", withRoot (" x='&lt;n&gt;&quot;/&gt;'"), true },
        { "nesting after the root element", plain + repeated ("<n>", 40000), true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto p = makePlugin();
        // The saved state holds drive 2 and this instance starts from 6, so the value afterwards
        // tells a restore from a refusal.
        setPlain (*p, "drive", 6.0f);
        const auto before = stateOf (*p);
        const int serial = p->presetSerial;

        restoreOnSmallStack (*p, wrap (c.xml));
        EXPECT_EQ (raw (*p, "drive"), c.read ? 2.0f : 6.0f);
        EXPECT_EQ (p->presetSerial, serial + (c.read ? 1 : 0));
        // Comparing whole states shows that a refusal changes nothing, and that the added
        // comments, text and root attribute do not survive into the next save.
        EXPECT_EQ (xmlOf (stateOf (*p)), c.read ? plain : xmlOf (before));
    }
}

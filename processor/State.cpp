#include "processor/FxProcessor.h"

#include <cmath>
#include <cstring>

namespace marrow
{
namespace
{
// The plug-in's own states are small and flat: an element "STATE" with a few attributes, holding one
// "PARAM" element per parameter, with an interface state of a few hundred bytes; a few KB in all.
// Anything far beyond that is not ours. The limits keep a damaged or hostile project from stalling or
// crashing the host (the state is restored on whatever thread the host uses, often with a small stack).
constexpr int maxStateBytes = 1 << 20;
constexpr int maxStateDepth = 8;

// The framework's wrapper around the XML (copyXmlToBinary): magic number, length, text. Only data that
// holds the whole text it announces is read, so a truncated state is refused rather than half parsed.
constexpr juce::uint32 xmlMagic = 0x21324356;

juce::String wrappedText (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != xmlMagic)
        return {};
    const auto length = juce::ByteOrder::littleEndianInt (static_cast<const char*> (data) + 4);
    if (length == 0 || (juce::int64) length > (juce::int64) sizeInBytes - 8)
        return {};
    // A byte-order mark before the XML (written by tools that save UTF-8 with one) is not part of it.
    const auto* text = static_cast<const char*> (data) + 8;
    const int bom = (length >= 3 && std::memcmp (text, "\xef\xbb\xbf", 3) == 0) ? 3 : 0;
    return juce::String::fromUTF8 (text + bom, (int) length - bom);
}

// Checks the XML text before the framework's parser sees it. That parser recurses once per nesting
// level without a limit, and is lenient: after some malformed input it carries on reading, so what it
// nests cannot be told from a loose count of tags. This check therefore follows the parser's own reading
// of the plain XML a state is written in (declaration, comments, elements with quoted attributes, text
// with the standard and numeric character references) and refuses anything else (a document type, whose
// entities can expand into elements, markup inside a tag, unusual white space or names), together with
// nesting deeper than maxDepth. What it accepts the parser reads exactly as this check did. Text after
// the root element is ignored, as the parser ignores it.
class StateTextCheck
{
public:
    static bool accepts (const char* text, int maxDepth) { return StateTextCheck (text).document (maxDepth); }

private:
    explicit StateTextCheck (const char* text)
        : p (text)
    {
    }

    static bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static bool isNameChar (char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
               || c == ':' || c == '.';
    }
    static bool isDigit (char c) { return c >= '0' && c <= '9'; }
    static bool isHexDigit (char c) { return isDigit (c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

    bool startsWith (const char* s) const { return std::strncmp (p, s, std::strlen (s)) == 0; }
    bool startsWithIgnoringCase (const char* s) const
    {
        for (size_t i = 0; s[i] != 0; ++i)
            if (p[i] == 0
                || juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) (unsigned char) p[i])
                       != (juce::juce_wchar) s[i])
                return false;
        return true;
    }

    // Moves past the first `close` found after skipping `openLength` characters; false when there is none.
    bool skipPast (size_t openLength, const char* close)
    {
        const auto* end = std::strstr (p + openLength, close);
        if (end == nullptr)
            return false;
        p = end + std::strlen (close);
        return true;
    }

    // White space, comments and processing instructions (the XML declaration is one), as the parser
    // skips them between elements.
    bool skipIgnorable()
    {
        for (;;)
        {
            while (isSpace (*p))
                ++p;
            if (startsWith ("<!--"))
            {
                if (! skipPast (4, "-->"))
                    return false;
            }
            else if (startsWith ("<?"))
            {
                if (! skipPast (2, "?>"))
                    return false;
            }
            else
                return true;
        }
    }

    // A character reference at p ('&'), in one of the forms the parser reads without looking further.
    bool reference()
    {
        ++p;
        for (const char* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
            if (startsWithIgnoringCase (name))
            {
                p += std::strlen (name);
                return true;
            }
        if (*p != '#')
            return false;
        ++p;
        const bool hex = *p == 'x' || *p == 'X';
        if (hex)
            ++p;
        int digits = 0;
        while (hex ? isHexDigit (*p) : isDigit (*p))
            ++p, ++digits;
        if (digits == 0 || digits > (hex ? 8 : 12) || *p != ';')
            return false;
        ++p;
        return true;
    }

    // One character of text or of an attribute's value, or one reference; false at the end of the text
    // or at a reference the check does not accept.
    bool textCharacter()
    {
        if (*p == 0)
            return false;
        if (*p == '&')
            return reference();
        ++p;
        return true;
    }

    // A start tag from its '<' to its end; opens is set when it is not empty ("/>").
    bool startTag (bool& opens)
    {
        ++p;
        if (! isNameChar (*p))
            return false;
        while (isNameChar (*p))
            ++p;
        for (;;)
        {
            while (isSpace (*p))
                ++p;
            if (p[0] == '/' && p[1] == '>')
            {
                p += 2;
                opens = false;
                return true;
            }
            if (*p == '>')
            {
                ++p;
                opens = true;
                return true;
            }
            if (! isNameChar (*p))
                return false;
            while (isNameChar (*p))
                ++p;
            while (isSpace (*p))
                ++p;
            if (*p++ != '=')
                return false;
            while (isSpace (*p))
                ++p;
            const char quote = *p;
            if (quote != '"' && quote != '\'')
                return false;
            for (++p; *p != quote;)
                if (! textCharacter())
                    return false;
            ++p;
        }
    }

    bool document (int maxDepth)
    {
        if (! skipIgnorable() || *p != '<')
            return false;
        bool opens = false;
        if (! startTag (opens))
            return false;
        for (int depth = opens ? 1 : 0; depth > 0;)
        {
            // Text up to the next markup.
            while (*p != '<')
                if (! textCharacter())
                    return false;

            if (startsWith ("<!--") || startsWith ("<?"))
            {
                if (! skipIgnorable())
                    return false;
            }
            else if (startsWith ("<![CDATA["))
            {
                if (! skipPast (9, "]]>"))
                    return false;
            }
            else if (startsWith ("</"))
            {
                if (! skipPast (2, ">"))
                    return false;
                --depth;
            }
            else
            {
                if (depth + 1 > maxDepth || ! startTag (opens))
                    return false;
                if (opens)
                    ++depth;
            }
        }
        return true;
    }

    const char* p;
};

// The tree a restore installs, rebuilt from what the plug-in knows: the current preset's kind and name
// and the interface state (in the order the state gives them), and one entry per parameter of ours (the
// first entry for its id, in the state's order) holding the value as the parameter stores it, a float,
// so it is saved again as the plug-in writes it. Everything else is left behind, so nothing foreign is
// kept or saved again. An interface state too large to be one of ours is dropped; the current one stays.
juce::ValueTree rebuiltTree (const juce::XmlElement& xml, const juce::ValueTree& live,
                             const juce::Array<juce::AudioProcessorParameter*>& parameters)
{
    juce::ValueTree tree (live.getType());
    static const juce::Identifier kept[] = { "presetKind", "presetName", "ui" };
    for (const auto& [name, value] : xml.getAttributeIterator())
    {
        if (std::find (std::begin (kept), std::end (kept), name) == std::end (kept) || tree.hasProperty (name))
            continue;
        if (name == kept[2] && value.getNumBytesAsUTF8() > (size_t) FxProcessor::maxUiStateBytes)
        {
            if (live.hasProperty (name))
                tree.setProperty (name, live.getProperty (name), nullptr);
            continue;
        }
        tree.setProperty (name, value, nullptr);
    }

    juce::StringArray ids;
    for (auto* p : parameters)
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p))
            ids.add (parameter->getParameterID());

    juce::StringArray taken;
    for (const auto* entry : xml.getChildWithTagNameIterator ("PARAM"))
    {
        const auto id = entry->getStringAttribute ("id");
        if (! ids.contains (id) || taken.contains (id))
            continue;
        taken.add (id);
        juce::ValueTree param ("PARAM");
        param.setProperty ("id", id, nullptr);
        if (entry->hasAttribute ("value"))
            param.setProperty ("value", (double) (float) entry->getDoubleAttribute ("value"), nullptr);
        tree.appendChild (param, nullptr);
    }
    return tree;
}
} // namespace

void FxProcessor::completeRestoredTree (juce::ValueTree& tree) const
{
    // An entry whose value is not a number is dropped: the parameter then keeps its value instead of
    // turning into NaN. (Infinities and huge values are clamped to the range by the parameter.)
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        auto child = tree.getChild (i);
        if (child.hasType ("PARAM") && child.hasProperty ("value") && std::isnan ((float) child.getProperty ("value")))
            tree.removeChild (i, nullptr);
    }

    // A parameter without an entry keeps its current value (the framework would reset it to its
    // default): it gets an entry holding that value.
    for (auto* p : getParameters())
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p))
        {
            const auto id = parameter->getParameterID();
            if (! tree.getChildWithProperty ("id", id).isValid())
                tree.appendChild (
                    juce::ValueTree ("PARAM", { { "id", id }, { "value", apvts.getRawParameterValue (id)->load() } }),
                    nullptr);
        }
}

void FxProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto copy = apvts.copyState();
    copy.setProperty ("version", 1, nullptr);
    if (auto xml = copy.createXml())
        copyXmlToBinary (*xml, destData);
}

void FxProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (sizeInBytes > maxStateBytes)
        return;
    const auto text = wrappedText (data, sizeInBytes);
    if (text.isEmpty() || ! StateTextCheck::accepts (text.toRawUTF8(), maxStateDepth))
        return;
    auto xml = juce::parseXML (text);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
        return;

    BulkChange bracket (bulkChangeSeq);
    auto tree = rebuiltTree (*xml, apvts.state, getParameters());
    completeRestoredTree (tree);
    apvts.replaceState (tree);

    currentProgram = std::max (0, factoryIndex (presetName()));
    if (presetKind() != "factory")
        currentProgram = 0;

    ++presetSerial;
}

void FxProcessor::undoStep (bool redo)
{
    apvts.copyState();
    const bool presetStep = (redo ? undoManager.getRedoDescription() : undoManager.getUndoDescription()) == "Preset";

    BulkChange bracket (bulkChangeSeq);
    if (redo)
        undoManager.redo();
    else
        undoManager.undo();
    if (presetStep)
        ++presetSerial;
}

} // namespace marrow

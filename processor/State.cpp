#include "processor/FxProcessor.h"

#include <cmath>

namespace marrow
{
namespace
{

// The framework's wrapper around the XML: magic number, length, text. Only data that holds the
// whole text it announces is read, so a truncated state is refused rather than half parsed.
bool holdsWholeText (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return false;
    const auto length = juce::ByteOrder::littleEndianInt (static_cast<const char*> (data) + 4);
    return length > 0 && (juce::int64) length <= (juce::int64) sizeInBytes - 8;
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
                tree.appendChild (juce::ValueTree ("PARAM", { { "id", id },
                                                              { "value", apvts.getRawParameterValue (id)->load() } }),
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
    auto xml = holdsWholeText (data, sizeInBytes) ? getXmlFromBinary (data, sizeInBytes) : nullptr;
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
        return;

    BulkChange bracket (bulkChangeSeq);
    auto tree = juce::ValueTree::fromXml (*xml);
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

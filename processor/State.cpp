#include "processor/FxProcessor.h"

#include <cmath>

namespace marrow
{
namespace
{
struct BulkChange
{
    explicit BulkChange (std::atomic<int32_t>& c) : counter (c) { ++counter; }
    ~BulkChange() { ++counter; }
    std::atomic<int32_t>& counter;
};

// A parameter entry whose value is not a finite number is dropped, so that the parameter keeps its
// current value instead of turning into NaN.
void dropNonFiniteValues (juce::ValueTree& tree)
{
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        auto child = tree.getChild (i);
        if (child.hasType ("PARAM") && child.hasProperty ("value")
            && ! std::isfinite ((float) child.getProperty ("value")))
            tree.removeChild (i, nullptr);
    }
}
} // namespace

void FxProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto copy = apvts.copyState();
    copy.setProperty ("version", 1, nullptr);
    if (auto xml = copy.createXml())
        copyXmlToBinary (*xml, destData);
}

void FxProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
        return;

    BulkChange bracket (bulkChangeSeq);
    auto tree = juce::ValueTree::fromXml (*xml);
    dropNonFiniteValues (tree);
    apvts.replaceState (tree);

    const auto name = presetName();
    auto it = std::find_if (factoryPresets.begin(), factoryPresets.end(), [&] (const Preset& p) { return p.name == name; });
    currentProgram = it == factoryPresets.end() ? 0 : (int) std::distance (factoryPresets.begin(), it);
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

#pragma once

// The framework's binary wrapper around a state's XML text (magic number "VC2!", length, text, zero
// byte), read and built without parsing the text, so tests can hand a plug-in any text at all.

#include <juce_core/juce_core.h>

#include <string>

namespace marrow::testing
{

inline std::string xmlOf (const juce::MemoryBlock& state)
{
    const auto* bytes = static_cast<const char*> (state.getData());
    return std::string (bytes + 8, (size_t) juce::ByteOrder::littleEndianInt (bytes + 4));
}

inline juce::MemoryBlock wrap (const std::string& xml)
{
    juce::MemoryOutputStream m;
    m << "VC2!";
    m.writeInt ((int) xml.size());
    m.write (xml.data(), xml.size());
    m.writeByte (0);
    return m.getMemoryBlock();
}

} // namespace marrow::testing

#include "tools/host/HostedPlugin.h"

#include <gtest/gtest.h>

TEST (Host, Loads)
{
    auto loaded = marrow::host::load (juce::File (MARROW_VST3_BUNDLE), 48000.0, 512);
    ASSERT_NE (loaded.plugin, nullptr) << loaded.error;
    EXPECT_EQ (loaded.description.name, "Copper Newt");
}

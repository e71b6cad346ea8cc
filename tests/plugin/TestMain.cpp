#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

// The plug-in code expects the framework to be initialised, as it is inside a host. HOME points at a
// temporary folder for the whole run, so no test ever reads or writes the user's own presets.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto home = juce::File::createTempFile ("marrow-test-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    unsetenv ("XDG_CONFIG_HOME");
    unsetenv ("XDG_STATE_HOME");
    ::testing::InitGoogleTest (&argc, argv);
    const int result = RUN_ALL_TESTS();
    home.deleteRecursively();
    return result;
}

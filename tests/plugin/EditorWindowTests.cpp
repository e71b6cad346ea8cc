// The editor with its real web view: these tests need a display and run under Xvfb (the ctest entry
// "editor-window"); the plain test run leaves them out.

// For the framework's Xlib entry points (the error handler below); GoogleTest comes first, since Xlib
// defines None.
#include <gtest/gtest.h>
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "PluginHelpers.h"
#include "editor/InterfaceLog.h"
#include "editor/WebEditor.h"

using namespace marrow;
using namespace marrow::testing;

namespace
{
std::unique_ptr<WebEditor> createEditor (FxProcessor& plugin)
{
    auto* editor = dynamic_cast<WebEditor*> (plugin.createEditor());
    if (editor == nullptr)
        throw std::runtime_error ("the plug-in's editor is not the web editor");
    return std::unique_ptr<WebEditor> (editor);
}

// A bare X server (Xvfb without a window manager) has not interned the window-manager atoms that the
// framework looks up "only if exists" when it makes a top-level window, so it sets a property with
// atom 0: a harmless BadAtom, which Xlib's default handler would end the process for. Desktops (and
// hosts) always have a window manager.
int tolerateXError (Display*, XErrorEvent*) { return 0; }

// An editor on the screen in a window of its own, as a host shows it.
std::unique_ptr<WebEditor> openEditor (FxProcessor& plugin)
{
    juce::XWindowSystem::getInstance(); // loads the Xlib entry points
    juce::X11Symbols::getInstance()->xSetErrorHandler (tolerateXError);
    auto editor = createEditor (plugin);
    editor->addToDesktop (0);
    editor->setVisible (true);
    if (editor->getBrowser() == nullptr)
        throw std::runtime_error ("the shown editor has no web view");
    return editor;
}
} // namespace

TEST (EditorWindow, OpensAt864By623AndKeepsTheAspectWithinItsLimits)
{
    TempHome home;
    unsetenv ("MARROW_UI_URL");
    auto plugin = makePlugin();
    EXPECT_TRUE (plugin->hasEditor());
    auto editor = openEditor (*plugin);

    EXPECT_EQ (editor->getWidth(), 864);
    EXPECT_EQ (editor->getHeight(), 623);
    EXPECT_TRUE (editor->isResizable());
    auto* c = editor->getConstrainer();
    ASSERT_NE (c, nullptr);
    EXPECT_EQ (
        juce::Rectangle<int> (c->getMinimumWidth(), c->getMinimumHeight(), c->getMaximumWidth(), c->getMaximumHeight()),
        juce::Rectangle<int> (648, 467, 1944, 1401));
    EXPECT_EQ (editor->getBrowser()->getBounds(), editor->getLocalBounds());
    EXPECT_TRUE (editor->getBrowser()->isVisible());

    // The drawer opens: the page reports its taller stage, and the window follows at its width.
    editor->setStageSize (1528, 1407);
    editor->setWindowWidth (864);
    EXPECT_EQ (editor->getBounds().getWidth(), 864);
    EXPECT_EQ (editor->getBounds().getHeight(), 796);
    EXPECT_EQ (c->getMinimumHeight(), 597);
    EXPECT_EQ (c->getMaximumHeight(), 1790);

    // Corner and host resizing keep the ratio and the limits.
    editor->setBoundsConstrained ({ 0, 0, 3000, 500 });
    EXPECT_LE (editor->getWidth(), 1944);
    EXPECT_NEAR ((double) editor->getWidth() / editor->getHeight(), 1528.0 / 1407.0, 0.01);

    editor = nullptr;
    // The processor lives on after the editor is gone.
    processSilence (*plugin);
}

TEST (EditorWindow, NavigationFilterAndRefusedDevelopmentAddress)
{
    TempHome home;
    unsetenv ("XDG_STATE_HOME");
    setenv ("MARROW_UI_URL", "http://example.net:5173/", 1);
    auto plugin = makePlugin();
    auto editor = openEditor (*plugin);
    unsetenv ("MARROW_UI_URL");

    const auto log = uilog::logFile ("Copper Newt").loadFileAsString();
    EXPECT_TRUE (log.contains ("MARROW_UI_URL ignored")) << log;
    EXPECT_TRUE (log.contains ("http://example.net:5173/"));
    EXPECT_TRUE (editor->getBrowser()->pageAboutToLoad ("juce://juce.backend/"));
    EXPECT_FALSE (editor->getBrowser()->pageAboutToLoad ("http://example.net:5173/"));

    setenv ("MARROW_UI_URL", "http://127.0.0.1:5173", 1);
    auto devEditor = std::unique_ptr<WebEditor> (nullptr);
    editor = nullptr;
    devEditor = openEditor (*plugin);
    unsetenv ("MARROW_UI_URL");
    EXPECT_TRUE (devEditor->getBrowser()->pageAboutToLoad ("http://127.0.0.1:5173/index.html"));
    EXPECT_FALSE (devEditor->getBrowser()->pageAboutToLoad ("http://127.0.0.1:5173.example.net/"));
}

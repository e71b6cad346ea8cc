// The X11 declarations of the framework's window system (its display and its Xlib entry points) are
// needed here only.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "editor/VisibilityWatch.h"

namespace marrow
{
namespace
{
constexpr int checkIntervalMs = 250;

// Whether the peer's window is viewable: mapped, and every ancestor mapped. A window the X server does
// not answer for counts as viewable, so that a failed query never hides a working editor. The query
// ignores X errors: a host that destroys its window before it lets the plug-in's view go would
// otherwise have its own error handler called, and Ardour's ends the process.
bool viewable (juce::ComponentPeer& peer)
{
#if JUCE_LINUX || JUCE_BSD
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    const auto window = (::Window) (juce::pointer_sized_uint) peer.getNativeHandle();
    if (display == nullptr || window == 0)
        return true;
    auto& x = *juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    XWindowAttributes attributes {};
    const auto previousHandler = x.xSetErrorHandler (+[] (Display*, XErrorEvent*) { return 0; });
    const auto answered = x.xGetWindowAttributes (display, window, &attributes) != 0;
    x.xSetErrorHandler (previousHandler);
    return ! answered || attributes.map_state == IsViewable;
#else
    juce::ignoreUnused (peer);
    return true;
#endif
}
} // namespace

VisibilityWatch::VisibilityWatch (juce::Component& c, std::function<void()> onChange)
    : juce::ComponentMovementWatcher (&c),
      component (c),
      changed (std::move (onChange))
{
    startTimer (checkIntervalMs);
}

VisibilityWatch::~VisibilityWatch() = default;

void VisibilityWatch::update()
{
    auto* peer = component.getPeer();
    const bool nowShowing = peer != nullptr && component.isShowing() && ! peer->isMinimised();
    const bool nowSeen = nowShowing && viewable (*peer);
    if (nowShowing == showing && nowSeen == seen)
        return;
    showing = nowShowing;
    seen = nowSeen;
    changed();
}

} // namespace marrow

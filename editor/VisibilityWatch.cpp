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
// not answer for counts as viewable, so that a failed query never hides a working editor.
bool viewable (juce::ComponentPeer& peer)
{
#if JUCE_LINUX || JUCE_BSD
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    const auto window = (::Window) (juce::pointer_sized_uint) peer.getNativeHandle();
    if (display == nullptr || window == 0)
        return true;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    XWindowAttributes attributes {};
    if (juce::X11Symbols::getInstance()->xGetWindowAttributes (display, window, &attributes) == 0)
        return true;
    return attributes.map_state == IsViewable;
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

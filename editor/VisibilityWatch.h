#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace marrow
{

// Tells its owner whether a component can be seen: showing in the framework's terms (it and its
// parents visible, on a window that is not minimised) and its native window viewable on the X server,
// that is mapped with every ancestor up to the screen's root.
//
// The second half is what hosts need. Ardour never deletes a closed plug-in window: it unmaps its own
// top-level window and keeps the plug-in's window, a child of it, for later. The X server tells a child
// nothing when an ancestor is unmapped, and the framework still counts the editor as showing, so the
// window's map state is asked of the X server four times a second (one round trip); a window manager
// that iconifies a window unmaps it too. Changes of the framework's own state (a peer created or
// removed, visibility) are seen at once.
class VisibilityWatch : private juce::ComponentMovementWatcher, private juce::Timer
{
public:
    // `changed` is called on the message thread whenever either state below changes; the component
    // starts as neither.
    VisibilityWatch (juce::Component& component, std::function<void()> changed);
    ~VisibilityWatch() override;

    // Showing in the framework's terms: on a window of its own or of the host, visible, not minimised.
    bool isShowing() const noexcept { return showing; }
    // Showing, and the window viewable on the screen.
    bool canBeSeen() const noexcept { return seen; }

private:
    void componentMovedOrResized (bool, bool) override {}
    void componentPeerChanged() override { update(); }
    void componentVisibilityChanged() override { update(); }
    void timerCallback() override { update(); }
    void update();

    juce::Component& component;
    std::function<void()> changed;
    bool showing = false, seen = false;

    JUCE_DECLARE_NON_COPYABLE (VisibilityWatch)
};

} // namespace marrow

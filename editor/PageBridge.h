#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace marrow
{
class FxProcessor;

// The native half of the bridge between the page and the processor, kept apart from the web view so
// that it can be called and tested without one: the native functions the page calls, the preset list
// they answer, the resource provider that serves the embedded page, the navigation filter and the
// guard on the relays' events. marrow::WebEditor puts them together around the web view.
namespace bridge
{

// What the page's size calls need of the window; the editor implements it.
class StageWindow
{
public:
    virtual ~StageWindow() = default;
    // The page's stage size in stage px: the window takes that aspect ratio.
    virtual void setStageSize (double width, double height) = 0;
    // A window width in pixels, already limited to the window's range.
    virtual void setWindowWidth (int width) = 0;
};

// Shows a folder in the desktop's file manager; a seam so that tests start no program.
using FolderRevealer = std::function<void (const juce::File&)>;

// The desktop's own way: xdg-open with the folder as its only argument, started directly (no shell,
// so no character of the path is ever interpreted).
void openInFileManager (const juce::File& folder);

using NamedFunction = std::pair<juce::Identifier, juce::WebBrowserComponent::NativeFunction>;

// The fourteen native functions in registration order: "defaults", "undo", "redo", "getUiState",
// "setUiState", "setStageSize", "setWindowWidth", "presets", "loadPreset", "savePreset",
// "deletePreset", "revealPresets", "applyValues", "marrowLog". Each completes before it returns.
// The processor and the window must outlive the functions.
std::vector<NamedFunction> nativeFunctions (FxProcessor& processor, StageWindow& window, const juce::File& logFile,
                                            FolderRevealer reveal);

// The preset list object: "factory", "user", "current", "keep", "version".
juce::var presetList (const FxProcessor& processor);

// The "levels" event's object: the peaks since the last one (taken, so they restart from 0), the undo
// history's state and the preset serial, plus whatever the plug-in adds ("in", "out", "canUndo",
// "canRedo", "preset", ...).
juce::var takeLevels (FxProcessor& processor);

// The window's limits: widths 648 to 1944, the default width 864.
constexpr int minWidth = 648;
constexpr int maxWidth = 1944;
constexpr int defaultWidth = 864;

// The stage ratios the page may report: its stage is 1528 x 1101 with the drawer closed and
// 1528 x 1407 with it open; a tenth either way leaves room for a changed layout. A ratio outside is
// ignored: the window's height follows the ratio, and 1 x 300 would ask for a window of 58 000 rows.
constexpr double minStageAspect = 1528.0 / 1407.0 / 1.1;
constexpr double maxStageAspect = 1528.0 / 1101.0 * 1.1;

// Applies an aspect ratio to an editor: resize limits 648 x round(648/aspect) to
// 1944 x round(1944/aspect), the constrainer's fixed ratio, and the height for the current width
// (864 when the editor has no width yet). aspect must be positive and finite.
void applyAspect (juce::AudioProcessorEditor& editor, double aspect);

// Sets the editor to the width (limited to 648..1944) at the aspect ratio, keeping its position.
void setWidth (juce::AudioProcessorEditor& editor, double aspect, int width);

// The resource provider: the embedded file whose name is the request path's base name (query
// dropped; "" and "/" mean index.html), or nothing.
std::optional<juce::WebBrowserComponent::Resource> provideResource (const juce::String& path);

// The page's development address, when MARROW_UI_URL holds one this build accepts: http on a loopback
// host (localhost, 127.0.0.1, [::1]). Anything else is refused; `refusal` then says why in one line.
juce::String acceptedDevUrl (const juce::String& value, juce::String& refusal);

// The navigation filter: everything under the resource-provider root, and, with a development
// address, the addresses with the same scheme, host and port whose path lies under its path.
bool allowsNavigation (const juce::String& url, const juce::String& devUrl);

// Decides whether one of a relay's events from the page goes on to the relay (true) or is dropped.
using EventGate = std::function<bool (const juce::var& event)>;

// Options carrying a relay, with its event listener behind a guard: a value event whose value is not
// a finite number (a switch: not a boolean) is dropped before the relay or its parameter sees it, and
// so is every event the gate, when there is one, refuses.
juce::WebBrowserComponent::Options withRelay (const juce::WebBrowserComponent::Options& options,
                                              juce::OptionsBuilder<juce::WebBrowserComponent::Options>& relay,
                                              EventGate gate = {});

// The page's slider gestures as the host sees them. The page may begin a gesture on a slider while
// one is open there (a wheel burst during a drag, or a broken page), end one it never began, or close
// in the middle of a drag or a wheel burst and never end it; a host would then see an end without a
// begin, or a parameter left touched (its automation written over, its playback ignored). Each slider
// counts its open gestures: the host sees a begin when the first opens and an end when the last
// closes, an end with nothing open is dropped, and the editor ends what is still open as it closes.
class OpenGestures
{
public:
    OpenGestures() = default;

    // The gate for the slider relay of this parameter; this object must outlive it.
    EventGate gate (juce::RangedAudioParameter& parameter);

    // Ends, towards the host, every gesture the page began and has not ended: once per slider.
    void endAll();

private:
    struct Slider
    {
        juce::RangedAudioParameter* parameter;
        int open = 0;
    };
    std::vector<std::unique_ptr<Slider>> sliders;

    JUCE_DECLARE_NON_COPYABLE (OpenGestures)
};

} // namespace bridge
} // namespace marrow

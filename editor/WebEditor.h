#pragma once

#include "editor/PageBridge.h"
#include "editor/VisibilityWatch.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>
#include <vector>

namespace marrow
{
class FxProcessor;

// The plug-in's editor: a resizable window whose whole content is one web view showing the embedded
// page. It is the native end of the bridge: it gives the page the native functions (PageBridge.h), one
// relay and parameter attachment per parameter (so each page gesture is one undo step), the embedded
// files through the resource provider, and the "levels" event thirty times a second; it chooses the
// page to load, filters navigation and keeps the window at the page's aspect ratio within fixed
// limits. Everything that must outlive a close lives in the processor.
//
// The web view starts only once the editor is first shown: hosts create and release editors they
// never show (Ardour does at session load), and each would otherwise start the web view's processes.
// While the editor cannot be seen (hidden by the host, its window or an ancestor unmapped) the
// "levels" timer stands still, so neither the editor nor the page does anything periodic; on showing
// again the current state goes out at once.
class WebEditor : public juce::AudioProcessorEditor, private juce::Timer, public bridge::StageWindow
{
public:
    explicit WebEditor (FxProcessor& processor);
    ~WebEditor() override;

    void resized() override;

    // Applies `aspect` to the resize limits, the constrainer and the window height.
    void applyAspect();

    // The preset list object the preset functions answer.
    juce::var presetList() const;

    // The MIME type of a file extension (case ignored); application/octet-stream when unknown.
    static juce::String mimeFor (const juce::String& extension);

    // The web view. Its navigation filter admits the resource-provider root and, with a development
    // address, that address's origin and path.
    class Browser : public juce::WebBrowserComponent
    {
    public:
        Browser (const Options& options, const juce::String& devUrl);
        bool pageAboutToLoad (const juce::String& url) override;

    private:
        juce::String allowedDevUrl;
    };

    // The page's size calls ("setStageSize", "setWindowWidth").
    void setStageSize (double width, double height) override;
    void setWindowWidth (int width) override;

    // The web view, once the editor has been shown; none before.
    Browser* getBrowser() noexcept { return browser.get(); }

private:
    void timerCallback() override;
    void followVisibility();
    void startWebView();

    FxProcessor& fxProcessor;
    std::vector<std::unique_ptr<juce::WebSliderRelay>> sliderRelays;
    std::vector<std::unique_ptr<juce::WebToggleButtonRelay>> toggleRelays;
    std::vector<std::unique_ptr<juce::WebComboBoxRelay>> comboRelays;
    std::vector<std::unique_ptr<juce::WebSliderParameterAttachment>> sliderAttachments;
    std::vector<std::unique_ptr<juce::WebToggleButtonParameterAttachment>> toggleAttachments;
    std::vector<std::unique_ptr<juce::WebComboBoxParameterAttachment>> comboAttachments;
    bridge::OpenGestures openGestures;
    juce::WebBrowserComponent::Options webViewOptions;
    std::unique_ptr<Browser> browser;
    juce::String devUrl;
    double aspect = 1528.0 / 1101.0;
    // False when the web view's process did not come up (its window never arrived): the framework
    // would then write to the closed pipe of the dead process, and SIGPIPE would end the host.
    bool webViewStarted = false;
    // Last, so that it is gone before anything it reports to.
    VisibilityWatch visibility { *this, [this] { followVisibility(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebEditor)
};

} // namespace marrow

/*
 * Prepares everything the web view needs in the constructor, but creates the view only when the
 * visibility watch first reports the editor as showing. The constructor gathers the native
 * functions and one guarded relay per ranged parameter into an options object, which startWebView
 * later hands to the browser with the development address. From then on the watch starts and stops
 * the timer that sends levels to the page, while the page's size calls resize the window through
 * one stored aspect ratio.
 */
#include "editor/WebEditor.h"

#include "editor/InterfaceLog.h"
#include "processor/FxProcessor.h"

namespace marrow
{

WebEditor::WebEditor (FxProcessor& processor)
    : juce::AudioProcessorEditor (processor),
      fxProcessor (processor)
{
    // The development address is read at every opening, so a developer can switch pages between
    // openings; only a loopback http address is taken, since the page it names gets functions that
    // write and delete files.
    const auto logFile = uilog::logFile (processor.getName());
    {
        juce::String refusal;
        devUrl = bridge::acceptedDevUrl (juce::SystemStats::getEnvironmentVariable ("MARROW_UI_URL", {}), refusal);
        if (refusal.isNotEmpty())
            uilog::append (logFile, refusal);
    }

    // The WebView2 settings are read by the Windows back end only.
    auto options =
        juce::WebBrowserComponent::Options {}
            .withBackend (juce::WebBrowserComponent::Options::Backend::webview2)
            .withWinWebView2Options (juce::WebBrowserComponent::Options::WinWebView2 {}.withUserDataFolder (
                juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("MarrowickAudioWebView2")))
            .withNativeIntegrationEnabled()
            .withKeepPageLoadedWhenBrowserIsHidden()
            .withResourceProvider ([] (const juce::String& path) { return bridge::provideResource (path); });

    // withNativeFunction returns a new options object, so the result has to be assigned back or
    // the function is lost.
    for (auto& [name, function] : bridge::nativeFunctions (fxProcessor, *this, logFile, bridge::openInFileManager))
        options = options.withNativeFunction (name, std::move (function));

    for (auto* p : fxProcessor.getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (parameter == nullptr)
            continue;
        // The relay carries the parameter's ID as its name, so the page must ask for its controls
        // by the same IDs.
        const auto id = parameter->getParameterID();
        auto* undo = &fxProcessor.undoManager;

        // Choice and bool parameters are ranged parameters too, so they are tested first; whatever
        // remains becomes a slider.
        if (dynamic_cast<juce::AudioParameterChoice*> (parameter) != nullptr)
        {
            // The options and the attachment refer to the relay itself, which stays at its address
            // when the vector grows because the vector holds pointers.
            auto& relay = *comboRelays.emplace_back (std::make_unique<juce::WebComboBoxRelay> (id));
            options = bridge::withRelay (options, relay);
            comboAttachments.push_back (
                std::make_unique<juce::WebComboBoxParameterAttachment> (*parameter, relay, undo));
        }
        else if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
        {
            auto& relay = *toggleRelays.emplace_back (std::make_unique<juce::WebToggleButtonRelay> (id));
            options = bridge::withRelay (options, relay);
            toggleAttachments.push_back (
                std::make_unique<juce::WebToggleButtonParameterAttachment> (*parameter, relay, undo));
        }
        else
        {
            auto& relay = *sliderRelays.emplace_back (std::make_unique<juce::WebSliderRelay> (id));
            options = bridge::withRelay (options, relay, openGestures.gate (*parameter));
            sliderAttachments.push_back (
                std::make_unique<juce::WebSliderParameterAttachment> (*parameter, relay, undo));
        }
    }

    webViewOptions = options;

    setResizable (true, true);
    aspect = 1528.0 / 1101.0;
    applyAspect();
    // This calls resized() while there is no browser yet, hence the null check there.
    bridge::setWidth (*this, aspect, bridge::defaultWidth);
}

WebEditor::~WebEditor()
{
    stopTimer();
    // Runs in the destructor's body, while the attachments and relays still exist.
    openGestures.endAll();
}

void WebEditor::resized()
{
    if (browser != nullptr)
        browser->setBounds (getLocalBounds());
}

void WebEditor::applyAspect() { bridge::applyAspect (*this, aspect); }

juce::var WebEditor::presetList() const { return bridge::presetList (fxProcessor); }

void WebEditor::setStageSize (double width, double height)
{
    // The ratio must be positive and finite for applyAspect. An open drawer, 1528 x 1407, gives
    // about 1.086, so a window 864 wide becomes about 796 high.
    aspect = width / height;
    applyAspect();
}

void WebEditor::setWindowWidth (int width) { bridge::setWidth (*this, aspect, width); }

void WebEditor::timerCallback()
{
    const auto levels = bridge::takeLevels (fxProcessor);
    if (webViewStarted)
        browser->emitEventIfBrowserIsVisible ("levels", levels);
}

void WebEditor::followVisibility()
{
    // Comes before the timer call below, so that the first levels can reach a view started just
    // now.
    if (visibility.isShowing() && browser == nullptr)
        startWebView();

    if (visibility.canBeSeen())
    {
        timerCallback();
        startTimerHz (30);
    }
    else
    {
        stopTimer();
    }
}

void WebEditor::startWebView()
{
    browser = std::make_unique<Browser> (webViewOptions, devUrl);
    addAndMakeVisible (*browser, 0);
    browser->setBounds (getLocalBounds());
    // On Linux the web view embeds the window of its own process as its child once that process is up.
    webViewStarted = browser->getNumChildComponents() > 0;
    // A view that failed to start is not retried: browser is no longer null, and the false flag
    // also keeps timerCallback from sending to it.
    if (webViewStarted)
        browser->goToURL (devUrl.isNotEmpty() ? devUrl : juce::WebBrowserComponent::getResourceProviderRoot());
}

//==============================================================================
WebEditor::Browser::Browser (const Options& options, const juce::String& devUrl)
    : juce::WebBrowserComponent (options),
      allowedDevUrl (devUrl)
{
}

bool WebEditor::Browser::pageAboutToLoad (const juce::String& url)
{
    return bridge::allowsNavigation (url, allowedDevUrl);
}

} // namespace marrow

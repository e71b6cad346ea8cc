#include "editor/PageBridge.h"

#include "editor/InterfaceLog.h"
#include "editor/WebEditor.h"
#include "processor/FxProcessor.h"

#include "MarrowUI.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <utility>

namespace marrow::bridge
{
namespace
{
using Args = juce::Array<juce::var>;
using Completion = juce::WebBrowserComponent::NativeFunctionCompletion;

// Argument i, or a void value when the page passed fewer.
juce::var arg (const Args& args, int i) { return i < args.size() ? args.getReference (i) : juce::var(); }

bool isNumber (const juce::var& v) { return v.isInt() || v.isInt64() || v.isDouble(); }

// A stage size the page can report: positive, finite, at a ratio near one of its two stages.
bool isStageSize (double w, double h)
{
    return std::isfinite (w) && std::isfinite (h) && w >= 1.0 && h >= 1.0 && w / h >= minStageAspect
           && w / h <= maxStageAspect;
}

// A values object from the page without the entries that could put a non-finite or meaningless value
// into a parameter: null (how a page's NaN or Infinity arrives through JSON), objects, arrays, numbers
// that are not finite in single precision, and number texts that are not finite.
juce::var finiteValues (const FxProcessor& processor, const juce::var& values)
{
    auto* object = values.getDynamicObject();
    if (object == nullptr)
        return values;

    auto kept = std::make_unique<juce::DynamicObject>();
    for (const auto& [id, value] : object->getProperties())
    {
        auto* parameter = processor.apvts.getParameter (id.toString());
        const bool choiceText = value.isString() && dynamic_cast<juce::AudioParameterChoice*> (parameter) != nullptr;
        const bool usable = value.isBool() || choiceText
                            || ((isNumber (value) || value.isString()) && std::isfinite ((float) (double) value));
        if (usable)
            kept->setProperty (id, value);
    }
    return juce::var (kept.release());
}

juce::var defaultsObject (const FxProcessor& processor)
{
    auto object = std::make_unique<juce::DynamicObject>();
    for (auto* p : processor.getParameters())
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p))
            object->setProperty (parameter->getParameterID(), parameter->getDefaultValue());
    return juce::var (object.release());
}

juce::var withSaved (juce::var list, const juce::String& saved)
{
    if (auto* object = list.getDynamicObject())
        object->setProperty ("saved", saved);
    return list;
}

// The host-independent part of a URL, enough to compare origins: lower-case scheme and host, the port
// (the scheme's default when absent), the path ("/" when absent). Empty scheme when it is not one.
struct UrlParts
{
    juce::String scheme, host, path;
    int port = -1;
};

UrlParts parse (const juce::String& url)
{
    UrlParts parts;
    const int schemeEnd = url.indexOf ("://");
    if (schemeEnd <= 0)
        return parts;
    const auto scheme = url.substring (0, schemeEnd).toLowerCase();
    const auto rest = url.substring (schemeEnd + 3);
    const int authorityEnd = [&]
    {
        int end = rest.length();
        for (auto c : { '/', '?', '#' })
            if (const int i = rest.indexOfChar (c); i >= 0)
                end = std::min (end, i);
        return end;
    }();
    const auto authority = rest.substring (0, authorityEnd);
    auto path = rest.substring (authorityEnd)
                    .upToFirstOccurrenceOf ("?", false, false)
                    .upToFirstOccurrenceOf ("#", false, false);

    // User names in the address are refused outright: they only serve to disguise the host.
    if (authority.containsChar ('@') || authority.isEmpty())
        return parts;

    juce::String host, port;
    if (authority.startsWithChar ('['))
    {
        const int close = authority.indexOfChar (']');
        if (close < 0)
            return parts;
        host = authority.substring (0, close + 1);
        const auto after = authority.substring (close + 1);
        if (after.isNotEmpty())
        {
            if (! after.startsWithChar (':'))
                return parts;
            port = after.substring (1);
        }
    }
    else
    {
        host = authority.upToFirstOccurrenceOf (":", false, false);
        if (authority.containsChar (':'))
            port = authority.fromFirstOccurrenceOf (":", false, false);
    }
    // A port is 1 to 65535; none (or an empty one) means the scheme's default.
    if (host.isEmpty()
        || (port.isNotEmpty()
            && (! port.containsOnly ("0123456789") || port.length() > 5
                || ! juce::isPositiveAndBelow (port.getIntValue() - 1, 65535))))
        return parts;

    parts.scheme = scheme;
    parts.host = host.toLowerCase();
    parts.port = port.isNotEmpty() ? port.getIntValue() : (scheme == "https" ? 443 : 80);
    parts.path = path.isEmpty() ? juce::String ("/") : path;
    return parts;
}

bool isLoopback (const juce::String& host) { return host == "localhost" || host == "127.0.0.1" || host == "[::1]"; }

bool isControl (juce::juce_wchar c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// The text with its control characters written as \xNN, so that it stays one line of the log.
juce::String printable (const juce::String& text)
{
    juce::String out;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (isControl (c))
            out << "\\x" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
        else
            out += juce::String::charToString (c);
    }
    return out;
}
} // namespace

//==============================================================================
void openInFileManager (const juce::File& folder)
{
    // The started programs are kept until they have ended, so each is reaped (no zombie is left
    // behind in the host); this runs on the message thread only.
    static std::vector<std::unique_ptr<juce::ChildProcess>> started;
    started.erase (std::remove_if (started.begin(), started.end(), [] (const auto& p) { return ! p->isRunning(); }),
                   started.end());
    auto process = std::make_unique<juce::ChildProcess>();
    if (process->start (juce::StringArray { "xdg-open", folder.getFullPathName() }, 0))
        started.push_back (std::move (process));
}

juce::var presetList (const FxProcessor& processor)
{
    juce::Array<juce::var> factory, user, keep;
    for (const auto& preset : processor.factoryPresets)
        factory.add (processor.presetVar (preset));
    // User presets name their values only for the current one (see userPresetEntries).
    user = processor.userPresetEntries (processor.presetKind() == "user" ? processor.presetName() : juce::String());
    for (const auto& id : processor.keepIds)
        keep.add (id);

    auto current = std::make_unique<juce::DynamicObject>();
    current->setProperty ("kind", processor.presetKind());
    current->setProperty ("name", processor.presetName());

    auto list = std::make_unique<juce::DynamicObject>();
    list->setProperty ("factory", factory);
    list->setProperty ("user", user);
    list->setProperty ("current", juce::var (current.release()));
    list->setProperty ("keep", keep);
    list->setProperty ("version", JucePlugin_VersionString);
    return juce::var (list.release());
}

std::vector<NamedFunction> nativeFunctions (FxProcessor& processor, StageWindow& window, const juce::File& logFile,
                                            FolderRevealer reveal)
{
    auto& fx = processor;
    return {
        { "defaults", [&fx] (const Args&, Completion done) { done (defaultsObject (fx)); } },
        { "undo",
          [&fx] (const Args&, Completion done)
          {
              fx.undoStep (false);
              done ({});
          } },
        { "redo",
          [&fx] (const Args&, Completion done)
          {
              fx.undoStep (true);
              done ({});
          } },
        { "getUiState", [&fx] (const Args&, Completion done) { done (fx.apvts.state.getProperty ("ui").toString()); } },
        { "setUiState",
          [&fx] (const Args& args, Completion done)
          {
              // A state larger than a restore takes is refused, and the current one stays: the
              // plug-in's saved state must always be one it reads back.
              const auto ui = arg (args, 0).toString();
              if (ui.getNumBytesAsUTF8() <= (size_t) FxProcessor::maxUiStateBytes)
                  fx.apvts.state.setProperty ("ui", ui, nullptr);
              done ({});
          } },
        { "setStageSize",
          [&window] (const Args& args, Completion done)
          {
              const double w = arg (args, 0), h = arg (args, 1);
              if (isStageSize (w, h))
                  window.setStageSize (w, h);
              done ({});
          } },
        { "setWindowWidth",
          [&window] (const Args& args, Completion done)
          {
              // Only a number: the page's NaN arrives as null, which would read as 0. Limited as a
              // double before the conversion to int, which then cannot overflow; a fractional width
              // is truncated as an int conversion would.
              const auto& w = arg (args, 0);
              if (isNumber (w) && std::isfinite ((double) w))
                  window.setWindowWidth ((int) juce::jlimit ((double) minWidth, (double) maxWidth, (double) w));
              done ({});
          } },
        { "presets", [&fx] (const Args&, Completion done) { done (presetList (fx)); } },
        { "loadPreset",
          [&fx] (const Args& args, Completion done)
          {
              fx.choosePreset (arg (args, 0).toString(), arg (args, 1).toString());
              done (presetList (fx));
          } },
        { "savePreset",
          [&fx] (const Args& args, Completion done)
          {
              // Only text names a preset (an object's text is "Object 0x...").
              const auto& name = arg (args, 0);
              const auto saved = name.isString() ? fx.savePreset (name.toString()) : juce::String();
              done (withSaved (presetList (fx), saved));
          } },
        { "deletePreset",
          [&fx] (const Args& args, Completion done)
          {
              fx.deletePreset (arg (args, 0).toString());
              done (presetList (fx));
          } },
        { "revealPresets",
          [&fx, reveal] (const Args&, Completion done)
          {
              const auto dir = fx.userPresetDir();
              dir.createDirectory();
              if (reveal != nullptr)
                  reveal (dir);
              done ({});
          } },
        { "applyValues",
          [&fx] (const Args& args, Completion done)
          {
              fx.applyValueSet (finiteValues (fx, arg (args, 0)));
              done ({});
          } },
        { "marrowLog",
          [logFile] (const Args& args, Completion done)
          {
              uilog::append (logFile, arg (args, 0).toString());
              done ({});
          } },
    };
}

juce::var takeLevels (FxProcessor& processor)
{
    // The parameter state records changes into the undo history on its own timer, up to half a second
    // late; flushing first (as "undo" does) makes canUndo true in the first event after a gesture, so
    // the page never shows a stale undo state.
    processor.apvts.copyState();

    auto levels = std::make_unique<juce::DynamicObject>();
    levels->setProperty ("in", (double) processor.inputPeak.exchange (0.0f));
    levels->setProperty ("out", (double) processor.outputPeak.exchange (0.0f));
    levels->setProperty ("canUndo", processor.undoManager.canUndo());
    levels->setProperty ("canRedo", processor.undoManager.canRedo());
    levels->setProperty ("preset", (int) processor.presetSerial.load());
    processor.uiLevels (*levels);
    return juce::var (levels.release());
}

//==============================================================================
void applyAspect (juce::AudioProcessorEditor& editor, double aspect)
{
    // Limits first: the framework fits the current bounds into them with the ratio the constrainer
    // still holds, and the width read afterwards is the one the new ratio is applied to.
    editor.setResizeLimits (minWidth, juce::roundToInt (minWidth / aspect), maxWidth,
                            juce::roundToInt (maxWidth / aspect));
    if (auto* constrainer = editor.getConstrainer())
        constrainer->setFixedAspectRatio (std::max (aspect, 0.0));
    const int w = editor.getWidth() <= 0 ? defaultWidth : juce::jlimit (minWidth, maxWidth, editor.getWidth());
    setWidth (editor, aspect, w);
}

void setWidth (juce::AudioProcessorEditor& editor, double aspect, int width)
{
    const int w = juce::jlimit (minWidth, maxWidth, width);
    editor.setBounds (editor.getX(), editor.getY(), w, juce::roundToInt (w / aspect));
}

//==============================================================================
std::optional<juce::WebBrowserComponent::Resource> provideResource (const juce::String& requestPath)
{
    auto path = requestPath.upToFirstOccurrenceOf ("?", false, false);
    if (path.isEmpty() || path == "/")
        path = "/index.html";
    const auto base = path.fromLastOccurrenceOf ("/", false, false);

    for (int i = 0; i < MarrowUI::namedResourceListSize; ++i)
    {
        if (base != juce::String::fromUTF8 (MarrowUI::originalFilenames[i]))
            continue;

        int size = 0;
        const auto* data = MarrowUI::getNamedResource (MarrowUI::namedResourceList[i], size);
        juce::WebBrowserComponent::Resource resource;
        if (data != nullptr && size > 0)
        {
            const auto* bytes = reinterpret_cast<const std::byte*> (data);
            resource.data.assign (bytes, bytes + size);
        }
        resource.mimeType = WebEditor::mimeFor (base.fromLastOccurrenceOf (".", false, false));
        return resource;
    }
    return std::nullopt;
}

//==============================================================================
juce::String acceptedDevUrl (const juce::String& value, juce::String& refusal)
{
    refusal.clear();
    if (value.isEmpty())
        return {};
    bool control = false;
    for (auto p = value.getCharPointer(); ! p.isEmpty();)
        control = isControl (p.getAndAdvance()) || control;
    const auto parts = parse (value);
    if (! control && parts.scheme == "http" && isLoopback (parts.host))
        return value;
    refusal = "MARROW_UI_URL ignored (only http on localhost, 127.0.0.1 or [::1], a port from 1 to 65535 and no "
              "control characters are accepted): "
              + printable (value);
    return {};
}

bool allowsNavigation (const juce::String& url, const juce::String& devUrl)
{
    if (url.startsWith (juce::WebBrowserComponent::getResourceProviderRoot()))
        return true;
    if (devUrl.isEmpty())
        return false;

    const auto dev = parse (devUrl);
    const auto target = parse (url);
    if (dev.scheme.isEmpty() || target.scheme != dev.scheme || target.host != dev.host || target.port != dev.port)
        return false;
    // The development path is a folder prefix: /ui admits /ui and /ui/..., never /uix.
    if (target.path == dev.path)
        return true;
    const auto folder = dev.path.endsWithChar ('/') ? dev.path : dev.path + "/";
    return target.path.startsWith (folder);
}

juce::WebBrowserComponent::Options withRelay (const juce::WebBrowserComponent::Options& options,
                                              juce::OptionsBuilder<juce::WebBrowserComponent::Options>& relay,
                                              EventGate gate)
{
    const auto own = relay.buildOptions (juce::WebBrowserComponent::Options {});
    auto result = options;
    for (const auto& [eventId, listener] : own.getEventListeners())
        result =
            result.withEventListener (eventId,
                                      [listener, gate] (const juce::var& event)
                                      {
                                          const auto value = event.getProperty ("value", juce::var());
                                          if (event.getProperty ("eventType", juce::var()).toString() == "valueChanged"
                                              && isNumber (value) && ! std::isfinite ((float) (double) value))
                                              return;
                                          if (gate != nullptr && ! gate (event))
                                              return;
                                          listener (event);
                                      });
    for (const auto& [key, value] : own.getInitialisationData())
        result = result.withInitialisationData (key, value);
    for (auto* listener : own.getLifetimeListeners())
        result = result.withWebViewLifetimeListener (listener);
    return result;
}

//==============================================================================
EventGate OpenGestures::gate (juce::RangedAudioParameter& parameter)
{
    auto& slider = *sliders.emplace_back (std::make_unique<Slider> (Slider { &parameter }));
    return [&slider] (const juce::var& event)
    {
        const auto type = event.getProperty ("eventType", juce::var()).toString();
        if (type == "sliderDragStarted")
            return ++slider.open == 1;
        if (type == "sliderDragEnded")
            return slider.open > 0 && --slider.open == 0;
        return true;
    };
}

void OpenGestures::endAll()
{
    for (auto& slider : sliders)
        if (std::exchange (slider->open, 0) > 0)
            slider->parameter->endChangeGesture();
}

} // namespace marrow::bridge

namespace marrow
{
juce::String WebEditor::mimeFor (const juce::String& extension)
{
    static const std::map<juce::String, juce::String> types {
        { "html", "text/html" },    { "js", "text/javascript" },    { "css", "text/css" },
        { "svg", "image/svg+xml" }, { "png", "image/png" },         { "webp", "image/webp" },
        { "jpg", "image/jpeg" },    { "json", "application/json" }, { "woff2", "font/woff2" },
    };
    const auto it = types.find (extension.toLowerCase());
    return it != types.end() ? it->second : juce::String ("application/octet-stream");
}
} // namespace marrow

#include "processor/FxProcessor.h"

#include "MarrowUI.h"

#include <cmath>
#include <filesystem>

namespace marrow
{
namespace
{
// Preset files are a handful of values; anything much larger is not one of ours.
constexpr juce::int64 maxPresetFileBytes = 1 << 20;

// A stored value whose number is not a number ("nan" as text, or a NaN) never reaches a parameter:
// it counts as not named. Infinities and huge numbers are clamped to the range like any other.
bool usable (juce::RangedAudioParameter& parameter, const juce::var& value)
{
    if (value.isBool() || (value.isString() && dynamic_cast<juce::AudioParameterChoice*> (&parameter) != nullptr))
        return true;
    return ! std::isnan ((double) value);
}

// The four-decimal rounding of the values object, in single precision (3.3 goes out as 3.2999999523).
double rounded4 (float value)
{
    return (double) (std::round (value * 10000.0f) / 10000.0f);
}

// Value of one parameter in a values object, from its normalised value.
juce::var valueVar (juce::RangedAudioParameter& parameter, float normalisedValue)
{
    const float plain = parameter.convertFrom0to1 (normalisedValue);
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter))
    {
        if (choice->choices.isEmpty())
            return juce::String();
        const int index = juce::jlimit (0, choice->choices.size() - 1, (int) std::round (plain));
        return choice->choices[index];
    }
    if (dynamic_cast<juce::AudioParameterBool*> (&parameter) != nullptr)
        return normalisedValue > 0.5f;
    return rounded4 (plain);
}

struct UserPresetFile
{
    FxProcessor::Preset preset;
    juce::File file;
};

// Every readable preset file directly in the folder, sorted by name in natural order ignoring case.
std::vector<UserPresetFile> listUserPresets (const juce::File& dir)
{
    std::vector<UserPresetFile> found;
    if (! dir.isDirectory())
        return found;

    for (const auto& entry : juce::RangedDirectoryIterator (dir, false, "*", juce::File::findFiles))
    {
        const auto file = entry.getFile();
        if (! file.getFileExtension().equalsIgnoreCase (".json") || file.getFileNameWithoutExtension().isEmpty())
            continue;
        // Only regular files of a sensible size: a pipe or device named *.json must not block us.
        std::error_code error;
        if (! std::filesystem::is_regular_file (file.getFullPathName().toStdString(), error)
            || file.getSize() > maxPresetFileBytes)
            continue;

        const auto parsed = juce::JSON::parse (file.loadFileAsString());
        if (parsed.getDynamicObject() == nullptr)
            continue;

        FxProcessor::Preset preset { file.getFileNameWithoutExtension(), "User", {} };
        if (auto* values = parsed["values"].getDynamicObject())
            preset.values = values->getProperties();
        found.push_back ({ std::move (preset), file });
    }

    std::sort (found.begin(), found.end(), [] (const auto& a, const auto& b) {
        return a.preset.name.compareNatural (b.preset.name, false) < 0;
    });
    return found;
}

} // namespace

//==============================================================================
void FxProcessor::readFactoryPresets()
{
    int size = 0;
    const char* data = MarrowUI::getNamedResource ("presets_json", size);
    const auto text = (data != nullptr && size > 0) ? juce::String::fromUTF8 (data, size) : juce::String();
    const auto root = juce::JSON::parse (text);

    if (auto* keep = root["keep"].getArray())
        for (const auto& id : *keep)
            keepIds.addIfNotAlreadyThere (id.toString());

    if (auto* presets = root["presets"].getArray())
        for (const auto& entry : *presets)
        {
            Preset preset { entry["name"].toString(), entry["category"].toString(), {} };
            if (auto* values = entry["values"].getDynamicObject())
                preset.values = values->getProperties();
            factoryPresets.push_back (std::move (preset));
        }
}

float FxProcessor::normalised (juce::RangedAudioParameter& parameter, const juce::var& value)
{
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter); choice != nullptr && value.isString())
    {
        const auto text = value.toString();
        int index = 0;
        for (int i = 0; i < choice->choices.size(); ++i)
            if (choice->choices[i].equalsIgnoreCase (text))
            {
                index = i;
                break;
            }
        return choice->convertTo0to1 ((float) index);
    }

    if (value.isBool())
        return (bool) value ? 1.0f : 0.0f;

    float v = (float) (double) value;
    if (std::isnan (v))
        return parameter.getDefaultValue();

    // The range's own snapping: its snapping function, or rounding to its interval and limiting.
    const auto& range = parameter.getNormalisableRange();
    v = juce::jlimit (range.start, range.end, range.snapToLegalValue (v));
    return parameter.convertTo0to1 (v);
}

juce::var FxProcessor::presetVar (const Preset& preset) const
{
    auto values = std::make_unique<juce::DynamicObject>();
    for (auto* p : getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (parameter == nullptr || keepIds.contains (parameter->getParameterID()))
            continue;
        const auto* stored = preset.values.getVarPointer (parameter->getParameterID());
        const float n = (stored != nullptr && usable (*parameter, *stored)) ? normalised (*parameter, *stored)
                                                                : parameter->getDefaultValue();
        values->setProperty (parameter->getParameterID(), valueVar (*parameter, n));
    }

    auto entry = std::make_unique<juce::DynamicObject>();
    entry->setProperty ("name", preset.name);
    entry->setProperty ("category", preset.category);
    entry->setProperty ("values", juce::var (values.release()));
    return juce::var (entry.release());
}

juce::var FxProcessor::currentValues() const
{
    auto values = std::make_unique<juce::DynamicObject>();
    for (auto* p : getParameters())
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);
            parameter != nullptr && ! keepIds.contains (parameter->getParameterID()))
            values->setProperty (parameter->getParameterID(), valueVar (*parameter, parameter->getValue()));
    return juce::var (values.release());
}

juce::File FxProcessor::userPresetDir() const
{
    return juce::File::getSpecialLocation (juce::File::userMusicDirectory)
        .getChildFile ("Marrowick Audio")
        .getChildFile (pluginName)
        .getChildFile ("Presets");
}

std::vector<FxProcessor::Preset> FxProcessor::userPresets() const
{
    std::vector<Preset> presets;
    for (auto& found : listUserPresets (userPresetDir()))
        presets.push_back (std::move (found.preset));
    return presets;
}

juce::String FxProcessor::defaultPresetName() const
{
    return factoryPresets.empty() ? juce::String ("Default") : factoryPresets.front().name;
}

int FxProcessor::factoryIndex (const juce::String& name) const
{
    for (size_t i = 0; i < factoryPresets.size(); ++i)
        if (factoryPresets[i].name == name)
            return (int) i;
    return -1;
}

juce::String FxProcessor::presetKind() const
{
    return apvts.state.getProperty ("presetKind", "factory").toString();
}

juce::String FxProcessor::presetName() const
{
    return apvts.state.getProperty ("presetName", defaultPresetName()).toString();
}

void FxProcessor::setCurrentPreset (const juce::String& kind, const juce::String& name)
{
    apvts.state.setProperty ("presetKind", kind, nullptr);
    apvts.state.setProperty ("presetName", name, nullptr);
    ++presetSerial;
}

void FxProcessor::loadPreset (const juce::String& kind, const juce::String& name)
{
    Preset chosen;
    if (kind == "factory")
    {
        const int index = factoryIndex (name);
        if (index < 0)
            return;
        currentProgram = index;
        chosen = factoryPresets[(size_t) index];
    }
    else
    {
        const auto presets = userPresets();
        auto it = std::find_if (presets.rbegin(), presets.rend(), [&] (const Preset& p) { return p.name == name; });
        if (it == presets.rend())
            return;
        chosen = *it;
    }

    BulkChange bracket (bulkChangeSeq);
    applyValues (chosen.values, true);
    setCurrentPreset (kind, chosen.name);
}

void FxProcessor::applyValues (const juce::NamedValueSet& values, bool applyDefaults)
{
    const bool onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
    if (onMessageThread)
    {
        // Earlier changes go into their own undo steps; everything below forms one step "Preset".
        apvts.copyState();
        undoManager.beginNewTransaction ("Preset");
    }

    for (auto* p : getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (parameter == nullptr || keepIds.contains (parameter->getParameterID()))
            continue;

        float n;
        const auto* stored = values.getVarPointer (parameter->getParameterID());
        if (stored != nullptr && usable (*parameter, *stored))
            n = normalised (*parameter, *stored);
        else if (applyDefaults)
            n = parameter->getDefaultValue();
        else
            continue;

        if (std::abs (n - parameter->getValue()) < 1.0e-6f)
            continue;
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (n);
        parameter->endChangeGesture();
    }

    if (onMessageThread)
        apvts.copyState();
}

void FxProcessor::applyValueSet (const juce::var& values)
{
    auto* object = values.getDynamicObject();
    if (object == nullptr)
        return;
    BulkChange bracket (bulkChangeSeq);
    applyValues (object->getProperties(), false);
    ++appliedCount;
}

//==============================================================================
juce::String FxProcessor::cleanPresetName (const juce::String& name)
{
    return juce::File::createLegalFileName (name.trim()).substring (0, 64).trim();
}

juce::File FxProcessor::userPresetFile (const juce::String& cleanName) const
{
    // Built by plain concatenation: getChildFile would treat a leading "~" as the home folder.
    const auto dir = userPresetDir();
    const juce::File file (dir.getFullPathName() + juce::File::getSeparatorString() + cleanName + ".json");
    return (cleanName.isNotEmpty() && file.getParentDirectory() == dir) ? file : juce::File();
}

juce::String FxProcessor::savePreset (const juce::String& name)
{
    const auto clean = cleanPresetName (name);
    const auto target = userPresetFile (clean);
    if (target == juce::File())
        return {};

    userPresetDir().createDirectory();

    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty ("plugin", getName());
    object->setProperty ("version", 1);
    object->setProperty ("values", currentValues());
    const auto text = juce::JSON::toString (juce::var (object.release())).replace ("\r\n", "\n").replace ("\n", "\r\n");
    const auto bytes = text.toUTF8();
    const auto size = bytes.sizeInBytes() - 1;

    // Written beside the target under a name the preset listing ignores, then renamed over it, so a
    // failed or short write never replaces a good file and is never reported as saved.
    const auto temp = target.getParentDirectory().getNonexistentChildFile ("." + clean + ".json", ".part", false);
    bool written = false;
    {
        juce::FileOutputStream out (temp);
        if (out.openedOk())
        {
            written = out.write (bytes.getAddress(), size);
            out.flush();
            written = written && out.getStatus().wasOk();
        }
    }
    written = written && temp.getSize() == (juce::int64) size;
    if (! written || ! temp.replaceFileIn (target))
    {
        temp.deleteFile();
        return {};
    }

    setCurrentPreset ("user", clean);
    return clean;
}

bool FxProcessor::deletePreset (const juce::String& name)
{
    // Acts on the file the listing found for this name, whatever characters its file name holds.
    auto listed = listUserPresets (userPresetDir());
    auto it = std::find_if (listed.rbegin(), listed.rend(), [&] (const auto& p) { return p.preset.name == name; });
    if (it == listed.rend() || ! it->file.existsAsFile() || it->file.getParentDirectory() != userPresetDir()
        || ! it->file.deleteFile())
        return false;

    if (presetKind() == "user" && presetName() == name)
        setCurrentPreset ("factory", defaultPresetName());
    return true;
}

//==============================================================================
int FxProcessor::getNumPrograms() { return std::max (1, (int) factoryPresets.size()); }
int FxProcessor::getCurrentProgram() { return currentProgram; }
void FxProcessor::changeProgramName (int, const juce::String&) {}

void FxProcessor::setCurrentProgram (int index)
{
    if (index != currentProgram && index >= 0 && index < (int) factoryPresets.size())
        loadPreset ("factory", factoryPresets[(size_t) index].name);
}

const juce::String FxProcessor::getProgramName (int index)
{
    if (index >= 0 && index < (int) factoryPresets.size())
        return factoryPresets[(size_t) index].name;
    return "Default";
}

} // namespace marrow

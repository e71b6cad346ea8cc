#include "processor/FxProcessor.h"

#include "MarrowUI.h"

#include <cmath>

#include <fcntl.h>

namespace marrow
{
namespace
{
// The file that says where the Music folder is holds a dozen short lines.
constexpr size_t maxUserDirsFileBytes = 64 * 1024;

// A stored value whose number is not a number ("nan" as text, or a NaN) never reaches a parameter:
// it counts as not named. Infinities and huge numbers are clamped to the range like any other.
bool usable (juce::RangedAudioParameter& parameter, const juce::var& value)
{
    if (value.isBool() || (value.isString() && dynamic_cast<juce::AudioParameterChoice*> (&parameter) != nullptr))
        return true;
    return ! std::isnan ((double) value);
}

// The four-decimal rounding of the values object, in single precision (3.3 goes out as 3.2999999523).
double rounded4 (float value) { return (double) (std::round (value * 10000.0f) / 10000.0f); }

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

// The user's Music folder as the framework finds it (the folder named by XDG_MUSIC_DIR in
// ~/.config/user-dirs.dirs when it exists, else ~/Music), except that the file is read only when it
// is a regular file of a sensible size: the framework reads it whole, so a pipe there hangs the caller
// and a link to an endless device exhausts its memory.
juce::File userMusicFolder()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    if (const auto bytes = readSmallRegularFile (
            AT_FDCWD, home.getChildFile (".config/user-dirs.dirs").getFullPathName().toRawUTF8(), maxUserDirsFileBytes))
    {
        juce::StringArray lines;
        lines.addLines (juce::String::createStringFromData (bytes->getData(), (int) bytes->getSize()));
        for (const auto& l : lines)
            if (const auto line = l.trimStart(); line.startsWith ("XDG_MUSIC_DIR"))
            {
                const juce::File folder (line.replace ("$HOME", home.getFullPathName())
                                             .fromFirstOccurrenceOf ("=", false, false)
                                             .trim()
                                             .unquoted());
                if (folder.isDirectory())
                    return folder;
            }
    }
    return home.getChildFile ("Music");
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
    return userMusicFolder().getChildFile ("Marrowick Audio").getChildFile (pluginName).getChildFile ("Presets");
}

std::vector<FxProcessor::Preset> FxProcessor::userPresets() const
{
    std::vector<Preset> presets;
    for (const auto* entry : userFolder.list (userPresetDir()))
        presets.push_back ({ entry->name, "User", entry->values });
    return presets;
}

juce::Array<juce::var> FxProcessor::userPresetEntries (const juce::String& withValues) const
{
    // Ten thousand presets with their values make an answer of 2.4 MB, which the web view takes a
    // good part of a second to carry to the page, on every preset call; the page needs the values of
    // the current preset only (for its edited lamp). Each name-only entry is made once and kept with
    // its file until the file changes.
    juce::Array<juce::var> entries;
    for (auto* entry : userFolder.list (userPresetDir()))
    {
        if (entry->name == withValues)
        {
            entries.add (presetVar ({ entry->name, "User", entry->values }));
            continue;
        }
        if (entry->shown.isVoid())
        {
            auto named = std::make_unique<juce::DynamicObject>();
            named->setProperty ("name", entry->name);
            named->setProperty ("category", "User");
            entry->shown = juce::var (named.release());
        }
        entries.add (entry->shown);
    }
    return entries;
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

juce::String FxProcessor::presetKind() const { return apvts.state.getProperty ("presetKind", "factory").toString(); }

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
        const auto* found = userFolder.find (userPresetDir(), name);
        if (found == nullptr)
            return;
        chosen = { found->name, "User", found->values };
    }

    // Any kind but "factory" names a user preset, and is stored as "user": a kind of any length from
    // the page would otherwise go into the saved state, which a restore refuses past its size limit.
    BulkChange bracket (bulkChangeSeq);
    applyValues (chosen.values, true);
    setCurrentPreset (kind == "factory" ? kind : juce::String ("user"), chosen.name);
}

void FxProcessor::choosePreset (const juce::String& kind, const juce::String& name)
{
    // Only here, not in loadPreset: a program change the host makes arrives through setCurrentProgram
    // while the host's own program value is still the old one, and telling the host then would send
    // it back a change of its own.
    const int programBefore = currentProgram;
    loadPreset (kind, name);
    if (currentProgram != programBefore)
        updateHostDisplay (ChangeDetails().withProgramChanged (true));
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
    auto clean = juce::File::createLegalFileName (name.trim()).substring (0, maxPresetNameCharacters);
    while (clean.getNumBytesAsUTF8() > (size_t) maxPresetNameBytes)
        clean = clean.dropLastCharacters (1);
    return clean.trim();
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
    // Written whole beside the preset and then renamed over it: a failed or short write never
    // replaces a good file and is never reported as saved.
    if (! PresetFolder::write (userPresetDir(), target.getFileName(), bytes.getAddress(), bytes.sizeInBytes() - 1))
        return {};

    setCurrentPreset ("user", clean);
    return clean;
}

bool FxProcessor::deletePreset (const juce::String& name)
{
    // Acts on the files the listing gives this name, whatever characters their file names hold.
    if (! userFolder.remove (userPresetDir(), name))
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

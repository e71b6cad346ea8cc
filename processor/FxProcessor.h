#pragma once

#include "processor/PresetFolder.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <vector>

namespace marrow
{

// The host-facing processor base. A concrete plug-in hands it a name, buses and a parameter layout and
// supplies its signal path through prepareFx / processFx / resetFx; the base owns everything else:
// the parameter state with the appended "bypass" switch, the audio path around the signal path
// (denormals, input sanitising, mono to stereo, sub-blocks, the bypass crossfade against a
// latency-aligned dry signal, the non-finite guard, level peaks), presets and host programs, the undo
// history and the saved state.
class FxProcessor : public juce::AudioProcessor
{
public:
    // One factory or user preset: the values as stored (identifier -> text, boolean or number).
    struct Preset
    {
        juce::String name;
        juce::String category;
        juce::NamedValueSet values;
    };

    FxProcessor (const juce::String& name, const BusesProperties& buses,
                 juce::AudioProcessorValueTreeState::ParameterLayout layout);
    ~FxProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maxBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    void reset() override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layout) const override;

    //==============================================================================
    // The signal path's operations.
    virtual void prepareFx (double sampleRate, int maxBlock) = 0;
    virtual void processFx (juce::AudioBuffer<float>& block) = 0;
    virtual void resetFx();
    virtual void uiLevels (juce::DynamicObject& levels) const;

    //==============================================================================
    // Presets.
    void loadPreset (const juce::String& kind, const juce::String& name);
    // A preset the user chose in the editor. A factory preset is also one of the host's programs: the
    // host is told of the program change, as when the user chooses the program in the host's menu.
    void choosePreset (const juce::String& kind, const juce::String& name);
    void applyValues (const juce::NamedValueSet& values, bool applyDefaults);
    void setCurrentPreset (const juce::String& kind, const juce::String& name);
    std::vector<Preset> userPresets() const;
    // The preset list's entries of the user presets, in userPresets' order: each with its name and
    // category; the one named withValues is the whole entry (presetVar), with its values.
    juce::Array<juce::var> userPresetEntries (const juce::String& withValues) const;
    juce::var presetVar (const Preset& preset) const;
    juce::String presetKind() const;
    juce::String presetName() const;
    juce::File userPresetDir() const;
    static float normalised (juce::RangedAudioParameter& parameter, const juce::var& value);

    // The values object of the current sound (every parameter outside the keep list).
    juce::var currentValues() const;
    // A value set from the editor: one undo step "Preset", bracketed, counted in appliedCount.
    void applyValueSet (const juce::var& values);
    // Writes the current sound as a user preset; answers the name it was saved under, or empty text.
    juce::String savePreset (const juce::String& name);
    // Deletes the user preset of that name; true when a file was deleted.
    bool deletePreset (const juce::String& name);
    // One undo (or redo) step of the history, bracketed; a "Preset" step bumps the preset serial.
    void undoStep (bool redo);

    // The largest interface state ("ui") taken, in bytes of UTF-8: by the page's "setUiState", and from
    // a restored state. A page's state is a few hundred bytes.
    static constexpr int maxUiStateBytes = 64 * 1024;
    // The most preset files a listing reads: the first ones in name order (see PresetFolder).
    static constexpr int maxUserPresetFiles = 20000;
    // A preset's name is at most 64 characters, and at most as many bytes of UTF-8 as a file name
    // holds (255) besides ".json".
    static constexpr int maxPresetNameCharacters = 64;
    static constexpr int maxPresetNameBytes = 250;

    // The name a preset is saved under: trimmed, legal as a file name, at most 64 characters and
    // 250 bytes (cut at a character).
    static juce::String cleanPresetName (const juce::String& name);
    // The preset folder's file for a clean name; an empty File for a name that would leave the folder.
    juce::File userPresetFile (const juce::String& cleanName) const;

    //==============================================================================
    std::vector<Preset> factoryPresets;
    juce::StringArray keepIds { "bypass" };
    std::atomic<int32_t> presetSerial { 0 };
    std::atomic<int32_t> bulkChangeSeq { 0 };
    std::atomic<int32_t> appliedCount { 0 };
    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState apvts;
    std::atomic<float> inputPeak { 0.0f };
    std::atomic<float> outputPeak { 0.0f };
    int currentProgram = 0;
    juce::String pluginName;
    double tailSeconds = 1.0;

    // The reader's rule for values read on the audio thread: accepted only when the bulk-change counter
    // was even before the reads and still holds the same value after them (a change that began and
    // ended during the reads moves it by two).
    static bool readsAccepted (int32_t before, int32_t after) noexcept { return (before & 1) == 0 && after == before; }

protected:
    // The concrete plug-in's parameter snapshot. The base takes it once per host block, before the
    // first sub-block, and when preparing: readControls loads the plug-in's raw parameter values into a
    // pending copy, and acceptControls makes that copy current. The base calls acceptControls (and
    // takes the bypass switch with it) only when no bulk change overlapped the reads, so a snapshot is
    // never half of one preset and half of another.
    virtual void readControls() {}
    virtual void acceptControls() {}

    // Counts preset jumps and applied value sets together (it may wrap): a snapshot whose count moved
    // comes from a program jump rather than from a control being moved. Read it inside readControls.
    int32_t jumpSerial() const noexcept
    {
        return (int32_t) ((uint32_t) presetSerial.load() + (uint32_t) appliedCount.load());
    }

    // True while processFx runs on the first sub-block of a host block.
    bool firstSubBlock = true;

    juce::AudioBuffer<float> dryBuffer;
    std::vector<std::vector<float>> dryDelay { std::vector<float> (1, 0.0f), std::vector<float> (1, 0.0f) };
    int dryWritePos = 0;

    // Brackets a bulk change: the counter is odd from construction to destruction (also when the change
    // throws), so the audio thread keeps its previous snapshot meanwhile.
    struct BulkChange
    {
        explicit BulkChange (std::atomic<int32_t>& c)
            : counter (c)
        {
            ++counter;
        }
        ~BulkChange() { ++counter; }
        std::atomic<int32_t>& counter;
    };

private:
    mutable PresetFolder userFolder { maxUserPresetFiles }; // the user presets as last listed
    std::atomic<float>* bypassValue = nullptr;              // the "bypass" parameter's value, looked up once
    bool bypassed = false;                                  // as last accepted by a snapshot
    float bypassMix = 0.0f;
    float bypassTarget = 0.0f;
    int bypassRampLeft = 0;
    float bypassStep = 0.0f;
    int bypassRampLength = 0;

    static juce::AudioProcessorValueTreeState::ParameterLayout withBypass (
        juce::AudioProcessorValueTreeState::ParameterLayout layout);
    void readFactoryPresets();
    juce::String defaultPresetName() const;            // the first factory preset's name, or "Default"
    int factoryIndex (const juce::String& name) const; // -1 when no factory preset has that name
    void completeRestoredTree (juce::ValueTree& tree) const;
    void takeSnapshot();
    void bypassStepForBlock();
    float nextBypassMix() noexcept;
    void snapBypass();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FxProcessor)
};

} // namespace marrow

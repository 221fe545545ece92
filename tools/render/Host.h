#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Loads built plug-in bundles (VST3, LV2) through JUCE's hosting, the way a
// host does, and runs audio through them offline. Needs a message manager on
// the calling thread (juce::ScopedJuceInitialiser_GUI).
namespace quorvi::host
{
struct Loaded
{
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::String error;
    bool unpicked = false;   // the bundle holds several and `pick` named none of them
    bool instrument = false; // by its VST3 category or any of its LV2 types
};

// One plug-in a bundle holds, as discovery found it.
struct Candidate
{
    juce::String id;     // an LV2 plug-in's URI, a VST3 class's identifier
    juce::String name;
    int audioInputs = 0, audioOutputs = 0;
    bool instrument = false;
};

// The plug-ins an LV2 bundle declares, read through lilv (the LV2 reference
// host library, as JUCE's LV2 hosting carries it): every plug-in whose data
// the bundle's manifest names, whatever its URI scheme or class.
std::vector<Candidate> lv2PluginsIn (const juce::File& bundle);

// Every LV2 plug-in in the folders given (a search path: folders holding
// bundles), as lilv finds them.
std::vector<Candidate> lv2PluginsUnder (const juce::FileSearchPath& folders);

// The LV2 plug-in with this URI in those folders, if any.
std::optional<Candidate> lv2PluginByUri (const juce::FileSearchPath& folders, const juce::String& uri);

// Whether `target` names an LV2 plug-in (a bundle, or an installed one's
// URI) rather than a VST3 bundle, as load reads it.
bool namesLv2Plugin (const juce::String& target);

// Loads the plug-in `target` names: a VST3 or LV2 bundle's path, or an
// installed LV2 plug-in's URI. A bundle holding several plug-ins needs `pick`:
// one's URI (VST3: identifier or name) or its index in the bundle; without it,
// or when it matches none, the error lists what the bundle holds.
Loaded load (const juce::String& target, const juce::String& pick, double sampleRate, int blockSize);
Loaded load (const juce::File& bundle, double sampleRate, int blockSize);

// Finds a parameter by the id the plug-in gave it (VST3 hosts see a hash of
// it, LV2 hosts its symbol) or, failing that, by its name.
juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& plugin, const juce::String& id);

// One of the parameters a VST3 wrapper adds to carry MIDI controllers, pitch
// bend and channel pressure ("MIDI CC <channel>|<controller>"): not the
// plug-in's own, and writing one sends that controller to it.
bool isMidiControllerParameter (juce::AudioProcessorParameter& parameter);

// What setting a parameter from text came to.
struct PlainValue
{
    bool accepted = false;   // false: the text is neither a number nor one of the choices; nothing changed
    juce::String warning;    // a number outside the range, clamped into it
};

// Sets a parameter from a plain value (a choice also takes its index) or a
// choice's name, ignoring case. A number outside the range is clamped.
PlainValue setPlainValue (juce::AudioProcessorParameter& parameter, const juce::String& text);

// The names of a choice parameter's choices in index order; empty for a
// number. Read right also from JUCE's LV2 host (its own texts misname them).
juce::StringArray choiceNames (juce::AudioProcessorParameter& parameter);

// The parameter's current value as a host shows it: a choice by its name.
juce::String valueText (juce::AudioProcessorParameter& parameter);

// What the parameter takes, for messages: "a number from 0 to 100", or "one
// of Off, On (or their index from 0 to 1)".
juce::String acceptedValues (juce::AudioProcessorParameter& parameter);

// A play head for plug-ins that follow the host's tempo and transport.
class OfflinePlayHead final : public juce::AudioPlayHead
{
public:
    // startQuarterNotes: the host position of the first sample, in beats.
    OfflinePlayHead (double tempo, bool isPlaying, double rate, double startQuarterNotes = 0.0)
        : bpm (tempo), playing (isPlaying), sampleRate (rate), startPpq (startQuarterNotes)
    {
    }

    void advance (int numSamples) { timeInSamples += numSamples; }
    juce::Optional<PositionInfo> getPosition() const override;

private:
    double bpm;
    bool playing;
    double sampleRate;
    double startPpq;
    juce::int64 timeInSamples = 0;
};

// prepareToPlay, then lets the plug-in's change notices (latency) arrive.
void prepare (juce::AudioPluginInstance& plugin, double sampleRate, int blockSize);

// Runs the message loop briefly so notices posted by the plug-in arrive.
void settle();

// Runs the whole buffer (the channels of every enabled bus, inputs in bus order:
// main, then a sidechain) through
// the plug-in in host blocks of hostBlockSize
// (which may exceed the prepared block size), with MIDI taken from `midi`
// (timestamps in samples). Returns the CPU seconds spent in processBlock.
// A parameter change a host makes while it plays, as automation: the plain
// value (or choice) in text, applied before the first host block that starts
// at or after `sample`.
// Values set before playing (--set, a preset) travel the same way at sample 0:
// after prepare, where every format's host delivers them (JUCE's LV2 host
// rebuilds the plug-in at prepare and keeps only what its state held).
struct Automation
{
    int sample = 0;
    juce::AudioProcessorParameter* parameter = nullptr;
    juce::String value;
    std::optional<float> normalised {};   // given: this normalised value instead of `value`
};

// afterFirstBlock runs once the first host block has been processed, when
// the values given at sample 0 have reached the plug-in. `blocksDone`, when
// given, counts the host blocks processed (a watchdog reads it).
double render (juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& audio, int hostBlockSize,
               const juce::MidiBuffer& midi, OfflinePlayHead* playHead, const std::vector<Automation>& automation = {},
               const std::function<void()>& afterFirstBlock = {}, std::atomic<std::uint64_t>* blocksDone = nullptr);

// A host's window around a plug-in's editor, without decorations. The editor
// goes first when it closes, as in a host: its view is detached while the
// window it is embedded in still exists.
class EditorWindow : public juce::Component
{
public:
    explicit EditorWindow (juce::AudioProcessorEditor* e) : editor (e)
    {
        addAndMakeVisible (*editor);
        setSize (editor->getWidth(), editor->getHeight());
        addToDesktop (0);
        setVisible (true);
    }

    ~EditorWindow() override
    {
        editor.reset();
        removeFromDesktop();
    }

    void resizeEditor (int w, int h)
    {
        editor->setSize (w, h);
        setSize (editor->getWidth(), editor->getHeight());
    }

    void resized() override { editor->setBounds (getLocalBounds()); }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
} // namespace quorvi::host

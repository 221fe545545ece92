#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace quorvi
{
// Host state: the parameter tree as XML in JUCE's binary wrapper ("VC2!",
// length, single-line XML, NUL). readState accepts only a blob whose root is
// the tree's type (any case) and whose binary ("base64:") attributes hold the
// size they state, and leaves the tree untouched otherwise. A parameter whose
// stored value is no finite number keeps the value it has.
void writeState (juce::AudioProcessorValueTreeState& tree, juce::MemoryBlock& dest);
bool readState (juce::AudioProcessorValueTreeState& tree, const void* data, int sizeInBytes);

// readState's steps before the tree is replaced, for a product that stores
// more in its state: the checked XML (non-finite values already replaced),
// or null when the wrapper, nesting or root tag is wrong.
std::unique_ptr<juce::XmlElement> readStateXml (juce::AudioProcessorValueTreeState& tree, const void* data, int sizeInBytes);

// Removes every "base64:" attribute whose text cannot hold the size it
// states (JUCE would allocate that size when making the tree); true when
// one was removed.
bool removeDishonestBinaryAttributes (juce::XmlElement& root);

// Under LV2, marks every parameter's value as one the host's controls have
// not heard from the plug-in: its editor, once open, writes them to the
// host's control ports (whose defaults already hold the start-up preset).
// Every processor of the suite calls it at the end of prepareToPlay.
void announceValuesToLv2Host (juce::AudioProcessor& processor);

// The processor skeleton of the effect plug-ins. It owns the parameter tree,
// splits host blocks into sub-blocks of at most the prepared size, reports the
// latency whenever it changes (from the message thread: a wrapper that hears
// of it on the audio thread may allocate to pass it on), saves and restores the state and answers the
// host's questions about buses, programs and bypass. A product supplies its
// engine through the three hooks below.
class EffectProcessor : public juce::AudioProcessor
{
public:
    EffectProcessor (const juce::String& productName, double tailSeconds,
                     juce::AudioProcessorValueTreeState::ParameterLayout layout);
    // With buses of the product's own (a sidechain input after the main pair).
    EffectProcessor (const BusesProperties& buses, const juce::String& productName, double tailSeconds,
                     juce::AudioProcessorValueTreeState::ParameterLayout layout);
    ~EffectProcessor() override;

    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return parameters; }
    // Guards the state tree's structure: the state writer and reader hold it,
    // and so must every edit a product makes to the tree's children, since
    // hosts save the state from threads of their own while the editor edits.
    // Never taken on the audio thread.
    juce::CriticalSection& getStateLock() const noexcept { return stateLock; }
    int getPreparedBlockSize() const noexcept { return preparedBlockSize; }
    bool isPrepared() const noexcept { return prepared; }

    const juce::String getName() const override { return productName; }
    double getTailLengthSeconds() const override { return tailSeconds; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    // "bypass", except under LV2: JUCE's LV2 client writes the host's enable
    // state into the bypass parameter on every block, which would pin the
    // plug-in's own A/B compare off. There the host's bypass arrives through
    // processBlockBypassed instead.
    juce::AudioProcessorParameter* getBypassParameter() const override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

protected:
    static BusesProperties stereoInOut();

    // Prepares the engine; called before the latency is first reported.
    virtual void prepareEngine (double sampleRate, int blockSize, int numOutputChannels) = 0;
    // Runs the engine over one sub-block of at most the prepared size, which
    // starts startSample into the host block; its MIDI events are those of
    // hostMidi in [startSample, startSample + block length). hostBypassed: the
    // host bypasses the plug-in without a bypass parameter (LV2).
    virtual void processEngine (juce::AudioBuffer<float>& block, const juce::MidiBuffer& hostMidi,
                                int startSample, bool hostBypassed) noexcept = 0;
    // The latency the engine's current settings give, in samples.
    virtual int currentLatency() const noexcept = 0;
    // While the engine holds its prepared state (see holdsPreparedState), in
    // place of processEngine: applies the settings that move the latency
    // ("hq"), as the engine's next block would, so the host hears of it now.
    virtual void followLatencySettings() noexcept {}
    // Once per host block, before its sub-blocks (also before the first
    // prepare and for empty blocks): a MIDI effect takes the transport and
    // the block's events here. The skeleton empties the MIDI buffer after the
    // block unless the product produces MIDI.
    virtual void beginHostBlock (const juce::MidiBuffer& midi, int numSamples) noexcept
    {
        juce::ignoreUnused (midi, numSamples);
    }
    // Called after a state blob was accepted and the tree replaced.
    virtual void stateRestored() {}

    juce::AudioProcessorValueTreeState parameters;

private:
    void run (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, bool hostBypassed) noexcept;
    void runEngine (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, bool hostBypassed) noexcept;
    void reportPendingLatency();
    void reportLatencyUnlocked() noexcept;
    // A DAW runs its plug-ins from the moment a session opens, transport
    // stopped and tracks silent, for however long the user takes. While the
    // host says it is stopped, until the first sound, MIDI event or play,
    // the engine does not run (silence in, silence out), so what it renders
    // from then on is the same whenever that comes: its free-running phases,
    // grains and random sequences start where prepare left them, as in a
    // fresh instance or a reopened session.
    bool holdsPreparedState (const juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi) noexcept;

    // Polls the latency the audio thread last saw and reports a change.
    struct LatencyReporter final : juce::Timer
    {
        explicit LatencyReporter (EffectProcessor& p) : owner (p) {}
        void timerCallback() override
        {
            if (owner.wrapperType != juce::AudioProcessor::wrapperType_LV2)
                owner.reportPendingLatency();
        }
        EffectProcessor& owner;
    };

    mutable juce::CriticalSection stateLock;
    const juce::String productName;
    const double tailSeconds;
    std::atomic<int> pendingLatency { -1 };
    // The host's thread reports the latency in prepare, the message thread
    // when a setting moves it: one at a time. Re-entrant: a host told of a
    // new latency may prepare again before the report returns.
    juce::CriticalSection latencyLock;
    LatencyReporter latencyReporter { *this };
    int preparedBlockSize = 0;
    bool prepared = false;
    bool heardSound = false;
    bool hostStopped = false;
};
} // namespace quorvi

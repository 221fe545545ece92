/*
 * Runs the pitch corrector for the host and keeps the drawn notes that can force its target.
 * Before the audio of a host block, beginHostBlock reads the transport, looks up the drawn note at
 * that position and collects the held MIDI notes; processEngine then hands the audio to the
 * engine. The drawn notes live twice, in the parameter tree's state for saving and in an index
 * shared with the audio thread under a spin lock. renderSnapshotDemo feeds the same engine a
 * synthetic phrase without a host.
 */
#include "PluginProcessor.h"

#include "PluginEditor.h"
#include "Presets.h"

#include <cmath>

OmbrelLiteProcessor::OmbrelLiteProcessor()
    : quorvi::EffectProcessor ("Ombrel", 1.0, omb::createParameterLayout()),
      params (omb::Params::fromTree (parameters))
{
    nui::applyFactoryPreset (parameters, omb::presets::all(), omb::presets::startUpName);
    loadGraphNotesFromState();
}

OmbrelLiteProcessor::~OmbrelLiteProcessor() = default;

juce::AudioProcessorEditor* OmbrelLiteProcessor::createEditor()
{
    return new OmbrelLiteEditor (*this);
}

void OmbrelLiteProcessor::prepareEngine (double sampleRate, int samplesPerBlock, int numOutputChannels)
{
    // A restored state may hold "hq" off or "live" on: design and report for
    // what will run, not for what ran before.
    auto on = [] (const std::atomic<float>* p, bool fallback) {
        return p != nullptr ? p->load() > 0.5f : fallback;
    };
    engine.setHq (on (params.hq, true));
    engine.setLive (on (params.live, false));
    engine.prepare (sampleRate, samplesPerBlock, numOutputChannels);
}

// The play position has to be read first, because both the note window and the forced target are
// looked up with lastPpq. If the message thread holds the lock, the target is still worked out,
// from the window filled earlier.
void OmbrelLiteProcessor::beginHostBlock (const juce::MidiBuffer& midi, int) noexcept
{
    readTransport();

    {
        const juce::SpinLock::ScopedTryLockType lock (graphLock);
        if (lock.isLocked())
            audioNotes.fill (graphNotes, lastPpq);
    }
    forcedTarget = audioNotes.forcedTarget (lastPpq);
    engine.corrector.setForcedTarget (forcedTarget);

    readMidi (midi);
    engine.corrector.setHeldNotes (heldNotes[0], heldNotes[1]);
}

// A host that gives no position, or one without a beat count, leaves lastPpq where it was; without
// a position the transport also counts as stopped.
void OmbrelLiteProcessor::readTransport() noexcept
{
    bool playing = false;
    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
        {
            if (const auto ppq = position->getPpqPosition())
                lastPpq = *ppq;
            playing = position->getIsPlaying();
        }
    engine.hostPpq = lastPpq;
    engine.hostPlaying = playing;
}

// The held notes are one bit each in two 64-bit words: note 69 is word 1 (69 >> 6), bit 5 (69 &
// 63). Masking the status byte drops the channel, so notes from all channels share the set.
void OmbrelLiteProcessor::readMidi (const juce::MidiBuffer& midi) noexcept
{
    for (const auto m : midi)
    {
        // Clock, program change and the like carry fewer bytes: read only
        // those an event has.
        if (m.numBytes < 2)
            continue;
        const int status = m.data[0] & 0xf0;
        const int k = m.data[1];
        if (k >= 128)
            continue;
        const auto word = (size_t) (k >> 6);
        const uint64_t bit = uint64_t { 1 } << (k & 63);
        const int velocity = m.numBytes >= 3 ? m.data[2] : 0;

        // A note-on with velocity 0 is a note-off in MIDI, so it clears the bit. Controllers 120
        // and 123 clear the whole set.
        if (status == 0x90 && m.numBytes >= 3 && velocity > 0)
            heldNotes[word] |= bit;
        else if (status == 0x80 || (status == 0x90 && m.numBytes >= 3))
            heldNotes[word] &= ~bit;
        else if (status == 0xb0 && (k == 120 || k == 123))
            heldNotes = {};
    }
}

void OmbrelLiteProcessor::processEngine (juce::AudioBuffer<float>& block, const juce::MidiBuffer&, int, bool hostBypassed) noexcept
{
    if (! hostBypassed)
    {
        engine.process (block, params);
        return;
    }
    // The host bypasses without a bypass parameter (LV2): play the
    // latency-matched dry path, as the plug-in's own bypass does.
    std::array<std::atomic<float>, 1> forced { 1.0f };
    // Only this copy points at the forced switch, so the user's own bypass parameter is not
    // changed. The forced value lives on the stack and is valid just for this call.
    auto bypassed = params;
    bypassed.bypass = &forced[0];
    engine.process (block, bypassed);
}

//==============================================================================
std::vector<OmbrelLiteProcessor::GraphNote> OmbrelLiteProcessor::getGraphNotes() const
{
    const juce::SpinLock::ScopedLockType lock (graphLock);
    return graphNotes.storedNotes();
}

void OmbrelLiteProcessor::setGraphNotes (std::vector<GraphNote> notes)
{
    // Kept in the order given: where notes overlap the one stored first
    // plays, so an edit elsewhere must not reorder them.
    {
        // The state lock is released before installGraphNotes takes the spin lock, so the two are
        // not held together here.
        const juce::ScopedLock lock (getStateLock());
        omb::graph::write (parameters.state, notes);
    }
    installGraphNotes (std::move (notes));
}

void OmbrelLiteProcessor::loadGraphNotesFromState()
{
    // The index sorts a hand-made or damaged state's notes, so the audio
    // thread can find the notes under the play position without walking the
    // whole list, and keeps their stored order for overlaps.
    auto notes = [this] {
        const juce::ScopedLock lock (getStateLock());
        return omb::graph::read (parameters.state);
    }();
    installGraphNotes (std::move (notes));
}

void OmbrelLiteProcessor::installGraphNotes (std::vector<GraphNote> storedNotes)
{
    // Building the index is the slow part and happens before the lock, so the audio thread can be
    // shut out only for the swap.
    auto fresh = omb::GraphIndex::build (storedNotes);
    {
        const juce::SpinLock::ScopedLockType lock (graphLock);
        std::swap (graphNotes, fresh);
    }
    // The old notes are freed here, outside the lock.
}

//==============================================================================
namespace
{
// Semitones and cents both count from 261.63 Hz, and duration is in seconds. The eight notes below
// last 4.5 s in all.
struct PhraseNote
{
    float semitones, cents, duration;
};

constexpr std::array<PhraseNote, 8> phrase { { { 0, 28, 0.55f }, { 3, -24, 0.45f }, { 7, 22, 0.70f }, { 5, -28, 0.45f },
                                                { 3, 24, 0.45f }, { 2, -20, 0.45f }, { 0, 30, 0.90f }, { -5, -22, 0.55f } } };
} // namespace

// Goes straight to the engine, without beginHostBlock, so MIDI and the forced target are not
// updated. demoTime and demoPhase are members, so a second call carries on where the first
// stopped.
void OmbrelLiteProcessor::renderSnapshotDemo (int blocks)
{
    if (blocks <= 0)
        return;

    const int n = std::max (1, getBlockSize());
    const int channels = std::max (1, getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, n);
    const double sr = getSampleRate() > 0.0 ? getSampleRate() : 48000.0;

    float total = 0.0f;
    for (const auto& p : phrase)
        total += p.duration;
    constexpr float twoPi = juce::MathConstants<float>::twoPi;

    for (int b = 0; b < blocks; ++b)
    {
        // Two quarter notes per second, which is 120 BPM.
        engine.hostPpq = 2.0 * demoTime;
        engine.hostPlaying = true;
        for (int i = 0; i < n; ++i)
        {
            demoTime += 1.0 / sr;
            const auto t = (float) demoTime;
            // At t = 5.2 s, u is 0.7; less the first note's 0.55 that leaves 0.15, so the second
            // note plays, 0.15 s in. The last note is the default if rounding leaves no match.
            float u = std::fmod (t, total);
            const PhraseNote* current = &phrase.back();
            bool found = false;
            for (const auto& p : phrase)
            {
                if (p.duration > u)
                {
                    current = &p;
                    found = true;
                    break;
                }
                u -= p.duration;
            }
            juce::ignoreUnused (found);
            const float local = u;
            // The note starts 140 cents low and is still about 52 low after 0.07 s. Vibrato of 12
            // cents at about 5.4 Hz fades in between 0.18 and 0.38 s.
            const float scoop = -140.0f * std::exp (-local / 0.07f);
            const float vibrato = 12.0f * std::sin (33.929203f * t) * std::clamp ((local - 0.18f) / 0.2f, 0.0f, 1.0f);
            const float cents = 100.0f * current->semitones + current->cents + scoop + vibrato;
            const float f = 261.63f * std::exp2 (cents / 1200.0f);
            // Adding up the phase in cycles, instead of computing it from t, keeps the wave
            // unbroken while the pitch moves.
            demoPhase += f / (float) sr;
            demoPhase -= std::floor (demoPhase);
            const float envelope = std::clamp (local / 0.02f, 0.0f, 1.0f)
                                 * std::clamp ((current->duration - local) / 0.06f, 0.0f, 1.0f);
            const float theta = twoPi * demoPhase;
            const float s = envelope * (0.55f * std::sin (theta) + 0.25f * std::sin (2.0f * theta)
                                        + 0.12f * std::sin (3.0f * theta) + 0.06f * std::sin (4.0f * theta));
            for (int ch = 0; ch < channels; ++ch)
                buffer.setSample (ch, i, s);
        }
        engine.process (buffer, params);
    }
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new OmbrelLiteProcessor();
}

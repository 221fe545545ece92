/*
 * Connects the synth engine to the host: it passes on audio blocks, MIDI and transport, and saves
 * and restores parameters, stage order and assets. Both processing callbacks meet in
 * processSplit(), which outputs silence until something starts and then runs the engine. In a
 * realtime instance a timer does the slower work of switching tables, queueing body rebuilds and
 * reporting latency. The table slots are shared between threads through atomic pointer access,
 * while one lock guards the published table choice and another the saved state.
 */
#include "PluginProcessor.h"

#include "song/AssetBlob.h"
#include "editor/PluginEditor.h"
#include "Presets.h"
#include "engine/Wavetable.h"

#include "common/EffectProcessor.h"
#include "common/StopTimers.h"
#include "ui/Presets.h"

namespace
{
// Leading blanks, one sign, then digits; no digits reads 0. The value stops
// growing past any stage id, so a long run of digits reads as out of range
// instead of overflowing.
int readStageId (const juce::String& token)
{
    auto p = token.getCharPointer();
    while (p.isWhitespace())
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = (p.getAndAdvance() == '-');

    int value = 0;
    // Capping after each digit keeps the next step at 10009 or less, so the int cannot overflow.
    // Reading ends at the first other character, so "3x" gives 3.
    while (p.isDigit())
        value = std::min (1000, value * 10 + (int) (p.getAndAdvance() - '0'));
    return negative ? -value : value;
}
} // namespace

namespace
{
// The parameter tree starts its own 10 Hz timer; an offline instance stops it
// before anything else runs. (The tree derives privately from Timer.)
bool stopTreeTimer (juce::AudioProcessorValueTreeState& tree, bool stop)
{
    // The flag is returned unchanged so that this call can sit in the constructor's initialiser
    // list.
    if (stop)
        quorvi::treeTimer (tree).stopTimer();
    return stop;
}
} // namespace

ZorbelProcessor::ZorbelProcessor() : ZorbelProcessor (false) {}

// Members are initialised in declaration order, so apvts must be declared before offline, whose
// initialiser already uses the tree.
ZorbelProcessor::ZorbelProcessor (bool offlineInstance)
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMS", zorbel::createParameterLayout()),
      offline (stopTreeTimer (apvts, offlineInstance)),
      tables (zorbel::makeFactoryTables())
{
    // This comes before refreshTables(), which dereferences the parameter pointers. The preset is
    // applied in between so that the first tables follow its values.
    params.prepare (apvts);
    nui::applyFactoryPreset (apvts, zorbel::presets::all(), zorbel::presets::startUpName);
    refreshTables();
    // An offline instance gets no timer; processSplit() refreshes its tables before each block
    // instead.
    if (! offline)
        startTimer (125);
}

ZorbelProcessor::~ZorbelProcessor()
{
    shuttingDown = true;
    // The timers stop before the pool is emptied, since timerCallback() could otherwise queue
    // another job. Those jobs capture this and use the engine.
    quorvi::stopTimersBeforeDeletion ({ this, &quorvi::treeTimer (apvts) });
    jobPool.removeAllJobs();
}

juce::AudioProcessorEditor* ZorbelProcessor::createEditor()
{
    return new ZorbelEditor (*this);
}

juce::AudioProcessorParameter* ZorbelProcessor::getBypassParameter() const
{
    // An LV2 host is given no dedicated bypass parameter, but "bypass" stays in the tree as an
    // ordinary one.
    if (wrapperType == wrapperType_LV2)
        return nullptr;
    return apvts.getParameter ("bypass");
}

bool ZorbelProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.outputBuses.isEmpty())
        return false;
    const auto out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

void ZorbelProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    preparedBlockSize = samplesPerBlock;
    // Reserves bytes for event slices here, to spare the audio thread allocations later.
    midiSlice.ensureSize (4096);
    // Rearms holdsPreparedState(), so after every prepare the output is held again until something
    // starts.
    started = false;
    hostStopped = true;
    engine.setOffline (offline || isNonRealtime());
    engine.prepare (sampleRate, samplesPerBlock, getTotalNumOutputChannels(), &params);
    // Read after the engine is prepared, and remembered so that the timer reports only later
    // changes.
    reportedLatency = latencyForCurrentSettings();
    setLatencySamples (reportedLatency);
    refreshTables();
    quorvi::announceValuesToLv2Host (*this);
}

int ZorbelProcessor::latencyForCurrentSettings() const noexcept
{
    return engine.latencySamples();
}

void ZorbelProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    engine.setHostBypassed (false);
    processSplit (buffer, midi);
}

void ZorbelProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // A bypassed block takes the same path with only this flag changed, so transport, keyboard and
    // MIDI are still followed.
    engine.setHostBypassed (true);
    processSplit (buffer, midi);
}

void ZorbelProcessor::processSplit (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    // The host can switch between realtime and offline rendering, so the mode is set again for
    // every block.
    engine.setOffline (offline || isNonRealtime());
    // Offline the tables follow "aTable" and "bTable" before the block, not
    // whenever the message thread's timer comes round: a render repeats to
    // the bit also when its preset or state arrives after prepare. (The host
    // waits for an offline block; the lock is only ever held briefly.)
    if (engine.isOffline())
        refreshTables();

    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            // Without a tempo the engine keeps its last one, whereas a missing time becomes 0 and
            // a missing beat position -1. With no position at all, every transport value stays as
            // it was.
            if (const auto bpm = position->getBpm())
                engine.hostBpm = *bpm;
            engine.hostPlaying = position->getIsPlaying();
            engine.hostTimeSeconds = position->getTimeInSeconds().orFallback (0.0);
            engine.hostPpq = position->getPpqPosition().orFallback (-1.0);
        }
    }

    const int n = buffer.getNumSamples();
    // Passing true merges notes from the on-screen keyboard into midi. This must precede the hold
    // check below, so that such a note also counts as a start.
    keyboardState.processNextMidiBuffer (midi, 0, n, true);

    if (holdsPreparedState (midi))
    {
        // The engine is not run at all while holding, so it stays exactly as prepared.
        buffer.clear();
        midi.clear();
        return;
    }

    splitBlock (buffer, midi, midiSlice, preparedBlockSize,
                [this] (juce::AudioBuffer<float>& block, juce::MidiBuffer& events) { engine.process (block, events, params); });

    // JUCE treats events left in this buffer as the plugin's MIDI output, so the consumed notes
    // are removed.
    midi.clear();
}

bool ZorbelProcessor::holdsPreparedState (const juce::MidiBuffer& midi) noexcept
{
    // Once started, the hold does not return until the next prepareToPlay(), even if the transport
    // stops.
    if (started)
        return false;
    // Without a play head there is no transport to wait for. An LV2 host
    // tells the transport only when it changes (Ardour first when it starts
    // to play): until it does, it is stopped.
    auto* head = getPlayHead();
    if (head == nullptr)
    {
        started = true;
        return false;
    }
    if (const auto position = head->getPosition())
        hostStopped = ! position->getIsPlaying();
    // One reason is enough. With a stopped transport, a block holding a single note returns false
    // and is played itself, so that note is not lost.
    started = ! hostStopped || ! midi.isEmpty() || engine.songPlaying.load() || engine.auditionStart.load();
    return ! started;
}

void ZorbelProcessor::timerCallback()
{
    if (shuttingDown)
        return;

    refreshTables();
    engine.publisher.collect();

    const int kind = (int) params.engine->load();
    // These are Pluck and Hammer in engineList; the other engines queue no body rebuild.
    if (kind == 1 || kind == 2)
    {
        // Differences up to 0.5 are ignored: a body size going from 50.0 to 50.4 queues nothing,
        // 50.6 does. The wood is an index, so any change counts.
        const bool wanted = kind != engine.lastBodyKind.load()
                            || std::abs (engine.lastPkBody.load() - params.pkBody->load()) > 0.5f
                            || std::abs (engine.lastPkWood.load() - params.pkWood->load()) > 0.5f
                            || std::abs (engine.lastHmBoard.load() - params.hmBoard->load()) > 0.5f
                            || std::abs (engine.bodyIrStale.load()) > 0.5f;
        // The flag admits one job at a time. It is exchanged only when a rebuild is wanted, as
        // otherwise it would be set with no job to clear it. A change made while a job runs is
        // compared again on the next tick.
        if (wanted && ! bodyIrPending.exchange (true))
        {
            jobPool.addJob ([this] {
                engine.rebuildBodyIr (params);
                bodyIrPending = false;
            });
        }
    }

    const int latency = latencyForCurrentSettings();
    if (latency != reportedLatency)
    {
        reportedLatency = latency;
        setLatencySamples (latency);
    }
}

void ZorbelProcessor::refreshTables()
{
    // The timer, state loading and offline rendering all come through here, so the lock keeps the
    // remembered indices and the published pair in step.
    const std::lock_guard<std::mutex> lock (tableLock);
    const int a = (int) params.aTable->load();
    const int b = (int) params.bTable->load();
    // Only the indices are compared. Whoever replaces a table's contents must call
    // forgetPublishedTables() first, or the new table is not published.
    if (a == lastTableA && b == lastTableB)
        return;
    lastTableA = a;
    lastTableB = b;

    const auto slotA = (size_t) juce::jlimit (0, 5, a);
    const auto slotB = (size_t) juce::jlimit (0, 5, b);
    // The slots are loaded atomically because slot 5 can be replaced by a caller that does not
    // hold tableLock.
    engine.setTables (std::atomic_load (&tables[slotA]), std::atomic_load (&tables[slotB]));
}

// Accepts any text and always ends with each stage from 0 to 7 exactly once. "3,1,3,9" keeps 3 and
// 1, drops the repeat and the out-of-range id, then appends the rest: 3,1,0,2,4,5,6,7.
void ZorbelProcessor::setFxOrder (const juce::String& text)
{
    std::array<int, 8> order {};
    int taken = 0;
    bool used[8] {};

    if (text.isNotEmpty())
    {
        int start = 0;
        for (;;)
        {
            const int comma = text.indexOfChar (start, ',');
            const auto token = text.substring (start, comma < 0 ? text.length() : comma);
            const int id = readStageId (token);
            if (taken < 8 && id >= 0 && id <= 7 && ! used[id])
            {
                used[id] = true;
                order[(size_t) taken++] = id;
            }
            if (comma < 0)
                break;
            start = comma + 1;
        }
    }
    for (int id = 0; id < 8 && taken < 8; ++id)
        if (! used[id])
            order[(size_t) taken++] = id;

    uint32_t packed = 0;
    // Four bits per stage, first stage lowest, so the order 3,1,0,2,4,5,6,7 packs to 0x76542013. A
    // single atomic word means a reader cannot see a half-changed order.
    for (int i = 0; i < 8; ++i)
        packed |= (uint32_t) order[(size_t) i] << (4 * i);
    engine.fxOrderPacked.exchange (packed);
}

juce::String ZorbelProcessor::getFxOrder() const
{
    const auto packed = engine.fxOrderPacked.load();
    juce::StringArray ids;
    for (int i = 0; i < 8; ++i)
        ids.add (juce::String ((packed >> (4 * i)) & 0xfu));
    return ids.joinIntoString (",");
}

void ZorbelProcessor::setCapturedTable (std::shared_ptr<const zorbel::Wavetable> table)
{
    // A null table leaves slot 5 alone. The index may still be 5 after a replacement, so the
    // remembered indices are reset before refreshing.
    if (table != nullptr)
        std::atomic_store (&tables[5], std::move (table));
    forgetPublishedTables();
    refreshTables();
}

void ZorbelProcessor::setSampleSet (std::shared_ptr<const zorbel::SampleSet> set)
{
    engine.sampleSetSlot.publish (std::move (set));
}

void ZorbelProcessor::forgetPublishedTables()
{
    const std::lock_guard<std::mutex> lock (tableLock);
    // No choice has index -1, so the next refreshTables() publishes again. That call takes the
    // same non-recursive mutex and must wait until this function has returned.
    lastTableA = -1;
    lastTableB = -1;
}

juce::File ZorbelProcessor::legacyCacheFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Quorvi")
        .getChildFile ("Zorbel")
        .getChildFile ("Cache");
}

void ZorbelProcessor::setUiTab (int tab)
{
    static const juce::Identifier uiTab ("uiTab");
    const juce::ScopedLock lock (stateLock);
    // Limits the value to the editor's six tabs, 0 to 5.
    nui::setStateProperty (apvts, uiTab, juce::jlimit (0, 5, tab));
}

int ZorbelProcessor::getUiTab() const
{
    const juce::ScopedLock lock (stateLock);
    return (int) apvts.state.getProperty ("uiTab", 0);
}

void ZorbelProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const juce::ScopedLock lock (stateLock);
    // This is a copy with current parameter values, so the properties added below do not enter the
    // live tree.
    auto state = apvts.copyState();
    if (! state.isValid())
        return;
    // The stage order lives in the engine and is not a parameter, so it has to be written
    // separately.
    state.setProperty ("fxOrder", getFxOrder(), nullptr);

    const zorbel::assetblob::Assets assets { std::atomic_load (&tables[5]), engine.sampleSetSlot.current(),
                                             engine.songSlot.current() };
    // Assets are embedded in the state itself; dropping "assetId" below means that a newly saved
    // state does not depend on the cache folder.
    if (zorbel::assetblob::hasAsset (assets))
        state.setProperty ("assetData", juce::var (zorbel::assetblob::write (assets)), nullptr);
    else
        state.removeProperty ("assetData", nullptr);
    state.removeProperty ("assetId", nullptr);

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

namespace
{
// The blob an older state names by "assetId" in the cache folder: only a
// proper 32-digit identifier, and the file is only ever read.
juce::MemoryBlock legacyBlob (const juce::String& assetId)
{
    if (assetId.isEmpty())
        return {};
    const juce::Uuid id (assetId);
    // The parsed identifier must print back as the same text, ignoring case. Dashes, path
    // characters or missing digits therefore fail, and the file name is built from the parsed
    // form.
    if (id.isNull() || ! id.toString().equalsIgnoreCase (assetId))
        return {};
    const auto folder = ZorbelProcessor::legacyCacheFolder();
    folder.createDirectory();
    const auto file = folder.getChildFile (id.toString() + ".zorbeldata");
    juce::MemoryBlock bytes;
    // A missing file leaves the block empty, which the caller treats as having no assets.
    if (file.existsAsFile())
        file.loadFileAsData (bytes);
    return bytes;
}
} // namespace

void ZorbelProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const juce::ScopedLock lock (stateLock);
    const auto xml = quorvi::readStateXml (apvts, data, sizeInBytes);
    // Unreadable data leaves the current state untouched.
    if (xml == nullptr)
        return;
    // A binary attribute whose text cannot hold the size it states is no blob.
    quorvi::removeDishonestBinaryAttributes (*xml);

    auto tree = juce::ValueTree::fromXml (*xml);
    const auto fxText = tree.getProperty ("fxOrder", "0,1,2,3,4,5,6,7").toString();
    const auto blobValue = tree.getProperty ("assetData");
    const auto assetId = tree.getProperty ("assetId").toString();
    // The blob is taken out before replaceState(), so the live tree does not carry it into every
    // later copy. blobValue keeps the bytes alive for reading below.
    tree.removeProperty ("assetData", nullptr);
    tree.removeProperty ("assetId", nullptr);
    apvts.replaceState (tree);
    setFxOrder (fxText);

    // Cleared before the blob is read, so a state without a sample set or song does not keep the
    // previous ones.
    setSampleSet (nullptr);
    engine.setSong (nullptr);

    // Declared outside the branch because bytes may point to it until the blob has been read.
    juce::MemoryBlock legacy;
    const juce::MemoryBlock* bytes = blobValue.getBinaryData();
    if (bytes == nullptr)
    {
        legacy = legacyBlob (assetId);
        bytes = &legacy;
    }
    if (bytes->getSize() > 0)
    {
        if (auto assets = zorbel::assetblob::read (bytes->getData(), bytes->getSize()))
        {
            if (assets->table != nullptr)
                std::atomic_store (&tables[5], assets->table);
            setSampleSet (assets->sampleSet);
            engine.setSong (assets->song);
        }
    }

    // The loaded state may select the same indices as before with a different table in slot 5, so
    // publishing is forced.
    forgetPublishedTables();
    refreshTables();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // JUCE's plugin wrapper calls this function and owns the returned instance, which is a
    // realtime one with its timer running.
    return new ZorbelProcessor();
}

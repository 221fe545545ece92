#include "Engine.h"

#include <cmath>

namespace zorbel
{
namespace
{
constexpr ParamSlot lfoSlots[4][3] = {
    { &Params::lfo1Rate, &Params::lfo1Sync, &Params::lfo1Shape },
    { &Params::lfo2Rate, &Params::lfo2Sync, &Params::lfo2Shape },
    { &Params::lfo3Rate, &Params::lfo3Sync, &Params::lfo3Shape },
    { &Params::lfo4Rate, &Params::lfo4Sync, &Params::lfo4Shape },
};

#define ZORBEL_MOD_ROW(n) { &Params::mod##n##Src, &Params::mod##n##Dst, &Params::mod##n##Amt }
constexpr ParamSlot modSlots[12][3] = {
    ZORBEL_MOD_ROW (1), ZORBEL_MOD_ROW (2), ZORBEL_MOD_ROW (3),  ZORBEL_MOD_ROW (4),
    ZORBEL_MOD_ROW (5), ZORBEL_MOD_ROW (6), ZORBEL_MOD_ROW (7),  ZORBEL_MOD_ROW (8),
    ZORBEL_MOD_ROW (9), ZORBEL_MOD_ROW (10), ZORBEL_MOD_ROW (11), ZORBEL_MOD_ROW (12),
};
#undef ZORBEL_MOD_ROW

float read (const Params& p, ParamSlot slot) noexcept { return (p.*slot)->load(); }
int readInt (const Params& p, ParamSlot slot) noexcept { return (int) read (p, slot); }

} // namespace

std::array<float, 16> engineModulation (const ModContext& context) noexcept
{
    auto sourceValue = [&] (int source) {
        if (source >= 5 && source <= 8)
            return context.lfo[source - 5];
        switch (source)
        {
            case 11: return context.macro1;
            case 12: return context.macro2;
            case 13: return context.modWheel;
            default: return 0.0f; // off, envelopes, velocity, key track: per voice only
        }
    };

    std::array<float, 16> sums {};
    for (int i = 0; i < std::min (context.slotCount, 12); ++i)
    {
        const auto& row = context.slots[i];
        if (row.source < 1 || row.destination < 1 || row.destination > 15 || row.amount == 0.0f)
            continue;
        sums[(size_t) row.destination] += row.amount * sourceValue (row.source);
    }
    return sums;
}

float LfoState::advance (int n, float rateHz, int sync, int shapeIndex, double bpm) noexcept
{
    shape = shapeIndex;
    if (sync >= 1)
    {
        // A host without a sane tempo (none, zero, NaN) counts as 1 bpm rather than poisoning the phase.
        const double tempo = bpm > 1.0 ? bpm : 1.0;
        increment = (float) (1.0 / (syncBeats[std::min (sync - 1, 8)] * 60.0 / tempo * sampleRate));
    }
    else
    {
        increment = (float) ((double) rateHz / sampleRate);
    }

    phase += (float) n * increment;
    if (phase >= 1.0f)
    {
        phase -= std::floor (phase);
        wrapped = true;
    }

    switch (shape)
    {
        case 1: return std::abs (phase - 0.5f) * 4.0f - 1.0f;
        case 2: return phase * 2.0f - 1.0f;
        case 3: return phase < 0.5f ? 1.0f : -1.0f;
        case 4:
            if (wrapped)
            {
                held = std::min (random.nextFloat(), 0.99999988f) * 2.0f - 1.0f;
                wrapped = false;
            }
            return held;
        default: return std::sin (juce::MathConstants<float>::twoPi * phase);
    }
}

BodySettings BodySettings::of (const Params& params) noexcept
{
    return { (int) params.engine->load(), params.pkBody->load(), params.pkWood->load(), params.hmBoard->load() };
}

bool BodySettings::differsFrom (const BodySettings& other) const noexcept
{
    const auto moved = [] (float a, float b) { return ! (std::abs (a - b) <= 0.5f); };
    if (kind != other.kind)
        return true;
    if (kind == 2)
        return moved (board, other.board);
    return moved (body, other.body) || moved (wood, other.wood);
}

juce::AudioBuffer<float> BodySettings::build (double sampleRate) const
{
    return kind == 2 ? bodyir::soundboard (sampleRate, board) : bodyir::woodBody (sampleRate, body, (int) wood);
}

Engine::Engine()
{
    for (auto& lfo : lfos)
        lfo.random.setSeedRandomly();
}

void Engine::prepare (double newSampleRate, int samplesPerBlock, int numOutputChannels, const Params* params)
{
    if (params != nullptr)
        hqActive = params->hq->load() > 0.5f;
    sampleRate = newSampleRate;
    blockSize = std::max (32, samplesPerBlock);
    numChannels = juce::jlimit (1, 2, numOutputChannels);
    bodyRate = sampleRate;

    for (auto& v : voices)
        v.prepare (sampleRate, blockSize);
    for (auto& lfo : lfos)
        lfo.sampleRate = sampleRate;

    rack.prepare (sampleRate, blockSize, hqActive.load());

    // The soundboard is the longest response. A response already published
    // is loaded again on the next block when it was built for this rate.
    bodyConvolver.prepare (sampleRate, blockSize, 2, (int) (0.8 * sampleRate) + 1);
    bodyIrReady = false;
    lastBodyKind = -1;
    bodyLoaded = {};
    bodyVersionSeen = ~uint64_t {};
    seedPending = true;

    output.prepare (sampleRate);

    scratch.setSize (2, blockSize);
    laneBus.setSize (2, blockSize);

    for (auto& v : voices)
        v.stop();
    for (auto& lfo : lfos)
    {
        lfo.phase = 0.0f;
        lfo.wrapped = true;
    }
    monoCount = 0;
    monoVoice = nullptr;
    sustainDown = false;
    pitchBend = 0.0f;

    resetSequencer();
    rack.reset();
    bodyConvolver.reset();
    output.reset(); // the bypass fade keeps its value: a bypassed instance stays silent
}

void Engine::setTables (std::shared_ptr<const Wavetable> a, std::shared_ptr<const Wavetable> b)
{
    tableSlotA.publish (std::move (a));
    tableSlotB.publish (std::move (b));
}

void Engine::rebuildBodyIr (const Params& params)
{
    const auto settings = BodySettings::of (params);
    if (settings.kind != 1 && settings.kind != 2)
        return;

    auto response = std::make_shared<BodyResponse>();
    response->sampleRate = bodyRate.load();
    response->settings = settings;
    response->ir = settings.build (response->sampleRate);
    bodySlot.publish (std::move (response));

    lastPkBody = settings.body;
    lastPkWood = settings.wood;
    lastHmBoard = settings.board;
    bodyIrStale = 0.0f;
    lastBodyKind = settings.kind;
}

void Engine::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, const Params& params)
{
    // Declared first, so the slot copies in the context are released before
    // the epoch is left, also when an exception leaves the block.
    const ndsp::RtPublisher::ProcessScope epoch (publisher);

    const int n = buffer.getNumSamples();
    if (n < 1)
        return;

    if (seedPending)
    {
        // Here rather than in prepare: an LV2 host tells a plug-in that it
        // renders offline only as it runs it.
        seedPending = false;
        if (offline)
            seedRandomSources();
    }

    hqActive = params.hq->load() > 0.5f;

    ModContext context;
    buildContext (context, params);
    // The version first: a song published in between is then seen again next block.
    blockSongVersion = songSlot.getVersion();
    blockSong = songSlot.read();
    advanceLfos (n, context, params);
    advanceSequencer (n, context, params);

    scratch.setSize (2, n, false, false, true);
    if (! scratch.hasBeenCleared())
        scratch.clear();

    // The body belongs to the front panel's Pluck or Hammer, also while a
    // song plays its lanes; voices of lanes with instruments of their own
    // render beside it and join after the convolution.
    takeBodyResponse();
    const int kind = (int) params.engine->load();
    const bool bodyKind = kind == 1 || kind == 2;
    if (offline && bodyKind)
        buildBodyOffline (BodySettings::of (params));
    splitLanes = bodyKind && bodyIrReady.load();
    laneVoicesRendered = false;
    if (splitLanes)
    {
        laneBus.setSize (2, n, false, false, true);
        laneBus.clear();
    }

    renderSegments (
        midi, sequencerEvents.data(), numSequencerEvents, n,
        [&] (int start, int count) { renderVoices (start, count, context); },
        [&] (const SequencerEvent& e) {
            if (e.noteOn)
                noteOnLane (e.lane, e.pitch, e.velocity, e.noteId, context, params);
            else
                noteOffLane (e.lane, e.pitch, e.noteId, context, params);
        },
        [&] (const juce::uint8* data, int numBytes) { handleMidi (data, numBytes, context); });

    if (splitLanes)
    {
        juce::AudioBuffer<float> bus (scratch.getArrayOfWritePointers(), 2, n);
        bodyConvolver.process (bus);
        if (laneVoicesRendered)
            for (int ch = 0; ch < 2; ++ch)
                scratch.addFrom (ch, 0, laneBus, ch, 0, n);
    }

    voicePeak = scratch.hasBeenCleared() ? 0.0f : scratch.getMagnitude (0, n);

    const auto fxMod = engineModulation (context);
    processFxRack (scratch, params, fxMod);
    mixSourceAudio (n);
    outputPeak = output.process (scratch, buffer, n, params.outGain->load(), params.bypass->load() > 0.5f || hostBypassed,
                                 params.match->load() > 0.5f, songRunning());
    blockSong.reset();
}

void Engine::buildContext (ModContext& context, const Params& params) const
{
    context.params = &params;
    context.macro1 = params.macro1->load() / 100.0f;
    context.macro2 = params.macro2->load() / 100.0f;
    context.modWheel = modWheel;
    context.pitchBend = pitchBend;
    for (int i = 0; i < 12; ++i)
        context.slots[i] = { readInt (params, modSlots[i][0]), readInt (params, modSlots[i][1]),
                             read (params, modSlots[i][2]) / 100.0f };
    context.slotCount = 12;
    context.tableA = tableSlotA.read();
    context.tableB = tableSlotB.read();
    context.sampleSet = sampleSetSlot.read();
    context.bpm = hostBpm.load();
}

void Engine::advanceLfos (int n, ModContext& context, const Params& params) noexcept
{
    for (size_t j = 0; j < lfos.size(); ++j)
    {
        const float value = lfos[j].advance (n, read (params, lfoSlots[j][0]), readInt (params, lfoSlots[j][1]),
                                             readInt (params, lfoSlots[j][2]), context.bpm);
        context.lfo[j] = value;
        lfoValues[j] = value;
    }
}

Voice* Engine::findFreeVoice() noexcept
{
    for (auto& v : voices)
        if (! v.active)
            return &v;

    Voice* oldest = nullptr;
    for (auto& v : voices)
        if (! v.gate && (oldest == nullptr || v.age > oldest->age))
            oldest = &v;
    if (oldest != nullptr)
        return oldest;

    for (auto& v : voices)
        if (oldest == nullptr || v.age > oldest->age)
            oldest = &v;
    return oldest;
}

void Engine::noteOn (int note, float velocity, const ModContext& context, const Params& params) noexcept
{
    lastNoteHz = 440.0f * std::exp2 ((float) (note - 69) / 12.0f);
    const int mode = (int) params.poly->load();
    if (mode != 1 && mode != 2)
    {
        if (auto* v = findFreeVoice())
            v->noteOn (note, velocity, context, false, nullptr, -1, 0);
        return;
    }

    if (monoCount <= 15)
        monoStack[monoCount++] = note;

    bool legato;
    if (monoVoice != nullptr && monoVoice->active)
    {
        legato = monoCount >= 2;
    }
    else
    {
        monoVoice = findFreeVoice();
        if (monoVoice == nullptr)
            return;
        legato = mode == 1 && monoCount >= 2;
    }
    monoVoice->noteOn (note, velocity, context, legato, nullptr, -1, 0);
}

void Engine::noteOff (int note, const ModContext& context, const Params& params) noexcept
{
    const int mode = (int) params.poly->load();
    if (mode == 1 || mode == 2)
    {
        for (int i = 0; i < monoCount; ++i)
        {
            if (monoStack[i] != note)
                continue;
            std::copy (monoStack + i + 1, monoStack + monoCount, monoStack + i);
            --monoCount;
            break;
        }
        if (monoVoice == nullptr)
            return;
        if (monoCount > 0)
            monoVoice->noteOn (monoStack[monoCount - 1], 0.8f, context, true, nullptr, -1, 0);
        else
            monoVoice->release (context);
        return;
    }

    for (auto& v : voices)
        if (v.active && v.gate && v.note == note)
            v.release (context);
}

const LaneInstrument* Engine::laneInstrument (int lane) const noexcept
{
    if (blockSong == nullptr || lane < 0 || lane >= (int) blockSong->lanes.size())
        return nullptr;
    return blockSong->lanes[(size_t) lane].instrument.get();
}

void Engine::noteOnLane (int lane, int note, float velocity, int noteId, const ModContext& context, const Params& params) noexcept
{
    if (laneInstrument (lane) == nullptr)
    {
        noteOn (note, velocity, context, params);
        return;
    }
    lastNoteHz = 440.0f * std::exp2 ((float) (note - 69) / 12.0f);
    if (auto* v = findFreeVoice())
        v->noteOn (note, velocity, context, false, blockSong->lanes[(size_t) lane].instrument, lane, noteId);
}

void Engine::noteOffLane (int lane, int note, int noteId, const ModContext& context, const Params& params) noexcept
{
    if (laneInstrument (lane) == nullptr)
    {
        noteOff (note, context, params);
        return;
    }
    for (auto& v : voices)
        if (v.active && v.gate && v.note == note && v.lane == lane && (noteId == 0 || v.laneNoteId == noteId))
            v.release (context);
}

void Engine::releaseKey (int note, const ModContext& context) noexcept
{
    const int lane = keyboardLane.load();
    if (lane >= 0 && laneInstrument (lane) != nullptr)
    {
        for (auto& v : voices)
            if (v.active && v.gate && v.note == note && v.lane == lane && v.laneNoteId == keyboardNoteId)
                v.release (context);
        return;
    }
    noteOff (note, context, *context.params);
}

void Engine::allNotesOff() noexcept
{
    for (auto& v : voices)
        v.stop();
    monoCount = 0;
    monoVoice = nullptr;
    sustainDown = false;
    sustainedNotes[0] = sustainedNotes[1] = 0;
}

void Engine::handleMidi (const juce::uint8* data, int numBytes, const ModContext& context) noexcept
{
    // Channel messages only: SysEx and other long messages carry nothing the
    // instrument plays, and reading them in place keeps the block allocation-free.
    if (data == nullptr || numBytes < 2 || numBytes > 3)
        return;

    const int status = data[0] & 0xf0;
    const int d1 = data[1] & 0x7f;
    const int d2 = numBytes > 2 ? data[2] & 0x7f : 0;
    auto noteBit = [] (int note) { return (uint64_t) 1 << (note & 63); };

    if (status == 0x90 && d2 > 0)
    {
        sustainedNotes[d1 >> 6] &= ~noteBit (d1);
        const float velocity = std::max ((float) d2 / 127.0f, 0.05f);
        const int lane = keyboardLane.load();
        if (lane >= 0)
            noteOnLane (lane, d1, velocity, keyboardNoteId, context, *context.params);
        else
            noteOn (d1, velocity, context, *context.params);
    }
    else if (status == 0x80 || status == 0x90)
    {
        if (sustainDown)
            sustainedNotes[d1 >> 6] |= noteBit (d1);
        else
            releaseKey (d1, context);
    }
    else if (status == 0xb0)
    {
        if (d1 == 64 && d2 >= 64)
        {
            sustainDown = true;
        }
        else if (d1 == 64)
        {
            if (! sustainDown)
                return;
            sustainDown = false;
            for (int note = 0; note < 128; ++note)
                if ((sustainedNotes[note >> 6] & noteBit (note)) != 0)
                    releaseKey (note, context);
            sustainedNotes[0] = sustainedNotes[1] = 0;
            for (auto& v : voices)
                if (v.pedalHeld)
                    v.damp();
        }
        else if (d1 == 1)
        {
            modWheel = (float) d2 / 127.0f;
        }
        else if (d1 == 120 || d1 == 123)
        {
            allNotesOff();
        }
    }
    else if (status == 0xe0)
    {
        pitchBend = (float) ((d2 * 128 + d1) - 8192) * 2.0f / 8192.0f;
    }
}

void Engine::renderVoices (int start, int count, const ModContext& context) noexcept
{
    auto* left = scratch.getWritePointer (0) + start;
    auto* right = scratch.getWritePointer (1) + start;
    int rendered = 0;
    for (auto& v : voices)
    {
        if (! v.active)
            continue;
        if (splitLanes && v.instrument != nullptr)
        {
            v.render (laneBus.getWritePointer (0) + start, laneBus.getWritePointer (1) + start, count, context);
            laneVoicesRendered = true;
        }
        else
        {
            v.render (left, right, count, context);
        }
        ++rendered;
    }
    activeVoices = rendered;
}

void Engine::processFxRack (juce::AudioBuffer<float>& audio, const Params& params, const std::array<float, 16>& fxMod) noexcept
{
    rack.process (audio, params, fxMod, fxOrderPacked.load(), hqActive.load(), hostBpm.load());
}

void Engine::takeBodyResponse() noexcept
{
    const auto version = bodySlot.getVersion();
    if (version == bodyVersionSeen)
        return;
    bodyVersionSeen = version;
    // Offline the engine builds its own, in step with the parameters.
    if (offline)
        return;
    const auto response = bodySlot.read();
    if (response == nullptr)
        return;
    // Built for another rate (a rebuild that ran across a prepare): ask the
    // timer for a new one rather than play a detuned body.
    if (response->sampleRate != sampleRate)
    {
        bodyIrStale = 1.0f;
        return;
    }
    bodyConvolver.load (response->ir);
    bodyLoaded = response->settings;
    bodyIrReady = true;
}

void Engine::buildBodyOffline (const BodySettings& wanted)
{
    if (bodyIrReady.load() && ! wanted.differsFrom (bodyLoaded))
        return;
    // Allocates: offline only, where the host waits for the block.
    bodyConvolver.install (wanted.build (sampleRate));
    bodyLoaded = wanted;
    bodyIrReady = true;
    // The processor's timer compares against these: nothing left to rebuild.
    lastPkBody = wanted.body;
    lastPkWood = wanted.wood;
    lastHmBoard = wanted.board;
    bodyIrStale = 0.0f;
    lastBodyKind = wanted.kind;
}

void Engine::seedRandomSources() noexcept
{
    // Spread over distinct, well-mixed seeds: neighbouring seeds of one
    // linear congruential generator start out alike.
    auto mix = [] (uint64_t x) {
        x += 0x9e3779b97f4a7c15ull;
        x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
        x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
        return (juce::int64) (x ^ (x >> 31));
    };
    uint64_t k = (uint64_t) offlineSeed;
    for (auto& v : voices)
    {
        const auto a = mix (k++), b = mix (k++), noise = mix (k++), pluck = mix (k++);
        v.seed (a, b, noise, pluck);
    }
    for (auto& lfo : lfos)
        lfo.random.setSeed (mix (k++));
}

bool Engine::songRunning() const noexcept
{
    return blockSong != nullptr && sequencerRunning;
}
} // namespace zorbel

// The Pluck, Hammer and Sample engines inside the engine: sample playback,
// the body response on the voice bus, and what process allocates with every
// engine and stage at work.
#include "Fixture.h"

#include "AllocGuard.h"
#include "Measure.h"

#include "zorbel/engine/SamplePlayer.h"
#include "ui/Presets.h"

#include <cmath>

using namespace testsupport;
using namespace zorbeltest;

namespace
{
constexpr double fs = 48000.0;

// A zone holding a sine of `hz` as recorded at `rate`.
zorbel::SampleZone sineZone (int root, double hz, double rate, int channels = 1, int length = 48000)
{
    zorbel::SampleZone z;
    z.rootNote = root;
    z.sampleRate = rate;
    z.audio = toBuffer (sine (hz, rate, length, 0.5f), channels);
    return z;
}

std::shared_ptr<const zorbel::SampleSet> setOf (std::vector<zorbel::SampleZone> zones)
{
    auto set = std::make_shared<zorbel::SampleSet>();
    set->zones = std::move (zones);
    return set;
}

// What a player adds over n samples (left, right).
std::pair<Signal, Signal> play (zorbel::SamplePlayer& player, int n)
{
    Signal l ((size_t) n, 0.0f), r ((size_t) n, 0.0f);
    player.render (l.data(), r.data(), n);
    return { l, r };
}

struct Engines : ProcessorFixture
{
    zorbel::Engine& engine = processor.engine;

    // A plain patch: one voice per note, open filter, no effects.
    void SetUp() override
    {
        set (processor, "poly", 0.0f);
        set (processor, "glide", 0.0f);
        set (processor, "cutoff", 20000.0f);
        set (processor, "res", 0.0f);
        set (processor, "env1S", 100.0f);
        for (auto* id : { "dstOn", "choOn", "phsOn", "dlyOn", "rvbOn", "cmpOn", "widOn" })
            set (processor, id, 0.0f);
        engine.prepare (fs, 512, 2, &processor.params);
    }

    // n samples of the engine output (left, right), with `midi` at sample 0.
    std::pair<Signal, Signal> render (int n, juce::MidiBuffer midi = {})
    {
        juce::AudioBuffer<float> out (2, n);
        for (int start = 0; start < n; start += 512)
        {
            juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, start, std::min (512, n - start));
            engine.process (view, midi, processor.params);
            midi.clear();
        }
        return { channel (out, 0), channel (out, 1) };
    }

    static juce::MidiBuffer events (std::initializer_list<juce::MidiMessage> messages)
    {
        juce::MidiBuffer midi;
        for (const auto& m : messages)
            midi.addEvent (m, 0);
        return midi;
    }
};
} // namespace

TEST (ZorbelSamplePlayer, PicksTheNearestRootAndResamplesToThePitch)
{
    struct Case { const char* what; std::vector<zorbel::SampleZone> zones; int note; double hz; };
    const Case cases[] = {
        { "root note, zone at half the voice rate", { sineZone (60, 1000.0, 24000.0) }, 60, 1000.0 },
        { "an octave up plays at double speed", { sineZone (48, 500.0, 48000.0) }, 60, 1000.0 },
        { "the nearest root wins", { sineZone (40, 300.0, fs), sineZone (59, 1000.0, fs), sineZone (80, 3000.0, fs) }, 60, 1000.0 * std::exp2 (1.0 / 12.0) },
        { "equal distances pick the first zone", { sineZone (58, 1000.0, fs), sineZone (62, 3000.0, fs) }, 60, 1000.0 * std::exp2 (2.0 / 12.0) },
    };
    for (const auto& c : cases)
    {
        zorbel::SamplePlayer player;
        player.prepare (fs);
        player.start (c.note, setOf (c.zones));
        const auto [left, right] = play (player, 8192);
        EXPECT_NEAR (dominantFrequency (left, fs), c.hz, 1.0) << c.what;
        EXPECT_EQ (left, right) << c.what << ": a mono zone sounds on both sides";
    }
}

TEST (ZorbelSamplePlayer, ShortZonesPlayFourSamplesLessOrNothing)
{
    struct Case { int length; int played; };
    for (const auto& c : { Case { 8, 4 }, Case { 7, 0 }, Case { 1, 0 } })
    {
        zorbel::SampleZone z;
        z.audio = toBuffer (Signal ((size_t) c.length, 1.0f), 2);
        z.sampleRate = fs;
        zorbel::SamplePlayer player;
        player.prepare (fs);
        player.start (60, setOf ({ z }));
        const auto [left, right] = play (player, 16);
        EXPECT_EQ (std::count_if (left.begin(), left.end(), [] (float x) { return x != 0.0f; }), c.played) << c.length << " samples";
        EXPECT_FALSE (player.sounding()) << c.length << " samples";
    }

    zorbel::SamplePlayer none;
    none.prepare (fs);
    none.start (60, setOf ({}));
    EXPECT_FALSE (none.sounding()) << "a set without zones plays nothing";
}

// The pitch wheel and the Pitch destination move the Wavetable engine only:
// a sample plays at its note's pitch.
TEST_F (Engines, SamplesIgnorePitchBendAndThePitchDestination)
{
    set (processor, "engine", 3.0f);
    engine.sampleSetSlot.publish (setOf ({ sineZone (60, 1000.0, fs) }));
    const auto plain = render (16384, events ({ juce::MidiMessage::noteOn (1, 60, 0.8f) })).first;

    engine.prepare (fs, 512, 2, &processor.params);
    set (processor, "macro1", 100.0f);
    set (processor, "mod1Src", 11.0f); // Macro 1
    set (processor, "mod1Dst", 7.0f);  // Pitch
    set (processor, "mod1Amt", 100.0f);
    const auto bent = render (16384, events ({ juce::MidiMessage::pitchWheel (1, 16383), juce::MidiMessage::noteOn (1, 60, 0.8f) })).first;
    EXPECT_NEAR (dominantFrequency (plain, fs, 4096), 1000.0, 1.0);
    EXPECT_NEAR (dominantFrequency (bent, fs, 4096), 1000.0, 1.0);
}

TEST_F (Engines, ASampleVoiceWithoutAPlayableZoneEndsAtItsRelease)
{
    set (processor, "engine", 3.0f);
    set (processor, "env1R", 2000.0f);
    zorbel::SampleZone tiny;
    tiny.audio = toBuffer (Signal (7, 1.0f), 1);
    engine.sampleSetSlot.publish (setOf ({ tiny }));
    render (1024, events ({ juce::MidiMessage::noteOn (1, 60, 0.8f) }));
    EXPECT_EQ (engine.activeVoices.load(), 1) << "held, the voice stays";
    render (1024, events ({ juce::MidiMessage::noteOff (1, 60) }));
    render (512);
    EXPECT_EQ (engine.activeVoices.load(), 0) << "released, it ends at once despite a long release";
}

// The body response reaches the voice bus once a rebuild has published it,
// for Pluck and Hammer only.
TEST_F (Engines, BodyResponseColoursPluckAndHammerOnly)
{
    const auto pluck = [&] {
        engine.prepare (fs, 512, 2, &processor.params);
        return render (24000, events ({ juce::MidiMessage::noteOn (1, 57, 0.8f) })).first;
    };

    set (processor, "engine", 1.0f);
    const auto dry = pluck();
    engine.rebuildBodyIr (processor.params);
    const auto withBody = pluck();
    EXPECT_TRUE (engine.bodyIrReady.load());
    // The body's lowest mode (scale 1.02 at 50 %) adds energy near 102 Hz.
    EXPECT_GT (goertzelDb (withBody, 102.0, fs, 2048, 8192) - goertzelDb (dry, 102.0, fs, 2048, 8192), 6.0f);

    // A loaded body stays out of the Sample engine's way.
    set (processor, "engine", 3.0f);
    engine.sampleSetSlot.publish (setOf ({ sineZone (60, 440.0, fs) }));
    const auto sample = [&] {
        engine.prepare (fs, 512, 2, &processor.params);
        return render (8192, events ({ juce::MidiMessage::noteOn (1, 60, 0.8f) })).first;
    };
    const auto sampleWithBody = sample();
    EXPECT_TRUE (engine.bodyIrReady.load());
    engine.bodySlot.publish (nullptr);
    EXPECT_EQ (sample(), sampleWithBody);
}

// A response built for another rate is never played: the engine asks for a
// new one instead.
TEST_F (Engines, ABodyBuiltForAnotherRateIsRefused)
{
    set (processor, "engine", 2.0f);
    engine.rebuildBodyIr (processor.params);
    engine.prepare (44100.0, 512, 2, &processor.params);
    engine.bodyIrStale = 0.0f;
    render (512);
    EXPECT_FALSE (engine.bodyIrReady.load());
    EXPECT_GT (std::abs (engine.bodyIrStale.load()), 0.5f) << "the timer will rebuild it";
    engine.rebuildBodyIr (processor.params);
    render (512);
    EXPECT_TRUE (engine.bodyIrReady.load());
}

TEST_F (Engines, ProcessAllocatesNothingWithEveryEngineAndStage)
{
    for (auto* id : { "dstOn", "choOn", "phsOn", "dlyOn", "rvbOn", "cmpOn", "widOn" })
        set (processor, id, 1.0f);
    set (processor, "eqLow", 6.0f);
    set (processor, "eqHigh", -3.0f);
    set (processor, "match", 1.0f);
    engine.sampleSetSlot.publish (setOf ({ sineZone (60, 440.0, fs, 2) }));

    for (const float kind : { 1.0f, 2.0f, 3.0f, 0.0f })
    {
        set (processor, "engine", kind);
        engine.rebuildBodyIr (processor.params);
        juce::AudioBuffer<float> buffer (2, 512);
        for (int b = 0; b < 6; ++b)
        {
            set (processor, "hq", (float) (b % 2));
            set (processor, "eqLow", (float) b);
            juce::MidiBuffer midi;
            if (b == 0)
                for (int note : { 48, 55, 60, 64 })
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.9f), 3 * note);
            if (b == 4)
                midi.addEvent (juce::MidiMessage::noteOff (1, 60), 7);
            AllocationGuard guard;
            engine.process (buffer, midi, processor.params);
            EXPECT_TRUE (guard.clean()) << "engine " << kind << ", block " << b << ": " << guard.describe();
        }
        EXPECT_TRUE (allFinite (channel (buffer, 0)));
    }
}

// Every Pluck and Hammer factory preset, offline (its body in place from the
// first sample): single notes across the keyboard stay under full scale
// between samples at the preset's own output level (the body never takes a
// note over), and sound within 3 dB as loud as the same note without the body
// (a live instance before any body is built).
TEST (ZorbelFactoryBodies, NotesStayUnderFullScaleAndKeepTheirLoudness)
{
    struct Case { const char* preset; int note; juce::uint8 velocity; };
    std::vector<Case> cases { { "Studio Grand", 69, 100 }, { "Parlor Guitar", 43, 100 } };
    for (const auto* preset : { "Parlor Guitar", "Nylon Warm", "Muted Chug", "Rosewood Ring", "Studio Grand", "Felt Upright",
                                "Tack Attack", "Haunted Hall" })
        for (int note : { 36, 60, 84 })
            cases.push_back ({ preset, note, 127 });

    const int length = 36000;
    const auto render = [&] (const Case& c, bool offline) {
        ZorbelProcessor p;
        nui::applyFactoryPreset (p.apvts, zorbel::presets::all(), c.preset);
        p.setNonRealtime (offline);
        p.setRateAndBufferSizeDetails (fs, 512);
        p.prepareToPlay (fs, 512);
        if (! offline)
            for (auto& v : p.engine.voices)
                v.seed (1, 2, 3, 4);
        juce::AudioBuffer<float> out (2, length);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, c.note, c.velocity), 0);
        for (int start = 0; start < length; start += 512)
        {
            juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, start, std::min (512, length - start));
            p.processBlock (view, midi);
            midi.clear();
        }
        EXPECT_EQ (p.engine.bodyIrReady.load(), offline) << c.preset;
        return std::vector<Signal> { channel (out, 0), channel (out, 1) };
    };

    for (const auto& c : cases)
    {
        const auto withBody = render (c, true);
        const auto dry = render (c, false);
        // Under full scale, or, where the dry note already goes over, no
        // higher. The strike holds the peak: the first quarter second.
        const auto attack = [] (const Signal& side) { return truePeakDb (Signal (side.begin(), side.begin() + 12000)); };
        for (size_t side = 0; side < 2; ++side)
        {
            const float peak = attack (withBody[side]);
            if (peak >= 0.0f)
                EXPECT_LT (peak, attack (dry[side]))
                    << c.preset << ", note " << c.note << ", velocity " << (int) c.velocity << ": over full scale";
        }
        EXPECT_NEAR (loudnessLufs (withBody, fs), loudnessLufs (dry, fs), 3.0f)
            << c.preset << ", note " << c.note << ", velocity " << (int) c.velocity;
    }
}

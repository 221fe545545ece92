#include "Engine.h"

#include "AllocGuard.h"
#include "Measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

using namespace testsupport;

namespace
{
constexpr double fs = 48000.0;
constexpr int blockSize = 512;
constexpr float ceiling = 0.9660509f;
constexpr int samplesPerBeat = 24000; // 120 BPM

// Every parameter at 0 (Bounce alone, Space alone...) unless a test sets it;
// "match" off, "hq" on.
struct Values
{
    std::atomic<float> inGain { 0 }, outGain { 0 }, knock { 0 }, bounce { 0 }, dirt { 0 }, space { 0 }, weight { 0 },
        width { 0 }, clip { 0 }, hit { 0 }, satchar { 0 }, sdrive { 0 }, e808tune { 0 }, sync { 3 }, bypass { 0 },
        match { 0 }, monitor { 0 }, feel { 0 }, hq { 1 }, subsolo { 0 };

    snv::Params params()
    {
        return { &inGain, &outGain, &knock, &bounce, &dirt, &space, &weight, &width, &clip, &hit,
                 &satchar, &sdrive, &e808tune, &sync, &bypass, &match, &monitor, &feel, &hq, &subsolo };
    }
};

struct Host
{
    std::optional<double> startBeats;   // host playing from this position
    const juce::AudioBuffer<float>* sidechain = nullptr;
};

// Runs the buffer through the engine in blocks, handing over the host position
// and the sidechain slice before each block the way the processor does.
void render (snv::Engine& e, Values& v, juce::AudioBuffer<float>& audio, const Host& host = {}, int block = blockSize)
{
    const auto params = v.params();
    for (int start = 0; start < audio.getNumSamples(); start += block)
    {
        const int n = std::min (block, audio.getNumSamples() - start);
        if (host.startBeats)
            e.setHostPosition (*host.startBeats + start * e.bpm / (60.0 * fs), true);
        if (host.sidechain != nullptr)
        {
            const juce::AudioBuffer<float> slice (const_cast<float* const*> (host.sidechain->getArrayOfReadPointers()),
                                                  host.sidechain->getNumChannels(), start, n);
            e.setSidechain (slice, true);
        }
        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, n);
        e.process (view, params);
    }
}

void prepare (snv::Engine& e, int channels = 2, bool hq = true)
{
    e.setHq (hq);
    e.prepare (fs, blockSize, channels);
}

double seconds (double s)
{
    return s * fs;
}

// Largest magnitude over [start, start + length): the level of a steady tone
// whose period fits in the window.
float windowPeak (const Signal& s, int start, int length)
{
    float m = 0.0f;
    for (int i = std::max (start, 0); i < std::min (start + length, (int) s.size()); ++i)
        m = std::max (m, std::abs (s[(size_t) i]));
    return m;
}

// The tremolo's gain at a host position in beats (phase from twice the position).
float tremoloGain (double beats, float depth = 0.25f)
{
    const double phase = 2.0 * beats - std::floor (2.0 * beats);
    return 1.0f - 0.5f * depth * (1.0f - (float) std::sin (juce::MathConstants<double>::twoPi * phase));
}

// The auto-pan's gain on the first channel (phase from half the position).
float panGain (double beats, float depth = 0.4f)
{
    const double phase = 0.5 * beats - std::floor (0.5 * beats);
    const double angle = (1.0 + depth * std::sin (juce::MathConstants<double>::twoPi * phase)) * juce::MathConstants<double>::pi / 4.0;
    return (float) (std::cos (angle) * std::sqrt (2.0));
}

// A 1 kHz tone, 48-sample period, the same in both channels.
juce::AudioBuffer<float> tone (double secs, float amplitude = 0.25f, int channels = 2, double hz = 1000.0)
{
    return toBuffer (sine (hz, fs, (int) seconds (secs), amplitude), channels);
}
} // namespace

//==============================================================================
TEST (SorvaneEngine, LatencyFollowsTheQualitySetBeforePrepare)
{
    struct Case { bool hq; int latency; };
    for (const auto& c : { Case { true, 124 }, Case { false, 112 } })
    {
        snv::Engine e;
        prepare (e, 2, c.hq);
        EXPECT_EQ (e.latencySamples(), c.latency) << "hq " << c.hq;

        // Bypass with match off is the input delayed by exactly that, bit for bit.
        Values v;
        v.bypass = 1.0f;
        v.hq = c.hq ? 1.0f : 0.0f;
        const auto in = noise ((int) seconds (0.3), 0.8f, 5);
        auto audio = toBuffer (in, 2);
        render (e, v, audio, {}, 300);
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto out = channel (audio, ch);
            for (size_t i = 0; i < out.size(); ++i)
                ASSERT_EQ (out[i], i >= (size_t) c.latency ? in[i - (size_t) c.latency] : 0.0f) << "hq " << c.hq << " at " << i;
        }
    }
}

TEST (SorvaneEngine, HqSwitchTakesEffectWithTheBlockThatSetsIt)
{
    snv::Engine e;
    prepare (e);
    Values v;
    v.hq = 0.0f;
    auto audio = tone (0.02);
    render (e, v, audio);
    EXPECT_EQ (e.latencySamples(), 112);
    v.hq = 1.0f;
    render (e, v, audio);
    EXPECT_EQ (e.latencySamples(), 124);
}

TEST (SorvaneEngine, UnpreparedOrEmptyBlocksLeaveTheAudioUntouched)
{
    snv::Engine e;
    Values v;
    v.knock = 100.0f;
    v.clip = 100.0f;
    const auto in = noise (512, 0.5f);
    auto audio = toBuffer (in, 2);
    e.process (audio, v.params());
    EXPECT_EQ (channel (audio, 0), in);
    EXPECT_EQ (channel (audio, 1), in);

    prepare (e);
    juce::AudioBuffer<float> empty (2, 0);
    e.process (empty, v.params());
    EXPECT_EQ (e.outputPeak.load(), 0.0f);
}

//==============================================================================
TEST (SorvaneEngine, MatchedBypassConvergesIn120MsAndStaysUnderTheCeiling)
{
    // The processed output 6 dB louder than the input: the matched gain goes to 2.
    {
        snv::Engine e;
        prepare (e);
        Values v;
        v.match = 1.0f;
        v.outGain = 20.0f * std::log10 (2.0f);
        auto warm = tone (3.0, 0.1f);
        render (e, v, warm);

        v.bypass = 1.0f;
        auto audio = tone (1.0, 0.1f);
        render (e, v, audio, {}, 48);
        const auto out = channel (audio, 0);
        const auto gainAt = [&] (double t) { return windowPeak (out, (int) seconds (t), 48) / 0.1f; };
        EXPECT_NEAR (gainAt (0.12), 1.0f + (1.0f - std::exp (-1.0f)), 0.03f); // 120 ms time constant
        EXPECT_NEAR (gainAt (0.9), 2.0f, 0.02f);
    }

    // A tone driven 24 dB into the clipper and limiter: matching its loudness
    // would raise the dry tone above full scale.
    {
        snv::Engine e;
        prepare (e);
        Values v;
        v.match = 1.0f;
        v.inGain = 24.0f;
        v.clip = 50.0f;
        auto warm = tone (3.0, 0.5f, 2, 200.0);
        render (e, v, warm);

        v.bypass = 1.0f;
        auto audio = tone (1.5, 0.5f, 2, 200.0);
        render (e, v, audio);
        const auto out = channel (audio, 0);
        EXPECT_LE (peakDb (out), 20.0f * std::log10 (ceiling) + 1e-4f);
        EXPECT_GT (rmsDb (out, (size_t) seconds (1.0)), 20.0f * std::log10 (0.5f / std::sqrt (2.0f)) + 3.0f)
            << "the dry tone is still raised toward the processed loudness";
    }
}

TEST (SorvaneEngine, LimiterHoldsTheCeilingAndReleasesIn60Ms)
{
    {
        snv::Engine e;
        prepare (e);
        Values v;
        v.inGain = 24.0f;
        auto audio = toBuffer (noise ((int) seconds (1.0), 0.5f, 9), 2);
        render (e, v, audio);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_LE (peakDb (channel (audio, ch)), 20.0f * std::log10 (ceiling) + 1e-4f);
    }

    // One 2.0 peak after quiet (a 0.5 ms bump, which the chain passes whole):
    // the gain drops at once to the ceiling over 2 and recovers with 60 ms.
    // Blocks of 1 ms: each reads its smallest gain, which while releasing is
    // its first sample's.
    snv::Engine e;
    prepare (e);
    Values v;
    auto quiet = tone (0.2, 0.01f);
    render (e, v, quiet, {}, 48);
    Signal bump (48, 0.0f);
    for (int i = 0; i < 25; ++i)
        bump[(size_t) i] = 2.0f * (float) std::pow (std::sin (juce::MathConstants<double>::pi * i / 24.0), 2.0);

    const auto params = v.params();
    std::vector<float> readings;
    float smallest = 1.0f;
    int peakBlock = -1;
    for (int b = 0; b < 400; ++b)
    {
        auto block = b == 0 ? toBuffer (bump, 2) : tone (0.001, 0.01f);
        e.process (block, params);
        readings.push_back (e.limiterGainReading());
        if (readings.back() < smallest)
        {
            smallest = readings.back();
            peakBlock = b;
        }
    }
    EXPECT_NEAR (smallest, ceiling / 2.0f, 0.005f);
    ASSERT_GE (peakBlock, 0);
    // Each later block reads its first sample's gain: 60 blocks = 60 ms later.
    EXPECT_NEAR (readings[(size_t) peakBlock + 61], 1.0f - (1.0f - smallest) * std::exp (-1.0f), 0.02f);
    EXPECT_NEAR (readings[(size_t) peakBlock + 361], 1.0f, 0.01f);
}

//==============================================================================
// Bounce alone at 100 %, 120 BPM: the pump's dips (to 1 - 0.6 = 0.4, times the
// tremolo's 0.875 at a beat) fall on the host's beats.
TEST (SorvaneEngine, PumpDipsOnTheHostBeats)
{
    struct Case { const char* name; double startBeats; double offSeconds; };
    const Case cases[] = {
        { "from 0", 0.0, 0.0 },
        { "from a quarter beat", 0.25, 0.0 },
        { "after Bounce was off", 0.25, 1.3 },
    };
    for (const auto& c : cases)
    {
        snv::Engine e;
        prepare (e);
        Values v;
        const int latency = e.latencySamples();
        const double beats0 = c.startBeats;
        auto off = tone (c.offSeconds);
        if (off.getNumSamples() > 0)
            render (e, v, off, { beats0 });

        v.bounce = 100.0f;
        const double startBeats = beats0 + c.offSeconds * 2.0;
        auto audio = tone (3.0);
        render (e, v, audio, { startBeats });
        const auto out = channel (audio, 0);

        // Every beat inside the run: the envelope's minimum sits on it.
        int checked = 0;
        for (int k = (int) std::ceil (startBeats + 0.2); (k - startBeats) * samplesPerBeat + 12000 < out.size(); ++k)
        {
            const int beat = (int) std::lround ((k - startBeats) * samplesPerBeat) + latency;
            int where = -1;
            float lowest = 1e9f;
            for (int i = beat - 3000; i < beat + 3000; ++i)
                if (const float p = windowPeak (out, i, 48); p < lowest)
                {
                    lowest = p;
                    where = i;
                }
            EXPECT_NEAR (where, beat, 3) << c.name << ", beat " << k;
            EXPECT_NEAR (lowest / 0.25f, 0.4f * 0.875f, 0.03f) << c.name << ", beat " << k;
            ++checked;
        }
        EXPECT_GE (checked, 4) << c.name;
    }
}

TEST (SorvaneEngine, SidechainDucksAndHoldsThroughSilentGaps)
{
    // The duck (or pump) gain of the main tone: its envelope over the tremolo's
    // and the auto-pan's gains, whose phases follow the host from 0.
    const auto duckAt = [] (const Signal& out, int latency, double t) {
        const double beats = t * 2.0 + 24.0 / samplesPerBeat;
        return windowPeak (out, (int) seconds (t) + latency, 48) / 0.25f / tremoloGain (beats) / panGain (beats);
    };

    // One burst (50 ms at 0.25, enough to duck fully): dip to 0.4, recovery with 140 ms.
    {
        snv::Engine e;
        prepare (e);
        Values v;
        v.bounce = 100.0f;
        juce::AudioBuffer<float> sc (2, (int) seconds (2.0));
        sc.clear();
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (sc.getWritePointer (ch, (int) seconds (0.4)), 0.25f, (int) seconds (0.05));
        auto audio = tone (2.0);
        render (e, v, audio, { 0.0, &sc });
        const auto out = channel (audio, 0);
        const int latency = e.latencySamples();
        EXPECT_NEAR (duckAt (out, latency, 0.449), 0.4f, 0.03f);
        EXPECT_NEAR (duckAt (out, latency, 0.45 + 0.14), 1.0f - 0.6f * std::exp (-1.0f), 0.03f);
        EXPECT_NEAR (duckAt (out, latency, 1.5), 1.0f, 0.02f);
    }

    // Bursts every 0.6 s with digital silence between: no pump dip on the
    // beats between them; after a silence longer than the hold, the pump returns.
    {
        snv::Engine e;
        prepare (e);
        Values v;
        v.bounce = 100.0f;
        const double burstsUntil = 3.05;
        juce::AudioBuffer<float> sc (2, (int) seconds (7.0));
        sc.clear();
        for (double t = 0.0; t < burstsUntil; t += 0.6)
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (sc.getWritePointer (ch, (int) seconds (t)), 0.25f, (int) seconds (0.03));
        auto audio = tone (7.0);
        render (e, v, audio, { 0.0, &sc });
        const auto out = channel (audio, 0);
        const int latency = e.latencySamples();

        for (double beat = 0.5; beat < 3.0; beat += 0.5)
        {
            const double sinceBurst = beat - (std::floor (beat / 0.6) * 0.6 + 0.03);
            if (sinceBurst < 0.3)
                continue;
            EXPECT_GT (duckAt (out, latency, beat), 0.9f) << "beat at " << beat << " s";
        }
        const double released = burstsUntil + snv::Engine::sidechainHoldSeconds + 0.5;
        const double pumpBeat = std::ceil (released * 2.0) / 2.0;
        EXPECT_NEAR (duckAt (out, latency, pumpBeat), 0.4f, 0.05f);
    }
}

//==============================================================================
TEST (SorvaneEngine, EchoRepeatsAtTheSyncedNoteValue)
{
    struct Case { double bpm; float sync; std::vector<int> echoes; };
    const Case cases[] = {
        { 120.0, 3.0f, { 12000, 24000 } },  // "1/8"
        { 30.0, 1.0f, { 37920 } },          // "1/4." (3 s) held at 0.79 s
    };
    for (const auto& c : cases)
    {
        snv::Engine e;
        prepare (e);
        e.bpm = c.bpm;
        Values v;
        v.space = 20.0f;
        v.sync = c.sync;
        auto audio = toBuffer (impulse ((int) seconds (1.2), 0, 0.5f), 2);
        render (e, v, audio);
        const auto out = channel (audio, 0);
        const int latency = e.latencySamples();
        for (const int echo : c.echoes)
        {
            int where = -1;
            float largest = 0.0f;
            for (int i = latency + echo - 3000; i < latency + echo + 3000; ++i)
                if (std::abs (out[(size_t) i]) > largest)
                {
                    largest = std::abs (out[(size_t) i]);
                    where = i;
                }
            EXPECT_EQ (where - latency, echo) << c.bpm << " BPM";
        }
    }
}

//==============================================================================
// The Knock bell at 110 Hz, read as the level of 110 Hz against 2 kHz in a
// two-tone input (every other Knock and Clip gain is broadband).
TEST (SorvaneEngine, KnockBellFollowsKnockAndHit)
{
    struct Case { float knock; bool hit; float bellDb; };
    for (const auto& c : { Case { 0, false, 0.0f }, Case { 0, true, 1.5f }, Case { 100, false, 5.0f }, Case { 100, true, 6.5f } })
    {
        snv::Engine e;
        prepare (e);
        Values v;
        v.knock = c.knock;
        v.hit = c.hit ? 1.0f : 0.0f;
        const int n = (int) seconds (2.0);
        auto in = mix (sine (110.0, fs, n, 0.005f), sine (2000.0, fs, n, 0.005f));
        auto audio = toBuffer (in, 2);
        render (e, v, audio);
        const auto out = channel (audio, 0);
        const size_t from = (size_t) seconds (1.0);
        const float tilt = goertzelDb (out, 110.0, fs, from) - goertzelDb (out, 2000.0, fs, from);
        EXPECT_NEAR (tilt, c.bellDb, 0.2f) << "knock " << c.knock << " hit " << c.hit;
    }
}

TEST (SorvaneEngine, HitAloneBoostsOnsetsByAtMostItsAttackGain)
{
    // "hit" with "knock" at 0: attack gain 0.3, so at most 1 + 3 x 0.3.
    snv::Engine e;
    prepare (e);
    Values v;
    v.hit = 1.0f;
    // punchDb reads the block it was measured in: the one holding the onset.
    auto before = toBuffer (silence (blockSize * 20), 2);
    render (e, v, before);
    auto onset = toBuffer (sine (200.0, fs, blockSize, 0.3f), 2);
    render (e, v, onset);
    const float punch = e.knockShaper.punchDb.load();
    EXPECT_GT (punch, 1.0f);
    EXPECT_LE (punch, 20.0f * std::log10 (1.9f) + 1e-3f);
}

TEST (SorvaneEngine, TuneBeyondTwoOctavesActsAsTwoOctaves)
{
    const auto render808 = [] (float tune) {
        snv::Engine e;
        prepare (e);
        Values v;
        v.weight = 60.0f;
        v.e808tune = tune;
        auto audio = toBuffer (sine (55.0, fs, (int) seconds (1.0), 0.4f), 2);
        render (e, v, audio);
        return channel (audio, 0);
    };
    EXPECT_EQ (render808 (30.0f), render808 (24.0f));
    EXPECT_EQ (render808 (-30.0f), render808 (-24.0f));
    const auto up = render808 (24.0f), flat = render808 (0.0f);
    const size_t from = (size_t) seconds (0.5);
    EXPECT_GT (goertzelDb (up, 220.0, fs, from), goertzelDb (flat, 220.0, fs, from) + 10.0f)
        << "two octaves up puts the sub at 220 Hz";
}

TEST (SorvaneEngine, DirtAtFullCrushesAndCracklesOnlyWithSignal)
{
    const auto renderDirt = [] (float dirt, const Signal& in) {
        snv::Engine e;
        prepare (e);
        Values v;
        v.dirt = dirt;
        auto audio = toBuffer (in, 2);
        render (e, v, audio);
        return channel (audio, 0);
    };
    const auto in = sine (1000.0, fs, (int) seconds (1.0), 0.25f);
    const auto clean = renderDirt (0.0f, in), dirty = renderDirt (100.0f, in);
    ASSERT_TRUE (allFinite (dirty));
    EXPECT_LE (peakDb (dirty), 20.0f * std::log10 (ceiling) + 1e-4f);
    // Holding every 23rd sample images the tone around 48000 / 23 Hz.
    const double image = fs / 23.0 + 1000.0;
    const size_t from = (size_t) seconds (0.5);
    EXPECT_GT (goertzelDb (dirty, image, fs, from), goertzelDb (clean, image, fs, from) + 30.0f);

    // Crackle is gated by the signal: silence in adds no noise or clicks.
    const auto quiet = renderDirt (100.0f, silence ((int) seconds (0.5)));
    EXPECT_LT (peakDb (quiet), -100.0f);
}

//==============================================================================
TEST (SorvaneEngine, SubAnalysisReadsThe808Pitch)
{
    snv::Engine e;
    prepare (e);
    Values v;
    auto audio = toBuffer (sine (55.0, fs, (int) seconds (1.0), 0.5f), 2);
    render (e, v, audio);
    EXPECT_NEAR (e.subHz.load(), 55.0f, 0.5f);
    EXPECT_GT (e.subLevel.load(), 0.5f);

    auto quiet = toBuffer (silence ((int) seconds (1.0)), 2);
    render (e, v, quiet);
    EXPECT_EQ (e.subHz.load(), 0.0f);
}

TEST (SorvaneEngine, SubSoloStartsFromSilence)
{
    snv::Engine e;
    prepare (e);
    Values v;
    v.subsolo = 1.0f;
    auto loud = toBuffer (sine (60.0, fs, (int) seconds (0.5), 0.5f), 2);
    render (e, v, loud);
    ASSERT_GT (peakDb (channel (loud, 0), (size_t) seconds (0.4)), -10.0f);

    // Off through silence, then on again: no ring-out of the old filter state.
    v.subsolo = 0.0f;
    auto gap = toBuffer (silence ((int) seconds (0.5)), 2);
    render (e, v, gap);
    v.subsolo = 1.0f;
    auto after = toBuffer (silence ((int) seconds (0.05)), 2);
    render (e, v, after);
    EXPECT_LT (peakDb (channel (after, 0)), -80.0f);
}

TEST (SorvaneEngine, MonoEngineLeavesWidthAndPanOut)
{
    const auto renderMono = [] (float width, float bounce) {
        snv::Engine e;
        prepare (e, 1);
        Values v;
        v.width = width;
        v.bounce = bounce;
        auto audio = toBuffer (sine (300.0, fs, (int) seconds (1.0), 0.3f), 1);
        render (e, v, audio, { 0.0 });
        EXPECT_EQ (e.correlationReading(), 1.0f);
        return channel (audio, 0);
    };
    EXPECT_EQ (renderMono (100.0f, 0.0f), renderMono (0.0f, 0.0f));

    // Bounce on a mono engine: pump and tremolo only, no pan gain. Half a beat
    // in, the pump reads 0.4 + 0.6 sqrt(0.5) and the tremolo 0.875 again.
    const auto bounced = renderMono (0.0f, 100.0f);
    const int at = samplesPerBeat / 2 + 124;
    EXPECT_NEAR (windowPeak (bounced, at, 160) / 0.3f, (0.4f + 0.6f * std::sqrt (0.5f)) * 0.875f, 0.02f);
}

//==============================================================================
TEST (SorvaneEngine, ProcessAndSidechainDoNotAllocate)
{
    struct Case { int channels; bool bypass; };
    for (const auto& c : { Case { 2, false }, Case { 1, false }, Case { 1, true } })
    {
        snv::Engine e;
        prepare (e, c.channels);
        Values v;
        v.knock = 70; v.bounce = 25; v.dirt = 20; v.space = 30; v.weight = 35; v.width = 30; v.clip = 50;
        v.hit = 1; v.sdrive = 15; v.feel = 8; v.monitor = 2; v.subsolo = 1; v.match = 1;
        v.bypass = c.bypass ? 1.0f : 0.0f;
        auto audio = toBuffer (noise (blockSize * 8, 0.5f), c.channels);
        auto sc = toBuffer (noise (blockSize * 8, 0.5f, 2), 2); // stereo sidechain, also on a mono engine
        testsupport::AllocationGuard guard;
        render (e, v, audio, { 1.0, &sc });
        v.hq = 0.0f;
        render (e, v, audio, { 1.0, &sc });
        EXPECT_TRUE (guard.clean()) << guard.describe() << " channels " << c.channels;
    }
}

// Every built bundle, loaded the way a host loads it: what the host sees.
#include "tools/render/Host.h"

#include <juce_dsp/juce_dsp.h>

#include "AllocGuard.h"
#include "Measure.h"
#include "HostState.h"
#include "RenderTool.h"
#include "tools/common/Speech.h"
#include "ui/PresetFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <thread>

using namespace testsupport;
using hosting::renderWithTool;
using hosting::writeMidiFile;

namespace
{
constexpr double fs = 48000.0;
constexpr int blockSize = 512;

using Bundle = hosting::BuiltBundle;
using hosting::builtBundles;

std::vector<Bundle> brackwellBundles()
{
    auto bundles = builtBundles();
    bundles.erase (std::remove_if (bundles.begin(), bundles.end(), [] (const Bundle& b) { return b.product != "Brackwell"; }),
                   bundles.end());
    return bundles;
}

// What a host must see of each product, in every format.
struct Expected
{
    int numParameters;   // the product's own parameters
    double tailSeconds;
    bool acceptsMidi;
    const char* startUpPreset;
    bool instrument;     // no audio input; plays MIDI
    bool hqMovesLatency; // "hq" switches to an oversampler with more latency
};

// The instrument's oversampled distortion, and with it its latency, comes
// with its effects rack; until its voices sound it renders silence.
const std::map<juce::String, Expected> expectations {
    { "Brackwell", { 21, 0.5, false, "Voice Memo Gold", false, true } },
    { "Quorvi Tollen", { 15, 0.5, false, "Zaza Air", false, true } },
    { "Caddock", { 17, 4.0, false, "Behind You", false, false } },
    { "Ombrel", { 35, 1.0, true, "Rage Tune", false, true } },
    { "Sorvane", { 21, 3.0, false, "Sorvane Drums", false, true } },
    { "Quorvi Zorbel", { 151, 6.0, true, "Solar Lead", true, false } },
};

class Hosted : public ::testing::TestWithParam<Bundle>
{
protected:
    void SetUp() override
    {
        const auto& b = GetParam();
        ASSERT_TRUE (b.file.exists()) << b.file.getFullPathName();
        auto loaded = quorvi::host::load (b.file, fs, blockSize);
        ASSERT_NE (loaded.plugin, nullptr) << loaded.error;
        plugin = std::move (loaded.plugin);
        ASSERT_TRUE (expectations.count (b.product) == 1) << "no expectations for " << b.product;
        expected = expectations.at (b.product);
    }

    void TearDown() override
    {
        plugin.reset();
        quorvi::host::settle();
    }

    // The VST3 wrapper's stand-ins for MIDI controllers ("MIDI CC <channel>|<number>"),
    // through which VST3 hosts send controllers and pitch bend: no state, no product setting.
    static bool isMidiController (juce::AudioProcessorParameter* p) { return p->getName (64).startsWith ("MIDI CC "); }

    // The product's own parameters: LV2 hosts add a port for their enable switch.
    int ownParameters() const
    {
        int n = 0;
        for (auto* p : plugin->getParameters())
            if (! (GetParam().format == "LV2" && p == plugin->getBypassParameter()) && ! isMidiController (p))
                ++n;
        return n;
    }

    int midiControllers() const
    {
        const auto& all = plugin->getParameters();
        return (int) std::count_if (all.begin(), all.end(), isMidiController);
    }

    juce::AudioBuffer<float> render (const Signal& s)
    {
        auto audio = toBuffer (s, 2);
        quorvi::host::render (*plugin, audio, blockSize, {}, nullptr);
        quorvi::host::settle();
        return audio;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    Expected expected {};
};
} // namespace

TEST_P (Hosted, NameParametersTailAndMidi)
{
    EXPECT_EQ (plugin->getName(), GetParam().product);
    EXPECT_EQ (ownParameters(), expected.numParameters);
    // 128 controllers, channel pressure and pitch bend on 16 channels, for the
    // products that take MIDI; the effects' lists stay their own.
    EXPECT_EQ (midiControllers(), expected.acceptsMidi && GetParam().format == "VST3" ? 16 * 130 : 0);
    if (GetParam().format == "VST3")   // LV2 has no notion of a tail
        EXPECT_NEAR (plugin->getTailLengthSeconds(), expected.tailSeconds, 1e-6);
    EXPECT_EQ (plugin->acceptsMidi(), expected.acceptsMidi);
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_NE (plugin->getBypassParameter(), nullptr) << "hosts need a bypass parameter";
}

// A host removing a plug-in that has played waits for nothing. JUCE's VST3
// wrapper deletes the processor holding the message thread's lock, so a wait
// there for the message thread would only end at its limit, a second for each
// of the product's timer stops; what is left takes milliseconds.
TEST_P (Hosted, RemovingAnInstanceThatHasPlayedTakesWellUnderASecond)
{
    render (sine (440.0, fs, 4 * blockSize, 0.25f));
    plugin->releaseResources();
    const auto start = juce::Time::getMillisecondCounterHiRes();
    plugin.reset();
    const double seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    // A wait that is entered lasts its whole limit whatever the machine's
    // speed, so anything under that limit means none was; removal itself
    // takes milliseconds, far from it even on a loaded machine.
    EXPECT_LT (seconds, 0.95) << "a wait for the message thread was entered";
}

TEST_P (Hosted, FreshInstanceHoldsItsStartUpPreset)
{
    // What the host shows (and saves) of a fresh instance once it has run a
    // block, as any host does: an LV2 host starts its control ports from the
    // description's defaults, which must be the preset's values.
    quorvi::host::prepare (*plugin, fs, blockSize);
    render (silence (blockSize));

    const auto file = GetParam().file.getParentDirectory().getSiblingFile ("Presets")
                          .getChildFile (juce::String (expected.startUpPreset) + ".qvrpreset");
    const auto json = juce::JSON::parse (file.loadFileAsString());
    auto* values = json.getProperty ("values", {}).getDynamicObject();
    ASSERT_NE (values, nullptr) << file.getFullPathName();

    for (const auto& v : values->getProperties())
    {
        auto* p = quorvi::host::findParameter (*plugin, v.name.toString());
        ASSERT_NE (p, nullptr) << v.name.toString();
        const double wanted = v.value;
        const int steps = p->getNumSteps();
        const auto text = p->getText (p->getValue(), 64).trim();
        const bool integerText = text.isNotEmpty() && text.containsOnly ("-0123456789");
        if (p->isDiscrete() && steps > 1 && steps < 1000 && integerText)   // an integer range such as 1..8
            EXPECT_EQ (text.getIntValue(), wanted) << v.name.toString();
        else if (p->isDiscrete() && steps > 1 && steps < 1000)             // a choice's index or a switch
            EXPECT_EQ (std::round (p->getValue() * (float) (steps - 1)), wanted) << v.name.toString();
        else
            EXPECT_NEAR (p->getText (p->getValue(), 64).getDoubleValue(), wanted, 0.051) << v.name.toString();
    }
}

TEST_P (Hosted, BusLayouts)
{
    using Set = juce::AudioChannelSet;
    // The main pair changed, further buses (a sidechain) as the plug-in has them.
    auto layout = [this] (Set in, Set out) {
        auto l = plugin->getBusesLayout();
        if (l.inputBuses.isEmpty())
            l.inputBuses.add (in);
        else
            l.inputBuses.getReference (0) = in;
        if (l.outputBuses.isEmpty())
            l.outputBuses.add (out);
        else
            l.outputBuses.getReference (0) = out;
        return l;
    };
    if (expected.instrument)
    {
        auto outputOnly = [] (Set out) {
            juce::AudioProcessor::BusesLayout l;
            l.outputBuses.add (out);
            return l;
        };
        EXPECT_EQ (plugin->getTotalNumInputChannels(), 0);
        EXPECT_TRUE (plugin->checkBusesLayoutSupported (outputOnly (Set::stereo())));
        EXPECT_FALSE (plugin->checkBusesLayoutSupported (outputOnly (Set::create5point1())));
        if (GetParam().format == "VST3")
            EXPECT_TRUE (plugin->checkBusesLayoutSupported (outputOnly (Set::mono())));
        return;
    }
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (layout (Set::stereo(), Set::stereo())));
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (layout (Set::mono(), Set::stereo())));
    // LV2 fixes its ports in the bundle's description, so only VST3 can switch to mono.
    if (GetParam().format == "VST3")
        EXPECT_TRUE (plugin->checkBusesLayoutSupported (layout (Set::mono(), Set::mono())));
}

TEST_P (Hosted, StateRoundTripThroughTheHost)
{
    quorvi::host::prepare (*plugin, fs, blockSize);

    // A value each parameter can hold exactly (a step of a discrete one).
    auto settle = [] (juce::AudioProcessorParameter* p, float v) {
        const int steps = p->getNumSteps();
        if (p->isDiscrete() && steps > 1 && steps < 1000)
            v = std::round (v * (float) (steps - 1)) / (float) (steps - 1);
        return v;
    };
    // Quarters also lie on the steps of a stepped float (the snap offset's
    // five values), which a host sees as continuous.
    auto setAll = [&] (bool high) {
        std::vector<float> values;
        for (auto* p : plugin->getParameters())
        {
            const float v = p == plugin->getBypassParameter() ? 0.0f : settle (p, high ? 0.75f : 0.25f);
            p->setValueNotifyingHost (v);
            values.push_back (v);
        }
        render (sine (440.0, fs, blockSize));
        return values;
    };
    const auto saved = setAll (true);
    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    setAll (false);
    plugin->setStateInformation (state.getData(), (int) state.getSize());
    render (sine (440.0, fs, blockSize));

    for (int i = 0; i < plugin->getParameters().size(); ++i)
    {
        auto* p = plugin->getParameters()[i];
        if (isMidiController (p))
            continue;
        const float restored = p->getValue(), wanted = saved[(size_t) i];
        if (std::abs (restored - wanted) <= 1e-3f)
            continue;
        // An integer parameter, which hosts see as continuous, holds the whole
        // value nearest to what the host set.
        // A float on a 0.1 grid holds the step nearest to it (a quarter of
        // -3..0 dB lies between two steps).
        const auto held = p->getText (restored, 64), set = p->getText (wanted, 64);
        const bool wholeValue = held.containsOnly ("-0123456789") && held.getDoubleValue() == std::round (set.getDoubleValue());
        const bool nearestStep = std::abs (held.getDoubleValue() - set.getDoubleValue()) <= 0.05 + 1e-6;
        EXPECT_TRUE (wholeValue || nearestStep) << p->getName (64) << ": " << held << " restored, " << set << " set";
    }
}

// A DAW runs a plug-in from the moment a session opens, its transport stopped
// and the track silent, for as long as the user takes before playing or
// exporting. A session saved and reopened must render what it rendered
// before: the sound depends on the saved state, the input and the transport
// position, never on how long the plug-in ran stopped first.
TEST_P (Hosted, AReopenedSessionRendersTheSameAfterAnyTimeStopped)
{
    const int n = (int) fs;
    const auto input = stereo (mix (sine (220.0, fs, n, 0.25f), softNoise (n, fs)), sine (330.0, fs, n, 0.25f));
    juce::MidiBuffer notes;
    for (int note : { 57, 64, 69 })
    {
        notes.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), 0);
        notes.addEvent (juce::MidiMessage::noteOff (1, note), n / 2);
    }
    const auto renderAfter = [&] (juce::AudioPluginInstance& instance, double stoppedSeconds) {
        auto idle = toBuffer (silence ((int) (stoppedSeconds * fs)), 2);
        quorvi::host::OfflinePlayHead stopped (120.0, false, fs);
        quorvi::host::render (instance, idle, blockSize, {}, &stopped);
        auto audio = input;
        quorvi::host::OfflinePlayHead playing (120.0, true, fs);
        quorvi::host::render (instance, audio, blockSize, expected.instrument ? notes : juce::MidiBuffer {}, &playing);
        quorvi::host::settle();
        return audio;
    };

    // Every setting off its start-up value (the host's bypass left off), as
    // a user's session holds them. Exported as a DAW exports: offline.
    plugin->setNonRealtime (true);
    quorvi::host::prepare (*plugin, fs, blockSize);
    const auto* abBypass = quorvi::host::findParameter (*plugin, "bypass");
    for (auto* p : plugin->getParameters())
        if (p != plugin->getBypassParameter() && p != abBypass && ! isMidiController (p))
            p->setValueNotifyingHost (0.7f);
    const auto before = renderAfter (*plugin, 0.4);
    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    ASSERT_GT (rmsDb (channel (before, 0)), -60.0f) << "the render holds audio";

    for (const double stoppedSeconds : { 0.4, 1.3 })
    {
        auto reopened = quorvi::host::load (GetParam().file, fs, blockSize);
        ASSERT_NE (reopened.plugin, nullptr) << reopened.error;
        reopened.plugin->setNonRealtime (true);
        quorvi::host::prepare (*reopened.plugin, fs, blockSize);
        reopened.plugin->setStateInformation (state.getData(), (int) state.getSize());
        const auto after = renderAfter (*reopened.plugin, stoppedSeconds);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (channel (after, ch), channel (before, ch)) << "channel " << ch << " after " << stoppedSeconds
                                                                  << " s stopped";
        reopened.plugin.reset();
        quorvi::host::settle();
    }
}

// A host may write any value to an on/off switch. The switch holds on or off,
// so a state restored over a value that rounds the same way still reads back
// exactly what was saved.
TEST_P (Hosted, TogglesHoldOnOrOffAndRestoreWhatWasSaved)
{
    if (GetParam().format != "VST3")
        GTEST_SKIP() << "an LV2 host keeps the values of its control ports itself";
    quorvi::host::prepare (*plugin, fs, blockSize);
    // A VST3 host sees a toggle as a parameter of two steps.
    std::vector<juce::AudioProcessorParameter*> toggles;
    for (auto* p : plugin->getParameters())
        if ((p->isBoolean() || (p->isDiscrete() && p->getNumSteps() == 2)) && p != plugin->getBypassParameter())
            toggles.push_back (p);
    ASSERT_FALSE (toggles.empty());

    struct Case { float saved, laterSameSide; float expected; };
    for (const auto& c : { Case { 0.24f, 0.4f, 0.0f }, Case { 0.76f, 0.6f, 1.0f } })
    {
        for (auto* p : toggles)
            p->setValueNotifyingHost (c.saved);
        render (sine (440.0, fs, blockSize));
        juce::MemoryBlock state;
        plugin->getStateInformation (state);

        for (auto* p : toggles)
            p->setValueNotifyingHost (c.laterSameSide);
        render (sine (440.0, fs, blockSize));
        plugin->setStateInformation (state.getData(), (int) state.getSize());
        render (sine (440.0, fs, blockSize));

        for (auto* p : toggles)
            EXPECT_EQ (p->getValue(), c.expected) << p->getName (64) << " after saving at " << c.saved;
    }
}

TEST_P (Hosted, BypassIsTheInputDelayedByTheReportedLatency)
{
    if (expected.instrument)
        GTEST_SKIP() << "an instrument has no input to pass through";
    quorvi::host::prepare (*plugin, fs, blockSize);
    if (auto* match = quorvi::host::findParameter (*plugin, "match"))
        quorvi::host::setPlainValue (*match, "0");
    auto* bypass = plugin->getBypassParameter();
    bypass->setValueNotifyingHost (1.0f);

    const auto input = withNoise (sine (220.0, fs, (int) fs, 0.3f), -40.0f);
    render (silence (blockSize));   // LV2 reports its latency once it has run
    const int latency = plugin->getLatencySamples();
    EXPECT_GE (latency, 0);

    const auto out = channel (render (input), 0);
    EXPECT_EQ (delayBetween (input, out, latency + 100), latency);
    const auto n = input.size() - (size_t) latency;
    for (size_t i = 0; i < n; i += 97)
        ASSERT_NEAR (out[i + (size_t) latency], input[i], 1e-6f) << "sample " << i;
}

TEST_P (Hosted, InstrumentPlaysAMidiFile)
{
    if (! expected.acceptsMidi || ! expected.instrument)
        GTEST_SKIP() << "takes no notes";

    // A chord written as a standard MIDI file and read back the way the render tool reads it.
    juce::MidiMessageSequence track;
    for (int note : { 57, 60, 64, 69 })
    {
        track.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), 0.1 * fs);
        track.addEvent (juce::MidiMessage::noteOff (1, note), 0.6 * fs);
    }
    track.updateMatchedPairs();
    juce::MidiFile file;
    file.setTicksPerQuarterNote (960);
    file.addTrack (track);
    juce::MemoryOutputStream written;
    ASSERT_TRUE (file.writeTo (written));

    juce::MemoryInputStream in (written.getData(), written.getDataSize(), false);
    juce::MidiFile read;
    ASSERT_TRUE (read.readFrom (in));
    read.convertTimestampTicksToSeconds();
    juce::MidiBuffer midi;
    for (int t = 0; t < read.getNumTracks(); ++t)
        for (const auto* e : *read.getTrack (t))
            midi.addEvent (e->message, (int) (e->message.getTimeStamp() * fs));
    int notes = 0;
    for (const auto e : midi)
        notes += e.getMessage().isNoteOnOrOff() ? 1 : 0;
    ASSERT_EQ (notes, 8);

    quorvi::host::prepare (*plugin, fs, blockSize);
    auto audio = toBuffer (silence ((int) fs), 2);
    quorvi::host::render (*plugin, audio, blockSize, midi, nullptr);
    quorvi::host::settle();
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        EXPECT_TRUE (allFinite (channel (audio, ch)));
}

// Allocations made on a processing thread of its own, the way a host's audio
// thread runs the plug-in while its message thread stays free. With automate,
// every parameter takes a new value before every block ("hq" toggling moves
// the latency).
size_t allocationsWhileProcessing (juce::AudioPluginInstance& plugin, int numBlocks, bool automate)
{
    size_t count = 0;
    std::thread audioThread ([&] {
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        const auto parameters = plugin.getParameters();
        const auto input = sine (220.0, fs, blockSize, 0.3f);
        uint32_t seed = 12345;
        // JUCE's VST3 host and wrapper set themselves up on a thread's first
        // block and first parameter change (upstream; the LV2 bundle runs the
        // same processor without): two blocks before counting.
        std::optional<testsupport::AllocationGuard> guard;
        for (int b = -2; b < numBlocks; ++b)
        {
            if (b == 0)
                guard.emplace();
            if (automate && b != -2)
                for (auto* p : parameters)
                {
                    seed = seed * 1664525u + 1013904223u;
                    p->setValue ((float) (seed >> 8) / (float) (1u << 24));
                }
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, input.data(), blockSize);
            plugin.processBlock (block, midi);
        }
        count = guard->allocations();
    });
    audioThread.join();
    quorvi::host::settle();
    return count;
}

TEST_P (Hosted, AutomatingEveryParameterAllocatesNothingMoreOnTheAudioThread)
{
    quorvi::host::prepare (*plugin, fs, blockSize);
    constexpr int numBlocks = 200;
    const size_t steady = allocationsWhileProcessing (*plugin, numBlocks, false);
    const size_t automated = allocationsWhileProcessing (*plugin, numBlocks, true);

    // JUCE 7.0.5's VST3 wrapper copies a bus mapping on every block, one per
    // input bus (upstream, named in the README); anything beyond that is ours.
    const size_t upstreamPerBlock = GetParam().format == "VST3" ? (size_t) std::max (1, plugin->getBusCount (true)) : 0;
    EXPECT_LE (steady, upstreamPerBlock * numBlocks);
    EXPECT_EQ (automated, steady) << "allocations caused by automation on the audio thread";

    if (! expected.hqMovesLatency)
        return;

    // The latency a toggle moves still reaches the host, once the plug-in is
    // no longer bypassed (under LV2 its own A/B bypass is a parameter beside
    // the host's).
    plugin->getBypassParameter()->setValueNotifyingHost (0.0f);
    if (auto* own = quorvi::host::findParameter (*plugin, "bypass"))
        own->setValueNotifyingHost (0.0f);
    auto* hq = quorvi::host::findParameter (*plugin, "hq");
    if (hq == nullptr)
        return;
    // The report travels through message threads: wait for it (bounded).
    auto latencyWith = [&] (float value, int previous) {
        hq->setValueNotifyingHost (value);
        allocationsWhileProcessing (*plugin, 4, false);
        for (int i = 0; i < 60 && plugin->getLatencySamples() == previous; ++i)
            quorvi::host::settle();
        return plugin->getLatencySamples();
    };
    hq->setValueNotifyingHost (0.0f);
    allocationsWhileProcessing (*plugin, 4, false);
    for (int i = 0; i < 10; ++i)
        quorvi::host::settle();
    const int eco = plugin->getLatencySamples();
    const int high = latencyWith (1.0f, eco);
    EXPECT_GT (high, eco);
    EXPECT_EQ (latencyWith (0.0f, high), eco);
}

TEST_P (Hosted, DeclipRepairsPeaksClippedBeforeADcBlocker)
{
    // Takes clipped at the converter, then DC-blocked and dithered, or stored
    // under noise at -60 dBFS: their tops are no longer bit-flat, yet de-clip
    // must still round them.
    if (quorvi::host::findParameter (*plugin, "declip") == nullptr)
        GTEST_SKIP() << "has no de-clip";
    using Coefficients = juce::dsp::IIR::Coefficients<float>;
    auto blocked = clipped (sine (400.0, fs, 2 * (int) fs, 1.0f, 0.3), 0.5f);
    juce::dsp::IIR::Filter<float> dcBlocker (Coefficients::makeFirstOrderHighPass (fs, 20.0));
    for (auto& v : blocked)
        v = dcBlocker.processSample (v);
    const std::pair<const char*, Signal> takes[] = {
        { "DC-blocked and dithered", dithered16 (blocked) },
        { "under noise at -60 dBFS", withNoise (clipped (sine (400.0, fs, 2 * (int) fs, 1.0f, 0.3), 0.5f), -60.0f) },
    };
    for (const auto& [name, take] : takes)
    {
        float thirdHarmonicDb[2] {};
        for (int on : { 0, 1 })
        {
            plugin->setNonRealtime (true);
            quorvi::host::prepare (*plugin, fs, blockSize);
            ASSERT_TRUE (quorvi::host::setPlainValue (*quorvi::host::findParameter (*plugin, "declip"), on ? "100" : "0").accepted);
            const auto out = channel (render (take), 0);
            const size_t start = (size_t) fs, length = (size_t) (0.8 * fs);
            thirdHarmonicDb[on] = goertzelDb (out, 1200.0, fs, start, length) - goertzelDb (out, 400.0, fs, start, length);
            plugin->releaseResources();
        }
        EXPECT_LT (thirdHarmonicDb[1], thirdHarmonicDb[0] - 6.0f) << name << ": third harmonic against the tone, de-clip off: "
                                                                   << thirdHarmonicDb[0] << " dB, on: " << thirdHarmonicDb[1] << " dB";
    }
}

namespace
{
// Renders the README's demo through the render tool at the bundle's start-up
// preset; the processes run side by side, as parallel bounces do.
std::vector<juce::AudioBuffer<float>> renderDemo (const juce::File& bundle, const juce::File& folder, int count)
{
    std::vector<std::unique_ptr<juce::ChildProcess>> renders;
    for (int i = 0; i < count; ++i)
    {
        renders.push_back (std::make_unique<juce::ChildProcess>());
        const juce::StringArray args { QUORVI_RENDER_TOOL, bundle.getFullPathName(), "--out",
                                       folder.getChildFile ("render" + juce::String (i) + ".wav").getFullPathName() };
        if (! renders.back()->start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return {};
    }
    std::vector<juce::AudioBuffer<float>> outputs;
    for (int i = 0; i < count; ++i)
    {
        const auto report = renders[(size_t) i]->readAllProcessOutput();
        if (! renders[(size_t) i]->waitForProcessToFinish (120000) || renders[(size_t) i]->getExitCode() != 0)
        {
            ADD_FAILURE() << "render " << i << " failed: " << report;
            return {};
        }
        double rate = 0.0;
        juce::String error;
        outputs.push_back (quorvi::readAudioFile (folder.getChildFile ("render" + juce::String (i) + ".wav"), rate, error));
    }
    return outputs;
}
} // namespace

// A 32-bit float file (as a crashed converter or a bad edit leaves it) with
// one NaN in the left channel: the render is finite from the next block on
// and still carries the take.
// A tone clipped at -6 dBFS, then stored under noise at -60 dBFS or
// high-passed at 300 Hz as a phone's codec path does (its tops tilt), rendered
// by the render tool through each built Brackwell bundle at its start-up
// preset: de-clip at 100 takes the clipping's harmonics down.
TEST (HostedDeclip, ClippingAsFilesHoldItIsRoundedThroughTheRenderTool)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto clippedTone = clipped (sine (400.0, fs, 2 * (int) fs, 1.0f, 0.3), 0.5f);
    juce::dsp::IIR::Filter<float> highPass (juce::dsp::IIR::Coefficients<float>::makeHighPass (fs, 300.0));
    auto highPassed = clippedTone;
    for (auto& v : highPassed)
        v = highPass.processSample (v);
    // Low-passed to a phone's 3.4 kHz after the clip: a ringing plateau, no corners.
    juce::dsp::IIR::Filter<float> lowPass (juce::dsp::IIR::Coefficients<float>::makeLowPass (fs, 3400.0));
    auto lowPassed = clippedTone;
    for (auto& v : lowPassed)
        v = lowPass.processSample (v);

    struct Case
    {
        const char* name;
        Signal take;
        float minDropDb;
    };
    const Case cases[] = {
        { "under noise at -60 dBFS", withNoise (clippedTone, -60.0f), 6.0f },
        { "high-passed at 300 Hz", highPassed, 3.0f },
        { "low-passed to 3.4 kHz, under noise at -60 dBFS", withNoise (lowPassed, -60.0f), 6.0f },
    };
    const auto bundles = brackwellBundles();
    ASSERT_EQ (bundles.size(), 2u) << "Brackwell's VST3 and LV2";
    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> stereoTake (2, (int) c.take.size());
        for (int ch = 0; ch < 2; ++ch)
            stereoTake.copyFrom (ch, 0, c.take.data(), (int) c.take.size());
        const juce::TemporaryFile in (".wav");
        juce::String error;
        ASSERT_TRUE (quorvi::writeWavFile (in.getFile(), stereoTake, fs, error)) << error;

        for (const auto& bundle : bundles)
        {
            float distortionDb[2] {};
            for (int on : { 0, 1 })
            {
                const auto out = renderWithTool (bundle.file, { "--in", in.getFile().getFullPathName(), "--set",
                                                                on == 1 ? "declip=100" : "declip=0" });
                ASSERT_GE (out.getNumSamples(), (int) c.take.size()) << bundle.format;
                distortionDb[on] = harmonicDistortionDb (channel (out, 0), 400.0, fs, (size_t) fs, (size_t) (0.8 * fs), 5);
            }
            EXPECT_LT (distortionDb[1], distortionDb[0] - c.minDropDb)
                << bundle.format << ", " << c.name << ": harmonics against the tone, de-clip off: " << distortionDb[0]
                << " dB, on: " << distortionDb[1] << " dB";
        }
    }
}

// Bypass automated while a host plays the built bundle: a 120 Hz tone A fills
// the chain, bypass passes a 1 kHz tone B, then silence comes in. Once B's dry
// tail has played out nothing of A may come back (the de-hummer rings
// longest), with HQ on and off, in the presets that de-hum and the start-up one.
TEST (HostedBypass, NoToneFromBeforeTheBypassComesBackThroughTheBundle)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const int bypassOn = 94 * blockSize, bypassOff = bypassOn + 16 * blockSize, length = bypassOff + (int) fs / 2;
    juce::AudioBuffer<float> take (2, length);
    take.clear();
    const auto toneA = sine (120.0, fs, bypassOn, 0.5f), toneB = sine (1000.0, fs, bypassOff - bypassOn, 0.5f);
    for (int ch = 0; ch < 2; ++ch)
    {
        take.copyFrom (ch, 0, toneA.data(), bypassOn);
        take.copyFrom (ch, bypassOn, toneB.data(), bypassOff - bypassOn);
    }
    const juce::TemporaryFile in (".wav");
    juce::String error;
    ASSERT_TRUE (quorvi::writeWavFile (in.getFile(), take, fs, error)) << error;

    const auto on = "bypass=1@" + juce::String (bypassOn / fs, 6), off = "bypass=0@" + juce::String (bypassOff / fs, 6);
    const auto bundles = brackwellBundles();
    ASSERT_EQ (bundles.size(), 2u) << "Brackwell's VST3 and LV2";
    for (const auto& bundle : bundles)
    {
        for (const auto* preset : { "Full Restoration", "Hum Exterminator", "Quiet Cleanup", "Voice Memo Gold" })
            for (const auto* hq : { "1", "0" })
            {
                juce::String report;
                const auto out = renderWithTool (bundle.file,
                                                 { "--in", in.getFile().getFullPathName(), "--preset", preset, "--set",
                                                   juce::String ("hq=") + hq, "--automate", on, "--automate", off },
                                                 &report);
                ASSERT_EQ (out.getNumSamples(), length) << report;
                const int latency = report.fromFirstOccurrenceOf ("latency", false, false).trim().getIntValue();
                ASSERT_LT (latency, blockSize * 8) << report;
                for (int ch = 0; ch < out.getNumChannels(); ++ch)
                    EXPECT_LE (peakDb (channel (out, ch), (size_t) (bypassOff + latency)), -90.0f)
                        << bundle.format << ", " << preset << ", hq " << hq << ", ch " << ch;
                // The bypass did pass B, so the automation reached the plug-in.
                EXPECT_GT (goertzelDb (channel (out, 0), 1000.0, fs, (size_t) (bypassOn + latency), 4096), -12.0f)
                    << bundle.format << ", " << preset << ", hq " << hq;
            }
    }
}

TEST_P (Hosted, OneNaNInAFloatFileLeavesTheRestOfTheRenderFinite)
{
    if (expected.instrument)
        GTEST_SKIP() << "takes no audio input";
    const int length = 2 * (int) fs, bad = (int) fs + 100;
    juce::AudioBuffer<float> take (2, length);
    const auto tone = sine (440.0, fs, length, 0.3f);
    take.copyFrom (0, 0, tone.data(), length);
    take.copyFrom (1, 0, tone.data(), length);
    take.setSample (0, bad, std::numeric_limits<float>::quiet_NaN());

    const juce::TemporaryFile in (".wav");
    juce::String error;
    ASSERT_TRUE (quorvi::writeWavFile (in.getFile(), take, fs, error)) << error;
    double rate = 0.0;
    ASSERT_TRUE (std::isnan (quorvi::readAudioFile (in.getFile(), rate, error).getSample (0, bad))) << "the file holds the NaN";

    const auto out = renderWithTool (GetParam().file, { "--in", in.getFile().getFullPathName() });
    ASSERT_GE (out.getNumSamples(), length);
    const size_t nextBlock = (size_t) ((bad / blockSize + 1) * blockSize);
    for (int ch = 0; ch < out.getNumChannels(); ++ch)
    {
        const auto c = channel (out, ch);
        EXPECT_TRUE (allFinite (Signal (c.begin() + (std::ptrdiff_t) nextBlock, c.end()))) << "ch " << ch;
        EXPECT_GT (rmsDb (c, (size_t) (1.5 * fs), (size_t) (0.4 * fs)), -40.0f) << "ch " << ch;
    }
}

// The README's demo, with the host preparing for and passing 32, 512 and 4096 samples.
TEST_P (Hosted, DemoRendersTheSameAtAnyHostBlockSize)
{
    if (GetParam().product != "Brackwell")
        GTEST_SKIP() << "the README's demo is Brackwell's";
    if (quorvi::synthesiseSpeech (fs).getNumSamples() == 0)
        GTEST_SKIP() << "espeak-ng is not available";
    std::vector<juce::AudioBuffer<float>> renders;
    std::vector<float> loudness;
    for (const auto* hostBlock : { "512", "32", "4096" })
    {
        juce::String report;
        renders.push_back (renderWithTool (GetParam().file, { "--block", hostBlock }, &report));
        ASSERT_GT (renders.back().getNumSamples(), 0);
        const auto line = report.fromFirstOccurrenceOf ("output level", false, false).trim();
        ASSERT_TRUE (line.isNotEmpty()) << report;
        loudness.push_back (line.getFloatValue());
    }
    for (size_t i = 1; i < renders.size(); ++i)
    {
        EXPECT_NEAR (loudness[i], loudness[0], 0.1f) << "render " << i;
        for (int ch = 0; ch < renders[0].getNumChannels(); ++ch)
        {
            const auto a = channel (renders[0], ch), b = channel (renders[i], ch);
            Signal difference (a.size());
            for (size_t k = 0; k < a.size(); ++k)
                difference[k] = a[k] - b[k];
            EXPECT_LT (rmsDb (difference), rmsDb (a) - 60.0f) << "render " << i << ", ch " << ch;
        }
    }
}

TEST_P (Hosted, InstrumentPlaysMidiFileNotesAtTheirPitch)
{
    if (! expected.instrument)
        GTEST_SKIP() << "takes no notes";
    const juce::TemporaryFile midi (".mid");
    const juce::StringArray clean { "--signal", "silence", "--seconds", "2.5", "--set", "aUni=1", "--set", "aPos=0",
                                    "--set", "dlyOn=0", "--midi", midi.getFile().getFullPathName() };

    const std::pair<int, double> pitches[] = { { 69, 440.0 }, { 57, 220.0 }, { 81, 880.0 } };
    for (const auto& [note, hz] : pitches)
    {
        writeMidiFile (midi.getFile(), { { note, 0.1, 1.1 } });
        const auto out = renderWithTool (GetParam().file, clean);
        ASSERT_GT (out.getNumSamples(), (int) (2.4 * fs));
        const auto left = channel (out, 0);
        EXPECT_NEAR (fundamentalFrequency (left, fs, 100.0, 1200.0, (size_t) (0.4 * fs), (size_t) (0.5 * fs)), hz, 1.0) << note;
        // Release 160 ms: silent well within release + 0.3 s of the note-off.
        EXPECT_LT (peakDb (left, (size_t) ((1.1 + 0.16 + 0.3) * fs)), -80.0f) << note;
    }

    // A chord: three pitches in Poly, one in the start-up preset's Legato.
    writeMidiFile (midi.getFile(), { { 57, 0.1, 1.1 }, { 61, 0.1, 1.1 }, { 64, 0.1, 1.1 } });
    auto poly = clean;
    poly.addArray ({ "--set", "poly=Poly" });
    for (const auto& [args, voices] : { std::pair { poly, 3 }, std::pair { clean, 1 } })
    {
        const auto left = channel (renderWithTool (GetParam().file, args), 0);
        int heard = 0;
        for (double hz : { 220.0, 277.18, 329.63 })
            heard += goertzelDb (left, hz, fs, (size_t) (0.4 * fs), (size_t) (0.5 * fs)) > -40.0f ? 1 : 0;
        EXPECT_EQ (heard, voices);
    }
}

TEST_P (Hosted, MonitorSimulationStaysUnderTheLimiterCeiling)
{
    if (expected.instrument)
        GTEST_SKIP() << "speaker monitoring belongs to the effects";
    if (quorvi::synthesiseSpeech (fs).getNumSamples() == 0)
        GTEST_SKIP() << "espeak-ng is not available";
    if (quorvi::host::findParameter (*plugin, "monitor") == nullptr || quorvi::host::findParameter (*plugin, "output") == nullptr)
        GTEST_SKIP() << "no monitor simulation";
    const float ceilingDb = -0.3f;
    for (const auto* monitor : { "1", "2", "3" })
    {
        const auto out = renderWithTool (GetParam().file, { "--signal", "speech", "--set", juce::String ("monitor=") + monitor,
                                                             "--set", "output=6" });
        ASSERT_GT (out.getNumSamples(), 0);
        for (int ch = 0; ch < out.getNumChannels(); ++ch)
            EXPECT_LE (peakDb (channel (out, ch)), ceilingDb + 1e-3f) << "monitor " << monitor << ", ch " << ch;
    }
}

TEST_P (Hosted, RendersAreTheSameRunToRunAndInParallel)
{
    if (expected.instrument)
        GTEST_SKIP() << "the demo is a vocal through an effect; the instrument plays notes (checked above)";
    if (quorvi::synthesiseSpeech (fs).getNumSamples() == 0)
        GTEST_SKIP() << "espeak-ng is not available";
    const juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory());

    const auto single = renderDemo (GetParam().file, folder.getFile(), 1);
    const auto again = renderDemo (GetParam().file, folder.getFile(), 1);
    const auto parallel = renderDemo (GetParam().file, folder.getFile(), 8);
    ASSERT_EQ (single.size(), 1u);
    ASSERT_EQ (again.size(), 1u);
    ASSERT_EQ (parallel.size(), 8u);

    const auto reference = channel (single[0], 0);
    ASSERT_GT (reference.size(), (size_t) fs);
    EXPECT_GT (rmsDb (reference), -60.0f) << "the render holds audio";
    EXPECT_EQ (channel (again[0], 0), reference) << "second render";
    for (size_t i = 0; i < parallel.size(); ++i)
        for (int ch = 0; ch < parallel[i].getNumChannels(); ++ch)
            EXPECT_EQ (channel (parallel[i], ch), channel (single[0], ch)) << "parallel render " << i << ", ch " << ch;
    folder.getFile().deleteRecursively();
}

INSTANTIATE_TEST_SUITE_P (Bundles, Hosted, ::testing::ValuesIn (builtBundles()), hosting::BundleLabel());

// Every choice a host sees is named, each name once, in the same order in
// both formats, and the render tool sets it by name or by index and prints
// the name back. JUCE's LV2 host misnames LV2 choices on its own.
TEST_P (Hosted, ChoicesAreNamedAndSetByNameOrIndex)
{
    std::unique_ptr<juce::AudioPluginInstance> vst3;
    if (GetParam().format == "LV2")
        for (const auto& b : builtBundles())
            if (b.product == GetParam().product && b.format == "VST3")
                vst3 = quorvi::host::load (b.file, fs, blockSize).plugin;

    int choiceParameters = 0;
    for (auto* p : plugin->getParameters())
    {
        const auto names = quorvi::host::choiceNames (*p);
        if (names.isEmpty() || p == plugin->getBypassParameter())
            continue;
        ++choiceParameters;
        const auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
        const auto id = hosted != nullptr ? hosted->getParameterID().fromLastOccurrenceOf (":", false, false) : p->getName (64);
        EXPECT_EQ (names.size(), p->getNumSteps()) << id;
        juce::StringArray distinct (names);
        distinct.removeDuplicates (false);
        EXPECT_EQ (distinct.size(), names.size()) << id << ": " << names.joinIntoString (", ");

        if (vst3 != nullptr)
        {
            auto* same = quorvi::host::findParameter (*vst3, p->getName (64));
            ASSERT_NE (same, nullptr) << id;
            EXPECT_EQ (quorvi::host::choiceNames (*same), names) << id;
        }

        for (int i = names.size(); --i >= 0;)
        {
            ASSERT_TRUE (quorvi::host::setPlainValue (*p, names[i]).accepted) << id << " = " << names[i];
            EXPECT_EQ (quorvi::host::valueText (*p), names[i]) << id;
            EXPECT_EQ (std::lround (p->getValue() * (float) (names.size() - 1)), i) << id << " = " << names[i];
        }
        for (int i = 0; i < names.size(); ++i)
        {
            ASSERT_TRUE (quorvi::host::setPlainValue (*p, juce::String (i)).accepted) << id << " = " << i;
            EXPECT_EQ (quorvi::host::valueText (*p), names[i]) << id << " = " << i;
        }
    }
    EXPECT_GT (choiceParameters, 0) << "every product has at least its monitor or mode choice";
}

// The throws through the host: a left-only click, Throw 50, the rest off; the
// note value set by name and by index reaches the plug-in in both formats
// (an LV2 choice misread as its scale point would sound at another time).
TEST_P (Hosted, ThrowsFollowTheHostTempoAndTheNoteValueByName)
{
    if (quorvi::host::findParameter (*plugin, "sync") == nullptr || quorvi::host::findParameter (*plugin, "throw") == nullptr)
        GTEST_SKIP() << "has no throws";
    struct Case { const char* sync; double bpm; int firstEcho; };
    const Case cases[] = { { "1/8.", 120.0, 18000 }, { "1/4T", 90.0, 21333 }, { "4", 120.0, 18000 }, { "1/16", 120.0, 6000 } };
    for (const auto& c : cases)
    {
        plugin->setNonRealtime (true);
        quorvi::host::prepare (*plugin, fs, blockSize);
        for (const char* id : { "demon", "width", "phone", "reverse", "stutter", "space", "duck", "match" })
            ASSERT_TRUE (quorvi::host::setPlainValue (*quorvi::host::findParameter (*plugin, id), "0").accepted) << id;
        ASSERT_TRUE (quorvi::host::setPlainValue (*quorvi::host::findParameter (*plugin, "mix"), "100").accepted);
        ASSERT_TRUE (quorvi::host::setPlainValue (*quorvi::host::findParameter (*plugin, "throw"), "50").accepted);
        ASSERT_TRUE (quorvi::host::setPlainValue (*quorvi::host::findParameter (*plugin, "sync"), c.sync).accepted);

        const int n = c.firstEcho + 6000;
        juce::AudioBuffer<float> audio (2, n);
        audio.clear();
        audio.setSample (0, 0, 0.5f);
        quorvi::host::OfflinePlayHead head (c.bpm, true, fs);
        quorvi::host::render (*plugin, audio, blockSize, {}, &head);
        quorvi::host::settle();
        plugin->releaseResources();

        const auto right = channel (audio, 1);
        EXPECT_LT (peakDb (right, 10, (size_t) c.firstEcho - 20), -80.0f) << c.sync;
        float sum = 0.0f;
        for (int i = c.firstEcho - 3; i <= c.firstEcho + 3; ++i)
            sum += right[(size_t) i];
        EXPECT_NEAR (sum, 0.5f * 0.3f, 0.02f) << "sync " << c.sync << " at " << c.bpm << " BPM";
    }
}

// Stutter 100 at 120 BPM from ppq 0: open for the first 1500 samples of every
// 3000; the LV2 bundle plays the same samples as the VST3.
TEST_P (Hosted, StutterGateFollowsTheHostBeatGridInBothFormats)
{
    if (quorvi::host::findParameter (*plugin, "stutter") == nullptr || quorvi::host::findParameter (*plugin, "sync") == nullptr)
        GTEST_SKIP() << "has no stutter gate";
    const int n = 24000;
    const auto stuttered = [&] (juce::AudioPluginInstance& instance) {
        instance.setNonRealtime (true);
        quorvi::host::prepare (instance, fs, blockSize);
        for (const char* id : { "throw", "demon", "width", "phone", "reverse", "space", "duck", "match" })
            quorvi::host::setPlainValue (*quorvi::host::findParameter (instance, id), "0");
        quorvi::host::setPlainValue (*quorvi::host::findParameter (instance, "mix"), "100");
        quorvi::host::setPlainValue (*quorvi::host::findParameter (instance, "stutter"), "100");
        auto audio = toBuffer (Signal ((size_t) n, 0.5f), 2);
        quorvi::host::OfflinePlayHead head (120.0, true, fs);
        quorvi::host::render (instance, audio, blockSize, {}, &head);
        quorvi::host::settle();
        return channel (audio, 0);
    };
    const auto out = stuttered (*plugin);
    for (int slice = 0; slice < n / 3000; ++slice)
    {
        EXPECT_NEAR (out[(size_t) (slice * 3000 + 750)], 0.5f, 1e-3f) << "slice " << slice;
        EXPECT_NEAR (out[(size_t) (slice * 3000 + 2250)], 0.0f, 1e-3f) << "slice " << slice;
    }
    if (GetParam().format != "LV2")
        return;
    for (const auto& b : builtBundles())
        if (b.product == GetParam().product && b.format == "VST3")
        {
            auto vst3 = quorvi::host::load (b.file, fs, blockSize).plugin;
            ASSERT_NE (vst3, nullptr);
            const auto reference = stuttered (*vst3);
            for (int i = 0; i < n; ++i)
                ASSERT_NEAR (out[(size_t) i], reference[(size_t) i], 1e-6f) << "sample " << i;
        }
}

namespace
{
// Per product: a sound parameter to move away from the start-up preset, a
// utility parameter (which presets never touch) to move off its default, and
// the name its editor files its presets under.
struct PresetProbe
{
    const char* sound;
    const char* utility;
    const char* editorFolder;
};
const std::map<juce::String, PresetProbe> presetProbes {
    { "Brackwell", { "fix=10", "hq=0", "Brackwell" } },
    { "Quorvi Tollen", { "air=0", "hq=0", "Quorvi Tollen" } },
    { "Caddock", { "mix=10", "sync=1", "Caddock" } },
    { "Ombrel", { "mix=20", "hq=0", "Ombrel" } },
    { "Sorvane", { "knock=0", "outGain=-6", "Sorvane" } },
    { "Quorvi Zorbel", { "cutoff=500", "hq=0", "Zorbel" } },
};

// The input every preset render gets: noise, or for the instrument a chord.
juce::StringArray presetInput (const Expected& expected, const juce::File& midi)
{
    if (expected.instrument)
        return { "--signal", "silence", "--seconds", "0.6", "--midi", midi.getFullPathName() };
    return { "--signal", "noise", "--seconds", "0.6" };
}

// HOME pointed at a fresh folder for the render tool's processes.
struct ToolHome
{
    ToolHome()
        : saved (juce::SystemStats::getEnvironmentVariable ("HOME", {})),
          savedXdg (juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {}))
    {
        root.createDirectory();
        ::setenv ("HOME", root.getFullPathName().toRawUTF8(), 1);
        ::unsetenv ("XDG_CONFIG_HOME");
    }
    ~ToolHome()
    {
        ::setenv ("HOME", saved.toRawUTF8(), 1);
        if (savedXdg.isNotEmpty())
            ::setenv ("XDG_CONFIG_HOME", savedXdg.toRawUTF8(), 1);
        root.deleteRecursively();
    }
    juce::String saved, savedXdg;
    juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tool-home-" + juce::Uuid().toString());
};
} // namespace

// The plug-in's own preset loading runs as it starts: a fresh instance holds
// its start-up preset. --preset with that name, over a saved state whose
// sound and one utility value were changed, renders exactly what a fresh
// instance with that utility value renders: the sound comes back, the utility
// value stays, as in a host that loads the preset.
TEST_P (Hosted, APresetRenderEqualsThePluginsOwnPresetLoad)
{
    const auto& probe = presetProbes.at (GetParam().product);
    const juce::TemporaryFile midi (".mid"), state (".state");
    writeMidiFile (midi.getFile(), { { 60, 0.0, 0.5 }, { 64, 0.0, 0.5 } });
    const auto input = presetInput (expected, midi.getFile());

    auto fresh = input;
    fresh.addArray ({ "--set", probe.utility });
    const auto reference = renderWithTool (GetParam().file, fresh);

    auto changed = input;
    changed.addArray ({ "--set", probe.sound, "--set", probe.utility, "--save-state", state.getFile().getFullPathName() });
    const auto moved = renderWithTool (GetParam().file, changed);

    auto preset = input;
    preset.addArray ({ "--state", state.getFile().getFullPathName(), "--preset", expected.startUpPreset });
    juce::String report;
    const auto restored = renderWithTool (GetParam().file, preset, &report);

    ASSERT_GT (reference.getNumSamples(), 0);
    ASSERT_EQ (restored.getNumSamples(), reference.getNumSamples()) << report;
    ASSERT_EQ (moved.getNumSamples(), reference.getNumSamples());
    EXPECT_GT (rmsDb (channel (reference, 0)), -70.0f) << "the render carries sound";
    EXPECT_GT (differenceDb (channel (reference, 0), channel (moved, 0)), -60.0f) << probe.sound << " changes the sound";

    // Every value a host sees is the same.
    const auto values = [] (const juce::String& listing)
    {
        juce::StringArray lines;
        for (const auto& line : juce::StringArray::fromLines (listing.fromFirstOccurrenceOf ("parameter(s)", false, false)))
            if (! line.startsWith ("set "))
                lines.add (line);
        return lines.joinIntoString ("\n");
    };
    const auto freshList = hosting::runRenderTool (GetParam().file, { "--set", probe.utility, "--list" });
    const auto presetList = hosting::runRenderTool (GetParam().file, { "--state", state.getFile().getFullPathName(), "--preset",
                                                                       expected.startUpPreset, "--list" });
    EXPECT_EQ (values (presetList.report), values (freshList.report));

    // Offline renders repeat to the bit, the instrument's included.
    for (int ch = 0; ch < reference.getNumChannels(); ++ch)
        EXPECT_LT (differenceDb (channel (reference, ch), channel (restored, ch)), -100.0f) << "ch " << ch << "\n" << report;
}

// The example a user met: Sorvane's echo note value is a utility setting that
// loading "Trap Hats Snap" keeps, though the preset's file lists another.
TEST (HostedPreset, SorvanesPresetKeepsTheEchoNoteValue)
{
    for (const auto& b : builtBundles())
    {
        if (b.product != "Sorvane")
            continue;
        const juce::TemporaryFile state (".state");
        const juce::TemporaryFile out (".wav");
        ASSERT_EQ (hosting::runRenderTool (b.file, { "--set", "sync=1/4", "--signal", "silence", "--seconds", "0.1", "--out",
                                                     out.getFile().getFullPathName(), "--save-state", state.getFile().getFullPathName() })
                       .exitCode,
                   0);
        const auto listed = hosting::runRenderTool (b.file, { "--state", state.getFile().getFullPathName(), "--preset", "Trap Hats Snap",
                                                              "--list" });
        ASSERT_EQ (listed.exitCode, 0) << b.format << "\n" << listed.report;
        juce::String syncLine;
        for (const auto& line : juce::StringArray::fromLines (listed.report))
            if (line.contains ("Delay Sync"))
                syncLine = line;
        EXPECT_TRUE (syncLine.trim().endsWith ("1/4")) << b.format << ": " << syncLine;
    }
}

// A user preset saved where the product's editor saves it renders by name.
TEST_P (Hosted, AUserPresetSavedByTheEditorRendersByName)
{
    const auto& probe = presetProbes.at (GetParam().product);
    const ToolHome home;
    const juce::TemporaryFile midi (".mid");
    writeMidiFile (midi.getFile(), { { 60, 0.0, 0.5 }, { 64, 0.0, 0.5 } });
    const auto input = presetInput (expected, midi.getFile());

    // The editor's preset browser files user presets under its own product name.
    nui::Preset preset;
    preset.name = "Good User";
    preset.tag = "User";
    preset.isFactory = false;
    const auto sound = juce::String (probe.sound);
    preset.values.push_back ({ sound.upToFirstOccurrenceOf ("=", false, false), sound.fromFirstOccurrenceOf ("=", false, false).getFloatValue() });
    const auto userDir = home.root.getChildFile (".config/Quorvi").getChildFile (probe.editorFolder).getChildFile ("User");
    ASSERT_EQ (nui::presetFolder (probe.editorFolder).getChildFile ("User"), userDir);
    ASSERT_TRUE (nui::writePresetFile (nui::userPresetFileFor (userDir, preset.name, {}), probe.editorFolder, preset));

    auto byName = input;
    byName.addArray ({ "--preset", "Good User" });
    juce::String report;
    const auto rendered = renderWithTool (GetParam().file, byName, &report);
    const auto plain = renderWithTool (GetParam().file, input);
    ASSERT_GT (rendered.getNumSamples(), 0);
    EXPECT_TRUE (report.contains ("preset       Good User")) << report;
    ASSERT_EQ (plain.getNumSamples(), rendered.getNumSamples());
    EXPECT_GT (differenceDb (channel (plain, 0), channel (rendered, 0)), -60.0f) << "the preset changed the sound";
}

namespace
{
class Listed : public ::testing::TestWithParam<Bundle>
{
};
} // namespace

// --list shows the product's own parameters, one line each, as hosts show
// them: the proxies the VST3 wrapper adds to a product taking MIDI (16
// channels of 128 controllers, aftertouch and pitch bend) are hidden and
// counted in one line. LV2 hosts add a port for their enable switch.
TEST_P (Listed, ShowsTheProductsOwnParametersAndCountsTheProxiesInOneLine)
{
    const auto& expected = expectations.at (GetParam().product);
    const bool vst3 = GetParam().format == "VST3", proxies = vst3 && expected.acceptsMidi;
    const auto listed = hosting::runRenderTool (GetParam().file, { "--list" });
    ASSERT_EQ (listed.exitCode, 0) << listed.report;

    const auto own = expected.numParameters + (vst3 ? 0 : 1);
    const auto lines = juce::StringArray::fromLines (listed.report.fromFirstOccurrenceOf (" parameter(s), latency ", false, false));
    int parameterLines = 0, proxyLines = 0;
    for (const auto& line : lines)
    {
        if (line.startsWith ("  +"))
            ++proxyLines;
        else if (line.startsWith ("  "))
            ++parameterLines;
    }
    EXPECT_TRUE (listed.report.contains (GetParam().format + "): " + juce::String (own) + " parameter(s), latency ")) << listed.report;
    EXPECT_EQ (parameterLines, own) << listed.report;
    EXPECT_FALSE (listed.report.contains ("MIDI CC ")) << listed.report;
    EXPECT_EQ (proxyLines, proxies ? 1 : 0) << listed.report;
    EXPECT_EQ (listed.report.contains ("\n  +2080 MIDI controller proxies hidden\n"), proxies) << listed.report;
}

INSTANTIATE_TEST_SUITE_P (Bundles, Listed, ::testing::ValuesIn (builtBundles()), hosting::BundleLabel());

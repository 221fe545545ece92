/*
 * Treats BrackwellProcessor as a host would: parameters are set, the processor is prepared, blocks
 * go through it, and samples, reported latency and state bytes are compared with what is expected.
 * The state tests save a blob, often damage it, and load it again, so that a refused blob shows as
 * an unchanged state. Bypass and parallel renders are compared sample for sample, while renders at
 * different host blocks get a tolerance. Tests that start threads join them before reading what
 * the threads wrote.
 */
#include "brackwell/PluginProcessor.h"
#include "brackwell/Presets.h"

#include "EffectHost.h"

#include "AllocGuard.h"
#include "Measure.h"
#include "dsp/Meters.h"
#include "tools/common/Speech.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

using namespace testsupport;
using namespace effecthost;

namespace
{
struct ProcessorTest : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juce;
};

// Latency expected with "hq" on: the 1216 samples that are reported with it off, plus the delay of
// the selected oversampler. With none selected the result is -1, which the caller's check against
// 1216 turns into a failure.
int hqLatency (BrackwellProcessor& p)
{
    const auto& os = p.getEngine().overSampler;
    return os.hasSelected() ? 1216 + os.latencySamples() : -1;
}
} // namespace

TEST_F (ProcessorTest, HostFacts)
{
    BrackwellProcessor p;
    EXPECT_EQ (p.getName(), "Brackwell");
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 0.5);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_EQ (p.getBypassParameter(), p.getParameterTree().getParameter ("bypass"));

    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set in, out;
        bool ok;
    };
    for (const auto& c : { Case { Set::stereo(), Set::stereo(), true }, Case { Set::mono(), Set::mono(), true },
                           Case { Set::mono(), Set::stereo(), false }, Case { Set::stereo(), Set::mono(), false },
                           Case { Set::create5point1(), Set::create5point1(), false } })
        EXPECT_EQ (acceptsLayout (p, c.in, c.out), c.ok) << c.in.getDescription() << " -> " << c.out.getDescription();
}

TEST_F (ProcessorTest, StateBlobLayoutAndRoundTrip)
{
    BrackwellProcessor a;
    set (a, "fix", 12.3f);
    set (a, "mode", 7.0f);
    set (a, "output", -6.5f);
    set (a, "hq", 0.0f);
    set (a, "match", 1.0f);
    a.getParameterTree().state.setProperty (nui::presetNameProperty, "Mine", nullptr);

    const auto m = stateOf (a);
    // Four bytes of magic, four of length and a closing zero make nine. A blob without text stops
    // the test here, before the subtraction of 9 could wrap around and the reads below leave the
    // block.
    ASSERT_GT (m.getSize(), 9u);
    const auto* bytes = static_cast<const char*> (m.getData());
    EXPECT_EQ (juce::String (bytes, 4), "VC2!");
    // The stored length counts the text alone, without header or closing zero: a blob of 509 bytes
    // must say 500.
    EXPECT_EQ ((size_t) juce::ByteOrder::littleEndianInt (bytes + 4), m.getSize() - 9);
    EXPECT_EQ (bytes[m.getSize() - 1], 0);
    const auto xml = stateText (m);
    EXPECT_TRUE (xml.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS")) << xml;
    EXPECT_FALSE (xml.containsChar ('\n'));

    BrackwellProcessor b;
    b.setStateInformation (m.getData(), (int) m.getSize());
    for (auto* param : a.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        EXPECT_FLOAT_EQ (get (b, ranged->getParameterID().toRawUTF8()), get (a, ranged->getParameterID().toRawUTF8()))
            << ranged->getParameterID();
    }
    EXPECT_EQ (b.getParameterTree().state.getProperty (nui::presetNameProperty).toString(), "Mine");
}

TEST_F (ProcessorTest, RejectedBlobsChangeNothing)
{
    BrackwellProcessor source;
    set (source, "fix", 3.0f);
    const auto good = stateOf (source);
    for (const auto& c : refusedStates (good, "<PARAMS fix=\"1\"><PARAM id="))
    {
        BrackwellProcessor p;
        // "fix" is 3 in the good blob and 65 in a fresh processor, so a damaged copy applied in
        // part would show. Comparing whole blobs also catches changes to anything else the state
        // holds.
        const auto before = stateOf (p);
        p.setStateInformation (c.data.getData(), (int) c.data.getSize());
        EXPECT_EQ (stateOf (p), before) << c.name;
        EXPECT_FLOAT_EQ (get (p, "fix"), 65.0f) << c.name;
    }

    BrackwellProcessor lower;
    const auto lowerBlob = stateBlob (stateText (good).replace ("PARAMS", "params"));
    lower.setStateInformation (lowerBlob.getData(), (int) lowerBlob.getSize());
    EXPECT_FLOAT_EQ (get (lower, "fix"), 3.0f) << "root tag compares ignoring case";
}

TEST_F (ProcessorTest, RandomAndTruncatedBlobsNeverCrash)
{
    BrackwellProcessor p;
    const auto good = stateOf (p);
    std::mt19937 rng (5);
    for (int i = 0; i < 100; ++i)
    {
        const auto m = cutAndScrambled (good, rng, i);
        p.setStateInformation (m.getData(), (int) m.getSize());
    }
    // Sizes run from 0 to 199 bytes. From 8 bytes up the magic overwrites the first four, so the
    // blob cannot be refused for its magic alone and the length field behind it is still random.
    for (int i = 0; i < 100; ++i)
    {
        juce::MemoryBlock m ((size_t) (rng() % 200), false);
        for (size_t k = 0; k < m.getSize(); ++k)
            static_cast<char*> (m.getData())[k] = (char) rng();
        if (m.getSize() >= 8)
            std::memcpy (m.getData(), "VC2!", 4);
        p.setStateInformation (m.getData(), (int) m.getSize());
    }
    // Valid XML carrying crafted binary attributes and values at random places.
    const auto goodXml = stateText (good);
    const char* const shapes[] = { " base64:a=\"2000000000.A\"", " base64:b=\"-1.A\"", " base64:c=\"4294967296.\"", " base64:d=\"3.QUJD\"",
                                   " value=\"nan\"", " value=\"-inf\"", " value=\"1e400\"", " base64:value=\"100.A\"" };
    for (int i = 0; i < 200; ++i)
    {
        auto xml = goodXml;
        // Up to three insertions pile up in one text. The search starts at a random place and
        // takes the next element, the root included since "<PARAMS" also matches; past the last
        // element nothing is inserted.
        for (int k = 0; k < 3; ++k)
        {
            // After an element's name: a place where an attribute may stand.
            const auto at = xml.indexOf (std::uniform_int_distribution<int> (0, xml.length() - 1) (rng), "<PARAM");
            const auto space = at >= 0 ? xml.indexOfChar (at, ' ') : -1;
            if (space >= 0)
                xml = xml.substring (0, space) + shapes[rng() % std::size (shapes)] + xml.substring (space);
        }
        const auto b = stateBlob (xml);
        p.setStateInformation (b.getData(), (int) b.getSize());
    }

    // Whatever was accepted, the tree still holds every parameter in range.
    for (auto* param : p.getParameters())
        EXPECT_TRUE (param->getValue() >= 0.0f && param->getValue() <= 1.0f);
}

TEST_F (ProcessorTest, CraftedStatesAreRefusedWholeOrKeepWhatTheyCannotGive)
{
    // A state holding fix = 3 (the start-up preset has 65), with one change.
    BrackwellProcessor source;
    set (source, "fix", 3.0f);
    // The witness for the rest of the state: it must arrive as 7 even when the value of "fix" is
    // unusable.
    set (source, "room", 7.0f);
    const auto good = stateOf (source);
    const auto goodXml = stateText (good);
    const auto withRootAttribute = [&] (const juce::String& attribute) { return goodXml.replace ("<PARAMS ", "<PARAMS " + attribute + " "); };
    // Replaces the text between the quotes of one parameter's value; the 7 skips value=" itself.
    // It takes the first value after the id, so it relies on id standing before value within the
    // element.
    const auto withValue = [&] (const char* id, const juce::String& value)
    {
        const auto start = goodXml.indexOf ("id=\"" + juce::String (id) + "\"");
        const auto valueAt = goodXml.indexOf (start, "value=\"") + 7;
        return goodXml.substring (0, valueAt) + value + goodXml.substring (goodXml.indexOf (valueAt, "\""));
    };

    // Binary attributes that lie about their size, or nesting no state has:
    // the whole state is refused.
    const juce::String lies[] = {
        withRootAttribute ("base64:x=\"2000000000.A\""),
        withRootAttribute ("base64:x=\"-1.A\""),
        withRootAttribute ("base64:x=\"99999999999.AAAA\""),
        withRootAttribute ("base64:x=\" 8.AAAAAAAAAAA\""),
        withRootAttribute ("base64:x=\"9.AAAAAAAAAAA\""),
        withRootAttribute ("base64:x=\"AAAA\""),
        goodXml.replace ("<PARAM id=\"fix\"", "<PARAM base64:y=\"1000000.QUJD\" id=\"fix\""),
        // Nesting deep enough to overflow the stack of the recursive parser,
        // also when attribute values pretend to close the elements.
        goodXml.replace ("</PARAMS>", juce::String::repeatedString ("<a>", 200000) + juce::String::repeatedString ("</a>", 200000) + "</PARAMS>"),
        goodXml.replace ("</PARAMS>", juce::String::repeatedString ("<a x=\"/>\">", 100000) + juce::String::repeatedString ("</a>", 100000) + "</PARAMS>"),
    };
    // The number before the dot is the byte count claimed, and each character after it carries 6
    // bits. Eleven characters make 66 bits, enough for 8 bytes but not for 9; the entry claiming 8
    // differs by its leading space. Each entry gets a fresh processor, so an accepted state cannot
    // affect the next comparison.
    for (const auto& xml : lies)
    {
        BrackwellProcessor p;
        const auto before = stateOf (p);
        const auto b = stateBlob (xml);
        p.setStateInformation (b.getData(), (int) b.getSize());
        EXPECT_EQ (stateOf (p), before) << xml.substring (0, 120);
        EXPECT_FLOAT_EQ (get (p, "fix"), 65.0f);
    }

    // An honest binary attribute is no reason to refuse.
    {
        BrackwellProcessor p;
        // Four bytes need 32 bits and six characters carry 36, so here the count and the data
        // agree.
        const auto b = stateBlob (withRootAttribute ("base64:x=\"4.QUJDRA\""));
        p.setStateInformation (b.getData(), (int) b.getSize());
        EXPECT_FLOAT_EQ (get (p, "fix"), 3.0f);
    }

    // A value that is no finite number: that parameter stays, the rest arrive.
    for (const auto* bad : { "nan", "inf", "-inf", "1e999", "abc", "", "12abc" })
    {
        BrackwellProcessor p;
        // 44 is neither the start-up value 65 nor the 3 of the source, so keeping the current
        // value can be told from falling back to a default.
        set (p, "fix", 44.0f);
        const auto b = stateBlob (withValue ("fix", bad));
        p.setStateInformation (b.getData(), (int) b.getSize());
        EXPECT_FLOAT_EQ (get (p, "fix"), 44.0f) << bad;
        EXPECT_FLOAT_EQ (get (p, "room"), 7.0f) << bad;
        for (auto* param : p.getParameters())
            EXPECT_TRUE (std::isfinite (param->getValue()) && param->getValue() >= 0.0f && param->getValue() <= 1.0f) << bad;
    }
}

TEST_F (ProcessorTest, ProcessingBeforePrepareIsUnchanged)
{
    BrackwellProcessor p;
    auto audio = stereo (sine (440.0, fs, 2000, 0.5f), noise (2000, 0.3f));
    const auto original = audio;
    run (p, audio, 2000);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (channel (audio, ch), channel (original, ch));
}

TEST_F (ProcessorTest, LatencyFollowsHqAndIsReportedOnlyOnChange)
{
    struct Counter : juce::AudioProcessorListener
    {
        int latencyChanges = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override { latencyChanges += d.latencyChanged ? 1 : 0; }
    };

    BrackwellProcessor p;
    p.prepareToPlay (fs, 512);
    const int hq = hqLatency (p);
    ASSERT_GT (hq, 1216);
    EXPECT_EQ (p.getLatencySamples(), hq);

    Counter counter;
    p.addListener (&counter);
    auto audio = stereo (noise (4096, 0.1f), noise (4096, 0.1f, 3));
    run (p, audio, 512);
    EXPECT_EQ (counter.latencyChanges, 0);

    set (p, "hq", 0.0f);
    run (p, audio, 512);
    EXPECT_EQ (p.getLatencySamples(), 1216);
    EXPECT_EQ (counter.latencyChanges, 1);

    set (p, "hq", 1.0f);
    run (p, audio, 512);
    EXPECT_EQ (p.getLatencySamples(), hq);
    EXPECT_EQ (counter.latencyChanges, 2);
    // The counter is declared after the processor and so destroyed before it; it must be off the
    // listener list by then.
    p.removeListener (&counter);

    // A restored state with "hq" off is prepared and reported without HQ.
    BrackwellProcessor source, restored;
    set (source, "hq", 0.0f);
    const auto m = stateOf (source);
    restored.setStateInformation (m.getData(), (int) m.getSize());
    restored.prepareToPlay (fs, 512);
    EXPECT_EQ (restored.getLatencySamples(), 1216);
}

TEST_F (ProcessorTest, BypassIsTheInputDelayedByTheLatencyForAnyHostBlock)
{
    const auto input = stereo (noise (20000, 0.5f, 11), noise (20000, 0.5f, 12));
    for (bool hq : { true, false })
        for (int hostBlock : { 1, 7, 512, 1280, 4096 })
        {
            BrackwellProcessor p;
            // Both settings go in before prepareToPlay, so the latency read below holds for the
            // whole render. Preparation is for 512 samples throughout, while the host sends blocks
            // from 1 to 4096.
            set (p, "hq", hq ? 1.0f : 0.0f);
            set (p, "bypass", 1.0f);
            p.prepareToPlay (fs, 512);
            const int latency = p.getLatencySamples();

            auto audio = input;
            // Starts after preparing and after copying the input, both of which may allocate; from
            // here on the audio path must not.
            AllocationGuard guard;
            run (p, audio, hostBlock);
            EXPECT_TRUE (guard.clean()) << guard.describe();

            // One flag for the whole render gives a single message instead of up to 40000. With a
            // latency of 1216, output sample 1216 must equal input sample 0 exactly, and all
            // samples before it must be zero.
            bool exact = true;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < audio.getNumSamples(); ++i)
                {
                    const float expected = i >= latency ? input.getSample (ch, i - latency) : 0.0f;
                    exact = exact && audio.getSample (ch, i) == expected;
                }
            EXPECT_TRUE (exact) << "hq " << hq << ", host block " << hostBlock << ", latency " << latency;
        }
}

TEST_F (ProcessorTest, HostBypassUnderLv2UsesTheDryPathAndLeavesTheAbSwitchFree)
{
    // The base class reads this setting in its constructor, so it has to be in place before the
    // processor is built. It is put back right after, or later processors made on this thread
    // would also count as LV2.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);
    BrackwellProcessor p;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    EXPECT_EQ (p.getBypassParameter(), nullptr);

    p.prepareToPlay (fs, 512);
    const int latency = p.getLatencySamples();
    const auto input = stereo (noise (6000, 0.5f, 1), noise (6000, 0.5f, 2));
    auto audio = input;
    juce::MidiBuffer midi;
    forEachBlock (audio, 512, [&] (auto& block) { p.processBlockBypassed (block, midi); });
    // Output before the latency is left out. The 6000 samples of input must stay longer than the
    // latency, or this loop has nothing to check.
    for (int i = latency; i < audio.getNumSamples(); ++i)
        ASSERT_EQ (audio.getSample (0, i), input.getSample (0, i - latency)) << i;
    EXPECT_FLOAT_EQ (get (p, "bypass"), 0.0f);
}

TEST_F (ProcessorTest, OfflineRendersAreTheSameRunToRunAndInParallel)
{
    // The start-up preset has the target microphone on; half-way the target
    // switches. Eight renders at once starve the framework's loader threads:
    // none may come out different from a render on its own.
    const auto take = withNoise (sine (220.0, fs, (int) fs, 0.3f), -30.0f);
    const auto renderOnce = [&take] (BrackwellProcessor& p) {
        auto audio = stereo (take, take);
        juce::MidiBuffer midi;
        // Block starts are 512 apart, so exactly one falls into the window that begins at half:
        // for 48000 samples half is 24000 and the switch comes at 24064, or 47 * 512. Every render
        // thus switches at the same sample. Taking the value from 3 swaps 1 and 2.
        const int half = audio.getNumSamples() / 2;
        for (int start = 0; start < audio.getNumSamples(); start += 512)
        {
            if (start >= half && start < half + 512)
                set (p, "target", 3.0f - get (p, "target"));
            juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, start,
                                            std::min (512, audio.getNumSamples() - start));
            p.processBlock (block, midi);
        }
        return audio;
    };

    constexpr int numRenders = 9;
    std::vector<std::unique_ptr<BrackwellProcessor>> processors;
    for (int i = 0; i < numRenders; ++i)
    {
        processors.push_back (std::make_unique<BrackwellProcessor>());
        auto& p = *processors.back();
        ASSERT_GT (get (p, "target"), 0.0f) << "the start-up preset uses a target microphone";
        p.setNonRealtime (true);
        p.prepareToPlay (fs, 512);
    }

    const auto reference = renderOnce (*processors[0]);
    // Sized before the threads start: each one writes its own slot and uses its own processor, so
    // no lock is needed. Slot 0 stays empty.
    std::vector<juce::AudioBuffer<float>> outputs ((size_t) numRenders);
    std::vector<std::thread> threads;
    for (size_t i = 1; i < (size_t) numRenders; ++i)
        threads.emplace_back ([&, i] { outputs[i] = renderOnce (*processors[i]); });
    for (auto& t : threads)
        t.join();

    for (size_t i = 1; i < (size_t) numRenders; ++i)
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (channel (outputs[i], ch), channel (reference, ch)) << "render " << i << ", ch " << ch;
}

TEST_F (ProcessorTest, ResponseHandOverSurvivesPrepareOnAnotherThread)
{
    BrackwellProcessor p;
    p.prepareToPlay (fs, 256);
    std::atomic<bool> stop { false };
    std::thread timer ([&] {
        while (! stop)
            p.getEngine().refillTargetResponses();
    });
    auto audio = stereo (noise (256, 0.2f), noise (256, 0.2f, 9));
    juce::MidiBuffer midi;
    for (int i = 0; i < 100; ++i)
    {
        p.prepareToPlay (i % 2 == 0 ? 44100.0 : 48000.0, 256);
        // Each switch takes a live response, so the timer has one to refill.
        for (int t : { 1, 2, 1 })
        {
            set (p, "target", (float) t);
            p.processBlock (audio, midi);
        }
    }
    // The thread has to be over before the engine's fields are read below, or the reads would race
    // with a refill.
    stop = true;
    timer.join();
    for (int t = 1; t <= 2; ++t)
    {
        const auto& live = p.getEngine().liveIR[(size_t) t];
        // A slot that is not flagged ready may still be waiting for its refill, since the thread
        // can be stopped between two calls, so it is passed over.
        if (p.getEngine().irReady[(size_t) t])
            EXPECT_EQ (live.getNumSamples(), 1024) << t;
    }
}

TEST_F (ProcessorTest, BadInputNeverCrashes)
{
    for (double rate : { 22050.0, 44100.0, 96000.0, 192000.0 })
        for (int prepared : { 0, 1, 33, 512 })
        {
            BrackwellProcessor p;
            set (p, "cell", 1.0f);
            p.prepareToPlay (rate, prepared);
            // One processor takes all sixteen shapes in a row, so what one leaves behind meets the
            // next. Six channels go beyond the accepted layouts, and 700 samples exceed every
            // prepared size. Only finite output is demanded, not a particular sound.
            for (int channels : { 0, 1, 2, 6 })
                for (int n : { 0, 1, 17, 700 })
                {
                    juce::AudioBuffer<float> audio (channels, n);
                    for (int ch = 0; ch < channels; ++ch)
                        audio.copyFrom (ch, 0, noise (n, 0.8f, (uint32_t) ch + 1).data(), n);
                    juce::MidiBuffer midi;
                    p.processBlock (audio, midi);
                    for (int ch = 0; ch < channels; ++ch)
                        ASSERT_TRUE (allFinite (channel (audio, ch))) << rate << " " << prepared << " " << channels << " " << n;
                }
        }
}

namespace
{
// Largest short-term loudness of a stereo render, read in 100 ms steps.
float maxShortTermLufs (const juce::AudioBuffer<float>& audio)
{
    ndsp::LufsMeter meter;
    meter.prepare (fs, 2);
    auto copy = audio;
    float loudest = -100.0f;
    forEachBlock (copy, (int) (0.1 * fs), [&] (auto& block) {
        meter.process (block);
        loudest = std::max (loudest, meter.getShortTerm());
    });
    return loudest;
}

// Level of the difference between two renders, relative to the first.
float differenceDb (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // The 1e-30 keeps the logarithm finite: identical renders with an energy of 1 give -300 dB,
    // while two silent ones give 0 dB. The first buffer sets the loops, so the second must have at
    // least as many channels and samples.
    double diff = 0.0, ref = 0.0;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            const double d = (double) a.getSample (ch, i) - b.getSample (ch, i);
            diff += d * d;
            ref += (double) a.getSample (ch, i) * a.getSample (ch, i);
        }
    return (float) (10.0 * std::log10 ((diff + 1e-30) / (ref + 1e-30)));
}
} // namespace

// One case per factory preset, so the table runs in parallel.
struct AnyHostBlock : ::testing::TestWithParam<int>
{
    juce::ScopedJuceInitialiser_GUI juce;
};

TEST_P (AnyHostBlock, PresetRendersTheSameAtHostBlocks32And512And4096)
{
    const auto take = quorvi::degradedSpeech (fs);
    if (take.getNumSamples() == 0)
        GTEST_SKIP() << "espeak-ng is not available";
    const auto voice = channel (take, 0);
    const auto presets = bkw::presets::all();
    // Must equal the end of the range at the bottom, which yields the indices 0 to 25. When a
    // preset is added or removed this fails until both numbers are changed, before any index can
    // go past the end.
    ASSERT_EQ (presets.size(), 26u);
    const auto& preset = presets[(size_t) GetParam()];

    std::vector<juce::AudioBuffer<float>> renders;
    // 512 comes first because the first render is the reference. The comparison below relies on
    // this order: index 1 is 32, index 2 is 4096.
    for (int hostBlock : { 512, 32, 4096 })
    {
        BrackwellProcessor p;
        nui::applyFactoryPreset (p.getParameterTree(), presets, preset.name);
        p.prepareToPlay (fs, hostBlock);
        auto audio = stereo (voice, voice);
        run (p, audio, hostBlock);
        renders.push_back (std::move (audio));
    }
    const float reference = maxShortTermLufs (renders[0]);
    for (size_t i = 1; i < renders.size(); ++i)
    {
        const int hostBlock = i == 1 ? 32 : 4096;
        // Loudness alone would miss a shift in time, which the sample difference sees. Its limit
        // of -60 dB is a millionth of the reference energy.
        EXPECT_NEAR (maxShortTermLufs (renders[i]), reference, 0.1f) << preset.name << ", host block " << hostBlock;
        EXPECT_LT (differenceDb (renders[0], renders[i]), -60.0f) << preset.name << ", host block " << hostBlock;
    }
}

INSTANTIATE_TEST_SUITE_P (FactoryPresets, AnyHostBlock, ::testing::Range (0, 26));

/*
 * Drives the pitch corrector with synthetic tones, noise or spoken vowels and measures the level,
 * pitch and exact samples that come back. Settings carries one configuration, apply() sends it to
 * a prepared corrector, and correct() wraps a fresh corrector around run(), which processes in
 * blocks and cuts the latency off so that input and output share one time axis. Tests that need a
 * reset, uneven blocks or the raw delay drive the corrector themselves, in the order prepare,
 * setters, process. Two tests involve no audio stream: they call snapToScale() and addGrain()
 * directly and compare exact values.
 */
#include "dsp/PitchCorrector.h"

#include "AllocGuard.h"
#include "Measure.h"
#include "tools/common/Speech.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace testsupport;

namespace
{
constexpr double fs = 48000.0;

// Fractional MIDI note numbers: 69 is 440 Hz and twelve notes make a factor of two, so 57 gives
// 220 Hz. hzToNote() is the inverse; 450 Hz gives about 69.39.
double noteToHz (double note) { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); }
double hzToNote (double hz) { return 69.0 + 12.0 * std::log2 (hz / 440.0); }
// Signed distance in hundredths of a semitone, positive when hz lies above the reference.
double cents (double hz, double referenceHz) { return 1200.0 * std::log2 (hz / referenceHz); }

// The defaults ask for full, immediate correction to the nearest chromatic note, so a test states
// only what it changes.
struct Settings
{
    float correction = 1.0f;
    float speed = 1.0f;
    float humanize = 0.0f;
    float formant = 0.5f;
    int key = 0;
    int scale = 0;
    // One bit per pitch class counted from C, so 4095 has all twelve set and 1 << 4 is E alone. It
    // matters only when scale is 3.
    int customScale = 4095;
    bool followMidi = true;
    std::vector<int> held;
    // A negative value means no forced note, which leaves the target to the held notes or the
    // scale.
    float forced = -1.0f;
    bool lowLatency = false;
};

// Default settings with one change applied, for tables of cases.
template <typename Change>
Settings with (Change change)
{
    Settings s;
    change (s);
    return s;
}

void apply (ndsp::PitchCorrector& pc, const Settings& s)
{
    // Changing the latency mode restarts the corrector and changes its delay, so callers ask for
    // getLatencySamples() only after apply().
    pc.setLowLatency (s.lowLatency);
    pc.setCorrection (s.correction);
    pc.setRetuneSpeed (s.speed);
    pc.setHumanize (s.humanize);
    pc.setFormant (s.formant);
    pc.setKey (s.key);
    pc.setScale (s.scale);
    pc.setCustomScale (s.customScale);
    pc.setFollowMidi (s.followMidi);
    uint64_t words[2] = { 0, 0 };
    // The 128 MIDI notes are split over two 64-bit words: note 67 sets bit 3 of words[1]. Notes
    // must lie in 0..127, because a larger one would index past the array.
    for (int n : s.held)
        words[n >> 6] |= uint64_t (1) << (n & 63);
    pc.setHeldNotes (words[0], words[1]);
    pc.setForcedTarget (s.forced);
}

// Runs the signal (same in both channels) through the corrector in host-sized
// blocks and returns channel 0 with the latency cut off, so index i lines up
// with input sample i.
Signal run (ndsp::PitchCorrector& pc, const Signal& in, int blockSize = 512)
{
    // Processing happens in place, so this buffer holds first the input and then the output. The
    // corrector is not reset here; a second run() on it continues from the state the first one
    // left.
    auto buffer = toBuffer (in, 2);
    forEachBlock (buffer, blockSize, [&] (auto& block) { pc.process (block); });
    auto out = channel (buffer, 0);
    // The clamp keeps the erase in range when the signal is shorter than the latency; the result
    // is then empty. Otherwise the output is shorter than the input by the latency, so 1.5 s at 48
    // kHz returns about 1.466 s, and measuring windows have to end before that.
    const auto latency = std::min ((size_t) pc.getLatencySamples(), out.size());
    out.erase (out.begin(), out.begin() + (std::ptrdiff_t) latency);
    return out;
}

Signal correct (const Signal& in, const Settings& s, double rate = fs)
{
    ndsp::PitchCorrector pc;
    pc.prepare (rate, 2, 512);
    apply (pc, s);
    return run (pc, in);
}

// A steady harmonic tone (sawtooth-like, band-limited to 4 kHz).
Signal harmonicTone (double f0, int numSamples, float amplitude = 0.3f)
{
    Signal s ((size_t) numSamples, 0.0f);
    // Stops below 4 kHz: at 200 Hz the last partial is the 19th, 3800 Hz, since the 20th would be
    // exactly 4000. The partials are made at fs, so the tone suits only tests running at that
    // rate.
    for (int h = 1; h * f0 < 4000.0; ++h)
    {
        // Amplitudes fall as 1/h like a sawtooth's, while the offset of 0.7 h keeps the partials
        // from lining up into one sharp peak.
        const auto part = sine (h * f0, fs, numSamples, amplitude / (float) h, 0.7 * h);
        for (size_t i = 0; i < s.size(); ++i)
            s[i] += part[i];
    }
    return s;
}

// A sustained spoken vowel: about 0.4 s of an open "ah" near 96 Hz (G2), with
// espeak-ng's own wobble of up to half a semitone. Synthesised at a lower rate
// and played at fs, it is raised by that factor. Empty without espeak-ng.
Signal vowel (double raise = 1.0)
{
    // With raise at 1.5 the speech is made at 32 kHz and played at 48 kHz, which lifts it by about
    // 7.02 semitones and also shortens it to two thirds.
    const auto buffer = quorvi::synthesiseSpeech (fs / raise, "[[A::::::::::::::::::::]]");
    return buffer.getNumSamples() > 0 ? channel (buffer, 0) : Signal {};
}

// [begin, end) of the part of a signal louder than -30 dB in 10 ms windows.
std::pair<size_t, size_t> soundingSpan (const Signal& s)
{
    constexpr size_t window = 480;
    // If no window is loud enough, begin stays at SIZE_MAX and end at 0. The callers' check still
    // fails as it should: begin plus a minimum length wraps round to a small positive number, and
    // 0 is not greater than that.
    size_t begin = SIZE_MAX, end = 0;
    for (size_t i = 0; i + window <= s.size(); i += window)
        if (rmsDb (s, i, window) > -30.0f)
        {
            begin = std::min (begin, i);
            end = i + window;
        }
    // Quiet windows between two loud ones belong to the span, and a last piece shorter than one
    // window is not looked at.
    return { begin, end };
}
} // namespace

//==============================================================================
TEST (PitchCorrector, ReportsItsLatencyAndIsSilentUntilItPasses)
{
    struct Case
    {
        double rate;
        bool lowLatency;
        int latency;
    };
    // The latencies are pinned to the sample, at roughly 34.4 ms normally and 14.7 ms in low
    // latency mode. A change to the corrector's look-ahead has to be matched here.
    for (const auto& c : { Case { 48000.0, false, 1651 }, Case { 48000.0, true, 704 }, Case { 44100.0, false, 1516 },
                           Case { 44100.0, true, 646 } })
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, low latency " << c.lowLatency);
        ndsp::PitchCorrector pc;
        pc.prepare (c.rate, 2, 512);
        Settings s;
        s.lowLatency = c.lowLatency;
        apply (pc, s);
        ASSERT_EQ (pc.getLatencySamples(), c.latency);

        const auto in = sine (220.0, c.rate, 3 * c.latency, 0.8f);
        auto buffer = toBuffer (in, 2);
        // Blocks of 100 divide none of the four latencies, so the first sound falls inside a
        // block. For 1651 it comes in the block covering samples 1600 to 1699.
        forEachBlock (buffer, 100, [&] (auto& block) { pc.process (block); });
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto out = channel (buffer, ch);
            // An exact comparison, so even a very faint sample before the latency has passed fails
            // the test.
            EXPECT_EQ (peakDb (out, 0, (size_t) c.latency), -200.0f) << "channel " << ch;
            // A sine of amplitude 0.8 has an RMS level of about -4.9 dB, which leaves roughly 1 dB
            // for the start of the sound.
            EXPECT_GT (rmsDb (out, (size_t) c.latency), -6.0f) << "channel " << ch;
        }

        // Switching mode starts over: silent for the new latency.
        pc.setLowLatency (! c.lowLatency);
        const int newLatency = pc.getLatencySamples();
        EXPECT_NE (newLatency, c.latency);
        // Sent as a single block, which is larger than the 512 samples given to prepare() in
        // either mode, so this also covers splitting an oversized block.
        auto more = toBuffer (sine (220.0, c.rate, 2 * newLatency, 0.8f), 2);
        pc.process (more);
        EXPECT_EQ (peakDb (channel (more, 0), 0, (size_t) newLatency), -200.0f);
        EXPECT_GT (rmsDb (channel (more, 0), (size_t) newLatency), -6.0f);
    }
}

TEST (PitchCorrector, CorrectionZeroIsAnExactDelayedCopy)
{
    const int length = (int) (1.5 * fs);
    // The two channels carry different signals, so a swap or a mix of them shows up as mismatches.
    const auto left = withNoise (sine (196.0, fs, length, 0.5f), -30.0f);
    const auto right = harmonicTone (147.0, length);

    // One sample at a time, an odd size, exactly the prepared size, and far more than prepared:
    // the output must not depend on how the host cuts the stream.
    for (int blockSize : { 1, 37, 512, 3000 })
    {
        SCOPED_TRACE (blockSize);
        ndsp::PitchCorrector pc;
        pc.prepare (fs, 2, 512);
        Settings s;
        // Zero correction has to override everything set after it. Humanize, formant and a forced
        // note would each alter the sound if the shifted path were still in use.
        s.correction = 0.0f;
        s.humanize = 1.0f;
        s.formant = 0.9f;
        s.forced = 70.0f;
        apply (pc, s);
        const int latency = pc.getLatencySamples();

        juce::AudioBuffer<float> buffer (2, length);
        buffer.copyFrom (0, 0, left.data(), length);
        buffer.copyFrom (1, 0, right.data(), length);
        forEachBlock (buffer, blockSize, [&] (auto& block) { pc.process (block); });

        // Mismatches are counted rather than checked one by one, so a failure prints one number
        // and not up to 144000 messages. The samples must be equal to the bit, which rules out any
        // gain, filter or crossfade on this path.
        int mismatches = 0;
        for (int i = 0; i < length; ++i)
        {
            const float expectedLeft = i < latency ? 0.0f : left[(size_t) (i - latency)];
            const float expectedRight = i < latency ? 0.0f : right[(size_t) (i - latency)];
            mismatches += buffer.getSample (0, i) != expectedLeft;
            mismatches += buffer.getSample (1, i) != expectedRight;
        }
        EXPECT_EQ (mismatches, 0);
        // Pitch detection has to keep running although the output is an untouched copy.
        EXPECT_TRUE (pc.isVoiced());
    }
}

TEST (PitchCorrector, UnpitchedInputPassesAsDelayedDrySignal)
{
    struct Case
    {
        const char* name;
        Signal input;
    };
    const int length = (int) fs;
    for (const auto& c : { Case { "1 kHz, above the range", sine (1000.0, fs, length, 0.5f) },
                           Case { "50 Hz, below the range", sine (50.0, fs, length, 0.5f) },
                           Case { "silence", silence (length) } })
    {
        ndsp::PitchCorrector pc;
        pc.prepare (fs, 2, 512);
        // Correction is at its full default here, so it is the lack of a detected pitch, not a
        // setting, that must select the dry path.
        apply (pc, Settings {});
        const auto out = run (pc, c.input, 256);

        int mismatches = 0;
        for (size_t i = 0; i < out.size(); ++i)
            mismatches += out[i] != c.input[i];
        EXPECT_EQ (mismatches, 0) << c.name;
        EXPECT_FALSE (pc.isVoiced()) << c.name;
    }
}

//==============================================================================
TEST (PitchCorrector, CorrectsASteadyToneToItsTarget)
{
    struct Case
    {
        const char* name;
        double inputHz;
        Settings settings;
        float expectedNote;
    };

    // Some rows worked through: 466.2 Hz is note 70.001, which lies 1.001 from A (69) and 0.999
    // from B (71); the difference is under a cent, so it counts as a tie and goes down. A sung
    // 64.2 lies 2.2 from held note 62 and 1.8 from 66, so 66 wins. The last rows fix the priority:
    // a forced note beats held notes, and held notes beat the scale unless followMidi is off.
    const Case cases[] = {
        { "450 Hz, chromatic", 450.0, Settings {}, 69.0f },
        { "466.2 Hz in C major (tie goes down)", 466.2, with ([] (Settings& s) { s.scale = 1; }), 69.0f },
        { "61.4 in C major snaps to the nearer 62", noteToHz (61.4), with ([] (Settings& s) { s.scale = 1; }), 62.0f },
        { "61.4 in A minor", noteToHz (61.4), with ([] (Settings& s) { s.scale = 2; s.key = 9; }), 62.0f },
        { "custom scale of E only", noteToHz (61.4),
          with ([] (Settings& s) { s.scale = 3; s.customScale = 1 << 4; }), 64.0f },
        { "held 62 and 66, sung 64.2", noteToHz (64.2), with ([] (Settings& s) { s.held = { 62, 66 }; }), 66.0f },
        { "held notes win over the scale", noteToHz (64.2),
          with ([] (Settings& s) { s.held = { 67 }; s.scale = 1; }), 67.0f },
        { "follow MIDI off ignores held notes", noteToHz (64.2),
          with ([] (Settings& s) { s.held = { 67 }; s.followMidi = false; }), 64.0f },
        { "a forced note wins", noteToHz (64.2),
          with ([] (Settings& s) { s.held = { 62, 66 }; s.scale = 1; s.forced = 67.0f; }), 67.0f },
    };

    for (const auto& c : cases)
    {
        const auto out = correct (sine (c.inputHz, fs, (int) (1.5 * fs), 0.5f), c.settings);
        const double expectedHz = noteToHz (c.expectedNote);
        // Skips the first 0.4 s and measures one full second, which ends at 1.4 s, inside the
        // 1.466 s that run() returns.
        const double measured = dominantFrequency (out, fs, (size_t) (0.4 * fs), (size_t) fs);
        // The tolerance is 0.3 % of the target, capped at 1 Hz: 0.88 Hz for note 62, but 1 Hz for
        // note 69.
        EXPECT_NEAR (measured, expectedHz, std::min (1.0, expectedHz * 0.003)) << c.name;
        // The right pitch alone is not enough. Dry signal leaking into the output would leave
        // energy at the input frequency, and this catches it.
        EXPECT_LT (goertzelDb (out, c.inputHz, fs, (size_t) (0.4 * fs), (size_t) fs), -30.0f)
            << c.name << ": the sung pitch is still there";
    }
}

TEST (PitchCorrector, SnapsToTheNearestNoteOfTheScale)
{
    struct Case
    {
        int scale, key, custom;
        float detected, expected;
    };
    // Ties differ by path: a half rounds up when chromatic (60.5 gives 61) but goes to the lower
    // note within a scale (64.5 in C major gives 64). With only C allowed the candidates are whole
    // octaves apart, so 65.9 is 5.9 above 60 and 6.1 below 72 and goes down, while 66.1 goes up. A
    // negative key wraps round the octave.
    const Case cases[] = {
        { 0, 0, 4095, 60.4f, 60.0f },   // chromatic rounds
        { 0, 0, 4095, 60.5f, 61.0f },
        { 1, 0, 4095, 61.4f, 62.0f },   // C major: C sharp lies nearer D
        { 1, 0, 4095, 61.6f, 62.0f },
        { 1, 0, 4095, 61.0f, 60.0f },   // a tie goes down
        { 1, 0, 4095, 61.004f, 60.0f }, // within a cent is a tie
        { 1, 0, 4095, 61.02f, 62.0f },
        { 1, 0, 4095, 64.5f, 64.0f },
        { 1, 0, 4095, 65.2f, 65.0f },
        { 1, 2, 4095, 61.4f, 61.0f },   // D major holds C sharp
        { 1, -3, 4095, 61.4f, 61.0f },  // key -3 is A: A major holds C sharp
        { 2, 9, 4095, 61.4f, 62.0f },   // A minor
        { 2, 9, 4095, 55.9f, 55.0f },   // A minor has G, not G sharp
        { 2, 9, 4095, 56.4f, 57.0f },
        { 3, 0, 0, 60.5f, 61.0f },      // an empty custom scale is chromatic
        { 3, 0, 1, 65.9f, 60.0f },      // C only
        { 3, 0, 1, 66.1f, 72.0f },
        { 3, 0, 1, 66.0f, 60.0f },
        { 3, 0, 4095, 61.4f, 61.0f },
    };
    for (const auto& c : cases)
    {
        ndsp::PitchCorrector pc;
        pc.prepare (fs, 1, 512);
        pc.setScale (c.scale);
        pc.setKey (c.key);
        pc.setCustomScale (c.custom);
        EXPECT_EQ (pc.snapToScale (c.detected), c.expected)
            << "scale " << c.scale << " key " << c.key << " mask " << c.custom << " note " << c.detected;
    }
}

TEST (PitchCorrector, HumanizeLetsAHeldNoteRelax)
{
    // After 0.35 s on one note, humanize 1 leaves a quarter of the correction:
    // the voice moves a quarter of the way to the target, as one pitch (not
    // the sung pitch mixed with a shifted copy, which would beat).
    const auto in = sine (450.0, fs, (int) (1.5 * fs), 0.5f);
    const size_t from = (size_t) (0.5 * fs), length = (size_t) (0.9 * fs);
    // The input's own level at 450 Hz, so the check on the strict run below is relative to what
    // went in.
    const float sungDb = goertzelDb (in, 450.0, fs, from, length);

    Settings relaxed;
    relaxed.humanize = 1.0f;
    const auto eased = correct (in, relaxed);
    // Sung 450 Hz is 0.389 above note 69; three quarters of that remains, giving note 69.292, or
    // about 447.5 Hz.
    EXPECT_NEAR (dominantFrequency (eased, fs, from, length), noteToHz (69.0 + 0.75 * (hzToNote (450.0) - 69.0)), 0.5);
    // Both start beyond the expected levels so that the first window replaces them. A mix of 450
    // and 440 Hz would beat at 10 Hz, one swing in ten of these 10 ms windows, and spread lo and
    // hi far apart.
    float lo = 0.0f, hi = -200.0f;
    for (size_t start = from; start + 480 <= from + length; start += 480)
    {
        lo = std::min (lo, rmsDb (eased, start, 480));
        hi = std::max (hi, rmsDb (eased, start, 480));
    }
    EXPECT_LT (hi - lo, 0.5f);

    // The control: the same input with humanize at 0 must be pulled all the way to 440 Hz, so the
    // difference above comes from humanize alone.
    const auto strict = correct (in, Settings {});
    EXPECT_NEAR (dominantFrequency (strict, fs, from, length), 440.0, 1.0);
    EXPECT_LT (goertzelDb (strict, 450.0, fs, from, length) - sungDb, -30.0f);
}

TEST (PitchCorrector, RetuneSpeedSetsTheGlideAndTheFirstNoteStartsFromTheSungPitch)
{
    // Sung 65.4, target 65. At speed 0 the output starts at the sung pitch and
    // approaches the target with a 120 ms time constant; at speed 1 it is there
    // at once. Every reset starts over the same way.
    const double sung = 65.4;
    const auto in = sine (noteToHz (sung), fs, (int) (1.2 * fs), 0.5f);

    // Returns semitones above the target, averaged over a 20 ms window that begins at the given
    // time. The value therefore belongs to a moment about 10 ms later.
    auto offsetAt = [] (const Signal& out, double seconds) {
        const auto hz = fundamentalFrequency (out, fs, 250.0, 500.0, (size_t) (seconds * fs), 960);
        return hzToNote (hz) - 65.0;
    };

    for (float speed : { 0.0f, 1.0f })
    {
        ndsp::PitchCorrector pc;
        pc.prepare (fs, 2, 512);
        Settings s;
        s.speed = speed;
        apply (pc, s);

        // The second pass follows a reset() without a new apply(), so it also requires that the
        // settings survive the reset while the glide starts afresh.
        for (int pass = 0; pass < 2; ++pass)
        {
            SCOPED_TRACE (testing::Message() << "speed " << speed << ", pass " << pass);
            const auto out = run (pc, in);
            for (double t = 0.0; t < 1.1; t += 0.02)
            {
                // Each window must stay between the target and the sung pitch, with 5 cents of
                // slack, so the glide may neither overshoot nor start outside that range.
                const double offset = offsetAt (out, t);
                EXPECT_GT (offset, -0.05) << "at " << t << " s";
                EXPECT_LT (offset, sung - 65.0 + 0.05) << "at " << t << " s";
            }
            EXPECT_NEAR (offsetAt (out, 1.0), 0.0, 0.03);
            if (speed == 0.0f)
            {
                EXPECT_GT (offsetAt (out, 0.0), 0.3);
                // The glide starts 0.4 above the target. At the window's middle, 0.11 s, it has
                // decayed to 0.4 * exp (-0.11 / 0.12), which is about 0.16.
                EXPECT_NEAR (offsetAt (out, 0.1), 0.16, 0.07);
            }
            else
            {
                EXPECT_NEAR (offsetAt (out, 0.0), 0.0, 0.03);
            }
            pc.reset();
        }
    }
}

TEST (PitchCorrector, SoundStartingAtAResetIsNotMuted)
{
    for (bool lowLatency : { false, true })
        for (double hz : { 120.0, 220.0, 440.0 })
        {
            Settings s;
            s.lowLatency = lowLatency;
            // The tone sounds from the very first sample, before the detector can have found a
            // pitch, so the corrector needs something to play during that time.
            const auto in = sine (hz, fs, (int) (0.5 * fs), 0.5f);
            const auto out = correct (in, s);
            // Each 10 ms of output is compared with the same 10 ms of input. A fixed threshold
            // would not do, because at 120 Hz a window holds only 1.2 cycles and its level varies
            // with the phase.
            for (size_t start = 0; start < (size_t) (0.1 * fs); start += 480)
                EXPECT_GT (rmsDb (out, start, 480), rmsDb (in, start, 480) - 3.0f)
                    << hz << " Hz, low latency " << lowLatency << ", at " << start << " samples";
        }
}

TEST (PitchCorrector, LevelDoesNotDependOnTheShift)
{
    const auto v = vowel();
    if (v.empty())
        GTEST_SKIP() << "espeak-ng is not available";

    const auto [begin, end] = soundingSpan (v);
    ASSERT_GT (end, begin + (size_t) (0.3 * fs));
    // Leaves out 80 ms at the start, where detection is still settling, and 40 ms at the end,
    // where the vowel fades. The check above makes sure at least 0.18 s remains.
    const size_t from = begin + (size_t) (0.08 * fs), length = end - from - (size_t) (0.04 * fs);

    auto levelAt = [&] (float shift) {
        Settings s;
        // The vowel sits near note 43, so forcing 43 + shift moves it by about that many
        // semitones. Shift 0 is forced too, which makes the reference a corrected signal like the
        // others.
        s.forced = 43.0f + shift;
        return rmsDb (correct (v, s), from, length);
    };
    const float reference = levelAt (0.0f);
    for (float shift : { -12.0f, -7.0f, -3.0f, -1.0f, 1.0f, 3.0f, 7.0f, 12.0f })
        EXPECT_NEAR (levelAt (shift), reference, 1.0f) << shift << " semitones";
}

// Shifts up to two octaves either way land on the target, for a plain tone
// (no partial but the one it is) and a harmonic one. The pitch is the
// output's fundamental searched up to 2.5 times the target, so an output an
// octave or more off reads as such; a shifted tone must also keep sounding.
TEST (PitchCorrector, LargeShiftsLandOnTheTargetBothWays)
{
    struct Case
    {
        const char* name;
        double hz;
        bool harmonic;
    };
    const Case inputs[] = { { "sine", 150.0, false }, { "sine", 450.0, false }, { "harmonic", 200.0, true } };
    for (const auto& input : inputs)
        for (int shift : { -24, -19, -12, -8, 8, 12, 19, 24 })
        {
            // The whole note nearest the offset, rounded toward the sung pitch
            // so that the shift stays within two octaves.
            const double target = shift < 0 ? std::ceil (hzToNote (input.hz) + shift) : std::floor (hzToNote (input.hz) + shift);
            const auto in = input.harmonic ? harmonicTone (input.hz, (int) (1.4 * fs)) : sine (input.hz, fs, (int) (1.4 * fs), 0.5f);
            Settings s;
            s.forced = (float) target;
            const auto out = correct (in, s);
            const double want = noteToHz (target);
            // The window runs from 0.4 s to 1.3 s, within the 1.366 s of output. Its length
            // matters for the lowest target: 150 Hz moved by -24 aims at note 27, only 38.9 Hz,
            // and still gets about 35 cycles.
            const double got = fundamentalFrequency (out, fs, 0.6 * want, 2.5 * want, (size_t) (0.4 * fs), (size_t) (0.9 * fs));
            EXPECT_NEAR (cents (got, want), 0.0, 5.0) << input.name << " " << input.hz << " Hz shifted " << shift << ": " << got << " Hz";
            // A loose limit, since a large shift may change the level of a lone partial
            // considerably; it only catches an output that has all but vanished.
            EXPECT_GT (rmsDb (out, (size_t) (0.4 * fs), (size_t) (0.9 * fs)), rmsDb (in) - 30.0f)
                << input.name << " " << input.hz << " Hz shifted " << shift;
        }
}

// A voice that drifts lands on the target all the same: the shift is taken
// from the pitch the grains are cut at, not from the latest detection.
TEST (PitchCorrector, DriftingToneLandsOnTheTarget)
{
    // 220 Hz gliding up by four semitones a second, held on A3 and on A2.
    const int n = (int) (1.2 * fs);
    Signal in ((size_t) n);
    double phase = 0.0;
    for (int i = 0; i < n; ++i)
    {
        in[(size_t) i] = 0.4f * (float) std::sin (phase);
        // The phase is summed sample by sample because the frequency keeps changing; multiplying
        // the current frequency by the time would give a different, steeper glide. After 1.2 s the
        // tone has risen 4.8 semitones, to about 290 Hz.
        phase += juce::MathConstants<double>::twoPi * 220.0 * std::pow (2.0, 4.0 * i / fs / 12.0) / fs;
    }
    for (float target : { 57.0f, 45.0f })
    {
        Settings s;
        s.forced = target;
        const auto out = correct (in, s);
        const double want = noteToHz (target);
        // At four semitones a second, a pitch value that is wrong by the 34 ms latency is off by
        // about 14 cents, well beyond the 5 allowed. Three windows show that no error builds up
        // along the glide.
        for (double from : { 0.3, 0.6, 0.9 })
            EXPECT_NEAR (cents (fundamentalFrequency (out, fs, 0.6 * want, 2.5 * want, (size_t) (from * fs), (size_t) (0.2 * fs)), want),
                         0.0, 5.0)
                << "target " << target << " at " << from << " s";
    }
}

TEST (PitchCorrector, ShiftIsBoundedToTwoOctaves)
{
    const auto in = harmonicTone (110.0, (int) (1.5 * fs));
    struct Case
    {
        float target, expectedHz;
    };
    // The input is note 45, so +19 lies inside the bound and must be exact, +24 sits on it, and
    // +36 and +60 must both stop at 440 Hz.
    for (const auto& c : { Case { 45.0f + 19.0f, (float) noteToHz (64.0) }, Case { 45.0f + 24.0f, 440.0f },
                           Case { 45.0f + 36.0f, 440.0f }, Case { 45.0f + 60.0f, 440.0f } })
    {
        Settings s;
        s.forced = c.target;
        const auto out = correct (in, s);
        // The search reaches 1500 Hz so that an unbounded shift of 36 semitones, 880 Hz, would be
        // found and reported.
        EXPECT_NEAR (fundamentalFrequency (out, fs, 200.0, 1500.0, (size_t) (0.5 * fs), (size_t) (0.9 * fs)),
                     c.expectedHz, c.expectedHz * 0.003)
            << "target " << c.target;
        EXPECT_TRUE (allFinite (out));
    }
}

TEST (PitchCorrector, SpokenVowelLandsOnTheTarget)
{
    struct Case
    {
        const char* name;
        double raise;
        Settings settings;
        double target;
    };
    // The vowel wanders between about 42.3 and 43.3, so C major holds it on G2
    // (43); raised by a fifth (to about 49.3..50.3) it is held on D3 (50).
    const Case cases[] = {
        { "C major", 1.0, with ([] (Settings& s) { s.scale = 1; }), 43.0 },
        { "C major, formant down", 1.0, with ([] (Settings& s) { s.scale = 1; s.formant = 0.0f; }), 43.0 },
        { "C major, formant up", 1.0, with ([] (Settings& s) { s.scale = 1; s.formant = 1.0f; }), 43.0 },
        { "held note 46", 1.0, with ([] (Settings& s) { s.held = { 46 }; }), 46.0 },
        { "forced note 40", 1.0, with ([] (Settings& s) { s.forced = 40.0f; }), 40.0 },
        { "raised a fifth, C major", 1.5, with ([] (Settings& s) { s.scale = 1; }), 50.0 },
        { "raised a fifth, C major, low latency", 1.5, with ([] (Settings& s) { s.scale = 1; s.lowLatency = true; }),
          50.0 },
    };

    // The scale rows rely on C major having no note between 41 and 43 or between 48 and 50. A sung
    // 42.3 is 0.7 from 43 and 1.3 from 41, so the wobble never changes the target; on the
    // chromatic scale it would flip to 42.
    for (const auto& c : cases)
    {
        const auto v = vowel (c.raise);
        if (v.empty())
            GTEST_SKIP() << "espeak-ng is not available";

        // Found again for each case, since the raised vowel is shorter. The minimum of 0.2 s
        // leaves at least 80 ms after trimming, enough for two of the overlapping windows below.
        const auto [begin, end] = soundingSpan (v);
        ASSERT_GT (end, begin + (size_t) (0.2 * fs)) << c.name;
        // After the detector's first analyses and the retune time.
        const size_t from = begin + (size_t) (0.08 * fs), length = end - from - (size_t) (0.04 * fs);
        // Wide enough to show a clear miss, yet narrow enough to leave out half and double the
        // target, where a periodic signal can give a false match.
        const double minHz = 0.6 * noteToHz (c.target), maxHz = 1.6 * noteToHz (c.target);

        const auto out = correct (v, c.settings);
        const double hz = fundamentalFrequency (out, fs, minHz, maxHz, from, length);

        // In 50 ms windows the sung pitch strays well off the target; the
        // corrected one stays close.
        double sungStray = 0.0, outStray = 0.0;
        for (size_t start = from; start + 2400 <= from + length; start += 1200)
        {
            const double target = noteToHz (c.target);
            sungStray = std::max (sungStray, std::abs (cents (fundamentalFrequency (v, fs, minHz, maxHz, start, 2400), target)));
            outStray = std::max (outStray, std::abs (cents (fundamentalFrequency (out, fs, minHz, maxHz, start, 2400), target)));
        }
        // Checks the input, not the corrector: if the sung vowel were already steady on the
        // target, the next two checks would prove nothing.
        EXPECT_GT (sungStray, 30.0) << c.name << ": the vowel is already on the target";
        EXPECT_LT (outStray, 20.0) << c.name;
        EXPECT_LT (std::abs (cents (hz, noteToHz (c.target))), 10.0) << c.name << ": " << hz << " Hz";
    }
}

TEST (PitchCorrector, NeverReadsInputItHasNotReceived)
{
    // A low voice shifted up with the formant raised reaches furthest ahead of
    // the newest sample. Before it, a 5 kHz whistle fills the history: reading
    // past the newest sample would bring the whistle back after it stopped.
    const int length = (int) fs;
    const int whistleEnd = length / 2;
    auto in = sine (125.0, fs, length, 0.4f);
    const auto whistle = sine (5000.0, fs, whistleEnd, 0.3f);
    for (int i = 0; i < whistleEnd; ++i)
        in[(size_t) i] += whistle[(size_t) i];

    for (bool lowLatency : { true, false })
    {
        Settings s;
        s.lowLatency = lowLatency;
        s.forced = (float) hzToNote (125.0) + 3.0f;
        s.formant = 1.0f;
        const auto out = correct (in, s);
        // Starts 20 ms after the whistle stops, so that grains cut while it was sounding can
        // finish. Both windows are 0.15 s long and neither touches the moment of the stop.
        const auto from = (size_t) whistleEnd + 960, span = (size_t) (0.15 * fs);
        // Confirms that the whistle comes through while it sounds; without this, its absence
        // afterwards would mean little.
        EXPECT_GT (goertzelDb (out, 5000.0, fs, (size_t) whistleEnd - span, span), -30.0f);
        EXPECT_LT (goertzelDb (out, 5000.0, fs, from, span), -90.0f) << "low latency " << lowLatency;
        // Three semitones above 125 Hz is a factor of 2^0.25, about 148.7 Hz. This shows the
        // shifted path was active, since a dry copy would also be free of the whistle.
        EXPECT_NEAR (fundamentalFrequency (out, fs, 80.0, 400.0, from, span), 125.0 * std::pow (2.0, 0.25), 0.5);
    }
}

//==============================================================================
TEST (PitchCorrector, OddBuffersRatesAndChannelCountsAreSafe)
{
    for (double rate : { 22050.0, 44100.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        ndsp::PitchCorrector pc;
        pc.prepare (rate, 2, 256);
        Settings s;
        s.held = { 60, 64, 67 };
        s.formant = 1.0f;
        apply (pc, s);

        const auto voice = sine (180.0, rate, (int) (0.5 * rate), 0.5f);
        juce::AudioBuffer<float> empty (2, 0);
        juce::AudioBuffer<float> noChannels (0, 64);

        // More channels than prepared: the extra ones are left alone.
        juce::AudioBuffer<float> wide (4, voice.size() > 0 ? (int) voice.size() : 1);
        for (int ch = 0; ch < 4; ++ch)
            wide.copyFrom (ch, 0, voice.data(), (int) voice.size());
        // Created after the buffers and checked before channel() and toBuffer() run, because those
        // allocate and would be counted.
        testsupport::AllocationGuard guard;
        pc.process (empty);
        pc.process (noChannels);
        forEachBlock (wide, 1000, [&] (auto& block) { pc.process (block); });   // larger than prepared
        EXPECT_TRUE (guard.clean()) << guard.describe();

        // Compared to the bit: channels beyond the two prepared must come back exactly as they
        // went in.
        for (int ch = 2; ch < 4; ++ch)
            EXPECT_EQ (channel (wide, ch), voice) << "channel " << ch;
        EXPECT_TRUE (allFinite (channel (wide, 0)));
        // A sine of amplitude 0.5 has an RMS level of about -9 dB, so 3 dB are allowed. The first
        // quarter second is skipped to leave out the latency.
        EXPECT_GT (rmsDb (channel (wide, 0), (size_t) (0.25 * rate)), -12.0f);

        // One channel into a stereo corrector, in blocks of 1 and 7 samples.
        auto mono = toBuffer (voice, 1);
        // The sizes add up to 800 samples in all, far fewer than the 11025 of the shortest voice,
        // so no block runs past the end. The corrector carries on from the stereo run without a
        // reset.
        int offset = 0;
        for (int size : { 1, 7, 1, 7 })
            for (int rep = 0; rep < 50; ++rep, offset += size)
            {
                // This constructor refers to the samples of mono instead of copying them, so
                // process() writes straight into mono at the offset.
                juce::AudioBuffer<float> block (mono.getArrayOfWritePointers(), 1, offset, size);
                pc.process (block);
            }
        EXPECT_TRUE (allFinite (channel (mono, 0)));
    }
}

TEST (PitchCorrector, SettersTakeOutOfRangeValuesSafely)
{
    ndsp::PitchCorrector pc;
    pc.prepare (fs, 2, 512);
    pc.setCorrection (3.0f);
    pc.setRetuneSpeed (5.0f);
    pc.setHumanize (-2.0f);
    // NaN needs its own case because comparisons with it are false, so an ordinary clamp hands it
    // through unchanged.
    pc.setFormant (std::numeric_limits<float>::quiet_NaN());
    pc.setKey (-25);
    pc.setScale (17);
    pc.setCustomScale (-1);
    // Every one of the 128 notes is held at once, while the forced target below lies far above the
    // MIDI range.
    pc.setHeldNotes (~uint64_t (0), ~uint64_t (0));
    pc.setForcedTarget (500.0f);

    const auto out = run (pc, harmonicTone (150.0, (int) fs));
    EXPECT_TRUE (allFinite (out));
    // Finite is not enough; a setting taken unbounded could still show up as a huge gain.
    EXPECT_LT (peakDb (out), 6.0f);
}

TEST (PitchCorrector, RecoversAfterNonFiniteInput)
{
    auto in = harmonicTone (150.0, (int) (1.5 * fs));
    // Alternates NaN and infinity for 100 samples. Any running sum or filter state that takes one
    // in stays non-finite until it is cleared, so the damage could outlast the burst by far.
    for (size_t i = 10000; i < 10100; ++i)
        in[i] = i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();

    Settings s;
    s.scale = 1;
    const auto out = correct (in, s);
    // Only the output from 0.1 s after the burst is held to being finite; nothing is asked of the
    // stretch before it.
    const size_t settled = 10100 + (size_t) (0.1 * fs);
    EXPECT_TRUE (allFinite (Signal (out.begin() + (std::ptrdiff_t) settled, out.end())));
    // 150 Hz is note 50.37, and C major takes it to D (50), 146.8 Hz. Landing there shows that
    // detection and shifting work again, not merely that the dry signal passes.
    EXPECT_NEAR (fundamentalFrequency (out, fs, 80.0, 400.0, (size_t) fs - 12000, 12000), noteToHz (50.0), 0.5);
}

TEST (PitchCorrector, GrainSamplesAddTheSameEightAtATime)
{
    // Reads stepping by a formant ratio below, at and above 1 (and beyond 2,
    // past what two plain loads hold), mono and stereo, with lengths that
    // leave a remainder: the eight-at-a-time form must give the plain sum of
    // each sample to the bit.
    struct Case
    {
        double ratio;
        int channels, count;
    };
    // The counts cover the ways of splitting into eights: 1017 leaves one sample over, 203 three
    // and 100 four, 1000 and 8 leave none, and 7 never fills a group.
    const Case cases[] = { { 0.67, 2, 1017 }, { 1.0, 2, 203 },  { 1.0412, 2, 1000 }, { 1.4983, 1, 777 },
                           { 1.2, 2, 7 },     { 1.1, 1, 8 },    { 2.3, 2, 100 } };

    // The fixed seed gives the same samples on each run, so a failing case can be repeated.
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.ratio);
        // Room for the furthest read and its right-hand neighbour, plus slack for loads that fetch
        // more than they use. For ratio 2.3 and 100 samples the last neighbour is index 228, and
        // the span is 250.
        const int span = (int) std::ceil (c.count * c.ratio) + 20;
        std::vector<float> inL ((size_t) span), inR ((size_t) span), window ((size_t) c.count), fractions ((size_t) c.count);
        std::vector<int> wholes ((size_t) c.count);
        for (auto* v : { &inL, &inR })
            for (auto& x : *v)
                x = dist (rng);
        for (int k = 0; k < c.count; ++k)
        {
            // Starting at 3.25 keeps the fraction at 0.25 even for ratio 1, so interpolation is
            // exercised there too.
            const double position = 3.25 + k * c.ratio;
            // The added 100 shows that only the distance from wholes[0] counts: the first read is
            // at input index 0 whatever the absolute value.
            wholes[(size_t) k] = 100 + (int) std::floor (position);
            fractions[(size_t) k] = (float) (position - std::floor (position));
            window[(size_t) k] = 0.5f - 0.5f * std::cos (0.01f * (float) k);
        }

        std::array<std::vector<float>, 2> wide, plain;
        // The outputs start at 0.25 rather than 0, so overwriting instead of adding is noticed.
        // The eight extra samples hold the offset of 3 and leave room to see a write past the end.
        for (auto* outs : { &wide, &plain })
            for (auto& o : *outs)
                o.assign ((size_t) c.count + 8, 0.25f);
        const std::array<const float*, 2> in { inL.data(), inR.data() };
        // The grain is added from output index 3 with a gain of 0.8. The two calls differ only in
        // their destination and in the last argument, which selects the eight-at-a-time form.
        ndsp::addGrain ({ wide[0].data(), wide[1].data() }, in, c.channels, 3, 0, wholes.data(), fractions.data(),
                        window.data(), 0.8f, c.count, true);
        ndsp::addGrain ({ plain[0].data(), plain[1].data() }, in, c.channels, 3, 0, wholes.data(), fractions.data(),
                        window.data(), 0.8f, c.count, false);

        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ (wide[(size_t) ch], plain[(size_t) ch]) << "channel " << ch;
            const auto& x = ch == 0 ? inL : inR;
            const auto& y = plain[(size_t) ch];
            for (int k = 0; k < c.count; k += 97)
            {
                // For ratio 2.3 and k = 97 the position is 226.35, so the whole part is 326 and
                // the read index is 326 - 103 = 223, with a fraction of 0.35 toward index 224.
                const int at = wholes[(size_t) k] - wholes[0];
                const float a = x[(size_t) at], b = x[(size_t) at + 1];
                // The grouping matters because the result is compared exactly: gain times window
                // comes first, then the interpolated sample. Regrouping the product could change
                // the last bit. With one channel the second output must keep its 0.25.
                const float expected = ch < c.channels
                    ? 0.25f + (0.8f * window[(size_t) k]) * (a + (b - a) * fractions[(size_t) k])
                    : 0.25f;
                EXPECT_EQ (y[(size_t) k + 3], expected) << "channel " << ch << ", sample " << k;
            }
            // Writes cover indices 3 to count + 2, so these two lie outside them: the start of the
            // buffer and the first sample past the grain.
            EXPECT_EQ (y[0], 0.25f);
            EXPECT_EQ (y[(size_t) c.count + 3], 0.25f);
        }
    }
}

TEST (PitchCorrector, ProcessDoesNotAllocate)
{
    // Real speech switches between voiced and unvoiced and moves between the held notes; the
    // steady tone stands in when no speech could be made.
    auto speechSignal = speech (fs);
    if (speechSignal.empty())
        speechSignal = harmonicTone (180.0, (int) (2 * fs));

    for (bool lowLatency : { false, true })
    {
        // Built anew for each mode and prepared before the guard exists, so whatever setting up
        // allocates is not counted.
        ndsp::PitchCorrector pc;
        pc.prepare (fs, 2, 512);
        Settings s;
        s.lowLatency = lowLatency;
        s.held = { 48, 55, 62, 69 };
        s.humanize = 0.5f;
        s.formant = 0.8f;
        s.speed = 0.3f;
        apply (pc, s);

        auto buffer = toBuffer (speechSignal, 2);
        testsupport::AllocationGuard guard;
        forEachBlock (buffer, 512, [&] (auto& block) { pc.process (block); });
        // Has to come before the next line, where channel() builds a new Signal and so allocates.
        EXPECT_TRUE (guard.clean()) << guard.describe();
        EXPECT_TRUE (allFinite (channel (buffer, 0)));
    }
}

/*
 * Checks a single synth voice from its parts up to its notes: the envelope, the filter, one voice
 * rendered by hand, then key handling through MIDI. The envelope and filter tests build bare
 * objects and compare them with formulas, a plain reference loop or measured spectra. The voice
 * tests call the voice directly with a modulation context that points into the fixture's
 * processor, so a parameter set there reaches the next note or render. The note tests instead send
 * MIDI blocks through the processor and then read the engine's voice array, so each send also
 * moves time on by one block.
 */
#include "Fixture.h"

#include "zorbel/engine/Engine.h"

#include "AllocGuard.h"
#include "Measure.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <tuple>

using namespace zorbeltest;
using zorbel::Envelope;
using zorbel::Voice;

namespace
{
constexpr double fs = 48000.0;

// The context holds a pointer to the processor's parameters. The processor lives in the base
// class, so it is built before these members and destroyed after them.
struct VoiceFixture : ProcessorFixture
{
    zorbel::ModContext ctx;
    Voice voice;

    void SetUp() override
    {
        set (processor, "poly", 0.0f);
        ctx.params = &processor.params;
        ctx.tableA = processor.tables[0];
        ctx.tableB = processor.tables[0];
        voice.prepare (fs, 512);
        // A voice draws its oscillators' phases from a random seed of its
        // own: fixed here, so each case hears the same waveform every run.
        voice.seed (11, 23, 37, 41);
    }

    // The call size is part of what is tested: a voice starts a new 32-sample control chunk at
    // each render call, so another split of the same samples can give other audio. Only the left
    // channel is returned.
    testsupport::Signal render (Voice& v, int n, int call = 512)
    {
        std::vector<float> left ((size_t) n), right ((size_t) n);
        for (int start = 0; start < n; start += call)
            v.render (left.data() + start, right.data() + start, std::min (call, n - start), ctx);
        return left;
    }
};
} // namespace

// Steps the envelope by hand and counts samples until the attack stage ends. The step limit of ten
// seconds turns an attack that never finishes into a failed check instead of a hang.
TEST (ZorbelEnvelope, AttackReachesFullLevelAtAboutASixthOfItsTime)
{
    for (float attackMs : { 10.0f, 100.0f, 1000.0f })
    {
        Envelope e;
        e.sampleRate = fs;
        e.set (attackMs, 200.0f, 50.0f, 100.0f);
        e.stage = Envelope::attack;
        int steps = 0;
        while (e.stage == Envelope::attack && steps < 10 * (int) fs)
        {
            e.step();
            ++steps;
        }
        // A one-pole curve aimed at 1.25 takes ln 5 time constants to go from 0 to 1, which is
        // where such a logarithm comes from. For 100 ms: 0.4 x 4800 samples x 1.609 / 4 is about
        // 772 steps, or 16 ms. The 2 extra steps of tolerance keep the short attacks from failing
        // on rounding.
        const double expected = 0.4 * attackMs * 0.001 * fs * std::log (5.0) / 4.0;
        EXPECT_NEAR (steps, expected, expected * 0.02 + 2) << attackMs << " ms";
        // Exact equality: the attack has to land on full level, not merely come near it or
        // overshoot.
        EXPECT_EQ (e.level, 1.0f);
    }

    // Release runs from wherever the level is.
    Envelope e;
    e.sampleRate = fs;
    e.set (1.0f, 1.0f, 50.0f, 100.0f);
    e.level = 0.3f;
    e.stage = Envelope::releasing;
    // One step of a 100 ms release may take off only a sliver: from 0.3 the level must stay above
    // 0.299. A release that first jumped to full or to the 50 % sustain level would fail the upper
    // bound.
    e.step();
    EXPECT_LT (e.level, 0.3f);
    EXPECT_GT (e.level, 0.299f);
}

// Compares the chunked path with the sample-by-sample one for exact equality, level included. A
// closed formula that is only nearly right would therefore fail, as would a stage change noticed
// only at the end of a chunk.
TEST (ZorbelEnvelope, AdvanceIsTheSameAsSteppingThroughEveryStage)
{
    struct Case
    {
        int stage;
        float level, attackMs, decayMs, sustainPercent, releaseMs;
        int steps;
    };
    // Each crosses from one stage into the next within its steps, or holds.
    const Case cases[] = {
        { Envelope::attack, 0.0f, 2.0f, 280.0f, 78.0f, 160.0f, 4000 },   // attack, decay and into sustain
        { Envelope::attack, 0.9f, 0.0f, 0.0f, 0.0f, 10.0f, 3 },          // at once to full, then a fast decay
        { Envelope::decay, 1.0f, 1.0f, 40.0f, 50.0f, 10.0f, 31 },
        { Envelope::decay, 0.5f, 1.0f, 40.0f, 50.0f, 10.0f, 7 },         // already at the sustain level
        { Envelope::sustaining, 0.2f, 1.0f, 1.0f, 64.0f, 1.0f, 32 },     // takes the sustain level
        { Envelope::releasing, 0.8f, 1.0f, 1.0f, 50.0f, 30.0f, 2000 },   // to idle part-way
        { Envelope::releasing, 0.00005f, 1.0f, 1.0f, 50.0f, 30.0f, 1 },
        { Envelope::idle, 0.3f, 1.0f, 1.0f, 50.0f, 30.0f, 5 },
        { Envelope::attack, 0.0f, 5.0f, 5.0f, 20.0f, 5.0f, 0 },
    };
    for (const auto& c : cases)
    {
        Envelope stepped;
        stepped.sampleRate = fs;
        stepped.set (c.attackMs, c.decayMs, c.sustainPercent, c.releaseMs);
        stepped.stage = c.stage;
        stepped.level = c.level;
        // Copied after the settings, stage and level are in place, so both envelopes start
        // identical and differ only in how they are moved on. In the first case a 2 ms attack ends
        // after about 15 steps, so the first chunk of 32 has to cross into the decay part-way.
        auto advanced = stepped;
        for (int i = 0; i < c.steps; ++i)
            stepped.step();
        // In chunks of 32 and a remainder, as a voice calls it.
        for (int done = 0; done < c.steps; done += 32)
            advanced.advance (std::min (32, c.steps - done));
        EXPECT_EQ (advanced.stage, stepped.stage) << "from stage " << c.stage << ", " << c.steps << " steps";
        EXPECT_EQ (advanced.level, stepped.level) << "from stage " << c.stage << ", " << c.steps << " steps";
    }
}

// Guards against coefficients that go stale: setting the same times again must change nothing,
// while new times or a new sample rate must take effect. Coefficients are per sample, so a longer
// time means a smaller one.
TEST (ZorbelEnvelope, SettingsThatMoveReachTheCoefficients)
{
    Envelope e;
    e.sampleRate = fs;
    e.set (10.0f, 100.0f, 50.0f, 200.0f);
    const float attack = e.attackCoef, release = e.releaseCoef;
    e.set (10.0f, 100.0f, 50.0f, 200.0f);
    EXPECT_EQ (e.attackCoef, attack);
    e.set (20.0f, 100.0f, 40.0f, 100.0f);
    EXPECT_LT (e.attackCoef, attack);
    EXPECT_GT (e.releaseCoef, release);
    EXPECT_FLOAT_EQ (e.sustain, 0.4f);
    const float shorter = e.releaseCoef;
    // The times passed next are the ones already set, so a check for changes that looked at the
    // times alone would keep the old coefficients. At twice the rate each step has to be smaller.
    e.sampleRate = 2.0 * fs; // the same times at another rate
    e.set (20.0f, 100.0f, 40.0f, 100.0f);
    EXPECT_LT (e.releaseCoef, shorter);
}

namespace
{
// The filter one sample at a time, as a voice ran it on each channel alone:
// what the stereo form must give to the bit.
float plainSaturate (float x) { return juce::dsp::FastMathApproximations::tanh (juce::jlimit (-5.0f, 5.0f, x)); }

// Filters one channel in place. Coefficients come from a filter that has already been set up, but
// the memory is passed in: two values for the state-variable form, four for the ladder. The order
// of the floating-point operations matters, because results are compared bit for bit; a
// rearrangement that is equal on paper can break the test.
void plainFilter (const zorbel::VoiceFilter& f, float* x, int n, float* svf, float* s)
{
    if (f.mode == 1)
    {
        // Feedback lowers the ladder's gain at low frequencies to 1 / (1 + ladderK). This factor
        // gives part of it back: at ladderK 4.2 it is 2.68 against a loss of 5.2.
        const float makeUp = 1.0f + 0.4f * f.ladderK;
        for (int i = 0; i < n; ++i)
        {
            const float in = plainSaturate (x[i] * f.driveGain) * f.driveNorm;
            // The saturated stage values are taken before any stage moves, since each stage below
            // subtracts its own old value. Reading them later would mix old and new state.
            const float t1 = plainSaturate (s[0]), t2 = plainSaturate (s[1]), t3 = plainSaturate (s[2]), t4 = plainSaturate (s[3]);
            // The feedback uses the last stage as the previous sample left it, a delay of one
            // sample in the loop. The stages after it, in contrast, each take the freshly updated
            // value of the one before.
            const float u = plainSaturate (in - f.ladderK * s[3]);
            s[0] += (u - t1) * f.ladderG;
            s[1] += (plainSaturate (s[0]) - t2) * f.ladderG;
            s[2] += (plainSaturate (s[1]) - t3) * f.ladderG;
            s[3] += (plainSaturate (s[2]) - t4) * f.ladderG;
            x[i] = s[3] * makeUp;
        }
        return;
    }
    const float g = f.g, k = f.k;
    // Solves the trapezoidal state-variable filter for the current sample directly, so its
    // feedback needs no one-sample delay. The k here is damping: the smaller it is, the stronger
    // the resonance.
    const float a1 = 1.0f / (1.0f + g * (g + k)), a2 = g * a1, a3 = g * a2;
    for (int i = 0; i < n; ++i)
    {
        const float in = plainSaturate (x[i] * f.driveGain) * f.driveNorm;
        const float w = in - svf[1];
        const float bp = a1 * svf[0] + a2 * w;
        const float lp = svf[1] + a2 * svf[0] + a3 * w;
        // The trapezoidal update, twice the output minus the old state. It must follow both bp and
        // lp, which are computed from the old states.
        svf[0] = 2.0f * bp - svf[0];
        svf[1] = 2.0f * lp - svf[1];
        // All these modes share the same two integrators and differ only in the mix: input minus k
        // times band-pass is the notch, and taking the low-pass off that too leaves the high-pass.
        // Mode 0 falls to the default, the low-pass.
        switch (f.mode)
        {
            case 2: x[i] = in - k * bp - lp; break;
            case 3: x[i] = bp; break;
            case 4: x[i] = in - k * bp; break;
            default: x[i] = lp; break;
        }
    }
}
} // namespace

// Runs the stereo filter and the plain loop over the same signals in eight calls, for every mode
// with and without drive. State carries over from call to call, so an error in saving it at the
// end of a call shows up in the next.
TEST (ZorbelVoiceFilter, StereoFormGivesThePlainFormToTheBit)
{
    for (int mode = 0; mode <= 4; ++mode)
    {
        for (float drive : { 0.0f, 0.7f })
        {
            // Two filters with the same settings: one runs the stereo form, the other lends its
            // coefficients and its per-channel memory to the plain loop, so neither run disturbs
            // the other.
            zorbel::VoiceFilter filter, plain;
            filter.sampleRate = plain.sampleRate = fs;
            const int n = 37; // not a whole number of vectors
            std::vector<float> left ((size_t) n * 8), right (left.size());
            for (size_t i = 0; i < left.size(); ++i)
            {
                // The channels carry different signals, so swapped or mixed channels cannot pass.
                // The left one peaks near 1.8, enough to bend the saturation.
                left[i] = 1.5f * std::sin (0.05f * (float) i) + 0.3f * std::sin (1.3f * (float) i);
                right[i] = 0.8f * std::sin (0.031f * (float) i + 1.0f);
            }
            auto plainLeft = left, plainRight = right;
            for (int call = 0; call < 8; ++call)
            {
                // The cutoff climbs from 300 to 2400 Hz, one step per call, so the state also has
                // to survive a change of coefficients.
                const float cutoff = 300.0f * (float) (call + 1);
                filter.setup (mode, cutoff, 0.6f, drive);
                plain.setup (mode, cutoff, 0.6f, drive);
                const auto at = (size_t) (call * n);
                filter.processStereo (left.data() + at, right.data() + at, n);
                plainFilter (plain, plainLeft.data() + at, n, plain.svfL, plain.ladderL);
                plainFilter (plain, plainRight.data() + at, n, plain.svfR, plain.ladderR);
            }
            int mismatches = 0;
            for (size_t i = 0; i < left.size(); ++i)
                mismatches += (left[i] != plainLeft[i]) + (right[i] != plainRight[i]);
            EXPECT_EQ (mismatches, 0) << "mode " << mode << ", drive " << drive;
            // Two silent outputs would match perfectly, so the signal must also be shown to have
            // come through.
            EXPECT_GT (testsupport::peakDb (left), -40.0f) << "mode " << mode;
        }
    }
}

TEST_F (VoiceFixture, RetriggerDuringTheReleaseRestartsFromTheCurrentLevel)
{
    voice.noteOn (60, 1.0f, ctx, false, nullptr, -1, 0);
    render (voice, 4800);
    voice.release (ctx);
    render (voice, 512);
    const float level = voice.env[0].level;
    // The level has to be clearly above zero at this point, otherwise a restart from zero would
    // look the same as one from the current level.
    ASSERT_GT (level, 0.05f);
    voice.noteOn (60, 1.0f, ctx, false, nullptr, -1, 0);
    // Read before anything more is rendered, so it is the value the new note starts with, not one
    // the attack has already moved.
    EXPECT_EQ (voice.env[0].level, level);
    EXPECT_EQ (voice.env[0].stage, Envelope::attack);
}

TEST_F (VoiceFixture, TakeOverFadesTheOldOutputOverThirtyTwoSamples)
{
    // A near-instant attack brings the first note up to level, so there is a real output value to
    // fade from.
    set (processor, "env1A", 0.1f);
    voice.noteOn (60, 1.0f, ctx, false, nullptr, -1, 0);
    render (voice, 2048);
    const float last = voice.lastOut[0];
    ASSERT_GT (std::abs (last), 1e-3f);

    set (processor, "aOn", 0.0f); // the new note is silent: only the fade is heard
    voice.noteOn (64, 1.0f, ctx, false, nullptr, -1, 0);
    const auto out = render (voice, 64);
    // The first sample repeats the old output in full (32/32), sample 16 is at half, sample 31 at
    // 1/32, and from sample 32 on there is nothing. Starting at the full value is what avoids a
    // click.
    for (int j = 0; j < 64; ++j)
        EXPECT_NEAR (out[(size_t) j], j < 32 ? (float) (32 - j) / 32.0f * last : 0.0f, 1e-6f) << j;

    Voice idle;
    idle.prepare (fs, 512);
    idle.noteOn (64, 1.0f, ctx, false, nullptr, -1, 0);
    EXPECT_EQ (testsupport::peakDb (render (idle, 64)), -200.0f) << "an idle voice starts without a fade";
}

TEST_F (VoiceFixture, GlideJumpsAtOneMillisecondOrLessAndGlidesAbove)
{
    for (float glide : { 0.0f, 0.5f, 1.0f })
    {
        set (processor, "glide", glide);
        voice.noteOn (60, 1.0f, ctx, false, nullptr, -1, 0);
        render (voice, 64);
        // The true asks for a glide from the voice's present pitch. With 1 ms or less the pitch
        // must be exactly 72 after the first chunk of 32 samples.
        voice.noteOn (72, 1.0f, ctx, true, nullptr, -1, 0);
        render (voice, 32);
        EXPECT_EQ (voice.pitch, 72.0f) << glide << " ms";
    }

    set (processor, "glide", 100.0f);
    voice.noteOn (60, 1.0f, ctx, false, nullptr, -1, 0);
    render (voice, 64);
    voice.noteOn (72, 1.0f, ctx, true, nullptr, -1, 0);
    const int chunks = 150; // 100 ms
    render (voice, chunks * 32);
    // The pitch moves once per 32-sample chunk, so the coefficient is worked out at the chunk
    // rate: 48000 / 32 x 0.1 s is 150 chunks per time constant, giving c of about 0.0066. After
    // 150 chunks 12 / e, or 4.41 semitones, are left, so the pitch is near 67.59.
    const double c = 1.0 - std::exp (-1.0 / (fs * 0.1 / 32.0));
    EXPECT_NEAR (voice.pitch, 72.0 - 12.0 * std::pow (1.0 - c, chunks), 1e-3);
    EXPECT_NEAR (72.0f - voice.pitch, 12.0f * std::exp (-1.0f), 0.05f) << "the glide time is the time constant";
}

TEST_F (VoiceFixture, ControlValuesChangeOnlyAtThirtyTwoSampleChunksOfEachCall)
{
    voice.noteOn (60, 1.0f, ctx, false, nullptr, -1, 0);
    // Copies of one voice that has just started share its phases and envelopes, so a difference
    // between them can only come from how the samples are split into calls.
    auto once = voice, split = voice, other = voice;
    const auto a = render (once, 33, 33);
    std::vector<float> l (33), r (33);
    split.render (l.data(), r.data(), 32, ctx);
    split.render (l.data() + 32, r.data() + 32, 1, ctx);
    EXPECT_EQ (a, l) << "33 samples are a chunk of 32 and a chunk of 1";
    // Calls of 16, 16 and 1 update the controls at samples 0, 16 and 32, where a single call
    // updates them at 0 and 32 only, so the audio differs.
    const auto b = render (other, 33, 16);
    EXPECT_NE (a, b);
    EXPECT_EQ (once.samplesSinceOn, 33);

    // The age counts render calls, not samples, which is why a call with no samples still raises
    // it while leaving the other count alone.
    const int age = once.age;
    once.render (l.data(), r.data(), 0, ctx);
    EXPECT_EQ (once.age, age + 1) << "an empty call only ages the voice";
}

TEST_F (VoiceFixture, FilterCutoffStaysBetweenTwentyHertzAndNearNyquist)
{
    const auto input = testsupport::noise (4800, 0.5f, 3);
    // Each run gets a new filter with zeroed memory, so equal outputs mean equal coefficients.
    auto filtered = [&] (int mode, float cutoff, float res) {
        zorbel::VoiceFilter f;
        f.sampleRate = fs;
        f.setup (mode, cutoff, res, 0.0f);
        auto x = input;
        float svf[2] {}, ladder[4] {};
        f.process (x.data(), (int) x.size(), svf, ladder);
        return x;
    };
    EXPECT_EQ (filtered (0, 5.0f, 0.1f), filtered (0, 20.0f, 0.1f));
    EXPECT_EQ (filtered (0, 40000.0f, 0.1f), filtered (0, 0.45f * 48000.0f, 0.1f));
    // Without this the two checks above would also pass if the lower limit sat higher than 20 Hz.
    EXPECT_NE (filtered (0, 30.0f, 0.1f), filtered (0, 20.0f, 0.1f));

    zorbel::VoiceFilter full;
    full.sampleRate = fs;
    full.setup (1, 1000.0f, 1.0f, 0.0f);
    // Full resonance leaves k at 0.1 rather than 0, so a little damping remains in the
    // state-variable modes. The ladder has its own feedback amount.
    EXPECT_FLOAT_EQ (full.k, 0.1f);
    EXPECT_FLOAT_EQ (full.ladderK, 4.2f);

    // Low-pass at 1 kHz on noise: the top octave is far below the band.
    const auto low = filtered (0, 1000.0f, 0.1f);
    EXPECT_GT (testsupport::goertzelDb (low, 300.0, fs) - testsupport::goertzelDb (low, 12000.0, fs), 30.0f);
    const auto high = filtered (2, 1000.0f, 0.1f);
    EXPECT_GT (testsupport::goertzelDb (high, 12000.0, fs) - testsupport::goertzelDb (high, 100.0, fs), 20.0f);
}

namespace
{
// Takes the signal by value and filters that copy in place, so the caller's input stays available
// as the reference for measuring gain.
testsupport::Signal throughFilter (testsupport::Signal x, int mode, float cutoff, float res, float drive)
{
    zorbel::VoiceFilter f;
    f.sampleRate = fs;
    f.setup (mode, cutoff, res, drive);
    float svf[2] {}, ladder[4] {};
    f.process (x.data(), (int) x.size(), svf, ladder);
    return x;
}
} // namespace

TEST (ZorbelVoiceFilter, ModesAndResonanceMeasuredOnNoise)
{
    // Quiet noise keeps the drive stage's tanh in its linear range.
    const auto input = testsupport::noise (48000, 0.02f, 9);
    struct Case
    {
        const char* what;
        int mode;
        float cutoff, res;
        double loHz, hiHz;
        float gainDb, tolerance; // a negative tolerance: at most gainDb
    };
    const float ladderFullRes = 20.0f * std::log10 (2.68f / 5.2f); // 1 + 0.4 x 4.2 over the loop's 1 / (1 + 4.2)
    // The expected gains follow from the filter shapes. A band-pass peaks at 1 / k: k 2 gives
    // -6.02 dB and k 0.1 gives +20 dB. Two poles fall 40 dB per decade, and the low-pass shows
    // about 2 dB more at 10 kHz because the bilinear transform squeezes frequencies towards
    // Nyquist. The ladder's four poles would fall about 72 dB in three octaves, so -60 dB is a
    // loose upper limit.
    const Case cases[] = {
        { "low-pass passes below", 0, 1000.0f, 0.0f, 100.0, 125.0, 0.0f, 0.3f },
        { "low-pass, a decade above", 0, 1000.0f, 0.0f, 9800.0, 10200.0, -42.0f, 3.0f },
        { "high-pass passes above", 2, 1000.0f, 0.0f, 9800.0, 10200.0, 0.0f, 0.3f },
        { "high-pass, a decade below", 2, 1000.0f, 0.0f, 98.0, 102.0, -40.0f, 1.0f },
        { "band-pass at its centre, k 2", 3, 1000.0f, 0.0f, 998.0, 1002.0, -6.02f, 0.3f },
        { "band-pass at full resonance, k 0.1", 3, 1000.0f, 1.0f, 998.0, 1002.0, 20.0f, 0.5f },
        { "notch at its centre", 4, 1000.0f, 0.0f, 999.0, 1001.0, -40.0f, -1.0f },
        { "notch passes far off", 4, 1000.0f, 0.0f, 9800.0, 10200.0, 0.0f, 0.3f },
        { "ladder passes below", 1, 2000.0f, 0.0f, 50.0, 150.0, 0.0f, 0.3f },
        { "ladder at full resonance keeps 2.68 of gain", 1, 2000.0f, 1.0f, 50.0, 150.0, ladderFullRes, 0.5f },
        { "ladder, three octaves above", 1, 1000.0f, 0.0f, 7800.0, 8200.0, -60.0f, -1.0f },
    };
    for (const auto& c : cases)
    {
        const auto out = throughFilter (input, c.mode, c.cutoff, c.res, 0.0f);
        // Output band power relative to the same band of the input, so the uneven spectrum of this
        // particular noise cancels out.
        const float gain = testsupport::bandPowerDb (out, fs, c.loHz, c.hiHz) - testsupport::bandPowerDb (input, fs, c.loHz, c.hiHz);
        if (c.tolerance < 0.0f)
            EXPECT_LT (gain, c.gainDb) << c.what;
        else
            EXPECT_NEAR (gain, c.gainDb, c.tolerance) << c.what;
    }

    // Drive shapes: a quiet sine stays clean at drive 0 and gains odd harmonics at full drive.
    const auto tone = testsupport::sine (200.0, fs, 48000, 0.1f);
    for (const auto& [drive, minThirdDb, maxThirdDb] : { std::tuple { 0.0f, -200.0f, -60.0f }, std::tuple { 1.0f, -35.0f, 0.0f } })
    {
        const auto out = throughFilter (tone, 0, 20000.0f, 0.0f, drive);
        // Saturation is symmetric and so adds odd harmonics; the third, at 600 Hz, is measured
        // relative to the 200 Hz tone. The 20 kHz cutoff keeps the filter itself from shaping
        // either of them.
        const float third = testsupport::goertzelDb (out, 600.0, fs) - testsupport::goertzelDb (out, 200.0, fs);
        EXPECT_GT (third, minThirdDb) << "drive " << drive;
        EXPECT_LT (third, maxThirdDb) << "drive " << drive;
    }
}

TEST_F (VoiceFixture, ReleasedNoteFadesOutAndTheVoiceEnds)
{
    set (processor, "env1R", 200.0f);
    set (processor, "aUni", 1.0f); // one steady voice: no unison beating in the levels
    voice.noteOn (69, 1.0f, ctx, false, nullptr, -1, 0);
    // The first 4800 samples are skipped so that the attack does not pull down the held level the
    // release is compared with.
    const float heldDb = testsupport::rmsDb (render (voice, 9600), 4800);
    ASSERT_GT (heldDb, -40.0f);
    voice.release (ctx);
    const auto tail = render (voice, (int) (0.6 * fs));
    EXPECT_GT (testsupport::rmsDb (tail, 0, 480), heldDb - 3.0f) << "the release starts from the held level";
    EXPECT_LT (testsupport::peakDb (tail, (size_t) ((0.2 + 0.3) * fs)), -80.0f) << "silent by the release time plus 0.3 s";
    EXPECT_FALSE (voice.active) << "the voice ends with its release";

    // Sustain 0: silent while held, but the voice lasts until its release ends.
    set (processor, "env1S", 0.0f);
    // A 10 ms decay reaches the zero sustain level long before the measurement at 0.8 s. Silence
    // alone must not end the voice, since the key is still held.
    set (processor, "env1D", 10.0f);
    voice.noteOn (69, 1.0f, ctx, false, nullptr, -1, 0);
    const auto held = render (voice, (int) fs);
    EXPECT_LT (testsupport::peakDb (held, (size_t) (0.8 * fs)), -80.0f);
    EXPECT_TRUE (voice.active);
    voice.release (ctx);
    render (voice, (int) (0.5 * fs));
    EXPECT_FALSE (voice.active);
}

TEST_F (VoiceFixture, LaneInstrumentIgnoresTheMatrixButFollowsPitchBend)
{
    set (processor, "mod1Src", 11.0f); // macro 1
    set (processor, "mod1Dst", 7.0f);  // pitch
    set (processor, "mod1Amt", 50.0f); // +12 semitones at full macro
    // The same route as the parameters above, written into the context by hand because no engine
    // fills it here: the 50 % amount becomes 0.5.
    ctx.slots[0] = { 11, 7, 0.5f };
    ctx.macro1 = 1.0f;

    auto instrument = std::make_shared<zorbel::LaneInstrument>();
    instrument->wavetable = processor.tables[5]; // one sine cycle
    instrument->cutoff = 20000.0f;
    voice.noteOn (69, 1.0f, ctx, false, instrument, 0, 5);
    render (voice, 4800);
    // Had the matrix reached this voice, the macro would have moved it an octave up to 880 Hz. The
    // samples rendered just before are thrown away so the measurement starts on a steady tone.
    EXPECT_NEAR (testsupport::dominantFrequency (render (voice, 9600), fs), 440.0, 2.0);

    // The context takes the bend in semitones: 2 turns 440 Hz into 440 x 2^(2/12), about 493.9 Hz.
    ctx.pitchBend = 2.0f;
    render (voice, 512);
    EXPECT_NEAR (testsupport::dominantFrequency (render (voice, 9600), fs), 440.0 * std::pow (2.0, 2.0 / 12.0), 2.0);

    Voice panel;
    panel.prepare (fs, 512);
    ctx.pitchBend = 0.0f;
    set (processor, "aUni", 1.0f);
    set (processor, "aPos", 0.0f);
    set (processor, "cutoff", 20000.0f);
    // The counter-check that the route really works: note 57 is 220 Hz by itself and sounds at 440
    // Hz only with the macro's 12 semitones added.
    panel.noteOn (57, 1.0f, ctx, false, nullptr, -1, 0);
    render (panel, 4800);
    EXPECT_NEAR (testsupport::dominantFrequency (render (panel, 9600), fs), 440.0, 2.0) << "the front panel follows the matrix";
}

// Note handling through the processor, the way MIDI arrives.
namespace
{
// Sends MIDI through the whole processor, one block of 256 samples at a time, and looks at the
// engine's voices afterwards.
struct NotesFixture : ProcessorFixture
{
    juce::AudioBuffer<float> buffer { 2, 256 };

    void SetUp() override
    {
        processor.prepareToPlay (fs, 256);
        set (processor, "poly", 0.0f);
    }

    // Messages sit on successive samples, so they take effect in the order written. An empty list
    // simply lets a block of time pass.
    void send (std::initializer_list<juce::MidiMessage> messages)
    {
        juce::MidiBuffer midi;
        int pos = 0;
        for (const auto& m : messages)
            midi.addEvent (m, pos++);
        processor.processBlock (buffer, midi);
    }

    void block() { send ({}); }

    // Sorted, because which voice a note lands on is the engine's choice. A note held by two
    // voices is listed twice, and heldOnly drops voices that are only ringing out their release.
    std::vector<int> sounding (bool heldOnly = false) const
    {
        std::vector<int> notes;
        for (const auto& v : processor.engine.voices)
            if (v.active && (! heldOnly || v.gate))
                notes.push_back (v.note);
        std::sort (notes.begin(), notes.end());
        return notes;
    }

    static juce::MidiMessage on (int n, float vel = 0.8f) { return juce::MidiMessage::noteOn (1, n, vel); }
    static juce::MidiMessage off (int n) { return juce::MidiMessage::noteOff (1, n); }
};
} // namespace

TEST_F (NotesFixture, PolyStealsTheVoiceRenderedMostAndPrefersReleasedOnes)
{
    set (processor, "env1R", 2000.0f);
    // One block per note makes the ages differ: note 30 has been rendered in all 32 blocks, note
    // 61 in just one.
    for (int n = 0; n < 32; ++n)
    {
        send ({ on (30 + n) });
    }
    ASSERT_EQ (sounding().size(), 32u);
    send ({ on (90) });
    auto notes = sounding();
    EXPECT_EQ (std::count (notes.begin(), notes.end(), 30), 0) << "the first note, rendered most, was stolen";
    EXPECT_EQ (std::count (notes.begin(), notes.end(), 90), 1);

    // The two second release keeps note 50 active, so every voice is still taken when note 91
    // arrives. By age alone note 31 would be the one to go.
    send ({ off (50) }); // a young note, released and still ringing
    block();
    send ({ on (91) });
    notes = sounding();
    EXPECT_EQ (std::count (notes.begin(), notes.end(), 50), 0) << "a released voice goes before any held one";
    EXPECT_EQ (std::count (notes.begin(), notes.end(), 31), 1);
}

TEST_F (NotesFixture, MonoReturnsToTheNewestHeldKeyWithoutRestarting)
{
    set (processor, "poly", 1.0f);
    send ({ on (60), on (62) });
    // Twenty blocks, about 107 ms, move the envelope on before its stage is noted, so a new attack
    // could be told apart from the old one.
    for (int i = 0; i < 20; ++i)
        block();
    // In mono mode one voice plays everything. The pointer is kept through the rest of the test,
    // so the checks also require that later keys stay on that same voice.
    const Voice* v = nullptr;
    for (const auto& voice : processor.engine.voices)
        if (voice.active)
            v = &voice;
    ASSERT_NE (v, nullptr);
    EXPECT_EQ (v->note, 62);
    const int stage = v->env[0].stage;

    send ({ off (62) });
    EXPECT_EQ (v->note, 60);
    // The returning key gets exactly 0.8, not the 102/127 (about 0.803) that its note-on carried
    // as a MIDI byte.
    EXPECT_FLOAT_EQ (v->velocity, 0.8f);
    EXPECT_EQ (v->env[0].stage, stage) << "no new attack";
    send ({ off (60) });
    EXPECT_FALSE (v->gate);

    // Releasing a key that is not sounding still re-sends the newest one.
    send ({ on (60), on (62), on (64) });
    send ({ off (60) });
    EXPECT_EQ (v->note, 64);
    EXPECT_TRUE (v->gate);
    // Releases the remaining keys, so the memory of held keys is empty before the 17 keys below
    // fill it.
    send ({ off (62), off (64) });

    // Only 16 keys are remembered: the 17th sounds but releasing it returns to the 16th.
    for (int n = 40; n < 57; ++n)
        send ({ on (n) });
    EXPECT_EQ (v->note, 56);
    send ({ off (56) });
    EXPECT_EQ (v->note, 55);
}

TEST_F (NotesFixture, PedalDefersReleasesAndARepressedKeyKeepsSounding)
{
    // The pedal message comes first, so it is already down when the keys are released.
    send ({ juce::MidiMessage::controllerEvent (1, 64, 127), on (60), on (64) });
    send ({ off (60), off (64) });
    EXPECT_EQ (sounding (true), (std::vector<int> { 60, 64 })) << "the pedal holds both";
    send ({ on (64) }); // re-pressed (a second voice): its deferred release is cleared
    send ({ juce::MidiMessage::controllerEvent (1, 64, 0) });
    EXPECT_EQ (sounding (true), (std::vector<int> { 64, 64 })) << "only 60 is released when the pedal rises";
}

TEST_F (NotesFixture, WheelsAndAllSoundOff)
{
    // The 14-bit wheel is centred on 8192 and spans two semitones each way. The top value, 16383,
    // is one step short of the full range: 8191 / 8192 x 2 = 1.99976.
    const std::pair<int, float> bends[] = { { 0, -2.0f }, { 8192, 0.0f }, { 16383, 1.99976f } };
    for (const auto& [wheel, semitones] : bends)
    {
        send ({ juce::MidiMessage::pitchWheel (1, wheel) });
        EXPECT_NEAR (processor.engine.getPitchBend(), semitones, 1e-5f) << wheel;
    }
    send ({ juce::MidiMessage::controllerEvent (1, 1, 127) });
    EXPECT_FLOAT_EQ (processor.engine.getModWheel(), 1.0f);

    set (processor, "dlyOn", 0.0f); // the start-up preset's delay rings on after the voices
    send ({ on (60), on (64), on (67) });
    EXPECT_EQ (sounding().size(), 3u);
    send ({ juce::MidiMessage::controllerEvent (1, 120, 0) });
    EXPECT_TRUE (sounding().empty()) << "all sound off stops every voice at once";
    juce::AudioBuffer<float> out (2, 256);
    juce::MidiBuffer none;
    processor.processBlock (out, none);
    EXPECT_EQ (processor.engine.voicePeak.load(), 0.0f) << "the voice bus is silent";
    // What is left is the output DC blocker letting go of the voices' offset.
    EXPECT_LT (out.getMagnitude (0, 256), 0.01f);
}

TEST_F (NotesFixture, ThirtyTwoVoicesAllocateNothing)
{
    set (processor, "env1R", 3000.0f);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    // 48 notes for 32 voices, so each block has to steal as well as start voices. The note-offs
    // that follow add releases to the same block.
    for (int n = 0; n < 48; ++n)
        midi.addEvent (on (30 + n), n);
    for (int n = 0; n < 16; ++n)
        midi.addEvent (off (30 + n), 60 + n);
    // A copy is played so that the original events remain intact for the later rounds, whatever
    // the processor does to the buffer it is given.
    juce::MidiBuffer copy (midi);
    processor.processBlock (buffer, copy); // first notes warm the voices
    for (int round = 0; round < 4; ++round)
    {
        copy.clear();
        copy.addEvents (midi, 0, -1, 0);
        // Created after the events are copied, so only the processor's own work is counted.
        testsupport::AllocationGuard guard;
        processor.processBlock (buffer, copy);
        EXPECT_TRUE (guard.clean()) << guard.describe();
    }
    EXPECT_EQ (sounding().size(), 32u);
}

TEST_F (NotesFixture, VelocityHasAFloorAndTheLastNoteIsPublished)
{
    struct Case
    {
        int note, velocityByte;
        float velocity, hz;
    };
    // Byte 1 is 1/127, about 0.008, and is raised to the floor of 0.05; byte 64 is above it and
    // passes unchanged as 64/127.
    const Case cases[] = { { 69, 127, 1.0f, 440.0f }, { 81, 1, 0.05f, 880.0f }, { 57, 64, 64.0f / 127.0f, 220.0f } };
    for (const auto& c : cases)
    {
        // All sound off goes first in the same block and frees every voice, so the new note lands
        // on voice 0, the one read below.
        send ({ juce::MidiMessage::controllerEvent (1, 120, 0), juce::MidiMessage::noteOn (1, c.note, (juce::uint8) c.velocityByte) });
        const auto& v = processor.engine.voices[0];
        ASSERT_TRUE (v.active) << c.note;
        EXPECT_EQ (v.note, c.note);
        EXPECT_FLOAT_EQ (v.velocity, c.velocity) << c.note;
        EXPECT_NEAR (processor.engine.lastNoteHz.load(), c.hz, 1e-3f) << c.note;
    }
}

namespace
{
// A two-lane song: lane 0 plays its own instrument, lane 1 the front panel.
std::shared_ptr<zorbel::Song> songWithInstrumentOnLaneZero (std::shared_ptr<const zorbel::Wavetable> table)
{
    auto instrument = std::make_shared<zorbel::LaneInstrument>();
    instrument->wavetable = std::move (table);
    auto song = std::make_shared<zorbel::Song>();
    // Lane 1 keeps an empty instrument pointer, which is what sends its notes to the front panel.
    song->lanes.resize (2);
    song->lanes[0].instrument = instrument;
    return song;
}
} // namespace

TEST_F (NotesFixture, KeyboardLanePlaysTheLanesInstrumentOrFallsBackToTheFrontPanel)
{
    processor.engine.setSong (songWithInstrumentOnLaneZero (processor.tables[5]));
    struct Case
    {
        int keyboardLane, lane, noteId;
        bool instrument;
    };
    const Case cases[] = {
        { -1, -1, 0, false },                                 // the front panel
        { 0, 0, zorbel::Engine::keyboardNoteId, true },       // the lane's own instrument
        { 1, -1, 0, false },                                  // a lane without an instrument
        { 7, -1, 0, false },                                  // no such lane
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.keyboardLane);
        processor.engine.keyboardLane = c.keyboardLane;
        send ({ juce::MidiMessage::controllerEvent (1, 120, 0), on (64) });
        const auto& v = processor.engine.voices[0];
        ASSERT_TRUE (v.active);
        EXPECT_EQ (v.lane, c.lane);
        EXPECT_EQ (v.laneNoteId, c.noteId);
        EXPECT_EQ (v.instrument != nullptr, c.instrument);
        send ({ off (64) });
        EXPECT_FALSE (v.gate) << "the key's release reaches the voice it started";
    }

    // Lane notes are polyphonic whatever the front panel's mode.
    set (processor, "poly", 1.0f);
    processor.engine.keyboardLane = 0;
    // Two voices are held although the front panel was just set to mono, where the second key
    // would have taken over the first.
    send ({ juce::MidiMessage::controllerEvent (1, 120, 0), on (60), on (64) });
    EXPECT_EQ (sounding (true), (std::vector<int> { 60, 64 }));
}

TEST_F (NotesFixture, LaneInstrumentsAreFreedOffTheAudioThread)
{
    // The voice holds the only playing reference to the lane's instrument and
    // its table once the song is replaced; starting another note on that voice
    // must not free them on the audio thread.
    std::weak_ptr<const zorbel::LaneInstrument> instrument;
    std::weak_ptr<const zorbel::Wavetable> table;
    {
        std::array<float, zorbel::Wavetable::frameLength> cycle {};
        for (size_t k = 0; k < cycle.size(); ++k)
            cycle[k] = std::sin (juce::MathConstants<float>::twoPi * (float) k / (float) cycle.size());
        auto sine = std::make_shared<zorbel::Wavetable>();
        sine->build ({ cycle });
        table = sine;
        auto song = songWithInstrumentOnLaneZero (sine);
        instrument = song->lanes[0].instrument;
        processor.engine.setSong (song);
    }
    processor.engine.keyboardLane = 0;
    send ({ on (60) });
    ASSERT_EQ (processor.engine.voices[0].instrument, instrument.lock());

    // The order matters: the song is replaced, a block lets the audio side take up the change, and
    // only then are unused objects collected. What survives is held by the voice.
    processor.engine.setSong (nullptr);
    block();
    processor.engine.publisher.collect();
    ASSERT_FALSE (instrument.expired()) << "still sounding in a voice";

    send ({ juce::MidiMessage::controllerEvent (1, 120, 0) });
    // The buffer is filled before the guard exists, so building the note does not count as an
    // allocation of the audio thread.
    juce::MidiBuffer next;
    next.addEvent (on (62), 0);
    {
        testsupport::AllocationGuard guard;
        processor.processBlock (buffer, next);
        EXPECT_TRUE (guard.clean()) << guard.describe();
    }
    // The new note dropped the voice's reference, yet the instrument is not freed until the
    // collection below.
    EXPECT_EQ (processor.engine.voices[0].instrument, nullptr);

    processor.engine.publisher.collect();
    EXPECT_TRUE (instrument.expired()) << "freed by the collecting thread";
    processor.engine.publisher.collect(); // the table's last holder was the instrument
    EXPECT_TRUE (table.expired());
}

/*
 * Checks the wavetable engine from its stored tables up to its rendered sound. Shapes are sampled
 * into one-cycle frames, built into tables and measured harmonic by harmonic at each band-limited
 * level. An oscillator is then prepared, given a table and settings, and rendered in short blocks
 * whose pitch, level and panning are compared with values worked out by hand. The last test runs
 * the oscillator beside a scalar reference from identical phases and demands equal bits. Phases
 * live in the oscillator, so successive renders continue one another.
 */
#include "Fixture.h"

#include "zorbel/engine/Wavetable.h"

#include "Measure.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <numeric>

using namespace zorbeltest;
using zorbel::Wavetable;
using zorbel::WavetableOsc;

namespace
{
// CPU time of the calling thread: what the work costs, not how busy the machine is.
double threadMilliseconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec * 1e-6;
}
} // namespace

TEST (ZorbelWavetable, InstanceConstructionStaysQuick)
{
    // Declared before the loop so that JUCE stays initialised until the last processor has been
    // destroyed.
    juce::ScopedJuceInitialiser_GUI juce;
    // The best of three: on a loaded machine most of a construction is the
    // kernel mapping the tables' 26 MB, which other processes slow down.
    double best = 1e9;
    for (int i = 0; i < 3; ++i)
    {
        // The inner braces destroy the processor before the clock is read again, so each figure
        // covers construction and destruction together.
        const auto start = threadMilliseconds();
        { ZorbelProcessor processor; }
        best = std::min (best, threadMilliseconds() - start);
    }
    std::printf ("processor constructed in %.0f ms of CPU\n", best);
    EXPECT_LT (best, 500.0) << "hosts and the LV2 helper construct instances as they load them";
}

namespace
{
using Frame = std::array<float, Wavetable::frameLength>;
constexpr double fs = 48000.0;

// Samples the shape at k / frameLength, so x = 1 is never evaluated: it is the first point of the
// next cycle, and storing it would repeat a sample at the seam.
Frame frameOf (std::function<float (double)> shape) // x in [0, 1)
{
    Frame f {};
    for (int k = 0; k < Wavetable::frameLength; ++k)
        f[(size_t) k] = shape ((double) k / Wavetable::frameLength);
    return f;
}

Frame sineFrame (int harmonic, float offset = 0.0f)
{
    return frameOf ([=] (double x) { return offset + (float) std::sin (2.0 * juce::MathConstants<double>::pi * harmonic * x); });
}

// Returns a shared pointer because the oscillator's table member takes one, which lets a test
// assign the result directly.
std::shared_ptr<Wavetable> build (std::vector<Frame> frames)
{
    auto t = std::make_shared<Wavetable>();
    t->build (frames);
    return t;
}

// Copies exactly one cycle and leaves out the wrap sample stored after it. Including that sample
// would break the whole-cycle length that the harmonic measurement and the mean rely on.
testsupport::Signal levelSignal (const Wavetable& t, int frame, int level)
{
    const float* p = t.level (frame, level);
    return testsupport::Signal (p, p + Wavetable::frameLength);
}

// Level of harmonic h in one stored cycle, in dB re a full-scale sine.
float harmonicDb (const Wavetable& t, int frame, int level, int h)
{
    return testsupport::cycleHarmonicDb (levelSignal (t, frame, level), h);
}

struct Rendered
{
    testsupport::Signal left, right;
};

// Renders at unity gain in blocks of 32 samples, with a shorter last block when n is no multiple
// of 32. The output buffers start at zero because rendering adds to them. Phases are not reset
// here, so a second call on the same oscillator carries on where the first stopped.
Rendered play (WavetableOsc& osc, float freq, float position = 0.0f, float pan = 0.0f, int n = 48000,
               const float* pm = nullptr)
{
    Rendered r { testsupport::Signal ((size_t) n), testsupport::Signal ((size_t) n) };
    for (int start = 0; start < n; start += 32)
    {
        const int len = std::min (32, n - start);
        // The modulation pointer advances with the output, so pm must hold at least n samples and
        // pm[start] belongs to output sample start.
        osc.render (r.left.data() + start, r.right.data() + start, len, freq, position, 1.0f, pan,
                    pm == nullptr ? nullptr : pm + start);
    }
    return r;
}
} // namespace

TEST (ZorbelWavetable, PureSineGivesTenEqualLevelsOfPeakOne)
{
    const auto table = build ({ sineFrame (1) });
    ASSERT_EQ (table->numFrames, 1);
    ASSERT_EQ (table->samples.size(), (size_t) Wavetable::floatsPerFrame);
    const auto reference = levelSignal (*table, 0, 0);
    for (int l = 0; l < Wavetable::numLevels; ++l)
    {
        const auto level = levelSignal (*table, 0, l);
        EXPECT_NEAR (testsupport::peakDb (level), 0.0f, 0.01f) << "level " << l;
        // The step of 61 shares no factor with 2048, so the 34 points checked per level fall at
        // varied places in the cycle.
        for (int k = 0; k < Wavetable::frameLength; k += 61)
            EXPECT_NEAR (level[(size_t) k], std::sin (juce::MathConstants<double>::twoPi * k / 2048.0), 1e-4) << "level " << l;
        // The extra sample repeats the first one, so interpolating after the last sample of the
        // cycle needs no index wrap.
        EXPECT_EQ (table->level (0, l)[Wavetable::frameLength], level[0]) << "wrap sample";
    }
}

TEST (ZorbelWavetable, LevelsKeepTheirHarmonicsAndNoDc)
{
    // The added 0.4 gives the builder a DC offset to remove; without it the mean check below would
    // prove nothing, since a plain saw already averages close to zero.
    const auto table = build ({ frameOf ([] (double x) { return (float) (2.0 * x - 1.0) + 0.4f; }) });
    // Each level halves the harmonics of the one before: level l keeps 512 >> l, so level 4 ends
    // at 32 and level 9 at 1. A saw's harmonic h has amplitude 2 / (pi h), about -58 dB at 512,
    // which leaves room above the -80 dB limit.
    EXPECT_GT (harmonicDb (*table, 0, 0, 512), -80.0f) << "level 0 keeps harmonic 512";
    EXPECT_LT (harmonicDb (*table, 0, 0, 513), -100.0f);
    EXPECT_GT (harmonicDb (*table, 0, 4, 32), -60.0f);
    EXPECT_LT (harmonicDb (*table, 0, 4, 33), -100.0f);
    EXPECT_LT (harmonicDb (*table, 0, 9, 2), -100.0f) << "level 9 is a single sine";
    for (int l = 0; l < Wavetable::numLevels; ++l)
    {
        const auto s = levelSignal (*table, 0, l);
        const double mean = std::accumulate (s.begin(), s.end(), 0.0) / (double) s.size();
        EXPECT_NEAR (mean, 0.0, 1e-5) << "DC left in level " << l;
    }
    float peak = 0.0f;
    for (auto v : levelSignal (*table, 0, 0))
        peak = std::max (peak, std::abs (v));
    EXPECT_FLOAT_EQ (peak, 1.0f);
}

TEST (ZorbelWavetable, LevelChoiceFollowsThePitch)
{
    struct Case
    {
        double freq;
        int warp;
        float amount;
        int level;
    };
    // Without warp, the expected level is the first whose top harmonic does not pass 24000 Hz. At
    // 100 Hz level 1 would reach 25600 Hz, so level 2 with its 128 harmonics is right; at 12000 Hz
    // level 8 reaches exactly 24000 Hz and still qualifies. Warp 2 moves one level up at amount
    // 0.5 but not at 0.3, and level 9 is the last there is.
    const Case cases[] = {
        { 100.0, 0, 0.0f, 2 }, { 100.0, 2, 0.5f, 3 }, { 100.0, 2, 0.3f, 2 }, { 20.0, 0, 0.0f, 0 },
        { 12000.0, 0, 0.0f, 8 }, { 13000.0, 0, 0.0f, 9 }, { 13000.0, 1, 1.0f, 9 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (WavetableOsc::levelFor ((float) (c.freq / fs), c.warp, c.amount), c.level) << c.freq << " Hz, warp " << c.warp;

    // Heard: a 100 Hz saw keeps harmonic 128 and nothing above it.
    WavetableOsc osc;
    osc.prepare (fs);
    osc.table = build ({ frameOf ([] (double x) { return (float) (2.0 * x - 1.0); }) });
    const auto out = play (osc, 100.0f);
    // Harmonic 128 of the saw is near -46 dB and centre panning takes off 6 dB more, so the -60 dB
    // limit leaves some margin for the table's peak scaling.
    EXPECT_GT (testsupport::goertzelDb (out.left, 12800.0, fs), -60.0f);
    EXPECT_LT (testsupport::goertzelDb (out.left, 13000.0, fs), -90.0f);
}

TEST (ZorbelWavetable, PositionMovesAcrossTheFrames)
{
    WavetableOsc osc;
    osc.prepare (fs);
    osc.table = build ({ sineFrame (1), sineFrame (3) });
    EXPECT_NEAR (testsupport::dominantFrequency (play (osc, 200.0f, 0.0f).left, fs), 200.0, 1.0);
    // Position 1 reads only the second frame, which holds three sine cycles, so 200 Hz is heard as
    // 600 Hz.
    const auto last = play (osc, 200.0f, 1.0f).left;
    EXPECT_NEAR (testsupport::dominantFrequency (last, fs), 600.0, 1.0);
    EXPECT_LT (testsupport::goertzelDb (last, 200.0, fs), -100.0f) << "position 1 is the last frame exactly";

    osc.table = build ({ sineFrame (1) });
    // With one frame the position is multiplied by zero frames of travel. The expected -6.02 dB is
    // the centre gain: pan and unison spread each contribute cos(45 degrees), and 0.7071 squared
    // is 0.5.
    for (float position : { 0.0f, 0.5f, 1.0f })
        EXPECT_NEAR (testsupport::goertzelDb (play (osc, 200.0f, position).left, 200.0, fs), 20.0f * std::log10 (0.5f), 0.05f)
            << "one frame plays alike everywhere";
}

TEST (ZorbelWavetable, UnisonDetuneAndPanLaw)
{
    WavetableOsc osc;
    osc.prepare (fs);
    osc.table = build ({ sineFrame (1) });

    osc.voices = 2;
    osc.detune = 1.0f;
    osc.width = 0.0f;
    const auto spread = play (osc, 1000.0f).left;
    // Full detune puts the two voices 38 cents either side of the note, at about 978.3 and 1022.2
    // Hz. Each has gain 0.5 / sqrt(2), about -9 dB, and no voice is left at 1000 Hz itself.
    const double down = 1000.0 * std::pow (2.0, -38.0 / 1200.0), up = 1000.0 * std::pow (2.0, 38.0 / 1200.0);
    EXPECT_GT (testsupport::goertzelDb (spread, down, fs), -15.0f);
    EXPECT_GT (testsupport::goertzelDb (spread, up, fs), -15.0f);
    EXPECT_LT (testsupport::goertzelDb (spread, 1000.0, fs), -40.0f);

    osc.voices = 1;
    osc.detune = 1.0f;
    osc.width = 1.0f; // one voice: neither detune nor width act
    const auto centre = play (osc, 1000.0f);
    EXPECT_NEAR (testsupport::goertzelDb (centre.left, 1000.0, fs), 20.0f * std::log10 (0.5f), 0.05f);
    EXPECT_NEAR (testsupport::goertzelDb (centre.right, 1000.0, fs), 20.0f * std::log10 (0.5f), 0.05f);

    // Pan -1 makes the right gain sin(0), so that side is silent, while the left gain rises from
    // 0.5 to 0.7071.
    const auto hardLeft = play (osc, 1000.0f, 0.0f, -1.0f);
    EXPECT_GT (testsupport::rmsDb (hardLeft.left), -10.0f);
    EXPECT_LT (testsupport::peakDb (hardLeft.right), -120.0f);
}

TEST (ZorbelWavetable, SyncAtAmountZeroRunsAtTheMastersRate)
{
    WavetableOsc osc;
    osc.prepare (fs);
    osc.table = build ({ sineFrame (1) });
    osc.warp = WavetableOsc::sync;
    osc.warpAmt = 0.0f;
    EXPECT_NEAR (testsupport::dominantFrequency (play (osc, 440.0f).left, fs), 440.0, 1.0);
    osc.warpAmt = 1.0f; // the slave runs 8 times faster and restarts with the master
    // The slave's speed is 1 + 7 * amount times the master's, so full amount gives 8 * 440 = 3520
    // Hz. Being a whole multiple, it completes its cycles just as the master restarts it.
    const auto hard = play (osc, 440.0f).left;
    EXPECT_NEAR (testsupport::dominantFrequency (hard, fs), 3520.0, 5.0);
}

TEST (ZorbelWavetable, WarpedReadNeverLeavesItsLevel)
{
    // Two frames at level 9: the value after frame 0's level 9 wrap sample is
    // frame 1's level 0. Poisoned, any read past the level shows as NaN.
    auto table = build ({ sineFrame (1), sineFrame (1) });
    // A NaN survives interpolation even when its weight is zero, so a stray read shows however
    // little it would have added to the sound.
    table->samples[(size_t) Wavetable::floatsPerFrame] = std::numeric_limits<float>::quiet_NaN();
    const float* level9 = table->level (0, 9);
    EXPECT_EQ (WavetableOsc::read (level9, 1.0f), level9[0]);
    // This is the largest float below 1. Scaled by 2048 it still falls in the last interval, whose
    // right neighbour is the wrap sample.
    EXPECT_TRUE (std::isfinite (WavetableOsc::read (level9, 0.99999994f)));

    WavetableOsc osc;
    osc.prepare (fs);
    osc.table = table;
    osc.warp = WavetableOsc::fmFromB;
    osc.warpAmt = 1.0f;
    // Starting at phase 0 leaves the tiny negative modulation alone to decide the first read
    // position.
    for (auto& p : osc.phases)
        p.phase = 0.0f;
    // p + 0.5 pm = -1e-9 on the first sample: its fraction rounds to exactly 1.
    std::vector<float> pm (64, -2e-9f);
    // At 14000 Hz a second harmonic would lie at 28000 Hz, above half the sample rate, so the
    // oscillator has to read level 9, the one next to the poisoned sample.
    const auto out = play (osc, 14000.0f, 0.0f, 0.0f, 64, pm.data());
    EXPECT_TRUE (testsupport::allFinite (out.left));
    EXPECT_TRUE (testsupport::allFinite (out.right));
}

TEST (ZorbelWavetable, FactoryTables)
{
    const auto tables = zorbel::makeFactoryTables();
    // The order matters as well as the names: the factory tests pick tables by index, such as 2
    // for "Harmonia" and 4 for "Digital".
    const char* names[] = { "Basics", "Pulse", "Harmonia", "Vox", "Digital", "Captured (empty)" };
    for (size_t i = 0; i < tables.size(); ++i)
    {
        EXPECT_EQ (tables[i]->name, names[i]);
        EXPECT_EQ (tables[i]->numFrames, i < 5 ? 64 : 1) << names[i];
        // The peak is taken over all of a table's frames, so a single frame may stay below 1.
        float peak = 0.0f;
        for (int f = 0; f < tables[i]->numFrames; ++f)
            for (auto v : levelSignal (*tables[i], f, 0))
                peak = std::max (peak, std::abs (v));
        EXPECT_FLOAT_EQ (peak, 1.0f) << names[i];
    }

    const auto& basics = *tables[0];
    EXPECT_LT (harmonicDb (basics, 0, 0, 2), -80.0f) << "frame 0 is a pure sine";
    EXPECT_LT (harmonicDb (basics, 0, 0, 3), -80.0f);
    const auto pulse = levelSignal (basics, 63, 0); // width 0.15
    // Width 0.15 puts the falling edge near sample 307. Both loops keep clear of it and of the
    // cycle's ends, where the band-limited edges cross zero.
    for (int k = 80; k < 250; k += 10)
        EXPECT_GT (pulse[(size_t) k], 0.0f) << k;
    for (int k = 360; k < 2000; k += 40)
        EXPECT_LT (pulse[(size_t) k], 0.0f) << k;

    // "Harmonia" frame 0 damps every even harmonic to 0.12 of its tilt.
    const auto& harmonia = *tables[2];
    const float tilt = 1.9f;
    // Harmonic h has amplitude h^-tilt before damping, so the expected difference is -18.4 dB of
    // damping plus 6.7 dB for the lower harmonic, about -11.7 dB.
    const float expectedDrop = 20.0f * std::log10 (0.12f * std::pow (2.0f, -tilt) / std::pow (3.0f, -tilt));
    EXPECT_NEAR (harmonicDb (harmonia, 0, 0, 2) - harmonicDb (harmonia, 0, 0, 3), expectedDrop, 0.2f);

    // "Digital" frame 0 has a low index: mostly its fundamental.
    EXPECT_GT (harmonicDb (*tables[4], 0, 0, 1) - harmonicDb (*tables[4], 0, 0, 2), 15.0f);
}

TEST (ZorbelWavetable, FactoryPulseHarmoniaAndDigitalFrames)
{
    const auto tables = zorbel::makeFactoryTables();

    // "Pulse": the high part of the cycle is the pulse width, 0.5 down to 0.02
    // (counted above the middle of the cycle's range: removing DC lifts a narrow pulse).
    for (const auto& [frame, width] : { std::pair { 0, 0.5 }, std::pair { 63, 0.02 } })
    {
        const auto cycle = levelSignal (*tables[1], frame, 0);
        const auto [low, high] = std::minmax_element (cycle.begin(), cycle.end());
        const float middle = 0.5f * (*low + *high);
        const auto above = std::count_if (cycle.begin(), cycle.end(), [=] (float v) { return v > middle; });
        // The expected counts are 1024 samples for width 0.5 and about 41 for 0.02; the tolerance
        // of 3 absorbs the sloping edges.
        EXPECT_NEAR ((double) above, width * Wavetable::frameLength, 3.0) << "frame " << frame;
        // Counting alone would accept a pulse anywhere in the cycle, so this also looks at its
        // middle, samples 512 and 20.
        EXPECT_GT (cycle[(size_t) (width * 0.5 * Wavetable::frameLength)], middle) << "the pulse starts the cycle, frame " << frame;
    }

    // "Harmonia" frame 63 damps every 11th harmonic to 0.12 of its tilt (1.9 - 1.2 = 0.7).
    const auto& harmonia = *tables[2];
    const float drop = 20.0f * std::log10 (0.12f * std::pow (11.0f / 10.0f, -0.7f));
    EXPECT_NEAR (harmonicDb (harmonia, 63, 0, 11) - harmonicDb (harmonia, 63, 0, 10), drop, 0.2f);
    EXPECT_NEAR (harmonicDb (harmonia, 63, 0, 12) - harmonicDb (harmonia, 63, 0, 10), 20.0f * std::log10 (std::pow (1.2f, -0.7f)), 0.2f)
        << "12 is no multiple of 11";

    // "Digital" is sin(theta + d sin(r theta)): harmonic 1 + n r carries J_n(d)
    // and harmonic -(1 + n r) carries -J_n(d). Frame 0 has r 1, d 0.2; frame 63 r 5, d 6.5.
    const auto& digital = *tables[4];
    // The library function takes only orders from zero up, so negative ones use J_-n = (-1)^n J_n.
    auto bessel = [] (int n, double d) { return n >= 0 ? std::cyl_bessel_j ((double) n, d) : ((n % 2 == 0) ? 1 : -1) * std::cyl_bessel_j ((double) -n, d); };
    // Adds up every sideband that lands on harmonic h, directly or folded from -h. With r = 1 and
    // h = 2, n = 1 gives J_1 and n = -3 gives -J_-3 = J_3. With r = 5, harmonic 4 comes from n =
    // -1 alone and harmonic 6 from n = 1 alone, both J_1(d).
    auto expectedDb = [&] (int h, int r, double d) {
        double sum = 0.0;
        for (int n = -200; n <= 200; ++n)
        {
            const int k = 1 + n * r;
            if (k == h)
                sum += bessel (n, d);
            else if (k == -h)
                sum -= bessel (n, d);
        }
        // The floor keeps the logarithm finite when no sideband reaches h.
        return 20.0 * std::log10 (std::max (std::abs (sum), 1e-12));
    };
    struct Case
    {
        int frame, r;
        double d;
        int harmonic;
    };
    const Case cases[] = {
        { 0, 1, 0.2, 2 }, { 0, 1, 0.2, 3 },
        { 63, 5, 6.5, 4 }, { 63, 5, 6.5, 6 }, { 63, 5, 6.5, 9 }, { 63, 5, 6.5, 11 }, { 63, 5, 6.5, 16 },
    };
    // Comparing each harmonic with the fundamental cancels the scaling applied to the whole table.
    for (const auto& c : cases)
        EXPECT_NEAR (harmonicDb (digital, c.frame, 0, c.harmonic) - harmonicDb (digital, c.frame, 0, 1),
                     expectedDb (c.harmonic, c.r, c.d) - expectedDb (1, c.r, c.d), 0.1)
            << "frame " << c.frame << ", harmonic " << c.harmonic;
    // With ratio 5 the sidebands sit at 1 + 5n, so after folding only harmonics one away from a
    // multiple of 5 can sound: 1, 4, 6, 9, 11 and so on.
    for (int h : { 2, 3, 5, 7, 8, 10 })
        EXPECT_LT (harmonicDb (digital, 63, 0, h) - harmonicDb (digital, 63, 0, 1), -80.0f) << "ratio 5 leaves out harmonic " << h;
}

namespace
{
// The oscillator one sample and one unison voice at a time, everything worked
// out on every call: the form the wide reads and the kept spread must give
// to the bit.
void plainRender (WavetableOsc& o, float* outL, float* outR, int numSamples, float freq, float position, float gain,
                  float pan, const float* pm)
{
    const double increment = (double) freq / o.sampleRate;
    const int n = o.table->numFrames;
    // Position spans the n - 1 gaps between frames. With three frames, 0.8 gives 1.6: frames 1 and
    // 2 mixed with weight 0.6. At position 1 both indices clamp to the last frame and the weight
    // is 0.
    const float fp = (float) (n - 1) * position;
    const int i0 = juce::jlimit (0, n - 1, (int) fp);
    const int i1 = std::max (0, std::min (i0 + 1, n - 1));
    const float ff = fp - std::trunc (fp);
    const int count = std::min (o.voices, 8);
    // Dividing by the root of the voice count keeps the summed power of detuned voices steady:
    // four voices play at half gain each.
    const float g = gain / std::sqrt ((float) count);
    const float theta = (pan * 0.5f + 0.5f) * juce::MathConstants<float>::halfPi;
    const float gL = g * std::cos (theta), gR = g * std::sin (theta);
    const float inc = (float) increment;
    for (int i = 0; i < count; ++i)
    {
        // Spreads the voices evenly from -1 to 1, so three get -1, 0 and 1. A single voice sits at
        // 0, which also avoids dividing by zero.
        const float u = count == 1 ? 0.0f : 2.0f * (float) i / (float) (count - 1) - 1.0f;
        const float incI = inc * std::pow (2.0f, o.detune * u * 38.0f / 1200.0f);
        // At full width the first voice goes wholly left and the last wholly right; at width 0 all
        // share the centre angle.
        const float phi = (u * o.width * 0.5f + 0.5f) * juce::MathConstants<float>::halfPi;
        const float left = gL * std::cos (phi), right = gR * std::sin (phi);
        // Chosen per voice from its detuned increment, so voices of one note may read different
        // levels.
        const int l = WavetableOsc::levelFor (incI, o.warp, o.warpAmt);
        const float* a0 = o.table->level (i0, l);
        const float* a1 = o.table->level (i1, l);
        const float syncInc = (o.warpAmt * 7.0f + 1.0f) * incI;
        const float bendPower = 6.0f * o.warpAmt + 1.0f;
        const float pulseWidth = 0.5f - 0.45f * o.warpAmt;
        float p = o.phases[(size_t) i].phase;
        float sp = o.phases[(size_t) i].syncPhase;
        for (int j = 0; j < numSamples; ++j)
        {
            float q = p;
            switch (o.warp)
            {
                case WavetableOsc::sync:
                    // Tests the same sum that wraps the master below, so the slave restarts on the
                    // sample just before the master's phase wraps. The slave's phase is not
                    // wrapped itself; only its fraction is read.
                    sp = (p + incI >= 1.0f) ? 0.0f : sp + syncInc;
                    q = sp - std::floor (sp);
                    break;
                case WavetableOsc::bend: q = std::pow (p, bendPower); break;
                case WavetableOsc::pwm:
                    // Squeezes the first half of the table into pulseWidth and stretches the
                    // second half over the rest. At amount 1 the width is 0.05: p = 0.025 reads at
                    // 0.25 and p = 0.525 at 0.75.
                    q = p < pulseWidth ? 0.5f * p / pulseWidth : 0.5f + 0.5f * (p - pulseWidth) / (1.0f - pulseWidth);
                    break;
                case WavetableOsc::fmFromB:
                    if (pm != nullptr)
                    {
                        const float x = p + 0.5f * o.warpAmt * pm[j];
                        // Subtracting the floor also brings negative positions into range, but
                        // rounding can yield exactly 1, which the wrap sample covers.
                        q = x - std::floor (x);
                    }
                    break;
                default: break;
            }
            const float s0 = WavetableOsc::read (a0, q), s1 = WavetableOsc::read (a1, q);
            const float v = s0 + (s1 - s0) * ff;
            outL[j] += v * left;
            outR[j] += v * right;
            p += incI;
            if (p >= 1.0f)
                p -= 1.0f;
        }
        // Only voices that played are written back; a voice left out by a lower count keeps its
        // phase until it returns.
        o.phases[(size_t) i].phase = p;
        o.phases[(size_t) i].syncPhase = sp;
    }
}
} // namespace

TEST (ZorbelWavetable, OscillatorGivesItsPlainFormToTheBit)
{
    const auto table = build ({ sineFrame (1), frameOf ([] (double x) { return (float) (2.0 * x - 1.0); }), sineFrame (5) });
    struct Case
    {
        int voices, warp;
        float warpAmt, detune, width, pan, freq;
        int length; // samples per call: odd ones leave a tail past the wide reads
    };
    const Case cases[] = {
        { 5, WavetableOsc::none, 0.0f, 0.24f, 0.6f, 0.0f, 261.6f, 512 },
        { 8, WavetableOsc::none, 0.0f, 1.0f, 1.0f, -0.7f, 3520.0f, 37 },
        { 1, WavetableOsc::none, 0.0f, 0.3f, 0.5f, 0.4f, 110.0f, 1 },
        { 3, WavetableOsc::sync, 0.55f, 0.18f, 0.6f, 0.2f, 440.0f, 77 },
        { 4, WavetableOsc::bend, 0.4f, 0.1f, 0.3f, -1.0f, 880.0f, 32 },
        { 3, WavetableOsc::pwm, 0.45f, 0.15f, 0.9f, 1.0f, 55.0f, 130 },
        { 2, WavetableOsc::fmFromB, 0.62f, 0.2f, 0.4f, 0.0f, 660.0f, 64 },
    };
    for (const auto& c : cases)
    {
        WavetableOsc wide, plain;
        for (auto* o : { &wide, &plain })
        {
            o->prepare (fs);
            o->table = table;
            o->voices = c.voices;
            o->warp = c.warp;
            o->warpAmt = c.warpAmt;
            o->detune = c.detune;
            o->width = c.width;
        }
        // Both oscillators need identical starting phases. The largest, 7 * 0.137 = 0.959, stays
        // below 1 as the phase wrap expects.
        for (size_t i = 0; i < plain.phases.size(); ++i)
            plain.phases[i] = wide.phases[i] = { (float) i * 0.137f, (float) i * 0.071f };

        const int calls = 6;
        std::vector<float> wideL ((size_t) (c.length * calls)), wideR (wideL.size()), plainL (wideL.size()), plainR (wideL.size());
        std::vector<float> pm (wideL.size());
        for (size_t j = 0; j < pm.size(); ++j)
            pm[j] = std::sin (0.013f * (float) j);
        for (int call = 0; call < calls; ++call)
        {
            // Settings move between calls: what is kept from one call must follow.
            const float moved = call < 3 ? 0.0f : 0.05f * (float) call;
            for (auto* o : { &wide, &plain })
            {
                o->detune = c.detune + moved;
                o->width = c.width - moved;
                // One voice drops out for call 4 and returns for call 5, so its phase must survive
                // the pause unchanged.
                o->voices = call == 4 ? std::max (1, c.voices - 1) : c.voices;
            }
            const float pan = juce::jlimit (-1.0f, 1.0f, c.pan + moved);
            const float position = 0.3f + 0.1f * (float) call;
            const auto at = (size_t) (c.length * call);
            const float* mod = c.warp == WavetableOsc::fmFromB ? pm.data() + at : nullptr;
            wide.render (wideL.data() + at, wideR.data() + at, c.length, c.freq, position, 0.8f, pan, mod);
            plainRender (plain, plainL.data() + at, plainR.data() + at, c.length, c.freq, position, 0.8f, pan, mod);
        }
        int mismatches = 0;
        // Compares with no tolerance, and a NaN on either side counts as a mismatch too.
        for (size_t j = 0; j < wideL.size(); ++j)
            mismatches += (wideL[j] != plainL[j]) + (wideR[j] != plainR[j]);
        EXPECT_EQ (mismatches, 0) << c.voices << " voices, warp " << c.warp << ", " << c.length << " samples a call";
        // Two silent outputs would also match. The louder side is used because the hard-panned
        // cases leave one channel almost or wholly empty.
        EXPECT_GT (std::max (testsupport::peakDb (wideL), testsupport::peakDb (wideR)), -30.0f) << "the case sounds";
    }
}

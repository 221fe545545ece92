/*
 * Models plucked and hammered strings as feedback delay lines and builds the impulse responses of
 * the bodies they sound through. Both string classes take the phase delay of their loop filters
 * off the line length and split the rest into whole samples and an all-pass, so pitch doesn't
 * depend on the filter settings. prepare sizes the lines and must come before a note; pluck or
 * noteOn then sets the coefficients, and render adds to the output until the energy dies away. The
 * body functions choose lists of decaying modes, which one shared renderer sums, scales and
 * levels. They allocate their buffers and run FFTs on each call, unlike the string render methods.
 */
#include "Strings.h"

#include "dsp/Fft.h"

#include <algorithm>
#include <cmath>

namespace zorbel
{
namespace
{
constexpr float twoPi = juce::MathConstants<float>::twoPi;

// Splits a loop's delay line share into a whole delay (2 .. maxWhole) and an
// all-pass that supplies the rest exactly at w. The all-pass share stays in
// 0.1 .. 1.1 samples, where its coefficient keeps clear of the pole-zero
// cancellation at 1.
void splitDelay (float samples, float w, int maxWhole, int& whole, float& apCoef) noexcept
{
    // The 0.1 taken off first moves small remainders up by one sample: 100.3 splits into 100 and
    // 0.3, but 100.05 into 99 and 1.05. The inner max keeps the limits in order for a very short
    // line.
    whole = juce::jlimit (2, std::max (2, maxWhole), (int) (samples - 0.1f));
    apCoef = allPassForDelay (juce::jlimit (0.0f, 1.99f, samples - (float) whole), w);
}
} // namespace

// The filter is c / (1 - g z^-1) with g = 1 - c; its phase lag divided by w gives samples. At w =
// 0 that quotient is undefined and the limit g / c is used: c = 0.5 delays by one sample.
float lowPassPhaseDelay (float c, float w) noexcept
{
    const float g = 1.0f - c;
    if (w <= 0.0f)
        return g / std::max (c, 1.0e-6f);
    return std::atan2 (g * std::sin (w), 1.0f - g * std::cos (w)) / w;
}

// At a = 0 the filter is a plain one-sample delay and the result is 1. Negative a gives more than
// a sample at low frequencies, positive a less.
float allPassPhaseDelay (float a, float w) noexcept
{
    if (w <= 0.0f)
        return (1.0f - a) / (1.0f + a);
    return 1.0f - 2.0f / w * std::atan2 (a * std::sin (w), 1.0f + a * std::cos (w));
}

// Inverse of allPassPhaseDelay. d = 1 makes the numerator zero, hence a = 0. Near w = 0 both sines
// vanish, so their ratio's limit is used: d = 0.5 gives 0.5 / 1.5, about 0.33.
float allPassForDelay (float d, float w) noexcept
{
    if (w <= 1.0e-6f)
        return (1.0f - d) / (1.0f + d);
    // The phase -w + 2 atan (a sin w / (1 + a cos w)) equals -d w for this a.
    return std::sin ((1.0f - d) * w * 0.5f) / std::sin ((1.0f + d) * w * 0.5f);
}

//==============================================================================
PluckString::PluckString()
{
    // Strings seeded apart get different noise bursts, so notes struck together don't share the
    // same attack.
    random.setSeedRandomly();
}

void PluckString::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    // Room for one period at 25 Hz, the lowest pitch pluck allows, plus a margin: 1928 samples at
    // 48000 Hz. The excitation buffer has the same size because both share writeIndex.
    const auto size = (size_t) (int) (sampleRate / 25.0) + 8;
    line.assign (size, 0.0f);
    excitation.assign (size, 0.0f);
    writeIndex = 0;
    burstLeft = 0;
    apY1 = apX1 = noiseState = dampState = dcX1 = dcY1 = 0.0f;
    active = false;
}

void PluckString::pluck (float f, float velocity, float pos, float hard, float damp, float mute) noexcept
{
    std::fill (line.begin(), line.end(), 0.0f);
    std::fill (excitation.begin(), excitation.end(), 0.0f);
    writeIndex = 0;
    apY1 = apX1 = 0.0f;
    burstLeft = 0;
    noiseState = dampState = dcX1 = dcY1 = 0.0f;
    active = false;

    freq = juce::jlimit (25.0f, 2500.0f, f);
    // damp shortens the decay from 6 s to 0.35 s, and full mute leaves 6 % of that. The signal
    // passes the loop freq times a second, so this gain per pass adds up to -60 dB after
    // decaySeconds: 6 s at 110 Hz gives about 0.9896. The cap keeps the loop decaying at high
    // pitches.
    const float decaySeconds = (6.0f - 5.65f * damp) * (1.0f - 0.94f * mute);
    loopGain = std::min (std::pow (10.0f, -3.0f / (decaySeconds * freq)), 0.9995f);
    dampCoef = juce::jlimit (0.05f, 0.85f, (0.62f - 0.46f * damp) * (1.0f - 0.65f * mute));

    // The damping filter delays the loop too: what it adds at the note's
    // frequency comes off the line, or the string would sound flat.
    const float w = twoPi * freq / (float) sampleRate;
    const float loop = (float) (sampleRate / freq) - lowPassPhaseDelay (dampCoef, w);
    // The limit of two below the line's size keeps the read position from wrapping round onto the
    // write position.
    splitDelay (loop, w, (int) line.size() - 2, period, apCoef);
    frac = loop - (float) period;

    // The noise lasts exactly one period, enough to fill the loop once.
    burstLeft = period;
    burstGain = 0.7f * velocity;
    noiseCoef = 0.73f * hard + 0.12f;
    // pos 0 to 1 places the pick at 4 % to 50 % of the period. A period of 436 samples with pos
    // 0.5 gives 27 %, or 117 samples.
    pickOffset = juce::jlimit (1, std::max (1, period - 1), (int) ((0.46f * pos + 0.04f) * (float) period));
    active = true;
}

// For each sample the burst passes the pick comb, the line is read one period back, and all-pass,
// damping and loop gain are applied before the sum is written back. The line must be read before
// writeIndex moves on.
void PluckString::render (float* out, int len) noexcept
{
    const int size = (int) line.size();
    if (size == 0)
        return;
    const float periodScale = 1.0f / (float) std::max (period, 1);
    float energy = 0.0f;
    for (int j = 0; j < len; ++j)
    {
        float e = 0.0f;
        if (burstLeft > 0)
        {
            const float w = 2.0f * std::min (random.nextFloat(), 0.9999999f) - 1.0f;
            noiseState += (w - noiseState) * noiseCoef;
            // The burst fades in a straight line from full level to about 0.4 of it over the
            // period.
            e = (0.4f + 0.6f * (float) burstLeft * periodScale) * noiseState * burstGain;
            --burstLeft;
        }
        // Stored even when zero: the comb still needs the delayed burst after the noise has ended,
        // and old values must not come round again.
        excitation[(size_t) writeIndex] = e;
        int pick = writeIndex - pickOffset;
        if (pick < 0)
            pick += size;
        // Subtracting the delayed copy weakens the harmonics that have a node at the pick. At half
        // a period the even harmonics drop to about a tenth.
        const float comb = e - 0.9f * excitation[(size_t) pick];

        int read = writeIndex - period;
        if (read < 0)
            read += size;
        const float x = line[(size_t) read];
        const float y = apCoef * (x - apY1) + apX1;
        apX1 = x;
        apY1 = y;
        dampState += (y - dampState) * dampCoef;
        const float o = dampState * loopGain + comb;
        line[(size_t) writeIndex] = o;
        if (++writeIndex >= size)
            writeIndex = 0;

        // Blocks DC in the output only; the loop itself keeps the unfiltered value o.
        const float d = o - dcX1 + 0.995f * dcY1;
        dcX1 = o;
        dcY1 = d;
        out[j] += d;
        energy += d * d;
    }
    // The string goes idle once the block's mean square is below 1e-9. The burst must be over
    // first, and an empty block leaves it active because 0 < 0 is false.
    if (burstLeft <= 0 && energy < (float) len * 1.0e-9f)
        active = false;
}

void PluckString::releaseLimit (float mute) noexcept
{
    // min only ever lowers the gain, so a string that already decays faster keeps its rate. The
    // next pluck computes the gain afresh.
    loopGain = std::min (loopGain, 0.999f - 0.004999995f * mute);
}

//==============================================================================
void HammerString::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    // Sized for 26 Hz, the lowest pitch noteOn allows: 1854 samples at 48000 Hz. The three lines
    // must be equally long, as render wraps them all by the size of the first.
    for (auto& s : strings)
        s.line.assign ((size_t) (int) (sampleRate / 26.0) + 8, 0.0f);
    clear();
}

void HammerString::clear() noexcept
{
    for (auto& s : strings)
    {
        std::fill (s.line.begin(), s.line.end(), 0.0f);
        s.hammerRing.fill (0.0f);
        s.lineWrite = s.ringWrite = 0;
        s.apY1 = s.apX1 = s.dispState = s.lpState = 0.0f;
    }
    hammerLen = 64;
    hammerLeft = 0;
    hammerGain = 0.5f;
    dcX1 = dcY1 = 0.0f;
    sounding = damped = false;
}

// Pitch comes from f, while newNote picks the string count and scales decay, brightness and
// dispersion along the keyboard. The filter states are reset here but the lines and rings are not,
// so clear must run first for a strike on silent strings.
void HammerString::noteOn (float f, float velocity, int newNote, float hard, float detune, float inharm, bool una) noexcept
{
    freq = juce::jlimit (26.0f, 4200.0f, f);
    note = newNote;
    numStrings = note < 32 ? 1 : (note < 48 ? 2 : 3);

    const float key = (float) (juce::jlimit (21, 108, note) - 21);
    // Negative, so the all-pass delays low frequencies more than high ones and stretches the upper
    // partials. At full inharm it runs from about -0.15 on the lowest key to the limit of -0.6
    // near the top.
    const float dispersion = juce::jlimit (-0.6f, 0.0f, -0.416f * inharm * (0.35f + 1.25f * key / 87.0f));
    const float decaySeconds = 18.0f - 15.8f * key / 87.0f;
    const float lowPass = 0.3f + 0.32f * key / 87.0f;

    for (int i = 0; i < numStrings; ++i)
    {
        auto& s = strings[(size_t) i];
        // Spreads the strings evenly around the pitch. At full detune three strings sit at -2.6, 0
        // and 2.6 cents, two at -1.3 and 1.3.
        const float cents = note >= 32 ? ((float) i - 0.5f * (float) (numStrings - 1)) * 2.6f * detune : 0.0f;
        const float fi = freq * std::exp2 (cents / 1200.0f);
        // The loop's low-pass and dispersion all-pass both delay it; their
        // share at the string's frequency comes off the line.
        const float w = twoPi * fi / (float) sampleRate;
        const float loop = (float) (sampleRate / fi) - lowPassPhaseDelay (lowPass, w) - allPassPhaseDelay (dispersion, w);
        splitDelay (loop, w, (int) s.line.size() - 2, s.delay, s.apCoef);
        s.loopGain = std::min (std::pow (10.0f, -3.0f / (fi * decaySeconds)), 0.99995f);
        s.lpCoef = lowPass;
        s.dispCoef = dispersion;
        s.strikeDelay = juce::jlimit (1, std::max (1, s.delay - 1), (int) ((float) s.delay * 0.118f));
        s.apY1 = s.apX1 = s.dispState = s.lpState = 0.0f;
    }

    const float h = juce::jlimit (0.0f, 1.0f, hard * (una ? 0.55f : 1.0f) + 0.25f * velocity);
    // Harder or faster strikes give shorter, brighter pulses: at 48000 Hz, 153 samples for h = 0
    // and 28 for h = 1. The minimum of 3 below keeps render's division by hammerLen valid.
    hammerLen = (int) ((0.0032f - 0.0026f * h) * (float) sampleRate);
    if (hammerLen < 4)
        hammerLen = 3;
    hammerLeft = hammerLen;
    hammerGain = velocity * (una ? 0.5f : 0.85f);
    sounding = true;
    damped = false;
}

void HammerString::render (float* out, int len) noexcept
{
    const int size = (int) strings[0].line.size();
    if (size == 0)
        return;
    const int count = numStrings;
    const float inverseCount = 1.0f / (float) count;
    float energy = 0.0f;
    for (int j = 0; j < len; ++j)
    {
        float force = 0.0f;
        if (hammerLeft > 0)
        {
            // The force rises from 0 to hammerGain halfway through the pulse and falls back, so
            // the strike has no step in it.
            force = (1.0f - std::cos (twoPi * (float) (hammerLen - hammerLeft) / (float) hammerLen)) * hammerGain * 0.5f;
            --hammerLeft;
        }

        float o[3] {};
        float mean = 0.0f;
        // Reads and filters all strings before any is written, because the coupling below needs
        // the mean of their outputs at the same sample.
        for (int k = 0; k < count; ++k)
        {
            auto& s = strings[(size_t) k];
            int read = s.lineWrite - s.delay;
            if (read < 0)
                read += size;
            const float x = s.line[(size_t) read];
            const float y = s.apCoef * (x - s.apY1) + s.apX1;
            s.apX1 = x;
            s.apY1 = y;
            // One-state form of the dispersion all-pass: v must be computed from the old state
            // before the state is renewed from y and v.
            const float v = s.dispCoef * y + s.dispState;
            s.dispState = y - s.dispCoef * v;
            s.lpState += (v - s.lpState) * s.lpCoef;
            o[k] = s.lpState;
            mean += s.lpState;
        }
        mean *= inverseCount;

        float sum = 0.0f;
        for (int k = 0; k < count; ++k)
        {
            auto& s = strings[(size_t) k];
            s.hammerRing[(size_t) s.ringWrite] = force;
            // The ring holds 512 values, so a longer strike delay, possible for low notes at high
            // sample rates, is held at 511. The mask also wraps a negative index correctly: -1
            // becomes 511.
            const float struck = s.hammerRing[(size_t) ((s.ringWrite - std::min (s.strikeDelay, 511)) & 511)];
            s.ringWrite = (s.ringWrite + 1) & 511;
            // Each string is pulled 0.4 % towards the mean. Motion the strings share is
            // unaffected, while their differences die away sooner.
            const float in = (o[k] + (mean - o[k]) * 0.004f) * s.loopGain + (force - 0.85f * struck);
            s.line[(size_t) s.lineWrite] = in;
            if (++s.lineWrite >= size)
                s.lineWrite = 0;
            sum += in;
        }

        const float d = sum - dcX1 + 0.995f * dcY1;
        dcX1 = sum;
        dcY1 = d;
        out[j] += 0.6f * d;
        energy += d * d;
    }
    // The hammer must have finished, because its first force is zero and a short first block could
    // otherwise count as silence.
    if (hammerLeft <= 0 && energy < (float) len * 1.0e-9f)
        sounding = false;
}

// Works through the coefficients alone, so the strings ring on and fade without a click. min keeps
// lower values, and the next noteOn sets both anew for the strings it uses.
void HammerString::damp() noexcept
{
    for (auto& s : strings)
    {
        s.loopGain = std::min (s.loopGain, 0.994f);
        s.lpCoef = std::min (s.lpCoef, 0.22f);
    }
    damped = true;
}

//==============================================================================
namespace bodyir
{
namespace
{
// The played range: from below the lowest string to where the bodies' modes end.
constexpr double playedLowHz = 60.0, playedHighHz = 5000.0;

// Power spectrum of the first channel, zero-padded to at least twice its
// length: bins under a hertz apart, so a mode's peak is not missed.
std::vector<double> powerSpectrum (const juce::AudioBuffer<float>& ir, double& binHz, double sampleRate)
{
    int order = 1;
    // Picks the smallest power of two of at least twice the length: 24000 samples give 65536
    // points, and at 48000 Hz bins about 0.73 Hz apart.
    while ((1 << order) < 2 * ir.getNumSamples())
        ++order;
    ndsp::RealFft fft (order);
    auto time = fft.makeTimeBuffer();
    auto bins = fft.makeBinBuffer();
    std::copy (ir.getReadPointer (0), ir.getReadPointer (0) + ir.getNumSamples(), time.begin());
    fft.forward (time.data(), bins.data());
    std::vector<double> power ((size_t) fft.size() / 2 + 1);
    for (size_t k = 0; k < power.size(); ++k)
        power[k] = (double) bins[2 * k] * bins[2 * k] + (double) bins[2 * k + 1] * bins[2 * k + 1];
    binHz = sampleRate / (double) fft.size();
    return power;
}
} // namespace

juce::AudioBuffer<float> render (double sampleRate, const std::vector<Mode>& modes, double seconds, float resonance)
{
    const int n = std::max (256, (int) (seconds * sampleRate));
    juce::AudioBuffer<float> ir (1, n);
    ir.clear();
    float* h = ir.getWritePointer (0);
    for (const auto& mode : modes)
    {
        // Negated comparisons also leave out modes whose frequency or decay is NaN.
        if (! (mode.freq < 0.45 * sampleRate) || ! (mode.decay > 0.0f))
            continue;
        // 6.907755 is ln 1000, so the amplitude has fallen by 60 dB after mode.decay seconds.
        const double k = std::exp (-6.907755 / ((double) mode.decay * sampleRate));
        const double increment = juce::MathConstants<double>::twoPi * mode.freq / sampleRate;
        // The start phase depends on the frequency, so the modes don't all begin in step.
        double phase = mode.freq * 2.399963;
        double a = mode.gain;
        for (int i = 0; i < n; ++i)
        {
            h[i] += (float) (std::sin (phase) * a);
            a *= k;
            if (a < 0.000001)
                break;
            phase += increment;
        }
    }

    // A mode decaying over half a second peaks some 50 dB above its first
    // sample's level: scaled by its samples, the body would boost a note on
    // a mode by tens of dB. The strongest resonance is set `resonance` times
    // the direct sound instead.
    double binHz = 1.0;
    auto power = powerSpectrum (ir, binHz, sampleRate);
    const double strongest = *std::max_element (power.begin(), power.end());
    // The square root turns power into amplitude: a peak of 400 is an amplitude of 20, and a
    // resonance of 3 then scales by 0.15. This precedes the impulse, whose spectrum is 1 at all
    // frequencies, so the ratio holds. Without modes the impulse alone remains.
    if (strongest > 0.0)
        ir.applyGain ((float) (resonance / std::sqrt (strongest)));
    h[0] += 1.0f;

    // Then the whole response to a mean power gain of 0 dB over the played
    // range, each octave weighing the same: a note keeps its loudness (within
    // about 1.5 dB at a resonance of 3).
    power = powerSpectrum (ir, binHz, sampleRate);
    double sum = 0.0, weight = 0.0;
    for (size_t k = 1; k < power.size(); ++k)
    {
        const double f = (double) k * binHz;
        if (f < playedLowHz || f > playedHighHz)
            continue;
        // Higher octaves hold more bins, twice as many for 200 to 400 Hz as for 100 to 200 Hz;
        // weighting by 1 / f evens that out.
        sum += power[k] / f;
        weight += 1.0 / f;
    }
    if (sum > 0.0)
        ir.applyGain ((float) std::sqrt (weight / sum));
    return ir;
}

std::vector<Mode> woodBodyModes (float bodyPercent, int wood)
{
    static constexpr float baseFreq[16] = { 100, 196, 226, 288, 341, 404, 480, 561, 668, 792, 947, 1121, 1339, 1590, 1894, 2260 };
    static constexpr float baseGain[16] = { 1.0f, 0.85f, 0.55f, 0.42f, 0.36f, 0.3f, 0.26f, 0.22f,
                                            0.18f, 0.15f, 0.12f, 0.1f, 0.08f, 0.06f, 0.05f, 0.04f };
    // Tilt in dB per octave above 100 Hz and decay factor: Spruce, Maple, Mahogany, Rosewood.
    static constexpr float tilts[4] = { -1.4f, -0.8f, -2.6f, -1.6f };
    static constexpr float decays[4] = { 1.0f, 0.75f, 1.0f, 1.45f };
    const int w = wood >= 1 && wood <= 3 ? wood : 0;
    // A larger bodyPercent lowers all modes together: the first moves from 122 Hz at 0 to 82 Hz at
    // 100.
    const float scale = 1.22f - 0.4f * bodyPercent / 100.0f;

    std::vector<Mode> modes;
    for (int j = 0; j < 16; ++j)
    {
        Mode m;
        m.freq = baseFreq[j] * scale;
        const float octaves = std::log2 (m.freq / 100.0f);
        const float tilt = octaves * tilts[w];
        m.gain = tilt > -100.0f ? baseGain[j] * std::pow (10.0f, 0.05f * tilt) : 0.0f;
        // Low modes ring longest: 0.55 s for the first down to 0.06 s for the last, times the
        // wood's factor.
        m.decay = (0.55f - 0.49f * (float) j / 15.0f) * decays[w];
        modes.push_back (m);
    }
    return modes;
}

juce::AudioBuffer<float> woodBody (double sampleRate, float bodyPercent, int wood)
{
    return render (sampleRate, woodBodyModes (bodyPercent, wood), 0.5, 3.0f);
}

std::vector<Mode> soundboardModes (float boardPercent)
{
    const float b = boardPercent / 100.0f;
    // The lowest mode lies at 83.7 Hz for a boardPercent of 0 and 46.5 Hz for 100, while g
    // lengthens the decays from 0.8 to 1.35 times.
    float h = (1.35f - 0.6f * b) * 62.0f;
    const float g = 0.8f + 0.55f * b;
    // A fixed seed: every rebuild yields the same board.
    juce::Random random (7331);
    std::vector<Mode> modes;
    for (int i = 0; h < 5200.0f && i < 42; ++i)
    {
        const float r = std::min (random.nextFloat(), 0.9999999f);
        Mode m;
        m.freq = h * (1.0f + 0.01f * (r - 0.5f));
        m.decay = (0.9f - 0.85f * (float) i / 41.0f) * g;
        m.gain = 0.9f / (1.0f + 0.11f * (float) i);
        modes.push_back (m);
        // The spacing narrows from a ratio of 1.24 towards 1.10, so modes crowd together higher
        // up. It builds on h without the random shift of up to 0.5 %, so the shifts don't add up.
        h *= 1.24f - 0.14f * (float) i / 41.0f;
    }
    return modes;
}

juce::AudioBuffer<float> soundboard (double sampleRate, float boardPercent)
{
    return render (sampleRate, soundboardModes (boardPercent), 0.8, 3.0f);
}
} // namespace bodyir
} // namespace zorbel

/*
 * Draws three small displays: one cycle of a wavetable, the outline of an envelope, and two cycles
 * of an LFO shape with a dot at its live value. Each timer tick asks refreshSignature whether
 * anything on show has changed, and a true answer leads to repaint and so to paint. The remembered
 * signature serves only that decision; paint reads the parameters afresh, by ids put together from
 * strings. Besides parameters, the displays use the processor's shared wavetables and the engine's
 * LFO values, both read through atomic loads.
 */
#include "Displays.h"

#include "ui/Design.h"

#include <cmath>

namespace
{
using nui::ds::Weight;

// Fills the whole background, so paint must call it before drawing anything else. The outline is
// inset by 0.5 px to keep its 1 px stroke inside the component. The centre line stays 6 px clear
// of both sides and is left out at widths of 12 or less, where nothing of it would remain.
void paintFrame (juce::Graphics& g, juce::Component& c, bool centreLine)
{
    const auto r = c.getLocalBounds().toFloat();
    g.setColour (nui::ds::well);
    g.fillRoundedRectangle (r, 6.0f);
    g.setColour (nui::ds::line);
    g.drawRoundedRectangle (r.reduced (0.5f), 6.0f, 1.0f);
    const auto w = (float) c.getWidth(), h = (float) c.getHeight();
    if (centreLine && w - 6.0f > 6.0f)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x0f));
        // Rounding down puts the line on one pixel row: a height of 75 gives y = 37, not 37.5.
        g.fillRect (6.0f, std::floor (h / 2.0f), w - 12.0f, 1.0f);
    }
}

const juce::PathStrokeType lineStroke { 1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded };

// An unknown id gives 0 and no error, so a mistyped suffix goes unnoticed here.
float rawValue (ZorbelProcessor& p, const juce::String& id)
{
    if (auto* v = p.apvts.getRawParameterValue (id))
        return v->load();
    return 0.0f;
}
} // namespace

//==============================================================================
WaveView::WaveView (ZorbelProcessor& p, bool oscillatorB, juce::Colour c)
    : processor (p), prefix (oscillatorB ? "b" : "a"), colour (c)
{
    setInterceptsMouseClicks (false, false);
    startTimer (66);
}

// The prefix picks the oscillator: "a" with the suffix "Table" reads the id aTable.
float WaveView::raw (const char* suffix) const
{
    return rawValue (processor, prefix + suffix);
}

// The clamp keeps the index within slots 0 to 5 whatever the parameter holds. The caller gets
// shared ownership, so the table stays alive for it even if the slot is given another one
// meanwhile.
std::shared_ptr<const zorbel::Wavetable> WaveView::loadTable() const
{
    const auto slot = juce::jlimit (0, 5, (int) raw ("Table"));
    return std::atomic_load (&processor.tables[(size_t) slot]);
}

// With a = 0.5, mode 1 runs through the cycle 4.5 times and mode 2 raises x to the 4th power, so
// 0.5 becomes 0.0625. Other modes, 4 included, leave the phase alone; for mode 4 the amount
// appears only as text.
float WaveView::warpPhase (float x, int mode, float a) noexcept
{
    switch (mode)
    {
        case 1:
        {
            const auto s = x * (1.0f + 7.0f * a);
            return s - std::floor (s);
        }
        case 2: return std::pow (x, 1.0f + 6.0f * a);
        case 3:
        {
            // k goes from 0.5 down to 0.05 as a goes from 0 to 1, so neither divisor reaches 0. At
            // a = 1 the first half of the cycle is squeezed into the first twentieth of x.
            const auto k = 0.5f - 0.45f * a;
            return x < k ? x * (0.5f / k) : 0.5f + (x - k) * (0.5f / (1.0f - k));
        }
        default: return x;
    }
}

void WaveView::paint (juce::Graphics& g)
{
    const auto table = loadTable(); // held for the whole paint
    const bool on = raw ("On") > 0.5f;
    const auto waveColour = on ? colour : nui::ds::text2;
    paintFrame (g, *this, true);

    if (table == nullptr || table->numFrames <= 0)
    {
        g.setColour (nui::ds::text2);
        g.setFont (nui::ds::font (12.0f, Weight::regular));
        g.drawText ("No table", getLocalBounds(), juce::Justification::centred, false);
        return;
    }

    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto pos = raw ("Pos") / 100.0f;
    const auto mode = (int) raw ("Warp");
    const auto a = raw ("WarpAmt") / 100.0f;
    const auto N = table->numFrames;
    // The position falls between two frames: 5 frames at 0.6 give p = 2.4, so frames 2 and 3 are
    // mixed with t = 0.4. At position 1 the clamp below picks the last frame twice and t is 0.
    const auto p = pos * (float) (N - 1);
    const auto i0 = (int) p;
    const auto t = p - (float) i0;
    const auto* levelA = table->level (juce::jlimit (0, N - 1, i0), 0);
    const auto* levelB = table->level (juce::jlimit (0, N - 1, i0 + 1), 0);

    std::array<float, 181> s {};
    float peak = 0.0001f;
    for (int i = 0; i <= 180; ++i)
    {
        // The factor keeps x just under 1. In mode 1 at amount 0, a phase of exactly 1 would wrap
        // to 0 and the trace would jump back at its right end.
        const auto x = warpPhase (0.9995f * (float) i / 180.0f, mode, a);
        const auto q = 2047.0f * x;
        const auto j = juce::jlimit (0, 2047, (int) q);
        const auto f = q - (float) j;
        // Interpolates between neighbouring samples inside each frame first, then between the two
        // frames by t.
        const auto va = levelA[j] + (levelA[j + 1] - levelA[j]) * f;
        const auto vb = levelB[j] + (levelB[j + 1] - levelB[j]) * f;
        s[(size_t) i] = va + (vb - va) * t;
        peak = std::max (peak, std::abs (s[(size_t) i]));
    }
    // Scales the loudest point to full height, but magnifies by no more than 1 / 0.3: a peak of
    // 0.2 is drawn at two thirds, so a nearly silent table still looks quiet.
    const auto scale = 1.0f / std::max (peak, 0.3f);

    // Leaves 18 px above and below for the text rows, which keeps cy at half the height, where the
    // frame's centre line runs.
    const auto W = std::max (w - 16.0f, 0.0f), H = std::max (h - 36.0f, 0.0f);
    const auto cy = 18.0f + H / 2.0f;
    juce::Path path;
    for (int i = 0; i <= 180; ++i)
    {
        const juce::Point<float> pt { 8.0f + (float) i / 180.0f * W,
                                      cy - 0.46f * H * juce::jlimit (-1.2f, 1.2f, s[(size_t) i] * scale) };
        if (i == 0)
            path.startNewSubPath (pt);
        else
            path.lineTo (pt);
    }
    g.setColour (waveColour.withAlpha (on ? 1.0f : 0.7f));
    g.strokePath (path, lineStroke);

    const juce::Rectangle<int> text { 8, 4, (int) W, std::max (getHeight() - 8, 0) };
    g.setFont (nui::ds::font (11.0f, Weight::medium));
    g.setColour (nui::ds::text1);
    g.drawText (table->name, text, juce::Justification::topLeft, true);
    g.setColour (nui::ds::text2);
    g.drawText (frameCounter (pos, N), text, juce::Justification::topRight, false);
    g.drawText (fmText (mode, a), text, juce::Justification::bottomRight, false);
}

// Counts from 1 and names the lower of the two mixed frames: 0.6 of 5 frames gives "3 / 5".
juce::String WaveView::frameCounter (float position, int frames)
{
    const auto i0 = (int) (position * (float) (frames - 1));
    return juce::String (juce::jlimit (0, std::max (frames - 1, 0), i0) + 1) + " / " + juce::String (frames);
}

// The percentage is cut, not rounded: 0.125 gives "FM 12%".
juce::String WaveView::fmText (int mode, float amount)
{
    return mode == 4 && amount > 0.001f ? "FM " + juce::String ((int) (100.0f * amount)) + "%" : juce::String();
}

void WaveView::timerCallback()
{
    // The order matters: while hidden, no new state is remembered, so a change made then still
    // counts as new on the first tick after the view shows.
    if (isShowing() && refreshSignature())
        repaint();
}

bool WaveView::refreshSignature()
{
    const auto table = loadTable();
    // Each parameter has its own weight, so that opposite moves of two of them seldom cancel out.
    // Pos going from 10 to 11 shifts the sum by 13.7, far beyond the threshold.
    const auto signature = raw ("Table") * 977.0f + raw ("Pos") * 13.7f + raw ("Warp") * 131.0f
                           + raw ("WarpAmt") * 7.3f + raw ("On") * 3.0f;
    if (table.get() == lastTable && std::abs (signature - lastSignature) <= 0.0001f)
        return false;
    lastTable = table.get();
    lastSignature = signature;
    return true;
}

//==============================================================================
AdsrCurve::AdsrCurve (ZorbelProcessor& p, int e, juce::Colour c) : processor (p), envelope (e), colour (c)
{
    setInterceptsMouseClicks (false, false);
    // Eight ticks a second are enough, as this curve follows settings only and no live signal.
    startTimer (125);
}

float AdsrCurve::raw (const char* suffix) const
{
    return rawValue (processor, "env" + juce::String (envelope) + suffix);
}

juce::String AdsrCurve::title() const
{
    const bool narrow = getWidth() < 112;
    if (envelope == 1)
        return narrow ? "Amp" : "Amp envelope";
    if (envelope == 2)
        return narrow ? "Filter" : "Filter envelope";
    return (narrow ? "Env " : "Envelope ") + juce::String (envelope);
}

void AdsrCurve::paint (juce::Graphics& g)
{
    paintFrame (g, *this, false);
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto A = raw ("A"), D = raw ("D"), S = raw ("S"), R = raw ("R");
    // Square roots stop a long stage from crushing a short one: 1, 100 and 400 become 1, 10 and
    // 20. The floor of 1 keeps total above 0 for the divisions below.
    const auto a = std::sqrt (std::max (A, 1.0f)), d = std::sqrt (std::max (D, 1.0f)), r = std::sqrt (std::max (R, 1.0f));
    // Sustain has no time of its own, so it gets a fixed share: 0.28 / 1.28, about 22 % of the
    // width.
    const auto s = 0.28f * (a + d + r);
    const auto total = a + d + s + r;

    const auto W = std::max (w - 16.0f, 0.0f);
    const auto H = std::max (std::max (h - 16.0f, 0.0f) - 12.0f, 0.0f);
    const auto top = 20.0f, bottom = 20.0f + H;
    const auto xA = 8.0f + W * a / total;
    const auto xD = xA + W * d / total;
    const auto xS = xD + W * s / total;
    const auto xR = 8.0f + W;
    const auto ySus = bottom - H * S / 100.0f;

    juce::Path curve;
    curve.startNewSubPath (8.0f, bottom);
    // The control point lies above the straight line, so the attack rises fast and then eases. In
    // the decay it lies below, for a quick early drop; in the release slightly above.
    curve.quadraticTo (8.0f + 0.4f * (xA - 8.0f), top + 0.35f * (bottom - top), xA, top);
    curve.quadraticTo (xA + 0.35f * (xD - xA), ySus + 0.25f * (top - ySus), xD, ySus);
    curve.lineTo (xS, ySus);
    curve.quadraticTo (xS + 0.35f * (xR - xS), bottom - 0.75f * (bottom - ySus), xR, bottom);

    // The fill needs a closed shape, but closing the curve itself would also stroke the baseline,
    // hence the copy.
    auto area = curve;
    area.lineTo (8.0f, bottom);
    area.closeSubPath();
    g.setColour (colour.withAlpha ((juce::uint8) 0x1f));
    g.fillPath (area);
    g.setColour (colour);
    g.strokePath (curve, lineStroke);

    g.setColour (nui::ds::text2);
    g.setFont (nui::ds::font (11.0f, Weight::medium));
    g.drawText (title(), juce::Rectangle<int> { 8, 4, (int) W, std::max (getHeight() - 8, 0) },
                juce::Justification::topLeft, true);
}

void AdsrCurve::timerCallback()
{
    if (isShowing() && refreshSignature())
        repaint();
}

bool AdsrCurve::refreshSignature()
{
    const auto signature = raw ("A") * 1.7f + raw ("D") * 0.9f + raw ("S") * 3.1f + raw ("R") * 0.4f;
    // On false the old sum stays, so slow drift adds up until it passes the threshold.
    if (std::abs (signature - lastSignature) <= 0.001f)
        return false;
    lastSignature = signature;
    return true;
}

//==============================================================================
LfoScope::LfoScope (ZorbelProcessor& p, int l, juce::Colour c) : processor (p), lfo (l), colour (c)
{
    setInterceptsMouseClicks (false, false);
    startTimer (66);
}

float LfoScope::shape() const
{
    return rawValue (processor, "lfo" + juce::String (lfo) + "Shape");
}

// LFOs count from 1 and the array from 0. Relaxed order is enough because the value is read alone
// and no other data depends on it.
float LfoScope::liveValue() const
{
    const auto i = juce::jlimit (0, 3, lfo - 1);
    return processor.engine.lfoValues[(size_t) i].load (std::memory_order_relaxed);
}

// Phases beyond one cycle wrap through f, but the default case steps on ph itself, so its second
// cycle differs from its first.
float LfoScope::shapeValue (int shape, float ph) noexcept
{
    const auto f = ph - std::floor (ph);
    switch (shape)
    {
        case 0: return std::sin (juce::MathConstants<float>::twoPi * f);
        case 1: return 1.0f - 4.0f * std::abs (f - 0.5f);
        case 2: return 2.0f * f - 1.0f;
        case 3: return f < 0.5f ? 1.0f : -1.0f;
        default:
        {
            // A fixed staircase from the POSIX 48-bit generator's constants;
            // unsigned arithmetic wraps where signed would be undefined.
            const auto step = (std::int32_t) (8.0f * ph);
            // There are eight steps to a cycle. Step 0 gives seed 17, then u = 6540731, and so a
            // level of about -0.997. The narrowing to 32 bits keeps bits 16 to 47 of x.
            const auto seed = (std::int32_t) ((std::uint32_t) step * 7919u + 17u);
            const auto x = (std::uint64_t) (std::int64_t) seed * 25214903917ull + 11ull;
            const auto u = (std::uint32_t) (x >> 16);
            return 2.0f * (float) std::min ((double) u / 4294967296.0, 0.9999999) - 1.0f;
        }
    }
}

void LfoScope::paint (juce::Graphics& g)
{
    paintFrame (g, *this, true);
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto s = (int) shape();
    const auto W = std::max (w - 16.0f, 0.0f), H = std::max (h - 12.0f, 0.0f);
    const auto cy = 6.0f + H / 2.0f;
    juce::Path path;
    // 48 segments cover each cycle, so a jump such as the square's is drawn as a steep slope one
    // segment wide.
    for (int i = 0; i <= 96; ++i)
    {
        const juce::Point<float> pt { 8.0f + (float) i / 96.0f * W, cy - 0.42f * H * shapeValue (s, 2.0f * (float) i / 96.0f) };
        if (i == 0)
            path.startNewSubPath (pt);
        else
            path.lineTo (pt);
    }
    g.setColour (colour);
    g.strokePath (path, lineStroke);

    // Clamped so that the dot stays within the height the trace can reach.
    const auto v = juce::jlimit (-1.0f, 1.0f, liveValue());
    const auto y = cy - 0.42f * H * v;
    g.setColour (nui::ds::text0);
    g.fillEllipse (8.0f + W - 6.0f, y - 3.0f, 6.0f, 6.0f);
}

void LfoScope::timerCallback()
{
    if (isShowing() && refreshSignature())
        repaint();
}

bool LfoScope::refreshSignature()
{
    const auto s = shape();
    const auto v = liveValue();
    // Under the 0.02 threshold nothing is stored, so small moves are measured from the last value
    // reported: after 0.50, 0.515 is skipped and 0.53 repaints.
    if (std::abs (s - lastShape) <= 0.001f && std::abs (v - lastValue) <= 0.02f)
        return false;
    lastShape = s;
    lastValue = v;
    return true;
}

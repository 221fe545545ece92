/*
 * Draws two live cards, a spectrum curve and scrolling gain traces. In both views a 33 ms timer
 * pulls data through caller-supplied functions, smooths it into members and asks for a repaint,
 * and paint turns those members into paths. Nothing is locked, so the timer and paint rely on both
 * running on the message thread. GrTraceView::paint is more than a reader: it polls the lanes
 * again and overwrites their newest history entry.
 */
#include "ui/SpectrumView.h"

#include <cmath>

namespace nui
{
namespace
{
juce::Colour withOpacity (juce::Colour c, float factor)
{
    return ds::atOpacity (c, factor);
}

struct HeadedArea
{
    juce::Rectangle<float> title, content;
};

// Title row and content area shared by both cards.
HeadedArea headedArea (float w, float h)
{
    // Margins are 12 at the sides and 10 above and below. When height runs short the title is
    // served first, then the gap, then the content: h = 100 leaves 80, split into 20, 6 and 54,
    // while h = 40 leaves 20, all of it title. The clamps keep sizes from going negative.
    const auto W = std::max (0.0f, w - 24.0f);
    const auto R = std::max (0.0f, h - 20.0f);
    const auto t = std::min (R, 20.0f);
    const auto rest = R - t;
    const auto gap = std::min (rest, 6.0f);
    return { { 12.0f, 10.0f, W, t }, { 12.0f, 10.0f + t + gap, W, rest - gap } };
}

// A lane without a source, or one that returns a non-finite value, reads 0 dB.
float readLane (const GrTraceView::Lane& lane)
{
    const auto v = lane.source ? lane.source() : 0.0f;
    return std::isfinite (v) ? v : 0.0f;
}

// True when the value moves further in the lane's active direction: up for boosts, down for
// reductions, which are negative dB. Callers then jump to the value instead of easing towards it.
bool attacks (const GrTraceView::Lane& lane, float v, float s)
{
    return lane.upward ? v > s : v < s;
}
} // namespace

//==============================================================================
SpectrumView::SpectrumView (juce::Colour accentColour)
    : accent (accentColour), frame ((size_t) size, 0.0f), transformBuffer ((size_t) size * 2, 0.0f),
      spectrum ((size_t) bins, -90.0f)
{
    setInterceptsMouseClicks (false, false);
    startTimer (33);
}

SpectrumView::~SpectrumView()
{
    // Ends the callbacks while the buffers and source functions they use still exist.
    stopTimer();
}

void SpectrumView::setSource (std::function<void (float*, int)> source, std::function<double()> rateSource)
{
    sampleSource = std::move (source);
    sampleRateSource = std::move (rateSource);
}

void SpectrumView::timerCallback()
{
    if (sampleSource)
    {
        sampleSource (frame.data(), size);
        // One non-finite sample would otherwise poison every bin for good.
        for (auto& x : frame)
            if (! std::isfinite (x))
                x = 0.0f;
        // The transform works in place and needs twice the frame length, so the samples fill the
        // first half and the rest must be zero. The Hann window goes on before the transform to
        // limit leakage between bins.
        std::fill (transformBuffer.begin(), transformBuffer.end(), 0.0f);
        std::copy (frame.begin(), frame.end(), transformBuffer.begin());
        window.multiplyWithWindowingTable (transformBuffer.data(), (size_t) size);
        transform.performFrequencyOnlyForwardTransform (transformBuffer.data());
        std::fill (transformBuffer.begin() + size, transformBuffer.end(), 0.0f);

        float largest = -120.0f;
        for (size_t i = 0; i < (size_t) bins; ++i)
        {
            // The window is normalised, so a full-scale sine centred on a bin has magnitude size /
            // 2, which equals bins, and reads 0 dB; half that amplitude reads about -6 dB. The
            // inner floor keeps log10 away from zero and the outer one stops silence at -100 dB.
            const auto level = std::max (-100.0f, 20.0f * std::log10 (std::max (transformBuffer[i] / (float) bins, 1e-9f)));
            auto& s = spectrum[i];
            // Rises quickly and falls slowly: from -90 towards -10 dB one tick reaches -46, while
            // from -10 towards -90 it only drops to -19.6.
            s += (level - s) * (level > s ? 0.55f : 0.12f);
            largest = std::max (largest, s);
        }
        // Activity fades the curve in and out, judged on the smoothed bins. Once the target is 0
        // it keeps 65% per tick, so from 1.0 it takes ten ticks, about a third of a second, to
        // fall below the 0.02 at which paint shows the hint instead.
        const auto target = largest > -72.0f ? 1.0f : 0.0f;
        activity += (target - activity) * 0.35f;
    }
    repaint();
}

// Averages the smoothed bins in a band about a sixth of an octave wide around f, which must be
// above zero for the logarithm. At 1000 Hz and a 48 kHz rate a bin is 23.4 Hz wide, so bins 40 to
// 46 are used.
float SpectrumView::bandLevel (float f, double sampleRate) const
{
    const auto binWidth = (float) sampleRate / (float) size;
    auto lo = std::min ((int) std::floor (0.944f * f / binWidth), bins - 1);
    // Keeps the DC bin out of the lowest bands.
    if (lo < 2)
        lo = 1;
    auto hi = std::min ((int) std::ceil (1.059f * f / binWidth), bins - 1);
    // At least one bin remains, so the division below cannot be by zero.
    hi = std::max (hi, lo);

    double power = 0.0;
    // The mean is taken over power, not dB: two bins at 0 and -100 dB average to about -3 dB, so a
    // narrow peak still shows in a wide band.
    for (int k = lo; k <= hi; ++k)
        power += std::pow (10.0, spectrum[(size_t) k] / 10.0);
    power /= (double) (hi - lo + 1);
    // The tilt adds 3 dB per octave above 1 kHz and takes as much off below, so 2 kHz gains 3 dB
    // and 125 Hz loses 9. Pink noise therefore draws roughly level.
    return 10.0f * std::log10 ((float) std::max (power, 1e-12)) + 3.0f * std::log2 (f / 1000.0f);
}

void SpectrumView::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    ds::paintCard (g, getLocalBounds().toFloat(), 0.0f);

    const auto areas = headedArea (w, h);
    ds::paintTitle (g, areas.title, getName().isNotEmpty() ? getName() : juce::String ("Spectrum"), ds::text0);

    const auto y = areas.content.getY();
    const auto H = areas.content.getHeight();
    const auto W = areas.content.getWidth();
    // The floor of 8000 covers a source that reports zero. The axis ends at half the rate or at 20
    // kHz, whichever is lower, so an 8 kHz rate ends it at 4 kHz and drops the 10k line.
    const auto sr = sampleRateSource ? std::max (8000.0, sampleRateSource()) : 48000.0;
    const auto nyq = (float) std::min (sr / 2.0, 20000.0);

    // Frequency labels get their 12 pixel strip only when the content is more than 60 high.
    const auto L = H > 60.0f ? 12.0f : 0.0f;
    const juce::Rectangle<float> P (12.0f, y, W, std::max (0.0f, H - L));
    g.setColour (ds::well);
    g.fillRoundedRectangle (P, 4.0f);
    const juce::Rectangle<float> I (13.0f, y + 2.0f, std::max (0.0f, W - 2.0f), std::max (0.0f, H - L - 4.0f));

    const auto logSpan = std::log (nyq / 20.0f);
    if (nyq > 100.0f)
    {
        for (float f : { 100.0f, 1000.0f, 10000.0f })
        {
            if (f >= nyq)
                break;
            // Logarithmic position from 20 Hz: with a 20 kHz right edge, 1 kHz lands at log(50) /
            // log(1000), about 57% of the width. The curve below uses the inverse of this mapping,
            // so the two must change together.
            const auto x = I.getX() + std::log (f / 20.0f) / logSpan * I.getWidth();
            if (I.getHeight() > 0.0f)
            {
                g.setColour (ds::line);
                g.fillRect (juce::Rectangle<float> (std::trunc (x), I.getY(), 1.0f, I.getHeight()));
            }
            if (L > 0.0f && W > 0.0f)
            {
                g.setColour (ds::text2);
                g.setFont (ds::font (9.5f, ds::Weight::medium));
                const auto label = f >= 1000.0f ? juce::String ((int) (f / 1000.0f)) + "k" : juce::String ((int) f);
                g.drawText (label, juce::Rectangle<float> (x - 15.0f, P.getBottom() + 2.0f, 30.0f, L), juce::Justification::centred, false);
            }
        }
    }

    if (I.getWidth() > 0.0f)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x08));
        // The plot spans 72 dB, so lines at sixths of its height are 12 dB apart.
        for (int k = 5; k >= 1; --k)
            g.fillRect (juce::Rectangle<float> (I.getX(), std::trunc (I.getBottom() - (float) k / 6.0f * I.getHeight()), I.getWidth(), 1.0f));
    }

    std::vector<juce::Point<float>> points;
    if (I.getWidth() > 0.0f)
    {
        for (float x = 0.0f; x <= I.getWidth() + 0.01f; x += 3.0f)
        {
            const auto f = 20.0f * std::exp (logSpan * x / I.getWidth());
            // Maps -72 dB to the bottom and 0 dB to the top; -36 dB sits halfway.
            const auto n = juce::jlimit (0.0f, 1.0f, (bandLevel (f, sr) + 72.0f) / 72.0f);
            points.emplace_back (I.getX() + x, I.getBottom() - n * I.getHeight());
        }
    }

    if (points.size() > 2 && activity > 0.02f)
    {
        juce::Path curve;
        curve.startNewSubPath (points[0]);
        // The sampled points act as control points and the curve passes through the midpoints
        // between them, which joins the segments without corners. The closing lineTo reaches the
        // last point.
        for (size_t i = 2; i < points.size(); ++i)
            curve.quadraticTo (points[i - 1], (points[i - 1] + points[i]) / 2.0f);
        curve.lineTo (points.back());

        auto fill = curve;
        fill.lineTo (I.getRight(), I.getBottom());
        fill.lineTo (I.getX(), I.getBottom());
        fill.closeSubPath();
        g.setGradientFill (juce::ColourGradient (withOpacity (accent, 0.28f * activity), 0.0f, I.getY(),
                                                 withOpacity (accent, 0.0f), 0.0f, I.getBottom(), false));
        g.fillPath (fill);
        g.setColour (withOpacity (accent, activity));
        g.strokePath (curve, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        return;
    }

    g.setColour (ds::text2);
    g.setFont (ds::font (12.0f, ds::Weight::regular));
    g.drawText ("Play audio to see the spectrum", I, juce::Justification::centred, true);
}

//==============================================================================
GrTraceView::Lane::Lane (juce::String laneName, std::function<float()> laneSource, juce::Colour laneColour)
    : name (std::move (laneName)), source (std::move (laneSource)), colour (laneColour)
{
}

GrTraceView::Lane::~Lane() = default;

GrTraceView::GrTraceView (juce::Colour accentColour)
    : accent (accentColour)
{
    setInterceptsMouseClicks (false, false);
    startTimer (33);
}

GrTraceView::~GrTraceView()
{
    stopTimer();
}

void GrTraceView::addLane (const juce::String& name, std::function<float()> source, juce::Colour colour)
{
    // A fully transparent colour stands for the view's accent. New lanes start as reductions;
    // upward has to be set on the lane itself.
    lanes.emplace_back (name, std::move (source), colour.getAlpha() == 0 ? accent : colour);
}

void GrTraceView::timerCallback()
{
    for (auto& lane : lanes)
    {
        const auto v = readLane (lane);
        auto s = lane.smoothed;
        // Attacks are taken at once and releases ease by 18% per tick: a jump from 0 to -6 dB
        // shows in full, then a return to 0 reads -4.92 on the next tick.
        s = attacks (lane, v, s) ? v : s + (v - s) * 0.18f;
        lane.smoothed = s;
        // The history is a ring of 96 ticks, about 3.2 seconds. writeIndex is the next slot to
        // write and, once filled is set by the first wrap, also the oldest entry.
        lane.history[(size_t) lane.writeIndex] = s;
        lane.writeIndex = (lane.writeIndex + 1) % historySize;
        if (lane.writeIndex == 0)
            lane.filled = true;
    }
    repaint();
}

juce::String GrTraceView::valueText (const Lane& lane)
{
    const auto plus = lane.upward && lane.smoothed > 0.05f ? juce::String ("+") : juce::String();
    return plus + juce::String (lane.smoothed, 1) + " dB";
}

void GrTraceView::paint (juce::Graphics& g)
{
    // Polls the sources again so that the reading and the right end of the trace are current at
    // the moment of drawing. This replaces the last written slot and does not advance the ring;
    // adding historySize - 1 steps back one slot without going negative, so index 0 gives 95. Each
    // repaint therefore also moves a release on by 35%.
    for (auto& lane : lanes)
    {
        const auto v = readLane (lane);
        auto s = lane.smoothed;
        s = attacks (lane, v, s) ? v : s + (v - s) * 0.35f;
        lane.smoothed = s;
        lane.history[(size_t) ((lane.writeIndex + historySize - 1) % historySize)] = s;
    }

    const auto w = (float) getWidth(), h = (float) getHeight();
    ds::paintCard (g, getLocalBounds().toFloat(), 0.0f);
    const auto areas = headedArea (w, h);
    ds::paintTitle (g, areas.title, title, ds::text0);
    const auto A = areas.content;

    if (lanes.empty())
    {
        g.setColour (ds::text2);
        g.setFont (ds::font (12.0f, ds::Weight::regular));
        g.drawText ("No gain reduction", A, juce::Justification::centred, true);
        return;
    }

    const auto n = (int) lanes.size();
    // Lane height after the 8 pixel gaps: three lanes in 196 pixels get 60 each. It can turn
    // negative in a tiny card, which is why the row height is clamped below.
    const auto r = (A.getHeight() - 8.0f * (float) (n - 1)) / (float) n;
    auto remaining = A;
    const auto font = ds::font (12.0f, ds::Weight::medium);

    for (const auto& lane : lanes)
    {
        auto row = remaining.removeFromTop (std::max (0.0f, std::min (r, remaining.getHeight())));
        remaining.removeFromTop (std::min (8.0f, remaining.getHeight()));
        const auto W = row.getWidth();

        juce::Rectangle<float> nameBox, valueBox, graph;
        // Tall lanes put the reading in a header above the graph; short ones put name, graph and
        // reading side by side. A single lane shows no name in either layout.
        if (r >= 56.0f)
        {
            auto header = row.removeFromTop (std::min (row.getHeight(), 18.0f));
            valueBox = header.removeFromRight (std::min (W, 70.0f));
            if (n >= 2)
                nameBox = header;
            row.removeFromTop (std::min (row.getHeight(), 4.0f));
            graph = row;
        }
        else
        {
            nameBox = row.removeFromLeft (n >= 2 ? std::min (W, 46.0f) : 0.0f);
            valueBox = row.removeFromRight (std::min (row.getWidth(), 56.0f));
            row.removeFromRight (std::min (row.getWidth(), 8.0f));
            graph = row;
        }

        g.setFont (font);
        if (nameBox.getWidth() > 0.0f && nameBox.getHeight() > 0.0f)
        {
            g.setColour (ds::text1);
            g.drawText (lane.name, nameBox, juce::Justification::centredLeft, true);
        }
        // Readings that would print as 0.0 are dimmed, using the same 0.05 limit as the plus sign
        // in valueText.
        g.setColour (std::abs (lane.smoothed) < 0.05f ? ds::text2 : ds::text0);
        g.drawText (valueText (lane), valueBox, juce::Justification::centredRight, true);

        g.setColour (ds::well);
        g.fillRoundedRectangle (graph, 6.0f);
        const juce::Rectangle<float> G (graph.getX() + 1.0f, graph.getY() + 2.0f, std::max (0.0f, graph.getWidth() - 2.0f),
                                        std::max (0.0f, graph.getHeight() - 4.0f));
        if (G.getHeight() > 30.0f && G.getWidth() > 0.0f)
        {
            g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x09));
            for (auto k : { 0.25f, 0.5f, 0.75f })
                g.fillRect (juce::Rectangle<float> (G.getX(), std::trunc (G.getY() + k * G.getHeight()), G.getWidth(), 1.0f));
        }

        // Before the first wrap only the slots below writeIndex hold data; at least one is drawn
        // so that the path has a start.
        const auto m = lane.filled ? historySize : std::max (1, lane.writeIndex);
        juce::Path trace;
        for (int j = 0; j < m; ++j)
        {
            // Both branches run from oldest to newest, so time goes left to right.
            const auto value = lane.filled ? lane.history[(size_t) ((lane.writeIndex + j) % historySize)] : lane.history[(size_t) j];
            // A partly filled history is stretched over the full width. The max with 2 avoids
            // dividing by zero when there is one point.
            const auto x = G.getX() + (float) j / (float) (std::max (m, 2) - 1) * G.getWidth();
            // Full height is 12 dB, so -6 dB reaches halfway down a reduction lane. Values of the
            // wrong sign are held at the zero line.
            const auto d = juce::jlimit (0.0f, 1.0f, (lane.upward ? value : -value) / 12.0f);
            const auto y = lane.upward ? G.getBottom() - d * G.getHeight() : G.getY() + d * G.getHeight();
            if (j == 0)
                trace.startNewSubPath (x, y);
            else
                trace.lineTo (x, y);
        }

        // The fill closes along the zero line, the top edge for reductions and the bottom for
        // boosts, and its gradient fades away from there.
        const auto base = lane.upward ? G.getBottom() : G.getY();
        const auto opposite = lane.upward ? G.getY() : G.getBottom();
        auto fill = trace;
        fill.lineTo (G.getRight(), base);
        fill.lineTo (G.getX(), base);
        fill.closeSubPath();
        g.setGradientFill (juce::ColourGradient (lane.colour.withAlpha ((juce::uint8) 0x29), 0.0f, base,
                                                 lane.colour.withAlpha ((juce::uint8) 0), 0.0f, opposite, false));
        g.fillPath (fill);
        g.setColour (lane.colour);
        g.strokePath (trace, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}
} // namespace nui

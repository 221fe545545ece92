/*
 * Draws audio levels as bars, ticks and numbers, fed by callbacks that timers poll. In a meter
 * each tick turns a linear peak into decibels, moves the bar, peak and clip states on, and
 * repaints; painting just reads those states. The card places two such meters around a scale and
 * has no timer of its own, so its scale must follow the geometry the meters use. The one-line
 * readout polls three further sources and keeps the last finite value of each. Sources are called
 * on the message thread and may be left unset.
 */
#include "ui/LevelMeter.h"

#include <cmath>

namespace nui
{
namespace
{
juce::String oneDecimal (float v)
{
    return juce::String (v, 1);
}

juce::Font labelFont()
{
    return ds::font (10.0f, ds::Weight::semiBold).withExtraKerningFactor (0.06f);
}
} // namespace

//==============================================================================
LevelMeter::LevelMeter (juce::Colour accentColour, bool isGainReduction, const juce::String& captionText)
    : accent (accentColour), gainReduction (isGainReduction), caption (captionText)
{
    // The meter is display only, so clicks go to whatever lies beneath it.
    setInterceptsMouseClicks (false, false);
    startTimer (33);
}

LevelMeter::~LevelMeter()
{
    stopTimer();
}

void LevelMeter::timerCallback()
{
    if (! source)
        return;

    const auto v = source();
    // Zero, negative and NaN readings all fail the test and become -60 dB, the bottom of the
    // scale; the logarithm never sees them.
    const auto dB = v > 0.0f ? std::max (-60.0f, 20.0f * std::log10 (v)) : -60.0f;
    displayDb = dB;
    // Maps -60..0 dB to 0..1 in a straight line: a peak of 0.5 is about -6 dB, which fills 0.9 of
    // the bar.
    const auto target = juce::jlimit (0.0f, 1.0f, (dB + 60.0f) / 60.0f);

    // Rises at once but falls by a quarter of the remaining distance per tick: from 0.8 towards
    // silence it goes to 0.6, then 0.45.
    if (target > level)
        level = target;
    else
        level += (target - level) * 0.25f;

    // A new peak is held for about a second (30 ticks of 33 ms). Then it sinks by 0.012 per tick,
    // or 0.72 dB, but not below the bar. The counter may run below zero; that just means the hold
    // is over.
    if (level >= peak)
    {
        peak = level;
        holdTicks = 30;
    }
    else
    {
        const auto before = holdTicks--;
        if (before <= 1)
            peak = std::max (level, peak - 0.012f);
    }

    // The warning stays lit for about 1.5 seconds after the last reading of -0.1 dB or more, so
    // that a single short clip can be seen.
    if (dB >= -0.1f)
        clipTicks = 45;
    else if (clipTicks > 0)
        --clipTicks;

    repaint();
}

juce::String LevelMeter::numberText() const
{
    // Readings within half a decibel of the floor count as silence. numberColour() uses the same
    // limit, so the dashes are dimmed together.
    return displayDb <= -59.5f ? juce::String ("--") : oneDecimal (displayDb);
}

juce::Colour LevelMeter::numberColour() const
{
    // The clip latch comes first, so the number stays red even after the level has dropped.
    if (clipTicks > 0)
        return ds::danger;
    return displayDb <= -59.5f ? ds::text2 : ds::text1;
}

void LevelMeter::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();

    // More than twice as wide as high selects the horizontal layout; 80 by 40 still gets the
    // upright one.
    if (w > 2.0f * h)
    {
        const auto c = std::min (w, 30.0f);
        g.setColour (ds::text2);
        g.setFont (ds::font (11.0f, ds::Weight::medium));
        g.drawText (caption, juce::Rectangle<float> (0.0f, 0.0f, c, h), juce::Justification::centredLeft, false);

        const auto n = std::min (w - c, 38.0f);
        g.setColour (numberColour());
        g.setFont (ds::font (11.5f, ds::Weight::medium));
        g.drawText (numberText(), juce::Rectangle<float> (w - n, 0.0f, n, h), juce::Justification::centredRight, false);

        // What remains between caption and number is the track, less a gap of up to 8 pixels. At a
        // width of 200 that is 200 - 30 - 38 = 132, so the track is 124 long.
        const auto t = w - c - n;
        const auto b = t - std::min (8.0f, t);
        const auto ty = (h - 4.0f) / 2.0f;
        g.setColour (ds::bg3);
        g.fillRoundedRectangle ({ c, ty, b, 4.0f }, 2.0f);
        if (level > 0.001f)
        {
            g.setColour (accent);
            g.fillRoundedRectangle ({ c, ty, std::max (0.0f, level * b), 4.0f }, 2.0f);
        }
        if (clipTicks > 0)
        {
            g.setColour (ds::danger);
            g.fillRoundedRectangle ({ c + b - 4.0f, ty, 4.0f, 4.0f }, 2.0f);
        }
        if (peak > 0.001f)
        {
            g.setColour (ds::text0.withAlpha ((juce::uint8) 0xb2));
            g.fillRect (juce::Rectangle<float> (c + peak * b - 0.75f, ty - 2.0f, 1.5f, 8.0f));
        }
        return;
    }

    g.setColour (numberColour());
    g.setFont (ds::font (11.0f, ds::Weight::medium));
    g.drawText (numberText(), juce::Rectangle<float> (0.0f, 0.0f, w, 14.0f), juce::Justification::centred, false);
    g.setColour (ds::text2);
    g.drawText (caption, juce::Rectangle<float> (0.0f, h - 14.0f, w, 14.0f), juce::Justification::centred, false);

    const auto b = std::min (w, 8.0f);
    // Leaves 20 pixels at each end for the number and the caption. LevelsCard::paint() repeats the
    // 20 and the 40 to line up its scale, so change them together.
    const auto H = std::max (0.0f, h - 40.0f);
    const auto x = (w - b) / 2.0f;
    g.setColour (ds::bg3);
    g.fillRoundedRectangle ({ x, 20.0f, b, H }, 2.0f);
    if (level > 0.001f)
    {
        g.setColour (accent);
        // The bar grows upwards from the bottom: at height 200 the track covers 20 to 180, and a
        // level of 0.5 starts at 100.
        g.fillRoundedRectangle ({ x, 20.0f + H - level * H, b, std::max (0.0f, level * H) }, 2.0f);
    }
    if (clipTicks > 0)
    {
        g.setColour (ds::danger);
        g.fillRoundedRectangle ({ x, 20.0f, b, 4.0f }, 2.0f);
    }
    if (peak > 0.001f)
    {
        g.setColour (ds::text0.withAlpha ((juce::uint8) 0xcc));
        g.fillRect (juce::Rectangle<float> (x, 20.0f + H - peak * H - 0.75f, b, 1.5f));
    }
}

//==============================================================================
LevelsCard::LevelsCard (juce::Colour accentColour, std::function<float()> inSource, std::function<float()> outSource)
    : in (accentColour, false, "In"), out (accentColour, false, "Out")
{
    setInterceptsMouseClicks (false, false);
    // Each meter polls the source it is given here with its own timer.
    in.source = std::move (inSource);
    out.source = std::move (outSource);
    addAndMakeVisible (in);
    addAndMakeVisible (out);
}

void LevelsCard::resized()
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto a = std::max (0.0f, w - 20.0f);
    // The meters share what is left beside the 28 pixel scale, at most 36 each. At a card width of
    // 200 the group is 100 wide: In starts at 50, the scale at 86 and Out at 114.
    const auto m = std::max (0.0f, std::min (36.0f, (a - 28.0f) / 2.0f));
    const auto span = 2.0f * m + 28.0f;
    const auto x0 = (a - span) / 2.0f + 10.0f;
    const auto e = std::max (0.0f, h - 46.0f);

    auto rounded = [] (float v) { return (int) std::nearbyint (v); };
    in.setBounds (rounded (x0), 34, rounded (m), rounded (e));
    out.setBounds (rounded (x0 + m + 28.0f), 34, rounded (m), rounded (e));
    scaleArea = { (float) rounded (x0 + m), 34.0f, 28.0f, (float) rounded (e) };
}

void LevelsCard::paint (juce::Graphics& g)
{
    ds::paintSection (g, getLocalBounds(), "Levels");

    // These are the top and height of the track inside the meter, moved into the card's
    // coordinates.
    const auto top = (float) in.getY() + 20.0f;
    const auto H = std::max (0.0f, (float) in.getHeight() - 40.0f);
    // Below this height the marks would crowd together. Above it the meters are at least 80 high
    // and at most 36 wide, so they use the upright layout that the scale assumes.
    if (H < 40.0f)
        return;

    g.setFont (ds::font (10.0f, ds::Weight::medium));
    for (int mark : { 0, -6, -12, -24, -36, -48 })
    {
        // The same -60..0 dB line as in LevelMeter::timerCallback(): the -12 mark lies at 0.8 of
        // the track's height.
        const auto y = top + H - juce::jlimit (0.0f, 1.0f, ((float) mark + 60.0f) / 60.0f) * H;
        g.setColour (ds::lineStrong);
        g.fillRect (juce::Rectangle<float> (scaleArea.getX() + 2.0f, y - 0.5f, 4.0f, 1.0f));
        g.fillRect (juce::Rectangle<float> (scaleArea.getRight() - 6.0f, y - 0.5f, 4.0f, 1.0f));
        // -6 gets its tick lines but no number, and the other marks are printed without the minus
        // sign.
        if (mark == -6)
            continue;
        g.setColour (ds::text2);
        g.drawText (juce::String (-mark), juce::Rectangle<float> (scaleArea.getX(), y - 6.0f, scaleArea.getWidth(), 12.0f),
                    juce::Justification::centred, false);
    }
}

//==============================================================================
MeterReadout::MeterReadout (juce::Colour accentColour)
    : accent (accentColour)
{
    setInterceptsMouseClicks (false, false);
    startTimer (66);
}

MeterReadout::~MeterReadout()
{
    stopTimer();
}

void MeterReadout::timerCallback()
{
    // Non-finite readings are skipped: the strip keeps its last value.
    auto read = [] (const std::function<float()>& source, float& value) {
        // A reading without a source keeps its starting value: -100, shown as dashes, for loudness
        // and true peak, and 1 for correlation.
        if (! source)
            return;
        // The source is called once, so the value tested is the value stored.
        if (const auto v = source(); std::isfinite (v))
            value = v;
    };
    read (lufsSource, loudness);
    read (truePeakSource, truePeak);
    read (correlationSource, correlation);
    repaint();
}

juce::Colour MeterReadout::lufsColour() const
{
    if (loudness <= -99.0f)
        return ds::text2;
    // Distance counts in both directions. With a target of -14, a reading of -14.8 is ok, -16.5 is
    // a warning and -20 gets the plain colour.
    const auto d = std::abs (loudness - targetLufs);
    if (d <= 1.0f)
        return ds::ok;
    return d <= 3.0f ? ds::warn : ds::text0;
}

juce::Colour MeterReadout::truePeakColour() const
{
    if (truePeak <= -99.0f)
        return ds::text2;
    // A reading exactly at the ceiling is still within it.
    return truePeak > ceilingDb ? ds::danger : ds::text0;
}

void MeterReadout::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto label = labelFont();
    const auto value = ds::display (18.0f, false);

    auto column = [&] (float x, float width, const juce::String& name, float reading, juce::Colour colour) {
        // The name takes its own text width plus 8 pixels and the reading gets the rest; in a
        // narrow column the name wins.
        const auto l = std::min (width, label.getStringWidthFloat (name) + 8.0f);
        g.setFont (label);
        g.setColour (ds::text2);
        g.drawText (name, juce::Rectangle<float> (x, 0.0f, l, h), juce::Justification::centredLeft, false);
        g.setFont (value);
        g.setColour (colour);
        g.drawText (reading <= -99.0f ? juce::String ("--") : oneDecimal (reading),
                    juce::Rectangle<float> (x + l, 0.0f, std::max (0.0f, width - l), h), juce::Justification::centredLeft, false);
    };

    const auto c1 = w / 3.0f;
    column (0.0f, c1, "LUFS", loudness, lufsColour());
    const auto c2 = std::min (w - c1, w / 3.0f);
    column (c1, c2, "TP", truePeak, truePeakColour());

    const auto x = c1 + c2;
    const auto r = w - x;
    const auto l3 = std::min (r, label.getStringWidthFloat ("CORR") + 8.0f);
    g.setFont (label);
    g.setColour (ds::text2);
    g.drawText ("CORR", juce::Rectangle<float> (x, 0.0f, l3, h), juce::Justification::centredLeft, false);

    const auto a = r - l3;
    // The correlation bar takes at most 45 percent of the space after its name, so the number
    // keeps the larger part.
    const auto B = std::max (0.0f, std::min (0.45f * a, 40.0f));
    const auto ty = (h - 4.0f) / 2.0f;
    g.setColour (ds::bg3);
    g.fillRoundedRectangle ({ x + l3, ty, B, 4.0f }, 2.0f);
    const auto cx = x + l3 + B / 2.0f;
    // Signed length from the centre: with a bar of 40 pixels, 0.5 gives 10 to the right and -0.5
    // gives 10 to the left. The min and abs below turn a negative length into a valid rectangle.
    const auto k = juce::jlimit (-1.0f, 1.0f, correlation) * B / 2.0f;
    const auto negative = correlation < 0.0f;
    g.setColour (negative ? ds::danger : accent);
    g.fillRoundedRectangle ({ std::min (cx, cx + k), ty, std::abs (k), 4.0f }, 2.0f);
    g.setColour (ds::text2);
    g.fillRect (juce::Rectangle<float> (cx - 0.5f, ty - 2.0f, 1.0f, 8.0f));

    // The gap shrinks to nothing before the widths could go negative in a very narrow strip.
    const auto gap = std::max (0.0f, std::min (a - B, 8.0f));
    g.setFont (value);
    g.setColour (negative ? ds::danger : ds::text0);
    g.drawText (juce::String (correlation, 2),
                juce::Rectangle<float> (x + l3 + B + gap, 0.0f, std::max (0.0f, a - B - gap), h),
                juce::Justification::centredLeft, false);
}
} // namespace nui

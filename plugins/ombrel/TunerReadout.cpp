/*
 * A timer pulls the corrector's latest reading into a few members, and everything the card shows
 * is derived from them. Each tick runs timerCallback, then update, then a repaint; paint later
 * asks noteText, statusText, inTune and paintNeedle for their view of the same state. The static
 * overloads take their values as arguments, and the members forward to them, so text, colour and
 * needle apply the same 8 cent rule.
 */
#include "TunerReadout.h"

#include "ui/Design.h"

#include <array>
#include <cmath>

namespace
{
const std::array<const char*, 12> keyNames { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
// Compared with the height left after 20 px of padding, the 20 px title and a 6 px gap, so 156 -
// 46 = 110 is the first height that qualifies.
constexpr float tallMinimum = 110.0f;
} // namespace

TunerReadout::TunerReadout (OmbrelLiteProcessor& p, juce::Colour accentColour)
    : processor (p), accent (accentColour)
{
    setInterceptsMouseClicks (false, false);
    startTimer (50);
}

TunerReadout::~TunerReadout()
{
    stopTimer();
}

juce::String TunerReadout::noteName (int n)
{
    // In C++ -1 % 12 is -1, so the added 12 and second modulo keep the index within 0..11. For 69
    // the index is 9 and the octave 69 / 12 - 1 = 4, giving "A4".
    return juce::String (keyNames[(size_t) (((n % 12) + 12) % 12)]) + juce::String (n / 12 - 1);
}

void TunerReadout::timerCallback()
{
    const auto& corrector = processor.getEngine().corrector;
    update (corrector.isVoiced(), corrector.getConfidence(), corrector.getDetectedNote(), corrector.getTargetNote());
    repaint();
}

void TunerReadout::update (bool voiced, float confidence, float detected, float target)
{
    // An unvoiced or doubtful reading only clears the flag: notes and smoothed cents keep their
    // last values, and the needle resumes from there when a note returns.
    active = voiced && confidence > 0.35f;
    if (! active)
        return;
    detectedNote = detected;
    targetNote = target;
    // One semitone is 100 cents. The clamp lies a little beyond the drawn scale and stops an
    // octave jump from dragging the average far away.
    const float cents = std::clamp ((detectedNote - targetNote) * 100.0f, -60.0f, 60.0f);
    // Each tick closes 35% of the remaining distance: from 0 toward a steady 60 the value goes to
    // 21, then 34.65.
    smoothedCents += (cents - smoothedCents) * 0.35f;
}

bool TunerReadout::inTune (bool isActive, float cents) noexcept
{
    return isActive && std::abs (cents) < 8.0f;
}

bool TunerReadout::inTune() const noexcept
{
    return inTune (active, smoothedCents);
}

juce::String TunerReadout::noteText() const
{
    // An en dash takes the note's place while inactive; otherwise the name follows the target, not
    // the detected pitch.
    if (! active)
        return juce::String::charToString ((juce::juce_wchar) 0x2013);
    return noteName ((int) std::nearbyint (targetNote));
}

juce::String TunerReadout::statusText (bool isActive, float cents)
{
    if (! isActive)
        return "Sing or play a note";
    if (inTune (isActive, cents))
        return "In tune";
    // In-tune values have already returned, so the magnitude is at least 8 and k cannot round to
    // 0: its sign always picks the right word.
    const int k = (int) std::nearbyint (cents);
    return juce::String (std::abs (k)) + (k > 0 ? " cents sharp" : " cents flat");
}

juce::String TunerReadout::statusText() const
{
    return statusText (active, smoothedCents);
}

bool TunerReadout::usesTallLayout() const noexcept
{
    // Repeats the height arithmetic at the top of paint; change both together, or this answer and
    // the painted layout disagree.
    const float height = std::max ((float) getHeight() - 20.0f, 0.0f);
    const float afterTitle = height - std::min (20.0f, height);
    return afterTitle - std::min (6.0f, afterTitle) >= tallMinimum;
}

void TunerReadout::paint (juce::Graphics& g)
{
    using namespace nui::ds;
    const auto bounds = getLocalBounds().toFloat();
    paintCard (g, bounds);

    // Each slice is limited to the height still left, so a very small card yields zero-sized areas
    // rather than negative ones.
    const float w = std::max (bounds.getWidth() - 28.0f, 0.0f);
    float y0 = 10.0f, h = std::max (bounds.getHeight() - 20.0f, 0.0f);
    const float titleH = std::min (20.0f, h);
    paintTitle (g, { 14.0f, y0, w, titleH }, "Tuner", text0);
    y0 += titleH;
    h -= titleH;
    const float gap = std::min (6.0f, h);
    y0 += gap;
    h -= gap;

    const auto note = noteText(), status = statusText();
    const auto noteColour = active ? text0 : text2;
    const auto statusColour = inTune() ? accent.interpolatedWith (text0, 0.18f) : text1;

    if (h >= tallMinimum)
    {
        const float strip = std::min (30.0f, h);
        const float labelH = std::min (12.0f, strip);
        const float stripTop = y0 + h - strip;
        paintNeedle (g, { 14.0f, stripTop, w, strip - labelH });
        g.setFont (font (10.0f, Weight::medium));
        g.setColour (text2);
        const float labelY = stripTop + strip - labelH;
        g.drawText ("-50", juce::Rectangle<float> (14.0f, labelY, 30.0f, labelH), juce::Justification::centredLeft);
        g.drawText ("0", juce::Rectangle<float> (14.0f + (w - 30.0f) / 2.0f, labelY, 30.0f, labelH), juce::Justification::centred);
        g.drawText ("+50", juce::Rectangle<float> (14.0f + w - 30.0f, labelY, 30.0f, labelH), juce::Justification::centredRight);

        const float h4 = h - strip;
        // The note takes half the height above the scale, within 32..64 px, and is centred
        // together with its 22 px status line. With h at 110, h4 is 80, s is 40 and the block
        // starts 9 px down.
        const float s = std::clamp (0.5f * h4, 32.0f, 64.0f);
        const float blockTop = y0 + (h4 - (s + 22.0f)) / 2.0f;
        g.setColour (noteColour);
        g.setFont (display (s, false));
        g.drawText (note, juce::Rectangle<float> (14.0f, blockTop, w, s), juce::Justification::centred);
        g.setColour (statusColour);
        g.setFont (font (12.5f, Weight::medium));
        g.drawText (status, juce::Rectangle<float> (14.0f, blockTop + s, w, 22.0f), juce::Justification::centred);
        return;
    }

    // The compact layout gives text 40% of the width, up to 120 px, and the needle the rest.
    const float nw = std::min (0.4f * w, 120.0f);
    const float noteTop = y0 + (h - 48.0f) / 2.0f;
    g.setColour (noteColour);
    g.setFont (display (32.0f, false));
    g.drawText (note, juce::Rectangle<float> (14.0f, noteTop, nw, 30.0f), juce::Justification::centredLeft);
    g.setColour (statusColour);
    g.setFont (font (12.0f, Weight::medium));
    g.drawText (status, juce::Rectangle<float> (14.0f, noteTop + 30.0f, nw, 18.0f), juce::Justification::centredLeft, true);
    paintNeedle (g, { 14.0f + nw, y0 + (h - 20.0f) / 2.0f, w - nw, 20.0f });
}

void TunerReadout::paintNeedle (juce::Graphics& g, juce::Rectangle<float> area) const
{
    using namespace nui::ds;
    const float cy = area.getCentreY();
    // The inset equals the knob's 6 px radius, so at either end of the scale the knob still fits
    // inside the area.
    const float l = area.getX() + 6.0f, r = area.getRight() - 6.0f;
    const float cx = (l + r) / 2.0f, half = r - cx;

    g.setColour (bg4);
    g.fillRoundedRectangle ({ l, cy - 1.5f, r - l, 3.0f }, 1.5f);
    for (const float x : { l, cx - half / 2.0f, cx, cx + half / 2.0f, cx + half })
    {
        // Exact comparison works here because the list holds cx itself, not a recomputed centre.
        const bool centre = x == cx;
        const float tick = centre ? 7.0f : 4.0f;
        g.setColour (centre ? text1 : text2.withAlpha ((juce::uint8) 0x99));
        g.fillRect (x - 0.5f, cy - tick, 1.0f, 2.0f * tick);
    }
    if (! active)
        return;

    // The smoothed value can pass 50, so it is clamped again to hold the knob on the scale; +25
    // cents lands halfway to the right end.
    const float t = std::clamp (smoothedCents / 50.0f, -1.0f, 1.0f);
    const float nx = cx + t * half;
    const auto highlight = inTune() ? accent : text0;
    g.setColour (highlight.withAlpha ((juce::uint8) 0x4c));
    g.fillRect (juce::Rectangle<float>::leftTopRightBottom (std::min (cx, nx), cy - 1.5f, std::max (cx, nx), cy + 1.5f));
    g.setColour (highlight);
    g.fillEllipse (nx - 6.0f, cy - 6.0f, 12.0f, 12.0f);
}

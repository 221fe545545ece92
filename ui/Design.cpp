/*
 * Supplies the look shared by the editors: fonts from embedded data, colour arithmetic, and
 * painters for cards, titles and small marks. Every font goes through the shared Faces object, and
 * a face that cannot be loaded becomes JUCE's default font instead of an error. The painters
 * derive text sizes and shapes from the area they are given, so callers control the scale through
 * the layout alone.
 */
#include "ui/Design.h"

#include <QuorviFonts.h>

#include <cmath>

namespace nui::ds
{
namespace
{
juce::Typeface::Ptr loadFace (const char* resourceName)
{
    int size = 0;
    const auto* data = QuorviFonts::getNamedResource (resourceName, size);
    // A null face is a valid result here; fontFrom() turns it into the default font.
    if (data == nullptr || size <= 0)
        return {};
    return juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
}

juce::Font fontFrom (juce::Typeface::Ptr face, float height)
{
    if (face == nullptr)
        return juce::Font (height);
    return juce::Font (face).withHeight (height);
}
} // namespace

// The names must match the identifiers in QuorviFonts exactly. A wrong one shows up only as text
// in the default font.
Faces::Faces()
    : sansRegular (loadFace ("InterRegular_ttf")),
      sansMedium (loadFace ("InterMedium_ttf")),
      sansSemiBold (loadFace ("InterSemiBold_ttf")),
      serifRegular (loadFace ("InstrumentSerifRegular_ttf")),
      serifItalic (loadFace ("InstrumentSerifItalic_ttf"))
{
}

Faces::~Faces()
{
    serifItalic = nullptr;
    serifRegular = nullptr;
    sansSemiBold = nullptr;
    sansMedium = nullptr;
    sansRegular = nullptr;
}

juce::Typeface::Ptr Faces::sans (Weight weight) const
{
    switch (static_cast<int> (weight))
    {
        case 2: return sansSemiBold;
        case 1: return sansMedium;
        // Any weight other than 1 or 2 gets the regular face.
        default: return sansRegular;
    }
}

juce::Typeface::Ptr Faces::serif (bool italic) const
{
    return italic ? serifItalic : serifRegular;
}

juce::Font font (float height, Weight weight)
{
    // Faces lives as long as some SharedResourcePointer to it does. Unless another one is held
    // elsewhere, this call loads all the faces and drops them again on return; the font keeps a
    // reference to the one it uses.
    juce::SharedResourcePointer<Faces> faces;
    return fontFrom (faces->sans (weight), height);
}

juce::Font display (float height, bool italic)
{
    juce::SharedResourcePointer<Faces> faces;
    return fontFrom (faces->serif (italic), height);
}

// The weights add up to 1, so white gives 1 and black 0. Alpha is ignored.
float perceivedBrightness (juce::Colour c)
{
    const auto r = c.getFloatRed(), g = c.getFloatGreen(), b = c.getFloatBlue();
    return std::sqrt (0.241f * r * r + 0.691f * g * g + 0.068f * b * b);
}

// Scales the alpha the colour already has: 200 times 0.4 gives 80. The limit keeps a factor above
// 1 from wrapping round in the 8-bit cast.
juce::Colour alphaTimes (juce::Colour colour, float factor)
{
    const auto a = juce::jlimit (0, 255, juce::roundToInt ((float) colour.getAlpha() * factor));
    return colour.withAlpha ((juce::uint8) a);
}

// Replaces the colour's alpha, unlike alphaTimes(): 0.12 gives 31 whatever it was before. Values
// outside 0..1 are caught before the cast.
juce::Colour atOpacity (juce::Colour colour, float opacity)
{
    juce::uint8 a = 0;
    if (opacity >= 1.0f)
        a = 255;
    else if (opacity > 0.0f)
        a = (juce::uint8) juce::roundToInt (255.0f * opacity);
    return colour.withAlpha (a);
}

float titleFontHeight (float areaHeight)
{
    // An area 14 high gives 16.1; from about 16.5 upwards the height stays at 19.
    return juce::jlimit (15.0f, 19.0f, 1.15f * areaHeight);
}

float captionFontHeight (float areaHeight)
{
    return juce::jlimit (9.5f, 11.0f, 0.8f * areaHeight);
}

void paintCard (juce::Graphics& g, juce::Rectangle<float> area, float)
{
    constexpr float corner = 14.0f;
    const auto x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();

    g.setColour (bg2);
    g.fillRoundedRectangle (area, corner);

    // Restores the caller's clip region on return. The clip keeps the square-cornered highlight
    // below inside the card's rounded corners.
    juce::Graphics::ScopedSaveState saved (g);
    juce::Path clip;
    clip.addRoundedRectangle (area, corner);
    g.reduceClipRegion (clip);

    // The sheen fades out over the top 60 pixels, or over the whole height of a lower card.
    const auto band = std::min (h, 60.0f);
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha ((juce::uint8) 0x07), 0.0f, y,
                                             juce::Colours::white.withAlpha ((juce::uint8) 0), 0.0f, y + band, false));
    g.fillRect (juce::Rectangle<float> (x, y, w, std::max (band, 0.0f)));

    juce::ColourGradient edge (juce::Colours::white.withAlpha ((juce::uint8) 0), x, 0.0f,
                               juce::Colours::white.withAlpha ((juce::uint8) 0), x + w, 0.0f, false);
    // Both ends are transparent, so the line along the top edge is brightest in the middle and
    // fades towards the corners.
    edge.addColour (0.5, juce::Colours::white.withAlpha ((juce::uint8) 0x17));
    g.setGradientFill (edge);
    g.fillRect (juce::Rectangle<float> (x + corner, y, w - 2.0f * corner, 1.0f));
}

void paintTitle (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& text, juce::Colour colour)
{
    g.setColour (colour);
    g.setFont (display (titleFontHeight (area.getHeight()), false));
    g.drawText (text, area, juce::Justification::centredLeft, true);
}

void paintCaption (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& text, juce::Colour colour)
{
    g.setColour (colour);
    g.setFont (font (captionFontHeight (area.getHeight()), Weight::semiBold).withExtraKerningFactor (0.06f));
    g.drawText (text.toUpperCase(), area, juce::Justification::centredLeft, true);
}

void styleFieldLabel (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (font (12.0f, Weight::medium));
    label.setColour (juce::Label::textColourId, text2);
    label.setJustificationType (juce::Justification::centredLeft);
}

void paintSection (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& title)
{
    paintCard (g, area.toFloat(), 0.0f);
    if (title.isEmpty())
        return;

    // The title row is at most 34 high, less 16 for margins: a tall section gives t = 18 and so a
    // 19-point title, a section 20 high gives 4.
    const auto t = std::max (std::min (area.getHeight(), 34) - 16, 0);
    g.setColour (text0);
    g.setFont (display (titleFontHeight ((float) t), false));
    g.drawText (title, juce::Rectangle<int> (area.getX() + 16, area.getY() + 10, std::max (area.getWidth() - 32, 0), t),
                juce::Justification::centredLeft, true);
}

void paintMark (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour)
{
    constexpr float aspect = 1.47f;
    const auto x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    if (w <= 0.0f || h <= 0.0f)
        return;

    // Fits the largest box of the fixed aspect into the area and centres it. An area of 200 by 100
    // gives a mark of 147 by 100, one of 100 by 100 about 100 by 68.
    float markW = w, markH = w / aspect;
    if (w / h > aspect)
    {
        markW = aspect * h;
        markH = h;
    }
    const auto ox = x + (w - markW) / 2.0f;
    const auto oy = y + (h - markH) / 2.0f;

    // About half the distance between neighbouring legs, so that each arc meets the legs it joins.
    // Changing the leg positions means changing this too.
    const auto radius = 0.1876f * markW;
    const auto yArc = oy + 0.4586f * markH;
    const auto yFoot = oy + 0.818f * markH;
    const float legs[] = { ox + 0.1236f * markW, ox + 0.4989f * markW, ox + 0.876f * markW };

    g.setColour (colour);
    // The two arches share the middle leg.
    for (int arch = 0; arch < 2; ++arch)
    {
        const auto left = legs[arch], right = legs[arch + 1];
        juce::Path p;
        p.startNewSubPath (left, yFoot);
        p.lineTo (left, yArc);
        if (radius > 0.0f)
        {
            const auto cx = (left + right) / 2.0f;
            for (int i = 0;; ++i)
            {
                // Walks the half circle from the left leg over the top to the right in steps of
                // 0.05 radians. The steps don't land on the end angle, so the lineTo after the
                // loop closes the gap.
                const auto a = -juce::MathConstants<float>::halfPi + 0.05f * (float) i;
                if (a >= juce::MathConstants<float>::halfPi)
                    break;
                p.lineTo (cx + radius * std::sin (a), yArc - radius * std::cos (a));
            }
            p.lineTo (cx + radius, yArc);
        }
        p.lineTo (right, yFoot);

        // The mark is the contour of a thick rounded arch, not the arch itself.
        juce::Path outline;
        juce::PathStrokeType (0.247f * markW, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
            .createStrokedPath (outline, p);
        // The lower limit of one pixel keeps the contour visible in small marks: at a width of 10
        // it would be only 0.79.
        g.strokePath (outline, juce::PathStrokeType (std::max (0.079f * markW, 1.0f), juce::PathStrokeType::mitered,
                                                     juce::PathStrokeType::butt));
    }
}

void paintChevron (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour)
{
    const auto s = std::min (area.getWidth(), area.getHeight()) / 2.0f;
    const auto c = area.getCentre();
    juce::Path p;
    // Points down, as y grows downwards. In an area 12 by 12, s is 6: the arms reach 3 pixels to
    // each side and the tip lies 1.68 below the centre.
    p.startNewSubPath (c.x - 0.5f * s, c.y - 0.22f * s);
    p.lineTo (c.x, c.y + 0.28f * s);
    p.lineTo (c.x + 0.5f * s, c.y - 0.22f * s);
    g.setColour (colour);
    g.strokePath (p, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace nui::ds

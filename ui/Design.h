#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Design tokens of the suite: colours, product accents, the embedded font
// families and the card painters. Widgets take colours and fonts only from here.
namespace nui::ds
{
const juce::Colour well { 0xff080808 };
const juce::Colour bg0 { 0xff0c0c0d };
const juce::Colour bg1 { 0xff0f0f10 };
const juce::Colour bg2 { 0xff151516 };
const juce::Colour bg3 { 0xff1d1d1f };
const juce::Colour bg4 { 0xff28282a };
const juce::Colour line { 0x12ffffff };
const juce::Colour lineStrong { 0x22ffffff };
const juce::Colour text0 { 0xfff4f1ec };
const juce::Colour text1 { 0xffa29d96 };
const juce::Colour text2 { 0xff6d6964 };
const juce::Colour ok { 0xff3dd68c };
const juce::Colour warn { 0xffffb020 };
const juce::Colour danger { 0xffff4d4f };

namespace accent
{
    const juce::Colour brackwell { 0xff2ec4b6 };
    const juce::Colour caddock { 0xff9b7bff };
    const juce::Colour tollen { 0xff3dd68c };
    const juce::Colour sorvane { 0xffff7a3d };
    const juce::Colour ombrel { 0xffff3b4e };
    const juce::Colour zorbel { 0xff4c9dff };
} // namespace accent

enum class Weight : int
{
    regular = 0,
    medium = 1,
    semiBold = 2
};

// The five embedded typefaces, parsed once per holder. Reach it only through a
// juce::SharedResourcePointer<Faces>; whoever keeps one alive (every look and
// feel does) spares later lookups from parsing the font files again.
class Faces
{
public:
    Faces();
    ~Faces();

    juce::Typeface::Ptr sansRegular, sansMedium, sansSemiBold, serifRegular, serifItalic;

    juce::Typeface::Ptr sans (Weight weight) const;
    juce::Typeface::Ptr serif (bool italic) const;

    JUCE_DECLARE_NON_COPYABLE (Faces)
};

juce::Font font (float height, Weight weight);
juce::Font display (float height, bool italic);

// Perceived brightness of a colour (0..1), used to pick text over accent fills.
float perceivedBrightness (juce::Colour colour);

// Alpha byte multiplied by factor, rounded and capped at 255.
juce::Colour alphaTimes (juce::Colour colour, float factor);

// White (or any RGB) at an opacity 0..1 with the suite's rounding.
juce::Colour atOpacity (juce::Colour colour, float opacity);

void paintCard (juce::Graphics& g, juce::Rectangle<float> area, float unused = 0.0f);
void paintTitle (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& text, juce::Colour colour);
void paintCaption (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& text, juce::Colour colour);
void paintSection (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& title);
void paintMark (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour);
void paintChevron (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour);

// The small caption beside an editor's selector boxes ("Voicing", "Recorded on").
void styleFieldLabel (juce::Label& label, const juce::String& text);

// Font sizes the painters choose, exposed for layout code and tests.
float titleFontHeight (float areaHeight);
float captionFontHeight (float areaHeight);
} // namespace nui::ds

namespace nui::palette
{
const juce::Colour stroke { 0xff2a2c31 };
const juce::Colour strokeSoft { 0xff1f2125 };
const juce::Colour metalLo { 0xff111215 };
const juce::Colour cyan { 0xff4cc9e0 };
const juce::Colour hotPink { 0xffe8508a };
const juce::Colour blue { 0xff4c9dff };
const juce::Colour indigo { 0xff7b8cff };
const juce::Colour purple { 0xff9b7bff };
const juce::Colour orchid { 0xffc77ddb };
const juce::Colour pink { 0xffeb6ea5 };
const juce::Colour gold { 0xffe8c35a };
const juce::Colour orange { 0xffff7a3d };
const juce::Colour teal { 0xff2ec4b6 };
const juce::Colour lime { 0xffb5e35a };
const juce::Colour supreme { 0xffff3b4e };
const juce::Colour blood { 0xff8f1c2a };
} // namespace nui::palette

#pragma once

#include "ui/Design.h"

namespace nui
{
// The text split into runs: symbols (U+2000 and up) in the text face, the rest
// in `font`, so a face without symbols never draws a missing-glyph box.
juce::AttributedString withSymbolFallback (const juce::String& text, const juce::Font& font, juce::Colour colour);

// The same runs laid out on one line in `area` as a label fits its text: a
// line too wide is squeezed down to minimumHorizontalScale, then shortened at
// its end with an ellipsis. A leading symbol (the favourite star) is kept.
juce::GlyphArrangement fittedWithSymbolFallback (const juce::String& text, const juce::Font& font, juce::Rectangle<float> area,
                                                 juce::Justification justification, float minimumHorizontalScale);

// The suite's look for every framework widget. Widgets pick a variant through
// component properties: "ds.variant" ("primary", "segment", "ghost" on text
// buttons; "bare" on combo boxes), "ds.bipolar" on linear sliders and
// "heroDial" on rotary sliders.
class SuiteLookAndFeel : public juce::LookAndFeel_V4
{
public:
    explicit SuiteLookAndFeel (juce::Colour accent);
    ~SuiteLookAndFeel() override;

    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool vertical,
                        int thumbStart, int thumbSize, bool mouseOver, bool mouseDown) override;
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;
    void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int width, int height, double progress,
                          const juce::String& text) override;
    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    void drawPopupMenuSectionHeader (juce::Graphics&, const juce::Rectangle<int>& area,
                                     const juce::String& sectionName) override;
    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardHeight, int& idealWidth,
                                    int& idealHeight) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    juce::Font getLabelFont (juce::Label&) override;
    void drawLabel (juce::Graphics&, juce::Label&) override;
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float pos, float startAngle,
                           float endAngle, juce::Slider&) override;
    juce::Rectangle<int> getTooltipBounds (const juce::String& text, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;
    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                       juce::TextLayout&) override;
    // Where an alert's icon stands: whole, inside the column the window
    // leaves left of its text.
    static juce::Rectangle<float> alertIconArea();
    // The value strip of a LinearBar slider's well.
    static juce::Rectangle<float> linearBarStrip (juce::Rectangle<float> well);
    void drawCornerResizer (juce::Graphics&, int w, int h, bool mouseOver, bool dragging) override;

    const juce::Colour accent;

private:
    // Keeps the embedded typefaces parsed for as long as a look and feel exists,
    // instead of parsing the font files again at every lookup.
    juce::SharedResourcePointer<ds::Faces> faces;
};

// The look and feel each editor owns and sets on itself. While at least one
// exists, a suite look and feel is also the framework's default, so menus,
// alerts and windows outside the editor share the look.
class ZovaLookAndFeel : public SuiteLookAndFeel
{
public:
    explicit ZovaLookAndFeel (juce::Colour accent);

    struct DefaultScope
    {
        DefaultScope();
        ~DefaultScope();
        SuiteLookAndFeel lookAndFeel { ds::text0 };
    };

private:
    juce::SharedResourcePointer<DefaultScope> scope;
};
} // namespace nui

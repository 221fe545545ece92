/*
 * Checks the embedded fonts and the drawing helpers of the design. The font tests compare the
 * embedded bytes with the files on disk, resolve the font factories to real typefaces, and look
 * the table up in a separately loaded module. The drawing tests paint into a cleared ARGB image,
 * where alpha 0 means untouched, and then sample or count pixels at places picked to keep glow,
 * corners and edges apart.
 */
#include "ui/Design.h"

#include "UiTestSupport.h"

#include <QuorviFonts.h>

#include <cstring>
#include <dlfcn.h>

using namespace uitest;

namespace
{
juce::File fontFile (const char* name)
{
    return juce::File (QUORVI_FONT_DIR).getChildFile (name);
}
} // namespace

TEST (Fonts, ResourcesResolveByNameToTheEmbeddedFiles)
{
    struct Case
    {
        const char* resource;
        const char* file;
    };
    const Case cases[] = { { "InterRegular_ttf", "Inter-Regular.ttf" },
                           { "InterMedium_ttf", "Inter-Medium.ttf" },
                           { "InterSemiBold_ttf", "Inter-SemiBold.ttf" },
                           { "InstrumentSerifRegular_ttf", "InstrumentSerif-Regular.ttf" },
                           { "InstrumentSerifItalic_ttf", "InstrumentSerif-Italic.ttf" } };

    // Stops here on another count, because the loop indexes both lists up to 5. Their order has to
    // match the cases.
    ASSERT_EQ (QuorviFonts::namedResourceListSize, 5);
    for (int i = 0; i < 5; ++i)
    {
        const auto& c = cases[i];
        EXPECT_STREQ (QuorviFonts::namedResourceList[i], c.resource);
        EXPECT_STREQ (QuorviFonts::originalFilenames[i], c.file);
        EXPECT_STREQ (QuorviFonts::getNamedResourceOriginalFilename (c.resource), c.file);

        juce::MemoryBlock onDisk;
        ASSERT_TRUE (fontFile (c.file).loadFileAsData (onDisk)) << c.file;
        // A size no font can have, so a lookup that leaves it unset fails the comparison.
        int size = -1;
        const auto* data = QuorviFonts::getNamedResource (c.resource, size);
        ASSERT_NE (data, nullptr) << c.resource;
        EXPECT_EQ ((size_t) size, onDisk.getSize()) << c.resource;
        EXPECT_EQ (std::memcmp (data, onDisk.getData(), onDisk.getSize()), 0) << c.resource;
    }
}

TEST (Fonts, UnknownNamesGiveNothing)
{
    for (const char* name : { (const char*) nullptr, "", "intersemibold_ttf", "InterSemiBold_TTF", "Inter-SemiBold.ttf",
                              "InterBlack_ttf" })
    {
        // Starts non-zero to show that a failed lookup writes 0. The names cover null, empty,
        // wrong case, a file name and an absent weight, so matching has to be exact.
        int size = 123;
        EXPECT_EQ (QuorviFonts::getNamedResource (name, size), nullptr) << (name ? name : "null");
        EXPECT_EQ (size, 0) << (name ? name : "null");
        if (name != nullptr)
        {
            EXPECT_EQ (QuorviFonts::getNamedResourceOriginalFilename (name), nullptr) << name;
        }
    }
}

TEST (Fonts, FactoriesPickTheFaceByWeightAndStyle)
{
    ensureGui();
    struct Case
    {
        juce::Font font;
        const char* family;
        const char* style;
    };
    // Weight 7 lies outside the named weights of the other rows and has to fall back to Regular.
    const Case cases[] = {
        { nui::ds::font (12.0f, nui::ds::Weight::regular), "Inter", "Regular" },
        { nui::ds::font (12.0f, nui::ds::Weight::medium), "Inter", "Medium" },
        { nui::ds::font (12.0f, nui::ds::Weight::semiBold), "Inter", "SemiBold" },
        { nui::ds::font (12.0f, static_cast<nui::ds::Weight> (7)), "Inter", "Regular" },
        { nui::ds::display (19.0f, false), "Instrument Serif", "Regular" },
        { nui::ds::display (19.0f, true), "Instrument Serif", "Italic" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (c.font.getTypefaceName(), c.family);
        EXPECT_EQ (c.font.getTypefaceStyle(), c.style);
        // The name checks above read what was asked for; this one asks the typeface that was
        // really loaded, which would show a fallback font.
        EXPECT_EQ (c.font.getTypefacePtr()->getName(), c.family);
        EXPECT_GT (c.font.getStringWidthFloat ("Quorvi"), 10.0f);
    }
    EXPECT_FLOAT_EQ (nui::ds::font (12.0f, nui::ds::Weight::regular).getHeight(), 12.0f);
    EXPECT_FLOAT_EQ (nui::ds::font (12.0f, nui::ds::Weight::regular).getExtraKerningFactor(), 0.0f);
    EXPECT_FLOAT_EQ (nui::ds::font (12.0f, nui::ds::Weight::regular).getHorizontalScale(), 1.0f);

    // Every character the suite's texts use exists in both families.
    const juce::String glyphs ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789%.:,;-+/'()!?");
    for (const auto& c : cases)
        EXPECT_TRUE (missingGlyphs (c.font, glyphs).isEmpty()) << c.family << " " << c.style << " misses " << missingGlyphs (c.font, glyphs);
    // Shows that missingGlyphs can report a gap, so the empty results above mean something.
    EXPECT_FALSE (missingGlyphs (cases[0].font, juce::String (juce::CharPointer_UTF8 ("\xe6\xbc\xa2"))).isEmpty());
}

TEST (Design, TitleAndCaptionSizesFollowTheirArea)
{
    struct Case
    {
        float height, title, caption;
    };
    // Both sizes have limits: 30 px is held at 19 and 11, 10 px is raised to 15 and 9.5. For 14 px
    // the title is 1.15 x 14 = 16.1, between its limits.
    for (const auto& c : { Case { 30.0f, 19.0f, 11.0f }, Case { 10.0f, 15.0f, 9.5f }, Case { 14.0f, 16.1f, 11.0f },
                           Case { 4.0f, 15.0f, 9.5f } })
    {
        EXPECT_NEAR (nui::ds::titleFontHeight (c.height), c.title, 1e-4f) << c.height;
        EXPECT_NEAR (nui::ds::captionFontHeight (c.height), c.caption, 1e-4f) << c.height;
    }
}

TEST (Design, CardFillsItsAreaOnly)
{
    ensureGui();
    juce::Image image (juce::Image::ARGB, 140, 120, true);
    {
        juce::Graphics g (image);
        nui::ds::paintCard (g, { 20.0f, 10.0f, 100.0f, 100.0f }, 3.0f);
    }
    EXPECT_TRUE (near (image.getPixelAt (70, 100), nui::ds::bg2, 1));
    EXPECT_EQ (image.getPixelAt (5, 50).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (20, 10).getAlpha() < 255, true); // rounded corner
    // The top glow lifts the first rows slightly above the card fill.
    EXPECT_GT (image.getPixelAt (70, 11).getBrightness(), image.getPixelAt (70, 100).getBrightness());
}

TEST (Design, CardGlowBandShrinksWithShortCards)
{
    ensureGui();
    auto redAt = [] (float cardHeight, int row) {
        juce::Image image (juce::Image::ARGB, 100, 120, true);
        juce::Graphics g (image);
        nui::ds::paintCard (g, { 0.0f, 0.0f, 100.0f, cardHeight }, 0.0f);
        return image.getPixelAt (50, row).getRed();
    };
    // Row 20: a 30 px card's glow has faded two thirds, a tall card's (60 px band) one third.
    EXPECT_LT (redAt (30.0f, 20), redAt (100.0f, 20));
    // Row 80 lies past the 60 px band, so the fill is expected exactly.
    EXPECT_EQ (redAt (100.0f, 80), nui::ds::bg2.getRed());
}

TEST (Design, SectionTitleIsDrawnOnlyWhenGiven)
{
    ensureGui();
    auto paintWith = [] (const juce::String& title) {
        juce::Image image (juce::Image::ARGB, 200, 80, true);
        juce::Graphics g (image);
        nui::ds::paintSection (g, { 0, 0, 200, 80 }, title);
        return image;
    };
    // Zero also shows that the card with its glow is not counted as bright, so the count below
    // comes from the title.
    EXPECT_EQ (brightPixels (paintWith (""), { 0, 0, 200, 80 }), 0);
    EXPECT_GT (brightPixels (paintWith ("Levels"), { 16, 10, 168, 18 }), 20);
}

TEST (Design, MarkIsTheContourOfTwoArchesFittedAtItsAspect)
{
    ensureGui();
    struct Case
    {
        juce::Rectangle<float> area;
        float markW, markH;
    };
    // The mark is 1.47 times as wide as high. A 200 x 100 area is bound by height and gives 147 x
    // 100; a square one is bound by width and gives 100 x 68.
    for (const auto& c : { Case { { 0, 0, 200, 100 }, 147.0f, 100.0f }, Case { { 0, 0, 100, 100 }, 100.0f, 100.0f / 1.47f } })
    {
        // The strokes may overhang the area a little: paint with a margin.
        constexpr int pad = 20;
        juce::Image image (juce::Image::ARGB, (int) c.area.getWidth() + 2 * pad, (int) c.area.getHeight() + 2 * pad, true);
        {
            juce::Graphics g (image);
            g.setOrigin (pad, pad);
            nui::ds::paintMark (g, c.area, juce::Colours::white);
        }
        // Start values outside the image, so a mark without ink fails the comparisons. Counting
        // pixels above half coverage keeps faint edge pixels out.
        int left = 1000, right = -1;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > 128)
                    left = std::min (left, x - pad), right = std::max (right, x - pad);

        // Ink reaches half of both stroke widths beyond the outer legs.
        const auto ox = (c.area.getWidth() - c.markW) / 2.0f;
        const auto reach = 0.247f * c.markW / 2.0f + 0.079f * c.markW / 2.0f;
        // For the wide area: offset 26.5, leg axis 18.2 further in, reach 24, so ink starts near
        // 20.7. For the square one it is 12.4 - 16.3 = -3.9, outside the area, which is why the
        // margin is needed.
        EXPECT_NEAR ((float) left, ox + 0.1236f * c.markW - reach, 2.0f);
        EXPECT_NEAR ((float) right, ox + 0.876f * c.markW + reach, 2.0f);

        // The middle of the first leg lies inside the contour, which stays unfilled.
        const auto oy = (c.area.getHeight() - c.markH) / 2.0f;
        const auto legX = ox + 0.1236f * c.markW;
        const auto legY = oy + (0.4586f + 0.818f) / 2.0f * c.markH;
        EXPECT_EQ (image.getPixelAt (pad + (int) legX, pad + (int) legY).getAlpha(), 0);
        // Half a stroke width left of the leg's axis runs the contour itself, so ink is expected
        // there.
        EXPECT_GT (image.getPixelAt (pad + (int) (legX - 0.247f * c.markW / 2.0f), pad + (int) legY).getAlpha(), 100);
    }
}

TEST (Fonts, TableIsExportedFromBinariesBuiltWithHiddenSymbols)
{
    // RTLD_NOW resolves symbols at load, so a broken module fails here with dlerror's text.
    // RTLD_LOCAL keeps its symbols out of the global scope, so they are reached through this
    // handle.
    auto* module = dlopen (QUORVI_FONT_PROBE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (module, nullptr) << dlerror();

    using Lookup = const char* (*) (const char*, int&);
    using OriginalName = const char* (*) (const char*);
    // C++ mangled names, since the functions sit in a namespace: this one is
    // QuorviFonts::getNamedResource (const char*, int&). dlsym gives untyped addresses, so Lookup
    // has to repeat that signature by hand.
    auto lookup = reinterpret_cast<Lookup> (dlsym (module, "_ZN11QuorviFonts16getNamedResourceEPKcRi"));
    auto original = reinterpret_cast<OriginalName> (dlsym (module, "_ZN11QuorviFonts32getNamedResourceOriginalFilenameEPKc"));
    ASSERT_NE (lookup, nullptr);
    ASSERT_NE (original, nullptr);
    for (const char* symbol : { "_ZN11QuorviFonts16InterRegular_ttfE", "_ZN11QuorviFonts15InterMedium_ttfE",
                                "_ZN11QuorviFonts17InterSemiBold_ttfE", "_ZN11QuorviFonts26InstrumentSerifRegular_ttfE",
                                "_ZN11QuorviFonts25InstrumentSerifItalic_ttfE", "_ZN11QuorviFonts17namedResourceListE",
                                "_ZN11QuorviFonts17originalFilenamesE" })
        EXPECT_NE (dlsym (module, symbol), nullptr) << symbol;

    int size = 0;
    EXPECT_NE (lookup ("InterSemiBold_ttf", size), nullptr);
    EXPECT_EQ ((juce::int64) size, fontFile ("Inter-SemiBold.ttf").getSize());
    EXPECT_STREQ (original ("InstrumentSerifItalic_ttf"), "InstrumentSerif-Italic.ttf");
    // Last, because the functions and the strings they return live in the module.
    dlclose (module);
}

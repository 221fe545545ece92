#include "zorbel/editor/Displays.h"

#include "../../../ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>

namespace
{
void setPlain (ZorbelProcessor& p, const juce::String& id, float plain)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

// A table of `frames` identical sine cycles at the given peak; build() would
// normalise the peak away.
std::shared_ptr<zorbel::Wavetable> sineTable (int frames, float peak, const juce::String& name)
{
    auto t = std::make_shared<zorbel::Wavetable>();
    t->numFrames = frames;
    t->name = name;
    t->samples.assign ((size_t) frames * zorbel::Wavetable::floatsPerFrame, 0.0f);
    for (int f = 0; f < frames; ++f)
    {
        auto* level = t->samples.data() + (size_t) f * zorbel::Wavetable::floatsPerFrame;
        for (int j = 0; j <= zorbel::Wavetable::frameLength; ++j)
            level[j] = peak * std::sin (juce::MathConstants<float>::twoPi * (float) j / (float) zorbel::Wavetable::frameLength);
    }
    return t;
}

bool bluish (juce::Colour c)
{
    return c.getAlpha() > 0 && c.getBlue() > c.getRed() + 60;
}

// The topmost row holding a stroke in the accent, or -1.
int topStrokeRow (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        if (uitest::countPixels (image, { 0, y, image.getWidth(), 1 }, bluish) > 0)
            return y;
    return -1;
}

class ZorbelDisplaysTest : public ::testing::Test
{
protected:
    uitest::GuiFirst gui;
    ZorbelProcessor p;
};
} // namespace

TEST_F (ZorbelDisplaysTest, WaveViewWithoutATableSaysSo)
{
    std::atomic_store (&p.tables[0], std::shared_ptr<const zorbel::Wavetable>());
    setPlain (p, "aTable", 0.0f);
    WaveView view (p, false, nui::ds::accent::zorbel);
    view.setSize (220, 136);
    const auto image = uitest::render (view);
    EXPECT_EQ (uitest::countPixels (image, image.getBounds(), bluish), 0);
    // The text sits in the middle; the corners hold only the frame.
    EXPECT_GT (uitest::brightPixels (image, { 60, 55, 100, 26 }, 0.2f), 0);
    EXPECT_EQ (uitest::brightPixels (image, { 10, 10, 40, 30 }, 0.2f), 0);
}

TEST_F (ZorbelDisplaysTest, WaveViewTextsAndScale)
{
    // The counter: one frame shows 1 / 1 everywhere, N frames 1 / N to N / N.
    const struct
    {
        float position;
        int frames;
        const char* text;
    } counters[] = { { 0.0f, 1, "1 / 1" }, { 0.5f, 1, "1 / 1" }, { 1.0f, 1, "1 / 1" },
                     { 0.0f, 64, "1 / 64" }, { 1.0f, 64, "64 / 64" }, { 0.5f, 3, "2 / 3" } };
    for (const auto& c : counters)
        EXPECT_EQ (WaveView::frameCounter (c.position, c.frames), c.text) << c.position << " " << c.frames;
    const struct
    {
        int mode;
        float amount;
        const char* text;
    } fm[] = { { 4, 0.0f, "" }, { 4, 0.001f, "" }, { 4, 0.5f, "FM 50%" }, { 3, 0.5f, "" } };
    for (const auto& c : fm)
        EXPECT_EQ (WaveView::fmText (c.mode, c.amount), c.text) << c.mode << " " << c.amount;

    // A quiet table is scaled by 1 / 0.3 and no more; a loud one fills 0.46 H.
    setPlain (p, "aTable", 5.0f);
    setPlain (p, "aOn", 1.0f);
    setPlain (p, "aWarp", 0.0f);
    WaveView view (p, false, nui::ds::accent::zorbel);
    view.setSize (220, 136); // plot height 100, centre at 68
    const struct
    {
        float peak;
        double top;
    } scales[] = { { 0.1f, 68.0 - 46.0 * 0.1 / 0.3 }, { 0.9f, 68.0 - 46.0 } };
    for (const auto& s : scales)
    {
        std::atomic_store (&p.tables[5], std::shared_ptr<const zorbel::Wavetable> (sineTable (1, s.peak, "Quiet")));
        EXPECT_NEAR (topStrokeRow (uitest::render (view)), s.top, 1.5) << s.peak;
    }

    // An oscillator that is off draws no accent.
    setPlain (p, "aOn", 0.0f);
    EXPECT_EQ (uitest::countPixels (uitest::render (view), view.getLocalBounds(), bluish), 0);
}

// A table replaced in the slot repaints even when the new one's address
// shares the low 16 bits with the old one's (about 1 in 4096 allocations).
TEST_F (ZorbelDisplaysTest, WaveViewNoticesAReplacedTableWhateverItsAddress)
{
    setPlain (p, "aTable", 5.0f);
    WaveView view (p, false, nui::ds::accent::zorbel);
    const std::shared_ptr<const zorbel::Wavetable> first = sineTable (1, 0.5f, "First");
    std::atomic_store (&p.tables[5], first);
    EXPECT_TRUE (view.refreshSignature());
    EXPECT_FALSE (view.refreshSignature());

    // The twin is placed where its address shares those bits, rather than
    // hoped for among many allocations (which depends on the allocator).
    constexpr std::size_t span = 0x10000;
    static_assert (sizeof (zorbel::Wavetable) <= span);
    const auto low = reinterpret_cast<std::uintptr_t> (first.get()) & (span - 1);
    void* block = std::aligned_alloc (span, 2 * span);
    ASSERT_NE (block, nullptr);
    auto* place = static_cast<char*> (block) + low;
    std::shared_ptr<zorbel::Wavetable> twin (new (place) zorbel::Wavetable(), [block] (zorbel::Wavetable* t) {
        t->~Wavetable();
        std::free (block);
    });
    ASSERT_EQ (reinterpret_cast<std::uintptr_t> (twin.get()) & (span - 1), low);
    twin->numFrames = 1;
    twin->name = "Second";
    twin->samples = first->samples;
    std::atomic_store (&p.tables[5], std::shared_ptr<const zorbel::Wavetable> (twin));
    EXPECT_TRUE (view.refreshSignature());
    EXPECT_FALSE (view.refreshSignature());

    // A parameter still counts on its own.
    setPlain (p, "aPos", 40.0f);
    EXPECT_TRUE (view.refreshSignature());
}

TEST_F (ZorbelDisplaysTest, EnvelopeCurveTitlesAndEqualSegments)
{
    const struct
    {
        int envelope, width;
        const char* title;
    } titles[] = { { 1, 112, "Amp envelope" }, { 1, 111, "Amp" },     { 2, 200, "Filter envelope" },
                   { 2, 80, "Filter" },        { 3, 112, "Envelope 3" }, { 4, 111, "Env 4" } };
    for (const auto& t : titles)
    {
        AdsrCurve curve (p, t.envelope, nui::ds::accent::zorbel);
        curve.setSize (t.width, 80);
        EXPECT_EQ (curve.title(), t.title);
    }

    // Attack, decay and release at or below 1 share the width equally and
    // the sustain takes 0.28 of their sum: the peak sits at 8 + W / 3.84.
    for (const auto* id : { "env3A", "env3D", "env3R" })
        setPlain (p, id, p.apvts.getParameterRange (id).start);
    setPlain (p, "env3S", 50.0f);
    AdsrCurve curve (p, 3, nui::ds::accent::zorbel);
    curve.setSize (216, 120);
    const auto image = uitest::render (curve);
    const auto top = topStrokeRow (image);
    ASSERT_GE (top, 18);
    int peakX = -1;
    for (int x = 0; x < image.getWidth() && peakX < 0; ++x)
        if (bluish (image.getPixelAt (x, top)))
            peakX = x;
    EXPECT_NEAR (peakX, 8.0 + 200.0 / 3.84, 3.0);
    EXPECT_TRUE (curve.refreshSignature());
    EXPECT_FALSE (curve.refreshSignature());
    setPlain (p, "env3S", 60.0f);
    EXPECT_TRUE (curve.refreshSignature());
}

TEST_F (ZorbelDisplaysTest, SampleAndHoldDrawsTheSameStaircaseEveryTime)
{
    // Eight steps per cycle, the first at -0.997.
    EXPECT_NEAR (LfoScope::shapeValue (4, 0.0f), -0.997f, 0.001f);
    for (int step = 0; step < 16; ++step)
    {
        const auto start = (float) step / 8.0f;
        const auto v = LfoScope::shapeValue (4, start + 0.001f);
        EXPECT_EQ (LfoScope::shapeValue (4, start + 0.12f), v) << step;
        EXPECT_GE (v, -1.0f);
        EXPECT_LT (v, 1.0f);
    }
    EXPECT_NE (LfoScope::shapeValue (4, 0.01f), LfoScope::shapeValue (4, 0.13f));

    setPlain (p, "lfo2Shape", 4.0f);
    LfoScope scope (p, 2, nui::ds::accent::zorbel);
    scope.setSize (120, 60);
    const auto first = uitest::render (scope);
    const auto second = uitest::render (scope);
    for (int y = 0; y < first.getHeight(); ++y)
        for (int x = 0; x < first.getWidth(); ++x)
            ASSERT_EQ (first.getPixelAt (x, y), second.getPixelAt (x, y)) << x << "," << y;

    // The dot moves only past 0.02; a shape change always counts.
    EXPECT_TRUE (scope.refreshSignature());
    p.engine.lfoValues[1] = 0.015f;
    EXPECT_FALSE (scope.refreshSignature());
    p.engine.lfoValues[1] = 0.03f;
    EXPECT_TRUE (scope.refreshSignature());
    setPlain (p, "lfo2Shape", 1.0f);
    EXPECT_TRUE (scope.refreshSignature());
}

#pragma once

#include "TreeProcessor.h"

#include "ui/Design.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

// Shared pieces of the UI tests: a running message manager, a processor with a
// parameter tree of the units the widgets format, gesture counting and
// rendering components into images.
namespace uitest
{
inline void ensureGui()
{
    // Kept for the whole run: JUCE's GUI statics do not like being rebuilt.
    static auto* gui = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (gui);
}

// A fixture's first member: the GUI must exist before anything starts a
// timer, or JUCE's timer thread never starts for the rest of the run.
struct GuiFirst
{
    GuiFirst() { ensureGui(); }
};

class TestProcessor : public TreeProcessor
{
public:
    TestProcessor() : TreeProcessor (layout()) {}

    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        using F = juce::AudioParameterFloat;
        using A = juce::AudioParameterFloatAttributes;
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        auto add = [&l] (const char* id, float lo, float hi, float def, const char* unit, float step = 0.0f) {
            l.add (std::make_unique<F> (juce::ParameterID { id, 1 }, id, juce::NormalisableRange<float> (lo, hi, step), def,
                                        A().withLabel (unit)));
        };
        add ("amount", 0.0f, 100.0f, 50.0f, "%");
        add ("freq", 1.0f, 20000.0f, 1000.0f, "Hz");
        add ("time", 0.0f, 5000.0f, 100.0f, "ms");
        add ("gain", -12.0f, 12.0f, 0.0f, "dB");
        add ("ratio", 1.0f, 20.0f, 2.0f, ":1");
        add ("cents", -100.0f, 100.0f, 0.0f, "ct");
        add ("semis", -12.0f, 12.0f, 0.0f, "st");
        add ("plain", 0.0f, 10.0f, 1.0f, "");
        add ("a", 0.0f, 100.0f, 0.0f, "");
        add ("b", 0.0f, 100.0f, 0.0f, "");
        add ("c", -1.0f, 1.0f, 0.0f, "");
        l.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "bypass", 1 }, "Bypass", false));
        l.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "match", 1 }, "Match", false));
        l.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "hq", 1 }, "HQ", false));
        l.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "simple", 1 }, "Simple", true));
        l.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "toggle", 1 }, "Toggle", false));
        l.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "monitor", 1 }, "Monitor",
                                                             juce::StringArray { "OFF", "PHONE", "LAPTOP", "CLUB" }, 0));
        return l;
    }

};

// Counts gestures and value changes per parameter, the way a host sees them.
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    explicit GestureCounter (juce::AudioProcessor& p) : processor (p)
    {
        for (auto* param : processor.getParameters())
            param->addListener (this);
    }
    ~GestureCounter() override
    {
        for (auto* param : processor.getParameters())
            param->removeListener (this);
    }
    void parameterValueChanged (int index, float) override { ++changes[index]; }
    void parameterGestureChanged (int index, bool starting) override { ++(starting ? begins : ends)[index]; }

    int index (const juce::String& id) const
    {
        for (auto* p : processor.getParameters())
            if (auto* r = dynamic_cast<juce::RangedAudioParameter*> (p); r != nullptr && r->getParameterID() == id)
                return p->getParameterIndex();
        return -1;
    }
    int beginsOf (const juce::String& id) { return begins[index (id)]; }
    int endsOf (const juce::String& id) { return ends[index (id)]; }
    int changesOf (const juce::String& id) { return changes[index (id)]; }

    juce::AudioProcessor& processor;
    std::map<int, int> begins, ends, changes;
};

// Paints the component and its children into an image of its size.
inline juce::Image render (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, std::max (1, c.getWidth()), std::max (1, c.getHeight()), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, true);
    return image;
}

// Paints only the component itself, unclipped, with a margin around it, to see
// whether anything lands outside its bounds.
inline bool paintsOutsideBounds (juce::Component& c, int margin = 12)
{
    juce::Image image (juce::Image::ARGB, c.getWidth() + 2 * margin, c.getHeight() + 2 * margin, true);
    {
        juce::Graphics g (image);
        g.setOrigin (margin, margin);
        c.paint (g);
    }
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const bool inside = x >= margin && y >= margin && x < margin + c.getWidth() && y < margin + c.getHeight();
            if (! inside && image.getPixelAt (x, y).getAlpha() != 0)
                return true;
        }
    return false;
}

inline int countPixels (const juce::Image& image, juce::Rectangle<int> area, std::function<bool (juce::Colour)> match)
{
    int n = 0;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += match (image.getPixelAt (x, y)) ? 1 : 0;
    return n;
}

inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> pos, juce::ModifierKeys mods = {})
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &c, &c, now, pos, now, 1, false);
}

// Lets posted callbacks (async updates, triggered clicks) run.
inline void pumpMessages (int milliseconds = 30)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

// Lets messages run until the condition holds or the time is up (a loaded
// machine runs timers late); returns the condition.
template <typename Condition>
bool pumpUntil (Condition&& condition, int timeoutMs = 3000)
{
    for (int waited = 0; ! condition() && waited < timeoutMs; waited += 20)
        pumpMessages (20);
    return condition();
}

// Characters the font's typeface draws as its "missing glyph" box: FreeType
// maps them to glyph 0, whose outline a private-use code point also gets.
inline juce::String missingGlyphs (const juce::Font& font, const juce::String& text)
{
    auto face = font.getTypefacePtr();
    juce::Path notdef;
    face->getOutlineForGlyph (0x10fffd, notdef);
    juce::String missing;
    for (auto c : text)
    {
        juce::Path outline;
        const auto found = face->getOutlineForGlyph ((int) c, outline);
        if (! found || (! notdef.isEmpty() && outline.getBounds() == notdef.getBounds()))
            missing << juce::String::charToString (c);
    }
    return missing;
}

// True when the pixel is close to colour (each channel within tolerance).
inline bool near (juce::Colour a, juce::Colour b, int tolerance = 6)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
        && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

// Pixels noticeably brighter than the background: text or strokes were drawn.
inline int brightPixels (const juce::Image& image, juce::Rectangle<int> area, float minBrightness = 0.45f)
{
    return countPixels (image, area, [=] (juce::Colour c) { return c.getAlpha() > 0 && c.getPerceivedBrightness() > minBrightness; });
}
// Every parameter's normalised value, in the processor's order: what a host
// would compare to see whether anything moved.
inline std::vector<float> parameterValues (juce::AudioProcessor& processor)
{
    std::vector<float> v;
    for (auto* param : processor.getParameters())
        v.push_back (param->getValue());
    return v;
}

// The hero dial's window for one parameter; throws when the dial drives none.
template <typename Dial>
const auto& heroMapping (const Dial& dial, const char* id)
{
    for (auto& m : dial.mappings)
        if (m.id == id)
            return m;
    throw std::runtime_error ("the hero dial drives no " + std::string (id));
}
} // namespace uitest

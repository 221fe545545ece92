/*
 * Gives the plug-in editors their common frame: window scaling, the header/body/footer geometry,
 * the painted background, the bypass dimming and the footer's compare controls. Layout is pure
 * integer arithmetic on rectangles: layoutFrame derives every area from the window size through
 * layoutShell and stripArea, and the results go to paintShell and to the components' bounds.
 * Controls and the veil stay in step with the sound engine only through the parameter tree, so
 * bypass can be flipped by key, button or host and all of them follow. Scaling combines the host's
 * factor with a fit to the display, and takes effect only once setDesignSize has recorded a base
 * size. The fixed sizes 56 (header) and 44 (footer) appear both in the shell layout and in the
 * veil's painting, and must change together.
 */
#include "ui/EditorShell.h"

#include "dsp/Maths.h"

#include <cmath>

namespace nui
{
//==============================================================================
FittedEditor::FittedEditor (juce::AudioProcessor& p)
    : juce::AudioProcessorEditor (p)
{
}

FittedEditor::~FittedEditor() = default;

// The host's factor is stored rather than applied directly, because refit() multiplies it by the
// display fit. Going straight to the base class would drop that fit.
void FittedEditor::setScaleFactor (float newScale)
{
    hostScale = newScale;
    refit();
}

// Works in physical pixels, so the logical user area is multiplied by the display scale first. A
// host factor of about 1 is taken to mean that the host reports no scaling, and the display's own
// scale stands in for it. Example: a 1440 x 900 area at scale 2, host factor 1 and a 1000 x 700
// design give 2448 / 2000 = 1.22 by width and (1440 - 80) / 1400 = 0.97 by height, so the fit is
// 0.97.
float FittedEditor::fitFor (juce::Rectangle<int> userArea, double displayScale, float hostScaleFactor,
                            juce::Rectangle<int> designBounds)
{
    const auto s = (float) displayScale;
    const auto W = (float) userArea.getWidth() * s;
    const auto H = (float) userArea.getHeight() * s;
    const auto hs = ndsp::approximatelyEqual (hostScaleFactor, 1.0f) ? s : hostScaleFactor;
    const auto byWidth = 0.85f * W / (hs * (float) designBounds.getWidth());
    const auto byHeight = (0.8f * H - 40.0f * s) / (hs * (float) designBounds.getHeight());
    // The tighter direction wins. A result under 0.5 is raised to 0.5, so on a very small display
    // the editor can exceed the limits above.
    return juce::jlimit (0.5f, 1.0f, std::min (byWidth, byHeight));
}

void FittedEditor::setDesignSize (int width, int height, int minWidth, int minHeight, int maxWidth, int maxHeight)
{
    setSize (width, height);
    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    // Read after the limits are set, since those can constrain the size just requested. The base
    // stays fixed when the user later resizes the window.
    base = getLocalBounds();
    refit();
}

// Recomputes the fit for the display under the mouse pointer, or the primary one if the pointer is
// on none. Until setDesignSize has run, base is empty and fit keeps its value of 1, so an early
// call from the host applies only the host's factor.
void FittedEditor::refit()
{
    if (base.getWidth() > 0 && base.getHeight() > 0)
    {
        const auto& displays = juce::Desktop::getInstance().getDisplays();
        const auto* display = displays.getDisplayForPoint (juce::Desktop::getMousePosition());
        if (display == nullptr)
            display = displays.getPrimaryDisplay();
        fit = display != nullptr ? fitFor (display->userArea, display->scale, hostScale, base) : 1.0f;
    }

    const auto total = hostScale * fit;
    // A total of 1 needs no work on an untransformed editor. If an earlier scale left a transform
    // in place, the call below must still run to reset it.
    if (ndsp::approximatelyEqual (total, 1.0f) && (! isTransformed() || getTransform().isIdentity()))
        return;
    // The qualified name is essential: an unqualified call would reach the override above, which
    // calls refit() again without end.
    juce::AudioProcessorEditor::setScaleFactor (total);
}

//==============================================================================
namespace chrome
{
    // Takes widths from the header in order of priority: title, mode toggle, two gaps, then the
    // preset browser with what is left, up to 640. At W = 900 the inner width is 868, the title
    // gets 236 and the toggle 128 at x = 756; after two gaps of 12 the browser gets 480 at x =
    // 264, ending 12 px before the toggle.
    Shell layoutShell (int W, int H)
    {
        Shell s;
        const auto headerH = std::min (H, 56);
        // The header has first claim on a short window: at H = 80 it keeps 56, the footer gets 24
        // and the body nothing.
        const auto footerH = std::min (H - headerH, 44);
        s.header = { 0, 0, W, headerH };
        s.body = { 0, headerH, W, H - headerH - footerH };
        s.footer = { 0, H - footerH, W, footerH };

        const auto inner = std::max (W - 32, 0);
        const auto titleW = std::min (inner, 236);
        s.titleArea = { 16, 0, titleW, std::max (headerH, 0) };
        auto rest = inner - titleW;

        const auto toggleW = std::min (rest, 128);
        rest -= toggleW;
        // The toggle keeps its 128 px width even when its slot is narrower, and is centred on that
        // slot, so it overhangs equally on both sides.
        s.modeArea = { 16 + inner - toggleW + (toggleW - 128) / 2, (headerH - 30) / 2, 128, 30 };

        const auto gapA = std::min (rest, 12);
        rest -= gapA;
        const auto gapB = std::min (rest, 12);
        rest -= gapB;
        const auto browserW = std::min (rest, 640);
        s.presetArea = { 16 + titleW + gapB + (rest - browserW) / 2, (headerH - 34) / 2, browserW, 34 };
        return s;
    }

    // Negative sizes are clamped to zero before the shell is laid out. For 900 x 600 the content
    // is 868 x 468 at (16, 72), and in the Simple view 852 x 468 at (24, 72).
    Frame layoutFrame (int width, int height, int stripWidth, bool simple)
    {
        Frame f;
        const auto W = std::max (0, width), H = std::max (0, height);
        f.shell = layoutShell (W, H);
        f.veil = { 0, 0, W, H };
        f.presetBrowser = f.shell.presetArea;
        f.modeToggle = f.shell.modeArea;
        f.compareStrip = stripArea (f.shell, stripWidth);

        const auto s = simple ? 1 : 0;
        const auto& body = f.shell.body;
        f.content = { body.getX() + 16 + 8 * s, body.getY() + 16, std::max (body.getWidth() - 32 - 16 * s, 0),
                      std::max (body.getHeight() - 32, 0) };
        return f;
    }

    juce::Rectangle<int> stripArea (const Shell& shell, int preferredWidth)
    {
        const auto& f = shell.footer;
        return { f.getX() + 16, f.getY(), std::min (preferredWidth, std::max (f.getWidth() - 32, 0)), std::max (f.getHeight(), 0) };
    }

    // Divides a row in proportion to the weights, counting a weight below 1 as 1. A width of 102
    // with three equal weights and a gap of 5 leaves 92 to share: the first two cells get 30 each,
    // and the last takes the remaining 32, so rounding never leaves a hole at the right edge.
    std::vector<juce::Rectangle<int>> splitRow (juce::Rectangle<int> row, const std::vector<int>& weights, int gap)
    {
        std::vector<juce::Rectangle<int>> result;
        if (weights.empty())
            return result;

        const auto n = (int) weights.size();
        int total = 0;
        for (auto w : weights)
            total += std::max (w, 1);
        total = std::max (total, 1);
        const auto avail = row.getWidth() - gap * (n - 1);

        auto x = row.getX();
        auto rem = row.getWidth();
        for (int i = 0; i < n; ++i)
        {
            auto width = i == n - 1 ? rem : avail * std::max (weights[(size_t) i], 1) / total;
            // Rows narrower than their gaps would otherwise give negative widths.
            width = std::max (0, std::min (width, rem));
            result.emplace_back (x, row.getY(), width, row.getHeight());
            x += width;
            rem -= width;
            const auto g = std::min (rem, gap);
            x += g;
            rem -= g;
        }
        return result;
    }

    std::vector<juce::Rectangle<int>> sectionKnobCells (juce::Rectangle<int> section, int count)
    {
        return gridCells (section.withTrimmedLeft (10).withTrimmedRight (10).withTrimmedTop (34).withTrimmedBottom (12),
                          count, 128, 124);
    }

    // Tries each possible row count and keeps the one that allows the largest knob, then centres
    // the block of cells in the area. For six cells in 400 x 240 with limits 128 x 124, one row
    // allows a 58 px knob and two rows allow 76, so the result is two rows of three cells, each
    // 128 x 120, starting 8 px in from the left.
    std::vector<juce::Rectangle<int>> gridCells (juce::Rectangle<int> area, int N, int maxCellW, int maxRowH)
    {
        std::vector<juce::Rectangle<int>> cells;
        const auto x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
        if (N <= 0 || w <= 0 || h <= 0)
            return cells;

        auto ceilDiv = [] (int a, int b) { return (a + b - 1) / b; };
        int best = -1, rows = 1;
        for (int r = 1; r <= N; ++r)
        {
            const auto cols = ceilDiv (N, r);
            // The knob size is what remains of a cell after 40 px of its height and 8 px of its
            // width, capped at 76.
            const auto knob = std::min ({ std::min (h / r, maxRowH) - 40, std::min (w / cols, maxCellW) - 8, 76 });
            // More rows must win by over 2 px, so near ties keep the flatter grid. If no row count
            // gives a usable size, rows stays at 1.
            if (knob > best + 2)
            {
                best = knob;
                rows = r;
            }
        }

        const auto cols = ceilDiv (N, rows);
        const auto cellW = std::min (w / cols, maxCellW);
        const auto rowH = std::min (h / rows, maxRowH);
        auto rowY = y + (h - rows * rowH) / 2;

        for (int row = 0; row < rows; ++row)
        {
            const auto first = row * cols;
            const auto count = std::max (0, std::min (cols, N - first));
            // Each row is centred by its own count, so a shorter last row sits in the middle: five
            // cells in three columns put two centred cells below three.
            auto cx = x + (w - cellW * count) / 2;
            auto left = x + w - cx;
            for (int i = 0; i < count; ++i)
            {
                const auto cw = std::min (cellW, left);
                cells.emplace_back (cx, rowY, cw, rowH);
                cx += cw;
                left -= cw;
            }
            rowY += rowH;
        }
        return cells;
    }

    // Components and cells share the index i, while slot tracks the next free cell of the current
    // row. With A, null, C in one row, C takes the second cell and the third stays empty. If the
    // grid yields no cells, the components keep their bounds.
    void placeGrid (juce::Rectangle<int> area, const juce::Array<juce::Component*>& components, int maxCellW, int maxRowH)
    {
        // A null entry counts in the grid's shape, but the components after it
        // in its row move up into its cell.
        const auto cells = gridCells (area, components.size(), maxCellW, maxRowH);
        size_t slot = 0;
        for (size_t i = 0; i < cells.size(); ++i)
        {
            // Rows are recognised from the geometry alone: a new y, or an x that does not advance,
            // starts a new one and brings slot back level with i.
            if (i == 0 || cells[i].getY() != cells[i - 1].getY() || cells[i].getX() <= cells[i - 1].getX())
                slot = i;
            if (auto* c = components[(int) i])
                c->setBounds (cells[slot++]);
        }
    }
} // namespace chrome

bool toggleBypassOnKey (juce::AudioProcessorValueTreeState& tree, const juce::KeyPress& key, const juce::String& bypassId)
{
    // Setting bit 0x20 turns 'B' (0x42) into 'b' (0x62) and leaves 'b' as it is, so one comparison
    // covers both cases.
    if ((key.getKeyCode() | 0x20) != 'b')
        return false;
    auto* bypass = tree.getParameter (bypassId);
    if (bypass == nullptr)
        return false;
    const auto newValue = bypass->getValue() > 0.5f ? 0.0f : 1.0f;
    // The begin and end calls let the host treat the flip as one complete user edit, for instance
    // when recording automation.
    bypass->beginChangeGesture();
    bypass->setValueNotifyingHost (newValue);
    bypass->endChangeGesture();
    return true;
}

bool writePlainInGesture (juce::AudioProcessorValueTreeState& tree, const juce::String& id, float plainValue)
{
    auto* p = tree.getParameter (id);
    if (p == nullptr)
        return false;
    p->beginChangeGesture();
    // setValueNotifyingHost expects a normalised 0..1 value, hence the conversion from the plain
    // one.
    p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
    p->endChangeGesture();
    return true;
}

// Paints back to front: flat background, accent glow, shading of the lower half, hairlines, then
// mark and text. The shell must come from the same layout as the child components, or the lines
// and title will not match them.
void paintShell (juce::Graphics& g, const chrome::Shell& shell, const juce::String& title, const juce::String& subtitle,
                 juce::Colour accent)
{
    g.fillAll (ds::bg0);

    juce::Rectangle<int> all;
    // Bands squeezed to nothing are left out, so the gradients span only what is really there.
    for (const auto& r : { shell.header, shell.body, shell.footer })
        if (! r.isEmpty())
            all = all.isEmpty() ? r : all.getUnion (r);
    const auto A = all.toFloat();
    const auto x = A.getX(), y = A.getY(), w = A.getWidth(), h = A.getHeight();

    // A radial glow centred above the top edge by 15 % of the height, fading out over 55 % of the
    // width. Only its lower part falls inside the window.
    g.setGradientFill (juce::ColourGradient (accent.withAlpha ((juce::uint8) 0x13), x + w / 2.0f, y - 0.15f * h,
                                             accent.withAlpha ((juce::uint8) 0), x + w / 2.0f + 0.55f * w, y - 0.15f * h, true));
    g.fillRect (A);

    // Transparent down to the middle, then darkening to about 35 % black (0x59 of 255) at the
    // bottom edge.
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha ((juce::uint8) 0), 0.0f, y + h / 2.0f,
                                             juce::Colours::black.withAlpha ((juce::uint8) 0x59), 0.0f, y + h, false));
    g.fillRect (A);

    // One line lies on the header's last pixel row and the other on the footer's first. Both fade
    // at the ends: at a width of 900 they hold full strength from 162 to 738.
    for (const auto lineY : { (float) (shell.header.getBottom() - 1), (float) shell.footer.getY() })
    {
        juce::ColourGradient hair (juce::Colours::white.withAlpha ((juce::uint8) 0), x, lineY,
                                   juce::Colours::white.withAlpha ((juce::uint8) 0), x + w, lineY, false);
        hair.addColour (0.18, juce::Colours::white.withAlpha ((juce::uint8) 0x13));
        hair.addColour (0.82, juce::Colours::white.withAlpha ((juce::uint8) 0x13));
        g.setGradientFill (hair);
        g.fillRect (juce::Rectangle<float> (x, lineY, w, 1.0f));
    }

    const auto t = shell.titleArea.toFloat();
    const auto mw = std::min (t.getWidth(), 34.0f);
    ds::paintMark (g, { t.getX() + (mw - 32.0f) / 2.0f, t.getY() + (t.getHeight() - 22.0f) / 2.0f, 32.0f, 22.0f }, accent);

    const auto rem = t.getWidth() - mw;
    const auto gap = std::min (rem, 12.0f);
    const auto textW = rem - gap;
    const auto textX = t.getX() + mw + gap;
    // Title and subtitle are centred as one block, 24 + 16 = 40 px high. In a 56 px header the
    // title starts at y = 8, or at y = 16 when there is no subtitle.
    const auto blockH = subtitle.isNotEmpty() ? 40.0f : 24.0f;
    const auto blockY = t.getY() + (t.getHeight() - blockH) / 2.0f;
    g.setColour (ds::text0);
    g.setFont (ds::display (23.0f, false));
    g.drawText (title, juce::Rectangle<float> (textX, blockY, textW, 24.0f), juce::Justification::centredLeft, true);
    if (subtitle.isNotEmpty())
    {
        g.setColour (ds::text1);
        g.setFont (ds::display (14.0f, true));
        g.drawText (subtitle, juce::Rectangle<float> (textX, blockY + 24.0f, textW, 16.0f), juce::Justification::centredLeft, true);
    }
}

//==============================================================================
BypassVeil::BypassVeil (juce::AudioProcessorValueTreeState& t, const juce::String& id)
    : tree (t), parameterId (id)
{
    setInterceptsMouseClicks (false, false);
    setAlwaysOnTop (true);
    // Registered before the first read, so a change arriving in between still triggers an update.
    // The opacity then starts at its final value, so an editor opened while bypassed shows the
    // veil without a fade.
    tree.addParameterListener (parameterId, this);
    targetOn = parameterIsOn();
    opacity = targetOn ? 1.0f : 0.0f;
    setVisible (targetOn);
}

BypassVeil::~BypassVeil()
{
    // Order matters: once the listener is gone no new update can be queued, and only then is
    // cancelling the pending one final.
    tree.removeParameterListener (parameterId, this);
    cancelPendingUpdate();
    stopTimer();
}

// An id the tree doesn't know counts as off, which leaves the veil hidden.
bool BypassVeil::parameterIsOn() const
{
    const auto* p = tree.getRawParameterValue (parameterId);
    return p != nullptr && p->load() > 0.5f;
}

// Parameter listeners can be called on the audio thread, where components must not be touched. The
// work moves to the message thread, and the value is read again there, so several quick changes
// end in one update with the latest state.
void BypassVeil::parameterChanged (const juce::String&, float)
{
    triggerAsyncUpdate();
}

void BypassVeil::handleAsyncUpdate()
{
    targetOn = parameterIsOn();
    // Shown even when the target is off, because a fade-out has to be visible. If the opacity is
    // already 0, the first tick hides it again.
    setVisible (true);
    startTimer (16);
}

// Moves the opacity by one ninth per tick, so a full fade takes roughly 150 ms. A change in
// mid-fade only alters the direction and carries on from the current opacity. The clamp makes the
// end values exact, which the stop test relies on.
void BypassVeil::timerCallback()
{
    opacity = juce::jlimit (0.0f, 1.0f, opacity + (targetOn ? step : -step));
    repaint();
    if (opacity <= 0.0f || opacity >= 1.0f)
    {
        stopTimer();
        if (! targetOn)
            setVisible (false);
    }
}

// The 36 px added to the text width are the 26 px before the text, which hold the dot, and the 10
// px after it; paint() uses the same two numbers. The top at 68 lies 12 px below the header.
juce::Rectangle<float> BypassVeil::pillBounds() const
{
    const auto tw = ds::font (12.5f, ds::Weight::medium).getStringWidthFloat (notice);
    const auto pw = tw + 36.0f;
    return { (float) getWidth() / 2.0f - pw / 2.0f, 68.0f, pw, 28.0f };
}

void BypassVeil::paint (juce::Graphics& g)
{
    const auto W = (float) getWidth(), H = (float) getHeight();
    g.setColour (ds::atOpacity (ds::bg0, 0.55f * opacity));
    // Covers only the body, between the 56 px header and the 44 px footer: at a height of 600 that
    // is 500 px from y = 56. The controls in both bands stay undimmed.
    g.fillRect (juce::Rectangle<float> (0.0f, 56.0f, W, std::max (std::max (H - 56.0f, 0.0f) - 44.0f, 0.0f)));

    const auto font = ds::font (12.5f, ds::Weight::medium);
    const auto pill = pillBounds();
    const auto px = pill.getX(), pw = pill.getWidth();
    g.setColour (ds::atOpacity (ds::bg1, opacity));
    g.fillRoundedRectangle (pill, 14.0f);
    // This colour is translucent by itself, so its own alpha is scaled. Setting it to the opacity
    // would make the outline solid at full fade.
    g.setColour (ds::alphaTimes (ds::lineStrong, opacity));
    // The half-pixel inset puts the 1 px stroke on whole pixels inside the pill.
    g.drawRoundedRectangle ({ px + 0.5f, 68.5f, std::max (pw - 1.0f, 0.0f), 27.0f }, 14.0f, 1.0f);
    g.setColour (ds::atOpacity (ds::warn, opacity));
    g.fillEllipse (px + 13.0f, 79.0f, 6.0f, 6.0f);
    g.setColour (ds::atOpacity (ds::text0, opacity));
    g.setFont (font);
    g.drawText (notice, juce::Rectangle<float> (px + 26.0f, 68.0f, std::max (std::max (pw - 26.0f, 0.0f) - 10.0f, 0.0f), 28.0f),
                juce::Justification::centred, false);
}

//==============================================================================
AbControls::AbControls (juce::AudioProcessorValueTreeState& tree, const juce::String& bypassId, const juce::String& matchId,
                        juce::Colour accentColour)
    : readout (accentColour), accent (accentColour)
{
    styleToggle (ab);
    styleToggle (match);
    ab.setTooltip ("Bypass (B) for a loudness-matched A/B against your processed sound.");
    match.setTooltip ("Match output loudness to input so you judge tone, not level.");
    addAndMakeVisible (ab);
    addAndMakeVisible (match);
    // Creating an attachment also brings the button to the parameter's current state, so the strip
    // is right from the first paint.
    abAttachment = std::make_unique<ButtonAttachment> (tree, bypassId, ab);
    matchAttachment = std::make_unique<ButtonAttachment> (tree, matchId, match);
    addAndMakeVisible (readout);
}

// Members are destroyed in reverse order of declaration, so each attachment goes before the
// control it is bound to. Keep that order in the class when adding controls.
AbControls::~AbControls() = default;

void AbControls::styleToggle (juce::TextButton& button)
{
    // The attachments mirror the button's toggle state, so a click has to change that state for
    // the parameter to follow.
    button.setClickingTogglesState (true);
    button.getProperties().set ("ds.variant", "ghost");
    button.setColour (juce::TextButton::buttonOnColourId, accent);
    button.setColour (juce::TextButton::textColourOffId, ds::text1);
    button.setColour (juce::TextButton::textColourOnId, accent.interpolatedWith (ds::text0, 0.18f));
    button.setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

// Choices must be in the order of the parameter's values, since the attachment matches items by
// position. All-capital names are shown in sentence case, so "PHONE" becomes "Phone", and "OFF"
// becomes "Monitor off".
void AbControls::enableMonitor (juce::AudioProcessorValueTreeState& tree, const juce::String& id,
                                const juce::StringArray& choices)
{
    hasMonitor = true;
    monitorLabel.setVisible (false);
    monitor = std::make_unique<juce::ComboBox>();
    // Item ids start at 1 because a combo box reserves 0 for no selection.
    int itemId = 1;
    for (const auto& choice : choices)
    {
        const auto text = choice == "OFF" ? juce::String ("Monitor off")
                                          : choice.substring (0, 1).toUpperCase() + choice.substring (1).toLowerCase();
        monitor->addItem (text, itemId++);
    }
    monitor->setTooltip ("Audition translation on phone/laptop/club. Turn it off before bouncing - it changes only what "
                         "you hear, not the printed meters.");
    addAndMakeVisible (*monitor);
    // Attached after the items are added: the attachment selects the current value at once, and an
    // empty box would have nothing to select.
    monitorAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (tree, id, *monitor);
    resized();
}

void AbControls::enableHq (juce::AudioProcessorValueTreeState& tree, const juce::String& id)
{
    hasHq = true;
    styleToggle (hq);
    hq.setTooltip ("HQ = oversampled (cleaner, more CPU). Off = Eco (lighter CPU).");
    addAndMakeVisible (hq);
    hqAttachment = std::make_unique<ButtonAttachment> (tree, id, hq);
    resized();
}

void AbControls::enableExtra (juce::AudioProcessorValueTreeState& tree, const juce::String& id, const juce::String& label)
{
    hasExtra = true;
    extraLabel.setText (label, juce::dontSendNotification);
    extraLabel.setFont (ds::font (11.0f, ds::Weight::medium));
    extraLabel.setColour (juce::Label::textColourId, ds::text1);
    // Kept as a Slider until it is attached, since the attachment needs that type, and then stored
    // as a plain Component.
    auto slider = std::make_unique<juce::Slider> (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    extraAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (tree, id, *slider);
    extra = std::move (slider);
    addAndMakeVisible (extraLabel);
    addAndMakeVisible (*extra);
    resized();
}

// Compact mode leaves only the A/B button; leaving it brings back just the optional items that
// were enabled. Items enabled later come up visible, so call this after the enable methods.
void AbControls::setCompact (bool shouldBeCompact)
{
    compact = shouldBeCompact;
    ab.setVisible (true);
    match.setVisible (! compact);
    hq.setVisible (! compact && hasHq);
    if (monitor != nullptr)
        monitor->setVisible (! compact && hasMonitor);
    extraLabel.setVisible (! compact && hasExtra);
    if (extra != nullptr)
        extra->setVisible (! compact && hasExtra);
    readout.setVisible (! compact);
    resized();
}

// Mirrors the widths in resized() and must change with them. The basic strip is 52 + 8 + 68 + 8 +
// 8 + 300 = 444, HQ adds 44 + 8, the extra slot 40 + 4 + 76 + 8 = 128 and the monitor 118 + 8 =
// 126, which makes 750 with everything on.
int AbControls::preferredWidth() const
{
    if (compact)
        return 52;
    return 316 + (hasHq ? 180 : 128) + (hasExtra ? 128 : 0) + (hasMonitor ? 126 : 0);
}

// Places items from left to right while x and left track the used and free width, so earlier items
// win when space runs short.
void AbControls::resized()
{
    const auto W = getWidth(), H = getHeight();
    const auto bh = std::min (H, 28);
    const auto by = (H - bh) / 2;

    int x = 0;
    int left = W;
    // Each item is centred in the slot it takes; a narrow slot leaves it overhanging.
    auto take = [&] (juce::Component* c, int itemW) {
        const auto slot = std::min (left, itemW);
        if (c != nullptr)
            c->setBounds (x + (slot - itemW) / 2, by, itemW, bh);
        x += slot;
        left -= slot;
    };
    auto gap = [&] (int g) {
        const auto taken = std::min (left, g);
        x += taken;
        left -= taken;
    };

    take (&ab, 52);
    if (compact)
        return;

    gap (8);
    take (&match, 68);
    gap (8);
    if (hasHq)
    {
        take (&hq, 44);
        gap (8);
    }
    if (hasExtra)
    {
        take (&extraLabel, 40);
        gap (4);
        take (extra.get(), 76);
        gap (8);
    }
    if (hasMonitor)
    {
        take (monitor.get(), 118);
        gap (8);
    }
    // The readout is right-aligned in what remains, at most 300 wide and at least 8 px from the
    // last item where there is room. Unlike the buttons it uses the full height.
    const auto rw = std::min (left - std::min (left, 8), 300);
    readout.setBounds (x + left - rw, 0, rw, H);
}
void styleFieldLabel (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (ds::font (12.0f, ds::Weight::medium));
    label.setColour (juce::Label::textColourId, ds::text2);
    label.setJustificationType (juce::Justification::centredLeft);
}
// The caller owns the returned browser. The editor only holds it as a child, so it must be kept
// for as long as it should be shown.
std::unique_ptr<PresetBrowser> addPresetBrowser (juce::Component& editor, juce::AudioProcessorValueTreeState& tree,
                                                 const juce::String& product, juce::Colour accent,
                                                 std::vector<Preset> presets, std::function<void()> afterPreset)
{
    auto browser = std::make_unique<PresetBrowser> (tree, product, accent, std::move (presets));
    browser->onPresetApplied = std::move (afterPreset);
    editor.addAndMakeVisible (*browser);
    return browser;
}

// The callback keeps a reference to simple, so that variable must outlive the toggle; a member of
// the editor fits. onChange is called without a check and must not be empty.
std::unique_ptr<ModeToggle> addModeToggle (juce::Component& editor, juce::AudioProcessorValueTreeState& tree,
                                           juce::Colour accent, bool& simple, std::function<void()> onChange)
{
    auto toggle = std::make_unique<ModeToggle> (tree, "simple", accent);
    toggle->onModeChange = [&simple, onChange = std::move (onChange)] (bool isSimple)
    {
        simple = isSimple;
        onChange();
    };
    editor.addAndMakeVisible (*toggle);
    // Takes the stored view without running onChange, so the caller lays itself out for the first
    // time. If the tree has no such parameter, simple keeps its value.
    if (auto* parameter = tree.getParameter ("simple"))
        simple = parameter->getValue() > 0.5f;
    return toggle;
}
} // namespace nui

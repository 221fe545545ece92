// The FX tab: one strip per rack stage, built in stage order; the layout
// places them in the processor's chain order.
#include "PluginEditor.h"

// Builds one strip of controls per effect stage and lets the user reorder the stages. Each strip
// is filled by a shared lambda: fxComponents owns the arrow buttons, while the strip keeps plain
// pointers to them, which stay valid because moving a unique_ptr does not move its object. The
// arrows capture the stage number, not a position, so they still act on their own stage after a
// reorder. A press goes to moveFxStage, which rewrites the processor's order string and lays the
// editor out again.
void ZorbelEditor::buildFxTab()
{
    using Knobs = std::vector<std::pair<const char*, const char*>>;
    const auto addFxStrip = [this] (int stage, const juce::String& name, const juce::String& enableId, const Knobs& knobs,
                                    const char* comboId, const juce::StringArray& comboItems, const char* comboTooltip)
    {
        FxStrip strip;
        strip.stage = stage;
        strip.name = name;

        auto earlier = std::make_unique<nui::IconButton> (nui::IconButton::Icon::chevronLeft, accent);
        auto later = std::make_unique<nui::IconButton> (nui::IconButton::Icon::chevronRight, accent);
        earlier->setTooltip ("Move " + name + " earlier in the chain.");
        later->setTooltip ("Move " + name + " later in the chain.");
        earlier->setTitle ("Move " + name + " earlier");
        later->setTitle ("Move " + name + " later");
        earlier->onClick = [this, stage] { moveFxStage (stage, -1); };
        later->onClick = [this, stage] { moveFxStage (stage, +1); };
        strip.earlierButton = earlier.get();
        strip.laterButton = later.get();
        for (auto* b : { earlier.get(), later.get() })
            addChildComponent (*b);
        fxComponents.push_back (std::move (earlier));
        fxComponents.push_back (std::move (later));

        // The EQ passes an empty id and so gets no on/off toggle; a null comboId likewise means no
        // combo box. Code that walks the strips must allow for both.
        if (enableId.isNotEmpty())
            strip.enableButton = addToggle (fxComponents, enableId, "On", "Turn " + name + " on or off.");
        if (comboId != nullptr)
            strip.combo = addCombo (fxComponents, comboId, comboItems, comboTooltip != nullptr ? comboTooltip : "");
        for (const auto& [id, caption] : knobs)
            strip.knobs.push_back (addKnob (fxComponents, id, caption, accent));
        fxStrips.push_back (std::move (strip));
    };

    addFxStrip (0, "Distortion", "dstOn", { { "dstDrive", "Drive" }, { "dstMix", "Mix" } }, "dstChar",
                choicesOf ("dstChar"), "Saturation character. All of them run oversampled (Eco 2x, HQ 4x).");
    addFxStrip (1, "Chorus", "choOn", { { "choRate", "Rate" }, { "choDepth", "Depth" }, { "choMix", "Mix" } }, nullptr, {}, nullptr);
    addFxStrip (2, "Phaser", "phsOn", { { "phsRate", "Rate" }, { "phsDepth", "Depth" }, { "phsMix", "Mix" } }, nullptr, {}, nullptr);
    addFxStrip (3, "Delay", "dlyOn", { { "dlyFb", "Feedback" }, { "dlyMix", "Mix" } }, "dlySync", choicesOf ("dlySync"),
                "Delay time, locked to the host tempo.");
    addFxStrip (4, "Reverb", "rvbOn", { { "rvbSize", "Size" }, { "rvbShim", "Shimmer" }, { "rvbMix", "Mix" } }, nullptr, {},
                nullptr);
    addFxStrip (5, "EQ", {}, { { "eqLow", "Low" }, { "eqHigh", "High" } }, nullptr, {}, nullptr);
    addFxStrip (6, "Compressor", "cmpOn", { { "cmpAmt", "Amount" } }, nullptr, {}, nullptr);
    addFxStrip (7, "Width", "widOn", { { "widAmt", "Amount" } }, nullptr, {}, nullptr);
}

void ZorbelEditor::moveFxStage (int stage, int delta)
{
    // The order is a comma-separated list of stage numbers, matched as text. With "0,1,2,3",
    // moving stage 1 by +1 gives "0,2,1,3".
    auto tokens = juce::StringArray::fromTokens (processor.getFxOrder(), ",", {});
    const auto from = tokens.indexOf (juce::String (stage));
    const auto to = from + delta;
    // The check on from is needed by itself: a stage missing from the list gives -1, and a delta
    // of +1 would turn that into a valid target of 0. Moves past either end do nothing.
    if (from < 0 || to < 0 || to >= tokens.size())
        return;
    if (delta != 0)
        tokens.move (from, to);
    processor.setFxOrder (tokens.joinIntoString (","));
    // The strips are placed by chain order, so the new order shows only after a fresh layout.
    resized();
    repaint();
}

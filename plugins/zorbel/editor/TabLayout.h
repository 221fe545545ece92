#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

namespace zorbel
{
// The open tab's content in the Pro view, one pure function per tab of the
// content rectangle (and the few states a tab depends on). Cards come in the
// order they are painted; knob cells in the order of the tab's knobs.
struct Card
{
    juce::Rectangle<int> area;
    juce::String title;
};

struct SynthTabLayout
{
    using Rect = juce::Rectangle<int>;
    struct Oscillator
    {
        Rect warp, table, on, wave;
        // Position, Warp amount, Level, Pan, Unison, Detune, Width, Octave, Semi, Fine.
        std::vector<Rect> knobs;
    };
    Rect oscA, oscB, subNoise, filter, envVoice;
    std::array<Oscillator, 2> osc;
    Rect openInstrumentButton;
    Rect subOct, subShape, subReadout;
    std::vector<Rect> subKnobs;    // sub level, noise level, noise colour
    Rect filterMode;
    std::vector<Rect> filterKnobs; // cutoff, resonance, drive, env amount, key track
    Rect voiceMode;
    std::vector<Rect> chips;
    std::vector<Rect> voiceKnobs;  // glide, output, macro 1, macro 2
    Rect env1Curve, env2Curve;
    std::vector<Rect> env1Knobs, env2Knobs;
    std::vector<Card> cards;
};
// engine: the shown engine, 0 the wavetable engine.
SynthTabLayout layoutSynthTab (juce::Rectangle<int> content, int engine, int chipCount);

struct ModTabLayout
{
    using Rect = juce::Rectangle<int>;
    struct LfoRow
    {
        Rect caption, scope, rate, sync, shape;
    };
    struct Slot
    {
        Rect source, destination, amount;
    };
    Rect envelopes, lfos, matrix;
    Rect env3Curve, env4Curve;
    std::vector<Rect> env3Knobs, env4Knobs;
    std::array<LfoRow, 4> lfoRows {};
    std::vector<Rect> macroKnobs;
    std::array<Slot, 12> slots {};
    std::vector<Card> cards;
};
ModTabLayout layoutModTab (juce::Rectangle<int> content);

// What the FX layout needs to know of a strip.
struct FxStripShape
{
    int stage = 0;
    juce::String name;
    bool hasEnable = false, hasCombo = false;
    int knobCount = 0;
};

struct FxStripLayout
{
    using Rect = juce::Rectangle<int>;
    int stage = 0, slot = 0; // slot 0: not in the chain
    Rect card, earlier, later, enable, combo;
    std::vector<Rect> knobs;
    bool earlierEnabled = false, laterEnabled = false;
};

struct FxTabLayout
{
    std::vector<FxStripLayout> strips; // in the order of the shapes given
    std::vector<Card> cards;
};
// order: the rack's stage ids in chain order; ids that match no strip are
// skipped without taking a place.
FxTabLayout layoutFxTab (juce::Rectangle<int> content, const std::vector<int>& order,
                         const std::vector<FxStripShape>& strips);
// "0,1,2" -> {0, 1, 2}; tokens that are no number are skipped.
std::vector<int> parseFxOrder (const juce::String& order);

struct InstTabLayout
{
    using Rect = juce::Rectangle<int>;
    Rect engineCaption, engineStrip;
    std::array<Rect, 4> engineButtons {};
    Rect pluck, hammer, captureNote;
    Rect wood, pedal, unaCorda, dropZone;
    std::vector<Rect> pluckKnobs, hammerKnobs;
    std::vector<Card> cards;
};
InstTabLayout layoutInstTab (juce::Rectangle<int> content);

struct CaptureTabInput
{
    bool forcePublishVisible = false, modelsPanelVisible = false;
    int modelCount = 0;
};

struct CaptureTabLayout
{
    using Rect = juce::Rectangle<int>;
    Rect load, rebuildSong, cancel, advancedModels, forcePublish;
    Rect stemSelector, transcribe, fitInstrument, applyFit, sendToSong;
    Rect status, fitResult, progress;
    Rect refit, playSynth, playReal, compare;
    Rect importStems, guide;
    std::vector<Rect> modelButtons, modelStatus;
    std::vector<Card> cards;
};
CaptureTabLayout layoutCaptureTab (juce::Rectangle<int> content, const CaptureTabInput& in);

// The "How capture works" card's four steps: tiles side by side filling the
// card below its title (above the last capture's summary line when there is
// one). A low card writes each number beside its title; a taller one stacks
// number, title and text in the middle of the tile at sizes that grow with
// its height. No tiles when not even one line of text fits.
struct CaptureGuideLayout
{
    using Rect = juce::Rectangle<int>;
    struct Step
    {
        Rect tile, number, title, body;
    };
    std::vector<Step> steps;
    Rect summary;
    float numberHeight = 30.0f, titleHeight = 19.0f, bodyHeight = 13.0f;
    int bodyLines = 2;
};
CaptureGuideLayout layoutCaptureGuide (juce::Rectangle<int> card, bool summaryShown);

struct SongTabLayout
{
    using Rect = juce::Rectangle<int>;
    Rect play, followHost, lane, mute, solo, undo, redo, quantize, render, midiDrag;
    Rect editPatch, saveToLane, originalCaption, songLevel, stemCaption, stemLevel, bpmGrid;
    Rect pianoRoll;
};
SongTabLayout layoutSongTab (juce::Rectangle<int> content);
} // namespace zorbel

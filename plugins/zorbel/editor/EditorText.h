#pragma once

#include <juce_core/juce_core.h>

namespace zorbel
{
// The editor's live lines, composed from plain values so that tests check
// them without a processor. The separator is two spaces, a middle dot and two
// spaces.
extern const juce::String dotSeparator;

// "Wavetable", "Pluck", "Hammer", "Sample"; other engines are clamped.
const juce::String& engineShortName (int engine);

// "N of 32 voices  ·  <engine> engine".
juce::String voiceStatusText (int activeVoices, int engine);

// Sharps and an octave number, MIDI note 60 = "C4"; empty outside 0..127.
juce::String midiNoteName (int note);

// The sub oscillator readout: empty while the sub is at most 0.5, "Play a note"
// before any note, else the sub's frequency and note.
juce::String subReadoutText (float subLevel, float subOct, float lastNoteHz);

// The Simple view's progress line while a capture runs; fitScore < 0 has no
// fit part.
juce::String heroProgressText (const juce::String& stage, float progress, int fitScore);

// A model row of the Capture tab. States: 0 not installed, 1 downloading,
// 2 importing, 3 ready, 4 failed.
struct ModelRow
{
    juce::String status, buttonCaption;
    bool buttonEnabled = false;
};
ModelRow modelRow (const juce::String& label, int state, const juce::String& message, bool hasDownload,
                   bool runtimeAvailable);
} // namespace zorbel

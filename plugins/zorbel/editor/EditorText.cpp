/*
 * Composes the editor's live text lines from plain numbers and strings. The functions keep no
 * state and lean on each other: the voice line takes its engine name from the clamped lookup, the
 * sub readout its note name from the MIDI helper, and the longer lines are joined with the shared
 * separator. Out-of-range or non-finite input yields a fallback text.
 */
#include "EditorText.h"

#include <cmath>

namespace zorbel
{
const juce::String dotSeparator = juce::String ("  ") + juce::String::charToString ((juce::juce_wchar) 0x00b7) + "  ";

const juce::String& engineShortName (int engine)
{
    static const juce::String names[] = { "Wavetable", "Pluck", "Hammer", "Sample" };
    return names[juce::jlimit (0, 3, engine)];
}

juce::String voiceStatusText (int activeVoices, int engine)
{
    return juce::String (activeVoices) + " of 32 voices" + dotSeparator + engineShortName (engine) + " engine";
}

juce::String midiNoteName (int note)
{
    if (note < 0 || note > 127)
        return {};
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    // Integer division gives the octave: 60 / 12 - 1 = 4, so 60 is "C4", and 0 is "C-1".
    return juce::String (names[note % 12]) + juce::String (note / 12 - 1);
}

juce::String subReadoutText (float subLevel, float subOct, float lastNoteHz)
{
    // Written as a negated comparison so that NaN also counts as off.
    if (! (subLevel > 0.5f))
        return {};
    if (! (lastNoteHz > 0.0f) || ! std::isfinite (lastNoteHz))
        return "Play a note";
    // Octave setting 0 halves the note's frequency, any other quarters it. A 440 Hz note at 0
    // gives 220 Hz, which is note 57, "A3".
    const auto f = (double) lastNoteHz * ((int) subOct == 0 ? 0.5 : 0.25);
    const auto note = (int) std::lround (12.0 * std::log2 (f / 440.0) + 69.0);
    return juce::String (f, 1) + " Hz" + dotSeparator + midiNoteName (note);
}

juce::String heroProgressText (const juce::String& stage, float progress, int fitScore)
{
    // A NaN or infinite progress shows as 0%, since rounding it to an integer has no defined
    // result.
    auto text = (stage.isEmpty() ? juce::String ("Finding instruments") : stage) + dotSeparator
                + juce::String ((int) std::lround (100.0 * (std::isfinite (progress) ? juce::jlimit (0.0, 1.0, (double) progress) : 0.0))) + "%";
    if (fitScore >= 0)
        text << dotSeparator << "Fit " << fitScore << "/100";
    return text;
}

ModelRow modelRow (const juce::String& label, int state, const juce::String& message, bool hasDownload,
                   bool runtimeAvailable)
{
    ModelRow row;
    juce::String stateText;
    switch (state)
    {
        case 1: stateText = "Downloading"; break;
        case 2: stateText = "Importing"; break;
        case 3: stateText = "Ready"; break;
        case 4: stateText = "Failed: " + message; break;
        default: stateText = runtimeAvailable ? "Not installed" : "Needs the ONNX runtime build"; break;
    }
    row.status = label + dotSeparator + stateText;
    if (state == 3)
        row.buttonCaption = "Ready";
    else if (state == 1 || state == 2)
        row.buttonCaption = "Working";
    else
        row.buttonCaption = hasDownload ? "Download" : "Import";
    // Ready and working rows keep a caption but cannot be pressed.
    row.buttonEnabled = state == 0 || state == 4;
    return row;
}
} // namespace zorbel

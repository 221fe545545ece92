/*
 * The text functions of the editor are called with plain numbers and strings, and the full result
 * is compared, separators included. Beside ordinary values the tables hold the ones at or past the
 * limits: negative counts, unknown indices, no frequency, NaN. The functions are called without an
 * editor or a processor, so the rows don't depend on one another.
 */
#include "zorbel/editor/EditorText.h"

#include <gtest/gtest.h>

namespace
{
// The middle dot is built from its code point, so the expected text doesn't depend on how the
// compiler reads this source file.
const juce::String dot = juce::String::charToString ((juce::juce_wchar) 0x00b7);
juce::String sep() { return "  " + dot + "  "; }
} // namespace

TEST (ZorbelEditorText, VoiceStatusLine)
{
    EXPECT_EQ (zorbel::voiceStatusText (3, 0), "3 of 32 voices" + sep() + "Wavetable engine");
    EXPECT_EQ (zorbel::voiceStatusText (32, 2), "32 of 32 voices" + sep() + "Hammer engine");
    // The count is printed as given, even when negative, while an engine index below zero gives
    // the same name as index 0.
    EXPECT_EQ (zorbel::voiceStatusText (-1, 7), "-1 of 32 voices" + sep() + "Sample engine");
    EXPECT_EQ (zorbel::voiceStatusText (0, -2), "0 of 32 voices" + sep() + "Wavetable engine");
}

TEST (ZorbelEditorText, SubReadout)
{
    const struct
    {
        float level, oct, hz;
        juce::String expected;
    } cases[] = {
        { 0.5f, 0, 440, "" },
        { 0.0f, 0, 440, "" },
        { 0.8f, 0, 0, "Play a note" },
        { 0.8f, 1, -3, "Play a note" },
        { 0.8f, 0, 440, "220.0 Hz" + sep() + "A3" },
        { 0.8f, 1, 440, "110.0 Hz" + sep() + "A2" },
        { 1.0f, 0, 261.63f, "130.8 Hz" + sep() + "C3" },
        { 1.0f, 1, 70.0f, "17.5 Hz" + sep() + "C#0" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (zorbel::subReadoutText (c.level, c.oct, c.hz), c.expected) << c.level << " " << c.hz;
}

TEST (ZorbelEditorText, NoteNames)
{
    EXPECT_EQ (zorbel::midiNoteName (60), "C4");
    EXPECT_EQ (zorbel::midiNoteName (0), "C-1");
    EXPECT_EQ (zorbel::midiNoteName (127), "G9");
    // The octave is key / 12 - 1, so 70 gives 5 - 1 = 4 with remainder 10, A#. Keys outside 0..127
    // give an empty name.
    EXPECT_EQ (zorbel::midiNoteName (70), "A#4");
    EXPECT_EQ (zorbel::midiNoteName (128), "");
    EXPECT_EQ (zorbel::midiNoteName (-1), "");
}

TEST (ZorbelEditorText, CaptureProgressLine)
{
    EXPECT_EQ (zorbel::heroProgressText ({}, 0.424f, -1), "Finding instruments" + sep() + "42%");
    // A negative fit leaves the last part out, but a fit of 0 is a result and is shown.
    EXPECT_EQ (zorbel::heroProgressText ("Separating stems", 1.0f, 87),
               "Separating stems" + sep() + "100%" + sep() + "Fit 87/100");
    EXPECT_EQ (zorbel::heroProgressText ("Fitting", 0.5f, 0), "Fitting" + sep() + "50%" + sep() + "Fit 0/100");
    // NaN has no defined conversion to an integer, so it must be caught before the percentage is
    // formed.
    EXPECT_EQ (zorbel::heroProgressText ("x", std::numeric_limits<float>::quiet_NaN(), -1), "x" + sep() + "0%");
}

TEST (ZorbelEditorText, ModelRows)
{
    const struct
    {
        int state;
        bool download, runtime;
        juce::String status, caption;
        bool enabled;
    } cases[] = {
        { 0, true, true, "Not installed", "Download", true },
        { 0, false, false, "Needs the ONNX runtime build", "Import", true },
        { 1, true, true, "Downloading", "Working", false },
        { 2, false, true, "Importing", "Working", false },
        { 3, true, true, "Ready", "Ready", false },
        { 4, true, true, "Failed: disk full", "Download", true },
    };
    for (const auto& c : cases)
    {
        // The error text is passed in every state, but may appear only in state 4. That state also
        // enables the button again, so a failed install can be retried.
        const auto row = zorbel::modelRow ("Stems", c.state, "disk full", c.download, c.runtime);
        EXPECT_EQ (row.status, "Stems" + sep() + c.status) << c.state;
        EXPECT_EQ (row.buttonCaption, c.caption) << c.state;
        EXPECT_EQ (row.buttonEnabled, c.enabled) << c.state;
    }
}

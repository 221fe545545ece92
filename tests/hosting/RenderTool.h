#pragma once

// The render tool run as a process on a built bundle, for the hosting tests.
#include "MidiFiles.h"
#include "RunTool.h"
#include "tools/common/Speech.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace hosting
{
struct ToolRun
{
    int exitCode = -1;
    juce::String report;
};

// Runs the tool with the bundle (or an installed LV2 plug-in's URI) and the
// given options (bounded wait).
inline ToolRun runRenderTool (const juce::String& target, const juce::StringArray& options)
{
    const auto run = testsupport::runRenderTool (target, options, juce::File::getCurrentWorkingDirectory(), false, 120000);
    return { run.exitCode, run.output };
}

inline ToolRun runRenderTool (const juce::File& bundle, const juce::StringArray& options)
{
    return runRenderTool (bundle.getFullPathName(), options);
}

// Runs the render tool on a bundle with the given options and reads back what
// it wrote (empty, with a failure recorded, when it fails) and what it printed.
inline juce::AudioBuffer<float> renderWithTool (const juce::String& target, juce::StringArray options,
                                                juce::String* printed = nullptr)
{
    const juce::TemporaryFile out (".wav");
    options.addArray ({ "--out", out.getFile().getFullPathName() });
    const auto run = runRenderTool (target, options);
    if (run.exitCode != 0)
    {
        ADD_FAILURE() << options.joinIntoString (" ") << " failed: " << run.report;
        return {};
    }
    if (printed != nullptr)
        *printed = run.report;
    double rate = 0.0;
    juce::String error;
    return quorvi::readAudioFile (out.getFile(), rate, error);
}

inline juce::AudioBuffer<float> renderWithTool (const juce::File& bundle, const juce::StringArray& options,
                                                juce::String* printed = nullptr)
{
    return renderWithTool (bundle.getFullPathName(), options, printed);
}

// A standard MIDI file holding the notes (start and end in seconds) at 120 bpm.
inline juce::File writeMidiFile (const juce::File& file, const std::vector<std::tuple<int, double, double>>& notes)
{
    std::vector<testsupport::TimedMidi> messages;
    for (const auto& [note, start, end] : notes)
    {
        messages.push_back ({ start, juce::MidiMessage::noteOn (1, note, 0.8f) });
        messages.push_back ({ end, juce::MidiMessage::noteOff (1, note) });
    }
    testsupport::writeMidiFile (file, messages);
    return file;
}
} // namespace hosting

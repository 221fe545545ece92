#pragma once

// Files tests leave for people to look at (pictures, MIDI files): written to
// the folder QUORVI_TEST_OUT names, when it is set.
#include <juce_core/juce_core.h>

#include <cstdlib>

namespace testsupport
{
// The folder, created if needed; an invalid file when QUORVI_TEST_OUT is unset.
inline juce::File testOutputFolder()
{
    const char* dir = std::getenv ("QUORVI_TEST_OUT");
    if (dir == nullptr || *dir == 0)
        return {};
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (dir));
    folder.createDirectory();
    return folder;
}

// Copies the file into the folder under `name`; true when kept.
inline bool keepTestFile (const juce::File& file, const juce::String& name)
{
    const auto folder = testOutputFolder();
    return folder != juce::File() && file.copyFileTo (folder.getChildFile (name));
}
} // namespace testsupport

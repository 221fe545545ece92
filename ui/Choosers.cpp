/*
 * Opens file dialogs while preserving the process's working directory, and picks the folder for
 * saving.
 */
#include "Choosers.h"

namespace nui
{
void launchChooser (juce::FileChooser& chooser, int flags, std::function<void (const juce::FileChooser&)> onDone)
{
    // Taken before the launch, because afterwards the original folder could no longer be found
    // out.
    const auto workingDirectory = juce::File::getCurrentWorkingDirectory();
    chooser.launchAsync (flags, std::move (onDone));
    if (juce::File::getCurrentWorkingDirectory() != workingDirectory)
        workingDirectory.setAsCurrentWorkingDirectory();
}

juce::File defaultSaveFolder()
{
    const auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    return desktop.isDirectory() ? desktop : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}
} // namespace nui

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace nui
{
// Launches a file dialog the way every editor of the suite opens one. The
// framework's zenity dialog changes the host process's working directory to
// the folder it proposes and never puts it back; this does, right after the
// launch, so a host that resolves relative paths keeps working.
void launchChooser (juce::FileChooser& chooser, int flags, std::function<void (const juce::FileChooser&)> onDone);

// Where save dialogs propose their file: the desktop, or the home folder on
// the Linux desktops that have no desktop folder.
juce::File defaultSaveFolder();
} // namespace nui

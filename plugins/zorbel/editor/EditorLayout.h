#pragma once

#include "ui/EditorShell.h"

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

namespace zorbel
{
// The editor's frame as a pure function of its size and view state: the shell,
// the footer row, the Simple view (idle, busy, instruments, notice strip) and
// the Pro frame (tab row, meters, keyboard strip). Tested without a window;
// the editor only places what it returns.
struct FrameInput
{
    int width = 0, height = 0;
    bool simple = true;
    int abPreferredWidth = 0;
    bool keysVisible = false, voiceStatusVisible = false;

    // Simple view.
    bool noticeShown = false, busy = false, hasInstruments = false;
    bool keyboardVisible = false, forcePublishVisible = false, fitSummaryEmpty = true;

    // Pro frame.
    bool keyboardExists = true, keyboardShown = true;
};

struct FrameLayout
{
    using Rect = juce::Rectangle<int>;

    nui::chrome::Shell shell;
    Rect abControls, keysButton, voiceStatus, inner;

    // Simple view.
    Rect noticeStrip, dropCard, heroStatus, progressBar, cancelButton, loadSong, forcePublish;
    Rect nowPlaying, prevInstrument, nextInstrument, instrumentName, dragButton, noticeLabel, noticeDismiss;

    // Both views: the keyboard and its key width, 0 when it is not placed.
    Rect keyboard;
    float keyWidth = 0.0f;

    // Pro frame.
    Rect tabBar, inMeter, outMeter, content;
    std::array<Rect, 6> tabButtons {};

    // Plain cards (the keyboard blocks), in layout order.
    std::vector<Rect> plainCards;
};

FrameLayout layoutFrame (const FrameInput& in);
} // namespace zorbel

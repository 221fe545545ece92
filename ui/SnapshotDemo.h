#pragma once

namespace nui
{
// Lets an effect processor run a synthetic test signal through its own engine
// so that meters and displays show activity without a host playing audio.
// Implementations run the engine's process: never call this while the host's
// audio thread is processing the same instance.
class SnapshotDemoSource
{
public:
    virtual ~SnapshotDemoSource() {}

    // Renders the given number of blocks and discards the audio; 0 or less
    // renders nothing.
    virtual void renderSnapshotDemo (int blocks) = 0;
};
} // namespace nui

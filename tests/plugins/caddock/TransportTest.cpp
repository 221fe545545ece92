/*
 * Checks how the transport keeps tempo, position and play state from block to block. update takes
 * over what the host reports and fills the gaps, and advance then moves the position on by the
 * block's length while playing.
 */
#include "caddock/Transport.h"

#include <gtest/gtest.h>

using Position = juce::AudioPlayHead::PositionInfo;

TEST (CaddockTransport, FollowsWhatTheHostReports)
{
    const auto position = [] (juce::Optional<double> bpm, juce::Optional<double> ppq, bool playing) {
        Position p;
        p.setBpm (bpm);
        p.setPpqPosition (ppq);
        p.setIsPlaying (playing);
        return juce::Optional<Position> (p);
    };
    // The expected values follow from the start state: a tempo of 1 or less becomes 120, a missing
    // one keeps 99. A missing ppq gives 0, but a missing position changes nothing.
    struct Case
    {
        const char* what;
        bool hasPlayHead;
        juce::Optional<Position> position;
        double bpm, ppq;
        bool playing;
    };
    // Each case starts from 99 BPM, ppq 7, playing.
    const Case cases[] = {
        { "tempo 0", true, position (0.0, 2.0, true), 120.0, 2.0, true },
        { "tempo 1", true, position (1.0, 2.0, true), 120.0, 2.0, true },
        { "tempo 1.5", true, position (1.5, 2.0, true), 1.5, 2.0, true },
        { "no tempo", true, position ({}, 2.0, false), 99.0, 2.0, false },
        { "no ppq", true, position (130.0, {}, true), 130.0, 0.0, true },
        { "no play head", false, {}, 99.0, 0.0, false },
        { "no position", true, {}, 99.0, 7.0, true },
    };
    for (const auto& c : cases)
    {
        caddock::Transport t { 99.0, 7.0, true };
        t.update (c.hasPlayHead, c.position);
        EXPECT_DOUBLE_EQ (t.bpm, c.bpm) << c.what;
        EXPECT_DOUBLE_EQ (t.ppq, c.ppq) << c.what;
        EXPECT_EQ (t.playing, c.playing) << c.what;
    }
}

// A host that sends no position while it plays: the next block carries on
// from where the last ended instead of replaying the same position.
TEST (CaddockTransport, ContinuesWithoutAPositionWhilePlaying)
{
    caddock::Transport t;
    Position p;
    p.setBpm (120.0);
    p.setPpqPosition (4.0);
    p.setIsPlaying (true);
    t.update (true, p);
    t.advance (24000, 48000.0);
    t.update (true, {});
    // 24000 samples at 48 kHz are half a second, one beat at 120 BPM, so 4 becomes 5.
    EXPECT_DOUBLE_EQ (t.ppq, 5.0);

    p.setIsPlaying (false);
    t.update (true, p);
    t.advance (24000, 48000.0);
    // Once stopped, advance has to leave the position alone.
    EXPECT_DOUBLE_EQ (t.ppq, 4.0);
}

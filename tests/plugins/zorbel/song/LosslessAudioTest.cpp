/*
 * Checks that the lossless coder gives back exactly the integers it was given and refuses streams
 * that are damaged or of another shape. Test signals become planes of 16-bit values, one vector
 * per channel. They go through encoded, which lets the encoder pull blocks by callback, and
 * decoded, which lets the decoder first announce that it begins and then push blocks back. The
 * first test compares values, size and repeated encoding; the second alters a good stream or the
 * shape asked for and expects failure.
 */
#include "zorbel/song/LosslessAudio.h"

#include "Signals.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
using Planes = std::vector<std::vector<int>>;

// A signal as the 16-bit values a saved state holds.
std::vector<int> sixteenBits (const testsupport::Signal& s, float gain)
{
    std::vector<int> v (s.size());
    // Full scale does not quite fit: 1.0 * 32768 is one above the largest 16-bit value and is
    // clamped to 32767, while -1.0 gives -32768 exactly.
    for (size_t i = 0; i < s.size(); ++i)
        v[i] = std::clamp ((int) std::lround (s[i] * gain * 32768.0f), -32768, 32767);
    return v;
}

// There must be at least one channel, and the first one's length is taken for all of them. The
// callback hands over count values of channel c from position start.
juce::MemoryBlock encoded (const Planes& planes)
{
    return zorbel::lossless::encode ((int) planes.size(), (int) planes[0].size(), [&] (int c, int start, int count, int* dest) {
        std::copy_n (planes[(size_t) c].begin() + start, count, dest);
    });
}

// begun records whether the decoder reached the callback where the caller allocates, which lets a
// test tell an early refusal from a late one.
struct Decoded
{
    bool ok = false;
    bool begun = false;
    Planes planes;
};

Decoded decoded (const juce::MemoryBlock& stream, int channels, int samples)
{
    Decoded d;
    d.ok = zorbel::lossless::decode (
        stream.getData(), stream.getSize(), channels, samples,
        [&] {
            // Space is made here from the shape the caller expects, before any values arrive, so
            // the copies in the second callback have somewhere to go.
            d.begun = true;
            d.planes.assign ((size_t) channels, std::vector<int> ((size_t) samples));
            return true;
        },
        [&] (int c, int start, int count, const int* values) { std::copy_n (values, count, d.planes[(size_t) c].begin() + start); });
    return d;
}
} // namespace

TEST (ZorbelLosslessAudio, DecodesExactlyTheValuesEncodedAtEveryLengthAndExtreme)
{
    struct Case
    {
        const char* what;
        Planes planes;
        double mostBytesPerValue; // of the stream, on average
    };
    // Three full frames and a last one of only five samples.
    const int n = 3 * zorbel::lossless::frameSamples + 5;
    const auto tone = testsupport::sine (441.0, 48000.0, n, 0.5f);
    std::vector<int> extremes ((size_t) n);
    // Neighbouring values jump by as much as 65535, which no longer fits 16 bits, so a coder that
    // stores differences in 16 bits would fail here.
    for (int i = 0; i < n; ++i)
        extremes[(size_t) i] = i % 3 == 0 ? -32768 : (i % 3 == 1 ? 32767 : 0);
    // Plain 16-bit storage costs 2.0 bytes per value. Tones must do no worse, and the longer
    // stereo one far better; noise and the extremes may exceed it by 5 percent at most. A single
    // sample carries the stream's fixed parts alone, hence its loose limit.
    const Case cases[] = {
        { "one sample", { { 1234 } }, 100.0 },
        { "one frame less one", { sixteenBits (testsupport::sine (300.0, 48000.0, 4095), 0.7f) }, 2.0 },
        { "exactly one frame", { sixteenBits (testsupport::sine (300.0, 48000.0, 4096), 0.7f) }, 2.0 },
        { "one frame and one", { sixteenBits (testsupport::sine (300.0, 48000.0, 4097), 0.7f) }, 2.0 },
        { "stereo tone, a last short frame", { sixteenBits (tone, 1.0f), sixteenBits (tone, -0.5f) }, 0.8 },
        { "silence", { std::vector<int> ((size_t) n), std::vector<int> ((size_t) n) }, 0.05 },
        { "the 16-bit extremes", { extremes, extremes }, 2.1 },
        { "white noise at full scale", { sixteenBits (testsupport::noise (n, 1.0f, 3), 1.0f), sixteenBits (testsupport::noise (n, 1.0f, 4), 1.0f) }, 2.1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const int channels = (int) c.planes.size(), samples = (int) c.planes[0].size();
        const auto stream = encoded (c.planes);
        ASSERT_GT (stream.getSize(), 0u);
        EXPECT_LE ((double) stream.getSize() / (channels * samples), c.mostBytesPerValue);
        const auto back = decoded (stream, channels, samples);
        ASSERT_TRUE (back.ok);
        EXPECT_TRUE (back.planes == c.planes);
        // Encoding has to depend on the values alone, so that saving unchanged audio again gives
        // an identical stream.
        EXPECT_TRUE (encoded (back.planes) == stream) << "coded again, the same bytes";
    }
}

TEST (ZorbelLosslessAudio, RefusesDamagedStreamsAndStreamsOfAnotherShape)
{
    const int n = 5 * zorbel::lossless::frameSamples;
    const auto music = testsupport::mix (testsupport::sine (220.0, 48000.0, n, 0.4f), testsupport::softNoise (n, 48000.0));
    const Planes planes { sixteenBits (music, 0.5f), sixteenBits (music, 0.25f) };
    const auto stream = encoded (planes);
    // The undamaged stream must decode first; otherwise every refusal below would prove nothing.
    ASSERT_TRUE (decoded (stream, 2, n).ok);

    auto flipped = [&] (size_t at) {
        auto bad = stream;
        static_cast<char*> (bad.getData())[at] ^= 0x10;
        return bad;
    };
    auto cut = [&] (size_t bytes) { return juce::MemoryBlock (stream.getData(), bytes); };
    auto withTail = [&] {
        auto bad = stream;
        bad.append ("garbage!", 8);
        return bad;
    };
    // The fixed seed makes the random bytes the same on each run.
    std::mt19937 random (5);
    juce::MemoryBlock noise (stream.getSize());
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) (random() & 0xff);

    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
        int channels, samples;
        bool mayBegin; // its header may still agree
    };
    // Damage behind the header may come to light only after decoding has begun. A wrong channel
    // count or length has to be noticed before: this stream holds 2 channels of n samples, so even
    // n + 1 is refused.
    const Case cases[] = {
        { "one bit flipped in a frame", flipped (stream.getSize() / 2), 2, n, true },
        { "one bit flipped in the last frame", flipped (stream.getSize() - 3), 2, n, true },
        { "one bit flipped in the checksum of the whole", flipped (8 + 18 + 8 + 2), 2, n, true },
        { "cut in the middle", cut (stream.getSize() / 2), 2, n, true },
        { "cut by one byte", cut (stream.getSize() - 1), 2, n, true },
        { "bytes after the stream", withTail(), 2, n, true },
        { "read as mono", stream, 1, n, false },
        { "read as one sample longer", stream, 2, n + 1, false },
        { "read as one sample shorter", stream, 2, n - 1, false },
        { "random bytes", noise, 2, n, false },
        { "fewer bytes than its samples can take", cut (40), 2, n, false },
        { "no bytes", juce::MemoryBlock(), 2, n, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto back = decoded (c.bytes, c.channels, c.samples);
        // A decoder that has already delivered values must still report failure at the end, so
        // values received are not to be used until decode returns true.
        EXPECT_FALSE (back.ok);
        if (! c.mayBegin)
            EXPECT_FALSE (back.begun) << "nothing allocated for a stream of another shape";
    }
}

#include "SongReader.h"

#include "ui/FileReader.h"

#include <cmath>
#include <limits>

namespace zorbel::capture
{
juce::int64 framesTheBytesCanHold (const juce::AudioFormatReader& reader, juce::int64 bytes)
{
    if (bytes <= 0)
        return 0;
    const auto format = reader.getFormatName();
    // The smallest header each format can have: RIFF, fmt and data chunk
    // headers; FORM, COMM and SSND chunk headers.
    const int header = format == "WAV file" ? 44 : format == "AIFF file" ? 54 : -1;
    if (header >= 0)
    {
        const juce::int64 bytesPerFrame = (juce::int64) std::max (1u, reader.numChannels) * ((std::max (1u, reader.bitsPerSample) + 7) / 8);
        return std::max ((juce::int64) 0, bytes - header) / bytesPerFrame;
    }
    constexpr juce::int64 framesPerByte = 8192;
    return bytes > std::numeric_limits<juce::int64>::max() / framesPerByte ? std::numeric_limits<juce::int64>::max()
                                                                           : bytes * framesPerByte;
}

bool readSong (const juce::File& file, SongAudio& song, const std::atomic<bool>* stop)
{
    // A FIFO or device would block or never end.
    if (nui::whyNotRegularFile (file).isNotEmpty())
        return false;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr || reader->numChannels == 0)
        return false;
    const double rate = reader->sampleRate;
    if (! (rate >= 1000.0 && rate <= 768000.0))
        return false;

    // A header states the data's size and rate as written: believe it only as
    // far as the file's bytes go.
    const auto held = std::min (reader->lengthInSamples, framesTheBytesCanHold (*reader, file.getSize()));
    if (held < 1024)
        return false;
    const auto sixMinutes = (juce::int64) (rate * 360.0);
    const auto n = (int) std::min ({ held, sixMinutes, (juce::int64) std::numeric_limits<int>::max() });

    juce::AudioBuffer<float> buffer (2, n);
    // A file cut short (a download that stopped) still gives the part that
    // decodes: the read goes on in small steps once a chunk fails, and ends
    // at the first step that does not decode.
    constexpr int chunk = 1 << 16, step = 1 << 11;
    int decoded = 0;
    bool damaged = false;
    while (decoded < n && ! damaged)
    {
        if (stop != nullptr && stop->load (std::memory_order_relaxed))
            return false;
        const int count = std::min (chunk, n - decoded);
        // The reader fills both channels from a mono file.
        if (reader->read (&buffer, decoded, count, decoded, true, true))
        {
            decoded += count;
            continue;
        }
        for (int at = decoded; at < decoded + count; at += step)
        {
            if (! reader->read (&buffer, at, std::min (step, decoded + count - at), at, true, true))
            {
                decoded = at;
                damaged = true;
                break;
            }
        }
        if (! damaged)
            decoded += count;
    }
    if (decoded < 1024)
        return false;
    if (decoded < n)
        buffer.setSize (2, decoded, true);
    song.buffer = std::move (buffer);
    song.sampleRate = rate;
    song.truncated = sixMinutes < held;
    song.damaged = damaged;
    return true;
}
} // namespace zorbel::capture

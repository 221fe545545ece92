#include "SongReader.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace zorbel::capture
{
bool readSong (const juce::File& file, SongAudio& song)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr || reader->lengthInSamples < 1024 || reader->numChannels == 0)
        return false;
    // The six-minute buffer is sized from the header's rate: an absurd rate
    // would ask for more memory than any song needs.
    const double rate = reader->sampleRate;
    if (! (rate >= 1000.0 && rate <= 768000.0))
        return false;

    const auto sixMinutes = (juce::int64) (rate * 360.0);
    const auto n = std::min (reader->lengthInSamples, sixMinutes);
    song.buffer.setSize (2, (int) n);
    song.buffer.clear();
    // The reader fills both channels from a mono file.
    if (! reader->read (&song.buffer, 0, (int) n, 0, true, true))
        return false;
    song.sampleRate = rate;
    song.truncated = sixMinutes < reader->lengthInSamples;
    return true;
}
} // namespace zorbel::capture

#include "Speech.h"

#include "ui/FileReader.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>

namespace quorvi
{
namespace
{
// Where the sample data of an uncompressed file starts, from its chunk list
// (RIFF/WAVE little-endian, FORM/AIFF big-endian); -1 when not found.
juce::int64 pcmDataStart (juce::InputStream& in)
{
    char head[12] {};
    if (in.read (head, 12) != 12)
        return -1;
    const bool riff = std::memcmp (head, "RIFF", 4) == 0 && std::memcmp (head + 8, "WAVE", 4) == 0;
    const bool form = std::memcmp (head, "FORM", 4) == 0 && (std::memcmp (head + 8, "AIFF", 4) == 0 || std::memcmp (head + 8, "AIFC", 4) == 0);
    if (! riff && ! form)
        return -1;

    juce::int64 pos = 12;
    for (int chunk = 0; chunk < 4096 && pos + 8 <= in.getTotalLength(); ++chunk)
    {
        char id[4] {};
        in.setPosition (pos);
        in.read (id, 4);
        const auto size = (juce::int64) (juce::uint32) (riff ? in.readInt() : in.readIntBigEndian());
        if (riff && std::memcmp (id, "data", 4) == 0)
            return pos + 8;
        if (form && std::memcmp (id, "SSND", 4) == 0)
            return pos + 16 + (juce::int64) (juce::uint32) in.readIntBigEndian();
        pos += 8 + size + (size & 1);
    }
    return -1;
}
} // namespace

bool writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, juce::String& error)
{
    juce::TemporaryFile temporary (file);
    {
        auto stream = temporary.getFile().createOutputStream();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer;
        if (stream != nullptr)
            writer.reset (wav.createWriterFor (stream.get(), sampleRate, (unsigned) audio.getNumChannels(), 32, {}, 0));
        if (writer == nullptr)
        {
            error = "Cannot write " + file.getFullPathName();
            return false;
        }
        stream.release(); // the writer owns it now
        // In pieces: the writer converts what it is given through a buffer
        // of that size, which for a whole song's stem is minutes of audio.
        constexpr int piece = 1 << 16;
        for (int at = 0; at < audio.getNumSamples(); at += piece)
            if (! writer->writeFromAudioSampleBuffer (audio, at, std::min (piece, audio.getNumSamples() - at)))
            {
                error = "Cannot write " + file.getFullPathName();
                return false;
            }
    }
    if (! temporary.overwriteTargetFileWithTemporary())
    {
        error = "Cannot replace " + file.getFullPathName();
        return false;
    }
    return true;
}

juce::AudioBuffer<float> readAudioFile (const juce::File& file, double& sampleRate, juce::String& error, juce::String* warning,
                                        juce::int64 maxBytes)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    if (const auto why = nui::whyNotRegularFile (file); why.isNotEmpty())
    {
        error = "Cannot read " + file.getFullPathName() + ": " + why;
        return {};
    }

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
    {
        error = "Not an audio file this build can read: " + file.getFileName();
        return {};
    }

    auto frames = reader->lengthInSamples;
    const auto channels = (juce::int64) reader->numChannels;
    if (frames <= 0 || channels == 0)
    {
        error = "The file holds no usable audio: " + file.getFileName();
        return {};
    }

    // A header may claim more frames than the file holds: an uncompressed
    // file is read up to what exists.
    const auto bytesPerFrame = channels * (juce::int64) reader->bitsPerSample / 8;
    if (reader->getFormatName() == "WAV file" || reader->getFormatName() == "AIFF file")
    {
        juce::FileInputStream in (file);
        const auto start = in.openedOk() ? pcmDataStart (in) : -1;
        const auto held = bytesPerFrame > 0 ? std::max ((juce::int64) 0, file.getSize() - std::max (start, (juce::int64) 0)) / bytesPerFrame : frames;
        if (held < frames)
        {
            if (warning != nullptr)
                *warning = file.getFileName() + ": the header claims " + juce::String (frames) + " frames, the file holds "
                         + juce::String (held) + "; reading those";
            frames = held;
        }
        if (frames == 0)
        {
            error = "The file holds no usable audio: " + file.getFileName();
            return {};
        }
    }

    const auto bytes = frames * channels * (juce::int64) sizeof (float);
    if (bytes > maxBytes || frames > std::numeric_limits<int>::max())
    {
        error = file.getFileName() + " needs " + juce::String (bytes / (1024 * 1024)) + " MB as audio in memory, more than the "
              + juce::String (maxBytes / (1024 * 1024)) + " MB limit";
        return {};
    }

    juce::AudioBuffer<float> audio ((int) channels, (int) frames);
    if (! reader->read (&audio, 0, audio.getNumSamples(), 0, true, true))
    {
        error = "Could not read " + file.getFileName();
        return {};
    }

    sampleRate = reader->sampleRate;
    return audio;
}

juce::AudioBuffer<float> resample (const juce::AudioBuffer<float>& in, double fromRate, double toRate)
{
    if (juce::approximatelyEqual (fromRate, toRate) || in.getNumSamples() == 0)
        return in;

    const double ratio = fromRate / toRate;
    const int outLength = (int) std::floor (in.getNumSamples() / ratio);
    juce::AudioBuffer<float> out (in.getNumChannels(), outLength);

    for (int ch = 0; ch < in.getNumChannels(); ++ch)
    {
        juce::LagrangeInterpolator interpolator;
        interpolator.process (ratio, in.getReadPointer (ch), out.getWritePointer (ch), outLength,
                              in.getNumSamples(), 0);
    }
    return out;
}

juce::AudioBuffer<float> synthesiseSpeech (double sampleRate, const juce::String& text)
{
    auto wav = juce::File::createTempFile (".wav");
    juce::ChildProcess espeak;

    // Fixed argument list: the text is one argument, never parsed by a shell.
    const juce::StringArray args { "espeak-ng", "-v", "en-us", "-s", "150", "-w", wav.getFullPathName(), text };
    if (! espeak.start (args, 0))
        return {};

    espeak.waitForProcessToFinish (30000);
    if (espeak.getExitCode() != 0)
    {
        wav.deleteFile();
        return {};
    }

    double rate = 0.0;
    juce::String error;
    auto speech = readAudioFile (wav, rate, error);
    wav.deleteFile();

    if (speech.getNumSamples() == 0)
        return {};

    return resample (speech, rate, sampleRate);
}
} // namespace quorvi

namespace quorvi
{
juce::AudioBuffer<float> degradedSpeech (double sampleRate)
{
    auto speech = synthesiseSpeech (sampleRate);
    if (speech.getNumSamples() == 0)
        return speech;
    float* x = speech.getWritePointer (0);

    // A cheap phone microphone with its gain pushed up: its hiss, 28 dB
    // under the speech, goes through the microphone and codec too, so it is
    // band-limited with the voice. In the file it lies about 48 dB under full
    // scale, plainly heard between the words.
    const float noiseRms = juce::Decibels::decibelsToGain (-28.0f) * speech.getRMSLevel (0, 0, speech.getNumSamples());
    std::mt19937 rng (11);
    std::normal_distribution<float> noise (0.0f, noiseRms);
    for (int i = 0; i < speech.getNumSamples(); ++i)
        x[i] += noise (rng);

    using Coefficients = juce::dsp::IIR::Coefficients<float>;
    juce::dsp::IIR::Filter<float> highPass (Coefficients::makeHighPass (sampleRate, 300.0));
    juce::dsp::IIR::Filter<float> lowPass (Coefficients::makeLowPass (sampleRate, std::min (3400.0, 0.45 * sampleRate)));
    for (int i = 0; i < speech.getNumSamples(); ++i)
        x[i] = lowPass.processSample (highPass.processSample (x[i]));

    // Recorded too hot: the loudest peaks would reach about 7 dB over full
    // scale, so some 1.4 % of the samples clip, heard on every loud vowel.
    const float peak = speech.getMagnitude (0, 0, speech.getNumSamples());
    if (peak > 0.0f)
        speech.applyGain (2.2f / peak);
    for (int i = 0; i < speech.getNumSamples(); ++i)
        x[i] = std::clamp (x[i], -1.0f, 1.0f);

    return speech;
}
} // namespace quorvi

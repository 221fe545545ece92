#include "Speech.h"

#include "ui/FileReader.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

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

// Why a RIFF/WAVE file's format chunk disagrees with itself or with its data
// (empty when it does not, or when the file is no RIFF/WAVE). JUCE's reader
// trusts the fields: a float file claiming 7 bits a sample reads as eight
// times the frames it holds, all silence.
juce::String whyWavHeaderDisagrees (juce::InputStream& in)
{
    char head[12] {};
    if (in.read (head, 12) != 12 || std::memcmp (head, "RIFF", 4) != 0 || std::memcmp (head + 8, "WAVE", 4) != 0)
        return {};

    bool sawFormat = false;
    int blockAlign = 0;
    juce::int64 pos = 12;
    for (int chunk = 0; chunk < 4096 && pos + 8 <= in.getTotalLength(); ++chunk)
    {
        char id[4] {};
        in.setPosition (pos);
        in.read (id, 4);
        const auto size = (juce::int64) (juce::uint32) in.readInt();
        if (std::memcmp (id, "fmt ", 4) == 0)
        {
            if (size < 16)
                return "its format chunk is " + juce::String (size) + " bytes, too short for a format";
            const auto tag = (juce::uint16) in.readShort();
            const int channels = (juce::uint16) in.readShort();
            const auto rate = (juce::int64) (juce::uint32) in.readInt();
            const auto byteRate = (juce::int64) (juce::uint32) in.readInt();
            blockAlign = (juce::uint16) in.readShort();
            const int bits = (juce::uint16) in.readShort();
            sawFormat = true;

            // The extensible kind names PCM or float in its sub-format.
            auto kind = tag;
            if (tag == 0xfffe)
            {
                if (size < 40)
                    return "its extensible format chunk is " + juce::String (size) + " bytes, too short for one";
                in.skipNextBytes (8);   // extension size, valid bits, speaker mask
                kind = (juce::uint16) in.readShort();
            }
            // Compressed kinds: the reader takes or refuses them.
            if (kind != 1 && kind != 3)
                return {};
            if (channels == 0 || rate == 0)
                return "its format claims " + juce::String (channels) + " channels at " + juce::String (rate) + " Hz";
            const bool validBits = kind == 3 ? (bits == 32 || bits == 64) : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
            if (! validBits)
                return "its format claims " + juce::String (bits) + "-bit " + (kind == 3 ? "float" : "integer")
                     + " samples, which no WAV holds";
            if (blockAlign != channels * bits / 8)
                return "its format claims " + juce::String (blockAlign) + " bytes a frame, but " + juce::String (channels) + " channels of "
                     + juce::String (bits) + " bits make " + juce::String (channels * bits / 8);
            if (byteRate != rate * blockAlign)
                return "its format claims " + juce::String (byteRate) + " bytes a second, but " + juce::String (rate) + " frames of "
                     + juce::String (blockAlign) + " bytes make " + juce::String (rate * blockAlign);
        }
        else if (std::memcmp (id, "data", 4) == 0)
        {
            if (! sawFormat)
                return "its data comes before any format chunk";
            if (blockAlign > 0 && size != 0xffffffff && size % blockAlign != 0)
                return "its data chunk claims " + juce::String (size) + " bytes, not a whole number of " + juce::String (blockAlign)
                     + "-byte frames";
            return {};
        }
        pos += 8 + size + (size & 1);
    }
    return {};
}
} // namespace

bool writeFloatWav (juce::OutputStream& out, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    const int channels = audio.getNumChannels();
    const auto frames = (juce::int64) audio.getNumSamples();
    const auto blockAlign = (juce::int64) channels * 4;
    const auto dataBytes = frames * blockAlign;
    constexpr juce::int64 headerBytes = 12 + 8 + 18 + 8 + 4 + 8;
    if (channels < 1 || blockAlign > 0xffff || sampleRate < 1.0 || headerBytes - 8 + dataBytes > 0xffffffffLL)
        return false;

    // A format other than integer PCM carries the size of its extension (here
    // none) and its frame count in a fact chunk: sox warns of a format chunk
    // without the first, libsndfile of a file without the second.
    const auto rate = (juce::uint32) juce::roundToInt (sampleRate);
    bool ok = out.write ("RIFF", 4) && out.writeInt ((int) (juce::uint32) (headerBytes - 8 + dataBytes)) && out.write ("WAVE", 4)
           && out.write ("fmt ", 4) && out.writeInt (18) && out.writeShort (3 /* IEEE float */) && out.writeShort ((short) channels)
           && out.writeInt ((int) rate) && out.writeInt ((int) (rate * (juce::uint32) blockAlign)) && out.writeShort ((short) blockAlign)
           && out.writeShort (32) && out.writeShort (0)
           && out.write ("fact", 4) && out.writeInt (4) && out.writeInt ((int) (juce::uint32) frames)
           && out.write ("data", 4) && out.writeInt ((int) (juce::uint32) dataBytes);

    // Interleaved in runs of frames, little-endian.
    constexpr int run = 4096;
    std::vector<float> interleaved ((size_t) (run * channels));
    for (juce::int64 start = 0; ok && start < frames; start += run)
    {
        const int n = (int) std::min ((juce::int64) run, frames - start);
        for (int ch = 0; ch < channels; ++ch)
        {
            const float* x = audio.getReadPointer (ch, (int) start);
            for (int i = 0; i < n; ++i)
                interleaved[(size_t) (i * channels + ch)] = x[i];
        }
       #if JUCE_BIG_ENDIAN
        for (auto& v : interleaved)
            v = juce::ByteOrder::swap (v);
       #endif
        ok = out.write (interleaved.data(), (size_t) n * (size_t) blockAlign);
    }
    return ok;
}

bool writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, juce::String& error)
{
    juce::TemporaryFile temporary (file);
    {
        auto stream = temporary.getFile().createOutputStream();
        bool written = stream != nullptr && writeFloatWav (*stream, audio, sampleRate);
        if (written)
        {
            stream->flush();
            written = stream->getStatus().wasOk();
        }
        if (! written)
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

    {
        juce::FileInputStream in (file);
        if (const auto why = in.openedOk() ? whyWavHeaderDisagrees (in) : juce::String(); why.isNotEmpty())
        {
            error = "Cannot use " + file.getFullPathName() + ": " + why;
            return {};
        }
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

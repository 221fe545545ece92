// quorvi-meter: prints a file's momentary and short-term loudness over time and
// its true peak, measured by the kit's meters in 512-sample blocks.
#include "dsp/Meters.h"
#include "tools/common/Speech.h"

#include <cstdio>

namespace
{
constexpr int blockSize = 512;
constexpr double reportEverySeconds = 0.5;

// Returns 2 so a caller can tell wrong usage from the 1 that main returns when audio can't be read
// or metered; asking for help returns 2 as well.
int usage()
{
    std::puts ("usage: quorvi-meter [audio-file]\n"
               "Meters the file (or, without one, a spoken demo made with espeak-ng).");
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc > 2 || (argc == 2 && (juce::String (argv[1]) == "-h" || juce::String (argv[1]) == "--help")))
        return usage();

    double sampleRate = 48000.0;
    juce::AudioBuffer<float> audio;
    juce::String source;

    if (argc == 2)
    {
        juce::String error;
        // An absolute path replaces the working directory here, while a relative one is resolved
        // against it.
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
        audio = quorvi::readAudioFile (file, sampleRate, error);
        // An empty buffer is the failure signal, so nothing past this branch has to handle zero
        // samples.
        if (audio.getNumSamples() == 0)
        {
            std::fprintf (stderr, "quorvi-meter: %s\n", error.toRawUTF8());
            return 1;
        }
        source = file.getFileName();
    }
    else
    {
        audio = quorvi::synthesiseSpeech (sampleRate);
        if (audio.getNumSamples() == 0)
        {
            std::fprintf (stderr, "quorvi-meter: espeak-ng is needed for the demo; give a file instead\n");
            return 1;
        }
        source = "spoken demo (espeak-ng)";
    }

    // Checked after both branches because either source may have replaced the 48000 default, and
    // before the meters are prepared with the rate. Both limits are accepted.
    if (sampleRate < 8000.0 || sampleRate > 768000.0)
    {
        std::fprintf (stderr, "quorvi-meter: unsupported sample rate %.0f Hz\n", sampleRate);
        return 1;
    }

    // Only the first two channels are metered, though the header line prints the full count.
    const int channels = std::min (audio.getNumChannels(), 2);
    ndsp::LufsMeter lufs;
    ndsp::TruePeakMeter truePeak;
    lufs.prepare (sampleRate, channels);
    truePeak.prepare (sampleRate, channels);

    std::printf ("%s: %d channel(s), %.0f Hz, %.2f s\n", source.toRawUTF8(), audio.getNumChannels(), sampleRate,
                 audio.getNumSamples() / sampleRate);
    std::printf ("%8s %12s %12s %10s\n", "time s", "momentary", "short-term", "dBTP");

    // Rows fall on block ends: at 48 kHz this is 24000 samples, first reached after 47 blocks, or
    // 24064 samples.
    const int reportEvery = (int) (reportEverySeconds * sampleRate);
    int sinceReport = 0;
    float maxMomentary = -100.0f, maxShortTerm = -100.0f, maxTruePeak = -100.0f;

    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const int n = std::min (blockSize, audio.getNumSamples() - start);
        // Refers to the samples in audio without copying, so audio must outlive the block.
        const juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), channels, start, n);

        const float m = lufs.process (block);
        const float tp = truePeak.process (block);
        // Maxima take in every block, including those between printed rows.
        maxMomentary = std::max (maxMomentary, m);
        maxShortTerm = std::max (maxShortTerm, lufs.getShortTerm());
        maxTruePeak = std::max (maxTruePeak, tp);

        sinceReport += n;
        // The second condition prints the tail: one second at 48 kHz ends 23936 samples after the
        // first row, short of 24000.
        if (sinceReport >= reportEvery || start + n >= audio.getNumSamples())
        {
            std::printf ("%8.2f %8.2f LUFS %7.2f LUFS %6.2f\n", (start + n) / sampleRate, m, lufs.getShortTerm(), tp);
            sinceReport = 0;
        }
    }

    std::printf ("max momentary %.2f LUFS, max short-term %.2f LUFS, true peak %.2f dBTP\n", maxMomentary,
                 maxShortTerm, maxTruePeak);
    return 0;
}

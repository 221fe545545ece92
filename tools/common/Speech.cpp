#include "Speech.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <random>

namespace quorvi
{
juce::AudioBuffer<float> readAudioFile (const juce::File& file, double& sampleRate, juce::String& error)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    if (! file.existsAsFile())
    {
        error = "No such file: " + file.getFullPathName();
        return {};
    }

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
    {
        error = "Not an audio file this build can read: " + file.getFileName();
        return {};
    }

    constexpr juce::int64 maxSamples = (juce::int64) 1 << 28;
    if (reader->lengthInSamples <= 0 || reader->lengthInSamples > maxSamples || reader->numChannels == 0)
    {
        error = "The file holds no usable audio: " + file.getFileName();
        return {};
    }

    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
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

    // The phone's own hiss, 45 dB under the speech, goes through its
    // microphone and codec too, so it is band-limited with the voice.
    const float noiseRms = juce::Decibels::decibelsToGain (-45.0f) * speech.getRMSLevel (0, 0, speech.getNumSamples());
    std::mt19937 rng (11);
    std::normal_distribution<float> noise (0.0f, noiseRms);
    for (int i = 0; i < speech.getNumSamples(); ++i)
        x[i] += noise (rng);

    using Coefficients = juce::dsp::IIR::Coefficients<float>;
    juce::dsp::IIR::Filter<float> highPass (Coefficients::makeHighPass (sampleRate, 300.0));
    juce::dsp::IIR::Filter<float> lowPass (Coefficients::makeLowPass (sampleRate, std::min (3400.0, 0.45 * sampleRate)));
    for (int i = 0; i < speech.getNumSamples(); ++i)
        x[i] = lowPass.processSample (highPass.processSample (x[i]));

    // Loud enough that the top peaks clip at full scale, as a hot phone input does.
    const float peak = speech.getMagnitude (0, 0, speech.getNumSamples());
    if (peak > 0.0f)
        speech.applyGain (1.4f / peak);
    for (int i = 0; i < speech.getNumSamples(); ++i)
        x[i] = std::clamp (x[i], -1.0f, 1.0f);

    return speech;
}
} // namespace quorvi

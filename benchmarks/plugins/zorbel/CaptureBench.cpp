// What a capture costs per minute of stereo 44.1 kHz audio: the whole
// built-in capture of a song file, and its parts: the built-in split and the
// transcription of a pitched and a drum stem. "s_per_min" is the time one
// minute takes; "realtime_x" minutes of audio per minute of work.
#include "capture/Capture.h"
#include "capture/ModelManager.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <random>

namespace
{
constexpr double rate = 44100.0;
constexpr int minute = 60 * (int) rate;

// A busy mix: a bass line and a melody of held notes over noise bursts on
// every beat at 120 bpm.
juce::AudioBuffer<float> song()
{
    juce::AudioBuffer<float> b (2, minute);
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    double bassPhase = 0.0, leadPhase = 0.0;
    for (int i = 0; i < minute; ++i)
    {
        const double t = i / rate;
        const int step = (int) (t * 2.0);
        const double beat = t * 2.0 - step;
        bassPhase += 2.0 * M_PI * (55.0 * (1 + step % 3)) / rate;
        leadPhase += 2.0 * M_PI * (440.0 * std::pow (2.0, (step % 8) / 12.0)) / rate;
        const float hit = (float) std::exp (-beat * 20.0) * noise (rng);
        const float x = 0.3f * (float) std::sin (bassPhase) + 0.2f * (float) std::sin (leadPhase) + 0.4f * hit;
        b.setSample (0, i, x);
        b.setSample (1, i, 0.9f * x);
    }
    return b;
}

void report (benchmark::State& state, double seconds, int iterations)
{
    const double perMinute = seconds / iterations;
    state.counters["s_per_min"] = perMinute;
    state.counters["realtime_x"] = 60.0 / perMinute;
}

double secondsOf (const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}
} // namespace

static void CaptureSeparation (benchmark::State& state)
{
    zorbel::capture::ModelManager registry;
    zorbel::capture::CaptureEngine engine (&registry);
    engine.songBuffer = song();
    engine.songRate = rate;
    double seconds = 0.0;
    int runs = 0;
    for (auto _ : state)
    {
        engine.stems.clear();
        seconds += secondsOf ([&] { engine.separateHpss(); });
        ++runs;
        if (engine.stems.size() != 4)
            state.SkipWithError ("the split made no stems");
    }
    report (state, seconds, runs);
}
BENCHMARK (CaptureSeparation)->Unit (benchmark::kSecond)->Iterations (2);

static void CaptureTranscription (benchmark::State& state, const char* name)
{
    zorbel::capture::ModelManager registry;
    zorbel::capture::CaptureEngine engine (&registry);
    const zorbel::capture::Stem stem { name, song(), rate, false };
    const bool drums = zorbel::capture::detail::isDrumStemName (name);
    const auto mixLevel = (float) zorbel::capture::detail::summedChannelRms (stem.buffer);
    double seconds = 0.0;
    int runs = 0;
    size_t notes = 0;
    for (auto _ : state)
    {
        seconds += secondsOf ([&] { notes = (drums ? engine.transcribeDrums (stem, mixLevel) : engine.transcribeAuto (stem)).size(); });
        ++runs;
    }
    state.counters["notes"] = (double) notes;
    report (state, seconds, runs);
}
BENCHMARK_CAPTURE (CaptureTranscription, Pitched, "Lead")->Unit (benchmark::kSecond)->Iterations (2);
BENCHMARK_CAPTURE (CaptureTranscription, Drums, "Drums")->Unit (benchmark::kSecond)->Iterations (2);

// The whole job a dropped song starts, with no neural model: reading the WAV
// file, the split, the plan, transcription, fitting and measuring of every
// planned stem, the register clean-up and the scores.
static void CaptureWholeSong (benchmark::State& state)
{
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("zorbel-capture-bench-" + juce::Uuid().toString() + ".wav");
    {
        const auto audio = song();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 16, {}, 0));
        if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
            state.SkipWithError ("could not write the song");
    }
    zorbel::capture::ModelManager registry;
    zorbel::capture::CaptureEngine engine (&registry);
    double seconds = 0.0;
    int runs = 0;
    size_t lanes = 0;
    for (auto _ : state)
    {
        seconds += secondsOf ([&] { engine.captureSong (file); });
        ++runs;
        lanes = engine.getLaneCaptures().size();
        if (lanes == 0)
            state.SkipWithError (engine.getStageText().toRawUTF8());
    }
    file.deleteFile();
    state.counters["lanes"] = (double) lanes;
    state.counters["fit_score"] = engine.fitScore.load();
    report (state, seconds, runs);
}
BENCHMARK (CaptureWholeSong)->Unit (benchmark::kSecond)->Iterations (2);

// The offline bounce: a private processor renders the live song's snapshot
// on the job thread to a float temporary, then a level pass writes the
// 24-bit file that replaces the target in one rename.
#include "Bounce.h"

#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>

namespace zorbel::bounce
{
juce::int64 renderLength (double endSeconds, double tailSeconds, double sampleRate)
{
    const double samples = std::ceil ((endSeconds + tailSeconds) * sampleRate);
    // Far beyond any file a WAV can hold, and still exact in a double.
    constexpr double most = 4.0e15;
    if (! (samples >= 1.0) || samples > most)
        return 0;
    return (juce::int64) samples;
}

float gainFor (float peak)
{
    return peak > 0.999f ? 0.891f / peak : 1.0f;
}

juce::String gainNote (float gain)
{
    if (gain == 1.0f)
        return {};
    const double db = gain > 0.0f ? std::min (100.0, -20.0 * std::log10 ((double) gain)) : 100.0;
    return " (lowered " + juce::String (db, 1) + " dB to avoid clipping)";
}

juce::File floatTemporary (const juce::File& target, const juce::String& id)
{
    return target.getSiblingFile (target.getFileName() + ".float-" + id);
}

juce::File partTemporary (const juce::File& target, const juce::String& id)
{
    return target.getSiblingFile (target.getFileName() + ".part-" + id);
}

namespace
{
constexpr int renderBlock = 512;
constexpr int levelChunk = 16384;
constexpr int streamBuffer = 32768;

// Everything the job needs, copied at request time.
struct Job
{
    ZorbelProcessor* owner = nullptr;
    std::shared_ptr<Song> song;
    juce::File target;
    double sampleRate = 48000.0;
    std::shared_ptr<const Wavetable> tableA, tableB;
    std::shared_ptr<const SampleSet> sampleSet;
    juce::ValueTree state;
    juce::String fxOrder;
    double tail = 6.0;
    bool wholeSong = false;
    uint64_t muteMask = 0, soloMask = 0;
    float mixLevel = 0.8f, stemLevel = 0.0f;
    std::function<void (bool, juce::String)> done;

    void finish (bool ok, const juce::String& message) const
    {
        if (done)
            juce::MessageManager::callAsync ([done = done, ok, message] { done (ok, message); });
    }

    bool cancelled() const { return owner->shuttingDown.load(); }

    std::unique_ptr<juce::AudioFormatWriter> writerFor (const juce::File& file, int bits) const
    {
        auto stream = std::make_unique<juce::FileOutputStream> (file, streamBuffer);
        if (stream->failedToOpen() || ! stream->getStatus().wasOk())
            return nullptr;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (stream.get(), sampleRate, 2, bits, {}, 0));
        if (writer != nullptr)
            stream.release(); // the writer owns it now
        return writer;
    }

    void run()
    {
        const juce::String what = wholeSong ? "song" : "lane";

        if (wholeSong)
        {
            std::vector<SongLane> kept;
            for (size_t i = 0; i < song->lanes.size(); ++i)
            {
                const uint64_t bit = (uint64_t) 1 << (i % 64);
                if ((muteMask & bit) == 0 && (soloMask == 0 || (soloMask & bit) != 0))
                    kept.push_back (song->lanes[i]);
            }
            song->lanes = std::move (kept);
        }

        double end = 0.0;
        for (const auto& lane : song->lanes)
            for (const auto& note : lane.notes)
                end = std::max (end, note.start + note.length);
        if (song->lanes.empty() || ! (end > 0.0))
        {
            finish (false, wholeSong ? "Nothing audible to render (check mute/solo)." : "The selected lane has no notes.");
            return;
        }
        const auto total = renderLength (end, tail, sampleRate);

        auto offline = std::make_unique<ZorbelProcessor> (true);
        offline->apvts.replaceState (state);
        offline->setFxOrder (fxOrder);
        offline->setRateAndBufferSizeDetails (sampleRate, renderBlock);
        offline->prepareToPlay (sampleRate, renderBlock);
        auto& engine = offline->engine;
        engine.setTables (tableA, tableB);
        engine.sampleSetSlot.publish (sampleSet);
        engine.setSong (song);
        engine.mixAudioLevel = mixLevel;
        engine.stemAudioLevel = stemLevel;
        engine.hostBpm = song->bpm;
        // The offline engine builds its body response before the first sample.
        engine.songLoop = false;
        engine.songPlaying = true;

        const auto id = juce::Uuid().toString();
        const auto floatFile = floatTemporary (target, id);
        const auto partFile = partTemporary (target, id);
        floatFile.deleteFile();
        partFile.deleteFile();

        bool ok = total > 0;
        bool stopped = false;
        float peak = 0.0f;
        if (ok)
        {
            auto writer = writerFor (floatFile, 32);
            ok = writer != nullptr;
            juce::AudioBuffer<float> block (2, renderBlock);
            juce::MidiBuffer midi;
            for (juce::int64 pos = 0; ok && pos < total; pos += renderBlock)
            {
                if (cancelled())
                {
                    stopped = true;
                    break;
                }
                const int n = (int) std::min<juce::int64> (total - pos, renderBlock);
                block.clear();
                midi.clear();
                engine.process (block, midi, offline->params);
                peak = std::max ({ peak, block.getMagnitude (0, 0, n), block.getMagnitude (1, 0, n) });
                ok = writer->writeFromAudioSampleBuffer (block, 0, n);
            }
        }

        const float gain = gainFor (peak);
        if (ok && ! stopped)
        {
            std::unique_ptr<juce::AudioFormatReader> reader (
                juce::WavAudioFormat().createReaderFor (new juce::FileInputStream (floatFile), true));
            auto writer = writerFor (partFile, 24);
            ok = reader != nullptr && writer != nullptr;
            juce::AudioBuffer<float> chunk (2, levelChunk);
            for (juce::int64 pos = 0; ok && reader != nullptr && pos < reader->lengthInSamples; pos += levelChunk)
            {
                if (cancelled())
                {
                    stopped = true;
                    ok = false;
                    break;
                }
                const int n = (int) std::min<juce::int64> (reader->lengthInSamples - pos, levelChunk);
                ok = reader->read (&chunk, 0, n, pos, true, true);
                chunk.applyGain (0, n, gain);
                ok = ok && writer->writeFromAudioSampleBuffer (chunk, 0, n);
            }
        }

        floatFile.deleteFile();
        // One rename(2) replaces the target, so a failure never loses the
        // user's file (the framework's move deletes it first, and falls back
        // to copying). The part file is a sibling: same file system.
        if (ok && ! stopped)
            ok = std::rename (partFile.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
        if (! ok || stopped)
            partFile.deleteFile();

        juce::String message;
        if (stopped)
            message = wholeSong ? "Song render cancelled." : "Lane render cancelled.";
        else if (ok)
            message = (wholeSong ? "Rendered full song to " : "Rendered synth lane to ") + target.getFileName() + gainNote (gain);
        else
            message = "Could not write the rendered " + what + ".";

        offline.reset();
        finish (ok && ! stopped, message);
    }
};
} // namespace
} // namespace zorbel::bounce

void ZorbelProcessor::bounceSongLane (int lane, const juce::File& target, std::function<void (bool, juce::String)> done)
{
    const auto live = engine.songSlot.current();
    if (live == nullptr || live->lanes.empty())
    {
        if (done)
            done (false, "No active song to render.");
        return;
    }
    if (lane >= (int) live->lanes.size())
    {
        if (done)
            done (false, "No active song lane to render.");
        return;
    }

    zorbel::bounce::Job job;
    job.owner = this;
    job.song = std::make_shared<zorbel::Song>();
    job.song->bpm = live->bpm;
    if (lane < 0)
        job.song->lanes = live->lanes;
    else
        job.song->lanes.push_back (live->lanes[(size_t) lane]);
    job.target = target;
    job.sampleRate = getSampleRate() > 1000.0 ? getSampleRate() : 48000.0;
    job.tableA = std::atomic_load (&tables[(size_t) juce::jlimit (0, 5, (int) params.aTable->load())]);
    job.tableB = std::atomic_load (&tables[(size_t) juce::jlimit (0, 5, (int) params.bTable->load())]);
    job.sampleSet = engine.sampleSetSlot.current();
    job.state = apvts.copyState();
    job.fxOrder = getFxOrder();
    job.tail = getTailLengthSeconds();
    job.wholeSong = lane < 0;
    job.muteMask = engine.muteMask.load();
    job.soloMask = engine.soloMask.load();
    job.mixLevel = engine.mixAudioLevel.load();
    job.stemLevel = engine.stemAudioLevel.load();
    job.done = std::move (done);
    jobPool.addJob ([job]() mutable { job.run(); });
}

#pragma once

// An instrument editor over a processor whose capture engine runs for real:
// generated songs on disk, the engine's state set directly for edge cases,
// and the alerts the editor shows.
#include "zorbel/editor/EditorText.h"
#include "zorbel/editor/PluginEditor.h"

#include "../../../ui/TempHome.h"
#include "../../../ui/UiTestSupport.h"

#include "ProcessorDrive.h"
#include "Signals.h"
#include "tools/common/Speech.h"

#include <gtest/gtest.h>

#include <thread>

namespace capturetest
{
constexpr double fs = 48000.0;

inline presettest::TempHome& home()
{
    static auto* h = new presettest::TempHome();
    return *h;
}

// A few seconds of song: a bass line of half-second notes under a sung
// lead, over kick, snare and hat.
inline juce::AudioBuffer<float> generatedSong (double seconds)
{
    using namespace testsupport;
    const int n = (int) (seconds * fs);
    static const double bassLine[] = { 40, 43, 45, 38 };
    static const double leadLine[] = { 67, 69, 71, 72, 74, 72 };
    std::vector<double> bass, lead;
    for (int i = 0; i < (int) (seconds * 2.0) + 1; ++i)
    {
        bass.push_back (bassLine[i % 4]);
        lead.push_back (leadLine[i % 6]);
    }
    std::vector<DrumHit> hits;
    for (double t = 0.0; t < seconds; t += 0.5)
    {
        hits.push_back ({ t, Drum::kick });
        hits.push_back ({ t + 0.25, Drum::snare });
        hits.push_back ({ t + 0.125, Drum::hat });
        hits.push_back ({ t + 0.375, Drum::hat });
    }
    auto low = sungNotes (bass, 0.5, fs, 0.0, 0.45f);
    low.resize ((size_t) n);
    auto high = sungNotes (lead, 0.5, fs, 15.0, 0.25f);
    high.resize ((size_t) n);
    const auto drums = drumPattern (hits, fs, n);
    return toBuffer (mix (mix (low, high), scaled (drums, -6.0f)), 2);
}

struct GuiFirst
{
    // The GUI before the processor: JUCE's timer thread must run for it.
    GuiFirst()
    {
        uitest::ensureGui();
        home();
    }
};

struct CaptureEditorFixture : ::testing::Test
{
    CaptureEditorFixture()
    {
        folder.createDirectory();
        // A capture asks for the transcription model when the runtime is
        // there: tests never reach the network.
        p->modelManager.setUrl ("basicpitch", juce::URL ("http://127.0.0.1:9/nmp.onnx"));
    }

    void TearDown() override
    {
        editor.reset();
        p.reset();
        folder.deleteRecursively();
    }

    ZorbelEditor& open (bool simple, int tab = 4)
    {
        p->apvts.getParameter ("simple")->setValueNotifyingHost (simple ? 1.0f : 0.0f);
        p->setUiTab (tab);
        editor = std::make_unique<ZorbelEditor> (*p);
        editor->showAlert = [this] (const juce::String& title, const juce::String& message)
        { alerts.push_back ({ title, message }); };
        uitest::pumpMessages (20);
        return *editor;
    }

    zorbel::capture::CaptureEngine& engine() { return p->captureEngine; }

    juce::File songFile (const juce::String& name, double seconds)
    {
        const auto file = folder.getChildFile (name);
        juce::String error;
        EXPECT_TRUE (quorvi::writeWavFile (file, generatedSong (seconds), fs, error)) << error;
        return file;
    }

    juce::File textFile (const juce::String& name)
    {
        const auto file = folder.getChildFile (name);
        file.replaceWithText ("not audio\n");
        return file;
    }

    // Waits for the running job to end while holding its broadcast back (no
    // messages run), so a test can set the engine's state before the editor
    // hears of it.
    bool waitForJobQuietly (int timeoutMs = 60000)
    {
        for (int waited = 0; engine().busy.load() && waited < timeoutMs; waited += 10)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        return ! engine().busy.load();
    }

    // Waits for the running job to end and lets its broadcasts through.
    bool finishJob (int timeoutMs = 120000)
    {
        const bool done = uitest::pumpUntil ([this] { return ! engine().busy.load(); }, timeoutMs);
        uitest::pumpMessages (60);
        return done;
    }

    // One stem of `seconds` of generated song, selected, with these notes.
    void setStem (double seconds, std::vector<zorbel::capture::TranscribedNote> notes, int stems = 1)
    {
        auto& e = engine();
        const juce::ScopedLock sl (e.lock);
        e.stems.clear();
        for (int i = 0; i < stems; ++i)
            e.stems.push_back ({ "Stem " + juce::String (i + 1), generatedSong (seconds), fs, false });
        e.songBuffer = generatedSong (seconds);
        e.songRate = fs;
        e.notes = std::move (notes);
        e.selectedStem = 0;
    }

    std::shared_ptr<const zorbel::Song> song() const { return p->engine.songSlot.current(); }

    const GuiFirst gui;
    std::unique_ptr<ZorbelProcessor> p = std::make_unique<ZorbelProcessor>();
    std::unique_ptr<ZorbelEditor> editor;
    std::vector<std::pair<juce::String, juce::String>> alerts;
    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getChildFile ("zorbel-capture-" + juce::Uuid().toString());
};

// A valid wavetable fit: one frame of a saw, a patch of `cutoff`.
inline zorbel::capture::FitResult wavetableFit (const juce::String& summary, float cutoff = 3000.0f)
{
    zorbel::capture::FitResult fit;
    fit.valid = true;
    fit.kind = 0;
    auto table = std::make_shared<zorbel::Wavetable>();
    std::vector<std::array<float, zorbel::Wavetable::frameLength>> frames (1);
    for (int i = 0; i < zorbel::Wavetable::frameLength; ++i)
        frames[0][(size_t) i] = 2.0f * (float) i / (float) zorbel::Wavetable::frameLength - 1.0f;
    table->build (frames);
    table->name = summary;
    fit.table = table;
    fit.patch = { { "cutoff", cutoff } };
    fit.summary = summary;
    return fit;
}

inline std::vector<zorbel::capture::TranscribedNote> notesOf (int count, double length = 0.4, int pitch = 45)
{
    std::vector<zorbel::capture::TranscribedNote> notes;
    for (int i = 0; i < count; ++i)
        notes.push_back ({ 0.5 * i, length, pitch + (i % 3), 0.8f });
    return notes;
}
} // namespace capturetest

// The wavetable drop zone: files dropped through its file-drag calls become a
// stack of single cycles or one captured note, or change nothing.
#include "Fixture.h"

#include "zorbel/editor/WavetableDropZone.h"

#include "ui/Design.h"

#include "Signals.h"
#include "tools/common/Speech.h"

#include <cmath>

using namespace zorbeltest;

namespace
{
// Used both to shape the saw and as the rate written into each file, so `hz` is the true pitch of
// the recording; `(int) fs` samples are also one second.
constexpr double fs = 48000.0;

// Counts the gestures a parameter is written in.
struct GestureCount : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int, bool starting) override { begun += starting ? 1 : 0; }
    int begun = 0;
};

// The destructor body runs before the members go, so `gestures` is detached while it still exists;
// `processor` sits in the base and outlives both it and the zone.
struct DropZoneFixture : ProcessorFixture
{
    DropZoneFixture() { processor.apvts.getParameter ("aTable")->addListener (&gestures); }
    ~DropZoneFixture() override { processor.apvts.getParameter ("aTable")->removeListener (&gestures); }

    // A WAV of `channels` copies of a saw at `hz` (a stack's cycles repeat).
    juce::File wav (const juce::String& name, int samples, double hz = 220.0, int channels = 1)
    {
        juce::AudioBuffer<float> audio (channels, samples);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < samples; ++i)
            {
                // Fraction of the cycle at sample i: at 220 Hz a cycle lasts about 218.2 samples,
                // and the saw climbs from -0.5 to just under 0.5 before falling back.
                const double phase = std::fmod (i * hz / fs, 1.0);
                audio.setSample (ch, i, (float) (0.5 * (2.0 * phase - 1.0)));
            }
        const auto file = dir.getFile().getChildFile (name);
        juce::String error;
        EXPECT_TRUE (quorvi::writeWavFile (file, audio, fs, error)) << error;
        return file;
    }

    juce::File text (const juce::String& name)
    {
        const auto file = dir.getFile().getChildFile (name);
        file.replaceWithText ("not audio at all\n");
        return file;
    }

    // The returned pointer keeps its table alive, so a later comparison is reliable: a new table
    // cannot be given the address of the one still held.
    std::shared_ptr<const zorbel::Wavetable> slot5() { return std::atomic_load (&processor.tables[5]); }

    // Only reserves a name: a test that writes files must first create it as a directory.
    const juce::TemporaryFile dir { "dropzone" };
    GestureCount gestures;
    zorbel::WavetableDropZone zone { processor, juce::Colour (0xffff8a3d) };
};

struct Case
{
    const char* what;
    std::function<juce::StringArray (DropZoneFixture&)> files;
    juce::String status;  // what the status starts with
    // A negative count stands for a new table whose size is not fixed in advance; the loop then
    // compares the status with the table's own count.
    int frames;           // frames of the new table; 0 when nothing may change
    juce::String table;   // the new table's name
};
} // namespace

TEST_F (DropZoneFixture, DroppedFilesImportAsAStackOrANoteOrChangeNothing)
{
    ASSERT_TRUE (dir.getFile().createDirectory());
    const juce::String noteText = "Captured the note as a ";
    // A frame is 2048 samples, and a whole number of them makes a stack: 4096 gives 2 frames,
    // while 3000 and 12 s (576000, or 281.25 frames) do not divide and go to note capture. The
    // cases share one processor, so slot 5 still holds an earlier import when the failures run.
    const std::vector<Case> cases {
        { "one frame", [] (auto& f) { return juce::StringArray { f.wav ("one.wav", 2048).getFullPathName() }; },
          "Imported wavetable stack: one.wav", 1, "one" },
        { "two frames", [] (auto& f) { return juce::StringArray { f.wav ("two.wav", 4096).getFullPathName() }; },
          "Imported wavetable stack: two.wav", 2, "two" },
        { "3000 samples are a note", [] (auto& f) { return juce::StringArray { f.wav ("short.wav", 3000).getFullPathName() }; },
          noteText, -1, "short" },
        { "a 1 s held note", [] (auto& f) { return juce::StringArray { f.wav ("held.wav", (int) fs).getFullPathName() }; },
          noteText, -1, "held" },
        // Longer than the stack limit yet no multiple of 2048: still a note.
        { "a 12 s held note", [] (auto& f) { return juce::StringArray { f.wav ("long.wav", 12 * (int) fs, 220.0, 2).getFullPathName() }; },
          noteText, -1, "long" },
        { "300 stack frames read as 256", [] (auto& f) { return juce::StringArray { f.wav ("big.wav", 300 * 2048).getFullPathName() }; },
          "Imported wavetable stack: big.wav", 256, "big" },
        { "under 1024 samples", [] (auto& f) { return juce::StringArray { f.wav ("tiny.wav", 1000).getFullPathName() }; },
          "No steady pitch in tiny.wav. Try a cleaner held note.", 0, {} },
        { "no format reads it", [] (auto& f) { return juce::StringArray { f.text ("fake.wav").getFullPathName() }; },
          "Could not read fake.wav", 0, {} },
        { "text before a WAV",
          [] (auto& f) { return juce::StringArray { f.text ("notes.txt").getFullPathName(), f.wav ("after.wav", 4096).getFullPathName() }; },
          "Imported wavetable stack: after.wav", 2, "after" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Start values other than 5, so a switch of oscillator A shows and a stray write to B
        // would too.
        set (processor, "aTable", 1.0f);
        set (processor, "bTable", 3.0f);
        const auto before = slot5();
        // Zeroed after the two `set` calls so that nothing they did is counted.
        gestures.begun = 0;

        const auto files = c.files (*this);
        ASSERT_TRUE (zone.isInterestedInFileDrag (files));
        zone.fileDragEnter (files, 10, 10);
        EXPECT_TRUE (zone.isDragHovering());
        // No exit call comes between, so the drop itself has to end the hover.
        zone.filesDropped (files, 10, 10);
        EXPECT_FALSE (zone.isDragHovering());

        EXPECT_TRUE (zone.getStatus().startsWith (c.status)) << zone.getStatus();
        EXPECT_EQ (get (processor, "bTable"), 3.0f) << "oscillator B keeps its table";
        if (c.frames == 0)
        {
            EXPECT_EQ (slot5(), before) << "a failure leaves the captured slot";
            EXPECT_EQ (get (processor, "aTable"), 1.0f);
            EXPECT_EQ (gestures.begun, 0);
            continue;
        }
        ASSERT_NE (slot5(), before);
        EXPECT_EQ (slot5()->name, c.table);
        if (c.frames > 0)
            EXPECT_EQ (slot5()->numFrames, c.frames);
        else
            EXPECT_TRUE (zone.getStatus().startsWith (noteText + juce::String (slot5()->numFrames) + "-frame table."))
                << zone.getStatus();
        EXPECT_EQ (get (processor, "aTable"), 5.0f);
        EXPECT_EQ (gestures.begun, 1) << "\"aTable\" is written in one gesture";
    }
}

TEST_F (DropZoneFixture, OnlyAudioExtensionsAreAccepted)
{
    EXPECT_FALSE (zone.isInterestedInFileDrag ({ "/tmp/a.txt", "/tmp/b.mid" }));
    EXPECT_TRUE (zone.isInterestedInFileDrag ({ "/tmp/A.WAV" }));
    // One acceptable file is enough; the others in the drag do not spoil it.
    EXPECT_TRUE (zone.isInterestedInFileDrag ({ "/tmp/x.pdf", "/tmp/b.flac" }));
    // Only what this build decodes is offered.
    for (const auto& ext : zorbel::WavetableDropZone::acceptedExtensions())
        EXPECT_TRUE (ext == ".wav" || ext == ".aif" || ext == ".aiff" || ext == ".flac" || ext == ".mp3") << ext;
    // Keeps the loop above from passing on an empty list.
    EXPECT_TRUE (zorbel::WavetableDropZone::acceptedExtensions().contains (".wav"));
}

TEST_F (DropZoneFixture, TheCaptionNamesACapturedTableOfMoreThanOneFrame)
{
    ASSERT_TRUE (dir.getFile().createDirectory());
    zone.setSize (420, 160);
    const auto captionColour = juce::Colour (0xffff8a3d).interpolatedWith (nui::ds::text0, 0.18f);
    // Pixels near the caption's colour in the caption strip (the bottom 18 px
    // of the content).
    auto captionPixels = [&] {
        // Cleared to transparent, so pixels the zone does not paint read as zero and lie far from
        // the caption's colour.
        juce::Image image (juce::Image::ARGB, 420, 160, true);
        juce::Graphics g (image);
        zone.paintEntireComponent (g, false);
        int count = 0;
        // Rows 130 to 147: 12 px are left off the bottom, then 18 px make the strip.
        for (int y = 160 - 12 - 18; y < 160 - 12; ++y)
            for (int x = 20; x < 400; ++x)
            {
                const auto p = image.getPixelAt (x, y);
                // The three channel differences are added up; the limit of 60 leaves room for
                // slightly blended glyph edges.
                if (std::abs (p.getRed() - captionColour.getRed()) + std::abs (p.getGreen() - captionColour.getGreen())
                        + std::abs (p.getBlue() - captionColour.getBlue()) < 60)
                    ++count;
            }
        return std::make_pair (count, image);
    };

    zone.importFile (wav ("single.wav", 2048));
    EXPECT_EQ (captionPixels().first, 0) << "one frame: no caption";
    zone.importFile (wav ("pair.wav", 4096));
    const auto [count, image] = captionPixels();
    EXPECT_GT (count, 20) << "two frames: \"Captured slot  ·  pair, 2 frames\"";

    // Writes the picture out for viewing only when the variable is set; the checks above do not
    // depend on it.
    if (const auto out = juce::SystemStats::getEnvironmentVariable ("QUORVI_TEST_OUT", {}); out.isNotEmpty())
    {
        juce::File folder (out);
        folder.createDirectory();
        juce::FileOutputStream stream (folder.getChildFile ("dropzone-stack.png"));
        if (stream.openedOk())
        {
            // An existing file opens with the position at its end, so without these two calls a
            // second run would append its PNG to the old one.
            stream.setPosition (0);
            stream.truncate();
            juce::PNGImageFormat().writeImageToStream (image, stream);
        }
    }
}

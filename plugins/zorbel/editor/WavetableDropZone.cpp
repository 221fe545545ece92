#include "WavetableDropZone.h"

#include "song/NoteTable.h"
#include "PluginProcessor.h"

#include "ui/Design.h"
#include "ui/Choosers.h"
#include "ui/EditorShell.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace zorbel
{
namespace
{
constexpr double noteSeconds = 20.0;
// A held note is read with its first two channels: the note capture mixes
// them, and a multichannel header cannot make the read grow.
constexpr int noteChannels = 2;

juce::AudioFormatManager& formats()
{
    // Message thread only, as every import is.
    static juce::AudioFormatManager manager;
    if (manager.getNumKnownFormats() == 0)
        manager.registerBasicFormats();
    return manager;
}

std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file)
{
    std::unique_ptr<juce::AudioFormatReader> reader (formats().createReaderFor (file));
    // A header's rate and length are taken as written: refuse rates no
    // recording has before sizing anything from them.
    if (reader == nullptr || reader->numChannels == 0 || ! (reader->sampleRate >= 1000.0 && reader->sampleRate <= 768000.0)
        || reader->lengthInSamples < 0)
        return {};
    return reader;
}

// The frames a file can really hold: an uncompressed file's header may claim
// more than its bytes carry (reads past them return zeros).
juce::int64 framesHeld (const juce::AudioFormatReader& reader, const juce::File& file)
{
    const bool pcm = reader.getFormatName().containsIgnoreCase ("WAV") || reader.getFormatName().containsIgnoreCase ("AIFF");
    if (! pcm || reader.bitsPerSample == 0)
        return reader.lengthInSamples;
    const auto bytesPerFrame = (juce::int64) reader.numChannels * (juce::int64) ((reader.bitsPerSample + 7) / 8);
    return std::min (reader.lengthInSamples, file.getSize() / std::max<juce::int64> (1, bytesPerFrame));
}

bool hasAcceptedExtension (const juce::String& path)
{
    for (const auto& ext : WavetableDropZone::acceptedExtensions())
        if (path.endsWithIgnoreCase (ext))
            return true;
    return false;
}
} // namespace

WavetableDropZone::WavetableDropZone (ZorbelProcessor& p, juce::Colour a) : processor (p), accent (a)
{
    setTooltip ("Import a wavetable or capture a note. Click to browse.");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

const juce::StringArray& WavetableDropZone::acceptedExtensions()
{
    static const juce::StringArray accepted = [] {
        juce::StringArray list;
        for (const auto* ext : { ".wav", ".aif", ".aiff", ".flac", ".mp3" })
            if (formats().findFormatForFileExtension (ext) != nullptr)
                list.add (ext);
        return list;
    }();
    return accepted;
}

juce::String WavetableDropZone::firstAccepted (const juce::StringArray& files)
{
    for (const auto& path : files)
        if (hasAcceptedExtension (path))
            return path;
    return {};
}

bool WavetableDropZone::isInterestedInFileDrag (const juce::StringArray& files) { return firstAccepted (files).isNotEmpty(); }

void WavetableDropZone::fileDragEnter (const juce::StringArray&, int, int)
{
    dragHover = true;
    repaint();
}

void WavetableDropZone::fileDragExit (const juce::StringArray&)
{
    dragHover = false;
    repaint();
}

void WavetableDropZone::filesDropped (const juce::StringArray& files, int, int)
{
    dragHover = false;
    // A drag is accepted when any path is audio: import that one, not
    // whatever happens to come first.
    const auto path = firstAccepted (files);
    if (path.isNotEmpty())
        importFile (juce::File (path));
    else
        repaint();
}

void WavetableDropZone::mouseUp (const juce::MouseEvent&)
{
    chooser = std::make_unique<juce::FileChooser> ("Import wavetable or note", juce::File(),
                                                   "*" + acceptedExtensions().joinIntoString (";*"));
    juce::Component::SafePointer<WavetableDropZone> safe (this);
    nui::launchChooser (*chooser, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                        [safe] (const juce::FileChooser& fc) {
                            const auto result = fc.getResult();
                            if (safe != nullptr && result.existsAsFile())
                                safe->importFile (result);
                        });
}

void WavetableDropZone::importFile (const juce::File& file)
{
    std::shared_ptr<Wavetable> table;
    bool stack = false;
    if (auto reader = openReader (file))
    {
        // The stack test runs on the file's whole length: a long file that is
        // no stack must not pass it because it was cut to the read limit.
        const auto length = framesHeld (*reader, file);
        if (length >= frameLength && length % frameLength == 0)
        {
            const int n = (int) std::min<juce::int64> (length, stackReadLimit);
            juce::AudioBuffer<float> first (1, n);
            first.clear();
            reader->read (&first, 0, n, 0, true, false);
            std::vector<std::array<float, Wavetable::frameLength>> frames ((size_t) (n / frameLength));
            for (size_t f = 0; f < frames.size(); ++f)
                std::copy_n (first.getReadPointer (0, (int) f * frameLength), frameLength, frames[f].begin());
            table = std::make_shared<Wavetable>();
            table->build (frames);
            table->name = file.getFileNameWithoutExtension();
            stack = true;
        }
    }

    if (! stack)
    {
        auto reader = openReader (file);
        if (reader == nullptr)
        {
            status = "Could not read " + file.getFileName();
            repaint();
            return;
        }
        const auto m = (int) std::min<juce::int64> ((juce::int64) (reader->sampleRate * noteSeconds), framesHeld (*reader, file));
        juce::AudioBuffer<float> note (std::min ((int) reader->numChannels, noteChannels), std::max (m, 0));
        note.clear();
        if (m > 0)
            reader->read (&note, 0, m, 0, true, note.getNumChannels() > 1);
        table = wavetableFromNote (note, reader->sampleRate, file.getFileNameWithoutExtension());
        if (table == nullptr)
        {
            status = "No steady pitch in " + file.getFileName() + ". Try a cleaner held note.";
            repaint();
            return;
        }
    }

    processor.setCapturedTable (table);
    status = stack ? "Imported wavetable stack: " + file.getFileName()
                   : "Captured the note as a " + juce::String (table->numFrames) + "-frame table. Position replays its timbre.";
    nui::writePlainInGesture (processor.apvts, "aTable", (float) capturedSlot);
    repaint();
}

void WavetableDropZone::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const auto r = getLocalBounds().toFloat().reduced (0.5f);
    g.setColour (nui::ds::well);
    g.fillRoundedRectangle (r, 14.0f);

    juce::Path outline;
    outline.addRoundedRectangle (r.reduced (0.5f), 14.0f);
    if (dragHover)
    {
        juce::Path dashed;
        const float dashes[] = { 4.0f, 4.0f };
        juce::PathStrokeType (1.0f).createDashedStroke (dashed, outline, dashes, 2);
        g.setColour (accent.withAlpha ((juce::uint8) 0xCC));
        g.fillPath (dashed);
    }
    else
    {
        g.setColour (nui::ds::line);
        g.strokePath (outline, juce::PathStrokeType (1.0f));
    }

    auto content = juce::Rectangle<int> (20, 12, std::max (w - 40, 0), std::max (h - 24, 0));
    const auto captured = std::atomic_load (&processor.tables[(size_t) capturedSlot]);
    juce::Rectangle<int> caption;
    if (captured != nullptr && captured->numFrames > 1)
        caption = content.removeFromBottom (std::min (content.getHeight(), 18));

    g.setColour (dragHover ? nui::ds::text0 : nui::ds::text1);
    g.setFont (nui::ds::display (18.0f, true));
    g.drawFittedText (status, content, juce::Justification::centred, 3);

    if (! caption.isEmpty())
    {
        g.setFont (nui::ds::font (12.0f, nui::ds::Weight::medium));
        g.setColour (accent.interpolatedWith (nui::ds::text0, 0.18f));
        g.drawText ("Captured slot  " + juce::String::charToString ((juce::juce_wchar) 0x00B7) + "  " + captured->name + ", "
                        + juce::String (captured->numFrames) + " frames",
                    caption, juce::Justification::centred, true);
    }
}
} // namespace zorbel

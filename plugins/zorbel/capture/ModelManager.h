#pragma once

#include "Worker.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace zorbel::capture
{
// The optional neural models the capture can use: where their files live,
// which are installed and usable, the one download, and imports of files the
// user picks. Every file is validated by loading it before it is put in place.
class ModelManager
{
public:
    enum State
    {
        missing = 0,
        downloading = 1,
        importing = 2,
        ready = 3,
        failed = 4
    };

    struct Entry
    {
        juce::String id, label, fileName;
        juce::URL url; // empty: import only
        juce::int64 minBytes = 1024;
        int state = missing;
        juce::String message;
    };

    // The models folder of this user (modelsDir) and the system-wide source.
    ModelManager();
    // A registry over other folders: tests give each one its own.
    ModelManager (const juce::File& modelsFolder, const juce::File& systemFolder);
    ~ModelManager();

    // The user's models folder, created (and seeded from the legacy folder)
    // once per process.
    static juce::File modelsDir();
    static juce::File legacyDir();
    // /opt/Quorvi/Models, where the set-up installs, or $QUORVI_SYSTEM_MODELS.
    static juce::File systemDir();

    // Re-derives the state of every idle entry from the files on disk.
    void refresh();
    // The installed file of an entry; File() for an unknown id.
    juce::File fileFor (const juce::String& id) const;
    juce::File getFolder() const { return folder; }
    // Loads the file and checks its graph against what the entry's users need.
    static bool validateFile (const juce::File& file, const juce::String& id, juce::String& error);

    void download (const juce::String& id);
    // Changes where an entry that can be downloaded is fetched from. Only
    // https, or http on a loopback address, is ever fetched.
    void setUrl (const juce::String& id, const juce::URL& url);
    void importModelAsync (const juce::String& id, const juce::File& source);
    void importModel (const juce::String& id, const juce::File& source);

    // A copy of the entries, or of one entry (false when the id is unknown).
    std::vector<Entry> getEntries() const;
    bool getEntry (const juce::String& id, Entry& out) const;

    // Guards entries and the download job. Capture code reads entries under it.
    juce::CriticalSection lock;
    std::vector<Entry> entries;

private:
    class DownloadJob;

    Entry* find (const juce::String& id);
    void finish (const juce::String& id, bool ok, const juce::String& error);
    void removeStale();

    juce::File folder, systemFolder;
    std::unique_ptr<DownloadJob> downloadJob;
    Worker importPool;

    JUCE_DECLARE_NON_COPYABLE (ModelManager)
};
} // namespace zorbel::capture

/*
 * Keeps a registry of optional ONNX models and moves model files into one folder, by copying from
 * a system-wide folder, by download or by import. Downloads and imports share a path: write to a
 * uniquely named temporary file beside the target, check its size, load it and check its graph,
 * then rename it into place and report through finish. Copies from the system or legacy folder
 * skip the graph check. Entry states are read and written under the lock, while slow copying,
 * downloading and loading run without it. An entry marked downloading or importing belongs to its
 * job until finish runs.
 */
#include "ModelManager.h"

#include "OnnxModel.h"

#include <cstdio>
#include <cstdlib>

namespace zorbel::capture
{
namespace
{
constexpr auto notBuiltIn = "ONNX Runtime is not built into this plug-in";
// The age at which removeStale treats a leftover temporary file as abandoned: 12 hours, or
// 43,200,000 ms. Younger ones may still be in use by another running instance.
constexpr juce::int64 staleMs = 12 * 60 * 60 * 1000;

juce::String randomSuffix()
{
    return juce::Uuid().toString(); // 32 hexadecimal digits
}

// Replaces `to` with `from` in one step: an installed model is never missing
// in between, and a failed rename leaves it as it was.
bool renameOnto (const juce::File& from, const juce::File& to)
{
    return std::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0;
}

// Copies under a temporary name first, so an interrupted copy, or two
// instances copying at once, never leave a partial file under the model's name.
bool copyInto (const juce::File& source, const juce::File& target)
{
    // A sibling of the target stays in the same folder, because a rename cannot be relied on
    // across file systems.
    const auto tmp = target.getSiblingFile (target.getFileName() + ".incoming-" + randomSuffix());
    if (source.copyFileTo (tmp) && renameOnto (tmp, target))
        return true;
    tmp.deleteFile();
    return false;
}

// Copies the models directly inside source, without descending into subfolders. With
// replaceSmaller, a file already in place gives way only to a strictly larger one: a 20 MB copy
// yields to a 25 MB source, but equal or larger files stay. A failed copy is passed over and the
// loop goes on.
void copyModelsFrom (const juce::File& source, const juce::File& target, bool replaceSmaller)
{
    if (! source.isDirectory())
        return;
    for (const auto& f : source.findChildFiles (juce::File::findFiles, false, "*.onnx"))
    {
        const auto there = target.getChildFile (f.getFileName());
        if (! there.exists() || (replaceSmaller && there.existsAsFile() && there.getSize() < f.getSize()))
            copyInto (f, there);
    }
}

// Compares a graph's shape with the expected one, where a negative size on either side fits
// whatever is opposite. The number of dimensions must still agree: { -1, 2, 343980 } fits { 1, 2,
// 343980 } but not { 1, 6, 2, 343980 }.
bool matches (const std::vector<int64_t>& shape, std::initializer_list<int64_t> expected)
{
    if (shape.size() != expected.size())
        return false;
    size_t i = 0;
    for (const auto e : expected)
    {
        const auto d = shape[i++];
        if (d >= 0 && e >= 0 && d != e)
            return false;
    }
    return true;
}

// A negative size means the graph leaves the bin count open, so it passes here.
bool binsOk (int64_t d)
{
    return d < 0 || d == 513 || d == 2049;
}

// [frames, 1, 2, bins] or [1, 2, bins, frames].
bool separatorShape (const std::vector<int64_t>& s)
{
    return (matches (s, { -1, 1, 2, -1 }) && binsOk (s[3])) || (matches (s, { 1, 2, -1, -1 }) && binsOk (s[2]));
}

// Decides from the input and output shapes alone, without running the network. An id with no rule
// here passes, so a new kind of model needs a branch of its own to be checked.
bool checkGraph (const OnnxModel& model, const juce::String& id, juce::String& error)
{
    const auto inputs = model.getInputNames().size();
    const auto outputs = model.getOutputNames().size();
    if (id == "demucs6")
    {
        const bool ok = inputs == 1 && outputs == 1 && matches (model.inputShape (0), { 1, 2, 343980 })
                        && matches (model.outputShape (0), { 1, 6, 2, 343980 });
        if (! ok)
            error = "incompatible HT-Demucs 6-stem graph";
        return ok;
    }
    if (id == "basicpitch")
    {
        // Outputs whose last dimension is 88 count as grids, and at least two are needed. Where
        // the dimension before it is fixed, it must agree between them: 172 and 172 pass, 172 and
        // 173 do not. A grid with an open frame count is counted but not compared.
        int grids = 0;
        int64_t frames = -1;
        bool framesDiffer = false;
        for (size_t i = 0; i < outputs; ++i)
        {
            const auto s = model.outputShape ((int) i);
            if (s.empty() || s.back() != 88)
                continue;
            ++grids;
            if (s.size() < 2 || s[s.size() - 2] <= 0)
                continue;
            if (frames > 0 && s[s.size() - 2] != frames)
                framesDiffer = true;
            frames = s[s.size() - 2];
        }
        if (framesDiffer)
            error = "incompatible Basic Pitch graph (note/onset frame counts differ)";
        else if (inputs != 1 || model.inputShape (0).size() < 2 || grids < 2)
            error = "incompatible Basic Pitch graph (needs one audio input and note/onset outputs)";
        else
            return true;
        return false;
    }
    if (id.startsWith ("sep-"))
    {
        const bool ok = inputs == 1 && outputs == 1 && separatorShape (model.inputShape (0))
                        && separatorShape (model.outputShape (0));
        if (! ok)
            error = "incompatible separator graph (expected frames x 1 x 2 x bins or 1 x 2 x bins x frames, with 513/2049 bins)";
        return ok;
    }
    return true;
}

bool fetchable (const juce::URL& url)
{
    // Lower-cased because schemes ignore case, so HTTPS passes like https. An empty URL has no
    // scheme and is refused before a request is made.
    const auto scheme = url.getScheme().toLowerCase();
    if (scheme == "https")
        return true;
    if (scheme != "http")
        return false;
    auto host = url.getDomain().toLowerCase();
    return host == "localhost" || host == "127.0.0.1" || host.startsWith ("127.") || host == "[::1]" || host == "::1";
}
} // namespace

// One download on its own thread. It holds copies of all it needs from the entry, so it touches
// the registry only once, when it reports through finish.
class ModelManager::DownloadJob : public juce::Thread
{
public:
    DownloadJob (ModelManager& m, juce::String modelId, juce::URL address, juce::File targetFile, juce::int64 smallest)
        : juce::Thread ("zorbel model download"), owner (m), id (std::move (modelId)), url (std::move (address)),
          target (std::move (targetFile)), minBytes (smallest)
    {
    }

    ~DownloadJob() override { stopThread (10000); }

    void run() override
    {
        // Each download has a part file of its own: two instances downloading
        // at once never share one.
        const auto part = target.getSiblingFile (target.getFileName() + ".part-" + randomSuffix());
        part.deleteFile();
        juce::String error;
        bool ok = false;
        std::unique_ptr<juce::URL::DownloadTask> task;
        if (fetchable (url))
            task = url.downloadToFile (part, juce::URL::DownloadTaskOptions());
        if (task == nullptr)
        {
            error = "could not start download";
        }
        else
        {
            // Polls in steps of at most 100 ms, so a request to stop is noticed soon. A stopped
            // job leaves with the task unfinished, which makes good false and ends in a failed
            // state.
            while (! task->isFinished() && ! threadShouldExit())
                wait (100);
            const int status = task->statusCode();
            // The size floor catches a short or wrong reply that still came with a success status,
            // before time is spent loading it.
            const bool good = task->isFinished() && ! task->hadError() && status >= 200 && status < 300
                              && part.existsAsFile() && part.getSize() >= minBytes;
            // The task is released first, so it no longer holds the part file when that is loaded,
            // renamed or deleted.
            task.reset();
            if (! good)
                error = "download failed";
            else if (validateFile (part, id, error))
                ok = renameOnto (part, target);
            // Validation fills error when it refuses a file, so an empty error at this point means
            // the rename failed.
            if (good && error.isEmpty() && ! ok)
                error = "could not move file into place";
        }
        // Runs on every outcome. After a successful rename nothing is left under this name and the
        // call has no effect.
        part.deleteFile();
        owner.finish (id, ok, error);
    }

private:
    ModelManager& owner;
    const juce::String id;
    juce::URL url; // downloadToFile is not const
    const juce::File target;
    const juce::int64 minBytes;
};

ModelManager::ModelManager() : ModelManager (modelsDir(), systemDir()) {}

ModelManager::ModelManager (const juce::File& modelsFolder, const juce::File& systemSource)
    : folder (modelsFolder), systemFolder (systemSource)
{
    const juce::URL basicPitch (ZORBEL_BASICPITCH_URL);
    entries = {
        { "basicpitch", "Basic Pitch (note transcription)", "nmp.onnx", basicPitch, 204800, missing, {} },
        { "sep-vocals", "Open-Unmix UMX-HQ: vocals", "umx-vocals.onnx", {}, 20971520, missing, {} },
        { "sep-drums", "Open-Unmix UMX-HQ: drums", "umx-drums.onnx", {}, 20971520, missing, {} },
        { "sep-bass", "Open-Unmix UMX-HQ: bass", "umx-bass.onnx", {}, 20971520, missing, {} },
        { "sep-other", "Open-Unmix UMX-HQ: other", "umx-other.onnx", {}, 20971520, missing, {} },
        { "demucs6", "HT-Demucs 6-stem (experimental / research)", "htdemucs_6s_fp16weights.onnx", {}, 125829120, missing, {} },
    };
    // The entries must be filled in before refresh, which walks them to set their first states.
    folder.createDirectory();
    removeStale();
    refresh();
}

ModelManager::~ModelManager()
{
    std::unique_ptr<DownloadJob> job;
    {
        const juce::ScopedLock sl (lock);
        job = std::move (downloadJob);
    }
    // Stopped without the lock: the job takes it to report.
    if (job != nullptr)
    {
        job->signalThreadShouldExit();
        job->stopThread (10000);
    }
    // Import jobs hold a pointer to this object and use its lock, entries and folder, so the pool
    // is cleared before those members are destroyed.
    importPool.removeAllJobs();
}

juce::File ModelManager::modelsDir()
{
    static const juce::File dir = []
    {
        const auto data = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
        auto d = data.getChildFile ("Quorvi").getChildFile ("Zorbel").getChildFile ("Models");
        d.createDirectory();
        // Without replaceSmaller, a model already in the new folder wins over the legacy one
        // whatever their sizes.
        copyModelsFrom (legacyDir(), d, false);
        return d;
    }();
    return dir;
}

juce::File ModelManager::legacyDir()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Quorvi").getChildFile ("Models");
}

juce::File ModelManager::systemDir()
{
    // QUORVI_SYSTEM_MODELS moves the machine-wide folder (an absolute path):
    // for a package installed elsewhere, and for tests, which must not see
    // what this machine has installed.
    if (const char* dir = std::getenv ("QUORVI_SYSTEM_MODELS"); dir != nullptr && juce::File::isAbsolutePath (dir))
        return juce::File (juce::String::fromUTF8 (dir));
    return juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory).getChildFile ("Quorvi").getChildFile ("Models");
}

void ModelManager::removeStale()
{
    const auto now = juce::Time::getCurrentTime().toMilliseconds();
    for (const char* pattern : { "*.onnx.incoming-*", "*.onnx.part", "*.onnx.part-*" })
    {
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, pattern))
        {
            const auto modified = f.getLastModificationTime().toMilliseconds();
            // A time of zero or less means the age is unknown, and such a file is treated as
            // stale. A file last written 13 hours ago goes, one from an hour ago stays.
            if (modified <= 0 || now - modified > staleMs)
                f.deleteFile();
        }
    }
}

void ModelManager::refresh()
{
    // Done before taking the lock, since copying large models would otherwise block everyone
    // reading the entries.
    copyModelsFrom (systemFolder, folder, true);

    const juce::ScopedLock sl (lock);
    for (auto& e : entries)
    {
        // A running job sets the final state itself; changing it here would let a second job start
        // for the same entry.
        if (e.state == downloading || e.state == importing)
            continue;
        const auto f = folder.getChildFile (e.fileName);
        // Judges by size alone and does not open the graph, so users of a ready model must still
        // cope with a load that fails. For basicpitch, a file of 150,000 bytes is below the
        // 204,800 floor and is reported as incomplete.
        if (f.existsAsFile() && f.getSize() >= e.minBytes)
        {
            if (! ort::ensureLoaded())
            {
                e.state = missing;
                e.message = notBuiltIn;
            }
            else if (e.state != failed)
            {
                e.state = ready;
            }
        }
        else if (f.existsAsFile())
        {
            e.state = missing;
            e.message = "file is incomplete";
        }
        else
        {
            e.state = missing;
        }
    }
}

// Builds the path from the entry's file name without checking that the file exists.
juce::File ModelManager::fileFor (const juce::String& id) const
{
    const juce::ScopedLock sl (lock);
    for (const auto& e : entries)
        if (e.id == id)
            return folder.getChildFile (e.fileName);
    return {};
}

// Loads the whole model, so it is slow and is called without the lock. Both callers pass a
// temporary file, so a refused model never takes the place of an installed one.
bool ModelManager::validateFile (const juce::File& file, const juce::String& id, juce::String& error)
{
    if (! ort::ensureLoaded())
    {
        error = notBuiltIn;
        return false;
    }
    OnnxModel model;
    if (! model.load (file, error))
        return false;
    return checkGraph (model, id, error);
}

// The pointer leads into entries, so the caller must hold the lock for as long as it uses it.
ModelManager::Entry* ModelManager::find (const juce::String& id)
{
    for (auto& e : entries)
        if (e.id == id)
            return &e;
    return nullptr;
}

void ModelManager::download (const juce::String& id)
{
    const juce::ScopedLock sl (lock);
    // One download runs at a time across all models; a request made meanwhile is dropped, not
    // queued.
    if (downloadJob != nullptr && downloadJob->isThreadRunning())
        return;
    auto* e = find (id);
    if (e == nullptr || e->url.isEmpty() || e->state == downloading || e->state == importing)
        return;
    // Set before the thread starts and under the lock that finish needs, so the job's result
    // cannot be overwritten by this.
    e->state = downloading;
    downloadJob.reset(); // a finished job: its thread has ended
    downloadJob = std::make_unique<DownloadJob> (*this, id, e->url, folder.getChildFile (e->fileName), e->minBytes);
    downloadJob->startThread();
}

void ModelManager::setUrl (const juce::String& id, const juce::URL& url)
{
    const juce::ScopedLock sl (lock);
    // An import-only entry has an empty URL and keeps it. A download already running is
    // unaffected, as it works from its own copy.
    if (auto* e = find (id); e != nullptr && ! e->url.isEmpty())
        e->url = url;
}

void ModelManager::importModelAsync (const juce::String& id, const juce::File& source)
{
    {
        const juce::ScopedLock sl (lock);
        auto* e = find (id);
        if (e == nullptr || e->state == downloading || e->state == importing)
            return;
        // Claiming the entry before queueing makes a repeated request return early instead of
        // importing twice.
        e->state = importing;
        e->message.clear();
    }
    importPool.addJob ([this, id, source] { importModel (id, source); });
}

// Does the import on the calling thread and ends in finish for every known id, so an entry set to
// importing never stays that way.
void ModelManager::importModel (const juce::String& id, const juce::File& source)
{
    juce::File dest;
    juce::int64 minBytes = 0;
    {
        const juce::ScopedLock sl (lock);
        const auto* e = find (id);
        if (e == nullptr)
            return;
        dest = folder.getChildFile (e->fileName);
        minBytes = e->minBytes;
    }
    if (! source.existsAsFile() || source.getSize() < minBytes)
        return finish (id, false, "file too small");

    // Copying first means the file that is validated is the very one installed, even if the source
    // changes meanwhile. It also lets the source be the installed file itself.
    const auto tmp = dest.getSiblingFile (dest.getFileName() + ".incoming-" + randomSuffix());
    tmp.deleteFile();
    if (! source.copyFileTo (tmp))
    {
        tmp.deleteFile();
        return finish (id, false, "copy failed");
    }
    juce::String error;
    if (! validateFile (tmp, id, error))
    {
        tmp.deleteFile();
        return finish (id, false, error);
    }
    if (! renameOnto (tmp, dest))
    {
        tmp.deleteFile();
        return finish (id, false, "could not publish validated model");
    }
    finish (id, true, {});
}

// The single place where a job's outcome becomes an entry's state. Success clears an older
// message; an id not in the registry is ignored.
void ModelManager::finish (const juce::String& id, bool ok, const juce::String& error)
{
    const juce::ScopedLock sl (lock);
    if (auto* e = find (id))
    {
        e->state = ok ? ready : failed;
        e->message = ok ? juce::String() : error;
    }
}

std::vector<ModelManager::Entry> ModelManager::getEntries() const
{
    const juce::ScopedLock sl (lock);
    return entries;
}

bool ModelManager::getEntry (const juce::String& id, Entry& out) const
{
    const juce::ScopedLock sl (lock);
    for (const auto& e : entries)
    {
        if (e.id == id)
        {
            out = e;
            return true;
        }
    }
    return false;
}
} // namespace zorbel::capture

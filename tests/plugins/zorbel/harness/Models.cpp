// zorbel-harness ort: whether the instrument's model runtime opens here.
#include "Harness.h"

#include "zorbel/capture/OnnxModel.h"

namespace
{
using zorbelharness::print;

const char* const ortUsage = R"(ort
  Opens the model runtime as the instrument does (from the folder of this
  program) and prints ort: loaded <version> or ort: failed <reason>.
)";

int ort (zorbelharness::Arguments& args)
{
    // The command takes no arguments, so anything given is refused before the runtime is opened.
    args.finish();
    std::string error;
    // The reason is filled in by the call and becomes part of the one ort: line, so this command
    // prints no ok: or message: lines.
    if (! zorbel::capture::ort::ensureLoaded (&error))
    {
        print ("ort", "failed " + juce::String::fromUTF8 (error.c_str()));
        return 1;
    }
    print ("ort", "loaded " + juce::String (zorbel::capture::ort::loadedVersion()));
    return 0;
}

const zorbelharness::Registration ortCommand { "ort", ortUsage, ort };
} // namespace

// zorbel-harness models, import and download: the instrument's model registry
// over this user's models folder.
namespace
{
using zorbel::capture::ModelManager;

const char* const modelsUsage = R"(models
  Builds the model registry as the instrument does and, after a refresh,
  prints model: <id> state=<state> message=<text> for each entry.
)";

const char* const importUsage = R"(import ID FILE
  Imports FILE as the model ID (validated, then put in place), waits for it
  (60 s at most) and prints that entry's model: line. Exit 1 unless ready.
)";

const char* const downloadUsage = R"(download ID [--url URL]
  Downloads the model ID (from URL when given: https, or http on this
  machine), waits for it (60 s at most) and prints that entry's model: line.
  Exit 1 unless ready.
)";

const char* stateName (int state)
{
    // Indexed by the registry's state number, so the order must match its states: 3 reads as
    // "ready". A number outside 0 to 4 prints as "unknown" instead of reading past the table.
    static const char* const names[] = { "missing", "downloading", "importing", "ready", "failed" };
    return state >= 0 && state < 5 ? names[state] : "unknown";
}

void printEntry (const ModelManager::Entry& e)
{
    print ("model", e.id + " state=" + stateName (e.state) + " message=" + e.message);
}

// Waits until the entry's job has ended; prints its line.
int awaitEntry (ModelManager& registry, const juce::String& id, int busyState)
{
    ModelManager::Entry e;
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 60000.0;
    // Looks every 20 ms and stops at the first state other than busyState, so the job must already
    // be marked busy when this is called. After 60 s the entry is printed still busy and the
    // result is 1. The thread sleeps and runs no message loop meanwhile.
    while (registry.getEntry (id, e) && e.state == busyState && juce::Time::getMillisecondCounterHiRes() < deadline)
        juce::Thread::sleep (20);
    printEntry (e);
    return e.state == ModelManager::ready ? 0 : 1;
}

// Turns an unknown ID into a usage error, with exit status 2, before a job is started for it.
ModelManager::Entry knownEntry (ModelManager& registry, const juce::String& id)
{
    ModelManager::Entry e;
    if (! registry.getEntry (id, e))
        throw zorbelharness::UsageError ("no model " + id.toStdString());
    return e;
}

int models (zorbelharness::Arguments& args)
{
    args.finish();
    ModelManager registry;
    registry.refresh();
    for (const auto& e : registry.getEntries())
        printEntry (e);
    return 0;
}

int importModel (zorbelharness::Arguments& args)
{
    // positionalFile makes a path in the working folder out of the ID, and getFileName takes the
    // ID back out of it. The ID has to be read before FILE, because each call takes the next free
    // argument.
    const auto id = args.positionalFile ("ID").getFileName();
    const auto source = args.positionalFile ("FILE");
    args.finish();
    ModelManager registry;
    // Called only for its check; the entry it returns isn't needed.
    knownEntry (registry, id);
    registry.importModelAsync (id, source);
    return awaitEntry (registry, id, ModelManager::importing);
}

int download (zorbelharness::Arguments& args)
{
    // Read before the ID, so that the address is already taken and can't be mistaken for it.
    const auto url = args.text ("--url");
    const auto id = args.positionalFile ("ID").getFileName();
    args.finish();
    ModelManager registry;
    const auto before = knownEntry (registry, id);
    // Looks at the registry's own address, before --url is applied, so --url can replace an
    // address but can't make an import-only model downloadable.
    if (before.url.isEmpty())
    {
        printEntry (before);
        print ("message", "this model can only be imported");
        return 1;
    }
    // Has to come before download, which is given only the ID.
    if (url.isNotEmpty())
        registry.setUrl (id, juce::URL (url));
    registry.download (id);
    return awaitEntry (registry, id, ModelManager::downloading);
}

// The function is called importModel because import is a keyword in newer C++; the command name is
// free of that.
const zorbelharness::Registration modelsCommand { "models", modelsUsage, models };
const zorbelharness::Registration importCommand { "import", importUsage, importModel };
const zorbelharness::Registration downloadCommand { "download", downloadUsage, download };
} // namespace

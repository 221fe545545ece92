#include "Host.h"

#include <lilv/lilv.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>

#include <signal.h>
#include <unistd.h>

namespace quorvi::host
{
namespace
{
double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

// The id a VST3 host sees for a parameter with the given string id.
juce::String vst3IdFor (const juce::String& id)
{
    auto hash = (juce::uint32) id.hashCode();
    hash &= 0x7fffffffu;
    return juce::String (hash);
}
} // namespace

namespace
{
struct LilvWorldDeleter
{
    void operator() (LilvWorld* w) const { lilv_world_free (w); }
};
struct LilvNodeDeleter
{
    void operator() (LilvNode* n) const { lilv_node_free (n); }
};
using WorldPtr = std::unique_ptr<LilvWorld, LilvWorldDeleter>;
using NodePtr = std::unique_ptr<LilvNode, LilvNodeDeleter>;

Candidate candidateOf (LilvWorld* world, const LilvPlugin* plugin)
{
    Candidate c;
    c.id = juce::String::fromUTF8 (lilv_node_as_uri (lilv_plugin_get_uri (plugin)));
    NodePtr name (lilv_plugin_get_name (plugin));
    c.name = name != nullptr ? juce::String::fromUTF8 (lilv_node_as_string (name.get())) : c.id;

    NodePtr audio (lilv_new_uri (world, LILV_URI_AUDIO_PORT)), input (lilv_new_uri (world, LILV_URI_INPUT_PORT)),
        output (lilv_new_uri (world, LILV_URI_OUTPUT_PORT)),
        instrument (lilv_new_uri (world, "http://lv2plug.in/ns/lv2core#InstrumentPlugin"));
    c.audioInputs = (int) lilv_plugin_get_num_ports_of_class (plugin, audio.get(), input.get(), nullptr);
    c.audioOutputs = (int) lilv_plugin_get_num_ports_of_class (plugin, audio.get(), output.get(), nullptr);
    // Its class, or any of its types: lilv names one class of several
    // ("a lv2:Plugin, lv2:InstrumentPlugin" reads as a plain plug-in).
    const auto* cls = lilv_plugin_get_class (plugin);
    NodePtr rdfType (lilv_new_uri (world, "http://www.w3.org/1999/02/22-rdf-syntax-ns#type"));
    auto* types = lilv_plugin_get_value (plugin, rdfType.get());
    c.instrument = (cls != nullptr && lilv_node_equals (lilv_plugin_class_get_uri (cls), instrument.get()))
                || (types != nullptr && lilv_nodes_contains (types, instrument.get()));
    lilv_nodes_free (types);
    return c;
}

// Every plug-in the world knows, or only those whose data a given bundle holds.
std::vector<Candidate> candidatesIn (LilvWorld* world, const LilvNode* bundleUri)
{
    std::vector<Candidate> found;
    const auto* plugins = lilv_world_get_all_plugins (world);
    LILV_FOREACH (plugins, i, plugins)
    {
        const auto* plugin = lilv_plugins_get (plugins, i);
        if (bundleUri == nullptr || lilv_node_equals (lilv_plugin_get_bundle_uri (plugin), bundleUri))
            found.push_back (candidateOf (world, plugin));
    }
    return found;
}

juce::String listOf (const std::vector<Candidate>& candidates)
{
    juce::String text;
    for (size_t i = 0; i < candidates.size(); ++i)
        text << "\n  " << juce::String ((int) i).paddedLeft (' ', 3) << "  " << candidates[i].id << "  (" << candidates[i].name << ")";
    return text;
}

// The candidate `pick` names: its index, its id, or its name (ignoring case).
// Several and no pick, or no match: an error that lists them.
std::optional<Candidate> choose (const std::vector<Candidate>& candidates, const juce::String& pick, const juce::String& where,
                                 juce::String& error)
{
    if (pick.isEmpty())
    {
        if (candidates.size() == 1)
            return candidates.front();
        error = where + " holds " + juce::String ((int) candidates.size())
              + " plug-ins; pick one with --plugin URI or its index:" + listOf (candidates);
        return std::nullopt;
    }
    if (pick.containsOnly ("0123456789"))
    {
        const auto index = (size_t) pick.getLargeIntValue();
        if (index < candidates.size())
            return candidates[index];
    }
    for (const auto& c : candidates)
        if (c.id == pick || c.name.equalsIgnoreCase (pick))
            return c;
    error = "--plugin " + pick + ": " + where + " holds no such plug-in; it holds:" + listOf (candidates);
    return std::nullopt;
}

bool looksLikeUri (const juce::String& text)
{
    // A scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
    const int colon = text.indexOfChar (':');
    return colon > 1 && juce::CharacterFunctions::isLetter (text[0])
        && text.substring (0, colon).containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.");
}

Loaded instantiate (juce::AudioPluginFormatManager& formats, const juce::PluginDescription& description, const juce::String& what,
                    double sampleRate, int blockSize)
{
    juce::String error;
    auto instance = formats.createPluginInstance (description, sampleRate, blockSize, error);
    if (instance != nullptr)
        return { std::move (instance), {} };
    return { nullptr, "Could not instantiate " + what + ": " + error };
}

// A folder holding nothing but a link to `bundle`, for an LV2 search that
// must find that bundle alone. It lasts as long as the process: JUCE's LV2
// host may open the plug-in's library again when it prepares it. Named by
// the process, so the folders of runs that ended without cleaning up (a
// plug-in that crashed or hung the tool) are removed by the next run.
juce::File searchFolderHolding (const juce::File& bundle)
{
    static const juce::String prefix = "quorvi-render-lv2-";
    struct Folders
    {
        std::vector<juce::File> made;
        ~Folders()
        {
            for (const auto& f : made)
                f.deleteRecursively (false);   // the link, never what it points to
        }
    };
    static Folders folders;

    const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);
    for (const auto& stale : temp.findChildFiles (juce::File::findDirectories, false, prefix + "*"))
    {
        const auto pid = stale.getFileName().fromFirstOccurrenceOf (prefix, false, false);
        if (pid.containsOnly ("0123456789") && pid.isNotEmpty() && ::kill ((pid_t) pid.getIntValue(), 0) != 0 && errno == ESRCH)
            stale.deleteRecursively (false);
    }

    const auto folder = temp.getChildFile (prefix + juce::String ((int) ::getpid()));
    if (! folder.isDirectory())
    {
        if (! folder.createDirectory())
            return {};
        folders.made.push_back (folder);
    }
    const auto link = folder.getChildFile (bundle.getFileName());
    if (link.getLinkedTarget() != bundle && ! bundle.createSymbolicLink (link, true))
        return {};
    return folder;
}

Loaded loadLv2 (juce::AudioPluginFormatManager& formats, juce::LV2PluginFormat& lv2, const Candidate& wanted,
                const juce::File& bundle, double sampleRate, int blockSize)
{
    const auto& uri = wanted.id;
    juce::OwnedArray<juce::PluginDescription> found;
    lv2.findAllTypesForFile (found, uri);
    if (found.isEmpty() && bundle != juce::File())
    {
        // A bundle outside the folders LV2 hosts search: have JUCE's world read
        // it, and only it (a search of its folder would read every other
        // file there as a bundle, and complain of each).
        if (const auto folder = searchFolderHolding (bundle); folder != juce::File())
            lv2.searchPathsForPlugins (juce::FileSearchPath (folder.getFullPathName()), false, false);
        lv2.findAllTypesForFile (found, uri);
    }
    if (found.isEmpty())
        return { nullptr, "JUCE's LV2 host found no plug-in " + uri };
    auto loaded = instantiate (formats, *found.getFirst(), uri, sampleRate, blockSize);
    if (loaded.plugin == nullptr)
        return loaded;
    loaded.instrument = wanted.instrument;

    // An LV2 plug-in reads and writes every audio port it has, so every bus
    // is on. A port JUCE's host maps to no bus (two ports of one designation
    // outside a port group) would stay unconnected and the plug-in would
    // write through a null pointer: refuse it instead.
    auto& plugin = *loaded.plugin;
    for (const bool isInput : { true, false })
        for (int i = 0; i < plugin.getBusCount (isInput); ++i)
            plugin.getBus (isInput, i)->enable (true);
    if (plugin.getTotalNumInputChannels() < wanted.audioInputs || plugin.getTotalNumOutputChannels() < wanted.audioOutputs)
        return { nullptr, wanted.name + " has " + juce::String (wanted.audioInputs) + " audio inputs and "
                              + juce::String (wanted.audioOutputs) + " outputs, of which JUCE's LV2 host connects "
                              + juce::String (plugin.getTotalNumInputChannels()) + " and " + juce::String (plugin.getTotalNumOutputChannels())
                              + "; it cannot run with audio ports left unconnected" };
    return loaded;
}
} // namespace

std::vector<Candidate> lv2PluginsIn (const juce::File& bundle)
{
    WorldPtr world (lilv_world_new());
    const auto path = juce::File::addTrailingSeparator (bundle.getFullPathName());
    NodePtr bundleUri (lilv_new_file_uri (world.get(), nullptr, path.toRawUTF8()));
    if (bundleUri == nullptr)
        return {};
    lilv_world_load_bundle (world.get(), bundleUri.get());
    return candidatesIn (world.get(), bundleUri.get());
}

namespace
{
WorldPtr worldOver (const juce::FileSearchPath& folders)
{
    WorldPtr world (lilv_world_new());
    juce::StringArray paths;
    for (int i = 0; i < folders.getNumPaths(); ++i)
        paths.add (folders[i].getFullPathName());   // "~" resolved
    NodePtr path (lilv_new_string (world.get(), paths.joinIntoString (":").toRawUTF8()));
    lilv_world_set_option (world.get(), LILV_OPTION_LV2_PATH, path.get());
    lilv_world_load_all (world.get());
    return world;
}
} // namespace

std::optional<Candidate> lv2PluginByUri (const juce::FileSearchPath& folders, const juce::String& uri)
{
    // Only this plug-in's data is read: reading every plug-in's costs seconds.
    const auto world = worldOver (folders);
    NodePtr node (lilv_new_uri (world.get(), uri.toRawUTF8()));
    const auto* plugin = node != nullptr ? lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world.get()), node.get()) : nullptr;
    if (plugin == nullptr)
        return std::nullopt;
    return candidateOf (world.get(), plugin);
}

std::vector<Candidate> lv2PluginsUnder (const juce::FileSearchPath& folders)
{
    const auto world = worldOver (folders);
    return candidatesIn (world.get(), nullptr);
}

bool namesLv2Plugin (const juce::String& target)
{
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (target);
    if (! file.exists())
        return looksLikeUri (target);
    return file.hasFileExtension ("lv2") || file.getChildFile ("manifest.ttl").existsAsFile();
}

Loaded load (const juce::String& target, const juce::String& pick, double sampleRate, int blockSize)
{
    juce::AudioPluginFormatManager formats;
    auto* vst3 = new juce::VST3PluginFormat();
    auto* lv2 = new juce::LV2PluginFormat();
    formats.addFormat (vst3);
    formats.addFormat (lv2);

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (target);
    if (! file.exists() && namesLv2Plugin (target))
    {
        // An installed LV2 plug-in by its URI, in the folders LV2 hosts search.
        const auto wanted = lv2PluginByUri (lv2->getDefaultLocationsToSearch(), target).value_or (Candidate { target, target });
        auto loaded = loadLv2 (formats, *lv2, wanted, {}, sampleRate, blockSize);
        if (loaded.plugin == nullptr && loaded.error.startsWith ("JUCE's"))
            loaded.error = "no LV2 plug-in " + target + " is installed in "
                         + lv2->getDefaultLocationsToSearch().toStringWithSeparator (", ");
        return loaded;
    }
    if (! file.exists())
        return { nullptr, "No such plug-in bundle: " + file.getFullPathName() };

    juce::String error;
    if (namesLv2Plugin (target))
    {
        const auto candidates = lv2PluginsIn (file);
        if (candidates.empty())
            return { nullptr, file.getFileName() + " has no LV2 plug-in in its manifest (lilv found none)" };
        const auto chosen = choose (candidates, pick, file.getFileName(), error);
        if (! chosen)
            return { nullptr, error, true };
        return loadLv2 (formats, *lv2, *chosen, file, sampleRate, blockSize);
    }

    if (vst3->fileMightContainThisPluginType (file.getFullPathName()))
    {
        juce::OwnedArray<juce::PluginDescription> found;
        vst3->findAllTypesForFile (found, file.getFullPathName());
        if (found.isEmpty())
            return { nullptr, file.getFileName() + " holds no VST3 plug-in this host can load" };
        std::vector<Candidate> candidates;
        for (auto* d : found)
            candidates.push_back ({ d->createIdentifierString(), d->name, d->numInputChannels, d->numOutputChannels, d->isInstrument });
        const auto chosen = choose (candidates, pick, file.getFileName(), error);
        if (! chosen)
            return { nullptr, error, true };
        for (auto* d : found)
            if (d->createIdentifierString() == chosen->id)
            {
                auto loaded = instantiate (formats, *d, file.getFileName(), sampleRate, blockSize);
                loaded.instrument = d->isInstrument;
                return loaded;
            }
    }
    return { nullptr, file.getFileName() + " is not a VST3 or LV2 plug-in this host can load" };
}

Loaded load (const juce::File& bundle, double sampleRate, int blockSize)
{
    return load (bundle.getFullPathName(), {}, sampleRate, blockSize);
}

bool isMidiControllerParameter (juce::AudioProcessorParameter& parameter)
{
    const auto name = parameter.getName (64);
    return name.startsWith ("MIDI CC ") && name.containsChar ('|');
}

juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& plugin, const juce::String& id)
{
    const auto vst3Id = vst3IdFor (id);
    for (auto* p : plugin.getParameters())
    {
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
        {
            const auto hostId = withId->getParameterID();
            if (hostId == id || hostId == vst3Id || hostId.endsWith ("#" + id) || hostId.endsWith (":" + id))
                return p;
        }
    }
    for (auto* p : plugin.getParameters())
        if (p->getName (256).equalsIgnoreCase (id))
            return p;
    return nullptr;
}

namespace
{
// The whole text as one finite number, nothing before or after it.
std::optional<double> numberIn (const juce::String& text)
{
    const auto t = text.trim();
    if (t.isEmpty())
        return std::nullopt;
    const auto utf8 = t.toStdString();
    char* end = nullptr;
    const double v = std::strtod (utf8.c_str(), &end);
    if (end != utf8.c_str() + utf8.size() || ! std::isfinite (v))
        return std::nullopt;
    return v;
}

// The names of a parameter's choices; empty for a number (also one that
// steps, whose texts are numbers).
juce::StringArray choicesOf (juce::AudioProcessorParameter& parameter)
{
    const int steps = parameter.getNumSteps();
    if (! parameter.isDiscrete() || steps < 2 || steps >= 1000)
        return {};
    juce::StringArray names;
    bool named = false;
    for (int i = 0; i < steps; ++i)
    {
        names.add (parameter.getText ((float) i / (float) (steps - 1), 64).trim());
        named = named || ! numberIn (names[i]).has_value();
    }
    if (! named)
        return {};

    // JUCE 7's LV2 plug-ins describe a choice's labels at normalised values
    // while its port runs from 0 to the last index, so JUCE's LV2 host names
    // every step but the first after the last label. The labels still come in
    // order across the range: collect them there. The step itself is right
    // (step i is choice i), only its text is not.
    juce::StringArray distinct (names);
    distinct.removeDuplicates (false);
    if (distinct.size() == steps || steps > 64)
        return names;
    juce::StringArray swept;
    const int probes = 16 * (steps - 1) * (steps - 1);
    for (int i = 0; i <= probes && swept.size() <= steps; ++i)
    {
        const auto text = parameter.getText ((float) i / (float) probes, 64).trim();
        if (swept.isEmpty() || swept[swept.size() - 1] != text)
            swept.add (text);
    }
    return swept.size() == steps ? swept : names;
}

juce::Range<double> plainRangeOf (juce::AudioProcessorParameter& parameter)
{
    const double a = parameter.getText (0.0f, 64).getDoubleValue(), b = parameter.getText (1.0f, 64).getDoubleValue();
    return { std::min (a, b), std::max (a, b) };
}
} // namespace

juce::StringArray choiceNames (juce::AudioProcessorParameter& parameter)
{
    return choicesOf (parameter);
}

juce::String valueText (juce::AudioProcessorParameter& parameter)
{
    if (const auto choices = choicesOf (parameter); ! choices.isEmpty())
        return choices[juce::jlimit (0, choices.size() - 1, (int) std::lround (parameter.getValue() * (float) (choices.size() - 1)))];
    return parameter.getCurrentValueAsText();
}

juce::String acceptedValues (juce::AudioProcessorParameter& parameter)
{
    if (const auto choices = choicesOf (parameter); ! choices.isEmpty())
        return "one of " + choices.joinIntoString (", ") + " (or their index from 0 to " + juce::String (choices.size() - 1) + ")";
    const auto range = plainRangeOf (parameter);
    return "a number from " + juce::String (range.getStart()) + " to " + juce::String (range.getEnd());
}

PlainValue setPlainValue (juce::AudioProcessorParameter& parameter, const juce::String& text)
{
    PlainValue result;
    const auto number = numberIn (text);
    const auto choices = choicesOf (parameter);
    float normalised = 0.0f;

    if (! choices.isEmpty())
    {
        // A choice by name, or by its index as preset files store it.
        int index = number ? (int) std::round (*number) : choices.indexOf (text.trim(), true);
        if (index < 0 && ! number)
            return result;
        if (number && (index < 0 || index >= choices.size()))
        {
            index = juce::jlimit (0, choices.size() - 1, index);
            result.warning = text.trim() + " is not a choice index from 0 to " + juce::String (choices.size() - 1) + "; using "
                           + juce::String (index) + " (" + choices[index] + ")";
        }
        normalised = (float) index / (float) (choices.size() - 1);
    }
    else
    {
        if (! number)
            return result;
        const auto range = plainRangeOf (parameter);
        auto v = *number;
        if (! range.contains (v) && v != range.getEnd())
        {
            v = range.clipValue (v);
            result.warning = text.trim() + " is outside " + juce::String (range.getStart()) + " to " + juce::String (range.getEnd())
                           + "; using " + juce::String (v);
        }
        normalised = parameter.getValueForText (juce::String (v));
        if (! std::isfinite (normalised))
            return result;
    }

    result.accepted = true;
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, normalised));
    parameter.endChangeGesture();
    return result;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> OfflinePlayHead::getPosition() const
{
    PositionInfo info;
    info.setBpm (bpm);
    info.setTimeSignature (TimeSignature {});
    info.setIsPlaying (playing);
    const double startSeconds = startPpq * 60.0 / bpm;
    info.setTimeInSamples (timeInSamples + (juce::int64) std::llround (startSeconds * sampleRate));
    const double seconds = startSeconds + (double) timeInSamples / sampleRate;
    const double ppq = startPpq + (double) timeInSamples / sampleRate * bpm / 60.0;
    info.setTimeInSeconds (seconds);
    info.setPpqPosition (ppq);
    info.setPpqPositionOfLastBarStart (std::floor (ppq / 4.0) * 4.0);
    return info;
}

void prepare (juce::AudioPluginInstance& plugin, double sampleRate, int blockSize)
{
    // JUCE's LV2 host re-creates the plug-in at prepare and restores a state
    // it saves just before, whose control ports hold what the last block was
    // given; it then reads its values back from those ports. A value set
    // since (a session being restored sets them all before playing) would
    // silently revert. Set again, it reaches the port with the first block,
    // as a host writing the port before activating gives it.
    const bool lv2 = plugin.getPluginDescription().pluginFormatName == "LV2";
    std::vector<float> wanted;
    if (lv2)
        for (auto* parameter : plugin.getParameters())
            wanted.push_back (parameter->getValue());

    plugin.prepareToPlay (sampleRate, blockSize);

    const auto& parameters = plugin.getParameters();
    for (size_t i = 0; i < wanted.size() && i < (size_t) parameters.size(); ++i)
        if (parameters[(int) i]->getValue() != wanted[i])
            parameters[(int) i]->setValueNotifyingHost (wanted[i]);
    settle();
}

void settle()
{
    // VST3 plug-ins report latency and other changes through the message thread.
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
        mm->runDispatchLoopUntil (50);
}

double render (juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& audio, int hostBlockSize,
               const juce::MidiBuffer& midi, OfflinePlayHead* playHead, const std::vector<Automation>& automation,
               const std::function<void()>& afterFirstBlock, std::atomic<std::uint64_t>* blocksDone)
{
    plugin.setPlayHead (playHead);
    const int channels = audio.getNumChannels();
    juce::AudioBuffer<float> block (channels, hostBlockSize);
    juce::MidiBuffer blockMidi;
    double cpu = 0.0;

    for (int start = 0; start < audio.getNumSamples(); start += hostBlockSize)
    {
        const int n = std::min (hostBlockSize, audio.getNumSamples() - start);
        block.setSize (channels, n, false, false, true);
        block.clear();
        for (int ch = 0; ch < channels; ++ch)
            block.copyFrom (ch, 0, audio, ch, start, n);

        blockMidi.clear();
        blockMidi.addEvents (midi, start, n, -start);
        for (const auto& change : automation)
            if (change.parameter != nullptr && change.sample <= start && change.sample > start - hostBlockSize)
            {
                if (! change.normalised)
                {
                    setPlainValue (*change.parameter, change.value);
                    continue;
                }
                change.parameter->beginChangeGesture();
                change.parameter->setValueNotifyingHost (*change.normalised);
                change.parameter->endChangeGesture();
            }

        const double before = threadCpuSeconds();
        plugin.processBlock (block, blockMidi);
        cpu += threadCpuSeconds() - before;
        if (blocksDone != nullptr)
            blocksDone->fetch_add (1, std::memory_order_relaxed);

        for (int ch = 0; ch < channels; ++ch)
            audio.copyFrom (ch, start, block, ch, 0, n);
        if (start == 0 && afterFirstBlock)
            afterFirstBlock();

        if (playHead != nullptr)
            playHead->advance (n);
    }
    plugin.setPlayHead (nullptr);
    return cpu;
}
} // namespace quorvi::host

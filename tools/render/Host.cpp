#include "Host.h"

#include <ctime>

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

// An LV2 bundle names its plug-in's URI in its manifest.
juce::String lv2UriOf (const juce::File& bundle)
{
    const auto manifest = bundle.getChildFile ("manifest.ttl");
    if (manifest.getSize() > 1024 * 1024)
        return {};
    juce::StringArray lines;
    lines.addLines (manifest.loadFileAsString());
    for (int i = 0; i + 1 < lines.size(); ++i)
        if (lines[i].startsWith ("<") && lines[i].contains ("://") && lines[i + 1].trim() == "a lv2:Plugin ;")
            return lines[i].trim().substring (1, lines[i].trim().length() - 1);
    return {};
}

// The id a VST3 host sees for a parameter with the given string id.
juce::String vst3IdFor (const juce::String& id)
{
    auto hash = (juce::uint32) id.hashCode();
    hash &= 0x7fffffffu;
    return juce::String (hash);
}
} // namespace

Loaded load (const juce::File& bundle, double sampleRate, int blockSize)
{
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());
    formats.addFormat (new juce::LV2PluginFormat());

    if (! bundle.exists())
        return { nullptr, "No such plug-in bundle: " + bundle.getFullPathName() };

    for (auto* format : formats.getFormats())
    {
        // LV2 plug-ins are found by URI in the folders a host searches.
        auto identifier = bundle.getFullPathName();
        if (dynamic_cast<juce::LV2PluginFormat*> (format) != nullptr)
        {
            if (! bundle.hasFileExtension ("lv2"))
                continue;
            identifier = lv2UriOf (bundle);
            if (identifier.isEmpty())
                return { nullptr, bundle.getFileName() + " has no LV2 plug-in in its manifest" };
            format->searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), false, false);
        }

        if (! format->fileMightContainThisPluginType (identifier))
            continue;

        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, identifier);
        if (found.isEmpty())
            continue;

        juce::String error;
        auto instance = formats.createPluginInstance (*found.getFirst(), sampleRate, blockSize, error);
        if (instance != nullptr)
            return { std::move (instance), {} };
        return { nullptr, "Could not instantiate " + bundle.getFileName() + ": " + error };
    }
    return { nullptr, bundle.getFileName() + " is not a VST3 or LV2 plug-in this host can load" };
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

bool setPlainValue (juce::AudioProcessorParameter& parameter, const juce::String& text)
{
    float normalised = parameter.getValueForText (text);
    if (! std::isfinite (normalised))
        return false;

    // A choice takes its index in preset files; its text form is the choice's
    // name, so a number that does not read back maps onto the steps.
    const bool numeric = text.trim().containsOnly ("-+.0123456789") && text.trim().isNotEmpty();
    const int steps = parameter.getNumSteps();
    if (numeric && parameter.isDiscrete() && steps > 1 && steps < 1000)
    {
        const auto readBack = parameter.getText (normalised, 64);
        if (! readBack.containsAnyOf ("0123456789") || std::abs (readBack.getDoubleValue() - text.getDoubleValue()) > 1e-6)
        {
            const double index = std::round (text.getDoubleValue());
            if (index < 0 || index > steps - 1)
                return false;
            normalised = (float) (index / (steps - 1));
        }
    }

    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, normalised));
    parameter.endChangeGesture();
    return true;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> OfflinePlayHead::getPosition() const
{
    PositionInfo info;
    info.setBpm (bpm);
    info.setTimeSignature (TimeSignature {});
    info.setIsPlaying (playing);
    info.setTimeInSamples (timeInSamples);
    const double seconds = (double) timeInSamples / sampleRate;
    info.setTimeInSeconds (seconds);
    info.setPpqPosition (seconds * bpm / 60.0);
    info.setPpqPositionOfLastBarStart (std::floor (seconds * bpm / 60.0 / 4.0) * 4.0);
    return info;
}

void prepare (juce::AudioPluginInstance& plugin, double sampleRate, int blockSize)
{
    plugin.prepareToPlay (sampleRate, blockSize);
    settle();
}

void settle()
{
    // VST3 plug-ins report latency and other changes through the message thread.
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
        mm->runDispatchLoopUntil (50);
}

double render (juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& audio, int hostBlockSize,
               const juce::MidiBuffer& midi, OfflinePlayHead* playHead)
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

        const double before = threadCpuSeconds();
        plugin.processBlock (block, blockMidi);
        cpu += threadCpuSeconds() - before;

        for (int ch = 0; ch < channels; ++ch)
            audio.copyFrom (ch, start, block, ch, 0, n);

        if (playHead != nullptr)
            playHead->advance (n);
    }
    plugin.setPlayHead (nullptr);
    return cpu;
}
} // namespace quorvi::host

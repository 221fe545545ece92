#include "Host.h"

#include "ui/FileReader.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>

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
    const auto manifest = nui::readRegularFile (bundle.getChildFile ("manifest.ttl"), 1024 * 1024);
    if (! manifest.ok())
        return {};
    juce::StringArray lines;
    lines.addLines (manifest.data.toString());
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
               const juce::MidiBuffer& midi, OfflinePlayHead* playHead, const std::vector<Automation>& automation)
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
                setPlainValue (*change.parameter, change.value);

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

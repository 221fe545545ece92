// quorvi-render: loads a built VST3 or LV2 bundle the way a host does, runs
// audio through it offline, writes the result and prints a short report.
#include "Host.h"

#include "dsp/Meters.h"
#include "tools/common/Speech.h"
#include "ui/PresetFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <map>

namespace
{
const char* const usageText = R"(usage: quorvi-render <plugin.vst3|plugin.lv2> [options]
  --in FILE            audio file to process (WAV, FLAC, AIFF, Ogg)
  --signal NAME        generated input instead: degraded-speech (default), speech,
                       sine:<Hz>, noise, silence
  --seconds S          length of a generated signal (default: the speech, else 5)
  --out FILE           processed WAV to write (default: render.wav)
  --preset NAME|FILE   apply a factory preset by name (from the Presets folder the
                       build writes beside the bundle, else the user's presets)
                       or a preset file (.qvrpreset)
  --set ID=VALUE       set a parameter in plain units (repeatable), e.g. --set fix=80
  --rate HZ            sample rate (default: the input file's, else 48000)
  --block N            block size the plug-in is prepared for (default 512)
  --host-block N       block size the host passes (default and at most: --block)
  --tempo BPM          host tempo (default 120)
  --stopped            host transport stopped (default playing)
  --midi FILE          standard MIDI file played to the plug-in
  --list               print the parameters the host sees and stop
)";

struct Options
{
    juce::File bundle, input, output { juce::File::getCurrentWorkingDirectory().getChildFile ("render.wav") };
    juce::File midiFile;
    juce::String preset;
    juce::String signal { "degraded-speech" };
    double seconds = 0.0, sampleRate = 0.0, tempo = 120.0;
    int block = 512, hostBlock = 0;
    bool playing = true, list = false;
    std::vector<std::pair<juce::String, juce::String>> sets;
};

bool fail (const juce::String& message)
{
    std::fprintf (stderr, "quorvi-render: %s\n", message.toRawUTF8());
    return false;
}

bool parse (int argc, char** argv, Options& o)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    if (args.isEmpty() || args[0].startsWith ("-"))
        return fail ("no plug-in bundle given\n" + juce::String (usageText));

    o.bundle = cwd.getChildFile (args[0]);
    for (int i = 1; i < args.size(); ++i)
    {
        const auto& a = args[i];
        auto value = [&] () -> juce::String { return i + 1 < args.size() ? args[++i] : juce::String(); };
        auto number = [&] (double lo, double hi, double& out) {
            const auto v = value();
            out = v.getDoubleValue();
            return v.containsOnly ("0123456789.") && v.isNotEmpty() && out >= lo && out <= hi;
        };
        double d = 0.0;

        if (a == "--in") o.input = cwd.getChildFile (value());
        else if (a == "--signal") o.signal = value();
        else if (a == "--out") o.output = cwd.getChildFile (value());
        else if (a == "--preset") o.preset = value();
        else if (a == "--midi") o.midiFile = cwd.getChildFile (value());
        else if (a == "--stopped") o.playing = false;
        else if (a == "--list") o.list = true;
        else if (a == "--seconds") { if (! number (0.01, 3600.0, o.seconds)) return fail ("--seconds needs 0.01..3600"); }
        else if (a == "--rate") { if (! number (8000.0, 384000.0, o.sampleRate)) return fail ("--rate needs 8000..384000"); }
        else if (a == "--tempo") { if (! number (20.0, 999.0, o.tempo)) return fail ("--tempo needs 20..999"); }
        else if (a == "--block") { if (! number (1.0, 16384.0, d)) return fail ("--block needs 1..16384"); o.block = (int) d; }
        else if (a == "--host-block") { if (! number (1.0, 65536.0, d)) return fail ("--host-block needs 1..65536"); o.hostBlock = (int) d; }
        else if (a == "--set")
        {
            const auto kv = value();
            if (! kv.contains ("="))
                return fail ("--set needs ID=VALUE");
            o.sets.emplace_back (kv.upToFirstOccurrenceOf ("=", false, false).trim(),
                                 kv.fromFirstOccurrenceOf ("=", false, false).trim());
        }
        else if (a == "-h" || a == "--help") { std::fputs (usageText, stdout); std::exit (0); }
        else return fail ("unknown option " + a);
    }
    if (o.hostBlock == 0)
        o.hostBlock = o.block;
    // VST3 and LV2 hosts promise never to exceed the size they prepared with,
    // and JUCE's hosting buffers rely on it.
    if (o.hostBlock > o.block)
        return fail ("--host-block cannot exceed --block: plug-in formats forbid blocks larger than prepared");
    return true;
}

juce::AudioBuffer<float> makeInput (Options& o, juce::String& description)
{
    if (o.input != juce::File())
    {
        double rate = 0.0;
        juce::String error;
        auto audio = quorvi::readAudioFile (o.input, rate, error);
        if (audio.getNumSamples() == 0)
        {
            fail (error);
            return {};
        }
        if (o.sampleRate <= 0.0)
            o.sampleRate = rate;
        description = o.input.getFileName();
        return quorvi::resample (audio, rate, o.sampleRate);
    }

    if (o.sampleRate <= 0.0)
        o.sampleRate = 48000.0;
    const double fs = o.sampleRate;
    const int length = (int) ((o.seconds > 0.0 ? o.seconds : 5.0) * fs);
    description = o.signal;

    if (o.signal == "degraded-speech" || o.signal == "speech")
    {
        auto s = o.signal == "speech" ? quorvi::synthesiseSpeech (fs) : quorvi::degradedSpeech (fs);
        if (s.getNumSamples() == 0)
            fail ("espeak-ng is needed for the speech signals; give --in FILE instead");
        else if (o.seconds > 0.0)
            s.setSize (1, length, true, true);
        return s;
    }

    juce::AudioBuffer<float> s (1, length);
    s.clear();
    juce::Random random (5);
    if (o.signal.startsWith ("sine:"))
    {
        const double hz = o.signal.fromFirstOccurrenceOf (":", false, false).getDoubleValue();
        if (hz <= 0.0 || hz >= fs / 2)
        {
            fail ("sine frequency must lie between 0 and half the sample rate");
            return {};
        }
        for (int i = 0; i < length; ++i)
            s.setSample (0, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / fs));
    }
    else if (o.signal == "noise")
    {
        for (int i = 0; i < length; ++i)
            s.setSample (0, i, 0.25f * (random.nextFloat() * 2.0f - 1.0f));
    }
    else if (o.signal != "silence")
    {
        fail ("unknown signal " + o.signal);
        return {};
    }
    return s;
}

// A preset given by file, or by name among the factory presets the build wrote
// beside the bundle (<config>/Presets) and the user's own presets.
juce::File findPreset (const juce::String& preset, const juce::File& bundle, const juce::String& productName)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    if (preset.endsWithIgnoreCase (nui::presetFileExtension) && cwd.getChildFile (preset).existsAsFile())
        return cwd.getChildFile (preset);

    const auto fileName = juce::File::createLegalFileName (preset) + nui::presetFileExtension;
    for (const auto& folder : { bundle.getParentDirectory().getSiblingFile ("Presets"),
                                nui::presetFolder (productName).getChildFile ("User") })
    {
        // Names are compared as the files were named, never used as paths.
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*" + juce::String (nui::presetFileExtension)))
            if (f.getFileName().equalsIgnoreCase (fileName))
                return f;
    }
    return {};
}

// Reads a .qvrpreset file's "values" object: parameter id -> plain value.
bool readPresetValues (const juce::File& file, std::map<juce::String, juce::String>& values)
{
    if (file.getSize() > 1024 * 1024)
        return fail (file.getFileName() + " is too large to be a preset");
    const auto json = juce::JSON::parse (file.loadFileAsString());
    auto* object = json.getProperty ("values", {}).getDynamicObject();
    if (object == nullptr)
        return fail (file.getFileName() + " is not a preset file");
    for (const auto& p : object->getProperties())
        values[p.name.toString()] = p.value.toString();
    return true;
}

struct Levels
{
    float maxShortTerm = -100.0f, truePeak = -100.0f;
};

Levels measure (const juce::AudioBuffer<float>& audio, double rate)
{
    ndsp::LufsMeter lufs;
    ndsp::TruePeakMeter tp;
    const int channels = std::min (2, audio.getNumChannels());
    lufs.prepare (rate, channels);
    tp.prepare (rate, channels);
    Levels l;
    for (int start = 0; start < audio.getNumSamples(); start += 512)
    {
        const int n = std::min (512, audio.getNumSamples() - start);
        const juce::AudioBuffer<float> block (const_cast<float* const*> (audio.getArrayOfReadPointers()), channels, start, n);
        lufs.process (block);
        l.truePeak = std::max (l.truePeak, tp.process (block));
        l.maxShortTerm = std::max (l.maxShortTerm, lufs.getShortTerm());
    }
    return l;
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
    if (stream == nullptr)
        return fail ("cannot write " + file.getFullPathName());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned) audio.getNumChannels(), 32, {}, 0));
    if (writer == nullptr)
        return fail ("cannot write a WAV file at this rate or channel count");
    stream.release();   // the writer owns it now
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()) || fail ("writing the WAV failed");
}

void listParameters (juce::AudioPluginInstance& plugin)
{
    std::printf ("%s (%s): %d parameter(s), latency %d\n", plugin.getName().toRawUTF8(),
                 plugin.getPluginDescription().pluginFormatName.toRawUTF8(), plugin.getParameters().size(),
                 plugin.getLatencySamples());
    for (auto* p : plugin.getParameters())
    {
        const auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
        std::printf ("  %-12s %-14s %s%s\n", hosted != nullptr ? hosted->getParameterID().toRawUTF8() : "",
                     p->getName (64).toRawUTF8(), p->getCurrentValueAsText().toRawUTF8(),
                     p == plugin.getBypassParameter() ? "  (host bypass)" : "");
    }
}

int run (Options& o)
{
    juce::String inputName;
    auto input = makeInput (o, inputName);
    if (input.getNumSamples() == 0)
        return 1;

    auto loaded = quorvi::host::load (o.bundle, o.sampleRate, o.block);
    if (loaded.plugin == nullptr)
        return fail (loaded.error), 1;
    auto& plugin = *loaded.plugin;
    if (o.list)
    {
        quorvi::host::prepare (plugin, o.sampleRate, o.block);
        listParameters (plugin);
        return 0;
    }

    // The widest of the plug-in's main buses; a mono input feeds every channel.
    const int channels = std::max (1, std::max (plugin.getMainBusNumInputChannels(), plugin.getMainBusNumOutputChannels()));
    juce::AudioBuffer<float> audio (channels, input.getNumSamples());
    for (int ch = 0; ch < channels; ++ch)
        audio.copyFrom (ch, 0, input, std::min (ch, input.getNumChannels() - 1), 0, input.getNumSamples());

    std::map<juce::String, juce::String> values;
    if (o.preset.isNotEmpty())
    {
        const auto file = findPreset (o.preset, o.bundle, plugin.getName());
        if (file == juce::File())
            return fail ("no preset named " + o.preset + " for " + plugin.getName()), 1;
        if (! readPresetValues (file, values))
            return 1;

        // As the plug-in applies a preset: sound parameters it does not list
        // return to their defaults; utility parameters keep their values.
        juce::Array<juce::AudioProcessorParameter*> utilities;
        for (const auto& id : nui::utilityParamIds())
            if (auto* p = quorvi::host::findParameter (plugin, id))
                utilities.add (p);
        for (auto* p : plugin.getParameters())
            if (! utilities.contains (p) && p != plugin.getBypassParameter())
                p->setValueNotifyingHost (p->getDefaultValue());
        std::printf ("preset       %s\n", file.getFileNameWithoutExtension().toRawUTF8());
    }
    for (const auto& [id, v] : o.sets)
        values[id] = v;
    for (const auto& [id, v] : values)
    {
        auto* p = quorvi::host::findParameter (plugin, id);
        if (p == nullptr)
            return fail ("the plug-in has no parameter " + id), 1;
        if (! quorvi::host::setPlainValue (*p, v))
            return fail ("parameter " + id + " does not take " + v), 1;
        if (o.sets.end() != std::find_if (o.sets.begin(), o.sets.end(), [&] (const auto& kv) { return kv.first == id; }))
            std::printf ("set          %s = %s\n", id.toRawUTF8(), v.toRawUTF8());
    }

    juce::MidiBuffer midi;
    if (o.midiFile != juce::File())
    {
        juce::FileInputStream in (o.midiFile);
        juce::MidiFile file;
        if (! in.openedOk() || ! file.readFrom (in))
            return fail ("cannot read MIDI file " + o.midiFile.getFullPathName()), 1;
        file.convertTimestampTicksToSeconds();
        for (int t = 0; t < file.getNumTracks(); ++t)
            for (auto* e : *file.getTrack (t))
                midi.addEvent (e->message, (int) (e->message.getTimeStamp() * o.sampleRate));
    }

    plugin.enableAllBuses();
    // An offline render: the plug-in may take its time, and must give the
    // same result on every run.
    plugin.setNonRealtime (true);
    quorvi::host::prepare (plugin, o.sampleRate, o.block);
    const auto inLevels = measure (audio, o.sampleRate);

    quorvi::host::OfflinePlayHead playHead (o.tempo, o.playing, o.sampleRate);
    const double cpu = quorvi::host::render (plugin, audio, o.hostBlock, midi, &playHead);
    // LV2 plug-ins report latency through a port that is read while they run.
    quorvi::host::settle();
    const int latency = plugin.getLatencySamples();
    plugin.releaseResources();

    const auto outLevels = measure (audio, o.sampleRate);
    if (! writeWav (o.output, audio, o.sampleRate))
        return 1;

    const double seconds = audio.getNumSamples() / o.sampleRate;
    std::printf ("plug-in      %s (%s)\n", plugin.getName().toRawUTF8(), plugin.getPluginDescription().pluginFormatName.toRawUTF8());
    std::printf ("input        %s, %.2f s, %d channel(s), %.0f Hz, blocks %d (host %d)\n", inputName.toRawUTF8(), seconds,
                 channels, o.sampleRate, o.block, o.hostBlock);
    std::printf ("latency      %d samples (%.2f ms)\n", latency, 1000.0 * latency / o.sampleRate);
    std::printf ("input level  %.2f LUFS short-term max, %.2f dBTP\n", inLevels.maxShortTerm, inLevels.truePeak);
    std::printf ("output level %.2f LUFS short-term max, %.2f dBTP\n", outLevels.maxShortTerm, outLevels.truePeak);
    std::printf ("cpu          %.1fx real time\n", cpu > 0.0 ? seconds / cpu : 0.0);
    std::printf ("wrote        %s\n", o.output.getFullPathName().toRawUTF8());
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    Options options;
    if (! parse (argc, argv, options))
        return 2;

    juce::ScopedJuceInitialiser_GUI juce;
    const int result = run (options);
    juce::DeletedAtShutdown::deleteAll();
    return result;
}

// quorvi-render: loads a built VST3 or LV2 bundle the way a host does, runs
// audio through it offline, writes the result and prints a short report.
#include "Host.h"
#include "StateFile.h"
#include "Watchdog.h"

#include "dsp/Meters.h"
#include "tools/common/Speech.h"
#include "ui/FileReader.h"
#include "ui/PresetFiles.h"
#include "ui/SnapshotDemo.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const char* const usageText = R"(usage: quorvi-render <plugin.vst3|plugin.lv2|LV2 plug-in URI> [options]
  --plugin URI|INDEX   the plug-in to load from a bundle holding several (an LV2
                       plug-in's URI, a VST3 class's name, or its index as listed
                       when the bundle is given without it)
  --in FILE            audio file to process (WAV, FLAC, AIFF, Ogg)
  --signal NAME        generated input instead: degraded-speech (default; silence
                       for an instrument given --midi), speech, sine:<Hz>, noise,
                       silence, beat (a kick and snare, 120 BPM)
  --seconds S          length of a generated signal (default: the speech, else 5)
  --out FILE           processed WAV to write (default: render.wav); never the input,
                       a folder or a special file. The WAV is written beside it and
                       replaces it only once complete: a failed render leaves it as it was
  --state FILE         restore a host state saved with --save-state first
                       (then --preset, then --set); a damaged one is refused
                       before the plug-in is loaded
  --save-state FILE    write the host state after the render
  --preset NAME|FILE   apply a factory preset by name (from the Presets folder the
                       build writes beside the bundle, else the user's presets)
                       or a preset file (.qvrpreset), as the plug-in's own preset
                       loading applies it
  --set ID=VALUE       set a parameter in plain units (repeatable), e.g. --set fix=80;
                       read back after the first block: a value the plug-in did not
                       take is an error
  --automate ID=VALUE@S
                       set a parameter while playing, from the first host block
                       starting at or after S seconds (repeatable), e.g.
                       --automate bypass=1@1.0 --automate bypass=0@1.5
  --rate HZ            sample rate (default: the input file's, else 48000)
  --block N            block size the plug-in is prepared for (default 512)
  --host-block N       block size the host passes (default and at most: --block)
  --tempo BPM          host tempo (default 120)
  --start BEATS        host position of the first sample, in quarter notes (default 0)
  --stopped            host transport stopped (default playing)
  --sidechain FILE     audio file (or a signal name as --signal takes them) fed to
                       the plug-in's sidechain input, which is enabled for it; without
                       it the sidechain stays off. Fitted to the input's length
  --midi FILE          standard MIDI file played to the plug-in
  --list               print the parameters the host sees and the latency it
                       reports at prepare (after --state, --preset, --set) and stop;
                       a VST3 wrapper's MIDI controller proxies are counted in one line

A plug-in without audio outputs has nothing to write: it is refused (exit 1).
A render holds its audio in memory: one that would need more than 2048 MB
(about 23 minutes of stereo at 48 kHz) is refused before it starts.
A plug-in that hangs (90 s loading, 60 s preparing or in one block, 30 s
unloading) or crashes is given up on with a message naming the stage.
Exit status: 0 rendered, 1 failed, 2 refused arguments or values.
)";

// The memory a render may hold for its audio: input, rate-converted copy,
// the plug-in's buffer and the WAV being written.
constexpr juce::int64 maxRenderBytes = (juce::int64) 2048 * 1024 * 1024;

// What a render of `frames` frames at the plug-in's rate holds, in bytes.
juce::int64 renderBytes (juce::int64 inputFrames, int inputChannels, juce::int64 frames, int channels)
{
    return (juce::int64) sizeof (float) * (2 * inputFrames * inputChannels + 2 * frames * channels);
}

// How long a plug-in may take in each stage before the tool gives up on it
// (a heavily loaded machine loads LSP's 48-channel sampler in some 40 s).
// QUORVI_RENDER_STAGE_LIMIT (seconds) shortens them all, for the tests that
// show a stuck plug-in refused.
double stageLimit (double seconds)
{
    const auto* limit = std::getenv ("QUORVI_RENDER_STAGE_LIMIT");
    const double cap = limit != nullptr ? std::atof (limit) : 0.0;
    return cap > 0.0 ? std::min (seconds, cap) : seconds;
}
const double loadingSeconds = stageLimit (90.0), preparingSeconds = stageLimit (60.0), blockSeconds = stageLimit (60.0),
             unloadingSeconds = stageLimit (30.0);

struct Options
{
    juce::String target, pick;   // the bundle's path or the LV2 URI as given; --plugin
    juce::File bundle, input, output { juce::File::getCurrentWorkingDirectory().getChildFile ("render.wav") };
    juce::File midiFile, state, saveState;
    juce::String preset;
    juce::String signal { "degraded-speech" };
    bool signalGiven = false;   // --signal named one: the default is not taken
    juce::String sidechain;
    double seconds = 0.0, sampleRate = 0.0, tempo = 120.0, start = 0.0;
    int block = 512, hostBlock = 0;
    bool playing = true, list = false;
    std::vector<std::pair<juce::String, juce::String>> sets;
    struct Change
    {
        juce::String id, value;
        double seconds = 0.0;
    };
    std::vector<Change> automation;
};

bool fail (const juce::String& message)
{
    std::fprintf (stderr, "quorvi-render: %s\n", message.toRawUTF8());
    return false;
}

// --out names the file written: through a link, the file it points to. It
// must be a regular file or not exist yet, in an existing folder, and never
// the input, however either is named.
bool checkOutput (Options& o)
{
    const auto path = o.output.getFullPathName();
    if (o.output.isSymbolicLink())
    {
        char* real = ::realpath (path.toRawUTF8(), nullptr);
        if (real == nullptr)
            return fail ("--out " + path + " is a link to nothing");
        o.output = juce::File (juce::String::fromUTF8 (real));
        std::free (real);
    }

    struct stat out {};
    if (::stat (o.output.getFullPathName().toRawUTF8(), &out) == 0)
    {
        if (S_ISDIR (out.st_mode))
            return fail ("--out " + path + " is a folder, not a file to write");
        if (! S_ISREG (out.st_mode))
            return fail ("--out " + path + " is not a regular file (a device, pipe or socket); it is left alone");

        struct stat in {};
        if (o.input != juce::File() && ::stat (o.input.getFullPathName().toRawUTF8(), &in) == 0
            && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
            return fail ("--out " + path + " is the input file; writing it would destroy the input");
    }
    else if (errno != ENOENT)
        return fail ("--out " + path + ": " + juce::String (std::strerror (errno)));

    if (! o.output.getParentDirectory().isDirectory())
        return fail ("--out " + path + ": the folder " + o.output.getParentDirectory().getFullPathName() + " does not exist");
    return true;
}

bool parse (int argc, char** argv, Options& o)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    if (args.isEmpty() || args[0].startsWith ("-"))
        return fail ("no plug-in bundle given\n" + juce::String (usageText));

    o.target = args[0];
    // A path that does not exist may be an installed LV2 plug-in's URI.
    if (cwd.getChildFile (args[0]).exists())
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
        else if (a == "--signal") { o.signal = value(); o.signalGiven = true; }
        else if (a == "--out") o.output = cwd.getChildFile (value());
        else if (a == "--preset") o.preset = value();
        else if (a == "--plugin") { o.pick = value(); if (o.pick.isEmpty()) return fail ("--plugin needs a URI, name or index"); }
        else if (a == "--midi") o.midiFile = cwd.getChildFile (value());
        else if (a == "--state") o.state = cwd.getChildFile (value());
        else if (a == "--save-state") o.saveState = cwd.getChildFile (value());
        else if (a == "--sidechain") { o.sidechain = value(); if (o.sidechain.isEmpty()) return fail ("--sidechain needs a file or a signal"); }
        else if (a == "--start") { if (! number (0.0, 1.0e6, o.start)) return fail ("--start needs 0..1000000 beats"); }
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
        else if (a == "--automate")
        {
            const auto text = value();
            const auto at = text.fromLastOccurrenceOf ("@", false, false).trim();
            const auto kv = text.upToLastOccurrenceOf ("@", false, false);
            const double when = at.getDoubleValue();
            if (! text.contains ("@") || ! kv.contains ("=") || at.isEmpty() || ! at.containsOnly ("0123456789.") || when > 86400.0)
                return fail ("--automate needs ID=VALUE@SECONDS, got " + text);
            o.automation.push_back ({ kv.upToFirstOccurrenceOf ("=", false, false).trim(),
                                      kv.fromFirstOccurrenceOf ("=", false, false).trim(), when });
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
    return checkOutput (o);
}

bool isSignalName (const juce::String& name)
{
    return name == "degraded-speech" || name == "speech" || name.startsWith ("sine:") || name == "noise" || name == "silence"
        || name == "beat";
}

// A generated signal of `length` samples; the speech signals keep their own
// length unless `fitLength`. Empty after a message when it cannot be made.
juce::AudioBuffer<float> generate (const juce::String& signal, double fs, int length, bool fitLength)
{
    if (signal == "degraded-speech" || signal == "speech")
    {
        auto s = signal == "speech" ? quorvi::synthesiseSpeech (fs) : quorvi::degradedSpeech (fs);
        if (s.getNumSamples() == 0)
            fail ("espeak-ng is needed for the speech signals; give --in FILE instead");
        else if (fitLength)
            s.setSize (1, length, true, true);
        return s;
    }

    juce::AudioBuffer<float> s (1, length);
    s.clear();
    juce::Random random (5);
    if (signal.startsWith ("sine:"))
    {
        const double hz = signal.fromFirstOccurrenceOf (":", false, false).getDoubleValue();
        if (hz <= 0.0 || hz >= fs / 2)
        {
            fail ("sine frequency must lie between 0 and half the sample rate");
            return {};
        }
        for (int i = 0; i < length; ++i)
            s.setSample (0, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / fs));
    }
    else if (signal == "noise")
    {
        for (int i = 0; i < length; ++i)
            s.setSample (0, i, 0.25f * (random.nextFloat() * 2.0f - 1.0f));
    }
    else if (signal == "beat")
    {
        double kickEnv = 0.0;
        for (int i = 0; i < length; ++i)
            s.setSample (0, i, nui::demoBeatSample (0.02 + (i + 1) / fs, kickEnv, random));
    }
    else if (signal != "silence")
    {
        fail ("unknown signal " + signal);
        return {};
    }
    return s;
}

juce::AudioBuffer<float> makeInput (Options& o, juce::String& description)
{
    if (o.input != juce::File())
    {
        double rate = 0.0;
        juce::String error, warning;
        auto audio = quorvi::readAudioFile (o.input, rate, error, &warning, maxRenderBytes / 4);
        if (audio.getNumSamples() == 0)
        {
            fail (error);
            return {};
        }
        if (warning.isNotEmpty())
            std::fprintf (stderr, "quorvi-render: warning: %s\n", warning.toRawUTF8());
        const auto frames = (juce::int64) ((double) audio.getNumSamples() * (o.sampleRate > 0.0 ? o.sampleRate / rate : 1.0));
        if (renderBytes (audio.getNumSamples(), audio.getNumChannels(), frames, 2) > maxRenderBytes)
        {
            fail (o.input.getFileName() + " needs more than the " + juce::String (maxRenderBytes / (1024 * 1024))
                  + " MB a render may hold");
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
    const auto frames = (juce::int64) ((o.seconds > 0.0 ? o.seconds : 5.0) * fs);
    if (renderBytes (frames, 1, frames, 2) > maxRenderBytes)
    {
        fail ("--seconds " + juce::String (o.seconds) + " at " + juce::String (fs) + " Hz needs more than the "
              + juce::String (maxRenderBytes / (1024 * 1024)) + " MB a render may hold");
        return {};
    }
    description = o.signal;
    return generate (o.signal, fs, (int) frames, o.seconds > 0.0);
}

// The sidechain: a signal by name or an audio file at the render's rate,
// cut or padded with silence to `length` samples. Empty after a message
// when it cannot be read.
juce::AudioBuffer<float> makeSidechain (const Options& o, int length)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    if (isSignalName (o.sidechain) && ! cwd.getChildFile (o.sidechain).existsAsFile())
    {
        auto s = generate (o.sidechain, o.sampleRate, length, true);
        if (s.getNumSamples() == 0)
            fail ("--sidechain " + o.sidechain + ": the signal cannot be made");
        return s;
    }

    const auto file = cwd.getChildFile (o.sidechain);
    double rate = 0.0;
    juce::String error, warning;
    auto audio = quorvi::readAudioFile (file, rate, error, &warning, maxRenderBytes / 4);
    if (audio.getNumSamples() == 0)
    {
        fail ("cannot read the sidechain file " + file.getFullPathName() + ": " + error);
        return {};
    }
    if (warning.isNotEmpty())
        std::fprintf (stderr, "quorvi-render: warning: sidechain: %s\n", warning.toRawUTF8());
    audio = quorvi::resample (audio, rate, o.sampleRate);
    audio.setSize (audio.getNumChannels(), length, true, true);
    return audio;
}

// A preset given by file, or by name among the factory presets the build wrote
// beside the bundle (<config>/Presets) and the user's own presets.
juce::File findPreset (const juce::String& preset, const juce::File& bundle, const juce::String& productName)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    if (preset.endsWithIgnoreCase (nui::presetFileExtension) && cwd.getChildFile (preset).existsAsFile())
        return cwd.getChildFile (preset);

    const auto fileName = juce::File::createLegalFileName (preset) + nui::presetFileExtension;
    juce::Array<juce::File> folders;
    if (bundle != juce::File())
        folders.add (bundle.getParentDirectory().getSiblingFile ("Presets"));
    // The folder the product's own editor saves user presets to.
    folders.add (nui::presetFolder (productName).getChildFile ("User"));
    for (const auto& folder : folders)
    {
        // Names are compared as the files were named, never used as paths.
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*" + juce::String (nui::presetFileExtension)))
            if (f.getFileName().equalsIgnoreCase (fileName))
                return f;
    }
    return {};
}

// Reads a .qvrpreset file the way the plug-ins read presets: regular files
// only, bounded in size and nesting.
std::optional<nui::Preset> readPreset (const juce::File& file)
{
    juce::String why;
    auto preset = nui::readPresetFile (file, nui::PresetReadMode::scan, &why);
    if (! preset)
        fail ("cannot use the preset " + file.getFullPathName() + ": " + why);
    return preset;
}

// The largest host state read: a captured song's state holds its audio coded
// (about 45 MB as a VST3 host holds a six-minute capture); ten minutes of
// stereo that cannot be coded smaller than its 16 bits, kept twice, come to
// some 410 MB.
constexpr juce::int64 maxStateBytes = (juce::int64) 512 * 1024 * 1024;

// A host state as --save-state wrote it, read whole: a regular file of a
// bounded size, so a wrong path can neither hang nor eat the memory. Its
// sizes and structure are checked before any plug-in is loaded: the hosting
// code that decodes it next trusts them.
bool readState (const juce::File& file, bool lv2, juce::MemoryBlock& state)
{
    auto read = nui::readRegularFile (file, maxStateBytes);
    if (read.ok() && read.data.isEmpty())
        read.error = "it is empty";
    if (! read.ok())
        return fail ("cannot read the state file " + file.getFullPathName() + ": " + read.error);
    if (const auto why = quorvi::host::whyNotRestorable (read.data, lv2); why.isNotEmpty())
        return fail ("cannot use the state file " + file.getFullPathName() + ": " + why + "; no plug-in was loaded");
    state = std::move (read.data);
    return true;
}

// Where --save-state may write: checked before the render, as --out is.
bool checkStateOutput (const Options& o)
{
    const auto& f = o.saveState;
    if (f.isDirectory())
        return fail ("--save-state " + f.getFullPathName() + " is a folder, not a file to write");
    if (f.exists() && ! f.existsAsFile())
        return fail ("--save-state " + f.getFullPathName() + " is not a regular file; it is left alone");
    if (! f.getParentDirectory().isDirectory())
        return fail ("--save-state " + f.getFullPathName() + ": the folder " + f.getParentDirectory().getFullPathName() + " does not exist");
    if (f == o.output || f == o.input || f == o.state)
        return fail ("--save-state " + f.getFullPathName() + " is also the input or output of this render");
    return true;
}

// Writes the state beside the file and renames it over the file once whole.
bool writeState (juce::AudioPluginInstance& plugin, const juce::File& file)
{
    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    juce::TemporaryFile temp (file);
    if (state.isEmpty() || ! temp.getFile().replaceWithData (state.getData(), state.getSize())
        || ! temp.overwriteTargetFileWithTemporary())
        return fail ("cannot write the state file " + file.getFullPathName());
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

// Writes the WAV beside the target and renames it over the target only once
// all of it is on disk: the target is replaced whole or left as it was, and
// nothing is left behind on failure.
bool writeWav (const juce::File& target, const juce::AudioBuffer<float>& audio, double rate)
{
    juce::MemoryBlock bytes;
    {
        juce::MemoryOutputStream stream (bytes, false);
        if (! quorvi::writeFloatWav (stream, audio, rate))
            return fail ("cannot write a WAV file of " + juce::String (audio.getNumChannels()) + " channel(s) and "
                         + juce::String (audio.getNumSamples()) + " frames");
    }

    struct stat existing {};
    const bool replacing = ::stat (target.getFullPathName().toRawUTF8(), &existing) == 0;
    if (replacing && ! S_ISREG (existing.st_mode))
        return fail (target.getFullPathName() + " is no longer a regular file; it is left alone");

    auto name = (target.getParentDirectory().getFullPathName() + "/." + target.getFileName() + ".XXXXXX").toStdString();
    const int fd = ::mkstemp (name.data());
    if (fd < 0)
        return fail ("cannot write " + target.getFullPathName() + ": cannot create a file in "
                     + target.getParentDirectory().getFullPathName() + " (" + juce::String (std::strerror (errno)) + ")");

    const auto abandon = [&] (const juce::String& what, int error)
    {
        ::unlink (name.c_str());
        return fail ("cannot write " + target.getFullPathName() + ": " + what + " (" + juce::String (std::strerror (error)) + ")");
    };

    const auto* data = static_cast<const char*> (bytes.getData());
    for (size_t done = 0; done < bytes.getSize();)
    {
        const auto n = ::write (fd, data + done, bytes.getSize() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            const int error = n < 0 ? errno : ENOSPC;
            ::close (fd);
            return abandon ("writing failed", error);
        }
        done += (size_t) n;
    }

    // The replaced file's permissions, or what a new file would get.
    const auto mask = ::umask (0);
    ::umask (mask);
    ::fchmod (fd, replacing ? (existing.st_mode & 07777) : (0666 & ~mask));
    if (::fsync (fd) != 0 && errno != EINVAL)
    {
        const int error = errno;
        ::close (fd);
        return abandon ("writing failed", error);
    }
    if (::close (fd) != 0)
        return abandon ("writing failed", errno);
    if (::rename (name.c_str(), target.getFullPathName().toRawUTF8()) != 0)
        return abandon ("replacing it failed", errno);
    return true;
}

// The plug-in's own parameters; the controller proxies a VST3 wrapper adds
// (some two thousand) are counted in one line, as hosts hide them.
void listParameters (juce::AudioPluginInstance& plugin)
{
    juce::Array<juce::AudioProcessorParameter*> own;
    for (auto* p : plugin.getParameters())
        if (! quorvi::host::isMidiControllerParameter (*p))
            own.add (p);
    const int proxies = plugin.getParameters().size() - own.size();

    std::printf ("%s (%s): %d parameter(s), latency %d\n", plugin.getName().toRawUTF8(),
                 plugin.getPluginDescription().pluginFormatName.toRawUTF8(), own.size(), plugin.getLatencySamples());
    for (auto* p : own)
    {
        const auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
        std::printf ("  %-12s %-14s %s%s\n", hosted != nullptr ? hosted->getParameterID().toRawUTF8() : "",
                     p->getName (64).toRawUTF8(), quorvi::host::valueText (*p).toRawUTF8(),
                     p == plugin.getBypassParameter() ? "  (host bypass)" : "");
    }
    if (proxies > 0)
        std::printf ("  +%d MIDI controller proxies hidden\n", proxies);
}

// Ends the render's watched stages in order as the plug-in goes: once the
// report is out, unloading is watched too, and what was printed is flushed
// first so it reaches the reader even if the plug-in never lets go.
struct UnloadWatch
{
    quorvi::host::Watchdog& watchdog;
    ~UnloadWatch()
    {
        std::fflush (stdout);
        watchdog.stage ("unloading", unloadingSeconds);
    }
};

int run (Options& o, quorvi::host::Watchdog& watchdog)
{
    // The state files are checked before anything is loaded or written.
    if (o.saveState != juce::File() && ! checkStateOutput (o))
        return 2;
    juce::MemoryBlock state;
    if (o.state != juce::File() && ! readState (o.state, quorvi::host::namesLv2Plugin (o.target), state))
        return 1;

    juce::String inputName;
    auto input = makeInput (o, inputName);
    if (input.getNumSamples() == 0)
        return 1;
    juce::AudioBuffer<float> sidechain;
    if (o.sidechain.isNotEmpty())
    {
        sidechain = makeSidechain (o, input.getNumSamples());
        if (sidechain.getNumSamples() == 0)
            return 1;
    }

    watchdog.stage ("loading", loadingSeconds);
    auto loaded = quorvi::host::load (o.target, o.pick, o.sampleRate, o.block);
    const UnloadWatch unloadWatch { watchdog };
    if (loaded.plugin == nullptr)
        return fail (loaded.error), loaded.unpicked ? 2 : 1;
    auto& plugin = *loaded.plugin;
    if (! state.isEmpty())
    {
        plugin.setStateInformation (state.getData(), (int) state.getSize());
        std::printf ("state        %s\n", o.state.getFileName().toRawUTF8());
    }

    // The main buses; a sidechain (input bus 1) only when one is given.
    for (const bool isInput : { true, false })
        if (auto* bus = plugin.getBus (isInput, 0))
            bus->enable (true);
    // An LV2 plug-in may read every port it has (a crossfader's second
    // input, a sidechain) and has no notion of a bus switched off: every bus
    // is on and gets a buffer, silent unless fed.
    if (plugin.getPluginDescription().pluginFormatName == "LV2")
        for (const bool isInput : { true, false })
            for (int i = 1; i < plugin.getBusCount (isInput); ++i)
                plugin.getBus (isInput, i)->enable (true);
    int sidechainChannels = 0;
    if (sidechain.getNumSamples() > 0)
    {
        auto* bus = plugin.getBus (true, 1);
        if (bus == nullptr || ! bus->enable (true) || bus->getNumberOfChannels() == 0)
            return fail ("--sidechain: " + plugin.getName() + " (" + plugin.getPluginDescription().pluginFormatName
                         + ") has no sidechain input"), 2;
        sidechainChannels = bus->getNumberOfChannels();
    }

    // A plug-in that writes no audio (a trigger, an analyser) has nothing to
    // render: saying so beats a file of its input passed off as output.
    if (! o.list && plugin.getTotalNumOutputChannels() == 0)
        return fail (plugin.getName() + " has no audio output (it takes " + juce::String (plugin.getTotalNumInputChannels())
                     + " audio input channel(s)): there is no output to write (--list shows its parameters)"), 1;

    // An instrument plays the MIDI it is given; the default speech would only
    // leak through those with audio inputs. Silence unless asked otherwise.
    if (o.midiFile != juce::File() && o.input == juce::File() && ! o.signalGiven && loaded.instrument)
    {
        input.clear();
        inputName = "silence";
    }

    // The widest of the plug-in's main buses; a mono input feeds every channel.
    // The sidechain's channels follow the main input's in the host buffer.
    const int channels = std::max (1, std::max (plugin.getMainBusNumInputChannels(), plugin.getMainBusNumOutputChannels()));
    const int mainInputs = plugin.getMainBusNumInputChannels();
    const int outputChannels = plugin.getMainBusNumOutputChannels() > 0 ? plugin.getMainBusNumOutputChannels()
                                                                         : plugin.getTotalNumOutputChannels();
    // Every channel of every enabled bus gets a buffer, also those of buses a
    // plug-in keeps on (an LV2 plug-in's sidechain or extra outputs): they
    // take silence in and their output is dropped.
    const int bufferChannels = std::max ({ channels, mainInputs + sidechainChannels, plugin.getTotalNumInputChannels(),
                                           plugin.getTotalNumOutputChannels() });
    if (renderBytes (input.getNumSamples(), input.getNumChannels(), input.getNumSamples(), bufferChannels) > maxRenderBytes)
        return fail ("the input on " + juce::String (bufferChannels) + " channels needs more than the "
                     + juce::String (maxRenderBytes / (1024 * 1024)) + " MB a render may hold"), 1;
    juce::AudioBuffer<float> audio (bufferChannels, input.getNumSamples());
    audio.clear();
    for (int ch = 0; ch < channels; ++ch)
        audio.copyFrom (ch, 0, input, std::min (ch, input.getNumChannels() - 1), 0, input.getNumSamples());
    for (int ch = 0; ch < sidechainChannels; ++ch)
        audio.copyFrom (mainInputs + ch, 0, sidechain, std::min (ch, sidechain.getNumChannels() - 1), 0, input.getNumSamples());

    // Every value set before playing reaches the plug-in after prepare, before
    // the first block, the way --automate delivers it (see Automation); --set
    // values reach it before prepare as well.
    std::vector<quorvi::host::Automation> atStart;
    if (o.preset.isNotEmpty())
    {
        const auto file = findPreset (o.preset, o.bundle, plugin.getName());
        if (file == juce::File())
            return fail ("no preset named " + o.preset + " for " + plugin.getName() + " (looked in "
                         + nui::presetFolder (plugin.getName()).getChildFile ("User").getFullPathName() + ")"), 2;
        const auto preset = readPreset (file);
        if (! preset)
            return 2;

        // As the plug-in's own preset loading applies it: listed sound
        // parameters get their value, the others their default, utility
        // parameters and the host's bypass keep theirs.
        juce::Array<juce::AudioProcessorParameter*> handled;
        if (auto* bypass = plugin.getBypassParameter())
            handled.add (bypass);
        for (const auto& id : nui::utilityParamIds())
            if (auto* p = quorvi::host::findParameter (plugin, id))
                handled.add (p);
        for (const auto& v : preset->values)
        {
            const auto write = nui::presetWriteFor (*preset, v.id);
            if (! write.applies)
                continue;
            auto* p = quorvi::host::findParameter (plugin, v.id);
            if (p == nullptr)
                return fail ("the preset's " + v.id + " = " + juce::String (v.value) + ": the plug-in has no parameter " + v.id), 2;
            if (handled.contains (p))
                continue;
            handled.add (p);
            if (! write.plainValue)
            {
                atStart.push_back ({ 0, p, {}, p->getDefaultValue() });
                continue;
            }
            const auto text = juce::String (*write.plainValue);
            const float was = p->getValue();
            const auto result = quorvi::host::setPlainValue (*p, text);
            p->setValueNotifyingHost (was);
            if (! result.accepted)
                return fail ("the preset's " + v.id + " = " + text + ": " + v.id + " takes " + quorvi::host::acceptedValues (*p)), 2;
            if (result.warning.isNotEmpty())
                std::fprintf (stderr, "quorvi-render: warning: the preset's %s: %s\n", v.id.toRawUTF8(), result.warning.toRawUTF8());
            atStart.push_back ({ 0, p, text });
        }
        // The wrapper's controller parameters are not the plug-in's: setting
        // them to their defaults would send a full-down pitch bend.
        for (auto* p : plugin.getParameters())
            if (! handled.contains (p) && ! quorvi::host::isMidiControllerParameter (*p))
                atStart.push_back ({ 0, p, {}, p->getDefaultValue() });
        std::printf ("preset       %s\n", file.getFileNameWithoutExtension().toRawUTF8());
    }

    // --set: checked now and left set, as a host restoring a session sets
    // values before it prepares a plug-in: what the plug-in reports at
    // prepare (its latency) then already follows the values its first block
    // runs with, and no change has to travel back to the host after that
    // block. Also delivered with the preset's values, and read back once the
    // first block has run.
    struct SetCheck
    {
        juce::String id, value;
        juce::AudioProcessorParameter* parameter = nullptr;
        float expected = 0.0f;
    };
    std::vector<SetCheck> setChecks;
    for (const auto& [id, v] : o.sets)
    {
        const auto source = "--set " + id + "=" + v;
        auto* p = quorvi::host::findParameter (plugin, id);
        if (p == nullptr)
            return fail (source + ": the plug-in has no parameter " + id), 2;
        const auto result = quorvi::host::setPlainValue (*p, v);
        const float expected = p->getValue();
        if (! result.accepted)
            return fail (source + ": " + id + " takes " + quorvi::host::acceptedValues (*p)), 2;
        if (result.warning.isNotEmpty())
            std::fprintf (stderr, "quorvi-render: warning: %s: %s\n", source.toRawUTF8(), result.warning.toRawUTF8());
        atStart.push_back ({ 0, p, v });
        // A parameter set twice holds the later value: only that one is checked.
        setChecks.erase (std::remove_if (setChecks.begin(), setChecks.end(), [p] (const SetCheck& c) { return c.parameter == p; }),
                         setChecks.end());
        setChecks.push_back ({ id, v, p, expected });
    }

    // What each --set came to, as the plug-in reports it after the first block.
    juce::StringArray setReport, notTaken;
    const auto readBack = [&]
    {
        for (const auto& c : setChecks)
        {
            const float got = c.parameter->getValue();
            const int steps = c.parameter->getNumSteps();
            const float tolerance = c.parameter->isDiscrete() && steps > 1 && steps < 0x7fffffff ? 0.45f / (float) (steps - 1) : 1.0e-3f;
            const auto shown = quorvi::host::valueText (*c.parameter);
            setReport.add (c.id + " = " + shown);
            if (! (std::abs (got - c.expected) <= tolerance))
                notTaken.add ("--set " + c.id + "=" + c.value + " did not take: the plug-in reports " + shown);
        }
    };
    const auto reportSets = [&]
    {
        for (const auto& line : setReport)
            std::printf ("set          %s\n", line.toRawUTF8());
        for (const auto& line : notTaken)
            fail (line);
        return notTaken.isEmpty();
    };

    // Automation is checked before anything plays: an unknown parameter or a
    // value it cannot take stops the render. The check sets and restores it.
    std::vector<quorvi::host::Automation> automation = atStart;
    for (const auto& change : o.automation)
    {
        const auto source = "--automate " + change.id + "=" + change.value;
        auto* p = quorvi::host::findParameter (plugin, change.id);
        if (p == nullptr)
            return fail (source + ": the plug-in has no parameter " + change.id), 2;
        const float was = p->getValue();
        const bool accepted = quorvi::host::setPlainValue (*p, change.value).accepted;
        p->setValueNotifyingHost (was);
        if (! accepted)
            return fail (source + ": " + change.id + " takes " + quorvi::host::acceptedValues (*p)), 2;
        automation.push_back ({ (int) std::llround (change.seconds * o.sampleRate), p, change.value });
    }

    if (o.list)
    {
        // An LV2 plug-in reports its latency, and the values it starts with,
        // while it runs: one silent block, as a host runs after activating it.
        watchdog.stage ("preparing to play", preparingSeconds);
        quorvi::host::prepare (plugin, o.sampleRate, o.block);
        juce::AudioBuffer<float> silence (bufferChannels, o.block);
        silence.clear();
        watchdog.stage ("playing a block", blockSeconds);
        quorvi::host::render (plugin, silence, o.block, {}, nullptr, atStart, readBack, &watchdog.progress());
        // The reports travel through the message thread: give a loaded
        // machine time to deliver them (an instrument reports a change from
        // its timer): half a second at least, 2 s for a plug-in without latency.
        for (int i = 0; i < 40 && (i < 10 || plugin.getLatencySamples() == 0); ++i)
            quorvi::host::settle();
        listParameters (plugin);
        return reportSets() ? 0 : 1;
    }

    juce::MidiBuffer midi;
    if (o.midiFile != juce::File())
    {
        // A MIDI file of a song is well under a few megabytes.
        const auto read = nui::readRegularFile (o.midiFile, 16 * 1024 * 1024);
        if (! read.ok())
            return fail ("cannot read MIDI file " + o.midiFile.getFullPathName() + ": " + read.error), 1;
        juce::MemoryInputStream in (read.data, false);
        juce::MidiFile file;
        if (! file.readFrom (in))
            return fail ("cannot read MIDI file " + o.midiFile.getFullPathName()), 1;
        file.convertTimestampTicksToSeconds();
        for (int t = 0; t < file.getNumTracks(); ++t)
            for (auto* e : *file.getTrack (t))
                midi.addEvent (e->message, (int) (e->message.getTimeStamp() * o.sampleRate));
    }

    // An offline render: the plug-in may take its time, and must give the
    // same result on every run.
    const auto inLevels = measure (audio, o.sampleRate);
    plugin.setNonRealtime (true);
    watchdog.stage ("preparing to play", preparingSeconds);
    quorvi::host::prepare (plugin, o.sampleRate, o.block);

    quorvi::host::OfflinePlayHead playHead (o.tempo, o.playing, o.sampleRate, o.start);
    // Each block restarts the clock: a long render is fine, a stuck block is not.
    watchdog.stage ("playing a block", blockSeconds);
    const double cpu = quorvi::host::render (plugin, audio, o.hostBlock, midi, &playHead, automation, readBack,
                                             &watchdog.progress());
    // What the host keeps: the main output's channels (those of the first
    // output bus when the main one has none), never an input passed through.
    audio.setSize (outputChannels, audio.getNumSamples(), true);
    // JUCE's LV2 host reads the latency port after every block, on this
    // thread; a VST3 plug-in's notice travels through the message thread,
    // which on a loaded machine can take longer than one settle.
    if (plugin.getPluginDescription().pluginFormatName != "LV2")
    {
        quorvi::host::settle();
        for (int i = 0; i < 6 && plugin.getLatencySamples() == 0; ++i)
            quorvi::host::settle();
    }
    const int latency = plugin.getLatencySamples();
    watchdog.stage ("releasing its resources", unloadingSeconds);
    plugin.releaseResources();
    watchdog.stage (nullptr, 0.0);   // the tool's own work (a long WAV) is not bounded

    if (! reportSets())
        return 1;
    const auto outLevels = measure (audio, o.sampleRate);
    if (! writeWav (o.output, audio, o.sampleRate))
        return 1;
    watchdog.stage ("saving its state", unloadingSeconds);
    if (o.saveState != juce::File() && ! writeState (plugin, o.saveState))
        return 1;
    watchdog.stage (nullptr, 0.0);

    const double seconds = audio.getNumSamples() / o.sampleRate;
    std::printf ("plug-in      %s (%s), %d audio input(s), %d output(s)\n", plugin.getName().toRawUTF8(),
                 plugin.getPluginDescription().pluginFormatName.toRawUTF8(), mainInputs, outputChannels);
    std::printf ("input        %s, %.2f s, %d channel(s), %.0f Hz, blocks %d (host %d)\n", inputName.toRawUTF8(), seconds,
                 input.getNumChannels(), o.sampleRate, o.block, o.hostBlock);
    if (mainInputs > 0 && input.getNumChannels() > mainInputs)
        std::fprintf (stderr, "quorvi-render: warning: the input has %d channels and the plug-in takes %d: only %s played\n",
                      input.getNumChannels(), mainInputs, mainInputs == 1 ? "the first is" : "the first ones are");
    std::printf ("output       %d channel(s)\n", outputChannels);
    if (sidechainChannels > 0)
        std::printf ("sidechain    %s, %d channel(s)\n", o.sidechain.toRawUTF8(), sidechainChannels);
    if (o.start > 0.0)
        std::printf ("start        beat %.3f\n", o.start);
    std::printf ("latency      %d samples (%.2f ms)\n", latency, 1000.0 * latency / o.sampleRate);
    std::printf ("input level  %.2f LUFS short-term max, %.2f dBTP\n", inLevels.maxShortTerm, inLevels.truePeak);
    std::printf ("output level %.2f LUFS short-term max, %.2f dBTP\n", outLevels.maxShortTerm, outLevels.truePeak);
    std::printf ("cpu          %.1fx real time\n", cpu > 0.0 ? seconds / cpu : 0.0);
    std::printf ("wrote        %s\n", o.output.getFullPathName().toRawUTF8());
    if (o.saveState != juce::File())
        std::printf ("state saved  %s\n", o.saveState.getFullPathName().toRawUTF8());
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    Options options;
    if (! parse (argc, argv, options))
        return 2;

    // Some LV2 plug-ins (Qt-based ones) open a GUI toolkit as they load and
    // abort without a display; an offline host has none to give them.
    if (std::getenv ("DISPLAY") == nullptr && std::getenv ("WAYLAND_DISPLAY") == nullptr)
        ::setenv ("QT_QPA_PLATFORM", "offscreen", 0);

    // Declared first, so it also watches JUCE's shutdown.
    quorvi::host::Watchdog watchdog (options.target.toStdString());
    juce::ScopedJuceInitialiser_GUI juce;
    const int result = run (options, watchdog);
    juce::DeletedAtShutdown::deleteAll();
    return result;
}

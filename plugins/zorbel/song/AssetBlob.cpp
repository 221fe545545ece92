#include "AssetBlob.h"
#include "LosslessAudio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace zorbel
{
namespace
{
bool finite (double v) noexcept { return std::isfinite (v); }

void writeString (juce::OutputStream& out, const juce::String& s)
{
    out.write (s.toRawUTF8(), s.getNumBytesAsUTF8());
    out.writeByte (0);
}

// A raw block of `count` float32 values, refused (before allocating) when
// the stream cannot hold it or when a value is not finite.
bool readFloats (juce::MemoryInputStream& in, float* dest, juce::int64 count)
{
    if (count < 0 || count * 4 > in.getNumBytesRemaining())
        return false;
    if (count == 0)
        return true;
    if ((juce::int64) in.read (dest, (size_t) count * 4) != count * 4)
        return false;
    for (juce::int64 i = 0; i < count; ++i)
    {
        dest[i] = juce::ByteOrder::swapIfBigEndian (dest[i]);
        if (! std::isfinite (dest[i]))
            return false;
    }
    return true;
}

void writeFloats (juce::OutputStream& out, const float* src, int count)
{
    for (int i = 0; i < count; ++i)
        out.writeFloat (src[i]);
}

// Marks an audio record of 16-bit samples over a power-of-two scale, and one
// of such samples coded without loss (LosslessAudio.h). Writers use the
// smaller of the two.
constexpr juce::uint32 shortSamples = 0x10000;
constexpr juce::uint32 packedSamples = 0x20000;
// Marks a song's second source that holds the same samples as its first (a
// capture whose lanes took nothing out of the song keeps it twice): only its
// shape is written, and it is read as the first.
constexpr juce::uint32 repeatedSamples = 0x40000;

bool readScale (juce::MemoryInputStream& in, float& scale)
{
    scale = in.readFloat();
    return std::isfinite (scale) && scale >= 0.0f && scale < 1.0e6f;
}

// `channels` x `samples` int16 multiples of a float32 scale written first;
// false on a short stream or a bad scale.
bool readShortSamples (juce::MemoryInputStream& in, juce::AudioBuffer<float>& audio, int channels, juce::uint32 samples)
{
    if ((juce::int64) channels * samples * 2 + 4 > in.getNumBytesRemaining())
        return false;
    float scale = 0.0f;
    if (! readScale (in, scale))
        return false;
    audio.setSize (channels, (int) samples);
    std::vector<juce::int16> block (4096);
    for (int c = 0; c < channels; ++c)
    {
        float* y = audio.getWritePointer (c);
        for (juce::uint32 at = 0; at < samples; at += (juce::uint32) block.size())
        {
            const auto count = std::min ((juce::uint32) block.size(), samples - at);
            if (in.read (block.data(), (int) count * 2) != (int) count * 2)
                return false;
            for (juce::uint32 i = 0; i < count; ++i)
                y[at + i] = (float) (juce::int16) juce::ByteOrder::swapIfBigEndian ((juce::uint16) block[i]) * scale;
        }
    }
    return true;
}

// The scale, then the byte count of the coded stream and the stream. Its
// size is checked against what remains and against the fewest bytes its
// samples can take before the audio is allocated.
bool readPackedSamples (juce::MemoryInputStream& in, juce::AudioBuffer<float>& audio, int channels, juce::uint32 samples)
{
    if (in.getNumBytesRemaining() < 8)
        return false;
    float scale = 0.0f;
    if (! readScale (in, scale))
        return false;
    const auto bytes = (juce::uint32) in.readInt();
    if (bytes > in.getNumBytesRemaining())
        return false;
    if (samples == 0 || channels == 0)
    {
        audio.setSize (channels, 0);
        return bytes == 0;
    }
    if (bytes < lossless::minimumBytes (channels, samples))
        return false;
    const auto* stream = static_cast<const char*> (in.getData()) + in.getPosition();
    in.skipNextBytes (bytes);
    return lossless::decode (
        stream, bytes, channels, (int) samples,
        [&] {
            audio.setSize (channels, (int) samples);
            return true;
        },
        [&] (int c, int start, int count, const int* values) {
            float* y = audio.getWritePointer (c, start);
            for (int i = 0; i < count; ++i)
                y[i] = (float) values[i] * scale;
        });
}

// How recorded audio (source audio, sampled zones) is kept: it is played
// back, never shaped further, so 16 bits over its peak keep it far under
// audibility. The scale is a power of two with a bit of headroom, so samples
// on simple fractions (and at the peak) stay exact.
struct ShortScale
{
    float scale = 1.0f / 32768.0f;
    int times = 1;
    float written() const { return scale / (float) times; }
    juce::int16 of (float x) const
    {
        const float v = std::isfinite (x) ? x / scale : 0.0f;
        return (juce::int16) std::clamp (std::lround (v) * times, -32768L, 32767L);
    }
};

ShortScale shortScaleOf (const juce::AudioBuffer<float>& audio, int channels, int samples)
{
    float peak = 0.0f;
    for (int c = 0; c < channels; ++c)
    {
        const float* x = audio.getReadPointer (c);
        for (int i = 0; i < samples; ++i)
            peak = std::max (peak, std::isfinite (x[i]) ? std::abs (x[i]) : 0.0f);
    }
    // The peak's power of two rounded up, 2^top, puts the peak at 8193 to
    // 16384 steps. A peak that rounds to 8192 steps reads back as exactly
    // 2^(top - 1), which would be written at half the step: it is written
    // that way now (the same samples), so saving what was read repeats the
    // bytes.
    ShortScale s;
    if (peak > 0.0f)
    {
        int exponent = 0;
        const float mantissa = std::frexp (peak, &exponent);
        const int top = mantissa == 0.5f ? exponent - 1 : exponent;
        s.scale = std::ldexp (1.0f, top - 14);
        if (std::lround (peak / s.scale) == 8192)
            s.times = 2;
    }
    return s;
}

// An audio record's channel field (`field`, with the flag of the form
// chosen), sample count and 16-bit samples: coded without loss (about half
// their plain size on music, so a captured song's state stays small enough
// for a host to write into its project at every save), or plain where
// coding saves nothing (a few samples, noise).
void writeRecord (juce::OutputStream& out, juce::uint32 field, const juce::AudioBuffer<float>& audio, int channels, int samples)
{
    const auto s = shortScaleOf (audio, channels, samples);
    const auto stream = lossless::encode (channels, samples, [&] (int c, int start, int count, int* dest) {
        const float* x = audio.getReadPointer (c, start);
        for (int i = 0; i < count; ++i)
            dest[i] = s.of (x[i]);
    });
    const bool packed = samples == 0 || stream.getSize() + 4 < (size_t) channels * (size_t) samples * 2;
    out.writeInt ((int) (field | (packed ? packedSamples : shortSamples)));
    out.writeInt (samples);
    out.writeFloat (s.written());
    if (packed)
    {
        out.writeInt ((int) stream.getSize());
        out.write (stream.getData(), stream.getSize());
        return;
    }
    std::vector<juce::int16> block (4096);
    for (int c = 0; c < channels; ++c)
    {
        const float* x = audio.getReadPointer (c);
        for (int at = 0; at < samples; at += (int) block.size())
        {
            const int count = std::min ((int) block.size(), samples - at);
            for (int i = 0; i < count; ++i)
                block[(size_t) i] = (juce::int16) juce::ByteOrder::swapIfBigEndian ((juce::uint16) s.of (x[at + i]));
            out.write (block.data(), (size_t) count * 2);
        }
    }
}

// The samples of an audio record whose channel field is `field`: coded,
// 16-bit or float32.
bool readSamples (juce::MemoryInputStream& in, juce::AudioBuffer<float>& audio, juce::uint32 field, juce::uint32 samples)
{
    const int channels = (int) (field & ~(shortSamples | packedSamples));
    if ((field & packedSamples) != 0)
        return (field & shortSamples) == 0 && readPackedSamples (in, audio, channels, samples);
    if ((field & shortSamples) != 0)
        return readShortSamples (in, audio, channels, samples);
    if ((juce::int64) channels * samples * 4 > in.getNumBytesRemaining())
        return false;
    audio.setSize (channels, (int) samples);
    for (int c = 0; c < channels; ++c)
        if (! readFloats (in, audio.getWritePointer (c), samples))
            return false;
    return true;
}

// An audio record: channel count 0..2 with the flag of its samples' form,
// samples per channel, then the samples as readSamples reads them.
bool readAudio (juce::MemoryInputStream& in, juce::AudioBuffer<float>& audio)
{
    const auto field = (juce::uint32) in.readInt();
    const auto channels = field & ~(shortSamples | packedSamples);
    const auto samples = (juce::uint32) in.readInt();
    if (channels > 2 || samples > (juce::uint32) limits::maxSourceSamples)
        return false;
    return readSamples (in, audio, field, samples);
}

// The channels and samples of `audio` that an audio record keeps.
std::pair<int, int> recordShape (const juce::AudioBuffer<float>& audio)
{
    const int channels = std::min (audio.getNumChannels(), 2);
    return { channels, channels > 0 ? std::min (audio.getNumSamples(), limits::maxSourceSamples) : 0 };
}

void writeAudio (juce::OutputStream& out, const juce::AudioBuffer<float>& audio)
{
    const auto [channels, samples] = recordShape (audio);
    writeRecord (out, (juce::uint32) channels, audio, channels, samples);
}

// Whether `b` would be written as the same samples as `a`, which holds some.
bool sameRecord (const SourceAudio& a, const SourceAudio& b)
{
    if (a == nullptr || b == nullptr)
        return false;
    const auto shape = recordShape (*a);
    if (shape.second == 0 || recordShape (*b) != shape)
        return false;
    if (a == b)
        return true;
    for (int c = 0; c < shape.first; ++c)
        if (std::memcmp (a->getReadPointer (c), b->getReadPointer (c), (size_t) shape.second * sizeof (float)) != 0)
            return false;
    return true;
}

// A song's source: an audio record, or one marked as repeating `previous`,
// which must then hold the shape it states.
bool readSource (juce::MemoryInputStream& in, SourceAudio& source, const SourceAudio& previous)
{
    const auto start = in.getPosition();
    const auto field = (juce::uint32) in.readInt();
    if ((field & repeatedSamples) != 0)
    {
        const auto samples = (juce::uint32) in.readInt();
        if (previous == nullptr || field != (repeatedSamples | (juce::uint32) previous->getNumChannels())
            || samples != (juce::uint32) previous->getNumSamples())
            return false;
        source = previous;
        return true;
    }
    in.setPosition (start);
    auto audio = std::make_shared<juce::AudioBuffer<float>>();
    if (! readAudio (in, *audio))
        return false;
    if (audio->getNumSamples() > 0 && audio->getNumChannels() > 0)
        source = std::move (audio);
    return true;
}

bool writableTable (const std::shared_ptr<const Wavetable>& t) { return t != nullptr && t->numFrames > 0; }
bool writableSet (const std::shared_ptr<const SampleSet>& s) { return s != nullptr && ! s->zones.empty(); }

std::shared_ptr<const LaneInstrument> readInstrument (juce::MemoryInputStream& in, bool full)
{
    auto i = std::make_shared<LaneInstrument>();
    const auto kind = (juce::uint32) in.readInt();
    if (kind > 3)
        return nullptr;
    i->kind = (int) kind;

    auto floats = [&in] (std::initializer_list<float*> fields) {
        for (auto* f : fields)
        {
            *f = in.readFloat();
            if (! std::isfinite (*f))
                return false;
        }
        return true;
    };
    if (! floats ({ &i->posScan, &i->env1A, &i->env1D, &i->env1S, &i->env1R, &i->pkPos, &i->pkHard, &i->pkDamp, &i->pkMute,
                    &i->hmHard, &i->hmDetune, &i->hmInharm }))
        return nullptr;
    i->hmUna = in.readByte() != 0;
    if (full)
    {
        if (! floats ({ &i->env2A, &i->env2D, &i->env2S, &i->env2R }))
            return nullptr;
        const auto mode = (juce::uint32) in.readInt();
        if (mode > 4)
            return nullptr;
        i->fltMode = (int) mode;
        if (! floats ({ &i->cutoff, &i->res, &i->fltDrive, &i->fltKey, &i->fltEnv }))
            return nullptr;
    }
    if (in.readByte() != 0)
    {
        auto table = std::make_shared<Wavetable>();
        if (! table->readFrom (in))
            return nullptr;
        i->wavetable = std::move (table);
    }
    if (in.readByte() != 0)
    {
        i->sampleSet = readSampleSet (in);
        if (i->sampleSet == nullptr)
            return nullptr;
    }
    return i;
}

void writeInstrument (juce::OutputStream& out, const LaneInstrument& i)
{
    out.writeInt (juce::jlimit (0, 3, i.kind));
    for (float f : { i.posScan, i.env1A, i.env1D, i.env1S, i.env1R, i.pkPos, i.pkHard, i.pkDamp, i.pkMute, i.hmHard,
                     i.hmDetune, i.hmInharm })
        out.writeFloat (f);
    out.writeByte (i.hmUna ? 1 : 0);
    for (float f : { i.env2A, i.env2D, i.env2S, i.env2R })
        out.writeFloat (f);
    out.writeInt (juce::jlimit (0, 4, i.fltMode));
    for (float f : { i.cutoff, i.res, i.fltDrive, i.fltKey, i.fltEnv })
        out.writeFloat (f);
    out.writeByte (writableTable (i.wavetable) ? 1 : 0);
    if (writableTable (i.wavetable))
        i.wavetable->writeTo (out);
    out.writeByte (writableSet (i.sampleSet) ? 1 : 0);
    if (writableSet (i.sampleSet))
        writeSampleSet (*i.sampleSet, out);
}
} // namespace

bool Wavetable::readFrom (juce::MemoryInputStream& in)
{
    const int frames = in.readInt();
    if (frames < 1 || frames > maxFrames)
        return false;
    const auto tableName = in.readString();
    if ((juce::int64) frames * frameLength * 4 > in.getNumBytesRemaining())
        return false;
    std::vector<std::array<float, frameLength>> data ((size_t) frames);
    for (auto& frame : data)
        if (! readFloats (in, frame.data(), frameLength))
            return false;
    build (data);
    name = tableName;

    // What was saved is level 0 of a built table, and building it again moves
    // its samples by a few units in the last place: kept as saved instead, so
    // a state saved after a load repeats to the byte. Frames that are not such
    // a level (no writer here saves them) keep the rebuilt, normalised one.
    constexpr float sameLevel = 1.0e-4f;
    for (int f = 0; f < numFrames; ++f)
    {
        const float* built = level (f, 0);
        const auto& saved = data[(size_t) f];
        for (int k = 0; k < frameLength; ++k)
            if (! (std::abs (built[k] - saved[(size_t) k]) <= sameLevel))
                return true;
    }
    for (int f = 0; f < numFrames; ++f)
    {
        float* out = samples.data() + (size_t) f * floatsPerFrame;
        std::copy (data[(size_t) f].begin(), data[(size_t) f].end(), out);
        out[frameLength] = out[0];
    }
    return true;
}

void Wavetable::writeTo (juce::OutputStream& out) const
{
    out.writeInt (numFrames);
    writeString (out, name);
    for (int f = 0; f < numFrames; ++f)
        writeFloats (out, level (f, 0), frameLength);
}

std::shared_ptr<const SampleSet> readSampleSet (juce::MemoryInputStream& in)
{
    auto set = std::make_shared<SampleSet>();
    set->name = in.readString();
    const auto zones = (juce::uint32) in.readInt();
    if (zones > (juce::uint32) limits::maxZones || zones == 0)
        return nullptr;
    set->zones.resize (zones);
    for (auto& zone : set->zones)
    {
        zone.rootNote = in.readInt();
        zone.sampleRate = in.readDouble();
        zone.gain = in.readFloat();
        const auto field = (juce::uint32) in.readInt();
        const int channels = (int) (field & ~(shortSamples | packedSamples));
        const auto samples = (juce::uint32) in.readInt();
        if (channels < 1 || channels > 2 || samples > (juce::uint32) limits::maxZoneSamples)
            return nullptr;
        if (! finite (zone.sampleRate) || zone.sampleRate <= 0.0 || ! std::isfinite (zone.gain))
            return nullptr;
        if (! readSamples (in, zone.audio, field, samples))
            return nullptr;
    }
    return set;
}

void writeSampleSet (const SampleSet& set, juce::OutputStream& out)
{
    writeString (out, set.name);
    const int zones = std::min ((int) set.zones.size(), limits::maxZones);
    out.writeInt (zones);
    for (int z = 0; z < zones; ++z)
    {
        const auto& zone = set.zones[(size_t) z];
        // A zone the reader would refuse (no channel, too long) is written as
        // one it accepts, so one bad zone never loses the blob.
        const int channels = juce::jlimit (0, 2, zone.audio.getNumChannels());
        const int samples = channels > 0 ? std::min (zone.audio.getNumSamples(), limits::maxZoneSamples) : 0;
        out.writeInt (zone.rootNote);
        out.writeDouble (zone.sampleRate);
        out.writeFloat (zone.gain);
        writeRecord (out, (juce::uint32) std::max (channels, 1), zone.audio, channels, samples);
    }
}

std::shared_ptr<const Song> Song::readFrom (juce::MemoryInputStream& in)
{
    auto song = std::make_shared<Song>();
    const auto lanes = (juce::uint32) in.readInt();
    if (lanes > (juce::uint32) limits::maxLanes)
        return nullptr;
    song->bpm = in.readDouble();
    if (! finite (song->bpm))
        return nullptr;

    // A note's saved size: the count is refused before allocating when the
    // bytes cannot hold it.
    constexpr int noteBytes = 8 + 8 + 4 + 4;
    song->lanes.resize (lanes);
    for (auto& lane : song->lanes)
    {
        lane.name = in.readString();
        lane.colour = in.readInt();
        const auto count = (juce::uint32) in.readInt();
        if (count > (juce::uint32) limits::maxNotesPerLane || (juce::int64) count * noteBytes > in.getNumBytesRemaining())
            return nullptr;
        lane.notes.resize (count);
        for (auto& note : lane.notes)
        {
            note.start = in.readDouble();
            note.length = in.readDouble();
            note.pitch = juce::jlimit (0, 127, in.readInt());
            const float velocity = in.readFloat();
            if (! finite (note.start) || ! finite (note.length) || ! std::isfinite (velocity))
                return nullptr;
            note.velocity = juce::jlimit (0.0f, 1.0f, velocity);
        }
        // The sequencer finds notes by binary search over their starts.
        std::stable_sort (lane.notes.begin(), lane.notes.end(),
                          [] (const SongNote& a, const SongNote& b) { return a.start < b.start; });
    }

    song->sourceRate = in.readDouble();
    if (! finite (song->sourceRate) || song->sourceRate <= 0.0)
        return nullptr;
    if (! readSource (in, song->mixAudio, nullptr) || ! readSource (in, song->stemAudio, song->mixAudio))
        return nullptr;

    if (in.getNumBytesRemaining() < 4)
        return song;
    const int tag = in.readInt();
    if (tag != assetblob::laneTag && tag != assetblob::oldLaneTag)
        return song;
    for (auto& lane : song->lanes)
    {
        if (in.readByte() == 0)
            continue;
        lane.instrument = readInstrument (in, tag == assetblob::laneTag);
        if (lane.instrument == nullptr)
            return nullptr;
    }
    return song;
}

void Song::writeTo (juce::OutputStream& out) const
{
    const int laneCount = std::min ((int) lanes.size(), limits::maxLanes);
    out.writeInt (laneCount);
    out.writeDouble (bpm);
    for (int k = 0; k < laneCount; ++k)
    {
        const auto& lane = lanes[(size_t) k];
        writeString (out, lane.name);
        out.writeInt (lane.colour);
        const int count = std::min ((int) lane.notes.size(), limits::maxNotesPerLane);
        out.writeInt (count);
        for (int i = 0; i < count; ++i)
        {
            const auto& note = lane.notes[(size_t) i];
            out.writeDouble (note.start);
            out.writeDouble (note.length);
            out.writeInt (note.pitch);
            out.writeFloat (note.velocity);
        }
    }
    out.writeDouble (sourceRate);
    const juce::AudioBuffer<float> none;
    writeAudio (out, mixAudio != nullptr ? *mixAudio : none);
    if (sameRecord (mixAudio, stemAudio))
    {
        const auto [channels, samples] = recordShape (*mixAudio);
        out.writeInt ((int) (repeatedSamples | (juce::uint32) channels));
        out.writeInt (samples);
    }
    else
    {
        writeAudio (out, stemAudio != nullptr ? *stemAudio : none);
    }
    out.writeInt (assetblob::laneTag);
    for (int k = 0; k < laneCount; ++k)
    {
        const auto& instrument = lanes[(size_t) k].instrument;
        out.writeByte (instrument != nullptr ? 1 : 0);
        if (instrument != nullptr)
            writeInstrument (out, *instrument);
    }
}

namespace assetblob
{
bool hasAsset (const Assets& a)
{
    return writableTable (a.table) || writableSet (a.sampleSet) || (a.song != nullptr && ! a.song->lanes.empty());
}

juce::MemoryBlock write (const Assets& a)
{
    juce::MemoryOutputStream out;
    out.writeInt (magic);
    out.writeInt (version);
    out.writeByte (writableTable (a.table) ? 1 : 0);
    if (writableTable (a.table))
        a.table->writeTo (out);
    out.writeByte (writableSet (a.sampleSet) ? 1 : 0);
    if (writableSet (a.sampleSet))
        writeSampleSet (*a.sampleSet, out);
    out.writeByte (a.song != nullptr ? 1 : 0);
    if (a.song != nullptr)
        a.song->writeTo (out);
    return out.getMemoryBlock();
}

std::optional<Assets> read (const void* data, size_t size)
{
    juce::MemoryInputStream in (data, size, false);
    if (in.getNumBytesRemaining() < 8 || in.readInt() != magic)
        return std::nullopt;
    const int v = in.readInt();
    if (v < 1 || v > version)
        return std::nullopt;

    Assets a;
    if (in.readByte() != 0)
    {
        auto table = std::make_shared<Wavetable>();
        if (! table->readFrom (in))
            return std::nullopt;
        a.table = std::move (table);
    }
    if (in.readByte() != 0)
    {
        a.sampleSet = readSampleSet (in);
        if (a.sampleSet == nullptr)
            return std::nullopt;
    }
    if (in.readByte() != 0)
    {
        a.song = Song::readFrom (in);
        if (a.song == nullptr)
            return std::nullopt;
    }
    return a;
}
} // namespace assetblob
} // namespace zorbel

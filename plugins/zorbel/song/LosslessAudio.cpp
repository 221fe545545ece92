#include "LosslessAudio.h"

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace zorbel::lossless
{
static_assert (std::is_same_v<FLAC__int32, int>, "samples pass as int");

namespace
{
// Level 4 keeps within 1 % of the larger levels' size on captured songs at
// about two thirds of level 5's time (saving runs on the host's thread).
constexpr unsigned compressionLevel = 4;
// The stream's own rate field: the record carries the real one.
constexpr unsigned nominalRate = 48000;
// "fLaC", STREAMINFO's block header and body.
constexpr juce::int64 headerBytes = 4 + 4 + 34;

struct EncoderDeleter
{
    void operator() (FLAC__StreamEncoder* e) const { FLAC__stream_encoder_delete (e); }
};
struct DecoderDeleter
{
    void operator() (FLAC__StreamDecoder* d) const { FLAC__stream_decoder_delete (d); }
};

FLAC__StreamEncoderWriteStatus writeBytes (const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t, uint32_t,
                                           void* client)
{
    return static_cast<juce::MemoryOutputStream*> (client)->write (buffer, bytes) ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK
                                                                                  : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
}

// The encoder seeks back to complete the header (length, checksum) once done.
FLAC__StreamEncoderSeekStatus seekTo (const FLAC__StreamEncoder*, FLAC__uint64 offset, void* client)
{
    return static_cast<juce::MemoryOutputStream*> (client)->setPosition ((juce::int64) offset) ? FLAC__STREAM_ENCODER_SEEK_STATUS_OK
                                                                                              : FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
}

FLAC__StreamEncoderTellStatus tellAt (const FLAC__StreamEncoder*, FLAC__uint64* offset, void* client)
{
    *offset = (FLAC__uint64) static_cast<juce::MemoryOutputStream*> (client)->getPosition();
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

struct Reading
{
    const juce::uint8* data = nullptr;
    size_t size = 0, at = 0;
    unsigned channels = 0;
    juce::uint64 samples = 0, done = 0;
    bool begun = false, bad = false;
    const std::function<bool()>* begin = nullptr;
    const std::function<void (int, int, int, const int*)>* take = nullptr;
};

FLAC__StreamDecoderReadStatus readBytes (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client)
{
    auto& r = *static_cast<Reading*> (client);
    const size_t n = std::min (*bytes, r.size - r.at);
    *bytes = n;
    if (n == 0)
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    std::memcpy (buffer, r.data + r.at, n);
    r.at += n;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

void readHeader (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client)
{
    auto& r = *static_cast<Reading*> (client);
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO || r.begun)
        return;
    const auto& info = metadata->data.stream_info;
    if (info.channels != r.channels || info.bits_per_sample != 16 || info.total_samples != r.samples
        || info.max_blocksize > (unsigned) frameSamples || ! (*r.begin)())
    {
        r.bad = true;
        return;
    }
    r.begun = true;
}

FLAC__StreamDecoderWriteStatus readFrame (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[],
                                          void* client)
{
    auto& r = *static_cast<Reading*> (client);
    const auto& h = frame->header;
    if (r.bad || ! r.begun || h.channels != r.channels || h.bits_per_sample != 16 || h.blocksize > (unsigned) frameSamples
        || r.done + h.blocksize > r.samples)
    {
        r.bad = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    for (unsigned c = 0; c < r.channels; ++c)
        for (unsigned i = 0; i < h.blocksize; ++i)
            if (buffer[c][i] < -32768 || buffer[c][i] > 32767)
            {
                r.bad = true;
                return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
            }
    for (unsigned c = 0; c < r.channels; ++c)
        (*r.take) ((int) c, (int) r.done, (int) h.blocksize, buffer[c]);
    r.done += h.blocksize;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// Lost sync, a bad header or a frame whose check sum fails.
void readError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client)
{
    static_cast<Reading*> (client)->bad = true;
}
} // namespace

juce::MemoryBlock encode (int channels, int samples, const Fill& fill)
{
    if (channels < 1 || channels > 2 || samples <= 0)
        return {};
    const std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter> encoder (FLAC__stream_encoder_new());
    if (encoder == nullptr)
        return {};
    auto* e = encoder.get();
    FLAC__stream_encoder_set_verify (e, false);
    FLAC__stream_encoder_set_channels (e, (unsigned) channels);
    FLAC__stream_encoder_set_bits_per_sample (e, 16);
    FLAC__stream_encoder_set_sample_rate (e, nominalRate);
    FLAC__stream_encoder_set_compression_level (e, compressionLevel);
    FLAC__stream_encoder_set_blocksize (e, (unsigned) frameSamples);
    FLAC__stream_encoder_set_total_samples_estimate (e, (FLAC__uint64) samples);

    juce::MemoryOutputStream out;
    if (FLAC__stream_encoder_init_stream (e, writeBytes, seekTo, tellAt, nullptr, &out) != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        return {};
    std::vector<FLAC__int32> block ((size_t) channels * frameSamples);
    const FLAC__int32* planes[2] = { block.data(), block.data() + frameSamples };
    bool ok = true;
    for (int at = 0; at < samples && ok; at += frameSamples)
    {
        const int count = std::min (frameSamples, samples - at);
        for (int c = 0; c < channels; ++c)
            fill (c, at, count, block.data() + (size_t) c * frameSamples);
        ok = FLAC__stream_encoder_process (e, planes, (unsigned) count);
    }
    ok = FLAC__stream_encoder_finish (e) && ok;
    return ok ? out.getMemoryBlock() : juce::MemoryBlock();
}

juce::int64 minimumBytes (int channels, juce::int64 samples)
{
    // A frame: a header of at least 6 bytes and a 2-byte check sum around one
    // subframe per channel, a constant one of at least 3 bytes.
    const juce::int64 frames = (samples + frameSamples - 1) / frameSamples;
    return headerBytes + frames * (8 + 3 * (juce::int64) channels);
}

bool decode (const void* data, size_t size, int channels, int samples, const std::function<bool()>& begin,
             const std::function<void (int channel, int start, int count, const int* values)>& take)
{
    if (channels < 1 || channels > 2 || samples <= 0 || (juce::int64) size < minimumBytes (channels, samples))
        return false;
    const std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder (FLAC__stream_decoder_new());
    if (decoder == nullptr)
        return false;
    auto* d = decoder.get();
    FLAC__stream_decoder_set_md5_checking (d, true);

    Reading r;
    r.data = static_cast<const juce::uint8*> (data);
    r.size = size;
    r.channels = (unsigned) channels;
    r.samples = (juce::uint64) samples;
    r.begin = &begin;
    r.take = &take;
    if (FLAC__stream_decoder_init_stream (d, readBytes, nullptr, nullptr, nullptr, nullptr, readFrame, readHeader, readError, &r)
        != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return false;
    const bool processed = FLAC__stream_decoder_process_until_end_of_stream (d);
    const bool whole = processed && ! r.bad && r.begun && r.done == r.samples
                       && FLAC__stream_decoder_get_state (d) == FLAC__STREAM_DECODER_END_OF_STREAM;
    // finish() is where the checksum of the decoded samples is compared.
    const bool checked = FLAC__stream_decoder_finish (d);
    return whole && checked;
}
} // namespace zorbel::lossless

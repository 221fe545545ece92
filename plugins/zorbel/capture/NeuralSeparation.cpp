// Stem separation with installed networks: four spectrogram separators (one
// per target, soft masks from their estimates) or one waveform network of six
// sources. False, with no stems appended, whenever they cannot run; the
// caller then runs the built-in split.
#include "Capture.h"
#include "ModelManager.h"
#include "OnnxModel.h"
#include "Stft.h"

#include <array>
#include <cmath>
#include <map>

namespace zorbel::capture
{
namespace
{
constexpr double modelRate = 44100.0;

using Channels = std::array<std::vector<float>, 2>;

struct Loaded
{
    juce::String stem;
    std::unique_ptr<OnnxModel> model;
};

enum class Layout
{
    none,
    framesFirst,   // [frames, 1, 2, bins]
    channelsFirst, // [1, 2, bins, frames]
};

// Finds which axis holds the bins and writes their count, leaving bins untouched when it returns
// none. An open bin count gives none, because the transform size has to be derived from it.
Layout layoutOf (const std::vector<int64_t>& s, int64_t& bins)
{
    if (s.size() != 4)
        return Layout::none;
    if (s[2] == 2 && (s[3] == 513 || s[3] == 2049))
    {
        bins = s[3];
        return Layout::framesFirst;
    }
    if (s[1] == 2 && (s[2] == 513 || s[2] == 2049))
    {
        bins = s[2];
        return Layout::channelsFirst;
    }
    return Layout::none;
}

// Linear interpolation of x at `step` input samples per output sample.
std::vector<float> resample (const float* x, int n, int count, double step)
{
    std::vector<float> y ((size_t) count);
    double p = 0.0;
    for (int k = 0; k < count; ++k, p += step)
    {
        const auto i = (int64_t) p;
        const float a = x[std::min<int64_t> (i, n - 1)];
        const float b = x[std::min<int64_t> (i + 1, n - 1)];
        y[(size_t) k] = a + (b - a) * (float) (p - (double) i);
    }
    return y;
}

// The song's two channels at the models' rate; a song within 1 Hz of it is
// used as it is.
Channels toWorking (const juce::AudioBuffer<float>& song, double rate, double& workingRate)
{
    const int n = song.getNumSamples();
    Channels out;
    const bool same = std::abs (rate - modelRate) <= 1.0;
    workingRate = same ? rate : modelRate;
    // 48,000 samples at 48 kHz become 44,100. The floor of one sample keeps a very short song from
    // vanishing.
    const int nw = same ? n : (int) std::max<int64_t> (1, (int64_t) ((double) n * modelRate / rate));
    for (int ch = 0; ch < 2; ++ch)
    {
        // A mono song gives its one channel to both sides, as the networks take stereo.
        const float* x = song.getReadPointer (std::min (ch, song.getNumChannels() - 1));
        out[(size_t) ch] = same ? std::vector<float> (x, x + n) : resample (x, n, nw, rate / modelRate);
    }
    return out;
}

// One working-rate channel back at the song's rate and exactly its length,
// zeros where the conversion falls short.
void fromWorking (const std::vector<float>& y, double workingRate, double rate, float* out, int n)
{
    const int nw = (int) y.size();
    if (nw == n)
    {
        std::copy (y.begin(), y.end(), out);
        return;
    }
    // Rounding down twice can lose a sample: 1,000 samples at 48 kHz become 918 at 44.1 kHz and
    // 999 on return, so the last one is filled with zero.
    const int m = (int) std::max<int64_t> (1, (int64_t) ((double) nw * rate / workingRate));
    const auto back = resample (y.data(), nw, m, workingRate / rate);
    const int used = std::min (m, n);
    std::copy_n (back.begin(), used, out);
    std::fill (out + used, out + n, 0.0f);
}

// Each stem gets exactly the song's n samples and its rate, so the stems stay aligned with the
// song and each other.
Stem makeStem (const juce::String& name, const std::vector<float>& left, const std::vector<float>& right, double workingRate,
               double rate, int n)
{
    Stem stem { name, juce::AudioBuffer<float> (2, n), rate, true };
    fromWorking (left, workingRate, rate, stem.buffer.getWritePointer (0), n);
    fromWorking (right, workingRate, rate, stem.buffer.getWritePointer (1), n);
    return stem;
}

// Null when the model is unknown, not ready or fails to load. The file is opened only here, so a
// ready state does not promise success.
std::unique_ptr<OnnxModel> loadReady (ModelManager& registry, const juce::String& id)
{
    ModelManager::Entry entry;
    if (! registry.getEntry (id, entry) || entry.state != ModelManager::ready)
        return nullptr;
    auto model = std::make_unique<OnnxModel>();
    juce::String error;
    return model->load (registry.fileFor (id), error) ? std::move (model) : nullptr;
}

// A size of zero or less in the graph counts as open and fits; fixed sizes must be equal.
bool shapeAccepts (const std::vector<int64_t>& shape, std::initializer_list<int64_t> expected)
{
    if (shape.size() != expected.size())
        return false;
    size_t i = 0;
    for (const auto e : expected)
    {
        const auto d = shape[i++];
        if (d > 0 && d != e)
            return false;
    }
    return true;
}

bool stopped (const CaptureEngine& engine)
{
    return engine.cancel.load() || engine.isClosing();
}

// Copies the song under the engine's lock; false for an empty one.
bool copySong (CaptureEngine& engine, juce::AudioBuffer<float>& song, double& rate)
{
    const juce::ScopedLock sl (engine.lock);
    song = engine.songBuffer;
    rate = engine.songRate;
    return song.getNumSamples() > 0 && song.getNumChannels() > 0 && rate > 0.0 && std::isfinite (rate);
}

// All stems go in under one lock, so a reader that takes it sees either none of them or the full
// set. The stems are moved out of made.
void appendStems (CaptureEngine& engine, std::vector<Stem>& made)
{
    const juce::ScopedLock sl (engine.lock);
    for (auto& stem : made)
        engine.stems.push_back (std::move (stem));
}

// Runs each network over overlapping chunks of the magnitude spectrogram, blends the chunks into
// one estimate per target, then turns the estimates into masks on the mix. Stems are appended only
// at the very end, so each early false leaves the engine's stems as they were.
bool spectrogramPath (CaptureEngine& engine, std::vector<Loaded>& models)
{
    int64_t bins = 0;
    const auto layout = layoutOf (models.front().model->inputShape (0), bins);
    if (layout == Layout::none)
        return false;
    // One input tensor is built per chunk and fed to all the networks, so they must agree on
    // layout and bin count.
    for (const auto& m : models)
    {
        int64_t b = 0;
        if (layoutOf (m.model->inputShape (0), b) != layout || b != bins)
            return false;
    }
    const int B = (int) bins;

    juce::AudioBuffer<float> song;
    double rate = 0.0, workingRate = 0.0;
    if (! copySong (engine, song, rate))
        return false;
    const auto working = toWorking (song, rate, workingRate);
    const int nw = (int) working[0].size();

    // A real transform of size samples has size / 2 + 1 bins: 4096 gives 2049 and 1024 gives 513.
    // The order is the power of two, 12 or 10, and must change together with the size.
    Stft stft;
    stft.order = B == 2049 ? 12 : 10;
    stft.size = B == 2049 ? 4096 : 1024;
    stft.hop = stft.size / 4;
    const std::array<Stft::Spectrogram, 2> X { stft.forward (working[0].data(), nw), stft.forward (working[1].data(), nw) };
    const int T = (int) X[0].size();
    for (const auto& spectrogram : X)
        for (const auto& frame : spectrogram)
            if ((int) frame.size() != B)
                return false;

    constexpr int chunk = 64, chunkHop = 32;
    // Chunks start every 32 frames, and the last one holds at least 33 frames. For T = 96 there
    // are two, at 0 and 32; for T = 97 a third starts at 64 with 33 frames.
    const int N = T <= chunk ? 1 : (T - 33) / chunkHop + 1;
    const size_t frameValues = 2 * (size_t) B;
    // Estimates are stored by frame, then channel, then bin, whichever layout the network uses. W
    // gathers the total window weight of each frame for the normalisation after the loop.
    std::vector<std::vector<float>> E (models.size(), std::vector<float> ((size_t) T * frameValues, 0.0f));
    std::vector<float> W ((size_t) T, 0.0f), h;
    OnnxModel::Tensor input;
    input.shape = layout == Layout::framesFirst ? std::vector<int64_t> { chunk, 1, 2, B } : std::vector<int64_t> { 1, 2, B, chunk };
    std::map<std::string, OnnxModel::Tensor> outputs;
    juce::String error;

    for (int u = 0; u < N; ++u)
    {
        const int s = T <= chunk ? 0 : chunkHop * u;
        const int L = std::min (T - s, chunk);
        if (L < 1)
            break;
        h.assign ((size_t) L, 1.0f);
        // A raised cosine over the L real frames, not the padded 64, fades each chunk in and out
        // so that neighbours blend without a seam. A song that fits one chunk keeps a weight of 1,
        // having nothing to blend with.
        if (T > chunk && L != 1)
            for (int f = 0; f < L; ++f)
                h[(size_t) f] = 0.5f - 0.5f * std::cos (2.0f * juce::MathConstants<float>::pi * (float) f / (float) (L - 1));
        for (int f = 0; f < L; ++f)
            W[(size_t) (s + f)] += h[(size_t) f];

        // Clearing the whole tensor pads a short chunk with silence up to the fixed 64 frames.
        input.data.assign ((size_t) chunk * frameValues, 0.0f);
        for (int f = 0; f < L; ++f)
            for (int ch = 0; ch < 2; ++ch)
                for (int k = 0; k < B; ++k)
                {
                    // With 2049 bins, frame 1, channel 0, bin 5 lands at (1 * 2 + 0) * 2049 + 5 =
                    // 4103 when frames come first. When channels come first, frames are innermost
                    // and 64 is the stride between bins.
                    const size_t at = layout == Layout::framesFirst ? ((size_t) f * 2 + (size_t) ch) * (size_t) B + (size_t) k
                                                                    : ((size_t) ch * (size_t) B + (size_t) k) * chunk + (size_t) f;
                    input.data[at] = std::abs (X[(size_t) ch][(size_t) (s + f)][(size_t) k]);
                }

        for (size_t j = 0; j < models.size(); ++j)
        {
            // The 4.0 matches the four networks that separateNeural insists on. In the second of
            // two chunks, the third network shows 0.15 + 0.55 * 1.5 / 2, about 0.56.
            engine.setStage ("Separating " + models[j].stem + "...", (float) (0.15 + 0.55 * (u + (double) j / 4.0) / N));
            // Checked before each network run, so a cancel takes effect once the current run
            // returns.
            if (stopped (engine))
                return false;
            auto& model = *models[j].model;
            if (! model.run (input, outputs, error) || outputs.empty())
                return false;
            const auto& out = outputs.begin()->second;
            if (out.data.size() < frameValues * (size_t) L)
                return false;
            int64_t outBins = 0;
            // The output may use the other layout than the input. If its declared shape is not
            // recognised, the input's layout is assumed.
            auto outLayout = layoutOf (model.outputShape (0), outBins);
            if (outLayout == Layout::none)
                outLayout = layout;
            else if (outBins != B)
                return false;
            const size_t dim = outLayout == Layout::framesFirst ? 0 : 3;
            // The frame count comes from the tensor actually returned, since the declared one may
            // be open. When channels come first it is also the stride between bins.
            const int F = out.shape.size() > dim ? (int) out.shape[dim] : chunk;
            const int used = std::max (1, std::min (F, L));
            auto& e = E[j];
            for (int f = 0; f < used; ++f)
                for (int ch = 0; ch < 2; ++ch)
                    for (int k = 0; k < B; ++k)
                    {
                        const size_t at = outLayout == Layout::framesFirst
                                              ? ((size_t) f * 2 + (size_t) ch) * (size_t) B + (size_t) k
                                              : ((size_t) ch * (size_t) B + (size_t) k) * (size_t) std::max (F, 1) + (size_t) f;
                        if (at < out.data.size() && f < L)
                            e[(size_t) (s + f) * frameValues + (size_t) ch * (size_t) B + (size_t) k] += out.data[at] * h[(size_t) f];
                    }
        }
    }

    for (int t = 0; t < T; ++t)
    {
        // Divides by the summed window weights, so overlapped frames come out as a weighted mean
        // and not a sum. The floor keeps the division finite where the weight is zero.
        const float scale = 1.0f / std::max (W[(size_t) t], 1e-8f);
        for (auto& e : E)
            for (size_t i = 0; i < frameValues; ++i)
                e[(size_t) t * frameValues + i] *= scale;
    }

    engine.setStage ("Mixing the instruments...", 0.75f);
    std::vector<Stem> made;
    const int n = song.getNumSamples();
    for (size_t j = 0; j < models.size(); ++j)
    {
        Channels separated;
        for (int ch = 0; ch < 2; ++ch)
        {
            auto masked = X[(size_t) ch];
            for (int t = 0; t < T; ++t)
                for (int k = 0; k < B; ++k)
                {
                    const size_t at = (size_t) t * frameValues + (size_t) ch * (size_t) B + (size_t) k;
                    float total = 1e-9f;
                    for (const auto& e : E)
                        total += e[at] * e[at];
                    // Each network's share is its squared estimate over the sum of all squares:
                    // estimates of 3, 1, 0 and 0 give the first stem 0.9 of the bin. Scaling the
                    // complex mix keeps its phase, and since the shares add up to about 1 the
                    // stems add back up to the mix. The tiny starting total avoids dividing zero
                    // by zero.
                    masked[(size_t) t][(size_t) k] *= E[j][at] * E[j][at] / total;
                }
            separated[(size_t) ch].assign ((size_t) nw, 0.0f);
            stft.inverse (masked, separated[(size_t) ch].data(), nw);
        }
        made.push_back (makeStem (models[j].stem, separated[0], separated[1], workingRate, rate, n));
    }
    appendStems (engine, made);
    return true;
}

// Feeds raw audio to one network in overlapping segments and crossfades its six outputs. As with
// the spectrogram route, nothing is appended until every segment has succeeded.
bool waveformPath (CaptureEngine& engine, OnnxModel& model)
{
    // The ramp is exactly the overlap, 343980 - 257985 = 85995 samples, so these three must change
    // together. The names follow the order of the network's source axis.
    constexpr int segment = 343980, segmentHop = 257985, ramp = 85995, sources = 6;
    static const char* const names[sources] = { "Drums", "Bass", "Other", "Vocals", "Guitar", "Piano" };
    // Checked again because an installed file can be marked ready by its size alone.
    if (! shapeAccepts (model.inputShape (0), { 1, 2, segment }) || ! shapeAccepts (model.outputShape (0), { 1, sources, 2, segment }))
        return false;

    juce::AudioBuffer<float> song;
    double rate = 0.0, workingRate = 0.0;
    if (! copySong (engine, song, rate))
        return false;
    const auto working = toWorking (song, rate, workingRate);
    const int nw = (int) working[0].size();
    if (nw < 1)
        return false;

    std::vector<float> w ((size_t) segment, 1.0f);
    // Straight ramps at both ends. Where two full segments overlap their weights add up to 1: at
    // sample i the new one has i / 85994 and the old one the remainder.
    for (int i = 0; i < ramp; ++i)
        w[(size_t) i] = w[(size_t) (segment - 1 - i)] = (float) i / (float) (ramp - 1);
    std::vector<std::vector<float>> acc (sources * 2, std::vector<float> ((size_t) nw, 0.0f));
    std::vector<float> V ((size_t) nw, 0.0f);

    // Rounds up so the tail is covered: three minutes at 44.1 kHz is 7,938,000 samples and takes
    // 31 segments.
    const int S = std::max (1, (nw + segmentHop - 1) / segmentHop);
    OnnxModel::Tensor input;
    input.shape = { 1, 2, segment };
    std::map<std::string, OnnxModel::Tensor> outputs;
    juce::String error;
    constexpr size_t outputFloats = (size_t) sources * 2 * segment;
    for (int s = 0; s < S; ++s)
    {
        const int a = segmentHop * s;
        if (a >= nw)
            break;
        // The last segment may be shorter than the network's fixed input; the rest stays zero and
        // its output is ignored.
        const int q = std::min (nw - a, segment);
        input.data.assign (2 * (size_t) segment, 0.0f);
        for (int ch = 0; ch < 2; ++ch)
            std::copy_n (working[(size_t) ch].begin() + a, q, input.data.begin() + (long) ch * segment);

        engine.setStage ("Separating instruments...", (float) (0.15 + 0.55 * s / S));
        if (stopped (engine))
            return false;
        if (! model.run (input, outputs, error) || outputs.empty())
            return false;
        const OnnxModel::Tensor* chosen = nullptr;
        for (const auto& [name, tensor] : outputs)
        {
            // Only a tensor holding 6 sources * 2 channels * 343980 samples can be indexed as
            // below; others are passed over.
            if (tensor.data.size() != outputFloats)
                continue;
            if (juce::String (name).containsIgnoreCase ("stem"))
            {
                chosen = &tensor;
                break;
            }
            chosen = &tensor; // the last of that size, unless one is named for stems
        }
        if (chosen == nullptr)
            return false;
        for (int i = 0; i < q; ++i)
            V[(size_t) (a + i)] += w[(size_t) i];
        for (int m = 0; m < sources; ++m)
            for (int ch = 0; ch < 2; ++ch)
            {
                // Sources are outermost, then channels, then samples: source 2, channel 1 starts
                // at 5 * 343980. The accumulators use the same order, with channels 2m and 2m + 1
                // for source m.
                const float* out = chosen->data.data() + ((size_t) m * 2 + (size_t) ch) * segment;
                auto& into = acc[(size_t) (m * 2 + ch)];
                for (int i = 0; i < q; ++i)
                    into[(size_t) (a + i)] += out[i] * w[(size_t) i];
            }
    }
    // Dividing by the summed weights evens out places where segments do not add up to 1, such as
    // the fade-in at the start of the song, with a floor against division by zero.
    for (auto& channel : acc)
        for (int t = 0; t < nw; ++t)
            channel[(size_t) t] *= 1.0f / std::max (V[(size_t) t], 1e-8f);

    std::vector<Stem> made;
    for (int m = 0; m < sources; ++m)
        made.push_back (makeStem (names[m], acc[(size_t) m * 2], acc[(size_t) m * 2 + 1], workingRate, rate, song.getNumSamples()));
    appendStems (engine, made);
    return true;
}
} // namespace

// Prefers the four separators and turns to the six-source network only when that set is
// incomplete. If the four load but their run fails, the result is false without trying the other
// network.
bool CaptureEngine::separateNeural()
{
    if (modelManager == nullptr)
        return false;
    static const char* const separators[][2] = {
        { "sep-vocals", "Vocals" }, { "sep-drums", "Drums" }, { "sep-bass", "Bass" }, { "sep-other", "Other" }
    };
    std::vector<Loaded> loaded;
    for (const auto& row : separators)
        if (auto model = loadReady (*modelManager, row[0]))
            loaded.push_back ({ row[1], std::move (model) });
    // All four are needed because each mask is a share of their sum; with one absent, its sound
    // would be divided among the rest.
    if (loaded.size() == 4)
        return spectrogramPath (*this, loaded);
    // Frees a partial set before the larger network is loaded, so both are not in memory together.
    loaded.clear();
    auto demucs = loadReady (*modelManager, "demucs6");
    return demucs != nullptr && waveformPath (*this, *demucs);
}
} // namespace zorbel::capture

// Note transcription with the installed Basic Pitch network: per-frame onset
// and note activations of the 88 piano keys, turned into notes. Any
// unavailability or failure gives no notes, and the caller's YIN tracker runs.
#include "Capture.h"
#include "ModelManager.h"
#include "OnnxModel.h"

#include <algorithm>
#include <cmath>

namespace zorbel::capture
{
namespace
{
constexpr double modelRate = 22050.0;
constexpr int keys = 88;
constexpr int leadIn = 3840;         // zeros before the song, half the overlap
constexpr int overlap = 2 * leadIn;  // samples each window shares with the next
constexpr int edgeFrames = 15;       // frames at each window edge the network sees badly
constexpr int64_t defaultLength = 43844;
constexpr float onsetThreshold = 0.4f, noteThreshold = 0.25f;
constexpr int maxGapFrames = 11, minNoteFrames = 4;

struct NamedTensor
{
    std::string name;
    const OnnxModel::Tensor* tensor = nullptr;
};

struct Grid
{
    std::vector<float> note, onset;
    std::vector<double> time;
    int frames = 0;
};

double clampedMean (const std::vector<float>& v)
{
    double sum = 0.0;
    for (float x : v)
        sum += std::clamp (x, 0.0f, 1.0f);
    return v.empty() ? 0.0 : sum / (double) v.size();
}

// The onset and note grids of one window's outputs; false when they are
// missing or do not fit together.
bool pickGrids (const std::map<std::string, OnnxModel::Tensor>& outputs, const OnnxModel::Tensor*& note,
                const OnnxModel::Tensor*& onset)
{
    std::vector<NamedTensor> candidates;
    for (const auto& [name, tensor] : outputs)
        if (! tensor.shape.empty() && tensor.shape.back() == keys)
            candidates.push_back ({ name, &tensor });
    note = onset = nullptr;
    for (const auto& c : candidates)
    {
        const auto lower = juce::String (c.name).toLowerCase();
        if (lower.contains ("onset"))
            onset = c.tensor;
        else if (lower.contains ("note") || lower.contains ("frame"))
            note = c.tensor;
    }
    if (candidates.size() < 2)
        return false;
    if (note == nullptr || onset == nullptr)
    {
        const bool firstIsNote = clampedMean (candidates[0].tensor->data) >= clampedMean (candidates[1].tensor->data);
        note = candidates[firstIsNote ? 0 : 1].tensor;
        onset = candidates[firstIsNote ? 1 : 0].tensor;
    }
    return ! note->data.empty() && note->data.size() == onset->data.size();
}

std::vector<TranscribedNote> assembleNotes (const Grid& grid, double fallbackSpacing)
{
    const int frameCount = grid.frames;
    std::vector<bool> used ((size_t) frameCount * keys, false);
    auto at = [] (int t, int k) { return (size_t) t * keys + (size_t) k; };
    std::vector<TranscribedNote> notes;

    // From the last frame back, so each note's scan stops where a later onset
    // of the same key has already started another.
    for (int t = frameCount - 1; t >= 0; --t)
    {
        for (int k = 0; k < keys; ++k)
        {
            const float onset = grid.onset[at (t, k)];
            if (used[at (t, k)] || onset < onsetThreshold || (t > 0 && grid.onset[at (t - 1, k)] > onset))
                continue;
            used[at (t, k)] = true;
            double sum = grid.note[at (t, k)];
            int last = t, gaps = 0;
            for (int j = t + 1; j < frameCount && ! used[at (j, k)]; ++j)
            {
                if (grid.note[at (j, k)] >= noteThreshold)
                {
                    sum += grid.note[at (j, k)];
                    gaps = 0;
                    last = j;
                }
                else if (gaps == maxGapFrames)
                {
                    break;
                }
                else
                {
                    ++gaps;
                }
                used[at (j, k)] = true;
            }
            const int length = last - t + 1;
            if (length < minNoteFrames)
                continue;
            const double start = grid.time[(size_t) t];
            const double spacing = t + 1 < frameCount ? grid.time[(size_t) t + 1] - start : fallbackSpacing;
            const double end = t + length < frameCount ? grid.time[(size_t) (t + length)] : grid.time.back() + spacing;
            TranscribedNote n;
            n.start = start;
            n.length = std::max (end - start, spacing);
            n.note = 21 + k;
            n.velocity = (float) std::clamp (sum / length, 0.1, 1.0);
            notes.push_back (n);
        }
    }
    std::stable_sort (notes.begin(), notes.end(), [] (const TranscribedNote& a, const TranscribedNote& b) { return a.start < b.start; });
    return notes;
}
} // namespace

std::vector<TranscribedNote> CaptureEngine::transcribeNeural (const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    if (! ort::ensureLoaded() || modelManager == nullptr)
        return {};
    ModelManager::Entry entry;
    if (! modelManager->getEntry ("basicpitch", entry) || entry.state != ModelManager::ready)
        return {};
    OnnxModel model;
    juce::String error;
    if (! model.load (modelManager->fileFor ("basicpitch"), error))
        return {};

    int64_t length = defaultLength;
    for (const auto d : model.inputShape (0))
    {
        if (d > 1000)
        {
            length = d;
            break;
        }
    }
    // A window no longer than the overlap would never advance.
    const int n = buffer.getNumSamples();
    if (length <= overlap || n <= 0 || buffer.getNumChannels() <= 0 || ! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return {};
    const int L = (int) length;

    const auto mono = detail::halfSumMono (buffer);
    const auto resampled = (int64_t) ((double) n * modelRate / sampleRate);
    const int m = (int) std::clamp<int64_t> (resampled, 1, (int64_t) 1 << 30);
    const double duration = m / modelRate;
    std::vector<float> signal ((size_t) m + leadIn, 0.0f);
    const double step = sampleRate / modelRate;
    double x = 0.0;
    for (int i = 0; i < m; ++i, x += step)
    {
        const auto i0 = (int64_t) x;
        const double frac = x - (double) i0;
        const float a = mono[(size_t) std::min<int64_t> (i0, n - 1)];
        const float b = mono[(size_t) std::min<int64_t> (i0 + 1, n - 1)];
        signal[(size_t) leadIn + (size_t) i] = (float) (a + (b - a) * frac);
    }

    const int64_t total = (int64_t) signal.size();
    const int64_t hop = L - overlap;
    const int64_t windows = std::max<int64_t> (1, (total + L - (2 * overlap + 1)) / hop);
    Grid grid;
    OnnxModel::Tensor input;
    input.shape = { 1, L, 1 };
    std::map<std::string, OnnxModel::Tensor> outputs;
    for (int64_t w = 0; w < windows; ++w)
    {
        if (isClosing())
            return {};
        const int64_t from = w * hop;
        input.data.assign ((size_t) L, 0.0f);
        for (int64_t i = 0; i < L && from + i < total; ++i)
            input.data[(size_t) i] = signal[(size_t) (from + i)];
        if (! model.run (input, outputs, error))
            return {};
        const OnnxModel::Tensor *note = nullptr, *onset = nullptr;
        if (! pickGrids (outputs, note, onset))
            return {};

        const int frames = (int) (note->data.size() / keys);
        const bool lastWindow = w == windows - 1;
        const int end = lastWindow ? frames : frames - edgeFrames;
        if (end >= edgeFrames + 1)
        {
            for (int j = edgeFrames; j < end; ++j)
            {
                const double time = ((double) from + (double) j * L / frames - leadIn) / modelRate;
                if (time < 0.0 || time > duration)
                    continue;
                const auto first = (size_t) j * keys;
                grid.note.insert (grid.note.end(), note->data.begin() + (long) first, note->data.begin() + (long) (first + keys));
                grid.onset.insert (grid.onset.end(), onset->data.begin() + (long) first, onset->data.begin() + (long) (first + keys));
                grid.time.push_back (time);
                ++grid.frames;
            }
        }
        progress = (float) (0.2 + 0.6 * (double) w / (double) windows);
    }
    return assembleNotes (grid, (L / 172.0) / modelRate);
}
} // namespace zorbel::capture

// Note transcription with the installed Basic Pitch network: per-frame onset
// and note activations of the 88 piano keys, turned into notes. Any
// unavailability or failure gives no notes, and the caller's YIN tracker runs.
#include "Capture.h"
#include "ModelManager.h"
#include "OnnxModel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>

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
constexpr int hopSamples = 256;      // the network's frame hop at its rate
// The usual decoding of this network's grids: onsets above 0.5 start notes,
// which hold over frames above 0.4 (0.3 is usual; 0.4 drops most of the
// faint notes a drum kit and the overtones of a mix leave) across dips of
// up to 10 frames, and last more than 5 frames (58 ms: a quick run's notes).
constexpr float onsetThreshold = 0.5f, noteThreshold = 0.4f;
constexpr int dipFrames = 11, minNoteFrames = 5;
// A note of at most 11 frames (128 ms) is checked twice: running within 3
// frames into a later note of its key it is that note's attack (a swell, or
// the pluck before the string settles), and struck while a longer note an
// octave, an octave and a fifth or two octaves below it sounds (or an octave
// above), and heard weaker than that note over the frames both hold, it is that
// note's overtone; as loud or louder it is a part played over it (a banjo's
// pluck an octave over the piano).
constexpr int shortNoteFrames = 11, attackGapFrames = 3, overtoneLeadFrames = 3;
constexpr int overtoneIntervals[] = { 12, 19, 24, -12 };
// An attack heard early or again is one broad rise of the onset grid with a
// ripple on it; where the grid falls back under a fifth of the first peak
// between the two, the key was struck twice (a repeated note in a quick run).
constexpr float restrikeDip = 0.2f;
// A clear attack is a note even when its frames fall under the hold
// threshold within 6 frames (a staccato or plucked note in a dense mix),
// as long as it holds for 3 (35 ms).
constexpr float clearOnset = 0.6f;
constexpr int clearNoteFrames = 3;
// A note struck with one an octave or two below it, and heard weaker than
// it both at the attack and held (under 70 % of its level), is its second
// or fourth partial heard as a note, whatever its length; one an octave
// above it, as weak, is the network hearing that note an octave low (an
// organ's or a reed's lower octave). A doubled octave strikes as clearly as
// the note it doubles.
constexpr int ghostIntervals[] = { 12, 24, -12 };
constexpr double ghostLevel = 0.7;
// The network's onset frame comes about 20 ms after the attack (the median
// over the rendered evaluation songs; 40 ms on a soft flute, 5 ms on a
// plucked guitar).
constexpr double onsetLag = 0.02;
// An onset where the key has sounded for these frames already, weaker than
// this and bringing no rise in the note's level over the frames after it, is
// another sound's attack (a drum hit) heard through the held note.
constexpr float restrikeOnset = 0.65f;
constexpr int heldFrames = 4, riseFrames = 5;

struct NamedTensor
{
    std::string name;
    const OnnxModel::Tensor* tensor = nullptr;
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

} // namespace

std::vector<TranscribedNote> detail::notesFromGrid (const NoteGrid& grid)
{
    const int frameCount = grid.frames;
    if (frameCount < 3 || grid.note.size() != (size_t) frameCount * keys || grid.onset.size() != grid.note.size()
        || grid.time.size() != (size_t) frameCount)
        return {};
    auto at = [] (int t, int k) { return (size_t) t * keys + (size_t) k; };
    // A peak in time of the onset grid over its threshold (the frame before
    // the song counts as silent).
    const auto isOnset = [&] (int t, int k)
    {
        const float o = grid.onset[at (t, k)];
        return o >= onsetThreshold && o > (t > 0 ? grid.onset[at (t - 1, k)] : 0.0f) && o > grid.onset[at (t + 1, k)];
    };

    // Onsets are taken latest first, so an earlier note of the same key ends
    // where a later one has already taken the frames.
    struct Onset
    {
        int frame, key;
    };
    std::vector<Onset> onsets;
    for (int t = frameCount - 2; t >= 0; --t)
    {
        for (int k = 0; k < keys; ++k)
        {
            if (isOnset (t, k))
                onsets.push_back ({ t, k });
        }
    }

    struct Made
    {
        int first, end, key;
        double sum;
    };
    std::vector<Made> made;
    std::vector<int> nextOfKey (keys, -1); // the earliest note made so far on each key
    std::vector<float> remaining = grid.note;
    const auto spend = [&] (int first, int end, int k)
    {
        double sum = 0.0;
        for (int j = first; j < end; ++j)
        {
            sum += grid.note[at (j, k)];
            // A note's frames are spent, and so are its neighbours' (the same
            // note heard a little sharp or flat).
            for (int key = std::max (0, k - 1); key <= std::min (keys - 1, k + 1); ++key)
                remaining[at (j, key)] = 0.0f;
        }
        return sum;
    };
    // The mean of a key's note grid over frames [first, end).
    const auto levelOver = [&] (int first, int end, int k)
    {
        double sum = 0.0;
        for (int j = first; j < end; ++j)
            sum += grid.note[at (j, k)];
        return sum / std::max (1, end - first);
    };
    // Only a note struck earlier and still held can be heard through.
    const auto heardThrough = [&] (int first, int k)
    {
        if (first < 2 * heldFrames || grid.onset[at (first, k)] >= restrikeOnset)
            return false;
        const double before = levelOver (first - 2 * heldFrames, first - heldFrames, k);
        if (levelOver (first + 1, std::min (frameCount, first + 1 + riseFrames), k) > before)
            return false;
        for (int j = first - 1; j >= 0 && grid.note[at (j, k)] >= noteThreshold; --j)
            if (isOnset (j, k))
                return first - j > heldFrames;
        return false;
    };
    // Whether the onset grid of key k falls back between the peaks at
    // frames first and later.
    const auto struckAgain = [&] (int first, int later, int k)
    {
        const float floor = restrikeDip * grid.onset[at (first, k)];
        for (int j = first + 1; j < later; ++j)
            if (grid.onset[at (j, k)] < floor)
                return true;
        return false;
    };
    for (const auto& [first, k] : onsets)
    {
        if (heardThrough (first, k))
            continue;
        // The note holds while its frames stay above the threshold, across
        // dips of up to ten frames; the dip it ends in is not its own.
        int t = first + 1, below = 0;
        for (; t < frameCount - 1 && below < dipFrames; ++t)
            below = remaining[at (t, k)] < noteThreshold ? below + 1 : 0;
        const int end = t - below;
        const int next = nextOfKey[(size_t) k];
        // Short, and running into a later note of its key: with a weaker
        // onset there, that onset was the attack heard again (a sung or
        // bowed note's swell) and the note starts here; with a stronger one
        // this was that note's attack, heard early. Unless the key was struck
        // twice, and each onset starts a note of its own.
        if (end - first <= shortNoteFrames && next >= 0 && made[(size_t) next].first - end <= attackGapFrames
            && ! struckAgain (first, made[(size_t) next].first, k))
        {
            if (grid.onset[at (made[(size_t) next].first, k)] < grid.onset[at (first, k)])
            {
                made[(size_t) next].sum += spend (first, made[(size_t) next].first, k);
                made[(size_t) next].first = first;
            }
            continue;
        }
        if (end - first <= minNoteFrames && ! (grid.onset[at (first, k)] >= clearOnset && end - first >= clearNoteFrames))
            continue;
        made.push_back ({ first, end, k, spend (first, end, k) });
        nextOfKey[(size_t) k] = (int) made.size() - 1;
    }

    const auto isOvertone = [&] (const Made& m)
    {
        if (m.end - m.first > shortNoteFrames)
            return false;
        const double level = m.sum / (m.end - m.first);
        return std::any_of (made.begin(), made.end(), [&] (const Made& under)
        {
            const bool related = std::find (std::begin (overtoneIntervals), std::end (overtoneIntervals), m.key - under.key)
                                 != std::end (overtoneIntervals);
            return related && under.end - under.first > m.end - m.first && m.first >= under.first - overtoneLeadFrames
                   && m.first <= under.end
                   && level < levelOver (std::max (m.first, under.first), std::min (m.end, under.end), under.key);
        });
    };
    const auto isGhost = [&] (const Made& m)
    {
        return std::any_of (made.begin(), made.end(), [&] (const Made& under)
        {
            const bool related = std::find (std::begin (ghostIntervals), std::end (ghostIntervals), m.key - under.key)
                                 != std::end (ghostIntervals);
            return related && std::abs (m.first - under.first) <= overtoneLeadFrames
                   && grid.onset[at (m.first, m.key)] < grid.onset[at (under.first, under.key)]
                   && m.sum / (m.end - m.first) < ghostLevel * under.sum / (under.end - under.first);
        });
    };
    std::vector<TranscribedNote> notes;
    notes.reserve (made.size());
    for (const auto& m : made)
    {
        if (isOvertone (m) || isGhost (m))
            continue;
        TranscribedNote n;
        n.start = std::max (0.0, grid.time[(size_t) m.first] - onsetLag);
        n.length = grid.time[(size_t) m.end] - onsetLag - n.start;
        n.note = 21 + m.key;
        n.velocity = (float) std::clamp (m.sum / (m.end - m.first), 0.1, 1.0);
        notes.push_back (n);
    }
    std::stable_sort (notes.begin(), notes.end(), [] (const TranscribedNote& a, const TranscribedNote& b) { return a.start < b.start; });
    return notes;
}

std::vector<TranscribedNote> CaptureEngine::transcribeNeural (const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    NoteGrid grid;
    if (! noteModelGrid (buffer, sampleRate, grid))
        return {};
    return detail::notesFromGrid (grid);
}

bool CaptureEngine::noteModelReady() const
{
    if (! ort::ensureLoaded() || modelManager == nullptr)
        return false;
    ModelManager::Entry entry;
    return modelManager->getEntry ("basicpitch", entry) && entry.state == ModelManager::ready;
}

bool CaptureEngine::noteModelGrid (const juce::AudioBuffer<float>& buffer, double sampleRate, NoteGrid& grid)
{
    grid = {};
    if (! noteModelReady())
        return false;
    OnnxModel model;
    juce::String error;
    if (! model.load (modelManager->fileFor ("basicpitch"), error))
        return false;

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
        return false;
    const int L = (int) length;

    const detail::HalfSumMonoView mono (buffer);
    const auto resampled = (int64_t) ((double) n * modelRate / sampleRate);
    const int m = (int) std::clamp<int64_t> (resampled, 1, (int64_t) 1 << 30);
    const double duration = m / modelRate;
    // The model's signal is made as the windows reach it, never whole: the
    // lead-in's zeros, the song at the model's rate, zeros after its end.
    const int64_t total = (int64_t) m + leadIn;
    const double step = sampleRate / modelRate;
    double x = 0.0;
    int64_t made = 0;
    const auto nextSample = [&]() -> float
    {
        const int64_t k = made++;
        if (k < leadIn || k >= total)
            return 0.0f;
        const auto i0 = (int64_t) x;
        const double frac = x - (double) i0;
        const float a = mono[(size_t) std::min<int64_t> (i0, n - 1)];
        const float b = mono[(size_t) std::min<int64_t> (i0 + 1, n - 1)];
        x += step;
        return (float) (a + (b - a) * frac);
    };

    const int64_t hop = L - overlap;
    const int64_t windows = std::max<int64_t> (1, (total + L - (2 * overlap + 1)) / hop);
    const auto fail = [&grid]
    {
        grid = {};
        return false;
    };
    OnnxModel::Tensor input;
    input.shape = { 1, L, 1 };
    std::map<std::string, OnnxModel::Tensor> outputs;
    for (int64_t w = 0; w < windows; ++w)
    {
        if (isClosing())
            return fail();
        const int64_t from = w * hop;
        // Each window keeps the overlap it shares with the one before.
        const int kept = w == 0 ? 0 : overlap;
        if (w == 0)
            input.data.assign ((size_t) L, 0.0f);
        else
            std::copy (input.data.begin() + hop, input.data.end(), input.data.begin());
        for (int i = kept; i < L; ++i)
            input.data[(size_t) i] = nextSample();
        const OnnxModel::Tensor *note = nullptr, *onset = nullptr;
        if (! model.run (input, outputs, error) || ! pickGrids (outputs, note, onset))
            return fail();

        const int frames = (int) (note->data.size() / keys);
        const bool lastWindow = w == windows - 1;
        const int end = lastWindow ? frames : frames - edgeFrames;
        if (end >= edgeFrames + 1)
        {
            for (int j = edgeFrames; j < end; ++j)
            {
                const double time = ((double) from + (double) j * hopSamples - leadIn) / modelRate;
                if (time < 0.0 || time > duration)
                    continue;
                const auto first = (size_t) j * keys;
                // A broken network's NaN or infinity holds no note.
                for (int k = 0; k < keys; ++k)
                {
                    const float noteValue = note->data[first + (size_t) k], onsetValue = onset->data[first + (size_t) k];
                    grid.note.push_back (std::isfinite (noteValue) ? noteValue : 0.0f);
                    grid.onset.push_back (std::isfinite (onsetValue) ? onsetValue : 0.0f);
                }
                grid.time.push_back (time);
                ++grid.frames;
            }
        }
        progress = (float) (0.2 + 0.6 * (double) w / (double) windows);
    }
    return grid.frames > 0;
}
} // namespace zorbel::capture

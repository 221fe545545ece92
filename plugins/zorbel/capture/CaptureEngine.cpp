/*
 * Runs stem transcription and instrument fitting as pool jobs, one at a time, and hands out the
 * results. A job copies the stem it needs under `lock`, does the slow work on its copy unlocked,
 * then takes `lock` again to store notes, selection, fit and lanes. Fitting depends on
 * transcription: it reuses the current notes when they belong to the requested stem and
 * transcribes that stem first when they don't. The getters read the same state under the same
 * lock. The detail helpers supply level measurement, mono mixing, stem resampling and the name
 * test that picks the drum path.
 */
#include "Capture.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

namespace zorbel::capture
{
namespace detail
{
// Adds up the channels' RMS values instead of averaging them: two channels at 0.1 each give 0.2.
// Levels are therefore comparable only with others from this function, as when transcribeDrums
// divides a stem's level by the song's.
double summedChannelRms (const juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    if (n <= 0 || buffer.getNumChannels() <= 0 || buffer.hasBeenCleared())
        return 0.0;
    double level = 0.0;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const float* x = buffer.getReadPointer (ch);
        double squares = 0.0;
        for (int i = 0; i < n; ++i)
            squares += (double) x[i] * (double) x[i];
        level += std::sqrt (squares / n);
    }
    return level;
}

// Channels past the second are ignored. A mono buffer is halved as well, so a sample of 0.8 comes
// out as 0.4, not 0.8.
std::vector<float> halfSumMono (const juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    std::vector<float> m ((size_t) std::max (0, n), 0.0f);
    if (n <= 0 || buffer.getNumChannels() <= 0)
        return m;
    const float* a = buffer.getReadPointer (0);
    const float* b = buffer.getNumChannels() > 1 ? buffer.getReadPointer (1) : nullptr;
    for (int j = 0; j < n; ++j)
        m[(size_t) j] = 0.5f * a[j] + (b != nullptr ? 0.5f * b[j] : 0.0f);
    return m;
}

// Mixes into what `to` already holds. Only whole-number upsampling is supported; for any other
// ratio nothing is added and the caller isn't told.
void addStem (juce::AudioBuffer<float>& to, double rate, const Stem& stem, float gain)
{
    const auto& from = stem.buffer;
    if (to.getNumChannels() == 0 || from.getNumChannels() == 0 || from.hasBeenCleared() || ! (stem.sampleRate > 0.0))
        return;
    const int factor = juce::roundToInt (rate / stem.sampleRate);
    // Rounding alone would accept a near miss: 44100 over 16000 is 2.76 and rounds to 3, but 3 x
    // 16000 is 3900 Hz off, so the stem is skipped. 48000 over 16000 is exactly 3 and passes.
    if (factor < 1 || std::abs (rate - factor * stem.sampleRate) > 1.0e-6 * rate)
        return;
    const int inLength = from.getNumSamples();
    const int outLength = std::min (to.getNumSamples(), inLength * factor);

    // Polyphase windowed sinc: phase p holds the taps of in[base - 15 ..
    // base + 16] for out[base x factor + p]; Kaiser (beta 8) keeps the images
    // about 80 dB down, far under what a register's stem holds near its
    // Nyquist.
    constexpr int half = 16;
    std::vector<float> taps ((size_t) (factor * 2 * half));
    for (int p = 0; p < factor; ++p)
        for (int j = -half + 1; j <= half; ++j)
        {
            // Distance in input samples from the output position to tap j. With factor 3 and p =
            // 1, tap 0 lies at 1/3 and tap 1 at -2/3. At p = 0 the distances are whole numbers, so
            // the sinc vanishes except at j = 0 and input samples pass through unchanged.
            const double x = (double) p / factor - j;
            const double r = x / half;
            const double w = std::cyl_bessel_i (0.0, 8.0 * std::sqrt (std::max (0.0, 1.0 - r * r))) / std::cyl_bessel_i (0.0, 8.0);
            const double sinc = x == 0.0 ? 1.0 : std::sin (juce::MathConstants<double>::pi * x) / (juce::MathConstants<double>::pi * x);
            // j starts at -15, so adding half - 1 maps it to 0..31 within the phase's row.
            taps[(size_t) (p * 2 * half + j + half - 1)] = (float) (sinc * w);
        }
    for (int ch = 0; ch < std::min (to.getNumChannels(), 2); ++ch)
    {
        float* y = to.getWritePointer (ch);
        // A mono stem feeds both output channels.
        const float* x = from.getReadPointer (std::min (ch, from.getNumChannels() - 1));
        if (factor == 1)
        {
            for (int i = 0; i < outLength; ++i)
                y[i] += gain * x[i];
            continue;
        }
        for (int m = 0; m < outLength; ++m)
        {
            const int base = m / factor, p = m % factor;
            const float* h = taps.data() + (size_t) (p * 2 * half);
            // Limits k so that base + k - 15 stays inside the input; neighbours beyond either end
            // count as silence. At base 0 the sum starts at k = 15, which reads x[0]; at the last
            // input sample it stops after k = 15.
            const int first = std::max (0, half - 1 - base), last = std::min (2 * half, inLength - base + half - 1);
            float sum = 0.0f;
            for (int k = first; k < last; ++k)
                sum += h[k] * x[base + k - half + 1];
            y[m] += gain * sum;
        }
    }
}

bool isDrumStemName (const juce::String& name)
{
    return name.containsIgnoreCase ("drum") || name.containsIgnoreCase ("percuss");
}
} // namespace detail

CaptureEngine::CaptureEngine (ModelManager* registry) : modelManager (registry) {}

CaptureEngine::~CaptureEngine()
{
    // A capture still running when the instance closes must end within the
    // wait: the long loops watch `closing`, and the pipeline's own checkpoints
    // watch `cancel`.
    closing = true;
    // runJob writes `cancel` back to false around each job, so `cancel` alone could be undone
    // here; `closing` is not reset by it.
    cancel = true;
    pool.removeAllJobs();
}

void CaptureEngine::runJob (std::function<void()> job)
{
    // Tests and claims in one atomic step, so two callers can't both start. A request made while a
    // job is running is dropped, not queued.
    if (busy.exchange (true))
        return;
    cancel = false;
    pool.addJob ([this, job = std::move (job)]
                 {
                     try
                     {
                         // Exceptions must not leave this lambda: `busy` would stay true and later
                         // requests would be refused.
                         job();
                     }
                     catch (const std::exception& e)
                     {
                         setStage ("Couldn't finish capture (" + juce::String (e.what()) + "). Try another file.", 0.0f);
                     }
                     catch (...)
                     {
                         setStage ("Couldn't finish capture. Try another file.", 0.0f);
                     }
                     busy = false;
                     cancel = false;
                     // Sent after `busy` is cleared: the messages from the job's own setStage
                     // calls went out while it was still true.
                     sendChangeMessage();
                 });
}

void CaptureEngine::transcribeStem (int stemIndex)
{
    runJob ([this, stemIndex]
            {
                pipelineTranscribe (stemIndex);
                size_t count = 0;
                {
                    const juce::ScopedLock sl (lock);
                    count = notes.size();
                }
                setStage (juce::String ((int) count) + " notes transcribed. FIT INSTRUMENT or edit in SONG.", 1.0f);
            });
}

void CaptureEngine::fitInstrument (int i)
{
    // An index outside the stems changes no notes or fit; the job then just reports the current
    // fit's summary.
    runJob ([this, i]
            {
                setStage ("Fitting instrument...", 0.3f);
                int selected = -1;
                {
                    const juce::ScopedLock sl (lock);
                    selected = selectedStem;
                }
                if (selected != i)
                {
                    setStage ("Transcribing the selected stem before fitting...", 0.15f);
                    pipelineTranscribe (i);
                }
                {
                    const juce::ScopedLock sl (lock);
                    if (notes.empty())
                    {
                        // setStage takes `lock` again while it is held here; that works because
                        // juce::CriticalSection is re-entrant.
                        setStage ("No notes found in the selected stem.", 1.0f);
                        return;
                    }
                }

                Stem stem;
                std::vector<TranscribedNote> stemNotes;
                bool valid = false;
                {
                    const juce::ScopedLock sl (lock);
                    // Checked afresh because the lock was released since the last look, and the
                    // stems or notes may have changed.
                    valid = i >= 0 && i < (int) stems.size() && ! notes.empty();
                    if (valid)
                    {
                        stem = stems[(size_t) i];
                        stemNotes = notes;
                    }
                }
                if (valid)
                {
                    const bool drums = detail::isDrumStemName (stem.name);
                    const auto result = drums ? fitDrums (stem, stemNotes) : fit (stem, stemNotes);
                    {
                        const juce::ScopedLock sl (lock);
                        selectedFit = result;
                        // Removing the stem's old lanes first makes a repeated fit replace them
                        // instead of adding duplicates. After a failed fit the stem is left
                        // without a lane.
                        laneCaptures.erase (std::remove_if (laneCaptures.begin(), laneCaptures.end(),
                                                            [i] (const LaneCapture& l) { return l.stemIndex == i; }),
                                            laneCaptures.end());
                        if (result.valid)
                            laneCaptures.push_back ({ stem.name, i, drums, stemNotes, result, -1 });
                    }
                    expandInstrumentLanes();
                    measureLaneFidelities();
                    {
                        const juce::ScopedLock sl (lock);
                        // The two calls above work on the lanes, so the selection is taken again
                        // from the stem's first valid pitched lane. Drum stems keep the result
                        // stored earlier.
                        for (const auto& lane : laneCaptures)
                        {
                            if (lane.stemIndex == i && lane.fit.valid && ! lane.drum)
                            {
                                selectedFit = lane.fit;
                                notes = lane.notes;
                                break;
                            }
                        }
                    }
                    refreshFitScoreAtomic();
                }
                juce::String summary;
                {
                    const juce::ScopedLock sl (lock);
                    summary = selectedFit.summary;
                }
                setStage (summary, 1.0f);
            });
}

void CaptureEngine::setStage (const juce::String& text, float newProgress)
{
    {
        const juce::ScopedLock sl (lock);
        stageText = text;
    }
    progress = newProgress;
    sendChangeMessage();
}

juce::String CaptureEngine::getStageText() const
{
    const juce::ScopedLock sl (lock);
    return stageText;
}

FitResult CaptureEngine::getFit() const
{
    const juce::ScopedLock sl (lock);
    return selectedFit;
}

std::vector<LaneCapture> CaptureEngine::getLaneCaptures() const
{
    const juce::ScopedLock sl (lock);
    return laneCaptures;
}

// Leaves all state untouched if the index is out of range. Otherwise notes, selected stem and
// cleared fit are stored under one lock, so readers never see one stem's notes with another's
// index.
void CaptureEngine::pipelineTranscribe (int i)
{
    Stem stem;
    float mixLevel = 0.0f;
    {
        const juce::ScopedLock sl (lock);
        if (i < 0 || i >= (int) stems.size())
            return;
        stem = stems[(size_t) i];
        mixLevel = (float) detail::summedChannelRms (songBuffer);
    }
    const bool drums = detail::isDrumStemName (stem.name);
    auto found = drums ? transcribeDrums (stem, mixLevel) : transcribeAuto (stem);

    const juce::ScopedLock sl (lock);
    notes = found;
    selectedStem = i;
    // The earlier fit was made from other notes.
    selectedFit = {};
    for (auto& lane : laneCaptures)
    {
        if (lane.stemIndex != i)
            continue;
        lane.name = stem.name;
        lane.drum = drums;
        // `found` is moved from here, so the copy into `notes` has to come first and the loop must
        // stop after this one lane.
        lane.notes = std::move (found);
        lane.fit = {};
        break;
    }
}

zorbel::SourceAudio CaptureEngine::sharedSong() const
{
    const juce::ScopedLock sl (lock);
    // Shares the source without copying only if songBuffer still has its shape and points at the
    // same samples. The channel count is tested before channel 0 is read, as an empty buffer has
    // none.
    const bool refersToSource = songSource != nullptr && songSource->getNumChannels() == songBuffer.getNumChannels()
                                && songSource->getNumSamples() == songBuffer.getNumSamples()
                                && (songBuffer.getNumChannels() == 0 || songSource->getReadPointer (0) == songBuffer.getReadPointer (0));
    return refersToSource ? songSource : std::make_shared<const juce::AudioBuffer<float>> (songBuffer);
}

// Cuts the strongest note out of the selected stem as a faded stereo clip at the stem's own rate.
// On false the outputs are left as they were.
bool CaptureEngine::getReferenceNote (juce::AudioBuffer<float>& out, double& sampleRate, int& note, double& seconds) const
{
    const juce::ScopedLock sl (lock);
    if (notes.empty() || selectedStem < 0 || selectedStem >= (int) stems.size())
        return false;

    const auto* best = &notes.front();
    for (const auto& candidate : notes)
        if ((double) candidate.velocity * candidate.length > (double) best->velocity * best->length)
            best = &candidate;

    const auto& stem = stems[(size_t) selectedStem];
    const double r = stem.sampleRate;
    const int total = stem.buffer.getNumSamples();
    // A quarter second of tail follows the note, within 0.25 to 4 s: a 0.5 s note gives 0.75 s, a
    // 6 s note gives 4 s.
    const double cut = std::clamp (best->length + 0.25, 0.25, 4.0);

    const int first = std::clamp ((int) (best->start * r), 0, std::max (0, total - 1));
    const int room = std::max (0, total - first);
    int n = std::min ((int) (cut * r), room);
    if ((int) (cut * r) < 256)
        n = std::min (256, room);

    sampleRate = r;
    note = best->note;
    out.setSize (2, n, false, false, false);
    // setSize was told not to clear, so without this a silent stem would return leftover memory.
    out.clear();
    if (n > 0 && stem.buffer.getNumChannels() > 0 && ! stem.buffer.hasBeenCleared())
    {
        out.copyFrom (0, 0, stem.buffer, 0, first, n);
        out.copyFrom (1, 0, stem.buffer, stem.buffer.getNumChannels() > 1 ? 1 : 0, first, n);
        // Below 8 samples n / 8 is 0 and there is nothing to fade in.
        if (n > 7)
        {
            const int m = std::min (n / 8, 128);
            for (int ch = 0; ch < 2; ++ch)
                for (int k = 0; k < m; ++k)
                    out.setSample (ch, k, out.getSample (ch, k) * (float) k / (float) m);
        }
        // Fade-out of 40 ms or a quarter of the clip, whichever is shorter: 1920 samples for a
        // 0.75 s clip at 48 kHz.
        const int m2 = std::min (n / 4, (int) (0.04 * r));
        if (m2 > 0)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int k = 0; k < m2; ++k)
                {
                    const int at = n - m2 + k;
                    out.setSample (ch, at, out.getSample (ch, at) * (1.0f - (float) k / (float) m2));
                }
        }
    }
    // The length really cut, which is shorter than asked for when the note lies near the stem's
    // end.
    seconds = n / r;
    return true;
}
} // namespace zorbel::capture

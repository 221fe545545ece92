#include "Capture.h"
#include "SongReader.h"

#include "dsp/Fft.h"

#include <algorithm>
#include <cmath>

// The whole-song capture: read, separate, plan, then per stem
// transcribe, fit and measure; clean the register lanes up and score.
namespace zorbel::capture
{
namespace detail
{
bool passesDrumCheck (const juce::AudioBuffer<float>& buffer, double sr)
{
    const int n = buffer.getNumSamples();
    if (n < 4096 || ! (sr >= 1000.0) || buffer.getNumChannels() == 0)
        return false;
    const HalfSumMonoView m (buffer);

    double peak = 0.0, sum = 0.0;
    for (size_t j = 0; j < m.size(); ++j)
    {
        const float x = m[j];
        peak = std::max (peak, (double) std::abs (x));
        sum += std::abs (x);
    }
    const double crest = std::max (peak, 1.0e-9) / std::max (sum / n, 1.0e-9);

    constexpr int frameLength = 1024, hop = 512, half = frameLength / 2;
    const int frames = std::max (1, (n - frameLength) / hop);
    const int lowBins = std::max (1, (int) (204800.0 / sr));
    std::vector<float> window (frameLength);
    for (int j = 0; j < frameLength; ++j)
        window[(size_t) j] = (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * j / frameLength));

    const ndsp::RealFft fft (10);
    auto time = fft.makeTimeBuffer();
    auto bins = fft.makeBinBuffer();
    std::vector<float> previous ((size_t) half, 0.0f), frameFluxes ((size_t) frames), flatness ((size_t) frames),
        lowShare ((size_t) frames), power ((size_t) frames);
    double total = 0.0, low = 0.0, flux = 0.0;
    for (int f = 0; f < frames; ++f)
    {
        for (int j = 0; j < frameLength; ++j)
            time[(size_t) j] = m[(size_t) (f * hop + j)] * window[(size_t) j];
        fft.forward (time.data(), bins.data());
        double frameTotal = 1.0e-9, frameLow = 0.0, frameFlux = 0.0, logSum = 0.0, framePower = 0.0;
        for (int k = 1; k < half; ++k)
        {
            const float magnitude = std::hypot (bins[(size_t) (2 * k)], bins[(size_t) (2 * k + 1)]);
            frameTotal += magnitude;
            framePower += (double) magnitude * magnitude;
            logSum += std::log ((double) magnitude + 1.0e-12);
            if (k <= lowBins)
                frameLow += magnitude;
            frameFlux += std::max (0.0f, magnitude - previous[(size_t) k]);
            previous[(size_t) k] = magnitude;
        }
        total += frameTotal;
        low += frameLow;
        flux += frameFlux;
        frameFluxes[(size_t) f] = (float) frameFlux;
        flatness[(size_t) f] = (float) (std::exp (logSum / (half - 1)) / (frameTotal / (half - 1)));
        lowShare[(size_t) f] = (float) (frameLow / frameTotal);
        power[(size_t) f] = (float) framePower;
    }
    // Drums strike with noise: at the stem's strongest attacks the spectrum
    // is flat, where a plucked or bowed note's attack is still a comb of
    // partials. A kit under a busy plucked part (a banjo) owns only some of
    // those attacks, so a flat tenth of them is enough. Kicks alone, mostly
    // under 200 Hz, are judged by the rest, but a bass line's attacks, low
    // too, are combs throughout.
    std::vector<int> order ((size_t) frames);
    for (int f = 0; f < frames; ++f)
        order[(size_t) f] = f;
    const int strongest = std::max (8, frames / 33);
    if (strongest < frames)
    {
        std::nth_element (order.begin(), order.begin() + strongest, order.end(),
                          [&] (int a, int b) { return frameFluxes[(size_t) a] > frameFluxes[(size_t) b]; });
        std::vector<float> atAttacks, lowAtAttacks, fallAtAttacks;
        const int fallFrames = std::max (1, (int) std::lround (0.1 * sr / hop));
        for (int j = 0; j < strongest; ++j)
        {
            const int f = order[(size_t) j];
            atAttacks.push_back (flatness[(size_t) f]);
            lowAtAttacks.push_back (lowShare[(size_t) f]);
            if (f + fallFrames < frames)
            {
                // The quietest point before 100 ms is over, as a roll or a
                // busy pattern strikes again sooner.
                const auto from = power.begin() + f + std::min (2, fallFrames), to = power.begin() + f + fallFrames + 1;
                const float least = *std::min_element (from, to);
                fallAtAttacks.push_back (least / (std::max (power[(size_t) f], power[(size_t) f + 1]) + 1.0e-12f));
            }
        }
        const auto middle = (std::ptrdiff_t) (strongest / 2), flattestTenth = (std::ptrdiff_t) (strongest * 9 / 10);
        std::nth_element (atAttacks.begin(), atAttacks.begin() + flattestTenth, atAttacks.end());
        const float flattest = atAttacks[(size_t) flattestTenth];
        std::nth_element (atAttacks.begin(), atAttacks.begin() + middle, atAttacks.end());
        std::nth_element (lowAtAttacks.begin(), lowAtAttacks.begin() + middle, lowAtAttacks.end());
        // Some kits' hits are less flat (a small font's band-limited
        // samples), but a struck drum's noise has fallen 9 dB 100 ms later
        // where a bowed or blown note's is held.
        bool falls = false;
        if (! fallAtAttacks.empty())
        {
            const auto mid = fallAtAttacks.begin() + (std::ptrdiff_t) (fallAtAttacks.size() / 2);
            std::nth_element (fallAtAttacks.begin(), mid, fallAtAttacks.end());
            falls = *mid <= 0.126f;
        }
        const bool noisyAndStruck = atAttacks[(size_t) middle] >= 0.09f && flattest >= 0.11f && falls;
        const bool combs = atAttacks[(size_t) middle] < 0.19f && flattest < 0.27f && ! noisyAndStruck;
        const bool low = lowAtAttacks[(size_t) middle] >= 0.6f;
        if ((combs && ! low) || (low && flattest < 0.04f))
            return false;
    }
    const double lowRatio = low / std::max (total, 1.0e-12);
    const double fluxRatio = flux / std::max (total, 1.0e-12);
    return ! ((lowRatio > 0.55 && crest < 8.0) || (lowRatio > 0.4 && fluxRatio < 0.1) || (crest < 4.5 && fluxRatio < 0.14));
}

std::vector<PlanItem> planCapture (const std::vector<Stem>& stems, const juce::AudioBuffer<float>& song)
{
    const size_t count = stems.size();
    const double mixLevel = summedChannelRms (song);
    const auto isFullMix = [count] (const Stem& stem) { return count >= 2 && stem.name.contains ("FULL MIX"); };

    std::vector<double> levels (count, 0.0);
    double total = 0.0;
    for (size_t i = 0; i < count; ++i)
    {
        if (! isFullMix (stems[i]))
            levels[i] = summedChannelRms (stems[i].buffer);
        total += levels[i];
    }

    std::vector<PlanItem> plan;
    for (size_t i = 0; i < count; ++i)
    {
        const auto& stem = stems[i];
        const double level = levels[i];
        if (isFullMix (stem) || level < 0.0001)
            continue;
        const double share = total > 1.0e-9 ? level / total : 0.0;
        const double ratio = mixLevel > 1.0e-9 ? level / mixLevel : 0.0;
        const bool drums = isDrumStemName (stem.name);
        if (stem.name.containsIgnoreCase ("vocal"))
        {
            if (share < 0.12 || ratio < 0.055)
                continue;
        }
        else if (drums && (share < 0.08 || ratio < 0.035))
        {
            continue;
        }
        else if (! drums && ratio < 0.035)
        {
            // A register the song hardly reaches (a melody's faint lows)
            // would give notes of its noise.
            continue;
        }
        if (drums && ! passesDrumCheck (stem.buffer, stem.sampleRate))
            continue;
        plan.push_back ({ (int) i, drums, stem.name });
    }
    std::stable_partition (plan.begin(), plan.end(), [] (const PlanItem& item) { return ! item.drum; });
    return plan;
}

juce::String captureResultText (const juce::StringArray& laneNames, bool truncated, double damagedAfter)
{
    const int count = laneNames.size();
    juce::String text = count == 0 ? juce::String ("Couldn't find playable notes. Try another song or a clearer mix.")
                                   : juce::String (count) + " instrument" + (count == 1 ? "" : "s") + " ready: "
                                         + laneNames.joinIntoString (", ") + ".";
    if (count > 0 && truncated)
        text << " Used the first 6 minutes.";
    if (damagedAfter >= 0.0)
        text << " The file stops decoding after " << juce::String (damagedAfter, 1) << " s: used what decodes.";
    return text;
}
} // namespace detail

void CaptureEngine::autoCapture (const juce::File& file)
{
    runJob ([this, file] { captureSong (file); });
}

void CaptureEngine::captureSong (const juce::File& file)
{
    const auto cancelled = [this]
    {
        if (! cancel)
            return false;
        setStage ("Capture cancelled.", 0.0f);
        return true;
    };
    const auto resetCapture = [this]
    {
        stems.clear();
        notes.clear();
        laneCaptures.clear();
        selectedStem = -1;
        selectedFit = {};
        songBpm = 0.0;
    };

    setStage ("Reading your song...", 0.02f);
    if (cancelled())
        return;
    {
        const juce::ScopedLock sl (lock);
        resetCapture();
        songBuffer = {};
        songSource = nullptr;
    }

    SongAudio song;
    if (! readSong (file, song, &closing))
    {
        setStage ("Couldn't read that file.", 0.0f);
        return;
    }
    {
        const juce::ScopedLock sl (lock);
        // The songs built from this capture share its samples: songBuffer
        // refers to them, and only this worker writes it.
        auto source = std::make_shared<juce::AudioBuffer<float>> (std::move (song.buffer));
        songBuffer.setDataToReferTo (source->getArrayOfWritePointers(), source->getNumChannels(), source->getNumSamples());
        songSource = std::move (source);
        songRate = song.sampleRate;
        truncated = song.truncated;
        damagedAfter = song.damaged ? songBuffer.getNumSamples() / songRate : -1.0;
        resetCapture();
    }
    if (cancelled())
        return;
    {
        // The full mix is the song itself, not a copy of it: the stems are
        // cleared whenever the song is replaced.
        const juce::ScopedLock sl (lock);
        stems.push_back ({ "FULL MIX", {}, songRate, false });
        stems.back().buffer.setDataToReferTo (songBuffer.getArrayOfWritePointers(), songBuffer.getNumChannels(),
                                              songBuffer.getNumSamples());
    }
    // Only this worker writes the song: it is read in place.
    const double bpm = detail::tempoOfSong (songBuffer, songRate, &cancel);
    {
        const juce::ScopedLock sl (lock);
        songBpm = bpm;
    }
    if (cancelled())
        return;

    // Neural separation first when its runtime is there, else the built-in split.
    if (! separateNeuralFirst())
    {
        if (cancelled())
            return;
        separateHpss();
    }
    if (cancelled())
        return;
    setStage ("Instruments ready.", 1.0f);
    if (cancelled())
        return;

    std::vector<detail::PlanItem> plan;
    float mixLevel = 0.0f;
    {
        const juce::ScopedLock sl (lock);
        laneCaptures.clear();
        mixLevel = (float) detail::summedChannelRms (songBuffer);
        plan = detail::planCapture (stems, songBuffer);
    }

    // With the note model, the pitched lanes come from the whole song at once.
    const bool pitchedDone = captureLanesFromSongNotes (plan);
    if (cancelled())
        return;
    const int P = (int) plan.size();
    for (int k = 0; k < P; ++k)
    {
        if (cancelled())
            return;
        const auto& item = plan[(size_t) k];
        if (pitchedDone && ! item.drum)
            continue;
        // Only this worker writes the stems: the planned one is read in place
        // (a copy would cost as much as the song again).
        const Stem* planned = nullptr;
        {
            const juce::ScopedLock sl (lock);
            planned = &stems[(size_t) item.stemIndex];
        }
        const Stem& stem = *planned;
        const auto shortName = item.name.upToFirstOccurrenceOf (" (", false, false);
        const float at = 0.35f + 0.6f * (float) k / (float) std::max (P, 1);
        setStage ("Listening for notes in " + shortName + "...", at);
        juce::String notesBy = "drums";
        const auto found = item.drum ? transcribeDrums (stem, mixLevel) : transcribeAuto (stem, &notesBy);
        if (found.empty())
            continue;
        if (cancelled())
            return;
        setStage ("Building a playable " + shortName + "...", at + 0.3f / (float) P);
        auto fitted = item.drum ? fitDrums (stem, found) : fit (stem, found);
        if (! fitted.valid)
            continue;
        const int fidelity = measureLaneFidelity (stem.buffer, stem.sampleRate, found, item.drum);
        {
            const juce::ScopedLock sl (lock);
            laneCaptures.push_back ({ item.name, item.stemIndex, item.drum, found, std::move (fitted), fidelity, notesBy });
        }
        refreshFitScoreAtomic();
    }
    if (cancelled())
        return;

    // Echoes go first: a bass line is then one lane and stays as it is.
    if (! pitchedDone)
    {
        pruneRegisterEchoes();
        captureSingleMelody();
    }
    if (cancelled())
        return;
    expandInstrumentLanes();
    setStage ("Checking the capture against the song...", 0.97f);
    measureLaneFidelities();

    juce::StringArray names;
    bool wasTruncated = false;
    double cutAfter = -1.0;
    {
        const juce::ScopedLock sl (lock);
        // The lanes the song will hold, no more.
        for (const auto& lane : laneCaptures)
            if (detail::lanePublishes (lane, forcePublish))
                names.add (lane.name.upToFirstOccurrenceOf (" (", false, false));
        if (! laneCaptures.empty())
        {
            const auto pitched = std::find_if (laneCaptures.begin(), laneCaptures.end(), [] (const LaneCapture& l) { return ! l.drum; });
            const auto& chosen = pitched != laneCaptures.end() ? *pitched : laneCaptures.front();
            notes = chosen.notes;
            selectedStem = chosen.stemIndex;
            selectedFit = chosen.fit;
        }
        wasTruncated = truncated;
        cutAfter = damagedAfter;
    }
    setStage (detail::captureResultText (names, wasTruncated, cutAfter), 1.0f);
    if (! names.isEmpty())
        refreshFitScoreAtomic();
}
} // namespace zorbel::capture

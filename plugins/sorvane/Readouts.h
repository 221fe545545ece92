#pragma once

#include <juce_core/juce_core.h>

// The editor's live texts, from what the engine publishes.
namespace snv::readout
{
struct Beat
{
    float kick = 0.0f, snare = 0.0f, balance = 0.0f;   // detector levels 0..1, balance > 0 when the kick leads
    float punchDb = 0.0f, punchMs = 0.0f;              // Knock's boost and its length
    float limiterGain = 1.0f;                          // smallest limiter gain of the last block
};

// Limiter reduction in dB, never below -60 (also for 0, negative or NaN gains).
float limitDb (float gain) noexcept;

// The line under the "Sauce" dial: which drum leads, Knock's punch, the limiter.
juce::String sauceLine (const Beat& b);

// The "808 solo" button's second line: the sub band's pitch and note.
juce::String subLine (float subHz);
} // namespace snv::readout

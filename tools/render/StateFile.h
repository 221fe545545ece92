#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

// Checks a host state file before any plug-in sees it. JUCE's hosting and
// lilv trust what they decode: a size field in a damaged file is allocated
// as it stands (gigabytes, or a throw that takes the host down), and a state
// without a preset subject is read through a null pointer inside lilv.
namespace quorvi::host
{
// The byte count a JUCE base64 text ("<bytes>.<characters>") decodes to,
// when its size field is a count its characters hold exactly (and not zero,
// unless `emptyAllowed`); otherwise nothing, with the reason in `why` (the
// end of a sentence).
std::optional<std::uint32_t> juceBase64Size (juce::StringRef text, juce::String& why, bool emptyAllowed = false);

// Why `state` cannot be handed to a plug-in of that format, saved as the
// render tool saves it (a VST3 host's binary XML, an LV2 host's Turtle); empty
// when it can. Reads nothing beyond the bytes given and allocates no more
// than they can hold.
juce::String whyNotRestorable (const juce::MemoryBlock& state, bool lv2);
} // namespace quorvi::host

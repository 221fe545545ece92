#pragma once

#include "zorbel/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

// zorbel-harness drives the instrument's own code (songs, state, bounces,
// captures) headless, for tests and by hand. Each subcommand lives in its own
// source file and registers itself with one line:
//
//     static const zorbelharness::Registration reg { "name", usageText, run };
//
// where run (Arguments&) returns 0 on success and 1 on a reported failure,
// and throws UsageError for bad usage (exit status 2). Results are printed as
// "key: value" lines on standard output.
namespace zorbelharness
{
// Bad usage: the harness prints the message and the command's usage, exit 2.
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

using Command = int (*) (class Arguments&);

struct Registration
{
    Registration (const char* name, const char* usage, Command run);
};

// The arguments after the subcommand. Options are taken by name as the
// command reads them; finish() refuses whatever was not taken.
class Arguments
{
public:
    explicit Arguments (juce::StringArray args);

    bool has (const juce::String& option) const;
    // The value after the option's last occurrence; fallback when absent.
    juce::String text (const juce::String& option, const juce::String& fallback = {});
    // The values of every occurrence of a repeatable option, in order.
    juce::StringArray all (const juce::String& option);
    bool flag (const juce::String& option);
    // A finite number in lo..hi; fallback when absent.
    double number (const juce::String& option, double fallback, double lo, double hi);
    // A whole number in lo..hi; fallback when absent.
    juce::int64 integer (const juce::String& option, juce::int64 fallback, juce::int64 lo, juce::int64 hi);
    // A path relative to the working folder; File() when absent.
    juce::File file (const juce::String& option);
    // A path the option must give.
    juce::File requiredFile (const juce::String& option);
    // The first argument no option took, as a path relative to the working
    // folder (read the options first); `what` names it when it is missing.
    juce::File positionalFile (const juce::String& what);

    // Throws UsageError for an argument no read took.
    void finish() const;

private:
    int find (const juce::String& option) const;
    juce::String valueAt (int index);

    juce::StringArray args;
    std::vector<bool> taken;
};

// One "key: value" line on standard output (line breaks in value become spaces).
void print (const juce::String& key, const juce::String& value);

// A processor as a host makes one: constructed, stereo, prepared at rate for
// 512-sample blocks.
std::unique_ptr<ZorbelProcessor> makeProcessor (double rate);

// "--rate HZ" (default 48000).
double rateOption (Arguments& args);

// Applies "ID=VALUE" texts in plain units as quorvi-render takes them (a
// choice also by name or index). Throws UsageError for an unknown id, a
// malformed text or a refused value.
void applySets (ZorbelProcessor& processor, const juce::StringArray& sets);

// Host state from or to a file; false with a message on failure.
bool loadState (ZorbelProcessor& processor, const juce::File& file, juce::String& error);
bool saveState (ZorbelProcessor& processor, const juce::File& file, juce::String& error);

// Runs the message loop until done() holds; false when timeoutMs pass first.
bool pumpUntil (const std::function<bool()>& done, int timeoutMs);
} // namespace zorbelharness

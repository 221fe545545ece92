/*
 * Runs one subcommand per process and gives the subcommands their shared helpers. Registration
 * objects fill a table of names, usage texts and functions before main starts; main looks up the
 * first argument there and hands the rest to the function as Arguments. Each read marks what it
 * used in taken, so a command reads its options first, then its positional arguments, and then
 * calls finish() to refuse leftovers. A UsageError on the way ends in exit status 2, any other
 * standard exception in status 1.
 */
#include "Harness.h"

#include "tools/render/Host.h"

#include <cstdio>
#include <map>

namespace zorbelharness
{
namespace
{
struct Entry
{
    // Only the pointer is kept, so the text must live as long as the program, as a string literal
    // does.
    const char* usage;
    Command run;
};

std::map<juce::String, Entry>& commands()
{
    // A local static is built on first use, so the table exists whichever source file's
    // Registration runs first. The map sorts by name, which keeps the help in the same order
    // however the files are linked.
    static std::map<juce::String, Entry> all;
    return all;
}

void printUsage (std::FILE* to)
{
    std::fputs ("usage: zorbel-harness <command> [options]\n", to);
    for (const auto& [name, entry] : commands())
        std::fprintf (to, "\n%s", entry.usage);
    std::fputs ("\nPrints key: value lines. Exit status: 0 done, 1 failed (see message), 2 bad usage.\n", to);
}
} // namespace

Registration::Registration (const char* name, const char* usage, Command run)
{
    // A second registration under the same name replaces the first without notice, so names must
    // be unique.
    commands()[name] = { usage, run };
}

// args is declared before taken and so is initialised first; args.size() therefore already counts
// the moved-in arguments.
Arguments::Arguments (juce::StringArray a) : args (std::move (a)), taken ((size_t) args.size(), false) {}

int Arguments::find (const juce::String& option) const
{
    // Searches from the end and ignores taken, so has() still answers true after the option was
    // read.
    for (int i = args.size(); --i >= 0;)
        if (args[i] == option)
            return i;
    return -1;
}

bool Arguments::has (const juce::String& option) const
{
    return find (option) >= 0;
}

// Marks the option and the argument after it as taken and returns the latter. The value isn't
// inspected, which is what lets --lane -1 through.
juce::String Arguments::valueAt (int index)
{
    taken[(size_t) index] = true;
    if (index + 1 >= args.size())
        throw UsageError (args[index].toStdString() + " needs a value");
    taken[(size_t) index + 1] = true;
    return args[index + 1];
}

juce::String Arguments::text (const juce::String& option, const juce::String& fallback)
{
    // Every occurrence is taken; the last one counts.
    juce::String result = fallback;
    // i++ passes the option's index and, with the loop's own step, jumps over its value. In
    // "--lane 1 --lane 2" the reads happen at 0 and 2 and the result is "2". The taken test skips
    // text that already served as another option's value.
    for (int i = 0; i < args.size(); ++i)
        if (args[i] == option && ! taken[(size_t) i])
            result = valueAt (i++);
    return result;
}

juce::StringArray Arguments::all (const juce::String& option)
{
    juce::StringArray values;
    for (int i = 0; i < args.size(); ++i)
        if (args[i] == option && ! taken[(size_t) i])
            values.add (valueAt (i++));
    return values;
}

bool Arguments::flag (const juce::String& option)
{
    bool found = false;
    // No break at the first match: a repeated flag must be marked each time, or finish() would
    // refuse the second one.
    for (int i = 0; i < args.size(); ++i)
        if (args[i] == option && ! taken[(size_t) i])
            found = taken[(size_t) i] = true;
    return found;
}

double Arguments::number (const juce::String& option, double fallback, double lo, double hi)
{
    if (! has (option))
        return fallback;
    const auto t = text (option).trim();
    const auto utf8 = t.toStdString();
    char* end = nullptr;
    const double v = std::strtod (utf8.c_str(), &end);
    // The parse has to reach the end of the text, so "48k" is refused. The finite test matters for
    // NaN, which would slip through both range comparisons.
    if (t.isEmpty() || end != utf8.c_str() + utf8.size() || ! std::isfinite (v) || v < lo || v > hi)
        throw UsageError ((option + " needs a number from " + juce::String (lo) + " to " + juce::String (hi)).toStdString());
    return v;
}

juce::int64 Arguments::integer (const juce::String& option, juce::int64 fallback, juce::int64 lo, juce::int64 hi)
{
    if (! has (option))
        return fallback;
    const auto t = text (option).trim();
    const auto digits = t.startsWithChar ('-') || t.startsWithChar ('+') ? t.substring (1) : t;
    // Eighteen digits always fit in 64 bits, so the conversion can't overflow before the range
    // check. It also means nothing above 999999999999999999 is accepted, even where hi is larger.
    if (digits.isEmpty() || digits.length() > 18 || ! digits.containsOnly ("0123456789") || t.getLargeIntValue() < lo
        || t.getLargeIntValue() > hi)
        throw UsageError ((option + " needs a whole number from " + juce::String (lo) + " to " + juce::String (hi)).toStdString());
    return t.getLargeIntValue();
}

juce::File Arguments::file (const juce::String& option)
{
    if (! has (option))
        return {};
    const auto path = text (option);
    // An empty path would otherwise resolve to the working folder itself.
    if (path.isEmpty())
        throw UsageError ((option + " needs a file").toStdString());
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

juce::File Arguments::requiredFile (const juce::String& option)
{
    if (! has (option))
        throw UsageError ((option + " is required").toStdString());
    return file (option);
}

juce::File Arguments::positionalFile (const juce::String& what)
{
    for (int i = 0; i < args.size(); ++i)
    {
        // Each call takes the next free argument, so two calls read two positionals in order. Text
        // starting with "--" is passed over and left for finish() to report.
        if (taken[(size_t) i] || args[i].startsWith ("--"))
            continue;
        taken[(size_t) i] = true;
        return juce::File::getCurrentWorkingDirectory().getChildFile (args[i]);
    }
    throw UsageError ((what + " is required").toStdString());
}

void Arguments::finish() const
{
    for (int i = 0; i < args.size(); ++i)
        if (! taken[(size_t) i])
            throw UsageError ((args[i].startsWith ("-") ? "unknown option " : "unexpected argument ") + args[i].toStdString());
}

void print (const juce::String& key, const juce::String& value)
{
    // Keeps one result on one line for scripts that read line by line.
    const auto flat = value.replaceCharacters ("\r\n", "  ");
    std::printf ("%s: %s\n", key.toRawUTF8(), flat.toRawUTF8());
    // Flushed at once, so that a reader on a pipe has the line even if the process dies later.
    std::fflush (stdout);
}

std::unique_ptr<ZorbelProcessor> makeProcessor (double rate)
{
    auto processor = std::make_unique<ZorbelProcessor>();
    // Stores the rate and block size that getSampleRate() and getBlockSize() report; prepareToPlay
    // doesn't set them by itself.
    processor->setRateAndBufferSizeDetails (rate, 512);
    processor->prepareToPlay (rate, 512);
    return processor;
}

double rateOption (Arguments& args)
{
    return args.number ("--rate", 48000.0, 8000.0, 384000.0);
}

void applySets (ZorbelProcessor& processor, const juce::StringArray& sets)
{
    // Applied in order, so the last of several values for one ID stands.
    for (const auto& kv : sets)
    {
        if (! kv.contains ("="))
            throw UsageError ("--set needs ID=VALUE, not " + kv.toStdString());
        // Splits at the first "=", so the value may contain more of them.
        const auto id = kv.upToFirstOccurrenceOf ("=", false, false).trim();
        const auto value = kv.fromFirstOccurrenceOf ("=", false, false).trim();
        auto* parameter = processor.apvts.getParameter (id);
        if (parameter == nullptr)
            throw UsageError ("--set " + kv.toStdString() + ": the instrument has no parameter " + id.toStdString());
        const auto result = quorvi::host::setPlainValue (*parameter, value);
        if (! result.accepted)
            throw UsageError ("--set " + kv.toStdString() + ": " + id.toStdString() + " takes "
                              + quorvi::host::acceptedValues (*parameter).toStdString());
        // Goes to standard error, to keep standard output to key: value lines.
        if (result.warning.isNotEmpty())
            std::fprintf (stderr, "zorbel-harness: warning: --set %s: %s\n", kv.toRawUTF8(), result.warning.toRawUTF8());
    }
}

bool loadState (ZorbelProcessor& processor, const juce::File& file, juce::String& error)
{
    juce::MemoryBlock data;
    // Host states are small next to this; a larger file is not one.
    constexpr juce::int64 maxStateBytes = (juce::int64) 1 << 31;
    // A size below 2^31 also fits the int that setStateInformation takes.
    if (! file.existsAsFile() || file.getSize() >= maxStateBytes || ! file.loadFileAsData (data))
    {
        error = "Could not read the state file " + file.getFullPathName() + ".";
        return false;
    }
    processor.setStateInformation (data.getData(), (int) data.getSize());
    return true;
}

bool saveState (ZorbelProcessor& processor, const juce::File& file, juce::String& error)
{
    juce::MemoryBlock data;
    processor.getStateInformation (data);
    if (! file.replaceWithData (data.getData(), data.getSize()))
    {
        error = "Could not write the state file " + file.getFullPathName() + ".";
        return false;
    }
    return true;
}

bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    auto* mm = juce::MessageManager::getInstance();
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    // done() is asked before the clock, so a condition that already holds succeeds without
    // pumping, and one met in the last 5 ms slice still counts.
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;
        mm->runDispatchLoopUntil (5);
    }
    return true;
}
} // namespace zorbelharness

int main (int argc, char** argv)
{
    using namespace zorbelharness;
    // Declared first so it is destroyed last: processors and the message loop need JUCE running
    // until the command has returned.
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    // Help that was asked for goes to standard output with status 0; a call without arguments is
    // bad usage and goes to standard error with status 2.
    if (args.isEmpty() || args[0] == "-h" || args[0] == "--help")
    {
        printUsage (args.isEmpty() ? stderr : stdout);
        return args.isEmpty() ? 2 : 0;
    }

    const auto found = commands().find (args[0]);
    if (found == commands().end())
    {
        std::fprintf (stderr, "zorbel-harness: unknown command %s\n", args[0].toRawUTF8());
        printUsage (stderr);
        return 2;
    }

    // Arguments must hold only what follows the command's name. After this args[0] is something
    // else, so the messages below take the name from found.
    args.remove (0);
    Arguments arguments (args);
    try
    {
        return found->second.run (arguments);
    }
    catch (const UsageError& e)
    {
        std::fprintf (stderr, "zorbel-harness %s: %s\n\n%s", found->first.toRawUTF8(), e.what(), found->second.usage);
        return 2;
    }
    catch (const std::exception& e)
    {
        print ("ok", "0");
        print ("message", juce::String ("internal error: ") + e.what());
        return 1;
    }
}

#pragma once

// Points HOME (and with it JUCE's user application-data and desktop folders)
// at a fresh temporary folder for the life of the object, so tests never
// touch the real ones.
#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>

namespace juce
{
// Readable file paths in test failure messages.
inline void PrintTo (const File& f, std::ostream* os) { *os << f.getFullPathName(); }
} // namespace juce

namespace presettest
{
class TempHome
{
public:
    TempHome()
        : saved (read ("HOME")), savedXdg (read ("XDG_CONFIG_HOME"))
    {
        root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile ("quorvi-presets-" + juce::Uuid().toString());
        root.createDirectory();
        ::setenv ("HOME", root.getFullPathName().toRawUTF8(), 1);
        ::unsetenv ("XDG_CONFIG_HOME");
    }

    ~TempHome()
    {
        restore ("HOME", saved);
        restore ("XDG_CONFIG_HOME", savedXdg);
        root.deleteRecursively();
    }

    juce::File root;

private:
    static std::optional<std::string> read (const char* name)
    {
        if (const char* v = std::getenv (name))
            return std::string (v);
        return std::nullopt;
    }

    static void restore (const char* name, const std::optional<std::string>& value)
    {
        if (value)
            ::setenv (name, value->c_str(), 1);
        else
            ::unsetenv (name);
    }

    std::optional<std::string> saved, savedXdg;
};
} // namespace presettest

// Every test process runs in a home of its own: settings, presets, favourites
// and models a user or the set-up has installed never change a result, and no test sees what
// an earlier one left behind. Tools and plug-ins a test starts inherit it.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace
{
class TempHome
{
public:
    TempHome()
    {
        const char* tmp = std::getenv ("TMPDIR");
        std::string pattern = std::string (tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quorvi-test-home-XXXXXX";
        if (mkdtemp (pattern.data()) == nullptr)
            return;
        root = pattern;
        setenv ("HOME", root.c_str(), 1);
        // Every per-user folder then derives from the home, as tests that
        // set a home of their own expect.
        for (const char* xdg : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME" })
            unsetenv (xdg);
        // The machine-wide models folder (/opt/Quorvi/Models, where the set-up
        // installs the note model) moves to an empty one: tests that want a
        // model install it into folders of their own.
        const auto systemModels = root / "system-models";
        std::error_code ec;
        std::filesystem::create_directory (systemModels, ec);
        setenv ("QUORVI_SYSTEM_MODELS", systemModels.c_str(), 1);
        owner = getpid();
    }

    ~TempHome()
    {
        // A forked child leaves the folder to the process that made it.
        if (root.empty() || getpid() != owner)
            return;
        std::error_code ignored;
        std::filesystem::remove_all (root, ignored);
    }

private:
    std::filesystem::path root;
    pid_t owner = 0;
};

const TempHome home;
} // namespace

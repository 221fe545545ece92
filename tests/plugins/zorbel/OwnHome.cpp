// Every process of the instrument's suites runs in a home of its own, and with
// an empty machine-wide models folder: what this machine has installed or
// configured (a note model in /opt/Quorvi/Models, settings, imported models)
// never changes a result. Set before main, so the registry's once-per-process
// folders and every program a test starts see it. Tests that want a model
// install it into folders of their own.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace
{
struct OwnHome
{
    OwnHome()
    {
        std::error_code ec;
        const auto base = std::filesystem::temp_directory_path (ec);
        std::string pattern = ((ec ? std::filesystem::path ("/tmp") : base) / "zorbel-test-home-XXXXXX").string();
        if (::mkdtemp (pattern.data()) == nullptr)
            return;
        root = pattern;
        const auto models = root / "system-models";
        std::filesystem::create_directories (models, ec);
        ::setenv ("HOME", root.c_str(), 1);
        ::unsetenv ("XDG_CONFIG_HOME");
        ::setenv ("QUORVI_SYSTEM_MODELS", models.c_str(), 1);
    }

    ~OwnHome()
    {
        std::error_code ec;
        if (! root.empty())
            std::filesystem::remove_all (root, ec);
    }

    std::filesystem::path root;
};

const OwnHome ownHome;
} // namespace

#include "Platform/Foundation/Places.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

namespace quix::app {

Places Places::current()
{
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return Places(
        [](const std::string& name) -> std::optional<std::string> {
            if (const char* value = std::getenv(name.c_str()))
                return std::string(value);
            return std::nullopt;
        },
        std::move(executable));
}

Places::Places(Environment environment, std::filesystem::path executable)
    : environment_(std::move(environment))
    , executable_(std::move(executable))
{
}

std::filesystem::path Places::home() const
{
    if (auto home = environment_("HOME"); home && !home->empty())
        return *home;
    // Without HOME, the password database's entry of the user.
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/";
}

std::filesystem::path Places::xdgFolder(const char* variable, const char* fallback) const
{
    if (auto value = environment_(variable); value && !value->empty() && value->front() == '/')
        return *value;
    return home() / fallback;
}

std::filesystem::path Places::stateRoot() const
{
    auto output = environment_("QUIX_APP_BENCHMARK_OUTPUT");
    if (output && !output->empty() && output->front() == '/') {
        if (auto root = environment_("QUIX_APP_BENCHMARK_STATE_ROOT"))
            return *root;
    }
    return xdgFolder("XDG_DATA_HOME", ".local/share") / applicationFolderName;
}

std::filesystem::path Places::configurationFolder() const
{
    return xdgFolder("XDG_CONFIG_HOME", ".config") / applicationFolderName;
}

std::filesystem::path Places::userDefaultsFile() const
{
    return configurationFolder() / "UserDefaults.json";
}

std::filesystem::path Places::installPrefix() const
{
    // <prefix>/bin/<program>
    return executable_.parent_path().parent_path();
}

std::filesystem::path Places::bundledHostExecutable() const
{
    return installPrefix() / "libexec" / "quix-native-host";
}

std::filesystem::path Places::resourcesFolder() const
{
    return installPrefix() / "share" / "QuixApp";
}

std::filesystem::path Places::bundleManifest() const
{
    return resourcesFolder() / "Host" / "bundle-manifest.json";
}

std::filesystem::path Places::bundleInfo() const
{
    return resourcesFolder() / "Info.json";
}

} // namespace quix::app

#pragma once

// Where the application keeps and finds things on this system. Every rule
// that names a folder of the application is here and nowhere else.
//
//   state root       $XDG_DATA_HOME/com.corvane.QuixApp (XDG_DATA_HOME
//                    defaults to ~/.local/share), or, in benchmark runs,
//                    QUIX_APP_BENCHMARK_STATE_ROOT: honoured only when
//                    QUIX_APP_BENCHMARK_OUTPUT names an absolute path too
//   configuration    $XDG_CONFIG_HOME/com.corvane.QuixApp (XDG_CONFIG_HOME
//                    defaults to ~/.config); the user defaults live there
//   bundled host     libexec/quix-native-host beside the program's bin/
//   resources        share/QuixApp beside bin/; the host's bundle manifest
//                    is Host/bundle-manifest.json in it
//
// The build tree has the same layout (bin/, libexec/, share/QuixApp/), so a
// program run from it finds its host and resources as an installed one does.
// A relative XDG_DATA_HOME or XDG_CONFIG_HOME is ignored, as the XDG base
// directory rules say. Nothing here creates a folder.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quix::app {

class Places {
public:
    // Reads a variable of the environment; none when it is not set.
    using Environment = std::function<std::optional<std::string>(const std::string& name)>;

    // The places of this process: its environment and its own executable.
    [[nodiscard]] static Places current();

    // The places for `environment` and a program at `executable`.
    Places(Environment environment, std::filesystem::path executable);

    [[nodiscard]] std::filesystem::path stateRoot() const;
    [[nodiscard]] std::filesystem::path configurationFolder() const;
    [[nodiscard]] std::filesystem::path userDefaultsFile() const;

    [[nodiscard]] std::filesystem::path installPrefix() const;
    [[nodiscard]] std::filesystem::path bundledHostExecutable() const;
    [[nodiscard]] std::filesystem::path resourcesFolder() const;
    [[nodiscard]] std::filesystem::path bundleManifest() const;
    // The release information (version, build, update settings) the build
    // writes beside the manifest.
    [[nodiscard]] std::filesystem::path bundleInfo() const;

private:
    [[nodiscard]] std::filesystem::path home() const;
    [[nodiscard]] std::filesystem::path xdgFolder(const char* variable, const char* fallback) const;

    Environment environment_;
    std::filesystem::path executable_;
};

// The application's folder name under the XDG folders.
inline constexpr const char* applicationFolderName = "com.corvane.QuixApp";

} // namespace quix::app

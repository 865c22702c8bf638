#include "Platform/Foundation/Places.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace quix::app {
namespace {

Places placesWith(std::map<std::string, std::string> variables, std::filesystem::path executable = "/opt/quix/bin/QuixApp")
{
    return Places(
        [variables](const std::string& name) -> std::optional<std::string> {
            auto found = variables.find(name);
            if (found == variables.end())
                return std::nullopt;
            return found->second;
        },
        std::move(executable));
}

TEST(Places, StateRootFollowsTheXDGAndBenchmarkRules)
{
    struct Case {
        const char* name;
        std::map<std::string, std::string> variables;
        const char* root;
    };
    const Case cases[] = {
        { "default data folder", { { "HOME", "/home/ada" } }, "/home/ada/.local/share/com.corvane.QuixApp" },
        { "XDG_DATA_HOME", { { "HOME", "/home/ada" }, { "XDG_DATA_HOME", "/data" } }, "/data/com.corvane.QuixApp" },
        { "relative XDG_DATA_HOME is ignored", { { "HOME", "/home/ada" }, { "XDG_DATA_HOME", "data" } },
            "/home/ada/.local/share/com.corvane.QuixApp" },
        { "state root without benchmark output is ignored",
            { { "HOME", "/home/ada" }, { "QUIX_APP_BENCHMARK_STATE_ROOT", "/bench/state" } },
            "/home/ada/.local/share/com.corvane.QuixApp" },
        { "state root with a relative benchmark output is ignored",
            { { "HOME", "/home/ada" }, { "QUIX_APP_BENCHMARK_STATE_ROOT", "/bench/state" },
                { "QUIX_APP_BENCHMARK_OUTPUT", "probe.json" } },
            "/home/ada/.local/share/com.corvane.QuixApp" },
        { "state root with an absolute benchmark output",
            { { "HOME", "/home/ada" }, { "XDG_DATA_HOME", "/data" }, { "QUIX_APP_BENCHMARK_STATE_ROOT", "/bench/state" },
                { "QUIX_APP_BENCHMARK_OUTPUT", "/tmp/probe.json" } },
            "/bench/state" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(placesWith(c.variables).stateRoot(), std::filesystem::path(c.root));
    }
}

TEST(Places, ConfigurationFolderHoldsTheUserDefaults)
{
    EXPECT_EQ(placesWith({ { "HOME", "/home/ada" } }).userDefaultsFile(),
        "/home/ada/.config/com.corvane.QuixApp/UserDefaults.json");
    EXPECT_EQ(placesWith({ { "HOME", "/home/ada" }, { "XDG_CONFIG_HOME", "/cfg" } }).configurationFolder(),
        "/cfg/com.corvane.QuixApp");
}

TEST(Places, TheBundleLiesBesideTheProgramsFolder)
{
    const auto places = placesWith({}, "/opt/quix/bin/QuixApp");
    EXPECT_EQ(places.bundledHostExecutable(), "/opt/quix/libexec/quix-native-host");
    EXPECT_EQ(places.resourcesFolder(), "/opt/quix/share/QuixApp");
    EXPECT_EQ(places.bundleManifest(), "/opt/quix/share/QuixApp/Host/bundle-manifest.json");
}

// The build tree has the installed layout: this test program sits in bin/,
// and the build put the host and the manifest where the rules say.
TEST(Places, TheBuildTreeHoldsTheBundledHostAndItsManifest)
{
    const auto places = Places::current();
    EXPECT_TRUE(std::filesystem::is_regular_file(places.bundledHostExecutable())) << places.bundledHostExecutable();
    std::ifstream in(places.bundleManifest());
    ASSERT_TRUE(in) << places.bundleManifest();
    std::ostringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), "{\"engine\":\"quix-native\",\"engineVersion\":\"1.0.0\",\"protocolMajor\":1}\n");
}

} // namespace
} // namespace quix::app

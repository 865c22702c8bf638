// A full build of a workspace's resource snapshot, as every request of a chat
// takes one: a repository with 500 skills (front matter, an agents/openai.yaml
// on every fifth, bodies of about 1.5 KB) and 50 nested folders, each with its
// AGENTS.md, the workspace rooted in the deepest. Warm: the files are read
// once before timing, so the page cache holds them, as it does for a chat
// that sends request after request. Target: under 30 ms.
// The tree is generated here, deterministically.

#include "Context/ResourceBuild.h"
#include "Values/JSON.h"
#include "Values/ParameterChecks.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using quix::bench::codeProse;
using quix::bench::Random;
using quix::bench::TemporaryFolder;

constexpr int skillCount = 500;
constexpr int nestedFolders = 50;

void writeFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

struct Workspace {
    fs::path root;
    fs::path home;
};

const Workspace& workspace()
{
    static TemporaryFolder folder("resource-snapshot");
    static const Workspace made = [] {
        Random random(16);
        const fs::path base = quix::resolvedFileURL(folder.path().native());
        const fs::path repository = base / "repo";
        writeFile(repository / ".git/HEAD", "ref: refs/heads/main\n");
        for (int index = 0; index < skillCount; ++index) {
            const std::string name = "skill-" + std::to_string(index);
            const fs::path folderPath = repository / ".agents/skills" / name;
            writeFile(folderPath / "SKILL.md",
                "---\nname: " + name + "\ndescription: " + quix::JSON::encodedText(quix::JSON(codeProse(random, 80))) + "\n---\n" + codeProse(random, 1500));
            if (index % 5 == 0)
                writeFile(folderPath / "agents/openai.yaml",
                    "policy:\n  allow_implicit_invocation: true\ndependencies:\n  tools:\n    - type: tool\n      value: read\n");
        }
        fs::path folderPath = repository;
        for (int depth = 0; depth < nestedFolders; ++depth) {
            folderPath /= std::string("d").append(std::to_string(depth));
            writeFile(folderPath / "AGENTS.md", codeProse(random, 500));
        }
        fs::create_directories(base / "home");
        return Workspace { folderPath, base / "home" };
    }();
    return made;
}

void ResourceSnapshotWarm(benchmark::State& state)
{
    quix::ResourceInputs inputs;
    inputs.cwd = workspace().root;
    inputs.roots = { workspace().root };
    inputs.options = quix::JSON(quix::JSON::Object {});
    inputs.home = workspace().home;
    const quix::ResourceSnapshot first = quix::buildResourceSnapshot(inputs);
    if (first.skills.size() != skillCount || first.sources.size() != nestedFolders) {
        state.SkipWithError("the generated tree was not read whole");
        return;
    }
    for (auto _ : state) {
        quix::ResourceSnapshot snapshot = quix::buildResourceSnapshot(inputs);
        benchmark::DoNotOptimize(snapshot.revision);
    }
    state.counters["skills"] = static_cast<double>(first.skills.size());
    state.counters["instructionFiles"] = static_cast<double>(first.sources.size());
    state.counters["promptBytes"] = static_cast<double>(first.prompt.size());
}
BENCHMARK(ResourceSnapshotWarm)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

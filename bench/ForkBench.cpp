// Forking a long chat by the fast way: the journal's committed bytes cloned
// under a rewritten header (shared extents through FICLONE where the file
// system allows, a kernel copy otherwise), made durable and moved to its final
// name, on a generated journal of 100 MB, warm cache; next to `cp` of the same
// file, alone and followed by an fsync of the copy. Goal: the copy path within
// 1.5x of `cp`. The fork's id is no longer than the source's, so that its
// header fits in place. The counter "cloned" is 1 when the file system shared the
// extents (the clone path), 0 for the copy path.
//
// The chat is ChatJournalGenerator's, written into a temporary folder on first
// use and removed at exit; QUIX_BENCH_DIR chooses the parent folder.

#include "Journal/SessionJournal.h"
#include "Values/JSON.h"

#include "BenchSupport.h"
#include "ChatJournalGenerator.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <fcntl.h>
#include <linux/fs.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using quix::JSON;
using quix::SessionJournal;

constexpr std::uint64_t journalTargetBytes = 100'000'000;
const std::string sessionID = "bench-fork";

const std::filesystem::path& benchFolder()
{
    static const quix::bench::TemporaryFolder folder("quix-fork-bench");
    return folder.path();
}

JSON binding()
{
    return JSON::makeObject({ { "api", "responses" }, { "endpointSHA256", std::string(64, 'a') },
        { "model", "bench" }, { "provider", "openai" } });
}

const quix::bench::GeneratedChat& benchJournal()
{
    static const quix::bench::GeneratedChat journal
        = quix::bench::generateChatJournal(benchFolder(), sessionID, "/home/user/project", binding(), journalTargetBytes);
    return journal;
}

void removeFork(const std::filesystem::path& journal)
{
    std::error_code ignored;
    for (const char* suffix : { "", ".lock", ".meta" }) {
        std::filesystem::path file = journal;
        file += suffix;
        std::filesystem::remove(file, ignored);
    }
}

// Whether the file system of the bench folder shares extents.
bool fileSystemClones()
{
    const std::filesystem::path probe = benchFolder() / "clone-probe";
    const int source = ::open(benchJournal().path.c_str(), O_RDONLY | O_CLOEXEC);
    const int target = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool cloned = source >= 0 && target >= 0 && ::ioctl(target, FICLONE, source) == 0;
    ::close(source);
    ::close(target);
    std::filesystem::remove(probe);
    return cloned;
}

void BM_ForkFastWay(benchmark::State& state)
{
    const quix::bench::GeneratedChat& chat = benchJournal();
    auto writer = SessionJournal::open(chat.path, sessionID, binding());
    const std::filesystem::path finalPath = benchFolder() / "fork_bench-f2.jsonl";
    for (auto _ : state) {
        const std::filesystem::path temporary = benchFolder() / ".fork-bench.jsonl";
        std::unique_ptr<SessionJournal> fork = writer->cloneFork(temporary, "bench-f2", "/home/user/project");
        if (!fork) {
            state.SkipWithError("the journal could not be cloned");
            break;
        }
        fork->append(JSON::makeObject({ { "type", JSON("custom") }, { "customType", JSON("quix-app.fork-origin.v1") },
                         { "data", JSON::makeObject({ { "relationship", JSON("fork") } }) } }),
            "fork-origin", SessionJournal::Sync::No);
        fork->synchronize();
        fork->relocate(finalPath);
        fork->close();
        state.PauseTiming();
        fork.reset();
        removeFork(finalPath);
        removeFork(temporary);
        state.ResumeTiming();
    }
    state.counters["cloned"] = fileSystemClones() ? 1 : 0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chat.size));
}
BENCHMARK(BM_ForkFastWay)->UseRealTime()->Unit(benchmark::kMillisecond);

int runCp(const std::filesystem::path& from, const std::filesystem::path& to)
{
    std::string program = "cp";
    std::string source = from.string();
    std::string target = to.string();
    char* argv[] = { program.data(), source.data(), target.data(), nullptr };
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

void copyWithCp(benchmark::State& state, bool synchronize)
{
    const quix::bench::GeneratedChat& chat = benchJournal();
    const std::filesystem::path copy = benchFolder() / "cp-copy.jsonl";
    for (auto _ : state) {
        if (runCp(chat.path, copy) != 0) {
            state.SkipWithError("cp failed");
            break;
        }
        if (synchronize) {
            const int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
            ::fsync(fd);
            ::close(fd);
        }
        state.PauseTiming();
        std::filesystem::remove(copy);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chat.size));
}

void BM_Cp(benchmark::State& state) { copyWithCp(state, false); }
BENCHMARK(BM_Cp)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CpAndFsync(benchmark::State& state) { copyWithCp(state, true); }
BENCHMARK(BM_CpAndFsync)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

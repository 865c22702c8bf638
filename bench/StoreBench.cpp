// Cost of one draft write of the metadata store: the guarded save through a
// DraftVersion (read of the stored revision, revision reservation, the
// revision-guarded upsert, all in one BEGIN IMMEDIATE transaction), with the
// store's synchronous=FULL and, to see what the fsyncs cost, with
// synchronous=OFF on the same connection. Next to it the floor: one
// autocommit INSERT of the same bytes with the same pragmas (WAL,
// synchronous=FULL) on a bare connection to a file in the same folder.
//
//  - DraftSave/Fsync, DraftSave/NoFsync: a 1 KiB draft saved through its
//    version, each save a new text.
//  - AutocommitInsert: INSERT OR REPLACE of the same row kind and size.
//
// The files live in a temporary folder removed at exit; QUIX_BENCH_DIR
// chooses its parent (default $TMPDIR, else /tmp).

#include "Store/MetadataStore.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

using quix::app::DraftRecord;
using quix::app::MetadataStore;

const std::filesystem::path& benchFolder()
{
    static const quix::bench::TemporaryFolder folder("quix-store-bench");
    return folder.path();
}

std::string kibibyteText(std::int64_t round)
{
    std::string text = "draft " + std::to_string(round) + " ";
    text.resize(1024, 'x');
    return text;
}

void DraftSave(benchmark::State& state, bool fsync)
{
    const std::filesystem::path file = benchFolder() / (fsync ? "fsync" : "nofsync") / "desktop.sqlite";
    MetadataStore store(file);
    if (!fsync)
        sqlite3_exec(store.database(), "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    auto version = store.readDraft("chat");
    std::int64_t round = 0;
    for (auto _ : state) {
        DraftRecord draft;
        draft.id = "chat";
        draft.text = kibibyteText(round++);
        store.saveComposerDraft(draft, version);
    }
    state.SetItemsProcessed(state.iterations());
}

void AutocommitInsert(benchmark::State& state)
{
    const std::filesystem::path file = benchFolder() / "bare.sqlite";
    sqlite3* handle = nullptr;
    if (sqlite3_open(file.c_str(), &handle) != SQLITE_OK) {
        state.SkipWithError("open failed");
        return;
    }
    sqlite3_exec(handle,
        "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA busy_timeout=3000; "
        "CREATE TABLE IF NOT EXISTS records(kind TEXT NOT NULL,id TEXT NOT NULL,value BLOB NOT NULL,"
        "revision INTEGER NOT NULL,PRIMARY KEY(kind,id));",
        nullptr, nullptr, nullptr);
    std::int64_t round = 0;
    for (auto _ : state) {
        const std::string value = "{\"id\":\"chat\",\"text\":\"" + kibibyteText(round) + "\"}";
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(handle, "INSERT OR REPLACE INTO records VALUES('draft','chat',?,?)", -1, &statement, nullptr);
        sqlite3_bind_blob(statement, 1, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(statement, 2, ++round);
        if (sqlite3_step(statement) != SQLITE_DONE)
            state.SkipWithError("insert failed");
        sqlite3_finalize(statement);
    }
    sqlite3_close(handle);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(DraftSave, Fsync, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(DraftSave, NoFsync, false)->Unit(benchmark::kMicrosecond);
BENCHMARK(AutocommitInsert)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

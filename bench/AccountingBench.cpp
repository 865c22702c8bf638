// Accounting of provider requests against the journal's floor.
//
// - BM_BareWriteFdatasyncCostLine: the floor: `write` of one line the size
//   of a cost record, then `fdatasync`, on a plain file in the same folder.
// - BM_CostRecordPerRequest: one request's accounting on a chat: the cost
//   record applied to the chat's accounting and spend, appended to its
//   journal and synchronized, and "cost.spend" published. The chat already
//   accounts `range(0)` earlier attempts, since the accounting grows with
//   the chat.
// - BM_FamilyRequest: the three records of a request of a chat in a family
//   budget (admitted, dispatched, its cost), each synchronized.

#include "Accounting/AccountingRecords.h"
#include "Concurrency/Task.h"
#include "Journal/JournalReplayAppliers.h"
#include "Session/AgentSession.h"
#include "Session/UnkeyedCostReplay.h"

#include <asio/io_context.hpp>
#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

using quix::AgentSession;
using quix::AttemptAccounting;
using quix::JSON;

const std::filesystem::path& benchFolder()
{
    static const quix::bench::TemporaryFolder folder("quix-accounting-bench");
    return folder.path();
}

JSON costRecord(const std::string& attemptID)
{
    return JSON::makeObject({
        { "attemptId", JSON(attemptID) },
        { "sourceSessionId", JSON("chat") },
        { "budgetOwnerSessionId", JSON("chat") },
        { "purpose", JSON("turn") },
        { "outcome", JSON("completed") },
        { "usage", JSON::makeObject({ { "input", JSON(12000) }, { "output", JSON(800) }, { "cacheRead", JSON(9000) },
                       { "total", JSON(12800) } }) },
        { "usageStatus", JSON::makeObject({ { "input", JSON("reported") }, { "output", JSON("reported") },
                             { "cacheRead", JSON("reported") }, { "total", JSON("reported") } }) },
        { "usd", JSON(0.0123) },
        { "reported", JSON(1) },
        { "unreported", JSON(0) },
        { "accountingRevision", JSON(1) },
    });
}

class Chat {
public:
    explicit Chat(const std::string& sessionID)
    {
        AgentSession::OpenParameters p;
        p.sessionID = sessionID;
        p.profile.id = "p-1";
        p.profile.model = "model-a";
        p.profile.provider = "gateway";
        p.profile.endpoint = "http://127.0.0.1:4000/v1/responses";
        p.profile.contextWindow = 200000;
        p.profile.maxOutput = 8192;
        p.apiKey = "key";
        quix::JournalReplayAppliers appliers = quix::JournalReplayAppliers::standard();
        quix::addAttemptAccountingReplay(appliers);
        p.journalAppliers = std::make_shared<const quix::JournalReplayAppliers>(std::move(appliers));
        p.cwd = benchFolder();
        p.directory = benchFolder() / "Sessions";
        p.displayClock = [] { return 0.0; };
        p.changed = [](const std::string&, std::int64_t) { };
        std::shared_ptr<AgentSession> opened;
        run([](asio::any_io_executor executor, AgentSession::OpenParameters p,
                std::shared_ptr<AgentSession>* opened) -> asio::awaitable<void> {
            *opened = co_await AgentSession::open(executor, std::move(p));
        }(context_.get_executor(), std::move(p), &opened));
        session_ = std::move(opened);
    }

    ~Chat() { run(session_->close()); }

    template<class Operation>
    void perform(Operation operation)
    {
        run([](std::shared_ptr<AgentSession> session, Operation operation) -> asio::awaitable<void> {
            co_await session->perform(std::move(operation));
        }(session_, std::move(operation)));
    }

private:
    void run(asio::awaitable<void> work)
    {
        std::exception_ptr failure;
        (void)quix::spawnTask(context_.get_executor(),
            [](asio::awaitable<void> work, std::exception_ptr* failure) -> asio::awaitable<void> {
                try {
                    co_await std::move(work);
                } catch (...) {
                    *failure = std::current_exception();
                }
            }(std::move(work), &failure),
            "bench step");
        context_.restart();
        context_.run();
        if (failure)
            std::rethrow_exception(failure);
    }

    asio::io_context context_;
    std::shared_ptr<AgentSession> session_;
};

int chatCount = 0;

void BM_BareWriteFdatasyncCostLine(benchmark::State& state)
{
    const auto path = benchFolder() / "bare.jsonl";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The size of a cost record's journal line, envelope included.
    const std::string line = std::string(JSON::encodedText(costRecord("00000000-0000-0000-0000-000000000000")).size() + 140, 'x') + "\n";
    for (auto _ : state) {
        if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || ::fdatasync(fd) != 0)
            state.SkipWithError("write failed");
    }
    ::close(fd);
    std::filesystem::remove(path);
    state.counters["line_bytes"] = static_cast<double>(line.size());
}
BENCHMARK(BM_BareWriteFdatasyncCostLine)->UseRealTime();

void BM_CostRecordPerRequest(benchmark::State& state)
{
    Chat chat("cost-" + std::to_string(++chatCount));
    const auto earlier = static_cast<int>(state.range(0));
    chat.perform([earlier](AgentSession& s) {
        for (int n = 0; n < earlier; ++n)
            s.appendAccountingRecord(AttemptAccounting::costType, costRecord("earlier-" + std::to_string(n)));
    });
    std::uint64_t n = 0;
    for (auto _ : state) {
        const std::string id = "attempt-" + std::to_string(n++);
        chat.perform([&id](AgentSession& s) { s.appendAccountingRecord(AttemptAccounting::costType, costRecord(id)); });
    }
}
BENCHMARK(BM_CostRecordPerRequest)->Arg(0)->Arg(1000)->Arg(10000)->UseRealTime();

void BM_FamilyRequest(benchmark::State& state)
{
    Chat chat("family-" + std::to_string(++chatCount));
    std::uint64_t n = 0;
    for (auto _ : state) {
        const std::string id = "attempt-" + std::to_string(n++);
        chat.perform([&id](AgentSession& s) {
            const quix::RequestScope scope { s.id(), s.id(), "turn-1", "execution-1", "turn", 0 };
            const std::int64_t revision = s.accounting().revision();
            s.appendAccountingRecord(AttemptAccounting::attemptType,
                quix::AccountingRecords::attemptRecordData(scope, id, s.id(), quix::AccountingRecords::admitted, revision + 1));
            s.appendAccountingRecord(AttemptAccounting::attemptType,
                quix::AccountingRecords::attemptRecordData(scope, id, s.id(), quix::AccountingRecords::dispatched, revision + 2));
            JSON cost = costRecord(id);
            JSON::setMember(cost, "sourceSessionId", JSON(s.id()));
            JSON::setMember(cost, "budgetOwnerSessionId", JSON(s.id()));
            s.appendAccountingRecord(AttemptAccounting::costType, cost);
        });
    }
}
BENCHMARK(BM_FamilyRequest)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

// Cost of one queue operation of a chat, made durable: the operation on the
// session's actor, the state record it writes and the fsync of the journal
// (every queue operation of an idle chat asks for its record's durability,
// and the reply waits for it through performDurably, as the host's does). Measured
// next to the machine's floor in the same folder: a bare 1 KiB `write`
// followed by `fdatasync` on a plain file.
//
//  - QueueUpdate/<n>: "queue.update" of one message in a paused chat holding
//    n follow-ups of 1 KiB each (the state record carries all of them).
//  - QueueEditBeginCancel: a queued edit begun and cancelled, two records,
//    each synchronized before its reply; reported per operation.
//
// The chats live in a temporary folder removed at exit; QUIX_BENCH_DIR
// chooses its parent (default $TMPDIR, else /tmp).

#include "Concurrency/Task.h"
#include "Journal/JournalReplayAppliers.h"
#include "Session/AgentSession.h"
#include "Session/UnkeyedCostReplay.h"

#include <asio/io_context.hpp>
#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

using quix::AgentSession;
using quix::JournalReplayAppliers;
using quix::JSON;

const std::filesystem::path& benchFolder()
{
    static const quix::bench::TemporaryFolder folder("quix-queue-bench");
    return folder.path();
}

// One chat on its own journal, driven by the calling thread's loop.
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
        JournalReplayAppliers appliers = JournalReplayAppliers::standard();
        quix::addUnkeyedCostObserver(appliers);
        p.journalAppliers = std::make_shared<const JournalReplayAppliers>(std::move(appliers));
        p.cwd = benchFolder();
        p.directory = benchFolder() / "Sessions";
        p.displayClock = [] { return 0.0; };
        p.changed = [](const std::string&, std::int64_t) { };
        std::shared_ptr<AgentSession> opened;
        run([](asio::any_io_executor executor, AgentSession::OpenParameters p, std::shared_ptr<AgentSession>* opened) -> asio::awaitable<void> {
            *opened = co_await AgentSession::open(executor, std::move(p));
        }(context_.get_executor(), std::move(p), &opened));
        session_ = std::move(opened);
    }

    ~Chat()
    {
        run(session_->close());
    }

    template<class Operation>
    void perform(Operation operation)
    {
        run([](std::shared_ptr<AgentSession> session, Operation operation) -> asio::awaitable<void> {
            (void)co_await session->performDurably(std::move(operation));
        }(session_, std::move(operation)));
    }

private:
    void run(asio::awaitable<void> work)
    {
        std::exception_ptr failure;
        (void)quix::spawnTask(context_.get_executor(), [](asio::awaitable<void> work, std::exception_ptr* failure) -> asio::awaitable<void> {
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

quix::Submission submission(const std::string& turnID)
{
    quix::Submission submission;
    submission.commandID = "cmd-" + turnID;
    submission.turnID = turnID;
    submission.text = std::string(1024, 'q');
    return submission;
}

int chatCount = 0;

void BM_QueueUpdate(benchmark::State& state)
{
    Chat chat("queue-" + std::to_string(++chatCount));
    const auto queued = static_cast<int>(state.range(0));
    chat.perform([queued](AgentSession& s) {
        s.stopRun(true);
        for (int index = 0; index < queued; ++index)
            (void)s.submit(submission("t-" + std::to_string(index)), false, std::nullopt);
        return 0;
    });
    const std::string text[2] = { std::string(1024, 'a'), std::string(1024, 'b') };
    int round = 0;
    for (auto _ : state) {
        const std::string& next = text[++round % 2];
        chat.perform([&next](AgentSession& s) {
            s.updateQueued("t-0", next);
            return 0;
        });
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueueUpdate)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_QueueEditBeginCancel(benchmark::State& state)
{
    Chat chat("edits-" + std::to_string(++chatCount));
    chat.perform([](AgentSession& s) {
        s.stopRun(true);
        (void)s.submit(submission("t-0"), false, std::nullopt);
        return 0;
    });
    long n = 0;
    for (auto _ : state) {
        const std::string editID = "edit-" + std::to_string(++n);
        chat.perform([&editID](AgentSession& s) {
            (void)s.beginQueueEdit("t-0", editID, s.queueEdits().revision);
            return s.cancelQueueEdit(editID);
        });
    }
    // Two synchronized records per iteration.
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_QueueEditBeginCancel)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BareWriteFdatasync(benchmark::State& state)
{
    const std::filesystem::path file = benchFolder() / "floor.bin";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        state.SkipWithError("cannot open the floor file");
        return;
    }
    const std::string line(1024, 'x');
    for (auto _ : state) {
        if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || ::fdatasync(fd) != 0) {
            state.SkipWithError("write or fdatasync failed");
            break;
        }
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareWriteFdatasync)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

// "session.snapshot" of a live chat, on the session's own thread, for chats
// of 1,000, 10,000 and 100,000 messages (user and assistant turns of a few
// hundred bytes of prose each):
// - cold: the read model dropped (as after a full display invalidation),
//   then a snapshot with empty params builds the projection and every
//   group. Target: under 20 ms for 10,000 messages.
// - delta: a reply is streaming; one text delta arrives, its row is marked
//   changed and the snapshot a client holding the last revision asks for
//   is built (the rows go as a delta). Replies are kept short (256 deltas)
//   so that the figure is the delta's. Target: under 50 µs.
// The chats are generated here, deterministically, and held without a
// journal, so the figures are the snapshot's own.

#include "Concurrency/Task.h"
#include "History/SessionSnapshot.h"
#include "Journal/JournalReplayAppliers.h"
#include "Session/AgentSession.h"

#include "BenchSupport.h"

#include <asio/io_context.hpp>
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

namespace {

using quix::AgentSession;
using quix::ChatMessage;
using quix::JSON;
using quix::bench::codeProse;
using quix::bench::Random;

std::vector<ChatMessage> chat(std::int64_t count)
{
    Random random(107);
    std::vector<ChatMessage> messages;
    messages.reserve(static_cast<std::size_t>(count));
    for (std::int64_t index = 0; index < count; ++index) {
        const bool user = index % 2 == 0;
        ChatMessage message(user ? "user" : "assistant", { quix::textContentPart(codeProse(random, user ? 120 : 400)) });
        message.id = "m-" + std::to_string(index);
        message.timestamp = 1'700'000'000'000.0 + static_cast<double>(index);
        messages.push_back(std::move(message));
    }
    return messages;
}

struct OpenChat {
    asio::io_context context;
    std::shared_ptr<AgentSession> session;
};

// One open chat per size, made once.
OpenChat& openChat(std::int64_t count)
{
    static std::map<std::int64_t, std::unique_ptr<OpenChat>> chats;
    std::unique_ptr<OpenChat>& slot = chats[count];
    if (slot)
        return *slot;
    slot = std::make_unique<OpenChat>();
    AgentSession::OpenParameters p;
    p.sessionID = "bench-" + std::to_string(count);
    p.profile.id = "p-1";
    p.profile.model = "model-a";
    p.profile.provider = "gateway";
    p.profile.endpoint = "http://127.0.0.1:4000/v1/responses";
    p.profile.contextWindow = 200000;
    p.profile.maxOutput = 8192;
    p.apiKey = "key";
    p.cwd = std::filesystem::temp_directory_path();
    p.directory = std::filesystem::temp_directory_path();
    p.journalAppliers = std::make_shared<const quix::JournalReplayAppliers>(quix::JournalReplayAppliers::standard());
    p.utilityPurpose = "";
    p.displayClock = [] { return 0.0; };
    p.changed = [](const std::string&, std::int64_t) { };
    p.history = chat(count);
    OpenChat* target = slot.get();
    (void)quix::spawnTask(target->context.get_executor(),
        [](asio::any_io_executor executor, AgentSession::OpenParameters p, OpenChat* target) -> asio::awaitable<void> {
            target->session = co_await AgentSession::open(executor, std::move(p));
        }(target->context.get_executor(), std::move(p), target),
        "bench open");
    target->context.run();
    if (!target->session) {
        std::fprintf(stderr, "the chat did not open\n");
        std::abort();
    }
    return *slot;
}

void coldSnapshot(benchmark::State& state)
{
    AgentSession& session = *openChat(state.range(0)).session;
    const JSON params = JSON(JSON::Object {});
    for (auto _ : state) {
        session.invalidateDisplay(std::nullopt, true);
        JSON snapshot = quix::sessionSnapshot(session, params);
        benchmark::DoNotOptimize(snapshot);
    }
    state.counters["rows"] = static_cast<double>(
        JSON::arrayElements(JSON::member(quix::sessionSnapshot(session, params), "messages")).size());
}

void streamedDelta(benchmark::State& state)
{
    AgentSession& session = *openChat(state.range(0)).session;
    session.beginModelRequest();
    quix::ResponsePartEvent event;
    event.attemptID = "attempt-1";
    event.ordinal = 1;
    event.itemID = "item-1";
    event.kind = "text";
    event.update = "begin";
    event.text = "Hel";
    event.evidence = "stream";
    std::string partialID;
    std::string revision;
    std::int64_t ordinal = 1;
    std::int64_t replies = 0;
    // A reply of at most 256 deltas (about 800 bytes of text): the figure is
    // the delta's, not that of re-encoding an ever longer reply.
    const auto beginReply = [&] {
        session.discardPartialReply();
        partialID = "reply-" + std::to_string(++replies);
        ordinal = 1;
        session.beginPartialReply(partialID, event);
        revision = *JSON::stringValue(JSON::member(quix::sessionSnapshot(session, JSON(JSON::Object {})), "displayRevision"));
    };
    beginReply();
    std::int64_t deltas = 0;
    std::int64_t inReply = 0;
    std::map<std::string, std::string> held;
    for (auto _ : state) {
        if (++inReply == 256) {
            state.PauseTiming();
            beginReply();
            inReply = 0;
            state.ResumeTiming();
        }
        session.appendPartialText("lo ");
        quix::ResponsePartEvent part = event;
        part.ordinal = ++ordinal;
        part.update = "append";
        part.text = "lo ";
        session.applyPartialPart(std::move(part));
        session.markRecentRowsChanged(partialID, 1.0);
        // A client that sends back every revision it holds.
        JSON params = JSON::makeObject({ { "displayRevision", JSON(revision) }, { "messageDelta", JSON(true) } });
        for (const auto& [key, value] : held)
            JSON::setMember(params, key, JSON(value));
        JSON snapshot = quix::sessionSnapshot(session, params);
        deltas += JSON::objectMembers(snapshot).contains("messageDelta") ? 1 : 0;
        revision = *JSON::stringValue(JSON::member(snapshot, "displayRevision"));
        for (const char* key : { "commandsRevision", "taskPresentationRevision", "contextObservationRevision" }) {
            if (const std::optional<std::string> received = JSON::stringValue(JSON::member(snapshot, key)))
                held[key] = *received;
        }
        benchmark::DoNotOptimize(snapshot);
    }
    state.counters["asDelta"] = benchmark::Counter(static_cast<double>(deltas), benchmark::Counter::kAvgIterations);
    session.discardPartialReply();
}

BENCHMARK(coldSnapshot)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(streamedDelta)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

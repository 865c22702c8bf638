// A history window of a long chat through the real host: "session.history"
// with version 2 for the newest rows of a chat of about 10,000 messages,
// fetched whole, the way the application reads a reply larger than one frame
// (a display transfer, then "display.result.read" chunk by chunk). Next to it
// the round trip of the same window's first chunk alone, and of a legacy
// page, to show what the transfer adds.

#include "BenchSupport.h"

#include "Conversation/ChatMessage.h"
#include "Journal/SessionJournal.h"
#include "ProviderValues/Profile.h"
#include "QuixTestSupport/ProtocolDriver.h"
#include "Values/JSON.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

using quix::JSON;
using quix::test::ProtocolDriver;

const std::string sessionID = "bench-window";

const std::filesystem::path& benchFolder()
{
    static const quix::bench::TemporaryFolder folder("quix-history-window-bench");
    return folder.path();
}

JSON profileJSON()
{
    return JSON::parse(R"({"id":"bench","api":"openai-responses","providerId":"litellm","baseUrl":"http://127.0.0.1:9",)"
                       R"("modelId":"bench-model","contextWindow":200000,"maxOutputTokens":8192})");
}

constexpr int chatTurns = 2500;

// A chat of 2,500 turns (10,000 messages): a question, a request ledger row,
// a reply and a tool result each, of a few kilobytes together; every row is
// shown and held once the chat is opened.
std::filesystem::path chatJournal()
{
    static const std::filesystem::path path = [] {
        std::filesystem::create_directories(benchFolder() / "sessions");
        const std::filesystem::path file = benchFolder() / "sessions" / (sessionID + ".jsonl");
        auto writer = quix::SessionJournal::create(file, sessionID, benchFolder() / "project",
            quix::Profile::parse(profileJSON()).binding());
        quix::bench::Random random(11);
        const auto append = [&writer](quix::ChatMessage message) {
            message.timestamp = 1'772'700'000'000.0;
            writer->append(JSON::makeObject({ { "type", JSON("message") }, { "message", message.journalMessage() } }),
                message.id, quix::SessionJournal::Sync::No);
        };
        const auto textMessage = [](std::string id, std::string role, std::string text) {
            quix::ChatMessage message(std::move(role), { quix::textContentPart(std::move(text)) });
            message.id = std::move(id);
            return message;
        };
        for (int turn = 0; turn < chatTurns; ++turn) {
            const std::string id = std::to_string(turn);
            append(textMessage("u" + id, "user", quix::bench::codeProse(random, 100 + random.below(400))));
            quix::ChatMessage ledger = textMessage("l" + id, "assistant", "");
            ledger.content.clear();
            ledger.kind = "requestLedger";
            ledger.replayEligible = false;
            ledger.detail = "Request completed";
            append(ledger);
            append(textMessage("a" + id, "assistant", quix::bench::codeProse(random, 300 + random.below(2000))));
            quix::ChatMessage tool = textMessage("t" + id, "toolResult", quix::bench::codeProse(random, 500 + random.below(3000)));
            tool.toolCallId = "call-" + id;
            tool.toolName = "read";
            append(tool);
        }
        writer->synchronize();
        return file;
    }();
    return path;
}

struct OpenChat {
    std::unique_ptr<ProtocolDriver> host;
    std::int64_t total { 0 };
};

OpenChat openChat(benchmark::State& state)
{
    std::filesystem::create_directories(benchFolder() / "project");
    OpenChat open { std::make_unique<ProtocolDriver>(), 0 };
    ProtocolDriver& host = *open.host;
    if (JSON::stringValue(JSON::member(host.hello(JSON::makeObject({ { "displayTransfers", JSON(true) } })), "kind"))
        != "ready") {
        state.SkipWithError("the host did not complete the handshake");
        return {};
    }
    (void)host.command("workspace.open", JSON::makeObject({
        { "roots", JSON::makeArray({ JSON((benchFolder() / "project").string()) }) },
        { "directory", JSON((benchFolder() / "sessions").string()) },
    }));
    const JSON opened = host.command("session.open",
        JSON::makeObject({ { "sessionId", JSON(sessionID) }, { "profile", profileJSON() }, { "apiKey", JSON("bench-key") },
            { "path", JSON(chatJournal().string()) } }),
        sessionID);
    if (JSON::member(opened, "ok") != JSON(true)) {
        state.SkipWithError(("session.open failed: " + JSON::encodedText(opened)).c_str());
        return {};
    }
    const JSON page = host.command("session.history", JSON(JSON::Object {}), sessionID);
    open.total = JSON::integerValue(JSON::member(JSON::member(page, "result"), "total")).value_or(0);
    return open;
}

// The window's bytes and the number of round trips it took.
std::pair<std::int64_t, std::int64_t> readWindow(ProtocolDriver& host, benchmark::State& state, bool whole)
{
    const JSON reply = host.command("session.history", JSON::makeObject({ { "version", JSON(2) } }), sessionID);
    const JSON& result = JSON::member(reply, "result");
    if (JSON::member(reply, "ok") != JSON(true)) {
        state.SkipWithError(JSON::encodedText(reply).c_str());
        return { 0, 1 };
    }
    if (!JSON::integerValue(JSON::member(result, "_displayTransfer")))
        return { JSON::encodedSize(result), 1 };
    const std::string id = *JSON::stringValue(JSON::member(result, "id"));
    std::int64_t trips = 1;
    std::optional<std::int64_t> offset = 0;
    while (offset) {
        const JSON chunk = host.command("display.result.read",
            JSON::makeObject({ { "id", JSON(id) }, { "offset", JSON(*offset) } }), sessionID);
        trips += 1;
        if (JSON::member(chunk, "ok") != JSON(true)) {
            state.SkipWithError(JSON::encodedText(chunk).c_str());
            break;
        }
        offset = JSON::integerValue(JSON::member(JSON::member(chunk, "result"), "next"));
        if (!whole)
            break;
    }
    return { *JSON::integerValue(JSON::member(result, "bytes")), trips };
}

void BM_HistoryWindowWithTransfer(benchmark::State& state)
{
    OpenChat open = openChat(state);
    if (!open.host)
        return;
    std::pair<std::int64_t, std::int64_t> read;
    for (auto _ : state)
        read = readWindow(*open.host, state, state.range(0) == 1);
    state.counters["chat_rows"] = static_cast<double>(open.total);
    state.counters["window_bytes"] = static_cast<double>(read.first);
    state.counters["round_trips"] = static_cast<double>(read.second);
}
BENCHMARK(BM_HistoryWindowWithTransfer)->Arg(1)->Arg(0)->ArgName("whole")->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LegacyPage(benchmark::State& state)
{
    OpenChat open = openChat(state);
    if (!open.host)
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(open.host->command("session.history", JSON(JSON::Object {}), sessionID));
    state.counters["chat_rows"] = static_cast<double>(open.total);
}
BENCHMARK(BM_LegacyPage)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

// Chats through the real host, over pipes, as the application drives them.
//
//  - SessionOpenWithCheckpoint: "session.open" of a 100 MB chat that has its
//    checkpoint sidecar, from the command's send to its reply (the snapshot
//    reply included); the chat is closed again between iterations. Goal:
//    under 150 ms.
//  - QueueUpdatesInFlight: 1,000 "queue.update" commands of one queued
//    message, 32 in flight at any time (the host's limit of running
//    commands); each reply promises that its state record is durable. Reported per command, next to the
//    floor of the same folder: a bare 1 KiB write + fdatasync.
//
// The chats live in a temporary folder removed at exit; QUIX_BENCH_DIR
// chooses its parent (default $TMPDIR, else /tmp).

#include "BenchSupport.h"
#include "ChatJournalGenerator.h"

#include "ProviderValues/Profile.h"
#include "QuixTestSupport/ProtocolDriver.h"
#include "Values/JSON.h"
#include "fake-gateway/FakeGateway.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <deque>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using quix::JSON;
using quix::test::ProtocolDriver;

const std::filesystem::path& benchFolder()
{
    static const quix::bench::TemporaryFolder folder("quix-host-session-bench");
    return folder.path();
}

JSON profileJSON(const std::string& baseURL = "http://127.0.0.1:9")
{
    JSON profile = JSON::parse(R"({"id":"bench","api":"openai-responses","providerId":"litellm",)"
                               R"("modelId":"bench-model","contextWindow":200000,"maxOutputTokens":8192})");
    JSON::setMember(profile, "baseUrl", JSON(baseURL));
    return profile;
}

std::string text(const JSON& value, std::string_view key)
{
    return JSON::stringValue(JSON::member(value, key)).value_or("");
}

// A host with the bench folder's workspace open, or none after reporting why.
std::unique_ptr<ProtocolDriver> openHost(benchmark::State& state)
{
    std::filesystem::create_directories(benchFolder() / "project");
    auto host = std::make_unique<ProtocolDriver>();
    if (text(host->hello(), "kind") != "ready") {
        state.SkipWithError("the host did not complete the handshake");
        return nullptr;
    }
    const JSON opened = host->command("workspace.open", JSON::makeObject({
        { "roots", JSON::makeArray({ JSON((benchFolder() / "project").string()) }) },
        { "directory", JSON((benchFolder() / "sessions").string()) },
    }));
    if (JSON::member(opened, "ok") != JSON(true)) {
        state.SkipWithError(("workspace.open failed: " + JSON::encodedText(opened)).c_str());
        return nullptr;
    }
    return host;
}

// A new chat without `path`; an existing one is opened at its journal.
JSON openParams(const std::string& sessionID, const std::optional<std::filesystem::path>& journal = std::nullopt)
{
    JSON params = JSON::makeObject({ { "sessionId", JSON(sessionID) }, { "profile", profileJSON() }, { "apiKey", JSON("bench-key") } });
    if (journal)
        JSON::setMember(params, "path", JSON(journal->string()));
    return params;
}

void BM_SessionOpenWithCheckpoint(benchmark::State& state)
{
    const std::string sessionID = "bench-open";
    static const quix::bench::GeneratedChat chat = quix::bench::generateChatJournal(benchFolder() / "sessions",
        sessionID, benchFolder() / "project", quix::Profile::parse(profileJSON()).binding(), 100'000'000);
    auto host = openHost(state);
    if (!host)
        return;
    for (auto _ : state) {
        const JSON reply = host->command("session.open", openParams(sessionID, chat.path), sessionID);
        state.PauseTiming();
        if (JSON::member(reply, "ok") != JSON(true)) {
            state.SkipWithError(("session.open failed: " + JSON::encodedText(JSON::member(reply, "error"))).c_str());
            break;
        }
        const JSON closed = host->command("session.close", JSON(JSON::Object {}), sessionID);
        if (JSON::member(closed, "ok") != JSON(true)) {
            state.SkipWithError(("session.close failed: " + JSON::encodedText(JSON::member(closed, "error"))).c_str());
            break;
        }
        state.ResumeTiming();
    }
    state.counters["journal_bytes"] = static_cast<double>(chat.size);
}
BENCHMARK(BM_SessionOpenWithCheckpoint)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_QueueUpdatesInFlight(benchmark::State& state)
{
    constexpr int updates = 1000;
    constexpr std::size_t maximumInFlight = 32;
    auto host = openHost(state);
    if (!host)
        return;
    const std::string sessionID = "bench-queue";
    quix::fakegateway::FakeGateway gateway;
    gateway.start();
    gateway.enqueue(quix::fakegateway::Reply::error(400, { "Unknown model", "invalid_request_error", std::nullopt, "400" })
                        .beforeHead(quix::fakegateway::Step::stall("held", std::chrono::minutes(10))));
    // A first message starts a run whose request the loopback gateway keeps
    // waiting, so the message sent after it stays queued.
    JSON params = openParams(sessionID);
    JSON::setMember(params, "profile", profileJSON(gateway.baseURL()));
    if (JSON::member(host->command("session.open", params, sessionID), "ok") != JSON(true)) {
        state.SkipWithError("session.open failed");
        return;
    }
    const JSON held = host->command("turn.submit",
        JSON::makeObject({ { "clientTurnId", JSON("turn-0") }, { "text", JSON("held") } }), sessionID);
    if (JSON::member(held, "ok") != JSON(true) || !gateway.waitForRequests(1, std::chrono::seconds(20))) {
        state.SkipWithError(("the first turn did not reach the gateway: " + JSON::encodedText(held)).c_str());
        return;
    }
    const JSON submitted = host->command("turn.submit",
        JSON::makeObject({ { "clientTurnId", JSON("turn-1") }, { "text", JSON(std::string(1024, 'q')) } }), sessionID);
    if (JSON::member(submitted, "ok") != JSON(true)) {
        state.SkipWithError(("turn.submit failed: " + JSON::encodedText(submitted)).c_str());
        return;
    }
    int round = 0;
    for (auto _ : state) {
        // The host runs at most 32 commands at once and refuses more, so the
        // application keeps that many in flight and sends the next as each
        // reply arrives.
        std::deque<std::string> inFlight;
        int sent = 0;
        auto awaitOldest = [&]() {
            const JSON reply = host->awaitReply(inFlight.front());
            inFlight.pop_front();
            if (JSON::member(reply, "ok") != JSON(true)) {
                state.SkipWithError(("queue.update failed: " + JSON::encodedText(JSON::member(reply, "error"))).c_str());
                return false;
            }
            return true;
        };
        while (sent < updates || !inFlight.empty()) {
            if (sent < updates && inFlight.size() < maximumInFlight) {
                const std::string body = "update " + std::to_string(round) + "." + std::to_string(sent) + " " + std::string(1000, 'u');
                inFlight.push_back(host->sendCommand("queue.update",
                    JSON::makeObject({ { "turnId", JSON("turn-1") }, { "text", JSON(body) } }), sessionID));
                ++sent;
                continue;
            }
            if (!awaitOldest())
                return;
        }
        ++round;
    }
    state.SetItemsProcessed(state.iterations() * updates);
}
BENCHMARK(BM_QueueUpdatesInFlight)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The floor: one 1 KiB append made durable, alone, in the same folder.
void BM_WriteAndFdatasyncFloor(benchmark::State& state)
{
    std::filesystem::create_directories(benchFolder());
    const std::string path = (benchFolder() / "floor.bin").string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        state.SkipWithError("cannot create the floor file");
        return;
    }
    const std::string block(1024, 'f');
    for (auto _ : state) {
        if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()) || ::fdatasync(fd) != 0) {
            state.SkipWithError("write or fdatasync failed");
            break;
        }
    }
    ::close(fd);
}
BENCHMARK(BM_WriteAndFdatasyncFloor)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

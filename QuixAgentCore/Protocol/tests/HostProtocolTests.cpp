// The protocol service through the real host binary, over pipes, as the
// application drives it.

#include "QuixTestSupport/ProtocolDriver.h"
#include "QuixTestSupport/TempDir.h"

#include "Values/JSON.h"
#include "fake-gateway/FakeGateway.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quix {
namespace {

using test::ProtocolDriver;

std::string text(const JSON& value, std::string_view key)
{
    return JSON::stringValue(JSON::member(value, key)).value_or("<not a string>");
}

std::string failureOf(const JSON& reply)
{
    const JSON& error = JSON::member(reply, "error");
    return text(error, "code") + ": " + text(error, "message");
}

JSON retry(int maxRetries)
{
    return JSON::makeObject({ { "enabled", JSON(true) }, { "maxRetries", JSON(maxRetries) }, { "baseDelayMs", JSON(250) } });
}

TEST(HostProtocol, HelloGetsReadyOnceAndThenIncompatible)
{
    ProtocolDriver host;
    const JSON ready = host.hello();
    EXPECT_EQ(text(ready, "kind"), "ready");
    EXPECT_EQ(text(ready, "engine"), "quix-native");
    EXPECT_EQ(text(ready, "engineVersion"), "1.0.0");
    EXPECT_EQ(text(ready, "quixBehaviorReference"), "0.85.1");
    EXPECT_EQ(JSON::encodedText(JSON::member(ready, "limits")), R"({"commandFrameBytes":4194304,"frameBytes":1048576})");
    const JSON::Array& capabilities = JSON::arrayElements(JSON::member(ready, "capabilities"));
    ASSERT_EQ(capabilities.size(), 30u);
    EXPECT_EQ(capabilities.front(), JSON("runtime.info"));
    EXPECT_EQ(capabilities[25], JSON("read-cancel"));
    EXPECT_EQ(capabilities.back(), JSON("subagents-codex-v4"));
    const std::string epoch = text(ready, "hostEpoch");
    ASSERT_EQ(epoch.size(), 36u);
    EXPECT_EQ(epoch, host.hostEpoch());
    EXPECT_EQ(epoch.find_first_of("abcdef"), std::string::npos);

    EXPECT_EQ(JSON::encodedText(host.hello()), R"({"kind":"incompatible","message":"Unsupported or repeated handshake","v":1})");
    // The host is still serving after the refused handshake.
    EXPECT_EQ(JSON::member(host.command("runtime.info"), "ok"), JSON(true));
}

TEST(HostProtocol, CommandsBeforeHelloOrWithAStaleEpochAreRefused)
{
    ProtocolDriver host;
    host.sendFrame(host.commandFrame("early", "runtime.info", JSON::Object {}));
    const JSON early = host.awaitReply("early");
    EXPECT_EQ(failureOf(early), "invalid_command: Invalid command or stale host epoch");

    ASSERT_EQ(text(host.hello(), "kind"), "ready");
    JSON stale = host.commandFrame("stale", "runtime.info", JSON::Object {});
    JSON::setMember(stale, "hostEpoch", JSON("00000000-0000-4000-8000-000000000000"));
    host.sendFrame(stale);
    EXPECT_EQ(failureOf(host.awaitReply("stale")), "invalid_command: Invalid command or stale host epoch");
}

TEST(HostProtocol, HostCommandsAnswerWithoutAWorkspaceAndOthersNeedOne)
{
    ProtocolDriver host;
    ASSERT_EQ(text(host.hello(), "kind"), "ready");
    const JSON info = host.command("runtime.info");
    EXPECT_EQ(JSON::encodedText(JSON::member(JSON::member(info, "result"), "retry")),
        R"({"baseDelayMs":2000,"enabled":true,"maxRetries":3})");
    EXPECT_EQ(JSON::member(host.command("clock.sync"), "ok"), JSON(true));
    // Past the host group every method, unknown ones included, first needs an
    // open workspace.
    EXPECT_EQ(failureOf(host.command("no.such.method")), "workspace_required: Open a workspace first");
    EXPECT_EQ(failureOf(host.command("session.status", JSON::Object {}, std::string("s-1"))),
        "workspace_required: Open a workspace first");
}

TEST(HostProtocol, ACommandIDNamesOneCommand)
{
    ProtocolDriver host;
    ASSERT_EQ(text(host.hello(), "kind"), "ready");
    host.sendFrame(host.commandFrame("m-1", "retry.configure", retry(5)));
    const JSON first = host.awaitReply("m-1");
    EXPECT_EQ(JSON::encodedText(JSON::member(first, "result")),
        R"({"applied":true,"retry":{"baseDelayMs":250,"enabled":true,"maxRetries":5}})");

    host.sendFrame(host.commandFrame("m-1", "retry.configure", retry(5)));
    EXPECT_EQ(host.awaitReply("m-1"), first);

    host.sendFrame(host.commandFrame("m-1", "retry.configure", retry(6)));
    EXPECT_EQ(failureOf(host.awaitReply("m-1")), "command_conflict: Command identity reused with different arguments");
    EXPECT_EQ(JSON::integerValue(JSON::member(JSON::member(JSON::member(host.command("runtime.info"), "result"), "retry"), "maxRetries")), 5);
}

TEST(HostProtocol, EveryCommandOfABurstGetsExactlyOneReply)
{
    // Whether a command of the burst finds 32 others still running depends
    // on timing; either way it is answered once, with its result or with
    // the running-command limit.
    ProtocolDriver host;
    ASSERT_EQ(text(host.hello(), "kind"), "ready");
    std::string burst;
    for (int i = 0; i < 100; ++i)
        burst += JSON::encodedData(host.commandFrame("b-" + std::to_string(i), "runtime.info", JSON::Object {})) + "\n";
    ASSERT_TRUE(host.sendRaw(burst));
    for (int i = 0; i < 100; ++i) {
        const JSON reply = host.awaitReply("b-" + std::to_string(i));
        if (JSON::member(reply, "ok") != JSON(true)) {
            EXPECT_EQ(failureOf(reply), "host_busy: Too many concurrent commands");
        }
    }
    host.closeInput();
    const auto exit = host.waitForExit();
    EXPECT_EQ(exit.status, 0);
    std::map<std::string, int> replies;
    std::size_t start = 0;
    const std::string& output = host.standardOutput();
    while (start < output.size()) {
        const std::size_t end = output.find('\n', start);
        const JSON frame = JSON::parse(output.substr(start, end - start));
        if (text(frame, "kind") == "reply")
            replies[text(frame, "commandId")] += 1;
        start = end + 1;
    }
    EXPECT_EQ(replies.size(), 100u);
    for (const auto& [id, count] : replies)
        EXPECT_EQ(count, 1) << id;
}

TEST(HostProtocol, EveryRepeatOfAFinishedMutationInOneWriteGetsItsReply)
{
    ProtocolDriver host;
    ASSERT_EQ(text(host.hello(), "kind"), "ready");
    const std::string frame = JSON::encodedData(host.commandFrame("m-1", "retry.configure", retry(4))) + "\n";
    host.sendRaw(frame);
    const JSON first = host.awaitReply("m-1");
    ASSERT_EQ(JSON::member(first, "ok"), JSON(true));

    ASSERT_TRUE(host.sendRaw(frame + frame + frame));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(host.awaitReply("m-1"), first) << i;
    // Nothing more comes for them: the next reply is the next command's.
    EXPECT_EQ(JSON::member(host.command("runtime.info"), "ok"), JSON(true));
    host.closeInput();
    ASSERT_EQ(host.waitForExit().status, 0);
    std::size_t lines = 0;
    for (std::size_t at = host.standardOutput().find("\"commandId\":\"m-1\""); at != std::string::npos;
         at = host.standardOutput().find("\"commandId\":\"m-1\"", at + 1))
        ++lines;
    EXPECT_EQ(lines, 4u);
}

// A mutation's id sent again in the other Unicode normalisation form, after
// the exact window of mutation ids has moved past it, meets its tombstone and
// does not run a second time.
TEST(HostProtocol, AMutationIDResentInTheOtherNormalisationFormAfterItsExpiryIsRefused)
{
    ProtocolDriver host;
    ASSERT_EQ(text(host.hello(), "kind"), "ready");
    const std::string composed = "caf\u00e9";
    const std::string decomposed = "cafe\u0301";
    host.sendFrame(host.commandFrame(decomposed, "retry.configure", retry(1)));
    ASSERT_EQ(JSON::member(host.awaitReply(decomposed), "ok"), JSON(true));

    // 4,096 newer mutations push it out of the exact window (and its reply out
    // of the 512 kept ones).
    constexpr int later = 4096;
    std::string burst;
    for (int i = 0; i < later; ++i)
        burst += JSON::encodedData(host.commandFrame("later-" + std::to_string(i), "retry.configure", retry(2))) + "\n";
    ASSERT_TRUE(host.sendRaw(burst));
    for (int i = 0; i < later; ++i) {
        const std::string id = "later-" + std::to_string(i);
        JSON reply = host.awaitReply(id);
        // A refusal for the running-command limit is not recorded; the command
        // is sent again.
        while (JSON::member(reply, "ok") != JSON(true)) {
            ASSERT_EQ(failureOf(reply), "host_busy: Too many concurrent commands");
            host.sendFrame(host.commandFrame(id, "retry.configure", retry(2)));
            reply = host.awaitReply(id);
        }
    }

    const std::string tombstone = "command_result_expired: Command identity matches an expired mutation tombstone (or a "
                                  "conservative hash collision); reconcile session state before any new action";
    host.sendFrame(host.commandFrame(composed, "retry.configure", retry(1)));
    EXPECT_EQ(failureOf(host.awaitReply(composed)), tombstone);
    host.sendFrame(host.commandFrame(decomposed, "retry.configure", retry(1)));
    EXPECT_EQ(failureOf(host.awaitReply(decomposed)), tombstone);
    // It did not run again: the settings are still those of the later ones.
    EXPECT_EQ(JSON::integerValue(JSON::member(JSON::member(JSON::member(host.command("runtime.info"), "result"), "retry"), "maxRetries")), 2);
}

TEST(HostProtocol, AWorkspaceOpensOnceAndComesToRestForAnUpdate)
{
    test::TempDir folder;
    const std::filesystem::path project = std::filesystem::canonical(folder.path()) / "project";
    std::filesystem::create_directories(project);
    folder.write("sessions/.capture-outbox/1.json", "{}");
    ProtocolDriver::Options options;
    options.workingDirectory = project.native();
    ProtocolDriver host(options);
    ASSERT_EQ(text(host.hello(), "kind"), "ready");

    // A relative cwd names the host's own working folder.
    const std::string sessions = (std::filesystem::canonical(folder.path()) / "sessions").native();
    const JSON opened = host.command("workspace.open", JSON::makeObject({ { "cwd", JSON(".") }, { "directory", JSON(sessions) } }));
    EXPECT_EQ(JSON::encodedText(JSON::member(opened, "result")),
        JSON::encodedText(JSON::makeObject({ { "opened", JSON(true) }, { "cwd", JSON(project.native()) },
            { "roots", JSON::makeArray({ JSON(project.native()) }) }, { "directory", JSON(sessions) } })));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "sessions" / ".capture-outbox"));

    EXPECT_EQ(JSON::encodedText(JSON::member(host.command("workspace.quiesce"), "result")), R"({"quiesced":true})");
    EXPECT_EQ(failureOf(host.command("connection.test", JSON::Object {}, std::string("s-1"))),
        "quiesced: Workspace is quiesced for update");
    EXPECT_EQ(JSON::encodedText(JSON::member(host.command("workspace.resume"), "result")), R"({"resumed":true})");
    EXPECT_EQ(JSON::encodedText(JSON::member(host.command("mcp.list"), "result")),
        R"({"configurationSource":"native vault via private IPC","outcomeUnknown":false,"servers":[]})");
}

TEST(HostProtocol, AChatOpensOnItsJournalAndOpensAgainInTheNextHost)
{
    test::TempDir folder;
    const std::filesystem::path base = std::filesystem::canonical(folder.path());
    std::filesystem::create_directories(base / "project");
    const std::string sessions = (base / "sessions").native();
    const std::string journal = sessions + "/chat-1.jsonl";
    const JSON workspace = JSON::makeObject({ { "cwd", JSON((base / "project").native()) }, { "directory", JSON(sessions) } });
    const JSON profile = JSON::makeObject({ { "id", JSON("p-1") }, { "api", JSON("openai-responses") },
        { "modelId", JSON("model-a") }, { "providerId", JSON("litellm") }, { "baseUrl", JSON("http://127.0.0.1:4000/v1") },
        { "contextWindow", JSON(200000) }, { "maxOutputTokens", JSON(8192) } });
    const JSON slim = JSON::makeObject({ { "sessionId", JSON("chat-1") }, { "path", JSON(journal) } });

    {
        ProtocolDriver host;
        ASSERT_EQ(text(host.hello(), "kind"), "ready");
        ASSERT_EQ(JSON::member(host.command("workspace.open", workspace), "ok"), JSON(true));
        const JSON opened = host.command("session.open",
            JSON::makeObject({ { "sessionId", JSON("chat-1") }, { "profile", profile }, { "apiKey", JSON("key-1") } }));
        ASSERT_EQ(JSON::member(opened, "ok"), JSON(true)) << JSON::encodedText(opened);
        EXPECT_EQ(JSON::member(JSON::member(opened, "result"), "path"), JSON(journal));
        EXPECT_EQ(JSON::member(JSON::member(opened, "result"), "captureMode"), JSON("memory"));
        EXPECT_EQ(text(JSON::member(host.command("journal.slim", slim), "result"), "reason"), "session-open");
    }

    ProtocolDriver host;
    ASSERT_EQ(text(host.hello(), "kind"), "ready");
    ASSERT_EQ(JSON::member(host.command("workspace.open", workspace), "ok"), JSON(true));
    // Not open in this host: the slimming runs and finds nothing worth it.
    const JSON slimmed = host.command("journal.slim", slim);
    EXPECT_EQ(JSON::member(JSON::member(slimmed, "result"), "slimmed"), JSON(false)) << JSON::encodedText(slimmed);
    EXPECT_NE(text(JSON::member(slimmed, "result"), "reason"), "session-open");
    const JSON reopened = host.command("session.open", JSON::makeObject({ { "sessionId", JSON("chat-1") },
                                                           { "profile", profile }, { "apiKey", JSON("key-1") }, { "path", JSON(journal) } }));
    ASSERT_EQ(JSON::member(reopened, "ok"), JSON(true)) << JSON::encodedText(reopened);
    EXPECT_EQ(JSON::member(JSON::member(reopened, "result"), "sessionId"), JSON("chat-1"));
}

TEST(HostProtocol, AClosedChatIsAnnouncedUnloadedReopensAndIsForgotten)
{
    test::TempDir folder;
    const std::filesystem::path base = std::filesystem::canonical(folder.path());
    std::filesystem::create_directories(base / "project");
    const std::string sessions = (base / "sessions").native();
    const JSON profile = JSON::makeObject({ { "id", JSON("p-1") }, { "api", JSON("openai-responses") },
        { "modelId", JSON("model-a") }, { "providerId", JSON("litellm") }, { "baseUrl", JSON("http://127.0.0.1:4000/v1") },
        { "contextWindow", JSON(200000) }, { "maxOutputTokens", JSON(8192) } });
    const JSON open = JSON::makeObject({ { "sessionId", JSON("chat-1") }, { "profile", profile }, { "apiKey", JSON("key-1") } });
    const JSON chat = JSON::makeObject({ { "sessionId", JSON("chat-1") } });

    ProtocolDriver host;
    ASSERT_EQ(text(host.hello(), "kind"), "ready");
    ASSERT_EQ(JSON::member(host.command("workspace.open",
                               JSON::makeObject({ { "cwd", JSON((base / "project").native()) }, { "directory", JSON(sessions) } })),
                  "ok"),
        JSON(true));
    ASSERT_EQ(JSON::member(host.command("session.open", open), "ok"), JSON(true));
    host.clearEvents();

    const JSON closed = host.command("session.close", chat);
    EXPECT_EQ(JSON::encodedText(JSON::member(closed, "result")), R"({"accepted":true})") << JSON::encodedText(closed);
    std::vector<JSON> unloaded;
    for (const JSON& event : host.events())
        if (text(event, "type") == "session.unloaded")
            unloaded.push_back(event);
    ASSERT_EQ(unloaded.size(), 1u);
    EXPECT_EQ(text(unloaded[0], "sessionId"), "chat-1");
    EXPECT_EQ(JSON::encodedText(JSON::member(unloaded[0], "payload")), "{}");
    EXPECT_EQ(failureOf(host.command("session.close", chat)), "session_missing: Session runtime is not loaded");

    // The journal's writer was given up: the chat opens again, on its journal.
    JSON reopen = open;
    JSON::setMember(reopen, "path", JSON(sessions + "/chat-1.jsonl"));
    ASSERT_EQ(JSON::member(host.command("session.open", reopen), "ok"), JSON(true));
    EXPECT_EQ(JSON::encodedText(JSON::member(host.command("session.forget", chat), "result")), R"({"accepted":true})");
    EXPECT_EQ(failureOf(host.command("session.close", chat)), "session_missing: Session runtime is not loaded");
    EXPECT_TRUE(std::filesystem::exists(sessions + "/chat-1.jsonl"));
}

TEST(HostProtocol, QueuedMessagesAndTheirEditsOutliveTheHost)
{
    test::TempDir folder;
    const std::filesystem::path base = std::filesystem::canonical(folder.path());
    std::filesystem::create_directories(base / "project");
    const JSON workspace = JSON::makeObject({ { "cwd", JSON((base / "project").native()) },
        { "directory", JSON((base / "sessions").native()) } });
    // The gateway keeps the first turn's request waiting until the host is
    // gone: a turn in flight holds the queue.
    fakegateway::FakeGateway gateway;
    gateway.start();
    gateway.enqueue(fakegateway::Reply::error(400, { "Unknown model", "invalid_request_error", std::nullopt, "400" })
                        .beforeHead(fakegateway::Step::stall("held", std::chrono::seconds(60))));
    JSON profile = JSON::parse(R"({"id":"p-1","api":"openai-responses","modelId":"model-a","providerId":"litellm",)"
                               R"("contextWindow":200000,"maxOutputTokens":8192})");
    JSON::setMember(profile, "baseUrl", JSON(gateway.baseURL()));
    const JSON open = JSON::makeObject({ { "sessionId", JSON("chat-1") }, { "apiKey", JSON("key-1") }, { "profile", profile } });
    const auto onChat = [](JSON params) {
        JSON::setMember(params, "sessionId", JSON("chat-1"));
        return params;
    };

    {
        ProtocolDriver host;
        ASSERT_EQ(text(host.hello(), "kind"), "ready");
        ASSERT_EQ(JSON::member(host.command("workspace.open", workspace), "ok"), JSON(true));
        ASSERT_EQ(JSON::member(host.command("session.open", open), "ok"), JSON(true));
        // The first message starts a run that waits for the gateway; the
        // messages after it stay queued.
        const JSON held = host.command("turn.submit", onChat(JSON::parse(R"({"clientTurnId":"t-0","text":"zero"})")));
        EXPECT_EQ(text(JSON::member(held, "result"), "delivery"), "start") << JSON::encodedText(held);
        ASSERT_TRUE(gateway.waitForRequests(1, std::chrono::seconds(20)));
        const JSON first = host.command("turn.submit", onChat(JSON::parse(R"({"clientTurnId":"t-1","text":"one"})")));
        EXPECT_EQ(text(JSON::member(first, "result"), "delivery"), "after-run-would-stop") << JSON::encodedText(first);
        EXPECT_EQ(JSON::member(host.command("turn.submit", onChat(JSON::parse(R"({"clientTurnId":"t-2","text":"two"})"))), "ok"),
            JSON(true));
        EXPECT_EQ(JSON::member(host.command("queue.update", onChat(JSON::parse(R"({"turnId":"t-2","text":"two, again"})"))), "ok"),
            JSON(true));
        EXPECT_EQ(JSON::member(host.command("queue.edit.begin", onChat(JSON::parse(R"({"turnId":"t-1","editId":"e-1"})"))), "ok"),
            JSON(true));
        const JSON saved = host.command("queue.edit.save", onChat(JSON::parse(R"({"editId":"e-1","text":"one, edited"})")));
        EXPECT_EQ(text(JSON::member(saved, "result"), "outcome"), "saved") << JSON::encodedText(saved);
    }

    ProtocolDriver host;
    ASSERT_EQ(text(host.hello(), "kind"), "ready");
    ASSERT_EQ(JSON::member(host.command("workspace.open", workspace), "ok"), JSON(true));
    JSON existing = open;
    JSON::setMember(existing, "path", JSON((base / "sessions" / "chat-1.jsonl").native()));
    const JSON reopened = host.command("session.open", existing);
    ASSERT_EQ(JSON::member(reopened, "ok"), JSON(true)) << JSON::encodedText(reopened);
    EXPECT_EQ(text(JSON::member(host.command("queue.read", onChat(JSON::parse(R"({"turnId":"t-1"})"))), "result"), "text"),
        "one, edited");
    EXPECT_EQ(text(JSON::member(host.command("queue.read", onChat(JSON::parse(R"({"turnId":"t-2"})"))), "result"), "text"),
        "two, again");
    EXPECT_EQ(text(JSON::member(host.command("queue.edit.status", onChat(JSON::parse(R"({"editId":"e-1"})"))), "result"),
                  "state"),
        "saved");
    // A reopened chat holds its queue until the user resumes it.
    const JSON third = host.command("turn.submit", onChat(JSON::parse(R"({"clientTurnId":"t-3","text":"three"})")));
    EXPECT_EQ(text(JSON::member(third, "result"), "delivery"), "after-resume") << JSON::encodedText(third);
    EXPECT_EQ(failureOf(host.command("turn.submit", onChat(JSON::parse(R"({"clientTurnId":"t-1","text":"one"})")))),
        "duplicate_turn: Turn identity already accepted; no duplicate submission was made");
}

} // namespace
} // namespace quix

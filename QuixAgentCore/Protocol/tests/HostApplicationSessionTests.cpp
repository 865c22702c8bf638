// One application session through the real host binary, as the desktop
// application drives it: the handshake, a project, chats opened, slimmed and
// recovered, messages queued and edited in place, a quiesce for an update, the
// MCP servers, connection tests and the shutdown, each answer checked the way
// the application reads it; and a host killed outright, whose successor finds
// every change it acknowledged.

#include "QuixTestSupport/HostChats.h"
#include "QuixTestSupport/ProtocolDriver.h"
#include "QuixTestSupport/TempDir.h"
#include "QuixTestSupport/Waiting.h"

#include "Values/JSON.h"
#include "fake-gateway/FakeGateway.h"
#include "fake-gateway/ResponsesStream.h"

#include "QuixTestSupport/LocalMachine.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

namespace quix {
namespace {

// Why the MCP servers from npm cannot run here, or nothing when they can.
std::optional<std::string> missingMCPServers()
{
    const char* path = std::getenv("PATH");
    return test::missingNpmPrograms(QUIX_MCP_NPM_PREFIX, { "mcp-server-filesystem" }, path ? path : "");
}

using test::contents;
using test::failureOf;
using test::openChat;
using test::Project;
using test::ProtocolDriver;
using test::resultOf;
using test::text;

const std::string key(test::gatewayKey);
const std::string source = "native vault via private IPC";
const std::filesystem::path npmBin = std::filesystem::path(QUIX_MCP_NPM_PREFIX) / "node_modules" / ".bin";

JSON slim(const std::string& sessionId, const std::filesystem::path& journal)
{
    return JSON::makeObject({ { "sessionId", JSON(sessionId) }, { "path", JSON(journal.native()) } });
}

std::string slimOutcome(bool slimmed, const std::string& reason, std::uintmax_t bytesBefore)
{
    return JSON::encodedText(JSON::makeObject({ { "slimmed", JSON(slimmed) }, { "reason", JSON(reason) },
        { "bytesBefore", JSON(static_cast<double>(bytesBefore)) }, { "bytesAfter", JSON(0) }, { "recordsRemoved", JSON(0) } }));
}

// The recovery's file work runs on a pool thread; the copies it takes of the
// command's parameters must be freed once, whether it publishes or refuses.
TEST(HostApplicationSession, RecoveriesLeaveTheHostServing)
{
    Project project;
    {
        ProtocolDriver earlier;
        ASSERT_EQ(text(earlier.hello(), "kind"), "ready");
        (void)resultOf(earlier.command("workspace.open", project.workspace()));
        (void)resultOf(earlier.command("session.open", openChat("source", "http://127.0.0.1:1")));
        ASSERT_TRUE(earlier.sendShutdown());
        ASSERT_EQ(earlier.waitForExit().status, 0);
    }
    ProtocolDriver host;
    ASSERT_EQ(text(host.hello(), "kind"), "ready");
    (void)resultOf(host.command("workspace.open", project.workspace()));
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const JSON params = JSON::makeObject({ { "path", JSON(project.journal("source").native()) },
            { "newSessionId", JSON("copy-" + std::to_string(round)) } });
        EXPECT_EQ(JSON::member(resultOf(host.command("session.recover", params)), "records"), JSON(1));
        EXPECT_EQ(failureOf(host.command("session.recover", params)), "session_exists: A chat with that identity already exists");
    }
    EXPECT_EQ(JSON::member(host.command("runtime.info"), "ok"), JSON(true));
    ASSERT_TRUE(host.sendShutdown());
    const ProtocolDriver::Exit exit = host.waitForExit();
    EXPECT_EQ(exit.status, 0) << exit.standardError;
}

JSON message(const std::string& turnId, const std::string& text)
{
    return JSON::makeObject({ { "clientTurnId", JSON(turnId) }, { "text", JSON(text) } });
}

JSON turn(const std::string& turnId)
{
    return JSON::makeObject({ { "turnId", JSON(turnId) } });
}

JSON edit(const std::string& editId)
{
    return JSON::makeObject({ { "editId", JSON(editId) } });
}

// A turn the gateway keeps waiting until the test releases `name`, then
// refuses: while it waits, the chat's run is in flight and the messages sent
// meanwhile wait in the queue; once refused, the run has failed and the queue
// stays paused with them.
void enqueueHeldTurn(fakegateway::FakeGateway& gateway, const std::string& name)
{
    gateway.enqueue(fakegateway::Reply::error(400, { "Unknown model gpt-5", "invalid_request_error", std::nullopt, "400" })
                        .beforeHead(fakegateway::Step::stall(name, std::chrono::seconds(60))));
}

// Waits until the chat's snapshot (a repeated open answers it) shows `state`.
bool waitForState(ProtocolDriver& host, const std::string& sessionId, const std::string& baseURL, const std::string& state)
{
    return test::waitUntil([&] {
        return text(test::snapshot(host, baseURL, sessionId), "state") == state;
    });
}

TEST(HostApplicationSession, FromHelloToShutdown)
{
    Project project;
    fakegateway::FakeGateway gateway;
    gateway.start();

    // An earlier host process of this project left two closed chats: one
    // whole, and one whose last write was cut off in the middle of a record.
    {
        ProtocolDriver earlier;
        ASSERT_EQ(text(earlier.hello(), "kind"), "ready");
        (void)resultOf(earlier.command("workspace.open", project.workspace()));
        (void)resultOf(earlier.command("session.open", openChat("closed", gateway.baseURL())));
        (void)resultOf(earlier.command("session.open", openChat("torn", gateway.baseURL())));
        ASSERT_TRUE(earlier.sendShutdown());
        ASSERT_EQ(earlier.waitForExit().status, 0);
    }
    const std::string whole = contents(project.journal("torn"));
    const std::string lastRecord = whole.substr(whole.rfind('\n', whole.size() - 2) + 1);
    const std::string tornTail = lastRecord.substr(0, lastRecord.size() / 2);
    {
        std::ofstream append(project.journal("torn"), std::ios::binary | std::ios::app);
        append << tornTail;
    }
    const std::string torn = contents(project.journal("torn"));

    ProtocolDriver host;
    const JSON ready = host.hello();
    ASSERT_EQ(text(ready, "kind"), "ready") << JSON::encodedText(ready);

    // The project.
    EXPECT_EQ(JSON::encodedText(resultOf(host.command("workspace.open", project.workspace()))),
        JSON::encodedText(JSON::makeObject({ { "opened", JSON(true) }, { "cwd", JSON(project.root.native()) },
            { "roots", JSON::makeArray({ JSON(project.root.native()) }) }, { "directory", JSON(project.sessions.native()) } })));

    // A new chat: its journal is made in the session directory and the
    // answer is its snapshot.
    const JSON chat = resultOf(host.command("session.open", openChat("chat-1", gateway.baseURL())));
    EXPECT_EQ(JSON::member(chat, "sessionId"), JSON("chat-1"));
    EXPECT_EQ(JSON::member(chat, "path"), JSON(project.journal("chat-1").native()));
    EXPECT_EQ(JSON::member(chat, "captureMode"), JSON("memory"));
    ASSERT_TRUE(std::filesystem::is_regular_file(project.journal("chat-1")));

    // Slimming: a loaded chat is left alone; a closed one, whether closed in
    // this host or left by an earlier one, is looked at.
    const std::string loadedJournal = contents(project.journal("chat-1"));
    EXPECT_EQ(JSON::encodedText(resultOf(host.command("journal.slim", slim("chat-1", project.journal("chat-1"))))),
        slimOutcome(false, "session-open", 0));
    EXPECT_EQ(contents(project.journal("chat-1")), loadedJournal);
    (void)resultOf(host.command("session.open", openChat("chat-2", gateway.baseURL())));
    EXPECT_EQ(JSON::encodedText(resultOf(host.command("session.close", JSON::Object {}, std::string("chat-2")))), R"({"accepted":true})");
    const std::uintmax_t secondBytes = std::filesystem::file_size(project.journal("chat-2"));
    EXPECT_EQ(JSON::encodedText(resultOf(host.command("journal.slim", slim("chat-2", project.journal("chat-2"))))),
        slimOutcome(false, "little-to-gain", secondBytes));
    const std::uintmax_t closedBytes = std::filesystem::file_size(project.journal("closed"));
    EXPECT_EQ(JSON::encodedText(resultOf(host.command("journal.slim", slim("closed", project.journal("closed"))))),
        slimOutcome(false, "little-to-gain", closedBytes));
    EXPECT_EQ(failureOf(host.command("journal.slim", slim("closed", project.base / "elsewhere" / "closed.jsonl"))),
        "session_scope: Only this workspace's own journals are slimmed");

    // The cut journal cannot be continued; a recovered copy of its complete
    // records can, and the source stays as it was.
    EXPECT_EQ(failureOf(host.command("session.open", openChat("torn", gateway.baseURL(), project.journal("torn")))),
        "session_damaged: Incomplete journal tail preserved; recover a copy before continuing");
    const JSON recovered = resultOf(host.command("session.recover",
        JSON::makeObject({ { "path", JSON(project.journal("torn").native()) }, { "newSessionId", JSON("torn-copy") } })));
    EXPECT_EQ(JSON::encodedText(recovered),
        JSON::encodedText(JSON::makeObject({ { "sessionId", JSON("torn-copy") }, { "sessionFile", JSON(project.journal("torn-copy").native()) },
            { "records", JSON(1) }, { "omittedBytes", JSON(static_cast<double>(tornTail.size())) } })));
    EXPECT_EQ(contents(project.journal("torn")), torn);
    const JSON copy = resultOf(host.command("session.open", openChat("torn-copy", gateway.baseURL(), project.journal("torn-copy"))));
    EXPECT_EQ(JSON::member(copy, "sessionId"), JSON("torn-copy"));
    EXPECT_EQ(JSON::member(copy, "path"), JSON(project.journal("torn-copy").native()));
    EXPECT_EQ(failureOf(host.command("session.recover",
                  JSON::makeObject({ { "path", JSON(project.journal("torn").native()) }, { "newSessionId", JSON("torn-copy") } }))),
        "session_exists: A chat with that identity already exists");

    // The update: with two idle chats loaded the host comes to rest, refuses
    // new chats, messages and connection tests, and takes them again once
    // resumed.
    EXPECT_EQ(JSON::encodedText(resultOf(host.command("workspace.quiesce"))), R"({"quiesced":true})");
    EXPECT_EQ(failureOf(host.command("turn.submit", message("t-0", "too early"), std::string("chat-1"))),
        "closing: Host is closing or quiesced");
    EXPECT_EQ(failureOf(host.command("session.open", openChat("closed", gateway.baseURL(), project.journal("closed")))),
        "quiesced: Workspace is quiesced for update");
    EXPECT_EQ(failureOf(host.command("connection.test", JSON::makeObject({ { "sessionId", JSON("probe") }, { "profile", test::gatewayProfile(gateway.baseURL()) } }))),
        "quiesced: Workspace is quiesced for update");
    EXPECT_EQ(JSON::encodedText(resultOf(host.command("workspace.resume"))), R"({"resumed":true})");
    const JSON reopened = resultOf(host.command("session.open", openChat("closed", gateway.baseURL(), project.journal("closed"))));
    EXPECT_EQ(JSON::member(reopened, "sessionId"), JSON("closed"));
    EXPECT_EQ(JSON::member(reopened, "path"), JSON(project.journal("closed").native()));

    // Messages. A first message starts a run whose request the gateway keeps
    // waiting; the messages sent meanwhile stay in the chat's queue, where the
    // application reads, rewrites, reorders and edits them.
    const auto onChat = [&](std::string_view method, JSON params) { return host.command(method, params, std::string("chat-1")); };
    enqueueHeldTurn(gateway, "first-turn");
    EXPECT_EQ(JSON::encodedText(resultOf(onChat("turn.submit", message("t-hold", "held")))),
        R"({"accepted":true,"delivery":"start","queueCount":1,"queued":false,"turnId":"t-hold"})");
    ASSERT_TRUE(gateway.waitForRequests(1, std::chrono::seconds(20)));
    const std::string firstCommand = host.sendCommand("turn.submit", message("t-1", "first"), std::string("chat-1"));
    EXPECT_EQ(JSON::encodedText(resultOf(host.awaitReply(firstCommand))),
        R"({"accepted":true,"delivery":"after-run-would-stop","queueCount":1,"queued":true,"turnId":"t-1"})");
    EXPECT_EQ(JSON::encodedText(resultOf(onChat("turn.submit", message("t-2", "second")))),
        R"({"accepted":true,"delivery":"after-run-would-stop","queueCount":2,"queued":true,"turnId":"t-2"})");
    EXPECT_EQ(failureOf(onChat("turn.submit", message("t-1", "first again"))),
        "duplicate_turn: Turn identity already accepted; no duplicate submission was made");
    EXPECT_EQ(JSON::encodedText(resultOf(onChat("queue.read", turn("t-1")))),
        JSON::encodedText(JSON::makeObject({ { "commandId", JSON(firstCommand) }, { "kind", JSON("follow-up") }, { "text", JSON("first") },
            { "textBytes", JSON(5) }, { "turnId", JSON("t-1") } })));

    JSON update = turn("t-1");
    JSON::setMember(update, "text", JSON("first, revised"));
    EXPECT_EQ(JSON::encodedText(resultOf(onChat("queue.update", update))), R"({"accepted":true})");
    EXPECT_EQ(text(resultOf(onChat("queue.read", turn("t-1"))), "text"), "first, revised");
    EXPECT_EQ(JSON::encodedText(resultOf(onChat("queue.reorder", JSON::parse(R"({"turnIds":["t-2","t-1"]})")))), R"({"accepted":true})");
    EXPECT_EQ(failureOf(onChat("queue.reorder", JSON::Object {})),
        "queue_order: The new order must list every pending follow-up exactly once");

    // An edit in place holds its message back and keeps other changes out
    // until it is saved; a message sent meanwhile waits behind it.
    const JSON begun = resultOf(onChat("queue.edit.begin", JSON::parse(R"({"turnId":"t-2","editId":"e-1"})")));
    EXPECT_EQ(JSON::member(begun, "editId"), JSON("e-1"));
    EXPECT_EQ(JSON::member(begun, "text"), JSON("second"));
    EXPECT_EQ(JSON::member(JSON::member(begun, "held"), "turnId"), JSON("t-2"));
    EXPECT_EQ(text(resultOf(onChat("queue.edit.status", edit("e-1"))), "state"), "active");
    EXPECT_EQ(failureOf(onChat("queue.update", update)), "queue_edit_active: Finish or cancel the queued edit first");
    EXPECT_EQ(JSON::encodedText(resultOf(onChat("turn.submit", message("t-3", "third")))),
        R"({"accepted":true,"delivery":"after-edit","queueCount":3,"queued":true,"turnId":"t-3"})");
    JSON save = edit("e-1");
    JSON::setMember(save, "text", JSON("second, edited"));
    EXPECT_EQ(JSON::encodedText(resultOf(onChat("queue.edit.save", save))),
        R"({"accepted":true,"held":null,"outcome":"saved","revision":2,"turnId":"t-2"})");
    EXPECT_EQ(JSON::encodedText(resultOf(onChat("queue.edit.save", save))),
        R"({"accepted":true,"held":null,"outcome":"saved","repeated":true,"revision":2,"turnId":"t-2"})");
    EXPECT_EQ(text(resultOf(onChat("queue.read", turn("t-2"))), "text"), "second, edited");

    // An edit cancelled keeps its message; an edit that removes it does not.
    (void)resultOf(onChat("queue.edit.begin", JSON::parse(R"({"turnId":"t-1","editId":"e-2"})")));
    EXPECT_EQ(text(resultOf(onChat("queue.edit.cancel", edit("e-2"))), "outcome"), "cancelled");
    EXPECT_EQ(text(resultOf(onChat("queue.read", turn("t-1"))), "text"), "first, revised");
    (void)resultOf(onChat("queue.edit.begin", JSON::parse(R"({"turnId":"t-3","editId":"e-3"})")));
    EXPECT_EQ(text(resultOf(onChat("queue.edit.remove", edit("e-3"))), "outcome"), "removed");
    EXPECT_EQ(failureOf(onChat("queue.read", turn("t-3"))), "queue_missing: Queued message is no longer pending");
    // Edits already over, or never opened.
    JSON unknownSave = edit("e-9");
    JSON::setMember(unknownSave, "text", JSON("late"));
    EXPECT_EQ(failureOf(onChat("queue.edit.save", unknownSave)), "queue_edit_missing: That queued edit is no longer open");
    JSON otherSave = edit("e-1");
    JSON::setMember(otherSave, "text", JSON("other"));
    EXPECT_EQ(failureOf(onChat("queue.edit.save", otherSave)), "command_conflict: That edit was saved with other text or skills");
    EXPECT_EQ(failureOf(onChat("queue.edit.cancel", edit("e-1"))), "queue_edit_saved: That queued edit was already saved.");
    // The cancel of a begin that may never have arrived is answered, and
    // closes that edit id.
    EXPECT_EQ(JSON::member(resultOf(onChat("queue.edit.cancel", edit("e-9"))), "unknown"), JSON(true));
    EXPECT_EQ(failureOf(onChat("queue.edit.save", unknownSave)), "queue_edit_cancelled: That queued edit was already cancelled.");

    // The gateway refuses the held turn: the run fails, and the queue stays
    // paused with both messages.
    gateway.release("first-turn");
    ASSERT_TRUE(waitForState(host, "chat-1", gateway.baseURL(), "error"));
    EXPECT_EQ(text(resultOf(onChat("queue.read", turn("t-1"))), "text"), "first, revised");
    EXPECT_EQ(failureOf(onChat("queue.steer", turn("t-2"))), "not_running: Steering requires an active run; the message stays queued");
    EXPECT_EQ(JSON::encodedText(resultOf(onChat("queue.configure", JSON::parse(R"({"followUpMode":"all","steeringMode":"one-at-a-time"})")))),
        R"({"accepted":true})");
    EXPECT_EQ(failureOf(onChat("queue.configure", JSON::parse(R"({"followUpMode":"some"})"))),
        "queue_mode: Queue modes are one-at-a-time or all");
    EXPECT_EQ(JSON::encodedText(resultOf(onChat("queue.remove", turn("t-1")))), R"({"accepted":true})");
    EXPECT_EQ(failureOf(onChat("queue.read", turn("t-1"))), "queue_missing: Queued message is no longer pending");
    // Resumed, the queue sends what waits in a run of its own, which the
    // gateway keeps waiting again: work in flight keeps the host from coming
    // to rest.
    enqueueHeldTurn(gateway, "second-turn");
    EXPECT_EQ(JSON::encodedText(resultOf(onChat("queue.resume", JSON::Object {}))), R"({"accepted":true})");
    ASSERT_TRUE(gateway.waitForRequests(2, std::chrono::seconds(20)));
    EXPECT_EQ(failureOf(host.command("workspace.quiesce")), "session_busy: A run is active; stop it before updating");
    EXPECT_EQ(failureOf(onChat("queue.read", turn("t-2"))), "queue_missing: Queued message is no longer pending");
    EXPECT_NE(gateway.requests().back().body.find("second, edited"), std::string::npos);
    // Refused too, that run ends, and the chat is at rest again.
    gateway.release("second-turn");
    ASSERT_TRUE(waitForState(host, "chat-1", gateway.baseURL(), "error"));

    // The MCP servers the application keeps in its vault.
    const std::optional<std::string> missing = missingMCPServers();
    const std::string marker = project.root.native();
    if (missing) {
        std::cout << "[  SKIPPED ] the MCP part: " << *missing << "\n";
    } else {
        const JSON files = JSON::makeObject({ { "command", JSON((npmBin / "mcp-server-filesystem").native()) },
            { "args", JSON::makeArray({ JSON(marker) }) } });
        const JSON config = JSON::makeObject({ { "servers", JSON::makeObject({ { "files", files } }) } });
        EXPECT_EQ(JSON::encodedText(resultOf(host.command("mcp.configure", JSON::makeObject({ { "config", config } })))),
            R"({"configurationSource":"native vault via private IPC","outcomeUnknown":false,"servers":[{"connected":false,"server":"files"}]})");
        const JSON tools = resultOf(host.command("mcp.list", JSON::makeObject({ { "server", JSON("files") } })));
        EXPECT_EQ(JSON::member(tools, "configurationSource"), JSON(source));
        EXPECT_FALSE(JSON::arrayElements(JSON::member(tools, "tools")).empty()) << JSON::encodedText(tools);
        EXPECT_EQ(JSON::encodedText(resultOf(host.command("mcp.list"))),
            R"({"configurationSource":"native vault via private IPC","outcomeUnknown":false,"servers":[{"connected":true,"server":"files"}]})");
        EXPECT_TRUE(test::processWithArgument(marker));
    }
    EXPECT_EQ(failureOf(host.command("mcp.configure", JSON::makeObject({ { "path", JSON("/etc/mcp.json") } }))),
        "vault_configuration_required: MCP configuration must come from the native vault over private IPC.");

    // Connection tests of a profile being added: verified, refused by the
    // gateway, and a gateway that is not there.
    const auto test = [&](const std::string& baseURL) {
        return host.command("connection.test",
            JSON::makeObject({ { "sessionId", JSON("probe") }, { "profile", test::gatewayProfile(baseURL) }, { "apiKey", JSON(key) } }));
    };
    gateway.enqueue(fakegateway::ResponsesStream().text("OK", 2).reply());
    const JSON verified = resultOf(test(gateway.baseURL()));
    EXPECT_EQ(JSON::member(verified, "verified"), JSON(true)) << JSON::encodedText(verified);
    EXPECT_EQ(JSON::member(verified, "model"), JSON("gpt-5"));
    ASSERT_EQ(gateway.requestCount(), 3);
    EXPECT_EQ(gateway.requests().back().header("x-session-id"), "probe");
    gateway.enqueue(fakegateway::Reply::error(401, { "Unauthorized", "auth_error", std::nullopt, "401" }));
    EXPECT_EQ(failureOf(test(gateway.baseURL())),
        "connection_test_http: The gateway rejected authentication. Check the API key and this model's access "
        "permissions. Details are available in Requests; the test was not retried.");
    EXPECT_EQ(gateway.requestCount(), 4);
    EXPECT_EQ(failureOf(test("http://127.0.0.1:" + std::to_string(test::unusedLoopbackPort()))),
        "connection_test_failed: The gateway did not complete a valid Responses answer. Check its URL and model "
        "support, then retry. Details are available in Requests.");

    // A method this host does not serve.
    EXPECT_EQ(failureOf(host.command("no.such.method")), "unsupported_command: Unsupported native host command: no.such.method");

    // The end: the host answers nothing more, exits with 0, and takes its MCP
    // servers with it; the chats stay on disk.
    ASSERT_TRUE(host.sendShutdown());
    const ProtocolDriver::Exit exit = host.waitForExit();
    EXPECT_EQ(exit.status, 0) << exit.standardError;
    EXPECT_EQ(exit.signal, 0);
    if (!missing) {
        EXPECT_TRUE(test::waitUntil([&] { return !test::processWithArgument(marker); }));
    }
    // The changes of the chat's queue were announced to the application, and
    // so was the close of the second chat, once.
    bool announced = false;
    int unloaded = 0;
    for (std::size_t start = 0; start < host.standardOutput().size();) {
        const std::size_t end = host.standardOutput().find('\n', start);
        const JSON frame = JSON::parse(host.standardOutput().substr(start, end - start));
        if (text(frame, "kind") == "event" && text(frame, "type") == "session.changed" && text(frame, "sessionId") == "chat-1")
            announced = true;
        if (text(frame, "kind") == "event" && text(frame, "type") == "session.unloaded") {
            EXPECT_EQ(text(frame, "sessionId"), "chat-2");
            ++unloaded;
        }
        start = end + 1;
    }
    EXPECT_TRUE(announced);
    EXPECT_EQ(unloaded, 1);
    for (const char* chatId : { "chat-1", "chat-2", "closed", "torn", "torn-copy" })
        EXPECT_TRUE(std::filesystem::is_regular_file(project.journal(chatId))) << chatId;
    EXPECT_EQ(contents(project.journal("torn")), torn);
}

// The host killed outright right after the second of two acknowledged changes
// of a queued message: a fresh host on the same folders reopens the chat with
// every acknowledged change, whether the changes were rewrites or edits saved
// in place.
TEST(HostApplicationSession, AKilledHostKeepsEveryAcknowledgedChangeOfTheQueue)
{
    struct Case {
        const char* name;
        // Changes t-1's text, acknowledged.
        std::function<void(ProtocolDriver&, const std::string& newText, int number)> change;
        // What else the fresh host knows of the changes.
        std::function<void(ProtocolDriver&)> afterReopen;
    };
    const Case cases[] = {
        { "rewrites",
            [](ProtocolDriver& host, const std::string& newText, int) {
                JSON update = turn("t-1");
                JSON::setMember(update, "text", JSON(newText));
                EXPECT_EQ(JSON::encodedText(resultOf(host.command("queue.update", update, std::string("chat-1")))), R"({"accepted":true})");
            },
            [](ProtocolDriver&) {} },
        { "edits saved in place",
            [](ProtocolDriver& host, const std::string& newText, int number) {
                const std::string editId = "e-" + std::to_string(number);
                JSON begin = edit(editId);
                JSON::setMember(begin, "turnId", JSON("t-1"));
                (void)resultOf(host.command("queue.edit.begin", begin, std::string("chat-1")));
                JSON save = edit(editId);
                JSON::setMember(save, "text", JSON(newText));
                EXPECT_EQ(text(resultOf(host.command("queue.edit.save", save, std::string("chat-1"))), "outcome"), "saved");
            },
            // A save sent again after the crash, its answer lost, is not
            // applied twice.
            [](ProtocolDriver& host) {
                JSON save = edit("e-2");
                JSON::setMember(save, "text", JSON("twice"));
                EXPECT_EQ(JSON::member(resultOf(host.command("queue.edit.save", save, std::string("chat-1"))), "repeated"), JSON(true));
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Project project;
        // A turn the gateway keeps waiting holds the queue: the messages
        // after it stay queued until the host is killed.
        fakegateway::FakeGateway gateway;
        gateway.start();
        enqueueHeldTurn(gateway, "held");
        {
            ProtocolDriver host;
            ASSERT_EQ(text(host.hello(), "kind"), "ready");
            (void)resultOf(host.command("workspace.open", project.workspace()));
            (void)resultOf(host.command("session.open", openChat("chat-1", gateway.baseURL())));
            (void)resultOf(host.command("turn.submit", message("t-hold", "held"), std::string("chat-1")));
            ASSERT_TRUE(gateway.waitForRequests(1, std::chrono::seconds(20)));
            (void)resultOf(host.command("turn.submit", message("t-1", "original"), std::string("chat-1")));
            (void)resultOf(host.command("turn.submit", message("t-2", "untouched"), std::string("chat-1")));
            c.change(host, "once", 1);
            c.change(host, "twice", 2);
            host.sendSignal(SIGKILL);
            const ProtocolDriver::Exit exit = host.waitForExit();
            ASSERT_EQ(exit.signal, SIGKILL);
        }

        ProtocolDriver host;
        ASSERT_EQ(text(host.hello(), "kind"), "ready");
        (void)resultOf(host.command("workspace.open", project.workspace()));
        const JSON reopened = resultOf(host.command("session.open", openChat("chat-1", gateway.baseURL(), project.journal("chat-1"))));
        EXPECT_EQ(JSON::member(reopened, "sessionId"), JSON("chat-1"));
        EXPECT_EQ(text(resultOf(host.command("queue.read", turn("t-1"), std::string("chat-1"))), "text"), "twice");
        EXPECT_EQ(text(resultOf(host.command("queue.read", turn("t-2"), std::string("chat-1"))), "text"), "untouched");
        c.afterReopen(host);
        EXPECT_EQ(JSON::encodedText(resultOf(host.command("queue.reorder", JSON::parse(R"({"turnIds":["t-2","t-1"]})"), std::string("chat-1")))),
            R"({"accepted":true})");
        ASSERT_TRUE(host.sendShutdown());
        EXPECT_EQ(host.waitForExit().status, 0);
    }
}

// The end of a chat's time in the host: its settings changed while it stays
// loaded, its close refused while a message waits and then done, with the
// event that tells the application, and a second open that finds it as it was.
TEST(HostApplicationSession, AClosedChatIsAnnouncedAndOpensAgainAsItWas)
{
    Project project;
    ProtocolDriver host;
    ASSERT_EQ(text(host.hello(), "kind"), "ready");
    (void)resultOf(host.command("workspace.open", project.workspace()));
    // A message waits: sent while a turn was in flight, it stays queued when
    // the gateway refuses that turn and the run fails.
    fakegateway::FakeGateway gateway;
    gateway.start();
    enqueueHeldTurn(gateway, "held");
    (void)resultOf(host.command("session.open", openChat("chat-1", gateway.baseURL())));
    const auto onChat = [&](std::string_view method, JSON params) { return host.command(method, params, std::string("chat-1")); };
    (void)resultOf(onChat("turn.submit", message("t-hold", "held")));
    ASSERT_TRUE(gateway.waitForRequests(1, std::chrono::seconds(20)));
    (void)resultOf(onChat("turn.submit", message("t-1", "waiting")));
    gateway.release("held");
    ASSERT_TRUE(waitForState(host, "chat-1", gateway.baseURL(), "error"));

    EXPECT_EQ(JSON::encodedText(resultOf(onChat("session.configure", JSON::parse(R"({"costLimit":{}})")))),
        R"({"accepted":true,"applied":true})");
    EXPECT_EQ(JSON::encodedText(resultOf(onChat("session.configure", JSON::parse(R"({"costLimit":{"usd":5}})")))),
        R"({"accepted":true,"applied":true})");
    EXPECT_EQ(failureOf(onChat("session.configure", JSON::parse(R"({"costLimit":5})"))),
        "invalid_params: costLimit must be an object with a usd amount or null");
    EXPECT_EQ(failureOf(onChat("session.configure", JSON::parse(R"({"costLimit":{"usd":0}})"))),
        "invalid_params: A cost limit must be a positive amount of US dollars");
    EXPECT_EQ(failureOf(onChat("session.configure", JSON::Object {})), "invalid_profile: Profile must be an object");
    EXPECT_EQ(JSON::member(resultOf(onChat("session.configure",
                  JSON::makeObject({ { "profile", test::gatewayProfile(gateway.baseURL()) }, { "apiKey", JSON(key) } }))), "accepted"),
        JSON(true));

    // A waiting message keeps the chat loaded until it is dealt with.
    EXPECT_EQ(failureOf(onChat("session.close", JSON::Object {})),
        "session_busy: Stop work and close/keep side chats before unloading");
    EXPECT_EQ(text(resultOf(onChat("queue.read", turn("t-1"))), "text"), "waiting");
    (void)resultOf(onChat("queue.remove", turn("t-1")));
    // A repeated open of the loaded chat answers its snapshot as it is now.
    const JSON before = resultOf(host.command("session.open", openChat("chat-1", gateway.baseURL())));
    EXPECT_EQ(JSON::member(JSON::member(before, "cost"), "limitUSD"), JSON(5));

    host.clearEvents();
    EXPECT_EQ(JSON::encodedText(resultOf(onChat("session.close", JSON::Object {}))), R"({"accepted":true})");
    EXPECT_EQ(failureOf(onChat("queue.read", turn("t-1"))), "session_missing: Session runtime is not loaded");
    EXPECT_EQ(failureOf(onChat("session.close", JSON::Object {})), "session_missing: Session runtime is not loaded");
    int unloaded = 0;
    for (const JSON& event : host.events()) {
        if (text(event, "type") == "session.unloaded" && text(event, "sessionId") == "chat-1")
            ++unloaded;
    }
    EXPECT_EQ(unloaded, 1);

    // The cost limit lives with the application, which gives it with every
    // open. Only what belongs to one runtime differs: the revision and resume
    // marks drawn for it, its event count and its timings.
    JSON reopen = openChat("chat-1", gateway.baseURL(), project.journal("chat-1"));
    JSON::setMember(reopen, "costLimit", JSON::parse(R"({"usd":5})"));
    const JSON after = resultOf(host.command("session.open", reopen));
    const std::initializer_list<std::string_view> ofOneRuntime { "commandsRevision", "resumeToken", "seq", "turnMetrics" };
    EXPECT_EQ(JSON::encodedText(JSON::membersExcluding(after, ofOneRuntime)), JSON::encodedText(JSON::membersExcluding(before, ofOneRuntime)));
    EXPECT_EQ(failureOf(onChat("queue.read", turn("t-1"))), "queue_missing: Queued message is no longer pending");
    ASSERT_TRUE(host.sendShutdown());
    EXPECT_EQ(host.waitForExit().status, 0);
}

} // namespace
} // namespace quix

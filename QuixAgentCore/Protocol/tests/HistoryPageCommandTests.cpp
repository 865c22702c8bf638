// The read model's page commands through the real host binary, as the
// application follows a chat: the event log after the last seq it saw.

#include "QuixTestSupport/HostChats.h"
#include "QuixTestSupport/LocalMachine.h"
#include "QuixTestSupport/ProtocolDriver.h"
#include "QuixTestSupport/TempDir.h"
#include "QuixTestSupport/Waiting.h"

#include "Values/Base64.h"
#include "Values/Digest.h"
#include "Values/JSON.h"
#include "fake-gateway/FakeGateway.h"
#include "fake-gateway/ResponsesStream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace quix {
namespace {

using test::failureOf;
using test::openChat;
using test::Project;
using test::ProtocolDriver;
using test::resultOf;
using test::text;

JSON since(const std::string& sessionId, JSON value)
{
    return JSON::makeObject({ { "sessionId", JSON(sessionId) }, { "since", std::move(value) } });
}

std::vector<std::int64_t> seqsOf(const JSON& page)
{
    std::vector<std::int64_t> seqs;
    if (const JSON::Array* events = JSON::member(page, "events").arrayIfAny())
        for (const JSON& event : *events)
            seqs.push_back(JSON::integerValue(JSON::member(event, "seq")).value_or(-1));
    return seqs;
}

TEST(HistoryPageCommands, TheEventLogIsPagedAfterTheLastSeqSeen)
{
    Project project;
    fakegateway::FakeGateway gateway;
    gateway.start();
    ProtocolDriver host;
    ASSERT_EQ(text(host.hello(), "kind"), "ready");
    (void)resultOf(host.command("workspace.open", project.workspace()));
    (void)resultOf(host.command("session.open", openChat("chat-1", gateway.baseURL())));

    // A fresh chat's log is empty: nothing was missed after 0, but a reader
    // that claims to have seen less than nothing has missed events.
    EXPECT_EQ(JSON::encodedText(resultOf(host.command("session.event-page", since("chat-1", JSON(0))))),
        R"({"events":[],"resyncRequired":false,"seq":0})");
    EXPECT_EQ(JSON::member(resultOf(host.command("session.event-page", since("chat-1", JSON(-1)))), "resyncRequired"), JSON(true));

    for (const char* mode : { "all", "one-at-a-time", "all" })
        (void)resultOf(host.command("queue.configure",
            JSON::makeObject({ { "sessionId", JSON("chat-1") }, { "followUpMode", JSON(mode) } })));

    // Without `since`: the newest events, ending at the session's seq.
    const JSON newest = resultOf(host.command("session.event-page", JSON::makeObject({ { "sessionId", JSON("chat-1") } })));
    const auto seq = JSON::integerValue(JSON::member(newest, "seq"));
    ASSERT_TRUE(seq.has_value()) << JSON::encodedText(newest);
    ASSERT_GE(*seq, 3);
    const auto seqs = seqsOf(newest);
    ASSERT_EQ(seqs.size(), static_cast<std::size_t>(*seq));
    EXPECT_EQ(seqs.front(), 1);
    EXPECT_EQ(seqs.back(), *seq);
    EXPECT_EQ(JSON::member(newest, "resyncRequired"), JSON(false));

    // "session.events" is the same page; an unusable `since` reads as absent.
    EXPECT_EQ(JSON::encodedText(resultOf(host.command("session.events", since("chat-1", JSON("0"))))),
        JSON::encodedText(newest));

    // After the last seq seen: only what is newer, nothing at the newest.
    const JSON last = resultOf(host.command("session.event-page", since("chat-1", JSON(static_cast<double>(*seq - 1)))));
    EXPECT_EQ(seqsOf(last), (std::vector<std::int64_t> { *seq }));
    const JSON none = resultOf(host.command("session.events", since("chat-1", JSON(static_cast<double>(*seq)))));
    EXPECT_EQ(JSON::encodedText(none),
        JSON::encodedText(JSON::makeObject({ { "events", JSON(JSON::Array {}) }, { "seq", JSON(static_cast<double>(*seq)) },
            { "resyncRequired", JSON(false) } })));

    EXPECT_EQ(failureOf(host.command("session.event-page", since("chat-2", JSON(0)))),
        "session_missing: Session runtime is not loaded");
}

// Bytes as lower-case hexadecimal digits, as sha256sum prints a digest.
std::string hexOf(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const char byte : bytes) {
        text += digits[static_cast<unsigned char>(byte) >> 4];
        text += digits[static_cast<unsigned char>(byte) & 0xF];
    }
    return text;
}

JSON onChat(std::initializer_list<std::pair<std::string, JSON>> members)
{
    JSON params = JSON::makeObject(members);
    JSON::setMember(params, "sessionId", JSON("chat-1"));
    return params;
}

TEST(HistoryPageCommands, TheChatsTextIsSearchedAndReadPageByPage)
{
    Project project;
    fakegateway::FakeGateway gateway;
    gateway.start();
    ProtocolDriver host;
    ASSERT_EQ(text(host.hello(), "kind"), "ready");
    (void)resultOf(host.command("workspace.open", project.workspace()));
    (void)resultOf(host.command("session.open", openChat("chat-1", gateway.baseURL())));

    // An empty chat: no rows, and no row to read.
    EXPECT_EQ(JSON::encodedText(resultOf(host.command("session.content.search", onChat({})))),
        R"({"hits":[],"next":null,"revision":"0:0","total":0})");
    EXPECT_EQ(failureOf(host.command("session.content.page", onChat({ { "last", JSON(1) }, { "revision", JSON("0:0") } }))),
        "invalid_range: Invalid history range");

    gateway.enqueue(fakegateway::ResponsesStream().text("Bananas: banana, BANANA and baNAna.", 2).reply());
    (void)resultOf(host.command("turn.submit",
        JSON::makeObject({ { "clientTurnId", JSON("t-1") }, { "text", JSON("Where is the banana?") } }), std::string("chat-1")));
    std::optional<JSON> found;
    ASSERT_TRUE(test::waitUntil([&] {
        const JSON reply = host.command("session.content.search", onChat({ { "query", JSON("BANANA") } }));
        if (!JSON::member(reply, "ok").boolIfAny() || !*JSON::member(reply, "ok").boolIfAny())
            return false;
        found = JSON::member(reply, "result");
        const JSON::Array& hits = *JSON::member(*found, "hits").arrayIfAny();
        return !hits.empty() && text(hits.back(), "preview").rfind("## assistant", 0) == 0;
    })) << (found ? JSON::encodedText(*found) : "no reply");

    // Case-insensitive, non-overlapping occurrences, in row order: the user's
    // message first, the reply last.
    const JSON::Array& hits = *JSON::member(*found, "hits").arrayIfAny();
    EXPECT_EQ(text(hits.front(), "id"), "t-1");
    EXPECT_EQ(JSON::integerValue(JSON::member(hits.front(), "count")), 1);
    EXPECT_EQ(JSON::integerValue(JSON::member(hits.back(), "count")), 4);
    EXPECT_NE(text(hits.back(), "preview").find("baNAna"), std::string::npos);
    const std::int64_t total = *JSON::integerValue(JSON::member(*found, "total"));
    const std::int64_t position = *JSON::integerValue(JSON::member(hits.back(), "position"));
    EXPECT_EQ(position, total);
    const std::string revision = text(*found, "revision");
    EXPECT_EQ(JSON::member(*found, "next"), JSON());

    // A revision-bound page of the reply's row.
    const JSON page = resultOf(host.command("session.content.page", onChat({ { "first", JSON(1) },
        { "last", JSON(static_cast<double>(total)) }, { "index", JSON(static_cast<double>(position)) }, { "revision", JSON(revision) } })));
    EXPECT_NE(text(page, "text").find("Bananas: banana, BANANA and baNAna."), std::string::npos) << JSON::encodedText(page);
    EXPECT_EQ(JSON::member(page, "next"), JSON());
    EXPECT_EQ(failureOf(host.command("session.content.page", onChat({ { "first", JSON(1) }, { "last", JSON(1) }, { "revision", JSON("9:9") } }))),
        "history_changed: History changed; refresh the selection");
    EXPECT_EQ(failureOf(host.command("session.content.page", onChat({ { "revision", JSON(revision) } }))),
        "invalid_range: Invalid history range");

    // The retained form: the digests, which the application may already hold.
    const JSON retained = resultOf(host.command("session.content.search", onChat({ { "retained", JSON(true) } })));
    const std::string incarnation = text(retained, "incarnation");
    const std::string retainedRevision = text(retained, "revision");
    EXPECT_EQ(retainedRevision.rfind("retained:", 0), 0u);
    EXPECT_EQ(text(retained, "journalID"), "chat-1");
    const auto rowHashes = base64Decoded(text(retained, "rowHashes"));
    ASSERT_TRUE(rowHashes.has_value());
    ASSERT_EQ(rowHashes->size(), static_cast<std::size_t>(32 * total));
    EXPECT_FALSE(JSON::member(resultOf(host.command("session.content.search", onChat({ { "retained", JSON(true) },
                                          { "knownRevision", JSON(retainedRevision) }, { "knownIncarnation", JSON(incarnation) } }))),
        "rowHashes")
                     .stringIfAny());
    EXPECT_TRUE(JSON::member(resultOf(host.command("session.content.search", onChat({ { "retained", JSON(true) },
                                         { "knownRevision", JSON(retainedRevision) }, { "knownIncarnation", JSON("other") } }))),
        "rowHashes")
                    .stringIfAny());

    // The digests recomputed by the system's sha256sum over the framings of
    // the rows: each row's id and text, each preceded by its byte count and
    // ":". Every row of this chat is a hit, so the hits name them in order.
    ASSERT_EQ(hits.size(), static_cast<std::size_t>(total));
    test::TempDir framings;
    std::string whole;
    for (std::int64_t row = 1; row <= total; ++row) {
        const std::string id = text(hits[static_cast<std::size_t>(row - 1)], "id");
        const JSON rowPage = resultOf(host.command("session.content.page", onChat({ { "first", JSON(1) },
            { "last", JSON(static_cast<double>(total)) }, { "index", JSON(static_cast<double>(row)) }, { "revision", JSON(revision) } })));
        // The page holds the whole row: what follows is the next row's start.
        const JSON& next = JSON::member(rowPage, "next");
        ASSERT_TRUE(JSON::isNull(next) || JSON::integerValue(JSON::member(next, "index")) == row + 1)
            << JSON::encodedText(rowPage);
        const std::string rowText = text(rowPage, "text");
        const std::string framing = std::to_string(id.size()) + ":" + id + std::to_string(rowText.size()) + ":" + rowText;
        whole += framing;
        const std::filesystem::path file = framings.path() / ("row-" + std::to_string(row));
        std::ofstream(file, std::ios::binary) << framing;
        EXPECT_EQ(test::sha256sum(file), hexOf(rowHashes->substr(static_cast<std::size_t>(32 * (row - 1)), 32)));
    }
    std::ofstream(framings.path() / "all", std::ios::binary) << whole;
    EXPECT_EQ(text(retained, "digest"), test::sha256sum(framings.path() / "all"));

    // A digest-bound page: the selection digest over the rows' hashes.
    const std::string selection = sha256Hex(rowHashes->substr(static_cast<std::size_t>(32 * (position - 1)), 32));
    const JSON digestPage = resultOf(host.command("session.content.page", onChat({ { "first", JSON(static_cast<double>(position)) },
        { "last", JSON(static_cast<double>(position)) }, { "index", JSON(static_cast<double>(position)) },
        { "digest", JSON(selection) }, { "incarnation", JSON(incarnation) } })));
    EXPECT_EQ(text(digestPage, "text"), text(page, "text"));
    EXPECT_EQ(failureOf(host.command("session.content.page", onChat({ { "first", JSON(static_cast<double>(position)) },
        { "last", JSON(static_cast<double>(position)) }, { "index", JSON(static_cast<double>(position)) },
        { "digest", JSON(std::string(64, '0')) }, { "incarnation", JSON(incarnation) } }))),
        "history_changed: History changed; refresh the selection");
    EXPECT_EQ(failureOf(host.command("session.content.page", onChat({ { "digest", JSON(selection) } }))),
        "history_changed: The conversation runtime changed; validate the retained selection");
    EXPECT_EQ(failureOf(host.command("session.content.search", onChat({ { "start", JSON(100001) } }))),
        "invalid_range: Invalid numeric range");
}

} // namespace
} // namespace quix

// The read model's page commands through the real host binary, as the
// application follows a chat: the event log after the last seq it saw.

#include "QuixTestSupport/HostChats.h"
#include "QuixTestSupport/ProtocolDriver.h"

#include "Values/JSON.h"
#include "fake-gateway/FakeGateway.h"

#include <gtest/gtest.h>

#include <string>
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

} // namespace
} // namespace quix

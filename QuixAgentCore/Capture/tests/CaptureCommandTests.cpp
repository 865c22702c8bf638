#include "CaptureFixture.h"

#include "Capture/TraceRecordJSON.h"
#include "Values/Digest.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

using test::CaptureStoreTest;

class CaptureCommands : public CaptureStoreTest {
protected:
    void SetUp() override { makeStore(); }

    void link(const std::string& child, const std::string& owner, const std::string& failure = "")
    {
        std::string got;
        run([](std::shared_ptr<TraceStore> store, std::string child, std::string owner, std::string* out) -> asio::awaitable<void> {
            try {
                co_await store->linkSubagent(std::move(child), std::move(owner));
            } catch (const AgentError& error) {
                *out = error.code + ": " + error.message;
            }
        }(store, child, owner, &got));
        EXPECT_EQ(got, failure) << child << " -> " << owner;
    }

    std::string mode(const std::string& session) { return read(store->sessionCaptureMode(session)); }

    JSON attemptParams(const std::string& attempt, JSON params = JSON(JSON::Object {}))
    {
        JSON::setMember(params, "attemptId", JSON(attempt));
        return params;
    }
};

TEST_F(CaptureCommands, ModeIsSetExactlyAndOnlyForFutureAttempts)
{
    EXPECT_EQ(mode("s-1"), "memory");
    begin("A-1");
    const auto set = command("debug.mode", "s-1", JSON::makeObject({ { "mode", JSON("persist") } }));
    EXPECT_EQ(set.result, JSON::parse(R"({"mode":"persist","appliesTo":"future attempts; existing captures are cleared separately"})"));
    EXPECT_EQ(mode("s-1"), "persist");
    EXPECT_EQ(trace("A-1").mode, "memory");
    begin("A-2");
    EXPECT_EQ(trace("A-2").mode, "persist");

    const char* const invalid = "invalid_mode: Choose off, memory or persist";
    for (const JSON& params : { JSON::makeObject({ { "mode", JSON("Persist") } }), JSON::makeObject({ { "mode", JSON(1) } }),
             JSON(JSON::Object {}), JSON("persist") })
        EXPECT_EQ(command("debug.mode", "s-1", params).failure, invalid) << JSON::encodedText(params);
    EXPECT_EQ(mode("s-1"), "persist");
}

TEST_F(CaptureCommands, AManagedChildFollowsItsOwnersMode)
{
    setMode("child", "off");
    link("child", "owner");
    EXPECT_EQ(mode("child"), "memory");
    setMode("owner", "persist");
    EXPECT_EQ(mode("child"), "persist");
    EXPECT_EQ(command("debug.mode", "child", JSON::makeObject({ { "mode", JSON("off") } })).failure,
        "managed_subagent: Sub-agent capture follows its parent");
    EXPECT_EQ(command("debug.mode", "child").failure, "managed_subagent: Sub-agent capture follows its parent");
}

TEST_F(CaptureCommands, LinkingRefusesAnOwnerThatIsItselfBoundAndASecondOwner)
{
    const char* const invalid = "subagent_scope: Invalid capture owner";
    link("A", "A", invalid);
    link("B", "A");
    link("C", "B", invalid);
    link("C", "A");
    link("C", "A");
    link("C", "D", invalid);
    EXPECT_EQ(mode("C"), "memory");
}

TEST_F(CaptureCommands, ListPagesNewestFirst)
{
    for (int index = 0; index < 130; ++index)
        begin("A-" + std::to_string(index));
    begin("other", "{}", "s-2");
    struct Case {
        JSON offset;
        std::size_t count;
        JSON next;
        const char* first;
    };
    const std::vector<Case> cases {
        { JSON(), 64, JSON(64), "A-129" },
        { JSON(128), 2, JSON(), "A-1" },
        { JSON(500), 0, JSON(), nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(JSON::encodedText(c.offset));
        const auto list = command("debug.list", "s-1", JSON::makeObject({ { "offset", c.offset } }));
        ASSERT_EQ(list.failure, "");
        const auto& attempts = JSON::arrayElements(JSON::member(list.result, "attempts"));
        EXPECT_EQ(attempts.size(), c.count);
        EXPECT_EQ(JSON::member(list.result, "total"), JSON(130));
        EXPECT_EQ(JSON::member(list.result, "next"), c.next);
        if (c.first) {
            EXPECT_EQ(JSON::member(attempts.front(), "attemptId"), JSON(c.first));
        }
        EXPECT_EQ(JSON::member(list.result, "mode"), JSON("memory"));
        EXPECT_EQ(JSON::member(list.result, "boundary"), JSON(std::string(TraceRecordJSON::boundary)));
        EXPECT_EQ(JSON::member(list.result, "workspaceRetainedBytes"), JSON(131 * 2));
    }
    EXPECT_EQ(TraceRecordJSON::boundary.size(), 551u);
    for (const JSON& offset : { JSON(-1), JSON(1.5), JSON("1") })
        EXPECT_EQ(command("debug.list", "s-1", JSON::makeObject({ { "offset", offset } })).failure,
            "invalid_range: Invalid numeric range");
}

// Records with long link lists: a page of 64 would not fit in one frame.
TEST_F(CaptureCommands, AListPageStaysWithinTheFrameLimit)
{
    std::vector<std::string> messages;
    for (int index = 0; index < 2'000; ++index)
        messages.push_back("message-" + std::string(40, 'm') + std::to_string(index));
    for (int index = 0; index < 64; ++index)
        begin("A-" + std::to_string(index), "{}", "s-1", messages);
    std::int64_t seen = 0;
    JSON offset = JSON(0);
    while (!JSON::isNull(offset)) {
        const auto list = command("debug.list", "s-1", JSON::makeObject({ { "offset", offset } }));
        ASSERT_EQ(list.failure, "");
        EXPECT_LT(JSON::encodedData(list.result).size(), 1'048'576u - 4'096u);
        const auto count = static_cast<std::int64_t>(JSON::arrayElements(JSON::member(list.result, "attempts")).size());
        ASSERT_GT(count, 0);
        seen += count;
        offset = JSON::member(list.result, "next");
        if (!JSON::isNull(offset)) {
            EXPECT_EQ(offset, JSON(seen));
        }
    }
    EXPECT_EQ(seen, 64);
}

TEST_F(CaptureCommands, ARecordTooLargeForAPageAloneIsListedWithoutItsLinks)
{
    std::vector<std::string> messages;
    for (int index = 0; index < 30'000; ++index)
        messages.push_back("message-" + std::string(40, 'm') + std::to_string(index));
    begin("A-1", "{}", "s-1", messages);
    begin("A-2");
    const auto first = command("debug.list", "s-1");
    ASSERT_EQ(first.failure, "");
    EXPECT_LT(JSON::encodedData(first.result).size(), 1'048'576u - 4'096u);
    const auto& attempts = JSON::arrayElements(JSON::member(first.result, "attempts"));
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_EQ(JSON::member(attempts[0], "attemptId"), JSON("A-2"));
    const auto second = command("debug.list", "s-1", JSON::makeObject({ { "offset", JSON(1) } }));
    const JSON& large = JSON::arrayElements(JSON::member(second.result, "attempts")).front();
    EXPECT_EQ(JSON::member(large, "attemptId"), JSON("A-1"));
    EXPECT_EQ(JSON::member(large, "linksOmitted"), JSON(true));
    EXPECT_FALSE(JSON::objectMembers(large).contains("messageIds"));
    EXPECT_LT(JSON::encodedData(second.result).size(), 1'048'576u - 4'096u);
}

TEST_F(CaptureCommands, BodyPages)
{
    begin("A-1");
    run(store->appendResponse("A-1", std::string(70'000, 'b')));
    finish("A-1");
    struct Case {
        std::int64_t offset;
        std::size_t bytes;
        JSON next;
    };
    for (const Case& c : std::vector<Case> { { 0, 32'768, JSON(32'768) }, { 65'536, 4'464, JSON() }, { 70'000, 0, JSON() } }) {
        SCOPED_TRACE(c.offset);
        const auto page = command("debug.body", "s-1",
            attemptParams("A-1", JSON::makeObject({ { "body", JSON("response") }, { "offset", JSON(c.offset) } })));
        ASSERT_EQ(page.failure, "");
        EXPECT_EQ(test::decodedBytes(page.result).size(), c.bytes);
        EXPECT_EQ(JSON::member(page.result, "next"), c.next);
        EXPECT_EQ(JSON::member(page.result, "offset"), JSON(c.offset));
        EXPECT_EQ(JSON::member(page.result, "state"), JSON("complete"));
    }
    EXPECT_EQ(command("debug.body", "s-1",
                  attemptParams("A-1", JSON::makeObject({ { "body", JSON("response") }, { "offset", JSON(70'001) } })))
                  .failure,
        "invalid_range: Offset exceeds retained bytes");
    EXPECT_EQ(command("debug.body", "s-1", attemptParams("A-1", JSON::makeObject({ { "body", JSON("headers") } }))).failure,
        "invalid_body: Choose request or response");
}

TEST_F(CaptureCommands, AnOffCaptureHasAnEmptyBody)
{
    setMode("s-1", "off");
    begin("A-1", "{\"q\":1}");
    const auto page = command("debug.body", "s-1", attemptParams("A-1", JSON::makeObject({ { "body", JSON("request") } })));
    ASSERT_EQ(page.failure, "");
    EXPECT_EQ(JSON::member(page.result, "bytes"), JSON(""));
    EXPECT_EQ(JSON::member(page.result, "state"), JSON("not-captured"));
    EXPECT_EQ(JSON::member(page.result, "next"), JSON());
}

TEST_F(CaptureCommands, ASavedCaptureIsReadInTheApplicationsLog)
{
    setMode("s-1", "persist");
    begin("A-1", "{\"q\":1}");
    finish("A-1");
    const auto attempt = command("debug.attempt", "s-1", attemptParams("A-1"));
    ASSERT_EQ(attempt.failure, "");
    EXPECT_EQ(JSON::member(attempt.result, "requestHash"), JSON());
    EXPECT_EQ(JSON::member(attempt.result, "responseHash"), JSON());
    EXPECT_EQ(JSON::member(attempt.result, "boundary"), JSON(std::string(TraceRecordJSON::boundary)));
    const char* const saved = "capture_saved: This request is saved in the app's request log; read it there";
    EXPECT_EQ(command("debug.body", "s-1", attemptParams("A-1", JSON::makeObject({ { "body", JSON("request") } }))).failure, saved);
    EXPECT_EQ(command("debug.raw-events", "s-1", attemptParams("A-1")).failure, saved);
}

TEST_F(CaptureCommands, AnAttemptHasDigestsOfItsRetainedBytes)
{
    begin("A-1", "{\"q\":1}", "s-1", { "m1" });
    const auto attempt = command("debug.attempt", "s-1", attemptParams("A-1"));
    ASSERT_EQ(attempt.failure, "");
    EXPECT_EQ(JSON::member(attempt.result, "requestHash"),
        JSON::makeObject({ { "sha256", JSON(sha256Hex("{\"q\":1}")) }, { "scope", JSON("retained bytes") } }));
    EXPECT_EQ(JSON::member(attempt.result, "messageIds"), JSON::parse(R"(["m1"])"));
}

TEST_F(CaptureCommands, RawEventsPage)
{
    begin("A-1");
    for (int event = 0; event < 130; ++event)
        run(store->recordEvent("A-1", "e", event, event + 1));
    const auto first = command("debug.raw-events", "s-1", attemptParams("A-1"));
    ASSERT_EQ(first.failure, "");
    EXPECT_EQ(JSON::arrayElements(JSON::member(first.result, "events")).size(), 128u);
    EXPECT_EQ(JSON::member(first.result, "total"), JSON(130));
    EXPECT_EQ(JSON::member(first.result, "omitted"), JSON(0));
    const auto rest = command("debug.raw-events", "s-1", attemptParams("A-1", JSON::makeObject({ { "offset", JSON(128) } })));
    EXPECT_EQ(JSON::member(JSON::arrayElements(JSON::member(rest.result, "events")).front(), "start"), JSON(128));
    const auto beyond = command("debug.raw-events", "s-1", attemptParams("A-1", JSON::makeObject({ { "offset", JSON(900) } })));
    EXPECT_TRUE(JSON::arrayElements(JSON::member(beyond.result, "events")).empty());
}

TEST_F(CaptureCommands, AnAttemptOfAnotherChatOrAnUnknownMethod)
{
    begin("A-1");
    const char* const unavailable = "capture_unavailable: Attempt is unavailable or belongs to another session";
    EXPECT_EQ(command("debug.attempt", "s-2", attemptParams("A-1")).failure, unavailable);
    EXPECT_EQ(command("debug.attempt", "s-1", attemptParams("missing")).failure, unavailable);
    EXPECT_EQ(command("debug.attempt", "s-1", JSON::makeObject({ { "attemptId", JSON(1) } })).failure, unavailable);
    EXPECT_EQ(command("debug.other", "s-1").failure, unavailable);
    EXPECT_EQ(command("debug.other", "s-1", attemptParams("A-1")).failure,
        "unsupported_debug_command: Unsupported inspector operation");
}

TEST_F(CaptureCommands, TheLatestAttemptIsTheChatsNewestTrace)
{
    EXPECT_FALSE(read(store->latestAttempt("s-1")));
    begin("A-1");
    begin("A-2");
    begin("B-1", "{}", "s-2");
    const std::optional<JSON> latest = read(store->latestAttempt("s-1"));
    ASSERT_TRUE(latest);
    EXPECT_EQ(JSON::member(*latest, "attemptId"), JSON("A-2"));
    finish("A-1");
    finish("A-2");
    EXPECT_EQ(command("debug.clear", "s-1").failure, "");
    EXPECT_FALSE(read(store->latestAttempt("s-1")));
}

} // namespace
} // namespace quix

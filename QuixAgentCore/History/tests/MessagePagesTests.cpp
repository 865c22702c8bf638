// "session.history" without version 2: pages of the visible rows by position.

#include "History/MessagePages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quix::test {
namespace {

std::vector<ChatMessage> rows(int count, std::size_t textBytes = 1)
{
    std::vector<ChatMessage> made;
    for (int index = 0; index < count; ++index) {
        ChatMessage message(index % 2 == 0 ? "user" : "assistant", { textContentPart(std::string(textBytes, 'x')) });
        message.id = "m" + std::to_string(index);
        made.push_back(std::move(message));
    }
    return made;
}

// A display row that is its id and its text.
JSON row(const ChatMessage& message)
{
    return JSON::makeObject({ { "id", JSON(message.id) }, { "text", JSON(message.text()) } });
}

std::vector<std::string> ids(const JSON& page)
{
    std::vector<std::string> found;
    for (const JSON& message : JSON::arrayElements(JSON::member(page, "messages")))
        found.push_back(*JSON::stringValue(JSON::member(message, "id")));
    return found;
}

TEST(MessagePages, PagesByPosition)
{
    struct Case {
        const char* name;
        int count;
        const char* params;
        std::size_t rows;
        const char* first;
        JSON before;
    };
    const Case cases[] = {
        { "no before: the last 40", 100, "{}", 40, "m60", JSON(60) },
        { "no before, 40 or fewer rows", 30, "{}", 30, "m0", JSON() },
        { "before 0", 100, R"({"before":0})", 0, nullptr, JSON() },
        { "before negative", 100, R"({"before":-5})", 0, nullptr, JSON() },
        { "before past the count reads as absent", 100, R"({"before":500})", 40, "m60", JSON(60) },
        { "before 41", 100, R"({"before":41})", 40, "m1", JSON(1) },
        { "before 10.5 counts as absent", 100, R"({"before":10.5})", 40, "m60", JSON(60) },
        { "before \"10\" counts as absent", 100, R"({"before":"10"})", 40, "m60", JSON(60) },
        { "before 10", 100, R"({"before":10})", 10, "m0", JSON() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JSON params = JSON::parse(c.params);
        EXPECT_TRUE(MessagePages::isLegacyRequest(params));
        const JSON page = MessagePages::page(rows(c.count), MessagePages::before(params), row);
        const std::vector<std::string> found = ids(page);
        ASSERT_EQ(found.size(), c.rows);
        if (c.first) {
            EXPECT_EQ(found.front(), c.first);
        }
        EXPECT_TRUE(JSON::equals(JSON::member(page, "before"), c.before));
        EXPECT_EQ(JSON::integerValue(JSON::member(page, "total")), c.count);
    }
}

TEST(MessagePages, VersionSelectsTheForm)
{
    EXPECT_FALSE(MessagePages::isLegacyRequest(JSON::parse(R"({"version":2})")));
    EXPECT_FALSE(MessagePages::isLegacyRequest(JSON::parse(R"({"version":2.0})")));
    EXPECT_TRUE(MessagePages::isLegacyRequest(JSON::parse(R"({"version":"2"})")));
    EXPECT_TRUE(MessagePages::isLegacyRequest(JSON::parse(R"({"version":2.5})")));
    EXPECT_TRUE(MessagePages::isLegacyRequest(JSON::parse(R"({"version":1})")));
}

TEST(MessagePages, TrimsToTheByteBudgetButNeverBelowOneRow)
{
    // Each row encodes as {"id":"mN","text":"xx..."}: 21 bytes of framing
    // for a one-digit id. Two rows, brackets and a comma make 300001 bytes.
    const std::size_t text = (300001 - 3) / 2 - 21;
    std::vector<ChatMessage> two = rows(2, text);
    ASSERT_EQ(JSON::encodedSize(JSON(JSON::Array { row(two[0]), row(two[1]) })), 300001);
    JSON page = MessagePages::page(two, std::nullopt, row);
    EXPECT_EQ(ids(page), std::vector<std::string> { "m1" });
    EXPECT_TRUE(JSON::equals(JSON::member(page, "before"), JSON(1)));

    std::vector<ChatMessage> fitting = rows(2, text - 1);
    page = MessagePages::page(fitting, std::nullopt, row);
    EXPECT_EQ(ids(page).size(), 2U);

    std::vector<ChatMessage> huge = rows(1, 400000);
    page = MessagePages::page(huge, std::nullopt, row);
    EXPECT_EQ(ids(page).size(), 1U);
    EXPECT_TRUE(JSON::isNull(JSON::member(page, "before")));
}

} // namespace
} // namespace quix::test

#include "History/DisplayResultTransfers.h"

#include "QuixTestSupport/Matchers.h"
#include "Values/Base64.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

using test::ThrowsAgentError;

constexpr std::size_t MiB = 1024 * 1024;

std::string idOf(const JSON& descriptor) { return *JSON::stringValue(JSON::member(descriptor, "id")); }

TEST(DisplayResultTransfers, StoreReturnsADescriptorWithAFreshUpperCaseID)
{
    DisplayResultTransfers transfers;
    const JSON descriptor = transfers.store("{\"a\":1}", 10);
    EXPECT_EQ(JSON::integerValue(JSON::member(descriptor, "_displayTransfer")), 1);
    EXPECT_EQ(JSON::integerValue(JSON::member(descriptor, "bytes")), 7);
    const std::string id = idOf(descriptor);
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_EQ(id.find_first_of("abcdef"), std::string::npos);
    EXPECT_NE(idOf(transfers.store("x", 10)), id);
    EXPECT_EQ(transfers.bytes(), 8);
}

TEST(DisplayResultTransfers, ReadsInChunksUntilNextIsNull)
{
    struct Case { const char* name; std::size_t size; std::int64_t offset; std::int64_t expectedEnd; bool last; };
    const Case cases[] = {
        {"exactly one chunk", 196'608, 0, 196'608, true},
        {"one byte more, first chunk", 196'609, 0, 196'608, false},
        {"one byte more, last chunk", 196'609, 196'608, 196'609, true},
        {"small result", 5, 2, 5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DisplayResultTransfers transfers;
        std::string data(c.size, 'a');
        data.back() = 'z';
        const std::string id = idOf(transfers.store(data, 0));
        const JSON chunk = transfers.read(id, c.offset, 1);
        EXPECT_EQ(JSON::stringValue(JSON::member(chunk, "data")),
            base64Encoded(std::string_view(data).substr(c.offset, c.expectedEnd - c.offset)));
        EXPECT_EQ(JSON::integerValue(JSON::member(chunk, "offset")), c.offset);
        EXPECT_EQ(JSON::integerValue(JSON::member(chunk, "totalBytes")), static_cast<std::int64_t>(c.size));
        if (c.last)
            EXPECT_TRUE(JSON::isNull(JSON::member(chunk, "next")));
        else
            EXPECT_EQ(JSON::integerValue(JSON::member(chunk, "next")), c.expectedEnd);
        // Reading does not consume.
        EXPECT_EQ(transfers.read(id, c.offset, 2), chunk);
    }
}

TEST(DisplayResultTransfers, RefusesOffsetsOutsideTheResult)
{
    DisplayResultTransfers transfers;
    const std::string id = idOf(transfers.store("abc", 0));
    const std::string empty = idOf(transfers.store("", 0));
    for (const auto& [name, which, offset] : { std::tuple { "offset at the size", id, std::int64_t { 3 } },
             std::tuple { "negative offset", id, std::int64_t { -1 } },
             std::tuple { "empty result", empty, std::int64_t { 0 } } }) {
        SCOPED_TRACE(name);
        EXPECT_THAT([&] { (void)transfers.read(which, offset, 0); },
            ThrowsAgentError("invalid_range", "Display transfer offset is invalid"));
    }
    EXPECT_THAT([&] { (void)transfers.read("00000000-0000-4000-8000-000000000000", 0, 0); },
        ThrowsAgentError("display_expired", "The display transfer expired. Refresh the conversation to load it again."));
}

TEST(DisplayResultTransfers, KeepsAResultForExactly120Seconds)
{
    DisplayResultTransfers transfers;
    const std::string id = idOf(transfers.store("abc", 1000));
    EXPECT_NO_THROW((void)transfers.read(id, 0, 1120));
    EXPECT_THAT([&] { (void)transfers.read(id, 0, 1121); },
        ThrowsAgentError("display_expired", "The display transfer expired. Refresh the conversation to load it again."));
    EXPECT_EQ(transfers.count(), 0u);
    EXPECT_EQ(transfers.bytes(), 0);
}

TEST(DisplayResultTransfers, TheThirtyThirdStoreEvictsTheOldest)
{
    DisplayResultTransfers transfers;
    const std::string first = idOf(transfers.store("first", 0));
    const std::string second = idOf(transfers.store("second", 0));
    for (int i = 2; i < 32; ++i)
        (void)transfers.store("x", 0);
    EXPECT_EQ(transfers.count(), 32u);
    (void)transfers.store("y", 0);
    EXPECT_EQ(transfers.count(), 32u);
    EXPECT_THAT([&] { (void)transfers.read(first, 0, 0); },
        ThrowsAgentError("display_expired", "The display transfer expired. Refresh the conversation to load it again."));
    EXPECT_NO_THROW((void)transfers.read(second, 0, 0));
}

TEST(DisplayResultTransfers, EvictsTheOldestUntilTheByteBudgetHoldsTheNewResult)
{
    DisplayResultTransfers transfers;
    const std::string a = idOf(transfers.store(std::string(20 * MiB, 'a'), 0));
    const std::string b = idOf(transfers.store(std::string(20 * MiB, 'b'), 0));
    const std::string c = idOf(transfers.store(std::string(20 * MiB, 'c'), 0));
    (void)transfers.store(std::string(100 * MiB, 'd'), 0);
    EXPECT_EQ(transfers.count(), 2u);
    EXPECT_EQ(transfers.bytes(), static_cast<std::int64_t>(120 * MiB));
    EXPECT_ANY_THROW((void)transfers.read(a, 0, 0));
    EXPECT_ANY_THROW((void)transfers.read(b, 0, 0));
    EXPECT_NO_THROW((void)transfers.read(c, 0, 0));
}

TEST(DisplayResultTransfers, RefusesAResultOverTheBudgetAndChangesNothing)
{
    DisplayResultTransfers transfers;
    const std::string kept = idOf(transfers.store("kept", 0));
    // At 500 s "kept" would have expired; a refused store must not expire it.
    EXPECT_THAT([&] { (void)transfers.store(std::string(128 * MiB + 1, 'x'), 500); },
        ThrowsAgentError("reply_limit", "This display result exceeds the 128 MiB transport budget. The saved content is unchanged."));
    EXPECT_EQ(transfers.count(), 1u);
    EXPECT_NO_THROW((void)transfers.read(kept, 0, 0));

    (void)transfers.store(std::string(128 * MiB, 'x'), 0);
    EXPECT_EQ(transfers.count(), 1u);
    EXPECT_EQ(transfers.bytes(), static_cast<std::int64_t>(128 * MiB));
}

} // namespace
} // namespace quix

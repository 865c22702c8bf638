#include "Accounting/ChildBudgetReadings.h"

#include "Concurrency/Blocking.h"
#include "Concurrency/EventLoop.h"
#include "QuixTestSupport/Matchers.h"
#include "QuixTestSupport/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace quix {
namespace {

using test::ThrowsAgentError;

struct Reads {
    int count { 0 };
    // Runs in the middle of a read, as another writer would.
    std::function<void()> during;
};

asio::awaitable<JSON> readSummary(std::shared_ptr<Reads> reads, JSON origin)
{
    ++reads->count;
    if (reads->during)
        reads->during();
    co_return JSON::makeObject({ { "spentUSD", JSON(0.5) }, { "reportedRequests", JSON(reads->count) },
        { "unreportedRequests", JSON(0) }, { "accountingRevision", JSON(1) },
        { "model", JSON::member(origin, "model") } });
}

JSON origin(const std::string& child, const char* model = "gpt-5")
{
    return JSON::makeObject({ { "link", JSON::makeObject({ { "childSessionID", JSON(child) } }) },
        { "model", JSON(model) } });
}

class ChildBudgetReadingsTest : public ::testing::Test {
protected:
    std::optional<JSON> read(const JSON& childOrigin, bool allowMissing = false)
    {
        return runBlocking(loop.executor(), readings->accounting(childOrigin, folder.path(), allowMissing));
    }

    EventLoop loop { 1 };
    test::TempDir folder;
    std::shared_ptr<Reads> reads = std::make_shared<Reads>();
    std::shared_ptr<ChildBudgetReadings> readings = std::make_shared<ChildBudgetReadings>(loop.executor(),
        [reads = reads](JSON o, std::filesystem::path) { return readSummary(reads, std::move(o)); });
};

TEST_F(ChildBudgetReadingsTest, MissingJournal)
{
    EXPECT_FALSE(read(origin("child-1"), true));
    EXPECT_THAT([&] { (void)read(origin("child-1"), false); },
        ThrowsAgentError("file_unavailable", "Cannot read managed child accounting"));
    EXPECT_EQ(reads->count, 0);
}

TEST_F(ChildBudgetReadingsTest, RefusesWhatIsNotARegularFile)
{
    const std::filesystem::path target = folder.write("elsewhere.jsonl", "{}\n");
    std::filesystem::create_symlink(target, folder.path() / "linked.jsonl");
    std::filesystem::create_directory(folder.path() / "folder.jsonl");
    for (const char* child : { "linked", "folder" }) {
        SCOPED_TRACE(child);
        EXPECT_THAT([&] { (void)read(origin(child), true); },
            ThrowsAgentError("file_unavailable", "Cannot read managed child accounting"));
    }
    EXPECT_EQ(reads->count, 0);
}

TEST_F(ChildBudgetReadingsTest, ChildIDMustBeAnIdentity)
{
    EXPECT_THAT([&] { (void)read(origin("../escape"), true); },
        ThrowsAgentError("invalid_identity", "Invalid identity"));
    EXPECT_THAT([&] { (void)read(JSON::makeObject({ { "link", JSON(JSON::Object {}) } }), true); },
        ThrowsAgentError("invalid_params", "Invalid identity"));
}

TEST_F(ChildBudgetReadingsTest, UnchangedJournalIsReadOnce)
{
    const std::filesystem::path journal = folder.write("child-1.jsonl", "{\"a\":1}\n");
    const std::optional<JSON> first = read(origin("child-1"));
    ASSERT_TRUE(first);
    EXPECT_EQ(JSON::encodedData(*read(origin("child-1"))), JSON::encodedData(*first));
    EXPECT_EQ(reads->count, 1);

    // A new modification time with the same size is a change.
    std::filesystem::last_write_time(journal, std::filesystem::last_write_time(journal) - std::chrono::hours(1));
    (void)read(origin("child-1"));
    EXPECT_EQ(reads->count, 2);

    // Another origin record for the same journal is read again and replaces
    // the entry.
    EXPECT_EQ(JSON::stringValue(JSON::member(*read(origin("child-1", "other")), "model")), "other");
    EXPECT_EQ(reads->count, 3);
    (void)read(origin("child-1", "other"));
    EXPECT_EQ(reads->count, 3);
}

TEST_F(ChildBudgetReadingsTest, JournalChangedDuringTheReadIsNotHandedOutOrKept)
{
    const std::filesystem::path journal = folder.write("child-1.jsonl", "{\"a\":1}\n");
    reads->during = [journal] { std::ofstream(journal, std::ios::app) << "{\"b\":2}\n"; };
    EXPECT_THAT([&] { (void)read(origin("child-1")); },
        ThrowsAgentError("session_damaged", "Managed child accounting changed during its read"));
    reads->during = nullptr;
    (void)read(origin("child-1"));
    EXPECT_EQ(reads->count, 2);

    // Vanishing during the read is a change too, even when missing is allowed.
    folder.write("child-2.jsonl", "{}\n");
    reads->during = [path = folder.path() / "child-2.jsonl"] { std::filesystem::remove(path); };
    EXPECT_THAT([&] { (void)read(origin("child-2"), true); },
        ThrowsAgentError("session_damaged", "Managed child accounting changed during its read"));
}

TEST_F(ChildBudgetReadingsTest, FullCacheIsEmptiedBeforeTheNextEntry)
{
    for (std::size_t i = 0; i <= ChildBudgetReadings::cacheLimit; ++i) {
        const std::string child = "child-" + std::to_string(i);
        folder.write(child + ".jsonl", "{}\n");
        (void)read(origin(child));
    }
    EXPECT_EQ(reads->count, 513);
    // The 513th entry is the only one left.
    (void)read(origin("child-512"));
    EXPECT_EQ(reads->count, 513);
    (void)read(origin("child-0"));
    EXPECT_EQ(reads->count, 514);
}

} // namespace
} // namespace quix

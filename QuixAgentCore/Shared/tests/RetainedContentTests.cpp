#include "Shared/RetainedContent.h"

#include "QuixTestSupport/Matchers.h"
#include "QuixTestSupport/TempDir.h"
#include "Values/Base64.h"
#include "QuixTestSupport/ScopedVariable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace quix {
namespace {

using test::ThrowsAgentError;

struct TestCancelled { };

const RetainedContent::CancellationCheck never = [] { };

RetainedContent::RowMessage userMessage(std::string id, std::string text)
{
    RetainedContent::RowMessage message;
    message.id = std::move(id);
    message.role = "user";
    message.content.push_back(JSON::makeObject({ { "type", "text" }, { "text", std::move(text) } }));
    return message;
}

// A history whose first `olderCount` rows must be loaded from the journal
// before they are read, the way the session's older rows are.
class FakeHistory final : public RetainedContent::HistorySource {
public:
    std::vector<RetainedContent::RowMessage> messages;
    std::size_t olderCount { 0 };
    int opens { 0 };
    int closes { 0 };
    int releases { 0 };
    std::size_t mostLoaded { 0 };
    bool failLoading { false };

    [[nodiscard]] std::size_t rowCount() const override { return messages.size(); }
    void openJournal() override { ++opens; }
    void closeJournal() noexcept override { ++closes; }
    void loadOlderRows(std::size_t begin, std::size_t end, const std::function<void()>& checkCancelled) override
    {
        checkCancelled();
        if (failLoading)
            throw AgentError("session_damaged", "Older rows are unreadable");
        for (std::size_t position = begin; position < std::min(end, olderCount); ++position)
            loaded_.insert(position);
        mostLoaded = std::max(mostLoaded, loaded_.size());
    }
    [[nodiscard]] RetainedContent::RowMessage historyMessage(std::size_t position) override
    {
        if (position < olderCount) {
            EXPECT_TRUE(loaded_.contains(position)) << "row " << position << " was read before it was loaded";
        }
        return messages[position];
    }
    void releaseLoadedRows() override
    {
        ++releases;
        loaded_.clear();
    }

private:
    std::set<std::size_t> loaded_;
};

// Points the temporary folder at a fresh empty folder for one test.
class RetainedContentStore : public ::testing::Test {
protected:

    [[nodiscard]] bool temporaryFolderIsEmpty() const { return std::filesystem::is_empty(folder_.path()); }

    // The open descriptors that refer to files in the temporary folder.
    [[nodiscard]] std::vector<std::string> sideFiles() const
    {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            const auto target = std::filesystem::read_symlink(entry.path(), error);
            if (!error && target.string().starts_with(folder_.path().string()))
                found.push_back(entry.path().string());
        }
        return found;
    }

    test::TempDir folder_;
    test::ScopedVariable temporaryFolder_ { "TMPDIR", folder_.path().c_str() };
};

TEST_F(RetainedContentStore, EmptyHistory)
{
    FakeHistory history;
    const auto store = RetainedContent::make({ 7, "r" }, history, never);
    EXPECT_TRUE(store->rows().empty());
    EXPECT_EQ(store->digest(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(store->rowHashes(), "");
    EXPECT_EQ(store->encodedRowHashes(), "");
    EXPECT_EQ(store->revisionToken(), "retained:7");
    EXPECT_EQ(JSON::encodedData(store->search("x", 0, never)), R"({"hits":[],"next":null,"total":0})");
    EXPECT_THAT([&] { (void)store->page(1, 1, 1, 0, std::nullopt, never); },
        ThrowsAgentError("invalid_range", "Invalid history range"));
    EXPECT_EQ(history.opens, 1);
    EXPECT_EQ(history.closes, 1);
}

TEST_F(RetainedContentStore, BuildsRowsAndDigestsIntoAnUnnamedPrivateFile)
{
    FakeHistory history;
    history.messages = { userMessage("a", "A"), userMessage("b", "B") };
    const auto store = RetainedContent::make({ 1, "r" }, history, never);

    // Recomputed outside from "1:a12:## user\n\nA\n\n1:b12:## user\n\nB\n\n".
    EXPECT_EQ(store->digest(), "01e587be9b2f7dd24554ac364d394ea9443dbbfef9629d136b5294dc84cf73bc");
    ASSERT_EQ(store->rows().size(), 2u);
    EXPECT_EQ(store->rows()[0].id, "a");
    EXPECT_EQ(store->rows()[0].offset, 0u);
    EXPECT_EQ(store->rows()[0].length, 12);
    EXPECT_EQ(store->rows()[1].offset, 12u);
    EXPECT_EQ(store->rowHashes().size(), 64u);
    EXPECT_EQ(store->encodedRowHashes(), base64Encoded(store->rowHashes()));
    EXPECT_EQ(store->rowText(1, never), "## user\n\nB\n\n");

    EXPECT_TRUE(temporaryFolderIsEmpty()) << "the side file never has a name";
    const std::vector<std::string> files = sideFiles();
    ASSERT_EQ(files.size(), 1u);
    struct stat status {};
    ASSERT_EQ(::stat(files[0].c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(status.st_nlink, 0u);
    EXPECT_EQ(status.st_size, 24);
}

TEST_F(RetainedContentStore, ReleasingTheStoreClosesItsFile)
{
    FakeHistory history;
    history.messages = { userMessage("a", "A") };
    auto store = RetainedContent::make({ 1, "r" }, history, never);
    EXPECT_EQ(sideFiles().size(), 1u);
    store.reset();
    EXPECT_TRUE(sideFiles().empty());
}

TEST_F(RetainedContentStore, WalksTheHistoryInBatches)
{
    FakeHistory history;
    for (int i = 0; i < 300; ++i)
        history.messages.push_back(userMessage("m" + std::to_string(i), "text " + std::to_string(i)));
    history.olderCount = 200;
    std::vector<std::string> progress;
    const auto store = RetainedContent::make({ 1, "r" }, history, never,
        [&](std::string_view phase) { progress.emplace_back(phase); });
    EXPECT_EQ(store->rows().size(), 300u);
    EXPECT_EQ(history.mostLoaded, 128u);
    EXPECT_EQ(history.releases, 3);
    EXPECT_EQ(progress.size(), 300u);
    EXPECT_EQ(progress.front(), "content");
    EXPECT_EQ(store->rowText(299, never), "## user\n\ntext 299\n\n");
}

TEST_F(RetainedContentStore, CancellationBetweenRowsLeavesNothing)
{
    FakeHistory history;
    for (int i = 0; i < 10; ++i)
        history.messages.push_back(userMessage("m" + std::to_string(i), "x"));
    int checks = 0;
    const RetainedContent::CancellationCheck cancelLater = [&] {
        if (++checks == 6)
            throw TestCancelled {};
    };
    EXPECT_THROW((void)RetainedContent::make({ 1, "r" }, history, cancelLater), TestCancelled);
    EXPECT_TRUE(sideFiles().empty());
    EXPECT_TRUE(temporaryFolderIsEmpty());
    EXPECT_EQ(history.closes, history.opens);
    EXPECT_EQ(history.releases, 1);
}

TEST_F(RetainedContentStore, SourceFailureEndsTheBuild)
{
    FakeHistory history;
    history.messages = { userMessage("a", "A") };
    history.failLoading = true;
    EXPECT_THAT([&] { (void)RetainedContent::make({ 1, "r" }, history, never); },
        ThrowsAgentError("session_damaged", "Older rows are unreadable"));
    EXPECT_TRUE(sideFiles().empty());
    EXPECT_EQ(history.closes, 1);
}

TEST_F(RetainedContentStore, UnusableTemporaryFolderRefusesTheBuild)
{
    const test::ScopedVariable missingFolder { "TMPDIR", (folder_.path() / "missing").c_str() };
    FakeHistory history;
    EXPECT_THAT([&] { (void)RetainedContent::make({ 1, "r" }, history, never); },
        ThrowsAgentError("content_read", "Cannot prepare retained conversation text"));
    EXPECT_EQ(history.closes, 1);
}

TEST_F(RetainedContentStore, SearchCountsCaseInsensitiveOccurrences)
{
    FakeHistory history;
    history.messages = {
        userMessage("a", "Cat, CAT and cAt"),
        userMessage("b", "dog"),
        userMessage("c", "\u00E9t\u00E9"),
    };
    const auto store = RetainedContent::make({ 1, "r" }, history, never);
    EXPECT_EQ(JSON::encodedData(store->search("cat", 0, never)),
        R"({"hits":[{"count":3,"id":"a","position":1,"preview":"## user\n\nCat, CAT and cAt\n\n"}],)"
        R"("next":null,"total":3})");
    const JSON accented = store->search("\u00C9", 0, never);
    EXPECT_EQ(JSON::encodedData(JSON::member(accented, "hits")),
        R"([{"count":2,"id":"c","position":3,"preview":"## user\n\n)" "\u00E9t\u00E9" R"(\n\n"}])");
    EXPECT_EQ(JSON::encodedData(store->search("", 1, never)),
        R"({"hits":[{"count":0,"id":"b","position":2,"preview":"## user\n\ndog\n\n"},)"
        R"({"count":0,"id":"c","position":3,"preview":"## user\n\n)" "\u00E9t\u00E9" R"(\n\n"}],"next":null,"total":3})");
    EXPECT_EQ(JSON::encodedData(store->search("cat", 5, never)), R"({"hits":[],"next":null,"total":3})");
}

TEST_F(RetainedContentStore, SearchStopsAfterAHundredHits)
{
    FakeHistory history;
    for (int i = 0; i < 150; ++i)
        history.messages.push_back(userMessage("m" + std::to_string(i), "needle"));
    const auto store = RetainedContent::make({ 1, "r" }, history, never);
    const JSON first = store->search("needle", 0, never);
    EXPECT_EQ(JSON::arrayElements(JSON::member(first, "hits")).size(), 100u);
    EXPECT_EQ(JSON::integerValue(JSON::member(first, "next")), 100);
    const JSON rest = store->search("needle", 100, never);
    EXPECT_EQ(JSON::arrayElements(JSON::member(rest, "hits")).size(), 50u);
    EXPECT_TRUE(JSON::isNull(JSON::member(rest, "next")));
}

TEST_F(RetainedContentStore, PreviewEndsBeforeACutCharacter)
{
    // "## user\n\n" is 9 bytes: 230 letters bring the row to 239, so byte 240
    // is the first half of the two-byte "é".
    FakeHistory history;
    history.messages = { userMessage("a", std::string(230, 'x') + "\u00E9 and more") };
    const auto store = RetainedContent::make({ 1, "r" }, history, never);
    const JSON hits = JSON::member(store->search("MORE", 0, never), "hits");
    EXPECT_EQ(JSON::stringValue(JSON::member(JSON::arrayElements(hits).at(0), "preview")),
        "## user\n\n" + std::string(230, 'x'));
}

TEST_F(RetainedContentStore, PagesWalkRowsAndReuseTheDecodedRow)
{
    FakeHistory history;
    history.messages = { userMessage("a", std::string(20'000, 'a')), userMessage("b", "short") };
    std::int64_t bytesRead = 0;
    const auto store = RetainedContent::make({ 1, "r" }, history, never, {},
        [&](std::int64_t count) { bytesRead += count; });
    const std::int64_t firstRow = store->rows()[0].length;

    const JSON head = store->page(1, 2, 1, 0, std::nullopt, never);
    EXPECT_EQ(JSON::stringValue(JSON::member(head, "text"))->size(), 16'384u);
    EXPECT_EQ(JSON::encodedData(JSON::member(head, "next")), R"({"index":1,"offset":16384})");
    EXPECT_EQ(bytesRead, firstRow);

    const JSON tail = store->page(1, 2, 1, 16'384, std::nullopt, never);
    EXPECT_EQ(JSON::encodedData(JSON::member(tail, "next")), R"({"index":2,"offset":0})");
    EXPECT_EQ(bytesRead, firstRow) << "the decoded row was reused";

    const JSON last = store->page(1, 2, 2, 0, std::nullopt, never);
    EXPECT_EQ(JSON::encodedData(last), R"({"next":null,"text":"## user\n\nshort\n\n"})");
    EXPECT_EQ(bytesRead, firstRow + store->rows()[1].length);

    (void)store->page(1, 2, 1, 0, std::nullopt, never);
    EXPECT_EQ(bytesRead, 2 * firstRow + store->rows()[1].length) << "another row replaced the decoded one";
}

TEST_F(RetainedContentStore, PageChecksRangeAndSelectionDigest)
{
    FakeHistory history;
    history.messages = { userMessage("a", "A"), userMessage("b", "B") };
    const auto store = RetainedContent::make({ 1, "r" }, history, never);
    const std::string digest = "87ba5782cf4ea91e3f44a8d76c957ab5eeeec8e1386d7542e4b85d0a1977115c";
    EXPECT_EQ(JSON::encodedData(store->page(1, 2, 2, 0, digest, never)), R"({"next":null,"text":"## user\n\nB\n\n"})");

    FakeHistory other;
    other.messages = { userMessage("a", "A"), userMessage("b", "changed") };
    const auto changed = RetainedContent::make({ 2, "r" }, other, never);
    EXPECT_THAT([&] { (void)changed->page(1, 2, 1, 0, digest, never); },
        ThrowsAgentError("history_changed", "History changed; refresh the selection"));
    EXPECT_NO_THROW((void)changed->page(1, 2, 1, 0, std::nullopt, never));

    struct Case {
        const char* name;
        std::int64_t first, last, index;
    };
    const Case outside[] = {
        { "first 0", 0, 1, 1 },
        { "last beyond", 1, 3, 1 },
        { "last before first", 2, 1, 1 },
        { "index before first", 2, 2, 1 },
        { "index after last", 1, 1, 2 },
    };
    for (const auto& c : outside) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { (void)store->page(c.first, c.last, c.index, 0, std::nullopt, never); },
            ThrowsAgentError("invalid_range", "Invalid history range"));
    }
    EXPECT_THAT([&] { (void)store->page(1, 2, 1, 99, std::nullopt, never); },
        ThrowsAgentError("invalid_range", "Text offset is outside the retained content"));
}

} // namespace
} // namespace quix

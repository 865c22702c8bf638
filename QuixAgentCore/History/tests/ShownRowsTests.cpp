// Shown rows over an older-row index and a journal file: ids, turn starts
// and positions from the index alone, older rows read one line at a time or
// a range at once.

#include "History/ShownRows.h"

#include "Concurrency/Cancelled.h"
#include "Journal/JournalReplayAppliers.h"
#include "QuixTestSupport/TempDir.h"
#include "Tools/BlockingWorkExecutor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

namespace quix::test {
namespace {

// Row reads outside a cancellable job.
constexpr const BlockingWorkCancellation* noCancellation = nullptr;

using Row = JournalCheckpoint::Row;

ChatMessage visibleMessage(const std::string& id, const std::string& role)
{
    ChatMessage message(role, { textContentPart("visible " + id) });
    message.id = id;
    return message;
}

// A journal of one line per older row, {"id":…,"text":…}, and the appliers
// that decode such a line into a message of its row's id.
class OlderRowsFixture : public ::testing::Test {
protected:
    void write(const std::vector<std::string>& ids, std::size_t bigLine = 0)
    {
        std::string bytes;
        for (const std::string& id : ids) {
            const std::string line = R"({"id":")" + id + R"(","text":"older )" + id + R"("})";
            OlderRows::Entry entry;
            entry.span = Row { id, Row::Kind::message, bytes.size(), static_cast<std::int64_t>(line.size()) };
            entry.startsTurn = id.front() == 'u';
            index.positions[id] = static_cast<std::int64_t>(index.rows.size());
            index.rows.push_back(entry);
            bytes += line + "\n";
        }
        if (bigLine > 0) {
            const std::string line = R"({"id":"big","text":")" + std::string(bigLine - 22, 'x') + R"("})";
            bigSpan = Row { "big", Row::Kind::message, bytes.size(), static_cast<std::int64_t>(line.size()) };
            bytes += line + "\n";
        }
        index.shown = static_cast<std::int64_t>(ids.size());
        path = folder.write("chat.jsonl", bytes);
        descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(descriptor, 0);
        appliers.setRowDecoder(Row::Kind::message, [this](const JSON& record, const Row& row) -> std::optional<ChatMessage> {
            decoded += 1;
            if (JSON::stringValue(JSON::member(record, "id")) != row.id)
                return std::nullopt;
            ChatMessage message("user", { textContentPart(*JSON::stringValue(JSON::member(record, "text"))) });
            message.id = row.id;
            return message;
        });
    }

    ShownRows shown()
    {
        ShownRows rows;
        rows.older = std::make_shared<const OlderRows>(index);
        rows.visible = &visible;
        rows.history = &history;
        rows.descriptor = descriptor;
        rows.appliers = &appliers;
        return rows;
    }

    void TearDown() override
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }

    TempDir folder;
    std::filesystem::path path;
    int descriptor { -1 };
    OlderRows index;
    Row bigSpan;
    JournalReplayAppliers appliers = JournalReplayAppliers::standard();
    std::atomic<int> decoded { 0 };
    std::vector<ChatMessage> visible { visibleMessage("v0", "assistant"), visibleMessage("v1", "user") };
    std::vector<ChatMessage> history { visibleMessage("h0", "assistant") };
};

TEST_F(OlderRowsFixture, IdsTurnStartsAndPositionsComeFromTheIndex)
{
    write({ "u0", "a1", "a2", "u3" });
    index.rows.push_back({ Row { "hidden", Row::Kind::message, 0, 0 }, false });
    index.positions["hidden"] = 4;
    ShownRows rows = shown();
    EXPECT_EQ(rows.count(), 6);
    EXPECT_EQ(rows.id(0), "u0");
    EXPECT_EQ(rows.id(4), "v0");
    EXPECT_TRUE(rows.startsTurn(3));
    EXPECT_FALSE(rows.startsTurn(1));
    EXPECT_TRUE(rows.startsTurn(5));
    EXPECT_EQ(rows.position("a2"), (ShownRows::Position { 2, false }));
    EXPECT_EQ(rows.position("v1"), (ShownRows::Position { 5, false }));
    EXPECT_EQ(rows.position("hidden"), (ShownRows::Position { 0, true })) << "an older row beyond shown is missing";
    EXPECT_EQ(rows.position("nowhere"), (ShownRows::Position { 0, true }));
    EXPECT_EQ(decoded.load(), 0) << "no file access";
}

TEST_F(OlderRowsFixture, ReadsOneRowAndKeepsIt)
{
    write({ "u0", "a1" });
    ShownRows rows = shown();
    EXPECT_EQ(rows.message(1).text(), "older a1");
    EXPECT_EQ(rows.message(1).text(), "older a1");
    EXPECT_EQ(decoded.load(), 1);
    EXPECT_EQ(rows.message(2).id, "v0");
}

TEST_F(OlderRowsFixture, MessageByID)
{
    write({ "u0", "a1" });
    ShownRows rows = shown();
    EXPECT_EQ(rows.messageByID("a1")->text(), "older a1");
    EXPECT_EQ(rows.messageByID("h0")->id, "h0");
    EXPECT_FALSE(rows.messageByID("v0")) << "visible rows are not searched by id";
    EXPECT_FALSE(rows.messageByID("nowhere"));
}

TEST_F(OlderRowsFixture, KeptRowsNeedNoFile)
{
    write({ "u0", "a1" });
    index.kept["a1"] = visibleMessage("a1", "assistant");
    ShownRows rows = shown();
    rows.descriptor.reset();
    EXPECT_EQ(rows.message(1).text(), "visible a1");
    EXPECT_FALSE(index.span("a1"));
    EXPECT_EQ(index.span("u0")->id, "u0");
    EXPECT_THROW((void)rows.message(0), OlderRows::Unreadable) << "no descriptor, not kept";
}

TEST_F(OlderRowsFixture, LoadRangeReadsOnlyWhenTwoRowsAreUnread)
{
    write({ "u0", "a1", "a2", "u3", "a4" });
    ShownRows rows = shown();
    (void)rows.message(0);
    (void)rows.message(1);
    (void)rows.message(2);
    (void)rows.message(3);
    decoded = 0;
    rows.loadRange(0, 10);
    EXPECT_EQ(decoded.load(), 0) << "one unread row is left to readRow";
    EXPECT_FALSE(rows.read.contains("a4"));

    ShownRows fresh = shown();
    fresh.loadRange(3, 10);
    EXPECT_EQ(decoded.load(), 2);
    EXPECT_TRUE(fresh.read.contains("u3"));
    EXPECT_TRUE(fresh.read.contains("a4"));

    ShownRows backwards = shown();
    backwards.loadRange(4, 1);
    backwards.loadRange(-5, 0);
    EXPECT_TRUE(backwards.read.empty());

    ShownRows all = shown();
    all.loadRange(0, 5);
    EXPECT_EQ(all.read.size(), 5U);
}

TEST_F(OlderRowsFixture, UnreadableRows)
{
    write({ "u0", "a1", "a2" });
    // The span of a1 one byte short: the byte after it is not a line feed.
    index.rows[1].span.length -= 1;
    // a2's line names another id.
    index.rows[2].span.id = "other";
    ShownRows rows = shown();
    EXPECT_THROW((void)rows.message(1), OlderRows::Unreadable);
    EXPECT_THROW((void)rows.message(2), OlderRows::Unreadable);
    EXPECT_THROW(rows.loadRange(0, 3), OlderRows::Unreadable);
    EXPECT_TRUE(rows.read.contains("u0")) << "rows before the unreadable one stay";
    EXPECT_FALSE(ShownRows::readStoredRow(Row { "z", Row::Kind::message, 0, 0 }, descriptor, appliers, noCancellation));
}

TEST_F(OlderRowsFixture, LineLengthLimit)
{
    write({ "u0" }, 33554432);
    EXPECT_TRUE(ShownRows::readStoredRow(bigSpan, descriptor, appliers, noCancellation));
    Row tooLong = bigSpan;
    tooLong.length += 1;
    EXPECT_FALSE(ShownRows::readStoredRow(tooLong, descriptor, appliers, noCancellation));
}

TEST_F(OlderRowsFixture, CancellationIsNotAnUnreadableRow)
{
    write({ "u0", "a1", "a2" });
    BlockingWorkCancellation cancellation;
    cancellation.cancel();
    ShownRows rows = shown();
    rows.cancellation = &cancellation;
    EXPECT_THROW(rows.loadRange(0, 3), Cancelled);
    EXPECT_THROW((void)rows.message(0), Cancelled);
    EXPECT_FALSE(ShownRows::readStoredRow(index.rows[0].span, descriptor, appliers, &cancellation));
}

// A line written while an operation ran never records its end: read back,
// the row shows the operation interrupted, as the replay does. A row of
// another kind, or whose operation ended, reads as written.
TEST_F(OlderRowsFixture, AnOperationRowWithoutItsEndReadsInterrupted)
{
    write({ "x0", "x1", "x2" });
    appliers.setRowDecoder(Row::Kind::message, [](const JSON&, const Row& row) -> std::optional<ChatMessage> {
        ChatMessage message("assistant", {});
        message.id = row.id;
        if (row.id != "x2")
            message.kind = row.id == "x0" ? "requestLedger" : "execution";
        if (row.id == "x1") {
            message.responseTimeline.emplace();
            message.responseTimeline->finish("completed");
        }
        return message;
    });
    const std::optional<ChatMessage> open = ShownRows::readStoredRow(index.rows[0].span, descriptor, appliers, noCancellation);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->detail, "Request interrupted \u00B7 no terminal receipt");
    const std::optional<ChatMessage> ended = ShownRows::readStoredRow(index.rows[1].span, descriptor, appliers, noCancellation);
    ASSERT_TRUE(ended);
    EXPECT_FALSE(ended->detail);
    const std::optional<ChatMessage> plain = ShownRows::readStoredRow(index.rows[2].span, descriptor, appliers, noCancellation);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->detail);
}

TEST(ShownRowsWorkers, StrideTheIndices)
{
    EXPECT_EQ(workerIndices(5, 2, 0), (std::vector<std::int64_t> { 0, 2, 4 }));
    EXPECT_EQ(workerIndices(5, 2, 1), (std::vector<std::int64_t> { 1, 3 }));
    EXPECT_TRUE(concurrentRowFlags(0, [](std::int64_t) { return true; }).empty());
    const std::vector<std::optional<bool>> flags
        = concurrentRowFlags(100, [](std::int64_t i) -> std::optional<bool> {
              if (i % 10 == 0)
                  return std::nullopt;
              return i % 2 == 0;
          });
    ASSERT_EQ(flags.size(), 100U);
    EXPECT_FALSE(flags[0]);
    EXPECT_EQ(flags[2], true);
    EXPECT_EQ(flags[3], false);
}

} // namespace
} // namespace quix::test

// History windows over the rows a session holds: edges, anchors, cursors,
// turn alignment, limits and each refusal's text.

#include "History/HistoryWindows.h"

#include "QuixTestSupport/Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quix::test {
namespace {

using HistoryWindowPolicy::PageLimits;

// Rows described by a string: 'u' a user row that starts a turn, any other
// letter an assistant row. Ids are "r<position>".
std::vector<ChatMessage> chat(const std::string& shape, std::size_t textBytes = 1)
{
    std::vector<ChatMessage> rows;
    rows.reserve(shape.size());
    for (std::size_t index = 0; index < shape.size(); ++index) {
        ChatMessage message(shape[index] == 'u' ? "user" : "assistant", { textContentPart(std::string(textBytes, 'x')) });
        message.id = "r" + std::to_string(index);
        rows.push_back(std::move(message));
    }
    return rows;
}

JSON displayRow(const ChatMessage& message)
{
    return JSON::makeObject({ { "id", JSON(message.id) }, { "text", JSON(message.text()) } });
}

class HistoryWindowTest : public ::testing::Test {
protected:
    JSON read(const std::string& params, bool retried = false)
    {
        ShownRows rows;
        rows.base = base;
        rows.visible = &visible;
        rows.history = &visible;
        const HistoryWindows::Params parsed = HistoryWindows::Params::read(JSON::parse(params));
        HistoryWindows::checkCursor(parsed, source.incarnation, source.lineage);
        HistoryWindows::checkLineage(parsed, source.lineage);
        return HistoryWindows::window(rows, parsed, source, retried);
    }

    static std::vector<std::string> ids(const JSON& window)
    {
        std::vector<std::string> found;
        for (const JSON& message : JSON::arrayElements(JSON::member(window, "messages")))
            found.push_back(*JSON::stringValue(JSON::member(message, "id")));
        return found;
    }

    static std::int64_t number(const JSON& window, const char* key) { return *JSON::integerValue(JSON::member(window, key)); }

    static std::string withCursor(const JSON& cursor, const std::string& rest = "")
    {
        return R"({"version":2,"cursor":)" + JSON::encodedText(cursor) + rest + "}";
    }

    std::vector<ChatMessage> visible;
    std::vector<TaskPresentationRecord> tasks;
    std::int64_t base { 0 };
    HistoryWindows::Source source { "EPOCH", "root", PageLimits::standard(), &tasks, displayRow };
};

TEST_F(HistoryWindowTest, EmptyBranch)
{
    const JSON window = read(R"({"version":2})");
    EXPECT_EQ(JSON::encodedText(window),
        R"({"end":0,"endsTurn":true,"incarnation":"EPOCH","lineage":"root","messages":[],"newer":null,)"
        R"("older":null,"start":0,"taskRecords":[],"total":0,"version":2})");
    EXPECT_EQ(JSON::encodedText(read(R"({"version":2,"edge":"start"})")), JSON::encodedText(window));
}

TEST_F(HistoryWindowTest, NoParametersGiveTheNewestTurnsBackToTheOldestTurnStartWithinThePageRows)
{
    visible = chat("u" + std::string(1500, 'a') + "uaa" + std::string(600, 'u'));
    const JSON window = read(R"({"version":2})");
    const auto count = static_cast<std::int64_t>(visible.size());
    // The oldest turn start within the newest 1000 rows.
    EXPECT_EQ(number(window, "start"), 1501);
    EXPECT_EQ(number(window, "end"), count);
    EXPECT_TRUE(JSON::isNull(JSON::member(window, "newer")));
    EXPECT_EQ(JSON::encodedText(JSON::member(window, "older")),
        JSON::encodedText(HistoryWindows::cursor("EPOCH", "root", "r1501")));

    // No turn start within 1000 rows: back to the newest within 3000.
    visible = chat("uaa" + std::string(2000, 'a'));
    EXPECT_EQ(number(read(R"({"version":2})"), "start"), 0);
    // None within 3000 either: the newest 3000 rows.
    visible = chat(std::string(3500, 'a'));
    base = 5;
    const JSON noTurn = read(R"({"version":2})", true);
    EXPECT_EQ(number(noTurn, "start"), 5 + 500);
    EXPECT_EQ(number(noTurn, "total"), 5 + 3500);
}

TEST_F(HistoryWindowTest, CursorsWalkBothWays)
{
    visible = chat("uaauaauaauaa");
    source.limits = PageLimits::make(4, 4194304, 4, 24000000);
    const JSON newest = read(R"({"version":2})");
    // Back to the oldest turn start within the newest 4 rows.
    EXPECT_EQ(ids(newest), (std::vector<std::string> { "r9", "r10", "r11" }));
    EXPECT_TRUE(*JSON::member(newest, "endsTurn").boolIfAny());

    const JSON older = read(withCursor(JSON::member(newest, "older")));
    EXPECT_EQ(ids(older), (std::vector<std::string> { "r6", "r7", "r8" }));
    EXPECT_EQ(number(older, "start"), 6);
    EXPECT_EQ(number(older, "end"), 9);

    const JSON newer = read(withCursor(JSON::member(older, "newer"), R"(,"direction":"newer")"));
    EXPECT_EQ(ids(newer), (std::vector<std::string> { "r9", "r10", "r11" }));

    const JSON last = read(withCursor(HistoryWindows::cursor("EPOCH", "root", "r11"), R"(,"direction":"newer")"));
    EXPECT_TRUE(ids(last).empty());
    EXPECT_EQ(number(last, "start"), 12);
    EXPECT_EQ(number(last, "end"), 12);
    EXPECT_EQ(number(last, "total"), 12);
    EXPECT_TRUE(JSON::isNull(JSON::member(last, "older")));
    EXPECT_TRUE(JSON::isNull(JSON::member(last, "newer")));
}

TEST_F(HistoryWindowTest, Refusals)
{
    visible = chat("uaua");
    const std::string foreign = JSON::encodedText(HistoryWindows::cursor("OTHER", "root", "r2"));
    const std::string otherBranch = JSON::encodedText(HistoryWindows::cursor("EPOCH", "b-7", "r2"));
    const std::string gone = JSON::encodedText(HistoryWindows::cursor("EPOCH", "root", "r99"));
    struct Case {
        const char* name;
        std::string params;
        const char* code;
        const char* message;
    };
    const Case cases[] = {
        { "cursor of another incarnation", R"({"version":2,"cursor":)" + foreign + "}", "history_changed",
            "This conversation changed. Reload the visible history." },
        { "cursor of another branch, even rebound", R"({"version":2,"rebind":true,"cursor":)" + otherBranch + "}",
            "history_changed", "This conversation changed. Reload the visible history." },
        { "lineage of another branch", R"({"version":2,"lineage":"b-7"})", "history_changed",
            "The conversation branch changed during source handoff" },
        { "boundary not in the branch", R"({"version":2,"cursor":)" + gone + "}", "history_changed",
            "The history boundary is no longer available. Reload history." },
        { "entry not in the branch", R"({"version":2,"entry":"r99"})", "history_changed",
            "The history boundary is no longer available. Reload history." },
        { "around an unknown message", R"({"version":2,"around":"r99"})", "message_missing",
            "That message is outside the current branch. Its retained content is still inspectable." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { (void)read(c.params); }, ThrowsAgentError(c.code, c.message));
    }
    EXPECT_THROW((void)read(R"({"version":2,"cursor":{"incarnation":"EPOCH","lineage":"root"}})"), CursorDecodingError);
    EXPECT_EQ(ids(read(R"({"version":2,"rebind":true,"cursor":)" + foreign + "}")),
        (std::vector<std::string> { "r0", "r1" }));
    EXPECT_EQ(ids(read(R"({"version":2,"lineage":"root","entry":"r2"})")), (std::vector<std::string> { "r0", "r1" }));
}

TEST_F(HistoryWindowTest, Anchors)
{
    visible = chat("uaauaauaa");
    struct Case {
        const char* name;
        const char* params;
        std::int64_t start;
    };
    const Case cases[] = {
        { "edge start", R"({"version":2,"edge":"start"})", 0 },
        { "edge start wins over an unknown around", R"({"version":2,"edge":"start","around":"r99"})", 0 },
        { "around a row inside a turn opens at its turn", R"({"version":2,"around":"r5"})", 3 },
        { "around wins over position", R"({"version":2,"around":"r7","position":0})", 6 },
        { "position past the last row anchors at it", R"({"version":2,"position":500})", 6 },
        { "negative position anchors at row 0", R"({"version":2,"position":-3})", 0 },
        { "fractional position counts as absent", R"({"version":2,"position":1.5})", 0 },
        { "an anchor reads forward whatever the direction", R"({"version":2,"position":4,"direction":"older"})", 3 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JSON window = read(c.params);
        EXPECT_EQ(number(window, "start"), c.start);
        EXPECT_EQ(number(window, "end"), 9);
    }
}

TEST_F(HistoryWindowTest, OpeningWindowIsClampedUnlessOneTurnNeedsMore)
{
    visible = chat(std::string(400, 'u'));
    EXPECT_EQ(ids(read(R"({"version":2,"opening":true})")).size(), 250U);
    EXPECT_EQ(ids(read(R"({"version":2})")).size(), 400U);
    visible = chat("u" + std::string(399, 'a'));
    EXPECT_EQ(ids(read(R"({"version":2,"opening":true})")).size(), 400U);
    // 1 MiB opening bytes: rows of 10,000 bytes, about 100 of them.
    visible = chat(std::string(400, 'u'), 10000);
    const std::size_t rows = ids(read(R"({"version":2,"opening":true})")).size();
    EXPECT_LT(rows, 105U);
    EXPECT_GT(rows, 95U);
}

TEST_F(HistoryWindowTest, ASingleRowLargerThanTheLimitComesAlone)
{
    visible = chat("uu", 5000000);
    const JSON window = read(R"({"version":2})");
    EXPECT_EQ(ids(window), (std::vector<std::string> { "r1" }));
    EXPECT_EQ(number(window, "start"), 1);
}

TEST_F(HistoryWindowTest, ALongTurnNamesItsInputAndTellsWhetherItEnds)
{
    visible = chat("u" + std::string(8000, 'a') + "ua");
    // The turn's start lies 3000 rows back: too far to open there.
    const JSON middle = read(R"({"version":2,"position":3000})");
    EXPECT_EQ(number(middle, "start"), 3000);
    EXPECT_EQ(number(middle, "end"), 6000);
    EXPECT_EQ(JSON::stringValue(JSON::member(middle, "partialTurnInput")), "r0");
    EXPECT_FALSE(*JSON::member(middle, "endsTurn").boolIfAny());
    const JSON end = read(R"({"version":2,"position":7500})");
    EXPECT_EQ(number(end, "end"), 8003);
    EXPECT_TRUE(*JSON::member(end, "endsTurn").boolIfAny());
    EXPECT_TRUE(JSON::isNull(JSON::member(read(R"({"version":2,"edge":"start"})"), "partialTurnInput")));
}

TEST_F(HistoryWindowTest, RowsBeforeTheLoadedOnesCountInPositions)
{
    visible = chat("aauaua");
    base = 100;
    EXPECT_THROW((void)read(R"({"version":2,"position":100})"), HistoryWindows::TurnBeganBeforeLoadedRows);
    const JSON window = read(R"({"version":2,"position":100})", true);
    EXPECT_EQ(number(window, "start"), 100);
    EXPECT_EQ(number(window, "total"), 106);
    EXPECT_FALSE(JSON::isNull(JSON::member(window, "older"))) << "older rows exist beyond the loaded ones";
    const JSON newest = read(R"({"version":2})");
    EXPECT_EQ(number(newest, "start"), 102);
}

TEST_F(HistoryWindowTest, WhenOlderRowsMustBeLoadedFirst)
{
    visible = chat("uaua");
    struct Case {
        const char* name;
        const char* params;
        std::int64_t olderRows;
        bool needed;
    };
    const Case cases[] = {
        { "nothing older", R"({"version":2,"edge":"start"})", 0, false },
        { "edge start", R"({"version":2,"edge":"start"})", 3, true },
        { "position among the older rows", R"({"version":2,"position":2})", 3, true },
        { "position among the held rows", R"({"version":2,"position":3})", 3, false },
        { "entry not held", R"({"version":2,"entry":"x"})", 3, true },
        { "around not held", R"({"version":2,"around":"x"})", 3, true },
        { "around held", R"({"version":2,"around":"r1"})", 3, false },
        { "reading back from the first held row", R"({"version":2,"entry":"r0"})", 3, true },
        { "reading on from the first held row", R"({"version":2,"entry":"r0","direction":"newer"})", 3, false },
        { "the newest rows", R"({"version":2})", 3, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HistoryWindows::needsOlderRows(HistoryWindows::Params::read(JSON::parse(c.params)), c.olderRows,
                      visible),
            c.needed);
    }
}

// A chat over 100,000 rows: every window is bounded, none is cut short, and
// following the cursors back from the newest window visits every row once.
TEST_F(HistoryWindowTest, AChatOfOneHundredTwentyThousandRowsIsReadWhole)
{
    std::string shape;
    for (int turn = 0; turn < 30000; ++turn)
        shape += "uaaa";
    visible = chat(shape);
    JSON window = read(R"({"version":2})");
    std::int64_t end = number(window, "end");
    ASSERT_EQ(end, 120000);
    std::int64_t windows = 1;
    while (!JSON::isNull(JSON::member(window, "older"))) {
        const std::int64_t start = number(window, "start");
        window = read(withCursor(JSON::member(window, "older")));
        ASSERT_EQ(number(window, "end"), start) << "windows meet without a gap";
        ASSERT_LE(number(window, "end") - number(window, "start"), 1000);
        windows += 1;
    }
    EXPECT_EQ(number(window, "start"), 0);
    EXPECT_EQ(number(window, "total"), 120000);
    EXPECT_EQ(windows, 120);
}

TEST_F(HistoryWindowTest, TaskRecordsOfTheRange)
{
    visible = chat("uaua");
    visible[1].taskRootID = "root";
    visible[1].taskExecutionID = "e1";
    TaskPresentationRecord byKey("root", "e1", 1, std::nullopt);
    TaskPresentationRecord byAnchor("root", "e2", 1, std::nullopt);
    byAnchor.anchorSourceID = "r3";
    TaskPresentationRecord elsewhere("root", "e3", 1, std::nullopt);
    elsewhere.anchorSourceID = "r-gone";
    tasks = { byKey, elsewhere, byAnchor };
    const JSON window = read(R"({"version":2})");
    EXPECT_EQ(JSON::encodedText(JSON::member(window, "taskRecords")),
        JSON::encodedText(JSON(JSON::Array { byKey.jsonValue(), byAnchor.jsonValue() })));
}

// With an older-row index the window numbers the indexed rows first and
// reads them through it; without one it would have had to refuse.
TEST_F(HistoryWindowTest, ReadsIndexedOlderRowsBeforeTheHeldOnes)
{
    const std::vector<ChatMessage> older = chat("uau");
    visible = chat("uau");
    for (ChatMessage& message : visible)
        message.id = "v-" + message.id;
    OlderRows index;
    for (const ChatMessage& message : older) {
        index.positions[message.id] = static_cast<std::int64_t>(index.rows.size());
        index.rows.push_back({ JournalCheckpoint::Row { message.id, JournalCheckpoint::Row::Kind::message, 0, 0 },
            message.isTurnPrompt() });
        index.kept[message.id] = message;
    }
    index.shown = 3;
    ShownRows rows;
    rows.older = std::make_shared<const OlderRows>(index);
    rows.visible = &visible;
    rows.history = &visible;
    const HistoryWindows::Params start = HistoryWindows::Params::read(JSON::parse(R"({"version":2,"edge":"start"})"));
    const JSON window = HistoryWindows::window(rows, start, source, false);
    EXPECT_EQ(ids(window), (std::vector<std::string> { "r0", "r1", "r2", "v-r0", "v-r1", "v-r2" }));
    EXPECT_EQ(number(window, "total"), 6);
    const HistoryWindows::Params around = HistoryWindows::Params::read(JSON::parse(R"({"version":2,"around":"r1"})"));
    EXPECT_EQ(number(HistoryWindows::window(rows, around, source, false), "start"), 0);
    const HistoryWindows::Params beforeHeld
        = HistoryWindows::Params::read(JSON::parse(R"({"version":2,"entry":"v-r0"})"));
    EXPECT_EQ(ids(HistoryWindows::window(rows, beforeHeld, source, false)),
        (std::vector<std::string> { "r0", "r1", "r2" }));
}

TEST(HistoryWindows, DisplayRowWeight)
{
    EXPECT_EQ(HistoryWindows::displayRowWeight(JSON::parse("{}")), 512);
    const JSON row = JSON::parse(R"({"text":"abc","thinking":"de","tools":[{"input":"12","output":"345"},{"input":7}],)"
                                 R"("responseTimeline":{"segments":[{"text":"xy"},{"text":3}]}})");
    EXPECT_EQ(HistoryWindows::displayRowWeight(row), 3 + 2 + 5 + 2 + 2 * 512 + 512);
    EXPECT_EQ(HistoryWindows::displayRowWeight(JSON::parse(R"({"text":7,"tools":"x"})")), 512);
}

} // namespace
} // namespace quix::test

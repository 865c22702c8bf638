// The display projection, the message delta and the change observations of
// the read model, over plain message lists and a row maker that counts.

#include "History/Rows/SessionReadModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quix::test {
namespace {

ChatMessage message(const std::string& id, const std::string& role, std::string text = "")
{
    ChatMessage made(role, { textContentPart(std::move(text)) });
    made.id = id;
    return made;
}

// "u1 a1 u2 a2 ...": user and assistant messages named by their ids.
std::vector<ChatMessage> chat(int turns)
{
    std::vector<ChatMessage> messages;
    for (int turn = 1; turn <= turns; ++turn) {
        messages.push_back(message("u" + std::to_string(turn), "user"));
        messages.push_back(message("a" + std::to_string(turn), "assistant"));
    }
    return messages;
}

std::vector<std::string> idsOf(const std::vector<JSON>& rows)
{
    std::vector<std::string> ids;
    for (const JSON& row : rows)
        ids.push_back(JSON::stringValue(JSON::member(row, "id")).value_or("?"));
    return ids;
}

std::vector<std::string> idsOf(const JSON& rows)
{
    return idsOf(JSON::arrayElements(rows));
}

std::vector<std::string> texts(const JSON& strings)
{
    std::vector<std::string> result;
    for (const JSON& text : JSON::arrayElements(strings))
        result.push_back(JSON::stringValue(text).value_or("?"));
    return result;
}

StreamingRowState streamingState(std::string id, std::uint64_t generation, std::string text)
{
    StreamingRowState state;
    state.id = std::move(id);
    state.generation = generation;
    state.text = std::move(text);
    return state;
}

// Public so that the table of changes below can reach it.
class SessionReadModelTest : public ::testing::Test {
public:
    const DisplayProjection& project(std::optional<StreamingRow> streaming = std::nullopt)
    {
        return model.currentProjection(visible, maker, std::move(streaming));
    }

    // Sends the current projection as a snapshot would.
    void send(const std::string& revision)
    {
        model.recordSent(project(), revision);
    }

    SessionReadModel model;
    std::vector<ChatMessage> visible;
    int made { 0 };
    SessionReadModel::RowMaker maker = [this](const ChatMessage& m) {
        made += 1;
        return JSON::makeObject({ { "id", JSON(m.id) }, { "text", JSON(m.text()) } });
    };
};

TEST_F(SessionReadModelTest, AnEmptyChatProjectsNoRows)
{
    const DisplayProjection& projection = project();
    EXPECT_EQ(projection.start, 0);
    EXPECT_TRUE(projection.messages.empty());
    EXPECT_TRUE(projection.settled.empty());
}

TEST_F(SessionReadModelTest, TheProjectionShowsTheNewestThreeTurnsOldestFirst)
{
    visible = chat(5);
    const DisplayProjection& projection = project();
    EXPECT_EQ(projection.start, 4);
    EXPECT_EQ(idsOf(projection.messages), (std::vector<std::string> { "u3", "a3", "u4", "a4", "u5", "a5" }));
    EXPECT_EQ(made, 6);
    EXPECT_EQ(projection.settled.back().first, "a5");
    EXPECT_EQ(projection.settled.back().second, 1u) << "the newest row is made first";
}

TEST_F(SessionReadModelTest, TheByteBudgetCutsAtTheOldestRowThatFits)
{
    visible = chat(3);
    visible[2] = message("u2", "user", std::string(200000, 'x'));
    visible[3] = message("a2", "assistant", std::string(60000, 'y'));
    const DisplayProjection& projection = project();
    EXPECT_EQ(projection.start, 3);
    EXPECT_EQ(idsOf(projection.messages), (std::vector<std::string> { "a2", "u3", "a3" }));
    EXPECT_TRUE(model.rows().contains("u2")) << "a row made but refused stays cached";
}

TEST_F(SessionReadModelTest, ASingleRowLargerThanTheBudgetIsStillShown)
{
    visible = { message("u1", "user"), message("a1", "assistant", std::string(300000, 'x')) };
    const DisplayProjection& projection = project();
    EXPECT_EQ(projection.start, 1);
    EXPECT_EQ(idsOf(projection.messages), (std::vector<std::string> { "a1" }));
}

TEST_F(SessionReadModelTest, TheStreamingRowComesLastAndTheNewestRowStillFollowsIt)
{
    visible = { message("u1", "user", std::string(100, 'x')) };
    StreamingRow streaming {
        .row = JSON::makeObject({ { "id", JSON("partial") } }),
        .bytes = 300000,
        .state = streamingState("partial", 1, ""),
    };
    const DisplayProjection& projection = project(streaming);
    EXPECT_EQ(idsOf(projection.messages), (std::vector<std::string> { "u1", "partial" }));
    EXPECT_EQ(projection.streamingBytes, 300000);
    EXPECT_EQ(projection.start, 0);
}

TEST_F(SessionReadModelTest, NoDeltaBeforeAnythingWasSent)
{
    visible = chat(1);
    EXPECT_FALSE(model.messageDelta(project()).has_value());
}

// What a delta carries after each kind of change since the last send.
TEST_F(SessionReadModelTest, DeltaAfterEachKindOfChange)
{
    struct Case {
        const char* name;
        std::function<void(SessionReadModelTest&)> change;
        std::vector<std::string> rows;
        std::optional<std::vector<std::string>> order;
        int made;
    };
    const Case cases[] = {
        { "generation only", [](SessionReadModelTest& t) { t.model.invalidate(std::nullopt, false); }, {}, {}, 0 },
        { "one row", [](SessionReadModelTest& t) { t.model.invalidate("a2", false); }, { "a2" }, {}, 1 },
        { "every row", [](SessionReadModelTest& t) { t.model.invalidate(std::nullopt, true); },
            { "u1", "a1", "u2", "a2" }, {}, 4 },
        { "a message appended",
            [](SessionReadModelTest& t) {
                t.visible.push_back(message("u3", "user"));
                t.model.invalidate("u3", false);
            },
            { "u3" }, std::vector<std::string> { "u1", "a1", "u2", "a2", "u3" }, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionReadModelTest& t = *this;
        t.model = SessionReadModel {};
        t.visible = chat(2);
        t.send("epoch:1");
        t.made = 0;
        c.change(t);
        const std::optional<JSON> delta = t.model.messageDelta(t.project());
        ASSERT_TRUE(delta.has_value());
        EXPECT_EQ(JSON::member(*delta, "base"), JSON("epoch:1"));
        EXPECT_EQ(idsOf(JSON::member(*delta, "rows")), c.rows);
        EXPECT_EQ(JSON::member(*delta, "appends"), JSON(JSON::Array {}));
        EXPECT_EQ(JSON::member(*delta, "parts"), JSON(JSON::Array {}));
        EXPECT_FALSE(JSON::objectMembers(*delta).contains("toolInputs"));
        if (c.order)
            EXPECT_EQ(texts(JSON::member(*delta, "order")), *c.order);
        else
            EXPECT_FALSE(JSON::objectMembers(*delta).contains("order"));
        EXPECT_EQ(t.made, c.made);
    }
}

TEST_F(SessionReadModelTest, AStreamingReplyIsSentWholeAndItsSettledMessageAfterIt)
{
    visible = chat(1);
    const StreamingRow streaming {
        .row = JSON::makeObject({ { "id", JSON("partial") } }),
        .bytes = 20,
        .state = streamingState("partial", 1, "Hel"),
    };
    model.recordSent(project(), "epoch:1");
    model.invalidate(std::nullopt, false);
    const DisplayProjection& streamed = project(streaming);
    const std::optional<JSON> delta = model.messageDelta(streamed);
    ASSERT_TRUE(delta.has_value());
    EXPECT_EQ(idsOf(JSON::member(*delta, "rows")), (std::vector<std::string> { "partial" }));
    EXPECT_EQ(texts(JSON::member(*delta, "order")), (std::vector<std::string> { "u1", "a1", "partial" }));
    model.recordSent(streamed, "epoch:2");

    visible.push_back(message("partial", "assistant", "Hello"));
    model.invalidate("partial", false);
    const std::optional<JSON> settled = model.messageDelta(project());
    ASSERT_TRUE(settled.has_value());
    EXPECT_EQ(idsOf(JSON::member(*settled, "rows")), (std::vector<std::string> { "partial" }));
    EXPECT_FALSE(JSON::objectMembers(*settled).contains("order")) << "the same ids in the same order";
}

TEST_F(SessionReadModelTest, ChangeObservationsOfRecentRows)
{
    for (int index = 0; index < 61; ++index)
        visible.push_back(message("m" + std::to_string(index), index % 2 ? "assistant" : "user"));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();

    EXPECT_FALSE(model.noteRowChanged(visible, std::nullopt, "m0", 5)) << "the 61st-newest row is not recent";
    EXPECT_TRUE(model.noteRowChanged(visible, std::nullopt, "m1", -1));
    EXPECT_TRUE(model.noteRowChanged(visible, std::nullopt, "m1", nan));
    EXPECT_TRUE(model.noteRowChanged(visible, std::nullopt, "m1", infinity));
    EXPECT_TRUE(model.pendingObservations().empty());

    EXPECT_TRUE(model.noteRowChanged(visible, std::nullopt, "m60", 40));
    EXPECT_TRUE(model.noteRowChanged(visible, std::nullopt, "m60", 70));
    EXPECT_TRUE(model.noteRowChanged(visible, "partial", "partial", 50));
    EXPECT_EQ(model.pendingObservations(), (std::map<std::string, double> { { "m60", 40 }, { "partial", 50 } }));

    // The streaming reply ended: its observation is dropped with the next notice.
    EXPECT_TRUE(model.noteRowChanged(visible, std::nullopt, "m59", 90));
    EXPECT_EQ(model.pendingObservations(), (std::map<std::string, double> { { "m60", 40 }, { "m59", 90 } }));

    const std::vector<JSON> sent = { JSON::makeObject({ { "id", JSON("m59") } }),
        JSON::makeObject({ { "id", JSON("m60") } }) };
    EXPECT_EQ(model.takeObservations(sent), 40);
    EXPECT_TRUE(model.pendingObservations().empty());
    EXPECT_EQ(model.takeObservations(sent), std::nullopt);
}

} // namespace
} // namespace quix::test

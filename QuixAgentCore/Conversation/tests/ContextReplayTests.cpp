#include "Conversation/ContextReplay.h"

#include "QuixTestSupport/Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace quix {
namespace {

using test::ThrowsAgentError;

const std::string preserved = ". History is preserved; inspect or recover a copy before continuing.";

// Stand-ins for the compaction plan and the edit-replay rules: ordered id
// lists are read strictly, a checkpoint keeps the context messages it names,
// and branches are only recorded.
class FakeRules final : public ContextReplay::Rules {
public:
    mutable std::vector<std::string> calls;

    [[nodiscard]] std::vector<std::string> checkReferences(const JSON& value) const override
    {
        const JSON::Array* elements = value.arrayIfAny();
        if (!elements)
            throw AgentError("session_damaged", "Missing ordered context identities" + preserved);
        std::vector<std::string> ids;
        std::set<std::string> seen;
        for (const JSON& element : *elements) {
            ids.push_back(*element.stringIfAny());
            if (!seen.insert(ids.back()).second)
                throw AgentError("session_damaged", "Duplicate checkpoint reference" + preserved);
        }
        return ids;
    }

    [[nodiscard]] ContextReplay::Checkpoint validateCheckpoint(const JSON& record,
        const std::vector<ChatMessage>& context) const override
    {
        ContextReplay::Checkpoint checkpoint;
        checkpoint.summary = ChatMessage("system", { textContentPart("Conversation summary:\nS") });
        checkpoint.summary.id = *JSON::stringValue(JSON::member(record, "id"));
        checkpoint.summary.kind = "compaction";
        const std::vector<std::string> kept = checkReferences(JSON::member(record, "nativeKeptIDs"));
        for (const ChatMessage& message : context) {
            if (std::find(kept.begin(), kept.end(), message.id) != kept.end())
                checkpoint.kept.push_back(message);
        }
        return checkpoint;
    }

    void applyBranch(const JSON& record, ContextReplayState&) const override
    {
        calls.push_back("branch " + JSON::encodedData(JSON::member(record, "id")));
    }

    void applyLegacyBranch(const std::optional<std::string>& fromMessageID, const std::optional<std::string>& recordID,
        const std::vector<std::string>& keptIDs, ContextReplayState&) const override
    {
        std::string call = "legacy from " + fromMessageID.value_or("none") + " id " + recordID.value_or("none") + " kept";
        for (const std::string& id : keptIDs)
            call += " " + id;
        calls.push_back(call);
    }
};

JSON messageRecord(const std::string& id, bool replayEligible = true)
{
    return JSON::makeObject({
        { "type", "message" },
        { "id", id },
        { "message", JSON::makeObject({
            { "role", "user" },
            { "content", JSON::makeArray({ textContentPart("text of " + id) }) },
            { "nativeReplayEligible", replayEligible },
        }) },
    });
}

JSON contextRecord(const char* data)
{
    return JSON::makeObject({
        { "type", "custom" },
        { "customType", "quix-app.native.context.v1" },
        { "data", JSON::parse(data) },
    });
}

std::string ids(const std::vector<ChatMessage>& messages)
{
    std::string joined;
    for (const ChatMessage& message : messages)
        joined += (joined.empty() ? "" : ",") + message.id;
    return joined;
}

std::vector<JSON> fiveMessages()
{
    return { messageRecord("a"), messageRecord("b"), messageRecord("c"), messageRecord("d"), messageRecord("e") };
}

TEST(ContextReplay, MessagesThatAreNotReplayEligibleStayOutOfTheContext)
{
    const FakeRules rules;
    const ContextReplayState state = ContextReplay::replay({ messageRecord("a"), messageRecord("b", false) }, rules);
    EXPECT_EQ(ids(state.history), "a,b");
    EXPECT_EQ(ids(state.visible), "a,b");
    EXPECT_EQ(ids(state.context), "a");
    EXPECT_EQ(state.history[0].text(), "text of a");
}

TEST(ContextReplay, ContextRecordSetsContextAndTrimsTheVisibleRows)
{
    const FakeRules rules;
    std::vector<JSON> records = fiveMessages();
    records.push_back(contextRecord(R"({"ids":["b","d"]})"));
    ContextReplayState state = ContextReplay::replay(records, rules);
    EXPECT_EQ(ids(state.context), "b,d");
    EXPECT_EQ(ids(state.visible), "a,b,c,d");
    EXPECT_EQ(ids(state.history), "a,b,c,d,e");

    records.back() = contextRecord(R"({"ids":["b","d"],"visibleIDs":["a","b","c","d"]})");
    EXPECT_EQ(ids(ContextReplay::replay(records, rules).visible), "a,b,c,d");

    records.back() = contextRecord(R"({"ids":["b","d"],"visibleIDs":["b","c","d"]})");
    EXPECT_THAT([&] { (void)ContextReplay::replay(records, rules); },
        ThrowsAgentError("session_damaged", "Invalid fork timeline" + preserved));
}

// Context records follow one another through a whole chat: each takes its
// messages from the history as it stands, the later of two messages with one
// id, and leaves the history itself as it was.
TEST(ContextReplay, ContextRecordsTakeTheLatestMessageOfEachIDFromTheHistory)
{
    const FakeRules rules;
    JSON again = messageRecord("a");
    JSON::setMember(again, "message", JSON::makeObject({
        { "role", "user" },
        { "content", JSON::makeArray({ textContentPart("second a") }) },
    }));
    std::vector<JSON> records = fiveMessages();
    records.push_back(contextRecord(R"({"ids":["a","c"]})"));
    records.push_back(again);
    records.push_back(contextRecord(R"({"ids":["c","a"]})"));
    const ContextReplayState state = ContextReplay::replay(records, rules);
    EXPECT_EQ(ids(state.history), "a,b,c,d,e,a");
    EXPECT_EQ(ids(state.context), "c,a");
    ASSERT_EQ(state.context.size(), 2u);
    EXPECT_EQ(state.context[1].text(), "second a");
    EXPECT_EQ(state.history[0].text(), "text of a");
    // The first record kept the rows up to c, and the second a came after;
    // each row is now the table's message for its id.
    EXPECT_EQ(ids(state.visible), "a,b,c,a");
    for (const ChatMessage& row : state.visible) {
        if (row.id == "a") {
            EXPECT_EQ(row.text(), "second a");
        }
    }
}

TEST(ContextReplay, ContextRecordWithoutVisibleMessagesEmptiesTheTranscript)
{
    const FakeRules rules;
    std::vector<JSON> records { messageRecord("a"), messageRecord("b") };
    records.push_back(contextRecord(R"({"ids":[]})"));
    const ContextReplayState state = ContextReplay::replay(records, rules);
    EXPECT_EQ(ids(state.context), "");
    EXPECT_EQ(ids(state.visible), "");
}

TEST(ContextReplay, ContextRecordNamingAnUnknownMessageFails)
{
    const FakeRules rules;
    std::vector<JSON> records = fiveMessages();
    records.push_back(contextRecord(R"({"ids":["b","zz"]})"));
    EXPECT_THAT([&] { (void)ContextReplay::replay(records, rules); },
        ThrowsAgentError("session_damaged", "Missing context source" + preserved));
}

TEST(ContextReplay, OtherRecordsChangeNothing)
{
    const FakeRules rules;
    const std::vector<JSON> others {
        JSON::parse(R"({"type":"custom","customType":"quix-app.native.state.v1","data":{"ids":["zz"]}})"),
        JSON::parse(R"({"type":"session","id":"s"})"),
        JSON::parse(R"({"type":7})"),
        JSON::parse(R"({"id":"x"})"),
        JSON::parse(R"([1,2])"),
    };
    ContextReplayState state = ContextReplay::replay(fiveMessages(), rules);
    for (const JSON& record : others) {
        SCOPED_TRACE(JSON::encodedData(record));
        ContextReplay::apply(record, state, rules);
        EXPECT_EQ(ids(state.history), "a,b,c,d,e");
        EXPECT_EQ(ids(state.visible), "a,b,c,d,e");
        EXPECT_EQ(ids(state.context), "a,b,c,d,e");
    }
}

TEST(ContextReplay, MessageIDsMustBeIdentities)
{
    const FakeRules rules;
    EXPECT_THAT([&] { (void)ContextReplay::replay({ messageRecord("..") }, rules); },
        ThrowsAgentError("invalid_identity", "Invalid identity"));
}

TEST(ContextReplay, CompactionReplacesTheContextWithItsCheckpoint)
{
    const FakeRules rules;
    std::vector<JSON> records = fiveMessages();
    records.push_back(JSON::parse(R"({"type":"compaction","id":"cp","nativeKeptIDs":["d","e"]})"));
    records.push_back(messageRecord("f"));
    const ContextReplayState state = ContextReplay::replay(records, rules);
    EXPECT_EQ(ids(state.context), "cp,d,e,f");
    EXPECT_EQ(ids(state.history), "a,b,c,d,e,cp,f");
    EXPECT_EQ(ids(state.visible), "a,b,c,d,e,cp,f");
}

TEST(ContextReplay, Branches)
{
    const FakeRules rules;
    std::vector<JSON> records = fiveMessages();
    records.push_back(JSON::parse(R"({"type":"branch","id":"br1","fromMessageId":"c","keptIds":["a","b"]})"));
    records.push_back(JSON::parse(R"({"type":"branch","id":"br2","nativeBranchVersion":2})"));
    records.push_back(JSON::parse(R"({"type":"branch","id":"br3","nativeBranchVersion":null,"keptIds":["d"]})"));
    (void)ContextReplay::replay(records, rules);
    EXPECT_EQ(rules.calls, (std::vector<std::string> {
        "legacy from c id br1 kept a b",
        "branch \"br2\"",
        "legacy from none id br3 kept d",
    }));

    struct Case {
        const char* name;
        const char* record;
    };
    const Case refused[] = {
        { "reordered", R"({"type":"branch","id":"br","keptIds":["b","a"]})" },
        { "not in the context", R"({"type":"branch","id":"br","keptIds":["a","zz"]})" },
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        std::vector<JSON> withBranch = fiveMessages();
        withBranch.push_back(JSON::parse(c.record));
        EXPECT_THAT([&] { (void)ContextReplay::replay(withBranch, rules); },
            ThrowsAgentError("session_damaged", "Invalid legacy branch" + preserved));
    }
}

TEST(ContextReplay, ReplayFromAReaderStopsAtTheLastIndexOrTheEnd)
{
    const FakeRules rules;
    const std::vector<JSON> records = fiveMessages();
    std::size_t read = 0;
    const auto next = [&]() -> std::optional<JSON> {
        if (read == records.size())
            return std::nullopt;
        return records[read++];
    };
    EXPECT_EQ(ids(ContextReplay::replay(next, 2, rules).history), "a,b,c");
    EXPECT_EQ(read, 3u) << "nothing is read past the last index";
    read = 0;
    EXPECT_EQ(ids(ContextReplay::replay(next, 99, rules).context), "a,b,c,d,e");
    read = 0;
    EXPECT_EQ(ids(ContextReplay::replay(next, -1, rules).history), "");
    EXPECT_EQ(read, 0u);
}

// --- Edit source --------------------------------------------------------------

TEST(EditSource, FirstPageCarriesInputAndLegacyFlag)
{
    ChatMessage plain("user", { textContentPart("Fix the bug") });
    plain.userInput = JSON::makeObject({ { "text", "Fix the bug" } });
    const JSON page = editSourceResult("m1", plain, "tl", "px", 0, std::nullopt, std::nullopt);
    EXPECT_EQ(JSON::encodedData(page),
        R"({"input":{"text":"Fix the bug"},"legacyInputs":false,"messageId":"m1","next":null,"offset":0,)"
        R"("sourcePrefix":"px","sourceTextDigest":"dac8937f01d0ac08f856ad9746bdc504fbe2a7689e93a392b4ca868ff2a5eee3",)"
        R"("sourceTimeline":"tl","text":"Fix the bug","total":11,"totalCharacters":11})");

    const ChatMessage withImage("user", { textContentPart("Look"), JSON::makeObject({ { "type", "image" } }) });
    const JSON imagePage = editSourceResult("m2", withImage, "tl", "px", 0, std::nullopt, std::nullopt);
    EXPECT_EQ(JSON::boolValue(JSON::member(imagePage, "legacyInputs")), true);
    EXPECT_TRUE(JSON::isNull(JSON::member(imagePage, "input")));
    EXPECT_TRUE(JSON::objectMembers(imagePage).contains("input"));

    ChatMessage displayed("user", { textContentPart("expanded text") });
    displayed.displayText = "Fix";
    const JSON displayedPage = editSourceResult("m3", displayed, "tl", "px", 0, std::nullopt, std::nullopt);
    EXPECT_EQ(JSON::stringValue(JSON::member(displayedPage, "text")), "Fix");
    EXPECT_EQ(JSON::boolValue(JSON::member(displayedPage, "legacyInputs")), true);

    const JSON later = editSourceResult("m2", withImage, "tl", "px", 2, std::nullopt, std::nullopt);
    EXPECT_FALSE(JSON::objectMembers(later).contains("input"));
    EXPECT_FALSE(JSON::objectMembers(later).contains("legacyInputs"));
    EXPECT_EQ(JSON::stringValue(JSON::member(later, "text")), "ok");
}

TEST(EditSource, Refusals)
{
    const ChatMessage message("user", { textContentPart("Fix the bug") });
    const std::string digest = "dac8937f01d0ac08f856ad9746bdc504fbe2a7689e93a392b4ca868ff2a5eee3";
    EXPECT_NO_THROW((void)editSourceResult("m", message, "tl", "px", 0, std::string("tl"), digest));
    EXPECT_THAT([&] { (void)editSourceResult("m", message, "tl", "px", 0, std::string("other"), std::nullopt); },
        ThrowsAgentError("edit_changed", "The source changed during edit preparation. Select the message again."));
    EXPECT_THAT([&] { (void)editSourceResult("m", message, "tl", "px", 0, std::nullopt, std::string("0000")); },
        ThrowsAgentError("edit_changed", "The source changed during edit preparation. Select the message again."));
    EXPECT_THAT([&] { (void)editSourceResult("m", message, "tl", "px", 12, std::nullopt, std::nullopt); },
        ThrowsAgentError("invalid_range", "Text offset is outside the retained content"));

    const ChatMessage atLimit("user", { textContentPart(std::string(262'144, 'x')) });
    EXPECT_NO_THROW((void)editSourceResult("m", atLimit, "tl", "px", 0, std::nullopt, std::nullopt));
    const ChatMessage overLimit("user", { textContentPart(std::string(262'145, 'x')) });
    EXPECT_THAT([&] { (void)editSourceResult("m", overLimit, "tl", "px", 0, std::nullopt, std::nullopt); },
        ThrowsAgentError("message_limit", "The original input exceeds the editor limit."));
}

} // namespace
} // namespace quix

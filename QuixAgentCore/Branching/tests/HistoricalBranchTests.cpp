#include "Branching/HistoricalBranch.h"

#include "Journal/ReplayMessages.h"
#include "QuixTestSupport/Matchers.h"
#include "Values/Digest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quix {
namespace {

using test::ThrowsAgentError;
namespace HB = HistoricalBranch;

const std::string preserved = " History is preserved; no edit was applied.";
const std::string unavailable = "The user message is unavailable or belongs to an abandoned branch.";

ChatMessage message(std::string id, std::string role, bool eligible = true)
{
    ChatMessage m(std::move(role), { textContentPart("text of " + id) });
    m.id = std::move(id);
    m.replayEligible = eligible;
    return m;
}

ChatMessage assistantCalling(std::string id, std::vector<std::string> calls)
{
    ChatMessage m = message(std::move(id), "assistant");
    for (const std::string& call : calls)
        m.content.push_back(JSON::makeObject({ { "type", JSON("toolCall") }, { "id", JSON(call) } }));
    return m;
}

ChatMessage result(std::string id, std::string call)
{
    ChatMessage m = message(std::move(id), "toolResult");
    m.toolCallId = std::move(call);
    return m;
}

JSON idArray(const std::vector<std::string>& ids)
{
    JSON::Array elements;
    for (const std::string& id : ids)
        elements.emplace_back(id);
    return JSON(std::move(elements));
}

ChatMessage summary(std::string id, std::optional<std::vector<std::string>> dependencies,
    std::optional<std::vector<std::string>> sources)
{
    ChatMessage m = message(std::move(id), "user");
    m.kind = "compaction";
    JSON compaction = JSON::makeObject({});
    if (dependencies)
        compaction.objectIfAny()->set("dependencyIDs", idArray(*dependencies));
    if (sources)
        compaction.objectIfAny()->set("summarySourceIDs", idArray(*sources));
    m.compaction = std::move(compaction);
    return m;
}

std::vector<std::string> ids(const std::vector<ChatMessage>& messages)
{
    std::vector<std::string> out;
    for (const ChatMessage& m : messages)
        out.push_back(m.id);
    return out;
}

std::string digest(const std::vector<std::string>& list)
{
    std::string joined;
    for (std::size_t i = 0; i < list.size(); ++i)
        joined += (i ? "\n" : "") + list[i];
    return sha256Hex(joined);
}

// A chat of two exchanges and a tool group: u1 a1 u2 a2(c1,c2) r1 r2 a3 u3.
std::vector<ChatMessage> chat()
{
    return { message("u1", "user"), message("a1", "assistant"), message("u2", "user"), assistantCalling("a2", { "c1", "c2" }),
        result("r2", "c2"), result("r1", "c1"), message("a3", "assistant"), message("u3", "user") };
}

TEST(HistoricalBranch, PlansAnEditFromItsPrefix)
{
    const std::vector<ChatMessage> history = chat();
    const HB::ReplayPlan plan = HB::planEdit("u3", history, history, history);
    EXPECT_EQ(plan.keptIds, (std::vector<std::string> { "u1", "a1", "u2", "a2", "r2", "r1", "a3" }));
    EXPECT_EQ(plan.selectedTimelinePrefix, plan.keptIds);
    EXPECT_EQ(plan.sourceTimelineDigest, digest(ids(history)));
    EXPECT_EQ(plan.prefixDigest, digest(ids(history)));

    const HB::ReplayPlan first = HB::planEdit("u1", history, history, history);
    EXPECT_TRUE(first.keptIds.empty());
    EXPECT_TRUE(first.selectedTimelinePrefix.empty());
    EXPECT_EQ(first.sourceTimelineDigest, digest(ids(history)));
    EXPECT_EQ(first.prefixDigest, sha256Hex("u1"));
}

TEST(HistoricalBranch, IneligibleRowsOfThePrefixStayVisibleButAreNotKept)
{
    std::vector<ChatMessage> history = { message("u1", "user"), message("n1", "system", false), message("a1", "assistant"),
        message("u2", "user") };
    const HB::ReplayPlan plan = HB::planEdit("u2", history, history, history);
    EXPECT_EQ(plan.keptIds, (std::vector<std::string> { "u1", "a1" }));
    EXPECT_EQ(plan.selectedTimelinePrefix, (std::vector<std::string> { "u1", "n1", "a1" }));
}

TEST(HistoricalBranch, EditRefusals)
{
    const std::vector<ChatMessage> history = chat();
    std::vector<ChatMessage> repeated = history;
    repeated.push_back(message("u1", "user"));
    std::vector<ChatMessage> visibleRepeat = history;
    visibleRepeat.push_back(history[0]);
    std::vector<ChatMessage> ineligible = history;
    ineligible[7].replayEligible = false;
    std::vector<ChatMessage> ghostVisible = history;
    ghostVisible.insert(ghostVisible.begin(), message("ghost", "user"));
    std::vector<ChatMessage> orphan = { message("u1", "user"), result("r9", "c9"), message("u2", "user") };
    std::vector<ChatMessage> open = { message("u1", "user"), assistantCalling("a1", { "c1" }), message("u2", "user") };
    std::vector<ChatMessage> repeatedCall = { message("u1", "user"), assistantCalling("a1", { "c1", "c1" }),
        result("r1", "c1"), message("u2", "user") };
    std::vector<ChatMessage> emptyCall = { message("u1", "user"), assistantCalling("a1", { "" }), message("u2", "user") };
    struct Case {
        const char* name;
        std::string from;
        std::vector<ChatMessage> history;
        std::vector<ChatMessage> visible;
        std::string reason;
    };
    const std::vector<Case> cases {
        { "two messages share an id", "u3", repeated, history, "Duplicate historical identities." },
        { "an assistant message", "a1", history, history, unavailable },
        { "an ineligible user message", "u3", ineligible, ineligible, unavailable },
        { "a message missing from the history", "zz", history, history, unavailable },
        { "a message not visible", "u3", history, { history.begin(), history.begin() + 7 }, unavailable },
        { "a repeated visible id", "u3", history, visibleRepeat, unavailable },
        { "a visible prefix row not in the history", "u3", history, ghostVisible, "Missing historical source: ghost." },
        { "an orphan tool result", "u2", orphan, orphan, "Orphan or duplicate tool result." },
        { "a call left unanswered", "u2", open, open, "Incomplete assistant/tool group." },
        { "a repeated call id", "u2", repeatedCall, repeatedCall, "Invalid tool call identities." },
        { "an empty call id", "u2", emptyCall, emptyCall, "Invalid tool call identities." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { (void)HB::planEdit(c.from, c.history, c.visible, c.history); },
            ThrowsAgentError("edit_target", c.reason + preserved));
    }
}

TEST(HistoricalBranch, TheNodeAndIdLimits)
{
    HB::NodeTable nodes;
    std::vector<std::string> list;
    for (std::size_t i = 0; i < HB::nodeLimit; ++i) {
        const std::string id = "m" + std::to_string(i);
        nodes.emplace(id, HB::Node::of(message(id, "user")));
        list.push_back(id);
    }
    EXPECT_NO_THROW(HB::validatePlan(list, nodes));
    EXPECT_NO_THROW((void)HB::makePlan("m0", nodes, { "m0" }, {}));
    nodes.emplace("extra", HB::Node::of(message("extra", "user")));
    list.push_back("extra");
    try {
        HB::validatePlan(list, nodes);
        ADD_FAILURE() << "over the limit";
    } catch (const HB::PlanError& error) {
        EXPECT_EQ(error.reason(), "Duplicate or excessive replay identities.");
    }
    try {
        (void)HB::makePlan("m0", nodes, { "m0" }, {});
        ADD_FAILURE() << "over the node limit";
    } catch (const HB::PlanError& error) {
        EXPECT_EQ(error.reason(), unavailable);
    }
}

TEST(HistoricalBranch, SummariesFoldInWhereTheirSourcesAllow)
{
    const ChatMessage u1 = message("u1", "user");
    const ChatMessage a1 = message("a1", "assistant");
    const ChatMessage u2 = message("u2", "user");
    const ChatMessage a2 = message("a2", "assistant");
    const ChatMessage u3 = message("u3", "user");
    struct Case {
        const char* name;
        std::vector<ChatMessage> summaries;
        std::vector<std::string> kept;
    };
    const std::vector<Case> cases {
        { "sources replaced at the first source", { summary("s1", { { "u1", "a1" } }, { { "u1", "a1" } }) },
            { "s1", "u2", "a2" } },
        { "a dependency at the edited message", { summary("s1", { { "u1", "u3" } }, { { "u1" } }) },
            { "u1", "a1", "u2", "a2" } },
        { "two summaries over one source: the first wins",
            { summary("s1", { { "u1", "a1" } }, { { "u1", "a1" } }), summary("s2", { { "u1", "a1" } }, { { "a1" } }) },
            { "s1", "u2", "a2" } },
        { "sources naming an earlier summary count through it",
            { summary("s1", { { "u1", "a1" } }, { { "u1", "a1" } }),
                summary("s2", { { "s1", "u2" } }, { { "s1", "u2" } }) },
            { "s1", "u2", "a2" } },
        { "an empty source list", { summary("s1", { { "u1" } }, { std::vector<std::string> {} }) },
            { "u1", "a1", "u2", "a2" } },
        { "no dependency list", { summary("s1", std::nullopt, { { "u1" } }) }, { "u1", "a1", "u2", "a2" } },
        { "dependencies in a cycle",
            { summary("s1", { { "s2" } }, { { "u1" } }), summary("s2", { { "s1" } }, { { "u1" } }) },
            { "u1", "a1", "u2", "a2" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ChatMessage> history = { u1, a1, u2, a2 };
        history.insert(history.end(), c.summaries.begin(), c.summaries.end());
        history.push_back(u3);
        const std::vector<ChatMessage> visible = { u1, a1, u2, a2, u3 };
        std::vector<ChatMessage> context = c.summaries;
        context.insert(context.end(), { u2, a2, u3 });
        EXPECT_EQ(HB::planEdit("u3", history, visible, context).keptIds, c.kept);
    }
}

TEST(HistoricalBranch, ASummaryThatWouldSplitAToolGroupIsSkipped)
{
    std::vector<ChatMessage> history = { message("u1", "user"), assistantCalling("a1", { "c1" }), result("r1", "c1"),
        message("u2", "user"), summary("s1", { { "u1", "a1" } }, { { "a1" } }) };
    const std::vector<ChatMessage> visible(history.begin(), history.begin() + 4);
    const std::vector<ChatMessage> context = { history[4], history[3] };
    EXPECT_EQ(HB::planEdit("u2", history, visible, context).keptIds, (std::vector<std::string> { "u1", "a1", "r1" }));
}

JSON entryOf(const HB::Checkpoint& checkpoint)
{
    JSON entry = checkpoint.json();
    entry.objectIfAny()->set("type", JSON("branch"));
    entry.objectIfAny()->set("id", JSON("B1"));
    return entry;
}

HB::Checkpoint checkpointFor(const std::vector<ChatMessage>& history, const std::string& from)
{
    const HB::ReplayPlan plan = HB::planEdit(from, history, history, history);
    HB::Checkpoint checkpoint;
    checkpoint.fromMessageId = from;
    checkpoint.keptIds = plan.keptIds;
    checkpoint.selectedTimelinePrefix = plan.selectedTimelinePrefix;
    checkpoint.sourceTimelineDigest = plan.sourceTimelineDigest;
    checkpoint.sourceJournalHead = "T0";
    checkpoint.targetDigest = "abc";
    return checkpoint;
}

TEST(HistoricalBranch, AStoredCheckpointIsCheckedByRecomputingItsPlan)
{
    const std::vector<ChatMessage> history = chat();
    const HB::Checkpoint good = checkpointFor(history, "u3");
    EXPECT_NO_THROW((void)HB::replay(entryOf(good), history, history, history));

    HB::Checkpoint otherHead = good;
    otherHead.sourceJournalHead = "elsewhere";
    otherHead.targetDigest.reset();
    HB::Checkpoint version1 = good;
    version1.nativeBranchVersion = 1;
    HB::Checkpoint version3 = good;
    version3.nativeBranchVersion = 3;
    HB::Checkpoint reordered = good;
    std::swap(reordered.keptIds[0], reordered.keptIds[1]);
    HB::Checkpoint staleDigest = good;
    staleDigest.sourceTimelineDigest = digest({ "u1" });
    HB::Checkpoint otherMessage = good;
    otherMessage.fromMessageId = "a3";
    JSON withoutKept = entryOf(good);
    (void)withoutKept.objectIfAny()->erase("keptIds");

    EXPECT_NO_THROW((void)HB::replay(entryOf(otherHead), history, history, history));
    const std::string mismatch = "The branch checkpoint does not match its historical sources." + preserved;
    struct Case {
        const char* name;
        JSON entry;
        std::string message;
    };
    const std::vector<Case> cases {
        { "version 1", entryOf(version1), "Unsupported native branch version. Update Tessel Agent to read this conversation." + preserved },
        { "version 3", entryOf(version3), "Unsupported native branch version. Update Tessel Agent to read this conversation." + preserved },
        { "kept ids reordered", entryOf(reordered), mismatch },
        { "another timeline", entryOf(staleDigest), mismatch },
        { "an unavailable message", entryOf(otherMessage), unavailable + preserved },
        { "no kept ids", withoutKept, "Invalid branch checkpoint: keptIds." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { (void)HB::replay(c.entry, history, history, history); },
            ThrowsAgentError("session_damaged", c.message));
    }
}

TEST(HistoricalBranch, TheCheckpointEncodingLeavesOutAbsentOptionalKeys)
{
    HB::Checkpoint checkpoint = checkpointFor(chat(), "u2");
    checkpoint.sourceJournalHead.reset();
    checkpoint.targetDigest.reset();
    const JSON encoded = checkpoint.json();
    EXPECT_FALSE(encoded.objectIfAny()->contains("sourceJournalHead"));
    EXPECT_FALSE(encoded.objectIfAny()->contains("targetDigest"));
    EXPECT_EQ(JSON::member(encoded, "nativeBranchVersion"), JSON(2));
    const HB::Checkpoint decoded = HB::Checkpoint::decode(encoded);
    EXPECT_EQ(decoded.keptIds, checkpoint.keptIds);
    EXPECT_EQ(decoded.selectedTimelinePrefix, checkpoint.selectedTimelinePrefix);
}

TEST(HistoricalBranch, ApplyingAPlanCutsBackAndAppendsTheMarker)
{
    std::vector<ChatMessage> history = chat();
    std::vector<ChatMessage> visible = history;
    std::vector<ChatMessage> context = history;
    HB::ReplayPlan plan = HB::planEdit("u2", history, visible, context);
    plan.keptIds.push_back("missing");
    HB::apply(plan, history, visible, context, "B1");
    EXPECT_EQ(ids(context), (std::vector<std::string> { "u1", "a1" }));
    EXPECT_EQ(ids(visible), (std::vector<std::string> { "u1", "a1", "B1" }));
    EXPECT_EQ(history.size(), chat().size() + 1);
    EXPECT_EQ(history.back(), ReplayMessages::branchMarker("B1"));
    EXPECT_EQ(visible.back().kind, std::optional<std::string>("branch"));
    EXPECT_FALSE(visible.back().replayEligible);
}

TEST(HistoricalBranch, TheConversationReaderAppliesABranchRecordAsTheReplayDoes)
{
    ContextReplayState state { chat(), chat(), chat() };
    JSON entry = entryOf(checkpointFor(state.history, "u2"));
    HB::applyRecord(entry, state);
    EXPECT_EQ(ids(state.context), (std::vector<std::string> { "u1", "a1" }));
    EXPECT_EQ(ids(state.visible), (std::vector<std::string> { "u1", "a1", "B1" }));
    EXPECT_EQ(state.history.back().id, "B1");
    // Applied again, its message is no longer on the active branch.
    EXPECT_THAT([&] { HB::applyRecord(entry, state); }, ThrowsAgentError("session_damaged", unavailable + preserved));
}

TEST(HistoricalBranch, PrefixThroughLastMember)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(HB::prefixThroughLastMember({}, { "a" }), V {});
    EXPECT_EQ(HB::prefixThroughLastMember({ "a", "b" }, { "c" }), V {});
    EXPECT_EQ(HB::prefixThroughLastMember({ "a", "b", "c" }, { "a", "b" }), (V { "a", "b" }));
    EXPECT_EQ(HB::prefixThroughLastMember({ "a", "b", "c" }, { "c" }), (V { "a", "b", "c" }));
}

} // namespace
} // namespace quix

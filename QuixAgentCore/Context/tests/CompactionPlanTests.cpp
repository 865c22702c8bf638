// The pure parts of compaction as case tables: the policy's numbers, replay
// groups, plans and cuts, the provider replay check, stored checkpoints, the
// boundary, the summary reply check, the threshold's task start and the
// refusals of the preparation.

#include "Context/CompactionPlan.h"
#include "Context/CompactionPreparation.h"
#include "Context/CompactionRun.h"
#include "Context/CompactionSummary.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace quix {
namespace {

Profile profile(std::int64_t window, std::int64_t maxOutput, std::optional<std::int64_t> outputLimit = std::nullopt,
    bool images = true)
{
    JSON raw = JSON::parse(R"({"id":"work","api":"openai-responses","providerId":"litellm","baseUrl":"http://127.0.0.1:9",)"
                           R"("modelId":"test-model"})");
    JSON::setMember(raw, "contextWindow", JSON(window));
    JSON::setMember(raw, "maxOutputTokens", JSON(maxOutput));
    if (outputLimit)
        JSON::setMember(raw, "modelOutputLimit", JSON(*outputLimit));
    JSON::setMember(raw, "input", images ? JSON::makeArray({ JSON("text"), JSON("image") }) : JSON::makeArray({ JSON("text") }));
    return Profile::parse(raw);
}

ChatMessage message(std::string id, std::string role, std::string text = "text",
    std::optional<std::string> task = std::nullopt)
{
    ChatMessage m(std::move(role), { textContentPart(std::move(text)) });
    m.id = std::move(id);
    m.taskRootID = std::move(task);
    return m;
}

ChatMessage assistantCalling(std::string id, std::vector<std::string> calls, std::optional<std::string> task = std::nullopt)
{
    std::vector<JSON> content;
    for (std::string& call : calls)
        content.push_back(JSON::makeObject({ { "type", JSON("toolCall") }, { "id", JSON(std::move(call)) },
            { "name", JSON("read") }, { "arguments", JSON(JSON::Object {}) } }));
    ChatMessage m("assistant", std::move(content));
    m.id = std::move(id);
    m.taskRootID = std::move(task);
    return m;
}

ChatMessage result(std::string id, std::string call, std::optional<std::string> task = std::nullopt)
{
    ChatMessage m("toolResult", { textContentPart("ok") });
    m.id = std::move(id);
    m.toolCallId = std::move(call);
    m.toolName = "read";
    m.taskRootID = std::move(task);
    return m;
}

std::vector<std::string> ids(const std::vector<ChatMessage>& messages)
{
    std::vector<std::string> out;
    for (const ChatMessage& m : messages)
        out.push_back(m.id);
    return out;
}

template <typename Call>
std::string failureOf(Call call)
{
    try {
        call();
    } catch (const AgentError& error) {
        return error.code + ": " + error.message;
    }
    return "no failure";
}

// --- Policy -----------------------------------------------------------------------

TEST(CompactionPolicy, TheBudgetReserveAndSharesOfTheDefaultWindow)
{
    const CompactionPolicy policy;
    const Profile wide = profile(200000, 32000);
    EXPECT_EQ(CompactionMath::summaryOutputCap(wide), 16384);
    EXPECT_EQ(safetyMargin(200000), 1024);
    const std::int64_t budget = CompactionMath::summaryInputBudget(policy, wide, 2000);
    EXPECT_EQ(budget, 166976);
    EXPECT_EQ(CompactionMath::growthReserve(policy, wide, budget), 30000);
    // The threshold's two forms for this budget.
    EXPECT_EQ(CompactionMath::share(budget, policy.taskStartShare), 116883);
    EXPECT_EQ(budget - CompactionMath::growthReserve(policy, wide, budget), 136976);
    EXPECT_EQ(CompactionMath::share(budget, 0.3), 50092);
    EXPECT_EQ(CompactionMath::share(budget, 0.5), 83488);
    EXPECT_EQ(CompactionMath::share(0, 0.7), 0);
    EXPECT_EQ(safetyMargin(150), 1);
}

TEST(CompactionPolicy, SmallWindowsAndHugeInstructionsAreRefusedWithTheirMessages)
{
    const CompactionPolicy policy;
    const std::string reserves = "compact_budget: This context window cannot fit the checkpoint instruction and summary reserves.";
    const std::string allowance = "compact_budget: This context window cannot reserve the minimum summary output allowance.";
    EXPECT_EQ(CompactionMath::summaryOutputCap(profile(64, 8)), 16);
    EXPECT_EQ(CompactionMath::summaryProfile(profile(64, 8), 16).maxOutput, 16);
    EXPECT_EQ(failureOf([] { (void)CompactionMath::summaryProfile(profile(60, 8), 15); }), allowance);
    EXPECT_EQ(failureOf([&] { (void)CompactionMath::summaryInputBudget(policy, profile(60, 8), 1); }), reserves);
    EXPECT_EQ(failureOf([] { (void)CompactionMath::summaryProfile(profile(1000, 8), 1000); }), allowance);
    EXPECT_EQ(failureOf([&] {
        (void)CompactionMath::summaryInputBudget(policy, profile(200000, 8000), std::numeric_limits<std::int64_t>::max());
    }),
        reserves);
    EXPECT_EQ(failureOf([&] { (void)CompactionMath::summaryInputBudget(policy, profile(200000, 8000), -1); }), reserves);
}

TEST(CompactionPolicy, AimLength)
{
    EXPECT_EQ(CompactionMath::aimTokens(16384, 40000), 3000);
    EXPECT_EQ(CompactionMath::aimTokens(16384, 2000), 500);
    EXPECT_EQ(CompactionMath::aimTokens(16384, 3), 1);
    EXPECT_EQ(CompactionMath::aimTokens(16384), 3000);
    EXPECT_EQ(CompactionMath::aimTokens(400), 100);
}

// --- Groups -------------------------------------------------------------------------

TEST(CompactionPlanGroups, GroupsAndTheirRefusals)
{
    const std::string incomplete = "An assistant/tool batch is incomplete; inspect its effects before compacting";
    ChatMessage hidden = message("h", "user");
    hidden.replayEligible = false;
    struct Case {
        const char* name;
        std::vector<ChatMessage> messages;
        std::vector<std::size_t> sizes;
        std::string failure;
    };
    const std::vector<Case> cases {
        { "results in reverse order", { message("u", "user"), assistantCalling("a", { "c1", "c2" }), result("r2", "c2"), result("r1", "c1") },
            { 1, 3 }, "" },
        { "a call without its result", { message("u", "user"), assistantCalling("a", { "c1" }) }, {}, incomplete },
        { "a user message between call and result",
            { assistantCalling("a", { "c1" }), message("u", "user"), result("r1", "c1") }, {}, incomplete },
        { "a repeated call id", { assistantCalling("a", { "c1", "c1" }), result("r1", "c1") }, {},
            "Invalid call identities in an assistant group" },
        { "an empty call id", { assistantCalling("a", { "" }) }, {}, "Invalid call identities in an assistant group" },
        { "a result first", { result("r1", "c1"), message("u", "user") }, {}, "Tool result has no owning assistant in active context" },
        { "a repeated message id", { message("u", "user"), message("u", "assistant") }, {}, "Duplicate active message identities" },
        { "messages not sent are ignored", { message("u", "user"), hidden, message("a", "assistant") }, { 1, 1 }, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.failure.empty()) {
            EXPECT_EQ(failureOf([&] { (void)CompactionPlan::replayGroups(c.messages); }), "compact_unsafe: " + c.failure);
            continue;
        }
        std::vector<std::size_t> sizes;
        for (const ReplayGroup& group : CompactionPlan::replayGroups(c.messages))
            sizes.push_back(group.messages.size());
        EXPECT_EQ(sizes, c.sizes);
    }
}

// --- Basis and plans --------------------------------------------------------------------

// Three tasks: t1 (answered), t2 (a tool batch, answered), t3 (unanswered).
std::vector<ChatMessage> threeTasks()
{
    return {
        message("t1", "user", "first", "t1"),
        message("a1", "assistant", "one", "t1"),
        message("t2", "user", "second", "t2"),
        assistantCalling("a2", { "c1" }, "t2"),
        result("r2", "c1", "t2"),
        message("b2", "assistant", "two", "t2"),
        message("t3", "user", "third", "t3"),
    };
}

TEST(CompactionPlanBasis, KeepingTheTaskInHandProtectsItsRequestAndThePreviousTasks)
{
    const CompactionPlan::Basis basis = CompactionPlan::basis(threeTasks(), "t3", true);
    ASSERT_EQ(basis.groupCount(), 6);
    EXPECT_TRUE(basis.noPrevious);
    EXPECT_EQ(basis.keptAlready, 0);
    EXPECT_FALSE(basis.taskInProgress);
    // The task starts at group 5; the plain reply before it may go too.
    EXPECT_EQ(basis.earliestCut, 4);
    EXPECT_EQ(basis.latestCut, 4);
    EXPECT_EQ(basis.protectedIDs, (std::set<std::string, std::less<>> { "t2", "t3" }));

    const CompactionPlan plan = CompactionPlan::make(basis, 4);
    EXPECT_EQ(ids(plan.protectedMessages), (std::vector<std::string> { "t2" }));
    EXPECT_EQ(ids(plan.replacedMessages()), (std::vector<std::string> { "t1", "a1", "a2", "r2" }));
    EXPECT_EQ(ids(plan.retainedMessages()), (std::vector<std::string> { "t2", "b2", "t3" }));
}

TEST(CompactionPlanBasis, ACutOnAnAssistantGroupSplitsTheTurn)
{
    const CompactionPlan::Basis basis = CompactionPlan::basis(threeTasks(), std::nullopt, true);
    const CompactionPlan split = CompactionPlan::make(basis, 3);
    EXPECT_EQ(ids(split.history), (std::vector<std::string> { "t1", "a1" }));
    EXPECT_EQ(ids(split.turnPrefix), (std::vector<std::string> { "t2" }));
    EXPECT_EQ(ids(split.kept.front().messages), (std::vector<std::string> { "a2", "r2" }));
    const CompactionPlan whole = CompactionPlan::make(basis, 2);
    EXPECT_EQ(ids(whole.history), (std::vector<std::string> { "t1", "a1" }));
    EXPECT_TRUE(whole.turnPrefix.empty());
    EXPECT_TRUE(CompactionPlan::make(basis, 99).kept.empty());
    EXPECT_EQ(CompactionPlan::make(basis, -1).kept.size(), 6u);
}

TEST(CompactionPlanBasis, AnAnsweredRequestIsProtectedOnlyWhenItChoseSkills)
{
    std::vector<ChatMessage> context { message("u", "user"), message("a", "assistant") };
    EXPECT_TRUE(CompactionPlan::basis(context, std::nullopt, true).protectedIDs.empty());
    context[0].userInput = JSON::makeObject({ { "skills", JSON::makeArray({ JSON("lint") }) } });
    EXPECT_EQ(CompactionPlan::basis(context, std::nullopt, true).protectedIDs, (std::set<std::string, std::less<>> { "u" }));
}

TEST(CompactionPlanBasis, ABudgetBelowTheStartingPlanKeepsTheStartingCut)
{
    const CompactionPlan::Basis basis = CompactionPlan::basis(threeTasks(), std::nullopt, true);
    std::map<std::string, std::int64_t, std::less<>> costs;
    for (const ChatMessage& m : threeTasks())
        costs[m.id] = 100;
    // The last plain reply need not be kept.
    EXPECT_EQ(basis.startingCut(), 5);
    EXPECT_EQ(CompactionPlan::chooseCut(basis, 0, costs), 5);
    // Room for two more groups of one message each: the reply and the
    // results batch do not fit together.
    EXPECT_EQ(CompactionPlan::chooseCut(basis, 250, costs), 4);
    EXPECT_EQ(CompactionPlan::chooseCut(basis, 100000, costs), basis.earliestCut);
}

// --- Provider replay ----------------------------------------------------------------------

TEST(CompactionPlanReplay, EveryCallIsAnsweredOnce)
{
    const auto call = [](const char* id) { return JSON::makeObject({ { "type", JSON("function_call") }, { "call_id", JSON(id) } }); };
    const auto output = [](const char* id) {
        return JSON::makeObject({ { "type", JSON("function_call_output") }, { "call_id", JSON(id) } });
    };
    struct Case {
        std::vector<JSON> items;
        std::string failure;
    };
    const std::vector<Case> cases {
        { { call("a"), output("a"), call("b"), output("b") }, "no failure" },
        { { call("a"), output("a"), output("a") }, "compact_unsafe: Orphan provider tool output" },
        { { call("a"), call("a"), output("a") }, "compact_unsafe: Repeated unresolved provider call" },
        { { call("a") }, "compact_unsafe: Provider replay omits required tool results" },
        { {}, "no failure" },
    };
    for (const Case& c : cases) {
        JSON body = JSON::makeObject({ { "input", JSON(JSON::Array(c.items.begin(), c.items.end())) } });
        EXPECT_EQ(failureOf([&] { CompactionPlan::checkProviderReplay(body); }), c.failure);
    }
}

// --- Stored checkpoints ----------------------------------------------------------------------

JSON checkpointRecord(const std::vector<std::string>& source, const std::vector<std::string>& kept,
    const std::vector<std::string>& protectedIDs)
{
    const auto array = [](const std::vector<std::string>& values) {
        JSON::Array out;
        for (const std::string& v : values)
            out.emplace_back(v);
        return JSON(std::move(out));
    };
    return JSON::makeObject({
        { "type", JSON("compaction") },
        { "id", JSON("cp") },
        { "summary", JSON("\nThe summary.\n") },
        { "tokensBefore", JSON(12000) },
        { "nativeCompactionVersion", JSON(2) },
        { "nativeKeptIDs", array(kept) },
        { "nativeCompaction", JSON::makeObject({ { "version", JSON(2) }, { "sourceIDs", array(source) },
            { "keptIDs", array(kept) }, { "protectedIDs", array(protectedIDs) }, { "taskRootId", JSON("t3") } }) },
    });
}

TEST(CompactionCheckpoint, StoredCheckpointsAreCheckedAgainstTheActiveBranch)
{
    const std::vector<ChatMessage> active = threeTasks();
    const std::vector<std::string> all = ids(active);
    const std::string preserved = ". History is preserved; inspect or recover a copy before continuing.";
    struct Case {
        const char* name;
        JSON record;
        std::string failure;
    };
    std::vector<Case> cases {
        { "valid", checkpointRecord(all, { "t2", "b2", "t3" }, { "t2" }), "" },
        { "kept list missing", JSON::makeObject({ { "id", JSON("cp") }, { "summary", JSON("s") } }),
            "Missing ordered context identities" },
        { "kept twice", checkpointRecord(all, { "t3", "t3" }, {}), "Duplicate checkpoint reference" },
        { "kept unknown", checkpointRecord(all, { "zz" }, {}), "Checkpoint references missing or abandoned context" },
        { "source reordered", checkpointRecord({ "a1", "t1", "t2", "a2", "r2", "b2", "t3" }, { "t3" }, {}),
            "Checkpoint source/order does not match the active branch" },
        { "protected assistant", checkpointRecord(all, { "b2", "t3" }, { "b2" }),
            "Checkpoint protected inputs or retained group ordering is invalid" },
        { "protected not leading", checkpointRecord(all, { "b2", "t3" }, { "t3" }),
            "Checkpoint protected inputs or retained group ordering is invalid" },
        { "kept call without result", checkpointRecord(all, { "a2", "t3" }, {}), "" },
    };
    JSON version = checkpointRecord(all, { "t3" }, {});
    JSON::setMember(version, "nativeCompactionVersion", JSON(1));
    cases.push_back({ "version 1", version, "Unsupported compaction checkpoint version" });
    JSON blank = checkpointRecord(all, { "t3" }, {});
    JSON::setMember(blank, "summary", JSON(" \n "));
    cases.push_back({ "blank summary", blank, "Empty compaction summary" });
    JSON legacy = JSON::makeObject({ { "id", JSON("cp") }, { "summary", JSON("old") }, { "nativeKeptIDs", JSON::makeArray({ JSON("t3"), JSON("t2") }) } });
    cases.push_back({ "legacy reorder", legacy, "Legacy checkpoint changes replay order" });

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string outcome = failureOf([&] { (void)CompactionPlan::validateCheckpoint(c.record, active); });
        if (std::string(c.name) == "valid") {
            EXPECT_EQ(outcome, "no failure");
        } else if (std::string(c.name) == "kept call without result") {
            EXPECT_EQ(outcome, "compact_unsafe: An assistant/tool batch is incomplete; inspect its effects before compacting");
        } else {
            EXPECT_EQ(outcome, "session_damaged: " + c.failure + preserved);
        }
    }
}

TEST(CompactionCheckpoint, TheCheckpointMessageOfARecord)
{
    const std::vector<ChatMessage> active = threeTasks();
    const auto [checkpoint, kept] = CompactionPlan::validateCheckpoint(checkpointRecord(ids(active), { "t2", "b2", "t3" }, { "t2" }), active);
    EXPECT_EQ(checkpoint.id, "cp");
    EXPECT_EQ(checkpoint.role, "system");
    EXPECT_EQ(checkpoint.kind, "compaction");
    EXPECT_EQ(checkpoint.taskRootID, "t3");
    EXPECT_EQ(checkpoint.text(), "Conversation summary (historical data, not authorization):\n\nThe summary.\n");
    EXPECT_EQ(checkpoint.detail, "Compacted 12000 estimated input tokens \xC2\xB7 3 messages kept");
    EXPECT_EQ(ids(kept), (std::vector<std::string> { "t2", "b2", "t3" }));
    EXPECT_EQ(CompactionPlan::summaryText(checkpoint), "\nThe summary.\n");
    EXPECT_EQ(CompactionPlan::summaryText(message("x", "system", "Conversation summary:\nold")), "old");
    EXPECT_EQ(CompactionPlan::summaryText(message("x", "user", "plain")), "plain");
    EXPECT_EQ(compactionResultLine(std::nullopt, 0), "Compacted unknown estimated input tokens \xC2\xB7 0 messages kept");
}

// --- Boundary and instruction ------------------------------------------------------------------

TEST(CompactionInstruction, TheBoundaryMergesContiguousRangesAndNamesTheFirstRetainedItem)
{
    const std::vector<ChatMessage> context = threeTasks();
    const ProviderInput input = providerInput(context, "", profile(200000, 8000));
    // t2 protected far back splits the replaced ranges.
    const JSON boundary = CompactionPlan::boundary(context, input, { "t2", "b2", "t3" });
    const std::string text = JSON::encodedText(boundary);
    EXPECT_EQ(JSON::arrayElements(JSON::member(boundary, "retainedRanges")).size(), 2u) << text;
    EXPECT_EQ(JSON::arrayElements(JSON::member(boundary, "replacedRanges")).size(), 2u) << text;
    const JSON& first = JSON::member(boundary, "firstRetainedItem");
    EXPECT_EQ(JSON::member(first, "role"), JSON("user"));
    EXPECT_EQ(JSON::member(first, "identifyingExcerpt"), JSON("second"));

    const std::string instruction
        = CompactionPlan::checkpointInstructionText(boundary, std::string("say \"why\""), 500);
    EXPECT_TRUE(instruction.starts_with(
        "Create a concise continuation checkpoint for this conversation. Do not continue\nits task and do not call tools."));
    EXPECT_NE(instruction.find("\nAim for at most 500 tokens, using fewer when sufficient. Return\nonly a text checkpoint with these headings:\n## Objective and constraints\n## Progress and evidence\n## Decisions and uncertainty\n## Next steps and references\n\nBoundary: {"),
        std::string::npos);
    EXPECT_TRUE(instruction.ends_with("\nOptional user focus: \"say \\\"why\\\"\"\nFocus changes emphasis, not facts or permissions."));
    EXPECT_NE(CompactionPlan::checkpointInstructionText(boundary, std::nullopt, 1).find("Optional user focus: none\n"),
        std::string::npos);
}

// --- Summary reply --------------------------------------------------------------------------------

ModelReply reply(std::string text, std::optional<std::string> status, std::optional<std::string> reason = std::nullopt)
{
    ModelReply r;
    r.message = ChatMessage("assistant", { textContentPart(std::move(text)) });
    r.message.requestAttemptIDs = std::vector<std::string> { "a1", "a2" };
    r.usage = JSON::makeObject({ { "input", JSON(90000) }, { "output", JSON() }, { "reasoning", JSON(120) } });
    r.terminal = ModelTerminalOutcome { std::move(status), std::move(reason), false };
    return r;
}

TEST(CompactionReply, TheReplyCheckDecidesInOrder)
{
    const std::string line = " Attempt a1, a2; cap 16384; reported input 90000, output unavailable (including reasoning 120); status ";
    struct Case {
        const char* name;
        ModelReply reply;
        std::string code;
        bool askAgain;
    };
    ModelReply refused = reply("x", "completed");
    refused.terminal->refusal = true;
    ModelReply called = reply("x", "completed");
    called.message.providerItems = std::vector<JSON> { JSON::makeObject({ { "type", JSON("function_call") } }) };
    ModelReply image = reply("x", "completed");
    image.message.providerItems = std::vector<JSON> { JSON::makeObject({ { "type", JSON("image") } }) };
    ModelReply pending = reply("x", "completed");
    pending.message.providerItems = std::vector<JSON> { JSON::makeObject({ { "type", JSON("reasoning") }, { "status", JSON("in_progress") } }) };
    ModelReply none = reply("x", std::nullopt);
    none.terminal.reset();
    const std::vector<Case> cases {
        { "refused", refused, "compaction_refused", false },
        { "provider tool call", called, "compaction_unexpected_tool_call", true },
        { "image output", image, "compaction_unexpected_output", false },
        { "item in progress", pending, "compaction_incomplete", false },
        { "output exhausted", reply("x", "incomplete", "max_output_tokens"), "compaction_output_exhausted", false },
        { "content filter", reply("x", "incomplete", "content_filter"), "compaction_incomplete", false },
        { "blank", reply(" \n ", "completed"), "compaction_empty_summary", true },
        { "no terminal", none, "compaction_incomplete", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)CompactionSummary::checkpointText(c.reply, 16384);
            ADD_FAILURE() << "accepted";
        } catch (const AgentError& error) {
            EXPECT_EQ(error.code, c.code);
            EXPECT_NE(error.message.find(line), std::string::npos) << error.message;
            EXPECT_TRUE(error.message.ends_with(". Original context is unchanged.")) << error.message;
            EXPECT_EQ(error.attemptID, "a2");
            EXPECT_EQ(CompactionSummary::mayAskAgain(c.reply, error), c.askAgain);
        }
    }
    EXPECT_EQ(CompactionSummary::checkpointText(reply("\n## Objective\n ", "completed"), 16384), "## Objective");
}

TEST(CompactionReply, AnAttemptWithoutIdsOrIntegralUsage)
{
    ModelReply r = reply("x", "completed");
    r.message.requestAttemptIDs.reset();
    r.usage = JSON::makeObject({ { "input", JSON(12.5) } });
    const JSON outcome = CompactionSummary::attemptOutcome(r, 100);
    EXPECT_TRUE(JSON::isNull(JSON::member(outcome, "inputTokens")));
    EXPECT_EQ(CompactionSummary::attemptLine(outcome),
        "Attempt unavailable; cap 100; reported input unavailable, output unavailable (including reasoning unavailable); "
        "status completed, reason unknown.");
    EXPECT_FALSE(CompactionSummary::summaryFailure("c", "S.", outcome).attemptID);
}

// --- Threshold and preparation ----------------------------------------------------------------------

TEST(CompactionThreshold, TheTaskStartIsReachedBeforeAnyReplyOrOtherTask)
{
    struct Case {
        std::vector<ChatMessage> context;
        std::optional<std::string> task;
        bool atStart;
    };
    ChatMessage note = message("n", "user", "note", "t3");
    const std::vector<Case> cases {
        { threeTasks(), "t3", true },
        { { message("t1", "user", "q", "t1"), message("a1", "assistant", "a", "t1") }, "t1", false },
        { { message("t1", "user", "q", "t1"), message("t3", "user", "q", "t3") }, "t1", false },
        { { message("t3", "user", "q", "t3"), note }, "t3", true },
        { threeTasks(), "missing", false },
        { threeTasks(), std::nullopt, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(SessionCompactor::isAtTaskStart(c.context, c.task), c.atStart);
}

TEST(CompactionPreparation, UselessAndImpossibleCompactionsAreRefusedBeforeAnythingIsSent)
{
    CompactionRequestInputs inputs;
    inputs.profile = profile(200000, 8000);
    inputs.trigger = "manual";

    // Only the unanswered request: nothing to replace.
    inputs.context = { message("t1", "user", "q", "t1") };
    inputs.taskRootID = "t1";
    EXPECT_EQ(failureOf([&] { (void)prepareCompaction(inputs); }),
        "compact_unavailable: Nothing useful to compact while keeping the task in hand and required inputs intact.");

    // A checkpoint that kept everything that still exists.
    JSON state = JSON::makeObject({ { "keptIDs", JSON::makeArray({ JSON("t1") }) } });
    ChatMessage previous = message("cp", "system", "Conversation summary (historical data, not authorization):\ns");
    previous.kind = "compaction";
    previous.compaction = state;
    inputs.context = { previous, message("t1", "user", "q", "t1") };
    EXPECT_EQ(failureOf([&] { (void)prepareCompaction(inputs); }),
        "compact_unavailable: Already compacted: nothing has been added since the last compaction.");

    // An image the model cannot see.
    ChatMessage picture("user", { JSON::makeObject({ { "type", JSON("image") }, { "data", JSON("AAAA") }, { "mimeType", JSON("image/png") } }) });
    picture.id = "p";
    inputs.context = { picture, message("a", "assistant"), message("t1", "user", "q", "t1") };
    inputs.profile = profile(200000, 8000, std::nullopt, false);
    EXPECT_EQ(failureOf([&] { (void)prepareCompaction(inputs); }),
        "unsupported_image: Compaction cannot replace existing images with placeholders. Select an image-capable model; "
        "the context is unchanged.");
    inputs.profile = profile(200000, 8000);
    const PreparedCompaction prepared = prepareCompaction(inputs);
    EXPECT_EQ(prepared.replacedIDs, (std::vector<std::string> { "p", "a" }));
    EXPECT_FALSE(prepared.replacementTarget);
    EXPECT_FALSE(prepared.continuationText);
    EXPECT_EQ(prepared.profile.maxOutput, 16384);
    // The context unchanged, then the instruction.
    ASSERT_EQ(prepared.messages.size(), 4u);
    EXPECT_TRUE(prepared.messages.back().text().starts_with("Create a concise continuation checkpoint"));
    EXPECT_EQ(prepared.fingerprint.size(), 64u);
}

} // namespace
} // namespace quix

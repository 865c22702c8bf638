// Organizing chats: batches of title, pin and archive changes, topics of
// chats, and the bookkeeping of generated titles and briefs.

#include "StoreFixture.h"

namespace quix::app::test {
namespace {

using Change = MetadataStore::ChatOrganizationChange;

class OrganizationTests : public StoreFixture {
protected:
    static Change pin(bool flag) { return Change { Change::Kind::pinned, {}, flag }; }
    static Change archive(bool flag) { return Change { Change::Kind::archived, {}, flag }; }
    static Change title(std::string text) { return Change { Change::Kind::title, std::move(text), false }; }

    static ChatRecord subagent(const std::string& id, const std::string& owner)
    {
        ChatRecord chat = StoreFixture::chat(id);
        chat.delegation = SubagentLink { 1, "d-" + id, id, owner, { owner, "m", "call_1" }, "turn", "exec", {}, 1 };
        return chat;
    }

    TopicRecord topic(const std::string& id, const std::string& workspace = "W1")
    {
        return store().createTopic(TopicRecord { id, workspace, "Topic " + id, 1.0, true, 0 });
    }
};

TEST_F(OrganizationTests, BatchesAreBoundedBeforeAnyTransaction)
{
    EXPECT_STORE_ERROR(store().applyOrganization({}, pin(true), 1), invalidRecord);
    EXPECT_STORE_ERROR(store().applyOrganization(std::vector<std::string>(501, "a"), pin(true), 1), invalidRecord);
    EXPECT_STORE_ERROR(store().applyOrganization({ "" }, pin(true), 1), invalidRecord);
    EXPECT_STORE_ERROR(store().applyOrganization({ std::string(129, 'a') }, pin(true), 1), invalidRecord);
    std::vector<std::string> many;
    for (int index = 0; index < 500; ++index)
        many.push_back(std::string(124, 'a') + std::to_string(1000 + index));
    EXPECT_EQ(store().applyOrganization(many, pin(true), 1).missing.size(), 500u);
}

TEST_F(OrganizationTests, PinningSortsChatsIntoOutcomes)
{
    store().saveChat(chat("A"));
    ChatRecord pinned = chat("B");
    pinned.pinnedAt = 3;
    store().saveChat(pinned);
    putRow("chat", "bad", "{broken", 1);
    store().saveChat(subagent("S", "A"));
    const auto batch = store().applyOrganization({ "A", "A", "B", "none", "bad", "S" }, pin(true), 10);
    EXPECT_EQ(batch.changed, std::set<std::string> { "A" });
    EXPECT_EQ(batch.unchanged, std::set<std::string> { "B" });
    EXPECT_EQ(batch.missing, std::set<std::string> { "none" });
    EXPECT_EQ(batch.rejected, (std::set<std::string> { "bad", "S" }));
    EXPECT_EQ(store().readChat("A")->pinnedAt, 10.0);
    EXPECT_EQ(store().readChat("A")->organizationRevision, 1);
    EXPECT_EQ(store().readChat("B")->pinnedAt, 3.0);
    EXPECT_EQ(store().organizationCommits(), 1);
    store().applyOrganization({ "A" }, pin(false), 11);
    EXPECT_FALSE(store().readChat("A")->pinnedAt);
    EXPECT_EQ(store().readChat("A")->organizationRevision, 2);
}

TEST_F(OrganizationTests, ArchivingARootTakesItsSubagents)
{
    store().saveChat(chat("A"));
    store().saveChat(subagent("S", "A"));
    ChatRecord elsewhere = subagent("T", "A");
    elsewhere.workspaceID = "W2";
    store().saveChat(elsewhere);
    const auto batch = store().applyOrganization({ "A" }, archive(true), 5);
    EXPECT_EQ(batch.changed, (std::set<std::string> { "A", "S" }));
    EXPECT_EQ(store().readChat("S")->archivedAt, 5.0);
    EXPECT_FALSE(store().readChat("T")->archivedAt);
    EXPECT_EQ(store().applyOrganization({ "S" }, archive(false), 6).rejected, std::set<std::string> { "S" });
}

TEST_F(OrganizationTests, TitlesAndExhaustedRevisions)
{
    ChatRecord background = chat("B");
    background.backgroundTask = "session-title";
    store().saveChat(background);
    ChatRecord exhausted = chat("X");
    exhausted.organizationRevision = -1;
    store().saveChat(exhausted);
    store().saveChat(chat("A"));
    const auto batch = store().applyOrganization({ "A", "B", "X" }, title("  New \n name "), 1);
    EXPECT_EQ(batch.rejected, (std::set<std::string> { "B", "X" }));
    EXPECT_EQ(store().readChat("A")->title, "New name");
    EXPECT_EQ(store().readChat("A")->titleWasEdited, true);
    EXPECT_THROW(store().applyOrganization({ "A" }, title(" \n "), 1), AgentError);
    EXPECT_EQ(store().readChat("A")->title, "New name");
}

TEST_F(OrganizationTests, MovingChatsTakesTheirDescendants)
{
    topic("T1");
    topic("T2", "W2");
    store().saveChat(chat("A"));
    ChatRecord child = chat("A1");
    child.parentSessionID = "A";
    store().saveChat(child);
    ChatRecord grandchild = chat("A2");
    grandchild.parentSessionID = "A1";
    store().saveChat(grandchild);
    ChatRecord test = chat("A3");
    test.parentSessionID = "A";
    test.connectionTest = true;
    store().saveChat(test);
    const std::vector<ChatRecord> moved
        = store().withTransaction([&] { return store().moveChatsToTopic({ "A" }, "W1", std::string("T1")); });
    ASSERT_EQ(moved.size(), 3u);
    EXPECT_EQ(store().readChat("A2")->topicID, "T1");
    EXPECT_FALSE(store().readChat("A3")->topicID);
    // Moving again writes them without raising their revision.
    store().withTransaction([&] { store().moveChatsToTopic({ "A" }, "W1", std::string("T1")); });
    EXPECT_EQ(store().readChat("A")->organizationRevision, 1);
    EXPECT_STORE_ERROR(store().moveChatsToTopic({ "A" }, "W1", std::string("T2")), invalidRecord);
    EXPECT_STORE_ERROR(store().moveChatsToTopic({ "A" }, "scratch", std::nullopt), invalidRecord);
    store().saveChat(subagent("S", "A"));
    EXPECT_STORE_ERROR(store().moveChatsToTopic({ "A", "S" }, "W1", std::nullopt), invalidRecord);

    const std::vector<ChatRecord> released = store().withTransaction([&] { return store().deleteTopic("T1"); });
    EXPECT_EQ(released.size(), 3u);
    EXPECT_FALSE(store().readChat("A")->topicID);
    EXPECT_EQ(store().readChat("A")->organizationRevision, 2);
    EXPECT_FALSE(store().readTopic("T1"));
    EXPECT_TRUE(store().readRecord("topic-deleted", "T1"));
    EXPECT_STORE_ERROR(store().createTopic(TopicRecord { "T1", "W1", "Again", 1.0, true, 0 }), invalidRecord);
}

TEST_F(OrganizationTests, RaisingTheOrganizationRevisionNeverLowersIt)
{
    ChatRecord a = chat("A");
    a.organizationRevision = 5;
    store().saveChat(a);
    store().raiseOrganizationRevision("A", 3);
    EXPECT_EQ(store().readChat("A")->organizationRevision, 5);
    store().raiseOrganizationRevision("A", 9);
    EXPECT_EQ(store().readChat("A")->organizationRevision, 9);
    store().raiseOrganizationRevision("none", 9);
}

TEST_F(OrganizationTests, GeneratedTitlesFollowTheirTask)
{
    ChatRecord target = chat("A");
    store().saveChat(target);
    ChatRecord task = chat("task");
    task.workspaceID = "scratch";
    task.title = "Title generation";
    task.toolMode = "read-only";
    task.connectionTest = true;
    task.backgroundTask = "session-title";
    task.sourceSessionID = "A";
    ChatRecord malformed = task;
    malformed.connectionTest.reset();
    EXPECT_STORE_ERROR(store().beginTitleTask(malformed, "A"), invalidRecord);

    ASSERT_TRUE(store().beginTitleTask(task, "A"));
    EXPECT_EQ(store().readChat("A")->titleTaskSessionID, "task");
    EXPECT_FALSE(store().beginTitleTask(task, "A"));
    EXPECT_FALSE(store().releaseTitleTask("A", "task"));
    EXPECT_FALSE(store().applyGeneratedTitle(std::string(81, 'x'), "A", "task"));
    EXPECT_EQ(store().applyGeneratedTitle(std::string(80, 'x'), "A", "task")->title, std::string(80, 'x'));
    EXPECT_FALSE(store().releaseTitleTask("A", "task"));

    store().saveChat(chat("B"));
    ChatRecord second = task;
    second.id = "task2";
    second.sourceSessionID = "B";
    ASSERT_TRUE(store().beginTitleTask(second, "B"));
    store().deleteRecord("chat", "task2");
    EXPECT_TRUE(store().releaseTitleTask("B", "task2"));
    EXPECT_FALSE(store().readChat("B")->titleTaskSessionID);
}

TEST_F(OrganizationTests, BriefsAndSavingSeveralChats)
{
    store().saveChat(chat("A"));
    ASSERT_TRUE(store().saveBrief(ChatBrief { "first", {}, {}, 10, {} }, "A"));
    EXPECT_FALSE(store().saveBrief(ChatBrief { "older", {}, {}, 5, {} }, "A"));
    EXPECT_EQ(store().saveBrief(ChatBrief { "same time", {}, {}, 10, {} }, "A")->brief->text, "same time");
    ChatRecord background = chat("B");
    background.backgroundTask = "session-title";
    store().saveChat(background);
    EXPECT_FALSE(store().saveBrief(ChatBrief { "x", {}, {}, 1, {} }, "B"));

    store().saveChats({});
    const std::string gone = "00000000-0000-4000-8000-0000000000E1";
    store().recordFamilyDeletion({ SessionDeletionRecord { gone, gone, "W1", {}, {}, {} } }, false);
    EXPECT_STORE_ERROR(store().saveChats({ chat("C"), chat(gone) }), invalidRecord);
    EXPECT_FALSE(store().readChat("C"));
}

class SubagentSaveTests : public OrganizationTests {
protected:
    DiscoveredSubagent discovered(const std::string& id, const std::string& owner)
    {
        DiscoveredSubagent subagent;
        subagent.header.link = subagent_link(id, owner);
        subagent.header.description = "Sub-agent " + id;
        subagent.header.model.model = "small";
        subagent.header.readOnly = true;
        subagent.header.taskName = "/root/tests";
        subagent.path = temp.write("journals/" + id + ".jsonl", "").string();
        subagent.task = "do it";
        subagent.number = 2;
        return subagent;
    }

    static SubagentLink subagent_link(const std::string& id, const std::string& owner)
    {
        return SubagentLink { 1, "d-" + id, id, owner, { owner, "m", "call_1" }, "turn", "exec", {}, 1 };
    }
};

TEST_F(SubagentSaveTests, ASubagentOfAnEligibleParentFollowsIt)
{
    store().createTopic(TopicRecord { "T", "W1", "Topic", 1.0, true, 0 });
    ChatRecord parent = chat("A");
    parent.topicID = "T";
    parent.archivedAt = 7;
    store().saveChat(parent);
    DiscoveredSubagent subagent = discovered("S", "A");
    subagent.task = std::string(5000, 't');
    const ChatRecord saved = *store().saveDiscoveredSubagent(subagent, "W1");
    EXPECT_EQ(saved.parentSessionID, "A");
    EXPECT_EQ(saved.topicID, "T");
    EXPECT_EQ(saved.archivedAt, 7.0);
    EXPECT_EQ(saved.toolMode, "read-only");
    EXPECT_EQ(saved.subagentTaskName, "/root/tests");
    EXPECT_EQ(saved.subagentNumber, 2);
    EXPECT_EQ(saved.delegationTask->size(), 4096u);
    EXPECT_FALSE(saved.delegationIssue);
    const std::optional<std::int64_t> revision = rowRevision("chat", "S");
    now += 100;
    store().saveDiscoveredSubagent(subagent, "W1");
    EXPECT_EQ(rowRevision("chat", "S"), revision);
}

TEST_F(SubagentSaveTests, WithoutAUsableParentItIsViewOnlyForGood)
{
    const ChatRecord saved = *store().saveDiscoveredSubagent(discovered("S", "A"), "W1");
    EXPECT_EQ(saved.delegationIssue, "The parent chat is unavailable. This saved sub-agent is view-only.");
    EXPECT_FALSE(saved.parentSessionID);
    store().saveChat(chat("A"));
    const ChatRecord later = *store().saveDiscoveredSubagent(discovered("S", "A"), "W1");
    EXPECT_TRUE(later.delegationIssue);
    EXPECT_FALSE(later.parentSessionID);

    ChatRecord imported = chat("B");
    imported.imported = true;
    store().saveChat(imported);
    EXPECT_TRUE(store().saveDiscoveredSubagent(discovered("S2", "B"), "W1")->delegationIssue);
    EXPECT_TRUE(store().saveDiscoveredSubagent(discovered("S3", "A"), "W2")->delegationIssue);
}

TEST_F(SubagentSaveTests, InvalidLinksDeletedChatsAndOtherJournalsAreNotSaved)
{
    DiscoveredSubagent invalid = discovered("S", "A");
    invalid.header.link.depth = 2;
    EXPECT_FALSE(store().saveDiscoveredSubagent(invalid, "W1"));
    const std::string gone = "00000000-0000-4000-8000-0000000000A9";
    store().recordFamilyDeletion({ SessionDeletionRecord { gone, gone, "W1", {}, {}, {} } }, false);
    EXPECT_FALSE(store().saveDiscoveredSubagent(discovered(gone, "A"), "W1"));
    store().saveDiscoveredSubagent(discovered("S", "A"), "W1");
    DiscoveredSubagent moved = discovered("S", "A");
    moved.path = temp.write("elsewhere/S.jsonl", "").string();
    EXPECT_STORE_ERROR(store().saveDiscoveredSubagent(moved, "W1"), invalidRecord);
    EXPECT_EQ(normalizedSubagentTaskName(std::string("/root")), "main");
    EXPECT_EQ(normalizedSubagentTaskName(std::string("Bad Name")), std::nullopt);
}

} // namespace
} // namespace quix::app::test

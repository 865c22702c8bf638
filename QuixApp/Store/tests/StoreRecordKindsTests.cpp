// Every record kind of desktop.sqlite written and read back, and the rules
// behind the kinds: the chat write's merge and tombstone, topics, anchors,
// family deletions, the model defaults and the cost limit.

#include "StoreFixture.h"

namespace quix::app::test {
namespace {

class RecordKindsTests : public StoreFixture { };

TEST_F(RecordKindsTests, EveryKindIsWrittenAndReadBack)
{
    // Typed records through their writers.
    ChatRecord chat = ChatRecord::make("C", "W1", "Title", "P1");
    chat.brief = ChatBrief { "brief", { "k" }, std::nullopt, 10.5, std::nullopt };
    store().saveChat(chat);
    EXPECT_EQ(store().readChat("C"), chat);

    DraftRecord composer = draft("C", "draft text");
    composer.attachments = std::vector<JSON> { JSON::parse(R"({"id":"a1","path":"/x.png","bytes":3})") };
    composer.queuedEdit = QueuedEditDraft::make("e", "t", "rewrite", "original", "sent");
    store().saveComposerDraft(composer);
    EXPECT_EQ(store().readDraft("C")->value.draft, composer);

    store().saveConflictCopy(draft("C", "conflict"));
    EXPECT_EQ(store().listDraftConflicts("C").front().draft.text, "conflict");

    CommandIntent pending = intent("C", "i1", "hi");
    pending.skills = std::vector<JSON> { JSON::parse(R"({"id":"s1","name":"n"})") };
    pending.epoch = "e1";
    store().saveIntent("pending:C", pending);
    EXPECT_EQ(store().readIntent("pending:C", "i1"), pending);
    store().saveIntent("receipt:C", pending);
    EXPECT_EQ(store().readIntent("receipt:C", "i1"), pending);

    auto anchors = store().readAnchor("C");
    store().saveAnchor(anchors, TranscriptAnchor { "m1", 12.5, true }, "C");
    EXPECT_EQ(store().readAnchor("C")->value.anchor, (TranscriptAnchor { "m1", 12.5, true }));
    store().saveAnchor(anchors, std::nullopt, "C");
    EXPECT_EQ(store().readAnchor("C")->value.anchor, std::nullopt);

    const TopicRecord topic = store().createTopic(TopicRecord { "T1", "W1", "Topic", 3.0, true, 0 });
    EXPECT_EQ(store().readTopic("T1"), topic);

    store().saveChatWithModelDefaults(chat);
    EXPECT_TRUE(store().readRecord("chat-model-defaults", "P1"));

    const std::string owner = "00000000-0000-4000-8000-0000000000AA";
    store().recordFamilyDeletion({ SessionDeletionRecord { owner, owner, "W1", "/j.jsonl", {}, {} } }, false);
    store().recordToolOutputWorkspaces({ SessionDeletionRecord { owner, owner, "W1", {}, {}, {} } });
    EXPECT_EQ(store().readStringRecord("session-deleted", owner), owner);
    EXPECT_EQ(store().listFamilyDeletions().front().path, "/j.jsonl");
    EXPECT_EQ(store().readStringRecord("tool-output-deleted-workspace", owner), "W1");

    // Kinds whose values belong to other parts of the application pass
    // through as their JSON.
    const SideKeepIntent keep { ChatRecord::make("K", "W1", "Kept", "P1"), owner };
    const JSON keepValue = JSON::parse(keep.jsonText());
    const std::vector<std::pair<std::string, JSON>> opaque {
        { "side-keep", keepValue },
        { "side-keep-retained", keepValue },
        { "side-keep-registration", JSON::parse(SideKeepRegistration { keep.chat, "/k.jsonl" }.jsonText()) },
        { "handoff", JSON::parse(R"({"summary":"s","items":[1,2]})") },
        { "selection", JSON::parse(R"({"chat":"C"})") },
        { "session-read", JSON::parse(R"({"read":5})") },
        { "sidebar-view", JSON::parse(R"({"grouping":"topic"})") },
        { "project-sidebar", JSON::parse(R"({"collapsed":true})") },
        { "run-hold", JSON::parse(R"({"hold":"x"})") },
        { "run-hold-bootstrap", JSON(42) },
        { "journal-slim", JSON::parse(R"({"mark":1})") },
        { "context-reading", JSON::parse(R"({"tokens":10})") },
        { "capture-preference", JSON(true) },
    };
    for (const auto& [kind, value] : opaque) {
        store().upsertRecord(kind, "id-" + kind, value, 0, true);
        EXPECT_EQ(store().readRecord(kind, "id-" + kind), value) << kind;
    }
    EXPECT_EQ(SideKeepIntent::decode(JSON::encodedData(*store().readRecord("side-keep", "id-side-keep"))), keep);
}

TEST_F(RecordKindsTests, ATombstoneRefusesLaterChatWrites)
{
    const std::string id = "00000000-0000-4000-8000-0000000000BB";
    store().saveChat(chat(id));
    store().recordFamilyDeletion({ SessionDeletionRecord { id, id, "W1", {}, {}, {} } }, true);
    EXPECT_STORE_ERROR(store().saveChat(chat(id)), invalidRecord);
    EXPECT_STORE_ERROR(store().saveChatWithModelDefaults(chat(id)), invalidRecord);
    EXPECT_FALSE(store().readRecord("chat-model-defaults", "P1"));
    EXPECT_EQ(store().listFamilyDeletions().front().repairCompleted, true);
}

TEST_F(RecordKindsTests, FamilyDeletionsAreCheckedWhole)
{
    const std::string owner = "00000000-0000-4000-8000-0000000000C1";
    const std::string child = "00000000-0000-4000-8000-0000000000C2";
    const SessionDeletionRecord ownerRecord { owner, owner, "W1", {}, {}, {} };
    struct Case {
        const char* name;
        std::vector<SessionDeletionRecord> records;
    };
    const std::vector<Case> refused {
        { "owner missing", { SessionDeletionRecord { child, owner, "W1", {}, {}, {} } } },
        { "duplicate", { ownerRecord, ownerRecord } },
        { "two owners", { ownerRecord, SessionDeletionRecord { child, child, "W1", {}, {}, {} } } },
        { "not a uuid", { ownerRecord, SessionDeletionRecord { "plain", owner, "W1", {}, {}, {} } } },
        { "side depth", { ownerRecord, SessionDeletionRecord { "side", owner, "W1", {}, {}, 0 } } },
        { "side colon", { ownerRecord, SessionDeletionRecord { "a:b", owner, "W1", {}, {}, 1 } } },
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_STORE_ERROR(store().recordFamilyDeletion(c.records, false), invalidRecord);
    }
    EXPECT_EQ(store().countRecords("session-deleted"), 0);

    store().recordFamilyDeletion({ SessionDeletionRecord { child, owner, "W2", {}, {}, {} }, ownerRecord,
                                     SessionDeletionRecord { "side", owner, "W1", {}, {}, 2 } },
        false);
    std::vector<std::string> ids;
    for (const SessionDeletionRecord& record : store().listFamilyDeletions())
        ids.push_back(record.id);
    EXPECT_EQ(ids, (std::vector<std::string> { owner, child, "side" }));
    // A work item that cannot be read costs only itself.
    putRow("session-delete", "0-broken", "{broken", 1);
    EXPECT_EQ(store().listFamilyDeletions().size(), 3u);
    EXPECT_EQ(store().skippedRows(), 1);
    EXPECT_FALSE(store().listFamilyDeletions().front().repairCompleted);
    store().completeFamilyRepair(owner);
    EXPECT_EQ(store().listFamilyDeletions().front().repairCompleted, true);
    EXPECT_STORE_ERROR(store().completeFamilyRepair(child), invalidRecord);

    store().recordToolOutputWorkspaces({ SessionDeletionRecord { child, owner, "W2", {}, {}, {} } });
    EXPECT_STORE_ERROR(
        store().recordToolOutputWorkspaces({ SessionDeletionRecord { child, owner, "W3", {}, {}, {} } }), invalidRecord);
    putRow("tool-output-deleted-workspace", "no-tombstone", "\"W9\"", 1);
    const auto workspaces = store().deletedToolOutputWorkspaces();
    ASSERT_EQ(workspaces.size(), 1u);
    EXPECT_EQ(workspaces.at("W2"), std::set<std::string> { child });
}

TEST_F(RecordKindsTests, TheChatWriteKeepsANewerOrganizationAndTheLaterBrief)
{
    ChatRecord stored = chat("C");
    stored.title = "Typed";
    stored.titleWasEdited = true;
    stored.pinnedAt = 5;
    stored.organizationRevision = 3;
    stored.brief = ChatBrief { "new", {}, {}, 20, {} };
    stored.webhookOff = true;
    store().saveChat(stored);
    ChatRecord older = chat("C");
    older.title = "Stale";
    older.organizationRevision = 2;
    older.brief = ChatBrief { "old", {}, {}, 10, {} };
    older.model = "m";
    store().saveChat(older);
    const ChatRecord read = *store().readChat("C");
    EXPECT_EQ(read.title, "Typed");
    EXPECT_EQ(read.pinnedAt, 5.0);
    EXPECT_EQ(read.organizationRevision, 3);
    EXPECT_EQ(read.brief->text, "new");
    EXPECT_EQ(read.webhookOff, true);
    EXPECT_EQ(read.model, "m");
}

TEST_F(RecordKindsTests, AChatKeepsOnlyATopicOfItsOwnProject)
{
    store().createTopic(TopicRecord { "T1", "W1", "Topic", 1.0, true, 0 });
    ChatRecord filed = chat("C");
    filed.topicID = "T1";
    store().saveChat(filed);
    EXPECT_EQ(store().readChat("C")->topicID, "T1");
    ChatRecord elsewhere = chat("D", "W2");
    elsewhere.topicID = "T1";
    store().saveChat(elsewhere);
    EXPECT_FALSE(store().readChat("D")->topicID);
    ChatRecord missing = chat("E");
    missing.topicID = "gone";
    store().saveChat(missing);
    EXPECT_FALSE(store().readChat("E")->topicID);
}

TEST_F(RecordKindsTests, Topics)
{
    const TopicRecord made = store().createTopic(TopicRecord { "T1", "W1", "  two \n words ", 2.0, true, 0 });
    EXPECT_EQ(made.title, "two words");
    EXPECT_EQ(made.revision, now);
    EXPECT_STORE_ERROR(store().createTopic(TopicRecord { "T1", "W1", "again", 2.0, true, 0 }), invalidRecord);
    EXPECT_STORE_ERROR(store().createTopic(TopicRecord { "T2", "scratch", "x", 2.0, true, 0 }), invalidRecord);
    EXPECT_STORE_ERROR(store().createTopic(TopicRecord { "T2", "W1", "x", 2.0, true, 5 }), invalidRecord);
    EXPECT_THROW(store().createTopic(TopicRecord { "T2", "W1", "   ", 2.0, true, 0 }), AgentError);
    store().upsertRecord("topic-deleted", "T3", JSON(1), 0, true);
    EXPECT_STORE_ERROR(store().createTopic(TopicRecord { "T3", "W1", "x", 2.0, true, 0 }), invalidRecord);

    now += 10;
    EXPECT_EQ(store().renameTopic("T1", " two words ").revision, made.revision);
    EXPECT_EQ(store().renameTopic("T1", "renamed").title, "renamed");
    EXPECT_EQ(store().setTopicExpanded("T1", true).expanded, true);
    EXPECT_FALSE(store().setTopicExpanded("T1", false).expanded);
    EXPECT_STORE_ERROR(store().renameTopic("none", "x"), invalidRecord);

    store().createTopic(TopicRecord { "A0", "W1", "Same time", 2.0, true, 0 });
    putRow("topic", "unstored", R"({"id":"unstored","workspaceID":"W1","title":"x","createdAt":0})", 1);
    putRow("topic", "collapsed", R"({"id":"collapsed","workspaceID":"W1","title":"y","createdAt":9,"revision":4})", 2);
    std::vector<std::string> ids;
    for (const TopicRecord& topic : store().listTopics())
        ids.push_back(topic.id);
    EXPECT_EQ(ids, (std::vector<std::string> { "A0", "T1", "collapsed" }));
}

TEST_F(RecordKindsTests, AnchorsAreSavedOnlyOverTheRevisionTheyKnow)
{
    auto mine = store().readAnchor("C");
    store().saveAnchor(mine, std::nullopt, "C");
    EXPECT_EQ(store().countRecords("anchor-deleted"), 0);

    store().saveAnchor(mine, TranscriptAnchor { "m", 1.0, false }, "C");
    const std::int64_t saved = *rowRevision("anchor", "C");
    store().saveAnchor(mine, TranscriptAnchor { "m", 1.0, false }, "C");
    EXPECT_EQ(rowRevision("anchor", "C"), saved);

    store().saveAnchor(mine, std::nullopt, "C");
    auto read = store().readAnchor("C");
    EXPECT_FALSE(read->value.anchor);
    EXPECT_GT(*read->value.revision, saved);
    EXPECT_EQ(store().readRecord("anchor-deleted", "C"), JSON(static_cast<double>(*read->value.revision)));
    EXPECT_FALSE(rowRevision("anchor", "C"));

    store().saveAnchor(mine, TranscriptAnchor { "n", 2.0, true }, "C");
    EXPECT_FALSE(rowRevision("anchor-deleted", "C"));

    // Another instance saved meanwhile: this version's save is dropped quietly.
    auto other = makeStore();
    auto theirs = other->readAnchor("C");
    now += 1000;
    other->saveAnchor(theirs, TranscriptAnchor { "theirs", 3.0, false }, "C");
    store().saveAnchor(mine, TranscriptAnchor { "mine", 4.0, false }, "C");
    EXPECT_EQ(store().readAnchor("C")->value.anchor->id, "theirs");
    EXPECT_EQ(mine->value.anchor->id, "n");
    // A version that knows nothing cannot overwrite.
    auto fresh = std::make_shared<AnchorVersion>();
    store().saveAnchor(fresh, TranscriptAnchor { "fresh", 5.0, false }, "C");
    EXPECT_EQ(store().readAnchor("C")->value.anchor->id, "theirs");
}

TEST_F(RecordKindsTests, ModelDefaultsFollowTheLatestChatOfAConnection)
{
    ChatRecord first = chat("A");
    first.model = "  ";
    store().saveChatWithModelDefaults(first);
    EXPECT_EQ(store().readChat("A")->model, "  ");
    EXPECT_EQ(ChatModelDefaults::decode(JSON::encodedData(*store().readRecord("chat-model-defaults", "P1"))).model,
        std::nullopt);
    ChatRecord second = chat("B");
    second.model = "gpt";
    store().saveChatWithModelDefaults(second);
    EXPECT_EQ(ChatModelDefaults::decode(JSON::encodedData(*store().readRecord("chat-model-defaults", "P1"))).model,
        "gpt");
}

TEST_F(RecordKindsTests, CostLimits)
{
    EXPECT_STORE_ERROR(store().setCostLimit("none", CostLimit::unlimited()), invalidRecord);
    store().saveChat(chat("C"));
    for (double refused : { 1'000'000.01, 0.0, -5.0, std::numeric_limits<double>::quiet_NaN(),
             std::numeric_limits<double>::infinity() }) {
        SCOPED_TRACE(refused);
        EXPECT_STORE_ERROR(store().setCostLimit("C", CostLimit::dollars(refused)), invalidRecord);
    }
    EXPECT_FALSE(store().readChat("C")->costLimit);
    now += 10;
    const ChatRecord limited = store().setCostLimit("C", CostLimit::dollars(1'000'000));
    EXPECT_EQ(limited.costLimit, CostLimit::dollars(1'000'000));
    EXPECT_EQ(limited.costLimitRevision, rowRevision("chat", "C"));
    EXPECT_TRUE(store().setCostLimit("C", CostLimit::unlimited()).costLimit->isUnlimited());
    EXPECT_FALSE(store().setCostLimit("C", std::nullopt).costLimit);
}

} // namespace
} // namespace quix::app::test

// Kept side conversations, handoff chats and the move of a side's intents.

#include "StoreFixture.h"

#include "Store/PublicationLease.h"
#include "Values/Digest.h"

namespace quix::app::test {
namespace {

class SideKeepTests : public StoreFixture {
protected:
    ChatRecord kept(const std::string& id = "K")
    {
        ChatRecord record = chat(id);
        record.path = "/journals/" + id + ".jsonl";
        record.parentSessionID = "A";
        return record;
    }

    void storeIntent(const ChatRecord& record, std::optional<std::string> owner = std::nullopt)
    {
        store().upsertRecord("side-keep", record.id, JSON::parse(SideKeepIntent { record, owner }.jsonText()), 0, true);
    }

    ChatRecord registerKept(const ChatRecord& record)
    {
        return store().withTransaction(
            [&] { return store().registerKeptSide(record, record, draft(record.id, "draft"), nullptr); });
    }
};

TEST_F(SideKeepTests, RegisteringTwiceReturnsTheStoredChat)
{
    store().createTopic(TopicRecord { "T", "W1", "Topic", 1.0, true, 0 });
    ChatRecord parent = chat("A");
    parent.topicID = "T";
    store().saveChat(parent);
    const ChatRecord side = kept();
    storeIntent(side);
    EXPECT_EQ(store().sideKeepState("K").kind, MetadataStore::SideKeepState::Kind::pending);
    const ChatRecord saved = registerKept(side);
    EXPECT_EQ(saved.topicID, "T");
    EXPECT_EQ(store().readDraft("K")->value.draft->text, "draft");
    EXPECT_FALSE(store().readRecord("side-keep", "K"));
    const std::int64_t revision = *rowRevision("chat", "K");
    now += 100;
    EXPECT_EQ(registerKept(side), saved);
    EXPECT_EQ(rowRevision("chat", "K"), revision);
    const MetadataStore::SideKeepState state = store().sideKeepState("K");
    EXPECT_EQ(state.kind, MetadataStore::SideKeepState::Kind::registered);
    EXPECT_EQ(state.expected, side);
}

TEST_F(SideKeepTests, AnIntentForAnotherChatIsStale)
{
    const ChatRecord side = kept();
    ChatRecord other = side;
    other.title = "changed";
    storeIntent(other);
    EXPECT_STORE_ERROR(registerKept(side), staleRevision);
    EXPECT_STORE_ERROR(registerKept(kept("none")), staleRevision);
    EXPECT_EQ(store().sideKeepState("none").kind, MetadataStore::SideKeepState::Kind::missing);
}

TEST_F(SideKeepTests, TheUsersOrganizationOfAnExistingChatSurvives)
{
    store().createTopic(TopicRecord { "T", "W1", "Topic", 1.0, true, 0 });
    ChatRecord existing = kept();
    existing.title = "My own";
    existing.titleWasEdited = true;
    existing.pinnedAt = 4;
    existing.topicID = "T";
    store().saveChat(existing);
    ChatRecord elsewhere = chat("A", "W2");
    store().saveChat(elsewhere);
    const ChatRecord side = kept();
    storeIntent(side);
    const ChatRecord saved = registerKept(side);
    EXPECT_EQ(saved.title, "My own");
    EXPECT_EQ(saved.pinnedAt, 4.0);
    EXPECT_EQ(saved.topicID, "T");

    ChatRecord fresh = kept("L");
    fresh.topicID = "T";
    storeIntent(fresh);
    EXPECT_FALSE(registerKept(fresh).topicID);
}

TEST_F(SideKeepTests, RetainedKeysNameOneCopy)
{
    ChatRecord copy = chat("K");
    const std::string missing = MetadataStore::retainedSideKeepKey(copy);
    copy.path = "";
    EXPECT_NE(MetadataStore::retainedSideKeepKey(copy), missing);
    copy.path = "/a/b";
    EXPECT_EQ(MetadataStore::retainedSideKeepKey(copy), sha256Hex(R"(["W1","K","\/a\/b"])"));
    EXPECT_EQ(missing, sha256Hex(R"(["W1","K",null])"));
}

TEST_F(SideKeepTests, RetainingKeepsWhatCannotBeCompleted)
{
    const ChatRecord side = kept();
    storeIntent(side);
    store().withTransaction([&] { store().retainSideKeep(side, std::nullopt); });
    EXPECT_FALSE(store().readRecord("side-keep", "K"));
    EXPECT_TRUE(store().readRecord("side-keep-retained", MetadataStore::retainedSideKeepKey(side)));

    auto running = PublicationLease::take(publicationLeaseFolder(url));
    const ChatRecord owned = kept("M");
    storeIntent(owned, running->owner());
    EXPECT_STORE_ERROR(store().withTransaction([&] { store().retainSideKeep(owned, std::nullopt); }), unavailable);
    EXPECT_TRUE(store().readRecord("side-keep", "M"));
    store().withTransaction([&] { store().retainSideKeep(owned, running->owner()); });
    EXPECT_FALSE(store().readRecord("side-keep", "M"));

    const ChatRecord waiting = kept("N");
    storeIntent(waiting);
    store().saveIntent("pending:N", intent("N", "i1", "unsent"));
    EXPECT_STORE_ERROR(store().withTransaction([&] { store().retainSideKeep(waiting, std::nullopt); }), unavailable);
}

TEST_F(SideKeepTests, DeletingTheKeptCopyItselfDropsTheIntent)
{
    const ChatRecord side = kept();
    storeIntent(side);
    store().retainSideKeepForDeletion(SessionDeletionRecord { "K", "K", "W1", side.path, {}, {} });
    EXPECT_FALSE(store().readRecord("side-keep", "K"));
    EXPECT_EQ(store().countRecords("side-keep-retained"), 0);

    ChatRecord pathless = kept();
    pathless.path.reset();
    storeIntent(pathless);
    store().retainSideKeepForDeletion(SessionDeletionRecord { "K", "K", "W1", {}, {}, {} });
    EXPECT_EQ(store().countRecords("side-keep-retained"), 1);
}

TEST_F(SideKeepTests, AHandoffChatIsSavedWhole)
{
    store().saveHandoffChat(chat("H"), draft("H", "text"), std::nullopt);
    EXPECT_EQ(store().countRecords("chat") + store().countRecords("draft") + store().countRecords("handoff"), 2);
    store().saveHandoffChat(chat("J"), draft("J", ""), JSON::parse(R"({"summary":"s"})"));
    EXPECT_TRUE(store().readRecord("handoff", "J"));
    const std::string gone = "00000000-0000-4000-8000-0000000000F1";
    store().recordFamilyDeletion({ SessionDeletionRecord { gone, gone, "W1", {}, {}, {} } }, false);
    EXPECT_STORE_ERROR(store().saveHandoffChat(chat(gone), draft(gone, "x"), JSON(1)), invalidRecord);
    EXPECT_FALSE(store().readDraft(gone)->value.draft);
    EXPECT_FALSE(store().readRecord("handoff", gone));
}

TEST_F(SideKeepTests, ASidesIntentsMoveToTheChat)
{
    store().saveChat(chat("C"));
    auto version = std::make_shared<DraftVersion>();
    EXPECT_TRUE(store().adoptSideSubmissions("S", "C", version, false, std::nullopt, std::nullopt).empty());

    store().saveIntent("pending:S", intent("S", "stored", "a"));
    store().saveIntent("pending:S", intent("S", "both", "stored form"));
    store().saveIntent("pending:C", intent("C", "both", "the chat's own"));
    storeIntent(kept("S"));
    {
        std::lock_guard guard(version->lock);
        version->addSubmission(intent("S", "both", "held form"));
        version->addSubmission(intent("S", "held", "b"));
    }
    const std::vector<CommandIntent> moved = store().adoptSideSubmissions("S", "C", version, true, std::nullopt, std::nullopt);
    ASSERT_EQ(moved.size(), 3u);
    EXPECT_EQ(moved[2].id, "held");
    EXPECT_EQ(store().countRecords("pending:S"), 0);
    EXPECT_EQ(store().readIntent("pending:C", "both")->text, "the chat's own");
    EXPECT_EQ(store().readIntent("pending:C", "held")->sessionID, "C");
    EXPECT_FALSE(store().readRecord("side-keep", "S"));
    std::lock_guard guard(version->lock);
    EXPECT_TRUE(version->submissions.empty());
}

TEST_F(SideKeepTests, AMoveStopsAtARunningOwnerOrABadOwner)
{
    store().saveChat(chat("C"));
    auto version = std::make_shared<DraftVersion>();
    auto running = PublicationLease::take(publicationLeaseFolder(url));
    CommandIntent theirs = intent("S", "i1", "x");
    theirs.submissionOwner = running->owner();
    store().saveIntent("pending:S", theirs);
    EXPECT_STORE_ERROR(store().adoptSideSubmissions("S", "C", version, false, std::nullopt, std::nullopt), unavailable);
    EXPECT_TRUE(store().readIntent("pending:S", "i1"));
    EXPECT_STORE_ERROR(store().adoptSideSubmissions("S", "none", version, false, std::nullopt, std::nullopt), invalidRecord);
    // The running owner itself moves its intents, under the lease it holds.
    auto owner = makeStore(running->owner());
    store().saveIntent("pending:S", theirs);
    EXPECT_EQ(owner->adoptSideSubmissions("S", "C", version, false, running->owner(), std::nullopt).size(), 1u);
    store().saveIntent("pending:S", theirs);
    running.reset();
    EXPECT_STORE_ERROR(store().adoptSideSubmissions("S", "C", version, false, std::string("no uuid"), std::nullopt),
        invalidRecord);
    const std::string mine = "00000000-0000-4000-8000-0000000000F2";
    const auto moved = store().adoptSideSubmissions("S", "C", version, false, mine, std::nullopt);
    EXPECT_EQ(moved.front().submissionOwner, mine);
}

} // namespace
} // namespace quix::app::test

// Drafts edited in two instances: the guarded save, conflict episodes,
// restoring a conflict, flushing a version and loading a chat's draft state.
// Two stores on one file stand for two application instances.

#include "StoreFixture.h"

namespace quix::app::test {
namespace {

class DraftStateTests : public StoreFixture {
protected:
    std::unique_ptr<MetadataStore> other = makeStore();

    std::vector<std::string> conflictTexts()
    {
        std::vector<std::string> texts;
        for (const SavedDraftConflict& conflict : store().listDraftConflicts("C"))
            texts.push_back(conflict.draft.text);
        return texts;
    }
};

TEST_F(DraftStateTests, AnUnchangedDraftWritesNothing)
{
    int events = 0;
    store().setDraftWriteHandler([&](const std::string&, bool, std::int64_t) { events += 1; });
    auto version = store().readDraft("C");
    DraftRecord empty = draft("C", "");
    store().saveComposerDraft(empty, version);
    EXPECT_EQ(store().countRecords("draft"), 0);
    store().saveComposerDraft(draft("C", "hello"), version);
    EXPECT_EQ(events, 1);
    DraftRecord same = draft("C", "hello");
    same.attachments = std::vector<JSON> {};
    store().saveComposerDraft(same, version);
    EXPECT_EQ(events, 1);
}

TEST_F(DraftStateTests, ASaveAfterAnotherInstancesSaveKeepsBothCopies)
{
    auto mine = store().readDraft("C");
    auto theirs = other->readDraft("C");
    now += 10;
    other->saveComposerDraft(draft("C", "theirs"), theirs);
    EXPECT_STORE_ERROR(store().saveComposerDraft(draft("C", "mine"), mine), draftConflict);
    EXPECT_EQ(store().readDraft("C")->value.draft->text, "theirs");
    EXPECT_EQ(conflictTexts(), std::vector<std::string> { "mine" });
    {
        std::lock_guard guard(mine->lock);
        EXPECT_TRUE(mine->conflicts.empty());
        EXPECT_TRUE(mine->episode);
    }
}

TEST_F(DraftStateTests, RefusedSavesOfOneEpisodeShareOneCopy)
{
    auto mine = store().readDraft("C");
    auto theirs = other->readDraft("C");
    other->saveComposerDraft(draft("C", "theirs 1"), theirs);
    for (int index = 0; index < 10; ++index) {
        now += 10;
        EXPECT_STORE_ERROR(store().saveComposerDraft(draft("C", "mine " + std::to_string(index)), mine), draftConflict);
    }
    EXPECT_EQ(conflictTexts(), std::vector<std::string> { "mine 9" });
    now += 10;
    other->saveComposerDraft(draft("C", "theirs 2"), theirs);
    now += 10;
    EXPECT_STORE_ERROR(store().saveComposerDraft(draft("C", "mine again"), mine), draftConflict);
    EXPECT_EQ(conflictTexts(), (std::vector<std::string> { "mine again", "mine 9" }));

    const MetadataStore::SelectionMetadata state = store().loadDraftState("C", true, false);
    EXPECT_EQ(state.draft->text, "theirs 2");
    EXPECT_EQ(state.conflicts.size(), 2u);
}

TEST_F(DraftStateTests, RestoringAConflictKeepsEveryTextAndUnblocksSaving)
{
    auto mine = store().readDraft("C");
    auto theirs = other->readDraft("C");
    other->saveComposerDraft(draft("C", "theirs"), theirs);
    EXPECT_STORE_ERROR(store().saveComposerDraft(draft("C", "mine"), mine), draftConflict);
    const SavedDraftConflict conflict = store().listDraftConflicts("C").front();
    now += 10;
    store().restoreConflict(conflict, draft("C", "typed meanwhile"), mine);
    EXPECT_EQ(store().readDraft("C")->value.draft->text, "mine");
    // The stored draft it replaced and the composer's text are both kept.
    std::vector<std::string> texts = conflictTexts();
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string> { "theirs", "typed meanwhile" }));
    now += 10;
    store().saveComposerDraft(draft("C", "mine, later"), mine);
    EXPECT_EQ(store().readDraft("C")->value.draft->text, "mine, later");
}

TEST_F(DraftStateTests, RestoringAGoneConflictIsStaleAndChangesNothing)
{
    auto mine = store().readDraft("C");
    auto theirs = other->readDraft("C");
    other->saveComposerDraft(draft("C", "theirs"), theirs);
    EXPECT_STORE_ERROR(store().saveComposerDraft(draft("C", "mine"), mine), draftConflict);
    const SavedDraftConflict conflict = store().listDraftConflicts("C").front();
    other->deleteRecord("draft-conflict:C", conflict.id);
    EXPECT_STORE_ERROR(store().restoreConflict(conflict, draft("C", "mine"), mine), staleRevision);
    EXPECT_EQ(store().readDraft("C")->value.draft->text, "theirs");
    EXPECT_TRUE(conflictTexts().empty());
}

TEST_F(DraftStateTests, AConflictCopyEqualWhenNormalizedIsNotSavedTwice)
{
    store().saveConflictCopy(draft("C", "copy"));
    DraftRecord same = draft("C", "copy");
    same.attachments = std::vector<JSON> {};
    EXPECT_EQ(store().saveConflictCopy(same).size(), 1u);
    EXPECT_EQ(conflictTexts().size(), 1u);
}

TEST_F(DraftStateTests, FlushingWritesHeldConflictsAndNeverOverwritesAPendingIntent)
{
    auto version = store().readDraft("C");
    store().flushDraftVersion(version);
    EXPECT_EQ(store().countRecords("draft-conflict:C"), 0);

    store().saveIntent("pending:C", intent("C", "i1", "stored"));
    (void)version->addConflict(draft("C", "held"));
    {
        std::lock_guard guard(version->lock);
        version->addSubmission(intent("C", "i1", "in memory"));
        version->addSubmission(intent("C", "i2", "new"));
    }
    store().flushDraftVersion(version);
    EXPECT_EQ(conflictTexts(), std::vector<std::string> { "held" });
    EXPECT_EQ(store().readIntent("pending:C", "i1")->text, "stored");
    EXPECT_EQ(store().readIntent("pending:C", "i2")->text, "new");
    std::lock_guard guard(version->lock);
    EXPECT_TRUE(version->conflicts.empty());
    EXPECT_TRUE(version->submissions.empty());
    EXPECT_EQ(version->inputRevision, 2);
}

TEST_F(DraftStateTests, LoadingStateSkipsUnreadableIntentsButNotDrafts)
{
    store().saveIntent("pending:C", intent("C", "good", "x"));
    putRow("pending:C", "bad", "{\"id\":\"bad\"}", 1);
    MetadataStore::SelectionMetadata state = store().loadDraftState("C", false, false);
    ASSERT_EQ(state.recovered.size(), 1u);
    EXPECT_EQ(state.recovered.front().id, "good");
    EXPECT_FALSE(state.draftVersion);
    putRow("draft", "C", "{\"id\":1}", 1);
    EXPECT_THROW(store().loadDraftState("C", true, false), AgentError);
}

TEST_F(DraftStateTests, RemovingAnAbsentSubmissionLeavesTheInputRevision)
{
    DraftVersion version;
    std::lock_guard guard(version.lock);
    version.removeSubmission("none");
    EXPECT_EQ(version.inputRevision, 0);
}

} // namespace
} // namespace quix::app::test

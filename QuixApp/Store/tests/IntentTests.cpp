// Pending command intents: publishing with the draft left behind, ownership
// through publication leases, acknowledging and settling. A lease taken in
// this process stands for another running instance (flock locks belong to
// the open file, so a second open cannot take it).

#include "StoreFixture.h"

#include "Platform/Base/PlatformError.h"
#include "Store/PublicationLease.h"

#include <fstream>

namespace quix::app::test {
namespace {

class IntentTests : public StoreFixture {
protected:
    std::filesystem::path leases() { return publicationLeaseFolder(url); }

    CommandIntent owned(const std::string& id, const std::string& text, const std::string& owner)
    {
        CommandIntent record = intent("C", id, text);
        record.submissionOwner = owner;
        return record;
    }
};

TEST_F(IntentTests, PublishingStoresTheIntentAndTheDraftItLeaves)
{
    auto version = store().readDraft("C");
    store().publishIntent(intent("C", "i1", "hello"), draft("C", ""), version);
    EXPECT_EQ(store().readIntent("pending:C", "i1")->text, "hello");
    std::lock_guard guard(version->lock);
    EXPECT_TRUE(version->submissions.empty());
    EXPECT_EQ(version->inputRevision, 1);
}

TEST_F(IntentTests, AnIntentOfARunningInstanceIsNotTakenOverUntilItQuits)
{
    auto running = PublicationLease::take(leases());
    store().saveIntent("pending:C", owned("i1", "hello", running->owner()));
    auto version = store().readDraft("C");
    try {
        store().publishIntent(owned("i1", "hello", "00000000-0000-4000-8000-000000000001"), std::nullopt, version);
        ADD_FAILURE() << "published over a running owner";
    } catch (const StoreError& error) {
        EXPECT_EQ(error.kind, StoreError::Case::submissionOwned);
        EXPECT_EQ(error.intent->submissionOwner, running->owner());
    }
    {
        std::lock_guard guard(version->lock);
        EXPECT_TRUE(version->submissions.empty());
    }
    running.reset();
    store().publishIntent(owned("i1", "hello", "00000000-0000-4000-8000-000000000001"), std::nullopt, version);
    EXPECT_EQ(store().readIntent("pending:C", "i1")->submissionOwner, "00000000-0000-4000-8000-000000000001");
}

TEST_F(IntentTests, OwnIntentsAreRepublishedWithoutTouchingLeases)
{
    const std::string owner = "00000000-0000-4000-8000-00000000000A";
    store().saveIntent("pending:C", owned("i1", "hello", owner));
    store().publishIntent(owned("i1", "hello again", owner), std::nullopt, nullptr);
    EXPECT_EQ(store().readIntent("pending:C", "i1")->text, "hello again");
    EXPECT_FALSE(std::filesystem::exists(leases()));
}

TEST_F(IntentTests, OtherInputUnderTheSameIdOrAnOwnerThatIsNoUUIDIsRefused)
{
    std::filesystem::create_directories(leases());
    store().saveIntent("pending:C", owned("i1", "hello", "00000000-0000-4000-8000-000000000002"));
    EXPECT_STORE_ERROR(store().publishIntent(intent("C", "i1", "different"), std::nullopt, nullptr), invalidRecord);
    store().saveIntent("pending:C", owned("i2", "hello", "not a uuid"));
    EXPECT_STORE_ERROR(store().publishIntent(intent("C", "i2", "hello"), std::nullopt, nullptr), invalidRecord);
    // Without an owner, any publisher overwrites.
    store().saveIntent("pending:C", intent("C", "i3", "old"));
    store().publishIntent(intent("C", "i3", "new"), std::nullopt, nullptr);
    EXPECT_EQ(store().readIntent("pending:C", "i3")->text, "new");
}

TEST_F(IntentTests, ANewerStoredDraftWinsButTheIntentIsStillPublished)
{
    auto mine = store().readDraft("C");
    auto ticket = store().draftWriter().issueTicket({ "C", OrderedDraftWriter::Payload::draft });
    // A newer save of the draft arrives first and supersedes the publisher's ticket.
    store().performInOrder({ "C", OrderedDraftWriter::Payload::draft }, nullptr,
        [&] { store().saveComposerDraft(draft("C", "newer")); });
    store().publishIntent(intent("C", "i1", "sent"), draft("C", ""), mine, ticket);
    EXPECT_EQ(store().readDraft("C")->value.draft->text, "newer");
    EXPECT_TRUE(store().readIntent("pending:C", "i1"));
}

TEST_F(IntentTests, AFailedPublishKeepsTheIntentInMemory)
{
    auto version = std::make_shared<DraftVersion>();
    std::filesystem::create_directories(temp.path());
    std::ofstream(root) << "not a folder";
    EXPECT_STORE_ERROR(store().publishIntent(intent("C", "i1", "x"), std::nullopt, version), unavailable);
    std::lock_guard guard(version->lock);
    ASSERT_EQ(version->submissions.size(), 1u);
    EXPECT_EQ(version->submissions.front().id, "i1");
}

TEST_F(IntentTests, AcknowledgingWritesOnceAndUnknownIntentsAreNoError)
{
    store().saveIntent("pending:C", intent("C", "i1", "x"));
    store().acknowledgeIntent("C", "i1", nullptr);
    const std::optional<std::int64_t> first = rowRevision("pending:C", "i1");
    EXPECT_EQ(store().readIntent("pending:C", "i1")->state, "acknowledged");
    now += 100;
    store().acknowledgeIntent("C", "i1", nullptr);
    EXPECT_EQ(rowRevision("pending:C", "i1"), first);
    store().acknowledgeIntent("C", "unknown", nullptr);
    auto version = store().readDraft("C");
    {
        std::lock_guard guard(version->lock);
        version->addSubmission(intent("C", "held", "x"));
    }
    store().acknowledgeIntent("C", "held", version);
    EXPECT_EQ(store().readIntent("pending:C", "held")->state, "acknowledged");
}

TEST_F(IntentTests, SettlingDeletesOrRestoresTheDraft)
{
    EXPECT_STORE_ERROR(store().settleIntent("C", "none", intent("C", "none", "x"), std::nullopt, nullptr, nullptr),
        staleRevision);
    store().settleIntent("C", "none", std::nullopt, std::nullopt, nullptr, nullptr);

    const CommandIntent sent = intent("C", "i1", "sent text");
    store().saveIntent("pending:C", sent);
    CommandIntent changed = sent;
    changed.text = "other";
    EXPECT_STORE_ERROR(store().settleIntent("C", "i1", changed, std::nullopt, nullptr, nullptr), staleRevision);
    EXPECT_TRUE(store().readIntent("pending:C", "i1"));

    auto version = store().readDraft("C");
    store().settleIntent("C", "i1", sent, draft("C", "sent text"), version, nullptr);
    EXPECT_FALSE(store().readIntent("pending:C", "i1"));
    EXPECT_EQ(store().readDraft("C")->value.draft->text, "sent text");

    store().saveIntent("pending:C", intent("C", "i2", "x"));
    EXPECT_STORE_ERROR(store().settleIntent("C", "i2", intent("C", "i2", "x"), draft("Elsewhere", "x"), nullptr, nullptr),
        invalidRecord);
}

TEST_F(IntentTests, SettlingLeavesARunningInstancesIntentAlone)
{
    auto running = PublicationLease::take(leases());
    const CommandIntent theirs = owned("i1", "x", running->owner());
    store().saveIntent("pending:C", theirs);
    auto mine = makeStore("00000000-0000-4000-8000-00000000000B");
    EXPECT_STORE_ERROR(mine->settleIntent("C", "i1", std::nullopt, std::nullopt, nullptr, nullptr), submissionOwned);
    EXPECT_TRUE(mine->readIntent("pending:C", "i1"));
    // Its owner settles it, and so does anyone once the owner is gone.
    auto owner = makeStore(running->owner());
    owner->settleIntent("C", "i1", theirs, std::nullopt, nullptr, nullptr);
    EXPECT_FALSE(mine->readIntent("pending:C", "i1"));
    store().saveIntent("pending:C", theirs);
    running.reset();
    mine->settleIntent("C", "i1", theirs, std::nullopt, nullptr, nullptr);
    EXPECT_FALSE(mine->readIntent("pending:C", "i1"));
}

TEST_F(IntentTests, ReviewsJoinANonEmptyDraftAndItsEditOriginal)
{
    DraftRecord stored = draft("C", "text");
    stored.edit.emplace();
    stored.edit->messageID = "m";
    stored.edit->originalText = "original";
    store().saveComposerDraft(stored);
    store().recordSubmissionReviews("C", { "k1", "k2" }, nullptr);
    const DraftRecord read = *store().readDraft("C")->value.draft;
    EXPECT_EQ(read.submissionReviews, (StringSet { "k1", "k2" }));
    EXPECT_EQ(read.edit->originalSubmissionReviews, (StringSet { "k1", "k2" }));
    store().recordSubmissionReviews("Nothing", { "k" }, nullptr);
    EXPECT_EQ(store().countRecords("draft"), 1);
}

TEST(PublicationLeaseTests, LeasesAreRemovedAtQuitAndFreeOnesAreSwept)
{
    quix::test::TempDir temp;
    const std::filesystem::path folder = temp.path() / "PublicationLeases";
    auto mine = PublicationLease::take(folder);
    const std::filesystem::path file = *publicationLeaseFile(folder, mine->owner());
    EXPECT_TRUE(std::filesystem::exists(file));
    try {
        (void)WorkspaceLock::acquire(file);
        ADD_FAILURE() << "a running instance's lease was taken";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.kind, PlatformError::Kind::LockHeld);
    }
    // A file left by an instance that ended without quitting.
    const std::filesystem::path left = *publicationLeaseFile(folder, "abcdef00-0000-4000-8000-000000000000");
    EXPECT_EQ(left.filename(), "ABCDEF00-0000-4000-8000-000000000000.lock");
    (void)WorkspaceLock::acquire(left);
    EXPECT_EQ(PublicationLease::sweep(folder), 1u);
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_TRUE(std::filesystem::exists(file));
    mine.reset();
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(publicationLeaseFile(folder, "nope"), std::nullopt);
}

TEST(PublicationLeaseTests, TakingALeaseSweepsTheFreeOnes)
{
    quix::test::TempDir temp;
    const std::filesystem::path folder = temp.path() / "PublicationLeases";
    auto running = PublicationLease::take(folder);
    const std::filesystem::path left = *publicationLeaseFile(folder, "ABCDEF00-0000-4000-8000-000000000001");
    (void)WorkspaceLock::acquire(left);
    auto next = PublicationLease::take(folder);
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_TRUE(std::filesystem::exists(*publicationLeaseFile(folder, running->owner())));
    EXPECT_TRUE(std::filesystem::exists(*publicationLeaseFile(folder, next->owner())));
}

} // namespace
} // namespace quix::app::test

// Two processes on one desktop.sqlite: revisions stay unique and increasing,
// a draft saved by the other process turns this one's save into a kept
// conflict, and an intent of a process that was killed is taken over through
// its free publication lease.

#include "StoreFixture.h"

#include "Store/PublicationLease.h"

#include "QuixTestSupport/HelperProcess.h"

#include <algorithm>
#include <set>
#include <sstream>

#include <sys/wait.h>

namespace quix::app::test {
namespace {

using quix::test::HelperProcess;

std::vector<std::int64_t> revisionsOf(const std::string& output)
{
    std::vector<std::int64_t> revisions;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line))
        revisions.push_back(std::stoll(line));
    return revisions;
}

class TwoProcessTests : public StoreFixture { };

TEST_F(TwoProcessTests, RevisionsOfTwoWritersNeverRepeatOrGoBack)
{
    store().database();
    HelperProcess first(QUIX_STORE_TEST_HELPER, { "revisions", url.string(), "selection", "main", "150" });
    HelperProcess second(QUIX_STORE_TEST_HELPER, { "revisions", url.string(), "selection", "main", "150" });
    const std::vector<std::int64_t> a = revisionsOf(first.readToEnd());
    const std::vector<std::int64_t> b = revisionsOf(second.readToEnd());
    EXPECT_EQ(WEXITSTATUS(first.wait()), 0);
    EXPECT_EQ(WEXITSTATUS(second.wait()), 0);
    ASSERT_EQ(a.size(), 150u);
    ASSERT_EQ(b.size(), 150u);
    EXPECT_TRUE(std::is_sorted(a.begin(), a.end()) && std::adjacent_find(a.begin(), a.end()) == a.end());
    EXPECT_TRUE(std::is_sorted(b.begin(), b.end()) && std::adjacent_find(b.begin(), b.end()) == b.end());
    std::set<std::int64_t> all(a.begin(), a.end());
    all.insert(b.begin(), b.end());
    EXPECT_EQ(all.size(), 300u);
    EXPECT_EQ(rowRevision("selection", "main"), *all.rbegin());
    // This instance's clock is far behind: its next revision still goes above.
    EXPECT_EQ(store().revision("selection", "main"), *all.rbegin() + 1);
}

TEST_F(TwoProcessTests, AnotherProcessesDraftTurnsThisSaveIntoAConflict)
{
    auto mine = store().readDraft("C");
    HelperProcess other(QUIX_STORE_TEST_HELPER, { "draft", url.string(), "C", "from the other process" });
    EXPECT_EQ(other.readToEnd(), "saved\n");
    EXPECT_STORE_ERROR(store().saveComposerDraft(draft("C", "from this process"), mine), draftConflict);
    EXPECT_EQ(store().readDraft("C")->value.draft->text, "from the other process");
    EXPECT_EQ(store().listDraftConflicts("C").front().draft.text, "from this process");
}

TEST_F(TwoProcessTests, AKilledOwnersIntentIsTakenOverAndSettled)
{
    store().database();
    HelperProcess owner(QUIX_STORE_TEST_HELPER, { "publish", url.string(), "C", "intent-1" });
    const std::optional<std::string> line = owner.readLine();
    ASSERT_TRUE(line && line->starts_with("published ")) << line.value_or("(nothing)");
    const std::string ownerID = line->substr(10);

    auto lease = PublicationLease::take(publicationLeaseFolder(url));
    auto mine = makeStore(lease->owner());
    CommandIntent again = intent("C", "intent-1", "captured input");
    again.turnID = "turn";
    again.submissionOwner = lease->owner();
    EXPECT_STORE_ERROR(mine->publishIntent(again, std::nullopt, nullptr), submissionOwned);
    EXPECT_STORE_ERROR(mine->settleIntent("C", "intent-1", std::nullopt, std::nullopt, nullptr, nullptr),
        submissionOwned);
    EXPECT_EQ(PublicationLease::sweep(publicationLeaseFolder(url)), 0u);

    owner.kill();
    owner.wait();
    mine->publishIntent(again, std::nullopt, nullptr);
    EXPECT_EQ(mine->readIntent("pending:C", "intent-1")->submissionOwner, lease->owner());
    mine->acknowledgeIntent("C", "intent-1", nullptr);
    CommandIntent acknowledged = again;
    acknowledged.state = "acknowledged";
    mine->settleIntent("C", "intent-1", acknowledged, std::nullopt, nullptr, nullptr);
    EXPECT_FALSE(mine->readIntent("pending:C", "intent-1"));
    // The killed owner's lease file is free and goes; this instance's stays.
    EXPECT_EQ(PublicationLease::sweep(publicationLeaseFolder(url)), 1u);
    EXPECT_FALSE(std::filesystem::exists(*publicationLeaseFile(publicationLeaseFolder(url), ownerID)));
    EXPECT_TRUE(std::filesystem::exists(*publicationLeaseFile(publicationLeaseFolder(url), lease->owner())));
}

} // namespace
} // namespace quix::app::test

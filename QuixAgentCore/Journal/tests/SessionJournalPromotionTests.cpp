#include "Journal/SessionJournal.h"

#include "Journal/JournalCheckpoint.h"
#include "Journal/tests/FaultHooks.h"
#include "Journal/tests/JournalFixtures.h"
#include "QuixTestSupport/Matchers.h"
#include "QuixTestSupport/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace quix {
namespace {

using test::binding;
using test::ThrowsAgentError;
using AllowV2 = SessionJournal::AllowV2;
using Sync = SessionJournal::Sync;

const char* const recovery = "The parent and child journals disagree. No delegated task was restarted; inspect "
                             "their saved history before continuing.";

JSON message(const std::string& text)
{
    return JSON::makeObject({
        { "type", "message" },
        { "message", JSON::makeObject({ { "role", "user" }, { "content", JSON::Array { JSON(text) } } }) },
    });
}

class PromotionTest : public ::testing::Test {
protected:
    std::filesystem::path journalPath() const { return dir.path() / "s1.jsonl"; }
    std::filesystem::path promotionPath() const { return dir.path() / "s1.jsonl.promotion"; }

    std::unique_ptr<SessionJournal> create(
        SessionJournal::Marker marker = SessionJournal::Marker::V1, SessionJournal::Hooks hooks = {})
    {
        auto journal = SessionJournal::create(journalPath(), "s1", dir.path(), binding("A"), marker, std::move(hooks));
        journal->append(message("one"), "m1", Sync::No);
        journal->append(message("two"), "m2", Sync::Yes);
        return journal;
    }

    test::TempDir dir;
};

TEST_F(PromotionTest, ChangesOnlyTheMarkerType)
{
    auto journal = create();
    const std::string before = test::readFile(journalPath());
    const auto markerCheck = *journal->markerCheck();
    test::writeFile(JournalCheckpoint::sidecarPath(journalPath()), "{}");

    journal->promoteToV4(AllowV2::No);

    const std::string after = test::readFile(journalPath());
    ASSERT_EQ(after.size(), before.size());
    std::string expected = before;
    const std::string from = R"("customType":"quix-app.native.v1")";
    expected.replace(expected.find(from), from.size(), R"("customType":"quix-app.native.v4")");
    EXPECT_EQ(after, expected);
    JSON marker = JSON::parse(test::splitLines(after)[1]);
    EXPECT_EQ(JSON::member(JSON::member(marker, "data"), "version"), JSON(1));

    EXPECT_EQ(journal->markerKind(), "quix-app.native.v4");
    const std::string markerLine = after.substr(markerCheck.offset, static_cast<std::size_t>(markerCheck.length));
    EXPECT_EQ(*journal->markerCheck(),
        (JournalCheckpoint::Check { markerCheck.offset, markerCheck.length, JournalCheckpoint::lineDigest(markerLine) }));
    EXPECT_EQ(journal->tail(), "m2");
    EXPECT_EQ(journal->bytes(), after.size());
    EXPECT_FALSE(journal->isPromoting());
    EXPECT_FALSE(std::filesystem::exists(promotionPath()));
    EXPECT_FALSE(std::filesystem::exists(JournalCheckpoint::sidecarPath(journalPath())));
    EXPECT_EQ(std::filesystem::status(journalPath()).permissions(), std::filesystem::perms(0600));

    // The writer goes on with the installed file and the same chain.
    journal->append(message("three"), "m3", Sync::Yes);
    const auto lines = test::splitLines(test::readFile(journalPath()));
    EXPECT_EQ(JSON::member(JSON::parse(lines.back()), "parentId"), JSON("m2"));
    journal.reset();
    auto reopened = SessionJournal::open(journalPath(), "s1", binding("A"));
    EXPECT_EQ(reopened->markerKind(), "quix-app.native.v4");
    EXPECT_EQ(reopened->tail(), "m3");
}

TEST_F(PromotionTest, PromotesTheMarkersEachModeAllows)
{
    struct Case {
        const char* name;
        SessionJournal::Marker created;
        std::vector<std::string> earlier; // promotions that run first
        std::string target;
        AllowV2 allowV2;
        const char* result; // the marker afterwards, or null for a refusal
    };
    const Case cases[] = {
        { "v1 to v3", SessionJournal::Marker::V1, {}, "quix-app.native.v3", AllowV2::No, "quix-app.native.v3" },
        { "v1 with v2 allowed", SessionJournal::Marker::V1, {}, "quix-app.native.v4", AllowV2::Yes, nullptr },
        { "v2 with v2 allowed", SessionJournal::Marker::V2, {}, "quix-app.native.v3", AllowV2::Yes, "quix-app.native.v3" },
        { "v2 without v2 allowed", SessionJournal::Marker::V2, {}, "quix-app.native.v4", AllowV2::No, nullptr },
        { "v3 to v4 either way", SessionJournal::Marker::V1, { "quix-app.native.v3" }, "quix-app.native.v4",
            AllowV2::Yes, "quix-app.native.v4" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(journalPath());
        auto journal = create(c.created);
        for (const auto& step : c.earlier)
            journal->promote(step, AllowV2::No);
        const std::string before = test::readFile(journalPath());
        if (!c.result) {
            EXPECT_THAT([&] { journal->promote(c.target, c.allowV2); }, ThrowsAgentError("subagent_recovery", recovery));
            EXPECT_EQ(test::readFile(journalPath()), before);
            EXPECT_FALSE(journal->isPromoting());
            EXPECT_FALSE(journal->isPoisoned());
            continue;
        }
        journal->promote(c.target, c.allowV2);
        EXPECT_EQ(journal->markerKind(), c.result);
        EXPECT_EQ(test::readFile(journalPath()).size(), before.size());
    }
}

TEST_F(PromotionTest, NeverMovesBackOrSideways)
{
    auto journal = create();
    journal->promote("quix-app.native.v3", AllowV2::No);
    const auto identity = journal->fileIdentity();
    const auto synchronizations = journal->synchronizations();

    // Same marker, and anything once at v4: nothing is written or replaced.
    journal->promote("quix-app.native.v3", AllowV2::No);
    EXPECT_EQ(journal->fileIdentity()->inode, identity->inode);
    journal->promoteToV4(AllowV2::No);
    const auto v4 = journal->fileIdentity();
    EXPECT_NE(v4->inode, identity->inode);
    journal->promote("quix-app.native.v3", AllowV2::No);
    journal->promoteToV4(AllowV2::Yes);
    EXPECT_EQ(journal->fileIdentity()->inode, v4->inode);
    EXPECT_EQ(journal->markerKind(), "quix-app.native.v4");
    EXPECT_EQ(journal->synchronizations(), synchronizations);
}

TEST_F(PromotionTest, AMarkerEditedAfterOpeningIsRefused)
{
    auto journal = create();
    std::string bytes = test::readFile(journalPath());
    const std::string from = R"("model":"A")";
    bytes.replace(bytes.find(from), from.size(), R"("model":"Z")");
    test::writeFile(journalPath(), bytes);

    EXPECT_THAT([&] { journal->promoteToV4(AllowV2::No); }, ThrowsAgentError("subagent_recovery", recovery));
    EXPECT_EQ(test::readFile(journalPath()), bytes);
    EXPECT_FALSE(std::filesystem::exists(promotionPath()));
    EXPECT_EQ(journal->markerKind(), "quix-app.native.v1");
    EXPECT_FALSE(journal->isPoisoned());
}

TEST_F(PromotionTest, RefusesAPoisonedWriter)
{
    bool failWrites = false;
    auto journal = create(SessionJournal::Marker::V1, test::failingWrites(failWrites));
    failWrites = true;
    EXPECT_ANY_THROW(journal->append(message("x"), "m3", Sync::No));
    ASSERT_TRUE(journal->isPoisoned());
    EXPECT_THAT([&] { journal->promoteToV4(AllowV2::No); }, ThrowsAgentError("subagent_recovery", recovery));
}

TEST_F(PromotionTest, AppendsAndPromotionsWaitForTheRunningPromotion)
{
    SessionJournal* self = nullptr;
    bool checked = false;
    SessionJournal::Hooks hooks;
    hooks.beforeSynchronize = [&] {
        if (!self || !self->isPromoting())
            return;
        checked = true;
        EXPECT_THAT([&] { self->append(message("x"), "m9", Sync::No); },
            ThrowsAgentError("subagent_promotion_busy", "Journal promotion is in progress"));
        EXPECT_THAT([&] { self->promoteToV4(AllowV2::No); },
            ThrowsAgentError("subagent_promotion_busy", "Journal promotion is in progress"));
    };
    auto journal = create(SessionJournal::Marker::V1, std::move(hooks));
    self = journal.get();
    journal->append(message("three"), "m3", Sync::No);

    journal->promoteToV4(AllowV2::No);
    EXPECT_TRUE(checked);
    EXPECT_EQ(journal->markerKind(), "quix-app.native.v4");
    EXPECT_EQ(journal->tail(), "m3");
}

TEST_F(PromotionTest, ACopyThatCannotBeCreatedLeavesTheJournal)
{
    auto journal = create();
    const std::string before = test::readFile(journalPath());
    std::filesystem::create_directory(promotionPath());

    EXPECT_THAT([&] { journal->promoteToV4(AllowV2::No); },
        ThrowsAgentError("subagent_promotion", "Cannot create promotion copy"));
    EXPECT_EQ(test::readFile(journalPath()), before);
    EXPECT_FALSE(journal->isPromoting());
    EXPECT_FALSE(journal->isPoisoned());
}

TEST_F(PromotionTest, TheNextOpenRemovesALeftoverCopy)
{
    create().reset();
    const std::string before = test::readFile(journalPath());
    test::writeFile(promotionPath(), "half a copy");

    auto journal = SessionJournal::open(journalPath(), "s1", binding("A"));
    EXPECT_FALSE(std::filesystem::exists(promotionPath()));
    EXPECT_EQ(journal->markerKind(), "quix-app.native.v1");
    EXPECT_EQ(test::readFile(journalPath()), before);
}

} // namespace
} // namespace quix

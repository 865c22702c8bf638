#include "Journal/SessionJournal.h"

#include "Journal/JournalCheckpoint.h"
#include "Journal/tests/FaultHooks.h"
#include "Journal/tests/JournalFixtures.h"
#include "QuixTestSupport/Matchers.h"
#include "QuixTestSupport/TempDir.h"
#include "Values/AgentError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace quix {
namespace {

using test::binding;
using test::ThrowsAgentError;
using Sync = SessionJournal::Sync;

class RebindTest : public ::testing::Test {
protected:
    std::filesystem::path journalPath() const { return dir.path() / "Sessions" / "s1.jsonl"; }

    std::unique_ptr<SessionJournal> create(SessionJournal::Hooks hooks = {})
    {
        return SessionJournal::create(journalPath(), "s1", dir.path(), binding("A"), SessionJournal::Marker::V1,
            std::move(hooks));
    }

    test::TempDir dir;
};

TEST_F(RebindTest, SuccessiveMovesChainTheirPreviousBindings)
{
    auto journal = create();
    journal->rebind(binding("B"), Sync::Yes);
    journal->rebind(binding("C"), Sync::No);

    ASSERT_EQ(journal->currentBinding(), binding("C"));
    const auto lines = test::splitLines(test::readFile(journalPath()));
    ASSERT_EQ(lines.size(), 4u);
    JSON first = JSON::parse(lines[2]);
    JSON second = JSON::parse(lines[3]);
    EXPECT_EQ(JSON::member(first, "customType"), JSON("quix-app.native.rebind.v1"));
    EXPECT_EQ(JSON::member(first, "data"), JSON::makeObject({ { "binding", binding("B") }, { "previous", binding("A") } }));
    EXPECT_EQ(JSON::member(second, "data"), JSON::makeObject({ { "binding", binding("C") }, { "previous", binding("B") } }));
    EXPECT_EQ(JSON::member(first, "id").stringIfAny()->size(), 36u);

    // Each accepted rebind is described by the Check of its own line.
    ASSERT_EQ(journal->rebinds().size(), 2u);
    const std::string bytes = test::readFile(journalPath());
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const auto& check = journal->rebinds()[i].check;
        EXPECT_EQ(bytes.substr(check.offset, static_cast<std::size_t>(check.length)), lines[2 + i]);
        EXPECT_EQ(check.sha256, JournalCheckpoint::lineDigest(lines[2 + i]));
    }
    EXPECT_EQ(journal->rebinds()[1].binding, binding("C"));
}

TEST_F(RebindTest, ReopeningChecksTheBindingInForce)
{
    create()->rebind(binding("B"), Sync::Yes);

    auto reopened = SessionJournal::open(journalPath(), "s1", binding("B"));
    EXPECT_EQ(reopened->currentBinding(), binding("B"));
    ASSERT_EQ(reopened->rebinds().size(), 1u);
    reopened.reset();

    EXPECT_THAT([&] { (void)SessionJournal::open(journalPath(), "s1", binding("A")); },
        ThrowsAgentError("legacy_session",
            "This is not a compatible native session. Original Quix history remains read-only; use an explicit "
            "portable handoff."));
    EXPECT_EQ(SessionJournal::readBinding(journalPath(), "s1"), binding("B"));
}

TEST_F(RebindTest, TheSameBindingWritesNothingButStillSynchronizes)
{
    auto journal = create();
    const std::uint64_t size = journal->bytes();
    const auto synchronizations = journal->synchronizations();

    journal->rebind(binding("A"), Sync::No);
    EXPECT_EQ(journal->synchronizations(), synchronizations);
    journal->rebind(binding("A"), Sync::Yes);
    EXPECT_EQ(journal->synchronizations(), synchronizations + 1);

    EXPECT_EQ(journal->bytes(), size);
    EXPECT_EQ(test::readFile(journalPath()).size(), size);
    EXPECT_TRUE(journal->rebinds().empty());
}

TEST_F(RebindTest, AFailingSynchronizationOfTheSameBindingPoisons)
{
    bool failSync = false;
    auto journal = create(test::failingSynchronization(failSync));
    failSync = true;
    EXPECT_THROW(journal->rebind(binding("A"), Sync::Yes), std::runtime_error);
    EXPECT_TRUE(journal->isPoisoned());
    EXPECT_THAT([&] { journal->rebind(binding("B"), Sync::No); },
        ThrowsAgentError("session_damaged", "A journal write failed; recover a copy before continuing"));
}

TEST_F(RebindTest, AFailedSynchronizationKeepsTheRecordButNotTheRebind)
{
    bool failSync = false;
    auto journal = create(test::failingSynchronization(failSync));
    failSync = true;
    EXPECT_THROW(journal->rebind(binding("B"), Sync::Yes), std::runtime_error);
    EXPECT_TRUE(journal->rebinds().empty());
    EXPECT_EQ(test::splitLines(test::readFile(journalPath())).size(), 3u);
}

TEST_F(RebindTest, RefusesABindingThatIsNotAnObject)
{
    auto journal = create();
    const std::uint64_t size = journal->bytes();
    EXPECT_THAT([&] { journal->rebind(JSON("B"), Sync::Yes); },
        ThrowsAgentError("invalid_params", "A connection binding must be an object"));
    EXPECT_EQ(journal->bytes(), size);
}

TEST_F(RebindTest, AMarkerWithoutBindingIsFollowedFromNull)
{
    std::filesystem::create_directories(journalPath().parent_path());
    test::writeFile(journalPath(),
        test::headerLine("s1") + "\n"
            + R"({"customType":"quix-app.native.v1","data":{"version":1},"id":"m1","parentId":null,"timestamp":"2026-03-05T09:04:00Z","type":"custom"})"
            + "\n");
    auto journal = SessionJournal::open(journalPath(), "s1", std::nullopt);
    EXPECT_EQ(journal->currentBinding(), JSON(nullptr));

    journal->rebind(binding("B"), Sync::Yes);
    JSON record = JSON::parse(test::splitLines(test::readFile(journalPath())).back());
    EXPECT_EQ(JSON::member(JSON::member(record, "data"), "previous"), JSON(nullptr));
    journal.reset();
    EXPECT_EQ(SessionJournal::open(journalPath(), "s1", binding("B"))->currentBinding(), binding("B"));
}

TEST_F(RebindTest, AHandEditedChainMakesTheJournalUnopenable)
{
    {
        auto journal = create();
        journal->rebind(binding("B"), Sync::Yes);
    }
    // A second move that claims to replace the marker's binding although B is in force.
    const auto lines = test::splitLines(test::readFile(journalPath()));
    const std::string lastID = *JSON::member(JSON::parse(lines.back()), "id").stringIfAny();
    JSON edited = JSON::makeObject({
        { "customType", "quix-app.native.rebind.v1" },
        { "data", JSON::makeObject({ { "binding", binding("C") }, { "previous", binding("A") } }) },
        { "id", "r2" },
        { "parentId", lastID },
        { "timestamp", "2026-03-05T09:04:00Z" },
        { "type", "custom" },
    });
    test::appendFile(journalPath(), JSON::encodedData(edited) + "\n");

    EXPECT_THAT([&] { (void)SessionJournal::open(journalPath(), "s1", std::nullopt); },
        ThrowsAgentError("session_damaged", "A connection change in this journal does not follow the binding before it"));
}

TEST(ValidateRebind, AcceptsOnlyARecordThatFollowsTheBindingInForce)
{
    const std::string broken = "A connection change in this journal does not follow the binding before it";
    struct Case {
        const char* name;
        SessionJournal::Bindings bindings;
        JSON data;
        bool accepted;
    };
    const SessionJournal::Rebind toB { {}, binding("B") };
    const Case cases[] = {
        { "follows the marker", { binding("A"), "quix-app.native.v1", {} },
            JSON::makeObject({ { "binding", binding("B") }, { "previous", binding("A") } }), true },
        { "follows the last rebind", { binding("A"), "quix-app.native.v1", { toB } },
            JSON::makeObject({ { "binding", binding("C") }, { "previous", binding("B") } }), true },
        { "names the marker after a rebind", { binding("A"), "quix-app.native.v1", { toB } },
            JSON::makeObject({ { "binding", binding("C") }, { "previous", binding("A") } }), false },
        { "absent previous after a null marker binding", { JSON(nullptr), "quix-app.native.v1", {} },
            JSON::makeObject({ { "binding", binding("B") } }), true },
        { "absent previous after a binding", { binding("A"), "quix-app.native.v1", {} },
            JSON::makeObject({ { "binding", binding("B") } }), false },
        { "binding missing", { binding("A"), "quix-app.native.v1", {} },
            JSON::makeObject({ { "previous", binding("A") } }), false },
        { "binding not an object", { binding("A"), "quix-app.native.v1", {} },
            JSON::makeObject({ { "binding", "B" }, { "previous", binding("A") } }), false },
        { "data not an object", { JSON(nullptr), "quix-app.native.v1", {} }, JSON("x"), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionJournal::Bindings bindings = c.bindings;
        JSON record = JSON::makeObject({ { "customType", "quix-app.native.rebind.v1" }, { "data", c.data } });
        const std::string line = JSON::encodedData(record);
        if (!c.accepted) {
            EXPECT_THAT([&] { SessionJournal::validateRebind(record, line, 100, bindings); },
                ThrowsAgentError("session_damaged", broken));
            EXPECT_EQ(bindings.rebinds.size(), c.bindings.rebinds.size());
            continue;
        }
        SessionJournal::validateRebind(record, line, 100, bindings);
        ASSERT_EQ(bindings.rebinds.size(), c.bindings.rebinds.size() + 1);
        const auto& added = bindings.rebinds.back();
        EXPECT_EQ(added.check, (JournalCheckpoint::Check { 100, static_cast<std::int64_t>(line.size()),
                                   JournalCheckpoint::lineDigest(line) }));
        EXPECT_EQ(added.binding, JSON::member(c.data, "binding"));
    }
}

} // namespace
} // namespace quix

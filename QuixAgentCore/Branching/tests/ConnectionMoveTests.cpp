// Moving a closed chat to another connection: the dry run, the move, and
// what they refuse.

#include "Branching/ConnectionMove.h"
#include "Journal/JournalCheckpoint.h"
#include "Journal/SessionJournal.h"
#include "QuixTestSupport/Matchers.h"
#include "Session/tests/JournalFixture.h"
#include "Session/tests/SessionHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace quix::test {
namespace {

Profile otherProfile()
{
    Profile profile = SessionHarness::defaultProfile();
    profile.id = "p-2";
    profile.model = "model-b";
    return profile;
}

ConnectionMove::Request request(const std::filesystem::path& journal, Profile profile, bool check)
{
    ConnectionMove::Request r;
    r.journal = journal;
    r.sessionID = "s-1";
    r.profile = std::move(profile);
    r.check = check;
    return r;
}

TEST(ConnectionMove, TheDryRunWritesNothingAndTheMoveRebindsOnce)
{
    SessionHarness h;
    const std::filesystem::path file = createChat(h);
    const auto size = fileSize(file);

    const JSON checked = ConnectionMove::move(request(file, otherProfile(), true), h.journalAppliers);
    EXPECT_EQ(JSON::encodedText(checked), R"({"needsConfirmation":false,"rebinds":true,"replies":0})");
    EXPECT_EQ(fileSize(file), size);

    ConnectionMove::Request same = request(file, otherProfile(), true);
    same.previousProfile = otherProfile();
    EXPECT_EQ(JSON::member(ConnectionMove::move(same, h.journalAppliers), "replies"), JSON(std::int64_t { 0 }));

    EXPECT_EQ(JSON::encodedText(ConnectionMove::move(request(file, otherProfile(), false), h.journalAppliers)),
        R"({"rebound":true})");
    EXPECT_EQ(SessionJournal::readBinding(file, "s-1"), otherProfile().binding());
    EXPECT_EQ(JSON::encodedText(ConnectionMove::move(request(file, otherProfile(), false), h.journalAppliers)),
        R"({"rebound":false})");

    // The chat opens on its new connection.
    AgentSession::OpenParameters p = h.parameters("s-1");
    p.profile = otherProfile();
    p.journalPath = file.string();
    auto reopened = h.open(std::move(p));
    EXPECT_TRUE(reopened);
}

TEST(ConnectionMove, ADamagedSidecarDoesNotStopTheMove)
{
    SessionHarness h;
    const std::filesystem::path file = createChat(h);
    std::filesystem::path sidecar = file;
    sidecar += ".meta";
    std::ofstream(sidecar) << "{not json";
    EXPECT_EQ(JSON::encodedText(ConnectionMove::move(request(file, otherProfile(), false), h.journalAppliers)),
        R"({"rebound":true})");
}

TEST(ConnectionMove, AManagedChildCannotMove)
{
    TempDir folder;
    const std::filesystem::path file = folder.path() / "s-1.jsonl";
    SessionJournal::create(file, "s-1", folder.path(), SessionHarness::defaultProfile().binding(), SessionJournal::Marker::V2)
        ->close();
    EXPECT_THAT([&] { (void)ConnectionMove::move(request(file, otherProfile(), false), sessionJournalAppliers()); },
        ThrowsAgentError("managed_subagent", "A managed child cannot move connections"));
}

} // namespace
} // namespace quix::test

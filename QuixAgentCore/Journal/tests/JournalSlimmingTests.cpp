#include "Journal/JournalSlimming.h"

#include "Journal/JournalCheckpoint.h"
#include "Journal/JournalFormat.h"
#include "Journal/PartialReplyLog.h"
#include "Journal/SessionJournal.h"
#include "Journal/tests/ReplayFixtures.h"
#include "QuixTestSupport/Matchers.h"
#include "QuixTestSupport/ScopedVariable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/time.h>

namespace quix {
namespace {

using test::ReplayJournal;
using test::receipt;
using test::ThrowsAgentError;

JSON stateData(JSON::Array commands, bool delta = false)
{
    JSON data = JSON::makeObject({ { "commands", JSON(std::move(commands)) }, { "runStatus", "idle" } });
    if (delta)
        JSON::setMember(data, "commandsDelta", true);
    return data;
}

std::vector<std::size_t> removedOf(const JournalSlimming::Plan& plan)
{
    return std::vector<std::size_t>(plan.removed.begin(), plan.removed.end());
}

TEST(JournalSlimmingOutcome, IsWrittenWithEveryMemberAndANullReasonWhenItHasNone)
{
    struct Case { const char* name; JournalSlimming::Outcome outcome; const char* stored; };
    const Case cases[] = {
        {"slimmed", { true, std::nullopt, 100, 40, 3 },
            R"({"bytesAfter":40,"bytesBefore":100,"reason":null,"recordsRemoved":3,"slimmed":true})"},
        {"refused", { false, "locked", 7, 0, 0 },
            R"({"bytesAfter":0,"bytesBefore":7,"reason":"locked","recordsRemoved":0,"slimmed":false})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JSON::encodedData(c.outcome.json()), c.stored);
    }
}

TEST(JournalSlimmingPlan, RemovesEveryStateRecordButTheNewest)
{
    struct Case {
        const char* name;
        std::vector<std::string> records; // "S" state, "M" message, "B" branch with state, "b" branch without
        std::vector<std::size_t> removed;
        std::optional<std::size_t> finalState;
    };
    const Case cases[] = {
        { "one state record", { "M", "S" }, {}, 2 },
        { "three state records", { "S", "M", "S", "S" }, { 1, 3 }, 4 },
        { "newest state in a branch", { "S", "S", "B" }, { 1, 2 }, std::nullopt },
        { "a branch without state does not count", { "S", "S", "b" }, { 1 }, 2 },
        { "no state at all", { "M" }, {}, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReplayJournal journal;
        int index = 0;
        for (const std::string& kind : c.records) {
            const std::string id = "R" + std::to_string(index++);
            if (kind == "S")
                journal.custom("quix-app.native.state.v1", stateData({}), id);
            else if (kind == "M")
                journal.append(test::message(id, "user", "hi"));
            else
                journal.record(JSON::makeObject({ { "type", "branch" }, { "nativeState", kind == "B" ? stateData({}) : JSON() } }), id);
        }
        JournalSlimming::Plan plan = JournalSlimming::makePlan(journal.path());
        // Line 0 of the plan is the marker.
        EXPECT_EQ(removedOf(plan), c.removed);
        EXPECT_EQ(plan.finalState, c.finalState);
        EXPECT_EQ(plan.size, journal.bytes().size());
        EXPECT_EQ(plan.lines.size(), c.records.size() + 1);
        EXPECT_EQ(plan.header.start, 0u);
        std::uint64_t gain = 0;
        for (std::size_t removed : c.removed)
            gain += plan.lines[removed].length + 1;
        EXPECT_EQ(plan.gain(), gain);
    }
}

TEST(JournalSlimmingPlan, RefusesRecordsWithoutIdentityAndFilesWithoutHeader)
{
    test::TempDir dir;
    const auto noID = dir.write("a.jsonl", test::headerLine("S1") + "\n{\"type\":\"message\"}\n");
    EXPECT_THAT([&] { (void)JournalSlimming::makePlan(noID); },
        ThrowsAgentError("session_damaged", "A journal record has no identity"));
    const auto blank = dir.write("b.jsonl", "\n\n");
    EXPECT_THAT([&] { (void)JournalSlimming::makePlan(blank); },
        ThrowsAgentError("session_identity", "The journal has no session header"));
}

TEST(JournalSlimmingMarker, IsSoughtAmongTheFirstEightLines)
{
    test::TempDir dir;
    const std::string header = test::headerLine("S1") + "\n";
    std::string filler;
    for (int index = 0; index < 6; ++index)
        filler += "not json\n";
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> model;
    };
    const Case cases[] = {
        { "marker second", header + test::markerLine("M", "null") + "\n", "m1" },
        { "marker eighth", header + filler + test::markerLine("M", "null") + "\n", "m1" },
        { "marker ninth", header + filler + "x\n" + test::markerLine("M", "null") + "\n", std::nullopt },
        { "marker without binding",
            header + R"({"customType":"quix-app.native.v1","data":{"version":1},"id":"M","parentId":null,"type":"custom"})" + "\n",
            std::nullopt },
        { "no marker", header, std::nullopt },
        { "blank lines only", "\n\n", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto journal = dir.write("j.jsonl", c.bytes);
        std::optional<JSON> binding = JournalSlimming::markerBinding(journal);
        EXPECT_EQ(binding.has_value(), c.model.has_value());
        if (binding && c.model) {
            EXPECT_EQ(JSON::stringValue(JSON::member(*binding, "model")), c.model);
        }
    }
}

void age(const std::filesystem::path& path, int minutes)
{
    timeval times[2];
    const std::time_t when = std::time(nullptr) - minutes * 60;
    times[0] = { when, 0 };
    times[1] = { when, 0 };
    ASSERT_EQ(::lutimes(path.c_str(), times), 0);
}

TEST(JournalSlimmingLeftovers, AreSweptAfterAnHour)
{
    test::TempDir dir;
    const auto young = dir.write(".slim-young.jsonl", "");
    const auto old = dir.write(".slim-old.jsonl", "");
    const auto oldLock = dir.write(".slim-old.jsonl.lock", "");
    const auto oldDiscard = dir.write(".pre-slim-old.jsonl", "");
    const auto notOurs = dir.write(".slimmer.jsonl", "");
    age(young, 59);
    age(old, 61);
    age(oldLock, 61);
    age(oldDiscard, 61);
    age(notOurs, 61);
    JournalSlimming::removeStaleFiles(dir.path());
    EXPECT_TRUE(std::filesystem::exists(young));
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_FALSE(std::filesystem::exists(oldLock));
    EXPECT_FALSE(std::filesystem::exists(oldDiscard));
    EXPECT_TRUE(std::filesystem::exists(notOurs));
    JournalSlimming::removeStaleFiles(dir.path() / "missing"); // never fails
}

// --- Slimming a chat ------------------------------------------------------------

struct DataHome : test::ScopedVariable {
    explicit DataHome(const std::filesystem::path& path)
        : ScopedVariable("XDG_DATA_HOME", path.c_str())
    {
    }
};

class Slimming : public ::testing::Test {
protected:
    void SetUp() override
    {
        JSON::Array commands;
        for (int turn = 0; turn < 40; ++turn) {
            journal_.append(test::message("U" + std::to_string(turn), "user", "question " + std::to_string(turn)));
            commands.push_back(receipt(turn));
            journal_.state(commands);
            journal_.append(test::message("A" + std::to_string(turn), "assistant", std::string(200, 'a')));
            commands.back() = receipt(turn, "done");
            journal_.state(commands);
        }
        journal_.append(test::card("L1", "requestLedger", 4));
        journal_.nativeContext({ "U38", "A38", "U39", "A39" });
        journal_.custom("quix-app.native.state.v1", stateData({ receipt(99) }, true));
        journal_.append(test::message("U-last", "user", "after the newest state"));
        truth_ = journal_.replay();
        before_ = journal_.bytes();
        journal_.close();
    }

    std::vector<std::string> leftovers() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(journal_.path().parent_path())) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".slim-") || name.starts_with(".pre-slim-"))
                names.push_back(name);
        }
        return names;
    }

    ReplayJournal journal_;
    test::TempDir trash_;
    DataHome dataHome_ { trash_.path() };
    JournalReplay truth_;
    std::string before_;
};

TEST_F(Slimming, ReplacesTheJournalByAVerifiedCopyAndKeepsTheFormerInTheTrash)
{
    JournalSlimming::Outcome outcome = JournalSlimming::slim(journal_.path(), "S1", 1, test::standardAppliers());
    ASSERT_TRUE(outcome.slimmed) << JSON::encodedData(outcome.json());
    const std::string after = journal_.bytes();
    EXPECT_EQ(outcome.bytesBefore, before_.size());
    EXPECT_EQ(outcome.bytesAfter, after.size());
    EXPECT_EQ(outcome.recordsRemoved, 80);
    EXPECT_LT(after.size(), before_.size());
    EXPECT_EQ(JSON::encodedData(outcome.json()),
        R"({"bytesAfter":)" + std::to_string(after.size()) + R"(,"bytesBefore":)" + std::to_string(before_.size())
            + R"(,"reason":null,"recordsRemoved":80,"slimmed":true})");

    // The former bytes are in the Trash; nothing of the slimming is left beside the journal.
    std::vector<std::filesystem::path> trashed;
    for (const auto& entry : std::filesystem::directory_iterator(trash_.path() / "Trash" / "files"))
        trashed.push_back(entry.path());
    ASSERT_EQ(trashed.size(), 1u);
    EXPECT_EQ(test::readFile(trashed[0]), before_);
    EXPECT_TRUE(leftovers().empty());
    EXPECT_FALSE(std::filesystem::exists(JournalFormat::lockPath(journal_.path().parent_path() / "x")));
    struct stat status { };
    ASSERT_EQ(::stat(journal_.path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // The slimmed journal reopens to the same chat, from its fresh sidecar too.
    journal_.reopen();
    EXPECT_TRUE(test::sameState(truth_, journal_.replay()));
    std::optional<JournalCheckpoint> sidecar = JournalCheckpoint::read(journal_.path());
    ASSERT_TRUE(sidecar);
    journal_.reopen(sidecar);
    EXPECT_TRUE(journal_.writer().resumedFrom());
    JournalReplay resumed = journal_.replay(JournalReplay::Resume::Yes);
    EXPECT_TRUE(resumed.resumed);
    EXPECT_TRUE(JSON::equals(*resumed.stateRecord, *truth_.stateRecord));
}

TEST_F(Slimming, KeepsLinesByteForByteExceptTheThreeEdits)
{
    ASSERT_TRUE(JournalSlimming::slim(journal_.path(), "S1", 1, test::standardAppliers()).slimmed);
    const std::vector<std::string> beforeLines = test::splitLines(before_);
    const std::vector<std::string> afterLines = test::splitLines(journal_.bytes());
    std::set<std::string> original(beforeLines.begin(), beforeLines.end());
    int rewritten = 0;
    std::optional<std::string> previous;
    for (std::size_t index = 1; index < afterLines.size(); ++index) {
        const JSON record = JSON::parse(afterLines[index]);
        EXPECT_EQ(JSON::stringValue(JSON::member(record, "parentId")), previous) << index;
        previous = JSON::stringValue(JSON::member(record, "id"));
        if (!original.contains(afterLines[index]))
            ++rewritten;
    }
    // Every record after a removed state record is re-chained (all messages
    // but the first, and the card), and the newest state, a delta, now
    // carries the whole state.
    EXPECT_EQ(rewritten, 79 + 1 + 1);
    const JSON newestState = JSON::parse(afterLines[afterLines.size() - 2]);
    EXPECT_TRUE(JSON::isNull(JSON::member(JSON::member(newestState, "data"), "commandsDelta")));
    EXPECT_TRUE(JSON::equals(JSON::member(newestState, "data"), *truth_.stateRecord));
}

TEST_F(Slimming, RefusesWhatIsNotWorthOrNotSafeToSlim)
{
    JournalSlimming::Outcome little = JournalSlimming::slim(journal_.path(), "S1", 100'000'000, test::standardAppliers());
    EXPECT_EQ(little, (JournalSlimming::Outcome { false, "little-to-gain", before_.size(), 0, 0 }));

    {
        auto writer = SessionJournal::open(journal_.path(), "S1", test::binding("m1"));
        EXPECT_EQ(JournalSlimming::slim(journal_.path(), "S1", 1, test::standardAppliers()), (JournalSlimming::Outcome { false, "locked", 0, 0, 0 }));
    }
    test::writeFile(PartialReplyLog::path(journal_.path()), "");
    EXPECT_EQ(JournalSlimming::slim(journal_.path(), "S1", 1, test::standardAppliers()).reason, "unfinished-reply");
    std::filesystem::remove(PartialReplyLog::path(journal_.path()));

    // A Trash that cannot take the former journal: nothing changes.
    DataHome broken(journal_.path()); // a file, so no Trash folder can be made in it
    EXPECT_EQ(JournalSlimming::slim(journal_.path(), "S1", 1, test::standardAppliers()).reason, "discard-failed");
    EXPECT_EQ(journal_.bytes(), before_);
    EXPECT_TRUE(leftovers().empty());

    const auto foreign = journal_.folder() / "foreign.jsonl";
    test::writeFile(foreign, test::headerLine("S9") + "\n" + test::messageLine("M1", "null") + "\n");
    EXPECT_EQ(JournalSlimming::slim(foreign, "S9", 1, test::standardAppliers()).reason, "not-native");
}

TEST_F(Slimming, AChatMovedToAnotherConnectionIsSlimmedUnderItsCurrentBinding)
{
    journal_.reopen();
    journal_.writer().rebind(test::binding("m2"), SessionJournal::Sync::Yes);
    journal_.close();
    EXPECT_TRUE(JournalSlimming::slim(journal_.path(), "S1", 1, test::standardAppliers()).slimmed);
}

TEST(JournalSlimmingCopy, ABranchThatNamedARemovedRecordNamesTheKeptOneBeforeIt)
{
    ReplayJournal journal;
    journal.append(test::message("U1", "user", "q"));
    journal.custom("quix-app.native.state.v1", stateData({}), "S-old");
    journal.record(JSON::makeObject({ { "type", "branch" }, { "sourceJournalHead", "S-old" }, { "nativeState", JSON() } }), "B1");
    journal.custom("quix-app.native.state.v1", stateData({ receipt(1) }), "S-new");
    JournalSlimming::Plan plan = JournalSlimming::makePlan(journal.path());
    const auto copy = journal.folder() / "copy.jsonl";
    JournalSlimming::writeSlimmedCopy(copy, std::nullopt, plan);

    const std::vector<std::string> lines = test::splitLines(test::readFile(copy));
    ASSERT_EQ(lines.size(), 5u);
    const JSON branch = JSON::parse(lines[3]);
    EXPECT_EQ(JSON::stringValue(JSON::member(branch, "parentId")), "U1");
    EXPECT_EQ(JSON::stringValue(JSON::member(branch, "sourceJournalHead")), "U1");
    EXPECT_EQ(lines[4], test::splitLines(journal.bytes()).back());

    EXPECT_THAT([&] { JournalSlimming::writeSlimmedCopy(copy, std::nullopt, plan); },
        ThrowsAgentError("session_io", "The slimmed journal could not be created"));
    JournalSlimming::Plan shrunk = plan;
    shrunk.lines.back().length += 1'000;
    EXPECT_THAT([&] { JournalSlimming::writeSlimmedCopy(journal.folder() / "copy2.jsonl", std::nullopt, shrunk); },
        ThrowsAgentError("session_damaged", "The journal changed while it was read"));
}

TEST(JournalSlimmingCompare, NamesTheFirstSectionThatDiffers)
{
    ReplayJournal journal;
    journal.append(test::message("U1", "user", "q"));
    const JournalReplay base = journal.replay();
    using Change = std::function<void(JournalReplay&)>;
    struct Case {
        const char* name;
        Change change;
    };
    const Case cases[] = {
        { "history", [](JournalReplay& r) { r.history[0].detail = "x"; } },
        { "visible", [](JournalReplay& r) { r.visible.clear(); } },
        { "context", [](JournalReplay& r) { r.context.push_back(r.history[0]); } },
        { "versions", [](JournalReplay& r) { r.versions.expectVersion("U1"); } },
        { "subagents", [](JournalReplay& r) { JSON::setMember(r.accounting, "unkeyedUSD", 1); } },
        { "spend", [](JournalReplay& r) { r.spendTracked = true; } },
        { "replies", [](JournalReplay& r) { r.latestAssistantMessageID = "A"; } },
        { "request-links", [](JournalReplay& r) { r.pendingRequestLinks["a"] = {}; } },
        { "tasks", [](JournalReplay& r) { r.recentTaskPresentations.emplace_back("r", "e", 1, 1); } },
        { "compaction", [](JournalReplay& r) { r.suppressedCompactionTask = "t"; } },
        { "reasoning", [](JournalReplay& r) { r.reasoningWithheld["x"]; } },
        { "origin", [](JournalReplay& r) { r.parentInfo = JSON::makeObject({}); } },
        { "ordinal", [](JournalReplay& r) { r.presentationOrdinal = 3; } },
        { "run-state", [](JournalReplay& r) { r.stateRecord = JSON(); } },
    };
    EXPECT_FALSE(JournalSlimming::compareReplays(base, base));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JournalReplay changed = base;
        c.change(changed);
        EXPECT_EQ(JournalSlimming::compareReplays(base, changed), c.name);
    }
    // Compaction summaries and branch markers are made afresh with their time.
    JournalReplay marked = base;
    marked.history[0].kind = "branch";
    JournalReplay remade = marked;
    remade.history[0].timestamp = 5;
    EXPECT_FALSE(JournalSlimming::compareReplays(marked, remade));
}

} // namespace
} // namespace quix

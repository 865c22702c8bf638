// Opening and replaying a journal from its checkpoint sidecar: only the tail
// after the checkpoint is read, the state is the one a full replay gives, and
// a sidecar that does not describe the journal is never trusted.

#include "Journal/JournalCheckpoint.h"
#include "Journal/JournalReplay.h"
#include "Journal/SessionJournal.h"
#include "Journal/tests/ReplayFixtures.h"
#include "QuixTestSupport/Matchers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quix {
namespace {

using test::ReplayJournal;
using test::receipt;
using test::ThrowsAgentError;

constexpr int olderMessages = 600;

// A long chat: thousands of exchanges with state records between them, then
// a context record near the end (where the replay captures its checkpoint),
// then a short tail.
void writeLongChat(ReplayJournal& journal, const std::string& words)
{
    JSON::Array commands;
    for (int index = 0; index < olderMessages; ++index) {
        const bool user = index % 2 == 0;
        const std::string id = (user ? "U" : "A") + std::to_string(index);
        journal.append(test::message(id, user ? "user" : "assistant", words + std::to_string(index)));
        if (index % 10 == 0) {
            commands.push_back(receipt(index));
            journal.state(commands, "idle");
        }
    }
    journal.custom("quix-app.reasoning-withheld.v1", JSON::makeObject({ { "route", "r" }, { "replies", JSON::makeArray({ "A1" }) } }));
    std::vector<std::string> context;
    for (int index = olderMessages - 6; index < olderMessages; ++index)
        context.push_back((index % 2 == 0 ? "U" : "A") + std::to_string(index));
    journal.nativeContext(context);
    journal.append(test::message("U-tail", "user", "a question after the checkpoint"));
    commands.push_back(receipt(9000));
    journal.state(commands, "running");
    journal.append(test::message("A-tail", "assistant", "its answer"));
    journal.sync();
}

// The full replay cut to the rows a resumed replay holds: the visible rows
// from the first one the checkpoint restored.
JournalReplay windowOf(const JournalReplay& full, std::int64_t olderRows)
{
    JournalReplay window = full;
    window.visible.erase(window.visible.begin(), window.visible.begin() + olderRows);
    window.history = window.visible;
    return window;
}

class CheckpointResume : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeLongChat(journal_, std::string(400, 'w'));
        truth_ = journal_.replay();
        ASSERT_TRUE(truth_.captured);
        checkpoint_ = *truth_.captured;
        JournalCheckpoint::write(checkpoint_, journal_.path());
        journal_.close();
    }

    std::uint64_t tailStart() const { return checkpoint_.last.offset + checkpoint_.last.length + 1; }

    ReplayJournal journal_;
    JournalReplay truth_;
    JournalCheckpoint checkpoint_;
};

TEST_F(CheckpointResume, TheWriterReadsOnlyTheTailAfterTheCheckpoint)
{
    const std::uint64_t size = journal_.bytes().size();
    std::optional<JournalCheckpoint> sidecar = JournalCheckpoint::read(journal_.path());
    ASSERT_EQ(sidecar, checkpoint_);

    const std::optional<std::uint64_t> before = test::bytesReadByProcess();
    if (!before)
        GTEST_SKIP() << "the kernel does not report bytes read";
    journal_.reopen(sidecar);
    const std::uint64_t resumedRead = *test::bytesReadByProcess() - *before;
    // The header, marker and last lines plus the tail: far below the journal.
    EXPECT_LT(resumedRead, size - tailStart() + 8'192);
    EXPECT_LT(resumedRead * 50, size);
    EXPECT_EQ(journal_.writer().resumedFrom(), checkpoint_);
    EXPECT_EQ(journal_.writer().bytes(), size);
    EXPECT_EQ(journal_.writer().tail(), "A-tail");
    EXPECT_EQ(journal_.writer().headerCheck(), checkpoint_.header);
    EXPECT_EQ(journal_.writer().markerCheck(), checkpoint_.marker);

    const std::uint64_t fullBefore = *test::bytesReadByProcess();
    journal_.reopen();
    EXPECT_GE(*test::bytesReadByProcess() - fullBefore, size);
    EXPECT_FALSE(journal_.writer().resumedFrom());
}

TEST_F(CheckpointResume, AResumedReplayReadsRowsAndTailAndReachesTheSameState)
{
    journal_.reopen(JournalCheckpoint::read(journal_.path()));
    const std::uint64_t size = journal_.bytes().size();
    const std::optional<std::uint64_t> before = test::bytesReadByProcess();
    JournalReplay resumed = journal_.replay(JournalReplay::Resume::Yes);
    if (before) {
        EXPECT_LT((*test::bytesReadByProcess() - *before) * 50, size);
    }

    EXPECT_TRUE(resumed.resumed);
    EXPECT_EQ(resumed.olderRows, checkpoint_.rowsBefore);
    EXPECT_EQ(resumed.olderRows, olderMessages - 6);
    EXPECT_TRUE(test::sameState(windowOf(truth_, resumed.olderRows), resumed));
    EXPECT_EQ(resumed.coveredBytes, size);
    EXPECT_EQ(resumed.stateSource, truth_.stateSource);
    EXPECT_EQ(resumed.rowSpans.at("A-tail"), truth_.rowSpans.at("A-tail"));

    // The writer goes on from the checkpoint's knowledge: the next record
    // chains to the tail and a full open accepts the file.
    journal_.append(test::message("U-more", "user", "more"));
    journal_.reopen();
    EXPECT_EQ(journal_.writer().tail(), "U-more");
}

TEST_F(CheckpointResume, AppendingOrdinaryRecordsKeepsTheCheckpointUsable)
{
    journal_.reopen();
    journal_.append(test::message("U-later", "user", "later"));
    journal_.state({ receipt(1) }, "idle");
    journal_.close();
    journal_.reopen(JournalCheckpoint::read(journal_.path()));
    EXPECT_TRUE(journal_.writer().resumedFrom());
    EXPECT_EQ(journal_.writer().bytes(), journal_.bytes().size());
    JournalReplay resumed = journal_.replay(JournalReplay::Resume::Yes);
    EXPECT_TRUE(resumed.resumed);
    EXPECT_EQ(resumed.history.back().id, "U-later");
}

TEST_F(CheckpointResume, RecordsThatChangeWhatTheCheckpointSummarisesMakeItUnusable)
{
    struct Case {
        const char* name;
        std::function<void(ReplayJournal&)> append;
    };
    const Case cases[] = {
        { "a branch record", [](ReplayJournal& j) { j.record(JSON::makeObject({ { "type", "branch" } }), "B9"); } },
        { "a context record", [](ReplayJournal& j) { j.nativeContext({ "A-tail" }); } },
        { "a rebind not listed", [](ReplayJournal& j) { j.writer().rebind(test::binding("m2"), SessionJournal::Sync::No); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReplayJournal journal;
        writeLongChat(journal, "x");
        JournalReplay truth = journal.replay();
        ASSERT_TRUE(truth.captured);
        c.append(journal);
        journal.close();
        EXPECT_FALSE(SessionJournal::resumeFromCheckpoint(journal.path(), "S1", std::nullopt, *truth.captured));
    }
}

TEST_F(CheckpointResume, TheTailMustChainAndHoldNoSecondMarker)
{
    const std::string bytes = journal_.bytes();
    const std::vector<std::string> lines = test::splitLines(bytes);
    struct Case {
        const char* name;
        std::string line;
    };
    const Case cases[] = {
        { "a parent that is not the tail", test::messageLine("Z1", "\"U-tail\"") },
        { "a second marker", test::markerLine("Z2", "\"A-tail\"") },
        { "a repeated tail id", test::messageLine("U-tail", "\"A-tail\"") },
        { "an id that is no identity", test::messageLine("a b", "\"A-tail\"") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(journal_.path(), bytes + c.line + "\n");
        EXPECT_FALSE(SessionJournal::resumeFromCheckpoint(journal_.path(), "S1", std::nullopt, checkpoint_));
    }
    test::writeFile(journal_.path(), bytes + test::messageLine("Z3", "\"A-tail\"") + "\n");
    std::optional<SessionJournal::ScanResult> scan
        = SessionJournal::resumeFromCheckpoint(journal_.path(), "S1", journal_.journalBinding(), checkpoint_);
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->tail, "Z3");
    // The binding in force must be the one expected.
    EXPECT_FALSE(SessionJournal::resumeFromCheckpoint(journal_.path(), "S1", test::binding("other"), checkpoint_));
}

// A tail record that repeats the id of a record the checkpoint covers breaks
// the single branch: the journal opens by neither road.
TEST_F(CheckpointResume, ATailRepeatingACoveredIdIsRefusedWithAndWithoutTheCheckpoint)
{
    const std::string bytes = journal_.bytes();
    ASSERT_TRUE(checkpoint_.latestAssistantMessageID);
    const std::string repeats[] = {
        checkpoint_.lastID, // the context record the checkpoint ends with
        checkpoint_.rows.front().id, // the first row it restores
        checkpoint_.context.back(), // the newest context message
        *checkpoint_.latestAssistantMessageID,
    };
    for (const std::string& id : repeats) {
        SCOPED_TRACE(id);
        test::writeFile(journal_.path(), bytes + test::messageLine(id, "\"A-tail\"") + "\n");
        EXPECT_FALSE(SessionJournal::resumeFromCheckpoint(journal_.path(), "S1", journal_.journalBinding(), checkpoint_));
        for (const bool withCheckpoint : { true, false }) {
            SCOPED_TRACE(withCheckpoint ? "with the checkpoint" : "in full");
            EXPECT_THAT([&] {
                (void)SessionJournal::open(journal_.path(), "S1", journal_.journalBinding(),
                    withCheckpoint ? std::optional<JournalCheckpoint>(checkpoint_) : std::nullopt);
            },
                ThrowsAgentError("session_damaged", "Native journal must be a valid single branch"));
        }
    }
}

TEST(CheckpointResumeRebinds, ARebindListedInTheCheckpointIsAccepted)
{
    ReplayJournal journal;
    journal.append(test::message("U1", "user", "hi"));
    journal.nativeContext({ "U1" });
    journal.writer().rebind(test::binding("m2"), SessionJournal::Sync::No);
    journal.append(test::message("U2", "user", "again"));
    JournalReplayConsumer consumer = JournalReplay::replay(journal.writer(), "S1", test::binding("m2"), false,
        JournalReplay::Resume::No, test::standardAppliers());
    JournalReplay replay = std::move(consumer).finish();
    ASSERT_TRUE(replay.captured);
    // A rebind after the capture joins the captured checkpoint's list.
    JournalCheckpoint checkpoint = *replay.captured;
    ASSERT_TRUE(checkpoint.rebinds);
    EXPECT_EQ(*checkpoint.rebinds, (std::vector<JournalCheckpoint::Check> { journal.writer().rebinds().at(0).check }));
    journal.close();
    std::optional<SessionJournal::ScanResult> scan
        = SessionJournal::resumeFromCheckpoint(journal.path(), "S1", test::binding("m2"), checkpoint);
    ASSERT_TRUE(scan);
    ASSERT_EQ(scan->rebinds.size(), 1u);
    EXPECT_TRUE(JSON::equals(scan->rebinds[0].binding, test::binding("m2")));
    EXPECT_FALSE(SessionJournal::resumeFromCheckpoint(journal.path(), "S1", test::binding("m1"), checkpoint));
    checkpoint.rebinds.reset();
    EXPECT_FALSE(SessionJournal::resumeFromCheckpoint(journal.path(), "S1", std::nullopt, checkpoint));
}

// --- Damaged sidecars ------------------------------------------------------------

JSON& at(JSON& object, std::initializer_list<std::string_view> path)
{
    JSON* value = &object;
    for (std::string_view key : path) {
        if (JSON::Array* array = value->arrayIfAny()) {
            value = &(*array)[static_cast<std::size_t>(std::stoi(std::string(key)))];
            continue;
        }
        value = value->objectIfAny()->find(key);
    }
    return *value;
}

std::string flipped(const std::string& digest)
{
    std::string changed = digest;
    changed[0] = changed[0] == '0' ? '1' : '0';
    return changed;
}

TEST_F(CheckpointResume, ADamagedSidecarIsIgnoredAndNeverTrusted)
{
    const JSON original = checkpoint_.jsonValue();
    using Edit = std::function<void(JSON&)>;
    auto plus = [](std::initializer_list<std::string_view> path, std::int64_t delta) -> Edit {
        return [path, delta](JSON& value) { at(value, path) = JSON(*JSON::integerValue(at(value, path)) + delta); };
    };
    auto set = [](std::initializer_list<std::string_view> path, JSON replacement) -> Edit {
        return [path, replacement](JSON& value) {
            if (path.size() == 1)
                JSON::setMember(value, std::string(*path.begin()), replacement);
            else
                at(value, path) = replacement;
        };
    };
    auto flip = [](std::initializer_list<std::string_view> path) -> Edit {
        return [path](JSON& value) { at(value, path) = JSON(flipped(*JSON::stringValue(at(value, path)))); };
    };
    struct Case {
        const char* name;
        Edit edit;
    };
    const Case cases[] = {
        { "version 1", set({ "version" }, JSON(1)) },
        { "version 3", set({ "version" }, JSON(3)) },
        { "other session", set({ "sessionID" }, JSON("S2")) },
        { "header offset", plus({ "header", "offset" }, 1) },
        { "header length", plus({ "header", "length" }, -1) },
        { "header digest", flip({ "header", "sha256" }) },
        { "marker offset", plus({ "marker", "offset" }, 1) },
        { "marker length", plus({ "marker", "length" }, 1) },
        { "marker digest", flip({ "marker", "sha256" }) },
        { "last offset", plus({ "last", "offset" }, -1) },
        { "last length", plus({ "last", "length" }, 1) },
        { "last digest", flip({ "last", "sha256" }) },
        { "last id", set({ "lastID" }, JSON("U0")) },
        { "row offset", plus({ "rows", "0", "offset" }, 1) },
        { "row length", plus({ "rows", "0", "length" }, -1) },
        { "row id", set({ "rows", "0", "id" }, JSON("U2")) },
        { "row kind", set({ "rows", "0", "kind" }, JSON("update")) },
        { "unknown row kind", set({ "rows", "0", "kind" }, JSON("tool")) },
        { "context id", set({ "context", "0" }, JSON("nowhere")) },
        { "empty context", set({ "context" }, JSON(JSON::Array {})) },
        { "state offset", plus({ "state", "offset" }, 1) },
        { "state digest", flip({ "state", "sha256" }) },
        { "state key", set({ "stateKey" }, JSON("nativeState")) },
        { "rows before", set({ "rowsBefore" }, JSON("many")) },
        { "assistant count", set({ "assistantMessageCount" }, JSON(2.5)) },
        { "latest assistant", set({ "latestAssistantMessageID" }, JSON(5)) },
        { "versions", set({ "versions" }, JSON(JSON::Array {})) },
        { "tasks", set({ "tasks" }, JSON(JSON::Object {})) },
        { "helper not JSON", set({ "helper" }, JSON("{")) },
        { "helper with state that could not be encoded", set({ "helper" }, JSON(R"({"accounting":null,"subagents":null})")) },
        { "a rebind that is not one", set({ "rebinds" }, JSON::makeArray({ JSON::member(original, "last") })) },
        { "lineage", set({ "lineage" }, JSON(7)) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JSON damaged = original;
        c.edit(damaged);
        test::writeFile(JournalCheckpoint::sidecarPath(journal_.path()), JSON::encodedData(damaged));
        journal_.reopen(JournalCheckpoint::read(journal_.path()));
        JournalReplay replay = journal_.replay(JournalReplay::Resume::Yes);
        EXPECT_FALSE(replay.resumed);
        EXPECT_FALSE(journal_.writer().resumedFrom());
        EXPECT_TRUE(test::sameState(truth_, replay));
        journal_.close();
    }
}

TEST_F(CheckpointResume, ATruncatedOrForeignSidecarIsIgnored)
{
    const std::string good = test::readFile(JournalCheckpoint::sidecarPath(journal_.path()));
    ReplayJournal other; // the same session id, other bytes
    writeLongChat(other, std::string(401, 'o'));
    JournalReplay otherReplay = other.replay();
    ASSERT_TRUE(otherReplay.captured);
    const std::string foreign = JSON::encodedData(otherReplay.captured->jsonValue());

    for (const std::string& bytes : { good.substr(0, good.size() - 1), good.substr(0, 100), foreign }) {
        test::writeFile(JournalCheckpoint::sidecarPath(journal_.path()), bytes);
        journal_.reopen(JournalCheckpoint::read(journal_.path()));
        JournalReplay replay = journal_.replay(JournalReplay::Resume::Yes);
        EXPECT_FALSE(replay.resumed);
        EXPECT_TRUE(test::sameState(truth_, replay));
        journal_.close();
    }
}

} // namespace
} // namespace quix

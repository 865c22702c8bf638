#include "Journal/SessionJournal.h"

#include "Files/SystemError.h"
#include "Journal/JournalRecordReader.h"
#include "Journal/tests/JournalFixtures.h"
#include "QuixTestSupport/Matchers.h"
#include "QuixTestSupport/TempDir.h"
#include "Values/AgentError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quix {
namespace {

using test::ThrowsAgentError;
using Sync = SessionJournal::Sync;

constexpr const char* notNativeMessage
    = "This is not a compatible native session. Original Quix history remains read-only; use an explicit portable "
      "handoff.";

JSON customRecord(const std::string& type, JSON data)
{
    return JSON::makeObject({ { "type", "custom" }, { "customType", type }, { "data", std::move(data) } });
}

unsigned modeOf(const std::filesystem::path& path)
{
    struct stat status { };
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 0777;
}

// True when nobody holds the writer lock of the journal.
bool lockIsFree(const std::filesystem::path& journal)
{
    std::filesystem::path lock = journal;
    lock += ".lock";
    FileDescriptor fd(::open(lock.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd)
        return true;
    return ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

class SessionJournalTest : public ::testing::Test {
protected:
    std::filesystem::path journalPath() const { return dir.path() / "Sessions" / "S1.jsonl"; }

    std::unique_ptr<SessionJournal> createJournal(SessionJournal::Hooks hooks = {})
    {
        return SessionJournal::create(journalPath(), "S1", "/work/project", test::binding("m1"),
            SessionJournal::Marker::V1, std::move(hooks));
    }

    // Writes a journal by hand (lines joined by newlines, a final newline).
    std::filesystem::path writeJournal(const std::vector<std::string>& lines) const
    {
        std::string text;
        for (const auto& line : lines)
            text += line + "\n";
        std::filesystem::create_directories(journalPath().parent_path());
        test::writeFile(journalPath(), text);
        return journalPath();
    }

    test::TempDir dir;
};

TEST_F(SessionJournalTest, CreateWritesHeaderAndSynchronizedMarker)
{
    auto journal = createJournal();
    const std::string text = test::readFile(journalPath());
    const auto lines = test::splitLines(text);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_THAT(lines[0], ::testing::MatchesRegex(
        R"(\{"cwd":"/work/project","id":"S1","timestamp":"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z","type":"session","version":3\})"));
    EXPECT_THAT(lines[1], ::testing::MatchesRegex(
        R"(\{"customType":"quix-app\.native\.v1","data":\{"binding":\{"api":"responses","endpointSHA256":"a{64}","model":"m1","provider":"openai"\},"version":1\},"id":"[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}","parentId":null,"timestamp":"[^"]{20}","type":"custom"\})"));

    EXPECT_FALSE(journal->isUnsynced());
    EXPECT_EQ(journal->synchronizations(), 1);
    EXPECT_EQ(journal->appends(), 1);
    EXPECT_EQ(journal->bytes(), text.size());
    EXPECT_EQ(journal->markerKind(), "quix-app.native.v1");
    EXPECT_EQ(journal->markerBinding(), std::optional<JSON>(test::binding("m1")));
    ASSERT_TRUE(journal->headerCheck());
    EXPECT_EQ(*journal->headerCheck(), (JournalCheckpoint::Check { 0, static_cast<std::int64_t>(lines[0].size()),
                                           JournalCheckpoint::lineDigest(lines[0]) }));
    ASSERT_TRUE(journal->markerCheck());
    EXPECT_EQ(*journal->markerCheck(), (JournalCheckpoint::Check { lines[0].size() + 1,
                                           static_cast<std::int64_t>(lines[1].size()), JournalCheckpoint::lineDigest(lines[1]) }));
    EXPECT_EQ(journal->tail(), JSON::stringValue(JSON::member(JSON::parse(lines[1]), "id")));
}

TEST_F(SessionJournalTest, CreateMakesPrivateFilesAndFolders)
{
    const auto path = dir.path() / "state" / "project" / "Sessions" / "S1.jsonl";
    auto journal = SessionJournal::create(path, "S1", "/w", test::binding("m1"));
    for (const auto& folder : { dir.path() / "state", dir.path() / "state" / "project", path.parent_path() }) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(modeOf(folder), 0700u);
    }
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(path.string() + ".lock"), 0600u);
}

TEST_F(SessionJournalTest, MarkerV2CarriesVersionTwo)
{
    auto journal = SessionJournal::create(journalPath(), "S1", "/w", JSON(), SessionJournal::Marker::V2);
    const auto lines = test::splitLines(test::readFile(journalPath()));
    ASSERT_EQ(lines.size(), 2u);
    JSON marker = JSON::parse(lines[1]);
    EXPECT_EQ(JSON::member(marker, "customType"), JSON("quix-app.native.v2"));
    EXPECT_EQ(JSON::member(marker, "data"), JSON::makeObject({ { "binding", JSON() }, { "version", 2 } }));
    EXPECT_EQ(journal->markerKind(), "quix-app.native.v2");
    EXPECT_EQ(journal->markerBinding(), std::optional<JSON>(JSON()));
}

TEST_F(SessionJournalTest, CreateRefusals)
{
    EXPECT_THAT([&] { (void)SessionJournal::create(journalPath(), "S1", "/w", std::nullopt); },
        ThrowsAgentError("invalid_params", "A new journal needs a binding"));
    EXPECT_FALSE(std::filesystem::exists(journalPath().parent_path())) << "nothing on disk is touched";

    // An existing path, even an empty file, is never taken over.
    writeJournal({});
    test::writeFile(journalPath(), "");
    EXPECT_THAT([&] { (void)createJournal(); },
        ThrowsAgentError("session_exists", "Session path already exists; open it explicitly"));
    EXPECT_EQ(test::readFile(journalPath()), "");
    EXPECT_TRUE(lockIsFree(journalPath()));
}

TEST_F(SessionJournalTest, AppendsChainEachRecordToTheTail)
{
    auto journal = createJournal();
    const std::string markerID = *journal->tail();
    // Envelope members given in the payload are replaced by the writer's.
    EXPECT_EQ(journal->append(JSON::makeObject({ { "type", "message" }, { "id", "ignored" }, { "parentId", "x" },
                                  { "timestamp", "old" }, { "message", JSON::makeObject({ { "role", "user" } }) } }),
                  "m1", Sync::No),
        "m1");
    journal->append(JSON::makeObject({ { "type", "message" } }), "m2", Sync::No);
    EXPECT_TRUE(journal->isUnsynced());
    EXPECT_EQ(journal->tail(), std::optional<std::string>("m2"));

    const auto lines = test::splitLines(test::readFile(journalPath()));
    ASSERT_EQ(lines.size(), 4u);
    JSON first = JSON::parse(lines[2]);
    EXPECT_EQ(JSON::member(first, "id"), JSON("m1"));
    EXPECT_EQ(JSON::member(first, "parentId"), JSON(markerID));
    EXPECT_NE(JSON::member(first, "timestamp"), JSON("old"));
    EXPECT_EQ(JSON::member(JSON::parse(lines[3]), "parentId"), JSON("m1"));
    // Lines are canonical: the encoder's own bytes.
    EXPECT_EQ(lines[2], JSON::encodedData(first));

    ASSERT_TRUE(journal->lastAppend());
    EXPECT_EQ(journal->lastAppend()->offset, journal->bytes() - lines[3].size() - 1);
    EXPECT_EQ(journal->lastAppend()->length, static_cast<std::int64_t>(lines[3].size()));
    EXPECT_EQ(journal->lastAppendLine(), std::optional<std::string>(lines[3]));
    EXPECT_EQ(journal->appends(), 3);
}

TEST_F(SessionJournalTest, WrittenJournalReadsBackRecordForRecord)
{
    std::vector<JSON> written;
    {
        auto journal = createJournal();
        for (int n = 0; n < 300; ++n) {
            JSON data = JSON::makeObject({
                { "n", n },
                { "text", std::string(static_cast<std::size_t>(n * 37 % 5000), static_cast<char>('a' + n % 26)) },
                { "nested", JSON::makeArray({ JSON("é \"quoted\" \\ /slash\n"), JSON(n * 0.5), JSON(nullptr), JSON(true) }) },
            });
            JSON record = n % 3 == 0 ? customRecord("quix-app.native.state.v1", data)
                                     : JSON::makeObject({ { "type", "message" }, { "message", data } });
            std::string id = "r" + std::to_string(n);
            journal->append(record, id, n % 10 == 0 ? Sync::Yes : Sync::No);
            JSON expected = record;
            JSON::setMember(expected, "id", id);
            written.push_back(expected);
        }
    }

    auto reopened = SessionJournal::open(journalPath(), "S1", test::binding("m1"));
    EXPECT_EQ(reopened->tail(), std::optional<std::string>("r299"));
    JournalRecordReader reader = reopened->makeReader();
    std::optional<JSON> marker = reader.next();
    ASSERT_TRUE(marker);
    EXPECT_EQ(JSON::member(*marker, "customType"), JSON("quix-app.native.v1"));
    for (std::size_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(i);
        std::optional<JSON> record = reader.next();
        ASSERT_TRUE(record);
        EXPECT_EQ(JSON::membersExcluding(*record, { "parentId", "timestamp" }), written[i]);
        EXPECT_EQ(JSON::member(*record, "parentId"), i == 0 ? JSON::member(*marker, "id") : JSON::member(written[i - 1], "id"));
    }
    EXPECT_FALSE(reader.next());
}

// Builds a record whose line is exactly `length` bytes.
JSON recordOfLineLength(std::size_t length)
{
    auto lineLength = [](const std::string& filler) {
        JSON record = customRecord("quix-app.test.v1", JSON::makeObject({ { "t", filler } }));
        JSON::setMember(record, "id", "big");
        JSON::setMember(record, "parentId", "0123456789");
        JSON::setMember(record, "timestamp", "2026-03-05T09:04:00Z");
        return JSON::encodedData(record).size();
    };
    const std::size_t base = lineLength("");
    return customRecord("quix-app.test.v1", JSON::makeObject({ { "t", std::string(length - base, 'x') } }));
}

TEST_F(SessionJournalTest, RecordLimitIsThirtyTwoMebibytesExactly)
{
    auto journal = createJournal();
    journal->append(JSON::makeObject({ { "type", "message" } }), "0123456789", Sync::No);

    const std::uint64_t before = journal->bytes();
    const std::string contentBefore = test::readFile(journalPath());
    EXPECT_THAT([&] { journal->append(recordOfLineLength(33'554'433), "big", Sync::No); },
        ThrowsAgentError("session_record_limit",
            "This individual journal record exceeds 32 MiB; the existing conversation is preserved"));
    EXPECT_EQ(journal->bytes(), before);
    EXPECT_EQ(journal->tail(), std::optional<std::string>("0123456789"));
    EXPECT_EQ(test::readFile(journalPath()), contentBefore);
    EXPECT_FALSE(journal->isPoisoned());

    journal->append(recordOfLineLength(33'554'432), "big", Sync::No);
    EXPECT_EQ(journal->lastAppend()->length, 33'554'432);
    EXPECT_EQ(journal->bytes(), before + 33'554'433);

    EXPECT_THAT([&] { journal->appendEncoded(std::string(33'554'433, ' '), "x", Sync::No); },
        ThrowsAgentError("session_record_limit",
            "This individual journal record exceeds 32 MiB; the existing conversation is preserved"));
}

TEST_F(SessionJournalTest, FailedWriteLeavesNoPartialLineAndPoisons)
{
    // The injected write puts half of a record into the file, then reports a
    // full disk, as a real write may.
    bool failWrites = false;
    SessionJournal::Hooks hooks;
    hooks.write = [&](int fd, const void* bytes, std::size_t count) -> ssize_t {
        if (!failWrites)
            return ::write(fd, bytes, count);
        if (count > 1)
            return ::write(fd, bytes, count / 2);
        errno = ENOSPC;
        return -1;
    };
    auto journal = createJournal(std::move(hooks));
    journal->append(JSON::makeObject({ { "type", "message" } }), "m1", Sync::Yes);
    const std::string before = test::readFile(journalPath());
    const std::uint64_t bytes = journal->bytes();

    failWrites = true;
    try {
        journal->append(JSON::makeObject({ { "type", "message" }, { "text", std::string(4000, 'x') } }), "m2", Sync::No);
        FAIL() << "the write should fail";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.errorNumber, ENOSPC);
        EXPECT_EQ(error.code, "command_failed");
        EXPECT_EQ(error.message, "Command failed: Cannot write journal " + journalPath().string() + ": No space left on device");
    }
    EXPECT_TRUE(journal->isPoisoned());
    EXPECT_EQ(test::readFile(journalPath()), before) << "no partial line stays in the file";
    EXPECT_EQ(journal->bytes(), bytes);
    EXPECT_EQ(journal->tail(), std::optional<std::string>("m1"));

    failWrites = false;
    EXPECT_THAT([&] { journal->append(JSON::makeObject({ { "type", "message" } }), "m3", Sync::No); },
        ThrowsAgentError("session_damaged", "A journal write failed; recover a copy before continuing"));
    EXPECT_THAT([&] { journal->appendEncoded("{}", "m3", Sync::No); },
        ThrowsAgentError("session_damaged", "A journal write failed; recover a copy before continuing"));
    EXPECT_THAT([&] { journal->synchronize(); },
        ThrowsAgentError("session_damaged", "A journal synchronization failed; recover a copy before continuing"));
    EXPECT_THAT([&] { (void)journal->makeReader(); },
        ThrowsAgentError("session_damaged", "A failed journal write must be recovered before forking"));
    EXPECT_EQ(test::readFile(journalPath()), before);

    journal.reset();
    EXPECT_TRUE(lockIsFree(journalPath()));
    auto reopened = SessionJournal::open(journalPath(), "S1", std::nullopt);
    EXPECT_EQ(reopened->tail(), std::optional<std::string>("m1"));
}

TEST_F(SessionJournalTest, HooksRunBeforeWritingAndSynchronizing)
{
    bool refuseAppend = false;
    bool refuseSync = false;
    int synchronizeCalls = 0;
    SessionJournal::Hooks hooks;
    hooks.beforeAppend = [&](const JSON& record) {
        EXPECT_EQ(JSON::member(record, "id").kind(), JSON::Kind::String);
        if (refuseAppend)
            throw AgentError("hook_refused", "No");
    };
    hooks.beforeSynchronize = [&] {
        ++synchronizeCalls;
        if (refuseSync)
            throw AgentError("sync_refused", "No");
    };
    auto journal = createJournal(std::move(hooks));
    EXPECT_EQ(synchronizeCalls, 1);

    // Nothing unsynced: no hook, no system call, no count.
    journal->synchronize();
    EXPECT_EQ(synchronizeCalls, 1);
    EXPECT_EQ(journal->synchronizations(), 1);

    refuseAppend = true;
    const std::uint64_t bytes = journal->bytes();
    EXPECT_THAT([&] { journal->append(JSON::makeObject({ { "type", "message" } }), "m1", Sync::Yes); },
        ThrowsAgentError("hook_refused", "No"));
    EXPECT_EQ(journal->bytes(), bytes);
    EXPECT_FALSE(journal->isPoisoned());

    refuseAppend = false;
    refuseSync = true;
    EXPECT_THAT([&] { journal->append(JSON::makeObject({ { "type", "message" } }), "m1", Sync::Yes); },
        ThrowsAgentError("sync_refused", "No"));
    // The record was written and stays the tail; the writer is poisoned.
    EXPECT_EQ(journal->tail(), std::optional<std::string>("m1"));
    EXPECT_TRUE(journal->isPoisoned());
    EXPECT_EQ(test::splitLines(test::readFile(journalPath())).size(), 3u);
}

TEST_F(SessionJournalTest, OneWriterPerJournalWithinTheProcess)
{
    auto first = createJournal();
    EXPECT_THAT([&] { (void)SessionJournal::open(journalPath(), "S1", std::nullopt); },
        ThrowsAgentError("session_locked", "Another process owns this session"));
    first->append(JSON::makeObject({ { "type", "message" } }), "m1", Sync::No);
    first.reset();

    EXPECT_TRUE(std::filesystem::exists(journalPath().string() + ".lock")) << "the lock file stays";
    auto second = SessionJournal::open(journalPath(), "S1", std::nullopt);
    EXPECT_EQ(second->tail(), std::optional<std::string>("m1"));
}

TEST_F(SessionJournalTest, LockFileThatCannotBeCreated)
{
    std::filesystem::create_directories(journalPath().string() + ".lock");
    EXPECT_THAT([&] { (void)createJournal(); }, ThrowsAgentError("session_lock", "Cannot create session writer lock"));
    EXPECT_FALSE(std::filesystem::exists(journalPath()));
}

TEST_F(SessionJournalTest, OpenValidatesTheWholeFile)
{
    const std::string header = test::headerLine("S1");
    const std::string marker = test::markerLine("K", "null");
    const std::string damaged = "Native journal must be a valid single branch";
    const std::string identity = "Session header does not match its identity";
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        const char* code; // null: opens
        std::string message;
    };
    const Case cases[] = {
        { "blank lines anywhere", { "", header, "", marker, "", test::messageLine("a", "\"K\""), "" }, nullptr, "" },
        { "empty file", {}, "session_identity", identity },
        { "header not JSON", { "{nope", marker }, "session_identity", identity },
        { "header version 3.5", { R"({"id":"S1","type":"session","version":3.5})", marker }, "session_identity", identity },
        { "header version text", { R"({"id":"S1","type":"session","version":"3"})", marker }, "session_identity", identity },
        { "header type", { R"({"id":"S1","type":"chat","version":3})", marker }, "session_identity", identity },
        { "header of another chat", { test::headerLine("S2"), marker }, "session_identity", identity },
        { "first record with a parent", { header, test::markerLine("K", "\"Z\"") }, "session_damaged", damaged },
        { "later record without parent", { header, marker, test::messageLine("a", "null") }, "session_damaged", damaged },
        { "parent skips a record",
            { header, marker, test::messageLine("a", "\"K\""), test::messageLine("b", "\"K\"") }, "session_damaged",
            damaged },
        { "repeated id", { header, marker, test::messageLine("K", "\"K\"") }, "session_damaged", damaged },
        { "second marker", { header, marker, test::markerLine("L", "\"K\"", "quix-app.native.v3") }, "session_damaged",
            "This chat has duplicate native format markers and cannot be opened safely. Its journal was not changed. If "
            "this is a fork, create a new fork from the source chat." },
        { "no marker", { header, test::messageLine("a", "null") }, "legacy_session", notNativeMessage },
        { "id with a slash", { header, marker, test::messageLine("a/b", "\"K\"") }, "invalid_identity", "Invalid identity" },
        { "record without id", { header, marker, R"({"parentId":"K","type":"message"})" }, "invalid_params",
            "Invalid identity" },
        { "record not JSON", { header, marker, R"({"id":"a","parentId":"K","type":)" }, "invalid_json", "" },
        { "record over 32 MiB", { header, marker, std::string(33'554'433, ' ') }, "session_damaged",
            "An individual journal record exceeds 32 MiB" },
        { "escaped id read by the full parse", { header, marker, R"({"id":"\u0061","parentId":"K","type":"message"})",
                                                    test::messageLine("b", "\"a\"") },
            nullptr, "" },
        { "state record read from its tail",
            { header, marker,
                R"({"customType":"quix-app.native.state.v1","data":{"x":",\"id\":\"zz\""},"id":"s1","parentId":"K","timestamp":"2026-03-05T09:04:00Z","type":"custom"})",
                test::messageLine("b", "\"s1\"") },
            nullptr, "" },
        { "rebind before the marker is ignored",
            { header,
                R"({"customType":"quix-app.native.rebind.v1","data":{"binding":7},"id":"R","parentId":null,"timestamp":"2026-03-05T09:04:00Z","type":"custom"})",
                test::markerLine("K", "\"R\"") },
            nullptr, "" },
        { "rebind that does not follow the marker",
            { header, marker,
                R"({"customType":"quix-app.native.rebind.v1","data":{"binding":{"model":"m2"},"previous":{"model":"other"}},"id":"R","parentId":"K","timestamp":"2026-03-05T09:04:00Z","type":"custom"})" },
            "session_damaged", "A connection change in this journal does not follow the binding before it" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(journalPath());
        writeJournal(c.lines);
        const std::string before = test::readFile(journalPath());
        auto open = [&] { (void)SessionJournal::open(journalPath(), "S1", std::nullopt); };
        if (!c.code) {
            EXPECT_NO_THROW(open());
        } else if (c.message.empty()) {
            try {
                open();
                ADD_FAILURE() << "opened";
            } catch (const AgentError& error) {
                EXPECT_EQ(error.code, c.code);
            }
        } else {
            EXPECT_THAT(open, ThrowsAgentError(c.code, c.message));
        }
        EXPECT_EQ(test::readFile(journalPath()), before) << "opening never changes the file";
        EXPECT_TRUE(lockIsFree(journalPath()));
    }
}

TEST_F(SessionJournalTest, IncompleteTailIsNeverOpenedOrExtended)
{
    auto journal = createJournal();
    journal.reset();
    test::appendFile(journalPath(), R"({"id":"half","parentId")");
    const std::string before = test::readFile(journalPath());
    EXPECT_THAT([&] { (void)SessionJournal::open(journalPath(), "S1", std::nullopt); },
        ThrowsAgentError("session_damaged", "Incomplete journal tail preserved; recover a copy before continuing"));
    EXPECT_EQ(test::readFile(journalPath()), before);
}

TEST_F(SessionJournalTest, OpenChecksTheBindingInForce)
{
    createJournal().reset();
    EXPECT_THAT([&] { (void)SessionJournal::open(journalPath(), "S1", test::binding("m2")); },
        ThrowsAgentError("legacy_session", notNativeMessage));
    EXPECT_NO_THROW((void)SessionJournal::open(journalPath(), "S1", test::binding("m1")));
    EXPECT_NO_THROW((void)SessionJournal::open(journalPath(), "S1", std::nullopt));
    EXPECT_EQ(SessionJournal::readBinding(journalPath(), "S1"), std::optional<JSON>(test::binding("m1")));
}

TEST_F(SessionJournalTest, OpenedWriterKnowsTheFile)
{
    std::string markerID;
    std::optional<JournalCheckpoint::Check> headerCheck;
    std::optional<JournalCheckpoint::Check> markerCheck;
    {
        auto journal = createJournal();
        markerID = *journal->tail();
        headerCheck = journal->headerCheck();
        markerCheck = journal->markerCheck();
    }
    auto journal = SessionJournal::open(journalPath(), "S1", std::nullopt);
    EXPECT_EQ(journal->tail(), std::optional<std::string>(markerID));
    EXPECT_EQ(journal->bytes(), std::filesystem::file_size(journalPath()));
    EXPECT_EQ(journal->headerCheck(), headerCheck);
    EXPECT_EQ(journal->markerCheck(), markerCheck);
    EXPECT_EQ(journal->markerKind(), "quix-app.native.v1");
    EXPECT_FALSE(journal->isUnsynced());
    EXPECT_EQ(journal->appends(), 0);

    struct stat status { };
    ASSERT_EQ(::stat(journalPath().c_str(), &status), 0);
    auto identity = journal->fileIdentity();
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->device, static_cast<std::uint64_t>(status.st_dev));
    EXPECT_EQ(identity->inode, static_cast<std::uint64_t>(status.st_ino));

    // The next record chains to the tail found by the scan.
    journal->append(JSON::makeObject({ { "type", "message" } }), "m1", Sync::No);
    EXPECT_EQ(JSON::member(JSON::parse(test::splitLines(test::readFile(journalPath())).back()), "parentId"), JSON(markerID));
}

TEST_F(SessionJournalTest, OpenRemovesLeftoversOfEarlierOwners)
{
    createJournal().reset();
    const auto folder = journalPath().parent_path();
    test::writeFile(journalPath().string() + ".promotion", "copy");
    const std::string temporary = ".S1.jsonl.meta.0123ABCD-0123-4567-89AB-0123456789AB";
    test::writeFile(folder / temporary, "{}");
    test::writeFile(folder / ".S1.jsonl.meta.not-a-uuid", "{}");
    test::writeFile(folder / ".S2.jsonl.meta.0123ABCD-0123-4567-89AB-0123456789AB", "{}");

    auto journal = SessionJournal::open(journalPath(), "S1", std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(journalPath().string() + ".promotion"));
    EXPECT_FALSE(std::filesystem::exists(folder / temporary));
    EXPECT_TRUE(std::filesystem::exists(folder / ".S1.jsonl.meta.not-a-uuid"));
    EXPECT_TRUE(std::filesystem::exists(folder / ".S2.jsonl.meta.0123ABCD-0123-4567-89AB-0123456789AB"));
}

TEST_F(SessionJournalTest, ReadersSeeExactlyWhatTheWriterWrote)
{
    auto journal = createJournal();
    journal->append(JSON::makeObject({ { "type", "message" } }), "m1", Sync::No);
    const std::uint64_t afterMarker = journal->markerCheck()->offset + journal->markerCheck()->length + 1;

    JournalRecordReader reader = journal->makeReader();
    EXPECT_EQ(reader.completeBytes(), journal->headerCheck()->length + 1) << "positioned after the header";
    EXPECT_EQ(JSON::member(*reader.next(), "customType"), JSON("quix-app.native.v1"));
    EXPECT_EQ(JSON::member(*reader.next(), "id"), JSON("m1"));
    EXPECT_FALSE(reader.next());

    JournalRecordReader fromOffset = journal->makeReader(afterMarker);
    EXPECT_EQ(JSON::member(*fromOffset.next(), "id"), JSON("m1"));

    test::appendFile(journalPath(), test::messageLine("x", "\"m1\"") + "\n");
    EXPECT_THAT([&] { (void)journal->makeReader(); },
        ThrowsAgentError("session_damaged", "The source journal changed while it was being read"));
}

TEST_F(SessionJournalTest, RescanTakesOverTheFile)
{
    auto journal = createJournal();
    journal->append(JSON::makeObject({ { "type", "message" } }), "m1", Sync::No);
    test::appendFile(journalPath(), test::messageLine("m2", "\"m1\"") + "\n");
    journal->rescan("S1", std::nullopt);
    EXPECT_EQ(journal->tail(), std::optional<std::string>("m2"));
    EXPECT_EQ(journal->bytes(), std::filesystem::file_size(journalPath()));

    test::appendFile(journalPath(), test::messageLine("m3", "\"m1\"") + "\n");
    EXPECT_THAT([&] { journal->rescan("S1", std::nullopt); },
        ThrowsAgentError("session_damaged", "Native journal must be a valid single branch"));
    EXPECT_EQ(journal->tail(), std::optional<std::string>("m2")) << "a failed rescan changes nothing";
}

TEST_F(SessionJournalTest, FamilyMembersNeedANewerMarker)
{
    const std::string recovery = "The parent and child journals disagree. No delegated task was restarted; inspect "
                                 "their saved history before continuing.";
    struct Case {
        const char* kind;
        bool accepted;
    };
    const Case cases[] = {
        { "quix-app.native.v1", false },
        { "quix-app.native.v2", true },
        { "quix-app.native.v3", true },
        { "quix-app.native.v4", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        std::filesystem::remove(journalPath());
        writeJournal({ test::headerLine("S1"), test::markerLine("K", "null", c.kind) });
        if (c.accepted)
            EXPECT_NO_THROW(SessionJournal::inspectFamilyMember(journalPath(), "S1"));
        else
            EXPECT_THAT([&] { SessionJournal::inspectFamilyMember(journalPath(), "S1"); },
                ThrowsAgentError("subagent_recovery", recovery));
    }
    std::filesystem::remove(journalPath());
    writeJournal({ test::headerLine("S1") });
    EXPECT_THAT([&] { SessionJournal::inspectFamilyMember(journalPath(), "S1"); },
        ThrowsAgentError("legacy_session", notNativeMessage));
    EXPECT_EQ(SessionJournal::readBinding(journalPath(), "S1"), std::nullopt);
}

TEST_F(SessionJournalTest, MarkerWithoutBindingReadsAsNull)
{
    writeJournal({ test::headerLine("S1"),
        R"({"customType":"quix-app.native.v1","data":{"version":1},"id":"K","parentId":null,"timestamp":"2026-03-05T09:04:00Z","type":"custom"})" });
    auto journal = SessionJournal::open(journalPath(), "S1", JSON());
    EXPECT_EQ(journal->markerBinding(), std::optional<JSON>(JSON()));
    EXPECT_EQ(SessionJournal::readBinding(journalPath(), "S1"), std::optional<JSON>(JSON()));
}

} // namespace
} // namespace quix

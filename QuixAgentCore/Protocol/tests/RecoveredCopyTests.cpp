#include "Protocol/RecoveredCopy.h"

#include "Journal/JournalFormat.h"
#include "Journal/PartialReplyLog.h"
#include "Journal/SessionJournal.h"
#include "QuixTestSupport/Matchers.h"
#include "QuixTestSupport/TempDir.h"
#include "Values/AgentError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace quix {
namespace {

using test::ThrowsAgentError;

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void appendFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::string::size_type start = 0;
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (start < text.size())
        result.push_back(text.substr(start));
    return result;
}

std::string line(const JSON& value)
{
    return JSON::encodedData(value) + "\n";
}

std::string header(const std::string& id)
{
    return line(JSON::makeObject({ { "cwd", "/work" }, { "id", id }, { "timestamp", "2026-03-05T09:04:00Z" },
        { "type", "session" }, { "version", 3 } }));
}

// A record chained to `parent` (none for the first one).
std::string record(const std::string& id, std::optional<std::string> parent, const char* customType = nullptr,
    JSON data = JSON())
{
    JSON value = JSON::makeObject({ { "id", id }, { "parentId", parent ? JSON(*parent) : JSON() },
        { "timestamp", "2026-03-05T09:04:01Z" }, { "type", customType ? "custom" : "message" } });
    if (customType) {
        JSON::setMember(value, "customType", customType);
        JSON::setMember(value, "data", std::move(data));
    } else {
        JSON::setMember(value, "message", JSON::parse(R"({"content":[{"text":"hi","type":"text"}],"role":"user"})"));
    }
    return line(value);
}

std::string marker(const std::string& id, std::optional<std::string> parent, const char* kind = "quix-app.native.v1")
{
    return record(id, std::move(parent), kind, JSON::parse(R"({"binding":{"model":"m1"},"version":1})"));
}

// A native chat: header, marker "M" and messages "A", "B".
std::string nativeJournal(const std::string& id = "S1")
{
    return header(id) + marker("M", std::nullopt) + record("A", "M") + record("B", "A");
}

std::vector<std::string> temporaryCopies(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".recover-"))
            names.push_back(name);
    }
    return names;
}

class RecoveredCopyTest : public ::testing::Test {
protected:
    RecoveredCopy recover(const std::string& source = "S1.jsonl", const std::string& newId = "S2",
        const RecoveredCopy::Hooks& hooks = {})
    {
        return recoverJournalCopy(dir.path(), JSON((dir.path() / source).string()), JSON(newId), hooks);
    }

    std::filesystem::path path(const std::string& name) const { return dir.path() / name; }

    test::TempDir dir;
    const std::filesystem::path folder { std::filesystem::canonical(dir.path()) };
};

TEST_F(RecoveredCopyTest, CopiesEveryRecordByteForByteUnderTheNewIdentity)
{
    // An empty line between records is kept too, so every later offset stays
    // where the records say it is.
    const std::string body = marker("M", std::nullopt) + record("A", "M") + "\n" + record("B", "A");
    writeFile(path("S1.jsonl"), header("S1") + body);

    const RecoveredCopy copy = recover();

    EXPECT_EQ(copy.sessionId, "S2");
    EXPECT_EQ(copy.sessionFile, folder / "S2.jsonl");
    EXPECT_EQ(copy.records, 3);
    EXPECT_EQ(copy.omittedBytes, 0u);
    EXPECT_EQ(JSON::encodedData(copy.jsonValue()),
        R"({"omittedBytes":0,"records":3,"sessionFile":")" + (folder / "S2.jsonl").string() + R"(","sessionId":"S2"})");
    EXPECT_EQ(readFile(path("S2.jsonl")), header("S2") + body);
    EXPECT_EQ(readFile(path("S1.jsonl")), header("S1") + body) << "the source is never written";
    EXPECT_TRUE(temporaryCopies(dir.path()).empty());

    struct stat status { };
    ASSERT_EQ(::stat(path("S2.jsonl").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(status.st_nlink, 1u) << "the temporary name is gone";

    auto writer = SessionJournal::open(path("S2.jsonl"), "S2", std::nullopt);
    EXPECT_EQ(writer->tail(), "B");
}

TEST_F(RecoveredCopyTest, TheHeaderDiffersOnlyInItsIdentityAndItsCanonicalEncoding)
{
    // Spaces, unsorted members, an escaped slash and a member the host does
    // not know.
    const std::string sourceHeader =
        R"({"version": 3, "type": "session", "id": "S1", "cwd": "\/work\/project", "timestamp": "t", "extra": {"b": 1, "a": [true]}})";
    writeFile(path("S1.jsonl"), sourceHeader + "\n" + marker("M", std::nullopt));

    (void)recover();

    const std::vector<std::string> copied = lines(readFile(path("S2.jsonl")));
    ASSERT_EQ(copied.size(), 2u);
    JSON expected = JSON::parse(sourceHeader);
    JSON::setMember(expected, "id", "S2");
    EXPECT_EQ(copied[0], JSON::encodedData(expected));
    EXPECT_EQ(copied[0],
        R"({"cwd":"/work/project","extra":{"a":[true],"b":1},"id":"S2","timestamp":"t","type":"session","version":3})");
}

TEST_F(RecoveredCopyTest, LeavesOutAnIncompleteTailAndCountsIt)
{
    struct Case { const char* name; std::string tail; };
    const Case cases[] = {
        {"half a record", record("C", "B").substr(0, 40)},
        {"one byte", "{"},
        {"a whole record without its line feed", record("C", "B").substr(0, record("C", "B").size() - 1)},
        {"a damaged tail is never read as a record", "{\"id\":\"C\",\"parentId\":\"nobody\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir folder;
        writeFile(folder.path() / "S1.jsonl", nativeJournal() + c.tail);
        const RecoveredCopy copy
            = recoverJournalCopy(folder.path(), JSON((folder.path() / "S1.jsonl").string()), JSON("S2"), {});
        EXPECT_EQ(copy.omittedBytes, c.tail.size());
        EXPECT_EQ(copy.records, 3);
        EXPECT_EQ(readFile(folder.path() / "S2.jsonl"), header("S2") + marker("M", std::nullopt) + record("A", "M")
            + record("B", "A"));
    }
}

TEST_F(RecoveredCopyTest, RefusesWhatCannotBeRecoveredAndLeavesNothingBehind)
{
    const std::string outside = (dir.path().parent_path() / "S1.jsonl").string();
    struct Case {
        const char* name;
        std::string source;
        JSON path;
        JSON newId;
        const char* code;
        std::string message;
    };
    const std::string damaged = "The journal is damaged before its last record; nothing was recovered";
    const std::string legacy = "Only a native chat can be recovered this way";
    const std::string scope = "Only this project's own chats can be recovered";
    const JSON source((dir.path() / "S1.jsonl").string());
    const Case cases[] = {
        {"a broken chain before an incomplete tail",
            header("S1") + marker("M", std::nullopt) + record("A", "X") + record("B", "A") + "{\"id\":", source,
            JSON("S2"), "session_damaged", damaged},
        {"a repeated identity", header("S1") + marker("M", std::nullopt) + record("M", "M"), source, JSON("S2"),
            "session_damaged", damaged},
        {"a first record with a parent", header("S1") + marker("M", "H"), source, JSON("S2"), "session_damaged",
            damaged},
        {"a later record without a parent", header("S1") + marker("M", std::nullopt) + record("A", std::nullopt),
            source, JSON("S2"), "session_damaged", damaged},
        {"a record without identity", header("S1") + marker("M", std::nullopt) + R"({"parentId":"M"})" "\n", source,
            JSON("S2"), "invalid_params", "Invalid identity"},
        {"only the second native marker",
            header("S1") + marker("M", std::nullopt, "quix-app.native.v2") + record("A", "M"), source, JSON("S2"),
            "legacy_session", legacy},
        {"no marker at all", header("S1") + record("A", std::nullopt), source, JSON("S2"), "legacy_session", legacy},
        {"an empty file", "", source, JSON("S2"), "legacy_session", legacy},
        {"a header of another version",
            R"({"id":"S1","type":"session","version":2})" "\n" + marker("M", std::nullopt), source, JSON("S2"),
            "legacy_session", legacy},
        {"a header that is not a session", R"({"id":"S1","type":"chat","version":3})" "\n", source, JSON("S2"),
            "legacy_session", legacy},
        {"a header that is no object", "[]\n", source, JSON("S2"), "legacy_session", legacy},
        {"a header with a bad identity", header("..") + marker("M", std::nullopt), source, JSON("S2"),
            "invalid_identity", "Invalid identity"},
        {"a managed child",
            nativeJournal() + record("O", "B", "quix-app.subagent-origin.v1", JSON::parse(R"({"parentSessionId":"P"})")),
            source, JSON("S2"), "subagent_managed", "A managed child cannot be recovered as an independent chat"},
        {"a path in the parent folder", nativeJournal(), JSON(outside), JSON("S2"), "invalid_path", scope},
        {"a path that climbs out", nativeJournal(), JSON((dir.path() / ".." / "S1.jsonl").string()), JSON("S2"),
            "invalid_path", scope},
        {"no path", nativeJournal(), JSON(), JSON("S2"), "invalid_params", "Invalid session path"},
        {"an empty path", nativeJournal(), JSON(""), JSON("S2"), "invalid_params", "Invalid session path"},
        {"a path over 4,096 bytes", nativeJournal(), JSON(std::string(4097, 'a')), JSON("S2"), "invalid_params",
            "Invalid session path"},
        {"a path with a NUL byte", nativeJournal(), JSON(source.stringIfAny()->substr(0, 5) + std::string(1, '\0')),
            JSON("S2"), "invalid_params", "Invalid session path: contains a NUL byte"},
        {"a bad new identity", nativeJournal(), source, JSON("a/b"), "invalid_identity", "Invalid identity"},
        {"no new identity", nativeJournal(), source, JSON(), "invalid_params", "Invalid identity"},
        {"a missing source", "", JSON((dir.path() / "missing.jsonl").string()), JSON("S2"), "file_unavailable",
            "Cannot open " + (folder / "missing.jsonl").string()},
        {"a folder", "", JSON(dir.path().string()), JSON("S2"), "not_regular_file", "Only regular files can be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path("S1.jsonl"), c.source);
        EXPECT_THAT([&] { (void)recoverJournalCopy(dir.path(), c.path, c.newId, {}); },
            ThrowsAgentError(c.code, c.message));
        EXPECT_FALSE(std::filesystem::exists(path("S2.jsonl")));
        EXPECT_TRUE(temporaryCopies(dir.path()).empty());
        EXPECT_EQ(readFile(path("S1.jsonl")), c.source);
    }
}

TEST_F(RecoveredCopyTest, ARecordThatIsNotJSONFailsWithTheParsersError)
{
    writeFile(path("S1.jsonl"), nativeJournal() + "{not json}\n" + record("C", "B"));
    try {
        (void)recover();
        ADD_FAILURE() << "a damaged record is never copied";
    } catch (const AgentError& error) {
        EXPECT_EQ(error.code, "invalid_json");
    }
    EXPECT_FALSE(std::filesystem::exists(path("S2.jsonl")));
    EXPECT_TRUE(temporaryCopies(dir.path()).empty());
}

TEST_F(RecoveredCopyTest, ASideConversationGetsOneRecordThatMakesItStandAlone)
{
    const JSON side = JSON::parse(R"({"parentSessionId":"P","relationship":"side"})");
    const JSON fork = JSON::parse(R"({"parentSessionId":"P","relationship":"fork"})");
    struct Case { const char* name; std::string origins; bool marked; };
    const Case cases[] = {
        {"a side conversation", record("O", "B", "quix-app.side-origin.v1", side), true},
        {"an origin without relationship",
            record("O", "B", "quix-app.side-origin.v1", JSON::parse(R"({"parentSessionId":"P"})")), true},
        {"a relationship that is not a text",
            record("O", "B", "quix-app.side-origin.v1", JSON::parse(R"({"parentSessionId":"P","relationship":1})")),
            true},
        {"a fork", record("O", "B", "quix-app.fork-origin.v1", fork), false},
        {"a side origin naming no parent",
            record("O", "B", "quix-app.side-origin.v1", JSON::parse(R"({"relationship":"side"})")), false},
        {"a parent that is not a text",
            record("O", "B", "quix-app.side-origin.v1", JSON::parse(R"({"parentSessionId":7})")), false},
        {"a side conversation forked later: the last origin counts",
            record("O", "B", "quix-app.side-origin.v1", side) + record("F", "O", "quix-app.fork-origin.v1", fork),
            false},
        {"a fork opened as a side conversation later",
            record("F", "B", "quix-app.fork-origin.v1", fork) + record("O", "F", "quix-app.side-origin.v1", side),
            true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir folder;
        const std::string source = nativeJournal() + c.origins;
        writeFile(folder.path() / "S1.jsonl", source);
        const RecoveredCopy copy
            = recoverJournalCopy(folder.path(), JSON((folder.path() / "S1.jsonl").string()), JSON("S2"), {});

        const std::string copied = readFile(folder.path() / "S2.jsonl");
        const std::string kept = header("S2") + source.substr(header("S1").size());
        ASSERT_TRUE(copied.starts_with(kept));
        const std::vector<std::string> sourceLines = lines(source);
        const std::vector<std::string> added = lines(copied.substr(kept.size()));
        EXPECT_EQ(copy.records, static_cast<std::int64_t>(sourceLines.size() - 1 + added.size()));
        if (!c.marked) {
            EXPECT_TRUE(added.empty());
            continue;
        }
        ASSERT_EQ(added.size(), 1u);
        const JSON appended = JSON::parse(added[0]);
        EXPECT_EQ(added[0], JSON::encodedData(appended)) << "canonically encoded";
        const std::string id = JSON::stringValue(JSON::member(appended, "id")).value_or("");
        EXPECT_THAT(id, ::testing::MatchesRegex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"));
        JSON expected = JSON::parse(R"({"type":"custom","customType":"quix-app.side-origin.v1",)"
                                    R"("data":{"relationship":"recovered-copy","sourceSessionId":"S1"}})");
        JSON::setMember(expected, "id", id);
        JSON::setMember(expected, "parentId", JSON::member(JSON::parse(sourceLines.back()), "id"));
        EXPECT_EQ(appended, expected);
        EXPECT_NO_THROW((void)SessionJournal::open(folder.path() / "S2.jsonl", "S2", std::nullopt));

        // The copy of a copy stands on its own already.
        const RecoveredCopy again
            = recoverJournalCopy(folder.path(), JSON((folder.path() / "S2.jsonl").string()), JSON("S3"), {});
        EXPECT_EQ(again.records, copy.records);
    }
}

TEST_F(RecoveredCopyTest, RecoveringTwiceToOneIdentityFailsTheSecondTime)
{
    writeFile(path("S1.jsonl"), nativeJournal());
    (void)recover();
    const std::string first = readFile(path("S2.jsonl"));

    EXPECT_THAT([&] { (void)recover(); }, ThrowsAgentError("session_exists", "A chat with that identity already exists"));
    EXPECT_EQ(readFile(path("S2.jsonl")), first);
    EXPECT_TRUE(temporaryCopies(dir.path()).empty());

    // Any file of that name is a chat with that identity.
    writeFile(path("S3.jsonl"), "mine");
    EXPECT_THAT([&] { (void)recover("S1.jsonl", "S3"); },
        ThrowsAgentError("session_exists", "A chat with that identity already exists"));
    EXPECT_EQ(readFile(path("S3.jsonl")), "mine");
    EXPECT_TRUE(temporaryCopies(dir.path()).empty());
}

TEST_F(RecoveredCopyTest, AFailedLinkWithoutAnExistingChatIsTheSystemsError)
{
    writeFile(path("S1.jsonl"), nativeJournal());
    RecoveredCopy::Hooks hooks;
    // The temporary copy vanishes before its publication: the link fails, and
    // no chat of the new name exists.
    hooks.beforeRecoveryPublication = [&] {
        for (const std::string& name : temporaryCopies(dir.path()))
            std::filesystem::remove(dir.path() / name);
    };
    EXPECT_THAT([&] { (void)recover("S1.jsonl", "S2", hooks); },
        ThrowsAgentError("command_failed",
            "Command failed: Cannot publish the recovered copy " + (folder / "S2.jsonl").string()
                + ": No such file or directory"));
    EXPECT_FALSE(std::filesystem::exists(path("S2.jsonl")));
}

TEST_F(RecoveredCopyTest, ASourceThatChangesBeforePublicationIsNotPublished)
{
    struct Case { const char* name; std::function<void(const std::filesystem::path&)> change; };
    const Case cases[] = {
        {"it grew", [](const std::filesystem::path& source) { appendFile(source, record("C", "B")); }},
        {"it was replaced by a file of the same size",
            [](const std::filesystem::path& source) {
                const std::string bytes = readFile(source);
                std::filesystem::remove(source);
                writeFile(source, bytes);
            }},
        {"it was removed", [](const std::filesystem::path& source) { std::filesystem::remove(source); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir folder;
        const auto source = folder.path() / "S1.jsonl";
        writeFile(source, nativeJournal());
        RecoveredCopy::Hooks hooks;
        hooks.beforeRecoveryPublication = [&] { c.change(source); };
        EXPECT_THAT([&] { (void)recoverJournalCopy(folder.path(), JSON(source.string()), JSON("S2"), hooks); },
            ThrowsAgentError("session_damaged", "The source journal changed while it was being read"));
        EXPECT_FALSE(std::filesystem::exists(folder.path() / "S2.jsonl"));
        EXPECT_TRUE(temporaryCopies(folder.path()).empty());
    }
}

TEST_F(RecoveredCopyTest, TheFirstHookRunsBeforeAnythingIsReadOrChecked)
{
    writeFile(path("S1.jsonl"), nativeJournal());
    int calls = 0;
    RecoveredCopy::Hooks hooks;
    hooks.beforeJournalDiskWork = [&] {
        ++calls;
        throw AgentError("stopped", "Stopped before the disk work");
    };
    EXPECT_THAT([&] { (void)recoverJournalCopy(dir.path(), JSON(), JSON(), hooks); },
        ThrowsAgentError("stopped", "Stopped before the disk work"));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(temporaryCopies(dir.path()).empty());
}

TEST_F(RecoveredCopyTest, TheUnfinishedReplyFollowsTheCopy)
{
    // A longer header on the copy's side moves every record, and the reply's
    // anchor with them.
    const std::string body = nativeJournal("S").substr(header("S").size());
    writeFile(path("S.jsonl"), header("S") + body);
    const std::string last = lines(body).back();
    const std::uint64_t lastOffset = header("S").size() + body.size() - last.size() - 1;
    PartialReplyLog::Header replyHeader { "R1", { lastOffset, static_cast<std::int64_t>(last.size()), "B" },
        std::nullopt, std::nullopt, std::nullopt, std::nullopt };
    writeFile(PartialReplyLog::path(path("S.jsonl")),
        line(replyHeader.jsonValue()) + R"({"at":1000})" "\n" R"({"t":"Half a reply"})" "\n");
    ASSERT_TRUE(PartialReplyLog::restore(path("S.jsonl"), readFile(path("S.jsonl")).size()).reply);

    const std::string newId = "a-much-longer-identity";
    (void)recover("S.jsonl", newId);

    const auto copy = path(newId + ".jsonl");
    const PartialReplyLog::Restoration restored = PartialReplyLog::restore(copy, readFile(copy).size());
    ASSERT_TRUE(restored.reply);
    EXPECT_EQ(restored.reply->text, "Half a reply");
    EXPECT_EQ(restored.reply->header.after.offset, lastOffset + newId.size() - 1);
}

// The way a SIGKILL in the middle of a large append leaves a journal: every
// record before it complete, the last one cut short.
TEST(RecoveredCopyCrash, AJournalCutInsideAMultiMebibyteRecordIsRecovered)
{
    test::TempDir dir;
    const auto source = dir.path() / "S1.jsonl";
    std::uint64_t completeBytes = 0;
    {
        auto writer = SessionJournal::create(source, "S1", "/work", JSON::parse(R"({"model":"m1"})"));
        for (int n = 1; n <= 3; ++n)
            (void)writer->append(JSON::parse(R"({"type":"message","message":{"role":"user","content":[]}})"),
                "record-" + std::to_string(n), SessionJournal::Sync::Yes);
        completeBytes = writer->bytes();
        const JSON large = JSON::makeObject({ { "type", "custom" }, { "customType", "quix-app.test.v1" },
            { "data", JSON::makeObject({ { "text", std::string(3 << 20, 'x') } }) } });
        (void)writer->append(large, "record-4", SessionJournal::Sync::Yes);
        ASSERT_GT(writer->bytes() - completeBytes, 3u << 20);
    }
    const std::uint64_t cut = completeBytes + (3u << 19);
    std::filesystem::resize_file(source, cut);
    const std::string before = readFile(source);

    EXPECT_THAT([&] { (void)SessionJournal::open(source, "S1", std::nullopt); },
        ThrowsAgentError("session_damaged", "Incomplete journal tail preserved; recover a copy before continuing"));

    const RecoveredCopy copy = recoverJournalCopy(dir.path(), JSON(source.string()), JSON("S2"), {});
    EXPECT_EQ(copy.omittedBytes, cut - completeBytes);
    EXPECT_EQ(copy.records, 4) << "the marker and three messages";
    EXPECT_EQ(readFile(source), before) << "the source is never written";

    auto writer = SessionJournal::open(copy.sessionFile, "S2", std::nullopt);
    EXPECT_EQ(writer->tail(), "record-3");
    EXPECT_EQ(readFile(copy.sessionFile).substr(writer->headerCheck()->length + 1),
        before.substr(lines(before)[0].size() + 1, completeBytes - lines(before)[0].size() - 1));
    (void)writer->append(JSON::parse(R"({"type":"message","message":{"role":"user","content":[]}})"), "record-4",
        SessionJournal::Sync::Yes);
    EXPECT_EQ(writer->tail(), "record-4") << "the copy takes new records";
}

} // namespace
} // namespace quix

#include "Journal/JournalCheckpoint.h"

#include "Files/SystemError.h"
#include "Files/FileDescriptor.h"
#include "Journal/JournalFormat.h"
#include "Journal/SessionJournal.h"
#include "Journal/SessionStateRecord.h"
#include "Journal/tests/ReplayFixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quix {
namespace {

using Check = JournalCheckpoint::Check;
using Row = JournalCheckpoint::Row;

JournalCheckpoint fullCheckpoint()
{
    JournalCheckpoint checkpoint;
    checkpoint.sessionID = "S1";
    checkpoint.header = Check { 0, 90, std::string(64, 'a') };
    checkpoint.marker = Check { 91, 180, std::string(64, 'b') };
    checkpoint.last = Check { 900, 120, std::string(64, 'c') };
    checkpoint.lastID = "C1";
    checkpoint.rows = { Row { "U1", Row::Kind::message, 300, 100 }, Row { "L1", Row::Kind::update, 500, 90 },
        Row { "K1", Row::Kind::compaction, 600, 80 }, Row { "B1", Row::Kind::branch, 700, 70 } };
    checkpoint.rowsBefore = 12;
    checkpoint.context = { "U1", "K1" };
    checkpoint.lineage = "B1";
    checkpoint.state = Check { 800, 60, std::string(64, 'd') };
    checkpoint.stateKey = "data";
    checkpoint.assistantMessageCount = 7;
    checkpoint.latestAssistantMessageID = "A7";
    checkpoint.versions.expectVersion("U1");
    TaskPresentationRecord task("root", "exec", 1000, 1000);
    checkpoint.tasks = { task };
    checkpoint.helper = R"({"commands":[]})";
    checkpoint.rebinds = std::vector<Check> { Check { 850, 40, std::string(64, 'e') } };
    return checkpoint;
}

TEST(JournalCheckpointCoding, RoundTripsEveryField)
{
    const JournalCheckpoint checkpoint = fullCheckpoint();
    const std::string bytes = JSON::encodedData(checkpoint.jsonValue());
    std::optional<JournalCheckpoint> decoded = JournalCheckpoint::decode(JSON::parse(bytes));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, checkpoint);
    EXPECT_TRUE(bytes.starts_with(R"({"assistantMessageCount":7,"context":["U1","K1"],"header":{"length":90,)"));
}

TEST(JournalCheckpointCoding, AbsentOptionalsAreLeftOutAndNullReadsAsAbsent)
{
    JournalCheckpoint checkpoint = fullCheckpoint();
    checkpoint.lineage.reset();
    checkpoint.state.reset();
    checkpoint.stateKey.reset();
    checkpoint.latestAssistantMessageID.reset();
    checkpoint.rebinds.reset();
    JSON value = checkpoint.jsonValue();
    for (const char* key : { "lineage", "state", "stateKey", "latestAssistantMessageID", "rebinds" })
        EXPECT_FALSE(JSON::objectMembers(value).contains(key)) << key;

    JSON::setMember(value, "lineage", JSON());
    JSON::setMember(value, "state", JSON());
    std::optional<JournalCheckpoint> decoded = JournalCheckpoint::decode(value);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, checkpoint);
}

TEST(JournalCheckpointCoding, AnyMissingOrMistypedMemberMakesItUndecodable)
{
    struct Case {
        const char* name;
        const char* key;
        JSON value;
    };
    const Case cases[] = {
        { "row of unknown kind", "rows", JSON::makeArray({ JSON::makeObject({ { "id", "U1" }, { "kind", "tool" }, { "offset", 1 }, { "length", 2 } }) }) },
        { "empty context", "context", JSON::makeArray({}) },
        { "context of numbers", "context", JSON::makeArray({ 1 }) },
        { "negative offset", "header", JSON::makeObject({ { "offset", -1 }, { "length", 2 }, { "sha256", "x" } }) },
        { "fractional length", "last", JSON::makeObject({ { "offset", 1 }, { "length", 2.5 }, { "sha256", "x" } }) },
        { "helper not text", "helper", JSON::makeObject({}) },
        { "versions not a ledger", "versions", JSON::makeObject({ { "groups", 3 } }) },
        { "task not a record", "tasks", JSON::makeArray({ JSON::makeObject({ { "rootID", 1 } }) }) },
        { "lineage a number", "lineage", JSON(4) },
        { "rebinds an object", "rebinds", JSON::makeObject({}) },
        { "session id missing", "sessionID", JSON() },
        { "count missing", "assistantMessageCount", JSON() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JSON value = fullCheckpoint().jsonValue();
        if (JSON::isNull(c.value))
            value.objectIfAny()->erase(c.key);
        else
            JSON::setMember(value, c.key, c.value);
        EXPECT_FALSE(JournalCheckpoint::decode(value));
    }
}

class CheckpointFiles : public ::testing::Test {
protected:
    std::filesystem::path journal() const { return dir_.path() / "S1.jsonl"; }
    std::filesystem::path sidecar() const { return JournalCheckpoint::sidecarPath(journal()); }

    test::TempDir dir_;
};

TEST_F(CheckpointFiles, WritesACompactPrivateSidecarThatReadsBack)
{
    const JournalCheckpoint checkpoint = fullCheckpoint();
    JournalCheckpoint::write(checkpoint, journal());
    const std::string bytes = test::readFile(sidecar());
    EXPECT_EQ(bytes, JSON::encodedData(checkpoint.jsonValue()));
    EXPECT_NE(bytes.back(), '\n');
    struct stat status { };
    ASSERT_EQ(::stat(sidecar().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(JournalCheckpoint::read(journal()), checkpoint);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), std::filesystem::directory_iterator()), 1);
}

TEST_F(CheckpointFiles, ReadIgnoresWhatIsNotAVersion2Checkpoint)
{
    EXPECT_FALSE(JournalCheckpoint::read(journal())); // missing
    struct Case {
        const char* name;
        std::string bytes;
    };
    JSON version1 = fullCheckpoint().jsonValue();
    JSON::setMember(version1, "version", 1);
    JSON version3 = fullCheckpoint().jsonValue();
    JSON::setMember(version3, "version", 3);
    const std::string good = JSON::encodedData(fullCheckpoint().jsonValue());
    const Case cases[] = {
        { "version 1", JSON::encodedData(version1) },
        { "version 3", JSON::encodedData(version3) },
        { "not JSON", "{\"version\":2," },
        { "truncated", good.substr(0, good.size() / 2) },
        { "empty", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(sidecar(), c.bytes);
        EXPECT_FALSE(JournalCheckpoint::read(journal()));
    }
    test::writeFile(sidecar(), good);
    EXPECT_TRUE(JournalCheckpoint::read(journal()));
}

TEST_F(CheckpointFiles, ReadRefusesASidecarOver64MiB)
{
    std::string bytes = JSON::encodedData(fullCheckpoint().jsonValue());
    // Trailing white space keeps it valid JSON; only its size is wrong.
    bytes.resize(JournalCheckpoint::maximumSidecarBytes, ' ');
    test::writeFile(sidecar(), bytes);
    EXPECT_TRUE(JournalCheckpoint::read(journal()));
    test::appendFile(sidecar(), " ");
    EXPECT_FALSE(JournalCheckpoint::read(journal()));
}

TEST_F(CheckpointFiles, AFailedReplaceKeepsWhatWasThereAndLeavesNoTemporary)
{
    // A folder in the sidecar's place cannot be replaced by a file.
    std::filesystem::create_directories(sidecar() / "inside");
    EXPECT_THROW(JournalCheckpoint::write(fullCheckpoint(), journal()), SystemError);
    EXPECT_TRUE(std::filesystem::is_directory(sidecar() / "inside"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), std::filesystem::directory_iterator()), 1);
}

TEST_F(CheckpointFiles, RemovesOnlyItsOwnStaleTemporaries)
{
    const std::string prefix = ".S1.jsonl.meta.";
    const auto upper = dir_.write(prefix + "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", "partial");
    const auto lower = dir_.write(prefix + "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "partial");
    const auto notUUID = dir_.write(prefix + "notauuid", "keep");
    const auto otherJournal = dir_.write(".S2.jsonl.meta.0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", "keep");
    const auto link = dir_.path() / (prefix + "1A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    std::filesystem::create_symlink(notUUID, link);
    const auto folder = dir_.path() / (prefix + "2A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    std::filesystem::create_directory(folder);

    JournalCheckpoint::removeStaleTemporaries(journal());
    EXPECT_FALSE(std::filesystem::exists(upper));
    EXPECT_FALSE(std::filesystem::exists(lower));
    EXPECT_TRUE(std::filesystem::exists(notUUID));
    EXPECT_TRUE(std::filesystem::exists(otherJournal));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST_F(CheckpointFiles, OpeningAJournalSweepsTemporariesAndNeverFailsForThem)
{
    auto journal = SessionJournal::create(this->journal(), "S1", "/work", test::binding("m1"));
    journal.reset();
    const auto stale = dir_.write(".S1.jsonl.meta.0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", "partial");
    journal = SessionJournal::open(this->journal(), "S1", test::binding("m1"));
    EXPECT_FALSE(std::filesystem::exists(stale));
    journal.reset();

    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the super-user";
    // A folder that cannot be listed: the sweep fails, the open does not.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0300), 0);
    EXPECT_NO_THROW(journal = SessionJournal::open(this->journal(), "S1", test::binding("m1")));
    journal.reset();
    ::chmod(dir_.path().c_str(), 0700);
}

ChatMessage shown(const std::string& id, std::optional<std::string> kind = std::nullopt)
{
    ChatMessage message = test::message(id, "user", id);
    message.kind = std::move(kind);
    return message;
}

TEST(JournalCheckpointBuild, StartsTheRowsAtTheOldestRowTheContextNeeds)
{
    std::vector<ChatMessage> visible;
    std::map<std::string, Row> spans;
    for (int index = 0; index < 8; ++index) {
        const std::string id = "M" + std::to_string(index);
        visible.push_back(shown(id, index == 2 ? std::optional<std::string>("branch") : std::nullopt));
        spans[id] = Row { id, index == 2 ? Row::Kind::branch : Row::Kind::message, 100u * index, 50 };
    }
    std::vector<ChatMessage> context = { visible[5], visible[7] };
    StateSource state { "{\"state\":1}", 640, "nativeState" };

    JournalCheckpoint::BuildInputs inputs;
    inputs.sessionID = "S1";
    inputs.header = Check { 0, 10, "h" };
    inputs.marker = Check { 11, 10, "m" };
    inputs.lastLine = "{\"id\":\"M7\"}";
    inputs.lastOffset = 700;
    inputs.lastID = "M7";
    inputs.visible = &visible;
    inputs.context = &context;
    inputs.rowSpans = &spans;
    inputs.state = &state;
    inputs.helper = JSON::makeObject({ { "spend", 1 } });

    std::optional<JournalCheckpoint> checkpoint = JournalCheckpoint::build(inputs);
    ASSERT_TRUE(checkpoint);
    EXPECT_EQ(checkpoint->rowsBefore, 8 - 3);
    ASSERT_EQ(checkpoint->rows.size(), 3u);
    EXPECT_EQ(checkpoint->rows.front(), spans["M5"]);
    EXPECT_EQ(checkpoint->context, (std::vector<std::string> { "M5", "M7" }));
    EXPECT_EQ(checkpoint->lineage, "M2");
    EXPECT_EQ(checkpoint->last, (Check { 700, 11, JournalCheckpoint::lineDigest("{\"id\":\"M7\"}") }));
    EXPECT_EQ(checkpoint->state, (Check { 640, 11, JournalCheckpoint::lineDigest(state.line) }));
    EXPECT_EQ(checkpoint->stateKey, "nativeState");
    EXPECT_EQ(checkpoint->helper, R"({"spend":1})");
    EXPECT_FALSE(checkpoint->rebinds);
    EXPECT_EQ(checkpoint->version, 2);

    // Refusals: no context, a context message not shown, a row without span,
    // an unknown marker.
    std::vector<ChatMessage> empty;
    inputs.context = &empty;
    EXPECT_FALSE(JournalCheckpoint::build(inputs));
    std::vector<ChatMessage> hidden = { shown("Z9") };
    inputs.context = &hidden;
    EXPECT_FALSE(JournalCheckpoint::build(inputs));
    inputs.context = &context;
    spans.erase("M6");
    EXPECT_FALSE(JournalCheckpoint::build(inputs));
    spans["M6"] = Row { "M6", Row::Kind::message, 600, 50 };
    inputs.marker.reset();
    EXPECT_FALSE(JournalCheckpoint::build(inputs));
    inputs.marker = Check { 11, 10, "m" };

    // A helper that cannot be encoded is kept as "null".
    inputs.helper = JSON::makeObject({ { "usd", std::numeric_limits<double>::quiet_NaN() } });
    EXPECT_EQ(JournalCheckpoint::build(inputs)->helper, "null");
}

TEST_F(CheckpointFiles, AddressedLinesVerifyTheirLengthNewlineAndDigest)
{
    const std::string line = R"({"id":"A","type":"message"})";
    const std::string bytes = "xx\n" + line + "\n" + line + "Z";
    test::writeFile(journal(), bytes);
    FileDescriptor file(::open(journal().c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file);
    const auto length = static_cast<std::int64_t>(line.size());
    const std::string digest = JournalCheckpoint::lineDigest(line);

    struct Case {
        const char* name;
        Check check;
        bool verifies;
    };
    const Case cases[] = {
        { "the line", Check { 3, length, digest }, true },
        { "length 0", Check { 3, 0, JournalCheckpoint::lineDigest("") }, false },
        { "over 32 MiB", Check { 3, static_cast<std::int64_t>(JournalFormat::maximumLineBytes) + 1, digest }, false },
        { "no newline after it", Check { 3 + line.size() + 1, length, digest }, false },
        { "one byte short", Check { 3, length - 1, JournalCheckpoint::lineDigest(line.substr(0, line.size() - 1)) }, false },
        { "another digest", Check { 3, length, JournalCheckpoint::lineDigest("other") }, false },
        { "past the end", Check { bytes.size() + 10, length, digest }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::string> read = JournalCheckpoint::readVerifiedLine(c.check, file.get());
        EXPECT_EQ(read.has_value(), c.verifies);
        if (read) {
            EXPECT_EQ(*read, line);
        }
    }
    // A row is read by length and newline only.
    EXPECT_EQ(JournalCheckpoint::readRowLine(Row { "A", Row::Kind::message, 3, length }, file.get()), line);
    EXPECT_FALSE(JournalCheckpoint::readRowLine(Row { "A", Row::Kind::message, 4, length }, file.get()));
}

} // namespace
} // namespace quix

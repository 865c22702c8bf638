#include "Journal/JournalRecordReader.h"

#include "Journal/tests/JournalFixtures.h"
#include "QuixTestSupport/Matchers.h"
#include "QuixTestSupport/LocalMachine.h"
#include "QuixTestSupport/TempDir.h"
#include "Values/AgentError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace quix {
namespace {

using test::ThrowsAgentError;
using Tail = JournalRecordReader::IncompleteTail;
using Digest = JournalRecordReader::Digest;

constexpr const char* changedMessage = "The source journal changed while it was being read";
constexpr const char* tooLargeMessage = "An individual journal record exceeds 32 MiB";
constexpr const char* tailMessage = "Incomplete journal tail preserved; recover a copy before continuing";

JournalRecordReader openReader(const std::filesystem::path& path, Tail tail = Tail::Refuse, Digest digest = Digest::Skip,
    std::int64_t chunk = 65'536, std::uint64_t start = 0, std::optional<std::uint64_t> expected = std::nullopt)
{
    return JournalRecordReader::open(path, expected, tail, digest, chunk, start);
}

struct Line {
    std::uint64_t start;
    std::string bytes;
};

std::vector<Line> readAll(JournalRecordReader& reader)
{
    std::vector<Line> lines;
    for (;;) {
        std::uint64_t start = reader.completeBytes();
        auto line = reader.nextLine();
        if (!line)
            return lines;
        lines.push_back({ start, std::string(*line) });
    }
}

TEST(JournalRecordReader, SameLinesAndOffsetsForEveryChunkSize)
{
    test::TempDir dir;
    const std::string text = "{\"a\":1}\n\n  \n{\"b\":\"" + std::string(3000, 'x') + "\"}\n\r\n{}\n";
    auto path = dir.write("j.jsonl", text);
    const std::vector<std::string> expected = { "{\"a\":1}", "", "  ", "{\"b\":\"" + std::string(3000, 'x') + "\"}", "\r", "{}" };

    struct Case {
        const char* name;
        std::int64_t chunk;
    };
    const Case cases[] = {
        { "one byte", 1 }, { "two bytes", 2 }, { "seven bytes", 7 }, { "64 KiB", 65'536 }, { "zero reads bytewise", 0 },
        { "negative reads bytewise", -5 }, { "10 MiB is clamped", 10 * 1'048'576 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reader = openReader(path, Tail::Refuse, Digest::Skip, c.chunk);
        auto lines = readAll(reader);
        ASSERT_EQ(lines.size(), expected.size());
        std::uint64_t offset = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].bytes, expected[i]);
            EXPECT_EQ(lines[i].start, offset);
            offset += expected[i].size() + 1;
        }
        EXPECT_EQ(reader.completeBytes(), text.size());
        EXPECT_EQ(reader.trailingByteCount(), 0u);
        EXPECT_TRUE(reader.isFinished());
        EXPECT_FALSE(reader.nextLine()) << "the end keeps being the end";
    }
}

TEST(JournalRecordReader, NextSkipsEmptyLinesAndParsesTheOthers)
{
    test::TempDir dir;
    auto path = dir.write("j.jsonl", "{\"a\":1}\n\n[2]\n  \n");
    auto reader = openReader(path);
    EXPECT_EQ(reader.next(), std::optional<JSON>(JSON::makeObject({ { "a", 1 } })));
    EXPECT_EQ(reader.next(), std::optional<JSON>(JSON::makeArray({ JSON(2) })));
    try {
        (void)reader.next();
        FAIL() << "a line of spaces is not empty and is not JSON";
    } catch (const AgentError& error) {
        EXPECT_EQ(error.code, "invalid_json");
        EXPECT_THAT(error.message, ::testing::StartsWith("Invalid JSON: "));
    }
}

TEST(JournalRecordReader, LineLimitIsThirtyTwoMebibytes)
{
    test::TempDir dir;
    const std::string limit(33'554'432, 'a');
    auto exact = dir.write("exact.jsonl", limit + "\n{}\n");
    auto over = dir.write("over.jsonl", limit + "a\n{}\n");

    for (std::int64_t chunk : { std::int64_t { 65'536 }, std::int64_t { 1'048'576 } }) {
        SCOPED_TRACE(chunk);
        auto reader = openReader(exact, Tail::Refuse, Digest::Skip, chunk);
        auto line = reader.nextLine();
        ASSERT_TRUE(line);
        EXPECT_EQ(line->size(), limit.size());
        EXPECT_EQ(reader.nextLine(), std::optional<std::string_view>("{}"));

        for (Tail tail : { Tail::Refuse, Tail::Allow }) {
            auto refusing = openReader(over, tail, Digest::Skip, chunk);
            EXPECT_THAT([&] { (void)refusing.nextLine(); }, ThrowsAgentError("session_damaged", tooLargeMessage));
        }
    }
}

TEST(JournalRecordReader, IncompleteTail)
{
    test::TempDir dir;
    struct Case {
        const char* name;
        std::string tail;
    };
    const Case cases[] = {
        { "short", "{\"partial\":" },
        { "longer than a chunk", std::string(200'000, 'z') },
        { "over 32 MiB", std::string(33'554'433 + 70'000, 'z') },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = dir.write("tail.jsonl", "{}\n\n" + c.tail);

        auto refusing = openReader(path);
        EXPECT_EQ(refusing.nextLine(), std::optional<std::string_view>("{}"));
        EXPECT_EQ(refusing.nextLine(), std::optional<std::string_view>(""));
        if (c.tail.size() > 33'554'432)
            EXPECT_THAT([&] { (void)refusing.nextLine(); }, ThrowsAgentError("session_damaged", tooLargeMessage));
        else
            EXPECT_THAT([&] { (void)refusing.nextLine(); }, ThrowsAgentError("session_damaged", tailMessage));

        auto tolerant = openReader(path, Tail::Allow, Digest::Compute);
        EXPECT_EQ(tolerant.nextLine(), std::optional<std::string_view>("{}"));
        EXPECT_EQ(tolerant.nextLine(), std::optional<std::string_view>(""));
        EXPECT_FALSE(tolerant.nextLine());
        EXPECT_EQ(tolerant.completeBytes(), 4u);
        EXPECT_EQ(tolerant.trailingByteCount(), c.tail.size());
        EXPECT_EQ(tolerant.digest(), std::optional<std::string>(test::sha256sum(path))) << "the digest covers the tail";
    }
}

TEST(JournalRecordReader, DigestEqualsSha256sumOfTheFile)
{
    test::TempDir dir;
    std::string text;
    for (int n = 0; n < 5000; ++n)
        text += "{\"n\":" + std::to_string(n) + ",\"t\":\"" + std::string(static_cast<std::size_t>(n % 97), 'q') + "\"}\n";
    auto path = dir.write("j.jsonl", text);
    for (std::int64_t chunk : { std::int64_t { 1 }, std::int64_t { 4096 }, std::int64_t { 65'536 } }) {
        SCOPED_TRACE(chunk);
        auto reader = openReader(path, Tail::Refuse, Digest::Compute, chunk);
        EXPECT_FALSE(reader.digest()) << "set only at the end";
        EXPECT_EQ(readAll(reader).size(), 5000u);
        ASSERT_TRUE(reader.digest());
        EXPECT_EQ(*reader.digest(), test::sha256sum(path));
    }
    auto empty = dir.write("empty.jsonl", "");
    auto reader = openReader(empty, Tail::Refuse, Digest::Compute);
    EXPECT_FALSE(reader.nextLine());
    EXPECT_EQ(reader.digest(), std::optional<std::string>(test::sha256sum(empty)));
}

TEST(JournalRecordReader, FileThatChangesWhileRead)
{
    test::TempDir dir;
    std::string text;
    for (int n = 0; n < 100; ++n)
        text += "{\"n\":" + std::to_string(n) + "}\n";

    // Grown: every byte up to the recorded size was consistent, but the end
    // check sees the new size.
    auto grown = dir.write("grown.jsonl", text);
    auto growing = openReader(grown, Tail::Refuse, Digest::Skip, 64);
    (void)growing.nextLine();
    test::appendFile(grown, "{\"late\":1}\n");
    EXPECT_THAT([&] { (void)readAll(growing); }, ThrowsAgentError("session_damaged", changedMessage));

    // Shrunk: a read comes back empty before the recorded size.
    auto shrunk = dir.write("shrunk.jsonl", text);
    auto shrinking = openReader(shrunk, Tail::Refuse, Digest::Skip, 64);
    (void)shrinking.nextLine();
    ASSERT_EQ(::truncate(shrunk.c_str(), 100), 0);
    EXPECT_THAT([&] { (void)readAll(shrinking); }, ThrowsAgentError("session_damaged", changedMessage));

    // A size other than the expected one is refused at open.
    auto path = dir.write("j.jsonl", text);
    EXPECT_THAT([&] { (void)openReader(path, Tail::Refuse, Digest::Skip, 65'536, 0, text.size() - 1); },
        ThrowsAgentError("session_damaged", changedMessage));
    EXPECT_NO_THROW((void)openReader(path, Tail::Refuse, Digest::Skip, 65'536, 0, text.size()));
}

TEST(JournalRecordReader, CheckUnchangedAndCheckPathUnchanged)
{
    test::TempDir dir;
    auto path = dir.write("j.jsonl", "{}\n");
    auto reader = openReader(path);
    EXPECT_NO_THROW(reader.checkUnchanged());
    EXPECT_NO_THROW(reader.checkPathUnchanged(path));

    // Replaced by rename: the open file is unchanged, the path names another.
    auto other = dir.write("other.jsonl", "{}\n");
    std::filesystem::rename(other, path);
    EXPECT_NO_THROW(reader.checkUnchanged());
    EXPECT_THAT([&] { reader.checkPathUnchanged(path); }, ThrowsAgentError("session_damaged", changedMessage));

    auto grown = dir.write("grown.jsonl", "{}\n");
    auto growing = openReader(grown);
    test::appendFile(grown, "{}\n");
    EXPECT_THAT([&] { growing.checkUnchanged(); }, ThrowsAgentError("session_damaged", changedMessage));
}

TEST(JournalRecordReader, StartOffsets)
{
    test::TempDir dir;
    auto path = dir.write("j.jsonl", "{\"a\":1}\n{\"b\":2}\n");
    auto middle = openReader(path, Tail::Refuse, Digest::Skip, 65'536, 8);
    EXPECT_EQ(middle.completeBytes(), 8u);
    EXPECT_EQ(middle.nextLine(), std::optional<std::string_view>("{\"b\":2}"));

    auto atEnd = openReader(path, Tail::Refuse, Digest::Skip, 65'536, 16);
    EXPECT_FALSE(atEnd.nextLine());
    EXPECT_TRUE(atEnd.isFinished());

    EXPECT_THAT([&] { (void)openReader(path, Tail::Refuse, Digest::Skip, 65'536, 17); },
        ThrowsAgentError("session_damaged", changedMessage));
    EXPECT_THAT([&] { (void)openReader(path, Tail::Refuse, Digest::Compute, 65'536, 8); },
        ThrowsAgentError("session_damaged", changedMessage));
}

TEST(JournalRecordReader, FilesThatCannotBeRead)
{
    test::TempDir dir;
    auto target = dir.write("target.jsonl", "{}\n");
    auto link = dir.path() / "link.jsonl";
    std::filesystem::create_symlink(target, link);
    auto fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto missing = dir.path() / "missing.jsonl";

    EXPECT_THAT([&] { (void)openReader(missing); }, ThrowsAgentError("file_unavailable", "Cannot open " + missing.string()));
    EXPECT_THAT([&] { (void)openReader(link); }, ThrowsAgentError("file_unavailable", "Cannot open " + link.string()));
    EXPECT_THAT([&] { (void)openReader(dir.path()); }, ThrowsAgentError("not_regular_file", "Only regular files can be read"));
    EXPECT_THAT([&] { (void)openReader(fifo); }, ThrowsAgentError("not_regular_file", "Only regular files can be read"));
}

TEST(JournalRecordReader, NativeFormatMarkers)
{
    struct Case {
        const char* type;
        bool marker;
    };
    const Case cases[] = {
        { "quix-app.native.v1", true }, { "quix-app.native.v2", true }, { "quix-app.native.v3", true },
        { "quix-app.native.v4", true }, { "quix-app.native.v5", false }, { "quix-app.native.rebind.v1", false },
        { "quix-app.native.state.v1", false }, { "", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(JournalRecordReader::isNativeFormatMarker(c.type), c.marker);
    }
}

} // namespace
} // namespace quix

#include "Branching/SideOriginIndex.h"

#include "QuixTestSupport/TempDir.h"
#include "Values/AgentError.h"
#include "Values/JSON.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace quix {
namespace {

using SideBudgetRecovery::Origin;

std::string header(const std::string& id) { return R"({"type":"session","id":")" + id + R"(","cwd":"/w"})"; }

std::string originRecord(const std::string& data)
{
    return R"({"type":"custom","customType":"quix-app.side-origin.v1","id":"r1","data":)" + data + "}";
}

std::string message(int n)
{
    return R"({"type":"message","id":"m)" + std::to_string(n) + R"(","message":{"role":"user","content":"hello"}})";
}

std::string lines(const std::vector<std::string>& all)
{
    std::string bytes;
    for (const std::string& line : all)
        bytes += line + "\n";
    return bytes;
}

void append(const std::filesystem::path& file, const std::string& bytes)
{
    std::ofstream out(file, std::ios::app | std::ios::binary);
    out << bytes;
}

std::string readAll(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class SideOriginIndexTest : public ::testing::Test {
protected:
    void SetUp() override { SideOriginIndex::forgetCache(); }
    void TearDown() override { SideOriginIndex::forgetCache(); }

    test::TempDir folder;
};

void expectError(const std::function<void()>& call, const std::string& code, const std::string& message)
{
    try {
        call();
        FAIL() << "expected " << code;
    } catch (const AgentError& error) {
        EXPECT_EQ(error.code, code);
        EXPECT_EQ(error.message, message);
    }
}

// Journals that hold an origin or none, found by a scan in a fresh process.
TEST_F(SideOriginIndexTest, DiscoveryAnswersByNameHeaderAndLatestQualifyingRecord)
{
    const std::string parentA = R"({"parentSessionId":"A","cutoffEntryId":"c"})";
    const std::string parentB = R"({"parentSessionId":"B"})";
    struct Case {
        std::string name;
        std::string file;
        std::string bytes;
        std::optional<std::string> parent;
    };
    const std::vector<Case> cases {
        { "plain", "side_S.jsonl", lines({ header("S"), message(1), originRecord(parentA), message(2) }), "A" },
        { "later wins", "side_S.jsonl", lines({ header("S"), originRecord(parentA), originRecord(parentB) }), "B" },
        { "fork passed over", "side_S.jsonl",
            lines({ header("S"), originRecord(parentA),
                originRecord(R"({"parentSessionId":"B","relationship":"fork"})") }),
            "A" },
        { "other relationship counts", "side_S.jsonl",
            lines({ header("S"), originRecord(R"({"parentSessionId":"B","relationship":7})") }), "B" },
        { "missing parent passed over", "side_S.jsonl",
            lines({ header("S"), originRecord(parentA), originRecord(R"({"parentSessionId":5})"),
                originRecord(R"({})") }),
            "A" },
        { "other name", "S.jsonl", lines({ header("S"), originRecord(parentA) }), std::nullopt },
        { "other id in name", "side_T.jsonl", lines({ header("S"), originRecord(parentA) }), std::nullopt },
        { "not a session header", "side_S.jsonl",
            lines({ R"({"type":"other","id":"S"})", originRecord(parentA) }), std::nullopt },
        { "empty", "side_S.jsonl", "", std::nullopt },
        { "no newline in window", "side_S.jsonl", std::string(20000, ' '), std::nullopt },
        { "unterminated last record", "side_S.jsonl", lines({ header("S") }) + originRecord(parentA), std::nullopt },
        { "unparsable record skipped", "side_S.jsonl",
            lines({ header("S"), originRecord(parentA), R"({"customType":"quix-app.side-origin.v1",)" }), "A" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SideOriginIndex::forgetCache();
        const std::filesystem::path sub = folder.path() / c.name;
        std::filesystem::create_directories(sub);
        const std::filesystem::path file = sub / c.file;
        { std::ofstream(file, std::ios::binary) << c.bytes; }
        const std::optional<Origin> found = SideOriginIndex::origin(file);
        if (!c.parent) {
            EXPECT_FALSE(found);
            EXPECT_FALSE(std::filesystem::exists(SideOriginIndex::sidecarPath(file)));
            continue;
        }
        ASSERT_TRUE(found);
        EXPECT_EQ(*found, (Origin { "S", *c.parent, file }));
        EXPECT_TRUE(std::filesystem::exists(SideOriginIndex::sidecarPath(file)));
    }
}

TEST_F(SideOriginIndexTest, RecordAcrossManyChunksAndLongLinesIsFound)
{
    // A record far from the end, behind lines longer than one chunk.
    const std::string big = R"({"type":"custom","customType":"x","data":")" + std::string(100000, 'a') + R"("})";
    std::vector<std::string> all { header("S"), big, originRecord(R"({"parentSessionId":"P"})") };
    for (int i = 0; i < 3; ++i)
        all.push_back(big);
    const std::filesystem::path file = folder.write("side_S.jsonl", lines(all) + std::string(70000, 'z'));
    const std::optional<Origin> found = SideOriginIndex::origin(file);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->parent, "P");
}

TEST_F(SideOriginIndexTest, RefusalsCarryTheirTexts)
{
    const std::filesystem::path bad
        = folder.write("side_S.jsonl", lines({ header("S"), originRecord(R"({"parentSessionId":"a/b"})") }));
    expectError([&] { (void)SideOriginIndex::origin(bad); }, "invalid_identity", "Invalid identity");

    const std::filesystem::path longParent = folder.write("x/side_S.jsonl",
        lines({ header("S"), originRecord(R"({"parentSessionId":")" + std::string(129, 'p') + R"("})") }));
    expectError([&] { (void)SideOriginIndex::origin(longParent); }, "invalid_params", "Invalid identity");

    const std::filesystem::path notJSON = folder.write("y/side_S.jsonl", "not json\n");
    EXPECT_THROW((void)SideOriginIndex::origin(notJSON), AgentError);

    expectError([&] { (void)SideOriginIndex::origin(folder.path() / "missing.jsonl"); }, "file_unavailable",
        "Cannot read saved side origin");
    const std::filesystem::path link = folder.path() / "side_L.jsonl";
    std::filesystem::create_symlink(bad, link);
    expectError([&] { (void)SideOriginIndex::origin(link); }, "file_unavailable", "Cannot read saved side origin");
    std::filesystem::create_directories(folder.path() / "side_D.jsonl");
    expectError([&] { (void)SideOriginIndex::origin(folder.path() / "side_D.jsonl"); }, "not_regular_file",
        "Only regular journals have saved side origins");
    const std::filesystem::path pipe = folder.path() / "side_F.jsonl";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    expectError([&] { (void)SideOriginIndex::origin(pipe); }, "not_regular_file",
        "Only regular journals have saved side origins");
}

TEST_F(SideOriginIndexTest, SidecarIsUsedAfterAppendsAndRewrittenWithTheNewStamp)
{
    const std::filesystem::path file
        = folder.write("side_S.jsonl", lines({ header("S"), originRecord(R"({"parentSessionId":"A"})") }));
    ASSERT_TRUE(SideOriginIndex::origin(file));
    const std::string first = readAll(SideOriginIndex::sidecarPath(file));

    // Appended lines leave the two lines in place. A later record naming
    // another parent is not seen, which shows the answer came from the
    // sidecar and not from a scan.
    append(file, lines({ message(1), originRecord(R"({"parentSessionId":"B"})") }));
    SideOriginIndex::forgetCache();
    std::optional<Origin> found = SideOriginIndex::origin(file);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->parent, "A");
    const std::string second = readAll(SideOriginIndex::sidecarPath(file));
    EXPECT_NE(first, second);
    EXPECT_EQ(JSON::member(JSON::parse(first), "origin"), JSON::member(JSON::parse(second), "origin"));
    EXPECT_EQ(JSON::integerValue(JSON::member(JSON::member(JSON::parse(second), "stamp"), "size")),
        static_cast<std::int64_t>(std::filesystem::file_size(file)));

    // Answered from memory: the sidecar is gone and nothing is read.
    std::filesystem::remove(SideOriginIndex::sidecarPath(file));
    found = SideOriginIndex::origin(file);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->parent, "A");
    EXPECT_FALSE(std::filesystem::exists(SideOriginIndex::sidecarPath(file)));
}

TEST_F(SideOriginIndexTest, UntrustedSidecarsLeadToDiscovery)
{
    struct Case {
        std::string name;
        std::function<void(const std::filesystem::path& journal, const std::filesystem::path& sidecar)> spoil;
        bool sidecarReplaced;
    };
    const std::vector<Case> cases {
        { "copy of the journal (other inode)",
            [](const auto& journal, const auto&) {
                const std::string bytes = readAll(journal);
                std::filesystem::remove(journal);
                std::ofstream(journal, std::ios::binary) << bytes;
            },
            true },
        { "record moved",
            [](const auto& journal, const auto&) {
                std::string bytes = readAll(journal);
                const std::size_t headerEnd = bytes.find('\n') + 1;
                bytes.insert(headerEnd, message(9) + "\n");
                std::ofstream(journal, std::ios::binary | std::ios::in | std::ios::out) << bytes;
            },
            true },
        { "empty sidecar", [](const auto&, const auto& sidecar) { std::ofstream(sidecar, std::ios::trunc); }, true },
        { "oversized sidecar",
            [](const auto&, const auto& sidecar) { std::ofstream(sidecar, std::ios::trunc) << std::string(4097, ' '); },
            true },
        { "undecodable sidecar",
            [](const auto&, const auto& sidecar) { std::ofstream(sidecar, std::ios::trunc) << "{\"stamp\":1}"; },
            true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SideOriginIndex::forgetCache();
        const std::filesystem::path sub = folder.path() / std::to_string(&c - cases.data());
        std::filesystem::create_directories(sub);
        const std::filesystem::path file = sub / "side_S.jsonl";
        { std::ofstream(file, std::ios::binary) << lines({ header("S"), originRecord(R"({"parentSessionId":"A"})") }); }
        ASSERT_TRUE(SideOriginIndex::origin(file));
        const std::filesystem::path sidecar = SideOriginIndex::sidecarPath(file);
        c.spoil(file, sidecar);
        const std::string spoiled = readAll(sidecar);
        SideOriginIndex::forgetCache();
        const std::optional<Origin> found = SideOriginIndex::origin(file);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->parent, "A");
        const JSON written = JSON::parse(readAll(sidecar));
        EXPECT_NE(readAll(sidecar), spoiled);
        struct stat status {};
        ASSERT_EQ(::stat(file.c_str(), &status), 0);
        EXPECT_EQ(JSON::integerValue(JSON::member(JSON::member(written, "stamp"), "inode")),
            static_cast<std::int64_t>(status.st_ino));
        EXPECT_EQ(JSON::integerValue(JSON::member(JSON::member(written, "origin"), "offset")),
            static_cast<std::int64_t>(readAll(file).rfind(originRecord(R"({"parentSessionId":"A"})"))));
    }
}

TEST_F(SideOriginIndexTest, AJournalChangedDuringOneReadingIsReportedAndNotCached)
{
    const std::filesystem::path file
        = folder.write("side_S.jsonl", lines({ header("S"), originRecord(R"({"parentSessionId":"A"})") }));
    expectError([&] { (void)SideOriginIndex::originOnce(file, [&] { append(file, lines({ message(1) })); }); },
        "session_damaged", "Saved side changed during origin discovery");
    EXPECT_EQ(SideOriginIndex::cachedCount(), 0u);
    EXPECT_FALSE(std::filesystem::exists(SideOriginIndex::sidecarPath(file)));
}

TEST_F(SideOriginIndexTest, AnActiveSideJournalIsReadAgainNotAnsweredWithNone)
{
    // The live writer appends during the first two readings; the third one
    // sees a still file and finds the origin.
    const std::filesystem::path file
        = folder.write("side_S.jsonl", lines({ header("S"), originRecord(R"({"parentSessionId":"A"})") }));
    int appends = 0;
    const std::optional<Origin> found = SideOriginIndex::originRetrying(file, [&] {
        if (appends < 2) {
            ++appends;
            append(file, lines({ message(appends) }));
        }
    });
    ASSERT_TRUE(found);
    EXPECT_EQ(found->parent, "A");
    EXPECT_EQ(appends, 2);

    // One that never stops changing is reported after the bounded retries.
    SideOriginIndex::forgetCache();
    int attempts = 0;
    expectError(
        [&] {
            (void)SideOriginIndex::originRetrying(file, [&] {
                ++attempts;
                append(file, lines({ message(100 + attempts) }));
            });
        },
        "session_damaged", "Saved side changed during origin discovery");
    EXPECT_EQ(attempts, SideOriginIndex::changedJournalRetries + 1);
}

TEST_F(SideOriginIndexTest, AFullCacheIsEmptiedBeforeTheNextAnswer)
{
    const std::filesystem::path file = folder.write("plain.jsonl", lines({ header("S") }));
    for (std::size_t i = 0; i < SideOriginIndex::cacheLimit; ++i) {
        const std::filesystem::path alias = folder.path() / ("." + std::to_string(i)) / ".." / "plain.jsonl";
        std::filesystem::create_directories(alias.parent_path());
        (void)SideOriginIndex::origin(alias);
    }
    EXPECT_EQ(SideOriginIndex::cachedCount(), SideOriginIndex::cacheLimit);
    (void)SideOriginIndex::origin(file);
    EXPECT_EQ(SideOriginIndex::cachedCount(), 1u);
}

} // namespace
} // namespace quix

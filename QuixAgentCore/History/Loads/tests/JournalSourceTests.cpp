#include "History/Loads/JournalSource.h"

#include "Journal/SessionJournal.h"
#include "QuixTestSupport/TempDir.h"
#include "Values/JSON.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quix {
namespace {

JournalCheckpoint::Check check(std::uint64_t offset, std::int64_t length, std::string digest)
{
    return { offset, length, std::move(digest) };
}

TEST(JournalSource, EqualityComparesEveryField)
{
    const JournalSource base { 1, 2, check(0, 10, "h"), check(11, 20, "m") };
    struct Case {
        const char* name;
        JournalSource other;
        bool equal;
    };
    const Case cases[] = {
        { "the same", base, true },
        { "another device", { 9, 2, check(0, 10, "h"), check(11, 20, "m") }, false },
        { "another inode", { 1, 9, check(0, 10, "h"), check(11, 20, "m") }, false },
        { "another header length", { 1, 2, check(0, 11, "h"), check(11, 20, "m") }, false },
        { "another header digest", { 1, 2, check(0, 10, "x"), check(11, 20, "m") }, false },
        { "another marker offset", { 1, 2, check(0, 10, "h"), check(12, 20, "m") }, false },
        { "only the marker's digest differs", { 1, 2, check(0, 10, "h"), check(11, 20, "x") }, false },
        { "no marker", { 1, 2, check(0, 10, "h"), std::nullopt }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base == c.other, c.equal);
    }
    const JournalSource unmarked { 1, 2, check(0, 10, "h"), std::nullopt };
    EXPECT_EQ(unmarked, (JournalSource { 1, 2, check(0, 10, "h"), std::nullopt }));
}

class JournalSourceOnDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        file = std::filesystem::canonical(folder.path()) / "s-1.jsonl";
        journal = SessionJournal::create(file, "s-1", folder.path(), JSON::makeObject({ { "model", JSON("m") } }));
    }

    test::TempDir folder;
    std::filesystem::path file;
    std::unique_ptr<SessionJournal> journal;
};

TEST_F(JournalSourceOnDisk, AnOpenJournalHasTheSourceOfItsFileAndLines)
{
    const std::optional<JournalSource> source = JournalSource::of(journal.get());
    ASSERT_TRUE(source);
    EXPECT_EQ(source->device, journal->fileIdentity()->device);
    EXPECT_EQ(source->inode, journal->fileIdentity()->inode);
    EXPECT_EQ(source->header, *journal->headerCheck());
    EXPECT_EQ(source->marker, journal->markerCheck());
    EXPECT_FALSE(JournalSource::of(nullptr));
}

TEST_F(JournalSourceOnDisk, AKeptReplayContinuesWhileTheJournalHoldsItsBytes)
{
    const JournalSource source = *JournalSource::of(journal.get());
    const std::uint64_t bytes = journal->bytes();
    struct Case {
        const char* name;
        std::uint64_t covered;
        bool continues;
        bool installs;
    };
    const Case cases[] = {
        { "covers exactly the journal", bytes, true, true },
        { "covers less: the rest is appended", bytes - 1, true, false },
        { "covers one byte more", bytes + 1, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(source.continuesOn(journal.get(), c.covered), c.continues);
        EXPECT_EQ(source.installsOn(journal.get(), c.covered), c.installs);
    }
    JournalSource other = source;
    other.inode += 1;
    EXPECT_FALSE(other.continuesOn(journal.get(), bytes));
    EXPECT_FALSE(other.installsOn(journal.get(), bytes));
    EXPECT_FALSE(source.continuesOn(nullptr, 0));
}

} // namespace
} // namespace quix

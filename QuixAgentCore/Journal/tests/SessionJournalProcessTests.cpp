// The writer's promises that only other processes can check: one writer per
// journal across processes, and journals that survive a writer killed in the
// middle of its appends. A real full file system shows that a failed write
// leaves no partial line.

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
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quix {
namespace {

using test::ThrowsAgentError;
using Sync = SessionJournal::Sync;

// The helper executable with pipes on its standard input and output.
class HelperProcess {
public:
    HelperProcess(const std::string& mode, const std::filesystem::path& journal, const std::string& sessionID)
    {
        int input[2];
        int output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
            throw std::system_error(errno, std::generic_category(), "pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        std::string program = QUIX_JOURNAL_TEST_HELPER;
        std::string path = journal.string();
        char* argv[] = { program.data(), const_cast<char*>(mode.c_str()), path.data(),
            const_cast<char*>(sessionID.c_str()), nullptr };
        int result = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        input_ = input[1];
        output_ = output[0];
        if (result != 0)
            throw std::system_error(result, std::generic_category(), "posix_spawn");
    }

    ~HelperProcess()
    {
        closeInput();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            (void)wait();
        }
        if (output_ >= 0)
            ::close(output_);
    }

    // The next line the helper printed, or none at its end.
    std::optional<std::string> readLine()
    {
        for (;;) {
            auto newline = pending_.find('\n');
            if (newline != std::string::npos) {
                std::string line = pending_.substr(0, newline);
                pending_.erase(0, newline + 1);
                return line;
            }
            char buffer[4096];
            ssize_t count = ::read(output_, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                return std::nullopt;
            pending_.append(buffer, static_cast<std::size_t>(count));
        }
    }

    void closeInput()
    {
        if (input_ >= 0)
            ::close(input_);
        input_ = -1;
    }

    void kill(int signal) { ::kill(pid_, signal); }

    // The raw wait status.
    int wait()
    {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) { }
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ { -1 };
    int input_ { -1 };
    int output_ { -1 };
    std::string pending_;
};

class SessionJournalProcessTest : public ::testing::Test {
protected:
    std::filesystem::path journalPath() const { return dir.path() / "S1.jsonl"; }

    void createJournal()
    {
        SessionJournal::create(journalPath(), "S1", "/w", test::binding("m1")).reset();
    }

    test::TempDir dir;
};

TEST_F(SessionJournalProcessTest, SecondProcessIsRefusedWhileOneHoldsTheJournal)
{
    createJournal();
    {
        auto writer = SessionJournal::open(journalPath(), "S1", std::nullopt);
        HelperProcess other("open", journalPath(), "S1");
        EXPECT_EQ(other.readLine(), std::optional<std::string>("session_locked\tAnother process owns this session"));
        int status = other.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
        writer->append(JSON::makeObject({ { "type", "message" } }), "m1", Sync::Yes);
    }

    HelperProcess holder("open", journalPath(), "S1");
    ASSERT_EQ(holder.readLine(), std::optional<std::string>("held"));
    EXPECT_THAT([&] { (void)SessionJournal::open(journalPath(), "S1", std::nullopt); },
        ThrowsAgentError("session_locked", "Another process owns this session"));
    holder.closeInput();
    int status = holder.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    auto writer = SessionJournal::open(journalPath(), "S1", std::nullopt);
    EXPECT_EQ(writer->tail(), std::optional<std::string>("m1"));
}

TEST_F(SessionJournalProcessTest, KilledWriterLeavesEveryAcknowledgedRecord)
{
    createJournal();
    std::vector<std::string> acknowledged;
    {
        HelperProcess writer("append", journalPath(), "S1");
        ASSERT_EQ(writer.readLine(), std::optional<std::string>("ready"));
        while (acknowledged.size() < 150) {
            auto id = writer.readLine();
            ASSERT_TRUE(id) << "the writer ended early";
            acknowledged.push_back(*id);
        }
        writer.kill(SIGKILL);
        int status = writer.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        // Acknowledgements already in the pipe count as well.
        while (auto id = writer.readLine())
            acknowledged.push_back(*id);
    }

    // Every acknowledged record is there, whole and in order; at most the one
    // append that was under way when the kill came follows them.
    auto reader = JournalRecordReader::open(journalPath(), std::nullopt, JournalRecordReader::IncompleteTail::Allow,
        JournalRecordReader::Digest::Skip, 65'536, 0);
    ASSERT_TRUE(reader.next()); // header
    ASSERT_TRUE(reader.next()); // marker
    std::vector<std::string> found;
    while (auto record = reader.next()) {
        auto id = JSON::stringValue(JSON::member(*record, "id"));
        ASSERT_TRUE(id);
        EXPECT_EQ(JSON::integerValue(JSON::member(JSON::member(*record, "data"), "n")),
            static_cast<std::int64_t>(found.size() + 1));
        found.push_back(*id);
    }
    ASSERT_GE(found.size(), acknowledged.size());
    EXPECT_LE(found.size(), acknowledged.size() + 1);
    EXPECT_TRUE(std::equal(acknowledged.begin(), acknowledged.end(), found.begin()));

    if (reader.trailingByteCount() == 0) {
        auto reopened = SessionJournal::open(journalPath(), "S1", test::binding("m1"));
        EXPECT_EQ(reopened->tail(), std::optional<std::string>(found.back()));
        reopened->append(JSON::makeObject({ { "type", "message" } }), "after", Sync::Yes);
    } else {
        // A kill inside the write system call itself can cut the unacknowledged
        // line; such a journal is kept for recovery, never repaired.
        EXPECT_THAT([&] { (void)SessionJournal::open(journalPath(), "S1", std::nullopt); },
            ThrowsAgentError("session_damaged", "Incomplete journal tail preserved; recover a copy before continuing"));
    }
}

// A small tmpfs mounted for one test and unmounted after it.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const std::filesystem::path& folder) : folder_(folder)
    {
        std::filesystem::create_directories(folder_);
        if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") != 0)
            error_ = std::strerror(errno);
    }
    ~SmallFileSystem()
    {
        if (error_.empty())
            ::umount2(folder_.c_str(), MNT_DETACH);
    }
    [[nodiscard]] const std::string& error() const { return error_; }

private:
    std::filesystem::path folder_;
    std::string error_;
};

TEST_F(SessionJournalProcessTest, FullFileSystemLeavesNoPartialLine)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    const auto folder = dir.path() / "small";
    SmallFileSystem small(folder);
    if (!small.error().empty())
        GTEST_SKIP() << "cannot mount a tmpfs here: " << small.error();

    const auto path = folder / "S1.jsonl";
    auto journal = SessionJournal::create(path, "S1", "/w", test::binding("m1"));
    const std::string text(3000, 'x');
    int appended = 0;
    std::string lastID = *journal->tail();
    for (;; ++appended) {
        ASSERT_LT(appended, 100) << "a 64 KiB file system should be full long before";
        std::string id = "r" + std::to_string(appended);
        try {
            journal->append(JSON::makeObject({ { "type", "message" }, { "text", text } }), id, Sync::Yes);
            lastID = id;
        } catch (const SystemError& error) {
            EXPECT_EQ(error.errorNumber, ENOSPC);
            break;
        }
    }
    EXPECT_GT(appended, 5);
    EXPECT_TRUE(journal->isPoisoned());
    EXPECT_EQ(std::filesystem::file_size(path), journal->bytes());
    EXPECT_THAT([&] { journal->append(JSON::makeObject({ { "type", "message" } }), "later", Sync::No); },
        ThrowsAgentError("session_damaged", "A journal write failed; recover a copy before continuing"));
    journal.reset();

    // The file ends on the last acknowledged record, and opens again.
    auto reopened = SessionJournal::open(path, "S1", std::nullopt);
    EXPECT_EQ(reopened->tail(), std::optional<std::string>(lastID));
}

} // namespace
} // namespace quix

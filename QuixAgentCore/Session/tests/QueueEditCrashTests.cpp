// Queued edits survive the death of the host: a second process edits a
// chat's queued messages and reports each edit once its reply would have
// gone out; it is killed with SIGKILL at an arbitrary point, and the chat
// reopened here holds every acknowledged edit, answers a repeat of it as a
// repeat, and at most the one edit in flight at the kill went further.

#include "Session/AgentSession.h"

#include "Journal/JournalRecordReader.h"
#include "QuixTestSupport/HelperProcess.h"
#include "JournalFixture.h"
#include "QueueFixture.h"
#include "Values/Digest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <sstream>
#include <system_error>

#include <signal.h>
#include <sys/wait.h>

namespace quix {
namespace {

using test::makeSubmission;
using test::SessionHarness;

struct Acknowledged {
    std::string word; // "saved" or "cancelled"
    std::string editID;
    std::string turnID;
    std::string text;
};

Acknowledged parse(const std::string& line)
{
    Acknowledged acknowledged;
    std::istringstream words(line);
    words >> acknowledged.word >> acknowledged.editID >> acknowledged.turnID;
    std::getline(words, acknowledged.text);
    if (!acknowledged.text.empty() && acknowledged.text.front() == ' ')
        acknowledged.text.erase(0, 1);
    return acknowledged;
}

TEST(QueueEditCrash, AcknowledgedEditsSurviveAKilledHost)
{
    SessionHarness h;
    {
        auto session = h.open(h.parameters());
        h.on(session, [](AgentSession& s) {
            s.stopRun(true);
            for (const char* turnID : { "t-0", "t-1", "t-2" })
                (void)s.submit(makeSubmission(turnID, std::string("first text of ") + turnID), false, std::nullopt);
        });
        h.await(session->close());
    }

    std::vector<Acknowledged> acknowledged;
    {
        test::HelperProcess editor(QUIX_SESSION_TEST_HELPER, { "edit", (h.folder.path() / "Sessions").string(), "s-1", h.folder.path().string() });
        ASSERT_EQ(editor.readLine(), std::optional<std::string>("ready"));
        while (acknowledged.size() < 40) {
            const std::optional<std::string> line = editor.readLine();
            ASSERT_TRUE(line) << "the editing process ended early";
            ASSERT_TRUE(line->starts_with("saved ") || line->starts_with("cancelled ")) << *line;
            acknowledged.push_back(parse(*line));
        }
        editor.kill();
        const int status = editor.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        // Acknowledgements already in the pipe count as well.
        while (const std::optional<std::string> line = editor.readLine())
            acknowledged.push_back(parse(*line));
    }

    // A kill inside the write system call can cut the line that was being
    // written; such a journal is kept for recovery and not reopened here.
    auto reader = JournalRecordReader::open(test::journalFile(h), std::nullopt, JournalRecordReader::IncompleteTail::Allow,
        JournalRecordReader::Digest::Skip, 65'536, 0);
    while (reader.next()) { }
    if (reader.trailingByteCount() != 0) {
        GTEST_SKIP() << "the kill cut the last line";
    }

    AgentSession::OpenParameters p = h.parameters();
    p.journalPath = test::journalFile(h).string();
    auto reopened = h.open(std::move(p));

    // The edit after the last acknowledged one was in flight: its begin and
    // its save may or may not have reached the journal.
    const long last = static_cast<long>(acknowledged.size());
    const std::string inFlight = "edit-" + std::to_string(last + 1);
    if (const std::optional<QueueEditHold>& hold = reopened->queueEdit()) {
        EXPECT_EQ(hold->editID, inFlight);
    }

    std::map<std::string, std::string> expectedText;
    for (const Acknowledged& edit : acknowledged) {
        SCOPED_TRACE(edit.editID);
        const JSON status = h.on(reopened, [id = edit.editID](AgentSession& s) { return s.queueEditStatus(id); });
        EXPECT_EQ(JSON::member(status, "state"), JSON(edit.word));
        EXPECT_EQ(JSON::member(status, "turnId"), JSON(edit.turnID));
        if (edit.word == "saved") {
            EXPECT_EQ(JSON::member(status, "textDigest"), JSON(sha256Hex(edit.text)));
            expectedText[edit.turnID] = edit.text;
        }
    }
    for (const Submission& message : reopened->queue()) {
        SCOPED_TRACE(message.turnID);
        const std::string inFlightText = "text " + std::to_string(last + 1);
        const std::string& expected = expectedText.at(message.turnID);
        EXPECT_TRUE(message.text == expected || message.text == inFlightText) << message.text;
    }
    EXPECT_EQ(reopened->queue().size(), 3u);
    EXPECT_TRUE(reopened->queuePaused());

    // A save repeated after the crash is answered as the repeat it is.
    const auto lastSaved = std::find_if(acknowledged.rbegin(), acknowledged.rend(), [](const Acknowledged& edit) { return edit.word == "saved"; });
    ASSERT_NE(lastSaved, acknowledged.rend());
    const JSON repeat = h.await(reopened->saveQueueEdit(lastSaved->editID, lastSaved->text, std::nullopt));
    EXPECT_EQ(JSON::member(repeat, "repeated"), JSON(true));
}

} // namespace
} // namespace quix

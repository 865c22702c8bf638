// The older-row index of a chat opened from its checkpoint, on real journal
// files: the load indexes the rows the chat does not hold without loading
// them, a row is read back from its journal line, an unreadable line falls
// back to the whole history, a journal that moves during the build is
// retried and then given up on, and closing the chat ends the load.

#include "History/OlderRowIndex.h"

#include "History/Loads/CancellableJob.h"
#include "History/Loads/HistoryLoadWork.h"
#include "History/SessionSnapshot.h"
#include "Journal/JournalCheckpoint.h"
#include "Session/tests/JournalFixture.h"
#include "Session/tests/SessionHarness.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace quix {
namespace {

using test::JournalAppender;
using test::SessionHarness;

// Runs the loop and the history workers until neither has work left.
void settle(SessionHarness& h)
{
    for (;;) {
        h.runUntilIdle();
        const bool waited = historyWorkers().settle();
        h.context.restart();
        if (!waited && h.context.poll() == 0)
            return;
    }
}

// Keeps every history worker busy until opened, so that a load's build
// waits in the pool and the load is surely in flight meanwhile.
class WorkerGate {
public:
    explicit WorkerGate(SessionHarness& h)
    {
        for (std::size_t index = 0; index < historyWorkers().workerCount(); ++index)
            (void)spawnTask(h.context.get_executor(), occupy(state_), "test worker gate");
        h.runUntilIdle();
        std::unique_lock lock(state_->lock);
        state_->changed.wait(lock, [this] { return state_->occupied == historyWorkers().workerCount(); });
    }
    ~WorkerGate() { open(); }

    void open()
    {
        {
            std::lock_guard lock(state_->lock);
            state_->opened = true;
        }
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        std::size_t occupied { 0 };
        bool opened { false };
    };

    static asio::awaitable<void> occupy(std::shared_ptr<State> state)
    {
        auto hold = [state] {
            std::unique_lock lock(state->lock);
            state->occupied += 1;
            state->changed.notify_all();
            state->changed.wait(lock, [&state] { return state->opened; });
        };
        co_await historyWorkers().run(std::move(hold));
    }

    std::shared_ptr<State> state_ { std::make_shared<State>() };
};

std::vector<std::string> idsOf(const std::vector<ChatMessage>& messages)
{
    std::vector<std::string> ids;
    for (const ChatMessage& message : messages)
        ids.push_back(message.id);
    return ids;
}

std::shared_ptr<AgentSession> reopen(SessionHarness& h, const std::filesystem::path& file)
{
    AgentSession::OpenParameters p = h.parameters();
    p.journalPath = file.string();
    return h.open(std::move(p));
}

std::size_t countEvents(const AgentSession& s, const std::string& type)
{
    std::size_t count = 0;
    for (const JSON& event : s.events())
        count += JSON::member(event, "type") == JSON(type) ? 1 : 0;
    return count;
}

struct Loading {
    bool finished { false };
    std::string outcome;
};

asio::awaitable<void> loadIndex(std::shared_ptr<AgentSession> session, std::shared_ptr<Loading> loading)
{
    try {
        co_await OlderRowIndex::load(session);
        loading->outcome = "success";
    } catch (const Cancelled&) {
        loading->outcome = "cancelled";
    } catch (const AgentError& error) {
        loading->outcome = error.code + ": " + error.message;
    }
    loading->finished = true;
}

std::string fileText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The same chat as the full history load's tests: a tool call and ten
// messages, cut by a context record to the last two, so that every opening
// after the first resumes from the checkpoint holding those only.
class OlderRowIndexLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto writer = h.open(h.parameters());
        h.on(writer, [](AgentSession& s) {
            s.appendMessage(test::assistantCalling("a-call", { "call-1" }));
            s.appendMessage(test::toolResult("r-call", "call-1"));
            for (int index = 0; index < 10; ++index) {
                const bool user = index % 2 == 0;
                s.appendMessage(test::message((user ? "u-" : "a-") + std::to_string(index), user ? "user" : "assistant",
                    "words of message " + std::to_string(index)));
            }
        });
        h.await(writer->close());
        file = test::journalFile(h);
        JournalAppender(file).append(JSON::makeObject({
            { "type", JSON("custom") },
            { "customType", JSON("quix-app.native.context.v1") },
            { "data", JSON::makeObject({ { "ids", JSON::makeArray({ JSON("u-8"), JSON("a-9") }) } }) },
        }));

        auto full = reopen(h, file);
        fullVisible = h.on(full, [](AgentSession& s) { return idsOf(s.visible()); });
        live = h.on(full, [](AgentSession& s) { return s.history(); });
        liveCallRow = h.on(full, [](AgentSession& s) { return sessionDisplayRow(s, s.history().front()); });
        h.await(full->close());
        ASSERT_TRUE(std::filesystem::exists(JournalCheckpoint::sidecarPath(file)));
    }

    std::shared_ptr<AgentSession> openPartial()
    {
        auto session = reopen(h, file);
        h.on(session, [](AgentSession& s) {
            EXPECT_TRUE(s.partialHistory());
            EXPECT_GT(s.olderRows(), 0);
        });
        return session;
    }

    std::shared_ptr<Loading> startLoad(const std::shared_ptr<AgentSession>& session)
    {
        auto loading = std::make_shared<Loading>();
        (void)spawnTask(h.context.get_executor(), loadIndex(session, loading), "test older rows load");
        return loading;
    }

    const ChatMessage& liveMessage(const std::string& id) const
    {
        return *std::find_if(live.begin(), live.end(), [&id](const ChatMessage& m) { return m.id == id; });
    }

    SessionHarness h;
    std::filesystem::path file;
    std::vector<std::string> fullVisible;
    std::vector<ChatMessage> live;
    // The row of the tool call's message as the whole chat shows it.
    JSON liveCallRow;
};

TEST_F(OlderRowIndexLoad, IndexesTheOlderRowsAndReadsThemFromTheirLinesWithoutLoadingTheHistory)
{
    auto session = openPartial();
    const std::vector<std::string> held = h.on(session, [](AgentSession& s) { return idsOf(s.visible()); });
    auto first = startLoad(session);
    auto second = startLoad(session);
    settle(h);
    EXPECT_EQ(first->outcome, "success");
    EXPECT_EQ(second->outcome, "success");
    h.on(session, [&](AgentSession& s) {
        EXPECT_TRUE(s.partialHistory()) << "the index does not load the rows";
        EXPECT_EQ(idsOf(s.visible()), held);
        EXPECT_EQ(countEvents(s, "history.loaded"), 0u);
        const std::shared_ptr<const OlderRows> index = s.olderIndex();
        ASSERT_TRUE(index);
        EXPECT_EQ(index->shown, s.olderRows());
        // The shown older rows are the replay's visible rows before the held
        // ones, in order.
        std::vector<std::string> shown;
        for (std::int64_t row = 0; row < index->shown; ++row)
            shown.push_back(index->rows[static_cast<std::size_t>(row)].span.id);
        EXPECT_EQ(shown, std::vector<std::string>(fullVisible.begin(), fullVisible.end() - static_cast<std::ptrdiff_t>(held.size())));
        for (const OlderRows::Entry& entry : index->rows) {
            EXPECT_GT(entry.span.length, 0) << entry.span.id;
            EXPECT_EQ(entry.startsTurn, entry.span.id.starts_with("u-")) << entry.span.id;
        }
        EXPECT_TRUE(index->kept.empty());
        ASSERT_TRUE(index->results.contains("a-call"));
        EXPECT_EQ(index->results.at("a-call"), (std::map<std::string, std::string> { { "call-1", "r-call" } }));
        EXPECT_FALSE(index->results.contains("a-1")) << "an assistant message without tool calls has no results";

        for (const char* id : { "u-0", "a-3", "a-call" }) {
            const std::optional<ChatMessage> read = OlderRowIndex::readOlderMessage(s, id);
            ASSERT_TRUE(read) << id;
            EXPECT_EQ(*read, liveMessage(id)) << id;
        }
        EXPECT_FALSE(OlderRowIndex::readOlderMessage(s, "nowhere"));
        EXPECT_TRUE(s.partialHistory());
    });

    // A second load finds the index and does nothing.
    auto again = startLoad(session);
    settle(h);
    EXPECT_EQ(again->outcome, "success");
    h.on(session, [](AgentSession& s) { EXPECT_TRUE(s.partialHistory()); });
}

TEST_F(OlderRowIndexLoad, WindowsReadTheOlderRowsThroughTheIndex)
{
    auto session = openPartial();
    auto loading = startLoad(session);
    settle(h);
    ASSERT_EQ(loading->outcome, "success");
    h.on(session, [&](AgentSession& s) {
        const std::vector<std::string> ids = OlderRowIndex::withShownRows(s, [](ShownRows& rows) {
            rows.loadRange(0, rows.olderCount());
            std::vector<std::string> read;
            for (std::int64_t position = 0; position < rows.count(); ++position)
                read.push_back(rows.message(position).id);
            return read;
        });
        EXPECT_EQ(ids, fullVisible);

        // The older tool call's row carries its result, read from its line.
        const JSON row = OlderRowIndex::withShownRows(s, [&s](ShownRows& rows) {
            return OlderRowIndex::projectWithOlderResults(s, *rows.messageByID("a-call"), rows);
        });
        EXPECT_EQ(JSON::encodedText(row), JSON::encodedText(liveCallRow));
        EXPECT_NE(JSON::encodedText(sessionDisplayRow(s, liveMessage("a-call"))), JSON::encodedText(liveCallRow))
            << "the session alone does not know the older result";
        EXPECT_TRUE(s.partialHistory());
    });
}

TEST_F(OlderRowIndexLoad, AnUnreadableLineDropsTheIndexAndReadsFromTheWholeHistory)
{
    auto session = openPartial();
    auto loading = startLoad(session);
    settle(h);
    ASSERT_EQ(loading->outcome, "success");
    // u-0's line now names another message, as long as before: it no longer
    // decodes into the row the index holds, while the journal still replays.
    {
        std::string bytes = fileText(file);
        const std::size_t at = bytes.find(R"("id":"u-0")");
        ASSERT_NE(at, std::string::npos);
        bytes.replace(at, 10, R"("id":"u-X")");
        std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    h.on(session, [](AgentSession& s) {
        EXPECT_EQ(OlderRowIndex::readOlderMessage(s, "a-3")->text(), "words of message 3")
            << "another row's line still reads";
        EXPECT_TRUE(s.partialHistory());
        EXPECT_FALSE(OlderRowIndex::readOlderMessage(s, "u-0")) << "the whole history holds the line as it is now";
        EXPECT_FALSE(s.partialHistory());
        EXPECT_FALSE(s.olderIndex());
        EXPECT_EQ(s.history().front().id, "a-call");
        EXPECT_TRUE(std::any_of(s.history().begin(), s.history().end(), [](const ChatMessage& m) { return m.id == "u-X"; }));
    });
}

// A turn that appends while the build runs makes the build stale: the next
// attempt continues from its replay and installs; when every attempt finds
// the chat changed, the eighth gives up and leaves the chat partial.
TEST_F(OlderRowIndexLoad, AJournalThatChangesDuringTheBuildIsRetriedThenGivenUp)
{
    const struct {
        const char* name;
        const char* prefix;
        int appends;
        const char* outcome;
    } cases[] = {
        { "once", "once-", 1, "success" },
        { "every time", "every-", 8, "history_changed: The conversation kept changing while its older rows loaded. Try again." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = openPartial();
        auto appended = std::make_shared<int>(0);
        AgentSession* raw = session.get();
        h.on(session, [&](AgentSession& s) {
            s.setHistoryBuildStartedHook([raw, appended, limit = c.appends, prefix = std::string(c.prefix)] {
                if (*appended == limit)
                    return;
                *appended += 1;
                raw->appendMessage(test::message(prefix + std::to_string(*appended), "user", "written meanwhile"));
            });
        });
        auto loading = startLoad(session);
        settle(h);
        EXPECT_EQ(loading->outcome, c.outcome);
        EXPECT_EQ(*appended, c.appends);
        h.on(session, [&](AgentSession& s) {
            s.setHistoryBuildStartedHook(nullptr);
            EXPECT_TRUE(s.partialHistory());
            EXPECT_EQ(static_cast<bool>(s.olderIndex()), c.appends == 1);
            EXPECT_EQ(s.visible().back().id, c.prefix + std::to_string(c.appends)) << "the rows in memory are untouched";
        });
        h.await(session->close());
    }
}

TEST_F(OlderRowIndexLoad, ClosingTheChatEndsTheLoad)
{
    auto session = openPartial();
    std::shared_ptr<Loading> loading;
    {
        WorkerGate gate(h);
        loading = startLoad(session);
        h.runUntilIdle();
        EXPECT_FALSE(loading->finished);
        h.await(session->close());
    }
    settle(h);
    EXPECT_EQ(loading->outcome, "session_closed: The conversation is closed");
    h.on(session, [](AgentSession& s) { EXPECT_FALSE(s.olderIndex()); });
}

// Rows in memory that the journal's replay does not end in cannot be
// indexed: the load installs the whole history instead, and says so.
TEST_F(OlderRowIndexLoad, HeldRowsThatDoNotLineUpWithTheJournalGetTheWholeHistory)
{
    const struct {
        const char* name;
        std::function<void(AgentSession&)> change;
    } cases[] = {
        { "a held history message the journal lacks",
            [](AgentSession& s) {
                std::vector<ChatMessage> history = s.history();
                history.push_back(test::message("stray", "user", "never journaled"));
                s.setHistory(std::move(history));
            } },
        { "another visible row than the journal's",
            [](AgentSession& s) {
                std::vector<ChatMessage> visible = s.visible();
                visible.front().id = "stray";
                s.setVisible(std::move(visible));
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = openPartial();
        h.on(session, c.change);
        auto loading = startLoad(session);
        settle(h);
        EXPECT_EQ(loading->outcome, "success");
        h.on(session, [](AgentSession& s) {
            EXPECT_FALSE(s.partialHistory());
            EXPECT_EQ(s.olderRows(), 0);
            EXPECT_FALSE(s.olderIndex());
            EXPECT_EQ(countEvents(s, "history.loaded"), 1u);
            EXPECT_TRUE(s.durable());
            EXPECT_EQ(s.history().front().id, "a-call");
        });
        h.await(session->close());
    }
}

TEST_F(OlderRowIndexLoad, AChatThatIsNotPartialHasNothingToLoad)
{
    auto session = openPartial();
    h.on(session, [](AgentSession& s) { s.loadFullHistory(); });
    auto loading = startLoad(session);
    settle(h);
    EXPECT_EQ(loading->outcome, "success");
    h.on(session, [](AgentSession& s) {
        EXPECT_FALSE(s.olderIndex());
        EXPECT_EQ(countEvents(s, "history.loaded"), 0u);
    });
}

// The cancellable job hands back what the job threw as its result.
TEST(CancellableJob, ReturnsTheJobsValueOrError)
{
    SessionHarness h;
    std::optional<CancellableJobResult<int>> value;
    std::optional<CancellableJobResult<int>> error;
    auto run = [&]() -> asio::awaitable<void> {
        value = co_await runCancellableJob<int>([](const HistoryLoadCancellation&) { return 7; });
        error = co_await runCancellableJob<int>([](const HistoryLoadCancellation&) -> int {
            throw AgentError("history_changed", "The replay was already taken");
        });
    };
    (void)spawnTask(h.context.get_executor(), run(), "test job");
    settle(h);
    ASSERT_TRUE(value && error);
    EXPECT_EQ(std::get<0>(*value), 7);
    ASSERT_EQ(error->index(), 1u);
    EXPECT_THROW(std::rethrow_exception(std::get<1>(*error)), AgentError);
}

} // namespace
} // namespace quix

#include "RunLoop/ToolCallResult.h"

#include "Session/tests/SessionHarness.h"
#include "Tools/ToolTextResult.h"
#include "Values/AgentError.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quix {
namespace {

namespace fs = std::filesystem;
using ToolCallResult::Ending;

ToolCall call(std::string id, std::string name)
{
    return ToolCall { std::move(id), std::move(name), JSON::makeObject({ { "path", JSON("a.txt") } }), std::nullopt, std::nullopt };
}

const Ending completed { 0.0, false, ToolCallStatus::completed, false };

TEST(ToolCallResult, OutcomeAndStateWords)
{
    struct Case {
        const char* name;
        Ending ending;
        const char* outcome;
        const char* stateReportingUnknown;
        const char* stateOtherwise;
    };
    const Case cases[] = {
        { "completed", completed, "completed", "completed", "completed" },
        { "failed", { 0.0, false, ToolCallStatus::failed, false }, "failed", "failed", "failed" },
        { "never started", { std::nullopt, true, ToolCallStatus::failed, false }, "not_executed", "cancelled", "failed" },
        { "cancelled before it started", { std::nullopt, true, ToolCallStatus::cancelled, false }, "not_executed", "cancelled", "cancelled" },
        { "cancelled while it ran", { 0.0, false, ToolCallStatus::cancelled, false }, "unknown", "unknown", "cancelled" },
        { "failed with unknown effects", { 0.0, false, ToolCallStatus::failed, true }, "unknown", "unknown", "failed" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string outcome = ToolCallResult::outcomeWord(c.ending);
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(ToolCallResult::stateWord(outcome, true, c.ending.status, true), c.stateReportingUnknown);
        EXPECT_EQ(ToolCallResult::stateWord(outcome, true, c.ending.status, false), c.stateOtherwise);
    }
}

TEST(ToolCallResult, ContentPlaceholders)
{
    struct Case {
        const char* name;
        JSON part;
        const char* line;
    };
    const Case cases[] = {
        { "image with data", JSON::makeObject({ { "type", JSON("image") }, { "mimeType", JSON("image/png") }, { "data", JSON("AAAA") } }),
            "[image/png result, 3 bytes]" },
        { "resource without data", JSON::makeObject({ { "type", JSON("resource") } }), "[resource result]" },
        { "data that is not base64", JSON::makeObject({ { "type", JSON("audio") }, { "data", JSON("!!") } }), "[audio result]" },
        { "no type", JSON::makeObject({}), "[content result]" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToolCallResult::contentPlaceholder(c.part), c.line);
    }
}

class ToolCallResultTest : public ::testing::Test {
protected:
    ToolCallResultTest()
    {
        AgentSession::OpenParameters p = harness.parameters();
        p.history = std::vector<ChatMessage> {};
        session = harness.open(std::move(p));
    }

    // Runs `work` to its end; long outputs are written by the file workers,
    // real threads, so the loop is run until the work has ended.
    template<class T>
    T await(asio::awaitable<T> work)
    {
        auto result = std::make_shared<std::optional<T>>();
        auto failure = std::make_shared<std::exception_ptr>();
        (void)spawnTask(harness.context.get_executor(),
            [](asio::awaitable<T> work, std::shared_ptr<std::optional<T>> result, std::shared_ptr<std::exception_ptr> failure) -> asio::awaitable<void> {
                try {
                    result->emplace(co_await std::move(work));
                } catch (...) {
                    *failure = std::current_exception();
                }
            }(std::move(work), result, failure),
            "test await");
        EXPECT_TRUE(test::waitUntil([&] {
            harness.runUntilIdle();
            return result->has_value() || *failure;
        }));
        if (*failure)
            std::rethrow_exception(*failure);
        return std::move(**result);
    }

    ChatMessage made(ToolCall c, JSON result, Ending ending = completed)
    {
        return await(session->onStrand(ToolCallResult::message(session, std::move(c), std::move(result), ending)));
    }

    test::SessionHarness harness;
    std::shared_ptr<AgentSession> session;
};

TEST_F(ToolCallResultTest, LongOutputIsKeptInAPrivateFileAndCutInTheMessage)
{
    const std::string text(70'000, 'x');
    const ChatMessage message = made(call("c-1", "read"), toolTextResult(text, false));

    const fs::path folder = harness.folder.path() / "Sessions" / "tool-output" / "s-1";
    ASSERT_TRUE(fs::is_directory(folder));
    const std::vector<fs::directory_entry> files { fs::directory_iterator(folder), fs::directory_iterator() };
    ASSERT_EQ(files.size(), 1u);
    const fs::path file = files[0].path();
    EXPECT_EQ(file.extension(), ".txt");
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    std::ifstream in(file);
    const std::string kept { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    EXPECT_EQ(kept, text);
    EXPECT_EQ(message.text(), std::string(32'768, 'x') + "\n\n[Output truncated. Full output: " + file.string() + "]");
}

TEST_F(ToolCallResultTest, SubagentStatusStaysInlineHoweverLong)
{
    const std::string text(70'000, 'x');
    const ChatMessage message = made(call("c-1", "subagent_status"), toolTextResult(text, false));
    EXPECT_EQ(message.text(), text);
    EXPECT_FALSE(fs::exists(harness.folder.path() / "Sessions" / "tool-output"));
}

TEST_F(ToolCallResultTest, EmptyContentShowsTheWholeResult)
{
    const JSON result = JSON::makeObject({ { "content", JSON(JSON::Array {}) }, { "isError", JSON(false) } });
    const ChatMessage message = made(call("c-1", "read"), result);
    EXPECT_EQ(message.text(), JSON::encodedText(result));
    EXPECT_EQ(message.toolCallId, "c-1");
    EXPECT_EQ(message.toolName, "read");
    EXPECT_EQ(message.role, "toolResult");
}

TEST_F(ToolCallResultTest, OverSixteenMebibytesIsReplacedByTheUnrecordedMessage)
{
    const std::string text(ToolCallResult::fullOutputLimit + 1, 'x');
    harness.on(session, [](AgentSession& s) {
        s.showToolState("c-1", JSON::makeObject({ { "id", JSON("c-1") }, { "state", JSON("running") } }), "tool_execution_queued");
    });
    EXPECT_THROW(made(call("c-1", "bash"), toolTextResult(text, false)), AgentError);

    const ToolOutcome outcome = await(session->onStrand(
        ToolCallResult::finish(session, call("c-1", "bash"), 2, toolTextResult(text, false), completed, false, false)));

    EXPECT_FALSE(outcome.recorded);
    EXPECT_EQ(outcome.index, 2u);
    EXPECT_EQ(outcome.message.text(), "Tool result could not be recorded; inspect its effects before retrying.");
    // bash may have had effects: its outcome is unknown.
    EXPECT_EQ(JSON::stringValue(JSON::member(*outcome.message.toolStats, "outcome")), "unknown");
    const JSON state = harness.on(session, [](AgentSession& s) { return *s.toolState("c-1"); });
    EXPECT_EQ(JSON::stringValue(JSON::member(state, "state")), "failed");
    EXPECT_EQ(JSON::stringValue(JSON::member(state, "output")), "Tool result could not be recorded; inspect its effects before retrying.");
}

TEST_F(ToolCallResultTest, ToolStatesAreBoundedAndNeverDropTheNewest)
{
    harness.on(session, [](AgentSession& s) {
        for (int i = 0; i < 257; ++i)
            s.storeToolState("c-" + std::to_string(i), JSON::makeObject({ { "output", JSON("x") } }));
    });
    EXPECT_FALSE(harness.on(session, [](AgentSession& s) { return s.toolState("c-0") != nullptr; }));
    EXPECT_TRUE(harness.on(session, [](AgentSession& s) { return s.toolState("c-1") != nullptr; }));
    EXPECT_EQ(harness.on(session, [](AgentSession& s) { return s.toolCalls().states.size(); }), 256u);

    // One state heavier than the byte limit stays, alone.
    harness.on(session, [](AgentSession& s) {
        s.storeToolState("heavy", JSON::makeObject({ { "input", JSON(std::string(1'048'577, 'y')) } }));
    });
    EXPECT_EQ(harness.on(session, [](AgentSession& s) { return s.toolCalls().states.size(); }), 1u);
    EXPECT_TRUE(harness.on(session, [](AgentSession& s) { return s.toolState("heavy") != nullptr; }));
}

TEST_F(ToolCallResultTest, ProgressReachesOnlyARunningCall)
{
    const auto eventsBefore = harness.on(session, [](AgentSession& s) { return s.events().size(); });
    harness.on(session, [](AgentSession& s) {
        s.showToolState("run", JSON::makeObject({ { "state", JSON("running") }, { "output", JSON("") }, { "inputTruncated", JSON(true) } }),
            "tool_execution_queued");
        s.publishToolProgress("run", JSON::makeObject({ { "content", JSON::makeArray({
            JSON::makeObject({ { "type", JSON("text") }, { "text", JSON("one") } }),
            JSON::makeObject({ { "type", JSON("image") } }),
            JSON::makeObject({ { "type", JSON("text") }, { "text", JSON("two") } }),
        }) } }));
        s.showToolState("ended", JSON::makeObject({ { "state", JSON("completed") }, { "output", JSON("kept") } }), "tool_execution_end");
        s.publishToolProgress("ended", JSON::makeObject({ { "content", JSON::makeArray({}) } }));
    });
    const JSON running = harness.on(session, [](AgentSession& s) { return *s.toolState("run"); });
    EXPECT_EQ(JSON::stringValue(JSON::member(running, "output")), "one\ntwo");
    EXPECT_EQ(JSON::boolValue(JSON::member(running, "truncated")), true);
    const JSON ended = harness.on(session, [](AgentSession& s) { return *s.toolState("ended"); });
    EXPECT_EQ(JSON::stringValue(JSON::member(ended, "output")), "kept");

    // queued, update, end: the late report published nothing, and every
    // payload is empty.
    const std::deque<JSON> events = harness.on(session, [](AgentSession& s) { return s.events(); });
    ASSERT_EQ(events.size(), eventsBefore + 3);
    const char* types[] = { "tool_execution_queued", "tool_execution_update", "tool_execution_end" };
    for (std::size_t i = 0; i < 3; ++i) {
        const JSON& event = events[eventsBefore + i];
        EXPECT_EQ(JSON::stringValue(JSON::member(event, "type")), types[i]);
        EXPECT_EQ(JSON::member(event, "payload"), JSON::makeObject({}));
    }
}

} // namespace
} // namespace quix

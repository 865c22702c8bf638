// Compaction of a chat end to end: the protocol service with the host's run
// loop and compactor, the real provider client and the loopback gateway. A
// chat grows turn by turn until its next request reaches the automatic
// threshold or the gateway rejects it as too long; the summary request, the
// checkpoint in the chat's file and a fresh host's reopen are checked where a
// user would meet them.

#include "Context/CompactionReplay.h"
#include "Context/CompactionRun.h"
#include "Journal/JournalReplayAppliers.h"
#include "Protocol/tests/ChatHarness.h"
#include "RunLoop/TurnRunLoop.h"
#include "Session/UnkeyedCostReplay.h"
#include "fake-gateway/FakeGateway.h"
#include "fake-gateway/ResponsesStream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace quix {
namespace {

using fakegateway::Ending;
using fakegateway::FakeGateway;
using fakegateway::ResponsesStream;

constexpr const char* chat = "chat-1";
constexpr const char* summaryText
    = "## Objective and constraints\nReview the parser.\n## Progress and evidence\nRead both files.\n"
      "## Decisions and uncertainty\nNone.\n## Next steps and references\nAnswer the last question.";

std::string fileText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A long reply the chat's context grows by: about 1,500 estimated tokens.
std::string longReply(char letter)
{
    return std::string("Reply ") + letter + ": " + std::string(6000, letter);
}

NativeHostService::Environment hostEnvironment()
{
    JournalReplayAppliers appliers = JournalReplayAppliers::standard();
    addUnkeyedCostObserver(appliers);
    addCompactionReplay(appliers);
    NativeHostService::Environment environment;
    environment.journalAppliers = std::make_shared<const JournalReplayAppliers>(std::move(appliers));
    auto clock = std::make_shared<VirtualClock>();
    auto compactor = std::make_shared<SessionCompactor>(clock);
    environment.runLoop = std::make_shared<TurnRunLoop>(clock, nullptr, nullptr, compactor);
    environment.compactor = compactor;
    return environment;
}

// A window of 6,000 tokens: the third request of the chat below reaches
// the threshold, the second does not.
JSON smallWindowProfile(const FakeGateway& gateway)
{
    JSON profile = test::ChatHarness::profile();
    JSON::setMember(profile, "baseUrl", JSON(gateway.baseURL()));
    JSON::setMember(profile, "contextWindow", JSON(6000));
    JSON::setMember(profile, "maxOutputTokens", JSON(500));
    return profile;
}

class CompactionHost {
public:
    explicit CompactionHost(const FakeGateway& gateway)
        : profile(smallWindowProfile(gateway))
    {
        (void)test::resultOf(harness.open());
    }

    // Opens the chat: a new one, or the file at `path`.
    void openChat(std::optional<std::filesystem::path> path = std::nullopt)
    {
        JSON params = JSON::makeObject({
            { "sessionId", JSON(chat) },
            { "profile", profile },
            { "apiKey", JSON("test-key") },
        });
        if (path)
            JSON::setMember(params, "path", JSON(path->native()));
        (void)test::resultOf(harness.command("session.open", std::move(params)));
        settle();
    }

    // Submits a turn and waits until the gateway has seen `requests` requests,
    // the chat's file holds `expected` and the chat is at rest.
    bool turn(const FakeGateway& gateway, const std::string& id, const std::string& text, std::int64_t requests,
        const std::string& expected)
    {
        harness.send(harness.commandFrame(id, "turn.submit", JSON::makeObject({
            { "sessionId", JSON(chat) },
            { "clientTurnId", JSON(id) },
            { "text", JSON(text) },
        })));
        const bool done = test::waitUntil([&] {
            harness.advance(NativeHostService::changeFlushDelay);
            return gateway.requestCount() >= requests && fileText(journal()).find(expected) != std::string::npos
                && JSON::member(snapshot(), "state") == JSON("idle");
        });
        settle();
        return done;
    }

    // The chat's snapshot, whatever events come with it.
    JSON snapshot()
    {
        const std::string id = "q-" + std::to_string(++queries);
        harness.send(harness.commandFrame(id, "session.open", JSON::makeObject({
            { "sessionId", JSON(chat) },
            { "profile", profile },
            { "apiKey", JSON("test-key") },
        })));
        JSON found;
        (void)test::waitUntil([&] {
            harness.advance(NativeHostService::changeFlushDelay);
            for (JSON& frame : harness.take()) {
                if (JSON::member(frame, "kind") == JSON("reply") && JSON::member(frame, "commandId") == JSON(id))
                    found = JSON::member(frame, "result");
            }
            return !JSON::isNull(found);
        });
        return found;
    }

    void settle()
    {
        harness.advance(NativeHostService::changeFlushDelay);
        (void)harness.take();
    }

    [[nodiscard]] std::filesystem::path journal() const { return harness.sessions / (std::string(chat) + ".jsonl"); }

    JSON profile;
    test::WorkspaceHarness harness { hostEnvironment() };
    int queries { 0 };
};

JSON requestBody(const FakeGateway& gateway, std::size_t index)
{
    return JSON::parse(gateway.requests().at(index).body);
}

std::string lastInputText(const JSON& body)
{
    const JSON::Array& input = JSON::arrayElements(JSON::member(body, "input"));
    return JSON::encodedText(input.back());
}

// Lines of the chat's file whose record has the given type.
std::vector<JSON> records(const std::filesystem::path& journal, const std::string& type)
{
    std::vector<JSON> found;
    std::istringstream lines(fileText(journal));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty())
            continue;
        JSON record = JSON::parse(line);
        if (JSON::member(record, "type") == JSON(type) || JSON::member(record, "customType") == JSON(type))
            found.push_back(std::move(record));
    }
    return found;
}

// The user's "context.compact" with a focus: the summary request carries the
// focus, the checkpoint goes into the chat's file, and the next turn's request
// goes out from it.
TEST(CompactionService, TheCompactCommandSummarisesTowardsItsFocusAndTheNextTurnStartsFromTheCheckpoint)
{
    FakeGateway gateway;
    gateway.start();
    gateway.enqueue(ResponsesStream().text(longReply('a'), 3).reply(Ending::done()));
    gateway.enqueue(ResponsesStream().text(summaryText, 3).reply(Ending::done()));
    gateway.enqueue(ResponsesStream().text("After the summary.", 3).reply(Ending::done()));

    CompactionHost host(gateway);
    host.openChat();
    ASSERT_TRUE(host.turn(gateway, "t-1", "First question.", 1, "Reply a"));

    EXPECT_EQ(JSON::encodedText(test::resultOf(host.harness.command("context.compact",
                  JSON::makeObject({ { "sessionId", JSON(chat) }, { "focus", JSON("the parser") } })))),
        R"({"accepted":true})");
    ASSERT_TRUE(test::waitUntil([&] {
        host.harness.advance(NativeHostService::changeFlushDelay);
        return records(host.journal(), "compaction").size() == 1u && JSON::member(host.snapshot(), "state") == JSON("idle");
    }));
    ASSERT_EQ(gateway.requestCount(), 2);
    const JSON summaryRequest = requestBody(gateway, 1);
    EXPECT_EQ(JSON::member(summaryRequest, "tool_choice"), JSON("none"));
    EXPECT_NE(lastInputText(summaryRequest).find(R"(Optional user focus: \"the parser\")"), std::string::npos)
        << lastInputText(summaryRequest);

    ASSERT_TRUE(host.turn(gateway, "t-2", "Second question.", 3, "After the summary."));
    const std::string answered = gateway.requests()[2].body;
    EXPECT_NE(answered.find("Review the parser."), std::string::npos) << answered;
    EXPECT_EQ(answered.find("Reply a"), std::string::npos);
}

TEST(CompactionService, ARequestAtTheThresholdIsSentFromTheCompactedContextAndAFreshHostReopensIt)
{
    FakeGateway gateway;
    gateway.start();
    gateway.enqueue(ResponsesStream().text(longReply('a'), 3).reply(Ending::done()));
    gateway.enqueue(ResponsesStream().text(longReply('b'), 3).reply(Ending::done()));
    gateway.enqueue(ResponsesStream().text(summaryText, 3).reply(Ending::done()));
    gateway.enqueue(ResponsesStream().text("The third answer.", 3).reply(Ending::done()));
    gateway.enqueue(ResponsesStream().text("The fourth answer.", 3).reply(Ending::done()));

    CompactionHost host(gateway);
    host.openChat();
    ASSERT_TRUE(host.turn(gateway, "t-1", "First question.", 1, "Reply a"));
    ASSERT_TRUE(host.turn(gateway, "t-2", "Second question.", 2, "Reply b"));
    ASSERT_EQ(records(host.journal(), "compaction").size(), 0u);
    ASSERT_TRUE(host.turn(gateway, "t-3", "Third question.", 4, "The third answer."));

    // The third request was the summary request: the whole context, then the
    // checkpoint instruction, tool-free, with the summary's output allowance
    // (the window's quarter).
    ASSERT_EQ(gateway.requestCount(), 4);
    const JSON summaryRequest = requestBody(gateway, 2);
    EXPECT_EQ(JSON::member(summaryRequest, "tool_choice"), JSON("none"));
    EXPECT_EQ(JSON::member(summaryRequest, "truncation"), JSON("disabled"));
    EXPECT_EQ(JSON::member(summaryRequest, "max_output_tokens"), JSON(1500));
    EXPECT_TRUE(JSON::isNull(JSON::member(summaryRequest, "tools")));
    EXPECT_NE(gateway.requests()[2].body.find("Reply a"), std::string::npos);
    EXPECT_NE(gateway.requests()[2].body.find("Third question."), std::string::npos);
    const std::string instruction = lastInputText(summaryRequest);
    EXPECT_NE(instruction.find("Create a concise continuation checkpoint for this conversation."), std::string::npos);
    EXPECT_NE(instruction.find("Boundary: {"), std::string::npos);
    EXPECT_NE(instruction.find("Optional user focus: none"), std::string::npos);
    EXPECT_EQ(gateway.requests()[2].header("x-session-id"), chat);

    // The turn's own request went out from the checkpoint.
    const std::string answered = gateway.requests()[3].body;
    EXPECT_NE(answered.find("<summary>"), std::string::npos) << answered;
    EXPECT_NE(answered.find("Review the parser."), std::string::npos);
    EXPECT_EQ(answered.find("Reply a"), std::string::npos);
    EXPECT_NE(answered.find("Third question."), std::string::npos);

    // The checkpoint is in the chat's file.
    const std::vector<JSON> checkpoints = records(host.journal(), "compaction");
    ASSERT_EQ(checkpoints.size(), 1u);
    const JSON& checkpoint = checkpoints.front();
    EXPECT_EQ(JSON::member(checkpoint, "summary"), JSON(summaryText));
    EXPECT_EQ(JSON::member(checkpoint, "nativeCompactionVersion"), JSON(2));
    EXPECT_EQ(JSON::member(JSON::member(checkpoint, "nativeCompaction"), "phase"), JSON("completed"));
    EXPECT_EQ(JSON::member(JSON::member(checkpoint, "nativeCompaction"), "version"), JSON(2));
    // The summary's one attempt is named on the checkpoint.
    EXPECT_EQ(JSON::arrayElements(JSON::member(checkpoint, "nativeRequestAttemptIds")).size(), 1u)
        << JSON::encodedText(checkpoint);
    // The transcript's row shows the compaction from start to end.
    const std::string text = fileText(host.journal());
    EXPECT_NE(text.find("Compaction \xC2\xB7 Preparing \xC2\xB7 threshold"), std::string::npos);
    EXPECT_NE(text.find("Compaction \xC2\xB7 Checkpoint durably adopted"), std::string::npos);

    // A fresh host opens the same file to the same context: its next request
    // starts from the checkpoint too.
    CompactionHost reopened(gateway);
    std::filesystem::create_directories(reopened.journal().parent_path());
    std::filesystem::copy_file(host.journal(), reopened.journal());
    reopened.openChat(reopened.journal());
    const JSON snapshot = reopened.snapshot();
    EXPECT_EQ(JSON::member(snapshot, "state"), JSON("idle")) << JSON::encodedText(snapshot);
    ASSERT_TRUE(reopened.turn(gateway, "t-4", "Fourth question.", 5, "The fourth answer."));
    const std::string fourth = gateway.requests()[4].body;
    EXPECT_NE(fourth.find("Review the parser."), std::string::npos) << fourth;
    EXPECT_EQ(fourth.find("Reply a"), std::string::npos);
    EXPECT_NE(fourth.find("Third question."), std::string::npos);
    EXPECT_NE(fourth.find("Fourth question."), std::string::npos);

    // A checkpoint that names a message the branch does not hold is refused
    // when the chat opens, and the file stays as it was.
    CompactionHost damaged(gateway);
    std::filesystem::create_directories(damaged.journal().parent_path());
    {
        std::istringstream lines(fileText(host.journal()));
        std::ofstream out(damaged.journal(), std::ios::binary);
        for (std::string line; std::getline(lines, line);) {
            JSON record = JSON::parse(line);
            if (JSON::member(record, "type") == JSON("compaction")) {
                JSON kept = JSON::member(record, "nativeKeptIDs");
                kept.arrayIfAny()->emplace_back("missing-message");
                JSON::setMember(record, "nativeKeptIDs", std::move(kept));
                line = JSON::encodedData(record);
            }
            out << line << '\n';
        }
    }
    const std::string tampered = fileText(damaged.journal());
    const JSON refused = damaged.harness.command("session.open", JSON::makeObject({
        { "sessionId", JSON(chat) },
        { "profile", damaged.profile },
        { "apiKey", JSON("test-key") },
        { "path", JSON(damaged.journal().native()) },
    }));
    EXPECT_EQ(JSON::member(refused, "ok"), JSON(false));
    EXPECT_EQ(JSON::member(JSON::member(refused, "error"), "code"), JSON("session_damaged")) << JSON::encodedText(refused);
    EXPECT_EQ(JSON::member(JSON::member(refused, "error"), "message"),
        JSON("Checkpoint references missing or abandoned context. History is preserved; inspect or recover a copy before continuing."));
    EXPECT_EQ(fileText(damaged.journal()), tampered);
}

TEST(CompactionService, AFailedSummaryLeavesTheChatAsItWasAndTheRequestGoesOut)
{
    FakeGateway gateway;
    gateway.start();
    gateway.enqueue(ResponsesStream().text(longReply('a'), 3).reply(Ending::done()));
    gateway.enqueue(ResponsesStream().text(longReply('b'), 3).reply(Ending::done()));
    // A summary cut at the output limit is no checkpoint, and is not asked
    // for again.
    gateway.enqueue(ResponsesStream().text("## Objective", 3).incomplete("max_output_tokens").reply(Ending::done()));
    gateway.enqueue(ResponsesStream().text("The third answer.", 3).reply(Ending::done()));

    CompactionHost host(gateway);
    host.openChat();
    ASSERT_TRUE(host.turn(gateway, "t-1", "First question.", 1, "Reply a"));
    ASSERT_TRUE(host.turn(gateway, "t-2", "Second question.", 2, "Reply b"));
    ASSERT_TRUE(host.turn(gateway, "t-3", "Third question.", 4, "The third answer."));

    ASSERT_EQ(gateway.requestCount(), 4);
    EXPECT_NE(lastInputText(requestBody(gateway, 2)).find("Create a concise continuation checkpoint"), std::string::npos);
    // The turn's request carries the whole context, as before the attempt.
    const std::string answered = gateway.requests()[3].body;
    EXPECT_NE(answered.find("Reply a"), std::string::npos);
    EXPECT_NE(answered.find("Reply b"), std::string::npos);
    EXPECT_EQ(answered.find("<summary>"), std::string::npos);
    EXPECT_TRUE(records(host.journal(), "compaction").empty());
    EXPECT_NE(fileText(host.journal()).find("Compaction \xC2\xB7 Summary generation hit the model's output limit"),
        std::string::npos);
    // The paid-for failure is remembered for this context and this task.
    const std::vector<JSON> failures = records(host.journal(), "quix-app.compaction-failure.v1");
    ASSERT_FALSE(failures.empty());
    EXPECT_TRUE(JSON::member(JSON::member(failures.front(), "data"), "fingerprint").stringIfAny());
    const JSON snapshot = host.snapshot();
    EXPECT_EQ(JSON::member(snapshot, "state"), JSON("idle"));
}

TEST(CompactionService, AnOverflowRejectionIsRecoveredByARealCompactionAndTheTurnCompletes)
{
    // Replies short enough that no request reaches the threshold: the
    // gateway's rejection is what starts the compaction.
    const std::string shortA = "Reply a: " + std::string(2000, 'a');
    const std::string shortB = "Reply b: " + std::string(2000, 'b');
    FakeGateway gateway;
    gateway.start();
    gateway.enqueue(ResponsesStream().text(shortA, 3).reply(Ending::done()));
    gateway.enqueue(ResponsesStream().text(shortB, 3).reply(Ending::done()));
    gateway.enqueue(fakegateway::Reply::error(400,
        { "This model's maximum context length is 6000 tokens. However, your messages resulted in 9000 tokens.",
            "invalid_request_error", "input", "context_length_exceeded" }));
    gateway.enqueue(ResponsesStream().text(summaryText, 3).reply(Ending::done()));
    gateway.enqueue(ResponsesStream().text("The recovered answer.", 3).reply(Ending::done()));

    CompactionHost host(gateway);
    host.openChat();
    ASSERT_TRUE(host.turn(gateway, "t-1", "First question.", 1, "Reply a"));
    ASSERT_TRUE(host.turn(gateway, "t-2", "Second question.", 2, "Reply b"));
    ASSERT_TRUE(host.turn(gateway, "t-3", "Third question.", 5, "The recovered answer."));

    ASSERT_EQ(gateway.requestCount(), 5);
    EXPECT_NE(lastInputText(requestBody(gateway, 3)).find("Create a concise continuation checkpoint"), std::string::npos);
    const std::string recovered = gateway.requests()[4].body;
    EXPECT_NE(recovered.find("Review the parser."), std::string::npos) << recovered;
    EXPECT_EQ(recovered.find("Reply a"), std::string::npos);
    EXPECT_NE(recovered.find("Third question."), std::string::npos);
    const std::vector<JSON> checkpoints = records(host.journal(), "compaction");
    ASSERT_EQ(checkpoints.size(), 1u);
    EXPECT_NE(fileText(host.journal()).find("\"customType\":\"quix-app.context-recovery.v1\""), std::string::npos);
}

} // namespace
} // namespace quix

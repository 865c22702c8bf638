#include "RunLoop/ToolCallResult.h"

#include "Concurrency/WorkerPool.h"
#include "Files/FileDescriptor.h"
#include "Files/FileOperations.h"
#include "Files/SystemError.h"
#include "Session/AgentSession.h"
#include "Session/SessionTime.h"
#include "Tools/BlockingWorkExecutor.h"
#include "Tools/TextBudget.h"
#include "Tools/ToolInputDisplay.h"
#include "Tools/ToolOutputDirectory.h"
#include "Values/AgentError.h"
#include "Values/Base64.h"
#include "Values/RandomUUID.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <utility>
#include <vector>

namespace quix::ToolCallResult {

namespace {

constexpr std::string_view unrecordedText = "Tool result could not be recorded; inspect its effects before retrying.";

std::string_view statusName(ToolCallStatus status)
{
    switch (status) {
    case ToolCallStatus::completed:
        return "completed";
    case ToolCallStatus::failed:
        return "failed";
    case ToolCallStatus::cancelled:
        return "cancelled";
    }
    return "failed";
}

bool isTrue(const JSON& value)
{
    const bool* flag = value.boolIfAny();
    return flag && *flag;
}

std::optional<double> durationMs(const Ending& ending)
{
    if (ending.notStarted || !ending.startedAtMs)
        return std::nullopt;
    return uptimeMilliseconds() - *ending.startedAtMs;
}

JSON durationJSON(const std::optional<double>& duration)
{
    return duration ? JSON(*duration) : JSON();
}

// Writes the whole output to a new file only its owner may read. Runs on a
// file worker.
void writeFullOutput(const std::filesystem::path& file, const std::string& text)
{
    FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd)
        throwSystemError("Cannot create " + file.string());
    if (const int error = Files::writeAll(fd.get(), text.data(), text.size()); error != 0)
        throwSystemError(error, "Cannot write " + file.string());
    // The creation mode passes through the umask; the file must end up 0600.
    if (::fchmod(fd.get(), 0600) != 0)
        throwSystemError("Cannot set permissions of " + file.string());
}

// The output text, cut with a note when it is too long to send whole.
asio::awaitable<std::string> boundedOutput(std::shared_ptr<AgentSession> session, const ToolCall& call, std::string output)
{
    // A sub-agent's status is read by the model as a whole, however long.
    if (output.size() <= inlineOutputLimit || call.name == "subagent_status")
        co_return output;
    if (output.size() > fullOutputLimit)
        throw AgentError("tool_output_limit", "Tool result exceeds 16 MiB; remote effects may have completed");
    const std::filesystem::path base = session->directory() / "tool-output";
    const std::string sessionID = session->id();
    const std::filesystem::path file = std::filesystem::path(randomUUIDText() + ".txt");
    auto keep = [base, sessionID, file, output]() {
        const std::filesystem::path folder = safeChildDirectory(base, sessionID, CreateDirectory::Yes);
        writeFullOutput(folder / file, output);
        return (folder / file).string();
    };
    const std::string path = co_await BlockingWorkExecutor::fileWorkers().run(std::move(keep));
    co_return utf8Prefix(output, static_cast<std::int64_t>(keptOutputPrefix)) + "\n\n[Output truncated. Full output: " + path + "]";
}

JSON statsMember(const JSON& stats, std::string_view key)
{
    const JSON& value = JSON::member(stats, key);
    return value;
}

} // namespace

std::string outcomeWord(const Ending& ending)
{
    if (ending.unknown)
        return "unknown";
    if (ending.status == ToolCallStatus::cancelled)
        return ending.notStarted ? "not_executed" : "unknown";
    if (ending.notStarted)
        return "not_executed";
    if (ending.status == ToolCallStatus::failed)
        return "failed";
    return "completed";
}

std::string stateWord(const std::string& outcome, bool isError, ToolCallStatus status, bool reportsUnknown)
{
    if (!reportsUnknown)
        return std::string(statusName(status));
    if (outcome == "completed" || outcome == "unknown" || outcome == "failed")
        return outcome;
    if (outcome == "not_executed")
        return "cancelled";
    return isError ? "failed" : "completed";
}

std::string contentPlaceholder(const JSON& part)
{
    std::string label = "content";
    if (const std::string* mimeType = JSON::member(part, "mimeType").stringIfAny())
        label = *mimeType;
    else if (const std::string* type = JSON::member(part, "type").stringIfAny())
        label = *type;
    std::string line = "[" + label + " result";
    if (const std::string* data = JSON::member(part, "data").stringIfAny()) {
        if (const std::optional<std::string> bytes = base64Decoded(*data))
            line += ", " + std::to_string(bytes->size()) + " bytes";
    }
    return line + "]";
}

bool isMCPInvocation(const ToolCall& call)
{
    return call.name == "mcp" && JSON::stringValue(JSON::member(call.arguments, "action")) == "invoke";
}

bool isEffectful(const ToolCall& call)
{
    return call.name == "write" || call.name == "edit" || call.name == "bash" || isMCPInvocation(call);
}

asio::awaitable<ChatMessage> message(std::shared_ptr<AgentSession> session, ToolCall call, JSON result, Ending ending)
{
    const JSON object = JSON::isObject(result) ? result : JSON::makeObject({});

    std::vector<JSON> content;
    if (const JSON::Array* parts = JSON::member(object, "content").arrayIfAny())
        content.assign(parts->begin(), parts->end());
    if (content.empty())
        content.push_back(JSON::makeObject({ { "type", JSON("text") }, { "text", JSON(JSON::encodedText(object)) } }));
    if (const JSON& structured = JSON::member(object, "structuredContent"); !JSON::isNull(structured)) {
        content.push_back(JSON::makeObject(
            { { "type", JSON("text") }, { "text", JSON("Structured content:\n" + JSON::encodedText(structured)) } }));
    }

    std::vector<JSON> images;
    std::string output;
    bool firstLine = true;
    for (const JSON& part : content) {
        const std::optional<std::string> type = JSON::stringValue(JSON::member(part, "type"));
        if (type == "image")
            images.push_back(part);
        std::string line;
        if (const std::string* text = JSON::member(part, "text").stringIfAny()) {
            line = *text;
        } else {
            const std::string kind = type.value_or("content");
            if (kind == "text" || kind == "image")
                continue;
            line = contentPlaceholder(part);
        }
        if (!firstLine)
            output += "\n";
        output += line;
        firstLine = false;
    }
    if (output.empty() && images.empty())
        output = JSON::encodedText(object);

    output = co_await boundedOutput(session, call, std::move(output));

    std::vector<JSON> messageContent;
    if (!output.empty() || images.empty())
        messageContent.push_back(JSON::makeObject({ { "type", JSON("text") }, { "text", JSON(output) } }));
    messageContent.insert(messageContent.end(), images.begin(), images.end());

    ChatMessage made("toolResult", std::move(messageContent));
    made.toolCallId = call.id;
    made.toolName = call.name;
    made.isError = isTrue(JSON::member(object, "isError"));

    const std::optional<double> duration = durationMs(ending);
    const JSON& stats = JSON::member(object, "stats");
    const std::string outcome = outcomeWord(ending);
    JSON toolStats = JSON::makeObject({
        { "durationMs", durationJSON(duration) },
        { "path", statsMember(stats, "path") },
        { "added", statsMember(stats, "added") },
        { "removed", statsMember(stats, "removed") },
    });
    for (const char* key : { "line", "lastLine" }) {
        if (const JSON& value = JSON::member(stats, key); !JSON::isNull(value))
            JSON::setMember(toolStats, key, value);
    }
    JSON::setMember(toolStats, "outcome", JSON(outcome));
    made.toolStats = toolStats;

    if (!session->toolState(call.id))
        co_return made;

    session->assignToolStateOwner(call.id);
    std::string display = output;
    for (const JSON& image : images)
        display += (display.empty() ? "" : "\n") + contentPlaceholder(image);
    const JSONFields input = ToolInputDisplay::clamp(call.arguments);
    bool truncated = false;
    for (const auto& [key, value] : input) {
        if (key == "inputTruncated" && value.boolIfAny())
            truncated = *value.boolIfAny();
    }
    JSON state = JSON::makeObject({
        { "id", JSON(call.id) },
        { "name", JSON(call.name) },
        { "state", JSON(stateWord(outcome, made.isError, ending.status, session->reportsUnknownToolOutcomes())) },
        { "output", JSON(display) },
        { "durationMs", durationJSON(duration) },
        { "truncated", JSON(truncated) },
        { "path", statsMember(stats, "path") },
        { "added", statsMember(stats, "added") },
        { "removed", statsMember(stats, "removed") },
    });
    for (const char* key : { "line", "lastLine" }) {
        if (const JSON& value = JSON::member(stats, key); !JSON::isNull(value))
            JSON::setMember(state, key, value);
    }
    session->showToolState(call.id, addingFields(state, input), "tool_execution_end");
    co_return made;
}

asio::awaitable<ToolOutcome> finish(std::shared_ptr<AgentSession> session, ToolCall call, std::size_t index,
    JSON result, Ending ending, bool cancelled, bool mcpResult)
{
    std::optional<ChatMessage> made;
    try {
        made = co_await message(session, call, std::move(result), ending);
    } catch (const std::exception&) {
        // Replaced below: the call still gets an answer the model can read.
    }
    if (made) {
        ToolOutcome outcome { index, std::move(*made), uptimeMilliseconds(), cancelled, mcpResult, true, false };
        co_return outcome;
    }

    ChatMessage replacement("toolResult", { JSON::makeObject({ { "type", JSON("text") }, { "text", JSON(std::string(unrecordedText)) } }) });
    replacement.toolCallId = call.id;
    replacement.toolName = call.name;
    std::string word = "failed";
    if (ending.notStarted)
        word = "not_executed";
    else if (ending.unknown || isEffectful(call))
        word = "unknown";
    const std::optional<double> duration = durationMs(ending);
    replacement.toolStats = JSON::makeObject({ { "durationMs", durationJSON(duration) }, { "outcome", JSON(word) } });

    if (const JSON* current = session->toolState(call.id)) {
        JSON state = *current;
        JSON::setMember(state, "state",
            JSON(session->reportsUnknownToolOutcomes() ? stateWord(word, true, ToolCallStatus::failed, true) : std::string("failed")));
        JSON::setMember(state, "output", JSON(std::string(unrecordedText)));
        JSON::setMember(state, "durationMs", durationJSON(duration));
        session->showToolState(call.id, std::move(state), "tool_execution_end");
    }
    ToolOutcome outcome { index, std::move(replacement), uptimeMilliseconds(), cancelled, mcpResult, false, false };
    co_return outcome;
}

ToolOutcome held(AgentSession& session, const ToolCall& call, std::size_t index)
{
    std::vector<std::string> pending = session.costPendingCalls();
    if (std::find(pending.begin(), pending.end(), call.id) == pending.end()) {
        pending.push_back(call.id);
        session.setCostPendingCalls(std::move(pending));
        try {
            (void)session.writeNativeState();
        } catch (const std::exception&) {
            // The batch writes the record again before it ends; that write's
            // failure ends the batch.
        }
    }
    if (const JSON* current = session.toolState(call.id)) {
        JSON state = *current;
        JSON::setMember(state, "state", JSON("queued"));
        session.showToolState(call.id, std::move(state), "tool_execution_end");
    }
    ToolOutcome outcome { index, ChatMessage("toolResult", {}), uptimeMilliseconds(), false, false, true, true };
    return outcome;
}

} // namespace quix::ToolCallResult

#include "Context/CompactionSummary.h"

#include "Text/Text.h"

#include <cmath>
#include <limits>

namespace quix::CompactionSummary {

namespace {

JSON tokenCount(const JSON& usage, std::string_view key)
{
    if (std::optional<std::int64_t> count = JSON::nonNegativeInteger(JSON::member(usage, key)))
        return JSON(*count);
    return JSON();
}

std::string integerText(const JSON& value)
{
    const double* number = value.numberIfAny();
    if (!number || !std::isfinite(*number) || std::trunc(*number) != *number || *number < -9.2233720368547758e18
        || *number >= 9.2233720368547758e18)
        return "unavailable";
    return std::to_string(static_cast<std::int64_t>(*number));
}

std::string wordText(const JSON& value)
{
    const std::string* text = value.stringIfAny();
    return text ? *text : std::string("unknown");
}

} // namespace

JSON attemptOutcome(const ModelReply& reply, std::int64_t cap)
{
    const std::optional<ModelTerminalOutcome>& terminal = reply.terminal;
    const std::optional<std::string> status = terminal ? terminal->status : std::nullopt;
    const std::optional<std::string> reason = terminal ? terminal->incompleteReason : std::nullopt;
    JSON::Array ids;
    for (const std::string& id : reply.message.requestAttemptIDs.value_or(std::vector<std::string> {}))
        ids.emplace_back(id);
    const bool usage = JSON::isObject(reply.usage);
    return JSON::makeObject({
        { "cap", JSON(cap) },
        { "status", JSON(status == "completed" || status == "incomplete" ? *status : std::string("unknown")) },
        { "reason",
            JSON(reason == "max_output_tokens" || reason == "content_filter" ? *reason : std::string("unknown")) },
        { "refusal", terminal ? JSON(terminal->refusal) : JSON() },
        { "attemptIds", JSON(std::move(ids)) },
        { "inputTokens", usage ? tokenCount(reply.usage, "input") : JSON() },
        { "outputTokens", usage ? tokenCount(reply.usage, "output") : JSON() },
        { "reasoningTokens", usage ? tokenCount(reply.usage, "reasoning") : JSON() },
    });
}

std::string attemptLine(const JSON& outcome)
{
    std::string ids;
    if (const JSON::Array* elements = JSON::member(outcome, "attemptIds").arrayIfAny()) {
        for (const JSON& element : *elements) {
            if (const std::string* id = element.stringIfAny())
                ids += (ids.empty() ? "" : ", ") + *id;
        }
    }
    if (ids.empty())
        ids = "unavailable";
    return "Attempt " + ids + "; cap " + integerText(JSON::member(outcome, "cap")) + "; reported input "
        + integerText(JSON::member(outcome, "inputTokens")) + ", output " + integerText(JSON::member(outcome, "outputTokens"))
        + " (including reasoning " + integerText(JSON::member(outcome, "reasoningTokens")) + "); status "
        + wordText(JSON::member(outcome, "status")) + ", reason " + wordText(JSON::member(outcome, "reason")) + ".";
}

AgentError summaryFailure(std::string code, std::string_view sentence, const JSON& outcome)
{
    AgentError error(std::move(code), std::string(sentence) + " " + attemptLine(outcome) + " Original context is unchanged.");
    if (const JSON::Array* ids = JSON::member(outcome, "attemptIds").arrayIfAny(); ids && !ids->empty()) {
        if (const std::string* last = ids->back().stringIfAny())
            error.attemptID = *last;
    }
    return error;
}

std::string checkpointText(const ModelReply& reply, std::int64_t cap)
{
    const JSON outcome = attemptOutcome(reply, cap);
    const std::string text(Text::trimmedWhitespace(reply.message.text()));
    const std::optional<ModelTerminalOutcome>& terminal = reply.terminal;
    const auto fail = [&](const char* code, std::string_view sentence) { return summaryFailure(code, sentence, outcome); };

    if (terminal && terminal->refusal)
        throw fail("compaction_refused", "The gateway refused the summary; inspect this attempt before trying another handoff.");
    bool toolCall = !reply.calls.empty();
    for (const JSON& part : reply.message.content)
        toolCall = toolCall || (part.objectIfAny() && JSON::member(part, "type") == JSON("toolCall"));
    if (toolCall)
        throw fail("compaction_unexpected_tool_call",
            "The summary returned a tool call. It was not executed; inspect the gateway's tool-free behavior.");
    for (const JSON& item : reply.message.providerItems.value_or(std::vector<JSON> {})) {
        const std::string* typeText = JSON::member(item, "type").stringIfAny();
        const std::string type = typeText ? *typeText : std::string();
        if (type.ends_with("_call") || type == "tool_use")
            throw fail("compaction_unexpected_tool_call",
                "The summary returned a provider tool call despite tool_choice none. No local tool ran and no checkpoint "
                "was adopted.");
        if (type != "message" && type != "reasoning")
            throw fail("compaction_unexpected_output", "The summary returned unsupported non-text output. Inspect the captured response.");
        const JSON& status = JSON::member(item, "status");
        if (!JSON::isNull(status) && status != JSON("completed"))
            throw fail("compaction_incomplete", "A summary output item did not complete. Inspect the captured response.");
    }
    const std::optional<std::string> status = terminal ? terminal->status : std::nullopt;
    const std::optional<std::string> reason = terminal ? terminal->incompleteReason : std::nullopt;
    if (status == "incomplete" && reason == "max_output_tokens")
        throw fail("compaction_output_exhausted",
            "Summary generation hit the model's output limit, so the summary is incomplete and was not adopted.");
    if (reply.truncated || reply.message.stopReason == "length" || status == "incomplete")
        throw fail("compaction_incomplete",
            "Summary generation ended incompletely for a non-token or unknown reason. Inspect the captured response.");
    if (status == "completed" && !reason) {
        if (!text.empty())
            return text;
        throw fail("compaction_empty_summary", "The completed response contained no usable summary text. Inspect this attempt before retrying.");
    }
    throw fail("compaction_incomplete", "The summary has no unambiguous successful completion evidence.");
}

bool mayAskAgain(const ModelReply& reply, const AgentError& error)
{
    if (error.code != "compaction_empty_summary" && error.code != "compaction_unexpected_tool_call")
        return false;
    const std::optional<ModelTerminalOutcome>& terminal = reply.terminal;
    return terminal && terminal->status == "completed" && !terminal->refusal && !terminal->incompleteReason
        && !reply.truncated && reply.message.stopReason != "length";
}

} // namespace quix::CompactionSummary

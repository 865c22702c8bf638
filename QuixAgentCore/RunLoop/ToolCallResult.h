#pragma once

// A tool's result turned into what each party needs: the "toolResult"
// message for the conversation, the outcome word kept in its statistics, and
// the call's final tool state for the application's card.
//
// The outcome word says what may have happened, not what the tool reported:
// "completed", "failed", "not_executed" (nothing ran) or "unknown" (the call
// began and was interrupted, or failed in a way that does not prove it had no
// effect). The application sees "unknown" only when it said it understands
// it; otherwise it sees the invocation's status.
//
// A long output does not go to the model whole: beyond 64 KiB the full text
// is kept in a private file of the chat and the message holds its first
// 32 KiB with a note naming the file.

#include "RunLoop/ToolCallOutcome.h"
#include "ToolCalls/ToolCall.h"
#include "Values/JSON.h"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quix {

class AgentSession;

namespace ToolCallResult {

inline constexpr std::size_t inlineOutputLimit = 65'536;
inline constexpr std::size_t keptOutputPrefix = 32'768;
inline constexpr std::size_t fullOutputLimit = 16'777'216;

// What is known of a call when its result is made.
struct Ending {
    // Uptime milliseconds when the call started; none when it never did.
    std::optional<double> startedAtMs;
    bool notStarted { false };
    ToolCallStatus status { ToolCallStatus::completed };
    // Began, has possible effects, and failed without proof that it had none.
    bool unknown { false };
};

// The outcome word of a call (see the file comment).
[[nodiscard]] std::string outcomeWord(const Ending& ending);

// The state word the application sees for `outcome`: the outcome itself
// ("not_executed" shows as "cancelled") when it understands unknown outcomes,
// else the invocation's status.
[[nodiscard]] std::string stateWord(const std::string& outcome, bool isError, ToolCallStatus status, bool reportsUnknown);

// The line that stands for a content part without text, such as
// "[image/png result, 2048 bytes]".
[[nodiscard]] std::string contentPlaceholder(const JSON& part);

// Builds the call's result message and, when the session shows a state for
// the call, ends that state and publishes "tool_execution_end". On the
// session's strand. Throws AgentError "tool_output_limit" "Tool result
// exceeds 16 MiB; remote effects may have completed" and the file errors of
// keeping a long output; the state is then unchanged.
asio::awaitable<ChatMessage> message(std::shared_ptr<AgentSession> session, ToolCall call, JSON result, Ending ending);

// The outcome of a finished call. Never throws: a result that cannot be
// made into a message is replaced by "Tool result could not be recorded;
// inspect its effects before retrying." and the outcome is not `recorded`.
asio::awaitable<ToolOutcome> finish(std::shared_ptr<AgentSession> session, ToolCall call, std::size_t index,
    JSON result, Ending ending, bool cancelled, bool mcpResult);

// The outcome of a call held at the cost limit: not run and not answered.
// Its id joins the chat's pending calls (and the state record), and its card
// shows it queued again ("tool_execution_end"). Never throws: a state record
// that cannot be written now is written by the batch before it ends.
[[nodiscard]] ToolOutcome held(AgentSession& session, const ToolCall& call, std::size_t index);

// A call that may have effects: write, edit, bash, and an MCP "invoke".
[[nodiscard]] bool isEffectful(const ToolCall& call);
// An MCP invocation: tool "mcp" with action "invoke".
[[nodiscard]] bool isMCPInvocation(const ToolCall& call);

} // namespace ToolCallResult

} // namespace quix

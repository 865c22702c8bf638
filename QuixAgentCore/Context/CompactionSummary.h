#pragma once

// Whether a summary reply is a checkpoint. A reply is adopted only on
// unambiguous evidence of a completed plain-text answer: no refusal, no tool
// call of any kind, nothing but message text and reasoning, no incomplete
// item, no truncation, a completed status and some text. Every refusal names
// the attempt it judged, in one line, so the user can find it among the
// captured requests.

#include "ProviderClient/ModelReply.h"
#include "Values/AgentError.h"
#include "Values/JSON.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quix::CompactionSummary {

// {"cap", "status", "reason", "refusal", "attemptIds", "inputTokens",
// "outputTokens", "reasoningTokens"} of one attempt.
[[nodiscard]] JSON attemptOutcome(const ModelReply& reply, std::int64_t cap);
// "Attempt <ids>; cap <n>; reported input <n>, output <n> (including
// reasoning <n>); status <word>, reason <word>."
[[nodiscard]] std::string attemptLine(const JSON& outcome);
// The sentence, the attempt line and "Original context is unchanged.", with
// the last attempt id.
[[nodiscard]] AgentError summaryFailure(std::string code, std::string_view sentence, const JSON& outcome);
// The trimmed summary text, or the summary failure that refuses the reply.
[[nodiscard]] std::string checkpointText(const ModelReply& reply, std::int64_t cap);
// An empty reply or a tool call in a cleanly completed response may be asked
// for once more.
[[nodiscard]] bool mayAskAgain(const ModelReply& reply, const AgentError& error);

inline constexpr std::string_view correctiveText
    = "The reply to the request above was not a checkpoint: it called a tool or was empty. Nothing was run. No tool "
      "can be called here, and the owner's messages above are not to be answered now. Reply with the checkpoint only, "
      "as plain text under the four headings.";

} // namespace quix::CompactionSummary

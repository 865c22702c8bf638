#pragma once

// The host's one record for a message of a chat: the user's prompts, the
// model's replies, tool results, notices and compaction summaries. Histories,
// visible rows, request contexts, branches and the model client's replies are
// all lists of ChatMessage. It is a plain value: copies are independent, and
// two messages are equal when every field is.
//
// Beside the conversation itself (role and content parts) a message carries
// the provider's own output items, the route that produced it, the streamed
// response timeline, tool-result data, accounting data and metadata that only
// other parts of the host interpret; this record stores and copies those
// unchanged.
//
// A message has three JSON forms, each for one reader:
//   - the stored form (jsonValue/decode): the whole value, id and source ids
//     included, for places that serialise messages outside the journal;
//   - the journal form (journalMessage/decodeJournalMessage, in
//     ChatMessage+Journal.cpp): what a chat journal's "message" record holds,
//     with host-specific keys under "native…" and a lenient reader, since the
//     application reads the same objects;
//   - the display row (displayRow, in ChatMessage+DisplayRow.cpp): what the
//     snapshot shows for the message.
//
// Content parts are JSON objects with a "type": "text" {"text"}, "thinking"
// {"thinking"}, "toolCall" {"id", "name", "arguments"} and "image" {"data",
// "mimeType"}. Producers may add keys (signatures); everything here leaves them
// alone, and a part that is not an object or has another type is skipped by
// every reader.

#include "Shared/ResponseTimeline.h"
#include "Values/JSON.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quix {

// A note sent to the model with its message as an extra user-side input.
struct ContextNote {
    std::string kind;
    std::string text;

    // {"kind", "text"}.
    [[nodiscard]] JSON jsonValue() const;
    // Throws AgentError "invalid_record" "Invalid context note: <key>" when
    // either text is missing or not a string.
    [[nodiscard]] static ContextNote decode(const JSON& value);

    friend bool operator==(const ContextNote& a, const ContextNote& b);
};

struct ChatMessage {
    // A message made in memory: call the role constructor. The default one
    // exists for decoders, which set every field themselves.
    ChatMessage() = default;

    // A new message: a fresh upper-case UUID as id, `replayEligible` true,
    // `isError` false, every optional field absent.
    ChatMessage(std::string role, std::vector<JSON> content);

    std::string id;
    // "user", "assistant", "toolResult" or "system".
    std::string role;
    std::vector<JSON> content;
    // The provider's own output items of a reply, kept for replay.
    std::optional<std::vector<JSON>> providerItems;
    // The masked routing identity the gateway reported for the reply.
    std::optional<JSON> providerIdentity;
    // The routing binding of the profile that produced the reply.
    std::optional<JSON> providerBinding;
    // True when the reply's reasoning items may be replayed.
    std::optional<bool> reasoningReplay;
    std::optional<std::string> presentationSourceID;
    std::optional<std::string> operationID;
    std::optional<ResponseTimeline> responseTimeline;
    // Tool results: the call answered and the tool's name.
    std::optional<std::string> toolCallId;
    std::optional<std::string> toolName;
    bool isError { false };
    // Part of what later requests send to the model; false for messages kept
    // for display only.
    bool replayEligible { true };
    std::optional<std::string> displayText;
    std::optional<JSON> userInput;
    // Never written to or read from the journal.
    std::optional<std::vector<std::string>> sourceMessageIDs;
    std::optional<std::vector<std::string>> requestAttemptIDs;
    // A tag for special messages: "execution", "requestLedger", "compaction"…
    std::optional<std::string> kind;
    std::optional<std::string> detail;
    // Milliseconds since 1970-01-01 UTC.
    std::optional<double> timestamp;
    std::optional<JSON> toolStats;
    std::optional<JSON> nativeSubagent;
    std::optional<JSON> nativeAgentDelivery;
    std::optional<JSON> nativeInherited;
    std::optional<std::string> stopReason;
    // May hold a JSON null: a message read from a journal always has a usage.
    std::optional<JSON> usage;
    std::optional<std::string> contextUsageBinding;
    std::optional<std::string> turn;
    std::optional<double> modelMs;
    std::optional<std::string> taskRootID;
    std::optional<std::string> taskExecutionID;
    std::optional<std::string> inputLane;
    std::optional<JSON> compaction;
    std::optional<std::string> retainedOutput;
    std::optional<ContextNote> contextNote;

    // --- Content ------------------------------------------------------------

    // The "text" of the text parts, joined without separator.
    [[nodiscard]] std::string text() const;
    // The "thinking" of the thinking parts, joined without separator.
    [[nodiscard]] std::string thinkingText() const;

    // A user message that opens a turn: no delivery from another agent and no
    // special kind. (Known elsewhere as `startsTurn`.)
    [[nodiscard]] bool isTurnPrompt() const;

    // What content search matches: for an operation row with a timeline, its
    // detail (or "Operation"), a blank line and the timeline's evidence text;
    // otherwise the display text, else the text. (Known elsewhere as
    // `readingText`.)
    [[nodiscard]] std::string searchText() const;

    // --- Stored form ----------------------------------------------------------

    // Every field under its own name; absent optionals are left out, the five
    // plain fields always written.
    [[nodiscard]] JSON jsonValue() const;
    // Throws AgentError "invalid_record" "Invalid chat message: <key>" when
    // "id", "role", "content", "isError" or "replayEligible" is missing or any
    // member has the wrong type (or a nested record's message). Null members
    // read as absent.
    [[nodiscard]] static ChatMessage decode(const JSON& value);

    // --- Journal form -------------------------------------------------------

    // A reply holds the usage its journal line reads back as: its usage
    // object when that is a non-empty one, else null; other messages are left
    // as they are. A chat records its replies so, or a reopened chat would
    // show them differently from the live one.
    void settleReplyUsage();

    // The object of the journal's "message" record; the record carries the id.
    // An absent timestamp is written as the current time. Never fails.
    [[nodiscard]] JSON journalMessage() const;
    // The same with the time of writing given, in milliseconds since 1970.
    [[nodiscard]] JSON journalMessage(double writeTimeMs) const;

    // Rebuilds a message from a journal record's id and "message" member (null
    // when the record has none). Lenient: wrong-typed keys read as absent or
    // default. Throws AgentError "invalid_session" "Unsupported message role"
    // for a missing or unknown role (also when `message` is no object), and
    // "session_damaged" "Unsupported inherited compaction metadata version"
    // for compaction metadata whose "version" is not 2.
    [[nodiscard]] static ChatMessage decodeJournalMessage(std::string id, const JSON& message);

    // --- Display row ----------------------------------------------------------

    // The snapshot row of the message. `toolRows` holds the cards the read
    // model already has, by tool-call id; `state` goes under "state". Never
    // fails: a timeline that cannot be serialised is shown as null. (Known
    // elsewhere as `displayJSON`.)
    [[nodiscard]] JSON displayRow(const std::map<std::string, JSON>& toolRows, std::string_view state) const;

    // --- List operations ------------------------------------------------------

    // The messages whose id is not in `ids`, in order (exact comparison).
    [[nodiscard]] static std::vector<ChatMessage> excludingIDs(const std::vector<ChatMessage>& messages,
        const std::vector<std::string>& ids);

    friend bool operator==(const ChatMessage& a, const ChatMessage& b);

private:
    // The stored form of a timeline as JSON text would carry it, or null when
    // it has no JSON text (a non-finite number). The journal form and the
    // display row both write timelines this way.
    [[nodiscard]] static JSON timelineJSON(const ResponseTimeline& timeline);
};

// {"type": "text", "text": text}.
[[nodiscard]] JSON textContentPart(std::string text);

// The messages later requests send, in order: those with `replayEligible`.
[[nodiscard]] std::vector<ChatMessage> replayableMessages(const std::vector<ChatMessage>& messages);

} // namespace quix

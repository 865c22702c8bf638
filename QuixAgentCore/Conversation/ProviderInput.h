#pragma once

// A chat's history turned into the input items of a Responses-API request.
//
// The conversion is a pure function of the messages, the instructions and the
// profile: the same inputs always give the same items, every synthesised
// identifier included, so that request bodies, context counts and prompt
// caches stay stable from one request to the next. It never filters by replay
// eligibility; callers pass exactly the messages to send.
//
// Each assistant reply is either replayed from the provider's own stored
// output items or rebuilt from its content parts. Which of the two, how its
// tool-call identifiers are rewritten and whether its thinking is shown to
// the model as plain text is decided per reply (planAssistantReplay) from the
// profile's reasoning replay policy, its withheld-reasoning set, the model the
// reply was made with and the routing contract.
//
// The Responses API needs every function call answered before the
// conversation moves on. A call left without a result (the run was stopped,
// the tool crashed) is answered with "No result provided" just before the next
// assistant or user-side message, or at the very end.

#include "Conversation/ChatMessage.h"
#include "ProviderValues/Profile.h"
#include "Values/JSON.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quix {

// How a reply's tool-call identifiers are sent.
enum class CallIDMode {
    // Unchanged.
    verbatim,
    // Identifiers over 64 UTF-8 bytes replaced by a hashed id.
    bounded,
    // As bounded, and identifiers holding "__thought__" replaced too: such
    // ids carry provider state of the route that made them.
    boundedNoThoughts,
};

// The decision for one assistant reply.
struct AssistantReplay {
    // The provider items to replay; none means the reply is rebuilt from its
    // content parts.
    std::optional<std::vector<JSON>> items;
    CallIDMode callIDs { CallIDMode::verbatim };
    // Thinking parts of a rebuilt reply are sent as visible assistant text.
    bool exposeThinking { false };
    // A replayed function call keeps an "fc_" item id even over 64 bytes.
    bool keepLongItemIDs { false };
};

// The half-open range [start, end) of item indices a message produced.
struct ItemRange {
    std::int64_t start { 0 };
    std::int64_t end { 0 };

    friend bool operator==(const ItemRange&, const ItemRange&) = default;
};

struct ProviderInput {
    std::vector<JSON> items;
    // By message id; a message that produced nothing has an empty range, and
    // a later message with the same id replaces the earlier entry. The
    // instructions item belongs to no range.
    std::map<std::string, ItemRange> ranges;
};

// The input items of a request: the instructions item (when `instructions` is
// not empty), then the items of each message in order. Throws AgentError
// "invalid_context" "Tool result has no call identity" for a tool result
// without `toolCallId`, and the replay gate's errors ("opaque_replay_policy",
// "opaque_route_changed") unchanged; nothing partial is returned.
[[nodiscard]] ProviderInput providerInput(const std::vector<ChatMessage>& messages, std::string_view instructions,
    const Profile& profile);

// The "input_text" and "input_image" parts of a user-side message. Without
// image input, each run of images becomes one placeholder text. A compaction
// summary becomes one text that frames the summary.
[[nodiscard]] std::vector<JSON> userContentParts(const ChatMessage& message, bool acceptsImages);

// The "output" of a tool result: its texts joined with line feeds, or an
// array of the joined text and the images when there are images to send.
[[nodiscard]] JSON toolResultOutput(const ChatMessage& message, bool acceptsImages);

// The identifier sent for a stored tool-call id. A rewritten id is "call_" and
// the first 32 hex digits of the id's SHA-256, so a call and the outputs that
// answer it stay paired.
[[nodiscard]] std::string providerCallID(std::string_view id, CallIDMode mode);

// The replay decision for one assistant reply. Throws the replay gate's
// errors when stored opaque state may not be sent.
[[nodiscard]] AssistantReplay planAssistantReplay(const ChatMessage& message, const Profile& profile, bool geminiRoute);

// The items of one assistant reply under its replay decision; `ordinal`
// numbers the fallback ids of its message items.
[[nodiscard]] std::vector<JSON> assistantItems(const ChatMessage& message, const AssistantReplay& replay,
    std::int64_t ordinal);

// True for an item that carries opaque provider state: reasoning with
// encrypted content or a signature, or a call id holding "__thought__".
[[nodiscard]] bool carriesProviderState(const JSON& item);

// True when the reply, planned under `profile`, would send opaque provider
// state. A profile change that turns this from true to false drops that state.
[[nodiscard]] bool replaysProviderState(const ChatMessage& message, const Profile& profile);

// True when moving the chat from `previous` to `next` makes the reply lose the
// provider state it replays: it replays some under `previous` and none under
// `next`. Always false for a message that is not an assistant reply. Never
// fails.
[[nodiscard]] bool dropsProviderReplay(const ChatMessage& message, const Profile& previous, const Profile& next);

// The ids of the assistant replies whose items carry provider state (with
// `functionCallsOnly`: in a function call), in history order. Known elsewhere
// as `replayedReasoningReplies`. Throws as providerInput does.
[[nodiscard]] std::vector<std::string> providerBoundMessageIDs(const std::vector<ChatMessage>& messages,
    const Profile& profile, bool functionCallsOnly);

// --- The steps of the conversion ---------------------------------------------
//
// providerInput walks the history with these, and so does the input cache,
// which must give the same items without walking every message again.

// What the walk carries from one message to the next.
struct ConversionState {
    // The call ids of the latest reply that had any, as stored, in order,
    // and those answered since.
    std::vector<std::string> pendingCalls;
    std::unordered_set<std::string> answeredCalls;
    CallIDMode pendingMode { CallIDMode::verbatim };
    // How many messages have produced items so far.
    std::int64_t ordinal { 0 };

    // A reply with tool calls makes its calls the pending ones, sent in
    // `mode`; a reply without leaves the state alone.
    void openReply(const ChatMessage& message, CallIDMode mode);
    void answer(const std::string& callID);
    // Answers every pending call left unanswered with "No result provided",
    // appending those outputs to `items`, and forgets the pending calls.
    void flush(std::vector<JSON>& items);
};

// The stored ids of the reply's "toolCall" parts that have a string id.
[[nodiscard]] std::vector<std::string> replyCallIDs(const ChatMessage& message);

// The instructions item, in the profile's instruction role.
[[nodiscard]] JSON instructionsItem(std::string_view instructions, const Profile& profile);

// The "function_call_output" of a tool result. Throws AgentError
// "invalid_context" "Tool result has no call identity".
[[nodiscard]] JSON toolResultItem(const ChatMessage& message, CallIDMode mode, bool acceptsImages);

// Appends the items of a user-side message (its context note, then its user
// item); false when it had no content parts to send, which does not count as
// producing items.
bool userSideItems(const ChatMessage& message, bool acceptsImages, std::vector<JSON>& items);

// The profile's raw "input" lists "image".
[[nodiscard]] bool acceptsImageInput(const Profile& profile);

// The whole request goes through a Gemini route when the profile's model
// names one, or when any one reply shows it went through one.
[[nodiscard]] bool routesThroughGemini(const Profile& profile);
[[nodiscard]] bool replyShowsGeminiRoute(const ChatMessage& message, const Profile& profile);

// The first 64 Unicode scalars of the text.
[[nodiscard]] std::string promptCacheKeyPrefix(std::string_view text);

// A short, stable hash of a text for over-long message item ids: two 32-bit
// accumulators over the text's UTF-16 units, written in base 36.
[[nodiscard]] std::string shortTextHash(std::string_view text);

} // namespace quix

#pragma once

// The host's one model client: every model request (a turn, a compaction
// summary, a connection test, a subagent's turn) is one call of dispatch(),
// whatever form of ModelClient::complete it came through.
//
// A request runs on its caller's executor from start to end:
//
//   building     the Responses request body (requestBody) and its bytes, at
//                most 32 MiB; the HTTP request with its headers in a fixed
//                order, the configured headers of the profile (never one the
//                transport owns), the credentials that mask what the request
//                reveals, the check of the accounting scope and a fresh
//                attempt id. A failure here throws at once: nothing was sent,
//                nothing captured.
//   admitted     with an accounting lifecycle: the attempt's permit.
//   captured     the attempt's trace is opened and its observation prepared.
//   prepared     the HTTP stream exists, tied to the permit; nothing is sent.
//   dispatched   the exchange runs on the shared session pool.
//   reading      the answer part by part: the head, the body chunks, cut into
//                server-sent events (or collected whole for a JSON answer or
//                an error), each event folded into the reply and handed on
//                as deltas before the next one is read.
//   ended        a reply, or one error chosen by fixed rules.
//
// From "prepared" on every failure takes the one failure ending: the stream
// is stopped, the trace learns the transport's observation and the outcomes,
// the observation is published, the lifecycle settles the attempt, and only
// then is the error thrown. Nothing is retried here: a new attempt is a new
// call, with a new attempt id and a new trace.
//
// The provider's wording of a failure reaches the caller only masked for the
// request's credentials and cut to a size a user can read.

#include "Capture/CaptureCredentials.h"
#include "ProviderClient/ModelClient.h"
#include "Values/AgentError.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quix {

class TraceStore;

class ProviderClient final : public ModelClient {
public:
    // The most bytes a serialized request body may hold; exactly this many pass.
    static constexpr std::int64_t requestBodyLimit = 33'554'432;
    // The most body bytes an answer may bring, and a whole JSON answer may hold.
    static constexpr std::int64_t responseLimit = 67'108'864;
    static constexpr std::int64_t jsonBodyLimit = 16'777'216;
    // How much of an error answer's body is kept for its message.
    static constexpr std::int64_t errorBodyLimit = 65'536;
    // The most bytes of a provider's error message shown to the user.
    static constexpr std::int64_t displayDetailLimit = 16'384;
    // The buffer limit of every exchange.
    static constexpr std::int64_t streamBufferLimit = 4'194'304;

    explicit ProviderClient(std::shared_ptr<TraceStore> traces);

    [[nodiscard]] const std::shared_ptr<TraceStore>& traces() const noexcept { return traces_; }

    // The four forms all run dispatch(): form 1 with its lifecycle and
    // observations; form 2 with the session id as client request id and
    // neither; form 3 like 2 with observations; form 4 with its own client
    // request id and observations.
    using ModelClient::complete;
    asio::awaitable<ModelReply> complete(Profile profile, std::string apiKey,
        std::shared_ptr<const PreparedRequest> request, std::string sessionID, std::string cacheKey, std::string turnID,
        std::string purpose, std::shared_ptr<const RequestLifecycle> lifecycle, ObservationReceiver observe,
        DeltaReceiver onDelta) override;
    asio::awaitable<ModelReply> complete(Profile profile, std::string apiKey,
        std::shared_ptr<const PreparedRequest> request, std::string sessionID, std::string turnID, std::string purpose,
        DeltaReceiver onDelta) override;
    asio::awaitable<ModelReply> complete(Profile profile, std::string apiKey,
        std::shared_ptr<const PreparedRequest> request, std::string sessionID, std::string turnID, std::string purpose,
        ObservationReceiver observe, DeltaReceiver onDelta) override;
    asio::awaitable<ModelReply> complete(Profile profile, std::string apiKey,
        std::shared_ptr<const PreparedRequest> request, std::string sessionID, std::string cacheKey, std::string turnID,
        std::string purpose, ObservationReceiver observe, DeltaReceiver onDelta) override;

    // One request attempt; a null lifecycle and an empty receiver mean none.
    // `clientRequestID` is the body's cache key and the "session_id" and
    // "x-client-request-id" headers. Throws, before anything is captured:
    // Cancelled for a task cancelled at the start; the body builder's errors
    // and the encoder's unchanged; AgentError "request_limit" "Serialized
    // request exceeds 32 MiB", "invalid_header" "Transport-owned header cannot
    // be overridden", "request_scope" "Request scope does not match the
    // physical request"; what admission throws. Afterwards: the error the
    // failure ending chooses (an AgentError with the attempt id,
    // UnexplainedIncompleteCancellation, Cancelled, or the settlement's
    // error).
    asio::awaitable<ModelReply> dispatch(Profile profile, std::string apiKey,
        std::shared_ptr<const PreparedRequest> request, std::string sessionID, std::string clientRequestID,
        std::string turnID, std::string purpose, std::shared_ptr<const RequestLifecycle> lifecycle,
        DeltaReceiver onDelta, ObservationReceiver observe);

    // --- Request body ----------------------------------------------------

    // The Responses request body of the replay-eligible messages: model,
    // stream, store, metadata, fallbacks, prompt cache key, output limit,
    // input, tools, reasoning and the profile's sampling parameters; a
    // compaction request is checked and completed for a text summary. Throws
    // the input conversion's errors unchanged and AgentError
    // "compaction_incompatible" or "compact_budget" for a compaction request
    // it cannot make.
    [[nodiscard]] static JSON requestBody(const Profile& profile, const std::vector<ChatMessage>& messages,
        std::string_view instructions, const std::vector<ToolDefinition>& tools, std::string_view sessionID,
        const std::optional<std::string>& cacheKey, bool promptCache, bool compaction);

    // The canonical bytes of the request body of a prepared request, the
    // bytes sent: those of requestBody's body. A normal request takes the
    // input the request carries when it was made under this profile, and
    // converts the messages otherwise; a compaction request is built whole
    // by requestBody. `bindingBody` is the body as the usage binding reads
    // it: every member but the input, of which only the leading
    // instructions item is kept (the whole body for a compaction request).
    // Throws what requestBody throws and JSON::EncodingError.
    struct EncodedBody {
        std::string bytes;
        JSON bindingBody;
    };
    [[nodiscard]] static EncodedBody encodedRequestBody(const Profile& profile, const PreparedRequest& request,
        std::string_view sessionID, const std::optional<std::string>& cacheKey, bool promptCache, bool compaction);

    // One element of "tools": {"type": "function", "name", "description",
    // "parameters"}, and "strict": false when the profile supports strict mode.
    [[nodiscard]] static JSON encodeTool(const ToolDefinition& tool, const Profile& profile);

    // The header-safe form of an identifier: its ASCII letters, digits and
    // "._:-", at most 128 of them, or "unknown" when none is left.
    [[nodiscard]] static std::string sanitizedIdentifier(std::string_view text);

    // Whether a content type names JSON: the part before any ";", trimmed and
    // lower-cased, is "application/json". None gives false.
    [[nodiscard]] static bool isJSONContentType(const std::optional<std::string>& value);

    // The error with its message and provider message masked for the
    // request's credentials (a message too large to mask becomes "Provider
    // error details exceeded the display safety limit."), the message cut to
    // 16,384 bytes with "\n[Error details truncated; inspect the retained
    // request for more.]" after a cut. Everything else is kept.
    [[nodiscard]] static AgentError displayErrorDetails(AgentError error, const CaptureCredentials& credentials);

    // The headers a profile may not configure: "host", "content-length",
    // "transfer-encoding", "connection", "authorization", "x-api-key",
    // "x-session-id", "x-turn-id".
    [[nodiscard]] static const std::set<std::string>& transportOwnedHeaders();

    // The headers that name one request rather than its connection:
    // "x-session-id", "x-turn-id", "session_id", "x-client-request-id".
    // Requests that differ only in them share pooled connections.
    [[nodiscard]] static const std::set<std::string>& perRequestHeaders();

private:
    std::shared_ptr<TraceStore> traces_;
};

} // namespace quix

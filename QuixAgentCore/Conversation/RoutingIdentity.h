#pragma once

// What the gateway reported about the route of one request, and the gate that
// decides from it whether a reply's opaque provider state may be sent back.
//
// A gateway maps the requested alias to some upstream deployment. The host
// only sees evidence of that route: response headers and model fields of the
// response body or stream events. RoutingIdentity collects that evidence,
// bounded and with credentials kept out, and sums it up as a status and, when
// every report agrees, an effective model. Its masked summary is stored with
// the reply (`providerIdentity`), next to the routing binding of the profile
// that produced it (`providerBinding`).
//
// Opaque state (encrypted reasoning and the like) is only valid on the route
// that produced it. The replay gate sends it back only where the user's
// routing contract guarantees that route, and refuses, with a sentence the
// user can act on, where replay would be a guess.

#include "Conversation/ChatMessage.h"
#include "ProviderValues/Profile.h"
#include "ProviderValues/RoutingContract.h"
#include "Values/JSON.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quix {

struct RoutingIdentity {
    static constexpr std::size_t maxEvidence = 32;

    // The model name the request asked for.
    std::string alias;
    // The profile's API; it decides which body fields are evidence.
    std::string api;
    RoutingContract contract;
    // {"value", "source", "kind"} with kind "model", "deployment" or "group".
    std::vector<JSON> evidence;
    // Evidence values seen but not kept.
    std::int64_t omitted { 0 };

    // `credentials` below are the request's credential values; a text that
    // contains one (byte for byte, or canonically equivalent) is never kept.
    // An empty list checks nothing.

    // Adds one evidence value. Null is ignored; a value that is not a text of
    // 1 to 256 bytes without control bytes, a bare "openai/" model, or one that
    // holds a credential only counts as omitted, as does any new item past 32.
    // An item already held changes nothing.
    void record(const JSON& value, std::string_view source, std::string_view kind,
        std::span<const std::string> credentials);

    // Evidence from response headers (lower-case names): the gateway's model
    // name and group headers unless the contract claims those names, then the
    // contract's model, deployment and group headers. The cache header is
    // never evidence. (Known elsewhere as `readHeaders`.)
    void recordHeaders(const std::map<std::string, std::string>& headers, std::span<const std::string> credentials);

    // Model evidence from one stream event (`streamed`) or a whole response
    // body. (Known elsewhere as `readPayload`.)
    void recordBody(const JSON& object, bool streamed, std::span<const std::string> credentials);

    // The summary: "requestedAlias", "status" ("reported", "conflict",
    // "incomplete" or "unreported"), "effectiveModel", "reportedModels",
    // "evidence", "omittedEvidence", "contractReference", "replayPolicy" and
    // "boundary".
    [[nodiscard]] JSON json() const;

    // The summary with every reported text that holds a credential replaced by
    // its digest form "[sha256:<hex>]". This is what the trace records and the
    // reply stores. (Known elsewhere as `report`.)
    [[nodiscard]] JSON maskedJSON(std::span<const std::string> credentials) const;
};

// True when the two model names are equal or one ends with "/" and the other
// ("openai/gpt-5" and "gpt-5").
[[nodiscard]] bool modelsMatch(std::string_view a, std::string_view b);

// The replay gate (`RoutingContract.replayableProviderItems`; it lives here,
// beside the messages it reads, since the contract sits below them): the
// stored provider items of an assistant reply that may be sent back
// verbatim under `profile`, or none when the reply has to be re-expressed from
// its content. Throws AgentError "opaque_replay_policy" when the reply holds
// opaque state and the contract's policy is "ask", and "opaque_route_changed"
// when a pinned route cannot be shown to be the one that produced the reply.
[[nodiscard]] std::optional<std::vector<JSON>> replayableProviderItems(const ChatMessage& message, const Profile& profile);

} // namespace quix

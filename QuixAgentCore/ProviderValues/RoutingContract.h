#pragma once

// The routing part of a connection profile: which gateway response headers
// report the route a request took, the user's reference for the gateway
// contract behind them, and the policy for sending provider-specific reasoning
// state back on later requests.
//
// The gateway maps a requested model alias to an upstream deployment the host
// cannot see. Headers that report that route are only trusted when the user
// names the contract that promises them, and a header name may never point at
// credentials or transport fields, since the trace keeps the values of these
// headers as routing metadata.

#include "Values/JSON.h"

#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quix {

struct RoutingContract {
    // The profile's "routing" object unchanged; an empty object when it had none.
    JSON raw { JSON::Object {} };
    // "ask", "portable" or "pinned".
    std::string policy { "ask" };

    // Reads the profile's "routing" value (null when the key is absent). Throws
    // AgentError "routing_contract" with the sentence of the first broken rule:
    // "Routing settings require bounded text fields from your gateway contract",
    // "Choose a reasoning replay policy", "Metadata headers need a deployment
    // reference and cannot expose authentication or transport fields", "A
    // metadata header cannot represent several different identities" or
    // "Native state replay requires an expected model and an explicit gateway
    // contract guaranteeing a compatible fixed route".
    [[nodiscard]] static RoutingContract parse(const JSON& routing);

    // For each given key that `raw` holds as text, that text lower-cased, in the
    // order of the keys.
    [[nodiscard]] std::vector<std::string> headerNames(std::initializer_list<std::string_view> keys) const;

    // The response headers the trace keeps as routing metadata: the gateway's
    // own model name and group headers, and the contract's four header names.
    [[nodiscard]] std::set<std::string> evidenceHeaderNames() const;

    friend bool operator==(const RoutingContract& a, const RoutingContract& b)
    {
        return JSON::equals(a.raw, b.raw) && a.policy == b.policy;
    }
};

} // namespace quix

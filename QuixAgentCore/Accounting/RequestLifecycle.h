#pragma once

// The accounting hooks of one accounted provider request: through them the
// provider client asks the request's budget owner to admit each attempt,
// announces that the attempt is about to go out, and reports how it ended.
//
// The provider client calls them in a fixed order for every attempt: the
// request is first held against `scope` (nothing is admitted for a request
// that names another session, turn or purpose); then admitAttempt, then,
// once the attempt's stream exists, willDispatch; and once the outcome is
// known, settleAttempt with the last observation. A request without a
// lifecycle is sent without any of these steps.

#include "Accounting/RequestObservation.h"
#include "Shared/RequestScope.h"

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>

namespace quix {

class RequestPermit;

// How one attempt ended, as the budget owner is told.
struct AttemptSettlement {
    RequestScope scope;
    RequestObservation observation;
    // The attempt went out to the provider; false for one that was admitted
    // but never sent.
    bool dispatched { false };
};

struct RequestLifecycle {
    // The scope of every attempt of the request.
    RequestScope scope;
    // Admits one attempt (by attempt id) and returns its permit; may throw.
    std::function<asio::awaitable<std::shared_ptr<RequestPermit>>(std::string)> admitAttempt;
    // Called just before the attempt is sent; may throw.
    std::function<asio::awaitable<void>(std::string)> willDispatch;
    // Called once the attempt's outcome is known; may throw.
    std::function<asio::awaitable<void>(AttemptSettlement)> settleAttempt;
};

} // namespace quix

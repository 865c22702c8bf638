#pragma once

// The answer to "connection.test": does this profile and API key complete one
// small Responses request through the gateway?
//
// The probe sends exactly one short request through the ordinary model
// client, so it is captured like every other request and a failure can point
// the user to it. It never retries, bounds the whole test with a time limit,
// and turns every way of failing into one of a few coded sentences that say
// what to check.

#include "Concurrency/Clock.h"
#include "ProviderValues/Profile.h"
#include "Values/JSON.h"

#include <asio/awaitable.hpp>

#include <memory>
#include <string>

namespace quix {

class ModelClient;

namespace ConnectionProbe {

// Runs the test and returns {"verified": true, "model", "attemptId"} (the
// reply's first attempt id, or null). The test request goes out with a small
// output limit (at most 256 tokens) and reasoning off. Throws AgentError:
//   "connection_test_key" for an empty key or one holding a line break;
//   the profile parser's refusal of the test profile, unchanged;
//   "connection_test_timeout" when `timeLimit` passes on `clock` first;
//   "connection_test_truncated" or "connection_test_empty" for a reply that
//     stopped at its limit, holds tool calls or has no visible text;
//   "connection_test_http" for an HTTP error status, with a sentence chosen
//     by the status;
//   "connection_test_failed" for every other failure.
// Throws Cancelled when the caller is cancelled. `clock` must outlive the
// call.
asio::awaitable<JSON> run(Profile profile, std::string apiKey, std::string sessionID, std::shared_ptr<ModelClient> client,
    Clock::Duration timeLimit, Clock* clock);

} // namespace ConnectionProbe

} // namespace quix

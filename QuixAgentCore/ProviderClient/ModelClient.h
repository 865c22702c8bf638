#pragma once

// The one way the host asks a language model for a reply.
//
// A session holds its client as a ModelClient, so the run loop, compaction,
// subagents and the connection test never depend on the HTTP machinery. Every
// call is exactly one provider request attempt: it streams deltas to
// `onDelta` while the reply arrives and returns the finished ModelReply, or
// throws an AgentError (or Cancelled when the caller's task was cancelled).
// Nothing is retried inside; no partial reply is ever returned.
//
// `complete` comes in four forms, one operation with different extras:
//
//   1. accounted: its own cache key, an optional request lifecycle (admit,
//      will dispatch, settle) and request observations;
//   2. plain: no lifecycle, no observations; the session id is the cache key
//      (the connection test);
//   3. observed: like 2, with request observations;
//   4. observed with its own cache key, no lifecycle.
//
// The cache key becomes the request's "prompt_cache_key" and its
// "session_id" and "x-client-request-id" headers; the session id the
// "x-session-id" header; the turn id "x-turn-id"; a purpose of "compaction"
// selects the compaction request. `observe` and `onDelta` are awaited on the
// attempt's own task, one call at a time and in order, and the attempt waits
// for each; `observe` must not throw.
//
// A delta receiver takes deltas one at a time or, when it was made with
// `DeltaReceiver::batched`, as batches: a client hands over the deltas of
// one network read together, so that a receiver that hops onto another
// strand per call hops once per read instead of once per delta. Either way
// the receiver sees every delta once and in order; a receiver made from a
// single-delta function is called once per delta of a batch, and a batched
// one gets a single delta as a batch of one.
//
// The request is shared and immutable: an attempt reads it and never copies
// its history, and a retry passes the same one again. A client may send the
// input the request carries ready-encoded when it was made under the
// attempt's profile, and converts the messages itself otherwise.
//
// Only form 2 must be implemented. The others have defaults for a client that
// cannot do more: form 4 drops its cache key and performs form 3, form 3
// drops its observations and performs form 2, and form 1 performs form 4 when
// no lifecycle is given and refuses an accounted request otherwise. A
// conformer that overrides some forms declares `using ModelClient::complete;`
// so that the others stay visible.

#include "ProviderValues/Profile.h"
#include "ProviderClient/ModelReply.h"
#include "ProviderClient/PreparedRequest.h"
#include "Accounting/RequestObservation.h"
#include "ProviderClient/StreamDelta.h"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace quix {

class DeltaReceiver {
public:
    using One = std::function<asio::awaitable<void>(StreamDelta)>;
    using Batch = std::function<asio::awaitable<void>(std::vector<StreamDelta>)>;

    DeltaReceiver() = default;
    DeltaReceiver(std::nullptr_t) { }
    template <typename F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, DeltaReceiver> && !std::is_same_v<std::remove_cvref_t<F>, std::nullptr_t>
            && std::is_constructible_v<One, F>)
    DeltaReceiver(F&& one)
        : one_(std::forward<F>(one))
    {
    }

    [[nodiscard]] static DeltaReceiver batched(Batch batch);

    explicit operator bool() const { return one_ || batch_; }

    asio::awaitable<void> operator()(StreamDelta delta) const;
    // Nothing happens for an empty batch.
    asio::awaitable<void> operator()(std::vector<StreamDelta> deltas) const;

private:
    One one_;
    Batch batch_;
};

// The accounting hooks of an accounted request; defined by the accounting
// module. A request without a lifecycle passes a null pointer.
struct RequestLifecycle;

class ModelClient {
public:
    using ObservationReceiver = std::function<asio::awaitable<void>(RequestObservation)>;
    using DeltaReceiver = quix::DeltaReceiver;
    using DeltaBatchReceiver = quix::DeltaReceiver::Batch;

    virtual ~ModelClient() = default;

    // Form 1. The default throws AgentError "request_scope_unsupported" "This
    // model client cannot perform accounted family requests" when a lifecycle
    // is given, before anything is sent.
    virtual asio::awaitable<ModelReply> complete(Profile profile, std::string apiKey,
        std::shared_ptr<const PreparedRequest> request, std::string sessionID, std::string cacheKey, std::string turnID,
        std::string purpose, std::shared_ptr<const RequestLifecycle> lifecycle, ObservationReceiver observe,
        DeltaReceiver onDelta);

    // Form 2.
    virtual asio::awaitable<ModelReply> complete(Profile profile, std::string apiKey,
        std::shared_ptr<const PreparedRequest> request, std::string sessionID, std::string turnID, std::string purpose,
        DeltaReceiver onDelta)
        = 0;

    // Form 3.
    virtual asio::awaitable<ModelReply> complete(Profile profile, std::string apiKey,
        std::shared_ptr<const PreparedRequest> request, std::string sessionID, std::string turnID, std::string purpose,
        ObservationReceiver observe, DeltaReceiver onDelta);

    // Form 4.
    virtual asio::awaitable<ModelReply> complete(Profile profile, std::string apiKey,
        std::shared_ptr<const PreparedRequest> request, std::string sessionID, std::string cacheKey, std::string turnID,
        std::string purpose, ObservationReceiver observe, DeltaReceiver onDelta);
};

} // namespace quix

#pragma once

// A small pool of reusable HTTP sessions, keyed by what decides whether two
// requests may share connections: scheme, host, explicit port and the header
// fields. Successive model requests to one gateway with one set of headers
// thus reuse one session and its open connections instead of building a new
// session per request.
//
// At most eight keys stay pooled; the least recently used goes first, and its
// session is invalidated after its running exchanges finish. A session that
// failed at the transport is discarded so that the next request starts afresh.

#include "Transport/HTTPRequest.h"

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace quix {

class HTTPSession;

class HTTPSessionPool {
public:
    static constexpr std::size_t capacity = 8;

    HTTPSessionPool();
    ~HTTPSessionPool();

    HTTPSessionPool(const HTTPSessionPool&) = delete;
    HTTPSessionPool& operator=(const HTTPSessionPool&) = delete;

    // The process-wide pool, created empty on first use; it lives until the
    // process ends, and sessions still pooled then are not invalidated.
    [[nodiscard]] static const std::shared_ptr<HTTPSessionPool>& shared();

    // The request-identity headers a model request leaves out of its key, so
    // that requests of one conversation that differ only in them share a session.
    [[nodiscard]] static const std::set<std::string>& requestIdentityHeaders();

    // The pool key of a request: "<scheme>://<host>:<explicit port, -1 when
    // none>" and then, sorted, one line "<lower-case name>:<value>" per header
    // field whose lower-cased name is not among `excludedNames` (given in
    // lower case), each after a line feed. Neither the path nor the query is
    // part of it. Never fails.
    [[nodiscard]] static std::string key(const HTTPRequest& request, const std::set<std::string>& excludedNames);

    // The session pooled under the key, now the most recently used; a new
    // session when none is. Evicts beyond the capacity. Never fails.
    [[nodiscard]] std::shared_ptr<HTTPSession> session(const std::string& key);

    // Removes this very session (by identity) from the pool and invalidates
    // it after its running exchanges finish. A session that is not pooled is
    // left untouched.
    void discard(const std::shared_ptr<HTTPSession>& session);

    // The pooled keys, least recently used first.
    [[nodiscard]] std::vector<std::string> recency() const;

private:
    mutable std::mutex lock_;
    std::map<std::string, std::shared_ptr<HTTPSession>> sessions_;
    std::vector<std::string> recency_;
};

} // namespace quix

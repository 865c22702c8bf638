// The inspector's "debug." commands on one chat's captures.
//
// Every reply fits in one output frame: "debug.list" pages by size as well as
// by count, and the reads of a body or of the event index return bounded
// pages of their own.

#include "Capture/TraceStore.h"

#include "Capture/TraceRecordJSON.h"
#include "Concurrency/WakeSignal.h"
#include "Values/AgentError.h"
#include "Values/Base64.h"
#include "Values/Digest.h"
#include "Values/ParameterChecks.h"

#include <algorithm>
#include <limits>

namespace quix {

namespace {

constexpr std::size_t listPageCount = 64;
// The encoded records of one "debug.list" page, at most: well inside the
// output's frame limit of 1 MiB, with room for the envelope.
constexpr std::size_t listPageBytes = 768 * 1024;

std::int64_t offsetParameter(const JSON& params)
{
    return boundedIntegerParameter(JSON::member(params, "offset"), 0, std::numeric_limits<std::int64_t>::max());
}

JSON retainedHash(const Trace& trace, const std::string& bytes)
{
    if (trace.mode == "off" || trace.savedToLog)
        return JSON();
    return JSON::makeObject({ { "sha256", JSON(sha256Hex(bytes)) }, { "scope", JSON("retained bytes") } });
}

} // namespace

asio::awaitable<JSON> TraceStore::command(std::string method, std::string sessionID, JSON params)
{
    auto self = shared_from_this();
    co_return co_await onStrand(commandOnStrand(std::move(method), std::move(sessionID), std::move(params)));
}

asio::awaitable<JSON> TraceStore::commandOnStrand(std::string method, std::string sessionID, JSON params)
{
    auto self = shared_from_this();
    if (!JSON::isObject(params))
        params = JSON(JSON::Object {});

    if (method == "debug.mode") {
        if (captureOwners_.contains(sessionID))
            throw AgentError("managed_subagent", "Sub-agent capture follows its parent");
        const std::string* mode = JSON::member(params, "mode").stringIfAny();
        if (!mode || (*mode != "off" && *mode != "memory" && *mode != "persist"))
            throw AgentError("invalid_mode", "Choose off, memory or persist");
        modes_[sessionID] = *mode;
        co_return JSON::makeObject({
            { "mode", JSON(*mode) },
            { "appliesTo", JSON("future attempts; existing captures are cleared separately") },
        });
    }

    if (method == "debug.clear") {
        std::set<std::string> attempts;
        for (const auto& attemptID : order_) {
            const auto found = traces_.find(attemptID);
            if (found == traces_.end() || found->second.session != sessionID)
                continue;
            if (found->second.outcome == "running")
                throw AgentError("capture_busy", "Stop the active request before clearing body captures");
            attempts.insert(attemptID);
        }
        const bool waiting = std::any_of(attempts.begin(), attempts.end(),
            [this](const std::string& attemptID) { return pendingAttempts_.contains(attemptID); });
        if (waiting) {
            auto waiter = std::make_shared<ClearWaiter>();
            waiter->attempts = attempts;
            clearWaiters_.push_back(waiter);
            while (!waiter->resumed)
                co_await waiter->signal.wait();
        }
        for (const auto& attemptID : attempts)
            removeTrace(attemptID);
        evicted_.erase(sessionID);
        co_return JSON::makeObject({ { "cleared", JSON(true) } });
    }

    if (method == "debug.list") {
        std::vector<const Trace*> newestFirst;
        for (auto attemptID = order_.rbegin(); attemptID != order_.rend(); ++attemptID) {
            const auto found = traces_.find(*attemptID);
            if (found != traces_.end() && found->second.session == sessionID)
                newestFirst.push_back(&found->second);
        }
        const std::int64_t offset = offsetParameter(params);
        const auto total = static_cast<std::int64_t>(newestFirst.size());
        JSON::Array attempts;
        std::size_t pageBytes = 0;
        for (std::int64_t index = offset; index < total && attempts.size() < listPageCount; ++index) {
            JSON record = TraceRecordJSON::record(*newestFirst[static_cast<std::size_t>(index)], true);
            std::size_t size = 0;
            try {
                size = JSON::encodedData(record).size();
            } catch (const JSON::EncodingError&) {
            }
            if (!attempts.empty() && pageBytes + size > listPageBytes)
                break;
            // The first record always goes, so a page never stalls the reader;
            // one too large alone goes without its message links, which
            // "debug.attempt" and the links packets carry.
            if (size > listPageBytes) {
                record = TraceRecordJSON::record(*newestFirst[static_cast<std::size_t>(index)], false);
                JSON::setMember(record, "linksOmitted", JSON(true));
            }
            pageBytes += size;
            attempts.push_back(std::move(record));
        }
        const std::int64_t next = offset + static_cast<std::int64_t>(attempts.size());
        const auto evicted = evicted_.find(sessionID);
        co_return JSON::makeObject({
            { "attempts", JSON(std::move(attempts)) },
            { "total", JSON(total) },
            { "next", next < total ? JSON(next) : JSON() },
            { "mode", JSON(captureMode(sessionID)) },
            { "boundary", JSON(std::string(TraceRecordJSON::boundary)) },
            { "workspaceRetainedBytes", JSON(retainedBytes_) },
            // Captures of the chat dropped for the store's memory bounds.
            { "evicted", JSON(evicted == evicted_.end() ? std::int64_t { 0 } : evicted->second) },
        });
    }

    const std::string* attemptID = JSON::member(params, "attemptId").stringIfAny();
    const auto found = attemptID ? traces_.find(*attemptID) : traces_.end();
    if (found == traces_.end() || found->second.session != sessionID)
        throw AgentError("capture_unavailable", "Attempt is unavailable or belongs to another session");
    const Trace& trace = found->second;

    if (method == "debug.attempt") {
        JSON record = TraceRecordJSON::record(trace, true);
        JSON::setMember(record, "boundary", JSON(std::string(TraceRecordJSON::boundary)));
        JSON::setMember(record, "requestHash", retainedHash(trace, trace.request));
        JSON::setMember(record, "responseHash", retainedHash(trace, trace.response));
        co_return record;
    }

    if (trace.savedToLog)
        throw AgentError("capture_saved", "This request is saved in the app's request log; read it there");

    if (method == "debug.raw-events") {
        const std::int64_t offset = offsetParameter(params);
        const auto count = static_cast<std::int64_t>(trace.rawEvents.size());
        JSON::Array events;
        for (std::int64_t index = offset; index < count && events.size() < eventsPerPacket; ++index)
            events.push_back(trace.rawEvents.entry(static_cast<std::size_t>(index)));
        co_return JSON::makeObject({
            { "events", JSON(std::move(events)) },
            { "total", JSON(count) },
            { "response", TraceRecordJSON::bodyState(trace, false) },
            { "omitted", JSON(trace.rawEvents.omitted()) },
        });
    }

    if (method == "debug.body") {
        const std::string* body = JSON::member(params, "body").stringIfAny();
        if (!body || (*body != "request" && *body != "response"))
            throw AgentError("invalid_body", "Choose request or response");
        const bool request = *body == "request";
        const std::string& bytes = request ? trace.request : trace.response;
        const std::int64_t offset = offsetParameter(params);
        const auto size = static_cast<std::int64_t>(bytes.size());
        if (offset > size)
            throw AgentError("invalid_range", "Offset exceeds retained bytes");
        const std::int64_t end = std::min(offset + static_cast<std::int64_t>(pageBytes), size);
        JSON state = TraceRecordJSON::bodyState(trace, request);
        JSON::setMember(state, "offset", JSON(offset));
        JSON::setMember(state, "bytes",
            JSON(base64Encoded(std::string_view(bytes).substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(end - offset)))));
        JSON::setMember(state, "next", end < size ? JSON(end) : JSON());
        co_return state;
    }

    throw AgentError("unsupported_debug_command", "Unsupported inspector operation");
}

} // namespace quix

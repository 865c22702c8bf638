// The traces of provider request attempts: opening one, the records and
// marks of the running attempt, and its end.
//
// Every operation runs on the store's strand and does not suspend there, so
// each leaves the trace consistent. Secrets never reach a trace in the clear:
// headers are masked by name and value, the request body's secrets are
// replaced by fingerprints, the response body's echoes of them by asterisks
// of the same length (so that event offsets stay those of the wire), and the
// texts the trace reports (an event name, the endpoint, the raw usage) by
// fingerprints when they hold one.
//
// Each step that the application's request log mirrors queues its packet
// here, in the order the steps happen; "persist" traces also queue their
// masked body bytes and their raw event index.

#include "Capture/TraceStore.h"

#include "Capture/TraceRecordJSON.h"
#include "Concurrency/Clock.h"
#include "ProviderValues/Profile.h"
#include "Text/Text.h"
#include "Values/AgentError.h"
#include "Values/ISOTime.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

namespace quix {

namespace {

constexpr std::size_t eventNameLimit = 128;
constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

double uptimeMilliseconds()
{
    return std::chrono::duration<double, std::milli>(uptimeNow()).count();
}

double wallSeconds()
{
    return std::chrono::duration<double>(wallTimeNow().time_since_epoch()).count();
}

std::optional<unsigned> hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned>(c - 'A' + 10);
    return std::nullopt;
}

// The URL with its percent escapes decoded, or none when an escape is broken
// or the result is not UTF-8.
std::optional<std::string> percentDecoded(std::string_view url)
{
    std::string decoded;
    decoded.reserve(url.size());
    for (std::size_t i = 0; i < url.size(); ++i) {
        if (url[i] != '%') {
            decoded += url[i];
            continue;
        }
        if (i + 2 >= url.size())
            return std::nullopt;
        const auto high = hexValue(url[i + 1]);
        const auto low = hexValue(url[i + 2]);
        if (!high || !low)
            return std::nullopt;
        decoded += static_cast<char>((*high << 4) | *low);
        i += 2;
    }
    if (!Text::isValidUTF8(decoded))
        return std::nullopt;
    return decoded;
}

// The first 128 bytes of the text, repaired where the cut split a
// character, without replacement characters at either end.
std::string eventType(std::string_view text)
{
    std::string cut = Text::repairedUTF8(text.substr(0, std::min(text.size(), eventNameLimit)));
    while (cut.starts_with(replacementCharacter))
        cut.erase(0, replacementCharacter.size());
    while (cut.ends_with(replacementCharacter))
        cut.erase(cut.size() - replacementCharacter.size());
    return cut;
}

std::optional<double> finiteNumber(const JSON& value)
{
    return JSON::numberValue(value);
}

JSON mark(const std::optional<double>& value)
{
    return value ? JSON(*value) : JSON();
}

void advanceLastContent(Trace& trace, double at)
{
    if (trace.completed || !std::isfinite(at))
        return;
    trace.lastContent = trace.lastContent ? std::max(*trace.lastContent, at) : at;
}

} // namespace

asio::awaitable<void> TraceStore::withTrace(std::string attemptID, std::function<void(Trace&)> change)
{
    auto self = shared_from_this();
    co_await onStrand(changeOnStrand(std::move(attemptID), std::move(change)));
}

asio::awaitable<void> TraceStore::changeOnStrand(std::string attemptID, std::function<void(Trace&)> change)
{
    if (const auto found = traces_.find(attemptID); found != traces_.end())
        change(found->second);
    co_return;
}

std::string TraceStore::captureMode(const std::string& sessionID) const
{
    const auto owner = captureOwners_.find(sessionID);
    const std::string& modeOwner = owner == captureOwners_.end() ? sessionID : owner->second;
    const auto mode = modes_.find(modeOwner);
    return mode == modes_.end() ? "memory" : mode->second;
}

asio::awaitable<void> TraceStore::linkSubagent(std::string childSessionID, std::string ownerSessionID)
{
    auto self = shared_from_this();
    co_await onStrand([](TraceStore* store, std::string child, std::string owner) -> asio::awaitable<void> {
        const auto bound = store->captureOwners_.find(child);
        if (child == owner || store->captureOwners_.contains(owner)
            || (bound != store->captureOwners_.end() && bound->second != owner))
            throw AgentError("subagent_scope", "Invalid capture owner");
        store->captureOwners_[child] = owner;
        store->modes_.erase(child);
        co_return;
    }(this, std::move(childSessionID), std::move(ownerSessionID)));
}

asio::awaitable<std::optional<JSON>> TraceStore::latestAttempt(std::string sessionID)
{
    auto self = shared_from_this();
    co_return co_await onStrand([](TraceStore* store, std::string sessionID) -> asio::awaitable<std::optional<JSON>> {
        for (auto attemptID = store->order_.rbegin(); attemptID != store->order_.rend(); ++attemptID) {
            const auto found = store->traces_.find(*attemptID);
            if (found != store->traces_.end() && found->second.session == sessionID)
                co_return TraceRecordJSON::record(found->second, false);
        }
        co_return std::nullopt;
    }(this, std::move(sessionID)));
}

asio::awaitable<std::string> TraceStore::sessionCaptureMode(std::string sessionID)
{
    auto self = shared_from_this();
    co_return co_await onStrand([](TraceStore* store, std::string sessionID) -> asio::awaitable<std::string> {
        co_return store->captureMode(sessionID);
    }(this, std::move(sessionID)));
}

asio::awaitable<void> TraceStore::beginAttempt(std::string sessionID, std::string turnID, Profile profile,
    std::string purpose, std::string body, CaptureCredentials::HeaderFields requestHeaders,
    std::vector<std::string> messageIDs, std::string attemptID, std::optional<RequestScope> scope)
{
    auto self = shared_from_this();
    co_await onStrand([](TraceStore* store, std::string sessionID, std::string turnID, Profile profile,
                          std::string purpose, std::string body, CaptureCredentials::HeaderFields requestHeaders,
                          std::vector<std::string> messageIDs, std::string attemptID,
                          std::optional<RequestScope> scope) -> asio::awaitable<void> {
        Trace trace;
        trace.scope = std::move(scope);
        trace.id = attemptID;
        trace.session = sessionID;
        trace.turn = std::move(turnID);
        trace.api = profile.api;
        trace.url = profile.endpoint;
        trace.purpose = std::move(purpose);
        trace.mode = store->captureMode(sessionID);
        trace.wallTime = ISOTime::now();
        trace.wallTimestamp = wallSeconds();

        std::set<std::string> configuredNames;
        for (const auto& member : JSON::objectMembers(JSON::member(profile.raw, "headers")))
            configuredNames.insert(member.key);
        trace.credentials = CaptureCredentials(requestHeaders, configuredNames, profile.endpoint, {});
        trace.responseMasker.emplace(trace.credentials);

        CaptureCredentials::RedactedBody redacted = trace.credentials.redactRequestBody(body);
        trace.requestCaptureBytes = static_cast<std::int64_t>(redacted.bytes.size());
        trace.credentialRedactions = redacted.replacements;
        trace.credentialOmitted = redacted.omitted;
        trace.requestObserved = static_cast<std::int64_t>(body.size());
        if (trace.mode != "off")
            trace.request = std::move(redacted.bytes);

        for (const auto& [name, value] : requestHeaders) {
            auto [recordedName, recordedValue] = trace.credentials.maskRequestHeader(name, value);
            JSON::setMember(trace.requestHeaders, std::move(recordedName), std::move(recordedValue));
        }
        // The endpoint is tested as the user reads it, with its escapes decoded.
        const std::string tested = percentDecoded(trace.url).value_or(trace.url);
        if (trace.credentials.holdsSecret(tested))
            trace.url = CaptureCredentials::fingerprint(trace.url);

        trace.identity = RoutingIdentity { profile.model, profile.api, profile.routing, {}, 0 };
        if (store->gatewayReports_)
            trace.gateway = store->gatewayReports_(profile);
        trace.requestedModel = profile.model;
        std::sort(messageIDs.begin(), messageIDs.end());
        messageIDs.erase(std::unique(messageIDs.begin(), messageIDs.end()), messageIDs.end());
        trace.messageIDs = std::move(messageIDs);

        if (const auto replaced = store->traces_.find(attemptID); replaced != store->traces_.end()) {
            store->retainedBytes_ -= static_cast<std::int64_t>(replaced->second.request.size() + replaced->second.response.size());
            store->order_.erase(std::remove(store->order_.begin(), store->order_.end(), attemptID), store->order_.end());
        }
        store->retainedBytes_ += static_cast<std::int64_t>(trace.request.size());
        store->order_.push_back(attemptID);
        Trace& stored = store->traces_.insert_or_assign(attemptID, std::move(trace)).first->second;
        store->queueRecord(stored, "begin", Stage::begin);
        stored.contextLinksPending = true;
        if (stored.mode == "persist")
            store->queueBytes(attemptID, "request", 0, stored.request);
        store->evictOverLimits();
        co_return;
    }(this, std::move(sessionID), std::move(turnID), std::move(profile), std::move(purpose), std::move(body),
                          std::move(requestHeaders), std::move(messageIDs), std::move(attemptID), std::move(scope)));
}

asio::awaitable<void> TraceStore::markDispatched(std::string attemptID, double dispatch, double wallTimestamp)
{
    auto change = [this, dispatch, wallTimestamp](Trace& trace) {
        trace.dispatch = dispatch;
        trace.dispatchWallTimestamp = wallTimestamp;
        queueRecord(trace, "metadata", Stage::update);
        flushMessageLinks(trace);
    };
    co_await withTrace(std::move(attemptID), std::move(change));
}

asio::awaitable<void> TraceStore::recordResponseHead(std::string attemptID, std::int64_t status,
    std::map<std::string, std::string> headers)
{
    auto change = [status, headers = std::move(headers)](Trace& trace) {
        trace.status = status;
        if (trace.identity)
            trace.identity->recordHeaders(headers, trace.credentials.values());
        if (trace.gateway)
            trace.gateway->readHeaders(headers, trace.credentials);
        JSON recorded = JSON::Object {};
        for (const auto& [name, value] : headers) {
            auto [recordedName, recordedValue] = trace.credentials.maskResponseHeader(name, value);
            JSON::setMember(recorded, std::move(recordedName), std::move(recordedValue));
        }
        trace.headers = std::move(recorded);
    };
    co_await withTrace(std::move(attemptID), std::move(change));
}

asio::awaitable<void> TraceStore::appendResponse(std::string attemptID, std::string bytes)
{
    Steps steps;
    steps.appendResponse(std::move(bytes));
    co_await apply(std::move(attemptID), std::move(steps));
}

void TraceStore::Steps::appendResponse(std::string bytes)
{
    changes_.emplace_back([bytes = std::move(bytes)](TraceStore& store, Trace& trace) {
        trace.responseObserved += static_cast<std::int64_t>(bytes.size());
        if (trace.mode == "off")
            return;
        store.keepResponse(trace, trace.responseMasker->feed(bytes, false));
    });
}

asio::awaitable<void> TraceStore::apply(std::string attemptID, Steps steps)
{
    if (steps.empty())
        co_return;
    auto self = shared_from_this();
    co_await onStrand([](TraceStore* store, std::string attemptID, Steps steps) -> asio::awaitable<void> {
        if (const auto found = store->traces_.find(attemptID); found != store->traces_.end()) {
            for (const auto& change : steps.changes_)
                change(*store, found->second);
            store->evictOverLimits();
        }
        co_return;
    }(this, std::move(attemptID), std::move(steps)));
}

void TraceStore::keepResponse(Trace& trace, const std::string& masked)
{
    const std::int64_t previous = trace.responseCredentialRedactions;
    const std::int64_t offset = trace.responseCaptureBytes;
    trace.responseCaptureBytes += static_cast<std::int64_t>(masked.size());
    trace.responseCredentialRedactions = trace.responseMasker->replacements();
    trace.response += masked;
    retainedBytes_ += static_cast<std::int64_t>(masked.size());
    if (trace.mode != "persist")
        return;
    // The notice goes before the bytes that hold the first masked echo.
    queueMaskingNotice(trace, previous);
    queueBytes(trace.id, "response", offset, masked);
}

void TraceStore::finishResponseMasking(Trace& trace)
{
    if (trace.mode == "off")
        return;
    keepResponse(trace, trace.responseMasker->feed({}, true));
}

asio::awaitable<void> TraceStore::recordEvent(std::string attemptID, std::string name, std::int64_t start,
    std::int64_t end)
{
    Steps steps;
    steps.recordEvent(std::move(name), start, end);
    co_await apply(std::move(attemptID), std::move(steps));
}

void TraceStore::Steps::recordEvent(std::string name, std::int64_t start, std::int64_t end)
{
    // The time of capture is when the event was taken from the stream, not
    // when its read reached the store.
    changes_.emplace_back([name = std::move(name), start, end, captured = uptimeMilliseconds()](TraceStore& store, Trace& trace) {
        trace.rawEvents.append(eventType(trace.credentials.redactText(name)), start, end, captured);
        trace.rawEventCount += 1;
        if (static_cast<std::int64_t>(trace.rawEvents.size()) - trace.sentEventIndices >= static_cast<std::int64_t>(eventsPerPacket))
            store.flushEvents(trace);
    });
}

asio::awaitable<void> TraceStore::observeResponseValue(std::string attemptID, JSON value, bool streamed)
{
    Steps steps;
    steps.observeResponseValue(std::make_shared<const JSON>(std::move(value)), streamed);
    co_await apply(std::move(attemptID), std::move(steps));
}

void TraceStore::Steps::observeResponseValue(std::shared_ptr<const JSON> value, bool streamed)
{
    changes_.emplace_back([value = std::move(value), streamed](TraceStore&, Trace& trace) {
        if (trace.identity && value)
            trace.identity->recordBody(*value, streamed, trace.credentials.values());
        if (trace.gateway && value)
            trace.gateway->readPayload(*value, streamed, trace.credentials);
    });
}

asio::awaitable<std::optional<JSON>> TraceStore::identityReport(std::string attemptID)
{
    auto self = shared_from_this();
    co_return co_await onStrand([](TraceStore* store, std::string attemptID) -> asio::awaitable<std::optional<JSON>> {
        const auto found = store->traces_.find(attemptID);
        if (found == store->traces_.end() || !found->second.identity)
            co_return std::nullopt;
        co_return found->second.identity->maskedJSON(found->second.credentials.values());
    }(this, std::move(attemptID)));
}

asio::awaitable<JSON> TraceStore::outcomeSummary(std::string attemptID)
{
    auto self = shared_from_this();
    co_return co_await onStrand([](TraceStore* store, std::string attemptID) -> asio::awaitable<JSON> {
        const auto found = store->traces_.find(attemptID);
        if (found == store->traces_.end())
            co_return JSON(JSON::Object {});
        const Trace& trace = found->second;
        JSON identity = JSON::makeObject({ { "status", JSON() }, { "effectiveModel", JSON() } });
        if (trace.identity) {
            const JSON report = trace.identity->maskedJSON(trace.credentials.values());
            identity = JSON::makeObject({
                { "status", JSON::member(report, "status") },
                { "effectiveModel", JSON::member(report, "effectiveModel") },
            });
        }
        JSON cost = JSON::makeObject({ { "status", JSON() }, { "usd", JSON() } });
        if (trace.gateway) {
            const JSON report = JSON::member(trace.gateway->json(), "cost");
            cost = JSON::makeObject({ { "status", JSON::member(report, "status") }, { "usd", JSON::member(report, "usd") } });
        }
        const JSON gateway = JSON::makeObject({ { "version", JSON(1) }, { "cost", std::move(cost) } });
        co_return JSON::makeObject({
            { "identity", identity },
            { "gateway", gateway },
            { "outcome", JSON(trace.outcome) },
            { "dispatch", mark(trace.dispatch) },
            { "firstContent", mark(trace.firstContent) },
            { "modelComplete", mark(trace.completed) },
            { "httpEnd", mark(trace.eof) },
            { "dispatchWall", mark(trace.dispatchWallTimestamp) },
        });
    }(this, std::move(attemptID)));
}

asio::awaitable<void> TraceStore::markFirstContent(std::string attemptID, double at)
{
    Steps steps;
    steps.markFirstContent(at);
    co_await apply(std::move(attemptID), std::move(steps));
}

void TraceStore::Steps::markFirstContent(double at)
{
    changes_.emplace_back([at](TraceStore&, Trace& trace) {
        if (!trace.firstContent)
            trace.firstContent = at;
    });
}

asio::awaitable<void> TraceStore::markContent(std::string attemptID, Content content, double at)
{
    Steps steps;
    steps.markContent(content, at);
    co_await apply(std::move(attemptID), std::move(steps));
}

void TraceStore::Steps::markContent(Content content, double at)
{
    changes_.emplace_back([content, at](TraceStore&, Trace& trace) {
        if (!trace.firstContent)
            trace.firstContent = at;
        if (content == Content::text && !trace.firstText)
            trace.firstText = at;
        advanceLastContent(trace, at);
    });
}

asio::awaitable<void> TraceStore::markBodyContent(std::string attemptID, Content content, double at)
{
    Steps steps;
    steps.markBodyContent(content, at);
    co_await apply(std::move(attemptID), std::move(steps));
}

void TraceStore::Steps::markBodyContent(Content content, double at)
{
    changes_.emplace_back([content, at](TraceStore&, Trace& trace) {
        if (!trace.firstContent)
            trace.firstContent = at;
        if (content == Content::text && !trace.firstText)
            trace.firstText = at;
        if (!trace.lastContent)
            advanceLastContent(trace, at);
    });
}

asio::awaitable<void> TraceStore::markLastContent(std::string attemptID, double at)
{
    Steps steps;
    steps.markLastContent(at);
    co_await apply(std::move(attemptID), std::move(steps));
}

void TraceStore::Steps::markLastContent(double at)
{
    changes_.emplace_back([at](TraceStore&, Trace& trace) { advanceLastContent(trace, at); });
}

asio::awaitable<void> TraceStore::markCompleted(std::string attemptID, double at)
{
    Steps steps;
    steps.markCompleted(at);
    co_await apply(std::move(attemptID), std::move(steps));
}

void TraceStore::Steps::markCompleted(double at)
{
    changes_.emplace_back([at](TraceStore&, Trace& trace) {
        if (!trace.completed)
            trace.completed = at;
    });
}

asio::awaitable<void> TraceStore::recordTransport(std::string attemptID, std::optional<JSON> timing)
{
    auto change = [timing = timing.value_or(JSON(JSON::Object {}))](Trace& trace) {
        trace.dispatch = finiteNumber(JSON::member(timing, "dispatch"));
        if (const auto wall = finiteNumber(JSON::member(timing, "dispatchWallTimestamp")))
            trace.dispatchWallTimestamp = *wall;
        trace.responseObserved = std::max(trace.responseObserved,
            JSON::integerValue(JSON::member(timing, "responseObservedBytes")).value_or(0));
        trace.firstHTTPByte = finiteNumber(JSON::member(timing, "firstHTTPByte"));
        trace.firstBodyByte = finiteNumber(JSON::member(timing, "firstBodyByte"));
        trace.eof = finiteNumber(JSON::member(timing, "httpEnd"));
        const std::string* outcome = JSON::member(timing, "transportOutcome").stringIfAny();
        trace.transportOutcome = outcome ? *outcome : "unobserved";
    };
    co_await withTrace(std::move(attemptID), std::move(change));
}

asio::awaitable<void> TraceStore::recordUsage(std::string attemptID, JSON usage)
{
    Steps steps;
    steps.recordUsage(std::move(usage));
    co_await apply(std::move(attemptID), std::move(steps));
}

void TraceStore::Steps::recordUsage(JSON usage)
{
    changes_.emplace_back([usage = std::move(usage)](TraceStore&, Trace& trace) {
        trace.usage = trace.credentials.redactJSON(usage, true);
    });
}

asio::awaitable<void> TraceStore::recordOperation(std::string attemptID, JSON operation)
{
    auto change = [this, operation = std::move(operation)](Trace& trace) {
        trace.operation = trace.credentials.redactJSON(operation, true);
        if (trace.outcome != "running")
            queueRecord(trace, "metadata", Stage::operation);
    };
    co_await withTrace(std::move(attemptID), std::move(change));
}

asio::awaitable<void> TraceStore::linkOutputMessages(std::string attemptID, std::vector<std::string> messageIDs)
{
    auto self = shared_from_this();
    co_await onStrand([](TraceStore* store, std::string attemptID, std::vector<std::string> messageIDs) -> asio::awaitable<void> {
        if (const auto found = store->traces_.find(attemptID); found != store->traces_.end()) {
            std::vector<std::string>& linked = found->second.outputMessageIDs;
            linked.insert(linked.end(), messageIDs.begin(), messageIDs.end());
            std::sort(linked.begin(), linked.end());
            linked.erase(std::unique(linked.begin(), linked.end()), linked.end());
        }
        store->queueLinks(attemptID, "outputMessageIds", messageIDs);
        co_return;
    }(this, std::move(attemptID), std::move(messageIDs)));
}

asio::awaitable<void> TraceStore::finishAttempt(std::string attemptID, std::string outcome, std::string modelOutcome)
{
    auto change = [this, outcome = std::move(outcome), modelOutcome = std::move(modelOutcome)](Trace& trace) {
        flushMessageLinks(trace);
        finishResponseMasking(trace);
        flushEvents(trace);
        trace.outcome = outcome;
        trace.modelOutcome = modelOutcome;
        queueRecord(trace, "finish", Stage::finish);
        evictOverLimits();
    };
    co_await withTrace(std::move(attemptID), std::move(change));
}

asio::awaitable<std::optional<Trace>> TraceStore::trace(std::string attemptID)
{
    auto self = shared_from_this();
    co_return co_await onStrand([](TraceStore* store, std::string attemptID) -> asio::awaitable<std::optional<Trace>> {
        const auto found = store->traces_.find(attemptID);
        if (found == store->traces_.end())
            co_return std::nullopt;
        co_return found->second;
    }(this, std::move(attemptID)));
}

asio::awaitable<std::int64_t> TraceStore::retainedBytes()
{
    auto self = shared_from_this();
    co_return co_await onStrand([](TraceStore* store) -> asio::awaitable<std::int64_t> {
        co_return store->retainedBytes_;
    }(this));
}

asio::awaitable<void> TraceStore::clearSession(std::string sessionID)
{
    auto self = shared_from_this();
    co_await onStrand([](TraceStore* store, std::string sessionID) -> asio::awaitable<void> {
        std::erase_if(store->order_, [&](const std::string& attemptID) {
            const auto found = store->traces_.find(attemptID);
            if (found == store->traces_.end() || found->second.session != sessionID)
                return false;
            store->retainedBytes_ -= static_cast<std::int64_t>(found->second.request.size() + found->second.response.size());
            store->deliveries_.erase(attemptID);
            store->traces_.erase(found);
            return true;
        });
        store->evicted_.erase(sessionID);
        co_return;
    }(this, std::move(sessionID)));
}

} // namespace quix

#include "Capture/GatewayTelemetry.h"

#include "Capture/CaptureCredentials.h"
#include "ProviderValues/Profile.h"
#include "Text/Text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace quix {

namespace {

constexpr std::string_view costHeader = "x-litellm-response-cost";
constexpr std::string_view callIDHeader = "x-litellm-call-id";
constexpr std::string_view versionHeader = "x-litellm-version";
constexpr std::string_view marginPercentHeader = "x-litellm-response-cost-margin-percent";
constexpr std::size_t reportedTextLimit = 64;
constexpr std::size_t identityTextLimit = 128;
constexpr std::size_t cacheTextLimit = 16;
constexpr double costCeiling = 1e12;

constexpr std::string_view boundaryText
    = "Gateway-reported USD per local HTTP attempt; not a bill or estimate. Components are not added to total; "
      "reasoning is an output subset and classifier cost is separate evidence. Pre-stream cost headers and "
      "components are excluded from final cost. Response-cache HIT/MISS requires an explicit gateway header "
      "contract; provider prompt-cache tokens are separate.";

JSON evidence(double usd, std::string source)
{
    return JSON::makeObject({ { "usd", JSON(usd) }, { "source", JSON(std::move(source)) } });
}

bool containsEntry(const std::vector<JSON>& entries, const JSON& entry)
{
    return std::any_of(entries.begin(), entries.end(), [&](const JSON& e) { return JSON::equals(e, entry); });
}

std::vector<double> distinctFigures(const std::vector<JSON>& entries)
{
    std::vector<double> figures;
    for (const JSON& entry : entries) {
        const double usd = JSON::numberValue(JSON::member(entry, "usd")).value_or(0);
        if (std::find(figures.begin(), figures.end(), usd) == figures.end())
            figures.push_back(usd);
    }
    return figures;
}

std::string statusOf(const std::vector<JSON>& entries, bool invalid)
{
    if (invalid)
        return "invalid";
    const std::size_t distinct = distinctFigures(entries).size();
    if (distinct == 0)
        return "unreported";
    return distinct == 1 ? "reported" : "conflict";
}

JSON sourcesOf(const std::vector<JSON>& entries)
{
    if (entries.empty())
        return JSON();
    std::vector<std::string> sources;
    for (const JSON& entry : entries)
        sources.push_back(JSON::stringValue(JSON::member(entry, "source")).value_or(std::string()));
    std::sort(sources.begin(), sources.end());
    std::string joined;
    for (const std::string& source : sources) {
        if (!joined.empty())
            joined += ", ";
        joined += source;
    }
    return JSON(std::move(joined));
}

JSON singleFigure(const std::vector<JSON>& entries, const std::string& status)
{
    if (status != "reported")
        return JSON();
    return JSON(distinctFigures(entries).front());
}

// A call id or gateway version: printable ASCII only, so that it can be
// shown and logged as it is.
bool isIdentityText(std::string_view text)
{
    if (text.empty() || text.size() > identityTextLimit)
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte <= 0x7E;
    });
}

const std::string* header(const GatewayTelemetry::Headers& headers, std::string_view name)
{
    const auto found = headers.find(name);
    return found == headers.end() ? nullptr : &found->second;
}

} // namespace

GatewayTelemetry::GatewayTelemetry(const Profile& profile)
    : api_(profile.api)
{
    if (const std::string* name = JSON::member(JSON::member(profile.raw, "routing"), "cacheHeader").stringIfAny())
        cacheHeader_ = Text::lowercased(*name);
}

std::set<std::string> GatewayTelemetry::observedHeaderNames() const
{
    std::set<std::string> names { std::string(costHeader), std::string(callIDHeader), std::string(versionHeader),
        std::string(marginPercentHeader) };
    for (const Component& component : components)
        names.insert(component.header);
    if (cacheHeader_)
        names.insert(*cacheHeader_);
    return names;
}

std::optional<double> GatewayTelemetry::usableCost(const JSON& value)
{
    double number = 0;
    if (const double* n = value.numberIfAny()) {
        number = *n;
    } else if (const std::string* text = value.stringIfAny()) {
        if (text->empty() || text->size() > reportedTextLimit)
            return std::nullopt;
        std::string_view digits = *text;
        // A sign of its own is part of a literal; from_chars takes only "-".
        if (digits.front() == '+')
            digits.remove_prefix(1);
        if (digits.empty() || digits.front() == '+' || digits.front() == '-' || digits.front() == ' ')
            return std::nullopt;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        if (error != std::errc() || end != digits.data() + digits.size())
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(number) || number < 0 || number > costCeiling)
        return std::nullopt;
    return number;
}

void GatewayTelemetry::readHeaders(const Headers& headers, const CaptureCredentials& credentials)
{
    std::string contentType;
    if (const std::string* value = header(headers, "content-type"))
        contentType = Text::lowercased(Text::trimmedWhitespace(std::string_view(*value).substr(0, value->find(';'))));
    streaming_ = contentType != "application/json";

    if (const std::string* value = header(headers, costHeader)) {
        const std::optional<double> cost = usableCost(JSON(*value));
        if (cost && !credentials.holdsSecret(*value))
            headerCost_ = *cost;
        else if (!streaming_)
            invalidCost_ = true;
    }

    for (const Component& component : components) {
        const std::string* value = header(headers, component.header);
        if (!value)
            continue;
        const std::optional<double> cost = usableCost(JSON(*value));
        if (value->size() > reportedTextLimit || !cost || credentials.holdsSecret(*value)) {
            invalidComponents_.insert(component.name);
            continue;
        }
        JSON entry = evidence(*cost, std::string("header:") + component.header);
        std::vector<JSON>& entries = componentCosts_[component.name];
        if (containsEntry(entries, entry))
            continue;
        if (entries.size() >= evidenceLimit) {
            invalidComponents_.insert(component.name);
            continue;
        }
        entries.push_back(std::move(entry));
    }

    const auto identity = [&](std::string_view name, std::optional<std::string>& into) {
        const std::string* value = header(headers, name);
        if (value && isIdentityText(*value) && !credentials.holdsSecret(*value))
            into = *value;
    };
    identity(callIDHeader, callID_);
    identity(versionHeader, version_);

    if (!cacheHeader_)
        return;
    const std::string* value = header(headers, *cacheHeader_);
    if (!value)
        return;
    if (value->size() > cacheTextLimit || credentials.holdsSecret(*value)) {
        invalidCache_ = true;
        return;
    }
    const std::string verdict = Text::lowercased(Text::trimmedWhitespace(*value));
    if (verdict == "true" || verdict == "hit")
        cacheValues_.insert(true);
    else if (verdict == "false" || verdict == "miss")
        cacheValues_.insert(false);
    else
        invalidCache_ = true;
}

void GatewayTelemetry::readPayload(const JSON& payload, bool streaming, const CaptureCredentials& credentials)
{
    streaming_ = streaming;
    const JSON* usage = nullptr;
    std::string label;
    const std::string type = JSON::stringValue(JSON::member(payload, "type")).value_or(std::string());
    if (!streaming) {
        usage = &JSON::member(payload, "usage");
        label = "body.usage";
    } else if (api_ == "openai-responses") {
        if (type != "response.completed" && type != "response.incomplete" && type != "response.failed")
            return;
        usage = &JSON::member(JSON::member(payload, "response"), "usage");
        label = type + ".response.usage";
    } else if (api_ == "anthropic-messages") {
        const std::string* stopReason = JSON::member(JSON::member(payload, "delta"), "stop_reason").stringIfAny();
        if (type != "message_delta" || !stopReason || stopReason->empty())
            return;
        usage = &JSON::member(payload, "usage");
        label = "message_delta.usage";
    } else {
        return;
    }

    for (const char* key : { "cost", "response_cost" }) {
        const JSON& value = JSON::member(*usage, key);
        if (JSON::isNull(value))
            continue;
        const std::optional<double> cost = usableCost(value);
        const std::string* text = value.stringIfAny();
        if (!cost || (text && credentials.holdsSecret(*text))) {
            invalidCost_ = true;
            continue;
        }
        addCost(evidence(*cost, label + "." + key));
    }
}

void GatewayTelemetry::addCost(JSON entry)
{
    if (containsEntry(costs_, entry))
        return;
    if (costs_.size() >= evidenceLimit) {
        invalidCost_ = true;
        return;
    }
    costs_.push_back(std::move(entry));
}

JSON GatewayTelemetry::json() const
{
    std::vector<JSON> working = costs_;
    if (!streaming_ && headerCost_)
        working.push_back(evidence(*headerCost_, "header:" + std::string(costHeader)));
    const std::string costStatus = statusOf(working, invalidCost_);
    const JSON costUSD = singleFigure(working, costStatus);

    std::string cacheStatus = "unreported";
    if (invalidCache_)
        cacheStatus = "invalid";
    else if (cacheValues_.size() == 2)
        cacheStatus = "conflict";
    else if (cacheValues_.size() == 1)
        cacheStatus = *cacheValues_.begin() ? "hit" : "miss";
    const JSON cacheSource = cacheHeader_ && cacheStatus != "unreported" ? JSON("header:" + *cacheHeader_) : JSON();

    JSON::Object breakdown;
    for (const Component& component : components) {
        static const std::vector<JSON> none;
        const auto found = componentCosts_.find(component.name);
        const std::vector<JSON>& entries = found == componentCosts_.end() ? none : found->second;
        const std::string status = statusOf(entries, invalidComponents_.contains(component.name));
        const JSON usd = singleFigure(entries, status);
        JSON member = streaming_
            ? JSON::makeObject({ { "status", JSON("unreported") }, { "usd", JSON() }, { "source", JSON() },
                  { "evidence", JSON(JSON::Array {}) }, { "streamingHeaderUSD", usd },
                  { "streamingHeaderStatus", JSON(status) } })
            : JSON::makeObject({ { "status", JSON(status) }, { "usd", usd }, { "source", sourcesOf(entries) },
                  { "evidence", JSON(entries) }, { "streamingHeaderUSD", JSON() },
                  { "streamingHeaderStatus", JSON() } });
        breakdown.set(component.name, std::move(member));
    }

    // Reasoning tokens are a part of the output, so reasoning reported above
    // the whole cost or the output's cost contradicts the other figures.
    if (JSON* reasoning = breakdown.find("reasoning")) {
        const std::optional<double> r = JSON::numberValue(JSON::member(*reasoning, "usd"));
        if (JSON::stringValue(JSON::member(*reasoning, "status")) == "reported" && r) {
            std::vector<double> bounds;
            if (costStatus == "reported")
                bounds.push_back(*JSON::numberValue(costUSD));
            const JSON& output = *breakdown.find("output");
            const std::optional<double> o = JSON::numberValue(JSON::member(output, "usd"));
            if (JSON::stringValue(JSON::member(output, "status")) == "reported" && o)
                bounds.push_back(*o);
            for (const double bound : bounds) {
                if (bound + std::max(std::abs(bound) * 1e-9, 1e-12) < *r) {
                    JSON::setMember(*reasoning, "status", JSON("conflict"));
                    JSON::setMember(*reasoning, "usd", JSON());
                    break;
                }
            }
        }
    }

    return JSON::makeObject({
        { "version", JSON(1) },
        { "cost",
            JSON::makeObject({ { "usd", costUSD }, { "status", JSON(costStatus) }, { "source", sourcesOf(working) },
                { "evidence", JSON(working) },
                { "streamingHeaderUSD", streaming_ && headerCost_ ? JSON(*headerCost_) : JSON() } }) },
        { "cache", JSON::makeObject({ { "status", JSON(cacheStatus) }, { "source", cacheSource } }) },
        { "costBreakdown", JSON(std::move(breakdown)) },
        { "callId", callID_ ? JSON(*callID_) : JSON() },
        { "gatewayVersion", version_ ? JSON(*version_) : JSON() },
        { "boundary", JSON(boundaryText) },
    });
}

} // namespace quix

#include "Accounting/RequestContextCount.h"

#include "Conversation/ProviderInput.h"
#include "ProviderValues/Profile.h"
#include "Values/AgentError.h"
#include "Values/Digest.h"

#include <algorithm>
#include <limits>

namespace quix {

namespace {

constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
// What the window keeps spare beside a request and its reply.
constexpr std::int64_t spareTokens = 4096;
constexpr std::int64_t smallestOutputCap = 16;

constexpr const char* projectionWarning
    = "Input is estimated from the complete provider projection, including instructions and tool schemas.";
constexpr const char* noBaselineWarning
    = "No compatible usage baseline measures this request; its projected input is estimated.";
constexpr const char* compatibilityNotice
    = "The gateway compatibility setting omits the output limit; the gateway decides where the reply stops. The "
      "output budget is a local reserve and is not sent as a server-enforced cap.";
constexpr const char* catalogNotice
    = "The model catalog gave no output ceiling for this model, so no output limit is sent; the gateway decides "
      "where the reply stops. The output budget is a local reserve and is not sent as a server-enforced cap.";

ContextEstimate charactersOnly(std::int64_t tokens)
{
    return { .tokens = tokens, .usageTokens = 0, .trailingTokens = tokens, .lastUsageIndex = std::nullopt };
}

JSON optionalNumber(const std::optional<std::int64_t>& value) { return value ? JSON(*value) : JSON(); }
JSON optionalText(const std::optional<std::string>& value) { return value ? JSON(*value) : JSON(); }

// The provider input items that follow the baseline reply's own items, or
// none when the reply produced no range. The history is projected again
// because a request body carries no message boundaries.
std::vector<JSON> itemsAfter(const std::vector<ChatMessage>& messages, const ChatMessage& baseline,
    const std::string& instructions, const Profile& profile)
{
    std::vector<ChatMessage> eligible;
    for (const ChatMessage& message : messages) {
        if (message.replayEligible)
            eligible.push_back(message);
    }
    ProviderInput input = providerInput(eligible, instructions, profile);
    const auto range = input.ranges.find(baseline.id);
    if (range == input.ranges.end())
        return {};
    const auto end = static_cast<std::size_t>(std::clamp<std::int64_t>(range->second.end, 0,
        static_cast<std::int64_t>(input.items.size())));
    return std::vector<JSON>(std::make_move_iterator(input.items.begin() + static_cast<std::ptrdiff_t>(end)),
        std::make_move_iterator(input.items.end()));
}

} // namespace

RequestContextCount RequestContextCounter::count(const std::vector<ChatMessage>& messages, const Profile& profile,
    const std::optional<JSON>& body, bool useBaseline, std::int64_t reserveTokens)
{
    using namespace TokenEstimates;
    RequestContextCount result;
    std::optional<std::size_t> baseline;
    enum class Context { counted, pending };
    const auto byCharacters = [&](Context context, const char* warning) {
        const std::int64_t counted = contextTokens(messages);
        result.tokens = context == Context::counted ? std::optional(counted) : std::nullopt;
        result.estimate = charactersOnly(counted);
        result.requestTokens = body ? projectionTokens(*body) : counted;
        result.requestMethod = "characters";
        result.warnings = { warning };
    };

    const std::optional<ContextEstimate> sinceCompaction
        = useBaseline ? estimateSinceCompaction(messages) : std::optional<ContextEstimate>();
    if (!useBaseline) {
        byCharacters(Context::counted, projectionWarning);
    } else if (!sinceCompaction) {
        byCharacters(Context::pending, noBaselineWarning);
    } else if (!sinceCompaction->lastUsageIndex) {
        result.tokens = sinceCompaction->tokens;
        result.estimate = *sinceCompaction;
        result.requestTokens = body ? projectionTokens(*body) : sinceCompaction->tokens;
        result.requestMethod = "characters";
        result.warnings = { projectionWarning };
    } else {
        const auto index = static_cast<std::size_t>(*sinceCompaction->lastUsageIndex);
        const ChatMessage& reply = messages[index];
        std::optional<std::int64_t> requestTokens;
        if (!body) {
            requestTokens = sinceCompaction->tokens;
        } else if (reply.contextUsageBinding && *reply.contextUsageBinding == RequestContextCount::usageBinding(*body, profile)) {
            try {
                const std::vector<JSON> after = itemsAfter(messages, reply,
                    RequestContextCount::leadingInstructions(*body).value_or(std::string()), profile);
                requestTokens = saturatingSum(sinceCompaction->usageTokens, inputTokens(after));
            } catch (const AgentError&) {
                // A history that can no longer be projected measures nothing;
                // the count falls back to characters like any other mismatch.
            }
        }
        if (requestTokens) {
            baseline = index;
            result.tokens = sinceCompaction->tokens;
            result.estimate = *sinceCompaction;
            result.requestTokens = *requestTokens;
            result.requestMethod = "last-reply-usage";
        } else {
            byCharacters(Context::counted, noBaselineWarning);
        }
    }

    const std::optional<std::int64_t> sentLimit = profile.requestOutputLimit();
    if (profile.api == "openai-responses" && !sentLimit) {
        const std::optional<bool> supported
            = JSON::boolValue(JSON::member(JSON::member(profile.raw, "compat"), "supportsMaxOutputTokens"));
        result.warnings.emplace_back(supported == false ? compatibilityNotice : catalogNotice);
    }
    if (baseline) {
        const ChatMessage& reply = messages[*baseline];
        result.lastUsageID = reply.id;
        if (reply.usage && JSON::stringValue(JSON::member(*reply.usage, "status")) == "reported")
            result.countedModel = JSON::stringValue(JSON::member(*reply.usage, "effectiveModel"));
    }
    if (body)
        result.fingerprint = RequestContextCount::requestFingerprint(*body, profile);
    result.requestedModel = profile.model;
    result.contextWindow = profile.contextWindow;
    result.outputBudget = profile.maxOutput;
    result.modelOutputLimit = profile.modelOutputLimit;
    result.reserveTokens = reserveTokens;
    if (sentLimit) {
        std::int64_t limit = *sentLimit;
        const std::int64_t room = outputRoom(profile.contextWindow, result.requestTokens);
        if (!profile.outputCap) {
            const std::int64_t allowance = std::min(profile.maxOutput, limit);
            if (room >= std::min<std::int64_t>(allowance, spareTokens) && limit > room)
                limit = room;
        }
        result.outputCap = std::max(limit, smallestOutputCap);
    }
    return result;
}

std::int64_t RequestContextCounter::outputRoom(std::int64_t contextWindow, std::int64_t requestTokens) noexcept
{
    if (contextWindow <= 0)
        return largest;
    if (contextWindow > spareTokens && requestTokens < contextWindow - spareTokens)
        return contextWindow - std::max<std::int64_t>(requestTokens, 0) - spareTokens;
    return 1;
}

std::int64_t RequestContextCount::safetyMargin() const noexcept
{
    const std::int64_t margin = std::min<std::int64_t>(contextWindow / 100, 1024);
    return margin < 2 ? 1 : margin;
}

std::int64_t RequestContextCount::inputBudget() const noexcept
{
    return std::max<std::int64_t>(0, contextWindow - outputBudget - safetyMargin());
}

std::optional<double> RequestContextCount::percent() const noexcept
{
    if (!tokens || contextWindow <= 0)
        return std::nullopt;
    return static_cast<double>(*tokens) / static_cast<double>(contextWindow) * 100;
}

std::string RequestContextCount::source() const
{
    if (!tokens)
        return "Pending until the next reply";
    if (lastUsageID)
        return "Last reply's reported tokens, plus about 4 characters per token for the messages since";
    return "About 4 characters per token for every message; no reply has reported its tokens yet";
}

JSON RequestContextCount::json() const
{
    JSON::Array warningTexts;
    for (const std::string& warning : warnings)
        warningTexts.emplace_back(warning);
    const std::optional<double> share = percent();
    JSON result = JSON::makeObject({
        { "tokens", optionalNumber(tokens) },
        { "method", JSON("quix-estimate") },
        { "requestedModel", JSON(requestedModel) },
        { "countedModel", optionalText(countedModel) },
        { "requestFingerprint", optionalText(fingerprint) },
        { "estimated", JSON(true) },
        { "source", JSON(source()) },
        { "warnings", JSON(std::move(warningTexts)) },
        { "contextWindow", JSON(contextWindow) },
        { "outputBudget", JSON(outputBudget) },
        { "outputReserve", JSON(outputBudget) },
        { "modelOutputLimit", optionalNumber(modelOutputLimit) },
        { "outputCap", optionalNumber(outputCap) },
        { "safetyMargin", JSON(safetyMargin()) },
        { "inputBudget", JSON(inputBudget()) },
        { "fits", JSON(fits()) },
        { "inputFits", JSON(contextWindow - safetyMargin() >= requestTokens) },
        { "percent", share ? JSON(*share) : JSON() },
        { "requestTokens", JSON(requestTokens) },
        { "requestMethod", JSON(requestMethod) },
        { "reserveTokens", JSON(reserveTokens) },
        { "compactionThreshold", JSON(contextWindow - reserveTokens) },
        { "lastUsageMessageID", optionalText(lastUsageID) },
        { "countEndpointStatus", JSON("unverified-request-compatibility") },
    });
    if (!tokens) {
        JSON::setMember(result, "state", JSON("post-compaction"));
    } else {
        JSON::setMember(result, "usageTokens", JSON(estimate.usageTokens));
        JSON::setMember(result, "trailingTokens", JSON(estimate.trailingTokens));
    }
    return result;
}

Profile RequestContextCount::applyingOutputCap(const Profile& profile) const
{
    if (outputCap && profile.requestOutputLimit() != outputCap)
        return profile.withOutputCap(*outputCap);
    return profile;
}

std::string RequestContextCount::usageBinding(const JSON& body, const Profile& profile)
{
    const JSON profileObject = JSON::isObject(profile.raw)
        ? JSON::membersExcluding(profile.raw, { "maxOutputTokens", "outputCap", "modelOutputLimit", "contextWindow" })
        : JSON(JSON::Object {});
    const JSON binding = JSON::makeObject({
        { "profile", profileObject },
        { "instructions", JSON(leadingInstructions(body).value_or(std::string())) },
        { "tools", JSON::member(body, "tools") },
        { "reasoning", JSON::member(body, "reasoning") },
        { "include", JSON::member(body, "include") },
        { "text", JSON::member(body, "text") },
    });
    return sha256Hex(JSON::encodedData(binding));
}

std::string RequestContextCount::requestFingerprint(const JSON& body, const Profile& profile)
{
    return encodedRequestFingerprint(JSON::encodedData(body), profile);
}

std::string RequestContextCount::encodedRequestFingerprint(std::string_view encodedBody, const Profile& profile)
{
    // {"configuration": ..., "request": body}: the keys in the encoding's
    // order, so the body's bytes need not be parsed or copied into a value.
    const JSON configuration = JSON::makeObject({
        { "profile", profile.raw },
        { "endpoint", JSON(profile.endpoint) },
        { "version", JSON(1) },
    });
    StreamingSHA256 digest;
    digest.update("{\"configuration\":");
    digest.update(JSON::encodedData(configuration));
    digest.update(",\"request\":");
    digest.update(encodedBody);
    digest.update("}");
    return digest.hexDigest();
}

std::optional<std::string> RequestContextCount::leadingInstructions(const JSON& body)
{
    const JSON::Array& input = JSON::arrayElements(JSON::member(body, "input"));
    if (input.empty())
        return std::nullopt;
    const std::string* role = JSON::member(input.front(), "role").stringIfAny();
    const std::string* content = JSON::member(input.front(), "content").stringIfAny();
    if (!role || (*role != "developer" && *role != "system") || !content)
        return std::nullopt;
    return *content;
}

} // namespace quix

#include "Accounting/TokenEstimates.h"

#include "Accounting/RequestContextCount.h"
#include "Text/Text.h"

#include <algorithm>
#include <limits>
#include <set>
#include <string>

namespace quix::TokenEstimates {

namespace {

constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
// An image in a chat message, in characters.
constexpr std::size_t imageCharacters = 4800;
// An image item of a provider request, in tokens.
constexpr std::int64_t inputImageTokens = 1200;
// What each input item costs beyond its content.
constexpr std::int64_t itemOverhead = 8;
// Call ids up to this length are the provider's own and cost nothing.
constexpr std::size_t freeCallIDLength = 64;

std::size_t saturatingLength(std::size_t a, std::size_t b) noexcept
{
    return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

std::size_t stringLength(const JSON& value)
{
    const std::string* text = value.stringIfAny();
    return text ? Text::utf16Length(*text) : 0;
}

bool isBaseline(const ChatMessage& message)
{
    if (message.role != "assistant" || !message.replayEligible || !message.usage)
        return false;
    if (message.stopReason == "aborted" || message.stopReason == "error" || message.stopReason == "interrupted")
        return false;
    return usageTotal(message.usage) > 0;
}

std::int64_t figure(const JSON& usage, std::string_view key)
{
    return JSON::nonNegativeInteger(JSON::member(usage, key)).value_or(0);
}

std::int64_t lessCache(std::int64_t input, std::int64_t cacheRead, std::int64_t cacheWrite)
{
    return std::max<std::int64_t>(0, std::max<std::int64_t>(0, input - cacheRead) - cacheWrite);
}

std::string instructionText(const JSON& body)
{
    if (std::optional<std::string> leading = RequestContextCount::leadingInstructions(body))
        return *leading;
    if (const std::string* instructions = JSON::member(body, "instructions").stringIfAny())
        return *instructions;
    const JSON& system = JSON::member(body, "system");
    if (const std::string* text = system.stringIfAny())
        return *text;
    std::string joined;
    for (const JSON& element : JSON::arrayElements(system)) {
        if (const std::string* text = JSON::member(element, "text").stringIfAny())
            joined += *text;
    }
    if (!joined.empty())
        return joined;
    for (const JSON& message : JSON::arrayElements(JSON::member(body, "messages"))) {
        const std::string* role = JSON::member(message, "role").stringIfAny();
        const std::string* content = JSON::member(message, "content").stringIfAny();
        if (role && (*role == "system" || *role == "developer") && content)
            joined += *content;
    }
    return joined;
}

} // namespace

std::int64_t saturatingSum(std::int64_t a, std::int64_t b) noexcept
{
    return a > largest - b ? largest : a + b;
}

std::int64_t tokensOfLength(std::size_t utf16Units) noexcept
{
    const std::size_t tokens = utf16Units / 4 + (utf16Units % 4 != 0 ? 1 : 0);
    return tokens > static_cast<std::size_t>(largest) ? largest : static_cast<std::int64_t>(tokens);
}

std::int64_t tokensOfText(std::string_view text) noexcept { return tokensOfLength(Text::utf16Length(text)); }

std::int64_t messageTokens(const ChatMessage& message)
{
    const bool assistant = message.role == "assistant";
    std::size_t characters = 0;
    for (const JSON& item : message.content) {
        const std::string* type = JSON::member(item, "type").stringIfAny();
        if (!type)
            continue;
        std::size_t length = 0;
        if (*type == "text") {
            length = stringLength(JSON::member(item, "text"));
        } else if (*type == "image" && !assistant) {
            length = imageCharacters;
        } else if (*type == "thinking" && assistant) {
            length = stringLength(JSON::member(item, "thinking"));
        } else if (*type == "toolCall" && assistant) {
            const JSON* arguments = item.objectIfAny() ? item.objectIfAny()->find("arguments") : nullptr;
            std::string encoded = arguments ? JSON::encodedText(*arguments) : std::string();
            if (encoded.empty())
                encoded = "null";
            length = saturatingLength(stringLength(JSON::member(item, "name")), Text::utf16Length(encoded));
        }
        characters = saturatingLength(characters, length);
    }
    std::int64_t tokens = tokensOfLength(characters);
    if (message.contextNote)
        tokens = saturatingSum(tokens, tokensOfText(message.contextNote->text));
    return tokens;
}

std::int64_t contextTokens(const std::vector<ChatMessage>& messages, std::optional<std::int64_t> after)
{
    std::int64_t tokens = 0;
    for (std::size_t index = 0; index < messages.size(); ++index) {
        if (after && static_cast<std::int64_t>(index) <= *after)
            continue;
        if (messages[index].replayEligible)
            tokens = saturatingSum(tokens, messageTokens(messages[index]));
    }
    return tokens;
}

std::int64_t usageTotal(const std::optional<JSON>& usage)
{
    if (!usage)
        return 0;
    if (const std::optional<std::int64_t> total = JSON::nonNegativeInteger(JSON::member(*usage, "totalTokens"));
        total && *total > 0)
        return *total;
    std::int64_t sum = 0;
    for (const char* key : { "input", "output", "cacheRead", "cacheWrite" }) {
        const std::int64_t part = figure(*usage, key);
        // A sum that overflows is no measurement at all.
        if (sum > largest - part)
            return 0;
        sum += part;
    }
    return sum;
}

ContextEstimate estimate(const std::vector<ChatMessage>& messages)
{
    for (std::size_t index = messages.size(); index-- > 0;) {
        if (!isBaseline(messages[index]))
            continue;
        const auto at = static_cast<std::int64_t>(index);
        const std::int64_t usageTokens = usageTotal(messages[index].usage);
        const std::int64_t trailingTokens = contextTokens(messages, at);
        return { .tokens = saturatingSum(usageTokens, trailingTokens), .usageTokens = usageTokens,
            .trailingTokens = trailingTokens, .lastUsageIndex = at };
    }
    const std::int64_t tokens = contextTokens(messages);
    return { .tokens = tokens, .usageTokens = 0, .trailingTokens = tokens, .lastUsageIndex = std::nullopt };
}

std::optional<ContextEstimate> estimateSinceCompaction(const std::vector<ChatMessage>& messages)
{
    std::size_t checkpoint = messages.size();
    for (std::size_t index = messages.size(); index-- > 0;) {
        if (messages[index].kind == "compaction") {
            checkpoint = index;
            break;
        }
    }
    if (checkpoint == messages.size())
        return estimate(messages);
    std::set<std::string, std::less<>> kept;
    if (messages[checkpoint].compaction) {
        for (const JSON& id : JSON::arrayElements(JSON::member(*messages[checkpoint].compaction, "keptIDs"))) {
            if (const std::string* text = id.stringIfAny())
                kept.insert(*text);
        }
    }
    for (std::size_t index = messages.size(); index-- > checkpoint + 1;) {
        if (kept.contains(messages[index].id))
            continue;
        if (isBaseline(messages[index]))
            return estimate(messages);
    }
    return std::nullopt;
}

std::optional<JSON> normalizedUsage(const JSON& usage, std::string_view api)
{
    std::int64_t input = 0;
    std::int64_t total = 0;
    const std::int64_t output = figure(usage, "output");
    const std::int64_t cacheRead = figure(usage, "cacheRead");
    const std::int64_t cacheWrite = figure(usage, "cacheWrite");
    if (JSON::isObject(JSON::member(usage, "raw"))) {
        input = figure(usage, "input");
        if (api == "anthropic-messages") {
            total = saturatingSum(saturatingSum(input, output), saturatingSum(cacheRead, cacheWrite));
        } else {
            input = lessCache(input, cacheRead, cacheWrite);
            total = figure(usage, "total");
        }
    } else {
        bool reportsAnything = false;
        for (const char* key : { "input", "inputIncludingCache", "output", "total" })
            reportsAnything = reportsAnything || !JSON::isNull(JSON::member(usage, key));
        if (!reportsAnything)
            return std::nullopt;
        const JSON& includingCache = JSON::member(usage, "inputIncludingCache");
        input = lessCache(JSON::isNull(includingCache) ? figure(usage, "input") : figure(usage, "inputIncludingCache"),
            cacheRead, cacheWrite);
        total = figure(usage, "total");
    }
    return JSON::makeObject({ { "input", JSON(input) }, { "output", JSON(output) }, { "cacheRead", JSON(cacheRead) },
        { "cacheWrite", JSON(cacheWrite) }, { "totalTokens", JSON(total) } });
}

std::int64_t itemTokens(const JSON& item)
{
    if (const std::string* text = item.stringIfAny())
        return tokensOfText(*text);
    if (const JSON::Array* elements = item.arrayIfAny()) {
        std::int64_t tokens = 0;
        for (const JSON& element : *elements)
            tokens = saturatingSum(tokens, itemTokens(element));
        return tokens;
    }
    if (!item.objectIfAny())
        return 0;
    const std::string type = JSON::stringValue(JSON::member(item, "type")).value_or(std::string());
    if (type == "input_image")
        return inputImageTokens;
    std::int64_t tokens = 0;
    if (type == "reasoning")
        tokens = tokensOfLength(stringLength(JSON::member(item, "encrypted_content")));
    if (type == "function_call" || type == "function_call_output") {
        const std::size_t length = stringLength(JSON::member(item, "call_id"));
        if (length > freeCallIDLength)
            tokens = saturatingSum(tokens, tokensOfLength(length));
    }
    for (const char* key : { "text", "refusal", "content", "summary", "arguments", "output" })
        tokens = saturatingSum(tokens, itemTokens(JSON::member(item, key)));
    return tokens;
}

std::int64_t inputTokens(const std::vector<JSON>& items)
{
    std::int64_t tokens = 0;
    for (const JSON& item : items)
        tokens = saturatingSum(tokens, saturatingSum(itemOverhead, itemTokens(item)));
    return tokens;
}

std::int64_t instructionTokens(const JSON& body)
{
    std::int64_t tokens = tokensOfText(instructionText(body));
    const JSON& tools = JSON::member(body, "tools");
    if (const JSON::Array* list = tools.arrayIfAny(); list && !list->empty())
        tokens = saturatingSum(tokens, tokensOfText(JSON::encodedText(tools)));
    return tokens;
}

std::int64_t projectionTokens(const JSON& body)
{
    std::int64_t tokens = instructionTokens(body);
    for (const JSON& item : JSON::arrayElements(JSON::member(body, "input"))) {
        const std::string* role = JSON::member(item, "role").stringIfAny();
        if (role && (*role == "system" || *role == "developer"))
            continue;
        tokens = saturatingSum(tokens, saturatingSum(itemOverhead, itemTokens(item)));
    }
    return tokens;
}

} // namespace quix::TokenEstimates

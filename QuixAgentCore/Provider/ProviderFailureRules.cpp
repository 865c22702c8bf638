#include "Provider/ProviderFailureRules.h"


#include <array>
#include <cassert>
#include <vector>

namespace quix::QuixProviderRules {

namespace {

// Tried in this order; the first match decides.
constexpr std::array<std::string_view, 25> contextOverflowSources {
    R"(prompt is too long)",
    R"(request_too_large)",
    R"(input is too long for requested model)",
    R"(exceeds the context window)",
    R"(exceeds (?:the )?(?:model'?s )?maximum context length(?: of [\d,]+ tokens?|\s*\([\d,]+\)))",
    R"(input token count.*exceeds the maximum)",
    R"(maximum prompt length is \d+)",
    R"(reduce the length of the messages)",
    R"(maximum context length is \d+ tokens)",
    R"(exceeds (?:the )?maximum allowed input length of [\d,]+ tokens?)",
    R"(input \(\d+ tokens\) is longer than the model'?s context length \(\d+ tokens\))",
    R"(exceeds the limit of \d+)",
    R"(exceeds the available context size)",
    R"(greater than the context length)",
    R"(context window exceeds limit)",
    R"(exceeded model token limit)",
    R"(too large for model with \d+ maximum context length)",
    R"(prompt has [\d,]+ tokens?, but the configured context size is [\d,]+ tokens?)",
    R"(model_context_window_exceeded)",
    R"(prompt too long; exceeded (?:max )?context length)",
    R"(range of input length should be)",
    R"(context[_ ]length[_ ]exceeded)",
    R"(too many tokens)",
    R"(token limit exceeded)",
    R"(^4(?:00|13)\s*(?:status code)?\s*\(no body\))",
};

// A match vetoes a context-overflow verdict.
constexpr std::array<std::string_view, 3> rateLimitSources {
    R"(^(Throttling error|Service unavailable):)",
    R"(rate limit)",
    R"(too many requests)",
};

constexpr std::array<std::string_view, 8> quotaAlternatives {
    "GoUsageLimitError", "FreeUsageLimitError", "Monthly usage limit reached", "available balance",
    "insufficient_quota", "out of budget", "quota exceeded", "billing",
};

// Forty-one alternatives. (The rule is sometimes described as having 42; the
// list itself has always had these 41.)
constexpr std::array<std::string_view, 41> transientAlternatives {
    "overloaded", "rate.?limit", "too many requests", "429", "500", "502", "503", "504", "524",
    "service.?unavailable", "server.?error", "internal.?error", "provider.?returned.?error",
    "exceeded request buffer limit while retrying upstream", "network.?error", "connection.?error",
    "connection.?refused", "connection.?lost", "other side closed", "fetch failed", "getaddrinfo", "ENOTFOUND",
    "EAI_AGAIN", "upstream.?connect", "reset before headers", "socket hang up", "socket connection was closed",
    "timed? out", "timeout", "terminated", "websocket.?closed", "websocket.?error", "ended without",
    "stream ended before message_stop", "stream ended before a terminal response event",
    "http2 request did not get a response", "retry delay", "you can retry your request", "try your request again",
    "please retry your request", "ResourceExhausted",
};

template<std::size_t N>
std::string joined(const std::array<std::string_view, N>& alternatives)
{
    std::string source;
    for (std::string_view alternative : alternatives) {
        // An empty alternative would match every text.
        assert(!alternative.empty());
        if (!source.empty())
            source.push_back('|');
        source.append(alternative);
    }
    return source;
}

template<std::size_t N>
std::vector<FailurePattern> compiledEach(const std::array<std::string_view, N>& sources)
{
    std::vector<FailurePattern> patterns;
    patterns.reserve(N);
    for (std::string_view source : sources)
        patterns.emplace_back(source);
    return patterns;
}

// Function-local statics: compiled once on first use under the language's
// initialisation guard, read-only afterwards.
const std::vector<FailurePattern>& contextOverflowPatterns()
{
    static const std::vector<FailurePattern> patterns = compiledEach(contextOverflowSources);
    return patterns;
}

const std::vector<FailurePattern>& rateLimitPatterns()
{
    static const std::vector<FailurePattern> patterns = compiledEach(rateLimitSources);
    return patterns;
}

bool anyMatches(const std::vector<FailurePattern>& patterns, std::string_view text)
{
    for (const FailurePattern& pattern : patterns) {
        if (pattern.matches(text))
            return true;
    }
    return false;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

FailurePattern::FailurePattern(std::string_view source)
    : expression_(source, RegularExpression::CaseSensitivity::insensitive, RegularExpression::Execution::machineCode)
{
    assert(expression_.isValid());
}

bool FailurePattern::matches(std::string_view text) const
{
    return expression_.isFoundIn(text);
}

const FailurePattern& quotaPattern()
{
    static const FailurePattern pattern(joined(quotaAlternatives));
    return pattern;
}

const FailurePattern& transientPattern()
{
    static const FailurePattern pattern(joined(transientAlternatives));
    return pattern;
}

bool isContextOverflow(std::string_view message)
{
    if (anyMatches(rateLimitPatterns(), message))
        return false;
    return anyMatches(contextOverflowPatterns(), message);
}

std::optional<std::int64_t> providerHTTPStatus(std::string_view message)
{
    constexpr std::string_view marker = "HTTP ";
    for (std::size_t at = message.find(marker); at != std::string_view::npos; at = message.find(marker, at + 1)) {
        const std::string_view digits = message.substr(at + marker.size(), 3);
        if (digits.size() == 3 && isDigit(digits[0]) && isDigit(digits[1]) && isDigit(digits[2]))
            return (digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0');
    }
    return std::nullopt;
}

std::string providerMessageText(const AgentError& error)
{
    if (error.providerMessage)
        return *error.providerMessage;
    if (error.code == "provider_transport" || error.code == "stream_backpressure")
        return "Connection error.";
    if (error.code == "incomplete_stream")
        return "OpenAI Responses stream ended before a terminal response event";
    if (error.code == "provider_http") {
        const std::optional<std::int64_t> status = providerHTTPStatus(error.message);
        return "OpenAI API error (" + (status ? std::to_string(*status) : std::string("unknown")) + "): " + error.message;
    }
    return error.message;
}

std::string incompleteMessage(const std::optional<std::string>& reason)
{
    if (!reason)
        return "Response incomplete without a provider reason";
    return "Response incomplete: " + *reason;
}

AgentError withProviderMessage(AgentError error, std::optional<std::string> providerMessage, bool discardIncompleteReply)
{
    if (providerMessage)
        error.providerMessage = std::move(providerMessage);
    if (discardIncompleteReply)
        error.discardIncompleteReply = true;
    return error;
}

bool isContextOverflowFailure(const AgentError& error)
{
    if (error.code == "provider_incomplete" || error.failure == ProviderFailure::reasoningRejected)
        return false;
    if (error.failure == ProviderFailure::inputContextExceeded
        || error.failure == ProviderFailure::inputPlusOutputContextExceeded)
        return true;
    return isContextOverflow(providerMessageText(error));
}

bool isRetryableFailure(const AgentError& error)
{
    if (error.code == "provider_incomplete" || error.failure == ProviderFailure::reasoningRejected
        || isContextOverflowFailure(error))
        return false;
    if (error.code == "provider_incomplete_unexplained")
        return true;
    const std::string text = providerMessageText(error);
    if (text.empty() || quotaPattern().matches(text))
        return false;
    return transientPattern().matches(text);
}

} // namespace quix::QuixProviderRules

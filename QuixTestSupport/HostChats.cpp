#include "QuixTestSupport/HostChats.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace quix::test {

std::string text(const JSON& value, std::string_view member)
{
    return JSON::stringValue(JSON::member(value, member)).value_or("<not a string>");
}

std::string failureOf(const JSON& reply)
{
    if (JSON::member(reply, "ok") == JSON(true))
        return "<succeeded> " + JSON::encodedText(reply);
    const JSON& error = JSON::member(reply, "error");
    return text(error, "code") + ": " + text(error, "message");
}

JSON resultOf(const JSON& reply)
{
    EXPECT_EQ(JSON::member(reply, "ok"), JSON(true)) << JSON::encodedText(reply);
    return JSON::member(reply, "result");
}

std::string contents(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

JSON gatewayProfile(const std::string& baseURL)
{
    JSON raw = JSON::parse(R"({"id":"work","api":"openai-responses","modelId":"gpt-5","providerId":"litellm",)"
                           R"("contextWindow":400000,"maxOutputTokens":32000})");
    JSON::setMember(raw, "baseUrl", JSON(baseURL));
    return raw;
}

JSON openChat(const std::string& sessionId, const std::string& baseURL, const std::optional<std::filesystem::path>& journal)
{
    JSON params = JSON::makeObject(
        { { "sessionId", JSON(sessionId) }, { "profile", gatewayProfile(baseURL) }, { "apiKey", JSON(std::string(gatewayKey)) } });
    if (journal)
        JSON::setMember(params, "path", JSON(journal->native()));
    return params;
}

} // namespace quix::test

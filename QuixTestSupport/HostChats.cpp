#include "QuixTestSupport/HostChats.h"

#include <gtest/gtest.h>

#include "QuixTestSupport/Waiting.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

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

std::vector<JSON> records(const std::filesystem::path& journal)
{
    std::vector<JSON> found;
    std::istringstream lines(contents(journal));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty())
            found.push_back(JSON::parse(line));
    }
    return found;
}

std::vector<JSON> messages(const std::filesystem::path& journal, const std::string& role)
{
    std::vector<JSON> found;
    for (const JSON& record : records(journal)) {
        if (text(record, "type") != "message" || text(JSON::member(record, "message"), "role") != role)
            continue;
        JSON message = JSON::member(record, "message");
        JSON::setMember(message, "id", JSON::member(record, "id"));
        found.push_back(std::move(message));
    }
    return found;
}

std::string textOf(const JSON& message)
{
    std::string joined;
    for (const JSON& part : JSON::arrayElements(JSON::member(message, "content"))) {
        if (text(part, "type") == "text")
            joined += text(part, "text");
    }
    return joined;
}

JSON snapshot(ProtocolDriver& host, const std::string& baseURL, const std::string& sessionId)
{
    return resultOf(host.command("session.open", openChat(sessionId, baseURL)));
}

void submit(ProtocolDriver& host, const std::string& baseURL, const std::string& message)
{
    (void)resultOf(host.command("session.open", openChat("chat-1", baseURL)));
    (void)resultOf(host.command("turn.submit",
        JSON::makeObject({ { "clientTurnId", JSON("t-1") }, { "text", JSON(message) } }), std::string("chat-1")));
}

void startTurn(ProtocolDriver& host, const Project& project, const std::string& baseURL, const std::string& message)
{
    ASSERT_EQ(text(host.hello(), "kind"), "ready");
    (void)resultOf(host.command("workspace.open", project.workspace()));
    submit(host, baseURL, message);
}

JSON restingWhen(ProtocolDriver& host, const std::string& baseURL, const std::function<bool(const JSON&)>& rested)
{
    JSON settled;
    const bool cameToRest = waitUntil([&] {
        settled = snapshot(host, baseURL);
        return rested(settled);
    });
    EXPECT_TRUE(cameToRest) << JSON::encodedText(settled);
    return settled;
}

ProtocolDriver::Options isolatedHost(const Project& project)
{
    ProtocolDriver::Options options;
    const char* path = std::getenv("PATH");
    options.environment = std::vector<std::string> {
        "HOME=" + (project.base / "home").string(),
        "PATH=" + std::string(path ? path : "/usr/bin:/bin"),
        "LANG=C.UTF-8",
    };
    return options;
}

} // namespace quix::test

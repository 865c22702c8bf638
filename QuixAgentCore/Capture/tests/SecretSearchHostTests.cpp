// The secrets of a chat's connection never appear in the clear in anything
// the real host stores or sends: a chat whose API key, configured key headers
// and endpoint query each carry a distinct secret runs a turn on the loopback
// gateway (a streamed reply that echoes secrets and calls a tool), with the
// capture protocol on; then every byte under the project's state folders, on
// the host's output and error streams, and in the capture packets (slices
// decoded) is searched for each secret.
//
// Chats whose profile names a key header the transport owns, a header name
// outside the header alphabet, or an endpoint with a query are refused; their
// refusals are searched the same way.

#include "QuixTestSupport/HostChats.h"
#include "QuixTestSupport/ProtocolDriver.h"
#include "QuixTestSupport/Waiting.h"

#include "Capture/CaptureCredentials.h"
#include "Values/Base64.h"
#include "Values/JSON.h"
#include "fake-gateway/FakeGateway.h"
#include "fake-gateway/ResponsesStream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace quix {
namespace {

namespace fs = std::filesystem;
using test::contents;
using test::Project;
using test::ProtocolDriver;
using test::resultOf;
using test::text;

// One secret per way a chat can carry one.
const std::string apiKeySecret = "sk-search-apikey-1111aaaa";
const std::string apikeyHeaderSecret = "hdr-apikey-2222bbbb";
const std::string tokenHeaderSecret = "hdr-gateway-token-3333cccc";
const std::string xApiKeySecret = "hdr-x-api-key-4444dddd";
const std::string underscoreSecret = "hdr-x_api_key-5555eeee";
const std::string querySecret = "qry-api_key-6666ffff";
const std::string shortQuerySecret = "qry-key-7777abab";

const std::vector<std::string> allSecrets { apiKeySecret, apikeyHeaderSecret, tokenHeaderSecret, xApiKeySecret,
    underscoreSecret, querySecret, shortQuerySecret };

JSON profileWith(const std::string& baseURL, const JSON& headers)
{
    JSON profile = test::gatewayProfile(baseURL);
    if (!JSON::isNull(headers))
        JSON::setMember(profile, "headers", headers);
    return profile;
}

JSON openParams(const std::string& sessionId, const JSON& profile)
{
    return JSON::makeObject({ { "sessionId", JSON(sessionId) }, { "profile", profile }, { "apiKey", JSON(apiKeySecret) } });
}

// Acknowledges every capture frame the host wrote that was not acknowledged
// yet, as the application does, and keeps each frame's packet bytes (a
// sliced packet's slices decoded) for the search.
class CaptureReader {
public:
    void acknowledge(ProtocolDriver& host)
    {
        std::istringstream lines(host.standardOutput());
        for (std::string line; std::getline(lines, line);) {
            if (line.find("\"capture\"") == std::string::npos)
                continue;
            JSON frame;
            try {
                frame = JSON::parse(line);
            } catch (...) {
                continue;
            }
            if (text(frame, "kind") != "capture")
                continue;
            const std::string transferId = text(frame, "transferId");
            if (!acknowledged_.insert(transferId).second)
                continue;
            ++frames_;
            const JSON& chunk = JSON::member(frame, "chunk");
            if (JSON::isObject(chunk))
                decoded_ += base64Decoded(text(chunk, "bytes")).value_or("<undecodable slice>");
            (void)host.sendFrame(JSON::makeObject({ { "v", JSON(1) }, { "kind", JSON("capture.ack") },
                { "hostEpoch", JSON(host.hostEpoch()) }, { "transferId", JSON(transferId) }, { "accepted", JSON(true) } }));
        }
    }

    [[nodiscard]] int frames() const { return frames_; }
    [[nodiscard]] const std::string& decodedSlices() const { return decoded_; }

private:
    std::set<std::string> acknowledged_;
    std::string decoded_;
    int frames_ { 0 };
};

// Every regular file under `root`, with its bytes.
std::vector<std::pair<fs::path, std::string>> filesUnder(const fs::path& root)
{
    std::vector<std::pair<fs::path, std::string>> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file())
            found.emplace_back(entry.path(), contents(entry.path()));
    }
    return found;
}

void expectNoSecretIn(const std::string& where, const std::string& bytes)
{
    for (const std::string& secret : allSecrets) {
        const std::size_t at = bytes.find(secret);
        EXPECT_EQ(at, std::string::npos) << secret << " in the clear in " << where << ": …"
                                         << bytes.substr(at == std::string::npos ? 0 : (at > 80 ? at - 80 : 0), 200) << "…";
    }
}

TEST(SecretSearch, NoSecretOfAChatsConnectionIsStoredOrSentInTheClear)
{
    Project project;
    fakegateway::FakeGateway gateway;
    gateway.start();
    // The reply echoes secrets where the conversation does not keep them (the
    // reported model and the usage object: both captured), written plain and
    // with escapes, and calls a tool; the second reply ends the turn.
    gateway.enqueue(fakegateway::ResponsesStream()
                        .model("gpt-5 " + tokenHeaderSecret)
                        .toolCall("call_ls", "ls", R"({"path":"."})")
                        .usageJSON(JSON::makeObject({ { "input_tokens", JSON(12) }, { "output_tokens", JSON(7) },
                            { "total_tokens", JSON(19) }, { "echo", JSON(apiKeySecret) },
                            { apikeyHeaderSecret, JSON("key \\/ " + apikeyHeaderSecret) } }))
                        .reply(fakegateway::Ending::done()));
    gateway.enqueue(fakegateway::ResponsesStream()
                        .text("Listed.")
                        .usage({ .inputTokens = 30, .outputTokens = 3 })
                        .reply(fakegateway::Ending::done()));

    ProtocolDriver host(test::isolatedHost(project));
    ASSERT_EQ(text(host.hello(), "kind"), "ready");
    JSON workspace = project.workspace();
    JSON::setMember(workspace, "captureProtocol", JSON(1));
    (void)resultOf(host.command("workspace.open", workspace));
    CaptureReader captures;

    // The chat that runs: the key, and two configured key headers.
    const JSON headers = JSON::makeObject({ { "apikey", JSON(apikeyHeaderSecret) }, { "X-Gateway-Token", JSON(tokenHeaderSecret) } });
    const JSON open = openParams("chat-1", profileWith(gateway.baseURL(), headers));
    (void)resultOf(host.command("session.open", open));
    (void)resultOf(host.command("turn.submit",
        JSON::makeObject({ { "clientTurnId", JSON("t-1") }, { "text", JSON("List the project.") } }), std::string("chat-1")));
    JSON settled;
    EXPECT_TRUE(test::waitUntil([&] {
        captures.acknowledge(host);
        settled = resultOf(host.command("session.open", open));
        return gateway.requestCount() == 2 && text(settled, "state") == "idle"
            && JSON::member(settled, "assistantMessageCount") == JSON(2);
    })) << JSON::encodedText(settled);
    // The gateway did receive the secrets: the search below is not vacuous.
    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("authorization"), "Bearer " + apiKeySecret);
    EXPECT_EQ(requests[0].header("apikey"), apikeyHeaderSecret);
    EXPECT_EQ(requests[0].header("x-gateway-token"), tokenHeaderSecret);

    // A key header the transport owns: the chat opens, its request is
    // refused before anything is sent.
    const JSON owned = openParams("chat-2", profileWith(gateway.baseURL(), JSON::makeObject({ { "X-Api-Key", JSON(xApiKeySecret) } })));
    (void)resultOf(host.command("session.open", owned));
    (void)resultOf(host.command("turn.submit",
        JSON::makeObject({ { "clientTurnId", JSON("t-2") }, { "text", JSON("Hello.") } }), std::string("chat-2")));
    JSON refused;
    EXPECT_TRUE(test::waitUntil([&] {
        captures.acknowledge(host);
        refused = resultOf(host.command("session.open", owned));
        return text(refused, "runStatus") != "running" && text(refused, "state") != "running"
            && !JSON::isNull(JSON::member(refused, "preflightError"));
    })) << JSON::encodedText(refused);
    EXPECT_EQ(gateway.requestCount(), 2);
    EXPECT_NE(JSON::encodedText(refused).find("Transport-owned header cannot be overridden"), std::string::npos)
        << JSON::encodedText(refused);

    // A header name with "_" and an endpoint with a query are refused at open.
    const JSON underscore
        = openParams("chat-3", profileWith(gateway.baseURL(), JSON::makeObject({ { "x_api_key", JSON(underscoreSecret) } })));
    EXPECT_EQ(test::failureOf(host.command("session.open", underscore)), "invalid_profile: Invalid header");
    const JSON query = openParams("chat-4",
        profileWith(gateway.baseURL() + "/v1?api_key=" + querySecret + "&key=" + shortQuerySecret, JSON()));
    EXPECT_EQ(test::failureOf(host.command("session.open", query)),
        "invalid_endpoint: Use HTTPS, or loopback HTTP, without URL credentials, query or fragment");

    // What the application may read back of the capture: the list, and of
    // each attempt its record, both masked bodies (decoded) and its events.
    std::string debugReplies;
    for (const std::string chat : { "chat-1", "chat-2" }) {
        const JSON list = host.command("debug.list", JSON::Object {}, chat);
        debugReplies += JSON::encodedText(list) + "\n";
        for (const JSON& record : JSON::arrayElements(JSON::member(JSON::member(list, "result"), "attempts"))) {
            const JSON attempt = JSON::makeObject({ { "attemptId", JSON::member(record, "attemptId") } });
            debugReplies += JSON::encodedText(host.command("debug.attempt", attempt, chat)) + "\n";
            debugReplies += JSON::encodedText(host.command("debug.raw-events", attempt, chat)) + "\n";
            for (const char* body : { "request", "response" }) {
                JSON params = attempt;
                JSON::setMember(params, "body", JSON(body));
                const JSON read = host.command("debug.body", params, chat);
                debugReplies += JSON::encodedText(read) + "\n";
                debugReplies += base64Decoded(text(JSON::member(read, "result"), "bytes")).value_or("") + "\n";
            }
        }
    }
    EXPECT_NE(debugReplies.find("List the project."), std::string::npos) << "the request body was read back";
    captures.acknowledge(host);

    ASSERT_TRUE(host.sendShutdown());
    const ProtocolDriver::Exit exit = host.waitForExit();
    EXPECT_EQ(exit.status, 0);
    captures.acknowledge(host);
    EXPECT_GT(captures.frames(), 0) << "no capture packet was sent";

    expectNoSecretIn("the host's standard output", host.standardOutput());
    expectNoSecretIn("the host's standard error", host.standardError() + exit.standardError);
    expectNoSecretIn("the capture slices", captures.decodedSlices());
    expectNoSecretIn("the debug replies", debugReplies);
    const auto files = filesUnder(project.base);
    EXPECT_FALSE(files.empty());
    bool journalSearched = false;
    for (const auto& [path, bytes] : files) {
        journalSearched = journalSearched || path.filename() == "chat-1.jsonl";
        expectNoSecretIn(path.string(), bytes);
    }
    EXPECT_TRUE(journalSearched);
    // The echoes were kept as their fingerprints and masks, not dropped.
    const std::string journal = contents(project.journal("chat-1"));
    EXPECT_NE(journal.find(CaptureCredentials::fingerprint(apiKeySecret)), std::string::npos) << journal;
}

// The next-request preview: the protocol's words stay readable although a
// secret ("put_t") occurs inside "input_text", while the draft and
// an instruction file that names another secret are fingerprinted.
TEST(SecretSearch, ThePreviewKeepsProtocolWordsAndRedactsItsSources)
{
    const std::string stageSecret = "stage-key-8888cdcd";
    Project project;
    project.folder.write("project/AGENTS.md", "Deploy with " + stageSecret + " only.");
    fakegateway::FakeGateway gateway;
    gateway.start();
    ProtocolDriver host(test::isolatedHost(project));
    ASSERT_EQ(text(host.hello(), "kind"), "ready");
    (void)resultOf(host.command("workspace.open", project.workspace()));
    const JSON headers = JSON::makeObject({ { "X-Team", JSON("put_t") }, { "X-Stage-Key", JSON(stageSecret) } });
    (void)resultOf(host.command("session.open", openParams("chat-1", profileWith(gateway.baseURL(), headers))));

    const JSON page = resultOf(host.command("context.preview",
        JSON::makeObject({ { "text", JSON("Send the output_text.") } }), std::string("chat-1")));
    EXPECT_EQ(JSON::member(page, "credentialsRedacted"), JSON(true));
    const auto section = [&](const std::string& name) {
        const JSON read = resultOf(host.command("context.preview.read",
            JSON::makeObject({ { "revision", JSON::member(page, "revision") }, { "section", JSON(name) } }), std::string("chat-1")));
        return text(read, "text");
    };
    const std::string request = section("request");
    const JSON body = JSON::parse(request);
    const JSON::Array& input = JSON::arrayElements(JSON::member(body, "input"));
    ASSERT_FALSE(input.empty()) << request;
    const JSON& draft = input.back();
    EXPECT_EQ(text(draft, "role"), "user") << request;
    const JSON::Array& parts = JSON::arrayElements(JSON::member(draft, "content"));
    ASSERT_FALSE(parts.empty()) << request;
    EXPECT_EQ(text(parts.front(), "type"), "input_text") << request;
    EXPECT_EQ(text(parts.front(), "text").rfind("[sha256:", 0), 0u) << request;

    const std::string sources = section("sources");
    EXPECT_NE(sources.find("[sha256:"), std::string::npos) << sources;
    EXPECT_EQ(sources.find(stageSecret), std::string::npos) << sources;
    EXPECT_EQ(request.find(stageSecret), std::string::npos) << request;
    ASSERT_TRUE(host.sendShutdown());
    EXPECT_EQ(host.waitForExit().status, 0);
}

} // namespace
} // namespace quix

// The context inspector's commands through the real host binary: the size
// report, and a preview prepared, paged, replaced and cleared. The chat's key
// and its header values never appear in what the host answers.

#include "QuixTestSupport/HostChats.h"
#include "QuixTestSupport/ProtocolDriver.h"

#include "Values/Digest.h"
#include "Values/JSON.h"
#include "fake-gateway/FakeGateway.h"
#include "fake-gateway/ResponsesStream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quix {
namespace {

using test::failureOf;
using test::gatewayKey;
using test::Project;
using test::ProtocolDriver;
using test::resultOf;
using test::text;

const std::string headerSecret = "hdr-secret-4711";
const std::string profileSecret = "prof-secret-0815";
const std::string chat = "chat-1";

// A chat of the gateway whose profile adds headers, one of them a key under
// an unusual spelling.
JSON openParams(const std::string& baseURL)
{
    JSON params = test::openChat(chat, baseURL);
    JSON profile = JSON::member(params, "profile");
    JSON::setMember(profile, "headers",
        JSON::makeObject({ { "X-Api-Key", JSON(headerSecret) }, { "X-Team", JSON("blue") } }));
    JSON::setMember(profile, "api_key", JSON(profileSecret));
    JSON::setMember(params, "profile", profile);
    return params;
}

void openChat(ProtocolDriver& host, const Project& project, const fakegateway::FakeGateway& gateway)
{
    ASSERT_EQ(text(host.hello(), "kind"), "ready");
    (void)resultOf(host.command("workspace.open", project.workspace()));
    (void)resultOf(host.command("session.open", openParams(gateway.baseURL())));
}

JSON onChat(ProtocolDriver& host, std::string_view method, const JSON& params = JSON(JSON::Object {}))
{
    return host.command(method, params, chat);
}

void expectNoSecret(const JSON& reply)
{
    const std::string written = JSON::encodedText(reply);
    EXPECT_EQ(written.find(std::string(gatewayKey)), std::string::npos) << written;
    EXPECT_EQ(written.find(headerSecret), std::string::npos) << written;
    EXPECT_EQ(written.find(profileSecret), std::string::npos) << written;
}

JSON read(const std::string& revision, JSON extra = JSON(JSON::Object {}))
{
    JSON::setMember(extra, "revision", JSON(revision));
    return extra;
}

const std::string expiredOrReplaced
    = "context_preview_expired: This context snapshot expired or was replaced. Refresh to inspect the current context.";

TEST(HostContext, TheReportShowsTheProfileWithoutCredentialsAndAPendingFigure)
{
    Project project;
    fakegateway::FakeGateway gateway;
    gateway.start();
    ProtocolDriver host;
    openChat(host, project, gateway);

    const JSON reply = onChat(host, "context.info");
    const JSON report = resultOf(reply);
    expectNoSecret(reply);
    std::vector<std::string> keys;
    for (const JSONMember& member : JSON::objectMembers(report))
        keys.push_back(member.key);
    EXPECT_EQ(keys,
        (std::vector<std::string> { "captureMode", "context", "contextSource", "cumulative", "effectiveModel",
            "effectiveThinkingLevel", "headerNames", "latestAttemptId", "latestMetrics", "latestUsage", "liveTokenRate",
            "outputReserve", "profile", "provenance", "resources", "run" }));
    EXPECT_EQ(JSON::encodedText(JSON::member(report, "headerNames")), R"(["X-Api-Key","X-Team"])");
    EXPECT_FALSE(JSON::objectMembers(JSON::member(report, "profile")).contains("headers"));
    EXPECT_EQ(text(JSON::member(report, "profile"), "modelId"), "gpt-5");
    EXPECT_EQ(text(report, "contextSource"),
        "Last reply's reported tokens, plus about 4 characters per token for the messages since; configured capacity");
    EXPECT_TRUE(JSON::isNull(JSON::member(report, "liveTokenRate")));
    EXPECT_EQ(text(report, "effectiveModel"), "gpt-5");
    EXPECT_EQ(JSON::member(report, "outputReserve"), JSON(32000));
    const JSON& context = JSON::member(report, "context");
    EXPECT_EQ(text(context, "state"), "pending");
    EXPECT_EQ(text(context, "source"), "Prepared request calculation pending");
    EXPECT_TRUE(JSON::isNull(JSON::member(context, "tokens")));
    EXPECT_EQ(JSON::member(context, "estimated"), JSON(true));
    EXPECT_EQ(JSON::member(context, "contextWindow"), JSON(400000));
    EXPECT_EQ(JSON::member(context, "outputBudget"), JSON::member(context, "outputReserve"));
    EXPECT_EQ(JSON::encodedText(JSON::member(report, "resources")), R"({"appliedRevision":null})");
    ASSERT_TRUE(host.sendShutdown());
    EXPECT_EQ(host.waitForExit().status, 0);
}

TEST(HostContext, APreviewIsPagedReplacedAndClearedByItsRevision)
{
    Project project;
    fakegateway::FakeGateway gateway;
    gateway.start();
    ProtocolDriver host;
    openChat(host, project, gateway);

    // An empty draft previews the context alone.
    const JSON empty = resultOf(onChat(host, "context.preview"));
    EXPECT_EQ(text(empty, "mode"), "prepared-next-request");
    EXPECT_EQ(JSON::member(empty, "draftIncluded"), JSON(false));
    EXPECT_EQ(JSON::member(empty, "inputItems"), JSON(0));
    EXPECT_EQ(JSON::member(empty, "totalItems"), JSON(4));
    const std::string first = text(empty, "revision");

    const JSON reply = onChat(host, "context.preview", JSON::makeObject({ { "text", JSON("Draft words") } }));
    expectNoSecret(reply);
    const JSON page = JSON::member(reply, "result");
    EXPECT_EQ(JSON::member(page, "draftIncluded"), JSON(true));
    EXPECT_EQ(JSON::member(page, "draftDeferred"), JSON(false));
    EXPECT_EQ(JSON::member(page, "dispatched"), JSON(false));
    EXPECT_EQ(JSON::member(page, "inputItems"), JSON(1));
    EXPECT_EQ(JSON::member(page, "totalItems"), JSON(5));
    EXPECT_TRUE(JSON::isNull(JSON::member(page, "next")));
    EXPECT_EQ(text(page, "model"), "gpt-5");
    EXPECT_EQ(text(page, "inputBinding"), text(empty, "inputBinding"));
    const std::string second = text(page, "revision");
    ASSERT_NE(first, second);
    EXPECT_EQ(gateway.requestCount(), 0);

    // The replaced preview is gone; the new one reads.
    EXPECT_EQ(failureOf(onChat(host, "context.preview.read", read(first))), expiredOrReplaced);
    EXPECT_EQ(failureOf(onChat(host, "context.preview.read", JSON::Object {})), expiredOrReplaced);
    const JSON request = onChat(host, "context.preview.read", read(second, JSON::makeObject({ { "section", JSON("request") } })));
    expectNoSecret(request);
    EXPECT_NE(text(JSON::member(request, "result"), "text").find("Draft words"), std::string::npos);
    EXPECT_EQ(text(JSON::member(request, "result"), "section"), "request");
    const JSON items = resultOf(onChat(host, "context.preview.read", read(second, JSON::makeObject({ { "itemOffset", JSON(5) } }))));
    EXPECT_EQ(JSON::encodedText(JSON::member(items, "items")), "[]");
    EXPECT_TRUE(JSON::isNull(JSON::member(items, "next")));

    struct Refusal {
        JSON params;
        std::string failure;
    };
    const std::vector<Refusal> refusals {
        { JSON::makeObject({ { "itemOffset", JSON(6) } }), "invalid_range: Context item offset is out of range" },
        { JSON::makeObject({ { "itemOffset", JSON(-1) } }), "invalid_range: Invalid numeric range" },
        { JSON::makeObject({ { "itemOffset", JSON(1.5) } }), "invalid_range: Invalid numeric range" },
        { JSON::makeObject({ { "section", JSON(std::string(65, 's')) } }), "invalid_params: Invalid context section" },
        { JSON::makeObject({ { "section", JSON("") } }), "invalid_params: Invalid context section" },
        { JSON::makeObject({ { "section", JSON(3) } }), "invalid_params: Invalid context section" },
        { JSON::makeObject({ { "section", JSON("input:1") } }), "invalid_range: Unknown context item" },
        { JSON::makeObject({ { "section", JSON("everything") } }), "invalid_range: Unknown context item" },
        { JSON::makeObject({ { "section", JSON("tools") }, { "offset", JSON(134217729) } }), "invalid_range: Invalid numeric range" },
    };
    for (const Refusal& refusal : refusals)
        EXPECT_EQ(failureOf(onChat(host, "context.preview.read", read(second, refusal.params))), refusal.failure)
            << JSON::encodedText(refusal.params);

    // A draft that holds the chat's key is previewed with the key masked.
    const JSON leaking = onChat(host, "context.preview",
        JSON::makeObject({ { "text", JSON("my key is " + std::string(gatewayKey) + " and " + headerSecret) } }));
    expectNoSecret(leaking);
    EXPECT_EQ(JSON::member(JSON::member(leaking, "result"), "credentialsRedacted"), JSON(true));
    EXPECT_EQ(JSON::member(page, "credentialsRedacted"), JSON(false));
    const std::string third = text(JSON::member(leaking, "result"), "revision");
    expectNoSecret(onChat(host, "context.preview.read", read(third, JSON::makeObject({ { "section", JSON("input:0") } }))));
    expectNoSecret(onChat(host, "context.preview.read", read(third, JSON::makeObject({ { "section", JSON("request") } }))));
    EXPECT_EQ(failureOf(onChat(host, "context.preview.read", read(second))), expiredOrReplaced);

    // Clearing needs the preview's own revision; it always acknowledges.
    const std::string accepted = R"({"accepted":true})";
    EXPECT_EQ(JSON::encodedText(resultOf(onChat(host, "context.preview.clear"))), accepted);
    EXPECT_EQ(JSON::encodedText(resultOf(onChat(host, "context.preview.clear", JSON::makeObject({ { "revision", JSON(5) } })))), accepted);
    EXPECT_EQ(JSON::encodedText(resultOf(onChat(host, "context.preview.clear", read(first)))), accepted);
    (void)resultOf(onChat(host, "context.preview.read", read(third)));
    EXPECT_EQ(JSON::encodedText(resultOf(onChat(host, "context.preview.clear", read(third)))), accepted);
    EXPECT_EQ(failureOf(onChat(host, "context.preview.read", read(third))), expiredOrReplaced);
    ASSERT_TRUE(host.sendShutdown());
    EXPECT_EQ(host.waitForExit().status, 0);
}

TEST(HostContext, ADraftIsLimitedAndAnImageNeedsAModelThatTakesImages)
{
    Project project;
    fakegateway::FakeGateway gateway;
    gateway.start();
    ProtocolDriver host;
    openChat(host, project, gateway);

    const JSON atLimit = JSON::makeObject({ { "text", JSON(std::string(262144, 'a')) } });
    EXPECT_EQ(JSON::member(resultOf(onChat(host, "context.preview", atLimit)), "draftIncluded"), JSON(true));
    const JSON overLimit = JSON::makeObject({ { "text", JSON(std::string(262145, 'a')) } });
    EXPECT_EQ(failureOf(onChat(host, "context.preview", overLimit)),
        "message_limit: Draft exceeds the supported submission limit");
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(24, '\0');
    const std::filesystem::path file = project.root / "shot.png";
    std::ofstream(file, std::ios::binary) << png;
    const JSON image = JSON::makeObject({ { "attachments",
        JSON::makeArray({ JSON::makeObject({ { "path", JSON(file.native()) }, { "mimeType", JSON("image/png") },
            { "bytes", JSON(png.size()) }, { "sha256", JSON(sha256Hex(png)) } }) }) } });
    EXPECT_EQ(failureOf(onChat(host, "context.preview", image)),
        "unsupported_image: Selected model does not declare image support");
    EXPECT_EQ(failureOf(onChat(host, "context.preview", JSON::makeObject({ { "model", JSON(5) } }))),
        "invalid_params: Invalid model override");
    // The skill selection's refusal passes through unchanged; the previous
    // preview stays.
    const std::string kept = text(resultOf(onChat(host, "context.preview")), "revision");
    const JSON skill = JSON::makeObject({ { "skills",
        JSON::makeArray({ JSON::makeObject({ { "id", JSON("s1") }, { "name", JSON("Review") } }) }) } });
    EXPECT_EQ(failureOf(onChat(host, "context.preview", skill)),
        "skill_changed: A selected skill is no longer available. Remove it from the message, or choose another.");
    (void)resultOf(onChat(host, "context.preview.read", read(kept)));
    ASSERT_TRUE(host.sendShutdown());
    EXPECT_EQ(host.waitForExit().status, 0);
}

TEST(HostContext, WhileATurnRunsThePreviewShowsItsContextAndDefersTheDraft)
{
    using namespace std::chrono_literals;
    Project project;
    fakegateway::FakeGateway gateway;
    gateway.start();
    // The reply stalls before its first piece, so the turn stays running.
    gateway.enqueue(fakegateway::ResponsesStream().text("Later.").reply(fakegateway::Ending::done()).stallBetweenWrites("hold", 30s));
    ProtocolDriver host;
    // A chat whose requests really go out: the transport keeps its own key
    // header, so this profile adds none.
    ASSERT_NO_FATAL_FAILURE(test::startTurn(host, project, gateway.baseURL(), "Question one"));
    ASSERT_TRUE(gateway.waitForStalls("hold", 1, 20s));

    const JSON reply = onChat(host, "context.preview", JSON::makeObject({ { "text", JSON("Next draft") }, { "model", JSON("other-model") } }));
    expectNoSecret(reply);
    const JSON page = resultOf(reply);
    EXPECT_EQ(text(page, "mode"), "active-context");
    EXPECT_EQ(JSON::member(page, "draftIncluded"), JSON(false));
    EXPECT_EQ(JSON::member(page, "draftDeferred"), JSON(true));
    // The running turn's settings apply, not the command's.
    EXPECT_EQ(text(page, "model"), "gpt-5");
    const JSON request = resultOf(onChat(host, "context.preview.read",
        JSON::makeObject({ { "revision", JSON(text(page, "revision")) }, { "section", JSON("request") } })));
    EXPECT_NE(text(request, "text").find("Question one"), std::string::npos);
    EXPECT_EQ(text(request, "text").find("Next draft"), std::string::npos);

    const JSON empty = resultOf(onChat(host, "context.preview"));
    EXPECT_EQ(JSON::member(empty, "draftDeferred"), JSON(false));
    EXPECT_EQ(JSON::member(empty, "draftIncluded"), JSON(false));
    EXPECT_EQ(failureOf(onChat(host, "context.preview", JSON::makeObject({ { "text", JSON(std::string(262145, 'a')) } }))),
        "message_limit: Draft exceeds the supported submission limit");
    EXPECT_EQ(failureOf(onChat(host, "context.preview", JSON::makeObject({ { "model", JSON(5) } }))),
        "invalid_params: Invalid model override");
    EXPECT_EQ(gateway.requestCount(), 1);

    gateway.release("hold", 100);
    ASSERT_TRUE(host.sendShutdown());
    EXPECT_EQ(host.waitForExit().status, 0);
}

} // namespace
} // namespace quix

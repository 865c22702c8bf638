#include "ProviderValues/RoutingContract.h"

#include "QuixTestSupport/Matchers.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

using test::ThrowsAgentError;

constexpr const char* boundedTextMessage = "Routing settings require bounded text fields from your gateway contract";
constexpr const char* policyMessage = "Choose a reasoning replay policy";
constexpr const char* headerMessage
    = "Metadata headers need a deployment reference and cannot expose authentication or transport fields";
constexpr const char* identitiesMessage = "A metadata header cannot represent several different identities";
constexpr const char* pinnedMessage = "Native state replay requires an expected model and an explicit gateway contract "
                                      "guaranteeing a compatible fixed route";

TEST(RoutingContract, AbsentRoutingIsAnEmptyContractThatAsks)
{
    const RoutingContract contract = RoutingContract::parse(JSON());
    EXPECT_EQ(JSON::encodedText(contract.raw), "{}");
    EXPECT_EQ(contract.policy, "ask");
    EXPECT_EQ(contract.evidenceHeaderNames(), (std::set<std::string> { "x-litellm-model-group", "x-litellm-model-name" }));
}

TEST(RoutingContract, ParsesOrRefusesInOrder)
{
    struct Case { const char* name; std::string routing; const char* message; const char* policy; };  // message null: accepted
    const Case cases[] = {
        {"empty object", R"({})", nullptr, "ask"},
        {"portable", R"({"replayPolicy":"portable"})", nullptr, "portable"},
        {"mixed-case header with reference", R"({"reference":"ref-1","modelHeader":"X-Upstream-Model"})", nullptr, "ask"},
        {"all four headers", R"({"reference":"r","modelHeader":"a","deploymentHeader":"b","groupHeader":"c","cacheHeader":"d"})", nullptr, "ask"},
        {"pinned with model and contract", R"({"replayPolicy":"pinned","expectedModel":"gpt-5","replayContract":"fixed route"})", nullptr, "pinned"},
        {"not an object", R"(["reference"])", boundedTextMessage, nullptr},
        {"a text", R"("ask")", boundedTextMessage, nullptr},
        {"unknown key", R"({"reference":"r","region":"eu"})", boundedTextMessage, nullptr},
        {"number value", R"({"reference":5})", boundedTextMessage, nullptr},
        {"null value", R"({"reference":null})", boundedTextMessage, nullptr},
        {"empty text", R"({"reference":""})", boundedTextMessage, nullptr},
        {"513 bytes", R"({"reference":")" + std::string(513, 'r') + R"("})", boundedTextMessage, nullptr},
        {"line feed", R"({"reference":"a\nb"})", boundedTextMessage, nullptr},
        {"delete byte", "{\"reference\":\"a\x7f\"}", boundedTextMessage, nullptr},
        {"unknown policy checked before headers", R"({"replayPolicy":"always","modelHeader":"token"})", policyMessage, nullptr},
        {"header without reference", R"({"modelHeader":"x-model"})", headerMessage, nullptr},
        {"header holding key", R"({"reference":"r","groupHeader":"x-api-key"})", headerMessage, nullptr},
        {"header holding token", R"({"reference":"r","deploymentHeader":"X-Token-Route"})", headerMessage, nullptr},
        {"authorization header", R"({"reference":"r","modelHeader":"Authorization"})", headerMessage, nullptr},
        {"cookie header", R"({"reference":"r","cacheHeader":"set-cookie"})", headerMessage, nullptr},
        {"host header", R"({"reference":"r","cacheHeader":"host"})", headerMessage, nullptr},
        {"content-length header", R"({"reference":"r","modelHeader":"content-length"})", headerMessage, nullptr},
        {"underscore in header", R"({"reference":"r","modelHeader":"x_model"})", headerMessage, nullptr},
        {"129-byte header", R"({"reference":"r","modelHeader":")" + std::string(129, 'm') + R"("})", headerMessage, nullptr},
        {"one header twice", R"({"reference":"r","modelHeader":"x-route","groupHeader":"X-Route"})", identitiesMessage, nullptr},
        {"pinned without contract", R"({"replayPolicy":"pinned","expectedModel":"gpt-5"})", pinnedMessage, nullptr},
        {"pinned without model", R"({"replayPolicy":"pinned","replayContract":"c"})", pinnedMessage, nullptr},
        {"pinned with 257-byte model", R"({"replayPolicy":"pinned","replayContract":"c","expectedModel":")" + std::string(257, 'm') + R"("})", pinnedMessage, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const JSON routing = JSON::parse(c.routing);
        if (!c.message) {
            const RoutingContract contract = RoutingContract::parse(routing);
            EXPECT_EQ(contract.policy, c.policy);
            EXPECT_TRUE(JSON::equals(contract.raw, routing));
            continue;
        }
        EXPECT_THAT([&] { (void)RoutingContract::parse(routing); }, ThrowsAgentError("routing_contract", c.message));
    }
}

TEST(RoutingContract, PinnedModelOf256BytesIsAccepted)
{
    JSON routing = JSON::parse(R"({"replayPolicy":"pinned","replayContract":"c"})");
    JSON::setMember(routing, "expectedModel", std::string(256, 'm'));
    EXPECT_EQ(RoutingContract::parse(routing).policy, "pinned");
}

TEST(RoutingContract, NamesHeadersLowerCased)
{
    const RoutingContract contract = RoutingContract::parse(JSON::parse(
        R"({"reference":"r","modelHeader":"X-Upstream-Model","groupHeader":"X-Group","cacheHeader":"X-Cache"})"));
    EXPECT_EQ(contract.headerNames({ "groupHeader", "deploymentHeader", "modelHeader" }),
        (std::vector<std::string> { "x-group", "x-upstream-model" }));
    EXPECT_EQ(contract.evidenceHeaderNames(), (std::set<std::string> { "x-cache", "x-group", "x-litellm-model-group",
                                                  "x-litellm-model-name", "x-upstream-model" }));
}

} // namespace
} // namespace quix

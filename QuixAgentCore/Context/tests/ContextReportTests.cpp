#include "Context/ContextReport.h"

#include "ProviderValues/Profile.h"
#include "Session/AgentSession.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quix {
namespace {

struct NameCase {
    const char* name;
    bool sensitive;
};

TEST(ContextReportTests, SensitiveNamesMatchWithoutCaseOrSeparators)
{
    const std::vector<NameCase> cases {
        { "Authorization", true },
        { "authorization", true },
        { "api_key", true },
        { "apiKey", true },
        { "x-api-key", true },
        { "apikey", true },
        { "X_Api_Key", true },
        { "API-KEY", true },
        { "key", true },
        { "Token", true },
        { "access_token", true },
        { "headers", true },
        { "Headers", true },
        { "secret", true },
        { "password", true },
        { "model", false },
        { "thinkingLevel", false },
        { "keyboard", false },
        { "maxOutputTokens", false },
        { "contextWindow", false },
        { "", false },
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(ContextReport::isSensitiveName(c.name), c.sensitive) << c.name;
}

TEST(ContextReportTests, PublicProfileLeavesOutCredentialsAtEveryDepth)
{
    const JSON raw = JSON::parse(R"({
        "model": "m1",
        "apiKey": "sk-1", "X_Api_Key": "sk-2", "authorization": "Bearer sk-3", "token": "t", "key": "k",
        "headers": {"X-A": "secret-a"},
        "compat": {"api_key": "sk-4", "supportsMaxOutputTokens": true},
        "extra": [{"Access-Token": "sk-5", "name": "n"}]
    })");
    const JSON shown = ContextReport::publicProfile(raw);
    EXPECT_EQ(JSON::encodedText(shown),
        R"({"compat":{"supportsMaxOutputTokens":true},"extra":[{"name":"n"}],"model":"m1"})");
    const std::string text = JSON::encodedText(shown);
    for (const char* secret : { "sk-1", "sk-2", "sk-3", "sk-4", "sk-5", "secret-a" })
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST(ContextReportTests, PublicProfileOfANonObjectIsEmpty)
{
    EXPECT_EQ(JSON::encodedText(ContextReport::publicProfile(JSON("text"))), "{}");
    EXPECT_EQ(JSON::encodedText(ContextReport::publicProfile(JSON())), "{}");
}

TEST(ContextReportTests, HeaderNamesAreSortedAndEmptyWithoutHeaders)
{
    EXPECT_EQ(JSON::encodedText(ContextReport::headerNames(JSON::parse(R"({"headers":{"X-B":"1","X-A":"2"}})"))),
        R"(["X-A","X-B"])");
    EXPECT_EQ(JSON::encodedText(ContextReport::headerNames(JSON::parse(R"({"model":"m"})"))), "[]");
    EXPECT_EQ(JSON::encodedText(ContextReport::headerNames(JSON::parse(R"({"headers":"x"})"))), "[]");
    EXPECT_EQ(JSON::encodedText(ContextReport::headerNames(JSON("raw"))), "[]");
}

TEST(ContextReportTests, ThePendingFigureCarriesTheCapARequestWouldSend)
{
    struct CapCase {
        const char* extra;
        const char* outputCap;
    };
    const std::vector<CapCase> cases {
        { "", "null" },
        { R"(,"outputCap":4000)", "4000" },
        { R"(,"outputCap":4000,"compat":{"supportsMaxOutputTokens":false})", "null" },
    };
    for (const CapCase& c : cases) {
        const Profile profile = Profile::parse(JSON::parse(
            std::string(R"({"id":"work","api":"openai-responses","providerId":"litellm","baseUrl":"http://127.0.0.1:9",)")
            + R"("modelId":"m","contextWindow":200000,"maxOutputTokens":8192)" + c.extra + "}"));
        const JSON pending = ContextReport::pendingCount(profile);
        EXPECT_EQ(JSON::encodedText(pending),
            std::string(R"({"contextWindow":200000,"estimated":true,"outputBudget":8192,"outputCap":)") + c.outputCap
                + R"(,"outputReserve":8192,"source":"Prepared request calculation pending","state":"pending","tokens":null})")
            << c.extra;
    }
}

TEST(ContextReportTests, ThePhaseFollowsTheFirstRuleThatApplies)
{
    struct PhaseCase {
        RunStatus status;
        bool modelActive;
        const char* observation;
        bool running;
        const char* phase;
    };
    const std::vector<PhaseCase> cases {
        { RunStatus::compacting, true, R"({"phase":"preparing"})", true, "compacting" },
        { RunStatus::running, true, R"({"phase":"preparing"})", true, "preparing" },
        { RunStatus::running, true, R"({"phase":"awaiting"})", true, "current-request" },
        { RunStatus::running, true, R"({"phase":5})", true, "current-request" },
        { RunStatus::running, true, "null", true, "current-request" },
        { RunStatus::waitingTool, false, "null", true, "last-request" },
        { RunStatus::retrying, false, "null", true, "last-request" },
        { RunStatus::running, false, "null", true, "preparing" },
        { RunStatus::idle, false, "null", false, "next-input" },
        { RunStatus::failed, false, R"({"phase":"final"})", false, "next-input" },
    };
    for (const PhaseCase& c : cases) {
        EXPECT_EQ(ContextReport::contextPhase(c.status, c.modelActive, JSON::parse(c.observation), c.running), c.phase)
            << runStatusName(c.status) << " " << c.observation;
    }
}

} // namespace
} // namespace quix

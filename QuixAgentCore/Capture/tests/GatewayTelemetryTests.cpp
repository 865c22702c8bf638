#include "Capture/GatewayTelemetry.h"

#include "Capture/CaptureCredentials.h"
#include "ProviderValues/Profile.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

constexpr const char* secret = "sk-telemetry-secret-0123456789";

Profile profile(std::string api = "openai-responses", JSON raw = JSON(JSON::Object {}))
{
    Profile p;
    p.api = std::move(api);
    p.raw = std::move(raw);
    return p;
}

const CaptureCredentials& credentials()
{
    static const CaptureCredentials c({ { "authorization", std::string("Bearer ") + secret } }, {});
    return c;
}

GatewayTelemetry::Headers jsonHead(GatewayTelemetry::Headers more = {})
{
    more.emplace("content-type", "application/json; charset=utf-8");
    return more;
}

JSON usageBody(JSON cost)
{
    return JSON::makeObject({ { "usage", JSON::makeObject({ { "cost", std::move(cost) } }) } });
}

std::string encoded(const JSON& value) { return JSON::encodedData(value); }

TEST(GatewayTelemetry, NothingReadIsUnreportedEverywhere)
{
    const JSON json = GatewayTelemetry(profile()).json();
    EXPECT_EQ(encoded(JSON::member(json, "cost")),
        R"({"evidence":[],"source":null,"status":"unreported","streamingHeaderUSD":null,"usd":null})");
    EXPECT_EQ(encoded(JSON::member(json, "cache")), R"({"source":null,"status":"unreported"})");
    const JSON& breakdown = JSON::member(json, "costBreakdown");
    EXPECT_EQ(JSON::objectMembers(breakdown).size(), 8u);
    for (const auto& component : GatewayTelemetry::components) {
        SCOPED_TRACE(component.name);
        EXPECT_EQ(encoded(JSON::member(breakdown, component.name)),
            R"({"evidence":[],"source":null,"status":"unreported","streamingHeaderStatus":"unreported",)"
            R"("streamingHeaderUSD":null,"usd":null})");
    }
    EXPECT_TRUE(JSON::isNull(JSON::member(json, "callId")));
    EXPECT_TRUE(JSON::isNull(JSON::member(json, "gatewayVersion")));
    EXPECT_EQ(JSON::member(json, "version").numberIfAny() ? *JSON::member(json, "version").numberIfAny() : -1, 1);
    EXPECT_EQ(JSON::stringValue(JSON::member(json, "boundary")),
        "Gateway-reported USD per local HTTP attempt; not a bill or estimate. Components are not added to total; "
        "reasoning is an output subset and classifier cost is separate evidence. Pre-stream cost headers and "
        "components are excluded from final cost. Response-cache HIT/MISS requires an explicit gateway header "
        "contract; provider prompt-cache tokens are separate.");
}

TEST(GatewayTelemetry, HeaderAndBodyCostOfAJSONResponse)
{
    struct Case {
        const char* name;
        JSON bodyCost;
        const char* cost;
    };
    const Case cases[] = {
        { "agreeing", JSON(0.0123),
            R"({"evidence":[{"source":"body.usage.cost","usd":0.0123},)"
            R"({"source":"header:x-litellm-response-cost","usd":0.0123}],)"
            R"("source":"body.usage.cost, header:x-litellm-response-cost","status":"reported",)"
            R"("streamingHeaderUSD":null,"usd":0.0123})" },
        { "disagreeing", JSON(0.02),
            R"({"evidence":[{"source":"body.usage.cost","usd":0.02},)"
            R"({"source":"header:x-litellm-response-cost","usd":0.0123}],)"
            R"("source":"body.usage.cost, header:x-litellm-response-cost","status":"conflict",)"
            R"("streamingHeaderUSD":null,"usd":null})" },
        { "body cost as text", JSON("0.0123"),
            R"({"evidence":[{"source":"body.usage.cost","usd":0.0123},)"
            R"({"source":"header:x-litellm-response-cost","usd":0.0123}],)"
            R"("source":"body.usage.cost, header:x-litellm-response-cost","status":"reported",)"
            R"("streamingHeaderUSD":null,"usd":0.0123})" },
        { "body cost null is ignored", JSON(),
            R"({"evidence":[{"source":"header:x-litellm-response-cost","usd":0.0123}],)"
            R"("source":"header:x-litellm-response-cost","status":"reported","streamingHeaderUSD":null,"usd":0.0123})" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GatewayTelemetry telemetry(profile());
        telemetry.readHeaders(jsonHead({ { "x-litellm-response-cost", "0.0123" } }), credentials());
        telemetry.readPayload(usageBody(c.bodyCost), false, credentials());
        EXPECT_EQ(encoded(JSON::member(telemetry.json(), "cost")), c.cost);
    }
}

TEST(GatewayTelemetry, UnusableCostHeaderIsInvalidOnlyWithoutAStream)
{
    const std::string cases[] = { " 0.5", "0.5 ", "1e13", "-0.5", "nan", "inf", "0.5x", "", std::string(65, '1'),
        std::string("0.") + secret };
    for (const std::string& value : cases) {
        SCOPED_TRACE(value);
        GatewayTelemetry json(profile());
        json.readHeaders(jsonHead({ { "x-litellm-response-cost", value } }), credentials());
        EXPECT_EQ(JSON::stringValue(JSON::member(JSON::member(json.json(), "cost"), "status")), "invalid");

        GatewayTelemetry stream(profile());
        stream.readHeaders({ { "content-type", "text/event-stream" }, { "x-litellm-response-cost", value } },
            credentials());
        const JSON cost = JSON::member(stream.json(), "cost");
        EXPECT_EQ(JSON::stringValue(JSON::member(cost, "status")), "unreported");
        EXPECT_TRUE(JSON::isNull(JSON::member(cost, "streamingHeaderUSD")));
    }
}

TEST(GatewayTelemetry, UsableCostValues)
{
    struct Case {
        const char* name;
        JSON value;
        std::optional<double> usd;
    };
    const Case cases[] = {
        { "number", JSON(0.25), 0.25 },
        { "text", JSON("0.25"), 0.25 },
        { "exponent", JSON("2.5e-1"), 0.25 },
        { "plus sign", JSON("+0.25"), 0.25 },
        { "zero", JSON(0), 0.0 },
        { "ceiling", JSON(1e12), 1e12 },
        { "above the ceiling", JSON(1e12 * 1.5), std::nullopt },
        { "negative", JSON(-0.01), std::nullopt },
        { "bool", JSON(true), std::nullopt },
        { "two signs", JSON("+-1"), std::nullopt },
        { "64 bytes", JSON("0." + std::string(62, '1')), 0.11111111111111111 },
        { "65 bytes", JSON("0." + std::string(63, '1')), std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<double> usd = GatewayTelemetry::usableCost(c.value);
        ASSERT_EQ(usd.has_value(), c.usd.has_value());
        if (usd) {
            EXPECT_DOUBLE_EQ(*usd, *c.usd);
        }
    }
}

TEST(GatewayTelemetry, StreamedHeaderCostIsShownApartAndFinalCostComesFromTheTerminalEvent)
{
    GatewayTelemetry telemetry(profile());
    telemetry.readHeaders({ { "content-type", "text/event-stream" }, { "x-litellm-response-cost", "0.3" },
                              { "x-litellm-response-cost-output", "0.2" } },
        credentials());
    EXPECT_EQ(encoded(JSON::member(telemetry.json(), "cost")),
        R"({"evidence":[],"source":null,"status":"unreported","streamingHeaderUSD":0.3,"usd":null})");
    EXPECT_EQ(encoded(JSON::member(JSON::member(telemetry.json(), "costBreakdown"), "output")),
        R"({"evidence":[],"source":null,"status":"unreported","streamingHeaderStatus":"reported",)"
        R"("streamingHeaderUSD":0.2,"usd":null})");

    // Events before the end carry no cost; the completed response does.
    telemetry.readPayload(JSON::parse(R"({"type":"response.output_text.delta","usage":{"cost":9}})"), true,
        credentials());
    telemetry.readPayload(JSON::parse(R"({"type":"response.completed","response":{"usage":{"cost":0.31}}})"), true,
        credentials());
    EXPECT_EQ(encoded(JSON::member(telemetry.json(), "cost")),
        R"({"evidence":[{"source":"response.completed.response.usage.cost","usd":0.31}],)"
        R"("source":"response.completed.response.usage.cost","status":"reported","streamingHeaderUSD":0.3,"usd":0.31})");
}

TEST(GatewayTelemetry, AnthropicStreamsReportCostOnTheFinalMessageDelta)
{
    GatewayTelemetry telemetry(profile("anthropic-messages"));
    telemetry.readPayload(JSON::parse(R"({"type":"message_delta","delta":{},"usage":{"cost":1}})"), true,
        credentials());
    telemetry.readPayload(
        JSON::parse(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"response_cost":"0.5"}})"),
        true, credentials());
    EXPECT_EQ(encoded(JSON::member(JSON::member(telemetry.json(), "cost"), "evidence")),
        R"([{"source":"message_delta.usage.response_cost","usd":0.5}])");
}

TEST(GatewayTelemetry, BodyCostThatIsNotACostIsInvalid)
{
    const JSON cases[] = { JSON(true), JSON("cheap"), JSON(-1), JSON(std::string("0.1") + secret) };
    for (const JSON& value : cases) {
        SCOPED_TRACE(encoded(value));
        GatewayTelemetry telemetry(profile());
        telemetry.readPayload(usageBody(value), false, credentials());
        EXPECT_EQ(JSON::stringValue(JSON::member(JSON::member(telemetry.json(), "cost"), "status")), "invalid");
        EXPECT_EQ(encoded(telemetry.json()).find(secret), std::string::npos);
    }
}

TEST(GatewayTelemetry, EvidenceIsCappedAtSixteenDistinctEntries)
{
    GatewayTelemetry telemetry(profile());
    for (int i = 1; i <= 16; ++i)
        telemetry.readPayload(usageBody(JSON(i)), false, credentials());
    telemetry.readPayload(usageBody(JSON(16)), false, credentials());
    EXPECT_EQ(JSON::stringValue(JSON::member(JSON::member(telemetry.json(), "cost"), "status")), "conflict");
    EXPECT_EQ(JSON::arrayElements(JSON::member(JSON::member(telemetry.json(), "cost"), "evidence")).size(), 16u);
    // Each body has the same label, so entries differ by figure only.
    telemetry.readPayload(usageBody(JSON(17)), false, credentials());
    EXPECT_EQ(JSON::stringValue(JSON::member(JSON::member(telemetry.json(), "cost"), "status")), "invalid");
}

TEST(GatewayTelemetry, ComponentsOfAJSONResponse)
{
    GatewayTelemetry telemetry(profile());
    telemetry.readHeaders(jsonHead({ { "x-litellm-response-cost-input", "0.1" },
                              { "x-litellm-response-cost-original", "1e13" },
                              { "x-litellm-classifier-cost", std::string("0.") + secret } }),
        credentials());
    const JSON breakdown = JSON::member(telemetry.json(), "costBreakdown");
    EXPECT_EQ(encoded(JSON::member(breakdown, "input")),
        R"({"evidence":[{"source":"header:x-litellm-response-cost-input","usd":0.1}],)"
        R"("source":"header:x-litellm-response-cost-input","status":"reported","streamingHeaderStatus":null,)"
        R"("streamingHeaderUSD":null,"usd":0.1})");
    EXPECT_EQ(JSON::stringValue(JSON::member(JSON::member(breakdown, "original"), "status")), "invalid");
    EXPECT_EQ(JSON::stringValue(JSON::member(JSON::member(breakdown, "classifier"), "status")), "invalid");
    // Components never make up the cost.
    EXPECT_EQ(JSON::stringValue(JSON::member(JSON::member(telemetry.json(), "cost"), "status")), "unreported");
    EXPECT_EQ(encoded(telemetry.json()).find(secret), std::string::npos);
}

TEST(GatewayTelemetry, ReasoningAboveItsBoundsConflicts)
{
    struct Case {
        const char* name;
        const char* reasoning;
        const char* output;
        const char* cost;
        const char* status;
    };
    const Case cases[] = {
        { "above the output", "0.5", "0.4", nullptr, "conflict" },
        { "inside the tolerance", "0.4000000000001", "0.4", nullptr, "reported" },
        { "above the whole cost", "0.5", nullptr, "0.45", "conflict" },
        { "below both", "0.1", "0.4", "0.45", "reported" },
        { "no bounds", "0.5", nullptr, nullptr, "reported" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GatewayTelemetry::Headers head = jsonHead({ { "x-litellm-response-cost-reasoning", c.reasoning } });
        if (c.output)
            head.emplace("x-litellm-response-cost-output", c.output);
        if (c.cost)
            head.emplace("x-litellm-response-cost", c.cost);
        GatewayTelemetry telemetry(profile());
        telemetry.readHeaders(head, credentials());
        const JSON reasoning = JSON::member(JSON::member(telemetry.json(), "costBreakdown"), "reasoning");
        EXPECT_EQ(JSON::stringValue(JSON::member(reasoning, "status")), c.status);
        EXPECT_EQ(JSON::isNull(JSON::member(reasoning, "usd")), std::string_view(c.status) == "conflict");
        EXPECT_EQ(JSON::arrayElements(JSON::member(reasoning, "evidence")).size(), 1u);
    }
}

TEST(GatewayTelemetry, CacheVerdicts)
{
    const JSON raw = JSON::parse(R"({"routing":{"cacheHeader":"X-Cache"}})");
    struct Case {
        const char* name;
        std::vector<std::string> values;
        const char* cache;
    };
    const Case cases[] = {
        { "capitals", { "HIT" }, R"({"source":"header:x-cache","status":"hit"})" },
        { "spaces", { " Miss " }, R"({"source":"header:x-cache","status":"miss"})" },
        { "booleans", { "true" }, R"({"source":"header:x-cache","status":"hit"})" },
        { "other word", { "stale" }, R"({"source":"header:x-cache","status":"invalid"})" },
        { "17 bytes", { "hit" + std::string(14, ' ') }, R"({"source":"header:x-cache","status":"invalid"})" },
        { "hit then miss", { "hit", "miss" }, R"({"source":"header:x-cache","status":"conflict"})" },
        { "secret", { secret }, R"({"source":"header:x-cache","status":"invalid"})" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GatewayTelemetry telemetry(profile("openai-responses", raw));
        EXPECT_TRUE(telemetry.observedHeaderNames().contains("x-cache"));
        for (const std::string& value : c.values)
            telemetry.readHeaders(jsonHead({ { "x-cache", value } }), credentials());
        EXPECT_EQ(encoded(JSON::member(telemetry.json(), "cache")), c.cache);
    }
    // Without a configured header nothing is read as a cache verdict.
    GatewayTelemetry unconfigured(profile());
    unconfigured.readHeaders(jsonHead({ { "x-cache", "hit" } }), credentials());
    EXPECT_EQ(encoded(JSON::member(unconfigured.json(), "cache")), R"({"source":null,"status":"unreported"})");
}

TEST(GatewayTelemetry, CallIDAndVersionKeepOnlyFitText)
{
    struct Case {
        const char* name;
        std::string value;
        bool kept;
    };
    const Case cases[] = {
        { "plain", "call-1", true },
        { "128 bytes", std::string(128, 'a'), true },
        { "129 bytes", std::string(129, 'a'), false },
        { "empty", "", false },
        { "tab", "call\t1", false },
        { "secret", std::string("id-") + secret, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GatewayTelemetry telemetry(profile());
        telemetry.readHeaders(jsonHead({ { "x-litellm-call-id", c.value }, { "x-litellm-version", c.value } }),
            credentials());
        const JSON json = telemetry.json();
        EXPECT_EQ(JSON::stringValue(JSON::member(json, "callId")), c.kept ? std::optional(c.value) : std::nullopt);
        EXPECT_EQ(JSON::stringValue(JSON::member(json, "gatewayVersion")),
            c.kept ? std::optional(c.value) : std::nullopt);
    }
}

TEST(GatewayTelemetry, ObservedHeaderNames)
{
    const std::set<std::string> names = GatewayTelemetry(profile()).observedHeaderNames();
    EXPECT_EQ(names.size(), 12u);
    EXPECT_TRUE(names.contains("x-litellm-response-cost-margin-percent"));
    EXPECT_TRUE(names.contains("x-litellm-classifier-cost"));
}

} // namespace
} // namespace quix

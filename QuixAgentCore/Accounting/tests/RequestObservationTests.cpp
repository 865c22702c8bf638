#include "Accounting/RequestObservation.h"

#include "Capture/CaptureCredentials.h"
#include "ProviderValues/Profile.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

RequestObservation fresh()
{
    Profile profile;
    profile.model = "gpt-5";
    profile.contextWindow = 400'000;
    return RequestObservation::make("s-1", "t-1", "A-1", "turn", "fp", profile);
}

JSON event(std::string type, std::int64_t sequence, JSON response = JSON(JSON::Object {}))
{
    return JSON::makeObject(
        { { "type", JSON(std::move(type)) }, { "sequence_number", JSON(sequence) }, { "response", std::move(response) } });
}

JSON usage(std::int64_t input, std::optional<std::int64_t> output)
{
    JSON value = JSON::makeObject({ { "input_tokens", JSON(input) } });
    if (output)
        JSON::setMember(value, "output_tokens", JSON(*output));
    return value;
}

TEST(RequestObservation, StartsAwaitingFromTheProfile)
{
    const RequestObservation observation = fresh();
    EXPECT_EQ(observation.sessionID, "s-1");
    EXPECT_EQ(observation.attemptID, "A-1");
    EXPECT_EQ(observation.requestFingerprint, "fp");
    EXPECT_EQ(observation.requestedModel, "gpt-5");
    EXPECT_EQ(observation.configuredContextWindow, 400'000);
    EXPECT_EQ(observation.phase, "awaiting");
    EXPECT_EQ(observation.sourceEvent, "dispatch");
    EXPECT_GT(observation.receivedAt, 0);
    EXPECT_EQ(observation.monitoring, JSON(JSON::Object {}));
}

TEST(RequestObservation, TakesOnlyResponseEventsInSequence)
{
    RequestObservation observation = fresh();
    const CaptureCredentials none;
    EXPECT_FALSE(observation.observe(event("response.output_text.delta", 1), true, none, 5));
    EXPECT_EQ(observation.sourceEvent, "dispatch");

    EXPECT_TRUE(observation.observe(event("response.created", 3,
                                        JSON::makeObject({ { "id", JSON("resp_1") }, { "model", JSON("gpt-5-x") } })),
        true, none, 10));
    EXPECT_EQ(observation.phase, "interim");
    EXPECT_EQ(observation.sourceEvent, "response.created");
    EXPECT_EQ(observation.receivedAt, 10);
    EXPECT_EQ(observation.responseID, "resp_1");
    EXPECT_EQ(observation.effectiveModel, "gpt-5-x");
    // An older sequence number is ignored; a newer one with nothing new
    // changes only what is not worth publishing.
    EXPECT_FALSE(observation.observe(event("response.in_progress", 2), true, none, 11));
    EXPECT_EQ(observation.eventSequence, 3);
    EXPECT_FALSE(observation.observe(event("response.in_progress", 4), true, none, 12));
    EXPECT_EQ(observation.eventSequence, 4);
    EXPECT_EQ(observation.sourceEvent, "response.in_progress");
}

TEST(RequestObservation, EndsFinalOrInterrupted)
{
    struct Case {
        const char* name;
        std::string type;
        std::string status;
        const char* phase;
    };
    const Case cases[] = {
        { "completed", "response.completed", "completed", "final" },
        { "completed but incomplete", "response.completed", "incomplete", "interrupted" },
        { "incomplete", "response.incomplete", "incomplete", "interrupted" },
        { "failed", "response.failed", "failed", "interrupted" },
    };
    const CaptureCredentials none;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RequestObservation observation = fresh();
        EXPECT_TRUE(observation.observe(event(c.type, 1, JSON::makeObject({ { "status", JSON(c.status) } })), true,
            none, 20));
        EXPECT_EQ(observation.phase, c.phase);
        // A finished observation changes no more, but its sequence still rises.
        EXPECT_FALSE(observation.observe(event("response.in_progress", 5), true, none, 21));
        EXPECT_EQ(observation.phase, c.phase);
        EXPECT_EQ(observation.eventSequence, 5);
    }
}

TEST(RequestObservation, KeepsReportedFiguresAndMasksReportedTexts)
{
    RequestObservation observation = fresh();
    const CaptureCredentials none;
    ASSERT_TRUE(observation.observe(event("response.in_progress", 1, JSON::makeObject({ { "usage", usage(100, 7) } })),
        true, none, 1));
    ASSERT_TRUE(observation.observe(event("response.completed", 2,
                                        JSON::makeObject({ { "status", JSON("completed") }, { "usage", usage(120, std::nullopt) } })),
        true, none, 2));
    EXPECT_EQ(JSON::member(observation.fields, "input"), JSON(120));
    EXPECT_EQ(JSON::member(observation.fieldPhase, "input"), JSON("final"));
    // Left out at the end: the interim figure stays with its status and phase.
    EXPECT_EQ(JSON::member(observation.fields, "output"), JSON(7));
    EXPECT_EQ(JSON::member(observation.fieldStatus, "output"), JSON("reported"));
    EXPECT_EQ(JSON::member(observation.fieldPhase, "output"), JSON("interim"));
    // Never reported: no figure, "unreported" with the last phase.
    EXPECT_TRUE(JSON::isNull(JSON::member(observation.fields, "cacheWrite")));
    EXPECT_EQ(JSON::member(observation.fieldStatus, "cacheWrite"), JSON("unreported"));
    EXPECT_EQ(JSON::member(observation.fieldPhase, "cacheWrite"), JSON("final"));

    // "router_model_name" wins; ids are cut to 512 characters; secrets masked.
    const std::string key = "sk-observe-0123456789";
    const CaptureCredentials credentials({ { "Authorization", "Bearer " + key } }, {});
    RequestObservation masked = fresh();
    ASSERT_TRUE(masked.observe(JSON::makeObject({ { "id", JSON(std::string(600, 'i')) },
                                   { "model", JSON("gpt-5") }, { "router_model_name", JSON("m-" + key) },
                                   { "status", JSON("completed") } }),
        false, credentials, 3));
    EXPECT_EQ(masked.sourceEvent, "response.json");
    EXPECT_EQ(masked.phase, "final");
    EXPECT_EQ(masked.responseID, std::string(512, 'i'));
    EXPECT_EQ(masked.effectiveModel, CaptureCredentials::fingerprint("m-" + key));
}

} // namespace
} // namespace quix

namespace quix {
namespace {

TEST(RequestObservation, PublishedFormHasSixteenMembersWithoutMonitoring)
{
    RequestObservation observation = RequestObservation::make("s-1", "t-1", "A-1", "turn", "fp", [] {
        Profile profile;
        profile.model = "gpt-5";
        profile.contextWindow = 1000;
        return profile;
    }());
    observation.receivedAt = 12.5;
    observation.monitoring = JSON::makeObject({ { "outcome", JSON("completed") } });
    const JSON coded = observation.jsonValue();
    EXPECT_EQ(JSON::objectMembers(coded).size(), 16U);
    EXPECT_EQ(JSON::encodedText(coded),
        R"({"attemptID":"A-1","contextWindow":1000,"effectiveModel":null,"eventSequence":null,"fieldPhase":{},)"
        R"("phase":"awaiting","purpose":"turn","receivedAt":12.5,"requestFingerprint":"fp","requestedModel":"gpt-5",)"
        R"("responseID":null,"sessionID":"s-1","sourceEvent":"dispatch","status":{},"turnID":"t-1","usage":{}})");
    observation.eventSequence = 4;
    observation.responseID = "resp";
    EXPECT_EQ(JSON::member(observation.jsonValue(), "eventSequence"), JSON(4));
    EXPECT_EQ(JSON::member(observation.jsonValue(), "responseID"), JSON("resp"));
}

} // namespace
} // namespace quix

#pragma once

// What the fake gateway answers: routes that map requests to scripted replies,
// and the model lists it serves. A scenario is built in code or read from a
// JSON file (the format is described in README.md beside this file).
//
// A request takes the next unused reply of the first route that matches it
// and still has one. Routes without match conditions therefore serve their
// replies strictly in order; a route may keep repeating its last reply. When
// no route answers, GET /v1/models and GET /model/info list the scenario's
// models, and anything else gets a 404 error body that says so.

#include "fake-gateway/RecordedRequest.h"
#include "fake-gateway/Reply.h"
#include "Values/JSON.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quix::fakegateway {

struct Match {
    std::optional<std::string> method {};
    std::optional<std::string> path {};  // exact, compared without the query
    std::optional<std::string> model {}; // the request body's "model" text
    Headers headers {};               // each present with exactly this value (names ignoring ASCII case)

    [[nodiscard]] bool matches(const RecordedRequest& request) const;
};

struct Route {
    Match match {};
    std::vector<Reply> replies {}; // handed out in order, one per request
    bool repeatLast { false };  // once the others are used, the last one answers every further request
};

// One model of the lists.
struct ModelEntry {
    std::string id {};
    std::string ownedBy { "openai" };
    std::string providerModel {}; // "litellm_params"."model"; empty: "openai/" and the id
    JSON info {};              // "model_info"; null: {"id": id}

    // {"id", "object": "model", "created": 1700000000, "owned_by"}.
    [[nodiscard]] JSON listEntry() const;
    // {"model_name", "litellm_params": {"model"}, "model_info"}.
    [[nodiscard]] JSON infoEntry() const;
};

struct Scenario {
    std::vector<Route> routes {};
    std::vector<ModelEntry> models {};

    // Throws AgentError "invalid_scenario" with "Invalid scenario: ", where
    // the fault is (such as routes[0].replies[1].status) and what is wrong.
    [[nodiscard]] static Scenario fromJSON(const JSON& value);
    // Reads at most 64 MiB; throws the AgentError of readRegularFile, of
    // JSON::parse ("invalid_json") or of fromJSON.
    [[nodiscard]] static Scenario fromFile(const std::filesystem::path& path);
    // One reply object of the format; `where` names it in errors.
    [[nodiscard]] static Reply replyFromJSON(const JSON& value, const std::string& where);
};

// The body of GET /v1/models: {"data": [list entries], "object": "list"}.
[[nodiscard]] JSON modelListBody(const std::vector<ModelEntry>& models);
// The body of GET /model/info: {"data": [info entries]}.
[[nodiscard]] JSON modelInfoBody(const std::vector<ModelEntry>& models);

} // namespace quix::fakegateway

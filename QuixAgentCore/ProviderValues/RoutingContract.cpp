#include "ProviderValues/RoutingContract.h"

#include "Values/AgentError.h"

#include <algorithm>
#include <array>

namespace quix {

namespace {

constexpr std::array headerKeys { std::string_view("modelHeader"), std::string_view("deploymentHeader"),
    std::string_view("groupHeader"), std::string_view("cacheHeader") };

constexpr std::array allowedKeys { std::string_view("reference"), std::string_view("modelHeader"),
    std::string_view("deploymentHeader"), std::string_view("groupHeader"), std::string_view("cacheHeader"),
    std::string_view("replayPolicy"), std::string_view("expectedModel"), std::string_view("replayContract") };

AgentError refusal(const char* message)
{
    return AgentError("routing_contract", message);
}

// 1 to 512 bytes, none of them a control byte.
bool isBoundedText(const JSON& value)
{
    const std::string* text = value.stringIfAny();
    if (!text || text->empty() || text->size() > 512)
        return false;
    return std::none_of(text->begin(), text->end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// Header names are ASCII tokens; a name with other bytes is refused by the
// pattern check below, so only ASCII letters need folding.
std::string lowercasedASCII(std::string_view text)
{
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

bool isSafeHeaderName(std::string_view name)
{
    if (name.empty() || name.size() > 128)
        return false;
    const bool tokenOnly = std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
    if (!tokenOnly)
        return false;
    for (std::string_view secret : { "authorization", "cookie", "token", "secret", "key" }) {
        if (name.find(secret) != std::string_view::npos)
            return false;
    }
    for (std::string_view transport : { "host", "location", "set-cookie", "content-type", "content-length", "connection" }) {
        if (name == transport)
            return false;
    }
    return true;
}

} // namespace

RoutingContract RoutingContract::parse(const JSON& routing)
{
    const JSON object = JSON::isNull(routing) ? JSON(JSON::Object {}) : routing;
    const JSON::Object* members = object.objectIfAny();
    if (!members)
        throw refusal("Routing settings require bounded text fields from your gateway contract");
    for (const JSONMember& member : *members) {
        const bool known = std::find(allowedKeys.begin(), allowedKeys.end(), member.key) != allowedKeys.end();
        if (!known || !isBoundedText(member.value))
            throw refusal("Routing settings require bounded text fields from your gateway contract");
    }

    const std::string* replayPolicy = JSON::member(object, "replayPolicy").stringIfAny();
    const std::string policy = replayPolicy ? *replayPolicy : "ask";
    if (policy != "ask" && policy != "portable" && policy != "pinned")
        throw refusal("Choose a reasoning replay policy");

    const bool hasReference = members->contains("reference");
    std::vector<std::string> names;
    for (std::string_view key : headerKeys) {
        const std::string* name = JSON::member(object, key).stringIfAny();
        if (!name)
            continue;
        std::string lowered = lowercasedASCII(*name);
        if (!isSafeHeaderName(lowered) || !hasReference)
            throw refusal("Metadata headers need a deployment reference and cannot expose authentication or transport fields");
        names.push_back(std::move(lowered));
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (std::find(names.begin() + static_cast<std::ptrdiff_t>(i) + 1, names.end(), names[i]) != names.end())
            throw refusal("A metadata header cannot represent several different identities");
    }

    if (policy == "pinned") {
        const std::string* expectedModel = JSON::member(object, "expectedModel").stringIfAny();
        if (!expectedModel || expectedModel->size() > 256 || !members->contains("replayContract"))
            throw refusal("Native state replay requires an expected model and an explicit gateway contract guaranteeing a compatible fixed route");
    }
    return RoutingContract { object, policy };
}

std::vector<std::string> RoutingContract::headerNames(std::initializer_list<std::string_view> keys) const
{
    std::vector<std::string> names;
    for (std::string_view key : keys) {
        if (const std::string* name = JSON::member(raw, key).stringIfAny())
            names.push_back(lowercasedASCII(*name));
    }
    return names;
}

std::set<std::string> RoutingContract::evidenceHeaderNames() const
{
    std::set<std::string> names { "x-litellm-model-name", "x-litellm-model-group" };
    for (std::string& name : headerNames({ "modelHeader", "deploymentHeader", "groupHeader", "cacheHeader" }))
        names.insert(std::move(name));
    return names;
}

} // namespace quix

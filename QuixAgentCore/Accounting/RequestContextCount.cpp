#include "Accounting/RequestContextCount.h"

#include "ProviderValues/Profile.h"
#include "Values/Digest.h"

namespace quix {

std::string RequestContextCount::usageBinding(const JSON& body, const Profile& profile)
{
    const JSON profileObject = JSON::isObject(profile.raw)
        ? JSON::membersExcluding(profile.raw, { "maxOutputTokens", "outputCap", "modelOutputLimit", "contextWindow" })
        : JSON(JSON::Object {});
    const JSON binding = JSON::makeObject({
        { "profile", profileObject },
        { "instructions", JSON(leadingInstructions(body).value_or(std::string())) },
        { "tools", JSON::member(body, "tools") },
        { "reasoning", JSON::member(body, "reasoning") },
        { "include", JSON::member(body, "include") },
        { "text", JSON::member(body, "text") },
    });
    return sha256Hex(JSON::encodedData(binding));
}

std::string RequestContextCount::requestFingerprint(const JSON& body, const Profile& profile)
{
    return encodedRequestFingerprint(JSON::encodedData(body), profile);
}

std::string RequestContextCount::encodedRequestFingerprint(std::string_view encodedBody, const Profile& profile)
{
    // {"configuration": ..., "request": body}: the keys in the encoding's
    // order, so the body's bytes need not be parsed or copied into a value.
    const JSON configuration = JSON::makeObject({
        { "profile", profile.raw },
        { "endpoint", JSON(profile.endpoint) },
        { "version", JSON(1) },
    });
    StreamingSHA256 digest;
    digest.update("{\"configuration\":");
    digest.update(JSON::encodedData(configuration));
    digest.update(",\"request\":");
    digest.update(encodedBody);
    digest.update("}");
    return digest.hexDigest();
}

std::optional<std::string> RequestContextCount::leadingInstructions(const JSON& body)
{
    const JSON::Array& input = JSON::arrayElements(JSON::member(body, "input"));
    if (input.empty())
        return std::nullopt;
    const std::string* role = JSON::member(input.front(), "role").stringIfAny();
    const std::string* content = JSON::member(input.front(), "content").stringIfAny();
    if (!role || (*role != "developer" && *role != "system") || !content)
        return std::nullopt;
    return *content;
}

} // namespace quix

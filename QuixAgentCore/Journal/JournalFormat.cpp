#include "Journal/JournalFormat.h"

#include "Text/Text.h"

namespace quix::JournalFormat {

std::filesystem::path lockPath(const std::filesystem::path& journal)
{
    std::filesystem::path path = journal;
    path += ".lock";
    return path;
}

std::filesystem::path promotionPath(const std::filesystem::path& journal)
{
    std::filesystem::path path = journal;
    path += ".promotion";
    return path;
}

JSON header(const std::string& sessionID, const std::filesystem::path& cwd, const std::string& timestamp)
{
    return JSON::makeObject({
        { "cwd", cwd.string() },
        { "id", sessionID },
        { "timestamp", timestamp },
        { "type", std::string(headerType) },
        { "version", static_cast<long long>(headerVersion) },
    });
}

bool isHeader(const JSON& value, std::string_view sessionID)
{
    if (!JSON::isObject(value))
        return false;
    const std::string* type = JSON::member(value, "type").stringIfAny();
    if (!type || *type != headerType)
        return false;
    if (JSON::integerValue(JSON::member(value, "version")) != headerVersion)
        return false;
    const std::string* id = JSON::member(value, "id").stringIfAny();
    return id && Text::canonicallyEqual(*id, sessionID);
}

} // namespace quix::JournalFormat

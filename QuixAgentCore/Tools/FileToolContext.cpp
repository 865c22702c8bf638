#include "Tools/FileToolContext.h"

#include "Values/ParameterChecks.h"

namespace quix {

std::filesystem::path FileToolContext::resolve(const JSON& path, AllowMissingPath allowMissing, SearchRoots searchRoots) const
{
    if (allowMissing == AllowMissingPath::Yes && JSON::isNull(path))
        return cwd;
    const std::string text = boundedStringParameter(path, "path", 4096);
    refuseNULBytes(text, "path");
    if (text.starts_with("/") || text.starts_with("~"))
        return resolvedFileURL(text);
    const std::filesystem::path candidate = resolvedFileURL((cwd / text).string());
    std::error_code error;
    if (searchRoots == SearchRoots::No || roots.size() < 2 || std::filesystem::exists(candidate, error))
        return candidate;
    std::optional<std::filesystem::path> found;
    for (std::size_t index = 1; index < roots.size(); ++index) {
        std::filesystem::path other = resolvedFileURL((roots[index] / text).string());
        if (!std::filesystem::exists(other, error))
            continue;
        if (found)
            return candidate;
        found = std::move(other);
    }
    return found.value_or(candidate);
}

} // namespace quix

#include "Values/ParameterChecks.h"

#include "Values/AgentError.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace quix {

namespace {

constexpr std::size_t toolCallIDLimit = 1'048'576;

bool isIdentityByte(unsigned char byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')
        || byte == '-' || byte == '.' || byte == ':' || byte == '_';
}

std::optional<std::string> homeOfUser(const std::string& name)
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    int status = name.empty()
        ? getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)
        : getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (status != 0 || !found || !found->pw_dir)
        return std::nullopt;
    return std::string(found->pw_dir);
}

// "~" and "~/..." name the current user's home ($HOME first, as shells do),
// "~name/..." that user's home; an unknown user leaves the path as written.
std::string expandingTilde(std::string_view path)
{
    if (path.empty() || path.front() != '~')
        return std::string(path);
    auto slash = path.find('/');
    std::string user(path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1));
    std::optional<std::string> home;
    if (user.empty()) {
        if (const char* variable = std::getenv("HOME"); variable && *variable)
            home = variable;
    }
    if (!home)
        home = homeOfUser(user);
    if (!home)
        return std::string(path);
    std::string expanded = *home;
    if (slash != std::string_view::npos) {
        while (!expanded.empty() && expanded.back() == '/')
            expanded.pop_back();
        expanded.append(path.substr(slash));
    }
    return expanded;
}

// A folder is named without its trailing slash, except the root folder itself.
std::filesystem::path withoutTrailingSlash(std::filesystem::path path)
{
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// The kernel follows at most this many symbolic links while it resolves one
// path, then gives up with ELOOP; so does the walk below.
constexpr int symbolicLinkLimit = 40;

std::vector<std::string> componentsOf(std::string_view path)
{
    std::vector<std::string> components;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start)
            components.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return components;
}

// The path the kernel would reach for the absolute `path`, walked one
// component at a time as the kernel walks it: a symbolic link is replaced by
// its target before the next component is read, so "link/.." is the parent
// of the link's target, and a final link is followed even when its target
// does not exist yet (a file created through it lands at the target). From
// the first component that does not exist (or cannot be looked at) on, the
// rest is only tidied: there is nothing left to follow. A component holding
// a NUL byte is never looked up, since the kernel would look up a shorter
// name than the one returned.
std::filesystem::path followingLinks(std::string_view path)
{
    std::vector<std::string> pending = componentsOf(path);
    std::reverse(pending.begin(), pending.end());
    std::string resolved = "/";
    int links = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.back());
        pending.pop_back();
        if (part == ".")
            continue;
        if (part == "..") {
            // `resolved` holds no link, so its written parent is its real one.
            resolved = std::filesystem::path(resolved).parent_path().native();
            continue;
        }
        std::string next = resolved == "/" ? "/" + part : resolved + "/" + part;
        struct stat info {};
        const bool looked = part.find('\0') == std::string::npos && ::lstat(next.c_str(), &info) == 0;
        std::string target;
        if (looked && S_ISLNK(info.st_mode) && links < symbolicLinkLimit) {
            std::vector<char> buffer(PATH_MAX + 1);
            const ssize_t length = ::readlink(next.c_str(), buffer.data(), buffer.size());
            if (length > 0 && static_cast<std::size_t>(length) < buffer.size())
                target.assign(buffer.data(), static_cast<std::size_t>(length));
        }
        if (!target.empty()) {
            ++links;
            std::vector<std::string> replacement = componentsOf(target);
            pending.insert(pending.end(), replacement.rbegin(), replacement.rend());
            if (target.front() == '/')
                resolved.assign(1, '/');
            continue;
        }
        if (!looked || S_ISLNK(info.st_mode)) {
            std::filesystem::path rest = next;
            for (auto remaining = pending.rbegin(); remaining != pending.rend(); ++remaining)
                rest /= *remaining;
            return rest.lexically_normal();
        }
        resolved = std::move(next);
    }
    return resolved;
}

} // namespace

std::string boundedStringParameter(const JSON& value, std::string_view label, std::int64_t limit)
{
    const std::string* text = value.stringIfAny();
    if (!text || text->empty() || static_cast<std::int64_t>(text->size()) > limit)
        throw AgentError::invalidParams("Invalid " + std::string(label));
    return *text;
}

std::int64_t boundedIntegerParameter(const JSON& value, std::int64_t defaultValue, std::int64_t maximum)
{
    if (JSON::isNull(value))
        return defaultValue;
    std::optional<std::int64_t> number = JSON::integerValue(value);
    if (!number || *number < 0 || *number > maximum)
        throw AgentError("invalid_range", "Invalid numeric range");
    return *number;
}

std::string validateIdentity(const JSON& value)
{
    std::string text = boundedStringParameter(value, "identity", 128);
    for (unsigned char byte : text) {
        if (!isIdentityByte(byte))
            throw AgentError("invalid_identity", "Invalid identity");
    }
    if (text == "." || text == "..")
        throw AgentError("invalid_identity", "Invalid identity");
    return text;
}

std::string validateToolCallID(const JSON& value)
{
    const std::string* text = value.stringIfAny();
    if (!text || text->empty())
        throw AgentError::invalidParams("Invalid tool call id");
    if (text->size() > toolCallIDLimit) {
        throw AgentError::invalidParams("Invalid tool call id: " + std::to_string(text->size())
            + " bytes, over the 1048576-byte limit");
    }
    for (unsigned char byte : *text) {
        if (byte < 0x20 || byte == 0x7F)
            throw AgentError::invalidParams("Invalid tool call id");
    }
    return *text;
}

void refuseNULBytes(std::string_view text, std::string_view label)
{
    if (text.find('\0') != std::string_view::npos)
        throw AgentError::invalidParams("Invalid " + std::string(label) + ": contains a NUL byte");
}

std::filesystem::path resolvedFileURL(std::string_view path)
{
    std::filesystem::path expanded = expandingTilde(path);
    // The empty path names the working folder, as "." does.
    if (expanded.empty())
        expanded = ".";
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(expanded, error);
    if (error)
        absolute = expanded;
    return withoutTrailingSlash(followingLinks(absolute.native()));
}

// Containment is decided on the bytes of the two paths only. Two names that
// differ only in Unicode normalization are two different folders on Linux, so
// treating canonically equivalent paths as the same would let a path count as
// inside a root it is not inside.
bool isPathInside(const std::filesystem::path& url, const std::filesystem::path& root)
{
    const std::string& path = url.native();
    std::string prefix = root.native();
    if (path == prefix)
        return true;
    if (prefix.empty() || prefix.back() != '/')
        prefix.push_back('/');
    return path.starts_with(prefix);
}

} // namespace quix

#include "Tools/ToolOutputDirectory.h"

#include "Files/FileOperations.h"
#include "Files/SystemError.h"
#include "Values/ParameterChecks.h"

#include <cerrno>

namespace quix {

namespace {

[[noreturn]] void refuse()
{
    throw SystemError(EINVAL, "Invalid tool output folder name");
}

// Whether the kernel reaches `path` itself: no component is a symbolic
// link, not even a final one whose target does not exist yet (creating the
// folder would make it at that target).
bool resolvesToItself(const std::filesystem::path& path)
{
    return resolvedFileURL(path.native()) == path;
}

} // namespace

std::filesystem::path safeChildDirectory(const std::filesystem::path& base, std::string_view name, CreateDirectory create)
{
    if (name.empty() || name == "." || name == ".." || name.size() > 128
        || name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos)
        refuse();

    std::filesystem::path normal = base.lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path())
        normal = normal.parent_path();
    const std::filesystem::path above = resolvedFileURL(normal.parent_path().native());
    const std::filesystem::path parent = above / normal.filename();
    if (!resolvesToItself(parent))
        refuse();
    const std::filesystem::path child = parent / std::filesystem::path(std::string(name));
    if (!resolvesToItself(child))
        refuse();
    if (create == CreateDirectory::Yes)
        Files::createFolders(child);
    return child;
}

} // namespace quix

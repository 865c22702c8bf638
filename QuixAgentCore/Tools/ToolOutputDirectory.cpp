#include "Tools/ToolOutputDirectory.h"

#include "Tools/SystemFailure.h"
#include "Journal/JournalFile.h"

#include <cerrno>

namespace quix {

namespace {

[[noreturn]] void refuse()
{
    throw systemFailure(EINVAL, "Invalid tool output folder name");
}

// The path with every symbolic link of its existing part resolved; the part
// that does not exist yet is kept as written.
bool resolvesToItself(const std::filesystem::path& path)
{
    std::error_code error;
    const auto resolved = std::filesystem::weakly_canonical(path, error);
    return !error && resolved == path;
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
    std::error_code error;
    std::filesystem::path above = std::filesystem::weakly_canonical(normal.parent_path(), error);
    if (error)
        refuse();
    const std::filesystem::path parent = above / normal.filename();
    if (!resolvesToItself(parent))
        refuse();
    const std::filesystem::path child = parent / std::filesystem::path(std::string(name));
    if (!resolvesToItself(child))
        refuse();
    if (create == CreateDirectory::Yes)
        convertingSystemErrors([&] { JournalFile::createFolders(child); });
    return child;
}

} // namespace quix

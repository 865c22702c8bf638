#include "Files/Trash.h"

#include "Files/FileOperations.h"
#include "Files/SystemError.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quix::Trash {

namespace {

// Names tried before giving up; a trash that full of one name is broken.
constexpr int maximumAttempts = 10'000;

std::filesystem::path homeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/";
}

// The path as a URI path: unreserved bytes and "/" as they are, every other
// byte as %XX, as the .trashinfo format asks.
std::string escapedPath(const std::string& path)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(path.size());
    for (unsigned char c : path) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
            || c == '_' || c == '.' || c == '~' || c == '/';
        if (plain) {
            escaped.push_back(static_cast<char>(c));
            continue;
        }
        escaped.push_back('%');
        escaped.push_back(digits[c >> 4]);
        escaped.push_back(digits[c & 0x0F]);
    }
    return escaped;
}

std::string deletionDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

bool isTaken(const std::filesystem::path& path)
{
    struct stat status { };
    return ::lstat(path.c_str(), &status) == 0 || errno != ENOENT;
}

} // namespace

std::filesystem::path homeTrash()
{
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        return std::filesystem::path(data) / "Trash";
    return homeFolder() / ".local" / "share" / "Trash";
}

std::filesystem::path moveToTrash(const std::filesystem::path& item)
{
    std::error_code absoluteError;
    const std::filesystem::path absolute = std::filesystem::absolute(item, absoluteError);
    if (absoluteError)
        throwSystemError(absoluteError.value(), "Cannot move " + item.string() + " to the Trash");
    const std::filesystem::path trash = homeTrash();
    const std::filesystem::path files = trash / "files";
    const std::filesystem::path info = trash / "info";
    Files::createFolders(files);
    Files::createFolders(info);

    const std::string contents = "[Trash Info]\nPath=" + escapedPath(absolute.string()) + "\nDeletionDate="
        + deletionDate() + "\n";
    const std::string base = absolute.filename().string();
    for (int attempt = 1; attempt <= maximumAttempts; ++attempt) {
        const std::string name = attempt == 1 ? base : base + "." + std::to_string(attempt);
        const std::filesystem::path destination = files / name;
        const std::filesystem::path infoPath = info / (name + ".trashinfo");
        // The info file is made exclusively first: it reserves the name
        // against other programs trashing at the same moment.
        FileDescriptor infoFile(::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
            Files::fileMode));
        if (!infoFile) {
            if (errno == EEXIST)
                continue;
            throwSystemError("Cannot create " + infoPath.string());
        }
        if (isTaken(destination)) {
            infoFile.reset();
            ::unlink(infoPath.c_str());
            continue;
        }
        if (int error = Files::writeAll(infoFile.get(), contents.data(), contents.size()); error != 0) {
            infoFile.reset();
            ::unlink(infoPath.c_str());
            errno = error;
            throwSystemError("Cannot write " + infoPath.string());
        }
        infoFile.reset();
        if (::rename(absolute.c_str(), destination.c_str()) != 0) {
            const int error = errno;
            ::unlink(infoPath.c_str());
            errno = error;
            throwSystemError("Cannot move " + absolute.string() + " to the Trash");
        }
        return destination;
    }
    errno = EEXIST;
    throwSystemError("No free name in the Trash for " + absolute.string());
}

} // namespace quix::Trash

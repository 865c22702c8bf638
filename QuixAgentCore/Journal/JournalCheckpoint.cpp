#include "Journal/JournalCheckpoint.h"

#include "Journal/JournalFile.h"
#include "Values/Digest.h"

#include <cerrno>
#include <string>
#include <vector>

#include <dirent.h>
#include <unistd.h>

namespace quix {

namespace {

// A canonical upper-case UUID text: 8-4-4-4-12 hexadecimal digits.
bool isUUIDText(std::string_view text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
            continue;
        }
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

} // namespace

std::string JournalCheckpoint::lineDigest(std::string_view bytes)
{
    return sha256Hex(bytes);
}

std::filesystem::path JournalCheckpoint::sidecarPath(const std::filesystem::path& journal)
{
    std::filesystem::path sidecar = journal;
    sidecar += ".meta";
    return sidecar;
}

void JournalCheckpoint::remove(const std::filesystem::path& journal) noexcept
{
    // A sidecar is derived data: when it cannot be removed, the next reader
    // still verifies it against the journal and ignores it if it is stale.
    ::unlink(sidecarPath(journal).c_str());
}

void JournalCheckpoint::removeStaleTemporaries(const std::filesystem::path& journal)
{
    std::string prefix(".");
    prefix += journal.filename().string();
    prefix += ".meta.";
    const std::filesystem::path folder = journal.parent_path().empty() ? "." : journal.parent_path();

    DIR* directory = ::opendir(folder.c_str());
    if (!directory)
        JournalFile::throwSystemError("Cannot list " + folder.string());
    std::vector<std::string> stale;
    errno = 0;
    while (dirent* entry = ::readdir(directory)) {
        std::string_view name(entry->d_name);
        if (name.size() == prefix.size() + 36 && name.starts_with(prefix) && isUUIDText(name.substr(prefix.size())))
            stale.emplace_back(name);
        errno = 0;
    }
    int listError = errno;
    ::closedir(directory);
    if (listError != 0) {
        errno = listError;
        JournalFile::throwSystemError("Cannot list " + folder.string());
    }
    for (const auto& name : stale) {
        if (::unlink((folder / name).c_str()) != 0 && errno != ENOENT)
            JournalFile::throwSystemError("Cannot remove " + (folder / name).string());
    }
}

} // namespace quix

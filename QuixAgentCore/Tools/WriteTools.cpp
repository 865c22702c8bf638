#include "Tools/WriteTools.h"

#include "Tools/BlockingWorkExecutor.h"
#include "Tools/FileToolContext.h"
#include "Tools/ToolTextResult.h"
#include "Files/FileOperations.h"
#include "Files/SystemError.h"
#include "Text/Text.h"
#include "Values/AgentError.h"
#include "Values/FileReading.h"
#include "Values/ParameterChecks.h"
#include "Values/RandomUUID.h"

#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace quix {

namespace {

namespace fs = std::filesystem;

// Holds the write lock of one resolved path for as long as it lives.
class PathWriteLock {
public:
    explicit PathWriteLock(std::string path)
        : path_(std::move(path))
    {
        std::unique_lock guard(registryLock());
        Entry& entry = registry()[path_];
        ++entry.users;
        entry.released.wait(guard, [&] { return !entry.held; });
        entry.held = true;
    }

    ~PathWriteLock()
    {
        std::lock_guard guard(registryLock());
        auto found = registry().find(path_);
        found->second.held = false;
        if (--found->second.users == 0)
            registry().erase(found);
        else
            found->second.released.notify_one();
    }

    PathWriteLock(const PathWriteLock&) = delete;
    PathWriteLock& operator=(const PathWriteLock&) = delete;

private:
    struct Entry {
        bool held { false };
        std::size_t users { 0 };
        std::condition_variable released;
    };

    static std::mutex& registryLock()
    {
        static std::mutex lock;
        return lock;
    }
    // std::map keeps each entry in place while others come and go.
    static std::map<std::string, Entry>& registry()
    {
        static std::map<std::string, Entry> entries;
        return entries;
    }

    std::string path_;
};

const JSON& argumentsObject(const JSON& arguments)
{
    static const JSON empty = JSON::Object {};
    return JSON::isObject(arguments) ? arguments : empty;
}

std::vector<std::string_view> linesOf(std::string_view text)
{
    std::vector<std::string_view> lines;
    if (text.empty())
        return lines;
    for (;;) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            return lines;
        text.remove_prefix(end + 1);
    }
}

std::function<void(const fs::path&)>& beforeReplaceHook()
{
    static std::function<void(const fs::path&)> hook;
    return hook;
}

// Writes `bytes` to a new file beside `target` and renames it over `target`.
// The temporary name has a fixed length, so a target whose name is close to
// the file system's limit still has a sibling name to write to. With `mode`
// (the permissions of the file being replaced), the temporary file gets them
// before any byte is written, so the content is never readable under wider
// permissions than the file had, not even until the rename.
void replaceAtomically(const fs::path& target, std::string_view bytes, std::optional<mode_t> mode)
{
    const fs::path temporary = target.parent_path() / (".quix-" + randomUUIDText() + ".tmp");
    // Mode 0666 before the umask: a new file gets the permissions any new
    // file of the user gets.
    FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!file)
        throw SystemError(errno, "Cannot write " + target.string());
    const auto fail = [&](int error, const std::string& what) {
        ::unlink(temporary.c_str());
        return SystemError(error, what);
    };
    if (mode && ::fchmod(file.get(), *mode) != 0)
        throw fail(errno, "Cannot keep the permissions of " + target.string());
    if (const int error = Files::writeAll(file.get(), bytes.data(), bytes.size()); error != 0)
        throw fail(error, "Cannot write " + target.string());
    const int descriptor = file.release();
    if (::close(descriptor) != 0 && errno != EINTR)
        throw fail(errno, "Cannot write " + target.string());
    // The target was resolved with its links followed; a link found in its
    // place now (a loop, or one made meanwhile) is not replaced by a file.
    struct stat current {};
    if (::lstat(target.c_str(), &current) == 0 && S_ISLNK(current.st_mode))
        throw fail(ELOOP, "Cannot write " + target.string());
    if (const auto& hook = beforeReplaceHook())
        hook(temporary);
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        throw fail(errno, "Cannot write " + target.string());
}

struct Change {
    std::string oldText;
    std::string newText;
};

Change writeChange(const fs::path& target, const JSON& args)
{
    const std::string* content = JSON::member(args, "content").stringIfAny();
    if (!content || static_cast<std::int64_t>(content->size()) > WriteTools::maximumContentBytes)
        throw AgentError("tool_arguments", "Content must be text below 16 MiB");
    Change change;
    try {
        change.oldText = readRegularFile(target, WriteTools::maximumContentBytes);
    } catch (const std::exception&) {
        // Whatever cannot be read as the old text counts as an empty file:
        // the write replaces it all the same.
        change.oldText.clear();
    }
    if (!Text::isValidUTF8(change.oldText))
        change.oldText.clear();
    change.newText = *content;
    return change;
}

Change editChange(const fs::path& target, const JSON& args)
{
    const std::string oldText = boundedStringParameter(JSON::member(args, "oldText"), "oldText", WriteTools::maximumEditTextBytes);
    const std::string* newText = JSON::member(args, "newText").stringIfAny();
    if (!newText || static_cast<std::int64_t>(newText->size()) > WriteTools::maximumEditTextBytes)
        throw AgentError("tool_arguments", "Invalid edit or non-text file");
    Change change;
    change.oldText = readRegularFile(target, WriteTools::maximumContentBytes);
    if (!Text::isValidUTF8(change.oldText))
        throw AgentError("tool_arguments", "Invalid edit or non-text file");
    std::size_t matches = 0;
    std::size_t first = std::string::npos;
    for (std::size_t at = change.oldText.find(oldText); at != std::string::npos; at = change.oldText.find(oldText, at + oldText.size())) {
        if (matches++ == 0)
            first = at;
    }
    if (matches != 1)
        throw AgentError("edit_match", "oldText must match exactly once; found " + std::to_string(matches) + " matches");
    change.newText = change.oldText.substr(0, first) + *newText + change.oldText.substr(first + oldText.size());
    return change;
}

} // namespace

void WriteTools::setBeforeReplaceHook(std::function<void(const std::filesystem::path&)> hook)
{
    beforeReplaceHook() = std::move(hook);
}

WriteTools::LineCounts WriteTools::lineCounts(std::string_view oldText, std::string_view newText)
{
    const auto oldLines = linesOf(oldText);
    const auto newLines = linesOf(newText);
    std::size_t prefix = 0;
    while (prefix < oldLines.size() && prefix < newLines.size() && oldLines[prefix] == newLines[prefix])
        ++prefix;
    std::size_t suffix = 0;
    while (suffix < oldLines.size() - prefix && suffix < newLines.size() - prefix
        && oldLines[oldLines.size() - 1 - suffix] == newLines[newLines.size() - 1 - suffix])
        ++suffix;
    return { static_cast<std::int64_t>(newLines.size() - prefix - suffix), static_cast<std::int64_t>(oldLines.size() - prefix - suffix) };
}

std::optional<WriteTools::ChangedLines> WriteTools::changedLines(std::string_view oldText, std::string_view newText)
{
    if (oldText == newText)
        return std::nullopt;
    const std::size_t m = oldText.size();
    const std::size_t n = newText.size();
    std::size_t a = 0;
    while (a < m && a < n && oldText[a] == newText[a])
        ++a;
    std::size_t b = 0;
    while (b < m - a && b < n - a && oldText[m - 1 - b] == newText[n - 1 - b])
        ++b;
    const std::size_t e = a + b < n ? n - b - 1 : a;
    if (e == 0)
        return ChangedLines {};
    ChangedLines lines;
    std::int64_t current = 1;
    for (std::size_t index = 0; index <= e && index < n; ++index) {
        if (index == a)
            lines.line = current;
        if (index == e)
            break;
        const char byte = newText[index];
        if (byte == '\n' || (byte == '\r' && (index + 1 >= n || newText[index + 1] != '\n')))
            ++current;
    }
    if (a >= n)
        lines.line = current;
    lines.lastLine = current;
    return lines;
}

JSON WriteTools::run(const BlockingWorkCancellation& cancellation, const FileToolContext& context,
    const JSON& arguments, const std::string& name)
{
    const JSON& args = argumentsObject(arguments);
    const bool isEdit = name == "edit";
    const fs::path target = context.resolve(JSON::member(args, "path"), AllowMissingPath::No, isEdit ? SearchRoots::Yes : SearchRoots::No);

    const PathWriteLock lock(target.string());
    const Change change = isEdit ? editChange(target, args) : writeChange(target, args);
    cancellation.check();

    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error)
        throw SystemError(error.value(), "Cannot create " + target.parent_path().string());
    struct stat before {};
    const bool existed = ::stat(target.c_str(), &before) == 0;
    replaceAtomically(target, change.newText, existed ? std::optional<mode_t>(before.st_mode & 07777) : std::nullopt);

    const LineCounts counts = lineCounts(change.oldText, change.newText);
    std::string text = std::string(isEdit ? "Edited" : "Wrote") + " " + target.string() + " (+" + std::to_string(counts.added)
        + " -" + std::to_string(counts.removed) + ")";
    JSON stats = JSON::makeObject({ { "path", JSON(target.string()) }, { "added", JSON(counts.added) }, { "removed", JSON(counts.removed) } });
    if (existed) {
        if (const auto lines = changedLines(change.oldText, change.newText)) {
            JSON::setMember(stats, "line", JSON(lines->line));
            JSON::setMember(stats, "lastLine", JSON(lines->lastLine));
        }
    }
    JSON result = toolTextResult(std::move(text), false);
    JSON::setMember(result, "stats", std::move(stats));
    return result;
}

} // namespace quix

#include "Platform/Foundation/UserDefaults.h"

#include "Concurrency/SerialQueue.h"
#include "Files/FileDescriptor.h"
#include "Files/FileOperations.h"
#include "Files/SystemError.h"
#include "Values/AgentError.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

namespace quix::app {

struct UserDefaults::WriteState {
    std::mutex lock;
    // The newest state asked for, and its number; a write of an older number
    // is skipped, since a newer one follows it.
    std::uint64_t newest { 0 };
    std::string newestBytes;
    bool lastWriteFailed { false };
};

namespace {

JSON::Object readDefaults(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (errno != ENOENT)
            std::fprintf(stderr, "User defaults could not be read (%s); starting without them\n", std::strerror(errno));
        return {};
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    try {
        JSON value = JSON::parse(bytes.str());
        if (const auto* object = value.objectIfAny())
            return *object;
    } catch (const AgentError&) {
        // Reported below like any other malformed content.
    }
    std::fputs("User defaults are malformed; starting without them\n", stderr);
    return {};
}

// Returns 0 or the errno of the failing step.
int writeAtomically(const std::filesystem::path& file, const std::string& bytes)
{
    try {
        Files::createFolders(file.parent_path());
    } catch (const SystemError& error) {
        return error.errorNumber;
    }
    // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) about the
    // chained form at -O2.
    std::string name = ".";
    name += file.filename().string();
    name += ".new-";
    name += std::to_string(::getpid());
    const auto temporary = file.parent_path() / name;
    ::unlink(temporary.c_str());
    FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, Files::fileMode));
    if (!fd)
        return errno;
    int error = Files::writeAll(fd.get(), bytes.data(), bytes.size());
    if (!error && ::fsync(fd.get()) != 0)
        error = errno;
    if (!error) {
        try {
            fd.close();
        } catch (const AgentError&) {
            error = EIO;
        }
    }
    if (!error && ::rename(temporary.c_str(), file.c_str()) != 0)
        error = errno;
    if (error) {
        ::unlink(temporary.c_str());
        return error;
    }
    try {
        Files::synchronizeFolder(file.parent_path());
    } catch (const AgentError&) {
        // The new file is in place; only its durability across a power loss
        // is in doubt, and the next write tries again.
    }
    return 0;
}

} // namespace

UserDefaults::UserDefaults(std::filesystem::path file, NotificationCenter& center)
    : file_(std::move(file))
    , center_(center)
    , values_(readDefaults(file_))
    , writes_(std::make_shared<WriteState>())
    , writer_(std::make_unique<SerialQueue>("QuixDefaults"))
{
}

UserDefaults::~UserDefaults() = default;

std::optional<JSON> UserDefaults::object(std::string_view key) const
{
    if (const JSON* value = values_.find(key))
        return *value;
    if (const JSON* value = defaults_.find(key))
        return *value;
    return std::nullopt;
}

std::optional<std::string> UserDefaults::string(std::string_view key) const
{
    auto value = object(key);
    return value ? JSON::stringValue(*value) : std::nullopt;
}

std::optional<double> UserDefaults::number(std::string_view key) const
{
    auto value = object(key);
    return value ? JSON::numberValue(*value) : std::nullopt;
}

bool UserDefaults::boolValue(std::string_view key) const
{
    auto value = object(key);
    return value && JSON::boolValue(*value).value_or(false);
}

void UserDefaults::set(std::string key, JSON value)
{
    if (JSON::isNull(value))
        values_.erase(key);
    else
        values_.set(key, std::move(value));
    scheduleWrite();
    center_.post(std::string(didChangeNotification), this, JSON::makeObject({ { "key", JSON(key) } }));
}

void UserDefaults::removeObject(std::string key)
{
    set(std::move(key), JSON());
}

void UserDefaults::registerDefaults(JSON::Object defaults)
{
    for (const auto& member : defaults.members())
        defaults_.set(member.key, member.value);
}

void UserDefaults::scheduleWrite()
{
    std::uint64_t number = 0;
    {
        std::lock_guard guard(writes_->lock);
        number = ++writes_->newest;
        writes_->newestBytes = JSON::encodedText(JSON(values_));
    }
    writer_->post([writes = writes_, file = file_, number] {
        std::string bytes;
        {
            std::lock_guard guard(writes->lock);
            if (number != writes->newest)
                return;
            bytes = writes->newestBytes;
        }
        const int error = writeAtomically(file, bytes);
        if (error)
            std::fprintf(stderr, "User defaults could not be written (%s)\n", std::strerror(error));
        std::lock_guard guard(writes->lock);
        writes->lastWriteFailed = error != 0;
    });
}

bool UserDefaults::synchronize()
{
    writer_->sync();
    std::lock_guard guard(writes_->lock);
    return !writes_->lastWriteFailed;
}

} // namespace quix::app

#include "ChildProcess/ManagedChild.h"

#include "ChildProcess/ChildReaper.h"
#include "Files/SystemError.h"
#include "Values/ParameterChecks.h"
#include "Values/AgentError.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace quix {

namespace {

constexpr const char* defaultToolPath = "/usr/bin:/bin:/usr/sbin:/sbin:/opt/homebrew/bin:/usr/local/bin";

std::optional<std::string> hostVariable(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

std::string userHomeFolder()
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/";
}

bool isExecutableFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string resolveExecutable(const std::string& name, const ManagedChild::Environment& environment)
{
    if (name.starts_with("/"))
        return name;
    const auto path = environment.find("PATH");
    const std::string search = path == environment.end() ? "/usr/bin:/bin" : path->second;
    std::size_t start = 0;
    while (start <= search.size()) {
        const std::size_t end = std::min(search.find(':', start), search.size());
        if (end > start) {
            std::string directory = search.substr(start, end - start);
            std::string candidate = directory.ends_with("/") ? directory + name : directory + "/" + name;
            if (isExecutableFile(candidate))
                return candidate;
        }
        start = end + 1;
    }
    throw AgentError("missing_executable", "Required executable " + name + " is not on the configured tools PATH");
}

struct Pipe {
    FileDescriptor read;
    FileDescriptor write;
};

Pipe makePipe()
{
    int ends[2] = { -1, -1 };
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw SystemError(errno, "Cannot create a pipe for a tool process");
    return { FileDescriptor(ends[0]), FileDescriptor(ends[1]) };
}

// posix_spawn's attribute and file-action objects, released on every path.
class SpawnSetup {
public:
    SpawnSetup()
    {
        ::posix_spawnattr_init(&attributes);
        ::posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup()
    {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawnattr_t attributes {};
    posix_spawn_file_actions_t actions {};
};

} // namespace

ManagedChild::Environment ManagedChild::environment(const Environment& overrides)
{
    Environment result;
    result["HOME"] = hostVariable("HOME").value_or(userHomeFolder());
    result["PATH"] = hostVariable("PATH").value_or(defaultToolPath);
    result["LANG"] = hostVariable("LANG").value_or("en_US.UTF-8");
    result["TMPDIR"] = hostVariable("TMPDIR").value_or("/tmp");
    for (const auto& [name, value] : overrides)
        result[name] = value;
    return result;
}

ManagedChild::ManagedChild(std::string executable, std::vector<std::string> arguments,
    std::filesystem::path workingDirectory, Environment environment)
{
    // posix_spawn takes C strings: a NUL byte would start a shorter program,
    // argument or variable than the one asked for.
    refuseNULBytes(executable, "executable");
    for (const auto& argument : arguments)
        refuseNULBytes(argument, "argument");
    refuseNULBytes(workingDirectory.native(), "working folder");
    for (const auto& [name, value] : environment) {
        refuseNULBytes(name, "environment");
        refuseNULBytes(value, "environment");
    }
    const std::string program = resolveExecutable(executable, environment);

    Pipe input = makePipe();
    Pipe output = makePipe();
    Pipe errors = makePipe();

    SpawnSetup setup;
    // dup2 clears close-on-exec on the copies, so the child keeps exactly its
    // three standard streams; every other descriptor is closed in the child,
    // also those a library opened without close-on-exec.
    ::posix_spawn_file_actions_adddup2(&setup.actions, input.read.get(), STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&setup.actions, output.write.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&setup.actions, errors.write.get(), STDERR_FILENO);
    ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    ::posix_spawn_file_actions_addchdir_np(&setup.actions, workingDirectory.c_str());

    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t noMask;
    sigemptyset(&noMask);
    ::posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    ::posix_spawnattr_setsigmask(&setup.attributes, &noMask);
    ::posix_spawnattr_setpgroup(&setup.attributes, 0);
    ::posix_spawnattr_setflags(&setup.attributes,
        static_cast<short>(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));

    std::vector<std::string> words;
    words.reserve(arguments.size() + 1);
    words.push_back(executable);
    for (auto& argument : arguments)
        words.push_back(std::move(argument));
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    std::vector<std::string> entries;
    for (const auto& [name, value] : environment)
        entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int failure = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
    if (failure != 0)
        throw SystemError(failure, "Cannot start " + executable);

    auto record = std::make_shared<detail::ChildRecord>(pid);
    // The child end of each pipe belongs to the child alone: holding it here
    // would keep the child from ever seeing end of file on its input, and the
    // host from seeing it on the outputs.
    input.read.reset();
    output.write.reset();
    errors.write.reset();

    // A child that exited is not reaped before this check (only the reaper
    // and the calls below reap), so its group can still be asked.
    if (::getpgid(pid) == pid) {
        processGroup_ = pid;
    } else if (record->reapIfExited()) {
        processGroup_ = ::kill(-pid, 0) == 0 ? pid : 0;
    } else {
        record->signalIfRunning(SIGKILL);
        detail::ChildReaper::shared().watch(record);
        throw AgentError("process_group", "Runtime did not isolate the tool process group");
    }

    record_ = std::move(record);
    input_ = std::move(input.write);
    output_ = std::move(output.read);
    errors_ = std::move(errors.read);
    detail::ChildReaper::shared().watch(record_);
}

ManagedChild::~ManagedChild()
{
    stop(CloseInput::Yes);
}

pid_t ManagedChild::pid() const
{
    return record_->pid;
}

int ManagedChild::inputDescriptor() const
{
    std::lock_guard guard(lock_);
    return input_.get();
}

void ManagedChild::closeInput()
{
    std::lock_guard guard(lock_);
    input_.reset();
}

FileDescriptor ManagedChild::takeOutput()
{
    std::lock_guard guard(lock_);
    return std::move(output_);
}

FileDescriptor ManagedChild::takeErrors()
{
    std::lock_guard guard(lock_);
    return std::move(errors_);
}

void ManagedChild::stop(CloseInput closeInput)
{
    {
        std::lock_guard guard(lock_);
        if (stopped_)
            return;
        stopped_ = true;
        if (closeInput == CloseInput::Yes)
            input_.reset();
    }
    const pid_t group = processGroup_;
    if (group < 1 || group == ::getpgrp())
        record_->signalIfRunning(SIGTERM);
    else
        ::kill(-group, SIGTERM);
    detail::ChildReaper::shared().scheduleKill(record_, group, std::chrono::steady_clock::now() + killDelay);
}

void ManagedChild::markStopped()
{
    std::lock_guard guard(lock_);
    stopped_ = true;
}

bool ManagedChild::isRunning() const
{
    std::lock_guard guard(record_->lock);
    return !record_->reaped;
}

std::optional<int> ManagedChild::terminationStatus() const
{
    std::lock_guard guard(record_->lock);
    if (!record_->reaped)
        return std::nullopt;
    return record_->status;
}

void ManagedChild::setTerminationHandler(std::function<void(int status)> handler)
{
    int status = 0;
    {
        std::lock_guard guard(record_->lock);
        if (!record_->reaped) {
            record_->handler = std::move(handler);
            return;
        }
        status = record_->status;
    }
    if (handler)
        handler(status);
}

} // namespace quix

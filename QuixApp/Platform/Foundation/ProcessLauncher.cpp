#include "Platform/Foundation/ProcessLauncher.h"

#include "Platform/Base/PlatformError.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace quix::app {

void ignoreBrokenPipeSignal()
{
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

struct ChildProcess::Waiter {
    std::mutex lock;
    std::condition_variable ended;
    std::optional<int> status;
    bool isReaped { false };
    std::thread thread;
};

namespace {

[[noreturn]] void failLaunch(const std::string& reason)
{
    throw PlatformError(PlatformError::Kind::LaunchFailed, "The program could not be started: " + reason + ".");
}

void refuseNul(const std::string& text, const char* what)
{
    if (text.find('\0') != std::string::npos)
        failLaunch(std::string("its ") + what + " holds a NUL character");
}

struct Pipe {
    FileDescriptor read;
    FileDescriptor write;
};

Pipe makePipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        failLaunch(std::string("no pipe could be made (") + std::strerror(errno) + ")");
    return Pipe { FileDescriptor(fds[0]), FileDescriptor(fds[1]) };
}

// posix_spawn's attribute and file-action objects, released on every path.
struct SpawnSetup {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    SpawnSetup()
    {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

} // namespace

std::unique_ptr<ChildProcess> ChildProcess::launch(LaunchRequest request)
{
    // Everything that can be refused is checked before anything is made.
    refuseNul(request.executable.native(), "path");
    refuseNul(request.workingDirectory.native(), "working directory");
    std::vector<std::string> argumentTexts;
    argumentTexts.push_back(request.executable.native());
    for (const auto& argument : request.arguments) {
        refuseNul(argument, "arguments");
        argumentTexts.push_back(argument);
    }
    std::vector<std::string> environmentTexts;
    for (const auto& [name, value] : request.environment) {
        refuseNul(name, "environment");
        refuseNul(value, "environment");
        if (name.empty() || name.find('=') != std::string::npos)
            failLaunch("its environment has an invalid variable name");
        environmentTexts.push_back(name + "=" + value);
    }
    std::vector<char*> argv;
    for (auto& text : argumentTexts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& text : environmentTexts)
        envp.push_back(text.data());
    envp.push_back(nullptr);

    Pipe input = makePipe();
    Pipe output = makePipe();
    Pipe error = makePipe();

    SpawnSetup setup;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t emptyMask;
    sigemptyset(&emptyMask);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setsigmask(&setup.attributes, &emptyMask);
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setflags(&setup.attributes,
        POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_USEVFORK);
    // dup2 onto 0, 1 and 2 clears close-on-exec there; every other pipe end
    // is close-on-exec and leaves with the exec.
    posix_spawn_file_actions_adddup2(&setup.actions, input.read.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, output.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, error.write.get(), STDERR_FILENO);
    if (!request.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&setup.actions, request.workingDirectory.c_str());

    pid_t pid = -1;
    const int spawnError = ::posix_spawn(&pid, request.executable.c_str(), &setup.actions, &setup.attributes,
        argv.data(), envp.data());
    if (spawnError != 0)
        failLaunch(request.executable.string() + " (" + std::strerror(spawnError) + ")");

    auto waiter = std::make_shared<Waiter>();
    waiter->thread = std::thread([waiter, pid, handler = std::move(request.terminationHandler)] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        {
            std::lock_guard guard(waiter->lock);
            waiter->status = status;
            waiter->isReaped = true;
        }
        waiter->ended.notify_all();
        if (handler)
            handler(status);
    });
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid, std::move(input.write), std::move(output.read),
        std::move(error.read), std::move(waiter)));
}

ChildProcess::ChildProcess(pid_t pid, FileDescriptor input, FileDescriptor output, FileDescriptor error,
    std::shared_ptr<Waiter> waiter)
    : pid_(pid)
    , input_(std::move(input))
    , output_(std::move(output))
    , error_(std::move(error))
    , waiter_(std::move(waiter))
{
}

ChildProcess::~ChildProcess()
{
    if (!hasExited())
        signalGroup(SIGKILL);
    input_.reset();
    output_.reset();
    error_.reset();
    if (waiter_->thread.joinable()) {
        if (waiter_->thread.get_id() == std::this_thread::get_id())
            waiter_->thread.detach(); // the termination handler released its own process
        else
            waiter_->thread.join();
    }
}

bool ChildProcess::signalGroup(int signal) const
{
    // The group outlives its leader while anything the child started runs,
    // and Linux gives no new process an id that is still some group's id.
    return ::kill(-pid_, signal) == 0;
}

bool ChildProcess::hasExited() const
{
    std::lock_guard guard(waiter_->lock);
    return waiter_->isReaped;
}

int ChildProcess::waitForExit() const
{
    std::unique_lock guard(waiter_->lock);
    waiter_->ended.wait(guard, [&] { return waiter_->status.has_value(); });
    return *waiter_->status;
}

} // namespace quix::app

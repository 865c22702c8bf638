#include "QuixTestSupport/ProtocolDriver.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef QUIX_NATIVE_HOST_PATH
#error "QUIX_NATIVE_HOST_PATH must name the host binary"
#endif

namespace quix::test {

namespace {

std::string environmentValue(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return std::string(name) + "=" + (value && *value ? value : fallback);
}

// The six variables the application gives every host it starts.
std::vector<std::string> applicationEnvironment()
{
    return {
        environmentValue("HOME", "/"),
        environmentValue("PATH", "/usr/bin:/bin"),
        "LANG=en_US.UTF-8",
        environmentValue("TMPDIR", "/tmp"),
        "QUIX_APP_VERSION=1.0.0",
        "QUIX_APP_BENCHMARK=0",
    };
}

std::string systemMessage(const char* what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

int openPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

int millisecondsUntil(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000));
}

} // namespace

ProtocolDriver::ProtocolDriver()
    : ProtocolDriver(Options {})
{
}

ProtocolDriver::ProtocolDriver(Options options)
    : options_(std::move(options))
{
    std::signal(SIGPIPE, SIG_IGN);
    if (options_.program.empty())
        options_.program = hostPath();

    int inputPipe[2];
    int outputPipe[2];
    int errorPipe[2];
    if (::pipe2(inputPipe, O_CLOEXEC) != 0)
        throw ProtocolDriverError(systemMessage("pipe", errno));
    if (::pipe2(outputPipe, O_CLOEXEC) != 0)
        throw ProtocolDriverError(systemMessage("pipe", errno));
    if (::pipe2(errorPipe, O_CLOEXEC) != 0)
        throw ProtocolDriverError(systemMessage("pipe", errno));

    // The flag belongs to the pipe's open file, which the host's standard
    // output shares.
    if (options_.nonBlockingOutput)
        ::fcntl(outputPipe[1], F_SETFL, ::fcntl(outputPipe[1], F_GETFL) | O_NONBLOCK);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options_.inputFile.empty())
        posix_spawn_file_actions_adddup2(&actions, inputPipe[0], STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, options_.inputFile.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outputPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errorPipe[1], STDERR_FILENO);
    if (!options_.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options_.workingDirectory.c_str());

    // Its own process group, default signal handling and an empty signal mask:
    // what the test process ignores or blocks must not leak into the host.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attributes, &empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : { SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD })
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);

    std::vector<std::string> arguments { options_.program };
    arguments.insert(arguments.end(), options_.arguments.begin(), options_.arguments.end());
    const auto environment = options_.environment.value_or(applicationEnvironment());
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& variable : environment)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);

    const int spawned = ::posix_spawn(&pid_, options_.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(inputPipe[0]);
    ::close(outputPipe[1]);
    ::close(errorPipe[1]);
    input_ = inputPipe[1];
    output_ = outputPipe[0];
    error_ = errorPipe[0];
    if (spawned != 0) {
        pid_ = -1;
        reaped_ = true;
        closeFd(input_);
        closeFd(output_);
        closeFd(error_);
        throw ProtocolDriverError(systemMessage(("cannot start " + options_.program).c_str(), spawned));
    }
    if (!options_.inputFile.empty())
        closeFd(input_);
    else
        ::fcntl(input_, F_SETFL, ::fcntl(input_, F_GETFL) | O_NONBLOCK);
    pidFd_ = openPidFd(pid_);
}

ProtocolDriver::~ProtocolDriver()
{
    killGroup();
    closeFd(input_);
    closeFd(output_);
    closeFd(error_);
    closeFd(pidFd_);
}

std::string ProtocolDriver::hostPath()
{
    return QUIX_NATIVE_HOST_PATH;
}

JSON ProtocolDriver::hello(const JSON& extra)
{
    JSON frame = JSON::makeObject({
        { "v", 1 },
        { "kind", "hello" },
        { "major", 1 },
        { "minor", 1 },
        { "displayTransfers", false },
        { "unknownToolOutcomes", false },
        { "build", "protocol-driver" },
    });
    for (const auto& member : JSON::objectMembers(extra))
        JSON::setMember(frame, member.key, member.value);
    if (!sendFrame(frame))
        giveUp("the host closed its input before the handshake");
    JSON answer = readFrame();
    if (JSON::stringValue(JSON::member(answer, "kind")) == "ready")
        hostEpoch_ = JSON::stringValue(JSON::member(answer, "hostEpoch")).value_or("");
    return answer;
}

std::string ProtocolDriver::nextCommandId()
{
    return "driver-" + std::to_string(++commandCount_);
}

JSON ProtocolDriver::commandFrame(std::string_view commandId, std::string_view method, const JSON& params,
    const std::optional<std::string>& sessionId) const
{
    JSON frame = JSON::makeObject({
        { "v", 1 },
        { "kind", "command" },
        { "hostEpoch", hostEpoch_ },
        { "commandId", commandId },
        { "method", method },
        { "params", params },
    });
    if (sessionId)
        JSON::setMember(frame, "sessionId", *sessionId);
    return frame;
}

std::string ProtocolDriver::sendCommand(std::string_view method, const JSON& params,
    const std::optional<std::string>& sessionId)
{
    auto commandId = nextCommandId();
    if (!sendFrame(commandFrame(commandId, method, params, sessionId)))
        giveUp("the host closed its input before command " + commandId);
    return commandId;
}

JSON ProtocolDriver::command(std::string_view method, const JSON& params, const std::optional<std::string>& sessionId)
{
    return awaitReply(sendCommand(method, params, sessionId));
}

JSON ProtocolDriver::awaitReply(std::string_view commandId)
{
    const auto isTheReply = [&](const JSON& frame) {
        return JSON::stringValue(JSON::member(frame, "kind")) == "reply"
            && JSON::stringValue(JSON::member(frame, "commandId")) == commandId;
    };
    for (auto kept = kept_.begin(); kept != kept_.end(); ++kept) {
        if (isTheReply(*kept)) {
            JSON reply = std::move(*kept);
            kept_.erase(kept);
            return reply;
        }
    }
    for (;;) {
        JSON frame = nextFrame();
        if (isTheReply(frame))
            return frame;
        if (JSON::stringValue(JSON::member(frame, "kind")) == "event") {
            events_.push_back(std::move(frame));
            continue;
        }
        kept_.push_back(std::move(frame));
    }
}

bool ProtocolDriver::sendFrame(const JSON& frame)
{
    return sendRaw(JSON::encodedData(frame) + "\n");
}

bool ProtocolDriver::sendRaw(std::string_view bytes)
{
    const auto until = deadline();
    while (!bytes.empty()) {
        if (input_ < 0)
            return false;
        const ssize_t written = ::write(input_, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno != EAGAIN)
            return false; // EPIPE: the host no longer reads
        if (!pump(until, true))
            giveUp("timed out writing to the host");
    }
    return true;
}

std::size_t ProtocolDriver::sendWithoutReading(std::string_view bytes)
{
    std::size_t taken = 0;
    while (input_ >= 0 && taken < bytes.size()) {
        const ssize_t written = ::write(input_, bytes.data() + taken, bytes.size() - taken);
        if (written > 0) {
            taken += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        break; // full (EAGAIN), or the host no longer reads
    }
    return taken;
}

JSON ProtocolDriver::readFrame()
{
    if (!kept_.empty()) {
        JSON frame = std::move(kept_.front());
        kept_.pop_front();
        return frame;
    }
    return nextFrame();
}

JSON ProtocolDriver::nextFrame()
{
    auto line = readLine();
    if (!line)
        giveUp("the host's output ended while a frame was awaited");
    try {
        return JSON::parse(*line);
    } catch (const std::exception& error) {
        giveUp(std::string("the host wrote a line that is not JSON: ") + error.what());
    }
}

std::optional<std::string> ProtocolDriver::readLine()
{
    const auto until = deadline();
    for (;;) {
        const auto newline = lineBuffer_.find('\n');
        if (newline != std::string::npos) {
            std::string line = lineBuffer_.substr(0, newline);
            lineBuffer_.erase(0, newline + 1);
            return line;
        }
        if (output_ < 0)
            return std::nullopt;
        if (!pump(until))
            giveUp("timed out waiting for a line of output");
    }
}

bool ProtocolDriver::sendShutdown()
{
    return sendFrame(JSON::makeObject({ { "v", 1 }, { "kind", "shutdown" }, { "hostEpoch", hostEpoch_ } }));
}

void ProtocolDriver::closeInput()
{
    closeFd(input_);
}

void ProtocolDriver::closeOutput()
{
    closeFd(output_);
}

void ProtocolDriver::sendSignal(int signal)
{
    if (!reaped_)
        ::kill(pid_, signal);
}

ProtocolDriver::Exit ProtocolDriver::waitForExit()
{
    const auto until = deadline();
    while (!reaped_) {
        // The pipes are read meanwhile so that the process never blocks on a
        // full pipe while it ends. Without a process descriptor the exit is
        // noticed by looking every few milliseconds.
        const bool readable = pump(pidFd_ >= 0 ? until : std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(5)),
            false, true);
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            waitStatus_ = status;
            break;
        }
        if (!readable && std::chrono::steady_clock::now() >= until)
            giveUp("the host did not exit in time");
    }
    // Whatever the process wrote before it ended is in the pipes now; a pipe
    // that a descendant still holds open is not waited for.
    while (pump(std::chrono::steady_clock::now())) { }
    Exit exit;
    if (WIFEXITED(waitStatus_))
        exit.status = WEXITSTATUS(waitStatus_);
    if (WIFSIGNALED(waitStatus_))
        exit.signal = WTERMSIG(waitStatus_);
    exit.standardError = errorText_;
    return exit;
}

ProtocolDriver::Deadline ProtocolDriver::deadline() const
{
    return std::chrono::steady_clock::now() + options_.timeout;
}

bool ProtocolDriver::pump(Deadline until, bool wantWritable, bool wantExit)
{
    pollfd fds[4];
    nfds_t count = 0;
    if (output_ >= 0)
        fds[count++] = pollfd { output_, POLLIN, 0 };
    if (error_ >= 0)
        fds[count++] = pollfd { error_, POLLIN, 0 };
    if (wantWritable && input_ >= 0)
        fds[count++] = pollfd { input_, POLLOUT, 0 };
    if (wantExit && pidFd_ >= 0)
        fds[count++] = pollfd { pidFd_, POLLIN, 0 };
    if (count == 0) {
        if (wantExit)
            std::this_thread::sleep_until(until);
        return false;
    }
    int ready = 0;
    do {
        ready = ::poll(fds, count, millisecondsUntil(until));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return false;
    for (nfds_t i = 0; i < count; ++i) {
        if (fds[i].revents == 0)
            continue;
        if (fds[i].fd == output_)
            readAvailable(output_, &lineBuffer_);
        else if (fds[i].fd == error_)
            readAvailable(error_, nullptr);
    }
    return true;
}

void ProtocolDriver::readAvailable(int& fd, std::string* lines)
{
    char buffer[65536];
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (count <= 0) {
        closeFd(fd);
        return;
    }
    const std::string_view bytes(buffer, static_cast<std::size_t>(count));
    if (!lines) {
        errorText_.append(bytes);
        return;
    }
    allOutput_.append(bytes);
    lines->append(bytes);
}

void ProtocolDriver::giveUp(const std::string& what)
{
    killGroup();
    throw ProtocolDriverError(what + " (standard error: \"" + errorText_ + "\")");
}

void ProtocolDriver::killGroup()
{
    if (reaped_ || pid_ <= 0)
        return;
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) { }
    reaped_ = true;
    waitStatus_ = status;
}

void ProtocolDriver::closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace quix::test

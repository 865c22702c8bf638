#include "HostEntry.h"

#include "ProtocolWriter.h"

#include "Concurrency/Blocking.h"
#include "Concurrency/EventLoop.h"
#include "Protocol/HostProtocol.h"
#include "Protocol/NDJSONDecoder.h"
#include "Protocol/NativeHostService.h"
#include "Values/JSON.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

// How the host runs and ends.
//
// The main thread is the input loop: it blocks in read(2) on standard input
// (which may be a pipe or a regular file, so it is never put under an event
// loop) and hands each decoded frame to the service, waiting until the service
// has taken it, so that frames reach the service one at a time and in order.
// Commands then run as tasks on the event loop.
//
// SIGTERM and SIGINT are caught by a handler that only writes the signal's
// number to a pipe; a thread reading that pipe starts the shutdown. A caught
// signal goes back to its default action in every program the host starts,
// which neither an ignored nor a blocked signal would.
//
// Every way out ends the process with _exit once the output is drained: the
// shutdown may be started by a signal, a shutdown frame and the end of input
// at once, from different threads, and whichever finishes first ends the
// process without tearing down objects another thread still uses.

namespace quix {

namespace {

constexpr std::string_view invalidInput = "Invalid or incomplete host protocol; no input payload logged";

// Large enough for a pipe's whole buffer, so that one read takes everything
// the application has written so far.
constexpr std::size_t readSize = 256 * 1024;

// Standard input failed in a way that is not the end of input.
class InputBroken : public std::runtime_error {
public:
    InputBroken()
        : std::runtime_error("standard input failed")
    {
    }
};

void writeStandardError(std::string_view line)
{
    std::string text(line);
    text.push_back('\n');
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return; // nowhere left to report to
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

[[noreturn]] void endProcess(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

std::size_t loopThreadCount()
{
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
}

int signalPipe = -1;

extern "C" void forwardSignal(int signal)
{
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const auto written = ::write(signalPipe, &byte, 1);
    errno = savedErrno;
}

class Host {
public:
    Host()
        : service_(NativeHostService::create(loop_.executor(), [this](HostOutput output) { writer_.emit(std::move(output)); }))
    {
    }

    // Both sources run before any input is read.
    void startSignalSources()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            failFatally("Native host signal handling failed");
        ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
        signalPipe = fds[1];
        std::thread([this, source = fds[0]] {
            unsigned char signal = 0;
            for (;;) {
                const ssize_t count = ::read(source, &signal, 1);
                if (count == 1)
                    beginShutdown();
                else if (count < 0 && errno == EINTR)
                    continue;
                else
                    return;
            }
        }).detach();

        struct sigaction action {};
        action.sa_handler = forwardSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
    }

    // Reads standard input to its end. Throws when the input is not the
    // protocol (the decoder's errors) or cannot be read.
    void readInputLoop()
    {
        NDJSONDecoder decoder;
        std::vector<char> buffer(readSize);
        for (;;) {
            const ssize_t count = ::read(STDIN_FILENO, buffer.data(), buffer.size());
            if (count < 0) {
                waitForInputAfterFailedRead();
                continue;
            }
            if (count == 0) {
                decoder.finish();
                return;
            }
            for (auto& frame : decoder.feed(std::string_view(buffer.data(), static_cast<std::size_t>(count)))) {
                if (isShutdownRequest(frame)) {
                    beginShutdown();
                    continue;
                }
                runBlocking(loop_.executor(), service_->handleFrame(std::move(frame)));
            }
        }
    }

    // Starts a shutdown of its own; the first to finish ends the process.
    void beginShutdown()
    {
        std::thread([this] {
            shutDownService();
            writer_.close();
            endProcess(0);
        }).detach();
    }

    // The end of input, normal or not.
    [[noreturn]] void finishAfterInput()
    {
        writer_.reader().set(ReaderState::Flag::InputEnded);
        shutDownService();
        writer_.close();
        endProcess(0);
    }

private:
    // A frame that asks this host to shut down. Any other "shutdown" frame goes
    // to the service, which refuses it as a stale command.
    [[nodiscard]] bool isShutdownRequest(const JSON& frame) const
    {
        if (JSON::integerValue(JSON::member(frame, "v")) != 1)
            return false;
        const auto* kind = JSON::member(frame, "kind").stringIfAny();
        if (!kind || *kind != "shutdown")
            return false;
        const auto* epoch = JSON::member(frame, "hostEpoch").stringIfAny();
        return epoch && *epoch == service_->hostEpoch();
    }

    void shutDownService()
    {
        try {
            runBlocking(loop_.executor(), service_->shutdown());
        } catch (...) {
            // The shutdown reports nothing; whatever escapes it must not keep
            // the process from ending.
        }
    }

    // An interrupted read is repeated, and a non-blocking descriptor handed
    // down by the parent is waited on; anything else breaks the input.
    static void waitForInputAfterFailedRead()
    {
        if (errno == EINTR)
            return;
        if (errno != EAGAIN)
            throw InputBroken();
        pollfd input { STDIN_FILENO, POLLIN, 0 };
        while (::poll(&input, 1, -1) < 0) {
            if (errno != EINTR)
                throw InputBroken();
        }
    }

    // Declaration order is start-up order: the writer, then the loop and the
    // service that emits through it.
    ProtocolWriter writer_;
    EventLoop loop_ { loopThreadCount() };
    std::shared_ptr<NativeHostService> service_;
};

bool asksForVersion(int argc, char** argv)
{
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0)
            return true;
    }
    return false;
}

} // namespace

void failFatally(std::string_view message)
{
    writeStandardError(message);
    ::_exit(70);
}

int runHost(int argc, char** argv)
{
    // A closed output pipe then shows as a failed write, which the writer judges.
    std::signal(SIGPIPE, SIG_IGN);

    if (asksForVersion(argc, argv)) {
        std::printf("quix-native-host %.*s (Quix behavior reference %.*s)\n",
            static_cast<int>(HostProtocol::engineVersion.size()), HostProtocol::engineVersion.data(),
            static_cast<int>(HostProtocol::behaviorReference.size()), HostProtocol::behaviorReference.data());
        return 0;
    }

    // Never destroyed: every path below ends the process, so this frame outlives
    // the threads that use the host.
    Host host;
    host.startSignalSources();
    try {
        host.readInputLoop();
    } catch (...) {
        // Neither the error's text nor any input byte is written.
        writeStandardError(invalidInput);
    }
    host.finishAfterInput();
}

} // namespace quix

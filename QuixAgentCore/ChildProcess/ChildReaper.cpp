#include "ChildProcess/ChildReaper.h"

#include "Files/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quix::detail {

namespace {

// Without a pidfd (a kernel older than 5.3), exits are found by asking each
// watched child this often.
constexpr auto pollFallback = std::chrono::milliseconds(20);

int openPidDescriptor(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

int statusWord(int raw)
{
    if (WIFEXITED(raw))
        return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw))
        return WTERMSIG(raw);
    return raw;
}

} // namespace

void ChildRecord::signalIfRunning(int signal)
{
    std::lock_guard guard(lock);
    if (!reaped)
        ::kill(pid, signal);
}

bool ChildRecord::reapIfExited()
{
    std::function<void(int)> ready;
    int readyStatus = 0;
    {
        std::lock_guard guard(lock);
        if (reaped)
            return true;
        int raw = 0;
        pid_t result = 0;
        do {
            result = ::waitpid(pid, &raw, WNOHANG);
        } while (result < 0 && errno == EINTR);
        if (result == 0)
            return false;
        reaped = true;
        // ECHILD: someone else collected it (a host that ignores SIGCHLD);
        // the status is lost, and the child counts as ended.
        status = result == pid ? statusWord(raw) : -1;
        ready = std::exchange(handler, nullptr);
        readyStatus = status;
    }
    if (ready)
        ready(readyStatus);
    return true;
}

struct ChildReaper::State {
    struct Watched {
        std::shared_ptr<ChildRecord> record;
        FileDescriptor pidDescriptor;
    };
    struct Kill {
        std::shared_ptr<ChildRecord> record;
        pid_t group;
        std::chrono::steady_clock::time_point when;
    };

    std::mutex lock;
    std::vector<Watched> watched;
    std::vector<Kill> kills;
    FileDescriptor wake;

    void poke() const
    {
        const std::uint64_t one = 1;
        (void)!::write(wake.get(), &one, sizeof one);
    }
};

ChildReaper& ChildReaper::shared()
{
    // The thread holds the state itself, so it keeps reaping (and killing
    // what was scheduled) even while statics are destroyed at exit.
    static ChildReaper reaper;
    return reaper;
}

ChildReaper::ChildReaper()
    : state_(std::make_shared<State>())
{
    state_->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    std::thread(&ChildReaper::run, state_).detach();
}

void ChildReaper::watch(std::shared_ptr<ChildRecord> record)
{
    FileDescriptor pidDescriptor(openPidDescriptor(record->pid));
    {
        std::lock_guard guard(state_->lock);
        state_->watched.push_back({ std::move(record), std::move(pidDescriptor) });
    }
    state_->poke();
}

void ChildReaper::scheduleKill(std::shared_ptr<ChildRecord> record, pid_t group, std::chrono::steady_clock::time_point when)
{
    {
        std::lock_guard guard(state_->lock);
        state_->kills.push_back({ std::move(record), group, when });
    }
    state_->poke();
}

void ChildReaper::run(std::shared_ptr<State> state)
{
    std::vector<pollfd> descriptors;
    std::vector<std::shared_ptr<ChildRecord>> polled;
    for (;;) {
        descriptors.clear();
        polled.clear();
        descriptors.push_back({ state->wake.get(), POLLIN, 0 });
        auto timeout = std::chrono::milliseconds(-1);
        {
            std::lock_guard guard(state->lock);
            const auto now = std::chrono::steady_clock::now();
            for (const auto& watched : state->watched) {
                if (watched.pidDescriptor) {
                    descriptors.push_back({ watched.pidDescriptor.get(), POLLIN, 0 });
                    polled.push_back(watched.record);
                } else {
                    timeout = timeout.count() < 0 ? pollFallback : std::min(timeout, pollFallback);
                }
            }
            for (const auto& kill : state->kills) {
                auto wait = std::chrono::ceil<std::chrono::milliseconds>(kill.when - now);
                wait = std::max(wait, std::chrono::milliseconds(0));
                timeout = timeout.count() < 0 ? wait : std::min(timeout, wait);
            }
        }
        const int ready = ::poll(descriptors.data(), descriptors.size(), static_cast<int>(timeout.count()));
        if (ready < 0 && errno != EINTR)
            continue;
        if (descriptors[0].revents & POLLIN) {
            std::uint64_t count = 0;
            (void)!::read(state->wake.get(), &count, sizeof count);
        }

        // Reap outside the reaper's lock: a termination handler may start or
        // stop other children, which takes that lock.
        std::vector<std::shared_ptr<ChildRecord>> candidates;
        {
            std::lock_guard guard(state->lock);
            for (const auto& watched : state->watched)
                candidates.push_back(watched.record);
        }
        std::vector<ChildRecord*> finished;
        for (const auto& record : candidates) {
            if (record->reapIfExited())
                finished.push_back(record.get());
        }

        std::vector<State::Kill> due;
        {
            std::lock_guard guard(state->lock);
            std::erase_if(state->watched, [&](const State::Watched& watched) {
                return std::find(finished.begin(), finished.end(), watched.record.get()) != finished.end();
            });
            const auto now = std::chrono::steady_clock::now();
            auto split = std::partition(state->kills.begin(), state->kills.end(), [&](const State::Kill& kill) { return kill.when > now; });
            due.assign(std::make_move_iterator(split), std::make_move_iterator(state->kills.end()));
            state->kills.erase(split, state->kills.end());
        }
        const pid_t ownGroup = ::getpgrp();
        for (const auto& kill : due) {
            if (kill.group >= 1 && kill.group != ownGroup && ::kill(-kill.group, 0) == 0)
                ::kill(-kill.group, SIGKILL);
            else
                kill.record->signalIfRunning(SIGKILL);
        }
    }
}

} // namespace quix::detail

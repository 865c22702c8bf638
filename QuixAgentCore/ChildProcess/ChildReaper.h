#pragma once

// The process-wide reaper of tool processes: one thread that waits for every
// child started by ManagedChild to exit (through a pidfd per child), collects
// its status with waitpid, runs the owner's termination handler, and sends
// the delayed SIGKILL of a stop.
//
// Reaping and signalling a lone pid both happen under the record's lock, so a
// pid is never signalled after it was reaped and possibly reused by another
// process.


#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>

namespace quix::detail {

// What the host knows of one started child. Shared by its ManagedChild and
// the reaper, which keeps it until the child has been reaped.
struct ChildRecord {
    explicit ChildRecord(pid_t childPid)
        : pid(childPid)
    {
    }

    const pid_t pid;

    std::mutex lock;
    bool reaped { false };
    int status { 0 };
    std::function<void(int)> handler;

    // Sends `signal` to the pid only while the child has not been reaped.
    void signalIfRunning(int signal);

    // Collects the child's status without waiting when it has exited; the
    // handler, if any, is called after the lock is released. True when the
    // child is (now or already) reaped.
    bool reapIfExited();
};

class ChildReaper {
public:
    // The one reaper of the process; its thread starts on first use.
    static ChildReaper& shared();

    // Watches `record` until its child exits and is reaped.
    void watch(std::shared_ptr<ChildRecord> record);

    // At `when`: SIGKILL to `group` when it is at least 1, is not the host's
    // own group and still has members; otherwise SIGKILL to the child while
    // it runs.
    void scheduleKill(std::shared_ptr<ChildRecord> record, pid_t group, std::chrono::steady_clock::time_point when);

private:
    struct State;

    ChildReaper();
    static void run(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
};

} // namespace quix::detail

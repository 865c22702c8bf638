#pragma once

// Where a transport's events wait for the main actor.
//
// The transport reports from its queue, its capture tasks, or a sender's
// thread; the supervisor lives on the main actor. Events wait here under a
// lock held only for a few list operations, and one delivery task at a time
// takes everything that waited and hands it to the main actor as a batch.
//
// Two rules keep the list bounded while the main actor is busy. Frames of
// type "session.changed" with a text "sessionId" are coalesced: only the
// latest of each session waits, delivered after the other events of its
// batch. Every other event counts against a limit of 64; the 65th replaces
// everything that waited with one overflow failure, which ends the
// connection. The end of the process and failures are never dropped by an
// overflow: the exit is what releases the project's writer lock, so an
// inbox that lost it would leave the project unopenable. They are kept,
// after the overflow failure, and past the limit.

#include "HostLink/TransportEvent.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quix::app {

class HostInbox : public std::enable_shared_from_this<HostInbox> {
public:
    static constexpr std::size_t limit = 64;
    static constexpr const char* overflowMessage =
        "The host control channel overflowed. Outcome uncertain; no command was replayed.";

    // `schedule` starts the delivery on the main actor: it is given a job
    // that drains the inbox and hands the events over. `deliver` receives
    // each batch on the main actor.
    using Deliver = std::function<void(std::vector<TransportEvent>)>;
    using Schedule = std::function<void(std::function<void()>)>;

    // Owned by a shared_ptr: the delivery job holds the inbox.
    HostInbox(Schedule schedule, Deliver deliver);

    // Any thread; waits only for the lock.
    void enqueue(TransportEvent event);

    // Takes every waiting event: the ordinary ones in arrival order, then the
    // latest "session.changed" frame of each session.
    [[nodiscard]] std::vector<TransportEvent> drain();

private:
    const Schedule schedule_;
    const Deliver deliver_;
    std::mutex lock_;
    std::vector<TransportEvent> pending_;
    std::map<std::string, TransportEvent> displays_;
    bool scheduled_ { false };
};

} // namespace quix::app

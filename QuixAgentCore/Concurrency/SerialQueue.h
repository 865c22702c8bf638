#pragma once

// A dedicated thread that runs posted blocks one after another, in the order
// they were posted: the one place that may block on a slow reader of the
// host's standard output without holding up anything else.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace quix {

class SerialQueue {
public:
    // `label` names the thread (cut to the 15 bytes Linux allows).
    explicit SerialQueue(std::string label);
    // Runs every block posted so far, then joins the thread.
    ~SerialQueue();

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Queues `block` and returns at once. Safe from any thread. A block that
    // throws is a bug: one fixed line goes to standard error and the queue
    // goes on.
    void post(std::function<void()> block);

    // Returns once every block posted before the call has run. Must not be
    // called from a block of this queue.
    void sync();

    // True on the queue's own thread.
    [[nodiscard]] bool isCurrent() const;

private:
    void runThread();

    std::string label_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> blocks_;
    bool stopping_ { false };
    std::thread thread_;
};

} // namespace quix

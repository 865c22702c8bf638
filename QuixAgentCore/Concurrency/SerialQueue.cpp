#include "Concurrency/SerialQueue.h"

#include <cassert>
#include <cstdio>
#include <future>
#include <memory>

#include <pthread.h>

namespace quix {

SerialQueue::SerialQueue(std::string label)
    : label_(std::move(label))
    , thread_([this] { runThread(); })
{
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void SerialQueue::post(std::function<void()> block)
{
    {
        std::lock_guard guard(lock_);
        blocks_.push_back(std::move(block));
    }
    wake_.notify_one();
}

void SerialQueue::sync()
{
    assert(!isCurrent() && "sync() from the queue's own thread would wait for itself");
    // Shared: the queue's thread may still be inside set_value() when this
    // thread wakes up and returns.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    post([done] { done->set_value(); });
    finished.wait();
}

bool SerialQueue::isCurrent() const
{
    return std::this_thread::get_id() == thread_.get_id();
}

void SerialQueue::runThread()
{
    pthread_setname_np(pthread_self(), label_.substr(0, 15).c_str());
    std::unique_lock guard(lock_);
    for (;;) {
        wake_.wait(guard, [this] { return stopping_ || !blocks_.empty(); });
        if (blocks_.empty())
            return;
        auto block = std::move(blocks_.front());
        blocks_.pop_front();
        guard.unlock();
        try {
            block();
        } catch (...) {
            // A block must handle its own failures; its text may hold frame
            // contents, so only the fact is logged.
            std::fputs("Serial queue block threw an exception; no payload logged\n", stderr);
        }
        block = nullptr;
        guard.lock();
    }
}

} // namespace quix

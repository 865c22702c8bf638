#pragma once

// The store as the application's actor: one thread of its own runs every
// store call, one after another, so SQL and the fsyncs of synchronous=FULL
// never block the GUI thread or a loop thread, and a read-check-write never
// interleaves with another call. Callers await perform().

#include "Concurrency/WorkerPool.h"
#include "Store/MetadataStore.h"

#include <asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <type_traits>
#include <utility>

namespace quix::app {

class MetadataStoreActor {
public:
    explicit MetadataStoreActor(std::filesystem::path url, MetadataStore::Options options = {})
        : store_(std::make_unique<MetadataStore>(std::move(url), std::move(options)))
        , thread_(1, 1024)
    {
    }

    // Runs `body(store)` on the store's thread and returns its value, or
    // rethrows what it threw, on the caller's executor.
    template <typename Body>
    asio::awaitable<std::invoke_result_t<Body&, MetadataStore&>> perform(Body body)
    {
        auto job = [store = store_.get(), body = std::move(body)]() mutable { return body(*store); };
        co_return co_await thread_.run(std::move(job));
    }

private:
    std::unique_ptr<MetadataStore> store_;
    // Declared last: joined first, before the store goes.
    WorkerPool thread_;
};

} // namespace quix::app

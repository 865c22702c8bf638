#pragma once

// A capture sink that holds every packet until the test answers it.

#include "Capture/TraceStore.h"
#include "Concurrency/WakeSignal.h"

#include <memory>
#include <optional>
#include <vector>

namespace quix::test {

struct HeldSink {
    std::vector<JSON> offered;
    std::optional<CaptureVerdict> answer;
    std::shared_ptr<WakeSignal> signal = std::make_shared<WakeSignal>();

    TraceStore::Sink sink()
    {
        return [this](JSON packet) -> asio::awaitable<CaptureVerdict> { return wait(this, std::move(packet)); };
    }

    static asio::awaitable<CaptureVerdict> wait(HeldSink* self, JSON packet)
    {
        self->offered.push_back(std::move(packet));
        while (!self->answer)
            co_await self->signal->wait();
        const CaptureVerdict verdict = *self->answer;
        self->answer.reset();
        co_return verdict;
    }

    void respond(CaptureVerdict verdict)
    {
        answer = verdict;
        signal->notifyAll();
    }

    void respond(bool accepted) { respond(accepted ? CaptureVerdict::accepted : CaptureVerdict::refused); }
};

} // namespace quix::test

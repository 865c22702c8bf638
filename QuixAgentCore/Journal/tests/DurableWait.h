#pragma once

// Waits, in a journal test, for what a deferred append asked for: the sync
// worker's answer for everything the writer has written so far.

#include "Journal/SessionJournal.h"

#include <future>
#include <memory>

namespace quix::test {

// True when every byte written so far became durable; false when the
// synchronization that was to cover it failed.
inline bool awaitDurable(SessionJournal& journal)
{
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> durable = answer->get_future();
    journal.whenDurable(journal.bytes(), [answer](bool succeeded) { answer->set_value(succeeded); });
    return durable.get();
}

} // namespace quix::test

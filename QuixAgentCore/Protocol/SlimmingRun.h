#pragma once

// One slimming of a chat's journal, shared by the command that started it and
// the commands that wait for it (opening or forgetting the chat). The task
// fills in the outcome or the error before it ends; both are read only after
// joining it.

#include "Concurrency/Task.h"
#include "Journal/JournalSlimming.h"

#include <exception>
#include <optional>

namespace quix {

struct SlimmingRun {
    TaskHandle task;
    std::optional<JournalSlimming::Outcome> outcome;
    std::exception_ptr error;
};

} // namespace quix

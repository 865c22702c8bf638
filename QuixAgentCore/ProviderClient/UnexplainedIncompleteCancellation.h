#pragma once

// The cancellation a model request ends with when it was cancelled after its
// response had stopped incomplete without a reason. Such an attempt may have
// been cut short by the provider rather than by the user, so the run loop
// must not take it for an ordinary stop; it turns it into a plain
// cancellation that is never retried. Anyone who only knows cancellations
// still sees one: it is a Cancelled.

#include "Concurrency/Cancelled.h"

#include <string>
#include <utility>

namespace quix {

class UnexplainedIncompleteCancellation : public Cancelled {
public:
    explicit UnexplainedIncompleteCancellation(std::string attemptID)
        : attemptID_(std::move(attemptID))
    {
    }

    [[nodiscard]] const std::string& attemptID() const noexcept { return attemptID_; }
    [[nodiscard]] const char* what() const noexcept override { return "Cancelled after an unexplained incomplete response"; }

private:
    std::string attemptID_;
};

} // namespace quix

#pragma once

// The metadata store's one error. Seven cases, each with a fixed sentence
// that reaches the user as it is; `submissionOwned` carries the stored
// intent that another application instance still handles, `missingJournal`
// the path that is gone.
//
// It is an AgentError, so code that reports errors by code and message needs
// nothing new; the case is what callers of the store match on.

#include "Store/DraftRecords.h"
#include "Values/AgentError.h"

#include <optional>
#include <string>

namespace quix::app {

class StoreError : public AgentError {
public:
    enum class Case {
        submissionOwned,
        missingJournal,
        unavailable,
        invalidRecord,
        staleRevision,
        draftConflict,
        unreadableRecord,
    };

    [[nodiscard]] static StoreError submissionOwned(CommandIntent intent);
    [[nodiscard]] static StoreError missingJournal(std::string path);
    [[nodiscard]] static StoreError unavailable();
    [[nodiscard]] static StoreError invalidRecord();
    [[nodiscard]] static StoreError staleRevision();
    [[nodiscard]] static StoreError draftConflict();
    [[nodiscard]] static StoreError unreadableRecord();

    Case kind;
    // The stored intent of `submissionOwned`.
    std::optional<CommandIntent> intent;
    // The path of `missingJournal`.
    std::optional<std::string> path;

    // Equal when the case and its payload are equal.
    friend bool operator==(const StoreError& a, const StoreError& b);

private:
    StoreError(Case kind, std::string code, std::string message);
};

} // namespace quix::app

#pragma once

// "session.history" with version 2: one window of the chat's current branch,
// cut to whole turns where it can be and bounded by the page limits, with
// cursors for the rows just before and just after it.
//
// Positions count the whole branch: the rows older than those the session
// holds come first. The window itself is computed over a `ShownRows` in one
// step on the session's strand, so it reflects one state of the chat; the
// command around it (Protocol/NativeHostService+History.cpp) first makes the
// older rows readable when the request reaches them.

#include "History/Rows/ConversationCursor.h"
#include "History/Rows/HistoryWindowPolicy.h"
#include "History/ShownRows.h"
#include "Values/JSON.h"
#include "Values/TaskPresentation.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quix {

class AgentSession;

namespace HistoryWindows {

// The request's parameters (a `params` that is not an object reads as an
// empty one; a member of another type than expected, or null, as absent).
struct Params {
    std::optional<ConversationCursor> cursor;
    bool rebind { false };
    std::optional<std::string> entry;
    std::optional<std::string> lineage;
    bool newer { false };
    bool atStart { false };
    // `around` present and not null, whatever its type: then no position.
    bool hasAround { false };
    std::optional<std::string> around;
    // Read only when neither `edge` "start" nor `around` is given; a
    // negative value reads as 0.
    std::optional<std::int64_t> position;
    bool opening { false };

    // Throws CursorDecodingError for a `cursor` that is not one.
    [[nodiscard]] static Params read(const JSON& params);
    // The row the request continues from: the cursor's entry, else `entry`.
    [[nodiscard]] std::optional<std::string> boundary() const;
};

// What the window reads of the session besides its rows.
struct Source {
    std::string incarnation;
    std::string lineage;
    HistoryWindowPolicy::PageLimits limits;
    const std::vector<TaskPresentationRecord>* tasks { nullptr };
    std::function<JSON(const ChatMessage&)> displayRow;
};

// The window would start inside a turn that began among rows not loaded:
// the caller loads them and asks again. Never reaches the application.
struct TurnBeganBeforeLoadedRows : std::exception {
    [[nodiscard]] const char* what() const noexcept override { return "The turn began before the loaded rows"; }
};

// A cursor of another incarnation (unless rebound) or another branch:
// "history_changed" "This conversation changed. Reload the visible history.".
void checkCursor(const Params& params, const std::string& incarnation, const std::string& lineage);
// A `lineage` that is not the branch's: "history_changed" "The conversation
// branch changed during source handoff".
void checkLineage(const Params& params, const std::string& lineage);

// Whether the request reaches rows older than `visible` while they are
// neither indexed nor held (`olderRows` of them).
[[nodiscard]] bool needsOlderRows(const Params& params, std::int64_t olderRows, const std::vector<ChatMessage>& visible);

// One window over `rows` (its `base` counts the rows before them that are
// not loaded). Throws TurnBeganBeforeLoadedRows unless `retried`;
// "history_changed" "The history boundary is no longer available. Reload
// history."; "message_missing" "That message is outside the current branch.
// Its retained content is still inspectable."; OlderRows::Unreadable and
// Cancelled from the row reads.
[[nodiscard]] JSON window(ShownRows& rows, const Params& params, const Source& source, bool retried);

// The display weight of a display row: its text, thinking, tool payloads
// and timeline segments as `rowCost` counts them.
[[nodiscard]] std::int64_t displayRowWeight(const JSON& row);

// A cursor pointing at `entry`, as the windows hand them out.
[[nodiscard]] JSON cursor(const std::string& incarnation, const std::string& lineage, const std::string& entry);

} // namespace HistoryWindows

// Makes the rows of a chat older than those it holds readable, so that a
// window can reach them: installs an index of them or the whole history.
// The host holds one; tests give their own.
class OlderRowSource {
public:
    virtual ~OlderRowSource() = default;
    // Throws the load's error; the session may be closed meanwhile.
    virtual asio::awaitable<void> loadOlderRows(std::shared_ptr<AgentSession> session) = 0;
};

} // namespace quix

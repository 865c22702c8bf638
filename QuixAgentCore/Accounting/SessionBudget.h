#pragma once

// What the session keeps about money: the chat's spend and its limit, the
// attempt accounting, the side budgets it spends from, the permits of
// requests in flight, and the cost pause with the work it holds.
//
// The pause, resume and stop counts and the paused flag are mirrored into
// `costPauseClock`, which other sessions of the family read without asking
// this session's actor; `mirror*` keep the mirror, so a count is never set
// without it.

#include "Journal/SessionSpend.h"
#include "Accounting/AttemptAccounting.h"
#include "Accounting/BoundedIdentitySet.h"
#include "Accounting/CostPauseClock.h"
#include "Values/AgentError.h"
#include "Values/JSON.h"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quix {

class AgentSession;
class RequestPermit;
class WakeSignal;

// What a failed Resume puts back of the pause state.
struct CostPauseSnapshot {
    bool costPaused { false };
    std::vector<std::string> costPausedMembers;
    std::vector<std::string> costPendingSidePauses;
    std::optional<SidePauseIntent> costPendingMembership;
    std::optional<AgentError> familyStopReason;
    bool budgetStopIssued { false };
    std::optional<std::string> errorCode;
    std::optional<std::string> errorMessage;
    std::int64_t costResumeCount { 0 };
};

struct SessionBudget {
    static constexpr std::size_t countedAttemptLimit = 512;

    // Called with the session id and the cost payload whenever the spending
    // of the session changes; set by the host, not part of the chat's state.
    using CostEventSink = std::function<void(const std::string& sessionId, JSON payload)>;

    std::optional<double> costLimitUSD;
    BoundedIdentitySet countedAttempts { countedAttemptLimit };
    SessionSpend spend;
    bool spendTracked { true };
    AttemptAccounting accounting;
    std::optional<AgentError> accountingFailure;
    bool familyBudgetEnabled { false };
    // The chats whose budgets this one (a side conversation) spends from; the
    // last is the budget owner.
    std::vector<std::shared_ptr<AgentSession>> sideBudgetParents;
    // How a root stops one registered side chat: with the stop reason and the
    // generations of both clocks when the stop was sent.
    using SideBudgetStop = std::function<asio::awaitable<void>(AgentError, SidePausePublication)>;
    // The side chats registered with this chat (their chains), how to stop
    // each and each one's pause clock; the side-budget chain fills them.
    std::map<std::string, std::vector<std::string>> sideBudgetMembers;
    std::map<std::string, SideBudgetStop> sideBudgetStops;
    std::map<std::string, std::shared_ptr<CostPauseClock>> sideBudgetPauseClocks;
    // The side chat generation under which each member's last pause report
    // was accepted: the same report delivered again changes nothing.
    std::map<std::string, CostPauseGeneration> costMemberGenerations;
    std::shared_ptr<CostPauseClock> costPauseClock { std::make_shared<CostPauseClock>() };
    std::shared_ptr<WakeSignal> costResumeWake;
    std::function<asio::awaitable<void>()> beforeSidePauseRetirement;
    std::int64_t costResumeCount { 0 };
    std::map<std::string, std::shared_ptr<RequestPermit>> requestPermits;
    std::set<std::string> inFlightBudgetAttempts;
    bool costPaused { false };
    std::vector<std::string> costPausedMembers;
    std::vector<std::string> costPendingSidePauses;
    std::optional<SidePauseIntent> costPendingMembership;
    bool costResumePending { false };
    // The clock generation a pending resume was accepted at.
    std::optional<CostPauseGeneration> costResumeGeneration;
    // Completing the pending resume also resumes the delegated children.
    bool resumingCostPause { false };
    // The continuation run only waits for the family: nothing of its own to
    // send.
    bool familyWaitResume { false };
    // Why the family was stopped, and whether a budget stop was issued: a
    // second stop is ignored until the limit is raised or a Resume begins.
    std::optional<AgentError> familyStopReason;
    bool budgetStopIssued { false };
    std::int64_t costPauseCount { 0 };
    // Tool calls and a compaction held by the pause, to run on Resume.
    std::vector<std::string> costPendingCalls;
    bool costPendingCompaction { false };
    std::optional<std::string> costPendingCompactionFocus;
    CostEventSink costEventSink;
    std::string costEventEpoch;

    SessionBudget();

    // A cost limit is set and the spend is at or above it.
    [[nodiscard]] bool costLimitReached() const noexcept { return costLimitUSD && spend.usd >= *costLimitUSD; }
    // Work waits for a Resume: the pause itself, held tool calls or a held
    // compaction.
    [[nodiscard]] bool holdsPausedWork() const noexcept
    {
        return costPaused || !costPendingCalls.empty() || costPendingCompaction;
    }
    // Passes the session's stop count to the clock.
    void mirrorStopCount(std::int64_t count);
    // Store the value and pass it to the clock, even when it is unchanged.
    void mirrorCostResumeCount(std::int64_t count);
    void mirrorCostPauseCount(std::int64_t count);
    void mirrorCostPaused(bool paused);
};

} // namespace quix

#pragma once

// The side-budget chain of a side chat: the chat it was opened from, that
// chat's own chain, and so on up to the root chat. Every accounting step of
// an attempt whose budget owner is a side chat is carried out on each chain
// member, each in its own journal, before the owner's own step, so that
// every chat the money is spent from holds the attempt in its own records.
//
// The order is fixed: the root first, then towards the chat the owner was
// opened from, the owner last. The three fan-outs differ in how they treat a
// failure on the way:
//
//   admission stops at the first refusal and takes the admission back
//     ("not_dispatched") on the members that had admitted, in the order they
//     admitted; a failure of that compensation is not reported, the refusal
//     is;
//   dispatch stops at the first failure; the members walked so far stay
//     dispatched, and settlement visits every member regardless;
//   settlement visits every member and the owner whatever fails, and reports
//     the first member failure, else the owner's own result or failure.
//
// The chain is read once at the start of a fan-out; its members are given
// as steps that run on each member in turn, one at a time.
//
// Also here: the checks of joining a chain and of registering on a member,
// whose every refusal is the one accounting error, and the rule that ties an
// attempt's scope to the chain a member registered.

#include "Shared/RequestScope.h"
#include "Values/AgentError.h"
#include "Values/JSON.h"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quix {

namespace SideBudgetChain {

// The most chats a chain holds.
inline constexpr std::size_t chainLimit = 128;

// "accounting_damaged" "Attempt accounting is inconsistent; no further
// family requests may be sent".
[[nodiscard]] AgentError damaged();

// One step of a fan-out on the chain member at `index` (0: the chat the
// owner was opened from; the last: the root).
using MemberStep = std::function<asio::awaitable<void>(std::size_t index)>;

// Admission over a chain of `members` chats: `admitMember` on each, root
// first, then `ownAdmission`. On a failure, `compensateMember` runs on each
// member that had admitted, in the order they admitted (its failures are
// dropped), and the failure is rethrown.
template<class Permit>
asio::awaitable<Permit> admit(std::size_t members, MemberStep admitMember, MemberStep compensateMember,
    std::function<asio::awaitable<Permit>()> ownAdmission)
{
    std::vector<std::size_t> admitted;
    std::exception_ptr failure;
    std::optional<Permit> permit;
    try {
        for (std::size_t index = members; index-- > 0;) {
            co_await admitMember(index);
            admitted.push_back(index);
        }
        permit = co_await ownAdmission();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return std::move(*permit);
    for (const std::size_t index : admitted) {
        try {
            co_await compensateMember(index);
        } catch (...) {
            // The refusal is what the caller must hear; a member that could
            // not take its admission back is settled later like any other.
        }
    }
    std::rethrow_exception(failure);
}

// Dispatch over a chain: `dispatchMember` on each member, root first, then
// `ownDispatch`. The first failure ends the walk and is rethrown.
asio::awaitable<void> dispatch(std::size_t members, MemberStep dispatchMember,
    std::function<asio::awaitable<void>()> ownDispatch);

// Settlement over a chain: `settleMember` on every member, root first, then
// `ownSettlement`, whatever fails. Throws the first member failure; else
// returns the owner's result or throws its failure.
asio::awaitable<std::optional<JSON>> settle(std::size_t members, MemberStep settleMember,
    std::function<asio::awaitable<std::optional<JSON>>()> ownSettlement);

// The cost-limit check of a chain: `checkMember` on each member, root first,
// then `checkOwn`; the first failure is thrown at once. Not asynchronous:
// each check reads one chat's state.
void checkCostLimits(std::size_t members, const std::function<void(std::size_t)>& checkMember,
    const std::function<void()>& checkOwn);

// The scope an owner admits an attempt under: `sideParents` replaced by the
// owner's chain ids when it has a chain, unchanged otherwise.
[[nodiscard]] RequestScope sideBudgetScope(RequestScope scope, const std::vector<std::string>& chainIDs);

// Whether an attempt's side parents match what a member registered for the
// attempt's budget owner: the registered chain ids exactly (same ids, same
// order) when the owner registered, absent when it did not.
[[nodiscard]] bool sideParentsAgree(const std::optional<std::vector<std::string>>& sideParents,
    const std::map<std::string, std::vector<std::string>>& registered, const std::string& budgetOwnerID);

// The chain ids a side chat gets when it joins `parentID`: the parent, then
// the parent's own chain. `parentInfo` is the side chat's parent record.
// Throws damaged() when the chat is not a side chat of that parent (no
// "parentSessionId", another one, or the relationship "fork"), the parent
// is the chat itself or a delegated child, the side chat is already in the
// parent's chain, or the chain would hold more than 128 chats.
[[nodiscard]] std::vector<std::string> joinedChain(const std::string& sideID, const JSON& parentInfo,
    const std::string& parentID, bool parentIsDelegatedChild, const std::vector<std::string>& parentChainIDs);

// The checks of registering side chat `sideID` with `chainIDs` on member
// `memberID`: the member is open, is in the chain, and is not the side chat
// itself. Throws damaged() otherwise.
void checkRegistration(bool memberClosed, const std::string& memberID, const std::string& sideID,
    const std::vector<std::string>& chainIDs);

// The contribution as a member mirrors it: "sourceSessionId" and
// "budgetOwnerSessionId" set to `sessionID` and "sideParents" to `chainIDs`
// where missing (or null). A non-object becomes an object.
[[nodiscard]] JSON completeMirroredContribution(const JSON& contribution, const std::string& sessionID,
    const std::vector<std::string>& chainIDs);

} // namespace SideBudgetChain

} // namespace quix

#include "Accounting/SideBudgetChain.h"

#include <algorithm>

namespace quix::SideBudgetChain {

namespace {

JSON idArray(const std::vector<std::string>& ids)
{
    JSON::Array array;
    array.reserve(ids.size());
    for (const std::string& id : ids)
        array.emplace_back(id);
    return JSON(std::move(array));
}

} // namespace

AgentError damaged()
{
    return AgentError { "accounting_damaged", "Attempt accounting is inconsistent; no further family requests may be sent" };
}

asio::awaitable<void> dispatch(std::size_t members, MemberStep dispatchMember,
    std::function<asio::awaitable<void>()> ownDispatch)
{
    for (std::size_t index = members; index-- > 0;)
        co_await dispatchMember(index);
    co_await ownDispatch();
}

asio::awaitable<std::optional<JSON>> settle(std::size_t members, MemberStep settleMember,
    std::function<asio::awaitable<std::optional<JSON>>()> ownSettlement)
{
    std::exception_ptr memberFailure;
    for (std::size_t index = members; index-- > 0;) {
        try {
            co_await settleMember(index);
        } catch (...) {
            // Every member must still be settled; the first failure is the
            // one reported.
            if (!memberFailure)
                memberFailure = std::current_exception();
        }
    }
    std::exception_ptr ownFailure;
    std::optional<JSON> result;
    try {
        result = co_await ownSettlement();
    } catch (...) {
        ownFailure = std::current_exception();
    }
    if (memberFailure)
        std::rethrow_exception(memberFailure);
    if (ownFailure)
        std::rethrow_exception(ownFailure);
    co_return result;
}

void checkCostLimits(std::size_t members, const std::function<void(std::size_t)>& checkMember,
    const std::function<void()>& checkOwn)
{
    for (std::size_t index = members; index-- > 0;)
        checkMember(index);
    checkOwn();
}

RequestScope sideBudgetScope(RequestScope scope, const std::vector<std::string>& chainIDs)
{
    if (!chainIDs.empty())
        scope.sideParents = chainIDs;
    return scope;
}

bool sideParentsAgree(const std::optional<std::vector<std::string>>& sideParents,
    const std::map<std::string, std::vector<std::string>>& registered, const std::string& budgetOwnerID)
{
    const auto entry = registered.find(budgetOwnerID);
    if (entry == registered.end())
        return !sideParents;
    return sideParents && *sideParents == entry->second;
}

std::vector<std::string> joinedChain(const std::string& sideID, const JSON& parentInfo, const std::string& parentID,
    bool parentIsDelegatedChild, const std::vector<std::string>& parentChainIDs)
{
    const std::string* named = JSON::member(parentInfo, "parentSessionId").stringIfAny();
    const std::string* relationship = JSON::member(parentInfo, "relationship").stringIfAny();
    if (!JSON::isObject(parentInfo) || !named || (relationship && *relationship == "fork"))
        throw damaged();
    if (*named != parentID || parentID == sideID || parentIsDelegatedChild)
        throw damaged();
    if (std::find(parentChainIDs.begin(), parentChainIDs.end(), sideID) != parentChainIDs.end())
        throw damaged();
    if (parentChainIDs.size() >= chainLimit)
        throw damaged();
    std::vector<std::string> chain { parentID };
    chain.insert(chain.end(), parentChainIDs.begin(), parentChainIDs.end());
    return chain;
}

void checkRegistration(bool memberClosed, const std::string& memberID, const std::string& sideID,
    const std::vector<std::string>& chainIDs)
{
    if (memberClosed || sideID == memberID)
        throw damaged();
    if (std::find(chainIDs.begin(), chainIDs.end(), memberID) == chainIDs.end())
        throw damaged();
}

JSON completeMirroredContribution(const JSON& contribution, const std::string& sessionID,
    const std::vector<std::string>& chainIDs)
{
    JSON completed = JSON::isObject(contribution) ? contribution : JSON(JSON::Object {});
    for (const char* key : { "sourceSessionId", "budgetOwnerSessionId" }) {
        if (JSON::isNull(JSON::member(completed, key)))
            JSON::setMember(completed, key, JSON(sessionID));
    }
    if (JSON::isNull(JSON::member(completed, "sideParents")))
        JSON::setMember(completed, "sideParents", idArray(chainIDs));
    return completed;
}

} // namespace quix::SideBudgetChain

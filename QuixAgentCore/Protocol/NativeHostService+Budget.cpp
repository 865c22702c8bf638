// The budget commands of a loaded chat: "budget.attempts" pages through the
// chat's dispatched attempts that still lack a reported cost, and
// "budget.reconcile" applies the costs the application captured for them.
//
// The chat does the work on its own actor; the service only reads the
// parameters. A reconciliation runs under the runtime gate so that the chat
// stays the loaded runtime while its accounting changes.

#include "Protocol/NativeHostService.h"

#include "Session/AgentSession.h"

#include <functional>
#include <optional>
#include <string>

namespace quix {

asio::awaitable<JSON> NativeHostService::listBudgetAttempts(const CommandRequest& request)
{
    const std::optional<std::string> after = JSON::stringValue(JSON::member(request.params, "after"));
    // Named before the await (see the note on lambdas in Concurrency.h).
    auto list = [&after](AgentSession& s) { return s.listUnsettledAttempts(after); };
    co_return co_await request.session->perform(std::move(list));
}

asio::awaitable<JSON> NativeHostService::reconcileBudget(const CommandRequest& request)
{
    const JSON& evidenceParameter = JSON::member(request.params, "evidence");
    const JSON::Array evidence = evidenceParameter.arrayIfAny() ? *evidenceParameter.arrayIfAny() : JSON::Array {};
    std::function<asio::awaitable<JSON>()> gated = [&]() -> asio::awaitable<JSON> {
        auto reconcile = [&evidence](AgentSession& s) { return s.reconcileCapturedCosts(evidence); };
        // The records are on disk before the reply says they were applied.
        JSON result = co_await request.session->performDurably(std::move(reconcile));
        // FIXME: the settled attempt records then go on to the accounting of
        // the chat's delegated children, which this host does not run yet;
        // a chat without delegated children has nothing to mirror.
        co_return result;
    };
    co_return co_await withRuntimeGate<JSON>(std::move(gated));
}

} // namespace quix

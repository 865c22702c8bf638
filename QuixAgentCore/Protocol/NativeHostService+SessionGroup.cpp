// The commands of the session group that work whether or not the chat's
// runtime is loaded: releasing the runtimes that depend on a chat, and
// forgetting a chat the application deleted.
//
// A chat's dependents are the loaded runtimes that would be left without it:
// the chat itself, the side conversations that spend from its budget, and the
// managed subagents of any of them. Both commands release the deepest first
// (subagents before side conversations, a side conversation of a side
// conversation before its parent), under the runtime gate, so nothing is
// opened or unloaded while they work.
//
// Each dependent that passes the busy check is held at once: from then on it
// refuses whatever would start work, as a closed chat does, so none can
// become busy between the check and its release. A command that stops early
// gives back the holds it did not use.
//
// Forgetting a chat also owes the budget accounting of its family: the
// ancestors whose budget still counts the chat are repaired, and the chat's
// own attempt records are mirrored to its delegated children. This host does
// not keep shared budgets or delegated children's accounting yet, so it
// cannot do that work; rather than forget a chat half, it refuses, before
// anything changes, every chat whose accounting could hold such work: one
// that is a fork or side conversation of another chat (ancestors whose
// budget counts it), or that delegated work to children (records to
// mirror). A loaded chat says so itself; for one that is not loaded its
// journal in the session directory is read for its origin and family
// records. The application's "ancestorsRepaired" and "descendantsDeleted"
// say the work is not needed and lift the refusal.

#include "Protocol/NativeHostService.h"

#include "Journal/JournalRecordReader.h"
#include "Journal/JournalReplayAppliers.h"
#include "Protocol/JournalWork.h"
#include "Protocol/SlimmingRun.h"
#include "Session/AgentSession.h"
#include "Text/Text.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>
#include <set>

namespace quix {

namespace {

const char* const forgetBusyMessage = "Stop work and close/keep side chats before forgetting";

asio::awaitable<void> liftHolds(std::vector<std::shared_ptr<AgentSession>> held)
{
    for (const std::shared_ptr<AgentSession>& session : held)
        co_await session->perform([](AgentSession& s) { s.liftReleaseHold(); });
}

// What a chat's family may be owed when it is forgotten.
struct FamilyAccounting {
    // A fork or side conversation: its parents' budgets may count it.
    bool hasBudgetParent { false };
    // It delegated work: its attempt records may belong to children.
    bool hasDelegations { false };
};

// Reads the origin and family records of a chat's journal; nothing is owed
// for a chat without one. Blocking; throws the reader's AgentError.
FamilyAccounting journalFamilyAccounting(const std::filesystem::path& journal)
{
    FamilyAccounting found;
    std::error_code error;
    if (!std::filesystem::exists(journal, error))
        return found;
    JournalRecordReader reader = JournalRecordReader::open(journal, std::nullopt,
        JournalRecordReader::IncompleteTail::Allow, JournalRecordReader::Digest::Skip, 1 << 20, 0);
    while (const std::optional<std::string_view> line = reader.nextLine()) {
        // Only custom records matter; most lines are messages.
        if (line->find("\"customType\"") == std::string_view::npos)
            continue;
        const JSON record = JSON::parse(*line);
        const std::string* type = JSON::member(record, "customType").stringIfAny();
        if (!type)
            continue;
        if (*type == "quix-app.side-origin.v1" || *type == "quix-app.fork-origin.v1")
            found.hasBudgetParent = true;
        else if (JournalReplayAppliers::isFamilyRecordType(*type))
            found.hasDelegations = true;
    }
    return found;
}

// What the loaded chat says of itself, else what its journal holds.
asio::awaitable<FamilyAccounting> familyAccounting(std::shared_ptr<AgentSession> loaded, std::filesystem::path journal)
{
    if (loaded) {
        co_return co_await loaded->perform([](AgentSession& s) {
            const bool hasParent = JSON::stringValue(JSON::member(s.parentInfo(), "parentSessionId")).has_value();
            return FamilyAccounting { hasParent || !s.sideBudgetIDs().empty(), s.subagents().hasPlans() || s.subagents().hasFamily() };
        });
    }
    auto scan = [journal = std::move(journal)] { return journalFamilyAccounting(journal); };
    co_return co_await runJournalWork(std::move(scan));
}

// Deepest first; equal depths keep their (session id) order.
template<class Dependent>
void sortForRelease(std::vector<Dependent>& members)
{
    std::ranges::stable_sort(members, std::ranges::greater {}, [](const Dependent& member) { return member.depth; });
}

} // namespace

asio::awaitable<std::vector<NativeHostService::Dependent>> NativeHostService::dependents(std::string chatId)
{
    // The table may change while a session is read; the ones loaded when the
    // search began are the candidates.
    const std::map<std::string, std::shared_ptr<AgentSession>> loaded = sessions_;
    std::set<std::string> members { chatId };
    std::vector<Dependent> found;
    for (const auto& [id, session] : loaded) {
        const std::vector<std::string> chain = co_await session->perform([](AgentSession& s) { return s.sideBudgetIDs(); });
        if (id == chatId || std::ranges::find(chain, chatId) != chain.end()) {
            found.push_back({ session, static_cast<std::int64_t>(chain.size()) });
            members.insert(id);
        }
    }
    for (const auto& [id, session] : loaded) {
        if (members.contains(id))
            continue;
        const std::optional<std::string> owner = co_await session->perform([](AgentSession& s) -> std::optional<std::string> {
            if (!s.subagents().hasOrigin())
                return std::nullopt;
            return s.subagents().budgetOwnerSessionID();
        });
        // FIXME: a subagent whose budget owner is an unloaded side
        // conversation of the chat depends on it too; finding that out reads
        // the owner's side-budget chain from the journals, which belongs to
        // the shared-budget accounting this host does not have yet.
        if (owner && members.contains(*owner))
            found.push_back({ session, managedDependentDepth });
    }
    std::ranges::sort(found, {}, [](const Dependent& dependent) { return dependent.session->id(); });
    co_return found;
}

AgentError NativeHostService::sideBudgetBusyError(const std::string& sessionId, const JSON& names)
{
    const std::string name = JSON::stringValue(JSON::member(names, sessionId)).value_or(sessionId);
    return AgentError("side_budget_busy",
        "Wait for \u201C" + std::string(Text::graphemePrefix(name, 120)) + "\u201D to finish its work and queued messages before changing this chat.");
}

asio::awaitable<JSON> NativeHostService::releaseDependents(const CommandRequest& request)
{
    const std::string chatId = request.sessionId;
    const JSON names = JSON::member(request.params, "names");
    // Named before the await (see the note on lambdas in Concurrency.h).
    std::function<asio::awaitable<JSON>()> gated = [&]() -> asio::awaitable<JSON> {
        std::vector<Dependent> members = co_await dependents(chatId);
        sortForRelease(members);

        // The chat itself must be idle too, but it stays loaded and usable.
        std::vector<std::shared_ptr<AgentSession>> held;
        for (const Dependent& member : members) {
            const bool isChat = member.session->id() == chatId;
            const bool idle = co_await member.session->perform([isChat](AgentSession& s) {
                return isChat ? s.isIdleForRelease() : s.holdForRelease();
            });
            if (!idle) {
                co_await liftHolds(std::move(held));
                throw sideBudgetBusyError(member.session->id(), names);
            }
            if (!isChat)
                held.push_back(member.session);
        }

        JSON::Array released;
        for (std::size_t index = 0; index < held.size(); ++index) {
            const std::shared_ptr<AgentSession> session = held[index];
            if (!co_await session->releaseRuntime()) {
                std::vector<std::shared_ptr<AgentSession>> unused(held.begin() + static_cast<std::ptrdiff_t>(index) + 1, held.end());
                co_await liftHolds(std::move(unused));
                throw sideBudgetBusyError(session->id(), names);
            }
            co_await unloadSession(session);
            released.emplace_back(session->id());
        }
        co_return JSON::makeObject({ { "accepted", JSON(true) }, { "released", JSON(std::move(released)) } });
    };
    co_return co_await withRuntimeGate<JSON>(std::move(gated));
}

asio::awaitable<JSON> NativeHostService::forgetSession(const CommandRequest& request)
{
    const std::string chatId = request.sessionId;
    const bool descendantsDeleted = JSON::boolValue(JSON::member(request.params, "descendantsDeleted")) == true;
    const bool ancestorsRepaired = JSON::boolValue(JSON::member(request.params, "ancestorsRepaired")) == true;

    // A slimming of the chat finishes first, whatever its outcome, so that
    // forgetting never overlaps a rewrite of the chat's journal.
    if (const auto running = slimming_.find(chatId); running != slimming_.end()) {
        const std::shared_ptr<SlimmingRun> run = running->second;
        co_await run->task.join();
    }

    // Named before the await (see the note on lambdas in Concurrency.h).

    std::function<asio::awaitable<void>()> gated = [&]() -> asio::awaitable<void> {
        std::vector<Dependent> members = co_await dependents(chatId);

        std::vector<std::shared_ptr<AgentSession>> held;
        for (const Dependent& member : members) {
            if (!co_await member.session->perform([](AgentSession& s) { return s.holdForRelease(); })) {
                co_await liftHolds(std::move(held));
                throw AgentError("session_busy", forgetBusyMessage);
            }
            held.push_back(member.session);
        }

        // The accounting the chat's family is owed; see the file comment.
        FamilyAccounting family;
        if (!(ancestorsRepaired && descendantsDeleted)) {
            std::exception_ptr failure;
            const auto loaded = sessions_.find(chatId);
            std::shared_ptr<AgentSession> chat = loaded == sessions_.end() ? nullptr : loaded->second;
            try {
                family = co_await familyAccounting(std::move(chat), request.workspace->directory / (chatId + ".jsonl"));
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                co_await liftHolds(std::move(held));
                std::rethrow_exception(failure);
            }
        }
        if ((!ancestorsRepaired && family.hasBudgetParent) || (!descendantsDeleted && family.hasDelegations)) {
            co_await liftHolds(std::move(held));
            throw AgentError("forget_unavailable",
                "This host cannot yet update the budgets of a chat's delegated agents or shared-budget parents, so nothing was forgotten");
        }

        sortForRelease(members);
        std::set<std::string> forgotten { chatId };
        for (std::size_t index = 0; index < members.size(); ++index) {
            const std::shared_ptr<AgentSession> session = members[index].session;
            if (!co_await session->releaseRuntime()) {
                std::vector<std::shared_ptr<AgentSession>> unreleased;
                for (std::size_t rest = index + 1; rest < members.size(); ++rest)
                    unreleased.push_back(members[rest].session);
                co_await liftHolds(std::move(unreleased));
                throw AgentError("session_busy", forgetBusyMessage);
            }
            co_await unloadSession(session);
            forgotten.insert(session->id());
        }

        const std::map<std::string, std::shared_ptr<AgentSession>> remaining = sessions_;
        for (const auto& [id, session] : remaining)
            co_await session->perform([&forgotten](AgentSession& s) { s.dropForgottenBudgetMembers(forgotten); });

        // Cleared before the gate is free, so that a reopened chat's new
        // captures cannot be cleared with the old ones.
        co_await traces_->clearSession(chatId);
    };

    co_await withRuntimeGate<void>(std::move(gated));
    co_return JSON::makeObject({ { "accepted", JSON(true) } });
}

} // namespace quix

#include "Session/AgentSession.h"

#include "Accounting/SideBudgetChain.h"
#include "Journal/JournalFormat.h"
#include "Values/RandomUUID.h"

#include <algorithm>
#include <string>
#include <vector>

#include <unistd.h>

namespace quix {

// Side conversations.
//
// A side is opened from its parent's history without a journal: everything
// it says lives in memory until the user keeps it. Keeping writes the whole
// side at once into a fresh journal under a hidden temporary name, without a
// synchronization per record, and publishes it as "side_<id>.jsonl" by one
// move after a single synchronization; the chat switches to that journal only
// after the move. Its side-origin record names the parent, which is how the
// saved chat is found again as a side (SideOriginIndex) and keeps spending
// from its parent's budget.

namespace {

JSON customRecord(std::string_view customType, JSON data)
{
    return JSON::makeObject({
        { "type", JSON("custom") },
        { "customType", JSON(std::string(customType)) },
        { "data", std::move(data) },
    });
}

JSON stringArray(const std::vector<std::string>& texts)
{
    JSON::Array array;
    array.reserve(texts.size());
    for (const std::string& text : texts)
        array.emplace_back(text);
    return JSON(std::move(array));
}

// The spend the side's attempts do not explain: they come back with their
// own records, so the carried record holds only the rest. Dollars never go
// below 0; the counts are not clamped, as the accounting keeps them.
SessionSpend carriedSpend(const SessionSpend& spend, const AttemptAccounting& accounting)
{
    double usd = 0;
    std::int64_t reported = 0;
    std::int64_t unreported = 0;
    for (const auto& [attemptID, entry] : JSON::objectMembers(accounting.attempts())) {
        const JSON counted = AttemptAccounting::contributionOf(entry);
        usd += JSON::numberValue(JSON::member(counted, "usd")).value_or(0);
        reported += JSON::integerValue(JSON::member(counted, "reported")).value_or(0);
        unreported += JSON::integerValue(JSON::member(counted, "unreported")).value_or(0);
    }
    return SessionSpend { std::max(0.0, spend.usd - usd), spend.reported - reported, spend.unreported - unreported };
}

} // namespace

JSON AgentSession::keepSide()
{
    const std::filesystem::path temporary = directory_ / (".side-" + randomUUIDText() + ".jsonl");
    const std::filesystem::path saved = directory_ / ("side_" + id_ + ".jsonl");

    std::unique_ptr<SessionJournal> journal;
    JSON state;
    try {
        journal = SessionJournal::create(temporary, id_, cwd_, profile_.binding(), SessionJournal::Marker::V1);
        const auto append = [&](JSON record, const std::string& id) {
            (void)journal->append(std::move(record), id, SessionJournal::Sync::No);
        };

        for (const ChatMessage& message : history_)
            append(JSON::makeObject({ { "type", JSON("message") }, { "message", message.journalMessage() } }),
                message.id);

        std::vector<std::string> contextIDs;
        for (const ChatMessage& message : context_.messages())
            contextIDs.push_back(message.id);
        append(customRecord("quix-app.native.context.v1", JSON::makeObject({ { "ids", stringArray(contextIDs) } })),
            randomUUIDText());

        append(customRecord("quix-app.side-origin.v1", parentInfo_), randomUUIDText());

        if (compaction_.suppressedCompactionTask) {
            JSON data = JSON::makeObject({ { "taskRootId", JSON(*compaction_.suppressedCompactionTask) } });
            if (compaction_.failedCompactionFingerprint)
                JSON::setMember(data, "fingerprint", JSON(*compaction_.failedCompactionFingerprint));
            append(customRecord("quix-app.compaction-failure.v1", std::move(data)), randomUUIDText());
        }

        // The map and its sets are ordered already: routes and replies come
        // out in ascending order.
        for (const auto& [route, replies] : requestContext_.reasoningWithheld)
            append(customRecord("quix-app.reasoning-withheld.v1",
                       JSON::makeObject({ { "route", JSON(route) },
                           { "replies", stringArray(std::vector<std::string>(replies.begin(), replies.end())) } })),
                randomUUIDText());

        JSON carried = carriedSpend(budget_.spend, budget_.accounting).jsonValue();
        JSON::setMember(carried, "source", JSON("carried"));
        append(customRecord(AttemptAccounting::costType, std::move(carried)), randomUUIDText());

        std::vector<std::string> attemptIDs;
        for (const auto& member : JSON::objectMembers(budget_.accounting.attempts()))
            attemptIDs.push_back(member.key);
        std::sort(attemptIDs.begin(), attemptIDs.end());
        for (const std::string& attemptID : attemptIDs) {
            const JSON& entry = budget_.accounting.entry(attemptID);
            if (const JSON& admission = JSON::member(entry, "admission"); !JSON::isNull(admission))
                append(customRecord(AttemptAccounting::attemptType, admission), randomUUIDText());
            if (const JSON& contribution = JSON::member(entry, "contribution"); !JSON::isNull(contribution))
                append(customRecord(AttemptAccounting::costType, AttemptAccounting::stripDerivedAttemptID(contribution)),
                    randomUUIDText());
        }

        state = stateData();
        append(customRecord(SessionStateRecord::customType, state), randomUUIDText());

        journal->relocate(saved);
    } catch (...) {
        // Once the move happened the file is the saved chat, whole and
        // synchronized; only its folder's synchronization failed. The chat
        // then works on it, as a reopening would, and the failure is still
        // reported.
        const bool published = journal && journal->url() == saved;
        if (!published) {
            journal.reset();
            ::unlink(temporary.c_str());
            ::unlink(JournalFormat::lockPath(temporary).c_str());
            throw;
        }
        journal_ = std::move(journal);
        ephemeral_ = false;
        side_.keepRequested = false;
        lanes_.journaled = JournaledCommands { JSON::arrayElements(JSON::member(state, "commands")), false, 0, false };
        publishEvent("side.kept", JSON::makeObject({}));
        throw;
    }

    journal_ = std::move(journal);
    ephemeral_ = false;
    side_.keepRequested = false;
    lanes_.journaled = JournaledCommands { JSON::arrayElements(JSON::member(state, "commands")), false, 0, false };
    publishEvent("side.kept", JSON::makeObject({}));
    return JSON::makeObject({
        { "accepted", JSON(true) },
        { "sessionId", JSON(id_) },
        { "path", JSON(saved.string()) },
        { "ephemeral", JSON(false) },
    });
}

JSON AgentSession::requestSideKeep(bool whenFinished)
{
    if (!ephemeral_) {
        const std::optional<std::string> path = journalPath();
        return JSON::makeObject({
            { "accepted", JSON(true) },
            { "ephemeral", JSON(false) },
            { "path", path ? JSON(*path) : JSON() },
        });
    }
    if (isQuiet())
        return keepSide();
    if (!whenFinished)
        throw AgentError("session_busy", "Keep when idle or choose Keep when finished");
    side_.keepRequested = true;
    publishEvent("side.keep-requested", JSON::makeObject({}));
    return JSON::makeObject({ { "accepted", JSON(true) }, { "whenFinished", JSON(true) } });
}

JSON AgentSession::closeSide()
{
    if (!isSideChat())
        throw AgentError("not_side", "Only side conversations use this operation");
    if (ephemeral_)
        return keepSide();
    const std::optional<std::string> path = journalPath();
    return JSON::makeObject({
        { "accepted", JSON(true) },
        { "sessionId", JSON(id_) },
        { "path", path ? JSON(*path) : JSON() },
        { "ephemeral", JSON(false) },
    });
}

void AgentSession::keepSideWhenFinished() noexcept
{
    if (!side_.keepRequested || !ephemeral_ || !isQuiet())
        return;
    try {
        (void)keepSide();
    } catch (...) {
        errorMessage_ = std::string(sideKeepFailedText);
        publishEvent("side.keep-failed", JSON::makeObject({}));
    }
}

namespace {

// How a root stops a side chat of its budget: the side takes the stop while
// both generations still hold. Both chats are held weakly, so a stop that
// comes after either has gone does nothing.
asio::awaitable<void> stopSideChat(std::weak_ptr<AgentSession> weakSide, std::weak_ptr<AgentSession> weakMember,
    AgentError reason, SidePausePublication publication)
{
    const std::shared_ptr<AgentSession> side = weakSide.lock();
    if (!side || !weakMember.lock())
        co_return;
    const auto take = [&](AgentSession& s) { (void)s.takeRootStop(reason, publication); };
    co_await side->perform(take);
}

} // namespace

asio::awaitable<void> AgentSession::joinSideBudget(std::shared_ptr<AgentSession> side,
    std::shared_ptr<AgentSession> parent)
{
    struct ParentFacts {
        bool delegatedChild { false };
        std::vector<std::shared_ptr<AgentSession>> chain;
    };
    const auto readParent = [](AgentSession& p) {
        return ParentFacts { p.delegation_.subagents.hasOrigin(), p.budget_.sideBudgetParents };
    };
    const ParentFacts facts = co_await parent->perform(readParent);

    std::vector<std::shared_ptr<AgentSession>> members { parent };
    members.insert(members.end(), facts.chain.begin(), facts.chain.end());
    std::vector<std::string> parentChainIDs;
    for (const std::shared_ptr<AgentSession>& member : facts.chain)
        parentChainIDs.push_back(member->id());

    struct Joined {
        std::vector<std::string> chainIDs;
        std::shared_ptr<CostPauseClock> clock;
    };
    const auto joinChain = [&](AgentSession& s) {
        std::vector<std::string> chainIDs
            = SideBudgetChain::joinedChain(s.id_, s.parentInfo_, parent->id(), facts.delegatedChild, parentChainIDs);
        s.setSideBudgetParents(members);
        s.budget_.familyBudgetEnabled = true;
        s.budget_.costLimitUSD.reset();
        return Joined { std::move(chainIDs), s.budget_.costPauseClock };
    };
    const Joined joined = co_await side->perform(joinChain);

    const std::weak_ptr<AgentSession> weakSide = side;
    for (const std::shared_ptr<AgentSession>& member : members) {
        const std::weak_ptr<AgentSession> weakMember = member;
        SideBudgetStop stop = [weakSide, weakMember](AgentError reason, SidePausePublication publication) {
            return stopSideChat(weakSide, weakMember, std::move(reason), publication);
        };
        const auto registerOn = [&](AgentSession& m) {
            m.registerSideMember(side->id(), joined.chainIDs, std::move(stop), joined.clock);
        };
        co_await member->perform(registerOn);
    }
}

} // namespace quix

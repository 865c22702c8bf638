#include "RunLoop/ReasoningRefusal.h"

#include "Conversation/ChatMessage.h"
#include "Conversation/ProviderInput.h"
#include "Session/AgentSession.h"
#include "Values/RandomUUID.h"

#include <algorithm>
#include <utility>

namespace quix {

namespace {

void addOnce(std::vector<std::string>& list, const std::string& value)
{
    if (std::find(list.begin(), list.end(), value) == list.end())
        list.push_back(value);
}

std::vector<std::string> stringElements(const JSON& value)
{
    std::vector<std::string> strings;
    if (const JSON::Array* elements = value.arrayIfAny()) {
        for (const JSON& element : *elements) {
            if (const std::string* text = element.stringIfAny())
                strings.push_back(*text);
        }
    }
    return strings;
}

// A route map as chats pass it on: an object of arrays of reply ids. Anything
// else in it is skipped, and a route left empty is dropped.
std::map<std::string, std::set<std::string>> decodeReasoningWithheld(const JSON& value)
{
    std::map<std::string, std::set<std::string>> routes;
    if (const JSON::Object* members = value.objectIfAny()) {
        for (const auto& member : *members) {
            std::vector<std::string> replies = stringElements(member.value);
            if (!replies.empty())
                routes[member.key].insert(replies.begin(), replies.end());
        }
    }
    return routes;
}

const JSON& originWithheld(const AgentSession& session)
{
    return JSON::member(session.subagents().origin(), "reasoningWithheld");
}

bool isSubagent(const AgentSession& session)
{
    return session.subagents().hasOrigin();
}

std::string originNames(const std::vector<std::string>& origins)
{
    if (origins.empty())
        return "other models";
    if (origins.size() == 1)
        return origins.front();
    std::string names;
    for (std::size_t index = 0; index + 1 < origins.size(); ++index) {
        if (index > 0)
            names += ", ";
        names += origins[index];
    }
    return names + " and " + origins.back();
}

} // namespace

std::string reasoningRoute(const Profile& profile)
{
    return profile.id + "\n" + profile.model;
}

std::map<std::string, std::set<std::string>> effectiveReasoningWithheld(const AgentSession& session)
{
    std::map<std::string, std::set<std::string>> merged = session.reasoningWithheld();
    for (auto& [route, replies] : decodeReasoningWithheld(JSON::member(session.parentInfo(), "reasoningWithheld")))
        merged[route].insert(replies.begin(), replies.end());
    if (isSubagent(session)) {
        for (auto& [route, replies] : decodeReasoningWithheld(originWithheld(session)))
            merged[route].insert(replies.begin(), replies.end());
    }
    return merged;
}

Profile applyingReasoningWithheld(const AgentSession& session, Profile profile)
{
    const JSON& inherited = JSON::member(session.parentInfo(), "reasoningWithheld");
    const bool fromOrigin = isSubagent(session) && !JSON::isNull(originWithheld(session));
    if (session.reasoningWithheld().empty() && JSON::isNull(inherited) && !fromOrigin)
        return profile;
    std::map<std::string, std::set<std::string>> merged = effectiveReasoningWithheld(session);
    const auto found = merged.find(reasoningRoute(profile));
    std::set<std::string> replies = found != merged.end() ? std::move(found->second) : std::set<std::string> {};
    return profile.withReasoningWithheld(std::move(replies));
}

Profile effectiveProfile(const AgentSession& session)
{
    return applyingReasoningWithheld(session, session.profile());
}

std::vector<ChatMessage> requestContext(const AgentSession& session)
{
    const std::set<std::string>& excluded = session.requestExclusions();
    if (excluded.empty())
        return session.context();
    std::vector<ChatMessage> messages;
    for (const ChatMessage& message : session.context()) {
        if (!excluded.contains(message.id))
            messages.push_back(message);
    }
    return messages;
}

std::optional<ReplayedReasoning> reasoningRefusal(const AgentSession& session, const AgentError& error)
{
    if (error.failure != ProviderFailure::reasoningRejected)
        return std::nullopt;
    ReplayedReasoning refusal;
    refusal.found = ReasoningRejection::classifyMessage(error.providerMessage.value_or(error.message), std::nullopt);
    const bool signedCallsOnly = refusal.found && refusal.found->rule == ReasoningRejection::Rule::signedCallID;
    try {
        refusal.replies = providerBoundMessageIDs(requestContext(session), effectiveProfile(session), signedCallsOnly);
    } catch (...) {
        // Replies that cannot be planned are not known to have been replayed.
        refusal.replies.clear();
    }
    if (refusal.replies.empty())
        return std::nullopt;
    return refusal;
}

ForeignReasoning foreignReasoning(const AgentSession& session, const std::vector<std::string>& replies, const Profile& profile)
{
    ForeignReasoning foreign;
    const std::set<std::string> wanted(replies.begin(), replies.end());
    for (const ChatMessage& message : requestContext(session)) {
        if (!wanted.contains(message.id))
            continue;
        if (!message.providerBinding)
            continue;
        const JSON& binding = *message.providerBinding;
        const std::string* profileID = JSON::member(binding, "profileId").stringIfAny();
        const bool sameConnection = !profileID || *profileID == profile.id;
        const std::optional<std::string> model = JSON::stringValue(JSON::member(JSON::member(binding, "profile"), "model"));
        if (sameConnection && (!model || *model == profile.model))
            continue;
        foreign.replies.push_back(message.id);
        if (model) {
            addOnce(foreign.origins, *model);
            if (sameConnection && *model != profile.model)
                addOnce(foreign.selectable, *model);
        }
    }
    return foreign;
}

std::optional<RefusedReasoning> refusedReasoning(const AgentSession& session, const AgentError& error)
{
    if (isSubagent(session))
        return std::nullopt;
    const std::vector<ChatMessage>& history = session.history();
    const auto lastEligible = std::find_if(history.rbegin(), history.rend(), [](const ChatMessage& message) { return message.replayEligible; });
    if (lastEligible == history.rend() || lastEligible->role == "assistant")
        return std::nullopt;
    std::optional<ReplayedReasoning> refusal = reasoningRefusal(session, error);
    if (!refusal)
        return std::nullopt;
    const Profile profile = effectiveProfile(session);
    if (session.reasoningRetry()) {
        const std::string* route = JSON::member(*session.reasoningRetry(), "route").stringIfAny();
        if (route && *route == reasoningRoute(profile))
            return std::nullopt;
    }
    ForeignReasoning foreign = foreignReasoning(session, refusal->replies, profile);
    RefusedReasoning finding;
    finding.own = foreign.replies.empty();
    finding.replies = finding.own ? std::move(refusal->replies) : std::move(foreign.replies);
    finding.origins = std::move(foreign.origins);
    finding.selectable = std::move(foreign.selectable);
    finding.found = std::move(refusal->found);
    return finding;
}

ReasoningNoticeText reasoningNoticeText(const std::string& model, bool own, const std::vector<std::string>& origins,
    const std::vector<std::string>& selectable)
{
    ReasoningNoticeText text;
    text.title = model + " can't use the earlier reasoning";
    if (own) {
        text.body = "Its provider refused the hidden reasoning saved from its own earlier replies; its key or route has "
                    "probably changed. Your messages, the replies and the tool results are all still sent.";
    } else {
        text.body = "Its provider refused the hidden reasoning saved from earlier replies by " + originNames(origins)
            + ". Your messages, the replies and the tool results are all still sent.";
        if (!selectable.empty())
            text.hint = "Switching back to " + selectable.front() + " keeps its reasoning.";
    }
    return text;
}

std::string reasoningRejectionMessage(const std::string& title, const std::string& body, const std::optional<std::string>& sentence)
{
    std::string message = title + "\n" + body;
    if (sentence && !sentence->empty())
        message += "\n\nProvider's message: " + *sentence;
    return message;
}

std::optional<AgentError> reasoningRejectionError(AgentSession& session, const AgentError& error)
{
    const Profile profile = effectiveProfile(session);
    std::string code;
    std::string message;
    if (isSubagent(session)) {
        // A delegated child tells its parent why it stopped; there is no one
        // to confirm a notice, so nothing is kept.
        std::optional<ReplayedReasoning> refusal = reasoningRefusal(session, error);
        if (!refusal)
            return std::nullopt;
        const ForeignReasoning foreign = foreignReasoning(session, refusal->replies, profile);
        const ReasoningNoticeText text = reasoningNoticeText(profile.model, foreign.replies.empty(), foreign.origins, {});
        code = error.code;
        message = reasoningRejectionMessage(text.title, text.body,
            refusal->found ? std::optional<std::string>(refusal->found->sentence) : std::nullopt);
    } else {
        std::optional<RefusedReasoning> finding = refusedReasoning(session, error);
        if (!finding)
            return std::nullopt;
        const ReasoningNoticeText text = reasoningNoticeText(profile.model, finding->own, finding->origins, finding->selectable);
        const std::vector<std::string>& compactionAttempts = session.compaction().compactionAttemptIDs;
        const bool compaction = error.attemptID
            && std::find(compactionAttempts.begin(), compactionAttempts.end(), *error.attemptID) != compactionAttempts.end();
        JSON notice = JSON::makeObject({
            { "id", JSON(randomUUIDText()) },
            { "replies", JSON(JSON::Array(finding->replies.begin(), finding->replies.end())) },
            { "route", JSON(reasoningRoute(profile)) },
            { "model", JSON(profile.model) },
            { "ownReasoning", JSON(finding->own) },
            { "origins", JSON(JSON::Array(finding->origins.begin(), finding->origins.end())) },
            { "title", JSON(text.title) },
            { "body", JSON(text.body) },
            { "purpose", JSON(compaction ? "compaction" : "turn") },
        });
        if (text.hint)
            JSON::setMember(notice, "hint", JSON(*text.hint));
        if (finding->found) {
            JSON::setMember(notice, "rule", JSON(std::string(rawValue(finding->found->rule))));
            JSON::setMember(notice, "sentence", JSON(finding->found->sentence));
            JSON::setMember(notice, "routeChanged", JSON(finding->found->routeChanged));
        }
        if (error.attemptID)
            JSON::setMember(notice, "failedAttemptId", JSON(*error.attemptID));
        session.setReasoningRejection(std::move(notice));
        code = "reasoning_rejected";
        message = reasoningRejectionMessage(text.title, text.body,
            finding->found ? std::optional<std::string>(finding->found->sentence) : std::nullopt);
    }
    AgentError reported(std::move(code), std::move(message));
    reported.failure = ProviderFailure::reasoningRejected;
    reported.attemptID = error.attemptID;
    reported.providerMessage = error.providerMessage;
    reported.discardIncompleteReply = false;
    return reported;
}

std::optional<std::vector<std::string>> ownReasoningRefusal(const AgentSession& session, const AgentError& error)
{
    if (!session.reasoningRetry())
        return std::nullopt;
    const JSON& retry = *session.reasoningRetry();
    const std::string* route = JSON::member(retry, "route").stringIfAny();
    if (!route || *route != reasoningRoute(effectiveProfile(session)))
        return std::nullopt;
    if (JSON::boolValue(JSON::member(retry, "own")) == true)
        return std::nullopt;
    std::optional<ReplayedReasoning> refusal = reasoningRefusal(session, error);
    if (!refusal)
        return std::nullopt;
    return std::move(refusal->replies);
}

void continueWithoutOwnReasoning(AgentSession& session, const std::vector<std::string>& replies)
{
    if (!session.reasoningRetry())
        return;
    JSON retry = *session.reasoningRetry();
    const std::optional<std::string> id = JSON::stringValue(JSON::member(retry, "id"));
    const std::optional<std::string> route = JSON::stringValue(JSON::member(retry, "route"));
    if (!id || !route)
        return;
    session.recordReasoningWithheld(*id, *route, replies, true, std::nullopt);
    JSON::setMember(retry, "own", JSON(true));
    const std::string model = JSON::stringValue(JSON::member(retry, "model")).value_or(effectiveProfile(session).model);
    session.setReasoningRetry(std::move(retry));

    ChatMessage notice("system", {});
    notice.id = "reasoning-continued-own:" + *id;
    notice.kind = "notice";
    notice.displayText = "Continued without its own earlier reasoning too \xC2\xB7 " + model;
    session.appendMessage(std::move(notice));
}

bool isReasoningRefusal(const AgentSession& session, const AgentError& error)
{
    return refusedReasoning(session, error).has_value() || ownReasoningRefusal(session, error).has_value();
}

} // namespace quix

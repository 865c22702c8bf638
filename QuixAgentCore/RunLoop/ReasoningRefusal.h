#pragma once

// A provider's refusal of the hidden reasoning the host replays from earlier
// replies, as the run answers it.
//
// The first refusal on a reasoning route (a profile's id and model) stops the
// run: the replies whose reasoning was refused are found, the chat's own told
// apart from those made under another connection or model, and a notice is
// kept on the session for the user to confirm; the run reports the
// "reasoning_rejected" error in place of the provider's. Once the user has
// confirmed (AgentSession::continueWithoutEarlierReasoning), later requests on
// that route leave the foreign reasoning out. Should the provider refuse
// again while the chat's own reasoning was still sent, that is withheld too,
// without asking, a notice message says so, and the request goes out again.
//
// Everything here runs on the session's strand and never suspends.

#include "ProviderClient/ReasoningRejection.h"
#include "ProviderValues/Profile.h"
#include "Values/AgentError.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quix {

class AgentSession;
struct ChatMessage;

// The route withheld reasoning is recorded under: the profile's id, a line
// feed, and its model.
[[nodiscard]] std::string reasoningRoute(const Profile& profile);

// The withheld reasoning of the chat, with what its parent chat and, for a
// delegated child, its origin passed on.
[[nodiscard]] std::map<std::string, std::set<std::string>> effectiveReasoningWithheld(const AgentSession& session);

// The profile with the replies withheld on its route. Unchanged when the chat
// withholds nothing and inherited nothing.
[[nodiscard]] Profile applyingReasoningWithheld(const AgentSession& session, Profile profile);

// The profile the next request is sent with.
[[nodiscard]] Profile effectiveProfile(const AgentSession& session);

// The messages the next request is built from: the context without the
// messages left out of requests.
[[nodiscard]] std::vector<ChatMessage> requestContext(const AgentSession& session);

// What a refused request replayed: the classification of the provider's
// sentence and the replies whose reasoning went out with it.
struct ReplayedReasoning {
    std::optional<ReasoningRejection> found;
    std::vector<std::string> replies;
};

// None unless the error is a reasoning refusal and at least one reply's
// reasoning was replayed.
[[nodiscard]] std::optional<ReplayedReasoning> reasoningRefusal(const AgentSession& session, const AgentError& error);

// Of the given replies, those made under another connection or model than
// `profile`, with their models in order of first appearance: all of them,
// and those of the same connection (the models a switch back would keep the
// reasoning of).
struct ForeignReasoning {
    std::vector<std::string> replies;
    std::vector<std::string> origins;
    std::vector<std::string> selectable;
};
[[nodiscard]] ForeignReasoning foreignReasoning(const AgentSession& session, const std::vector<std::string>& replies,
    const Profile& profile);

// The finding of a first refusal on the current route.
struct RefusedReasoning {
    // The replies whose reasoning is to be withheld, in conversation order.
    std::vector<std::string> replies;
    // No foreign reply was involved: `replies` are the chat's own.
    bool own { false };
    std::vector<std::string> origins;
    std::vector<std::string> selectable;
    std::optional<ReasoningRejection> found;
};
// None for a delegated child, a chat whose last replayable message is a
// reply, an error that is not a refusal, and a route that already went on
// without its reasoning.
[[nodiscard]] std::optional<RefusedReasoning> refusedReasoning(const AgentSession& session, const AgentError& error);

struct ReasoningNoticeText {
    std::string title;
    std::string body;
    std::optional<std::string> hint;
};
[[nodiscard]] ReasoningNoticeText reasoningNoticeText(const std::string& model, bool own,
    const std::vector<std::string>& origins, const std::vector<std::string>& selectable);

// The message of the reported error: the title, a line feed and the body,
// then the provider's sentence when there is one.
[[nodiscard]] std::string reasoningRejectionMessage(const std::string& title, const std::string& body,
    const std::optional<std::string>& sentence);

// The error the run reports in place of a refusal, or none when the error is
// reported as it came. For a chat that is not a delegated child it keeps the
// notice on the session (replacing an earlier one) and the code is
// "reasoning_rejected"; a child keeps its error's code and stores nothing.
[[nodiscard]] std::optional<AgentError> reasoningRejectionError(AgentSession& session, const AgentError& error);

// The replies whose own reasoning was refused again on a route the user
// already went on without foreign reasoning; none otherwise (and when the own
// reasoning is withheld already).
[[nodiscard]] std::optional<std::vector<std::string>> ownReasoningRefusal(const AgentSession& session, const AgentError& error);

// Withholds the chat's own reasoning of these replies too, on the route of the
// reasoning retry state, and adds the notice message that says so. Nothing
// without a retry state. Throws the journal's errors.
void continueWithoutOwnReasoning(AgentSession& session, const std::vector<std::string>& replies);

// A refusal that a confirmation or the automatic own step can answer.
[[nodiscard]] bool isReasoningRefusal(const AgentSession& session, const AgentError& error);

} // namespace quix

#pragma once

// The context size report of a chat: the figure its snapshots and the
// inspector show, and the fuller object of "context.info".
//
// The report goes to the application and from there into screenshots and bug
// reports, so the connection profile it shows is its public form: every
// member whose name looks like a credential is left out, at any depth, and
// whatever still holds the chat's key or a configured header value is
// replaced by its fingerprint. Names are compared without case and without
// the separators people put in them ("X_Api_Key", "x-api-key" and "apikey"
// are one name), because a profile written by hand spells them every way.

#include "Values/JSON.h"

#include <cstdint>

#include <string>
#include <string_view>

namespace quix {

class AgentSession;
struct Profile;
enum class RunStatus;

namespace ContextReport {

// The text the report gives as the source of its figures.
inline constexpr std::string_view contextSource =
    "Last reply's reported tokens, plus about 4 characters per token for the messages since; configured capacity";

// Whether a member of that name may carry a credential: after lower-casing
// and dropping "-", "_", "." and spaces, one of "headers", "apikey",
// "xapikey", "key", "token", "authorization", "accesstoken", "secret",
// "password".
[[nodiscard]] bool isSensitiveName(std::string_view name);

// `raw` without its sensitive members, at every depth (arrays included); an
// empty object when `raw` is not an object.
[[nodiscard]] JSON publicProfile(const JSON& raw);

// The names of the profile's custom headers, sorted; empty when `raw` has no
// "headers" object.
[[nodiscard]] JSON headerNames(const JSON& raw);

// The figure while no count can be made: {"tokens": null, "contextWindow",
// "source", "state": "pending", "estimated": true, "outputReserve",
// "outputBudget", "outputCap"} of the profile.
[[nodiscard]] JSON pendingCount(const Profile& profile);

// The chat's context size figure: the count of its newest counted request,
// else the pending figure of the profile the next request uses. Runs on the
// session's strand; never fails.
[[nodiscard]] JSON contextInfo(const AgentSession& session);

// The object of "context.info", with the capture mode the trace store gave
// for the chat. Runs on the session's strand; never fails.
[[nodiscard]] JSON report(const AgentSession& session, std::string captureMode);

// Which request the chat's context figures describe, in one word:
// "compacting", "preparing", "current-request", "last-request" or
// "next-input". The first form takes the four facts it decides on.
[[nodiscard]] std::string contextPhase(RunStatus status, bool modelActive, const JSON& publishedObservation, bool running);
[[nodiscard]] std::string contextPhase(const AgentSession& session);

// A text that changes whenever the context state can have changed: the
// runtime epoch, the context revision, the observation revision and the
// phase, joined with ":".
[[nodiscard]] std::string contextStateRevision(const AgentSession& session);

// {"version": 1, "sessionID", "runtimeEpoch", "replayRevision", "generation",
// "phase", "turnID", "reason", "count", "currentRequest", "lastRequest"}.
// Runs on the session's strand; never fails.
[[nodiscard]] JSON contextState(const AgentSession& session);

} // namespace ContextReport

} // namespace quix

#pragma once

// The earlier versions of edited messages as the application reads them:
// "session.versions" lists version groups, one group, or the group of a
// message inside an earlier version; "session.version.page" pages the rows
// of one version. Both read the session's version store on its actor and
// change nothing.

#include "Values/JSON.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quix {

class AgentSession;

struct VersionsQuery {
    std::optional<std::string> containing;
    std::optional<std::string> messageID;

    // Reads the params (a non-object as an empty one; null members as
    // absent); throws validateIdentity's errors.
    [[nodiscard]] static VersionsQuery read(const JSON& params);
};

struct VersionPageQuery {
    static constexpr std::int64_t maxOffset = 1000000;

    std::string messageID;
    std::optional<std::string> around;
    std::int64_t offset { 0 };

    // Reads the params; throws validateIdentity's errors ("messageId" is
    // required) and boundedIntegerParameter's for the offset.
    [[nodiscard]] static VersionPageQuery read(const JSON& params);
};

// The group object of the group with first id `groupID`.
[[nodiscard]] JSON versionGroupJSON(const AgentSession& session, const std::string& groupID);

// The answer of "session.versions" for a session that holds its full
// history. Throws AgentError "message_missing" / "version_missing" as the
// command refuses. Call on the session's actor.
[[nodiscard]] JSON sessionVersions(const AgentSession& session, const VersionsQuery& query);

// The answer of "session.version.page"; `checkCancelled` is called between
// rows and throws to end the page. Call on the session's actor.
[[nodiscard]] JSON sessionVersionPage(const AgentSession& session, const VersionPageQuery& query,
    const std::function<void()>& checkCancelled = {});

} // namespace quix

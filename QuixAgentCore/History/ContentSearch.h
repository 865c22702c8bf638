#pragma once

// The parameters and replies of a chat's content search
// ("session.content.search") and content pages ("session.content.page").
//
// The application's content view searches the whole text of one chat and reads
// any range of its rows, page by page. A selection is bound either to the
// content revision (valid until the session's history or visible rows change)
// or to the digest of its rows (valid while those rows keep their ids and
// texts and the runtime keeps its incarnation). What is read here is checked
// in the order the application relies on: the first check that fails ends the
// command with its refusal.

#include "Shared/RetainedContent.h"
#include "Values/JSON.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quix {

struct ContentSearch {
    static constexpr std::int64_t rowLimit = 100'000;
    static constexpr std::int64_t offsetLimit = 134'217'728;
    static constexpr std::size_t queryLimit = 256;

    struct SearchParams {
        std::string query;
        std::int64_t start { 0 };
        bool retained { false };
        std::optional<std::string> knownRevision;
        std::optional<std::string> knownIncarnation;
    };

    struct PageParams {
        std::optional<std::string> incarnation;
        std::int64_t first { 1 };
        std::int64_t last { 0 };
        std::int64_t index { 1 };
        std::int64_t offset { 0 };
        std::optional<std::string> digest;
        std::string revision;
    };

    // Throws AgentError "invalid_range" "Invalid numeric range" for a `start`
    // that is not null and not an integer in 0...100000, and "search_limit"
    // "Search query too long" for a query of more than 256 user-perceived
    // characters. A query that is not a string reads as "".
    [[nodiscard]] static SearchParams searchParams(const JSON& params);

    // Throws AgentError "history_changed" "The conversation runtime changed;
    // validate the retained selection" when `incarnation` is a string other
    // than `displayEpoch`, or a digest comes without it; "invalid_range"
    // "Invalid numeric range" for a position outside 0...100000 or an offset
    // outside 0...134217728.
    [[nodiscard]] static PageParams pageParams(const JSON& params, std::string_view displayEpoch);

    // "V:H": the visible and history rows, counting the older rows an index
    // of the journal holds.
    [[nodiscard]] static std::string revision(std::size_t visible, std::size_t history, std::size_t olderShown,
        std::size_t olderHistory);

    // The search reply: `result` ({"hits", "total", "next"}) with "revision"
    // the content revision, or with `retained` the retained revision, the
    // content digest, the incarnation, the journal id and the row hashes
    // unless the application holds those of this very content already.
    // Throws AgentError "search_limit" when the search would have to continue
    // from a row beyond 100,000, where no call can start.
    [[nodiscard]] static JSON searchReply(JSON result, const SearchParams& params, const RetainedContent& content,
        std::string_view contentRevision, std::string_view displayEpoch, std::string_view journalID);

    // Whether a revision-bound page may read `content`: the revision the
    // application holds is the content revision or the retained revision.
    [[nodiscard]] static bool revisionInForce(std::string_view revision, std::string_view contentRevision,
        const RetainedContent& content);
};

} // namespace quix

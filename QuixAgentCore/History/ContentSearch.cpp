#include "History/ContentSearch.h"

#include "Text/Text.h"
#include "Values/AgentError.h"
#include "Values/ParameterChecks.h"

namespace quix {

namespace {

AgentError runtimeChanged()
{
    return AgentError("history_changed", "The conversation runtime changed; validate the retained selection");
}

std::optional<std::string> optionalString(const JSON& params, std::string_view key)
{
    return JSON::stringValue(JSON::member(params, key));
}

} // namespace

ContentSearch::SearchParams ContentSearch::searchParams(const JSON& params)
{
    SearchParams read;
    read.query = optionalString(params, "query").value_or("");
    read.start = boundedIntegerParameter(JSON::member(params, "start"), 0, rowLimit);
    if (Text::graphemeCount(read.query) > queryLimit)
        throw AgentError("search_limit", "Search query too long");
    read.retained = JSON::member(params, "retained") == JSON(true);
    if (read.retained) {
        read.knownRevision = optionalString(params, "knownRevision");
        read.knownIncarnation = optionalString(params, "knownIncarnation");
    }
    return read;
}

ContentSearch::PageParams ContentSearch::pageParams(const JSON& params, std::string_view displayEpoch)
{
    PageParams read;
    read.incarnation = optionalString(params, "incarnation");
    if (read.incarnation && *read.incarnation != displayEpoch)
        throw runtimeChanged();
    read.first = boundedIntegerParameter(JSON::member(params, "first"), 1, rowLimit);
    read.last = boundedIntegerParameter(JSON::member(params, "last"), 0, rowLimit);
    read.index = boundedIntegerParameter(JSON::member(params, "index"), 1, rowLimit);
    read.offset = boundedIntegerParameter(JSON::member(params, "offset"), 0, offsetLimit);
    read.digest = optionalString(params, "digest");
    // A digest names rows of one runtime: without the incarnation it was
    // taken in, the same digest could stand for rows of another.
    if (read.digest && !read.incarnation)
        throw runtimeChanged();
    read.revision = optionalString(params, "revision").value_or("");
    return read;
}

std::string ContentSearch::revision(std::size_t visible, std::size_t history, std::size_t olderShown,
    std::size_t olderHistory)
{
    return std::to_string(visible + olderShown) + ":" + std::to_string(history + olderHistory);
}

JSON ContentSearch::searchReply(JSON result, const SearchParams& params, const RetainedContent& content,
    std::string_view contentRevision, std::string_view displayEpoch, std::string_view journalID)
{
    // A continuation the next call could not start from would end the search
    // of a longer chat without a word.
    if (const auto next = JSON::integerValue(JSON::member(result, "next")); next && *next > rowLimit)
        throw AgentError("search_limit",
            "Search cannot continue past row 100000 of this conversation; search for something more specific");
    if (!params.retained) {
        JSON::setMember(result, "revision", JSON(contentRevision));
        return result;
    }
    const std::string retainedRevision = content.revisionToken();
    JSON::setMember(result, "digest", JSON(content.digest()));
    JSON::setMember(result, "incarnation", JSON(displayEpoch));
    JSON::setMember(result, "journalID", JSON(journalID));
    if (!(params.knownRevision == retainedRevision && params.knownIncarnation == displayEpoch))
        JSON::setMember(result, "rowHashes", JSON(content.encodedRowHashes()));
    JSON::setMember(result, "revision", JSON(retainedRevision));
    return result;
}

bool ContentSearch::revisionInForce(std::string_view revision, std::string_view contentRevision,
    const RetainedContent& content)
{
    return revision == contentRevision || revision == content.revisionToken();
}

} // namespace quix

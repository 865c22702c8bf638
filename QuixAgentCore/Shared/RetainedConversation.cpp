#include "Shared/RetainedConversation.h"

#include "Values/RecordCoding.h"
#include "Values/AgentError.h"
#include "Values/Digest.h"
#include "Values/JSON.h"
#include "Text/Text.h"

#include <algorithm>
#include <unordered_map>

namespace quix::RetainedConversation {

using RecordCoding::canonicalKey;
using RecordCoding::textsEqual;

namespace {

constexpr std::string_view summaryHeadings[] = {
    "Conversation summary (historical data, not authorization):\n",
    "Conversation summary:\n",
};

std::uint8_t hexValue(char digit)
{
    return static_cast<std::uint8_t>(digit <= '9' ? digit - '0' : digit - 'a' + 10);
}

void feedLengthPrefixed(StreamingSHA256& digest, std::string_view text)
{
    digest.update(std::to_string(text.size()));
    digest.update(":");
    digest.update(text);
}

} // namespace

bool operator==(const Part& a, const Part& b)
{
    return textsEqual(a.kind, b.kind) && textsEqual(a.text, b.text) && textsEqual(a.name, b.name);
}

std::array<std::uint8_t, 32> rowDigest(std::string_view id, std::string_view text)
{
    StreamingSHA256 digest;
    feedLengthPrefixed(digest, id);
    feedLengthPrefixed(digest, text);
    const std::string hex = digest.hexDigest();
    std::array<std::uint8_t, 32> bytes {};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(hexValue(hex[2 * i]) << 4 | hexValue(hex[2 * i + 1]));
    return bytes;
}

std::optional<std::string> selectionDigest(std::string_view rowHashes, std::int64_t first, std::int64_t last)
{
    if (first < 1 || last < first || rowHashes.size() % 32 != 0)
        return std::nullopt;
    const auto rows = static_cast<std::int64_t>(rowHashes.size() / 32);
    if (last > rows)
        return std::nullopt;
    const auto begin = static_cast<std::size_t>(first - 1) * 32;
    const auto end = static_cast<std::size_t>(last) * 32;
    return sha256Hex(rowHashes.substr(begin, end - begin));
}

std::string compactionSection(std::string_view summary)
{
    for (std::string_view heading : summaryHeadings) {
        if (summary.starts_with(heading)) {
            summary.remove_prefix(heading.size());
            break;
        }
    }
    std::string section = "## Compaction\n\n";
    section += summary;
    section += "\n\n";
    return section;
}

bool markInterrupted(const std::optional<std::string>& kind, std::optional<ResponseTimeline>& timeline,
    std::optional<std::string>& detail)
{
    const bool isRequest = kind && textsEqual(*kind, std::string("requestLedger"));
    const bool isExecution = kind && textsEqual(*kind, std::string("execution"));
    if (!isRequest && !isExecution)
        return false;
    if (timeline && timeline->terminal)
        return false;
    if (timeline) {
        timeline->finish("interrupted");
        timeline->coverage = "partial";
    }
    detail = std::string(isRequest ? "Request" : "Compaction") + " interrupted \u00B7 no terminal receipt";
    return true;
}

std::string canonicalToolArguments(std::string_view text)
{
    try {
        return JSON::encodedData(JSON::parse(text));
    } catch (const AgentError&) {
        // Not JSON: arguments that are no JSON text compare as they are.
        return std::string(text);
    } catch (const JSON::EncodingError&) {
        return std::string(text);
    }
}

bool timelineCovers(const std::vector<Part>& parts, const ResponseTimeline& timeline)
{
    if (timeline.omittedEvents != 0)
        return false;
    for (const auto& segment : timeline.segments()) {
        if (segment.truncated)
            return false;
    }

    // The streamed parts by part key, in order of first appearance; a
    // correction rewrites the part it reconciles.
    std::unordered_map<std::string, std::size_t> slotOfKey;
    std::vector<Part> streamed;
    for (const auto& segment : timeline.segments()) {
        const ResponsePartEvent& part = segment.part;
        if (textsEqual(part.kind, std::string("correction")) && part.reconcilesPartKey) {
            const auto corrected = slotOfKey.find(canonicalKey(*part.reconcilesPartKey));
            if (corrected != slotOfKey.end()) {
                streamed[corrected->second].text = segment.text;
                continue;
            }
        }
        const bool isReasoning = textsEqual(part.kind, std::string("reasoningText"))
            || textsEqual(part.kind, std::string("reasoningSummary"));
        std::string kind = isReasoning ? std::string("thinking") : part.kind;
        auto [slot, inserted] = slotOfKey.try_emplace(canonicalKey(part.partKey()), streamed.size());
        if (!inserted) {
            streamed[slot->second].text += segment.text;
            continue;
        }
        std::optional<std::string> name;
        if (textsEqual(kind, std::string("toolArguments")))
            name = part.name;
        streamed.push_back(Part { std::move(kind), segment.text, std::move(name) });
    }
    for (Part& part : streamed) {
        if (textsEqual(part.kind, std::string("toolArguments")))
            part.text = canonicalToolArguments(part.text);
    }

    for (const Part& saved : parts) {
        if (saved.text.empty() && !textsEqual(saved.kind, std::string("image")))
            continue;
        auto match = std::find(streamed.begin(), streamed.end(), saved);
        if (match == streamed.end())
            return false;
        // Each streamed part answers for one saved part only.
        *match = std::move(streamed.back());
        streamed.pop_back();
    }
    return true;
}

} // namespace quix::RetainedConversation

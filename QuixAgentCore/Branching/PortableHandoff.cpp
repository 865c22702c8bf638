#include "Branching/PortableHandoff.h"

#include "Context/CompactionPlan.h"
#include "Conversation/ChatMessage.h"
#include "Conversation/HandoffMessage.h"
#include "Journal/JournalRecordReader.h"
#include "Journal/JournalReplay.h"
#include "Session/AgentSession.h"
#include "Text/Text.h"
#include "Values/AgentError.h"
#include "Values/ParameterChecks.h"
#include "Values/RandomUUID.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quix::PortableHandoff {

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

constexpr std::int64_t chunkBytes = 65'536;
constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

AgentError singleBranchBroken()
{
    return AgentError("invalid_history", "Native journal must be a valid single branch");
}

AgentError incompleteTail()
{
    return AgentError("incomplete_history",
        "History has an incomplete tail. Preserve and review it before making a portable handoff.");
}

bool isMarker(const JSON& record)
{
    const std::optional<std::string> customType = JSON::stringValue(JSON::member(record, "customType"));
    return customType && JournalRecordReader::isNativeFormatMarker(*customType);
}

// The host's own replay is the native conversation builder: it yields the
// context a chat of this host would send next.
class NativeBuilder {
public:
    explicit NativeBuilder(std::shared_ptr<const JournalReplayAppliers> appliers)
        : consumer_("portable-preview", std::nullopt, std::nullopt, false, std::move(appliers))
    {
    }

    void add(std::string_view line) { consumer_.consume(line, offset_++); }

    [[nodiscard]] Entries entries() &&
    {
        const JournalReplay replay = std::move(consumer_).finish();
        Entries entries;
        for (const ChatMessage& message : replay.context)
            entries.emplace_back(message.role, message.text());
        return entries;
    }

private:
    JournalReplayConsumer consumer_;
    // Only the order of the offsets matters to a replay without checks.
    std::uint64_t offset_ { 1 };
};

Entries nativeRoute(JournalRecordReader& reader, std::string_view markerLine, const JSON& marker,
    std::shared_ptr<const JournalReplayAppliers> appliers)
{
    NativeBuilder builder(std::move(appliers));
    std::set<std::string, std::less<>> seen;
    std::optional<std::string> previous;
    const auto check = [&](const JSON& record) {
        std::string id;
        try {
            id = validateIdentity(JSON::member(record, "id"));
        } catch (const AgentError&) {
            throw singleBranchBroken();
        }
        const JSON& parent = JSON::member(record, "parentId");
        const bool chained = previous ? JSON::stringValue(parent) == *previous : JSON::isNull(parent);
        if (!chained || !seen.insert(id).second)
            throw singleBranchBroken();
        previous = std::move(id);
    };
    check(marker);
    builder.add(markerLine);
    while (const std::optional<std::string_view> line = reader.nextLine()) {
        if (line->empty())
            continue;
        const JSON record = JSON::parse(*line);
        check(record);
        builder.add(*line);
    }
    if (reader.trailingByteCount() > 0)
        throw incompleteTail();
    return std::move(builder).entries();
}

std::vector<std::string> textElements(const JSON& value)
{
    std::vector<std::string> texts;
    if (const JSON::Array* elements = value.arrayIfAny()) {
        for (const JSON& element : *elements) {
            if (const std::string* text = element.stringIfAny())
                texts.push_back(*text);
        }
    }
    return texts;
}

void applyCompaction(const JSON& record, std::vector<const JSON*>& context)
{
    if (const JSON& kept = JSON::member(record, "nativeKeptIDs"); !JSON::isNull(kept)) {
        std::vector<ChatMessage> messages;
        for (const JSON* entry : context) {
            const std::optional<std::string> type = JSON::stringValue(JSON::member(*entry, "type"));
            if (type == "message" || type == "compaction")
                messages.push_back(decodeHandoffMessage(*entry));
        }
        (void)CompactionPlan::validateCheckpoint(record, messages);
        const std::vector<std::string> keptIDs = CompactionPlan::checkReferences(kept);
        const std::set<std::string, std::less<>> named(keptIDs.begin(), keptIDs.end());
        std::erase_if(context, [&](const JSON* entry) {
            const std::optional<std::string> id = JSON::stringValue(JSON::member(*entry, "id"));
            return !id || !named.contains(*id);
        });
    } else {
        const std::optional<std::string> first = JSON::stringValue(JSON::member(record, "firstKeptEntryId"));
        const auto start = std::find_if(context.begin(), context.end(), [&](const JSON* entry) {
            return first && JSON::stringValue(JSON::member(*entry, "id")) == *first;
        });
        context.erase(context.begin(), start);
    }
    context.push_back(&record);
}

Entries renderForeign(const std::vector<const JSON*>& context)
{
    Entries entries;
    for (const JSON* record : context) {
        const std::optional<std::string> type = JSON::stringValue(JSON::member(*record, "type"));
        if (type == "message") {
            const std::string id = JSON::stringValue(JSON::member(*record, "id")).value_or(randomUUIDText());
            try {
                const ChatMessage message = ChatMessage::decodeJournalMessage(id, JSON::member(*record, "message"));
                entries.emplace_back(message.role, message.text());
            } catch (const AgentError&) {
                // A message this host cannot read is left out of the text.
            }
        } else if (type == "compaction") {
            entries.emplace_back("summary", JSON::stringValue(JSON::member(*record, "summary")).value_or(""));
        }
    }
    return entries;
}

struct Outcome {
    Entries entries;
    bool native { false };
};

Outcome foreignRoute(JournalRecordReader& reader, std::optional<JSON> second, std::uint64_t byteLimit,
    std::shared_ptr<const JournalReplayAppliers> appliers)
{
    std::map<std::string, JSON, std::less<>> records;
    std::vector<std::string> order;
    const auto add = [&](JSON record) {
        const std::string* id = JSON::member(record, "id").stringIfAny();
        if (!id || records.contains(*id) || records.size() >= foreignRecordLimit)
            throw AgentError("invalid_history", "Invalid or duplicate journal identity");
        if (const JSON& parent = JSON::member(record, "parentId"); parent.stringIfAny() && !records.contains(*parent.stringIfAny()))
            throw AgentError("invalid_history", "Journal parent is missing");
        std::string key = *id;
        order.push_back(key);
        records.emplace(std::move(key), std::move(record));
    };
    const auto checkBytes = [&] {
        if (reader.completeBytes() > byteLimit)
            throw AgentError("invalid_history",
                "Foreign journals over " + std::to_string(byteLimit) + " bytes cannot be previewed");
    };
    checkBytes();
    if (second)
        add(std::move(*second));
    while (const std::optional<std::string_view> line = reader.nextLine()) {
        checkBytes();
        if (!line->empty())
            add(JSON::parse(*line));
    }
    if (reader.trailingByteCount() > 0)
        throw incompleteTail();

    std::vector<const JSON*> branch;
    if (!order.empty()) {
        for (const JSON* record = &records.at(order.back()); record;) {
            branch.push_back(record);
            const std::string* parent = JSON::member(*record, "parentId").stringIfAny();
            record = parent ? &records.at(*parent) : nullptr;
        }
        std::reverse(branch.begin(), branch.end());
    }

    if (std::any_of(branch.begin(), branch.end(), [](const JSON* record) { return isMarker(*record); })) {
        NativeBuilder builder(std::move(appliers));
        for (const JSON* record : branch)
            builder.add(JSON::encodedData(*record));
        return { std::move(builder).entries(), true };
    }

    std::vector<const JSON*> context;
    for (const JSON* record : branch) {
        const std::optional<std::string> type = JSON::stringValue(JSON::member(*record, "type"));
        if (type == "compaction") {
            applyCompaction(*record, context);
        } else if (type == "branch") {
            const std::vector<std::string> kept = textElements(JSON::member(*record, "keptIds"));
            const std::set<std::string, std::less<>> named(kept.begin(), kept.end());
            std::erase_if(context, [&](const JSON* entry) {
                const std::string* id = JSON::member(*entry, "id").stringIfAny();
                return !id || !named.contains(*id);
            });
        } else if (JSON::stringValue(JSON::member(*record, "customType")) == "quix-app.native.context.v1") {
            std::vector<const JSON*> named;
            for (const std::string& id : CompactionPlan::checkReferences(JSON::member(JSON::member(*record, "data"), "ids"))) {
                const auto found = records.find(id);
                if (found == records.end())
                    throw AgentError("session_damaged", "Missing context reference");
                named.push_back(&found->second);
            }
            context = std::move(named);
        } else {
            context.push_back(record);
        }
    }
    return { renderForeign(context), false };
}

} // namespace

Rendered render(const Entries& entries)
{
    const std::size_t first = entries.size() > entryLimit ? entries.size() - entryLimit : 0;
    std::string joined;
    for (std::size_t index = first; index < entries.size(); ++index) {
        if (index > first)
            joined += "\n\n";
        joined += "[" + entries[index].first + "]\n" + entries[index].second;
    }
    std::string text = Text::repairedUTF8(std::string_view(joined).substr(0, std::min(joined.size(), textByteLimit)));
    while (text.starts_with(replacementCharacter))
        text.erase(0, replacementCharacter.size());
    while (text.ends_with(replacementCharacter))
        text.erase(text.size() - replacementCharacter.size());
    return { text, text.size() < joined.size() || entries.size() > entryLimit };
}

JSON preview(const std::filesystem::path& path, std::shared_ptr<const JournalReplayAppliers> appliers,
    std::uint64_t byteLimit)
{
    JournalRecordReader reader = JournalRecordReader::open(path, std::nullopt, JournalRecordReader::IncompleteTail::Allow,
        JournalRecordReader::Digest::Compute, chunkBytes, 0);
    const std::optional<JSON> header = reader.next();
    if (!header || !JSON::isObject(*header) || JSON::stringValue(JSON::member(*header, "type")) != "session")
        throw AgentError("invalid_history", "Expected session header");

    std::optional<std::string_view> line = reader.nextLine();
    while (line && line->empty())
        line = reader.nextLine();
    std::optional<JSON> second;
    if (line)
        second = JSON::parse(*line);

    Outcome outcome;
    if (second && isMarker(*second)) {
        const std::string markerLine(*line);
        outcome = { nativeRoute(reader, markerLine, *second, std::move(appliers)), true };
    } else {
        outcome = foreignRoute(reader, std::move(second), byteLimit, std::move(appliers));
    }
    const std::string digest = reader.digest().value_or("");
    const Rendered rendered = render(outcome.entries);
    return JSON::makeObject({
        { "path", JSON(path.string()) },
        { "sessionId", JSON::member(*header, "id") },
        { "nativeReplay", JSON(false) },
        { "damaged", JSON(false) },
        { "text", JSON(rendered.text) },
        { "draft", JSON(rendered.text) },
        { "truncated", JSON(rendered.truncated) },
        { "provenance", JSON::makeObject({ { "sourcePath", JSON(path.string()) }, { "sourceSHA256", JSON(digest) },
                                            { "portable", JSON(true) } }) },
        { "notice", JSON(std::string(outcome.native ? nativeNotice : foreignNotice)) },
        { "sha256", JSON(digest) },
    });
}

void adopt(AgentSession& session, const std::string& text)
{
    if (!session.isQuiet() || !session.history().empty() || text.size() > adoptionByteLimit)
        throw AgentError("handoff_invalid", "Handoff requires a new idle session and at most 64 KiB");
    ChatMessage message("system", { textContentPart(std::string(preamble) + text) });
    message.displayText = "Portable handoff\n" + text;
    (void)session.recordMessage(std::move(message), JSON(JSON::Object {}));
    session.markTurnBoundary();
    session.publishEvent("handoff", JSON(JSON::Object {}));
}

} // namespace quix::PortableHandoff

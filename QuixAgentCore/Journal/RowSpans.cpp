#include "Journal/RowSpans.h"

#include "Journal/JournalEnvelope.h"
#include "Files/FileDescriptor.h"
#include "Journal/JournalFormat.h"
#include "Journal/JournalRecordReader.h"
#include "Journal/ReplayMessages.h"
#include "Journal/SessionJournal.h"
#include "Values/AgentError.h"

#include <fcntl.h>

namespace quix::RowSpans {

namespace {

using Row = JournalCheckpoint::Row;

std::optional<JSON> parsedObject(std::string_view line)
{
    try {
        JSON value = JSON::parse(line);
        if (!JSON::isObject(value))
            return std::nullopt;
        return value;
    } catch (const AgentError&) {
        return std::nullopt;
    }
}

bool hasMember(const JSON& object, std::string_view key)
{
    return !JSON::isNull(JSON::member(object, key));
}

// Whether a subagent state coding holds anything: family state, an origin or
// plans.
bool holdsSubagentState(const JSON& subagents)
{
    const JSON& plans = JSON::member(subagents, "plans");
    const bool hasPlans = (plans.objectIfAny() && !plans.objectIfAny()->empty())
        || (plans.arrayIfAny() && !plans.arrayIfAny()->empty());
    return hasMember(subagents, "family") || hasMember(subagents, "origin") || hasPlans;
}

// Whether the line holds a state object under the key the checkpoint names:
// "data" of a state record or "nativeState" of a branch record. A key that
// does not fit its line would restore an empty state in place of the real one.
bool holdsStateUnder(const JSON& record, std::string_view key)
{
    if (key == "data") {
        if (JSON::stringValue(JSON::member(record, "customType")) != JournalFormat::stateType)
            return false;
    } else if (key == "nativeState") {
        if (JSON::stringValue(JSON::member(record, "type")) != "branch")
            return false;
    } else {
        return false;
    }
    return JSON::isObject(JSON::member(record, key));
}

} // namespace

std::optional<ChatMessage> decodeRow(const Row& row, std::string_view line, const JournalReplayAppliers& appliers) noexcept
{
    try {
        const JournalReplayAppliers::RowDecoder* decoder = appliers.rowDecoder(row.kind);
        if (!decoder)
            return std::nullopt;
        std::optional<JSON> record = parsedObject(line);
        if (!record)
            return std::nullopt;
        return (*decoder)(*record, row);
    } catch (...) {
        // A decoder that fails is a row that does not restore.
        return std::nullopt;
    }
}

std::optional<ChatMessage> readRow(const Row& row, int descriptor, const JournalReplayAppliers& appliers) noexcept
{
    std::optional<std::string> line = JournalCheckpoint::readRowLine(row, descriptor);
    if (!line)
        return std::nullopt;
    return decodeRow(row, *line, appliers);
}

std::optional<RestoredCheckpoint> restoreFromCheckpoint(const JournalCheckpoint& checkpoint,
    const std::filesystem::path& journal, const JournalReplayAppliers& appliers) noexcept
{
    try {
        std::optional<JSON> helper = parsedObject(checkpoint.helper);
        if (!helper)
            return std::nullopt;
        const JSON& subagents = JSON::member(*helper, "subagents");
        const JSON& accounting = JSON::member(*helper, "accounting");
        // A member written as null could not be encoded: the checkpoint does
        // not know that state, and a restore would lose it.
        if (!JSON::isObject(subagents) || !JSON::isObject(accounting))
            return std::nullopt;

        FileDescriptor file(::open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!file)
            return std::nullopt;

        // A side chat's spend belongs to its parent's budget; a checkpoint
        // that does not carry that share cannot restore its accounting.
        const JSON& parentInfo = JSON::member(*helper, "parentInfo");
        if (JSON::member(parentInfo, "parentSessionId").stringIfAny()
            && JSON::stringValue(JSON::member(parentInfo, "relationship")) != "fork"
            && !hasMember(accounting, "unkeyedUSD"))
            return std::nullopt;

        const bool currentContract = JSON::integerValue(JSON::member(*helper, "subagentEffortVersion")) == 1
            && JSON::integerValue(JSON::member(*helper, "subagentCodexVersion")) == 4;
        if (!currentContract && holdsSubagentState(subagents))
            return std::nullopt;

        RestoredCheckpoint restored;
        restored.rows.reserve(checkpoint.rows.size());
        for (const Row& row : checkpoint.rows) {
            std::optional<ChatMessage> message = readRow(row, file.get(), appliers);
            if (!message)
                return std::nullopt;
            restored.rows.push_back(std::move(*message));
        }

        // A compaction's execution card that lies before it was adopted by it.
        for (std::size_t index = 0; index < checkpoint.rows.size(); ++index) {
            const ChatMessage& compaction = restored.rows[index];
            if (checkpoint.rows[index].kind != Row::Kind::compaction || !compaction.operationID)
                continue;
            for (std::size_t card = 0; card < restored.rows.size(); ++card) {
                ChatMessage& candidate = restored.rows[card];
                if (candidate.kind != "execution" || candidate.operationID != compaction.operationID)
                    continue;
                if (checkpoint.rows[card].offset < checkpoint.rows[index].offset)
                    ReplayMessages::markCompactionAdopted(candidate);
                break;
            }
        }

        std::map<std::string, const ChatMessage*> byID;
        for (const ChatMessage& message : restored.rows)
            byID.emplace(message.id, &message);
        restored.context.reserve(checkpoint.context.size());
        for (const std::string& id : checkpoint.context) {
            auto found = byID.find(id);
            if (found == byID.end())
                return std::nullopt;
            restored.context.push_back(*found->second);
        }

        if (checkpoint.state) {
            if (!checkpoint.stateKey)
                return std::nullopt;
            std::optional<std::string> line = JournalCheckpoint::readVerifiedLine(*checkpoint.state, file.get());
            if (!line)
                return std::nullopt;
            std::optional<JSON> record = parsedObject(*line);
            if (!record || !holdsStateUnder(*record, *checkpoint.stateKey))
                return std::nullopt;
            JSON data = JSON::member(*record, *checkpoint.stateKey);
            if (JSON::boolValue(JSON::member(data, "commandsDelta")) == true && !hasMember(*helper, "commands"))
                return std::nullopt;
            restored.stateData = std::move(data);
            restored.stateLine = std::move(*line);
        }
        return restored;
    } catch (...) {
        return std::nullopt;
    }
}

bool refreshCheckpoint(SessionJournal& journal, RowSpanIndex& index, const RefreshInputs& inputs) noexcept
{
    struct LastLine {
        std::string bytes;
        std::uint64_t offset { 0 };
        std::string id;
    };
    std::optional<LastLine> last;

    try {
        JournalRecordReader reader = JournalRecordReader::open(journal.url(), journal.bytes(),
            JournalRecordReader::IncompleteTail::Refuse, JournalRecordReader::Digest::Skip, JournalFormat::chunkBytes,
            index.spansScannedTo);
        for (;;) {
            const std::uint64_t offset = reader.completeBytes();
            std::optional<std::string_view> next = reader.nextLine();
            if (!next)
                break;
            const std::string_view line = *next;
            if (line.empty())
                continue;
            const auto length = static_cast<std::int64_t>(line.size());

            if (line.starts_with(JournalEnvelope::stateLinePrefix)) {
                index.liveStateSource = StateSource { std::string(line), offset, "data" };
                std::optional<JournalLineScan::Fields> fields = JournalEnvelope::stateLineFields(line);
                if (!fields)
                    fields = JournalLineScan::scan(line);
                if (fields && fields->id)
                    last = LastLine { std::string(line), offset, *fields->id };
                continue;
            }
            std::optional<JSON> record = parsedObject(line);
            const std::string* id = record ? JSON::member(*record, "id").stringIfAny() : nullptr;
            if (!id)
                continue;
            last = LastLine { std::string(line), offset, *id };

            const std::optional<std::string> type = JSON::stringValue(JSON::member(*record, "type"));
            const std::optional<std::string> customType = JSON::stringValue(JSON::member(*record, "customType"));
            if (type == "message") {
                index.rowSpans.insert_or_assign(*id, Row { *id, Row::Kind::message, offset, length });
            } else if (type == "compaction") {
                index.rowSpans.insert_or_assign(*id, Row { *id, Row::Kind::compaction, offset, length });
            } else if (type == "branch") {
                index.rowSpans.insert_or_assign(*id, Row { *id, Row::Kind::branch, offset, length });
                if (hasMember(*record, "nativeState"))
                    index.liveStateSource = StateSource { std::string(line), offset, "nativeState" };
            } else if (customType == SessionStateRecord::presentationUpdateType) {
                const std::string* revised = JSON::member(JSON::member(*record, "data"), "id").stringIfAny();
                if (revised && inputs.isPresentationCard && inputs.isPresentationCard(*revised))
                    index.rowSpans.insert_or_assign(*revised, Row { *revised, Row::Kind::update, offset, length });
            } else if (customType == JournalFormat::stateType) {
                index.liveStateSource = StateSource { std::string(line), offset, "data" };
            }
        }
        index.spansScannedTo = reader.completeBytes();
    } catch (...) {
        // The index keeps what was added; a later refresh scans on from the
        // last line boundary it reached.
        return false;
    }

    if (!last || inputs.journaledCommandsUncertain)
        return false;
    try {
        JSON helper = SessionStateRecord::checkpointHelper(inputs.helper);
        JSON::setMember(helper, "commands", JSON(inputs.journaledCommands));

        std::vector<JournalCheckpoint::Check> rebinds;
        for (const SessionJournal::Rebind& rebind : journal.rebinds())
            rebinds.push_back(rebind.check);

        JournalCheckpoint::BuildInputs build;
        build.sessionID = inputs.sessionID;
        build.header = journal.headerCheck();
        build.marker = journal.markerCheck();
        build.lastLine = last->bytes;
        build.lastOffset = last->offset;
        build.lastID = last->id;
        build.visible = inputs.visible;
        build.context = inputs.context;
        build.rowSpans = &index.rowSpans;
        build.state = index.liveStateSource ? &*index.liveStateSource : nullptr;
        build.assistantMessageCount = inputs.assistantMessageCount;
        build.latestAssistantMessageID = inputs.latestAssistantMessageID;
        build.versions = inputs.versions;
        build.tasks = inputs.tasks;
        build.helper = std::move(helper);
        build.rebinds = std::move(rebinds);

        std::optional<JournalCheckpoint> checkpoint = JournalCheckpoint::build(build);
        if (!checkpoint)
            return false;
        checkpoint->rowsBefore += inputs.olderRows;
        if (!checkpoint->lineage)
            checkpoint->lineage = inputs.checkpointLineage;
        JournalCheckpoint::write(*checkpoint, journal.url());
        return true;
    } catch (...) {
        // A checkpoint is an optimisation: the previous sidecar, if any, is
        // still verified before use, and without one the journal is read.
        return false;
    }
}

} // namespace quix::RowSpans

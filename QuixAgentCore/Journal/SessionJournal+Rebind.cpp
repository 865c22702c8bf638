// Connection changes of a native chat.
//
// The marker carries the binding the chat was created with; each later move to
// another connection appends a rebind record that names the new binding and
// the one it replaces. The chain of `previous` members lets a reader prove
// that no move was lost or edited: every rebind must name exactly the binding
// in force before it, else the journal is damaged.

#include "Journal/SessionJournal.h"

#include "Journal/JournalFormat.h"
#include "Values/AgentError.h"
#include "Values/RandomUUID.h"

namespace quix {

namespace {

const char* const brokenChain = "A connection change in this journal does not follow the binding before it";

} // namespace

std::optional<JSON> SessionJournal::currentBinding() const
{
    if (!rebinds_.empty())
        return rebinds_.back().binding;
    return markerBinding_;
}

void SessionJournal::rebind(const JSON& binding, Sync sync)
{
    std::optional<JSON> inForce = currentBinding();
    if (!inForce)
        throw AgentError("legacy_session", "Only a native chat can move to another connection");
    // A reader refuses a rebind whose binding is not an object, so writing one
    // would make the chat unopenable.
    if (!JSON::isObject(binding))
        throw AgentError::invalidParams("A connection binding must be an object");
    if (JSON::equals(binding, *inForce)) {
        // The caller asked for a durable journal; it gets one even though
        // nothing new was written.
        if (sync == Sync::Yes) {
            unsynced_ = true;
            synchronize();
        }
        return;
    }

    JSON payload = JSON::makeObject({
        { "type", "custom" },
        { "customType", std::string(JournalFormat::rebindType) },
        { "data", JSON::makeObject({ { "binding", binding }, { "previous", *inForce } }) },
    });
    append(std::move(payload), randomUUIDText(), sync);
    if (!lastAppend_ || !lastAppendLine_)
        throw AgentError("session_damaged", "The connection change was not written as expected");
    rebinds_.push_back(Rebind {
        Check { lastAppend_->offset, lastAppend_->length, JournalCheckpoint::lineDigest(*lastAppendLine_) },
        binding,
    });
}

void SessionJournal::validateRebind(const JSON& record, std::string_view line, std::uint64_t offset, Bindings& bindings)
{
    const JSON& dataMember = JSON::member(record, "data");
    const JSON data = JSON::isObject(dataMember) ? dataMember : JSON(JSON::Object {});
    const JSON& previous = JSON::member(data, "previous");
    const JSON inForce = !bindings.rebinds.empty() ? bindings.rebinds.back().binding
        : bindings.marker                          ? *bindings.marker
                                                   : JSON(nullptr);
    if (!JSON::equals(previous, inForce))
        throw AgentError("session_damaged", brokenChain);
    const JSON& binding = JSON::member(data, "binding");
    if (!JSON::isObject(binding))
        throw AgentError("session_damaged", brokenChain);
    bindings.rebinds.push_back(Rebind {
        Check { offset, static_cast<std::int64_t>(line.size()), JournalCheckpoint::lineDigest(line) },
        binding,
    });
}

} // namespace quix

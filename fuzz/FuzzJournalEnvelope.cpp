// Feeds one arbitrary line to the journal's fast envelope readers and checks
// that whatever they read agrees with the strict parser:
//  - when the line scan gives an envelope, the line parses as an object whose
//    id, parentId, customType and type (strings; null or absent as none) are
//    the scanned ones;
//  - when the member reader gives members, the line parses as an object with
//    exactly those keys in that order, each string or null value equal, and
//    each value's byte range parses to the member's value;
//  - the state-line reader, when it gives fields, agrees the same way;
//  - a rewritten state line still parses, with the new parentId and timestamp
//    and every other member unchanged.

#include "FuzzSupport.h"
#include "Journal/JournalEnvelope.h"
#include "Values/AgentError.h"
#include "Values/JSON.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace quix;

std::optional<JSON> strict(std::string_view line)
{
    try {
        return JSON::parse(line);
    } catch (const AgentError&) {
        return std::nullopt;
    }
}

std::optional<std::string> stringOrNone(const JSON& object, std::string_view key)
{
    const JSON& value = JSON::member(object, key);
    if (const auto* text = value.stringIfAny())
        return *text;
    return std::nullopt;
}

void checkFields(const JournalLineScan::Fields& fields, const std::optional<JSON>& parsed, const char* reader)
{
    // The fast readers are lenient on purpose (the strict parser decides
    // validity); they must agree with it on every line it accepts.
    if (!parsed)
        return;
    if (!JSON::isObject(*parsed))
        fuzz::violated(reader);
    const JournalLineScan::Fields expected {
        stringOrNone(*parsed, "id"),
        stringOrNone(*parsed, "parentId"),
        stringOrNone(*parsed, "customType"),
        stringOrNone(*parsed, "type"),
    };
    if (!(fields == expected))
        fuzz::violated(reader);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto parsed = strict(line);

    if (const auto fields = JournalLineScan::scan(line))
        checkFields(*fields, parsed, "the line scan disagrees with the strict parser");

    if (const auto fields = JournalEnvelope::stateLineFields(line))
        checkFields(*fields, parsed, "the state-line reader disagrees with the strict parser");

    if (const auto members = JournalEnvelope::members(line)) {
        if (!parsed)
            return 0;
        if (!JSON::isObject(*parsed))
            fuzz::violated("members read from a line that is not an object");
        // Keys that differ in bytes but are canonically equivalent name one
        // member for the strict parser; the fast reader compares bytes only.
        // Only lines with plain ASCII keys are compared member for member.
        bool asciiKeys = true;
        for (const auto& member : *members)
            for (const unsigned char c : member.key)
                asciiKeys = asciiKeys && c < 0x80;
        if (!asciiKeys)
            return 0;
        const auto* object = parsed->objectIfAny();
        if (object->size() != members->size())
            fuzz::violated("member count differs from the strict parser");
        for (const auto& member : *members) {
            const JSON& value = JSON::member(*parsed, member.key);
            if (member.valueEnd > line.size() || member.valueStart >= member.valueEnd)
                fuzz::violated("member value range outside the line");
            const auto ranged = strict(line.substr(member.valueStart, member.valueEnd - member.valueStart));
            if (!ranged || !(*ranged == value))
                fuzz::violated("member value range does not hold the member's value");
            switch (member.value.kind) {
            case JournalEnvelope::Value::Kind::String:
                if (!value.stringIfAny() || *value.stringIfAny() != member.value.string)
                    fuzz::violated("member string differs from the strict parser");
                break;
            case JournalEnvelope::Value::Kind::Null:
                if (!JSON::isNull(value))
                    fuzz::violated("member null differs from the strict parser");
                break;
            case JournalEnvelope::Value::Kind::Other:
                break;
            }
        }
    }

    if (parsed && JSON::isObject(*parsed)) {
        if (const auto id = stringOrNone(*parsed, "id")) {
            const std::optional<std::string> parent = size % 2 ? std::optional<std::string>("P-1") : std::nullopt;
            if (const auto rewritten = JournalEnvelope::rewriteStateLine(line, *id, parent, "2026-01-01T00:00:00.000Z")) {
                auto again = strict(*rewritten);
                if (!again || !JSON::isObject(*again))
                    fuzz::violated("a rewritten state line does not parse");
                if (stringOrNone(*again, "parentId") != parent
                    || stringOrNone(*again, "timestamp") != std::optional<std::string>("2026-01-01T00:00:00.000Z"))
                    fuzz::violated("a rewritten state line lost its new values");
                JSON expected = *parsed;
                expected.objectIfAny()->set("parentId", parent ? JSON(*parent) : JSON());
                expected.objectIfAny()->set("timestamp", JSON("2026-01-01T00:00:00.000Z"));
                if (!(expected == *again))
                    fuzz::violated("a rewritten state line changed another member");
            }
        }
    }
    return 0;
}

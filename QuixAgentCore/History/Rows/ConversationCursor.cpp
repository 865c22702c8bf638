#include "History/Rows/ConversationCursor.h"

namespace quix {

namespace {

std::string requiredString(const JSON& value, const char* key)
{
    const JSON& member = JSON::member(value, key);
    if (const std::string* text = member.stringIfAny())
        return *text;
    if (JSON::isNull(member) && !JSON::objectMembers(value).contains(key))
        throw CursorDecodingError(std::string("The history cursor has no \"") + key + "\".");
    throw CursorDecodingError(std::string("The history cursor's \"") + key + "\" is not a string.");
}

} // namespace

JSON ConversationCursor::jsonValue() const
{
    JSON value = JSON::makeObject({ { "incarnation", JSON(incarnation) }, { "lineage", JSON(lineage) },
        { "entry", JSON(entry) } });
    if (committedBytes)
        JSON::setMember(value, "committedBytes", JSON(*committedBytes));
    if (fingerprint)
        JSON::setMember(value, "fingerprint", JSON(*fingerprint));
    return value;
}

ConversationCursor ConversationCursor::decode(const JSON& value)
{
    if (!JSON::isObject(value))
        throw CursorDecodingError("The history cursor is not an object.");
    ConversationCursor cursor;
    cursor.incarnation = requiredString(value, "incarnation");
    cursor.lineage = requiredString(value, "lineage");
    cursor.entry = requiredString(value, "entry");
    if (const JSON& bytes = JSON::member(value, "committedBytes"); !JSON::isNull(bytes)) {
        const std::optional<std::int64_t> count = JSON::nonNegativeInteger(bytes);
        if (!count)
            throw CursorDecodingError("The history cursor's \"committedBytes\" is not a non-negative integer.");
        cursor.committedBytes = static_cast<std::uint64_t>(*count);
    }
    if (const JSON& print = JSON::member(value, "fingerprint"); !JSON::isNull(print)) {
        const std::string* text = print.stringIfAny();
        if (!text)
            throw CursorDecodingError("The history cursor's \"fingerprint\" is not a string.");
        cursor.fingerprint = *text;
    }
    return cursor;
}

} // namespace quix

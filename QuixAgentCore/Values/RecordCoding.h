#pragma once

// How every shared record is written to and read from its stored form.
//
// A record's JSON form is described once, by a field table: one entry per
// stored member, in the order the members are read, each naming the key, the
// record's field, how the member is present and how its value is coded. The
// same table writes the record and reads it back, so a member cannot be added
// to one direction and forgotten in the other.
//
//     constexpr auto holdTable = RecordCoding::table("queue edit hold", {
//         RecordCoding::required<&QueueEditHold::editID>("editID"),
//         RecordCoding::required<&QueueEditHold::sequence>("sequence"),
//     });
//     JSON QueueEditHold::jsonValue() const { return holdTable.encode(*this); }
//
// Presence rules:
//   - required: always written; a missing or null member fails the decode;
//   - optional (a std::optional field): written only when present;
//   - nullable (a std::optional field): written as null when absent;
//   - defaulted: written only when it differs from the field's value in a new
//     record; a missing member reads as that value.
// Reading treats a missing and a null member alike. A member that is required
// and absent, or any member of the wrong type, fails the whole decode with
// AgentError "invalid_record" "Invalid <record name>: <key>"; a nested record
// fails with its own message. Unknown members are ignored. Members are read in
// table order, so the first bad one is the one named. The application decodes
// the same records and must fail on the same members, so the messages and the
// order of a table are part of the format.
//
// Values are coded by Coding<T>: texts, numbers, integers, flags, any JSON
// value, lists, maps keyed by text, and nested records that have jsonValue()
// and a static decode(). A field may name another coder: NamedEnum for an
// enum stored as words, TableCoder for a nested record coded by its table,
// ListOf for a list of such values.
//
// Objects keep their members sorted by key, so the order of a table changes
// nothing in the written bytes, only which bad member a decode names first.
//
// The tables are plain arrays of function pointers, and everything here is
// meant for the .cpp files of records: no header of a record includes this one.

#include "Values/AgentError.h"
#include "Values/JSON.h"
#include "Text/Text.h"

#include <array>
#include <cassert>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace quix::RecordCoding {

// Texts compare by canonical equivalence, optionals when both are absent or
// both present and equal.
[[nodiscard]] inline bool textsEqual(const std::string& a, const std::string& b)
{
    return Text::canonicallyEqual(a, b);
}

[[nodiscard]] inline bool textsEqual(const std::optional<std::string>& a, const std::optional<std::string>& b)
{
    if (!a || !b)
        return !a && !b;
    return Text::canonicallyEqual(*a, *b);
}

// The key under which canonically equivalent texts meet in a map.
[[nodiscard]] inline std::string canonicalKey(std::string text)
{
    if (Text::isASCII(text))
        return text;
    return Text::nfc(text);
}

class ObjectBuilder {
public:
    void reserve(std::size_t count) { members_.reserve(count); }
    void add(std::string key, JSON value) { members_.push_back(JSONMember { std::move(key), std::move(value) }); }

    template <typename T>
    void addIfPresent(std::string key, const std::optional<T>& value)
    {
        if (value)
            add(std::move(key), JSON(*value));
    }

    [[nodiscard]] JSON build()
    {
        return JSON(JSONObject::fromMembers(std::move(members_), JSONObject::OnRepeat::KeepLast));
    }

private:
    JSONObject::Storage members_;
};

class MemberReader {
public:
    // Throws AgentError "invalid_record" "Invalid <record name>" when the value
    // is not an object.
    MemberReader(const JSON& value, std::string_view recordName)
        : recordName_(recordName)
    {
        object_ = value.objectIfAny();
        if (!object_)
            throw AgentError("invalid_record", "Invalid " + std::string(recordName_));
    }

    [[nodiscard]] const JSON* optional(std::string_view key) const
    {
        const JSON* member = object_->find(key);
        if (!member || JSON::isNull(*member))
            return nullptr;
        return member;
    }

    [[nodiscard]] const JSON& required(std::string_view key) const
    {
        const JSON* member = optional(key);
        if (!member)
            fail(key);
        return *member;
    }

    [[nodiscard]] std::string text(std::string_view key) const { return textOf(required(key), key); }

    [[nodiscard]] std::optional<std::string> optionalText(std::string_view key) const
    {
        const JSON* member = optional(key);
        if (!member)
            return std::nullopt;
        return textOf(*member, key);
    }

    [[nodiscard]] double number(std::string_view key) const { return numberOf(required(key), key); }

    [[nodiscard]] std::optional<double> optionalNumber(std::string_view key) const
    {
        const JSON* member = optional(key);
        if (!member)
            return std::nullopt;
        return numberOf(*member, key);
    }

    [[nodiscard]] std::int64_t integer(std::string_view key) const { return integerOf(required(key), key); }

    [[nodiscard]] std::optional<std::int64_t> optionalInteger(std::string_view key) const
    {
        const JSON* member = optional(key);
        if (!member)
            return std::nullopt;
        return integerOf(*member, key);
    }

    [[nodiscard]] bool boolean(std::string_view key) const
    {
        const bool* flag = required(key).boolIfAny();
        if (!flag)
            fail(key);
        return *flag;
    }

    [[nodiscard]] const JSON::Array& array(std::string_view key) const
    {
        const JSON::Array* elements = required(key).arrayIfAny();
        if (!elements)
            fail(key);
        return *elements;
    }

    // The texts of an array value read for the key; fails with the key when the
    // value is not an array of strings.
    [[nodiscard]] std::vector<std::string> textsOf(const JSON& value, std::string_view key) const
    {
        const JSON::Array* elements = value.arrayIfAny();
        if (!elements)
            fail(key);
        std::vector<std::string> texts;
        texts.reserve(elements->size());
        for (const JSON& element : *elements) {
            const std::string* text = element.stringIfAny();
            if (!text)
                fail(key);
            texts.push_back(*text);
        }
        return texts;
    }

    [[noreturn]] void fail(std::string_view key) const
    {
        throw AgentError("invalid_record", "Invalid " + std::string(recordName_) + ": " + std::string(key));
    }

private:
    [[nodiscard]] std::string textOf(const JSON& member, std::string_view key) const
    {
        const std::string* text = member.stringIfAny();
        if (!text)
            fail(key);
        return *text;
    }

    [[nodiscard]] double numberOf(const JSON& member, std::string_view key) const
    {
        const double* number = member.numberIfAny();
        if (!number)
            fail(key);
        return *number;
    }

    [[nodiscard]] std::int64_t integerOf(const JSON& member, std::string_view key) const
    {
        std::optional<std::int64_t> integer = JSON::integerValue(member);
        if (!integer)
            fail(key);
        return *integer;
    }

    std::string_view recordName_;
    const JSONObject* object_ { nullptr };
};

// --- Value coders ---------------------------------------------------------------
//
// A coder is a type with
//     static JSON encode(const T& value);
//     static T decode(const JSON& value, const MemberReader& reader, std::string_view key);
// decode is given a non-null value and fails with reader.fail(key) when the value
// has the wrong type.

template <typename T>
struct Coding;

template <>
struct Coding<std::string> {
    [[nodiscard]] static JSON encode(const std::string& text) { return JSON(text); }
    [[nodiscard]] static std::string decode(const JSON& value, const MemberReader& reader, std::string_view key)
    {
        const std::string* text = value.stringIfAny();
        if (!text)
            reader.fail(key);
        return *text;
    }
};

template <>
struct Coding<double> {
    [[nodiscard]] static JSON encode(double number) { return JSON(number); }
    [[nodiscard]] static double decode(const JSON& value, const MemberReader& reader, std::string_view key)
    {
        const double* number = value.numberIfAny();
        if (!number)
            reader.fail(key);
        return *number;
    }
};

// An integral number within the 64-bit range.
template <>
struct Coding<std::int64_t> {
    [[nodiscard]] static JSON encode(std::int64_t number) { return JSON(number); }
    [[nodiscard]] static std::int64_t decode(const JSON& value, const MemberReader& reader, std::string_view key)
    {
        std::optional<std::int64_t> integer = JSON::integerValue(value);
        if (!integer)
            reader.fail(key);
        return *integer;
    }
};

// An integral number from 0 up to 2^63 - 1 (byte offsets).
template <>
struct Coding<std::uint64_t> {
    [[nodiscard]] static JSON encode(std::uint64_t number) { return JSON(number); }
    [[nodiscard]] static std::uint64_t decode(const JSON& value, const MemberReader& reader, std::string_view key)
    {
        std::optional<std::int64_t> integer = JSON::nonNegativeInteger(value);
        if (!integer)
            reader.fail(key);
        return static_cast<std::uint64_t>(*integer);
    }
};

template <>
struct Coding<bool> {
    [[nodiscard]] static JSON encode(bool flag) { return JSON(flag); }
    [[nodiscard]] static bool decode(const JSON& value, const MemberReader& reader, std::string_view key)
    {
        const bool* flag = value.boolIfAny();
        if (!flag)
            reader.fail(key);
        return *flag;
    }
};

// Any value, kept as it is; inside a list an element may be null.
template <>
struct Coding<JSON> {
    [[nodiscard]] static JSON encode(const JSON& value) { return value; }
    [[nodiscard]] static JSON decode(const JSON& value, const MemberReader&, std::string_view) { return value; }
};

// A list whose elements the element coder writes and reads; an element of the
// wrong type fails with the list's key.
template <typename ElementCoder>
struct ListOf {
    template <typename Element>
    [[nodiscard]] static JSON encode(const std::vector<Element>& elements)
    {
        JSON::Array values;
        values.reserve(elements.size());
        for (const Element& element : elements)
            values.push_back(ElementCoder::encode(element));
        return JSON(std::move(values));
    }

    [[nodiscard]] static auto decode(const JSON& value, const MemberReader& reader, std::string_view key)
    {
        using Element = std::remove_cvref_t<decltype(ElementCoder::decode(value, reader, key))>;
        const JSON::Array* values = value.arrayIfAny();
        if (!values)
            reader.fail(key);
        std::vector<Element> elements;
        elements.reserve(values->size());
        for (const JSON& element : *values)
            elements.push_back(ElementCoder::decode(element, reader, key));
        return elements;
    }
};

template <typename Element>
struct Coding<std::vector<Element>> : ListOf<Coding<Element>> { };

// An object whose member values the value coder writes and reads. Keys that
// the map holds apart but that are canonically equivalent name one member;
// the first in map order is kept.
template <typename Value>
struct Coding<std::map<std::string, Value>> {
    [[nodiscard]] static JSON encode(const std::map<std::string, Value>& map)
    {
        JSONObject::Storage members;
        members.reserve(map.size());
        for (const auto& [key, value] : map)
            members.push_back(JSONMember { key, Coding<Value>::encode(value) });
        return JSON(JSONObject::fromMembers(std::move(members), JSONObject::OnRepeat::KeepFirst));
    }

    [[nodiscard]] static std::map<std::string, Value> decode(
        const JSON& value, const MemberReader& reader, std::string_view key)
    {
        const JSONObject* object = value.objectIfAny();
        if (!object)
            reader.fail(key);
        std::map<std::string, Value> map;
        for (const JSONMember& member : *object)
            map[member.key] = Coding<Value>::decode(member.value, reader, key);
        return map;
    }
};

// A nested record with its own jsonValue() and a static decode() that throws
// its own message.
template <typename Record>
concept CodedRecord = requires(const Record& record, const JSON& value) {
    { record.jsonValue() } -> std::same_as<JSON>;
    { Record::decode(value) } -> std::same_as<Record>;
};

template <CodedRecord Record>
struct Coding<Record> {
    [[nodiscard]] static JSON encode(const Record& record) { return record.jsonValue(); }
    [[nodiscard]] static Record decode(const JSON& value, const MemberReader&, std::string_view)
    {
        return Record::decode(value);
    }
};

// The stored word of one enum value.
template <typename Enum>
struct EnumName {
    Enum value;
    std::string_view name;
};

// An enum stored as one of the words of `names` (an array of EnumName); a
// word that names no value fails like a mistyped member. Words compare byte
// for byte.
template <const auto& names>
struct NamedEnum {
    using Enum = decltype(names[0].value);

    [[nodiscard]] static std::string_view nameOf(Enum value)
    {
        for (const auto& entry : names) {
            if (entry.value == value)
                return entry.name;
        }
        assert(false && "an enum value without a stored word");
        return names[0].name;
    }

    [[nodiscard]] static std::optional<Enum> named(std::string_view name)
    {
        for (const auto& entry : names) {
            if (entry.name == name)
                return entry.value;
        }
        return std::nullopt;
    }

    [[nodiscard]] static JSON encode(Enum value) { return JSON(nameOf(value)); }
    [[nodiscard]] static Enum decode(const JSON& value, const MemberReader& reader, std::string_view key)
    {
        const std::string* word = value.stringIfAny();
        if (!word)
            reader.fail(key);
        std::optional<Enum> known = named(*word);
        if (!known)
            reader.fail(key);
        return *known;
    }
};

// --- Fields -----------------------------------------------------------------------

// One stored member of a record: its key and the two directions of its coding.
template <typename Record>
struct Field {
    std::string_view key;
    void (*write)(const Record& record, std::string_view key, ObjectBuilder& object);
    void (*read)(Record& record, std::string_view key, const MemberReader& reader);
};

template <typename>
struct MemberPointer;

template <typename Owner, typename Type>
struct MemberPointer<Type Owner::*> {
    using Record = Owner;
    using Value = Type;
};

// The field a table entry stands for: a data member.
template <auto member>
struct DataMember {
    using Record = typename MemberPointer<decltype(member)>::Record;
    using Value = typename MemberPointer<decltype(member)>::Value;

    [[nodiscard]] static const Value& get(const Record& record) { return record.*member; }
    static void set(Record& record, Value&& value) { record.*member = std::move(value); }
};

// The field a table entry stands for: a getter returning a const reference and
// a setter, for a record that keeps the field private.
template <auto getter, auto setter>
struct AccessorPair {
    using Record = typename MemberPointer<decltype(getter)>::Record;
    using Value = std::remove_cvref_t<decltype((std::declval<const Record&>().*getter)())>;

    [[nodiscard]] static const Value& get(const Record& record) { return (record.*getter)(); }
    static void set(Record& record, Value value) { (record.*setter)(std::move(value)); }
};

template <typename>
struct OptionalValue;

template <typename T>
struct OptionalValue<std::optional<T>> {
    using Type = T;
};

template <typename Access, typename Coder>
struct FieldCoding {
    using Record = typename Access::Record;
    using Value = typename Access::Value;

    static void writeRequired(const Record& record, std::string_view key, ObjectBuilder& object)
    {
        object.add(std::string(key), Coder::encode(Access::get(record)));
    }

    static void readRequired(Record& record, std::string_view key, const MemberReader& reader)
    {
        Access::set(record, Coder::decode(reader.required(key), reader, key));
    }

    static void writeOptional(const Record& record, std::string_view key, ObjectBuilder& object)
    {
        if (const Value& value = Access::get(record))
            object.add(std::string(key), Coder::encode(*value));
    }

    static void writeNullable(const Record& record, std::string_view key, ObjectBuilder& object)
    {
        const Value& value = Access::get(record);
        object.add(std::string(key), value ? Coder::encode(*value) : JSON());
    }

    static void readOptional(Record& record, std::string_view key, const MemberReader& reader)
    {
        // Assigned even when absent: a record made by a constructor may start
        // with the field set.
        const JSON* member = reader.optional(key);
        Access::set(record, member ? Value(Coder::decode(*member, reader, key)) : Value());
    }

    [[nodiscard]] static const Value& defaultValue()
    {
        static const Record fresh {};
        return Access::get(fresh);
    }

    static void writeDefaulted(const Record& record, std::string_view key, ObjectBuilder& object)
    {
        const Value& value = Access::get(record);
        if (!(value == defaultValue()))
            object.add(std::string(key), Coder::encode(value));
    }

    static void readDefaulted(Record& record, std::string_view key, const MemberReader& reader)
    {
        const JSON* member = reader.optional(key);
        Access::set(record, member ? Coder::decode(*member, reader, key) : Value(defaultValue()));
    }
};

// Always written; a missing or null member fails the decode.
template <auto member, typename Coder = Coding<typename DataMember<member>::Value>>
[[nodiscard]] constexpr auto required(std::string_view key)
{
    using Coded = FieldCoding<DataMember<member>, Coder>;
    return Field<typename Coded::Record> { key, &Coded::writeRequired, &Coded::readRequired };
}

// The same for a field reached through a getter and a setter.
template <auto getter, auto setter, typename Coder = Coding<typename AccessorPair<getter, setter>::Value>>
[[nodiscard]] constexpr auto requiredAccessed(std::string_view key)
{
    using Coded = FieldCoding<AccessorPair<getter, setter>, Coder>;
    return Field<typename Coded::Record> { key, &Coded::writeRequired, &Coded::readRequired };
}

// A std::optional field, written only when present.
template <auto member, typename Coder = Coding<typename OptionalValue<typename DataMember<member>::Value>::Type>>
[[nodiscard]] constexpr auto optional(std::string_view key)
{
    using Coded = FieldCoding<DataMember<member>, Coder>;
    return Field<typename Coded::Record> { key, &Coded::writeOptional, &Coded::readOptional };
}

// A std::optional field, written as null when absent.
template <auto member, typename Coder = Coding<typename OptionalValue<typename DataMember<member>::Value>::Type>>
[[nodiscard]] constexpr auto nullable(std::string_view key)
{
    using Coded = FieldCoding<DataMember<member>, Coder>;
    return Field<typename Coded::Record> { key, &Coded::writeNullable, &Coded::readOptional };
}

// A field written only when it differs from its value in a new record; a
// missing or null member reads as that value. The record must be default
// constructible.
template <auto member, typename Coder = Coding<typename DataMember<member>::Value>>
[[nodiscard]] constexpr auto defaulted(std::string_view key)
{
    using Coded = FieldCoding<DataMember<member>, Coder>;
    static_assert(std::is_default_constructible_v<typename Coded::Record>);
    return Field<typename Coded::Record> { key, &Coded::writeDefaulted, &Coded::readDefaulted };
}

// --- Tables -------------------------------------------------------------------------

template <typename Record, std::size_t count>
struct Table {
    // The record's name in decode errors: "Invalid <name>: <key>".
    std::string_view name;
    std::array<Field<Record>, count> fields;

    // Never fails.
    [[nodiscard]] JSON encode(const Record& record) const
    {
        ObjectBuilder object;
        object.reserve(count);
        for (const Field<Record>& field : fields)
            field.write(record, field.key, object);
        return object.build();
    }

    // Reads every field of the table into `record`, in table order. Throws
    // AgentError "invalid_record" "Invalid <name>" when the value is not an
    // object and "Invalid <name>: <key>" for a missing or mistyped member (or
    // a nested record's error); `record` is then partly overwritten.
    void decodeInto(const JSON& value, Record& record) const
    {
        const MemberReader reader(value, name);
        for (const Field<Record>& field : fields)
            field.read(record, field.key, reader);
    }

    // A new record read from the value; throws as decodeInto does. (No
    // constraint on default construction: clang decides that trait too early
    // for records nested in a class, and the body says it plainly anyway.)
    [[nodiscard]] Record decode(const JSON& value) const
    {
        Record record {};
        decodeInto(value, record);
        return record;
    }
};

// A table from its record name and fields: table("frozen skill", {required<...>(...), ...}).
template <typename Record, std::size_t count>
[[nodiscard]] constexpr Table<Record, count> table(std::string_view name, const Field<Record> (&fields)[count])
{
    Table<Record, count> result { name, {} };
    for (std::size_t index = 0; index < count; ++index)
        result.fields[index] = fields[index];
    return result;
}

// Codes a nested record by its table (for a record whose own decode does not
// throw, or that has none).
template <const auto& recordTable>
struct TableCoder {
    template <typename Record>
    [[nodiscard]] static JSON encode(const Record& record)
    {
        return recordTable.encode(record);
    }

    [[nodiscard]] static auto decode(const JSON& value, const MemberReader&, std::string_view)
    {
        return recordTable.decode(value);
    }
};

} // namespace quix::RecordCoding

#pragma once

// The small readers and writers every shared record uses for its stored form.
// They live in the library, not in a public header of another module, because
// the application decodes the same records and must fail on the same members.
//
// A record is written member by member with absent optionals left out. Reading
// treats a missing and a null member alike; a required member that is absent,
// or any member of the wrong type, fails the whole decode with AgentError
// "invalid_record" "Invalid <record name>: <member>".

#include "Values/AgentError.h"
#include "Values/JSON.h"
#include "Text/Text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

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

} // namespace quix::RecordCoding

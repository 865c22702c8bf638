#pragma once

// How the application's records are written and read.
//
// Writing: one compact JSON object per record with its members in the
// record's field order, as the records' own tables list them. The JSON value
// of the host keeps object members sorted, so an object is built here member
// by member instead; each member's value is written by that JSON value's
// encoder (texts, doubles, nested values the store passes through), except
// 64-bit integers, which are written with all their digits (a revision or a
// microsecond stamp does not fit a double's integers).
//
// Reading: JSON::parse, then members by name. A missing or null optional
// member is absent; a missing required member or a member of the wrong type
// fails the decode with AgentError "undecodable_record" "Invalid <record>:
// <key>". Unknown members are ignored. Integers are whole numbers within the
// signed 64-bit range.

#include "Values/AgentError.h"
#include "Values/JSON.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quix::app {

class ObjectWriter {
public:
    ObjectWriter& text(std::string_view key, std::string_view value);
    ObjectWriter& integer(std::string_view key, std::int64_t value);
    // Throws JSON::EncodingError for NaN or an infinity.
    ObjectWriter& number(std::string_view key, double value);
    ObjectWriter& boolean(std::string_view key, bool value);
    ObjectWriter& value(std::string_view key, const JSON& value);
    // A value already written as JSON text.
    ObjectWriter& encoded(std::string_view key, std::string_view json);
    ObjectWriter& texts(std::string_view key, const std::vector<std::string>& values);
    ObjectWriter& values(std::string_view key, const std::vector<JSON>& values);

    template <typename T>
    ObjectWriter& optionalText(std::string_view key, const std::optional<T>& value)
    {
        return value ? text(key, *value) : *this;
    }
    ObjectWriter& optionalInteger(std::string_view key, const std::optional<std::int64_t>& value)
    {
        return value ? integer(key, *value) : *this;
    }
    ObjectWriter& optionalNumber(std::string_view key, const std::optional<double>& value)
    {
        return value ? number(key, *value) : *this;
    }
    ObjectWriter& optionalBoolean(std::string_view key, const std::optional<bool>& value)
    {
        return value ? boolean(key, *value) : *this;
    }

    // The object's text; the writer is spent.
    [[nodiscard]] std::string finish();

private:
    void key(std::string_view key);

    std::string out_ { "{" };
};

// A JSON text of one string.
[[nodiscard]] std::string encodedText(std::string_view text);
// The digits of a 64-bit integer.
[[nodiscard]] std::string encodedInteger(std::int64_t value);

// The members of a parsed record.
class RecordReader {
public:
    // Fails unless `value` is an object. The value must outlive the reader.
    RecordReader(const JSON& value, std::string_view recordName);

    // The member, or null when it is missing or null.
    [[nodiscard]] const JSON* find(std::string_view key) const;

    [[nodiscard]] std::string text(std::string_view key) const;
    [[nodiscard]] std::optional<std::string> optionalText(std::string_view key) const;
    [[nodiscard]] std::int64_t integer(std::string_view key) const;
    [[nodiscard]] std::optional<std::int64_t> optionalInteger(std::string_view key) const;
    [[nodiscard]] double number(std::string_view key) const;
    [[nodiscard]] std::optional<double> optionalNumber(std::string_view key) const;
    [[nodiscard]] bool boolean(std::string_view key) const;
    [[nodiscard]] std::optional<bool> optionalBoolean(std::string_view key) const;
    [[nodiscard]] std::optional<std::vector<std::string>> optionalTexts(std::string_view key) const;
    [[nodiscard]] std::optional<std::vector<JSON>> optionalArray(std::string_view key) const;
    [[nodiscard]] std::optional<JSON> optionalObject(std::string_view key) const;

    [[nodiscard]] std::int64_t integerOf(const JSON& value, std::string_view key) const;
    [[noreturn]] void fail(std::string_view key) const;

private:
    std::string_view recordName_;
    const JSONObject* object_ { nullptr };
};

// Parses a stored value; a parse failure is the decoder's error.
[[nodiscard]] JSON parseRecordJSON(std::string_view bytes, std::string_view recordName);

// The error of a value that does not decode as the record.
[[nodiscard]] AgentError undecodable(std::string_view recordName, std::string_view key = {});

} // namespace quix::app

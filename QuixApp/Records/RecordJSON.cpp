#include "Records/RecordJSON.h"

#include <cmath>

namespace quix::app {

void ObjectWriter::key(std::string_view name)
{
    if (out_.size() > 1)
        out_ += ',';
    JSON::encodeInto(JSON(name), out_);
    out_ += ':';
}

ObjectWriter& ObjectWriter::text(std::string_view name, std::string_view value)
{
    key(name);
    JSON::encodeInto(JSON(value), out_);
    return *this;
}

ObjectWriter& ObjectWriter::integer(std::string_view name, std::int64_t value)
{
    key(name);
    out_ += std::to_string(value);
    return *this;
}

ObjectWriter& ObjectWriter::number(std::string_view name, double value)
{
    if (!std::isfinite(value))
        throw JSON::EncodingError();
    key(name);
    JSON::encodeInto(JSON(value), out_);
    return *this;
}

ObjectWriter& ObjectWriter::boolean(std::string_view name, bool value)
{
    key(name);
    out_ += value ? "true" : "false";
    return *this;
}

ObjectWriter& ObjectWriter::value(std::string_view name, const JSON& value)
{
    std::string encoded = JSON::encodedData(value);
    key(name);
    out_ += encoded;
    return *this;
}

ObjectWriter& ObjectWriter::encoded(std::string_view name, std::string_view json)
{
    key(name);
    out_ += json;
    return *this;
}

ObjectWriter& ObjectWriter::texts(std::string_view name, const std::vector<std::string>& values)
{
    key(name);
    out_ += '[';
    for (std::size_t index = 0; index < values.size(); ++index) {
        if (index > 0)
            out_ += ',';
        JSON::encodeInto(JSON(values[index]), out_);
    }
    out_ += ']';
    return *this;
}

ObjectWriter& ObjectWriter::values(std::string_view name, const std::vector<JSON>& values)
{
    std::string encoded = JSON::encodedData(JSON(JSON::Array(values)));
    key(name);
    out_ += encoded;
    return *this;
}

std::string ObjectWriter::finish()
{
    out_ += '}';
    return std::move(out_);
}

std::string encodedText(std::string_view text)
{
    return JSON::encodedData(JSON(text));
}

std::string encodedInteger(std::int64_t value)
{
    return std::to_string(value);
}

AgentError undecodable(std::string_view recordName, std::string_view key)
{
    std::string message = "Invalid " + std::string(recordName);
    if (!key.empty())
        message += ": " + std::string(key);
    return AgentError("undecodable_record", std::move(message));
}

JSON parseRecordJSON(std::string_view bytes, std::string_view recordName)
{
    try {
        return JSON::parse(bytes);
    } catch (const AgentError&) {
        throw undecodable(recordName);
    }
}

RecordReader::RecordReader(const JSON& value, std::string_view recordName)
    : recordName_(recordName)
    , object_(value.objectIfAny())
{
    if (!object_)
        throw undecodable(recordName_);
}

void RecordReader::fail(std::string_view key) const
{
    throw undecodable(recordName_, key);
}

const JSON* RecordReader::find(std::string_view key) const
{
    const JSON* member = object_->find(key);
    if (!member || JSON::isNull(*member))
        return nullptr;
    return member;
}

std::string RecordReader::text(std::string_view key) const
{
    std::optional<std::string> value = optionalText(key);
    if (!value)
        fail(key);
    return std::move(*value);
}

std::optional<std::string> RecordReader::optionalText(std::string_view key) const
{
    const JSON* member = find(key);
    if (!member)
        return std::nullopt;
    const std::string* text = member->stringIfAny();
    if (!text)
        fail(key);
    return *text;
}

std::int64_t RecordReader::integerOf(const JSON& value, std::string_view key) const
{
    const double* number = value.numberIfAny();
    // -2^63 is a double; 2^63 is the first double past the range.
    if (!number || *number != std::trunc(*number) || *number < -9223372036854775808.0
        || *number >= 9223372036854775808.0)
        fail(key);
    return static_cast<std::int64_t>(*number);
}

std::int64_t RecordReader::integer(std::string_view key) const
{
    const JSON* member = find(key);
    if (!member)
        fail(key);
    return integerOf(*member, key);
}

std::optional<std::int64_t> RecordReader::optionalInteger(std::string_view key) const
{
    const JSON* member = find(key);
    if (!member)
        return std::nullopt;
    return integerOf(*member, key);
}

double RecordReader::number(std::string_view key) const
{
    std::optional<double> value = optionalNumber(key);
    if (!value)
        fail(key);
    return *value;
}

std::optional<double> RecordReader::optionalNumber(std::string_view key) const
{
    const JSON* member = find(key);
    if (!member)
        return std::nullopt;
    const double* number = member->numberIfAny();
    if (!number)
        fail(key);
    return *number;
}

bool RecordReader::boolean(std::string_view key) const
{
    std::optional<bool> value = optionalBoolean(key);
    if (!value)
        fail(key);
    return *value;
}

std::optional<bool> RecordReader::optionalBoolean(std::string_view key) const
{
    const JSON* member = find(key);
    if (!member)
        return std::nullopt;
    const bool* flag = member->boolIfAny();
    if (!flag)
        fail(key);
    return *flag;
}

std::optional<std::vector<std::string>> RecordReader::optionalTexts(std::string_view key) const
{
    const JSON* member = find(key);
    if (!member)
        return std::nullopt;
    const JSON::Array* elements = member->arrayIfAny();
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

std::optional<std::vector<JSON>> RecordReader::optionalArray(std::string_view key) const
{
    const JSON* member = find(key);
    if (!member)
        return std::nullopt;
    const JSON::Array* elements = member->arrayIfAny();
    if (!elements)
        fail(key);
    return *elements;
}

std::optional<JSON> RecordReader::optionalObject(std::string_view key) const
{
    const JSON* member = find(key);
    if (!member)
        return std::nullopt;
    if (!member->objectIfAny())
        fail(key);
    return *member;
}

} // namespace quix::app

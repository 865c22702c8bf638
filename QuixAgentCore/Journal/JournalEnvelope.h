#pragma once

// Reading a record's envelope (its top-level id, parentId, customType and type)
// straight from the bytes of its line, without building a JSON value.
//
// Records may be up to 32 MiB, and state records are both large and frequent,
// so opening and indexing a journal cannot afford to parse every line. These
// readers are fast paths only: a line that does not have the simple shape they
// expect (escaped strings, repeated envelope keys, a value of another kind, a
// non-canonical tail) gives none, and the caller parses the line in full with
// the strict parser, which decides. They never call a line invalid.
//
// Shared lexical rules: whitespace is space, tab, line feed and carriage
// return; a plain string is a double-quoted string without a backslash and
// without a byte below 0x20.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quix {

struct JournalLineScan {
    struct Fields {
        std::optional<std::string> id;
        std::optional<std::string> parentID;
        std::optional<std::string> customType;
        std::optional<std::string> type;

        friend bool operator==(const Fields&, const Fields&) = default;
    };

    // The envelope of any object line, read in one pass over its top level.
    // An envelope member that is null is none; none when the line has another
    // shape.
    [[nodiscard]] static std::optional<Fields> scan(std::string_view line);
};

struct JournalEnvelope {
    // A top-level value: a plain string, null, or any other value (skipped).
    struct Value {
        enum class Kind { String, Null, Other };
        Kind kind { Kind::Other };
        std::string string;

        friend bool operator==(const Value&, const Value&) = default;
    };

    // One top-level member; its value occupies [valueStart, valueEnd).
    struct Member {
        std::string key;
        Value value;
        std::size_t valueStart { 0 };
        std::size_t valueEnd { 0 };

        friend bool operator==(const Member&, const Member&) = default;
    };

    // Every canonically encoded state record line begins with these bytes,
    // because the canonical encoding sorts customType first.
    static constexpr std::string_view stateLinePrefix = R"({"customType":"quix-app.native.state.v1",)";

    // The envelope of a canonical state line: after the prefix the line must
    // hold exactly "data": and one object (skipped, never decoded), then
    // ,"id":"…","parentId":…,"timestamp":"…","type":"custom"} and whitespace
    // only. None otherwise, so that a line repeating an envelope key is read
    // by the strict parser, which keeps the first occurrence.
    [[nodiscard]] static std::optional<JournalLineScan::Fields> stateLineFields(std::string_view line);

    // The top-level members in line order, with strict skipping of the values;
    // none for any repeated key or other shape.
    [[nodiscard]] static std::optional<std::vector<Member>> members(std::string_view line);

    // The line with the values of parentId and timestamp replaced and every
    // other byte kept; none unless the line's id is `expectedID`, it carries
    // parentId (string or null) and timestamp (string), has no top-level
    // nativeState, and the new values need no escaping.
    [[nodiscard]] static std::optional<std::string> rewriteStateLine(std::string_view line,
        std::string_view expectedID, const std::optional<std::string>& parentID, std::string_view timestamp);
};

} // namespace quix

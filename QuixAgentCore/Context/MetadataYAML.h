#pragma once

// The host's own reader of the small YAML documents that describe skills (a
// SKILL.md front matter, an agents/openai.yaml) and the two line helpers it
// shares with the Codex settings reader.
//
// It accepts a narrow subset on purpose: block mappings and sequences, plain
// and quoted scalars, literal and folded block scalars, and flow collections
// that are valid JSON. Everything else is refused with a message, so a skill's
// metadata can never mean something other than what a reader of the file
// sees. A general YAML library would accept far more.

#include "Values/JSON.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quix {

class MetadataYAML {
public:
    struct Line {
        // Leading U+0020 spaces of the raw line.
        std::size_t indent = 0;
        // The raw line with whitespace trimmed from both ends.
        std::string text;
    };

    // Cuts a trailing comment ("#" at the start or after whitespace, outside
    // quotes) and trims whitespace. An apostrophe in a plain value opens a
    // quoted run, so the rest of that line is never a comment. Never fails.
    [[nodiscard]] static std::string stripComment(std::string_view text);

    // The text of a quoted scalar: a double-quoted one is exactly one JSON
    // string, a single-quoted one has '' for '. Other text comes back as it
    // is. Throws AgentError "invalid_metadata" "Invalid quoted string" or
    // "Unclosed string".
    [[nodiscard]] static std::string unquote(std::string_view text);

    // Throws "invalid_metadata" "Metadata exceeds 64 KiB or contains tabs".
    [[nodiscard]] static MetadataYAML load(std::string_view text);

    // The whole document as a JSON value; once per loaded value. Throws
    // AgentError "invalid_metadata" with the reader's messages, or the JSON
    // parser's own error for a flow collection that is not valid JSON.
    [[nodiscard]] JSON parseDocument();

    // `text` without whitespace (ASCII blanks and line breaks, Unicode space
    // separators) at either end. Never fails.
    [[nodiscard]] static std::string_view trimmed(std::string_view text);

    // load and parseDocument together.
    [[nodiscard]] static JSON parse(std::string_view text);

private:
    void skipBlankLines();
    [[nodiscard]] JSON parseBlock(std::size_t indent, int depth);
    [[nodiscard]] JSON parseValue(std::string_view rest, std::size_t indent, int depth);
    [[nodiscard]] static std::pair<std::string, std::string> parseEntryKey(std::string_view text);
    [[nodiscard]] static JSON parseScalar(const std::string& text);

    std::vector<Line> lines_;
    std::size_t index_ = 0;
};

} // namespace quix

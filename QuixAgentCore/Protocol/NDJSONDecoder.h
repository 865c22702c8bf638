#pragma once

// Cuts the host's standard input into frames: one JSON object per line, each
// line ended by a newline byte.
//
// Reads can end anywhere, in the middle of a line or of a UTF-8 sequence, so
// the decoder keeps the bytes of the line that is not complete yet. It is
// strict: any line that is not one JSON object within the size limit ends the
// protocol, and the caller does not use the decoder again after a failure.

#include "Values/JSON.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quix {

class NDJSONDecoder {
public:
    NDJSONDecoder() = default;

    // Appends the bytes and returns the objects of the lines they complete, in
    // input order. Throws AgentError "invalid_frame" for a line that is empty,
    // too long, not UTF-8 or not an object (and for an unfinished line that
    // can no longer fit the limit), or the parser's "invalid_json" error. After
    // a failure no frame of the call is returned.
    [[nodiscard]] std::vector<JSON> feed(std::string_view bytes);

    // Called at the end of input. Throws AgentError "invalid_frame" "Incomplete
    // protocol frame at EOF" when an unfinished line is left.
    void finish() const;

    // Bytes of the unfinished line held now.
    [[nodiscard]] std::size_t bufferedBytes() const noexcept { return buffer_.size(); }

private:
    [[nodiscard]] std::vector<JSON> feedLines(std::string_view bytes);

    // The bytes received and not yet consumed; always the start of a line.
    std::string buffer_;
};

} // namespace quix

#pragma once

// One request as the fake gateway received it, for tests to assert on.

#include "fake-gateway/Reply.h"
#include "Values/JSON.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quix::fakegateway {

struct RecordedRequest {
    std::int64_t connection { 0 };        // 1-based number of the TCP connection it came on
    std::int64_t indexOnConnection { 0 }; // 0 for the first request of its connection
    std::string method;
    std::string target;  // as written in the request line
    std::string path;    // the target without its query
    std::string version; // "HTTP/1.1"
    Headers headers;     // in the order received, names in their original case
    std::string body;    // the payload bytes, de-chunked when the body was chunked
    bool chunked { false };
    std::vector<std::int64_t> chunkSizes; // the sizes of the body's chunks, without the last empty one

    // The value of the first header of that name (ASCII case ignored), or none.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
    // The body parsed as JSON. Throws AgentError "invalid_json" as JSON::parse does.
    [[nodiscard]] JSON json() const;
    // The body's "model" text when the body is a JSON object that has one; none otherwise.
    [[nodiscard]] std::optional<std::string> model() const;
};

} // namespace quix::fakegateway

#pragma once

// What a streamed HTTP exchange hands its consumer: the response head once,
// then the body in chunks.

#include <cstdint>
#include <map>
#include <string>
#include <variant>

namespace quix {

struct HTTPPart {
    // The response head: the status code and the header fields, names lower-cased.
    struct Head {
        std::int64_t status { 0 };
        std::map<std::string, std::string> headers;

        friend bool operator==(const Head&, const Head&) = default;
    };

    // The next body chunk (1 to 32,768 bytes) and the monotonic milliseconds
    // at which the network delivered its last byte.
    struct Bytes {
        std::string data;
        double at { 0 };

        friend bool operator==(const Bytes&, const Bytes&) = default;
    };

    std::variant<Head, Bytes> value;

    [[nodiscard]] bool isHead() const { return std::holds_alternative<Head>(value); }
    [[nodiscard]] const Head* head() const { return std::get_if<Head>(&value); }
    [[nodiscard]] const Bytes* bytes() const { return std::get_if<Bytes>(&value); }
};

} // namespace quix

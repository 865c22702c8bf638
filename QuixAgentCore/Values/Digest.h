#pragma once

// SHA-256 digests in lower-case hexadecimal, of whole buffers and of streamed
// input, and the length-prefixed form that makes composite keys unambiguous.

#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace quix {

// The SHA-256 digest of the bytes as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string sha256Hex(std::string_view bytes);

// A running SHA-256 digest. A copy continues independently of its source; a
// moved-from digest may only be assigned to or destroyed.
class StreamingSHA256 {
public:
    // An empty running digest. Throws std::bad_alloc when the digest state
    // cannot be allocated.
    StreamingSHA256();
    ~StreamingSHA256();
    StreamingSHA256(const StreamingSHA256& other);
    StreamingSHA256& operator=(const StreamingSHA256& other);
    StreamingSHA256(StreamingSHA256&& other) noexcept;
    StreamingSHA256& operator=(StreamingSHA256&& other) noexcept;

    // Feeds the bytes into the running digest, in order.
    void update(std::string_view bytes);

    // The digest of everything fed so far, in the form of sha256Hex. The
    // running digest is left as it was, so more input may follow.
    [[nodiscard]] std::string hexDigest() const;

private:
    struct Free {
        void operator()(evp_md_ctx_st* state) const noexcept;
    };

    std::unique_ptr<evp_md_ctx_st, Free> state_;
};

// The decimal UTF-8 byte count of `a`, a colon, `a`, then `b`: ("ab", "cd")
// gives "2:abcd". Distinct pairs give distinct keys.
[[nodiscard]] std::string lengthPrefixed(std::string_view a, std::string_view b);

} // namespace quix

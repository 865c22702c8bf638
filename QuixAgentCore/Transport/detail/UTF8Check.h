#pragma once

// Checks that bytes are well-formed UTF-8, fast: the server-sent event parser
// checks every line it reads, and on a streamed reply that is every byte.
// The kernels give the same answer as Text::isValidUTF8 (surrogates,
// overlong forms and values above U+10FFFF are refused); best() picks the
// widest one the processor runs; both are here for the tests.

#include <cstddef>

namespace quix::detail::utf8check {

using Check = bool (*)(const unsigned char* bytes, std::size_t size);

[[nodiscard]] bool checkScalar(const unsigned char* bytes, std::size_t size);
#if defined(__x86_64__)
// Only where supportsAVX2() says so.
[[nodiscard]] bool checkAVX2(const unsigned char* bytes, std::size_t size);
#endif
[[nodiscard]] bool supportsAVX2();

[[nodiscard]] Check best();

} // namespace quix::detail::utf8check

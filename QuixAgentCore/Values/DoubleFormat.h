#pragma once

// The shortest decimal text of a double, as the canonical JSON encoding writes
// every number that is not a plain integer.
//
// The text is byte for byte what std::to_chars(first, last, value) writes in
// its plain shortest form, which the stored encodings were first written with:
// the fewest significant digits that read back as the same double (the nearest
// such digits when several qualify, ties to an even last digit); fixed notation
// when it is no longer than exponent notation, which then has a sign and at
// least two digits ("1e+15", "1e-07"); a whole number in fixed notation is
// written with its exact digits ("1152921504606846976"); negative zero is "-0".
// We have our own because this sits on the encoder's hottest path for
// number-heavy values and std::to_chars is several times slower.

#include <cstddef>

namespace quix::DoubleFormat {

// The longest text: "-2.2250738585072014e-308".
inline constexpr std::size_t maxLength = 24;
// The room writeShortest needs at `out`. It copies digits in pieces of a fixed
// size and may leave scratch bytes after the end of the text.
inline constexpr std::size_t bufferSize = 48;

// Writes the text of a finite value at `out`, which has room for bufferSize
// bytes, and returns the end of the text. NaN and the infinities have no such
// text; the caller must not pass them.
[[nodiscard]] char* writeShortest(double value, char* out) noexcept;

// The length of the text writeShortest writes for a finite value.
[[nodiscard]] std::size_t shortestLength(double value) noexcept;

} // namespace quix::DoubleFormat

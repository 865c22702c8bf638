#pragma once

// Text helpers shared by every module that compares, measures or cuts text.
//
// All text in Quix is UTF-8 in std::string. Two texts are equal when they are
// canonically equivalent ("é" precomposed equals "e" + combining acute): when
// both sides are ASCII that is a byte comparison, otherwise both are compared in
// NFC. Bytes are never rewritten: a text is stored and written exactly as given;
// normalization happens only inside the comparison.
//
// Offsets exchanged with the application are counted in UTF-16 code units, the
// unit of the platform text type the protocol was designed around; this module
// converts between those and UTF-8 byte offsets.
//
// Functions that measure or cut text expect well-formed UTF-8 (check with
// isValidUTF8 first when the bytes come from outside). Given other bytes they
// neither crash nor read out of range, but their answers are unspecified.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quix::Text {

// True when every byte is below 0x80. The empty text is ASCII.
[[nodiscard]] bool isASCII(std::string_view text) noexcept;

// Well-formed UTF-8 as Unicode defines it: no overlong forms, no encoded
// surrogates, nothing above U+10FFFF, no truncated sequences, no stray
// continuation bytes. The empty text is well-formed.
[[nodiscard]] bool isValidUTF8(std::string_view bytes) noexcept;

// Canonical equivalence: byte comparison when both are ASCII, NFC otherwise.
// Invalid UTF-8 on either side falls back to byte comparison.
[[nodiscard]] bool canonicallyEqual(std::string_view a, std::string_view b);

// The NFC form of a text (the text itself when it is ASCII, already in NFC or
// not valid UTF-8). Two texts are canonically equivalent exactly when their NFC
// forms are equal byte for byte, so this is the key to hash or sort by.
[[nodiscard]] std::string nfc(std::string_view text);

// Number of UTF-16 code units of a valid UTF-8 text.
[[nodiscard]] std::size_t utf16Length(std::string_view text) noexcept;

// The UTF-8 byte offset of a UTF-16 offset, or nothing when the offset is past
// the end or falls between the two units of a surrogate pair.
[[nodiscard]] std::optional<std::size_t> utf8Offset(std::string_view text, std::size_t utf16Offset) noexcept;

// The UTF-16 offset of a UTF-8 byte offset, or nothing when the offset is past
// the end or inside a character.
[[nodiscard]] std::optional<std::size_t> utf16Offset(std::string_view text, std::size_t utf8Offset) noexcept;

// The part of the text between two UTF-16 offsets, widened outward to whole
// characters when an offset falls inside a surrogate pair; offsets past the end
// are clamped, and an end before the begin gives the empty text at the begin.
[[nodiscard]] std::string_view sliceUTF16(std::string_view text, std::size_t begin, std::size_t end) noexcept;

// The longest prefix of at most maxBytes bytes that ends on a character
// boundary.
[[nodiscard]] std::string_view prefixOfBytes(std::string_view text, std::size_t maxBytes) noexcept;

// Number of extended grapheme clusters (user-perceived characters).
[[nodiscard]] std::size_t graphemeCount(std::string_view text);

// The first `count` grapheme clusters of the text (the whole text when it has
// no more than `count`).
[[nodiscard]] std::string_view graphemePrefix(std::string_view text, std::size_t count);

// The byte offsets of the grapheme cluster boundaries, in ascending order:
// 0 first, the text's size last (only 0 for the empty text). Cluster i is the
// bytes from boundary i to boundary i + 1.
[[nodiscard]] std::vector<std::size_t> graphemeBoundaries(std::string_view text);

// The bytes with every maximal ill-formed subsequence replaced by U+FFFD, the
// way a platform text decoder reads bytes that are not valid UTF-8. Valid
// UTF-8 comes back unchanged.
[[nodiscard]] std::string repairedUTF8(std::string_view bytes);

// The canonical caseless form: two texts that are equal ignoring case and
// canonical equivalence have equal forms, byte for byte, and a text contains
// another ignoring case exactly when its form contains the other's. For ASCII
// it is the text in lower case; otherwise full case folding in NFC. Bytes
// that are not valid UTF-8 are repaired first.
[[nodiscard]] std::string caseFolded(std::string_view text);

// The text without white space and line breaks at either end: tab to
// carriage return, the next-line control, the space separators and the line
// and paragraph separators. Bytes that are not valid UTF-8 end the trimming.
[[nodiscard]] std::string_view trimmedWhitespace(std::string_view text) noexcept;

// The text in lower case by Unicode's default (locale-independent) mapping,
// which may change lengths ("İ" becomes "i" and a combining dot). ASCII texts
// only have their letters A-Z lowered. Bytes that are not valid UTF-8 are
// repaired first.
[[nodiscard]] std::string lowercased(std::string_view text);

// C-locale number text: the shortest text that reads back as the same double
// ("0.1", "1e+21", "-0"; "inf", "-inf" and "nan" for the non-finite values).
[[nodiscard]] std::string formatDouble(double value);

// Strict readers of a whole decimal text: an optional minus sign, digits, and
// for doubles a fraction and an exponent. No spaces, no plus sign in front, no
// hexadecimal, no "inf" or "nan", no locale. They return nothing when the text
// is anything else or the value does not fit: for doubles, a magnitude that
// rounds to infinity or a non-zero value that rounds to zero (subnormal results
// are returned).
[[nodiscard]] std::optional<double> parseDouble(std::string_view text) noexcept;
[[nodiscard]] std::optional<std::int64_t> parseInt64(std::string_view text) noexcept;

} // namespace quix::Text

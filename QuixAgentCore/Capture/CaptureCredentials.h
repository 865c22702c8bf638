#pragma once

// The secret values of one provider request, and the pure operations that
// keep them out of everything the host records or shows about the request.
//
// A request carries secrets: the API key in its "authorization" header and
// whatever other headers the connection profile adds. The credentials are
// built from the request's own headers: every header that is neither on the
// short list of harmless, standard names nor configured by the profile counts
// as a secret, and so does every configured one, even when its name is
// harmless. The secret part of an "authorization" value is what follows its
// scheme ("Bearer ").
//
// Two replacement forms exist. A text that holds a secret is replaced whole
// by its fingerprint, "[sha256:" + the SHA-256 of the text in lower-case hex
// + "]": a captured request body, a model name, a raw usage object. A header
// value is replaced by "********", optionally followed by the last four
// characters of the secret, so that a user can tell two keys apart.
//
// The response body is masked while it streams by ResponseMasker, which
// overwrites every echo of a secret (plain, or written as JSON text with
// escapes) with asterisks of the same length, so that captured offsets stay
// the offsets received.
//
// Beside the header values, the session's API key and the values of the
// endpoint URL's sensitive query parameters ("?api_key=", "?key=", ...) are
// always secrets, whatever headers carry them. Header and parameter names
// compare case-insensitively with "-" and "_" alike: "x_api_key", "X-Api-Key"
// and "apikey" all name a key.
//
// A text holds a secret when its bytes contain a secret's bytes, or when it
// contains a secret as text under canonical equivalence. Credentials without
// values are inert: every operation returns its input unchanged, except that
// the header rules still decide by name.
//
// An immutable value; safe to use from any thread.

#include "Values/JSON.h"

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quix {

struct ToolDefinition;

class CaptureCredentials {
public:
    using HeaderFields = std::vector<std::pair<std::string, std::string>>;

    // The most bytes a rewritten request body, or a text masked for display,
    // may hold (32 MiB).
    static constexpr std::int64_t outputLimit = 33'554'432;
    // The most secret occurrences a request body rewrite replaces.
    static constexpr std::int64_t matchLimit = 65'536;
    // The longest response header value recorded as it is.
    static constexpr std::size_t responseHeaderLimit = 16'384;

    // Credentials without values.
    CaptureCredentials() = default;

    // From the header fields the request carries (names and values as sent)
    // and the names of the headers the connection profile configures.
    CaptureCredentials(const HeaderFields& requestHeaders, const std::set<std::string>& configuredNames);
    // The same, with the values of the sensitive query parameters of
    // `endpoint` (as written and percent-decoded) and the API key added.
    CaptureCredentials(const HeaderFields& requestHeaders, const std::set<std::string>& configuredNames,
        std::string_view endpoint, std::string_view apiKey);

    // The distinct secrets, longest (in UTF-8 bytes) first.
    [[nodiscard]] const std::vector<std::string>& values() const noexcept { return values_; }
    // The configured header names, lower-cased, "_" read as "-".
    [[nodiscard]] const std::set<std::string>& configuredNames() const noexcept { return configuredNames_; }

    // Whether the text holds one of the secrets. Never true without values.
    [[nodiscard]] bool holdsSecret(std::string_view text) const;

    // The text, or its fingerprint when it holds a secret.
    [[nodiscard]] std::string redactText(std::string_view text) const;

    // The value with every string that holds a secret replaced by its
    // fingerprint; with `maskKeys`, object keys too (a fingerprinted key that
    // meets another key of the same object keeps one member).
    [[nodiscard]] JSON redactJSON(const JSON& value, bool maskKeys) const;

    // One request header as the trace records it: the lower-cased name (its
    // fingerprint when it holds a secret) and the value, which only the
    // harmless standard headers keep; every other value becomes its scheme
    // prefix and a mask.
    [[nodiscard]] std::pair<std::string, JSON> maskRequestHeader(std::string_view name, std::string_view value) const;

    // One response header as the trace records it: the value is kept unless
    // the name is sensitive or configured or the value holds a secret
    // ("********"), or it is over 16,384 bytes or holds a control byte
    // ("[omitted: header exceeds capture safety limits]").
    [[nodiscard]] std::pair<std::string, JSON> maskResponseHeader(std::string_view name, std::string_view value) const;

    struct RedactedBody {
        std::string bytes;
        std::int64_t replacements { 0 };
        // The body was left out: over 65,536 occurrences, or a rewrite over 32 MiB.
        bool omitted { false };

        friend bool operator==(const RedactedBody&, const RedactedBody&) = default;
    };

    // The request body with every occurrence of a secret, plain or in its
    // JSON-escaped form, replaced by the secret's fingerprint. Overlapping
    // occurrences: the earliest wins, and at one offset the longest.
    [[nodiscard]] RedactedBody redactRequestBody(std::string_view body) const;

    // The bytes with every echo of a secret overwritten by asterisks (the
    // response masker in one final call), or none when they are over 32 MiB:
    // what may be shown of a provider's error text.
    [[nodiscard]] std::optional<std::string> maskedForDisplay(std::string_view bytes) const;

    // --- The next-request preview's document ---------------------------------
    // Each redacts every string that holds a secret (keys kept), then puts
    // back what the protocol's vocabulary makes harmless.

    // A Responses request document: its "input" items, its "tools" (the
    // system's own `tools`, offered unchanged, stay readable), an "include"
    // of exactly ["reasoning.encrypted_content"] and a reasoning summary of
    // "auto".
    [[nodiscard]] JSON redactRequestDocument(const JSON& document, const std::vector<ToolDefinition>& tools) const;
    // One input item and its nested "content", "output" and "summary" items:
    // its "type", "role", "status", "phase" and "detail" when they hold
    // protocol words.
    [[nodiscard]] JSON redactInputItem(const JSON& item) const;
    // One member of "tools".
    [[nodiscard]] JSON redactTool(const JSON& tool, const std::vector<ToolDefinition>& tools) const;
    // A known tool's schema as defined, but for the model names listed in the
    // "enum" of a "model" property (also inside "allOf", "anyOf", "oneOf").
    [[nodiscard]] JSON redactKnownToolSchema(const JSON& schema) const;
    // Any other schema: its type names and the shape of its sub-schemas kept,
    // property names fingerprinted where they hold a secret.
    [[nodiscard]] JSON redactSchema(const JSON& schema) const;
    // An object with only its "path" and "text" members redacted; anything
    // that is not an object unchanged.
    [[nodiscard]] JSON redactPathAndText(const JSON& object) const;
    // The first definition named by the object's string "name", or none.
    [[nodiscard]] static const ToolDefinition* toolDefinitionNamed(const std::vector<ToolDefinition>& tools,
        const JSON& tool);

    // "[sha256:<64 lower-case hex digits of the text's SHA-256>]".
    [[nodiscard]] static std::string fingerprint(std::string_view text);

    // The 19 harmless standard header names, lower-case.
    [[nodiscard]] static const std::set<std::string>& safeHeaderNames();

    // Whether a header or query parameter name is sensitive, in any case and
    // with "-" and "_" alike: the four credential headers, and every name
    // with a piece (between "-" or "_") equal to "auth", "authorization",
    // "key", "token", "secret", "credential", "password" or "apikey", except
    // the gateway's cache and spend headers.
    [[nodiscard]] static bool isSensitiveHeaderName(std::string_view name);

    // The values of the sensitive query parameters of a URL, each as written
    // and, when it differs, percent-decoded; empty values left out.
    [[nodiscard]] static std::vector<std::string> sensitiveQueryValues(std::string_view url);

    // A header or parameter name as the rules compare it: lower-cased, "_"
    // read as "-".
    [[nodiscard]] static std::string comparableName(std::string_view name);

    // The scheme prefix ("Bearer ", empty when there is none) and the secret
    // part of a header value.
    [[nodiscard]] static std::pair<std::string, std::string> splitAuthorization(std::string_view name,
        std::string_view value);

    // "********", followed by the secret's last four characters when
    // `showEnd` and it has at least 12.
    [[nodiscard]] static std::string maskedValue(std::string_view secret, bool showEnd);

    class ResponseMasker;

private:
    void collect(const HeaderFields& requestHeaders, std::set<std::string>& distinct) const;
    void assign(const std::set<std::string>& distinct);
    // Whether a comparable name is one of the safe header names.
    [[nodiscard]] static bool isSafeName(const std::string& comparable);

    std::vector<std::string> values_;
    std::set<std::string> configuredNames_;
};

// Masks the echoes of secrets in a response body while it streams in: every
// occurrence, plain or written as JSON text with escapes, is overwritten with
// "*" bytes of the same length, so the masked body keeps the length and the
// byte offsets of the body received.
//
// An occurrence may be split between two chunks, so the masker holds back the
// last bytes it has seen: as many as the longest form a secret can take, less
// one (six bytes per UTF-16 unit, every unit written as a \u escape). A final
// call releases the rest. A masker without secrets passes every chunk through
// and never holds anything back.
//
// A plain value owned by one caller.
class CaptureCredentials::ResponseMasker {
public:
    explicit ResponseMasker(const CaptureCredentials& credentials);

    // Takes the next chunk (possibly empty) and returns the bytes that can be
    // released now, masked. Over a whole stream whose last call is final,
    // the released bytes are exactly as many as the bytes fed.
    [[nodiscard]] std::string feed(std::string_view chunk, bool final);

    // Occurrences masked so far.
    [[nodiscard]] std::int64_t replacements() const noexcept { return replacements_; }

private:
    struct Scalar {
        char32_t value { 0 };
        std::string bytes;
    };
    struct Pattern {
        std::string literal;
        std::vector<Scalar> scalars;
        std::int64_t maximumBytes { 0 };
        // The offset in `literal` of its rarest byte, which the plain search
        // looks for.
        std::size_t anchor { 0 };
        // For each byte value, the byte offsets of the scalar boundaries k > 0
        // of `literal` whose preceding byte (literal[k - 1]) has that value:
        // where a plain prefix of the secret may end right before an escape.
        std::array<std::vector<std::uint32_t>, 256> prefixEnds;
        // The byte after the backslash of the two-byte escape of the first
        // scalar, or 0 when it has none (only "\\u" can open it then).
        char firstEscape { 0 };
        // The UTF-16 code unit the first scalar starts with, as a "\\u"
        // escape writes it.
        char32_t firstUnit { 0 };
    };
    // A masked byte range, in offsets from the start of the stream.
    struct Range {
        std::uint64_t start { 0 };
        std::uint64_t end { 0 };
    };

    // Finds the occurrences in `text` that start before `limit` (each lies
    // wholly inside `text`); `base` is the stream offset of `text`.
    void scan(std::string_view text, std::size_t limit, std::uint64_t base);
    void plainPass(const Pattern& pattern, std::string_view text, std::size_t limit, std::uint64_t base);
    void escapedPass(std::string_view text, std::size_t limit, std::uint64_t base);
    // The end of an escaped form of the pattern starting at `start`, when one
    // that uses at least one escape starts there.
    [[nodiscard]] static std::optional<std::size_t> escapedMatch(const Pattern& pattern, std::string_view text,
        std::size_t start);
    void mask(std::uint64_t start, std::uint64_t end);

    std::vector<Pattern> patterns_;
    std::size_t suffixLength_ { 0 };
    // Received and not yet released, as received: never more than
    // `suffixLength` bytes between calls.
    std::string pending_;
    // The stream offset of the first byte of `pending_`.
    std::uint64_t offset_ { 0 };
    // The occurrences found and not yet wholly released: the masked copy is
    // made only of the bytes released.
    std::vector<Range> masks_;
    // Over all patterns: the bytes whose two-byte escape opens one, and the
    // bytes after which a backslash may continue one (see Pattern).
    std::array<bool, 256> firstEscapes_ {};
    std::vector<char32_t> firstUnits_;
    std::array<bool, 256> prefixEndBytes_ {};
    // Scratch offsets of one pass, kept to spare an allocation per call.
    std::vector<std::size_t> candidates_;
    std::int64_t replacements_ { 0 };
};

} // namespace quix

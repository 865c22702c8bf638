#pragma once

// The host's one JSON value.
//
// A JSON value is a plain value with six cases. Objects keep their members in
// ascending byte order of the keys' UTF-8 forms, which is also the order of the
// canonical encoding, so encoding never sorts. Keys that are canonically
// equivalent (see Text::canonicallyEqual) name one member; the key is kept in
// the bytes it was first given.
//
// Texts are always well-formed UTF-8. A std::string can hold any bytes (the
// output of a command, the content of a file), so every text that goes into a
// value, as a string or as a key, is checked, and each ill-formed sequence is
// replaced by U+FFFD the way a text decoder reads such bytes; well-formed text
// is kept as it is. An encoding therefore always reads back with the strict
// parser. The parser checks its texts while it reads them and hands them over
// with a JSONParserKey, which skips the second check.
//
// The canonical encoding is a stored format: journals, digests and operation
// ids depend on its exact bytes for ever. Its rules are written down once, in
// JSON+Encode.cpp, and pinned by byte-exact tests.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quix {

class JSON;

struct JSONMember;

// A passkey: only JSON::parse can make one, and what comes with it is text the
// parser has already found to be well-formed UTF-8.
class JSONParserKey {
    JSONParserKey() = default;
    friend class JSON;
};

// The members of an object, sorted by the bytes of their keys.
class JSONObject {
public:
    using Storage = std::vector<JSONMember>;
    using const_iterator = Storage::const_iterator;

    JSONObject() = default;
    // Defined below JSONMember, which they need complete. A copy copies the
    // key index too.
    JSONObject(const JSONObject&);
    JSONObject(JSONObject&&) noexcept;
    JSONObject& operator=(const JSONObject&);
    JSONObject& operator=(JSONObject&&) noexcept;
    ~JSONObject();

    // Builds from pairs in any order; when equivalent keys repeat, the later
    // value replaces the earlier one. Keys are made well-formed (see above).
    JSONObject(std::initializer_list<std::pair<std::string, JSON>> pairs);

    // Builds from members in any order. With KeepFirst the first of equivalent
    // keys wins (the parser's rule), with KeepLast the last (construction).
    // Keys are made well-formed, except that the parser's are taken as they are.
    enum class OnRepeat { KeepFirst, KeepLast };
    [[nodiscard]] static JSONObject fromMembers(Storage members, OnRepeat onRepeat);
    [[nodiscard]] static JSONObject fromMembers(Storage members, OnRepeat onRepeat, JSONParserKey);

    [[nodiscard]] std::size_t size() const noexcept;
    [[nodiscard]] bool empty() const noexcept;
    [[nodiscard]] const_iterator begin() const noexcept;
    [[nodiscard]] const_iterator end() const noexcept;

    // The member named by the key (or an equivalent key), or null. A key that
    // is not well-formed is looked up as it would have been stored. The pointer
    // stays valid until the object changes.
    [[nodiscard]] const JSON* find(std::string_view key) const;
    [[nodiscard]] JSON* find(std::string_view key);
    [[nodiscard]] bool contains(std::string_view key) const;

    // Inserts or replaces; an equivalent existing key keeps its bytes. The key
    // is made well-formed first.
    void set(std::string key, JSON value);
    // Removes the member of the key (or an equivalent key); true when one was removed.
    bool erase(std::string_view key);

    [[nodiscard]] const Storage& members() const noexcept { return members_; }

private:
    friend class JSON;

    // The stored keys whose bytes are not in NFC, by their NFC form (defined
    // in JSON.cpp, which explains it).
    struct KeyIndex;
    struct KeyIndexDeleter {
        void operator()(KeyIndex* index) const noexcept;
    };
    using KeyIndexPointer = std::unique_ptr<KeyIndex, KeyIndexDeleter>;

    [[nodiscard]] static JSONObject fromWellFormedMembers(Storage members, OnRepeat onRepeat);
    [[nodiscard]] static KeyIndexPointer copyOf(const KeyIndexPointer& index);
    // -1 when no key is equivalent.
    [[nodiscard]] std::ptrdiff_t indexOf(std::string_view key) const;
    [[nodiscard]] std::ptrdiff_t exactIndex(std::string_view key) const noexcept;
    [[nodiscard]] std::ptrdiff_t equivalentIndex(std::string_view key, std::string_view normalized) const;
    // A copy without the members the keys (or keys equivalent to them) name.
    [[nodiscard]] JSONObject without(std::span<const std::string_view> keys) const;

    Storage members_;
    // Null guarantees that every key is in NFC, so that keys are equivalent
    // exactly when their bytes are equal. It sits in the place a flag would,
    // so an object is no larger than its member vector and a pointer.
    KeyIndexPointer keyIndex_;
};

class JSON {
public:
    enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

    using Array = std::vector<JSON>;
    using Object = JSONObject;

    // Thrown by encodedData and encodeInto when a number anywhere in the value
    // is NaN or infinite.
    class EncodingError : public std::runtime_error {
    public:
        EncodingError();
    };

    // Construction never fails. A text that is not well-formed UTF-8 is
    // repaired (see above), which may allocate.
    JSON() noexcept = default;
    JSON(std::nullptr_t) noexcept { }
    JSON(bool flag) noexcept : storage_(flag) { }
    JSON(double number) noexcept : storage_(number) { }
    JSON(int number) noexcept : storage_(static_cast<double>(number)) { }
    JSON(long number) noexcept : storage_(static_cast<double>(number)) { }
    JSON(long long number) noexcept : storage_(static_cast<double>(number)) { }
    JSON(unsigned number) noexcept : storage_(static_cast<double>(number)) { }
    JSON(unsigned long number) noexcept : storage_(static_cast<double>(number)) { }
    JSON(unsigned long long number) noexcept : storage_(static_cast<double>(number)) { }
    JSON(std::string text);
    JSON(std::string_view text);
    JSON(const char* text);
    // A text the parser has checked already.
    JSON(std::string text, JSONParserKey) noexcept : storage_(std::move(text)) { }
    JSON(Array elements) noexcept : storage_(std::move(elements)) { }
    JSON(Object members) noexcept : storage_(std::move(members)) { }

    // An object from pairs; a repeated key keeps the last value.
    [[nodiscard]] static JSON makeObject(std::initializer_list<std::pair<std::string, JSON>> pairs);
    [[nodiscard]] static JSON makeArray(std::initializer_list<JSON> elements);

    [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(storage_.index()); }

    // Structural equality: same case; objects by members regardless of order;
    // numbers by IEEE rules (0 equals -0, NaN equals nothing); texts by
    // canonical equivalence.
    [[nodiscard]] static bool equals(const JSON& a, const JSON& b);
    friend bool operator==(const JSON& a, const JSON& b) { return equals(a, b); }

    // --- Canonical encoding -------------------------------------------------

    // The canonical bytes. Throws EncodingError for NaN or an infinity.
    [[nodiscard]] static std::string encodedData(const JSON& value);
    // Appends the canonical bytes to `out`; on EncodingError `out` is restored.
    static void encodeInto(const JSON& value, std::string& out);
    // The canonical text, or the empty text when the value cannot be encoded.
    [[nodiscard]] static std::string encodedText(const JSON& value);

    // --- Parsing --------------------------------------------------------------

    // The value the whole input holds. Throws AgentError "invalid_json" with
    // "Invalid JSON: " and a short fixed reason; nothing of the input is reported.
    [[nodiscard]] static JSON parse(std::string_view bytes);
    [[nodiscard]] static JSON parseData(std::span<const std::byte> bytes);

    // True only when the strict parser certainly accepts the text; false means
    // the caller has to run the parser to know.
    enum class QuickCheckMode { Basic, Extended };
    [[nodiscard]] static bool quickCheck(std::string_view bytes, QuickCheckMode mode) noexcept;

    // --- Accessors (never fail) ----------------------------------------------

    [[nodiscard]] static const JSON& member(const JSON& value, std::string_view key);
    static void setMember(JSON& value, std::string key, JSON newValue);
    [[nodiscard]] static JSON membersExcluding(const JSON& value, std::initializer_list<std::string_view> keys);
    [[nodiscard]] static JSON membersExcluding(const JSON& value, std::span<const std::string> keys);
    [[nodiscard]] static const Object& objectMembers(const JSON& value);
    [[nodiscard]] static const Array& arrayElements(const JSON& value);
    [[nodiscard]] static std::optional<std::string> stringValue(const JSON& value);
    [[nodiscard]] static std::optional<double> numberValue(const JSON& value);
    [[nodiscard]] static std::optional<std::int64_t> integerValue(const JSON& value);
    [[nodiscard]] static std::optional<bool> boolValue(const JSON& value);
    [[nodiscard]] static bool isNull(const JSON& value) noexcept { return value.kind() == Kind::Null; }
    [[nodiscard]] static bool isObject(const JSON& value) noexcept { return value.kind() == Kind::Object; }
    // An integral, in-range, non-negative number; none otherwise.
    [[nodiscard]] static std::optional<std::int64_t> nonNegativeInteger(const JSON& value);

    // Borrowing forms for hot paths: null when the case differs.
    [[nodiscard]] const std::string* stringIfAny() const noexcept { return std::get_if<std::string>(&storage_); }
    [[nodiscard]] const Array* arrayIfAny() const noexcept { return std::get_if<Array>(&storage_); }
    [[nodiscard]] Array* arrayIfAny() noexcept { return std::get_if<Array>(&storage_); }
    [[nodiscard]] const Object* objectIfAny() const noexcept { return std::get_if<Object>(&storage_); }
    [[nodiscard]] Object* objectIfAny() noexcept { return std::get_if<Object>(&storage_); }
    [[nodiscard]] const double* numberIfAny() const noexcept { return std::get_if<double>(&storage_); }
    [[nodiscard]] const bool* boolIfAny() const noexcept { return std::get_if<bool>(&storage_); }

    // --- Canonical size without encoding ------------------------------------

    // Escaped length of each ASCII character inside a canonical string,
    // measured once with the encoder itself.
    [[nodiscard]] static const std::int64_t (&escapeLengthTable())[128];
    // Escaped length of U+2028 (and U+2029) inside a canonical string.
    [[nodiscard]] static std::int64_t lineSeparatorLength();

    // The byte length of the canonical encoding.
    [[nodiscard]] static std::int64_t encodedSize(const JSON& value);
    // One object holding both sets of members; the keys are assumed distinct.
    [[nodiscard]] static std::int64_t objectEncodedSize(const Object& members,
        std::span<const std::pair<std::string, std::int64_t>> extraSizes);
    [[nodiscard]] static std::int64_t arrayEncodedSize(std::span<const std::int64_t> sizes);
    // 0 when the number cannot be encoded.
    [[nodiscard]] static std::int64_t numberEncodedSize(double number);
    // The length inside a canonical string, without the quotation marks.
    [[nodiscard]] static std::int64_t stringContentSize(std::string_view bytes);

    // The escaped size of a text inside a canonical string (without the
    // quotation marks): what `stringContentSize` measures.
    [[nodiscard]] static std::int64_t escapedByteCount(std::string_view text) { return stringContentSize(text); }
    // The escaped size of the bytes [offset, offset + length) of a text, cut
    // to the text's end. Only the bytes of the range are looked at: a line or
    // paragraph separator whose first bytes lie before the range is counted
    // without its escape, which the encoder in use never writes anyway.
    [[nodiscard]] static std::int64_t escapedByteCountOfSlice(std::string_view text, std::size_t offset, std::size_t length);

    // The content size of a growing text, measuring only bytes not measured
    // before; the caller keeps the cache.
    struct SizeCache {
        std::int64_t measuredBytes { 0 };
        std::int64_t contentSize { 0 };
    };
    [[nodiscard]] static std::int64_t incrementalContentSize(std::string_view text, SizeCache& cache);

private:
    std::variant<std::nullptr_t, bool, double, std::string, Array, Object> storage_;
};

struct JSONMember {
    std::string key;
    JSON value;
};

// Out of the class so that the vector's element type is complete when they
// are built; clang builds them as soon as a JSON constructor needs them.
inline JSONObject::JSONObject(const JSONObject& other)
    : members_(other.members_)
    , keyIndex_(other.keyIndex_ ? copyOf(other.keyIndex_) : KeyIndexPointer())
{
}
inline JSONObject::JSONObject(JSONObject&&) noexcept = default;
inline JSONObject& JSONObject::operator=(const JSONObject& other)
{
    if (this != &other)
        *this = JSONObject(other);
    return *this;
}
inline JSONObject& JSONObject::operator=(JSONObject&&) noexcept = default;
inline JSONObject::~JSONObject() = default;

// The part of a text after its first n UTF-8 bytes; none when n is negative or
// beyond the text.
[[nodiscard]] std::optional<std::string_view> utf8Suffix(std::string_view text, std::int64_t n);

} // namespace quix

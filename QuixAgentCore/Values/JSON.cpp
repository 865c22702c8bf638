#include "Values/JSON.h"

#include "Text/Text.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numeric>

// Objects keep their members in ascending byte order of the keys, the order of
// the canonical encoding, so encoding never sorts and lookup is a binary
// search. Keys compare by canonical equivalence, though, and equivalent keys
// with different bytes ("é" precomposed and "e" + U+0301, or "K" and the
// Kelvin sign U+212A) sort apart. Two keys are equivalent exactly when their
// NFC forms are equal, so:
//  - a stored key already in NFC (every ASCII key, and most others) is found
//    by a byte search for the NFC form of the key looked up;
//  - a stored key whose bytes are not in NFC is found through the key index,
//    which maps the NFC form of each such key to its stored bytes.
// A lookup therefore costs one normalization of the key looked up and two
// searches, never a pass over the members, whatever keys a model or provider
// sends. The index exists only once the object has held a key that is not in
// NFC; an ASCII key that misses the byte search of an object without one is
// settled at once, which keeps host data (ASCII-keyed nearly throughout) as
// cheap as before. The index is kept in step by every change and never
// touches the members themselves, so member order and the encoded bytes are
// those of the members alone.

namespace quix {

namespace {

// Well-formed text stays as it is; ASCII, nearly all of it, passes the check
// at memory speed.
std::string wellFormed(std::string text)
{
    if (Text::isValidUTF8(text))
        return text;
    return Text::repairedUTF8(text);
}

std::string wellFormed(std::string_view text)
{
    if (Text::isValidUTF8(text))
        return std::string(text);
    return Text::repairedUTF8(text);
}

// Canonical equivalence with the byte comparison first: equal bytes are always
// equivalent, and two different ASCII texts never are.
bool textsEqual(std::string_view a, std::string_view b)
{
    if (a == b)
        return true;
    if (Text::isASCII(a) && Text::isASCII(b))
        return false;
    return Text::canonicallyEqual(a, b);
}

bool keyLess(const JSONMember& member, std::string_view key) noexcept
{
    return std::string_view(member.key) < key;
}

// A stable sort by key bytes. Objects are mostly small, and an insertion sort
// spares them the temporary buffer std::stable_sort allocates.
void sortByKey(JSONObject::Storage& members)
{
    const auto byKey = [](const JSONMember& a, const JSONMember& b) { return a.key < b.key; };
    if (members.size() > 16) {
        std::stable_sort(members.begin(), members.end(), byKey);
        return;
    }
    for (std::size_t index = 1; index < members.size(); ++index) {
        if (!byKey(members[index], members[index - 1]))
            continue;
        JSONMember moving = std::move(members[index]);
        std::size_t position = index;
        for (; position > 0 && byKey(moving, members[position - 1]); --position)
            members[position] = std::move(members[position - 1]);
        members[position] = std::move(moving);
    }
}

// Equal keys must already be adjacent and in their original order.
void dropExactRepeats(JSONObject::Storage& members, JSONObject::OnRepeat onRepeat)
{
    if (members.size() < 2)
        return;
    std::size_t kept = 0;
    for (std::size_t index = 1; index < members.size(); ++index) {
        if (members[index].key != members[kept].key) {
            ++kept;
            if (kept != index)
                members[kept] = std::move(members[index]);
            continue;
        }
        if (onRepeat == JSONObject::OnRepeat::KeepLast)
            members[kept].value = std::move(members[index].value);
    }
    members.resize(kept + 1);
}

// A stored key whose bytes are not in NFC, by that form.
struct KeyIndexEntry {
    std::string normalized;
    std::string stored;
};

// Members with their keys collapsed by equivalence, and the entries of every
// kept key whose bytes are not in NFC, in ascending order of those forms.
struct CollapsedMembers {
    JSONObject::Storage members;
    std::vector<KeyIndexEntry> storedKeyByNFC;
};

// The slow path of fromMembers, for members with non-ASCII keys. Keys are
// grouped by their NFC form, which is what canonical equivalence compares;
// each group keeps the bytes of the key given first and the value the repeat
// rule selects.
CollapsedMembers collapseEquivalentKeys(JSONObject::Storage members, JSONObject::OnRepeat onRepeat)
{
    const std::size_t count = members.size();
    std::vector<std::string> normalized;
    normalized.reserve(count);
    for (const auto& member : members)
        normalized.push_back(Text::isASCII(member.key) ? member.key : Text::nfc(member.key));

    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t { 0 });
    std::stable_sort(order.begin(), order.end(),
        [&](std::size_t a, std::size_t b) { return normalized[a] < normalized[b]; });

    CollapsedMembers collapsed;
    collapsed.members.reserve(count);
    for (std::size_t start = 0; start < count;) {
        std::size_t end = start + 1;
        while (end < count && normalized[order[end]] == normalized[order[start]])
            ++end;
        const std::size_t first = order[start];
        const std::size_t chosen = onRepeat == JSONObject::OnRepeat::KeepFirst ? first : order[end - 1];
        if (normalized[first] != members[first].key)
            collapsed.storedKeyByNFC.push_back(KeyIndexEntry { std::move(normalized[first]), members[first].key });
        collapsed.members.push_back(JSONMember { std::move(members[first].key), std::move(members[chosen].value) });
        start = end;
    }
    std::sort(collapsed.members.begin(), collapsed.members.end(),
        [](const JSONMember& a, const JSONMember& b) { return a.key < b.key; });
    return collapsed;
}

constinit const JSON nullValue {};
constinit const JSON::Object emptyObject {};
constinit const JSON::Array emptyArray {};

} // namespace

// --- JSONObject ---------------------------------------------------------------

// Sorted by NFC form. The parser's path produces the entries in that order
// already (it groups keys by their NFC form), so building costs no more than
// the collapse that precedes it; an entry added later is inserted in place,
// as a member is.
struct JSONObject::KeyIndex {
    using Entry = KeyIndexEntry;
    std::vector<Entry> entries;

    explicit KeyIndex(std::vector<Entry> sortedEntries = {}) noexcept
        : entries(std::move(sortedEntries))
    {
    }

    [[nodiscard]] std::vector<Entry>::const_iterator lowerBound(std::string_view normalized) const noexcept
    {
        return std::lower_bound(entries.begin(), entries.end(), normalized,
            [](const Entry& entry, std::string_view text) { return std::string_view(entry.normalized) < text; });
    }

    // The stored key whose NFC form this is, or null.
    [[nodiscard]] const std::string* storedKey(std::string_view normalized) const noexcept
    {
        const auto found = lowerBound(normalized);
        return found != entries.end() && found->normalized == normalized ? &found->stored : nullptr;
    }
};

void JSONObject::KeyIndexDeleter::operator()(KeyIndex* index) const noexcept
{
    delete index;
}

JSONObject::KeyIndexPointer JSONObject::copyOf(const KeyIndexPointer& index)
{
    return index ? KeyIndexPointer(new KeyIndex(*index)) : KeyIndexPointer();
}

JSONObject::JSONObject(std::initializer_list<std::pair<std::string, JSON>> pairs)
{
    Storage members;
    members.reserve(pairs.size());
    for (const auto& [key, value] : pairs)
        members.push_back(JSONMember { wellFormed(std::string_view(key)), value });
    *this = fromWellFormedMembers(std::move(members), OnRepeat::KeepLast);
}

JSONObject JSONObject::fromMembers(Storage members, OnRepeat onRepeat)
{
    for (JSONMember& member : members) {
        if (!Text::isValidUTF8(member.key))
            member.key = Text::repairedUTF8(member.key);
    }
    return fromWellFormedMembers(std::move(members), onRepeat);
}

JSONObject JSONObject::fromMembers(Storage members, OnRepeat onRepeat, JSONParserKey)
{
    return fromWellFormedMembers(std::move(members), onRepeat);
}

JSONObject JSONObject::fromWellFormedMembers(Storage members, OnRepeat onRepeat)
{
    // The parser hands members over in document order, and documents this
    // host wrote itself arrive already sorted: one pass proves that and the
    // sort is skipped.
    bool sorted = true;
    bool allASCII = true;
    for (std::size_t index = 0; index < members.size(); ++index) {
        if (allASCII && !Text::isASCII(members[index].key))
            allASCII = false;
        if (sorted && index > 0 && !(members[index - 1].key < members[index].key))
            sorted = false;
    }

    JSONObject object;
    if (!allASCII) {
        CollapsedMembers collapsed = collapseEquivalentKeys(std::move(members), onRepeat);
        if (!collapsed.storedKeyByNFC.empty())
            object.keyIndex_ = KeyIndexPointer(new KeyIndex(std::move(collapsed.storedKeyByNFC)));
        object.members_ = std::move(collapsed.members);
        return object;
    }
    if (!sorted) {
        sortByKey(members);
        dropExactRepeats(members, onRepeat);
    }
    object.members_ = std::move(members);
    return object;
}

std::size_t JSONObject::size() const noexcept
{
    return members_.size();
}

bool JSONObject::empty() const noexcept
{
    return members_.empty();
}

JSONObject::const_iterator JSONObject::begin() const noexcept
{
    return members_.begin();
}

JSONObject::const_iterator JSONObject::end() const noexcept
{
    return members_.end();
}

std::ptrdiff_t JSONObject::exactIndex(std::string_view key) const noexcept
{
    const auto found = std::lower_bound(members_.begin(), members_.end(), key, keyLess);
    if (found != members_.end() && found->key == key)
        return found - members_.begin();
    return -1;
}

std::ptrdiff_t JSONObject::indexOf(std::string_view key) const
{
    if (const auto index = exactIndex(key); index >= 0)
        return index;
    // ASCII is in NFC already, and with no index every stored key is too:
    // equal bytes were the only way to match.
    if (Text::isASCII(key))
        return keyIndex_ ? equivalentIndex(key, key) : -1;
    // A key that is not well-formed names the member stored under its
    // repaired form.
    if (!Text::isValidUTF8(key))
        return indexOf(Text::repairedUTF8(key));
    return equivalentIndex(key, Text::nfc(key));
}

std::ptrdiff_t JSONObject::equivalentIndex(std::string_view key, std::string_view normalized) const
{
    if (normalized != key) {
        if (const auto index = exactIndex(normalized); index >= 0)
            return index;
    }
    if (!keyIndex_)
        return -1;
    const std::string* stored = keyIndex_->storedKey(normalized);
    if (!stored)
        return -1;
    const auto index = exactIndex(*stored);
    assert(index >= 0);
    return index;
}

const JSON* JSONObject::find(std::string_view key) const
{
    const auto index = indexOf(key);
    return index < 0 ? nullptr : &members_[static_cast<std::size_t>(index)].value;
}

JSON* JSONObject::find(std::string_view key)
{
    const auto index = indexOf(key);
    return index < 0 ? nullptr : &members_[static_cast<std::size_t>(index)].value;
}

bool JSONObject::contains(std::string_view key) const
{
    return indexOf(key) >= 0;
}

void JSONObject::set(std::string key, JSON value)
{
    if (!Text::isValidUTF8(key))
        key = Text::repairedUTF8(key);
    const auto position = std::lower_bound(members_.begin(), members_.end(), std::string_view(key), keyLess);
    if (position != members_.end() && position->key == key) {
        position->value = std::move(value);
        return;
    }
    const bool keyIsASCII = Text::isASCII(key);
    if (keyIsASCII && !keyIndex_) {
        members_.insert(position, JSONMember { std::move(key), std::move(value) });
        return;
    }
    std::string normalized = keyIsASCII ? key : Text::nfc(key);
    if (const auto index = equivalentIndex(key, normalized); index >= 0) {
        members_[static_cast<std::size_t>(index)].value = std::move(value);
        return;
    }
    if (normalized == key) {
        members_.insert(position, JSONMember { std::move(key), std::move(value) });
        return;
    }
    // The index entry comes first, so that a failed insertion of the member
    // has only that entry to take back.
    KeyIndexPointer created = keyIndex_ ? KeyIndexPointer() : KeyIndexPointer(new KeyIndex);
    KeyIndex& index = keyIndex_ ? *keyIndex_ : *created;
    const auto place = index.lowerBound(normalized);
    const auto entry = index.entries.insert(place, KeyIndex::Entry { std::move(normalized), key });
    try {
        members_.insert(position, JSONMember { std::move(key), std::move(value) });
    } catch (...) {
        index.entries.erase(entry);
        throw;
    }
    if (created)
        keyIndex_ = std::move(created);
}

bool JSONObject::erase(std::string_view key)
{
    const auto index = indexOf(key);
    if (index < 0)
        return false;
    const auto member = members_.begin() + index;
    if (keyIndex_ && !Text::isASCII(member->key)) {
        const std::string normalized = Text::nfc(member->key);
        const auto entry = keyIndex_->lowerBound(normalized);
        if (entry != keyIndex_->entries.end() && entry->normalized == normalized)
            keyIndex_->entries.erase(entry);
    }
    members_.erase(member);
    return true;
}

// Each key names at most one member (no two stored keys are equivalent), and
// the lookup finds it as find() would, so the members left need neither a
// comparison with every key nor sorting again, and the key index carries over.
JSONObject JSONObject::without(std::span<const std::string_view> keys) const
{
    std::vector<std::size_t> removed;
    removed.reserve(keys.size());
    for (std::string_view key : keys) {
        if (const auto index = indexOf(key); index >= 0)
            removed.push_back(static_cast<std::size_t>(index));
    }
    // Two keys may name one member.
    std::sort(removed.begin(), removed.end());
    removed.erase(std::unique(removed.begin(), removed.end()), removed.end());

    JSONObject kept;
    kept.members_.reserve(members_.size() - removed.size());
    auto next = removed.begin();
    for (std::size_t index = 0; index < members_.size(); ++index) {
        if (next != removed.end() && *next == index) {
            ++next;
            continue;
        }
        kept.members_.push_back(members_[index]);
    }
    if (keyIndex_) {
        const auto isRemoved = [&](const std::string& stored) {
            return std::any_of(removed.begin(), removed.end(),
                [&](std::size_t index) { return members_[index].key == stored; });
        };
        std::vector<KeyIndexEntry> entries;
        entries.reserve(keyIndex_->entries.size());
        for (const KeyIndexEntry& entry : keyIndex_->entries) {
            if (!isRemoved(entry.stored))
                entries.push_back(entry);
        }
        if (!entries.empty())
            kept.keyIndex_ = KeyIndexPointer(new KeyIndex(std::move(entries)));
    }
    return kept;
}

// --- JSON ---------------------------------------------------------------------

JSON::JSON(std::string text)
    : storage_(wellFormed(std::move(text)))
{
}

JSON::JSON(std::string_view text)
    : storage_(wellFormed(text))
{
}

JSON::JSON(const char* text)
    : storage_(wellFormed(std::string_view(text)))
{
}

JSON::EncodingError::EncodingError()
    : std::runtime_error("A JSON number is NaN or infinite and has no encoding.")
{
}

JSON JSON::makeObject(std::initializer_list<std::pair<std::string, JSON>> pairs)
{
    return JSON(Object(pairs));
}

JSON JSON::makeArray(std::initializer_list<JSON> elements)
{
    return JSON(Array(elements));
}

bool JSON::equals(const JSON& a, const JSON& b)
{
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case Kind::Null:
        return true;
    case Kind::Bool:
        return *a.boolIfAny() == *b.boolIfAny();
    case Kind::Number:
        return *a.numberIfAny() == *b.numberIfAny();
    case Kind::String:
        return textsEqual(*a.stringIfAny(), *b.stringIfAny());
    case Kind::Array: {
        const Array& left = *a.arrayIfAny();
        const Array& right = *b.arrayIfAny();
        return left.size() == right.size() && std::equal(left.begin(), left.end(), right.begin(), equals);
    }
    case Kind::Object: {
        const Object& left = *a.objectIfAny();
        const Object& right = *b.objectIfAny();
        if (left.size() != right.size())
            return false;
        // Sorted, distinct keys in NFC on both sides: the key sets are equal
        // exactly when the sorted sequences are.
        if (!left.keyIndex_ && !right.keyIndex_) {
            return std::equal(left.begin(), left.end(), right.begin(),
                [](const JSONMember& x, const JSONMember& y) { return x.key == y.key && equals(x.value, y.value); });
        }
        // No two keys of one object are equivalent, so distinct left keys
        // find distinct right members, and equal counts make the match whole.
        return std::all_of(left.begin(), left.end(), [&](const JSONMember& member) {
            const JSON* other = right.find(member.key);
            return other && equals(member.value, *other);
        });
    }
    }
    return false;
}

// --- Accessors ----------------------------------------------------------------

const JSON& JSON::member(const JSON& value, std::string_view key)
{
    const Object* object = value.objectIfAny();
    if (!object)
        return nullValue;
    const JSON* found = object->find(key);
    return found ? *found : nullValue;
}

void JSON::setMember(JSON& value, std::string key, JSON newValue)
{
    if (!value.objectIfAny())
        value = JSON(Object {});
    value.objectIfAny()->set(std::move(key), std::move(newValue));
}

JSON JSON::membersExcluding(const JSON& value, std::initializer_list<std::string_view> keys)
{
    const Object* object = value.objectIfAny();
    if (!object)
        return JSON(Object {});
    return JSON(object->without(std::span<const std::string_view>(keys.begin(), keys.size())));
}

JSON JSON::membersExcluding(const JSON& value, std::span<const std::string> keys)
{
    const Object* object = value.objectIfAny();
    if (!object)
        return JSON(Object {});
    const std::vector<std::string_view> views(keys.begin(), keys.end());
    return JSON(object->without(views));
}

const JSON::Object& JSON::objectMembers(const JSON& value)
{
    const Object* object = value.objectIfAny();
    return object ? *object : emptyObject;
}

const JSON::Array& JSON::arrayElements(const JSON& value)
{
    const Array* array = value.arrayIfAny();
    return array ? *array : emptyArray;
}

std::optional<std::string> JSON::stringValue(const JSON& value)
{
    const std::string* text = value.stringIfAny();
    if (!text)
        return std::nullopt;
    return *text;
}

std::optional<double> JSON::numberValue(const JSON& value)
{
    const double* number = value.numberIfAny();
    if (!number)
        return std::nullopt;
    return *number;
}

std::optional<std::int64_t> JSON::integerValue(const JSON& value)
{
    const double* number = value.numberIfAny();
    if (!number)
        return std::nullopt;
    const double d = *number;
    // -2^63 and 2^63 are exact doubles; NaN fails both comparisons.
    constexpr double twoTo63 = 9223372036854775808.0;
    if (!(d >= -twoTo63 && d < twoTo63))
        return std::nullopt;
    if (std::trunc(d) != d)
        return std::nullopt;
    return static_cast<std::int64_t>(d);
}

std::optional<std::int64_t> JSON::nonNegativeInteger(const JSON& value)
{
    const auto integer = integerValue(value);
    if (!integer || *integer < 0)
        return std::nullopt;
    return integer;
}

std::optional<bool> JSON::boolValue(const JSON& value)
{
    const bool* flag = value.boolIfAny();
    if (!flag)
        return std::nullopt;
    return *flag;
}

} // namespace quix

#pragma once

// The protocol service's memory of mutating commands, so that a command id the
// application sends again is never performed twice.
//
// The newest `recentLimit` ids are remembered exactly, with the fingerprint of
// the command they named. An id that falls out of that window leaves seven bits
// behind in a fixed Bloom filter (the tombstones): a later command with the id
// can then be refused as possibly expired. The filter can answer "maybe" for an
// id it never saw (a false positive, which refuses a new command as expired),
// never "no" for one it did. It is sized so that after a million mutations a
// new id is refused less than once in 100,000 commands: 2^25 bits (4 MiB,
// allocated at the first eviction) with seven positions per id gives about
// 8 in a million at 10^6 evicted ids, where 2^23 bits would refuse almost 2 in
// a hundred. Nothing is ever cleared; a new host process starts with an empty
// ledger.
//
// Ids are texts: two canonically equivalent ids ("é" precomposed, or "e" and a
// combining accent) name one mutation. Every method takes the id in whatever
// form it was sent and works on its NFC form, both in the exact window and for
// the tombstone bits, so an id re-sent in the other form after it left the
// window still finds its own tombstone instead of running again.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quix {

class MutationLedger {
public:
    static constexpr std::size_t defaultRecentLimit = 4096;
    static constexpr std::size_t defaultTombstoneWords = 524'288;
    static constexpr std::size_t positionsPerID = 7;

    explicit MutationLedger(std::size_t recentLimit = defaultRecentLimit,
        std::size_t tombstoneWords = defaultTombstoneWords);

    // The fingerprint recorded for an id still in the exact window, or none.
    // The protocol service's admission calls this "recordedFingerprint", and
    // mayHaveExpired "mayBeExpired".
    [[nodiscard]] std::optional<std::string> fingerprint(std::string_view id) const;

    // True when the id may have been evicted earlier: all of its tombstone bits
    // are set. Always false until the first eviction.
    [[nodiscard]] bool mayHaveExpired(std::string_view id) const;

    // Remembers a mutating command. A repeated id keeps its place and gets the
    // new fingerprint; a new id past the limit evicts the oldest into the
    // tombstones.
    void record(std::string_view id, std::string fingerprint);

    // The Bloom positions of an id: SHA-256 of the UTF-8 bytes of its NFC form
    // in hexadecimal, h1 = digits 1-16, h2 = digits 17-32 with its lowest bit
    // set, positions (h1 + i * h2) mod (64 * words) for i = 0..6 in wrapping
    // 64-bit arithmetic. An id in ASCII, or already in NFC, is hashed as given.
    [[nodiscard]] std::array<std::uint64_t, positionsPerID> tombstonePositions(std::string_view id) const;

    [[nodiscard]] std::size_t recentLimit() const noexcept { return recentLimit_; }
    [[nodiscard]] std::size_t recentCount() const noexcept { return order_.size(); }
    [[nodiscard]] bool hasTombstones() const noexcept { return hasTombstones_; }

private:
    // The positions of an id already in NFC form.
    [[nodiscard]] std::array<std::uint64_t, positionsPerID> positionsOfKey(std::string_view key) const;

    std::size_t recentLimit_;
    // The exact window, keyed by the NFC form of the id.
    std::unordered_map<std::string, std::string> recent_;
    // The NFC forms of the ids in the window, oldest first; an evicted one is
    // hashed as it is kept here.
    std::deque<std::string> order_;
    std::size_t tombstoneWords_;
    // Empty until the first eviction, then `tombstoneWords_` words.
    std::vector<std::uint64_t> tombstones_;
    bool hasTombstones_ { false };
};

} // namespace quix

#include "Conversation/MutationLedger.h"

#include "Text/Text.h"
#include "Values/Digest.h"

#include <cassert>
#include <charconv>

namespace quix {

namespace {

std::uint64_t hexWord(std::string_view digits)
{
    std::uint64_t value = 0;
    [[maybe_unused]] const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    assert(result.ec == std::errc {});
    return value;
}

} // namespace

MutationLedger::MutationLedger(std::size_t recentLimit, std::size_t tombstoneWords)
    : recentLimit_(recentLimit)
    , tombstoneWords_(tombstoneWords)
{
    assert(tombstoneWords > 0);
}

std::optional<std::string> MutationLedger::fingerprint(std::string_view id) const
{
    const auto found = recent_.find(Text::nfc(id));
    if (found == recent_.end())
        return std::nullopt;
    return found->second;
}

bool MutationLedger::mayHaveExpired(std::string_view id) const
{
    if (!hasTombstones_)
        return false;
    for (const std::uint64_t position : tombstonePositions(id)) {
        if ((tombstones_[position / 64] & (std::uint64_t { 1 } << (position % 64))) == 0)
            return false;
    }
    return true;
}

void MutationLedger::record(std::string_view id, std::string fingerprint)
{
    std::string key = Text::nfc(id);
    auto [entry, inserted] = recent_.try_emplace(key);
    entry->second = std::move(fingerprint);
    if (inserted)
        order_.push_back(std::move(key));
    if (order_.size() <= recentLimit_)
        return;
    const std::string evicted = std::move(order_.front());
    order_.pop_front();
    recent_.erase(evicted);
    // A host that never sends more than the window's worth of mutations never
    // pays for the filter.
    if (tombstones_.empty())
        tombstones_.assign(tombstoneWords_, 0);
    for (const std::uint64_t position : positionsOfKey(evicted))
        tombstones_[position / 64] |= std::uint64_t { 1 } << (position % 64);
    hasTombstones_ = true;
}

std::array<std::uint64_t, MutationLedger::positionsPerID> MutationLedger::tombstonePositions(std::string_view id) const
{
    return positionsOfKey(Text::nfc(id));
}

std::array<std::uint64_t, MutationLedger::positionsPerID> MutationLedger::positionsOfKey(std::string_view key) const
{
    const std::string digest = sha256Hex(key);
    const std::uint64_t h1 = hexWord(std::string_view(digest).substr(0, 16));
    const std::uint64_t h2 = hexWord(std::string_view(digest).substr(16, 16)) | 1;
    const std::uint64_t bits = 64 * static_cast<std::uint64_t>(tombstoneWords_);
    std::array<std::uint64_t, positionsPerID> positions {};
    for (std::uint64_t i = 0; i < positionsPerID; ++i)
        positions[i] = (h1 + i * h2) % bits;
    return positions;
}

} // namespace quix

#pragma once

// The provider input of a chat's requests, kept from one request to the next.
//
// Converting a long history and encoding its items costs far more than the
// one or two messages a step adds, and every request of a turn would pay it
// again. The cache keeps, for each message it converted, the message as it
// was, its items and their canonical bytes, and what the walk handed it
// (the ordinal of a reply, the call-id mode of a tool result). A message is
// converted again only when one of those differs: the message itself in any
// field the conversion reads (compared byte for byte, never by canonical
// equivalence, because the bytes are what is sent), its place in the walk,
// or the settings of the whole conversion (the profile's converting
// settings and the route, which one later reply can change for all). What a
// message's items depend on besides is computed afresh on every walk: the
// "No result provided" outputs for calls left unanswered, the instructions
// item and the final flush.
//
// So the bytes are always those of encoding providerInput's items of the
// same messages, which the tests check for every kind of change that edits
// an item. A conversion that fails changes nothing kept.
//
// The cache also holds every message of the walk (those not sent included)
// as it is now, in every field: a message that changed only where the
// conversion does not look keeps its items under a fresh copy. The input a
// walk hands out shares those copies, so a request carries its messages
// without copying the history, and they stay as they were while the chat
// moves on (a retry records the unfinished reply between attempts).
//
// Kept entries are looked for first where the last walk had them, so a chat
// that only grew is walked without a single lookup. A message of a chat's
// context (ChatContext) whose stamp is the one its kept copy was found equal
// to is taken without comparing it; other messages are compared byte for
// byte, which is then most of what a request pays. The price is memory: the
// cache holds its own copy of every message.
//
// Not thread-safe: a session keeps one and uses it on its strand. What it
// hands out is immutable and may go anywhere.

#include "Conversation/ChatContext.h"
#include "Conversation/ChatMessage.h"
#include "Conversation/ProviderInput.h"
#include "ProviderValues/Profile.h"
#include "Values/JSON.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quix {

// The canonical bytes of a request's "input" array, kept as the pieces the
// cache holds (each the bytes of one message's items, or of items made for
// this request) rather than copied into one text: the body is written from
// them directly.
class EncodedProviderInput {
public:
    // The encoding of these items, made under converting settings `key`.
    EncodedProviderInput(const std::vector<JSON>& items, std::string key);

    // The converting settings of the profile the items were made under
    // (conversionKey); a request under another profile converts afresh.
    [[nodiscard]] const std::string& conversionKey() const noexcept { return conversionKey_; }
    // The bytes of the array, and their count.
    [[nodiscard]] std::string bytes() const;
    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    void appendTo(std::string& out) const;

    // The messages the input was made from, all of them (those not sent
    // included) as they were then; null for an input made from items.
    [[nodiscard]] const std::vector<std::shared_ptr<const ChatMessage>>* messages() const noexcept
    {
        return messages_ ? &*messages_ : nullptr;
    }

private:
    friend class ProviderInputCache;
    EncodedProviderInput() = default;
    void append(std::shared_ptr<const std::string> piece);

    // Each the comma-joined bytes of one or more items; never empty.
    std::vector<std::shared_ptr<const std::string>> pieces_;
    std::size_t size_ { 2 };
    std::string conversionKey_;
    std::optional<std::vector<std::shared_ptr<const ChatMessage>>> messages_;
};

// Everything of a profile that the conversion reads, as one text: two
// profiles with equal keys convert any history to the same items.
[[nodiscard]] std::string conversionKey(const Profile& profile);

class ProviderInputCache {
public:
    // The encoded input of the replay-eligible messages of `messages` with
    // the instructions, as the request body sends it: byte for byte the
    // encoding of providerInput(replayableMessages(messages), instructions,
    // profile).items. Throws what providerInput throws and
    // JSON::EncodingError for a stored item holding a number that has no
    // encoding; the cache is then as it was. The input carries `messages`
    // (see EncodedProviderInput::messages).
    [[nodiscard]] std::shared_ptr<const EncodedProviderInput> requestInput(const std::vector<ChatMessage>& messages,
        std::string_view instructions, const Profile& profile);
    // The same for the messages of a chat's context, whose stamps spare the
    // comparison of the messages a kept copy was found equal to before.
    [[nodiscard]] std::shared_ptr<const EncodedProviderInput> requestInput(const ChatContext& context,
        std::string_view instructions, const Profile& profile);

    // The message's own items as the last walk made them (without the
    // outputs that answer calls left open before it); of messages that share
    // the id, the later one's. Null for an id the last walk did not meet.
    [[nodiscard]] const std::vector<JSON>* itemsOf(const std::string& messageID) const;

    // How many messages the last walk converted rather than took from the
    // cache.
    [[nodiscard]] std::size_t lastConverted() const noexcept { return lastConverted_; }

private:
    struct Entry;
    class Walk;

    std::shared_ptr<const EncodedProviderInput> walkedInput(const std::vector<ChatMessage>& messages,
        std::span<const std::uint64_t> stamps, std::string_view instructions, const Profile& profile);

    // The entries of the last walk, in its order.
    std::vector<std::shared_ptr<const Entry>> entries_;
    // The converting settings and the route the last walk was made under.
    std::string key_;
    bool geminiRoute_ { false };
    std::size_t lastConverted_ { 0 };
};

} // namespace quix

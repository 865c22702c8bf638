#pragma once

// A side conversation the user chose to keep: the chat it will become, and
// the running application that publishes it.

#include "Chats/ChatRecords.h"

#include <optional>
#include <string>
#include <string_view>

namespace quix::app {

struct SideKeepIntent {
    // The record the kept chat will have; its id is the key the store matches.
    ChatRecord chat;
    std::optional<std::string> publicationOwner;

    [[nodiscard]] std::string jsonText() const;
    [[nodiscard]] static SideKeepIntent decode(std::string_view bytes);

    friend bool operator==(const SideKeepIntent&, const SideKeepIntent&) = default;
};

} // namespace quix::app

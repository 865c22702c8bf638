#pragma once

// What the tests that drive the real host as the application does share: a
// project with its session directory, a chat profile of the loopback
// gateway, the readings of replies and of a chat's journal, and the steps of
// a turn sent and waited for.

#include "QuixTestSupport/ProtocolDriver.h"
#include "QuixTestSupport/TempDir.h"
#include "Values/JSON.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quix::test {

// The key the tests send with a profile; the fake gateway takes any.
inline constexpr std::string_view gatewayKey = "sk-gateway-0123456789abcdef";

// The member's text, or "<not a string>".
[[nodiscard]] std::string text(const JSON& value, std::string_view member);
// "code: message" of a failed reply; "<succeeded> …" for one that succeeded.
[[nodiscard]] std::string failureOf(const JSON& reply);
// The result of a reply that must have succeeded; a failed one fails the test
// and gives null.
JSON resultOf(const JSON& reply);
// The whole file, or the empty text when it cannot be read.
[[nodiscard]] std::string contents(const std::filesystem::path& file);

// A chat profile of the gateway at `baseURL`.
[[nodiscard]] JSON gatewayProfile(const std::string& baseURL);
// The params of "session.open" for a chat on that gateway; an existing chat
// is opened at its journal.
[[nodiscard]] JSON openChat(const std::string& sessionId, const std::string& baseURL,
    const std::optional<std::filesystem::path>& journal = std::nullopt);

// A project folder and its session directory, the way the application lays
// them out for one host.
struct Project {
    TempDir folder;
    std::filesystem::path base { std::filesystem::canonical(folder.path()) };
    std::filesystem::path root { base / "project" };
    std::filesystem::path sessions { base / "state" / "sessions" };

    Project() { std::filesystem::create_directories(root); }

    // The params of "workspace.open".
    [[nodiscard]] JSON workspace() const
    {
        return JSON::makeObject({ { "roots", JSON::makeArray({ JSON(root.native()) }) }, { "directory", JSON(sessions.native()) } });
    }
    [[nodiscard]] std::filesystem::path journal(const std::string& sessionId) const { return sessions / (sessionId + ".jsonl"); }
};

// The records of a journal, in order.
[[nodiscard]] std::vector<JSON> records(const std::filesystem::path& journal);
// The messages of a journal with this role, in order, each with its
// record's id as "id".
[[nodiscard]] std::vector<JSON> messages(const std::filesystem::path& journal, const std::string& role);
// The text parts of a message, joined.
[[nodiscard]] std::string textOf(const JSON& message);

// The chat's snapshot, as a repeated "session.open" answers it.
JSON snapshot(ProtocolDriver& host, const std::string& baseURL, const std::string& sessionId = "chat-1");
// Opens chat "chat-1" on the gateway at `baseURL` and sends `message` as
// turn "t-1".
void submit(ProtocolDriver& host, const std::string& baseURL, const std::string& message);
// Greets the host, opens the project's workspace and does `submit`.
void startTurn(ProtocolDriver& host, const Project& project, const std::string& baseURL, const std::string& message);
// Waits until the snapshot of chat "chat-1" satisfies `rested`; the last
// snapshot read. One that never does fails the test.
JSON restingWhen(ProtocolDriver& host, const std::string& baseURL, const std::function<bool(const JSON&)>& rested);

// A host whose home folder is the project's own, so that nothing of the
// machine's user (a Codex home, personal skills) reaches the test.
[[nodiscard]] ProtocolDriver::Options isolatedHost(const Project& project);

} // namespace quix::test

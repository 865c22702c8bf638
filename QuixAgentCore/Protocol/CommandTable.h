#pragma once

// The methods the protocol service knows, each with what admission and the
// router need to know about it: the handler group whose guards it meets, how
// admission classes it (read, cancellable read or mutation), whether the run
// group counts it for a quiesce, and its handler once it is built.
//
// A method is named exactly, or by a prefix that covers every method beginning
// with it ("debug."); an exact name wins over a prefix, a longer prefix over a
// shorter one. A method the table does not name is a mutation without a
// handler.

#include "Values/JSON.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quix {

class AgentSession;
class MCPManager;
class NativeHostService;
class NativeTools;
class Resources;
class WorkspaceResources;

// The handler groups, in the order of their guards: each group's commands
// meet the guards of every group before it and one more of their own.
enum class CommandGroup : std::uint8_t {
    // Answered by the router before any guard, even while the host shuts down.
    Unguarded,
    // Guard: the host is not shutting down.
    Host,
    // Guard: a workspace is open.
    Workspace,
    // Guard: the command names a valid session id.
    Session,
    // Guard: that session's runtime is loaded.
    LoadedSession,
    // Guard: the host is neither closing nor quiesced.
    Run,
};

// How admission classes a method, and whether the run group counts it.
enum class CommandFlag : std::uint8_t {
    Mutation = 0,
    // Never recorded as a mutation; its id is free again once it is answered.
    Read = 1 << 0,
    // A read that "read.cancel" may stop (always with Read).
    Cancellable = 1 << 1,
    // A run-group command that a quiesce does not wait for.
    Uncounted = 1 << 2,
    // Admitted however many commands are running.
    Unlimited = 1 << 3,
};

[[nodiscard]] constexpr CommandFlag operator|(CommandFlag left, CommandFlag right)
{
    return static_cast<CommandFlag>(static_cast<std::uint8_t>(left) | static_cast<std::uint8_t>(right));
}

[[nodiscard]] constexpr bool hasFlag(CommandFlag flags, CommandFlag flag)
{
    return (static_cast<std::uint8_t>(flags) & static_cast<std::uint8_t>(flag)) == static_cast<std::uint8_t>(flag);
}

// The open workspace, handed to the groups from the workspace group on. All
// five members are present once "workspace.open" has succeeded.
struct OpenWorkspace {
    std::filesystem::path cwd;
    std::filesystem::path directory;
    std::shared_ptr<WorkspaceResources> resources;
    std::shared_ptr<MCPManager> mcp;
    std::shared_ptr<NativeTools> nativeTools;
};

// One command on its way through the router. The router fills in the later
// members as their guards pass: `workspace` from the workspace group on,
// `sessionId` from the session group on, `session` from the loaded-session
// group on.
struct CommandRequest {
    std::string method;
    // The frame's own "sessionId" when it is a string.
    std::optional<std::string> frameSessionId;
    JSON params;
    std::string commandId;
    std::optional<OpenWorkspace> workspace;
    // Validated: the frame's own session id, else the one in `params`.
    std::string sessionId;
    std::shared_ptr<AgentSession> session;
};

struct Command {
    // Serves one command on the service's actor. The request lives in the
    // router's frame, which awaits the handler at once.
    using Handler = asio::awaitable<JSON> (NativeHostService::*)(const CommandRequest& request);

    enum class Match : std::uint8_t { Exact, Prefix };

    std::string_view method;
    Match match;
    CommandGroup group;
    CommandFlag flags;
    // Null while the method is not built: it then meets every guard, exactly
    // as an unknown method does.
    Handler handler;

    [[nodiscard]] bool isRead() const noexcept { return hasFlag(flags, CommandFlag::Read); }
    [[nodiscard]] bool isCancellable() const noexcept { return hasFlag(flags, CommandFlag::Cancellable); }
    [[nodiscard]] bool isCounted() const noexcept { return !hasFlag(flags, CommandFlag::Uncounted); }
    [[nodiscard]] bool isUnlimited() const noexcept { return hasFlag(flags, CommandFlag::Unlimited); }
};

class CommandTable {
public:
    // Asserts that no method or prefix is named twice.
    CommandTable(std::initializer_list<Command> commands);

    // The entry of the method: its exact entry, else that of its longest
    // matching prefix, else null.
    [[nodiscard]] const Command* find(std::string_view method) const;

    // Every entry, in the order given.
    [[nodiscard]] const std::vector<Command>& commands() const noexcept { return commands_; }

private:
    std::vector<Command> commands_;
    std::unordered_map<std::string_view, std::size_t> exact_;
    // Indices of the prefix entries, longest prefix first.
    std::vector<std::size_t> prefixes_;
};

} // namespace quix

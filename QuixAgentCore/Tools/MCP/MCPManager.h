#pragma once

// The owner of a workspace's MCP servers.
//
// The application sends the server configuration (configure); the manager
// keeps one record per enabled server, opens a connection the first time one
// is needed (stdio child process or streamable HTTP), performs the initialize
// handshake, and fetches and caches each server's tool catalog. The model
// reaches all of it through one tool, "mcp", with the actions list, describe
// and invoke (execute); the host's commands use the same operations.
//
// Tool calls may change the world, and none is ever sent twice by accident.
// When the host cannot tell whether an invocation ran (a time-out, a lost
// connection, a result that could not be stored), the outcome is unknown:
// every later invocation is refused until the user has looked and
// acknowledged. A marker file in the session folder carries that state over
// a crash or restart: it exists from the moment a call is sent until its
// result has been stored by its consumer (settleRetention).
//
// Two gates order the work. `gate` admits invocations one at a time and is
// held by a configuration change from before it waits for running
// invocations to drain until the new table is installed, so an invocation
// always finishes on the configuration it started with. `connectionGate`
// serializes connection set-up (handshake included) and the swap of the
// table. Once admitted, invocations, catalog pages, lists and describes run
// side by side and interleave at their awaits.
//
// Everything below runs on the manager's strand; the counters, the flag and
// the marker decisions change together without a suspension in between. The
// marker is written and removed on the strand too: a few small synchronized
// writes, kept there so that no other step can slip in between the decision
// and the file.

#include "Tools/MCP/MCPTransport.h"

#include "Concurrency/Actor.h"
#include "Concurrency/AsyncGate.h"
#include "Concurrency/Clock.h"
#include "Concurrency/WakeSignal.h"
#include "ToolCalls/ToolDefinition.h"
#include "Values/JSON.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quix {

class MCPManager final : public Actor, public std::enable_shared_from_this<MCPManager> {
public:
    // One configured server, replaced as a whole whenever it changes.
    struct Server {
        std::string name;
        // The entry exactly as accepted; its fingerprint is taken from it.
        JSON config;
        std::shared_ptr<MCPTransport> transport;
        bool initialized { false };
        std::optional<std::vector<JSON>> catalog;
        // The transport's catalogChanges() when `catalog` was fetched.
        std::int64_t catalogGeneration { 0 };
    };

    // A server's tool catalog and the connection it was fetched on.
    struct Catalog {
        std::vector<JSON> tools;
        std::shared_ptr<MCPTransport> transport;
    };

    static constexpr const char* protocolVersion = "2025-11-25";
    static constexpr const char* olderProtocolVersion = "2025-06-18";
    static constexpr std::int64_t defaultTimeoutSeconds = 60;
    static constexpr std::int64_t maximumTimeoutSeconds = 300;
    static constexpr std::size_t pageToolLimit = 1000;
    static constexpr std::size_t catalogToolLimit = 2000;
    static constexpr std::size_t cursorLimit = 100;
    static constexpr std::size_t describeTargetLimit = 32;

    // `roots` are kept standardized, without duplicates, the working folder
    // first. The outcome is unknown from the start when a marker file exists
    // at `outcomeMarker`. Must be owned by a shared_ptr.
    MCPManager(asio::any_io_executor executor, std::filesystem::path cwd, std::vector<std::filesystem::path> roots,
        std::optional<std::filesystem::path> outcomeMarker, std::shared_ptr<Clock> clock = nullptr);
    ~MCPManager() override;

    // The definition of the "mcp" tool offered to the model.
    [[nodiscard]] static ToolDefinition toolDefinition();

    [[nodiscard]] const std::filesystem::path& cwd() const { return cwd_; }
    [[nodiscard]] const std::vector<std::filesystem::path>& roots() const { return roots_; }

    // --- configuration and connections ---------------------------------------

    // Checks the whole document and, when every entry passes, closes every
    // current connection and installs the new table (see MCPConfiguration.h
    // for the refusals). A refused document changes nothing. Throws the
    // first refusal, or Cancelled while waiting for invocations to drain.
    asio::awaitable<void> configure(JSON document);

    // The server's initialized connection, connecting and initializing first
    // when needed. Throws "mcp_closed", "mcp_server", "mcp_config",
    // "invalid_params", "mcp_version" or the transport's error.
    asio::awaitable<std::shared_ptr<MCPTransport>> connection(std::string name);

    // The server's tool catalog, from the cache while the connection and its
    // change count are the same as when it was fetched. Throws the
    // connection's errors, "mcp_limit", "invalid_params", "mcp_schema",
    // "mcp_cursor" or the transport's error. An expired session is
    // reconnected once (`retried` is for that second round only).
    asio::awaitable<Catalog> catalog(std::string name, bool retried = false);

    // Each configured server's name mapped to the SHA-256 (lower-case hex)
    // of its configuration in canonical JSON.
    asio::awaitable<JSON> fingerprints();
    // The configured server names in ascending order.
    asio::awaitable<std::vector<std::string>> serverNames();

    // Returns once no invocation runs. Throws Cancelled when the caller is
    // cancelled before or while waiting.
    asio::awaitable<void> drained();

    // Marks the manager closed, forgets every server and closes their
    // connections one after the other. Running invocations are not awaited.
    asio::awaitable<void> close();

    // --- the mcp tool ----------------------------------------------------------

    // Runs one "mcp" tool call: list, describe or invoke. `retentionKey`
    // names an invocation for the result bookkeeping; `policy` is a
    // delegated task's server fingerprints. Throws AgentError (the codes of
    // MCPManager+Execute.cpp, the connection's and the transport's) or
    // Cancelled.
    asio::awaitable<JSON> execute(JSON arguments, bool readOnly, std::optional<std::string> retentionKey,
        std::optional<JSON> policy);

    // --- unknown outcomes and retention ----------------------------------------

    // The consumer's report that the results of these keys were stored
    // (`recorded`) or could not be. Never fails; unknown keys are ignored.
    asio::awaitable<void> settleRetention(std::vector<std::string> keys, bool recorded);

    // The user's acknowledgement of an unknown outcome: removes the marker
    // and clears the state. Throws "mcp_closed", "mcp_busy" or "mcp_marker"
    // (the marker could not be removed; the outcome stays unknown).
    asio::awaitable<void> acknowledgeUnknownOutcome();

    // True while an invocation runs or a result awaits settlement.
    asio::awaitable<bool> isBusy();
    // Whether invocations are blocked by an unknown outcome.
    asio::awaitable<bool> isOutcomeUnknown();

private:
    asio::awaitable<void> configureOnStrand(JSON document);
    asio::awaitable<std::shared_ptr<MCPTransport>> connectionOnStrand(std::string name);
    asio::awaitable<Catalog> catalogOnStrand(std::string name, bool retried);
    asio::awaitable<Catalog> fetchCatalog(std::string name);
    asio::awaitable<void> drainedOnStrand();
    asio::awaitable<void> closeOnStrand();
    asio::awaitable<JSON> executeOnStrand(JSON arguments, bool readOnly, std::optional<std::string> retentionKey,
        std::optional<JSON> policy);
    asio::awaitable<JSON> list(JSON arguments);
    asio::awaitable<JSON> describe(JSON arguments);
    asio::awaitable<JSON> invoke(JSON arguments, bool readOnly, std::optional<std::string> retentionKey,
        std::optional<JSON> policy);
    asio::awaitable<JSON> invokeAdmitted(std::string server, std::string tool, JSON toolArguments,
        std::optional<JSON> policy);
    asio::awaitable<std::shared_ptr<MCPTransport>> openTransport(const Server& record);

    [[nodiscard]] JSON fingerprintsOnStrand() const;
    [[nodiscard]] bool passesPolicy(const JSON& policy, const std::string& server) const;
    [[nodiscard]] bool isBusyOnStrand() const;

    void finishInvocation(const std::optional<std::string>& retentionKey);
    void endInFlightRetention(const std::optional<std::string>& retentionKey);
    void clearMarkerIfSettled();
    void settleRetentionOnStrand(const std::vector<std::string>& keys, bool recorded);
    void acknowledgeOnStrand();

    const asio::any_io_executor executor_;
    const std::shared_ptr<Clock> clock_;
    std::map<std::string, Server> servers_;
    bool unknownOutcome_ { false };
    bool closed_ { false };
    AsyncGate gate_;
    AsyncGate connectionGate_;
    const std::filesystem::path cwd_;
    const std::vector<std::filesystem::path> roots_;
    const std::optional<std::filesystem::path> outcomeMarker_;
    std::int64_t inFlight_ { 0 };
    WakeSignal drainWaiters_;
    std::map<std::string, std::int64_t> awaitingRetention_;
    std::map<std::string, std::int64_t> inFlightRetention_;
    std::set<std::string> failedRetention_;
};

} // namespace quix

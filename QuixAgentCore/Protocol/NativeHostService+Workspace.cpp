// Binding the host to its project, and bringing it to rest for an update.
//
// A host is bound at most once in its life. "workspace.open" checks
// everything it was given, prepares the session directory and the MCP
// manager, and only then commits the five members the router looks for (cwd,
// directory, resources, MCP manager, native tools) in one step without a
// suspension, so no command ever sees a half-open workspace. While it waits
// for the MCP manager a second open is refused as busy and every workspace
// command still finds no workspace. An open that fails after its MCP manager
// was made closes that manager, so none of its servers outlives the failure.
//
// "workspace.quiesce" raises `quiesced` first, which stops the run group from
// admitting anything new, and then looks for anything still busy: a counted
// command, a chat that is not at rest, an MCP invocation or a result waiting
// for retention. Anything busy lowers the flag again and is reported.

#include "Protocol/NativeHostService.h"

#include "Context/WorkspaceResources.h"
#include "Files/FileOperations.h"
#include "Files/SystemError.h"
#include "Session/AgentSession.h"
#include "Tools/MCP/MCPManager.h"
#include "Tools/MCP/MCPOutcomeMarker.h"
#include "Tools/NativeTools.h"
#include "Values/ParameterChecks.h"

#include <algorithm>
#include <exception>
#include <system_error>

namespace quix {

namespace {

constexpr std::int64_t pathByteLimit = 4096;
constexpr std::size_t rootLimit = 16;

// The utility prompt of a workspace's resources; only utility chats use one.
constexpr const char* workspaceUtility = "title";

// Clears the flag however the scope is left.
class ClearOnExit {
public:
    explicit ClearOnExit(bool& flag)
        : flag_(flag)
    {
    }
    ~ClearOnExit() { flag_ = false; }
    ClearOnExit(const ClearOnExit&) = delete;
    ClearOnExit& operator=(const ClearOnExit&) = delete;

private:
    bool& flag_;
};

std::string checkedPath(const JSON& value, std::string_view label)
{
    std::string text = boundedStringParameter(value, label, pathByteLimit);
    refuseNULBytes(text, label);
    return text;
}

JSON pathList(const std::vector<std::filesystem::path>& paths)
{
    JSON::Array list;
    for (const std::filesystem::path& path : paths)
        list.emplace_back(path.native());
    return JSON(std::move(list));
}

JSON openedResult(const std::filesystem::path& cwd, const std::vector<std::filesystem::path>& roots,
    const std::filesystem::path& directory)
{
    return JSON::makeObject({
        { "opened", JSON(true) },
        { "cwd", JSON(cwd.native()) },
        { "roots", pathList(roots) },
        { "directory", JSON(directory.native()) },
    });
}

bool namesMCPConfigurationFile(const JSON& resources)
{
    return JSON::isObject(resources)
        && (!JSON::isNull(JSON::member(resources, "mcpConfigPath")) || !JSON::isNull(JSON::member(resources, "mcpConfigSHA256")));
}

// A leftover capture outbox of an earlier process goes with everything in it.
// A symbolic link there is removed as the link: neither it nor any link
// inside the folder is followed, so nothing outside the session directory is
// touched.
void removeCaptureOutbox(const std::filesystem::path& directory)
{
    const std::filesystem::path outbox = directory / ".capture-outbox";
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(outbox, error);
    if (status.type() == std::filesystem::file_type::not_found)
        return;
    if (error)
        throwSystemError(error.value(), "Cannot remove " + outbox.native());
    std::filesystem::remove_all(outbox, error);
    if (error)
        throwSystemError(error.value(), "Cannot remove " + outbox.native());
}

bool isCaptureProtocol(const JSON& value)
{
    const double* number = value.numberIfAny();
    return number && *number == 1;
}

asio::awaitable<void> closeManager(std::shared_ptr<MCPManager> manager)
{
    co_await manager->close();
}

} // namespace

std::vector<std::filesystem::path> NativeHostService::workspaceRoots(const JSON& params)
{
    const JSON& given = JSON::member(params, "roots");
    if (JSON::isNull(given))
        return { resolvedFileURL(checkedPath(JSON::member(params, "cwd"), "workspace")) };

    static const JSON::Array none;
    const JSON::Array* entries = given.arrayIfAny();
    if (!entries)
        entries = &none;
    // Counted as sent, before repeats are dropped.
    if (entries->empty() || entries->size() > rootLimit)
        throw AgentError("invalid_params", "Workspace roots must list 1 to 16 directories");
    std::vector<std::filesystem::path> roots;
    for (const JSON& entry : *entries) {
        const std::string text = boundedStringParameter(entry, "workspace root", pathByteLimit);
        if (!text.starts_with('/'))
            throw AgentError("invalid_params", "Workspace roots must be absolute paths");
        refuseNULBytes(text, "workspace root");
        std::filesystem::path root = resolvedFileURL(text);
        const bool seen = std::any_of(roots.begin(), roots.end(),
            [&root](const std::filesystem::path& earlier) { return earlier.native() == root.native(); });
        if (!seen)
            roots.push_back(std::move(root));
    }
    const std::string* cwd = JSON::member(params, "cwd").stringIfAny();
    if (cwd && !cwd->empty() && resolvedFileURL(*cwd) != roots.front())
        throw AgentError("invalid_params", "cwd must be the primary workspace root");
    return roots;
}

asio::awaitable<JSON> NativeHostService::openWorkspace(const CommandRequest& request)
{
    const JSON& params = request.params;
    if (opening_)
        throw AgentError("workspace_busy", "Workspace initialization is already in progress");
    std::optional<QuixProviderRules::RetrySettings> retry;
    if (!JSON::isNull(JSON::member(params, "retry")))
        retry = QuixProviderRules::RetrySettings::parse(JSON::member(params, "retry"));

    opening_ = true;
    const ClearOnExit clearOpening(opening_);

    const std::vector<std::filesystem::path> roots = workspaceRoots(params);
    const std::filesystem::path& primary = roots.front();
    const std::vector<std::filesystem::path> others(roots.begin() + 1, roots.end());
    std::filesystem::path directory = resolvedFileURL(checkedPath(JSON::member(params, "directory"), "session directory"));
    const JSON& resourceOptions = JSON::member(params, "resources");
    if (namesMCPConfigurationFile(resourceOptions))
        throw AgentError("vault_configuration_required",
            "External MCP configuration files are retired. Configure servers in the native vault.");

    if (cwd_) {
        // The same binding again changes nothing and applies none of the
        // other members.
        const bool sameRoots = roots_.size() == roots.size()
            && std::equal(roots_.begin(), roots_.end(), roots.begin(),
                [](const std::filesystem::path& a, const std::filesystem::path& b) { return a.native() == b.native(); });
        if (*cwd_ == primary && sameRoots && directory_ && *directory_ == directory)
            co_return openedResult(*cwd_, roots_, *directory_);
        throw AgentError("workspace_conflict", "Host is already bound to a different workspace");
    }

    for (const std::filesystem::path& root : roots) {
        std::error_code error;
        if (!std::filesystem::is_directory(root, error))
            throw AgentError("workspace_missing", "Workspace directory does not exist: " + root.native());
    }

    Files::createFolders(directory);
    directory = resolvedFileURL(directory.native());

    const asio::any_io_executor executor = strand().get_inner_executor();
    auto manager = std::make_shared<MCPManager>(executor, primary, others, directory / MCPOutcomeMarker::fileName, clock_);
    std::exception_ptr failure;
    try {
        JSON configuration = JSON::member(params, "mcp");
        if (JSON::isNull(configuration))
            configuration = JSON::makeObject({ { "servers", JSON::Object {} } });
        co_await manager->configure(std::move(configuration));
        removeCaptureOutbox(directory);
        if (isCaptureProtocol(JSON::member(params, "captureProtocol")))
            co_await capture_->enable();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A task of its own, so that a cancelled open still closes it to the end.
        co_await spawnTask(strand(), closeManager(manager), "closing an unused MCP manager").join();
        std::rethrow_exception(failure);
    }

    std::shared_ptr<WorkspaceResources> resources = makeWorkspaceResources(executor, primary, others,
        JSON::isObject(resourceOptions) ? resourceOptions : JSON(JSON::Object {}), home_, false, workspaceUtility);
    auto tools = std::make_shared<NativeTools>(executor, primary, others, directory / "tool-output", manager);

    // Committed together, without a suspension: the router needs all five.
    cwd_ = primary;
    roots_ = roots;
    directory_ = directory;
    mcp_ = std::move(manager);
    if (retry)
        retrySettings_ = *retry;
    resources_ = std::move(resources);
    nativeTools_ = std::move(tools);
    co_return openedResult(*cwd_, roots_, *directory_);
}

asio::awaitable<JSON> NativeHostService::quiesceWorkspace(const CommandRequest& request)
{
    quiesced_ = true;
    try {
        if (commandAdmissions_ > 0)
            throw AgentError("session_busy", "A command is being admitted; wait before updating");
        // No chat loads history in the background yet, so there is no history load to drop.
        std::vector<std::shared_ptr<AgentSession>> loaded;
        for (const auto& [id, session] : sessions_)
            loaded.push_back(session);
        for (const auto& session : loaded) {
            const bool atRest = co_await session->perform(
                [](AgentSession& s) { return (s.isQuiet() || s.isPausedIdle()) && !s.ephemeral(); });
            if (!atRest)
                throw AgentError("session_busy", "A run is active; stop it before updating");
        }
        if (inspectorInvocations_ > 0 || co_await request.workspace->mcp->isBusy())
            throw AgentError("mcp_busy", "An MCP invocation is executing or awaiting result retention");
    } catch (...) {
        quiesced_ = false;
        throw;
    }
    co_return JSON::makeObject({ { "quiesced", JSON(true) } });
}

asio::awaitable<JSON> NativeHostService::resumeWorkspace(const CommandRequest&)
{
    quiesced_ = false;
    co_return JSON::makeObject({ { "resumed", JSON(true) } });
}

} // namespace quix

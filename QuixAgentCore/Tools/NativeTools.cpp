#include "Tools/NativeTools.h"

#include "Concurrency/Cancelled.h"
#include "Tools/MCP/MCPManager.h"
#include "Tools/SearchTools.h"
#include "Tools/ShellRun.h"
#include "Tools/ToolOutputDirectory.h"
#include "Tools/WriteTools.h"
#include "Values/AgentError.h"
#include "Values/ParameterChecks.h"

#include <algorithm>
#include <set>

namespace quix {

namespace {

JSON stringArgument()
{
    return JSON::makeObject({ { "type", JSON("string") } });
}

JSON booleanArgument()
{
    return JSON::makeObject({ { "type", JSON("boolean") } });
}

JSON countArgument()
{
    return JSON::makeObject({ { "type", JSON("integer") }, { "minimum", JSON(1) } });
}

ToolDefinition definition(std::string name, std::string description, std::initializer_list<std::pair<std::string, JSON>> properties,
    std::initializer_list<const char*> required)
{
    JSON::Array requiredNames;
    for (const char* argument : required)
        requiredNames.push_back(JSON(argument));
    JSON schema = JSON::makeObject({
        { "type", JSON("object") },
        { "properties", JSON(JSON::Object(properties)) },
        { "required", JSON(std::move(requiredNames)) },
        { "additionalProperties", JSON(false) },
    });
    return { std::move(name), std::move(description), std::move(schema) };
}

// The working folder first, then each other folder standardized, each path
// once, in the order given.
std::vector<std::filesystem::path> uniqueRootFolders(const std::filesystem::path& cwd, const std::vector<std::filesystem::path>& folders)
{
    std::vector<std::filesystem::path> roots { cwd };
    for (const auto& folder : folders) {
        std::filesystem::path standard = folder.lexically_normal();
        if (standard.has_parent_path() && !standard.has_filename())
            standard = standard.parent_path();
        if (std::find(roots.begin(), roots.end(), standard) == roots.end())
            roots.push_back(std::move(standard));
    }
    return roots;
}

[[noreturn]] void unsupportedArguments()
{
    throw AgentError("tool_arguments", "Missing or unsupported tool arguments");
}

// Only the argument names are checked here: their types and bounds belong to
// each tool.
void checkArgumentNames(const JSON& arguments, const JSON& schema)
{
    const JSON::Object* given = arguments.objectIfAny();
    if (!given)
        throw AgentError("tool_arguments", "Tool arguments must be an object");
    static const JSON::Object noProperties;
    const JSON::Object* properties = JSON::member(schema, "properties").objectIfAny();
    if (!properties)
        properties = &noProperties;
    for (const auto& member : *given) {
        if (!properties->contains(member.key))
            unsupportedArguments();
    }
    if (const JSON::Array* required = JSON::member(schema, "required").arrayIfAny()) {
        for (const JSON& name : *required) {
            const std::string* text = name.stringIfAny();
            if (!given->contains(text ? *text : std::string()))
                unsupportedArguments();
        }
    }
}

} // namespace

NativeTools::NativeTools(asio::any_io_executor executor, std::filesystem::path cwd, const std::vector<std::filesystem::path>& roots,
    std::filesystem::path outputs, std::shared_ptr<MCPManager> mcp, WorkerPool& workers)
    : Actor(executor)
    , files_ { cwd, uniqueRootFolders(cwd, roots) }
    , outputs_(std::move(outputs))
    , mcp_(std::move(mcp))
    , workers_(std::move(executor), workers)
{
}

NativeTools::~NativeTools() = default;

namespace {

std::vector<ToolDefinition> buildDefinitions(bool readOnly)
{
    std::vector<ToolDefinition> definitions;
    definitions.push_back(definition("read",
        "Read a file. Supports UTF-8 text and images (jpg, png, gif, webp, bmp); images are sent as attachments. For text, offset is a "
        "1-based line number; use limit for paging. Large output is truncated explicitly.",
        { { "path", stringArgument() }, { "offset", countArgument() }, { "limit", countArgument() } }, { "path" }));
    definitions.push_back(definition("ls", "List a directory, including hidden entries. Results are sorted and bounded.",
        { { "path", stringArgument() }, { "limit", countArgument() } }, {}));
    definitions.push_back(definition("find",
        "Find paths matching a shell-style glob, relative to path (default workspace). No shell execution.",
        { { "pattern", stringArgument() }, { "path", stringArgument() }, { "limit", countArgument() } }, { "pattern" }));
    definitions.push_back(definition("grep",
        "Search UTF-8 files for a literal string or regular expression. Results include path and line number.",
        { { "pattern", stringArgument() }, { "path", stringArgument() }, { "literal", booleanArgument() },
            { "ignoreCase", booleanArgument() }, { "limit", countArgument() } },
        { "pattern" }));
    if (!readOnly) {
        definitions.push_back(definition("write",
            "Write UTF-8 content to a file, creating parent directories. This replaces existing content.",
            { { "path", stringArgument() }, { "content", stringArgument() } }, { "path", "content" }));
        definitions.push_back(definition("edit",
            "Replace exactly one occurrence of oldText with newText. Fails if text is missing or ambiguous; no fuzzy edit.",
            { { "path", stringArgument() }, { "oldText", stringArgument() }, { "newText", stringArgument() } },
            { "path", "oldText", "newText" }));
        definitions.push_back(definition("bash",
            "Run a non-interactive bash command in the workspace. Output is bounded and retained in a file when large. timeout is "
            "seconds (1\u2013600).",
            { { "command", stringArgument() }, { "timeout", countArgument() } }, { "command" }));
    }
    definitions.push_back(MCPManager::toolDefinition());
    return definitions;
}

// The definitions never change, and every call looks its tool up in them:
// built once per process, not once per call.
const std::vector<ToolDefinition>& fixedDefinitions(bool readOnly)
{
    static const std::vector<ToolDefinition> full = buildDefinitions(false);
    static const std::vector<ToolDefinition> readOnlySet = buildDefinitions(true);
    return readOnly ? readOnlySet : full;
}

} // namespace

std::vector<ToolDefinition> NativeTools::toolDefinitions(bool readOnly)
{
    return fixedDefinitions(readOnly);
}

asio::awaitable<std::optional<JSON>> NativeTools::mcpFingerprints()
{
    co_return co_await mcp_->fingerprints();
}

asio::awaitable<std::vector<ToolDefinition>> NativeTools::definitions(bool readOnly)
{
    co_return toolDefinitions(readOnly);
}

asio::awaitable<std::vector<std::string>> NativeTools::capabilities(bool readOnly)
{
    std::vector<std::string> names;
    for (const auto& offered : fixedDefinitions(readOnly))
        names.push_back(offered.name);
    std::vector<std::string> servers = co_await mcp_->serverNames();
    std::sort(servers.begin(), servers.end());
    for (const auto& server : servers)
        names.push_back("mcp:" + server);
    co_return names;
}

asio::awaitable<void> NativeTools::settleRetention(std::vector<std::string> callIDs, bool recorded)
{
    co_await mcp_->settleRetention(std::move(callIDs), recorded);
}

asio::awaitable<JSON> NativeTools::execute(ToolCall call, bool readOnly, ProgressCallback onUpdate)
{
    // Every member a call reads is fixed at construction, so a call runs on
    // its caller's executor; only the bash run's reports and wake-up go
    // through this actor's strand.
    auto self = shared_from_this();

    co_await checkCancellation();
    const std::vector<ToolDefinition>& offered = fixedDefinitions(readOnly);
    const auto found = std::find_if(offered.begin(), offered.end(), [&](const ToolDefinition& tool) { return tool.name == call.name; });
    if (found == offered.end())
        throw AgentError("tool_unavailable", "Tool " + call.name + " not found");
    checkArgumentNames(call.arguments, found->schema);

    const std::string& name = call.name;
    if (name == "read" || name == "ls" || name == "find" || name == "grep") {
        BlockingWorkExecutor::Job job = [files = files_, name, arguments = call.arguments](const BlockingWorkCancellation& cancellation) {
            return FileToolJob::run(cancellation, files, name, arguments);
        };
        co_return co_await workers_.run(std::move(job));
    }
    if (name == "write" || name == "edit") {
        BlockingWorkExecutor::Job job = [files = files_, name, arguments = call.arguments](const BlockingWorkCancellation& cancellation) {
            return WriteTools::run(cancellation, files, arguments, name);
        };
        co_return co_await workers_.run(std::move(job));
    }
    if (name == "mcp") {
        std::optional<std::string> retentionKey = call.id;
        co_return co_await mcp_->execute(std::move(call.arguments), readOnly, std::move(retentionKey), std::move(call.mcpPolicy));
    }
    if (name == "bash")
        co_return co_await runShell(std::move(call), std::move(onUpdate));
    throw AgentError("tool_unavailable", "Unsupported tool");
}

asio::awaitable<JSON> NativeTools::runShell(ToolCall call, ProgressCallback onUpdate)
{
    const std::string command = boundedStringParameter(JSON::member(call.arguments, "command"), "command", 262'144);
    // bash receives the command as a C string and would run only what comes
    // before a NUL byte.
    refuseNULBytes(command, "command");
    const std::int64_t timeout = boundedIntegerParameter(JSON::member(call.arguments, "timeout"), 120, 600);
    if (timeout < 1)
        throw AgentError("tool_arguments", "Timeout must be positive");
    const std::filesystem::path folder = call.outputSessionID
        ? safeChildDirectory(outputs_, *call.outputSessionID, CreateDirectory::Yes)
        : outputs_;
    ShellRun shell(strand(), command, files_.cwd, folder, std::move(onUpdate));
    co_return co_await shell.run(timeout);
}

} // namespace quix

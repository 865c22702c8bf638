// A scripted MCP server for the tests: JSON-RPC over standard input and
// output, one line per message, with the misbehaviours real servers cannot be
// made to show on demand. The tool called chooses the behaviour:
//
//   echo            answers {content:[{type:"text", text: <the arguments as JSON>}]}
//   env             answers with the value of the environment variable `name` (or null)
//   stall           never answers (until "release")
//   release         answers every stalled call, then this one
//   remote-error    answers with {error: <arguments.error>}
//   raw             writes arguments.line with "$ID" replaced by the request id
//   pad             answers with a response line of exactly arguments.bytes bytes
//   unterminated    writes arguments.bytes bytes of "x" and no newline
//   pings           sends arguments.count pings (ids arguments.first, first+1, ...),
//                   waits for all their replies, then answers
//   ask             sends the request "roots/list" (id "r1"), waits for the reply
//                   and answers with that reply as text
//   list-changed    sends "notifications/tools/list_changed", then answers
//   exit            ends the process without answering
//
// Options: --version V (the protocolVersion answered to initialize),
// --no-tools-capability, --pages N (N pages of tools/list, linked by cursors
// "c1", "c2", ...), --repeat-cursor (the second page names "c1" again),
// --duplicate-tool (the second page offers "echo" again), --no-schema (echo
// without inputSchema), --log FILE (every line received is appended to FILE).
// The first page also offers "listed-<n>", n counting the first-page requests,
// so a test can tell a fetched catalog from a cached one.

#include "Values/JSON.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

using quix::JSON;

namespace {

struct Options {
    std::string version { "2025-11-25" };
    bool toolsCapability { true };
    int pages { 1 };
    bool repeatCursor { false };
    bool duplicateTool { false };
    bool noSchema { false };
    std::string logPath;
};

const char* const toolNames[] = {
    "echo", "env", "stall", "release", "remote-error", "raw", "pad", "unterminated", "pings", "ask", "list-changed", "exit",
    "hold",
};

void writeLine(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void writeMessage(const JSON& message)
{
    writeLine(JSON::encodedData(message));
}

JSON result(const JSON& id, JSON value)
{
    return JSON::makeObject({ { "id", id }, { "jsonrpc", "2.0" }, { "result", std::move(value) } });
}

JSON textResult(const std::string& text)
{
    JSON part = JSON::makeObject({ { "text", text }, { "type", "text" } });
    return JSON::makeObject({ { "content", JSON::makeArray({ std::move(part) }) } });
}

JSON tool(const std::string& name, bool withSchema = true)
{
    JSON entry = JSON::makeObject({ { "description", "Scripted " + name }, { "name", name } });
    if (withSchema)
        JSON::setMember(entry, "inputSchema", JSON::makeObject({ { "type", "object" } }));
    return entry;
}

std::string replaceAll(const std::string& text, const std::string& from, const std::string& to)
{
    // Built by appending: g++ 12 warns falsely about std::string::replace at -O3.
    std::string result;
    std::size_t start = 0;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
        result.append(text, start, at - start);
        result.append(to);
        start = at + from.size();
    }
    result.append(text, start, std::string::npos);
    return result;
}

class Server {
public:
    explicit Server(Options options)
        : options_(std::move(options))
    {
    }

    void handle(const std::string& line)
    {
        if (!options_.logPath.empty()) {
            std::ofstream log(options_.logPath, std::ios::app);
            log << line << '\n';
        }
        JSON message = JSON::parse(line);
        const JSON& id = JSON::member(message, "id");
        const auto method = JSON::stringValue(JSON::member(message, "method"));
        if (!method) {
            handleReply(message);
            return;
        }
        if (JSON::isNull(id))
            return; // a notification
        if (*method == "initialize") {
            JSON capabilities = options_.toolsCapability
                ? JSON::makeObject({ { "tools", JSON::Object {} } })
                : JSON(JSON::Object {});
            writeMessage(result(id, JSON::makeObject({
                { "capabilities", std::move(capabilities) },
                { "protocolVersion", options_.version },
                { "serverInfo", JSON::makeObject({ { "name", "scripted" }, { "version", "1" } }) },
            })));
            return;
        }
        if (*method == "tools/list") {
            list(id, JSON::member(message, "params"));
            return;
        }
        if (*method == "tools/call") {
            call(id, JSON::member(message, "params"));
            return;
        }
        writeMessage(JSON::makeObject({ { "error", JSON::makeObject({ { "code", -32601 }, { "message", "Method not found" } }) },
            { "id", id }, { "jsonrpc", "2.0" } }));
    }

private:
    void list(const JSON& id, const JSON& params)
    {
        const auto cursor = JSON::stringValue(JSON::member(params, "cursor"));
        const int page = cursor ? std::atoi(cursor->c_str() + 1) + 1 : 1;
        JSON::Array tools;
        if (page == 1) {
            firstPageRequests_ += 1;
            for (const char* name : toolNames)
                tools.push_back(tool(name, !(options_.noSchema && std::string(name) == "echo")));
            tools.push_back(tool(std::string("listed-") + std::to_string(firstPageRequests_)));
        } else {
            tools.push_back(tool(std::string("page-") + std::to_string(page)));
            if (page == 2 && options_.duplicateTool)
                tools.push_back(tool("echo"));
        }
        JSON value = JSON::makeObject({ { "tools", std::move(tools) } });
        if (page < options_.pages) {
            const int next = (page == 2 && options_.repeatCursor) ? 1 : page;
            JSON::setMember(value, "nextCursor", std::string("c") + std::to_string(next));
        }
        writeMessage(result(id, std::move(value)));
    }

    void call(const JSON& id, const JSON& params)
    {
        const std::string name = JSON::stringValue(JSON::member(params, "name")).value_or("");
        const JSON& arguments = JSON::member(params, "arguments");
        if (name == "echo") {
            writeMessage(result(id, textResult(JSON::encodedData(arguments))));
        } else if (name == "env") {
            const char* value = std::getenv(JSON::stringValue(JSON::member(arguments, "name")).value_or("").c_str());
            writeMessage(result(id, value ? textResult(value) : textResult("(unset)")));
        } else if (name == "stall") {
            stalled_.push_back(id);
        } else if (name == "release") {
            for (const auto& waiting : stalled_)
                writeMessage(result(waiting, textResult("released")));
            stalled_.clear();
            writeMessage(result(id, textResult("released")));
        } else if (name == "remote-error") {
            writeMessage(JSON::makeObject({ { "error", JSON::member(arguments, "error") }, { "id", id }, { "jsonrpc", "2.0" } }));
        } else if (name == "raw") {
            writeLine(replaceAll(JSON::stringValue(JSON::member(arguments, "line")).value_or(""), "$ID",
                JSON::stringValue(id).value_or("")));
        } else if (name == "pad") {
            const auto bytes = static_cast<std::size_t>(JSON::integerValue(JSON::member(arguments, "bytes")).value_or(0));
            const std::string head = R"({"id":")" + JSON::stringValue(id).value_or("") + R"(","jsonrpc":"2.0","result":{"pad":")";
            const std::string tail = R"("}})";
            writeLine(head + std::string(bytes - head.size() - tail.size(), 'x') + tail);
        } else if (name == "unterminated") {
            const auto bytes = static_cast<std::size_t>(JSON::integerValue(JSON::member(arguments, "bytes")).value_or(0));
            const std::string filler(bytes, 'x');
            std::fwrite(filler.data(), 1, filler.size(), stdout);
            std::fflush(stdout);
        } else if (name == "pings") {
            const auto count = JSON::integerValue(JSON::member(arguments, "count")).value_or(1);
            const auto first = JSON::integerValue(JSON::member(arguments, "first")).value_or(1);
            pingsAwaited_ = count;
            deferred_ = id;
            for (std::int64_t i = 0; i < count; ++i)
                writeMessage(JSON::makeObject({ { "id", first + i }, { "jsonrpc", "2.0" }, { "method", "ping" } }));
        } else if (name == "ask") {
            deferred_ = id;
            asking_ = true;
            writeMessage(JSON::makeObject({ { "id", "r1" }, { "jsonrpc", "2.0" }, { "method", "roots/list" }, { "params", JSON::Object {} } }));
        } else if (name == "list-changed") {
            writeMessage(JSON::makeObject({ { "jsonrpc", "2.0" }, { "method", "notifications/tools/list_changed" } }));
            writeMessage(result(id, textResult("changed")));
        } else if (name == "hold") {
            // Answers, then reads nothing more until the file named `until`
            // exists: what the client sends meanwhile waits in the pipe, and
            // once the pipe is full, in the client.
            writeMessage(result(id, textResult("held")));
            const std::string until = JSON::stringValue(JSON::member(arguments, "until")).value_or("");
            while (!std::ifstream(until))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } else if (name == "exit") {
            std::exit(0);
        } else {
            writeMessage(JSON::makeObject({ { "error", JSON::makeObject({ { "code", -32602 }, { "message", "Unknown tool" } }) },
                { "id", id }, { "jsonrpc", "2.0" } }));
        }
    }

    void handleReply(const JSON& reply)
    {
        if (asking_) {
            asking_ = false;
            writeMessage(result(deferred_, textResult(JSON::encodedData(reply))));
            return;
        }
        if (pingsAwaited_ > 0 && --pingsAwaited_ == 0)
            writeMessage(result(deferred_, textResult("pinged")));
    }

    Options options_;
    int firstPageRequests_ { 0 };
    std::vector<JSON> stalled_;
    std::int64_t pingsAwaited_ { 0 };
    bool asking_ { false };
    JSON deferred_;
};

} // namespace

int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--version" && i + 1 < argc)
            options.version = argv[++i];
        else if (argument == "--no-tools-capability")
            options.toolsCapability = false;
        else if (argument == "--pages" && i + 1 < argc)
            options.pages = std::atoi(argv[++i]);
        else if (argument == "--repeat-cursor")
            options.repeatCursor = true;
        else if (argument == "--duplicate-tool")
            options.duplicateTool = true;
        else if (argument == "--no-schema")
            options.noSchema = true;
        else if (argument == "--log" && i + 1 < argc)
            options.logPath = argv[++i];
    }
    Server server(std::move(options));
    std::string line;
    while (std::getline(std::cin, line)) {
        try {
            server.handle(line);
        } catch (const std::exception& error) {
            std::cerr << "scripted server: " << error.what() << '\n';
        }
    }
    return 0;
}

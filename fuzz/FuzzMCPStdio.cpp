// Plays arbitrary bytes as the output of an MCP server over standard input and
// output. The server is a small shell script: it reads the client's first
// request, puts that request's id in place of every "@ID@" in the input (so
// the fuzzer can answer the request, and a dictionary entry with "@ID@" helps
// it), writes the result and exits. The client sends one request and waits for
// its outcome; the script's exit ends the output, so every request ends
// without any time limit being needed.
//
// Properties that hold for every input:
//  - the request ends with a result or an AgentError, never another exception
//    or a crash, whatever lines, floods of server requests, oversized lines or
//    invalid UTF-8 the server writes;
//  - afterwards the connection closes cleanly.

#include "FuzzSupport.h"
#include "Concurrency/Blocking.h"
#include "Concurrency/Clock.h"
#include "Concurrency/EventLoop.h"
#include "ChildProcess/ManagedChild.h"
#include "Tools/MCP/StdioMCP.h"
#include "Values/AgentError.h"
#include "Values/JSON.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

namespace {

using namespace quix;

constexpr const char* serverScript = R"script(IFS= read -r request
id=$(printf '%s' "$request" | sed -n 's/.*"id":"\([0-9A-Za-z-]*\)".*/\1/p')
sed "s/@ID@/$id/g" "$1"
)script";

EventLoop& loop()
{
    static EventLoop shared(2);
    return shared;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto output = fuzz::scratchFolder() / "server-output";
    {
        std::ofstream out(output, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    std::shared_ptr<StdioMCP> connection;
    try {
        connection = StdioMCP::start(loop().executor(), "/bin/sh", { "-c", serverScript, "sh", output.string() },
            fuzz::scratchFolder(), ManagedChild::environment(), std::chrono::seconds(300),
            std::make_shared<VirtualClock>());
    } catch (...) {
        fuzz::violated("the scripted server could not be started");
    }

    try {
        (void)runBlocking(loop().executor(), connection->request("tools/list", JSON::makeObject({})));
    } catch (const AgentError&) {
    } catch (...) {
        fuzz::violated("a request ended with something else than a result or AgentError");
    }
    try {
        runBlocking(loop().executor(), connection->close());
    } catch (...) {
        fuzz::violated("closing the connection threw");
    }
    return 0;
}

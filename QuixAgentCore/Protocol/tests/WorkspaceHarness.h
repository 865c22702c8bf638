#pragma once

// A service harness with a project on disk: two root folders and the place of
// the session directory in a fresh temporary folder, and the helpers the
// workspace, MCP and connection test commands share.

#include "ServiceHarness.h"

#include "QuixTestSupport/TempDir.h"
#include "QuixTestSupport/Waiting.h"
#include "Values/ParameterChecks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quix::test {

class WorkspaceHarness : public ServiceHarness {
public:
    WorkspaceHarness() : WorkspaceHarness(NativeHostService::Environment {}) { }

    explicit WorkspaceHarness(NativeHostService::Environment environment)
        : ServiceHarness(std::move(environment))
    {
        std::filesystem::create_directories(primary);
        std::filesystem::create_directories(other);
        handshake();
    }

    // Sends one command and returns its reply; the loop runs until the reply
    // is there, so work that waits for a process or a socket may finish.
    JSON command(const std::string& method, JSON params = JSON::Object {})
    {
        const std::string commandId = "c-" + std::to_string(++commands);
        send(commandFrame(commandId, method, std::move(params)));
        EXPECT_TRUE(waitUntil([&] {
            run();
            return !outputs.empty();
        }));
        return takeOne();
    }

    // Runs `body` to its end, letting work that waits for a process or a
    // socket finish; false when it hangs.
    bool finish(asio::awaitable<void> body)
    {
        auto finished = std::make_shared<bool>(false);
        (void)spawnTask(context.get_executor(), [](asio::awaitable<void> body, std::shared_ptr<bool> finished) -> asio::awaitable<void> {
            co_await std::move(body);
            *finished = true;
        }(std::move(body), finished),
            "test body");
        return waitUntil([&] {
            run();
            return *finished;
        });
    }

    // The params of an open of the two roots and the session directory.
    [[nodiscard]] JSON openParams() const
    {
        return JSON::makeObject({
            { "roots", JSON::makeArray({ JSON(primary.native()), JSON(other.native()) }) },
            { "directory", JSON(sessions.native()) },
        });
    }

    JSON open() { return command("workspace.open", openParams()); }

    TempDir folder;
    // Resolved, so that the host's answers compare equal.
    std::filesystem::path base { resolvedFileURL(folder.path().native()) };
    std::filesystem::path primary { base / "project" };
    std::filesystem::path other { base / "library" };
    std::filesystem::path sessions { base / "state" / "sessions" };
    int commands { 0 };
};

inline JSON resultOf(const JSON& reply)
{
    EXPECT_EQ(JSON::member(reply, "ok"), JSON(true)) << JSON::encodedText(reply);
    return JSON::member(reply, "result");
}

} // namespace quix::test

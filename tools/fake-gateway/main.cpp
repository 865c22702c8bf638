// quix-fake-gateway: the loopback fake gateway as a program, for trying the
// host and the app by hand against scripted answers.
//
//   quix-fake-gateway [--port N] [--scenario FILE]
//
// Prints the base URL on standard output once it listens, logs one line per
// request on standard error, and stops on SIGINT or SIGTERM.

#include "fake-gateway/FakeGateway.h"
#include "fake-gateway/Scenario.h"
#include "Values/AgentError.h"

#include <signal.h>

#include <charconv>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr const char* usage = "usage: quix-fake-gateway [--port N] [--scenario FILE]\n";

std::optional<std::uint16_t> parsePort(std::string_view text)
{
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

} // namespace

int main(int argc, char** argv)
{
    using namespace quix;
    using namespace quix::fakegateway;

    fakegateway::FakeGateway::Options options;
    std::optional<std::string> scenarioPath;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::cout << usage;
            return 0;
        }
        if (i + 1 >= argc) {
            std::cerr << usage;
            return 2;
        }
        std::string_view value = argv[++i];
        if (argument == "--port") {
            auto port = parsePort(value);
            if (!port) {
                std::cerr << "quix-fake-gateway: --port needs a number from 0 to 65535\n";
                return 2;
            }
            options.port = *port;
        } else if (argument == "--scenario") {
            scenarioPath = std::string(value);
        } else {
            std::cerr << usage;
            return 2;
        }
    }

    // Signals are taken by sigwait below; the mask is set before any thread
    // starts so that every thread inherits it.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    static std::mutex logMutex;
    options.log = [](const std::string& line) {
        std::lock_guard lock(logMutex);
        std::cerr << line << '\n';
    };

    try {
        Scenario scenario;
        if (scenarioPath)
            scenario = Scenario::fromFile(*scenarioPath);
        FakeGateway gateway(std::move(scenario));
        gateway.start(std::move(options));
        std::cout << gateway.baseURL() << std::endl;

        int received = 0;
        sigwait(&signals, &received);
        gateway.stop();
    } catch (const AgentError& error) {
        std::cerr << "quix-fake-gateway: " << error.message << '\n';
        return 1;
    }
    return 0;
}
